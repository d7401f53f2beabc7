#!/usr/bin/env bash
# Builds the Windows programs (build.sh) and packs them: a per-user installer and a
# portable zip, build/windows/vellumet-VERSION-x64.{msi,zip}, the version being the one
# the build has (CMakeLists.txt's project version).
#   package.sh [--version X.Y.Z] [--bin DIR] [--out DIR]
# --version packs under another version (the upgrade tests build a higher one);
# --bin takes the two programs from DIR instead, and builds nothing; --out puts the
# packages in DIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
win=build/windows

args=()
prebuilt=0
while (($#)); do
  case "$1" in
    --version|--bin|--out)
      (($# >= 2)) || { echo "package.sh: $1 needs a value" >&2; exit 2; }
      [ "$1" = --bin ] && prebuilt=1
      args+=("$1" "$2"); shift 2 ;;
    *) echo "package.sh: unknown argument '$1' (known: --version X.Y.Z, --bin DIR, --out DIR)" >&2; exit 2 ;;
  esac
done

((prebuilt)) || bash scripts/windows/build.sh
python3 packaging/windows/package.py --build "$win" "${args[@]}"
