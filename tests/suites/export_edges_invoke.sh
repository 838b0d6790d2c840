#!/usr/bin/env bash
# Clip edges and transcript markers of a whole export, read back from the written files: an
# interview with known word times (spoken by espeak-ng into a timecoded recorder beside a
# timecoded camera, both placed from 0 by sync), cut into a theme card, a select and a
# soundbite with 24-frame handles, with interviewer lines right before and after the answers.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import array, json, os, subprocess, sys, wave
from fractions import Fraction
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
sys.path.insert(0, os.path.join(src, "tests/export/support"))
from invoke_kit import check, fails, invoker
import fcpxml_reread as fr
import xmeml_reread as xr

RATE = 25
TC = 14 * 3600  # both files start at 14:00:00:00
LENGTH = 44.0
# (interviewer, text, start, end) in seconds from the start of the recording.
LINES = [
    (True, "So what happened next?", 2.0, 3.6),
    (False, "We packed the van.", 4.2, 5.6),
    (False, "Then we drove north all night.", 5.9, 8.2),
    (False, "It was the right call.", 11.8, 13.2),  # 3.6 s after a finished sentence
    (True, "And then what?", 14.6, 15.6),
    (False, "Be patient.", 16.2, 17.0),
    (True, "Why?", 17.5, 17.9),  # half a second after the select
    (False, "Because good things take time.", 18.4, 20.4),
    (True, "Tell me about home.", 21.0, 22.4),
    (False, "I remember the day well.", 23.0, 24.6),
    (False, "My mother sang in the kitchen.", 28.0, 30.2),  # 3.4 s after a finished sentence
    (True, "And the road?", 31.5, 32.5),
    (False, "The road was empty.", 34.0, 35.4),
    (False, "We saw nobody at all.", 38.2, 39.6),  # 2.8 s after a finished sentence
    (True, "Thank you.", 41.0, 41.8),
]


def words_of(text, start, end):
    parts = text.split()
    step = (end - start) / len(parts)
    return [(w, start + i * step, start + (i + 1) * step - 0.05) for i, w in enumerate(parts)]


WORDS = [words_of(t, s, e) for _, t, s, e in LINES]

# --- media ---------------------------------------------------------------------------------
media = os.path.join(d, "media")
os.makedirs(media)
def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)
run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"testsrc=s=320x180:r={RATE}:d={LENGTH}", "-f", "lavfi", "-i",
    f"sine=f=300:d={LENGTH}:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "aac", "-timecode", "14:00:00:00",
    os.path.join(media, "A001.mov"))
# Each word spoken into its own slot, so the recording holds speech exactly where the
# transcript says.
SR = 22050
mix = array.array("h", bytes(2 * int(SR * LENGTH)))
for n, words in enumerate(WORDS):
    for k, (w, s, e) in enumerate(words):
        path = os.path.join(d, f"w{n}_{k}.wav")
        run("espeak-ng", "-s", "220", "-w", path, w)
        with wave.open(path) as f:
            assert f.getframerate() == SR and f.getsampwidth() == 2
            samples = array.array("h", f.readframes(f.getnframes()))
        at = int(s * SR)
        for i, v in enumerate(samples[: int((e - s) * SR)]):
            mix[at + i] = v
with wave.open(os.path.join(d, "speech.wav"), "wb") as f:
    f.setnchannels(1); f.setsampwidth(2); f.setframerate(SR); f.writeframes(mix.tobytes())
run("ffmpeg", "-nostdin", "-y", "-i", os.path.join(d, "speech.wav"), "-ar", "48000", "-c:a", "pcm_s24le",
    "-write_bext", "1", "-metadata", f"time_reference={TC * 48000}", os.path.join(media, "T01.WAV"))

def file(name, kind, tracks):
    return {"path": os.path.join(media, name), "filename": name, "file_type": kind, "duration_secs": LENGTH,
            "frame_rate": float(RATE) if kind == "video" else None, "resolution": "320x180" if kind == "video" else None,
            "timecode_start": "14:00:00:00", "audio_track_count": tracks, "is_bwf": kind == "audio",
            "lane_id": name[:4]}

transcript = [{"start_secs": TC + s, "end_secs": TC + e, "text": t, "speaker": "INT" if iv else "ANA",
               "is_interviewer": iv, "words": [{"text": w, "start_secs": TC + ws, "end_secs": TC + we} for w, ws, we in words]}
              for (iv, t, s, e), words in zip(LINES, WORDS)]
group = {"id": "g1", "subject_name": "Ana", "short_code": "AN",
         "files": [file("A001.mov", "video", 1), file("T01.WAV", "audio", 1)],
         "transcript": {"status": "complete", "lines": transcript},
         "file_offsets": [{"file_path": os.path.join(media, n), "offset_ms": 0.0, "placement_method": m}
                          for n, m in (("A001.mov", "mst_root"), ("T01.WAV", "audio_match"))]}
theme = {"id": "c-leaving", "title": "Leaving", "type": "discovered", "entries": [
    {"lines": [1, 3], "group_id": "g1", "summary": "Leaving at night"},
    {"lines": [9, 10], "group_id": "g1", "summary": "Home"},
    {"lines": [12, 13], "group_id": "g1", "summary": "The empty road"}]}
hero = {"id": "hero-quotes", "title": "Hero", "type": "hero", "entries": [
    {"lines": [5, 5], "group_id": "g1", "summary": "Patience", "select_text": "Be patient.",
     "select_start": TC + 16.2, "select_end": TC + 17.0},
    {"lines": [7, 7], "group_id": "g1", "summary": "Time", "soundbite_text": "Because good things take time.",
     "soundbite_start": TC + 18.4, "soundbite_end": TC + 20.4}]}
out_dir = os.path.join(d, "Out")
request = {"groups": [group], "cards": [theme, hero], "exportDir": out_dir, "projectName": "Edges",
           "handlesFrames": 24}
os.makedirs(os.path.join(d, "scratch"))
invoke = invoker(host, scratch=os.path.join(d, "scratch"), timeout=600)
rc, out, err = invoke("generate_and_export", request, {"XDG_DATA_HOME": os.path.join(d, "data")})
check(f"the export succeeds: {err[-800:]}", rc == 0)
if rc != 0:
    sys.exit(1)
answer = json.loads(out)
fcp = fr.Document(answer["fcpxml_path"])
resolve = fr.Document(answer["resolve_path"])
premiere = xr.Document(answer["premiere_path"])

# --- string-out clips: on the camera's media clock, which is the transcript's ----------------
camera = next(i for i, a in fcp.assets.items() if a["name"] == "A001.mov")
def shipped(doc, name):
    p = doc.projects.get(name)
    check(f"{name} written", p is not None)
    return [(c.start, c.start + c.duration) for c in (p.clips if p else []) if c.ref == camera] if p else []
def inside(word, spans, tol=Fraction(1, 10**6)):
    _, s, e = word
    return any(a - tol <= TC + Fraction(s).limit_denominator(10**6) and
               TC + Fraction(e).limit_denominator(10**6) <= b + tol for a, b in spans)
def overlaps(word, spans):
    _, s, e = word
    return any(a < TC + Fraction(e).limit_denominator(10**6) and TC + Fraction(s).limit_denominator(10**6) < b
               for a, b in spans)

# Which lines each string-out must carry whole. The theme rows lose the line that stands alone
# across a pause of over 3 s after a finished sentence (lines 3 and 9), as the segment rules
# intend; every other sentence of a row ships.
WANTED = {"Leaving — All Subjects": [1, 2, 10, 12, 13], "★ Selects — All Subjects": [5],
          "★ Soundbites — All Subjects": [7]}
for doc, label in ((fcp, "fcpxml"), (resolve, "resolve")):
    for name, lines in WANTED.items():
        spans = shipped(doc, name)
        check(f"{label} {name}: clips {spans}", bool(spans))
        for n, words in enumerate(WORDS):
            for w in words:
                if overlaps(w, spans) and not inside(w, spans):
                    check(f"{label} {name}: a clip cuts {w[0]!r} of line {n} ({w[1]}–{w[2]}): {[(float(a - TC), float(b - TC)) for a, b in spans]}", False)
                if LINES[n][0] and overlaps(w, spans):
                    check(f"{label} {name}: the interviewer's {w[0]!r} of line {n} ships: {[(float(a - TC), float(b - TC)) for a, b in spans]}", False)
                if n in lines and not inside(w, spans):
                    check(f"{label} {name}: {w[0]!r} of line {n} is lost: {[(float(a - TC), float(b - TC)) for a, b in spans]}", False)

# --- the _BINS clips lie inside their media -------------------------------------------------
bins = [c for ev in fcp.root.iter("event") if ev.get("name") == "_BINS" for c in ev]
check(f"_BINS holds the rows: {len(bins)}", len(bins) >= 4)
for el in bins:
    clip = fr.EventClip(el)
    for c in [clip.primary] + clip.lanes:
        a = fcp.assets[c.ref]
        check(f"_BINS {clip.name}: {c.name} [{float(c.start)}, {float(c.start + c.duration)}] inside "
              f"[{float(a['start'])}, {float(a['start'] + a['duration'])}]",
              a["start"] <= c.start and c.start + c.duration <= a["start"] + a["duration"])

# --- Full Transcript markers: at their word, inside the timeline, alike everywhere -----------
want = {f"{'INT' if iv else 'ANA'}: {t}": round((s) * RATE) for iv, t, s, _ in LINES}
def marker_frames(doc, label):
    p = doc.projects.get("Ana — Full Transcript")
    check(f"{label} Full Transcript written", p is not None)
    if p is None:
        return {}
    frame = Fraction(1, RATE)
    for m in p.markers:
        check(f"{label} marker {m.value!r} at {m.start} inside [0, {p.duration})", 0 <= m.start < p.duration)
    return {m.value: int(m.start / frame) for m in p.markers}
for doc, label in ((fcp, "fcpxml"), (resolve, "resolve")):
    check(f"{label} markers at their words: {marker_frames(doc, label)}", marker_frames(doc, label) == want)
seq = premiere.sequence("Ana — Full Transcript")
check("xmeml Full Transcript written", seq is not None)
if seq is not None:
    got = {m["name"]: m["in"] for m in seq.markers}
    check(f"xmeml markers at their words: {got}", got == want)
    check("xmeml markers inside the sequence", all(0 <= m["in"] < seq.duration for m in seq.markers))
folder = os.path.join(out_dir, "DaVinciResolve", "markers")
named = [f for f in os.listdir(folder) if f.endswith("_Transcript_Ana_markers.edl")]
check(f"transcript EDL written: {sorted(os.listdir(folder))}", len(named) == 1)
edl = os.path.join(folder, named[0] if named else "none")
if os.path.isfile(edl):
    p = subprocess.run([sys.executable, os.path.join(src, "tests/export/support/marker_edl_read.py"), src, edl,
                        str(RATE), "Ana — Full Transcript"], capture_output=True, text=True)
    rows = [l.split("\t") for l in p.stdout.splitlines()[1:]]
    got = sorted(int(r[0]) for r in rows)
    check(f"EDL markers at their words: {got}", got == sorted(want.values()))

print(f"export edges: {len(fails)} failed")
sys.exit(1 if fails else 0)
PY
