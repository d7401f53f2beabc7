#!/usr/bin/env bash
# Builds and runs the Windows build's tests under wine: the engine, command, tool and
# corpus test programs (each once, all its cases in one process: a wine start per case
# would take many minutes), the saved crashers, the app's programs, and the corpus and
# a generated set of pictures compared file by file with the Linux tool of build/release.
#   test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
win=build/windows
linux=build/release
jobs="${JOBS:-$(nproc)}"

# The test programs run below, each once with all its cases; build.sh builds them
# (with the converter tool and the app) into build/windows.
UNIT_PROGRAMS=(platform_tests engine_tests command_tests convert_tool_tests corpus_tests tool_resources_tests
  host_windows_tests app_exe_resources_test standin_runtime_tests)
WINDOW_PROGRAMS=(app_missing_runtime_test app_window_test app_file_dialogs_test)
bash scripts/windows/build.sh "${UNIT_PROGRAMS[@]}" decode_replay_tests kernel_sine_tests "${WINDOW_PROGRAMS[@]}" \
  standin_runtime

# A wine prefix of our own, kept between runs (creating one takes a while).
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumet/wine}"
. scripts/windows/wine_prefix.sh
ensure_wine_prefix test-windows
# One server for every run below; it ends by itself a few seconds after the last.
# `wineserver -p` refuses to start while another server runs for this prefix, which
# ensure_wine_prefix waited for.
wineserver -p5
trap 'wineserver -w || true' EXIT

failed=()
run() {
  local name="$1"; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

for t in "${UNIT_PROGRAMS[@]}"; do
  run "$t" wine "$win/tests/$t.exe" --gtest_brief=1
done
run crashers_fail_cleanly wine "$win/tests/decode_replay_tests.exe" --must-fail tests/data/crashers
# The kernel's sine on every 13th float it can be given (all of them take minutes
# under wine; make test checks them all on Linux).
run kernel_sine env VELLUMET_SINE_STRIDE=13 wine "$win/tests/kernel_sine_tests.exe" --gtest_brief=1
# The programs that show windows, on a private display. Wine has no web-view runtime:
# the app's dialog for that is tested.
window_exes=()
for t in "${WINDOW_PROGRAMS[@]}"; do window_exes+=("$win/tests/$t.exe"); done
run app_windows bash tests/windows_app/run_with_display.sh "${window_exes[@]}"
# The installer and the zip: installed, upgraded and removed in a wine prefix of their own.
run windows_packages python3 tests/windows_package/package_test.py

# The Linux tool to compare with: the one `make build` made, or just that target (in a
# folder configured without the window if `make build` never ran).
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake --preset release -DVELLUMET_BUILD_HOST=OFF
fi
cmake --build "$linux" -j "$jobs" --target vellumet-convert
# The app's flows over the stand-in web-view runtime (a library in the runtime's place,
# driving Debian's chromium), in a prefix of their own: the one above must know no runtime.
run standin_flows env WINEPREFIX="$WINEPREFIX-standin" bash tests/windows_standin/flows/run.sh
run corpus_identical_on_linux_and_windows \
  python3 tests/windows/compare_corpus.py "$linux/vellumet-convert" "$win/vellumet-convert.exe"
# The same on pictures made here in every format's variants (and damaged copies), and
# on raster files found under /usr/share.
run generated_identical_on_linux_and_windows \
  python3 tests/windows/compare_generated.py "$linux/vellumet-convert" "$win/vellumet-convert.exe"

if ((${#failed[@]})); then
  echo "test-windows: FAILED: ${failed[*]}"
  exit 1
fi
echo "test-windows: all passed"
