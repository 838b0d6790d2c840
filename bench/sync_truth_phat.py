"""The plain peer of the sync engine on the truth kit: whole-file GCC-PHAT at 8 kHz (scipy's float32
FFT), the peak's z-score as its evidence. Every file is decoded once by ffmpeg; starting from the
engine's reference file, the unplaced file with the highest z-score against a placed file is
placed next, until no pair clears Z_FLOOR. Reads sync_truth's rows on stdin and prints, per case,
the truth, both placements, their errors in frames and verdicts, then both totals lines."""
import subprocess
import sys
from collections import OrderedDict

import numpy as np
import scipy.fft as sfft

RATE = 8000
Z_FLOOR = 8.0


def decode(path):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + path, "-map", "0:a:0", "-ac", "1",
                          "-ar", str(RATE), "-f", "f32le", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32)


def phat(a, b):
    """Lag (seconds; positive: the shared sound is later in b) and z-score of the peak."""
    if len(a) == 0 or len(b) == 0 or not a.any() or not b.any():
        return 0.0, 0.0
    n = sfft.next_fast_len(len(a) + len(b) - 1, real=True)
    r = np.conj(sfft.rfft(a, n)) * sfft.rfft(b, n)
    r /= np.abs(r) + 1e-10
    corr = sfft.irfft(r, n)
    lags = np.concatenate((corr[n - len(a) + 1:], corr[:len(b)]))
    k = int(np.argmax(lags))
    z = (lags[k] - lags.mean()) / (lags.std() + 1e-12)
    return (k - (len(a) - 1)) / RATE, float(z)


def verdict(row, placed, at):
    if row["reference"]:
        return "reference", 0.0
    if not placed:
        return ("missed (manual sync)" if row["matchable"] else "correct refusal"), 0.0
    err = (at - row["truth"]) * row["fps"]
    return ("within 1 frame" if row["matchable"] and abs(err) <= 1.0 else "WRONG"), err


def main():
    cases = OrderedDict()
    for line in sys.stdin:
        f = line.rstrip("\n").split("\t")
        if len(f) != 11:
            continue
        cases.setdefault(f[0], []).append({
            "file": f[1], "path": f[2], "fps": float(f[4]), "matchable": f[5] == "1", "truth": float(f[6]),
            "reference": f[2] == f[7], "placed": f[8] == "1", "at": float(f[9]), "secs": float(f[10])})
    totals = {"engine": [0, 0, 0, 0], "numpy": [0, 0, 0, 0]}  # within, wrong, refusals, clips
    print(f"{'case':12} {'file':10} {'truth s':>10} | {'engine s':>10} {'err f':>7} {'verdict':22}"
          f"| {'numpy s':>10} {'err f':>7} {'verdict':22}")
    for name, rows in cases.items():
        sound = {r["path"]: decode(r["path"]) for r in rows}
        placed = {r["path"]: 0.0 for r in rows if r["reference"]}
        while True:
            best = None
            for r in rows:
                if r["path"] in placed:
                    continue
                for p, at in placed.items():
                    lag, z = phat(sound[p], sound[r["path"]])
                    if z >= Z_FLOOR and (best is None or z > best[2]):
                        best = (r["path"], at - lag, z)
            if best is None:
                break
            placed[best[0]] = best[1]
        for r in rows:
            ev, ee = verdict(r, r["placed"], r["at"])
            nv, ne = verdict(r, r["path"] in placed, placed.get(r["path"], 0.0))
            for who, v in (("engine", ev), ("numpy", nv)):
                if v == "reference":
                    continue
                t = totals[who]
                t[3] += 1
                t[0] += v == "within 1 frame"
                t[1] += v == "WRONG"
                t[2] += v == "correct refusal"
            eng = f"{r['at']:10.3f}" if r["placed"] else f"{'-':>10}"
            nmp = f"{placed[r['path']]:10.3f}" if r["path"] in placed else f"{'-':>10}"
            print(f"{name:12} {r['file']:10} {r['truth']:10.3f} | {eng} {ee:7.2f} {ev:22}| {nmp} {ne:7.2f} {nv:22}")
        print(f"{name:12} engine {rows[0]['secs']:.1f} s")
    for who in ("engine", "numpy"):
        w, wrong, refusals, m = totals[who]
        print(f"{who}: {w} of {m} clips placed within 1 frame; {wrong} wrong placements; {refusals} correct refusals")


if __name__ == "__main__":
    main()
