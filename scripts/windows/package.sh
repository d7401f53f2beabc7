#!/usr/bin/env bash
# Builds the Windows programs (build.sh) and packs them: a per-user installer and a
# portable zip, build/windows/vellumet-VERSION-x64.{msi,zip}, the version being the one
# the build has (CMakeLists.txt's project version).
#   package.sh [--version X.Y.Z] [--bin DIR] [--out DIR]
# --version packs under another version (the upgrade tests build a higher one);
# --bin takes the two programs from DIR instead, and builds nothing; --out puts the
# packages in DIR.
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/../.."
win=build/windows

args=()
prebuilt=0
while (($#)); do
  case "$1" in
    --version|--bin|--out)
      (($# >= 2)) || { echo "package.sh: $1 needs a value" >&2; exit 2; }
      value="$2"
      # Folders are named from where the script was called.
      if [ "$1" != --version ] && [[ "$value" != /* ]]; then value="$caller/$value"; fi
      [ "$1" = --bin ] && prebuilt=1
      args+=("$1" "$value"); shift 2 ;;
    *) echo "package.sh: unknown argument '$1' (known: --version X.Y.Z, --bin DIR, --out DIR)" >&2; exit 2 ;;
  esac
done

# Only the two package paths go to standard output.
((prebuilt)) || bash scripts/windows/build.sh >&2
python3 packaging/windows/package.py --build "$win" "${args[@]}"
