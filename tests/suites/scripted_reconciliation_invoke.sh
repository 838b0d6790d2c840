#!/usr/bin/env bash
# reconcile_scripted_project_command through tobrel-testhost invoke: the dispatcher's texts for
# missing and mistyped arguments, the labels read as the clock, the sentence of a
# body that throws, the empty answer, and whole answers for small projects against
# tests/ref/script_docs/reconcile/ (TOBREL_UPDATE_REF=1 rewrites them on purpose), keys in order.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import json, os, subprocess, sys
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
from invoke_kit import check, fails, invoker, pairs
CMD = "reconcile_scripted_project_command"
REF = os.path.join(src, "tests/ref/script_docs/reconcile")
run = invoker(host, scratch=d)
def invoke(args, env=None):
    return run(CMD, args, env)

base = {"scripts": [], "runs": [], "plans": [], "files": [], "transcripts": [], "decisions": [], "cameras": [],
        "mediaFirst": False}

# Arguments, read in order; the first refused one is the only one reported.
rc, out, err = invoke({k: v for k, v in base.items() if k != "transcripts"})
check("missing transcripts", rc == 1 and err == "invalid args `transcripts` for command `%s`: command %s missing "
      "required key transcripts" % (CMD, CMD))
rc, out, err = invoke(dict(base, transcripts=[]))
check("empty transcripts run", rc == 0)
rc, out, err = invoke(dict(base, mediaFirst="true"))
check("mediaFirst as a string", rc == 1 and err.startswith("invalid args `mediaFirst` for command `%s`: invalid type" % CMD))
rc, out, err = invoke(dict(base, runs=[{"slate": 4}], cameras=[{"duration_secs": "long"}]))
check("runs reported before cameras", rc == 1 and err.startswith("invalid args `runs` for command `%s`:" % CMD))

# The empty answer: every key, every count 0, every list empty.
COUNT_KEYS = ["scripts", "languages", "slates", "takes", "files_total", "files_matched", "files_unresolved",
              "files_placed_by_sound", "files_joined_on_clock", "circled_total", "circled_accounted", "asked",
              "reported", "camera_files_total", "camera_placed_by_sound", "camera_placed_by_paperwork",
              "camera_unplaced", "camera_unplaced_names", "camera_ambiguous", "clock_outliers"]
TOP_KEYS = ["counts", "files", "rows", "attachments", "agreements", "unaccounted_circles"]
rc, out, err = invoke(dict(base, files=[{"path": "/r/a.wav", "scene": "1"}],
                           cameras=[{"path": "/c/a.mov", "timecode_start": "01:00:00:00", "duration_secs": 4}]))
check("empty input answers", rc == 0)
empty = pairs(out) if rc == 0 else []
check("empty keys", [k for k, _ in empty] == TOP_KEYS and all(v == [] for k, v in empty[1:]))
counts = dict(empty).get("counts", [])
check("empty counts", [k for k, _ in counts] == COUNT_KEYS and
      [v for k, v in counts if k not in ("camera_unplaced_names", "clock_outliers")] == [0] * 18 and
      dict(counts).get("camera_unplaced_names") == [] and dict(counts).get("clock_outliers") == [])
check("compact", ": " not in out and "\n" not in out)

# The clock is the label, counted at its rate: a frame count the page sends is not read.
def nearest_claim(run):
    args = dict(base, scripts=[{"id": "s", "slates": ["1"]}], runs=[run],
                files=[{"path": "/r/a.wav", "scene": "1", "timecode_start": "01:01:00:00"}])
    rc, out, err = invoke(args)
    return json.loads(out)["files"][0]["witnesses"][2]["claim"] if rc == 0 else err
check("label read", "starts at 01:00:00:00 — 1 min 0 s away" in nearest_claim({"slate": "1", "tc_in": "01:00:00:00"}))
check("frame count not the clock", "starts at 01:00:00:00 — 1 min 0 s away" in
      nearest_claim({"slate": "1", "tc_in": "01:00:00:00", "tc_in_frames": 0}))

# A body that ends abnormally answers its sentence, not the empty answer.
rc, out, err = invoke(dict(base, plans=[{"slate": "1"}]), {"TOBREL_TESTHOST_RECONCILIATION_THROWS": "1"})
check("throwing body", rc == 1 and err == "Reconciliation couldn't run (reconciliation stopped by the test host). "
      "Please try again.")

# Whole answers for the fixture projects.
KEYS = {
    "file": ["path", "filename", "claimed_scene", "claimed_take", "slate", "status", "clock_join", "take_index",
             "delta_secs", "take_number_corroborates", "witnesses"],
    "witness": ["witness", "claim"],
    "row": ["kind", "disposition", "subject", "slate", "headline", "detail", "evidence", "candidates", "file_paths"],
    "candidate": ["label", "action", "script_id", "proposal"],
    "attachment": ["slate", "base_slate", "script_id", "applied", "by_editor", "evidence"],
    "agreement": ["script_id", "title", "language", "slates", "takes", "circled", "sentence"],
    "outlier": ["slate", "path", "filename", "gap_secs", "pending"],
}
seen = set()
def keys_of(rec, kind):
    seen.add(kind)
    check("%s keys" % kind, [k for k, _ in rec] == KEYS[kind])
    return dict(rec)

def check_order(answer):
    check("top keys", [k for k, _ in answer] == TOP_KEYS)
    a = dict(answer)
    check("count keys", [k for k, _ in a["counts"]] == COUNT_KEYS)
    for o in dict(a["counts"])["clock_outliers"]:
        keys_of(o, "outlier")
    for f in a["files"]:
        for w in keys_of(f, "file")["witnesses"]:
            keys_of(w, "witness")
    for r in a["rows"]:
        r = keys_of(r, "row")
        for w in r["evidence"]:
            keys_of(w, "witness")
        for c in r["candidates"]:
            keys_of(c, "candidate")
    for t in a["attachments"]:
        for w in keys_of(t, "attachment")["evidence"]:
            keys_of(w, "witness")
    for g in a["agreements"]:
        keys_of(g, "agreement")

update = bool(os.environ.get("TOBREL_UPDATE_REF"))
with open(os.path.join(src, "tests/fixtures/script_docs/reconcile_projects.json")) as f:
    projects = json.load(f)
for name, args in projects.items():
    rc, out, err = invoke(args)
    check(name + " answers", rc == 0)
    if rc != 0:
        print(err)
        continue
    rc2, again, _ = invoke(args)
    check(name + " same bytes twice", again == out)
    check_order(pairs(out))
    path = os.path.join(REF, name + ".json")
    if update:
        os.makedirs(REF, exist_ok=True)
        with open(path, "w") as f:
            f.write(json.dumps(json.loads(out), indent=1, ensure_ascii=False) + "\n")
    with open(path) as f:
        check(name + " golden", pairs(f.read()) == pairs(out))
check("every record kind appears in the goldens", seen == set(KEYS))

if fails:
    print("%d failure(s)" % len(fails))
    sys.exit(1)
print("ok")
PY
