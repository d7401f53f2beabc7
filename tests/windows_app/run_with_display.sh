#!/usr/bin/env bash
# Runs Windows test programs under wine, one after another, on one private display
# of their own (started by tests/x11.py, like every other test's display). The wine
# server ends with the display: a server that outlived its display would hand the next
# program a desktop it cannot draw on.
#   run_with_display.sh PROGRAM.exe...
set -euo pipefail
wineserver -w 2>/dev/null || true
exec /usr/bin/python3 "$(dirname "$0")/../x11.py" run bash -c '
  status=0
  for program in "$@"; do
    echo "=== $(basename "$program" .exe)"
    wine "$program" --gtest_brief=1 || status=1
  done
  wineserver -w
  exit $status
' run_with_display "$@"
