"""A generated interview of N transcript lines for the export benches: a camera clip (tiny picture,
16-bit sound, or AAC as many B-cameras, mirrorless bodies and phones record it) and a two-channel
24-bit broadcast WAV of the same sound, long enough for the lines, and the export request the page
would send for it (every subject line a soundbite, a question card over runs of lines).

Each line is a few tone "words" with short breaths between them; every fifth answer holds a long
pause, so the pause checks and the tails past the cuts have work to do.
"""
import json
import os
import subprocess
import wave

import numpy as np

RATE = 48000
FPS = 25
TC = "10:00:00:00"
ORIGIN = 36000.0  # the timecode as wall-clock seconds


def _lines(n):
    lines, t = [], 1.0
    for k in range(n):
        interviewer = k % 4 == 0
        words, w_at = [], t
        count = 3 if interviewer else 6
        for i in range(count):
            length = 0.28 + 0.05 * ((k + i) % 3)
            words.append((w_at, w_at + length, f"w{k}_{i}"))
            w_at += length + (2.4 if (not interviewer and k % 5 == 1 and i == 3) else 0.12)
        lines.append({"interviewer": interviewer, "words": words})
        t = w_at + 0.5
    return lines, t + 1.0


def _write_sound(path, lines, secs):
    total = int(secs * RATE)
    rng = np.random.default_rng(7)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        chunk = RATE * 60
        spans = [(a, b, 0.3 if ln["interviewer"] else 0.5) for ln in lines for a, b, _ in ln["words"]]
        si = 0
        for c0 in range(0, total, chunk):
            c1 = min(c0 + chunk, total)
            x = rng.normal(0.0, 0.0015, c1 - c0)  # room tone
            while si < len(spans) and spans[si][1] * RATE < c0:
                si += 1
            j = si
            while j < len(spans) and spans[j][0] * RATE < c1:
                a, b, amp = spans[j]
                s, e = max(int(a * RATE), c0), min(int(b * RATE), c1)
                t = np.arange(s, e) / RATE
                x[s - c0:e - c0] += amp * np.sin(2 * np.pi * (180 + 40 * (j % 5)) * t)
                j += 1
            w.writeframes(np.clip(x * 32767, -32768, 32767).astype("<i2").tobytes())


CAMERA_CODECS = {"pcm": "pcm_s16le", "aac": "aac"}


def make(d, n, camera_sounds=("pcm",)):
    """The media in d and the requests (dicts by camera sound, "pcm" or "aac") for an interview of n
    lines: one broadcast WAV, and a camera clip for each sound (A001.mov, A001_aac.mov)."""
    os.makedirs(d, exist_ok=True)
    lines, secs = _lines(n)
    sound = os.path.join(d, "sound.wav")
    _write_sound(sound, lines, secs)
    rec = os.path.join(d, "T001.WAV")
    cams = {k: os.path.join(d, "A001.mov" if k == "pcm" else f"A001_{k}.mov") for k in camera_sounds}
    run = lambda *c: subprocess.run(c, check=True, capture_output=True)
    for kind, cam in cams.items():
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"color=c=gray:s=64x36:r={FPS}:d={secs}", "-i", sound,
            "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-g", "250", "-c:a", CAMERA_CODECS[kind], "-timecode", TC,
            "-shortest", cam)
    run("ffmpeg", "-nostdin", "-y", "-i", sound, "-filter_complex", "[0:a]asplit[a][b];[a][b]amerge=inputs=2[m]",
        "-map", "[m]", "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", f"time_reference={int(ORIGIN * RATE)}",
        rec)
    os.remove(sound)
    return {kind: _request(d, n, lines, secs, cam, rec) for kind, cam in cams.items()}


def _request(d, n, lines, secs, cam, rec):
    def record(path, kind, tracks, bwf):
        return {"path": path, "filename": os.path.basename(path), "file_type": kind, "duration_secs": secs,
                "frame_rate": float(FPS) if kind == "video" else None, "timecode_start": TC,
                "audio_track_count": tracks, "is_bwf": bwf, "sample_rate": RATE}

    tl = []
    for ln in lines:
        ws = ln["words"]
        tl.append({"start_secs": ORIGIN + ws[0][0], "end_secs": ORIGIN + ws[-1][1], "text": " ".join(w for *_, w in ws),
                   "speaker": "SPEAKER_00" if ln["interviewer"] else "SPEAKER_01", "is_interviewer": ln["interviewer"],
                   "words": [{"text": w, "start_secs": ORIGIN + a, "end_secs": ORIGIN + b} for a, b, w in ws]})
    group = {"id": "g1", "subject_name": "Ana", "short_code": "AN",
             "files": [record(cam, "video", 1, False), record(rec, "audio", 2, True)],
             "transcript": {"status": "complete", "lines": tl},
             "file_offsets": [{"file_path": cam, "offset_ms": 0.0}, {"file_path": rec, "offset_ms": 0.0}]}
    answers = [k for k, ln in enumerate(lines) if not ln["interviewer"]]
    hero = {"id": "hero-quotes", "title": "Selects", "type": "hero", "entries": [
        {"lines": [k, k], "group_id": "g1", "soundbite_text": tl[k]["text"], "soundbite_start": tl[k]["start_secs"],
         "soundbite_end": tl[k]["end_secs"], "summary": f"bite {k}"} for k in answers]}
    question = {"id": "c-q", "title": "The story", "type": "question", "entries": [
        {"lines": [k, min(k + 3, n - 1)], "group_id": "g1", "summary": f"run {k}"} for k in range(0, n, 4)]}
    return {"groups": [group], "cards": [hero, question], "cardOrder": ["hero-quotes", "c-q"],
            "briefQuestions": ["The story"], "exportDir": os.path.join(d, "Out"), "projectName": "Bench",
            "handlesFrames": 24}


if __name__ == "__main__":
    import sys
    req = make(sys.argv[1], int(sys.argv[2]), tuple(sys.argv[3:]) or ("pcm",))
    for kind, args in req.items():
        json.dump(args, open(os.path.join(sys.argv[1], "args.json" if kind == "pcm" else f"args_{kind}.json"), "w"))
