#!/usr/bin/env bash
# Keyword spotting side by side: spot_words_in_emission for one 6-word piece over a 10-minute
# emission (50 frames a second, the piece planted three times among random letters), against a
# numpy CTC Viterbi over the same windows, in one run; milliseconds per roll-minute.
# Usage: spot_words_vs_numpy.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target benchmarks >&2
tool="$build/bench/bench_spot_words_file"
[ -x "$tool" ] || { echo "$tool is missing: build the bench target first" >&2; exit 1; }
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
words=(QUIET ON THE SET PLEASE ROLLING)
frames=30000
$py - "$work/em.f64" "$frames" "${words[*]}" <<'PY'
import sys, numpy as np
alphabet = "-|ETAONIHSRDLUMWCFGYPBVK'XJQZ"
out, frames, text = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = np.random.default_rng(7)
best = np.where(rng.random(frames) < 0.5, 0, rng.integers(2, 29, frames))
for at in (3000, 14000, 27000):
    t = at
    for ch in text:
        k = 1 if ch == " " else alphabet.index(ch)
        best[t:t + 3] = k
        best[t + 3] = 0
        t += 4
em = np.full((frames, 29), np.log(0.1 / 28))
em[np.arange(frames), best] = np.log(0.9)
em.tofile(out)
PY
ours=$("$tool" "$work/em.f64" "$frames" 29 0.02 "${words[@]}")
theirs=$($py bench/spot_words_numpy.py "$work/em.f64" "$frames" 29 0.02 "${words[@]}")
minutes=10
ours_ms=$(sed -n 's/^ms //p' <<<"$ours")
theirs_ms=$(sed -n 's/^ms //p' <<<"$theirs")
echo "runs found (ours):";  grep '^run' <<<"$ours"
echo "runs found (numpy):"; grep '^run' <<<"$theirs"
if [ "$(grep '^run' <<<"$ours" | cut -d' ' -f2,3)" = "$(grep '^run' <<<"$theirs" | cut -d' ' -f2,3)" ]; then
  echo "the same places"
else
  echo "the places differ"
fi
echo "ours:  $(echo "scale=1; $ours_ms / $minutes" | bc) ms per roll-minute"
echo "numpy: $(echo "scale=1; $theirs_ms / $minutes" | bc) ms per roll-minute"
