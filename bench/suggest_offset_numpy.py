"""numpy's run of the offset suggestion's correlation on the samples the bench program decoded:
the coarse GCC-PHAT in the lag window, the competitors outside +-0.25 s, the refinement on the
reference slice 2 s around the coarse peak. Prints the median milliseconds and the answer."""
import math
import sys
import time

import numpy as np

RATE = 8000.0


def gcc_phat(a, b):
    n = 2
    while n < len(a) + len(b) - 1:
        n <<= 1
    r = np.conj(np.fft.rfft(a, n)) * np.fft.rfft(b, n)
    return np.fft.irfft(r / (np.abs(r) + 1e-12), n), n


def peak(corr, n, la, lb, lo=None, hi=None):
    first, last = 1 - la, lb - 1
    if lo is not None:
        first, last = max(math.floor(lo * RATE), first), min(math.ceil(hi * RATE), last)
    lags = np.arange(first, last + 1)
    vals = corr[lags % n]
    i = int(np.argmax(vals))
    best, h = int(lags[i]), float(vals[i])
    delta = 0.0
    if 0 < i < len(vals) - 1:
        y0, y2 = float(vals[i - 1]), float(vals[i + 1])
        d = y0 - 2 * h + y2
        if abs(2 * d) > 1e-12:
            delta = min(max((y0 - y2) / (2 * d), -0.5), 0.5)
    return best + delta, min(max(h, 0.0), 1.0)


def suggest(clip, ref, ws, lo, hi, ref_secs):
    corr, n = gcc_phat(clip, ref)
    lag, ncc = peak(corr, n, len(clip), len(ref), lo, hi)
    j = lag / RATE
    coarse = ws + j
    k = 0.0
    if j - 0.25 > lo:
        k = max(peak(corr, n, len(clip), len(ref), lo, j - 0.25)[1], 0.0)
    if j + 0.25 < hi:
        k = max(k, peak(corr, n, len(clip), len(ref), j + 0.25, hi)[1])
    prominence = min(ncc / k, 999.0) if k > 1e-9 else 999.0
    clip_secs = len(clip) / RATE
    a = min(max(round((max(coarse - 2, ws) - ws) * RATE), 0), len(ref))
    b = min(max(round((min(coarse + clip_secs + 2, ws + ref_secs) - ws) * RATE), 0), len(ref))
    if b > a + 1:
        fine, fn = gcc_phat(clip, ref[a:b])
        flag, ncc = peak(fine, fn, len(clip), b - a)
        return ws + a / RATE + flag / RATE, ncc, prominence
    return coarse, ncc, prominence


def main():
    d = sys.argv[1]
    clip = np.fromfile(f"{d}/clip.raw", dtype="<i2").astype(np.float64) / 32768.0
    ref = np.fromfile(f"{d}/ref.raw", dtype="<i2").astype(np.float64) / 32768.0
    ws, lo, hi, ref_secs = (float(x) for x in open(f"{d}/window.txt").read().split())
    times, answer = [], None
    for _ in range(5):
        t0 = time.perf_counter()
        answer = suggest(clip, ref, ws, lo, hi, ref_secs)
        times.append((time.perf_counter() - t0) * 1000)
    print(f"numpy_suggest_offset_correlation  {sorted(times)[len(times) // 2]:.1f} ms  "
          f"offset_secs={answer[0]:.4f} prominence={answer[2]:.1f}")


main()
