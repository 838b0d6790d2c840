#!/usr/bin/env bash
# Script documents side by side: read_script_document against python-docx on one 200-page
# .docx, tokenize_words against a python3 version of the same rule on 1,000,000 words.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 bench/script_docs_make.py "$dir"
cmake --build build --target benchmarks >&2
TOBREL_BENCH_INPUTS="$dir" build/bench/script_docs_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep median
/usr/bin/python3 bench/script_docs_python.py "$dir"
