#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vellumet need.
# Safe to run again: it only asks apt when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config clang libclang-rt-14-dev libfuzzer-14-dev
  # engine
  zlib1g-dev libpng-dev libspng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev
  libopenexr-dev libqoi-dev libdeflate-dev
  # commands and host
  nlohmann-json3-dev libbrotli-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool dbus dbus-x11
  chromium fonts-noto-cjk fonts-noto-color-emoji python3-selenium python3-pil imagemagick time nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
# Debian's nodejs comes without npm; a node from elsewhere may bring its own.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node packages of the page tests (and the benchmark peers): only from the lock file.
here="$(cd "$(dirname "$0")/.." && pwd)"
for dir in "$here" "$here/bench"; do
  if [ -f "$dir/package-lock.json" ]; then
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund)
    fi
  fi
done
