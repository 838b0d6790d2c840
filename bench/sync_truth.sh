#!/bin/bash
# The sync engine on the truth kit's long shoots (20 to 60 minutes of generated interview
# material), side by side in one run with a plain whole-file 8 kHz GCC-PHAT in numpy on the same
# files: per file the truth, each placement, its error in frames and its verdict, then the totals
# "N of M clips placed within 1 frame; W wrong placements; R correct refusals" for both.
#
#   bench/sync_truth.sh [case ...]
# The shoots are made once into $TOBREL_SYNC_CACHE (default ~/.cache/tobrel-sync-truth); making
# them the first time takes several minutes of CPU. The engine's log goes to $OUT/engine.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${TOBREL_BUILD_DIR:-$here/../build}
export TOBREL_SYNC_CACHE=${TOBREL_SYNC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tobrel-sync-truth}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmake --build "$build" --target sync_truth >/dev/null
"$build/sync_truth" long "$@" >"$out/rows.tsv" 2>"$out/engine.log" || { tail -20 "$out/engine.log"; exit 1; }
/usr/bin/python3 "$here/sync_truth_phat.py" <"$out/rows.tsv"
if [ -n "${KEEP_LOG:-}" ]; then cp "$out/engine.log" "$KEEP_LOG"; fi
