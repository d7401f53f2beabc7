#!/usr/bin/env bash
# `make bench`: the micro benchmarks of every engine stage, then the side-by-side run
# of the converter against the tools a user would pick instead, then the window's
# start-up to first paint beside a bare WebKitGTK view.
#   bench/run.sh BUILD_DIR
# VELLUMET_BENCH_ROUNDS=logo1024.png=5,photo4000.jpg=3,big8000.png=1 shortens the
# side-by-side run; VELLUMET_BENCH_SKIP_MICRO=1 skips the micro benchmarks;
# VELLUMET_BENCH_STARTS=N sets how often each window is started (default 7).
set -euo pipefail

build="$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
inputs="$build/bench-inputs"

echo "== inputs (generated once into $inputs)"
"$build/vellumet-bench-tool" inputs "$inputs"
ls -l "$inputs" | tail -n +2

if [ "${VELLUMET_BENCH_SKIP_MICRO:-0}" != 1 ]; then
  echo
  echo "== micro benchmarks"
  "$build/engine_bench" --benchmark_min_time=0.2 --benchmark_counters_tabular=true \
    --benchmark_out="$build/engine_bench.json" --benchmark_out_format=json
fi

echo
echo "== side by side (whole processes; medians; CPU time from wait4, peak RSS from /usr/bin/time)"
/usr/bin/python3 "$here/side_by_side.py" --build "$build" --inputs "$inputs" --json "$build/side_by_side.json"

if [ -x "$build/vellumet" ]; then
  echo
  echo "== start-up to first paint (the app beside a bare WebKitGTK view; medians)"
  /usr/bin/python3 "$here/startup_bench.py" --build "$build" --json "$build/startup.json"
fi
