#!/usr/bin/env bash
# Records the stand-in web-view runtime as this wine user's installed runtime, where the
# runtime's installer would (the stable channel's ClientState key, with its folder, and
# its Clients key, with its version), or removes that record again.
#   register.sh [RUNTIME_FOLDER]   the folder that ends in the version and holds
#                                  EBWebView\x64\EmbeddedBrowserWebView.dll
#                                  (default: the build's, build/windows/tests/standin-runtime/<version>)
#   register.sh --remove
# Uses $WINEPREFIX like every wine command.
set -euo pipefail
guid='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
state_key="HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$guid"
clients_key="HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$guid"
export WINEDEBUG="${WINEDEBUG:--all}"

if [ "${1:-}" = "--remove" ]; then
  wine reg delete "$state_key" /f >/dev/null 2>&1 || true
  wine reg delete "$clients_key" /f >/dev/null 2>&1 || true
  exit 0
fi

root="$(cd "$(dirname "$0")/../.." && pwd)"
folder="${1:-}"
if [ -z "$folder" ]; then
  for candidate in "$root"/build/windows/tests/standin-runtime/*/; do
    [ -d "$candidate" ] && folder="${candidate%/}"
  done
fi
dll="$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
if [ -z "$folder" ] || [ ! -f "$dll" ]; then
  echo "register.sh: no stand-in runtime library at ${dll:-build/windows/tests/standin-runtime/<version>/EBWebView/x64}" >&2
  echo "register.sh: build it first: JOBS=4 bash scripts/windows/build.sh standin_runtime" >&2
  exit 1
fi
folder="$(cd "$folder" && pwd)"
version="$(basename "$folder")"
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "register.sh: the runtime folder must be named after a version (a.b.c.d), not \"$version\"" >&2
  exit 1
fi
# Wine shows the Linux root as drive Z:.
windows_folder="Z:${folder//\//\\}"

wine reg add "$state_key" /v EBWebView /t REG_SZ /d "$windows_folder" /f >/dev/null
wine reg add "$clients_key" /v pv /t REG_SZ /d "$version" /f >/dev/null
echo "$windows_folder"
