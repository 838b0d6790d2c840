#!/usr/bin/env bash
# The export of a generated interview at 10, 100 and 1,000 transcript lines (a camera clip and a
# broadcast WAV as long as the lines, bench/export_interview.py) through tobrel-testhost, each
# phase timed from its progress events, beside the floor in the same run: one fresh python3 that
# reads the written FCPXML tree and writes it again with xml.etree. Prints medians and ratios and
# checks the 1,000-line export against its 15 s and the growth from 100 to 1,000 lines against
# the growth from 10 to 100 (linear: the same cost per added line).
#   bench/export_vs_floor.sh [RUNS]      (RUNS per size, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
H=build/tobrel-testhost
[ -x "$H" ] || { echo "build tobrel-testhost first" >&2; exit 2; }
RUNS=${1:-3}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$RUNS" "$(pwd)/bench" <<'PY'
import glob, json, os, shutil, statistics, subprocess, sys, time
host, d, runs, bench = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sys.path.insert(0, bench)
import export_interview

SIZES = (10, 100, 1000)
TARGET_SECS = 15.0
FLOOR = """
import sys, xml.etree.ElementTree as ET
tree = ET.parse(sys.argv[1])
tree.write(sys.argv[2], encoding="UTF-8", xml_declaration=True)
"""


def export_once(args, out):
    request = dict(args, exportDir=out)
    path = out + ".json"
    json.dump(request, open(path, "w"))
    env = dict(os.environ, XDG_DATA_HOME=out + ".data")
    t0 = time.monotonic()
    # The answer goes to a file: a pipe read after the events would fill and hold the host.
    answer_path = out + ".answer"
    p = subprocess.Popen([host, "invoke", "generate_and_export", "@" + path], stdout=open(answer_path, "w"),
                         stderr=subprocess.PIPE, text=True, env=env)
    marks = []
    for line in p.stderr:
        if line.startswith("event export-progress "):
            marks.append((json.loads(line[len("event export-progress "):])["phase"], time.monotonic() - t0))
    p.wait()
    answer = open(answer_path).read()
    total = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit(f"the export failed: {answer[-2000:]}")
    phases = {}
    for (phase, at), nxt in zip(marks, marks[1:] + [(None, total)]):
        phases[phase] = phases.get(phase, 0.0) + nxt[1] - at
    return total, phases


def floor_once(fcpxml, out):
    t0 = time.monotonic()
    subprocess.run(["/usr/bin/python3", "-c", FLOOR, fcpxml, out], check=True)
    return time.monotonic() - t0


rows = {}
for n in SIZES:
    media = os.path.join(d, f"lines{n}")
    args = export_interview.make(media, n)
    ours, floors, phase_runs = [], [], []
    for r in range(runs):
        out = os.path.join(media, f"Out{r}")
        total, phases = export_once(args, out)
        ours.append(total)
        phase_runs.append(phases)
        fcpxml = sorted(glob.glob(os.path.join(out, "FinalCutPro", "*.fcpxml")))[0]
        floors.append(floor_once(fcpxml, os.path.join(media, f"floor{r}.fcpxml")))
        shutil.rmtree(out, ignore_errors=True)
    names = list(phase_runs[0])
    rows[n] = (statistics.median(ours), statistics.median(floors),
               {k: statistics.median(p.get(k, 0.0) for p in phase_runs) for k in names})
    shutil.rmtree(media, ignore_errors=True)

print(f"{'lines':>6}{'export (s)':>12}{'floor (s)':>11}{'ratio':>9}   phases (median s)")
for n, (ours, floor, phases) in rows.items():
    text = ", ".join(f"{k} {v:.2f}" for k, v in phases.items())
    print(f"{n:>6}{ours:>12.2f}{floor:>11.3f}{ours / floor:>8.0f}x   {text}")
t10, t100, t1000 = (rows[n][0] for n in SIZES)
per_line_low = (t100 - t10) / 90
per_line_high = (t1000 - t100) / 900
growth = per_line_high / per_line_low if per_line_low > 0 else float("inf")
print(f"cost per added line: {per_line_low * 1000:.1f} ms (10 to 100), {per_line_high * 1000:.1f} ms (100 to 1,000); "
      f"ratio {growth:.2f} (1 is linear)")
ok = True
if t1000 > TARGET_SECS:
    print(f"FAIL: 1,000 lines took {t1000:.1f} s, over {TARGET_SECS:.0f} s")
    ok = False
if growth > 2.0:
    print(f"FAIL: the cost per line grows with the lines ({growth:.2f}x from 100 to 1,000)")
    ok = False
print("targets met" if ok else "targets not met")
sys.exit(0 if ok else 1)
PY
