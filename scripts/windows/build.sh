#!/usr/bin/env bash
# Cross-builds the converter tool and the app for 64-bit Windows, with the preset
# `windows` into build/windows, and then any more targets named as arguments (the
# test programs, for scripts/windows/test.sh). The libraries come from build-deps.sh.
#   build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs="${JOBS:-$(nproc)}"

prefix="$(bash scripts/windows/build-deps.sh | tail -1)"

# Some build steps run the build's own tools under wine. Two of them starting at once in
# a prefix that does not exist yet both set about creating it, and one fails: the prefix
# (the tests' own, unless WINEPREFIX names another) is made before the build, so no
# build step makes one, and none lands in the user's ~/.wine.
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumet/wine}"
. scripts/windows/wine_prefix.sh
ensure_wine_prefix build-windows

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A folder configured with another prefix keeps that prefix's library paths in its
# cache: start it afresh, or the programs would link the older libraries.
fresh=()
cache=build/windows/CMakeCache.txt
if [ -f "$cache" ] && [ "$(sed -n 's/^VELLUMET_WINDOWS_DEPS:[A-Z]*=//p' "$cache")" != "$prefix" ]; then
  fresh=(--fresh)
fi
# The preset has ctest list the tests when it runs them, not at build time: listing
# them means starting wine.
cmake --preset windows "${fresh[@]}" -DVELLUMET_WINDOWS_DEPS="$prefix" "${launcher[@]}" ${CMAKE_FLAGS:-}
# The converter tool and the app (vellumet.exe, over WebView2), then whatever else was asked for.
cmake --build --preset windows -j "$jobs" --target vellumet-convert vellumet "$@"
