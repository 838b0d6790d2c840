#!/usr/bin/env bash
# compute_silence_regions through tobrel-testhost invoke on a spoken interview with one long
# pause inside the answer, with the real voice-activity model and no English aligner: the region
# against ffmpeg's silencedetect, the members in order with their nulls, one progress event per
# group, the arguments that change nothing, and roll names that look like protocols or options.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

exec /usr/bin/python3 - "$H" "$DIR" "$SRC/tests/fixtures" <<'PY'
import json, os, re, shutil, subprocess, sys
host, d, fixtures = sys.argv[1:4]
sys.path[:0] = [fixtures]
from invoke_kit import check, fails, invoker, pairs

home = os.path.join(d, "home")
os.makedirs(home)
env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")}
run = invoker(host, scratch=d, timeout=300)
C = "compute_silence_regions"

roll = os.path.join(d, "interview.wav")
made = subprocess.run(["/usr/bin/python3", os.path.join(fixtures, "export/pause_interview.py"), roll],
                      check=True, capture_output=True, text=True)
fixture = json.loads(made.stdout)
detect = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", roll, "-af", "silencedetect=n=-40dB:d=3",
                         "-f", "null", "-"], capture_output=True, text=True).stderr
silences = list(zip([float(x) for x in re.findall(r"silence_start: ([0-9.]+)", detect)],
                    [float(x) for x in re.findall(r"silence_end: ([0-9.]+)", detect)]))
check("fixture: one long silence", len(silences) == 1)
heard_pause = silences[0] if silences else (0, 0)


def group(gid, path, subject="Ana"):
    words = fixture["words"]
    def line(ws):
        return {"start_secs": ws[0][1], "end_secs": ws[-1][2], "text": " ".join(w[0] for w in ws), "speaker": "S1",
                "is_interviewer": False, "words": [{"text": w[0], "start_secs": w[1], "end_secs": w[2]} for w in ws]}
    first = [w for w in words if w[2] <= fixture["pause"][0] + 1e-6]
    second = [w for w in words if w[1] >= fixture["pause"][1] - 1e-6]
    q_end = fixture["question"][1]
    question = {"start_secs": 0.0, "end_secs": q_end, "text": "So what happened after you moved to the coast?",
                "speaker": "S2", "is_interviewer": True,
                "words": [{"text": "So", "start_secs": 0.0, "end_secs": 0.3},
                          {"text": "coast?", "start_secs": q_end - 0.5, "end_secs": q_end}]}
    return {"id": gid, "subject_name": subject, "short_code": "AN",
            "files": [{"path": path, "filename": os.path.basename(path), "file_type": "audio",
                       "duration_secs": fixture["duration"], "lane_id": "lane-1", "audio_track_count": 1}],
            "transcript": {"status": "complete", "lines": [question, line(first), line(second)]},
            "transcription_track": 1, "script_id": None, "regions": [], "region_kept": [],
            "speech_map_entries": [], "silence_threshold_secs": 3.0, "transcription_lane_ids": ["lane-1"],
            "concat_start_secs": 0.0, "concat_duration_secs": fixture["duration"], "concat_layout_secs": [],
            "file_offsets": [], "sync_reference_file": ""}


def events(err):
    prefix = "event export-progress "
    return [pairs(l[len(prefix):]) for l in err.splitlines() if l.startswith(prefix)]


REGION_KEYS = ["kind", "start_secs", "end_secs", "producer", "evidence", "verdict", "cut_start_secs", "cut_end_secs"]
RESULT_KEYS = ["group_id", "subject_name", "regions", "unheard", "blocks_listened"]

rc, out, err = run(C, {"groups": [group("g1", roll)], "handlesFrames": 24, "projectMode": "documentary"}, env)
check("run: answers", rc == 0)
answer = pairs(out) if rc == 0 else []
check("run: one result, members in order", len(answer) == 1 and [k for k, _ in answer[0]] == RESULT_KEYS)
result = dict(answer[0]) if answer else {}
regions = result.get("regions", [])
check("run: one region", len(regions) == 1 and [k for k, _ in regions[0]] == REGION_KEYS)
region = dict(regions[0]) if regions else {}
check("run: the pause as silencedetect hears it",
      abs(region.get("start_secs", -9) - heard_pause[0]) <= 0.25 and abs(region.get("end_secs", -9) - heard_pause[1]) <= 0.25)
check("run: kind, producer, verdict", region.get("kind") == "silence" and region.get("producer") == "silero-vad+ctc"
      and region.get("verdict") == "abstained")
check("run: without the aligner", region.get("evidence") == "the aligner is not installed — place "
      "wav2vec2-base-960h.onnx in the models folder to let the app clear pauses by itself")
check("run: no cut is null", "cut_start_secs" in region and region["cut_start_secs"] is None and
      region["cut_end_secs"] is None)
check("run: listened once, nothing unheard", result.get("blocks_listened") == 1 and result.get("unheard") == []
      and result.get("group_id") == "g1" and result.get("subject_name") == "Ana")
evs = events(err)
check("run: one regions event", [dict(e) for e in evs] == [{"phase": "regions", "label": "Listening for pauses",
                                                            "subject": "Ana", "i": 1, "n": 1}]
      and [k for k, _ in evs[0]] == ["phase", "label", "subject", "i", "n"])

# The handles value and the project mode change nothing.
for extra in ({"handlesFrames": 0}, {}, {"handlesFrames": None, "projectMode": None}):
    rc2, out2, _ = run(C, dict({"groups": [group("g1", roll)]}, **extra), env)
    check("handles %s: the same regions" % extra, rc2 == 0 and out2 == out)

# Nothing to listen to.
for args in ({}, {"groups": None}, {"groups": []}):
    rc2, out2, err2 = run(C, args, env)
    check("empty %s" % args, rc2 == 0 and out2 == "[]" and "event " not in err2)
rc2, _, err2 = run(C, {"groups": {"id": "g1"}}, env)
check("groups of the wrong type", rc2 == 1 and err2.endswith("invalid args `groups` for command `%s`: invalid type: map, "
      "expected a sequence" % C))

# Two groups: one event each, in order; the names travel as text.
odd = "<img src=x onerror=alert(1)>"
rc2, out2, err2 = run(C, {"groups": [group("g1", roll), group("g2", roll, odd)]}, env)
evs = [dict(e) for e in events(err2)]
check("two groups: two events", rc2 == 0 and [(e["subject"], e["i"], e["n"]) for e in evs] == [("Ana", 1, 2), (odd, 2, 2)])
check("two groups: the same pause twice", rc2 == 0 and [dict(r)["regions"] for r in pairs(out2)] == [regions, regions])

# Names ffmpeg would read as a protocol or an option are files, relative to the working folder.
for name in ("concat:x.wav", "-x.wav"):
    shutil.copy(roll, os.path.join(d, name))
    p = subprocess.run([host, "invoke", C, json.dumps({"groups": [group("g1", name)]})], capture_output=True, text=True,
                       timeout=300, cwd=d, env=dict(os.environ, **env))
    got = pairs(p.stdout) if p.returncode == 0 else []
    check("roll named %s is read" % name, p.returncode == 0 and len(got) == 1 and dict(got[0])["regions"] == regions)

# Without anything readable the command fails with the reasons.
broken = os.path.join(d, "broken.wav")
with open(broken, "w") as f:
    f.write("not audio")
rc2, _, err2 = run(C, {"groups": [group("g1", broken)]}, env)
check("unreadable roll", rc2 == 1 and err2.splitlines()[-1].startswith("No audio could be read, so nothing was measured") and
      err2.endswith(" First reasons: 3s-16s: the media could not be read"))

# A body that ends abnormally answers the pass's own sentence.
rc2, _, err2 = run(C, {"groups": [group("g1", roll)]}, dict(env, TOBREL_TESTHOST_PAUSE_PASS_THROWS="1"))
check("abnormal end", rc2 == 1 and err2.splitlines()[-1] == "the pause pass failed to run: pause pass stopped by the "
      "test host")

print("pause regions invoke: %d failed" % len(fails))
sys.exit(1 if fails else 0)
PY
