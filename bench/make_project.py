#!/usr/bin/env python3
"""Writes a synthetic .stp project holding every record kind: make_project.py OUT SCALE.
Scale 1 is a few hundred kilobytes; about 53 gives a 30 MB file."""
import json
import random
import sys

out, scale = sys.argv[1], int(sys.argv[2])
rng = random.Random(scale)


def f64():
    return rng.choice([rng.uniform(-1e4, 1e4), rng.random() * 1e-6, float(rng.randint(0, 99)), 1.5e17 * rng.random()])


def file_metadata(i, g):
    return {
        "path": f"/Volumes/CARD_{g}/Clip \"{i}\"\t\u00e9.mov", "filename": f"Clip{i}.mov",
        "file_type": rng.choice(["video", "audio"]), "codec": "prores", "duration_secs": f64(),
        "duration_display": "12m 3s", "frame_rate": rng.choice([None, 23.976023976023978, 25.0]),
        "frame_rate_display": "23.976", "resolution": "3840\u00d72160", "timecode_start": "01:00:00:00",
        "timecode_status": "ok", "timecode_source": rng.choice([None, "ltc"]),
        "ltc_tc_evidence": rng.choice([None, {"windows": rng.randint(0, 2**64 - 1), "spread_frames": f64(), "rate_label": "25"}]),
        "audio_track_count": rng.randint(0, 2**32 - 1), "is_bwf": rng.random() < 0.5, "created_at": "2024-05-01T10:00:00Z",
        "created_at_source": "media", "manually_assigned": False, "reel_name": None,
        "creation_time_unix": rng.randint(-2**63, 2**63 - 1), "lane_id": f"cam-{i % 3}", "reel_id_camera_set": None,
        "reel_id_full": None, "lane_assignment_origin": rng.choice(["Auto", "Explicit"]), "has_valid_tc": True,
        "ltc_channels": rng.choice([None, [], [{"stream": 0, "channel": 1}]]), "rotation": rng.choice([None, -90, 180]),
    }


def stored_file(i, g):
    f = file_metadata(i, g)
    f["track_audition"] = rng.choice([None, {"table": [[1, 2.5]], "status": "ok", "key": "k", "channels": [0, 1]}])
    f["listening_track_override"] = rng.choice([None, 0, 3])
    if rng.random() < 0.5:
        f["doc_scripts"] = [{"script_id": "doc:a#1", "lines_found": 3, "anchor_tokens": 12}]
    return f


def transcript(n):
    return {"lines": [{"speaker": f"S{k % 2}", "start": k * 2.5, "end": k * 2.5 + 2.0, "text": "well I think that " * 3,
                       "words": [{"w": "well", "s": k * 2.5 + j * 0.25, "e": k * 2.5 + j * 0.25 + 0.2, "p": 0.93}
                                 for j in range(8)]} for k in range(n)], "language": "en", "b": 1, "a": -2}


def take(k):
    return {"slate": f"{k}A", "take": rng.choice([None, k]), "sub_take": None, "status": "good", "circled": k % 2 == 0,
            "tc_in": "01:00:00:00", "tc_out": "01:00:10:00", "note": "", "setup": None, "read_secs": rng.choice([None, 3.25]),
            "language": "en", "fps_label": "23.976", "camera": "A"}


def group(g):
    files = [stored_file(i, g) for i in range(6)]
    return {
        "id": f"g{g}", "subject_name": f"Subject {g}", "short_code": "???", "files": files,
        "sync_result": {"status": "confirmed", "confidence": 97.5, "file_offsets": [
            {"file_path": f["path"], "offset_frames": -12, "offset_ms": -500.0, "excluded": False} for f in files],
            "lane_offsets": {"cam-0": 0.0, "cam-1": 1.25}, "refusals": []},
        "subject_count": 1, "transcription_track": 1, "transcription_source": {"path": files[0]["path"], "track": 1},
        "mode_override": None, "silence_threshold_override": -40.0, "volume_threshold_override": None,
        "concat_audio_path": "/tmp/x.wav", "concat_start_secs": 0.0, "concat_duration_secs": 3600.5,
        "concat_layout_secs": [0.0, 12.5, 1e-7], "quality_resolutions": [{"issue": "drift", "ok": True}],
        "transcript": transcript(40 * scale // max(scale, 1) if scale == 1 else 60), "analysis": {"themes": [{"t": "x", "score": 0.5}]},
        "speech_map": [{"start_secs": 0.0, "end_secs": 1.5, "classification": "silence"}],
        "regions": [{"kind": "silence", "start_secs": 1.0, "end_secs": 4.0}], "region_kept": [],
        "script_id": rng.choice([None, "script-1"]), "takes": [take(k) for k in range(3)],
        "line_coverage": [{"line_number": k, "in_secs": k * 1.0, "out_secs": k + 0.5, "confidence": 0.75} for k in range(4)],
        "camera_names": {"cam-0": "A cam", "cam-1": "B cam"},
    }


def script(k):
    s = {"id": f"doc:x#{k}", "slates": ["1A"], "title": "Scene", "language": None, "target_secs": 90.0,
         "lines": [{"number": n, "text": "Line text", "on_camera": rng.choice([None, True, False])} for n in range(5)]}
    if k % 2:
        s.update({"source": "document", "notes": [{"author": "a", "date": "d", "text": "t", "line_from": 1, "line_to": None}],
                  "document_path": "/d/x.docx", "context": ["c"]})
    return s


groups = 4 if scale == 1 else 6 * scale
doc = {
    "version": 1, "project_name": "Synthetic", "created_at": "2024-05-01T10:00:00.000Z", "updated_at": "2024-05-01T10:00:00.000Z",
    "groups": [group(g) for g in range(groups)], "ungrouped_files": [file_metadata(i, "U") for i in range(3)],
    "brief_questions": ["What happened?"], "project_brief": "Brief \"quoted\" \\ text\n", "thematic_anchors": ["home"],
    "card_order": ["c1", "c2"], "subject_order": [{"id": "g0"}], "excluded_segments": [{"g": "g0", "s": 1.5}],
    "hero_quotes": [{"q": "x", "n": 18446744073709551615}], "removed_hero_quotes": [], "pinned_themes": ["t1"],
    "off_interview_kept": [], "scripts": [script(k) for k in range(4)],
    "script_documents": {"folder_path": "/d", "documents": [{"path": "/d/a.pdf", "filename": "a.pdf", "kind": "lined_script",
                                                             "parsed": True, "rows": 3, "pages": 12, "note": "ok"}],
                         "slate_languages": [{"slate": "1A", "language": "es", "whisper_language": "es"}]},
    "script_decisions": [{"subject": "/m/a.wav", "kind": "take_number", "action": "acknowledge", "script_id": None}],
    "export_options": {"nle": "resolve", "flags": {"b": True, "a": False}}, "project_mode": "clean",
    "project_type": "documentary", "export_completed": False, "include_non_primary_audio": True,
    "separate_days_by_date": True, "pause_policy": {"cut_by_default": True, "review_over_secs": 5.0, "min_secs": 3.0},
    "broll": {"sorted_at": "2024", "model_sha": "abc", "recipe": 1, "mean": [k / 256 for k in range(-8, 8)],
              "clips": [{"path": f"/b/{k}.mov", **({"file": stored_file(k, "B")} if k % 2 else {}), "bin_id": "bin-other",
                         "subject_tag": None, "decided_by": "tobrel", "needs_input": False, "duplicate_of": None,
                         "frames": 8, "speech_fraction": 0.25, "silent": False} for k in range(4)],
              "bins": [{"id": "bin-other", "name": "Other B-roll", "named_by": "tobrel", "other": True}],
              "dismissed": [{"concept": "c", "path": "/b/1.mov"}],
              "suggested": [{"concept": "c", "path": "/b/2.mov", "tier": "Strong"}], "paired_at": "2024",
              "dismissed_dropped": 0},
}
with open(out, "w", encoding="utf-8") as fh:
    json.dump(doc, fh, indent=2, ensure_ascii=False)
