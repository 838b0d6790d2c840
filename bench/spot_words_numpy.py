#!/usr/bin/python3
"""Keyword spotting in numpy over the same windows as ours: one CTC Viterbi per window.

  spot_words_numpy.py EMISSION.f64 FRAMES VOCABULARY FRAME_SECS WORD...

Prints each run found ("run START END MEDIAN") and "ms N" for the spotting alone.
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "align"))
from viterbi_numpy import viterbi  # noqa: E402

ALPHABET = "-|ETAONIHSRDLUMWCFGYPBVK'XJQZ"
TOLERANCE = 1e-3


def spot(em, b, words):
    F = em.shape[0]
    letters = sum(len(w) for w in words)
    w = min(max(max(0.3 * len(words) + 0.35 * 0.25 * letters, 1.5) * 2.2, 3.0), 12.0)
    targets, owned = [], []
    for word in words:
        first = len(targets)
        targets += [ALPHABET.index(c) for c in word]
        owned.append((first, len(targets)))
        targets.append(1)
    targets = np.array(targets[:-1], dtype=np.int64)
    kept = []
    k = 0
    while w / 2 + 0.25 * k < b * F:
        h = 0.25 * k
        k += 1
        lo, hi = max(0, int(h / b)), min(int((h + w) / b), F)
        if hi - lo <= 10 or hi - lo <= len(targets):
            continue
        win = em[lo:hi]
        spans = viterbi(win, targets)
        scores, starts, ends = [], [], []
        for a, z in owned:
            s = [win[spans[i][0]:spans[i][1], targets[i]].mean() for i in range(a, z)]
            scores.append(float(np.mean(s)))
            starts.append(spans[a][0])
            ends.append(spans[z - 1][1])
        med = float(np.median(scores))
        longest_word = max(b * (e - s) for s, e in zip(starts, ends))
        longest_gap = max(b * (starts[i + 1] - ends[i]) for i in range(len(words) - 1))
        if med > -1 and longest_word <= 2 and longest_gap <= 1.5:
            kept.append((med, h + b * starts[0], h + b * ends[-1], float(np.mean(scores))))
    # Best first, never overlapping: medians within TOLERANCE of the highest are one score, then
    # the mean decides the same way, then the earlier window.
    accepted = []
    while kept:
        top = max(r[0] for r in kept)
        near = [r for r in kept if r[0] >= top - TOLERANCE]
        top_mean = max(r[3] for r in near)
        r = next(r for r in near if r[3] >= top_mean - TOLERANCE)
        accepted.append(r[:3])
        kept = [x for x in kept if x is not r and not (x[1] < r[2] and r[1] < x[2])]
    accepted.sort(key=lambda r: r[1])
    return accepted


def main():
    frames, vocab, b = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    em = np.fromfile(sys.argv[1], dtype="<f8").reshape(frames, vocab)
    t0 = time.perf_counter()
    runs = spot(em, b, sys.argv[5:])
    ms = (time.perf_counter() - t0) * 1000
    for med, s, e in runs:
        print(f"run {s:.2f} {e:.2f} {med:.4f}")
    print(f"ms {ms:.1f}")


if __name__ == "__main__":
    main()
