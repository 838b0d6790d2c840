#!/usr/bin/env bash
# A small interview shoot with known truth (tests/export/support/shoot_media.py), driven through
# the core's commands as the page drives them: each file's metadata, sync of the interview's
# files, then the export run. The written documents are then read by shoot_check.py, which knows
# only the media and the truth, never the writers' own records.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import json, os, subprocess, sys
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
sys.path.insert(0, os.path.join(src, "tests/export/support"))
from invoke_kit import check, fails, invoker
import shoot_media
import shoot_check

ENV = {"XDG_DATA_HOME": os.path.join(d, "data")}
os.makedirs(os.path.join(d, "scratch"))
invoke = invoker(host, scratch=os.path.join(d, "scratch"), timeout=600)
media = os.path.join(d, "media")
os.makedirs(media)
spans = shoot_media.make(media)
LANES = {"A001.mov": "A", "C001.mov": "A", "B001.mov": "B", "B002.mov": "B", "T01.WAV": "T"}


def call(cmd, args):
    rc, out, err = invoke(cmd, args, ENV)
    if rc != 0:
        raise SystemExit(f"{cmd} failed: {err[-800:]}")
    return json.loads(out)


# The page's intake: each file's metadata, on the lane of its card.
records = {}
for name in ("T01.WAV", "A001.mov", "B001.mov", "B002.mov", "C001.mov"):
    r = call("read_file_metadata", {"path": os.path.join(media, name)})
    r["lane_id"] = LANES[name]
    records[name] = r
check(f"the recorder's timecode is read: {records['T01.WAV'].get('timecode_start')}",
      records["T01.WAV"].get("timecode_status") == "ok")
check(f"camera A is drop frame: {records['A001.mov'].get('timecode_start')}",
      records["A001.mov"].get("timecode_start") == "14:00:01;02")

# Sync of every file the card grouping put in the interview, the ambience clip included.
names = ["T01.WAV", "A001.mov", "B001.mov", "B002.mov", "C001.mov"]
sync = call("run_sync_check", {"files": [records[n] for n in names], "referencePath": os.path.join(media, "T01.WAV")})
placed = {os.path.basename(o["file_path"]): o for o in sync["file_offsets"]}
print("sync:", json.dumps({n: (o.get("offset_ms"), o.get("offset_origin"), o.get("placement_method")) for n, o in placed.items()}))

# The page's B-roll check after sync takes the clips sync did not place.
def is_placed(o):
    return (not o.get("excluded") and not o.get("manual_sync_required") and o.get("offset_origin") != "unknown"
            and (o.get("confidence") or 0) > 0)
broll_names = [n for n in names if records[n]["file_type"] == "video" and not is_placed(placed[n])]
check(f"the ambience clip goes to B-roll, the interview's clips stay: {broll_names}", broll_names == ["C001.mov"])
interview = [n for n in names if n not in broll_names]

# The transcript on the interview's clock: the recorder at its start timecode read as wall-clock
# seconds, as the page lays the sound out for transcription.
tc = records["T01.WAV"]["timecode_start"]
h, m, s, f = (float(x) for x in tc.replace(";", ":").split(":"))
origin = h * 3600 + m * 60 + s + f / 23.976
lines = []
for (start, end), (_, text) in zip(spans, shoot_media.SENTENCES):
    words = text.split()
    step = (end - start) / len(words)
    lines.append({"start_secs": origin + start, "end_secs": origin + end, "text": text, "speaker": "SPEAKER_01",
                  "is_interviewer": False,
                  "words": [{"text": w, "start_secs": origin + start + i * step, "end_secs": origin + start + (i + 0.8) * step}
                            for i, w in enumerate(words)]})

def wire_file(r):
    # The page's export wire: a null it holds for a defaulted key goes out as absent.
    return {k: v for k, v in r.items() if v is not None}

group = {"id": "g1", "subject_name": "Ana", "short_code": "AN", "files": [wire_file(records[n]) for n in interview],
         "transcript": {"status": "complete", "lines": lines},
         "transcription_lane_ids": ["T"], "concat_start_secs": origin, "concat_layout_secs": [0.0],
         "concat_duration_secs": 40.0, "sync_reference_file": sync.get("reference_file", ""),
         "file_offsets": [o for o in sync["file_offsets"] if os.path.basename(o["file_path"]) in interview]}
card = {"id": "hero-quotes", "title": "Selects", "type": "hero", "entries": [
    {"lines": [0, 0], "group_id": "g1", "soundbite_text": lines[0]["text"], "soundbite_start": lines[0]["start_secs"],
     "soundbite_end": lines[0]["end_secs"], "summary": "The cafe"},
    {"lines": [3, 3], "group_id": "g1", "soundbite_text": lines[3]["text"], "soundbite_start": lines[3]["start_secs"],
     "soundbite_end": lines[3]["end_secs"], "summary": "The kitchen"}]}
question = {"id": "c-q", "title": "Where it began", "type": "question", "entries": [
    {"lines": [0, 1], "group_id": "g1", "summary": "begin"}, {"lines": [2, 3], "group_id": "g1", "summary": "later"}]}
ambience = dict(records["C001.mov"], lane_id=None)  # B-roll is on no lane: the page holds null
broll = {"clips": [{"path": ambience["path"], "file": ambience, "bin_id": "b1", "subject_tag": None, "subject_name": None,
                    "needs_input": False, "duplicate_of": None}],
         "bins": [{"id": "b1", "name": "Harbour", "named_by": "user", "other": False}],
         "suggested": [], "dismissed": [], "dismissed_dropped": 0}
out_dir = os.path.join(d, "Out")
request = {"groups": [group], "cards": [card, question], "cardOrder": ["hero-quotes", "c-q"],
           "briefQuestions": ["Where it began"], "exportDir": out_dir, "projectName": "Harbour",
           "sectionFlags": {"include_broll": True}, "broll": broll}
rc, out, err = invoke("generate_and_export", request, ENV)
check(f"the export succeeds: {err[-600:]}", rc == 0)
if rc == 0:
    answer = json.loads(out)
    if os.environ.get("TOBREL_SHOOT_KEEP"):
        subprocess.run(["cp", "-r", d, os.environ["TOBREL_SHOOT_KEEP"]])
    dtd_dir = os.path.join(src, "../shared/ref/fcpxml")
    if not os.path.isdir(dtd_dir):
        dtd_dir = "/work/shared/ref/fcpxml"
    for fault in shoot_check.check_export(answer, media, shoot_media, dtd_dir, broll_names=["C001.mov"]):
        check(fault, False)

print(f"export shoot: {len(fails)} failed")
sys.exit(1 if fails else 0)
PY
