#!/usr/bin/env bash
# Small interview shoots with known truth (tests/export/support/shoot_media.py), driven through the
# core's commands as the page drives them: each file's metadata, sync of the interview's files,
# transcription as the page walks it (the recorder through concatenate_audio, whisper-cli on that
# audio, the speech map), one analysis segment per brief question, then the export run. The
# written documents are read by shoot_check.py, which knows only the media and the truth, never
# the writers' own records. The variants change the cameras' rates (29.97 and 59.94 drop frame, 25,
# 23.976) and the recorder's time of day (early, mid-day, late), each with a first sample between
# frames, with two cameras or three. TOBREL_SHOOT_KEEP=<folder> keeps each variant's media, request and documents for a look.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
if [ ! -x "${TOBREL_BUILD_DIR}/whisper-cli" ]; then
  echo "FAIL: ${TOBREL_BUILD_DIR}/whisper-cli was not built"
  exit 1
fi
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import json, os, subprocess, sys
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
sys.path.insert(0, os.path.join(src, "tests/export/support"))
from invoke_kit import Served, check, fails, private_home
import shoot_media
import shoot_check

home, ENV = private_home(d)
dtd_dir = os.path.join(src, "../shared/ref/fcpxml")
if not os.path.isdir(dtd_dir):
    dtd_dir = "/work/shared/ref/fcpxml"
LANES = {"A001.mov": "A", "C001.mov": "A", "B001.mov": "B", "B002.mov": "B", "D001.mov": "D", "T01.WAV": "T"}
VARIANTS = [
    shoot_media.Variant("29.97 DF at 14:00", 14 * 3600, "025.000", "29.97 DF", "25", broll=True),
    shoot_media.Variant("59.94 DF at 23:40", 23 * 3600 + 40 * 60, "025.000", "59.94 DF", "29.97 DF"),
    shoot_media.Variant("25 at 01:00", 3600, "025.000", "25", "23.976"),
    shoot_media.Variant("23.976 at 00:20", 20 * 60, "023.976", "23.976", "25"),
    shoot_media.Variant("23.976, 29.97 DF and 59.94 DF at 11:20", 11 * 3600 + 20 * 60, "023.976", "23.976",
                        "29.97 DF", camera_d="59.94 DF"),
    shoot_media.Variant("25, 59.94 DF and 23.976 at 06:00", 6 * 3600, "025.000", "25", "59.94 DF", camera_d="23.976"),
]

scene_dir = os.path.join(d, "scene")
os.makedirs(scene_dir)
scene = shoot_media.Scene(scene_dir)
# One speech model for every variant: the scene's sound is the same in each, only its time of day moves.
models = os.path.join(ENV["XDG_DATA_HOME"], "com.velmora.tobrel", "models")
os.makedirs(models)
subprocess.run(["/usr/bin/python3", os.path.join(src, "tests/fixtures/transcription/make_tiny_whisper_model.py"),
                os.path.join(models, "ggml-medium.bin"), json.dumps(scene.whisper_script())], check=True)


# One host for the whole walk, as the page has one core: the interview's joined audio stays in its
# temporary folder for whisper and the speech map.
served = Served(host, ENV, d)


def call(cmd, args):
    status, out = served.ipc(cmd, args)
    if status != 200:
        raise SystemExit(f"{cmd} failed: {out[-800:]}")
    return json.loads(out)


def wire_file(r):
    # The page's export wire: a null it holds for a defaulted key goes out as absent.
    return {k: v for k, v in r.items() if v is not None}


def is_placed(o):
    return (not o.get("excluded") and not o.get("manual_sync_required") and o.get("offset_origin") != "unknown"
            and (o.get("confidence") or 0) > 0)


def shoot_variant(v):
    where = v.name
    shoot = shoot_media.Shoot(os.path.join(d, "media " + v.name.replace(":", "")), scene, v).make()
    media = shoot.dir
    # The page's intake: each file's metadata, on the lane of its card.
    records = {}
    for name in shoot.names:
        r = call("read_file_metadata", {"path": os.path.join(media, name)})
        r["lane_id"] = LANES[name]
        records[name] = r
    check(f"{where}: the recorder's timecode is read: {records['T01.WAV'].get('timecode_start')}",
          records["T01.WAV"].get("timecode_status") == "ok")
    for name in shoot.cameras:
        check(f"{where}: {name}'s label is read: {records[name].get('timecode_start')}",
              records[name].get("timecode_start") == shoot.label(name))

    # Sync of every file the card grouping put in the interview, the ambience clip included.
    sync = call("run_sync_check", {"files": [records[n] for n in shoot.names],
                                   "referencePath": os.path.join(media, "T01.WAV")})
    placed = {os.path.basename(o["file_path"]): o for o in sync["file_offsets"]}
    print(f"{where}: sync:", json.dumps({n: (o.get("offset_ms"), o.get("offset_origin")) for n, o in placed.items()}))
    # Each placed file where it started: audio matches to a fraction of a sample at 8 kHz, a
    # placement by timecode by as far as the camera's clock ran between its labels.
    truth = shoot.truth()
    for n, o in placed.items():
        if is_placed(o) and n in truth:
            err = o["offset_ms"] / 1000 - float(truth[n] - truth["T01.WAV"])
            check(f"{where}: sync places {n} ({o.get('offset_origin')}) where it started: {err * 1000:+.2f} ms",
                  abs(err) < 0.002)
    broll_names = [n for n in shoot.names if records[n]["file_type"] == "video" and not is_placed(placed[n])]
    check(f"{where}: the ambience clip goes to B-roll, the interview's clips stay: {broll_names}",
          broll_names == (["C001.mov"] if v.broll else []))
    interview = [n for n in shoot.names if n not in broll_names]

    # Transcription as the page walks it: the transcription lane's files joined into one audio,
    # whisper on it, its answer and the speech map on the clock the join answered.
    audio = call("concatenate_audio", {"audioFiles": [records["T01.WAV"]], "trackNumber": 1, "groupId": "g1",
                                       "groupFiles": [records[n] for n in shoot.names]})
    check(f"{where}: the interview's audio starts at the recorder's first sample: {audio['interview_start_secs']!r}",
          abs(shoot_check.exact(audio["interview_start_secs"]) - v.recorder_start) < shoot_check.SAMPLE / 2)
    transcript = call("run_whisper", {"audioPath": audio["output_path"], "interviewStartSecs": audio["interview_start_secs"],
                                      "interviewStartTc": audio["interview_start_tc"], "interviewId": "g1",
                                      "subjectCount": 1})
    lines = transcript["lines"]
    check(f"{where}: one transcript line per sentence: {[l['text'] for l in lines]}",
          [l["text"] for l in lines] == [s[1] for s in shoot_media.SENTENCES])
    speech_map = call("build_speech_map", {"audioPath": audio["output_path"], "interviewId": "g1",
                                           "interviewStartSecs": audio["interview_start_secs"],
                                           "durationSecs": audio["total_duration_secs"], "silenceThresholdSecs": 15,
                                           "volumeThresholdPct": 0.45})

    # One analysis segment per brief question, and the cards the editor keeps of them.
    by_question = {}
    for i, (q, _, _) in enumerate(shoot_media.SENTENCES):
        by_question.setdefault(q, []).append(i)
    segments = [{"lines": [ls[0], ls[-1]], "question_indices": [q], "summary": f"answer {q + 1}", "confidence": 0.9}
                for q, ls in sorted(by_question.items())]
    group = {"id": "g1", "subject_name": "Ana", "short_code": "AN", "files": [wire_file(records[n]) for n in interview],
             "transcript": {"status": "complete", "lines": lines},
             "analysis": {"status": "complete", "raw": {"segments": segments}},
             "speech_map_entries": speech_map.get("entries", []),
             "transcription_lane_ids": ["T"], "concat_start_secs": audio["interview_start_secs"],
             "concat_layout_secs": audio["concat_layout_secs"], "concat_duration_secs": audio["total_duration_secs"],
             "sync_reference_file": sync.get("reference_file", ""),
             "file_offsets": [o for o in sync["file_offsets"] if os.path.basename(o["file_path"]) in interview]}
    # The page's cards: the Selects card first, then one card per brief question holding its segment.
    subject = {"id": "g1", "name": "Ana", "code": "AN"}
    hero_line = lines[by_question[1][0]]
    hero = {"id": "hero-quotes", "title": "Selects", "type": "hero", "entries": [
        dict(segments[1], group_id="g1", subject=subject, soundbite_text=hero_line["text"],
             soundbite_start=hero_line["start_secs"], soundbite_end=hero_line["end_secs"], summary="the storm")]}
    cards = [hero] + [{"id": f"question-{q}", "title": shoot_media.QUESTIONS[q], "type": "question",
                       "question_index": q, "entries": [dict(s, group_id="g1", subject=subject)]}
                      for q, s in enumerate(segments)]
    request = {"groups": [group], "cards": cards, "cardOrder": [c["id"] for c in cards],
               "briefQuestions": shoot_media.QUESTIONS, "exportDir": os.path.join(d, "Out " + v.name.replace(":", "")),
               "projectName": "Harbour"}
    if v.broll:
        ambience = dict(records["C001.mov"], lane_id=None)  # B-roll is on no lane: the page holds null
        request["sectionFlags"] = {"include_broll": True}
        request["broll"] = {"clips": [{"path": ambience["path"], "file": ambience, "bin_id": "b1", "subject_tag": None,
                                       "subject_name": None, "needs_input": False, "duplicate_of": None}],
                            "bins": [{"id": "b1", "name": "Harbour", "named_by": "user", "other": False}],
                            "suggested": [], "dismissed": [], "dismissed_dropped": 0}
    if os.environ.get("TOBREL_SHOOT_KEEP"):
        json.dump(request, open(os.path.join(d, "request " + v.name.replace(":", "") + ".json"), "w"), indent=1)
    status, out = served.ipc("generate_and_export", request)
    check(f"{where}: the export succeeds: {out[-600:]}", status == 200)
    if status != 200:
        return
    answer = json.loads(out)
    if os.environ.get("TOBREL_SHOOT_KEEP"):
        subprocess.run(["cp", "-r", d, os.environ["TOBREL_SHOOT_KEEP"]])
    for fault in shoot_check.check_export(answer, shoot, dtd_dir, broll_names=broll_names):
        check(f"{where}: {fault}", False)


def sound_label_shoot():
    """A 25 fps camera and a sound file beside it, both labelled 10:00:00:00, the sound without a
    time reference: every stage starts both at 36,000 s, where 10:00:00:00 counted at 23.976
    (the rate transcription once took for sound) would be 36,036 s."""
    where = "a sound label beside a 25 fps camera"
    media = os.path.join(d, "sound label")
    os.makedirs(media)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=6",
                    "-f", "lavfi", "-i", "sine=f=440:r=48000:d=6", "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                    "-timecode", "10:00:00:00", os.path.join(media, "A001.mov")], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=6",
                    "-c:a", "pcm_s16le", "-metadata", "timecode=10:00:00:00", os.path.join(media, "S01.WAV")],
                   check=True)
    records = {}
    for name, lane in (("A001.mov", "A"), ("S01.WAV", "S")):
        records[name] = dict(call("read_file_metadata", {"path": os.path.join(media, name)}), lane_id=lane)
    sound = records["S01.WAV"]
    check(f"{where}: the sound's label reads and it has no time reference: {sound.get('timecode_start')} "
          f"{sound.get('time_reference_samples')} {sound.get('frame_rate')}",
          sound.get("timecode_start") == "10:00:00:00" and sound.get("time_reference_samples") is None
          and sound.get("frame_rate") is None)
    files = [records["A001.mov"], sound]
    sync = call("run_sync_check", {"files": files, "referencePath": sound["path"]})
    offsets = {os.path.basename(o["file_path"]): o for o in sync["file_offsets"]}
    check(f"{where}: sync places the camera where the sound starts: {offsets['A001.mov'].get('offset_ms')} ms",
          abs(offsets["A001.mov"].get("offset_ms", 1e9)) < 1)
    audio = call("concatenate_audio", {"audioFiles": [sound], "trackNumber": 1, "groupId": "g-sound", "groupFiles": files})
    check(f"{where}: the transcript starts at 36,000 s: {audio['interview_start_secs']!r}",
          audio["interview_start_secs"] == 36000)
    start = audio["interview_start_secs"]
    lines = [{"start_secs": start + 1, "end_secs": start + 3, "text": "The sea was calm.", "speaker": "ANA",
              "words": []}]
    group = {"id": "g-sound", "subject_name": "Ana", "short_code": "AN", "files": [wire_file(f) for f in files],
             "transcript": {"status": "complete", "lines": lines}, "transcription_lane_ids": ["S"],
             "concat_start_secs": start, "concat_layout_secs": audio["concat_layout_secs"],
             "concat_duration_secs": audio["total_duration_secs"], "sync_reference_file": sync.get("reference_file", ""),
             "file_offsets": sync["file_offsets"]}
    status, out = served.ipc("generate_and_export", {"groups": [group], "exportDir": os.path.join(d, "Out sound label"),
                                                     "projectName": "Sea"})
    check(f"{where}: the export succeeds: {out[-600:]}", status == 200)
    if status != 200:
        return
    root = shoot_check.ET.parse(json.loads(out)["fcpxml_path"]).getroot()
    starts = {os.path.basename(shoot_check.path_of_url(a.find("media-rep").get("src"))): shoot_check.fcp_time(a.get("start"))
              for a in root.iter("asset")}
    check(f"{where}: the export starts the sound and the camera where the transcript does: {starts}",
          starts.get("S01.WAV") == 36000 and starts.get("A001.mov") == 36000)


try:
    for variant in VARIANTS:
        shoot_variant(variant)
    sound_label_shoot()
finally:
    served.close()

print(f"export shoot: {len(fails)} failed")
sys.exit(1 if fails else 0)
PY
