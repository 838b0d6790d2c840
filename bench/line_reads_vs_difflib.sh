#!/usr/bin/env bash
# The transcript matcher side by side: find_line_reads for 200 lines of 20 words over a
# 10,000-word transcript (the lines read in it, some with words dropped or changed, among
# filler), against a python3 version of the same windowed search on difflib, in one run.
# Usage: line_reads_vs_difflib.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target benchmarks >&2
tool="$build/bench/bench_line_reads_file"
[ -x "$tool" ] || { echo "$tool is missing: build the bench target first" >&2; exit 1; }
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
$py - "$work/lines.txt" "$work/transcript.txt" <<'PY'
import random, sys
rng = random.Random(11)
vocabulary = ["w%d" % i for i in range(1500)]
lines = [[rng.choice(vocabulary) for _ in range(20)] for _ in range(200)]
words = []
while len(words) < 10000:
    if rng.random() < 0.5:
        read = [w for w in rng.choice(lines) if rng.random() > 0.1]
        words += [rng.choice(vocabulary) if rng.random() < 0.05 else w for w in read]
    else:
        words += [rng.choice(vocabulary) for _ in range(rng.randint(1, 30))]
open(sys.argv[1], "w").write("\n".join(" ".join(l) for l in lines) + "\n")
open(sys.argv[2], "w").write(" ".join(words[:10000]) + "\n")
PY
ours=$("$tool" "$work/lines.txt" "$work/transcript.txt")
theirs=$($py bench/line_reads_difflib.py "$work/lines.txt" "$work/transcript.txt")
ours_ms=$(sed -n 's/^ms //p' <<<"$ours")
theirs_ms=$(sed -n 's/^ms //p' <<<"$theirs")
echo "reads found: $(grep -c '^read' <<<"$ours") (ours), $(grep -c '^read' <<<"$theirs") (difflib)"
if [ "$(grep '^read' <<<"$ours")" = "$(grep '^read' <<<"$theirs")" ]; then
  echo "the same reads"
else
  echo "the reads differ"
fi
echo "ours:    $ours_ms ms"
echo "difflib: $theirs_ms ms"
echo "ratio:   $(echo "scale=1; $theirs_ms / $ours_ms" | bc)x"
