#!/usr/bin/env bash
# The Windows app's flows under wine over the stand-in web-view runtime, on a private
# display, in a wine prefix of their own ($WINEPREFIX; the other Windows tests' prefix must
# know no runtime). Needs build/windows/vellumet.exe, the stand-in library
# (target standin_runtime) and build/release/vellumet-convert; scripts/windows/test.sh
# builds them.
#   run.sh [TEST_FILE...]     default: the driver's own tests, then every test file here
set -euo pipefail
cd "$(dirname "$0")/../../.."
: "${WINEPREFIX:?set WINEPREFIX to a prefix for the flows alone}"
. scripts/windows/wine_prefix.sh
ensure_wine_prefix "standin flows"
bash tests/windows_standin/register.sh >/dev/null

# Wine's browser launcher runs this for every address the shell opens: it only writes
# the address down, so no flow reaches a real browser.
record_dir="$(mktemp -d)"
trap 'rm -rf "$record_dir"' EXIT
export VELLUMET_STANDIN_SHELL_RECORD="$record_dir/opened.txt"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$VELLUMET_STANDIN_SHELL_RECORD" > "$record_dir/browser.sh"
chmod +x "$record_dir/browser.sh"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$record_dir/browser.sh" /f >/dev/null
# The server the registry edits started has no display: the app must not join it.
wineserver -w

tests=("$@")
((${#tests[@]})) || tests=(tests/windows_standin/driver/*.test.mjs tests/windows_standin/flows/*.test.mjs)
# The wine server ends with the display: a server that outlived its display would hand
# the next program a desktop it cannot draw on.
/usr/bin/python3 tests/x11.py run bash -c '
  status=0
  node --test --test-concurrency=1 "$@" || status=$?
  wineserver -w
  exit $status
' run "${tests[@]}"
