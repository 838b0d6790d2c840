#!/usr/bin/env bash
# An export folder under the faults a careful editor's machine meets: the test host killed while
# it writes the tracks and while it writes the documents, and a disk that fills during the
# export. The previous export stays whole, or the new one is whole; never a mix, never half a
# file. Also: a subject name holding a line end cannot forge a log line.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import hashlib, json, os, signal, subprocess, sys
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
from invoke_kit import check, fails

ENV = dict(os.environ, XDG_DATA_HOME=os.path.join(d, "data"))
media = os.path.join(d, "media")
os.makedirs(media)


def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=4", "-f", "lavfi", "-i",
    "sine=f=440:d=4:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "aac", "-timecode", "01:00:00:00",
    os.path.join(media, "A001.mov"))
run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=220:d=4:sample_rate=48000", "-f", "lavfi", "-i",
    "sine=f=330:d=4:sample_rate=48000", "-filter_complex", "[0:a][1:a]amerge=inputs=2[m]", "-map", "[m]",
    "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=172800000", os.path.join(media, "T01.WAV"))


def file(name, kind, tracks, rate=None, bwf=False):
    return {"path": os.path.join(media, name), "filename": name, "file_type": kind, "duration_secs": 4.0,
            "frame_rate": rate, "resolution": "160x90" if kind == "video" else None, "timecode_start": "01:00:00:00",
            "audio_track_count": tracks, "is_bwf": bwf, "lane_id": name[:4]}


FORGED = "Ana\n[SOUNDBITE] forged entry"
words = "my grandmother opened the cafe".split()
group = {"id": "g1", "subject_name": FORGED, "short_code": "AN",
         "files": [file("A001.mov", "video", 1, 25.0), file("T01.WAV", "audio", 2, None, True)],
         "transcript": {"status": "complete", "lines": [
             {"start_secs": 3600.5, "end_secs": 3602.5, "text": " ".join(words), "speaker": "SPEAKER_01",
              "is_interviewer": False,
              "words": [{"text": w, "start_secs": 3600.5 + i * 0.4, "end_secs": 3600.8 + i * 0.4}
                        for i, w in enumerate(words)]}]},
         "file_offsets": [{"file_path": os.path.join(media, n), "offset_ms": 0.0} for n in ("A001.mov", "T01.WAV")]}
card = {"id": "hero-quotes", "title": "Hero", "type": "hero", "entries": [
    {"lines": [0, 0], "group_id": "g1", "soundbite_text": "my grandmother opened the cafe", "soundbite_start": 3600.5,
     "soundbite_end": 3602.4, "summary": "The cafe"}]}


def request(folder, handles):
    return {"groups": [group], "cards": [card], "exportDir": folder, "projectName": "P", "handlesFrames": handles}


def start(args):
    path = os.path.join(d, "args.json")
    with open(path, "w") as f:
        json.dump(args, f)
    return subprocess.Popen([host, "invoke", "generate_and_export", "@" + path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=ENV)


def export(args):
    p = start(args)
    out, err = p.communicate(timeout=600)
    return p.returncode, out, err


def kill_at(args, phase):
    """Starts an export and kills it at the first progress event of `phase`: the event, not a clock."""
    p = start(args)
    seen = False
    for line in p.stderr:
        if line.startswith("event export-progress ") and json.loads(line[len("event export-progress "):])["phase"] == phase:
            p.send_signal(signal.SIGKILL)
            seen = True
            break
    p.wait(timeout=600)
    return seen


def export_files(folder):
    """The export's own files (the staging folders aside) with their digests."""
    out = {}
    for root, dirs, names in os.walk(folder):
        dirs[:] = [x for x in dirs if not x.startswith(".tobrel-export-")]
        for n in names:
            p = os.path.join(root, n)
            out[os.path.relpath(p, folder)] = hashlib.sha256(open(p, "rb").read()).hexdigest()
    return out


def staging_left(folder):
    return [x for x in os.listdir(folder) if x.startswith(".tobrel-export-")]


# --- a whole export, and its log ----------------------------------------------------------------
folder = os.path.join(d, "Tobrel_Reel")
rc, out, err = export(request(folder, 24))
check(f"the first export succeeds: {err[-400:]}", rc == 0)
old = export_files(folder)
check(f"it holds documents and tracks: {sorted(old)}",
      "FinalCutPro/Tobrel_Reel.fcpxml" in old and any(k.startswith("_AudioTracks/") for k in old))
bites = [l for l in err.splitlines() if l.startswith("[SOUNDBITE]")]
check(f"soundbite lines with the name escaped: {bites}",
      bites and all("Ana\\n[SOUNDBITE] forged entry" in b for b in bites))
check("no forged line", not any(l.startswith("[SOUNDBITE] forged") for l in err.splitlines()))

# --- killed while the tracks are written: the previous export as it was -----------------------
check("the run reached the tracks", kill_at(request(folder, 12), "bwf"))
check("killed in the tracks: the previous export is whole", export_files(folder) == old)

# --- killed once the documents are being written: the old export or the new, never a mix --------
check("the run reached the writing", kill_at(request(folder, 12), "writing"))
after_kill = export_files(folder)
# Killed while it moved the files in, a run leaves its whole export recorded for the next run to finish.
moving = any(os.path.exists(os.path.join(folder, x, ".whole")) for x in staging_left(folder))
rc, out, err = export(request(folder, 12))
check(f"the next export succeeds: {err[-400:]}", rc == 0)
new = export_files(folder)
check("the new export differs from the old", new != old)
check(f"killed in the writing: one whole export ({len(after_kill)} files)", after_kill in (old, new) or moving)
check(f"what the killed runs left is gone: {staging_left(folder)}", staging_left(folder) == [])

# --- a disk that fills during the export ----------------------------------------------------------
FULL = r'''
import json, os, subprocess, sys
host, d, args_old, args_new = sys.argv[1:5]
disk = os.path.join(d, "disk")
os.makedirs(disk, exist_ok=True)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", disk], check=True)
env = dict(os.environ, XDG_DATA_HOME=os.path.join(d, "data"))
def export(args):
    path = os.path.join(d, "args-full.json")
    json.dump(json.loads(args), open(path, "w"))
    p = subprocess.run([host, "invoke", "generate_and_export", "@" + path], capture_output=True, text=True, env=env)
    return p.returncode, p.stderr.strip().splitlines()[-1] if p.stderr.strip() else ""
def files(folder):
    out = {}
    for root, dirs, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            out[os.path.relpath(p, folder)] = open(p, "rb").read()
    return out
folder = os.path.join(disk, "Tobrel_Full")
rc1, _ = export(args_old.replace("@FOLDER@", folder))
before = files(folder)
filler = os.path.join(disk, "filler")
with open(filler, "wb") as f:
    try:
        while True:
            f.write(b"\0" * 65536)
            f.flush()
    except OSError:
        pass
rc2, err2 = export(args_new.replace("@FOLDER@", folder))
after = files(folder)
os.remove(filler)
rc3, _ = export(args_new.replace("@FOLDER@", folder))
print(json.dumps({"rc1": rc1, "rc2": rc2, "err2": err2, "same": after == before, "count": len(before),
                  "left": [x for x in os.listdir(folder) if x.startswith(".")], "rc3": rc3,
                  "replaced": files(folder) != before}))
subprocess.run(["umount", disk])
'''
a_old = json.dumps(request("@FOLDER@", 24))
a_new = json.dumps(request("@FOLDER@", 12))
p = subprocess.run(["unshare", "-rm", "/usr/bin/python3", "-c", FULL, host, d, a_old, a_new], capture_output=True,
                   text=True, timeout=900)
if p.returncode != 0 and "mount" in p.stderr:
    print("SKIP: a disk of our own cannot be mounted here:", p.stderr.strip()[-200:])
else:
    r = json.loads(p.stdout.strip().splitlines()[-1]) if p.stdout.strip() else {}
    print("full disk:", r.get("err2"))
    check(f"full disk: {r} {p.stderr[-300:]}", r.get("rc1") == 0 and r.get("count", 0) > 5)
    check(f"a full disk fails the export, naming the file: {r.get('err2')}",
          r.get("rc2") == 1 and r.get("err2", "").startswith("Failed to") and "No space left on device" in r.get("err2", ""))
    check("and leaves the previous export as it was, with nothing half-written beside it",
          r.get("same") is True and r.get("left") == [])
    check("with room again the export replaces it", r.get("rc3") == 0 and r.get("replaced") is True)

print(f"export folder faults: {len(fails)} failed")
sys.exit(1 if fails else 0)
PY
