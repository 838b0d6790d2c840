"""numpy's GCC-PHAT (real FFT, float64) on the benchmark's sizes: median milliseconds per call."""
import time

import numpy as np

rng = np.random.default_rng(1)
for log2 in (15, 20, 21):
    n = 1 << log2
    a = rng.normal(0, 0.2, n // 2)
    b = rng.normal(0, 0.2, n // 2)
    times = []
    for _ in range(7 if log2 < 20 else 5):
        t0 = time.perf_counter()
        r = np.conj(np.fft.rfft(a, n)) * np.fft.rfft(b, n)
        corr = np.fft.irfft(r / (np.abs(r) + 1e-10), n)
        lags = np.concatenate((corr[n - len(a) + 1:], corr[:len(b)]))
        int(np.argmax(lags))
        times.append((time.perf_counter() - t0) * 1000)
    print(f"numpy_gcc_phat/{n}  {sorted(times)[len(times) // 2]:.3f} ms")
