#!/usr/bin/env bash
# Runs Windows test programs under wine, one after another, on one private display
# of their own. The wine server ends with the display: a server that outlived its
# display would hand the next program a desktop it cannot draw on.
#   run_with_display.sh PROGRAM.exe...
set -euo pipefail
wineserver -w 2>/dev/null || true
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  status=0
  for program in "$@"; do
    echo "=== $(basename "$program" .exe)"
    wine "$program" --gtest_brief=1 || status=1
  done
  wineserver -w
  exit $status
' run_with_display "$@"
