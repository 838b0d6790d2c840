#!/usr/bin/env bash
# generate_and_export through tobrel-testhost: its refusals in invoke mode, a whole export over
# generated media (two timecoded cameras, a 3-channel broadcast WAV with spoken words), and, in
# one HTTP host whose failure slot lives across calls, the stopping failures and their sealed
# records.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import json, os, re, socket, subprocess, sys, time, urllib.request, urllib.error
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
sys.path.insert(0, os.path.join(src, "tests/export/support"))
from invoke_kit import check, fails, invoker, pairs

subprocess.run(["age-keygen", "-o", os.path.join(d, "key.txt")], check=True, capture_output=True)
recipient = re.search(r"# public key: (\S+)", open(os.path.join(d, "key.txt")).read()).group(1)
ENV = {"XDG_DATA_HOME": os.path.join(d, "data"), "TOBREL_TESTHOST_DIAGNOSTICS_RECIPIENT": recipient}
os.makedirs(os.path.join(d, "scratch"))
invoke = invoker(host, scratch=os.path.join(d, "scratch"), timeout=600)
DIAG = os.path.join(d, "data", "com.velmora.tobrel", "diagnostics")


def unseal(path):
    p = subprocess.run(["age", "-d", "-i", os.path.join(d, "key.txt"), path], capture_output=True)
    return p.stdout.decode("utf-8") if p.returncode == 0 else None


# --- refusals ------------------------------------------------------------------------------
def refusal(args, want):
    rc, out, err = invoke("generate_and_export", args, ENV)
    check(f"refused {want!r}: {rc} {err!r}", rc == 1 and err == want and out == "")

refusal({"projectName": "P"},
        "invalid args `exportDir` for command `generate_and_export`: command generate_and_export missing required key exportDir")
refusal({"exportDir": os.path.join(d, "never")},
        "invalid args `projectName` for command `generate_and_export`: command generate_and_export missing required key projectName")
check("a refused export makes no folder", not os.path.exists(os.path.join(d, "never")))
rc, out, err = invoke("generate_and_export", {"exportDir": os.path.join(d, "never"), "projectName": "P", "handlesFrames": 24.0}, ENV)
check(f"handlesFrames 24.0 refused: {err}", rc == 1 and err.startswith("invalid args `handlesFrames` for command `generate_and_export`: "))
check("nothing made on a refusal", not os.path.exists(os.path.join(d, "never")))
small = os.path.join(d, "small")
rc, out, err = invoke("generate_and_export", {"exportDir": small, "projectName": "P", "handlesFrames": 24, "somethingElse": [1]}, ENV)
check(f"handlesFrames 24 and an unknown key accepted: {rc} {err[-300:]}", rc == 0)

# --- a whole export over generated media ------------------------------------------------------
media = os.path.join(d, "media")
os.makedirs(media)
def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)
for name, tc in (("A001.mov", "01:00:00:00"), ("B001.mov", "01:00:00:12")):
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=8", "-f", "lavfi", "-i",
        "sine=f=440:d=8:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "aac", "-timecode", tc, os.path.join(media, name))
run("espeak-ng", "-w", os.path.join(d, "speech.wav"), "my grandmother opened the cafe in nineteen sixty two")
run("ffmpeg", "-nostdin", "-y", "-i", os.path.join(d, "speech.wav"), "-f", "lavfi", "-i", "sine=f=220:d=8:sample_rate=48000",
    "-f", "lavfi", "-i", "aevalsrc=0:s=48000:d=8", "-filter_complex",
    "[0:a]aresample=48000,adelay=1000,apad=whole_dur=8,aformat=sample_fmts=fltp:channel_layouts=mono[s];"
    "[1:a]aformat=sample_fmts=fltp:channel_layouts=mono[b];[2:a]aformat=sample_fmts=fltp:channel_layouts=mono[c];"
    "[s][b][c]amerge=inputs=3[m]", "-map", "[m]",
    "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=172800000", os.path.join(media, "T01.WAV"))
words = "My grandmother opened the cafe in nineteen sixty two".split()
line_words = [{"text": w, "start_secs": 3601.0 + i * 0.35, "end_secs": 3601.0 + i * 0.35 + 0.3} for i, w in enumerate(words)]
def file(name, kind, tracks, rate=None, bwf=False):
    return {"path": os.path.join(media, name), "filename": name, "file_type": kind, "duration_secs": 8.0,
            "frame_rate": rate, "resolution": "160x90" if kind == "video" else None, "timecode_start": "01:00:00:00",
            "audio_track_count": tracks, "is_bwf": bwf, "lane_id": name[:4]}
group = {"id": "g1", "subject_name": "Ana", "short_code": "AN",
         "files": [file("A001.mov", "video", 1, 25.0), file("B001.mov", "video", 1, 25.0), file("T01.WAV", "audio", 3, None, True)],
         "transcript": {"status": "complete", "lines": [
             {"start_secs": 3601.0, "end_secs": 3604.2, "text": " ".join(words), "speaker": "SPEAKER_01", "is_interviewer": False,
              "words": line_words}]},
         "file_offsets": [{"file_path": os.path.join(media, n), "offset_ms": 0.0} for n in ("A001.mov", "B001.mov", "T01.WAV")]}
card = {"id": "hero-quotes", "title": "Hero", "type": "hero", "entries": [
    {"lines": [0, 0], "group_id": "g1", "soundbite_text": "my grandmother opened the cafe", "soundbite_start": 3601.0,
     "soundbite_end": 3602.6, "summary": "The cafe's start"}]}
out_dir = os.path.join(d, "Out")
request = {"groups": [group], "cards": [card], "exportDir": out_dir, "projectName": "Q3 Review: Part 2/3"}
rc, out, err = invoke("generate_and_export", request, ENV)
check(f"the export succeeds: {err[-500:]}", rc == 0)
answer = pairs(out) if rc == 0 else []
keys = [k for k, _ in answer]
check(f"answer keys in order: {keys}", keys == ["fcpxml_path", "resolve_path", "premiere_path", "report_path", "warnings",
                                               "diagnostics_path", "marker_edl_count", "audio_track_count",
                                               "audio_folder_count", "timeline_count", "events", "shipped_rows"])
a = json.loads(out) if rc == 0 else {}
ORDER = ["bwf", "audio_tails", "build", "audit_text", "audit_audio", "writing"]
phases = [json.loads(l[len("event export-progress "):])["phase"] for l in err.splitlines() if l.startswith("event export-progress ")]
check(f"progress in phase order: {phases}", phases and [ORDER.index(p) for p in phases] == sorted(ORDER.index(p) for p in phases))
check("every phase reported", {"bwf", "build", "writing"} <= set(phases))
if a:
    base = os.path.basename(a["report_path"])[:-len("_report.txt")]
    check(f"base name {base}", re.fullmatch(r"Tobrel_Q3_Review__Part_2_3_\d{4}-\d\d-\d\d", base) is not None)
    for sub in ("FinalCutPro", "DaVinciResolve", "DaVinciResolve/markers", "Premiere", "_AudioTracks"):
        check(f"{sub}/ written", os.path.isdir(os.path.join(out_dir, sub)))
    check("_routing.json", os.path.isfile(os.path.join(out_dir, "DaVinciResolve", "_routing.json")))
    tracks = [os.path.join(r, f) for r, _, fs in os.walk(os.path.join(out_dir, "_AudioTracks")) for f in fs]
    check(f"track counts match the disk: {a['audio_track_count']} {tracks}", a["audio_track_count"] == len(tracks) == 3)
    check("track folders", a["audio_folder_count"] == len({os.path.dirname(t) for t in tracks}))
    edls = os.listdir(os.path.join(out_dir, "DaVinciResolve", "markers"))
    check(f"marker count matches the disk: {edls}", a["marker_edl_count"] == len(edls) >= 1)
    dtd = os.path.join(src, "../shared/ref/fcpxml/FCPXMLv1_10.dtd")
    if not os.path.exists(dtd):
        dtd = "/work/shared/ref/fcpxml/FCPXMLv1_10.dtd"
    for doc in (a["fcpxml_path"], a["resolve_path"]):
        p = subprocess.run(["xmllint", "--noout", "--dtdvalid", dtd, doc], capture_output=True, text=True)
        check(f"{doc} valid: {p.stderr}", p.returncode == 0)
    p = subprocess.run(["xmllint", "--noout", a["premiere_path"]], capture_output=True, text=True)
    check(f"premiere well formed: {p.stderr}", p.returncode == 0)
    p = subprocess.run([sys.executable, os.path.join(src, "tests/export/support/xmeml_reread.py"), a["premiere_path"]],
                       capture_output=True, text=True)
    check(f"xmeml re-read: {p.stdout}{p.stderr}", p.returncode == 0)
    # The report's figures, read against the written Final Cut document.
    fcp_text = open(a["fcpxml_path"], encoding="utf-8").read()
    projects = re.findall(r'<project name="([^"]*)"', fcp_text)
    report = open(a["report_path"], encoding="utf-8").read()
    shipped = report.split("WHAT SHIPPED\n")[1].split("\n\n")[0].splitlines()[1:]
    totals = [int(m.group(1)) for l in shipped if (m := re.match(r"\s*(\d+)  timelines in all", l))]
    total = totals[0] if len(totals) == 1 else -1
    rows = [(int(m.group(1)), m.group(2)) for l in shipped if (m := re.match(r"\s+(\d+)  (.+)$", l)) and "timelines in all" not in l]
    check(f"the report's total is the document's: {total} {len(projects)} {a['timeline_count']} {rows}",
          total == len(projects) == a["timeline_count"] == sum(n for n, _ in rows))
    check(f"shipped rows as the report lists them: {a['shipped_rows']}", [tuple(r) for r in a["shipped_rows"]] == rows)
    check("no Anchors row without an Anchors timeline", ("Anchors — All Themes" in report) == ("Anchors — All Themes" in projects))
    markers = fcp_text.count("<marker ")
    marked = report.split("MARKERS\n")[1].split("\n\n")[0]
    check(f"markers counted: {markers} {marked!r}",
          (f"{markers:,} markers on the timelines" in marked) if markers else "Nothing is marked" in marked)
    text = open(os.path.join(out_dir, "_manifest.json"), encoding="utf-8").read()
    check("manifest sorted and indented", text == json.dumps(json.loads(text), sort_keys=True, indent=2, ensure_ascii=False))
    m = json.loads(text)
    check("manifest counts", m["schema"] == 1 and m["hero_handles_frames"] == 24 and m["hero_soundbites"]["count"] == 1)
    body = unseal(a["diagnostics_path"]) or ""
    check(f"diagnostics record opens: {a['diagnostics_path']}", "Ana" in body)
    check("diagnostics named after the report", os.path.basename(a["diagnostics_path"]) == base + "_diagnostics.age")
    env = dict(os.environ, PYTHONPATH=os.path.join(src, "tests/fixtures/fake_resolve"),
               FAKE_RESOLVE_CONFIG="{}", FAKE_RESOLVE_RECORD=os.path.join(d, "record.txt"), TMPDIR=d)
    p = subprocess.run([sys.executable, os.path.join(src, "src/commands/resolve/resolve_setup.py"),
                        os.path.join(out_dir, "DaVinciResolve")], capture_output=True, text=True, env=env, timeout=120)
    check("the Resolve document holds projects", "<project " in open(a["resolve_path"], encoding="utf-8").read())
    check(f"resolve_setup.py builds the timelines: {p.stdout[-400:]} {p.stderr[-400:]}", p.returncode == 0)
    record = open(os.path.join(d, "record.txt"), encoding="utf-8").read() if os.path.exists(os.path.join(d, "record.txt")) else ""
    check(f"the markers are laid on their timelines: {record[-600:]}", "  marker " in record)

# --- failures in one HTTP host -----------------------------------------------------------------
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
ui = os.path.join(d, "ui"); os.makedirs(ui)
proc = subprocess.Popen([host, "--port", str(port), "--ui", ui], env=dict(os.environ, **ENV),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def call(name, args):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/ipc/{name}", data=json.dumps(args).encode(), method="POST")
    try:
        with urllib.request.urlopen(req, timeout=300) as r:
            return True, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return False, json.loads(e.read())
try:
    # Listening once it has started, however long a busy machine takes: waited for while it runs.
    deadline = time.monotonic() + 300
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close(); break
        except OSError:
            if time.monotonic() > deadline or proc.poll() is not None:
                raise
            time.sleep(0.1)
    def export_into(folder, block):
        os.makedirs(folder, exist_ok=True)
        block(folder)
        return call("generate_and_export", {"groups": [group], "exportDir": folder, "projectName": "P"})
    def premiere_file(f):
        open(os.path.join(f, "Premiere"), "w").close()
    def premiere_doc_dir(f):
        os.makedirs(os.path.join(f, "Premiere", os.path.basename(f) + "_premiere.xml", "x"))
    ok, msg = export_into(os.path.join(d, "F1", "Tobrel_One"), premiere_file)
    check(f"Premiere/ blocked: {msg}", not ok and msg.startswith("Failed to create Premiere directory: "))
    ok, first = call("take_export_failure_record", {})
    check(f"the record's path once: {first}", ok and isinstance(first, str) and os.path.basename(first).startswith("Tobrel_One_failure_"))
    check("then null", call("take_export_failure_record", {}) == (True, None))
    record = unseal(first) if isinstance(first, str) else None
    lines = (record or "").split("\n")
    check(f"seven lines: {lines}", len(lines) == 8 and lines[-1] == "" and lines[0] == "TOBREL EXPORT FAILURE RECORD"
          and lines[3] == "Project: Tobrel_One" and lines[4] == "Destination: " + os.path.join(d, "F1", "Tobrel_One")
          and lines[5] == "Last phase: none" and lines[6] == "Error: " + msg)
    ok, msg = export_into(os.path.join(d, "F2", "Tobrel_Two"), premiere_doc_dir)
    check(f"Premiere document blocked: {msg}", not ok and msg.startswith("Failed to write Premiere XML file: "))
    ok, msg = export_into(os.path.join(d, "F3", "Tobrel_Three"), premiere_file)
    ok, second = call("take_export_failure_record", {})
    check(f"two failures give the second: {second}", isinstance(second, str) and "Tobrel_Three_failure_" in second)
    check("and then null", call("take_export_failure_record", {}) == (True, None))
    def markers_file(f):
        os.makedirs(os.path.join(f, "DaVinciResolve"))
        open(os.path.join(f, "DaVinciResolve", "markers"), "w").close()
    folder = os.path.join(d, "F4", "Tobrel_Four")
    ok, msg = export_into(folder, markers_file)
    check(f"markers/ blocked, named: {msg}",
          not ok and msg == "Failed to create markers directory: " + os.path.join(folder, "DaVinciResolve", "markers")
          + ": Not a directory")
    check("nothing of the export written", sorted(os.listdir(folder)) == ["DaVinciResolve"]
          and os.listdir(os.path.join(folder, "DaVinciResolve")) == ["markers"])
    call("take_export_failure_record", {})
    # An uncollected record, then a failure whose record cannot be kept: the slot is empty.
    export_into(os.path.join(d, "F5", "Tobrel_Five"), premiere_file)
    subprocess.run(["rm", "-rf", DIAG], check=True)
    open(DIAG, "w").close()
    ok, msg = export_into(os.path.join(d, "F6", "Tobrel_Six"), premiere_file)
    check(f"the run's sentence still: {msg}", not ok and msg.startswith("Failed to create Premiere directory: "))
    check("an empty slot", call("take_export_failure_record", {}) == (True, None))
finally:
    proc.terminate()
    proc.wait(timeout=30)

print(f"export run: {len(fails)} failed")
sys.exit(1 if fails else 0)
PY
