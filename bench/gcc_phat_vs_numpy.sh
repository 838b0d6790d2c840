#!/usr/bin/env bash
# GCC-PHAT side by side: ours (single-precision FFTW) and numpy's FFT on the same sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target benchmarks >&2
build/bench/gcc_phat_bench --benchmark_filter='BM_gcc_phat/' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep median
/usr/bin/python3 bench/gcc_phat_numpy.py
