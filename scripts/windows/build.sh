#!/usr/bin/env bash
# Cross-builds the converter tool and the test programs for 64-bit Windows into
# the folder given (default build-windows). The libraries come from build-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-build-windows}"
jobs="${JOBS:-$(nproc)}"

prefix="$(bash scripts/windows/build-deps.sh | tail -1)"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Tests are listed when ctest runs them, not at build time: listing them means
# starting wine.
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64-x86_64.cmake \
  -DVELLUMET_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "${launcher[@]}" ${CMAKE_FLAGS:-}
# The converter tool and the app (vellumet.exe, over WebView2), then whatever else was asked for.
cmake --build "$out" -j "$jobs" --target vellumet-convert vellumet ${WINDOWS_TARGETS:-}
