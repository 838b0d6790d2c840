#!/usr/bin/env bash
# warm_performance_emissions and audition_roll_tracks through tobrel-testhost invoke, with the
# tone models installed and rolls spelled for them: statuses and counts against the events,
# "cached" and "built" against the disk cache, the no-model paths, a Spanish group beside an
# English one, a roll in two groups, and the audition payload's members in order.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
STANDIN="${TOBREL_BUILD_DIR:?}/fixtures/fixture_ffmpeg_standin"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

exec /usr/bin/python3 - "$H" "$DIR" "$SRC/tests/fixtures" "$STANDIN" <<'PY'
import json, os, shutil, subprocess, sys
host, d, fixtures, standin = sys.argv[1:5]
sys.path[:0] = [fixtures]
from invoke_kit import check, fails, invoker, pairs

run = invoker(host, scratch=d, timeout=300)
home = os.path.join(d, "home")
os.makedirs(home)
base_env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")}

def sh(*args):
    subprocess.run(args, check=True, capture_output=True)

models = os.path.join(d, "models")
os.makedirs(models)
for mode in ("english-tone", "spanish-tone"):
    sh("/usr/bin/python3", os.path.join(fixtures, "align/make_ctc_model.py"), mode, os.path.join(models, mode + ".onnx"))
english_only = {"TOBREL_TESTHOST_ALIGNER_MODELS": json.dumps({"english": os.path.join(models, "english-tone.onnx")})}

def tone(name, seconds, *plants, lang="english"):
    p = os.path.join(d, name)
    sh("/usr/bin/python3", os.path.join(fixtures, "export/tone_media.py"), lang, p, str(seconds), *plants)
    return p

def events(err, name):
    out = []
    for line in err.splitlines():
        if line.startswith("event " + name + " "):
            out.append(pairs(line[len("event " + name + " "):]))
    return out

def as_dict(p):
    return {k: (as_dict(v) if isinstance(v, list) and v and isinstance(v[0], tuple) else v) for k, v in p}

def invoke(cmd, groups, env=None):
    return run(cmd, {"groups": groups}, dict(base_env, **(env or {})))

LINES = [[1, "Good morning, everyone!"], [2, "Hello world."]]
def group(gid, rolls, lines=LINES, language="English"):
    return {"group_id": gid, "language": language, "lines": lines,
            "rolls": [{"path": p, "filename": os.path.basename(p), "incumbent": 0, "track": 0} for p in rolls]}

spoken = tone("spoken.wav", 12, "2:GOOD MORNING EVERYONE", "7:HELLO WORLD")
broken = os.path.join(d, "broken.wav")
with open(broken, "w") as f:
    f.write("not audio")

# Warm-up.
W = "warm_performance_emissions"
rc, out, err = invoke(W, [], english_only)
check("warm: empty groups", rc == 0 and pairs(out) == [("cached", 0), ("built", 0), ("no_model", 0), ("unreadable", 0),
                                                     ("cancelled", False)] and "event " not in err)
rc, out, err = run(W, {}, base_env)
check("warm: groups required", rc == 1 and err == "invalid args `groups` for command `%s`: command %s missing required "
      "key groups" % (W, W))

def final(evs):
    return [as_dict(e) for e in evs if dict(e)["status"] != "listening"]

def counts_match(out, evs):
    answer = dict(pairs(out))
    fin = final(evs)
    return all(answer[s] == sum(1 for e in fin if e["status"] == s) for s in ("cached", "built", "no_model", "unreadable"))

rc, out, err = invoke(W, [group("g1", [spoken, broken])], english_only)
evs = events(err, "script-report-progress")
listening = [e for e in evs if dict(e)["status"] == "listening"]
check("warm: first run builds", rc == 0 and [(e["path"], e["status"]) for e in final(evs)] ==
      [(spoken, "built"), (broken, "unreadable")] and counts_match(out, evs))
check("warm: listening chunks before the roll ends", listening and
      [k for k, _ in listening[0]] == ["group_id", "path", "filename", "status", "chunk", "chunks"] and
      dict(listening[-1])["chunk"] == dict(listening[-1])["chunks"] and evs.index(listening[-1]) < len(evs) - 2)
check("warm: final events carry no chunk", all(list(e.keys()) == ["group_id", "path", "filename", "status"]
                                               for e in final(evs)))

rc, out, err = invoke(W, [group("g1", [spoken])], english_only)
evs = events(err, "script-report-progress")
check("warm: second run is cached without listening", rc == 0 and [e["status"] for e in final(evs)] == ["cached"]
      and len(evs) == 1 and dict(pairs(out))["cached"] == 1)

other = [[1, "Hello world."]]
rc, out, err = invoke(W, [group("g1", [spoken], lines=other)], english_only)
evs = events(err, "script-report-progress")
check("warm: other lines build from the stored emission", rc == 0 and len(evs) == 1 and
      final(evs)[0]["status"] == "built")

rc, out, err = invoke(W, [group("es", [spoken], language="SPA-MX"), group("en", [spoken])], english_only)
evs = final(events(err, "script-report-progress"))
check("warm: Spanish without its model beside English",
      rc == 0 and [(e["group_id"], e["status"]) for e in evs] == [("es", "no_model"), ("en", "cached")] and
      dict(pairs(out))["no_model"] == 1)

shared = tone("shared.wav", 40, "3:GOOD MORNING EVERYONE", "33:HELLO WORLD")
rc, out, err = invoke(W, [group("gA", [shared]), group("gB", [shared])], english_only)
evs = events(err, "script-report-progress")
listening = [as_dict(e) for e in evs if dict(e)["status"] == "listening"]
check("warm: a roll in two groups", rc == 0 and len(listening) >= 2 and
      all(e["group_id"] == "gB" and e["filename"] == "shared.wav" for e in listening) and
      [(e["group_id"], e["status"]) for e in final(evs)] == [("gA", "built"), ("gB", "cached")] and
      counts_match(out, evs))

rc, out, err = invoke(W, [group("g1", [spoken, broken]), group("g2", [shared])])
evs = final(events(err, "script-report-progress"))
check("warm: without models every roll is no_model", rc == 0 and [e["status"] for e in evs] == ["no_model"] * 3 and
      dict(pairs(out))["no_model"] == 3)

# Audition: room tone on 0, the lines on 1, digital silence on 2, track names in the comment.
A = "audition_roll_tracks"
room = tone("room.wav", 16)
lines = tone("lines.wav", 16, "2:GOOD MORNING EVERYONE", "9:HELLO WORLD")
silence = os.path.join(d, "silence.wav")
sh("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "16", "-c:a", "pcm_s16le", silence)
merged = os.path.join(d, "merged.wav")
sh("sox", "-M", room, lines, silence, merged)
roll = os.path.join(d, "roll.wav")
sh("ffmpeg", "-v", "error", "-y", "-i", merged, "-metadata", "comment=sTRK2=Lav\nsTRK1=Boom", "-c", "copy", roll)
kept = os.path.join(d, "kept.wav")
sh("ffmpeg", "-v", "error", "-y", "-i", merged, "-metadata", "comment=sTRK1=Boom\nsTRK2=Ch2", "-c", "copy", kept)

bin_dir = os.path.join(d, "bin")
os.makedirs(bin_dir)
shutil.copy(standin, os.path.join(bin_dir, "ffmpeg"))
log = os.path.join(d, "ffmpeg.log")
counting = dict(english_only, PATH=bin_dir + ":" + os.environ["PATH"], FAKE_FFMPEG_LOG=log,
                FAKE_FFMPEG_REAL=shutil.which("ffmpeg"))

rc, out, err = invoke(A, [group("g1", [roll]), group("g2", [roll])], counting)
evs = events(err, "track-audition-progress")
with open(log) as f:
    runs = [json.loads(l) for l in f]
check("audition: answer in order", rc == 0 and pairs(out) == [("completed", 2), ("cancelled", False), ("no_model", 0)])
check("audition: members in order", len(evs) == 2 and [k for k, _ in evs[0]] ==
      ["group_id", "path", "filename", "status", "track", "incumbent", "channels", "model", "table"])
first = as_dict(evs[0]) if evs else {}
rows = [r for r in dict(evs[0])["table"]] if evs else []
check("audition: rows in order", len(rows) == 3 and all([k for k, _ in r] == ["ch", "label", "found", "mean", "screened"]
                                                         for r in rows))
rows = [dict(r) for r in rows]
check("audition: the verdict", first.get("status") == "ok" and first.get("track") == 1 and first.get("incumbent") == 0
      and first.get("channels") == 3 and first.get("model") == "en" and [r["label"] for r in rows] == ["Boom", "Lav", None]
      and rows[1]["found"] == 2 and rows[0]["found"] is None and rows[2]["screened"] is True)
second = as_dict(evs[1]) if len(evs) == 2 else {}
check("audition: a roll in two groups is listened to once", second.get("group_id") == "g2" and
      {k: v for k, v in second.items() if k != "group_id"} == {k: v for k, v in first.items() if k != "group_id"}
      and len(runs) == 3)

# Incumbent kept: the names come from the comment tag, a "Ch2" name is no label.
g = group("g1", [kept])
g["rolls"][0]["incumbent"] = 1
rc, out, err = invoke(A, [g, group("es", [kept], language="spanish")], english_only)
evs = [as_dict(e) for e in events(err, "track-audition-progress")]
check("audition: labels from the comment tag", rc == 0 and len(evs) == 2 and evs[0]["track"] == 1 and
      [dict(r)["label"] for r in evs[0]["table"]] == ["Boom", None, None])
check("audition: Spanish without its model", len(evs) == 2 and evs[1]["status"] == "no_model" and
      evs[1]["model"] == "es" and evs[1]["channels"] == 0 and evs[1]["table"] == [] and evs[1]["track"] == 0 and
      pairs(out) == [("completed", 1), ("cancelled", False), ("no_model", 1)])

rc, out, err = invoke(A, [], english_only)
check("audition: empty groups", rc == 0 and pairs(out) == [("completed", 0), ("cancelled", False), ("no_model", 0)]
      and "event " not in err)
rc, out, err = invoke(A, [g])
evs = [as_dict(e) for e in events(err, "track-audition-progress")]
check("audition: without models", rc == 0 and len(evs) == 1 and evs[0]["status"] == "no_model" and
      evs[0]["track"] == 1 and evs[0]["incumbent"] == 1 and evs[0]["channels"] == 0 and evs[0]["table"] == [])

print("background listening invoke: %d failed" % len(fails))
sys.exit(1 if fails else 0)
PY
