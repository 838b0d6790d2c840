#!/usr/bin/env bash
# Builds and runs every benchmark: the Google Benchmark programs, then the side-by-side scripts.
# The programs are not part of the default build; the `benchmarks` target builds them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cmake --build build --target benchmarks
for b in build/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
for s in bench/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  echo "== $(basename "$s")"
  bash "$s"
done
