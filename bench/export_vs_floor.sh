#!/usr/bin/env bash
# The export of a generated interview at 10, 100 and 1,000 transcript lines (a camera clip and a
# broadcast WAV as long as the lines, bench/export_interview.py) through tobrel-testhost, once with
# the camera's sound as 16-bit PCM and once as AAC, each phase timed from its progress events,
# beside two floors in the same run: one fresh python3 that reads the written FCPXML tree and
# writes it again with xml.etree, and one bare ffmpeg decoding the same media's audio (the camera
# clip's and the WAV's) once. Rounds alternate the two kinds of sound, so load on the machine
# falls on both alike. Prints medians and ratios and checks, for each kind of sound: the 1,000-line
# export against its 15 s; the growth from 100 to 1,000 lines against the growth from 10 to 100
# (linear: the same cost per added line); the audio tails, the build and the audit's listening at
# 1,000 lines within 11 times their cost at 100. And for AAC: the 1,000-line export within twice
# the PCM one and within 5 times one bare decode of its media's audio.
#   bench/export_vs_floor.sh [RUNS]      (RUNS per size and sound, default 3)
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
SOUNDS = ("pcm", "aac")
TARGET_SECS = 15.0
PHASE_GROWTH = 11.0  # 10 times the lines, with room for what every export does once
LISTENING_PHASES = ("audio_tails", "build", "audit_audio")
AAC_OVER_PCM = 2.0
AAC_OVER_DECODE = 5.0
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


def decode_once(args):
    """One ffmpeg decoding every file of the request's interview, sound only, to nothing."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error"]
    files = args["groups"][0]["files"]
    for f in files:
        cmd += ["-i", "file:" + f["path"]]
    for i in range(len(files)):
        cmd += ["-map", f"{i}:a"]
    t0 = time.monotonic()
    subprocess.run(cmd + ["-f", "null", "-"], check=True, stdin=subprocess.DEVNULL)
    return time.monotonic() - t0


load_before = os.getloadavg()
rows = {}
for n in SIZES:
    media = os.path.join(d, f"lines{n}")
    requests = export_interview.make(media, n, SOUNDS)
    got = {k: {"ours": [], "floor": [], "decode": [], "phases": []} for k in SOUNDS}
    for r in range(runs):
        for kind in SOUNDS:
            g = got[kind]
            out = os.path.join(media, f"Out_{kind}{r}")
            total, phases = export_once(requests[kind], out)
            g["ours"].append(total)
            g["phases"].append(phases)
            fcpxml = sorted(glob.glob(os.path.join(out, "FinalCutPro", "*.fcpxml")))[0]
            g["floor"].append(floor_once(fcpxml, os.path.join(media, f"floor_{kind}{r}.fcpxml")))
            g["decode"].append(decode_once(requests[kind]))
            shutil.rmtree(out, ignore_errors=True)
    for kind, g in got.items():
        names = list(g["phases"][0])
        rows[(kind, n)] = {"ours": statistics.median(g["ours"]), "floor": statistics.median(g["floor"]),
                           "decode": statistics.median(g["decode"]),
                           "phases": {k: statistics.median(p.get(k, 0.0) for p in g["phases"]) for k in names}}
    shutil.rmtree(media, ignore_errors=True)
load_after = os.getloadavg()

print(f"{os.cpu_count()} cores; load average {load_before[0]:.1f} before, {load_after[0]:.1f} after; "
      f"medians of {runs} rounds")
print(f"{'sound':>5}{'lines':>7}{'export (s)':>12}{'floor (s)':>11}{'ratio':>8}{'decode (s)':>12}{'ratio':>8}"
      f"   phases (median s)")
for (kind, n), row in rows.items():
    text = ", ".join(f"{k} {v:.2f}" for k, v in row["phases"].items())
    print(f"{kind:>5}{n:>7}{row['ours']:>12.2f}{row['floor']:>11.3f}{row['ours'] / row['floor']:>7.0f}x"
          f"{row['decode']:>12.2f}{row['ours'] / row['decode']:>7.1f}x   {text}")

ok = True


def fail(text):
    global ok
    print("FAIL: " + text)
    ok = False


for kind in SOUNDS:
    t10, t100, t1000 = (rows[(kind, n)]["ours"] for n in SIZES)
    per_line_low = (t100 - t10) / 90
    per_line_high = (t1000 - t100) / 900
    growth = per_line_high / per_line_low if per_line_low > 0 else float("inf")
    print(f"{kind}: cost per added line {per_line_low * 1000:.1f} ms (10 to 100), {per_line_high * 1000:.1f} ms "
          f"(100 to 1,000); ratio {growth:.2f} (1 is linear)")
    phases100, phases1000 = rows[(kind, 100)]["phases"], rows[(kind, 1000)]["phases"]
    print(f"{kind}: phases at 1,000 lines over 100: " +
          ", ".join(f"{k} {phases1000.get(k, 0.0) / phases100[k]:.1f}x" if phases100.get(k) else f"{k} -"
                    for k in LISTENING_PHASES))
    if t1000 > TARGET_SECS:
        fail(f"{kind}: 1,000 lines took {t1000:.1f} s, over {TARGET_SECS:.0f} s")
    if growth > 2.0:
        fail(f"{kind}: the cost per line grows with the lines ({growth:.2f}x from 100 to 1,000)")
    for k in LISTENING_PHASES:
        low, high = phases100.get(k, 0.0), phases1000.get(k, 0.0)
        if high > PHASE_GROWTH * low:
            fail(f"{kind}: {k} took {high:.2f} s at 1,000 lines, over {PHASE_GROWTH:.0f} times its {low:.2f} s at 100")
pcm, aac = rows[("pcm", 1000)], rows[("aac", 1000)]
print(f"1,000 lines: AAC camera sound {aac['ours'] / pcm['ours']:.2f}x the PCM export, "
      f"{aac['ours'] / aac['decode']:.2f}x one bare decode of its media's audio")
if aac["ours"] > AAC_OVER_PCM * pcm["ours"]:
    fail(f"AAC camera sound took {aac['ours']:.1f} s, over {AAC_OVER_PCM:.0f} times the PCM {pcm['ours']:.1f} s")
if aac["ours"] > AAC_OVER_DECODE * aac["decode"]:
    fail(f"AAC camera sound took {aac['ours']:.1f} s, over {AAC_OVER_DECODE:.0f} times one decode "
         f"({aac['decode']:.1f} s)")
print("targets met" if ok else "targets not met")
sys.exit(0 if ok else 1)
PY
