#!/usr/bin/env bash
# Builds every decode fuzzer (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for FUZZ_SECONDS (default 60), one after another, seeded with the test
# corpus and the saved crashers. The build is the preset `fuzz`, in build/fuzz; new inputs
# go to build/fuzz/fuzz-work/<target>, finds to build/fuzz/fuzz-finds/<target>; a find
# makes the script fail.
#
#   bash fuzz/run.sh            FUZZ_SECONDS=600 FUZZ_TARGETS="tga ico" bash fuzz/run.sh
#
# FUZZ_SMOKE=1 is the short run CI makes: every target for 20 s at the real 512 MiB
# cap, where one allocation past the cap plus 128 MiB is a find.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/fuzz"
smoke="${FUZZ_SMOKE:-0}"
if [ "$smoke" = 1 ]; then
  seconds="${FUZZ_SECONDS:-20}"
  cap_mb=512
  # A fixed seed makes the smoke run one fixed sequence of inputs: a busy machine only
  # cuts it shorter, so it cannot turn up a find that a quiet run would not. A unit is
  # given a minute before it counts as a hang, since both cores may be busy.
  extra_flags=(-seed=1)
  unit_timeout=60
else
  seconds="${FUZZ_SECONDS:-60}"
  cap_mb=64
  extra_flags=()
  unit_timeout=20
fi
malloc_limit_mb=$((cap_mb + 128))
export VELLUMET_FUZZ_CAP_MB="$cap_mb"
targets="${FUZZ_TARGETS:-png jpeg gif webp pnm tiff tga dds bmp ico hdr openexr farbfeld qoi png_roundtrip stream}"

(cd "$here" && cmake --preset fuzz >/dev/null)
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
(cd "$here" && cmake --build --preset fuzz -j "$(nproc)" --target "${build_targets[@]}")

# The corpus folder that seeds each target.
seed_folder() {
  case "$1" in
    openexr) echo exr ;;
    farbfeld) echo ff ;;
    png_roundtrip | stream) echo none ;;
    *) echo "$1" ;;
  esac
}
# Extensions of the saved crashers that belong to each target.
crasher_pattern() {
  case "$1" in
    jpeg) echo '\.(jpe?g|jfif)$' ;;
    png) echo '\.a?png$' ;;
    pnm) echo '\.(pbm|pgm|ppm|pam|pnm)$' ;;
    tiff) echo '\.tiff?$' ;;
    openexr) echo '\.exr$' ;;
    farbfeld) echo '\.ff$' ;;
    *) echo "\\.$1\$" ;;
  esac
}

summary=()
finds_total=0
for t in $targets; do
  work="$build/fuzz-work/$t"
  finds="$build/fuzz-finds/$t"
  seeds="$build/fuzz-seeds/$t"
  mkdir -p "$work" "$finds" "$seeds"
  cp -f "$here/tests/data/corpus/$(seed_folder "$t")/"* "$seeds/" 2>/dev/null || true
  if [ -d "$here/tests/data/crashers" ]; then
    { find "$here/tests/data/crashers" -type f | grep -E "$(crasher_pattern "$t")" || true; } | xargs -r cp -f -t "$seeds/"
  fi
  log="$build/fuzz-finds/$t.log"
  echo "fuzz: $t for ${seconds}s"
  # A single allocation past the decode cap plus 128 MiB is a find (the stream target
  # always runs at the real cap).
  limit="$malloc_limit_mb"
  if [ "$t" = stream ]; then limit=640; fi
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout="$unit_timeout" "${extra_flags[@]}" -rss_limit_mb=4096 -malloc_limit_mb="$limit" \
    -print_final_stats=1 -artifact_prefix="$finds/" "$work" "$seeds" >"$log" 2>&1 || true
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  # Crashes, leaks, out-of-memory and timeouts fail the run; a slow unit (over 10 s,
  # often just a loaded machine) is listed for a look.
  count="$(find "$finds" -maxdepth 1 -type f ! -name 'slow-unit-*' | wc -l)"
  slow="$(find "$finds" -maxdepth 1 -type f -name 'slow-unit-*' | wc -l)"
  finds_total=$((finds_total + count))
  summary+=("$(printf '%-9s %10s runs  %3d finds  %3d slow units' "$t" "$runs" "$count" "$slow")")
done

printf '%s\n' "${summary[@]}"
if [ "$finds_total" -gt 0 ]; then
  echo "fuzz: $finds_total finds under $build/fuzz-finds (logs beside them)"
  exit 1
fi
