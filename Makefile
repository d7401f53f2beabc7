# Front door. Every target first makes sure the machine has what that target needs
# (scripts/setup.sh with the target's profile), and nothing more. Each target builds in
# the folder of its preset (CMakePresets.json): build/release, build/test, build/asan,
# build/bench, build/fuzz and build/windows, so no two of them reconfigure one folder.
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX   ?= /usr/local
DESTDIR  ?=
RELEASE  := build/release

.PHONY: setup configure build run install deb test test-sanitize bench fuzz fuzz-smoke clean build-windows test-windows package-windows run-windows

setup:
	bash scripts/setup.sh run

# The tests are configured only by the test presets, so that building and running need
# none of the test frameworks.
configure:
	cmake --preset release $(CMAKE_FLAGS)

build: setup configure
	cmake --build --preset release -j $(JOBS)

run: build
	bash scripts/run.sh $(RELEASE)/vellumet

# The app, the converter, the desktop entry, theme icons, metainfo and the manual page
# under PREFIX; DESTDIR stages them elsewhere (as packagers do).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# A Debian package of the same files under /usr, its dependencies read by dpkg-shlibdeps
# from the libraries the programs link; the .deb lands in build/release.
deb: build
	bash scripts/setup.sh deb
	cd $(RELEASE) && cpack -G DEB

test:
	bash scripts/setup.sh test
	cmake --preset test $(CMAKE_FLAGS)
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

# Unit and corpus tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	bash scripts/setup.sh test
	cmake --preset asan $(CMAKE_FLAGS)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The converter tool and the app for 64-bit Windows, cross-built with mingw-w64 (the
# first run also builds the libraries, a few minutes; later runs reuse them).
build-windows: setup
	bash scripts/windows/build.sh

# The Windows programs packed two ways: a per-user installer that needs no administrator
# and a portable zip, build/windows/vellumet-VERSION-x64.msi and .zip.
package-windows:
	bash scripts/setup.sh windows
	bash scripts/windows/package.sh

# The Windows build's test programs under wine (scripts/windows/test.sh lists them and
# builds them first), and every corpus file converted by both tools with identical results.
test-windows:
	bash scripts/setup.sh windows
	bash scripts/windows/test.sh

# The Windows app under wine over the stand-in web-view runtime (test code driving
# Debian's chromium), on $DISPLAY or a private virtual display; prints the browser's
# DevTools endpoint for Playwright scripts to attach to the app's page.
run-windows:
	bash scripts/setup.sh windows
	JOBS=$(JOBS) bash scripts/windows/run-app.sh

bench:
	bash scripts/setup.sh bench
	cmake --preset bench $(CMAKE_FLAGS)
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh build/bench

fuzz:
	bash scripts/setup.sh fuzz
	bash fuzz/run.sh

# Every fuzz target for 20 s at the real cap: what CI runs.
fuzz-smoke:
	bash scripts/setup.sh fuzz
	FUZZ_SMOKE=1 bash fuzz/run.sh

clean:
	rm -rf build
