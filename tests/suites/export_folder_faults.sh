#!/usr/bin/env bash
# An export folder under the faults a careful editor's machine meets: the test host killed while
# it writes the tracks, while it writes the documents and at each move into place; a move that
# fails; a second export while one runs; media lying among the export's own tracks; a folder in
# the way of a marker list and a track folder the editor may not write; staging folders that
# this program did not make; and a disk that fills during the export. The previous export stays
# whole, or the new one is whole; never a mix, never half a file, and no file the export reads is
# lost or changed. Also: a subject name holding a line end cannot forge a log line.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import json, os, re, shutil, signal, subprocess, sys, urllib.parse
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
from invoke_kit import check, fails
from export_folder_kit import digests, export_files, staging_left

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


SOURCES = [os.path.join(media, "A001.mov"), os.path.join(media, "T01.WAV")]
SOURCES_BEFORE = digests(SOURCES)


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


def last_line(err):
    return err.strip().splitlines()[-1] if err.strip() else ""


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

# --- killed while it moves the new export in ------------------------------------------------------
# Each rename that moves a file of the export folder is a point to be killed at (strace kills the
# run at its k-th rename: the event itself, not a clock). The next run finishes what the killed
# one moved, whole; the sources are never touched.
def traced(args, *strace_args):
    path = os.path.join(d, "args.json")
    with open(path, "w") as f:
        json.dump(args, f)
    return subprocess.run(["strace", "-f", "-qq", *strace_args, host, "invoke", "generate_and_export", "@" + path],
                          capture_output=True, text=True, env=ENV, timeout=600)


def moves(args):
    """The 1-based numbers, among the renames of the thread that moves the export, of the renames
    that touch the export folder itself rather than only the staging folder."""
    log = os.path.join(d, "renames.txt")
    traced(args, "-o", log, "-e", "trace=rename", "-e", "signal=none")
    seen, out = {}, []
    for line in open(log):
        m = re.match(r'(\d+) +rename\("([^"]*)", "([^"]*)"\) = 0', line)
        if not m:
            continue
        pid, a, b = m.groups()
        seen[pid] = seen.get(pid, 0) + 1
        if not (".tobrel-export-" in a and ".tobrel-export-" in b) and a.startswith(folder + "/"):
            out.append((pid, seen[pid]))
    pids = {p for p, _ in out}
    return [n for _, n in out] if len(pids) == 1 else []


# strace needs to trace its child, which some containers forbid.
have_strace = shutil.which("strace") and subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "true"],
                                                        capture_output=True).returncode == 0
if not have_strace:
    print("SKIP: no strace that may trace here, to kill the run at a rename")
else:
    rc, _, err = export(request(folder, 24))
    check(f"the folder holds the old export again: {err[-300:]}", rc == 0 and export_files(folder) == old)
    points = moves(request(folder, 12))
    check(f"the moves were seen: {points}", len(points) >= 8)
    rc, _, err = export(request(folder, 24))
    for k in sorted({points[0], points[1], points[len(points) // 2], points[-2], points[-1]} if points else []):
        p = traced(request(folder, 12), "-o", "/dev/null", "-e", "trace=rename", "-e", "signal=none", "-e",
                   f"inject=rename:signal=KILL:when={k}")
        check(f"killed at rename {k}: {p.returncode} {p.stderr[-200:]}", p.returncode != 0)
        check(f"killed at rename {k}: the media as it was", digests(SOURCES) == SOURCES_BEFORE)
        # The next run finishes the killed one before its own work: stopped at its first track, the
        # folder shows what the killed run left, finished.
        check(f"killed at rename {k}: the next run reached the tracks", kill_at(request(folder, 24), "bwf"))
        check(f"killed at rename {k}: the killed run's export is whole",
              export_files(folder) == new or print(sorted(set(export_files(folder).items()) ^ set(new.items()))))
        rc, _, err = export(request(folder, 24))
        check(f"killed at rename {k}: then an export replaces it whole: {err[-300:]}",
              rc == 0 and export_files(folder) == old and staging_left(folder) == [])

    # A move that fails where nothing could be seen in the way (the disk answers an error): the
    # moves before it are put back and the previous export stands byte for byte.
    for k in sorted({points[1], points[len(points) // 2], points[-1]} if points else []):
        p = traced(request(folder, 12), "-o", "/dev/null", "-e", "trace=rename", "-e", "signal=none", "-e",
                   f"inject=rename:error=EIO:when={k}")
        check(f"rename {k} fails: the export fails, naming the file: {last_line(p.stderr)}",
              p.returncode == 1 and last_line(p.stderr).startswith("Failed to move the new export into place: " + folder)
              and last_line(p.stderr).endswith(": Input/output error"))
        check(f"rename {k} fails: the previous export byte for byte, nothing beside it",
              export_files(folder) == old and staging_left(folder) == [])
    # Every rename from there on fails too, so nothing can be put back: the staging folder keeps it
    # all, and the next run finishes the new export whole.
    if points:
        p = traced(request(folder, 12), "-o", "/dev/null", "-e", "trace=rename", "-e", "signal=none", "-e",
                   f"inject=rename:error=EIO:when={points[len(points) // 2]}+")
        check(f"nothing can be put back: the export fails, saying where it is kept: {last_line(p.stderr)}",
              p.returncode == 1 and "what could not be put back is kept in " + folder + "/.tobrel-export-" in
              last_line(p.stderr) and len(staging_left(folder)) == 1)
        check("nothing can be put back: the next run finishes the new export", kill_at(request(folder, 24), "bwf")
              and export_files(folder) == new)
        rc, _, err = export(request(folder, 24))
        check(f"and an export after it replaces it whole: {err[-300:]}",
              rc == 0 and export_files(folder) == old and staging_left(folder) == [])

# --- a second export into the folder while one runs --------------------------------------------------
before_second = export_files(folder)
first = start(request(folder, 12))
held = False
for line in first.stderr:
    if line.startswith("event export-progress ") and json.loads(line[len("event export-progress "):])["phase"] == "bwf":
        first.send_signal(signal.SIGSTOP)  # holds the folder, half way through its tracks
        held = True
        break
check("the first export reached its tracks", held)
rc, _, err = export(request(folder, 24))
check(f"the second export is refused: {err.strip().splitlines()[-1:]}",
      rc == 1 and err.strip().splitlines()[-1] ==
      f"Another export into {folder} is still running; try again when it has finished")
check("and touches nothing", export_files(folder) == before_second)
first.send_signal(signal.SIGCONT)
_, rest = first.communicate(timeout=600)
check(f"the first export finishes whole: {rest[-300:]}", first.returncode == 0 and export_files(folder) == new)
check("the media as it was", digests(SOURCES) == SOURCES_BEFORE)

# --- media that lies where the export keeps its own tracks ---------------------------------------
# An earlier export's tracks brought back as media, or a folder the editor laid out so: a broadcast
# WAV the export splits, a plain recording the timelines name, and a track under the very name
# the new export's track takes. The export reads them all and loses or changes none of them.
inside = os.path.join(d, "Tobrel_Inside")
laid = os.path.join(inside, "_AudioTracks", "Ana")
os.makedirs(laid)
shutil.copy(os.path.join(media, "T01.WAV"), os.path.join(laid, "T01.WAV"))
run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=550:d=4:sample_rate=48000", "-c:a", "pcm_s16le",
    os.path.join(laid, "T02.WAV"))
shutil.copy(os.path.join(laid, "T02.WAV"), os.path.join(laid, "T01_Ch2.wav"))
sources = [os.path.join(media, "A001.mov"), os.path.join(laid, "T01.WAV"), os.path.join(laid, "T02.WAV"),
           os.path.join(laid, "T01_Ch2.wav")]


def at(path, kind, tracks, rate=None, bwf=False):
    return dict(file(os.path.basename(path), kind, tracks, rate, bwf), path=path)


laid_group = dict(group, subject_name="Ana",
                  files=[at(sources[0], "video", 1, 25.0), at(sources[1], "audio", 2, None, True),
                         at(sources[2], "audio", 1), at(sources[3], "audio", 1)],
                  file_offsets=[{"file_path": s, "offset_ms": 0.0} for s in sources])
laid_request = {"groups": [laid_group], "cards": [card], "exportDir": inside, "projectName": "P", "handlesFrames": 24}


def named_media(folder):
    """Every media file the written timelines point at, from the Final Cut and the Premiere documents."""
    names = set()
    for doc in ("FinalCutPro/Tobrel_Inside.fcpxml", "Premiere/Tobrel_Inside_premiere.xml"):
        text = open(os.path.join(folder, doc)).read()
        names |= {urllib.parse.unquote(u) for u in re.findall(r'(?:src="|<pathurl>)file://(?:localhost)?([^"<]+)', text)}
    return names


before = digests(sources)
for round_ in (1, 2):  # the second export finds the first one's tracks beside the media
    rc, out, err = export(laid_request)
    check(f"media among the tracks, export {round_} succeeds: {err[-300:]}", rc == 0)
    check(f"export {round_}: every file it reads is still there, unchanged: {digests(sources)}",
          digests(sources) == before)
    if rc == 0:
        named = named_media(inside)
        # The split roll is named by its tracks, the rest by their own paths.
        check(f"export {round_}: the timelines name the media: {sorted(named)}",
              {sources[0], sources[2], sources[3]} <= named)
        check(f"export {round_}: every file the timelines name exists: {sorted(n for n in named if not os.path.isfile(n))}",
              all(os.path.isfile(n) for n in named))
        tracks = json.loads(out)["audio_track_count"]
        check(f"export {round_}: the roll still gives its two tracks: {tracks}", tracks == 2)


# --- a failed export leaves the previous one byte for byte ----------------------------------------
def snapshot(folder):
    """The export folder as the editor sees it: every file with its bytes, and every folder."""
    files, dirs = {}, set()
    for root, ds, names in os.walk(folder):
        dirs |= {os.path.relpath(os.path.join(root, x), folder) for x in ds}
        for n in names:
            p = os.path.join(root, n)
            files[os.path.relpath(p, folder)] = open(p, "rb").read() if os.path.isfile(p) else None
    return files, dirs


whole = os.path.join(d, "Tobrel_Whole")
rc, _, err = export(request(whole, 24))
check(f"an export to fail over: {err[-300:]}", rc == 0)
marker_list = os.path.join(whole, "DaVinciResolve", "markers", "Tobrel_Whole_resolve_Selects_markers.edl")
os.remove(marker_list)
os.makedirs(os.path.join(marker_list, "kept"))
kept = snapshot(whole)
rc, _, err = export(request(whole, 12))
check(f"a folder where a marker list goes fails the export, naming it: {last_line(err)}",
      rc == 1 and last_line(err) == f"Failed to move the new export into place: {marker_list}: Is a directory")
check("and leaves the previous export byte for byte", snapshot(whole) == kept)
check(f"with nothing of the failed run beside it: {staging_left(whole)}", staging_left(whole) == [])

# A track folder the editor may not write, as an ordinary user: root writes anywhere, so as root
# the export runs as a throwaway user of its own.
NOBODY = None
if os.geteuid() == 0:
    import pwd
    NOBODY = next(u for u in range(61000 + os.getpid() % 1000, 65000) if not any(x.pw_uid == u for x in pwd.getpwall()))
user_home = os.path.join(d, "user")
os.makedirs(user_home)
os.chmod(d, 0o711)
if NOBODY is not None:
    os.chown(user_home, NOBODY, NOBODY)


def export_as_user(args):
    path = os.path.join(user_home, "args.json")
    with open(path, "w") as f:
        json.dump(args, f)
    cmd = [host, "invoke", "generate_and_export", "@" + path]
    if NOBODY is not None:
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"] + cmd
    env = dict(os.environ, HOME=user_home, XDG_DATA_HOME=os.path.join(user_home, "data"),
               XDG_CACHE_HOME=os.path.join(user_home, "cache"))
    p = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=600)
    return p.returncode, p.stdout, p.stderr


def unwritable_track_folder():
    mine = os.path.join(user_home, "Tobrel_Mine")
    if NOBODY is not None and subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                              "--", "test", "-x", host]).returncode != 0:
        print("SKIP: another user cannot run the test host from where it was built")
        return
    rc, _, err = export_as_user(request(mine, 24))
    check(f"an ordinary user's export: {err[-300:]}", rc == 0)
    root = os.path.join(mine, "_AudioTracks")
    track_folders = [os.path.join(root, x) for x in os.listdir(root)] if os.path.isdir(root) else []
    check(f"it made one track folder: {track_folders}", len(track_folders) == 1)
    if len(track_folders) != 1:
        return
    os.chmod(track_folders[0], 0o555)
    kept = snapshot(mine)
    rc, _, err = export_as_user(request(mine, 12))
    check(f"a track folder the editor may not write fails the export, naming it: {last_line(err)}",
          rc == 1 and last_line(err).startswith("Failed to move the new export into place: " + track_folders[0]) and
          last_line(err).endswith(": Permission denied"))
    check("and leaves the previous export byte for byte", snapshot(mine) == kept)
    check(f"with nothing of the failed run beside it: {staging_left(mine)}", staging_left(mine) == [])
    os.chmod(track_folders[0], 0o755)
    rc, _, err = export_as_user(request(mine, 12))
    check(f"once the folder may be written the export replaces the old one: {last_line(err)}",
          rc == 0 and snapshot(mine) != kept)


unwritable_track_folder()

# --- a staging folder that this program did not make is left alone ---------------------------------
# Each is planted in an export folder; the next export finishes none of them: nothing outside moves
# in, nothing outside is lost, the planted folder stays, and the export names it in a warning.
planted_dir = os.path.join(d, "Tobrel_Planted")
outside = os.path.join(d, "outside")
os.makedirs(outside)


def plant(name, build):
    folder = os.path.join(planted_dir, ".tobrel-export-" + name)
    build(folder)
    return folder


def linked_subfolder(f):
    os.makedirs(f)
    os.symlink(outside, os.path.join(f, "FinalCutPro"))
    open(os.path.join(f, ".whole"), "w").write("FinalCutPro/secret.fcpxml\n")


def linked_folder(f):
    open(os.path.join(outside, ".whole"), "w").write("secret.fcpxml\n")
    os.symlink(outside, f)


def linked_file(f):
    os.makedirs(os.path.join(f, "FinalCutPro"))
    os.symlink(os.path.join(outside, "secret.fcpxml"), os.path.join(f, "FinalCutPro", "secret.fcpxml"))
    open(os.path.join(f, ".whole"), "w").write("FinalCutPro/secret.fcpxml\n")


def climbing_list(f):
    os.makedirs(f)
    open(os.path.join(f, ".whole"), "w").write("../../outside/secret.fcpxml\nFinalCutPro/../../../outside/secret.fcpxml\n")


def linked_list(f):
    os.makedirs(f)
    open(os.path.join(outside, "list"), "w").write("secret.fcpxml\n")
    os.symlink(os.path.join(outside, "list"), os.path.join(f, ".whole"))


def no_marker(f):
    os.makedirs(os.path.join(f, "FinalCutPro"))
    open(os.path.join(f, "FinalCutPro", "planted.fcpxml"), "w").write("planted timeline")
    open(os.path.join(f, ".whole"), "w").write("FinalCutPro/planted.fcpxml\n")


rc, _, err = export(request(planted_dir, 24))
check(f"an export to plant in: {err[-300:]}", rc == 0)
for name, build in [("linked-subfolder", linked_subfolder), ("linked-folder", linked_folder),
                    ("linked-file", linked_file), ("climbing-list", climbing_list), ("linked-list", linked_list),
                    ("no-marker", no_marker)]:
    with open(os.path.join(outside, "secret.fcpxml"), "w") as f:
        f.write("the editor's own file")
    folder = plant(name, build)
    outside_before = snapshot(outside)
    rc, out, err = export(request(planted_dir, 24))
    check(f"{name}: the export succeeds: {err[-300:]}", rc == 0)
    warnings = json.loads(out)["warnings"] if rc == 0 else []
    check(f"{name}: nothing outside moved or changed", snapshot(outside) == outside_before)
    check(f"{name}: nothing of it moved in: {sorted(export_files(planted_dir))}",
          not any("secret" in x or "planted" in x for x in export_files(planted_dir)))
    check(f"{name}: the planted folder is left as it was", os.path.lexists(folder))
    check(f"{name}: a warning names it: {[w for w in warnings if 'tobrel-export' in w]}",
          any(folder in w for w in warnings))
    if os.path.islink(folder) or os.path.isfile(folder):
        os.remove(folder)
    elif os.path.isdir(folder):
        shutil.rmtree(folder)
    for x in os.listdir(outside):
        os.remove(os.path.join(outside, x))
    for x in export_files(planted_dir):  # what a case let in stays out of the next one
        if "secret" in x or "planted" in x:
            os.remove(os.path.join(planted_dir, x))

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
