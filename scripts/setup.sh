#!/usr/bin/env bash
# Installs the Debian (and npm) packages one kind of work needs, and nothing more:
#
#   bash scripts/setup.sh [run|test|bench|fuzz|deb|windows]...     (default: run)
#
#   run    build the app and the converter, and start them
#   test   run, plus what the tests need (test frameworks, virtual display, browser,
#          page-test node packages, packaging validators)
#   bench  run, plus the benchmark library and the peer tools the side-by-side run
#          compares with (the node peer packages of bench/ only here)
#   fuzz   run's compilers and libraries, plus clang and libFuzzer
#   deb    run, plus what building the Debian package needs (dpkg-shlibdeps, file)
#   windows  run, plus the virtual display the Windows app's tests show their windows
#          on, wixl and msitools for the installer, the picture tools the generated
#          Linux/Windows comparison makes its files with, and what the stand-in web-view
#          runtime's flows need (the browser and its node package, xdotool, the pixels
#          of a window); the cross compilers, the libraries and wine come from
#          scripts/windows/build-deps.sh
#
# Safe to run again: apt is asked only when a package is missing, npm only when a lock
# file is newer than what it installed.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"

# Building the app and the converter, and running them.
RUN_PACKAGES=(
  build-essential cmake pkg-config
  zlib1g-dev libpng-dev libspng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev
  libopenexr-dev libqoi-dev
  nlohmann-json3-dev libbrotli-dev libwebkit2gtk-4.1-dev
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  # the window, the page and the end-to-end flows under a virtual display
  webkit2gtk-driver xvfb xauth xdotool dbus dbus-x11 python3-selenium python3-pil
  chromium fonts-noto-cjk fonts-noto-color-emoji nodejs
  # checks of what `make install` and `make deb` produce
  desktop-file-utils appstream
)
BENCH_PACKAGES=(
  libbenchmark-dev libdeflate-dev time
  # peers of the side-by-side run
  imagemagick python3-pil nodejs
  # start-up to first paint, on a private virtual display
  xvfb
)
FUZZ_PACKAGES=(clang libclang-rt-14-dev libfuzzer-14-dev)
DEB_PACKAGES=(dpkg-dev file)
WINDOWS_PACKAGES=(xvfb xauth python3
  # the installer and the tools that read its tables back
  msitools wixl
  # the tools that make the pictures both converters are compared on
  python3-pil imagemagick libtiff-tools webp libjpeg-turbo-progs netpbm openexr
  # the stand-in web-view runtime's driver and the flows that drive wine's windows
  chromium nodejs xdotool fonts-noto-cjk
)

# Node package folders (each with its own lock file) that a profile installs.
TEST_NODE_DIRS=("$here")
BENCH_NODE_DIRS=("$here/bench")
WINDOWS_NODE_DIRS=("$here")

profiles=("$@")
((${#profiles[@]})) || profiles=(run)

packages=("${RUN_PACKAGES[@]}")
node_dirs=()
for profile in "${profiles[@]}"; do
  case "$profile" in
    run) ;;
    test) packages+=("${TEST_PACKAGES[@]}" "${DEB_PACKAGES[@]}"); node_dirs+=("${TEST_NODE_DIRS[@]}") ;;
    bench) packages+=("${BENCH_PACKAGES[@]}"); node_dirs+=("${BENCH_NODE_DIRS[@]}") ;;
    fuzz) packages+=("${FUZZ_PACKAGES[@]}") ;;
    deb) packages+=("${DEB_PACKAGES[@]}") ;;
    windows) packages+=("${WINDOWS_PACKAGES[@]}"); node_dirs+=("${WINDOWS_NODE_DIRS[@]}") ;;
    *)
      echo "setup: unknown profile '$profile' (known: run test bench fuzz deb windows)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# Debian's nodejs comes without npm; a node from elsewhere may bring its own.
if ((${#node_dirs[@]})) && ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup (${profiles[*]}): installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node packages only from their lock files.
for dir in "${node_dirs[@]}"; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund)
    fi
  fi
done
