#!/usr/bin/env bash
# Starts the Windows app under wine over the stand-in web-view runtime (test code: a
# library in the place of the runtime, driving Debian's chromium), on $DISPLAY or, when
# there is none, on a private virtual display. Builds the app and the library first and
# records the library as the prefix's runtime. Prints the browser's DevTools endpoint, so
# any Playwright script can attach to the page (connectOverCDP); the port is
# VELLUMET_STANDIN_DEVTOOLS_PORT when set.
#   run-app.sh
# VELLUMET_STANDIN_SHOT=FILE.png saves a picture of the app's window once its page shows.
# VELLUMET_STANDIN_FAULTS=... starts it with timing faults (tests/windows_standin/PROTOCOL.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"

JOBS="${JOBS:-$(nproc)}" bash scripts/windows/build.sh standin_runtime
# A prefix of its own: the window tests' prefix must know no runtime at all.
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumet/wine-standin}"
. scripts/windows/wine_prefix.sh
ensure_wine_prefix run-windows
bash tests/windows_standin/register.sh >/dev/null
# The server the registry edit started has no display: the app must not join it.
wineserver -w

# shellcheck disable=SC2016
session='
  echo "run-windows: display $DISPLAY, wine prefix $WINEPREFIX"
  if [ -n "${VELLUMET_STANDIN_SHOT:-}" ]; then
    (
      window=$(xdotool search --sync --onlyvisible --name "^Vellumet\$" | head -1)
      # The first frames come once the page has loaded and drawn.
      sleep "${VELLUMET_STANDIN_SHOT_DELAY:-8}"
      /usr/bin/python3 "$0/tests/windows_standin/flows/x11_tool.py" shot "$DISPLAY" "$window" "$VELLUMET_STANDIN_SHOT" &&
        echo "run-windows: the window is in $VELLUMET_STANDIN_SHOT"
    ) &
  fi
  status=0
  node "$0/tests/windows_standin/driver/driver.mjs" --run wine "$0/build/windows/vellumet.exe" || status=$?
  wineserver -w
  exit $status
'
if [ -n "${DISPLAY:-}" ]; then
  exec bash -c "$session" "$root"
fi
# The wine server ends with the private display (a server that outlived its display
# would hand the next program a desktop it cannot draw on).
exec /usr/bin/python3 tests/x11.py run bash -c "$session" "$root"
