#!/usr/bin/env bash
# Starts the Vellumet window. Without a display there is no window to open, so say so
# and point to the command-line converter, which needs none.
set -euo pipefail
app="${1:-build/release/vellumet}"
converter="$(dirname "$app")/vellumet-convert"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set), so the Vellumet window cannot open." >&2
  echo "run: to convert a picture without a window, use the command-line converter:" >&2
  echo "run:   $converter <image file>" >&2
  exit 1
fi
if [ ! -x "$app" ]; then
  echo "run: $app does not exist; build it first with 'make build'." >&2
  exit 1
fi
exec "$app"
