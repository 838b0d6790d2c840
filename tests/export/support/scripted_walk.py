"""The generated scripted shoot (scripted_shoot_media.py) walked through the core's commands as the
page calls them, in one served test host so what one command leaves in the process's temporary
folder the next finds: each file's metadata and its recorder's scene and take, the delivery folder
and the Word screenplay, planning and reconciliation, per slate sync, the recorder's rolls through
concatenate_audio, whisper's answer on that audio's clock, the speech map, the screenplay's
assignment to the rolls, the export and the script report.

walk(host, folder, variant) answers the shoot's truth and the page's answers (plans,
reconciliation, script_report, export); the export's files are under folder/Out."""
import json
import os

import scripted_shoot_media as shoot_media
from invoke_kit import Served, private_home

FLAGS = ("include_sync", "include_bins", "include_tobrels", "include_hero", "include_otb", "include_transcripts",
         "include_full_story", "include_anchors", "include_scripts")


def stand_in_whisper(folder, env, stand_in):
    """The whisper stand-in on PATH, a speech model where run_whisper looks, and the answer file."""
    models = os.path.join(env["XDG_DATA_HOME"], "com.velmora.tobrel", "models")
    os.makedirs(models)
    with open(os.path.join(models, "ggml-medium.bin"), "wb") as f:
        f.truncate(1_533_763_059)
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    os.symlink(stand_in, os.path.join(bin_dir, "whisper-cli"))
    env["PATH"] = bin_dir + ":" + os.environ["PATH"]
    env["TOBREL_FAKE_WHISPER_JSON"] = os.path.join(folder, "whisper.json")
    return env["TOBREL_FAKE_WHISPER_JSON"]


def wire(group):
    """A group as the page sends it to the export and the script report."""
    sync = group.pop("sync_result")
    speech = group.pop("speech_map")
    group.update({
        "speech_map_entries": speech.get("entries", []), "silence_threshold_secs": 15,
        "transcription_lane_ids": ["T"], "refusals": [], "lane_offsets_manual": {},
        "file_offsets": [{"file_path": o["file_path"], "offset_ms": o.get("offset_ms") or 0,
                          "excluded": o.get("excluded") is True,
                          "placement_method": o.get("placement_method") or "unknown",
                          "confidence": o.get("confidence") or 0} for o in sync.get("file_offsets", [])],
        "sync_reference_file": sync.get("reference_file", ""),
        "files": [{k: v for k, v in f.items() if v is not None} for f in group["files"]]})
    return group


def walk(host, folder, variant):
    """host: the test host without whisper-cli beside it, the stand-in (fixture_whisper_cli) with it."""
    _, env = private_home(folder)
    env["TMPDIR"] = os.path.join(folder, "tmp")
    os.makedirs(env["TMPDIR"])
    answer_file = stand_in_whisper(folder, env, os.path.join(os.path.dirname(os.path.abspath(host)), "fixture_whisper_cli"))
    served = Served(host, env, folder)

    def call(cmd, args):
        status, text = served.ipc(cmd, args)
        if status != 200:
            raise SystemExit(f"{variant}: {cmd} failed: {text[-1500:]}")
        return json.loads(text)

    try:
        truth = shoot_media.make(os.path.join(folder, "shoot"), variant)
        media = truth["media"]
        records = {}
        for name in sorted(os.listdir(media)):
            r = call("read_file_metadata", {"path": os.path.join(media, name)})
            # A camera's lane is its letter: A001C001.mov on A, B001C001.mov on B.
            r["lane_id"] = "T" if name.endswith(".WAV") else name[0]
            records[name] = r
        scene = {n: call("read_bwf_scene_take", {"path": records[n]["path"]}) for n in records if n.endswith(".WAV")}
        delivered = call("import_script_documents", {"folderPath": os.path.join(folder, "shoot", "paperwork")})
        screenplay = call("import_script_document", {"path": os.path.join(folder, "shoot", "The_Harbour_Lights.docx")})
        scripts = delivered["scripts"] + screenplay["scripts"]
        paper = [s for s in scripts if s.get("source") != "document"]

        # Planning's claims as the page makes them: the recorder's speed before the file's rate.
        claims = [{"path": r["path"], "scene": scene[n].get("scene"), "take": scene[n].get("take"),
                   "timecode_start": r.get("timecode_start"),
                   "frame_rate_display": scene[n].get("speed") or r.get("frame_rate_display"),
                   "duration_secs": r.get("duration_secs"), "timecode_valid": r.get("timecode_status") == "ok"}
                  for n, r in records.items() if r["file_type"] == "audio"]
        cameras = [{"path": r["path"], "timecode_start": r["timecode_start"], "duration_secs": r["duration_secs"],
                    "frame_rate": r["frame_rate"]} for r in records.values()
                   if r["file_type"] == "video" and r.get("timecode_start") and r.get("duration_secs")
                   and r.get("frame_rate")]
        plans = call("plan_scripted_groups_command", {"files": claims, "scripts": paper, "runs": delivered["runs"],
                                                       "logEntries": delivered["log_entries"], "cameras": cameras,
                                                       "mediaFirst": True})
        reconciliation = call("reconcile_scripted_project_command", {
            "scripts": paper, "runs": delivered["runs"], "plans": plans, "files": claims, "cameras": cameras,
            "transcripts": [], "decisions": [], "mediaFirst": True})

        by_path = {r["path"]: r for r in records.values()}
        groups = []
        for i, plan in enumerate(plans):
            files = [dict(by_path[p]) for p in plan["file_paths"]]
            rolls = sorted((f for f in files if f["file_type"] == "audio"), key=lambda f: f["path"])
            g = {"id": f"g{i}", "subject_name": plan["subject_name"], "short_code": plan["short_code"],
                 "files": files, "script_id": plan["script_id"], "takes": plan["takes"], "line_coverage": []}
            g["sync_result"] = call("run_sync_check", {"files": files, "referencePath": rolls[0]["path"]})
            audio = call("concatenate_audio", {"audioFiles": rolls, "trackNumber": 1, "groupId": g["id"]})
            g.update(concat_audio_path=audio["output_path"], concat_start_secs=audio["interview_start_secs"],
                     concat_duration_secs=audio["total_duration_secs"], concat_layout_secs=audio["concat_layout_secs"])
            # Whisper hears each roll where the concatenation laid it.
            shoot_media.whisper_json(answer_file, audio["concat_layout_secs"], truth,
                                     [os.path.basename(f["path"]) for f in rolls])
            g["transcript"] = call("run_whisper", {
                "audioPath": audio["output_path"], "interviewStartSecs": audio["interview_start_secs"],
                "interviewStartTc": audio["interview_start_tc"], "interviewId": g["id"], "subjectCount": 1})
            g["speech_map"] = call("build_speech_map", {
                "audioPath": audio["output_path"], "interviewId": g["id"],
                "interviewStartSecs": audio["interview_start_secs"], "durationSecs": audio["total_duration_secs"],
                "silenceThresholdSecs": 15, "volumeThresholdPct": 0.45})
            groups.append(wire(g))

        assigned = call("assign_document_scripts", {"groups": groups, "scripts": scripts})
        refs = {a["path"]: a["scripts"] for a in assigned["assignments"] if a["scripts"]}
        for g in groups:
            for f in g["files"]:
                if f["path"] in refs:
                    f["doc_scripts"] = refs[f["path"]]
        flags = {k: True for k in FLAGS}
        flags.update(include_broll=False, include_broll_suggested=False)
        export = call("generate_and_export", {
            "groups": groups, "cards": [], "cardOrder": [], "subjectOrder": [], "excludedSegments": [],
            "briefQuestions": [], "thematicAnchors": [], "exportDir": os.path.join(folder, "Out"),
            "projectName": "Harbour Lights", "handlesFrames": 12, "projectMode": "scripted", "sectionFlags": flags,
            "includeNonPrimaryAudio": True, "pausePolicy": {}, "scripts": scripts})
        report = call("script_report_command", {"groups": groups, "scripts": scripts})
    finally:
        served.close()
    return truth, {"records": records, "plans": plans, "reconciliation": reconciliation, "export": export,
                   "script_report": report}
