"""Independent GCC-PHAT in numpy (float64, complex FFT). Reads job lines "A.f64 B.f64 [LO HI]"
(raw little-endian float64 runs, an optional lag range in samples) from the file given as the
argument and prints "lag ncc" for each."""
import sys

import numpy as np


def peak(a, b, window):
    n = 2
    while n < max(2, len(a) + len(b) - 1):
        n *= 2
    r = np.conj(np.fft.fft(a, n)) * np.fft.fft(b, n)
    corr = np.real(np.fft.ifft(r / (np.abs(r) + 1e-10)))
    lo, hi = 1 - len(a), len(b) - 1
    if window:
        lo, hi = max(lo, window[0]), min(hi, window[1])
    lags = np.arange(lo, hi + 1)
    vals = corr[lags % n]
    i = int(np.argmax(vals))
    best, height = int(lags[i]), float(vals[i])
    delta = 0.0
    if lo < best < hi:
        y0, y2 = corr[(best - 1) % n], corr[(best + 1) % n]
        d = y0 - 2 * height + y2
        if abs(2 * d) > 1e-12:
            delta = min(0.5, max(-0.5, (y0 - y2) / (2 * d)))
    return best + delta, min(1.0, max(0.0, height))


for line in open(sys.argv[1]):
    parts = line.split()
    if not parts:
        continue
    a = np.fromfile(parts[0], dtype="<f8")
    b = np.fromfile(parts[1], dtype="<f8")
    window = (int(parts[2]), int(parts[3])) if len(parts) > 3 else None
    lag, ncc = peak(a, b, window)
    print(f"{lag:.6f} {ncc:.6f}")
