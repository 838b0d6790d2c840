#!/usr/bin/python3
"""Peers of the B-roll sort and pairing on the same vectors, for bench/broll_vs_scipy.sh.

  broll_scipy.py make DIR          writes sort.f32 (5,000 x 768), frames.f32 (24,000 x 768), concepts.f32 (50 x 768)
  broll_scipy.py sort DIR N        centred distances, scipy's average linkage, fcluster and a numpy
                                   silhouette for k = 4 to 24 on the first N vectors
  broll_scipy.py pair DIR          numpy's matmul and max over 1,000 clips x 24 frames x 50 concepts
Prints "seconds peak_kib".
"""
import resource
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/fixtures/broll"))
from sort_reference import silhouette  # noqa: E402  the one numpy silhouette, shared with the tests


def unit_rows(x):
    return (x / np.linalg.norm(x, axis=1, keepdims=True)).astype(np.float32)


def report(start):
    print(f"{time.perf_counter() - start:.4f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}")


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    rng = np.random.default_rng(5)
    if mode == "make":
        unit_rows(rng.standard_normal((5000, 768))).tofile(f"{folder}/sort.f32")
        unit_rows(rng.standard_normal((24000, 768))).tofile(f"{folder}/frames.f32")
        unit_rows(rng.standard_normal((50, 768))).tofile(f"{folder}/concepts.f32")
        return
    if mode == "sort":
        from scipy.cluster.hierarchy import fcluster, linkage
        from scipy.spatial.distance import squareform

        n = int(sys.argv[3])
        x = np.fromfile(f"{folder}/sort.f32", dtype="<f4").reshape(-1, 768)[:n].astype(np.float64)
        start = time.perf_counter()
        c = x - x.mean(axis=0)
        c = c / np.linalg.norm(c, axis=1, keepdims=True)
        d = np.maximum(1.0 - c @ c.T, 0.0)
        np.fill_diagonal(d, 0.0)
        z = linkage(squareform(d, checks=False), method="average")
        best = max(range(4, min(n // 3, 24) + 1), key=lambda k: silhouette(d, fcluster(z, k, "maxclust") - 1))
        report(start)
        print(f"k={best}", file=sys.stderr)
        return
    if mode == "pair":
        f = np.fromfile(f"{folder}/frames.f32", dtype="<f4").reshape(1000, 24, 768)
        q = np.fromfile(f"{folder}/concepts.f32", dtype="<f4").reshape(50, 768)
        start = time.perf_counter()
        scores = np.matmul(f, q.T).max(axis=1)
        report(start)
        print(f"scores={scores.shape}", file=sys.stderr)


main()
