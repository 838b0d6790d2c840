#!/usr/bin/env bash
# Offset suggestion side by side: ours (the whole command, and its correlation alone) and numpy's
# FFT running the same correlation on the same decoded samples.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --build build --target benchmarks >&2
TOBREL_SUGGEST_BENCH_DIR="$dir" build/bench/suggest_offset_bench --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep median
/usr/bin/python3 bench/suggest_offset_numpy.py "$dir"
