#!/usr/bin/env bash
# plan_scripted_groups_command through tobrel-testhost invoke: the dispatcher's texts for a
# missing and a mistyped argument, the keys of every plan in order, the sentence of a body that
# throws, and agreement with an independent model on a generated shoot.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

exec /usr/bin/python3 - "$H" "$DIR" "$SRC/tests/fixtures" <<'PY'
import json, os, sys
host, d, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path[:0] = [fixtures, os.path.join(fixtures, "script_docs")]
import planning_model as model
from invoke_kit import check, fails, invoker, pairs

CMD = "plan_scripted_groups_command"
run = invoker(host, scratch=d)
def invoke(args, env=None):
    return run(CMD, args, env)

base = {"files": [], "scripts": [], "runs": [], "logEntries": [], "cameras": [], "mediaFirst": False}

# Arguments.
for key in base:
    args = {k: v for k, v in base.items() if k != key}
    rc, out, err = invoke(args)
    check("missing " + key, rc == 1 and err == "invalid args `%s` for command `%s`: command %s missing required key %s"
          % (key, CMD, CMD, key))
rc, out, err = invoke(dict(base, mediaFirst="yes"))
check("mistyped flag", rc == 1 and err.startswith("invalid args `mediaFirst` for command `%s`: invalid type" % CMD))
rc, out, err = invoke(dict(base, runs=[{"slate": "1", "take": -1}]))
check("refused run", rc == 1 and err.startswith("invalid args `runs` for command `%s`: invalid value" % CMD))
rc, out, err = invoke(dict(base, files={"path": "a"}))
check("files not a list", rc == 1 and err.startswith("invalid args `files` for command `%s`:" % CMD))
rc, out, err = invoke(base)
check("nothing to plan", rc == 0 and out == "[]")

# Keys in order, compact.
shoot = dict(base, mediaFirst=True,
             files=[{"path": "/r/a.wav", "scene": "5", "take": "1", "timecode_start": "10:00:00:00",
                     "duration_secs": 30, "timecode_valid": True},
                    {"path": "/r/b.wav", "scene": "5", "timecode_start": "10:00:40:00", "timecode_valid": True},
                    {"path": "/r/c.wav", "scene": "5", "timecode_start": "16:00:00:00", "timecode_valid": True}],
             scripts=[{"id": "s5", "slates": ["5"], "title": "Hall", "language": "SPA"}],
             runs=[{"slate": "5", "take": 1, "tc_in": "10:00:00:10", "tc_out": "10:00:30:00"}],
             cameras=[{"path": "/r/v.mov", "timecode_start": "10:00:05:00", "duration_secs": 10, "frame_rate": 25}])
rc, out, err = invoke(shoot)
check("plans answer", rc == 0)
check("compact", ": " not in out and "\n" not in out)
plans = pairs(out)
check("one plan", len(plans) == 1)
p = plans[0]
check("plan keys", [k for k, _ in p] == ["slate", "subject_name", "short_code", "script_id", "language",
                                          "whisper_language", "file_paths", "takes", "joins", "clock_outliers"])
p = dict(p)
check("plan values", (p["subject_name"], p["script_id"], p["language"], p["whisper_language"], p["file_paths"]) ==
      ("Hall · 5", "s5", "SPA", "es", ["/r/a.wav", "/r/b.wav", "/r/c.wav", "/r/v.mov"]))
check("take keys", [k for k, _ in p["takes"][0]] == ["slate", "take", "sub_take", "status", "circled", "tc_in",
                                                     "tc_out", "note", "setup", "read_secs", "language",
                                                     "fps_label", "camera"])
check("join keys", [k for k, _ in p["joins"][0]] == ["path", "take_index", "delta_secs", "take_number_corroborates"])
check("join values", dict(p["joins"][0])["take_number_corroborates"] is True and
      abs(dict(p["joins"][0])["delta_secs"] + 10 * 1001 / 24000) < 1e-9)
check("outlier keys", len(p["clock_outliers"]) == 1 and
      [k for k, _ in p["clock_outliers"][0]] == ["path", "filename", "gap_secs", "nearest"])

# A body that ends abnormally answers its sentence, not an empty list.
rc, out, err = invoke(shoot, {"TOBREL_TESTHOST_PLANNING_THROWS": "1"})
check("throwing body", rc == 1 and err == "Group planning couldn't run (planning stopped by the test host). "
      "Please try again.")

# A generated shoot against the model.
def near(a, b):
    if a is None or b is None:
        return a is b
    return abs(a - b) < 1e-6

# The same at 29.97 drop frame: labels counted at 30 per second, drop frame, on every side.
for media_first, df in ((True, False), (False, False), (True, True), (False, True)):
    args = model.make_shoot(43, 200, 80, 30, df=df)
    args["mediaFirst"] = media_first
    rc, out, err = invoke(args)
    check("shoot answers", rc == 0)
    got = json.loads(out) if rc == 0 else []
    want = model.plan(args["files"], args["scripts"], [dict(r) for r in args["runs"]], args["cameras"], media_first)
    tag = ("media-first " if media_first else "paperwork ") + ("DF " if df else "")
    check(tag + "slates", [g["slate"] for g in got] == [w["slate"] for w in want])
    cams = sum(1 for g in got for f in g["file_paths"] if f.endswith(".MOV"))
    joined = sum(1 for g in got for j in g["joins"] if j["take_index"] is not None)
    outl = sum(len(g["clock_outliers"]) for g in got)
    check(tag + "shoot exercises placement, joins and outliers", cams >= 5 and joined >= 50 and outl >= 1)
    for g, w in zip(got, want):
        s = g["slate"]
        check(tag + "paths " + s, g["file_paths"] == w["file_paths"])
        check(tag + "takes " + s, [t["tc_in"] for t in g["takes"]] == w["take_tc_in"])
        check(tag + "joins " + s, len(g["joins"]) == len(w["joins"]) and all(
            a["path"] == b["path"] and a["take_index"] == b["take_index"] and near(a["delta_secs"], b["delta_secs"])
            and a["take_number_corroborates"] == b["take_number_corroborates"] for a, b in zip(g["joins"], w["joins"])))
        check(tag + "outliers " + s, len(g["clock_outliers"]) == len(w["clock_outliers"]) and all(
            a["path"] == b["path"] and a["filename"] == b["filename"] and a["nearest"] == b["nearest"]
            and near(a["gap_secs"], b["gap_secs"]) for a, b in zip(g["clock_outliers"], w["clock_outliers"])))

if fails:
    print("%d failure(s)" % len(fails))
    sys.exit(1)
print("ok")
PY
