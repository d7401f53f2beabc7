# Front door. Every target first makes sure the machine has what that target needs
# (scripts/setup.sh with the target's profile), and nothing more.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX   ?= /usr/local
DESTDIR  ?=

.PHONY: setup configure build run install deb test test-sanitize bench fuzz fuzz-smoke clean build-windows test-windows

setup:
	bash scripts/setup.sh run

# The tests are configured only by `make test`, so that building and running need
# none of the test frameworks.
configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELLUMET_BUILD_TESTS=OFF $(CMAKE_FLAGS)

build: setup configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh $(BUILD)/vellumet

# The app, the converter, the desktop entry, theme icons, metainfo and the manual page
# under PREFIX; DESTDIR stages them elsewhere (as packagers do).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the same files under /usr, its dependencies read by dpkg-shlibdeps
# from the libraries the programs link; the .deb lands in $(BUILD).
deb: build
	bash scripts/setup.sh deb
	cd $(BUILD) && cpack -G DEB

test:
	bash scripts/setup.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELLUMET_BUILD_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Unit and corpus tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	bash scripts/setup.sh test
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMET_SANITIZE=address,undefined \
	  -DVELLUMET_BUILD_HOST=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) -L unit

# The converter tool for 64-bit Windows, cross-built with mingw-w64 (the first run
# also builds the libraries, about a quarter of an hour; later runs reuse them).
WINDOWS_BUILD ?= build-windows
build-windows: setup
	bash scripts/windows/build.sh $(WINDOWS_BUILD)

# The Windows build's engine, command and corpus tests under wine, and every corpus
# file converted by both tools with identical results.
test-windows:
	bash scripts/setup.sh windows
	WINDOWS_TARGETS="platform_tests engine_tests command_tests corpus_tests decode_replay_tests kernel_sine_tests \
	  windows_resource_tests \
	  host_windows_tests app_resources_test app_missing_runtime_test app_window_test app_file_dialogs_test" \
	  bash scripts/windows/build.sh $(WINDOWS_BUILD)
	bash scripts/windows/test.sh $(WINDOWS_BUILD) $(BUILD)

bench:
	bash scripts/setup.sh bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DVELLUMET_BUILD_BENCH=ON -DVELLUMET_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	bash bench/run.sh $(BUILD)-bench

fuzz:
	bash scripts/setup.sh fuzz
	bash fuzz/run.sh $(BUILD)-fuzz

# Every fuzz target for 20 s at the real cap: what CI runs.
fuzz-smoke:
	bash scripts/setup.sh fuzz
	FUZZ_SMOKE=1 bash fuzz/run.sh $(BUILD)-fuzz

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz $(WINDOWS_BUILD)
