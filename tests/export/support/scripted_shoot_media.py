"""A small scripted shoot with known truth, made with espeak-ng, ffmpeg, python-docx and reportlab:
two slates of a two-scene screenplay, five takes (one a false start), each take one broadcast-WAV
file of a two-channel recorder (bext and iXML carrying scene, take and speed) and one camera
clip whose scratch sound is the same scene, both jam-synced to the time of day; the script
supervisor's delivery folder (camera-log CSV, editor log, lined script) and the writer's Word
screenplay.

One shoot per rate: `VARIANTS` names the camera rate, drop frame, the recorder's speed text and the
hour the takes are shot at. `MORE_CAMERAS` adds further cameras to a variant, B001 then C001, each
rolling on every take a little after camera A and cutting before it, with its own rate and scratch
level and its label maybe a few frames off the time of day; the camera log lists their runs after
camera A's.
Truth is exact (fractions of a second on the day clock):
- a recorder file's first sample lies at its time reference over 48 kHz, 590 samples past the
  start of a frame of its rate;
- a camera clip's first frame lies where its timecode label's frame begins, at the exact rate,
  less the frames its label runs ahead (`label_start` is where the label says it starts);
- each line of a take is spoken from `start` to `end` (the espeak-ng sound's first and last
  audible sample), its words laid evenly over it, as a transcriber would time them."""
import json
import os
import struct
import subprocess
import sys
from fractions import Fraction

import numpy as np

SR = 48000
NTSC = Fraction(1000, 1001)

# name: (camera rate, drop frame, the recorder's sSPEED, the camera log's FPS text, hour of day)
VARIANTS = {
    "23976": (24 * NTSC, False, "023.976-ND", "23.98", 10),
    "2997df": (30 * NTSC, True, "029.970-DF", "29.97 DF", 19),
    "24": (Fraction(24), False, "024.000-ND", "24", 14),
    "25": (Fraction(25), False, "025.000-ND", "25", 1),
}

# The screenplay: per slate its heading and its numbered lines (speaker, ON/OFF camera, text).
SCENES = {
    "101": ("INT. HARBOUR OFFICE - NIGHT", [
        (1, "MAYA", "ON", "The boat left the harbour before midnight."),
        (2, "TOM", "ON", "Then we wait here for the morning tide.")]),
    "102": ("EXT. PIER - DAWN", [
        (3, "MAYA", "ON", "Nobody saw the lights go out on the pier."),
        (4, "TOM", "OFF", "I saw them and I kept quiet about it.")]),
}

# The takes in shooting order: (slate, take, seconds after the hour the recorder rolls, circled,
# the editor log's comment, false start). The false start says its first line and breaks off.
TAKES = [
    ("101", 1, 94.97, False, "NG - boom in shot", False),
    ("101", 2, 168.4, True, "FAV", False),
    ("102", 1, 301.2, False, "NG - false start", True),
    ("102", 2, 359.5, False, "OK", False),
    ("102", 3, 437.9, True, "BSF - best so far", False),
]
# variant: (the camera A variant, then for each further camera its rate, drop frame and FPS text,
# and the frames its label runs ahead of the time of day)
MORE_CAMERAS = {
    "ab_23976_2997df": ("23976", [(30 * NTSC, True, "29.97 DF", 0)]),
    "ab_25_ahead3": ("25", [(Fraction(25), False, "25", 3)]),
    "ab_24_2997df_ahead7": ("24", [(30 * NTSC, True, "29.97 DF", 7)]),
    "ab_24_2997df_late7": ("24", [(30 * NTSC, True, "29.97 DF", -7)]),
    "abc_24_2997df_25": ("24", [(30 * NTSC, True, "29.97 DF", 7), (Fraction(25), False, "25", 0)]),
}

LEAD = 2.0      # seconds of room tone before the first line
BETWEEN = 0.7   # pause between lines
TAIL = 1.6      # room tone after the last line
CAMERA_LATE = 0.8   # the camera rolls this long after the recorder
CAMERA_EARLY = 0.5  # and cuts this long before it
# Camera B's and camera C's (letter, seconds after the recorder it rolls, seconds before it it
# cuts, the level its scratch hears the mix at).
FURTHER_CAMERAS = [("B", 1.1, 0.3, 0.5), ("C", 1.4, 0.6, 0.4)]
SAMPLES_PAST_FRAME = 590


def run(*cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode:
        raise RuntimeError(f"{cmd[0]} failed: {p.stderr[-1500:]}")
    return p.stdout


def label(frame, rate, drop):
    """The label of frame `frame` counted from midnight at `rate` (drop frame when asked)."""
    nominal = round(rate)
    if drop:
        per10 = nominal * 600 - 9 * (nominal // 15)
        tens, rest = divmod(frame, per10)
        skip = nominal // 15
        extra = 0 if rest < skip else skip * ((rest - skip) // (nominal * 60 - skip))
        frame += 9 * skip * tens + extra
    ff = frame % nominal
    s = frame // nominal
    return f"{s // 3600:02}:{(s // 60) % 60:02}:{s % 60:02}{';' if drop else ':'}{ff:02}"


def label_frame(text, rate):
    """Frames of a label from midnight: drop frame after ';' (the inverse of `label`)."""
    nominal = round(rate)
    h, m, s, f = (int(x) for x in text.replace(";", ":").split(":"))
    frames = (h * 3600 + m * 60 + s) * nominal + f
    if ";" in text:
        minutes = 60 * h + m
        frames -= nominal // 15 * (minutes - minutes // 10)
    return frames


def speak(d, key, text):
    """The line said by espeak-ng at 48 kHz, cut to its audible samples."""
    raw = os.path.join(d, f"say_{key}.wav")
    out = os.path.join(d, f"say_{key}.f32")
    run("espeak-ng", "-s", "165", "-w", raw, text)
    run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", raw, "-ar", str(SR), "-ac", "1", "-f", "f32le", out)
    sound = np.fromfile(out, dtype="<f4")
    loud = np.nonzero(np.abs(sound) > 0.01)[0]
    return sound[loud[0]:loud[-1] + 1] * 0.6


def ixml(slate, take, speed):
    rate = speed.split("-")[0].lstrip("0")
    flag = speed.split("-")[1]
    return (f'<?xml version="1.0" encoding="UTF-8"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION>'
            f"<SCENE>{slate}</SCENE><TAKE>{take}</TAKE><SPEED><NOTE>{rate} {flag}</NOTE>"
            f"<MASTER_SPEED>{rate}</MASTER_SPEED><TIMECODE_FLAG>{'DF' if flag == 'DF' else 'NDF'}</TIMECODE_FLAG>"
            f"</SPEED><TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT></TRACK_LIST></BWFXML>").encode()


def append_chunk(path, tag, data):
    """Adds one RIFF chunk at the end of a WAV file, as recorders write iXML after the data."""
    if len(data) % 2:
        data += b"\0"
    with open(path, "r+b") as f:
        f.seek(0, 2)
        f.write(tag + struct.pack("<I", len(data)) + data)
        size = f.tell() - 8
        f.seek(4)
        f.write(struct.pack("<I", size))


def write_bwf(path, stereo, time_reference, description, slate, take, speed):
    raw = path + ".f32"
    stereo.astype("<f4").tofile(raw)
    run("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", str(SR), "-ac", "2", "-i", raw,
        "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", f"time_reference={time_reference}",
        "-metadata", f"description={description}", "-metadata", "originator=SD 833", path)
    os.remove(raw)
    append_chunk(path, b"iXML", ixml(slate, take, speed))


def paperwork(folder, takes):
    """The camera log, the editor log and the lined script of the delivery folder."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "script_docs"))
    from make_pdfs import draw_pages
    os.makedirs(folder)
    header = ["Slate", "Scene", "Camera", "Roll", "Take", "Circled", "Lens", "Stop", "Focus", "Lens Height",
              "Filters", "Shutter", "FPS", "Color Temp", "ISO", "Timecode In", "Timecode Out", "Description", "Notes",
              "Start Time", "End Time"]
    rows = [",".join(header)]
    # Camera by camera, as a log exported per camera card reads.
    for letter in [c["letter"] for c in takes[0]["cameras"]]:
        for t in takes:
            c = next(c for c in t["cameras"] if c["letter"] == letter)
            cells = [t["slate"], t["slate"], letter, f"{letter}001", str(t["take"]), "TRUE" if t["circled"] else "FALSE",
                     "35mm", "T2.8", "", "", "", "180", c["fps_text"], "5600", "800", c["tc_in"], c["tc_out"],
                     "ENG", "", "", ""]
            rows.append(",".join(cells))
    with open(os.path.join(folder, "A001_camera_log.csv"), "w", encoding="utf-8") as f:
        f.write("\r\n".join(rows) + "\r\n")

    def draw(name, pages):
        draw_pages(os.path.join(folder, name), pages)

    log = [(40, "Editor's Log - Day 2"), (40, "Scene"), (90, "Take #"), (140, "Time")]
    slate = None
    for t in takes:
        if t["slate"] != slate:
            slate = t["slate"]
            log.append((40, slate))
        secs = round(float(t["recorder_secs"]))
        log += [(90, str(t["take"])), (140, f"{secs // 60}:{secs % 60:02}"), (200, t["comment"])]
    draw("editor_log.pdf", [log])
    pages = []
    for p, (slate, (heading, lines)) in enumerate(SCENES.items()):
        page = [(40, slate), (72, heading)]
        for number, speaker, mark, text in lines:
            page += [(200, f"{speaker} {mark} ({number})"), (100, text)]
        page += [(40, f"CONTINUED - {p + 1}"), (500, str(p + 1))]
        pages.append(page)
    draw("lined_script.pdf", pages)


def screenplay(path):
    """The writer's Word screenplay of the two scenes."""
    import docx
    d = docx.Document()
    d.add_heading("The Harbour Lights", level=0)
    for slate, (heading, lines) in SCENES.items():
        d.add_paragraph(f"{slate} {heading}")
        for _, speaker, _, text in lines:
            d.add_paragraph(speaker)
            d.add_paragraph(text)
    d.save(path)


def camera_clip(media, name, mix, start, total, rate, drop, late, early, ahead, level):
    """A camera clip of the take: its first frame on its own grid, `late` after the recorder's first
    sample, cut `early` before its last; its label `ahead` frames past the time of day; its scratch
    sound the mix at `level`."""
    first = int(np.ceil(float((start + Fraction(late).limit_denominator(10)) * rate)))
    cam_start = Fraction(first) / rate
    cam_end = start + Fraction(total, SR) - Fraction(early).limit_denominator(10)
    frames = int((cam_end - cam_start) * rate)
    into = round((cam_start - start) * SR)
    scratch = os.path.join(media, name + ".f32")
    (mix[into:into + int(Fraction(frames) / rate * SR) + SR // 10] * level).astype("<f4").tofile(scratch)
    rate_text = f"{rate.numerator}/{rate.denominator}"
    run("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=s=96x54:r={rate_text}",
        "-f", "f32le", "-ar", str(SR), "-ac", "1", "-i", scratch, "-frames:v", str(frames),
        "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-q:v", "12", "-c:a", "pcm_s16le", "-shortest",
        "-timecode", label(first + ahead, rate, drop), os.path.join(media, name))
    os.remove(scratch)
    return {"name": name, "start": cam_start, "secs": Fraction(frames) / rate, "rate": rate, "drop": drop,
            "tc_in": label(first + ahead, rate, drop), "tc_out": label(first + ahead + frames - 1, rate, drop),
            "label_start": Fraction(first + ahead) / rate}


def make(d, variant):
    """Writes one shoot into d: media in d/media, paperwork in d/paperwork, the screenplay at
    d/The_Harbour_Lights.docx. Answers the truth (see the module's text)."""
    a_variant, further = MORE_CAMERAS.get(variant, (variant, []))
    rate, drop, speed, fps_text, hour = VARIANTS[a_variant]
    media = os.path.join(d, "media")
    os.makedirs(media)
    said = {}
    for slate, (_, lines) in SCENES.items():
        for number, _, _, text in lines:
            said[number] = speak(media, number, text)
    rng = np.random.default_rng(7)
    takes = []
    for k, (slate, take, at, circled, comment, false_start) in enumerate(TAKES):
        lines = SCENES[slate][1][:1] if false_start else SCENES[slate][1]
        # The recorder rolls 590 samples past the start of a frame of its rate.
        frame = int((hour * 3600 + Fraction(at).limit_denominator(100)) * rate)
        first_sample = int(Fraction(frame) / rate * SR) + SAMPLES_PAST_FRAME
        start = Fraction(first_sample, SR)
        pos = int(LEAD * SR)
        spoken = []
        for number, _, _, text in lines:
            sound = said[number]
            spoken.append({"number": number, "text": text, "at": pos, "samples": len(sound)})
            pos += len(sound) + int(BETWEEN * SR)
        total = pos - int(BETWEEN * SR) + int(TAIL * SR)
        mix = (rng.standard_normal(total) * 0.002).astype(np.float32)
        for s in spoken:
            mix[s["at"]:s["at"] + s["samples"]] += said[s["number"]]
        boom = mix * 0.5 + (rng.standard_normal(total) * 0.002).astype(np.float32)
        name = f"{slate}_{take:02}.WAV"
        description = f"sSCENE={slate}\r\nsTAKE={take}\r\nsSPEED={speed}\r\nsTRK1=MIX\r\nsTRK2=BOOM\r\n"
        write_bwf(os.path.join(media, name), np.stack([mix, boom], 1), first_sample, description, slate, take, speed)
        cameras = [dict(camera_clip(media, f"A001C{k + 1:03}.mov", mix, start, total, rate, drop, CAMERA_LATE,
                                    CAMERA_EARLY, 0, 1.0), letter="A", fps_text=fps_text)]
        for (c_rate, c_drop, c_fps, ahead), (letter, late, early, level) in zip(further, FURTHER_CAMERAS):
            cameras.append(dict(camera_clip(media, f"{letter}001C{k + 1:03}.mov", mix, start, total, c_rate, c_drop,
                                            late, early, ahead, level),
                                letter=letter, fps_text=c_fps))
        for s in spoken:
            s_start = start + Fraction(s["at"], SR)
            s_end = s_start + Fraction(s["samples"], SR)
            s["start"], s["end"] = s_start, s_end
            parts = s["text"].split()
            step = (s_end - s_start) / len(parts)
            s["words"] = [(w, s_start + i * step, s_start + (i + Fraction(4, 5)) * step) for i, w in enumerate(parts)]
        a = cameras[0]
        takes.append({"slate": slate, "take": take, "circled": circled, "comment": comment, "false_start": false_start,
                      "grade": comment.split()[0], "roll": name, "camera": a["name"], "recorder_start": start,
                      "recorder_secs": Fraction(total, SR), "time_reference": first_sample,
                      "camera_start": a["start"], "camera_secs": a["secs"], "camera_tc_in": a["tc_in"],
                      "camera_tc_out": a["tc_out"], "cameras": cameras, "lines": spoken})
    for f in os.listdir(media):
        if f.startswith("say_"):
            os.remove(os.path.join(media, f))
    paperwork(os.path.join(d, "paperwork"), takes)
    screenplay(os.path.join(d, "The_Harbour_Lights.docx"))
    return {"rate": rate, "drop": drop, "speed": speed, "media": media, "takes": takes}


def whisper_json(path, layout, truth, roll_order):
    """What whisper-cli writes for the slate's transcription audio: one segment per spoken line,
    one token per word, in milliseconds from the audio's start. `layout` gives each roll's start
    in that audio (the join's answer), `roll_order` the rolls in that order."""
    segments = []
    for roll, at in zip(roll_order, layout):
        take = next(t for t in truth["takes"] if t["roll"] == roll)
        for s in take["lines"]:
            def ms(x):
                return round(float((x - take["recorder_start"]) * 1000 + Fraction(at).limit_denominator(10**6) * 1000))
            tokens = [{"text": " " + w, "offsets": {"from": ms(a), "to": ms(b)}, "p": 0.95} for w, a, b in s["words"]]
            segments.append({"text": " " + s["text"], "offsets": {"from": ms(s["start"]), "to": ms(s["end"])},
                             "tokens": tokens})
    with open(path, "w") as f:
        json.dump({"result": {"language": "en"}, "transcription": segments}, f)


def as_dropped(d, variant):
    """The shoot as an editor drags it in: one folder per camera card, the recorder's card, the
    writer's script and the script supervisor's delivery, under a shoot folder whose name carries
    accents, a dash and guillemets. Answers the folders in that order."""
    import shutil
    make(d, variant)
    shoot = os.path.join(d, "Nuit au port – «Kai» & co")
    media = os.path.join(d, "media")
    folders = {}

    def folder(name):
        if name not in folders:
            folders[name] = os.path.join(shoot, name)
            os.makedirs(folders[name])
        return folders[name]

    for name in sorted(os.listdir(media), key=lambda n: (n.endswith(".WAV"), n)):
        card = f"Caméra {name[0]}" if name.endswith(".mov") else "Son – Inès"
        shutil.move(os.path.join(media, name), os.path.join(folder(card), name))
    shutil.move(os.path.join(d, "The_Harbour_Lights.docx"), os.path.join(folder("Scénario"), "The_Harbour_Lights.docx"))
    os.rmdir(media)
    shutil.move(os.path.join(d, "paperwork"), os.path.join(shoot, "Scripte «Bébé» D’Arcy"))
    return list(folders.values()) + [os.path.join(shoot, "Scripte «Bébé» D’Arcy")]


if __name__ == "__main__":
    # scripted_shoot_media.py DIR VARIANT: the shoot as dropped (as_dropped); its folders as JSON.
    print(json.dumps(as_dropped(sys.argv[1], sys.argv[2]), ensure_ascii=False))
