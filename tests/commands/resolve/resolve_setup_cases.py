"""The Resolve setup script against the fake Resolve: whole runs compared with golden files under
tests/ref/resolve_setup (TOBREL_UPDATE_REF=1 rewrites them), fatal exits, and tables of the
script's own rules. Usage: python3 resolve_setup_cases.py SOURCE_DIR"""
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

SRC = sys.argv[1]
SCRIPT = os.path.join(SRC, "src/commands/resolve/resolve_setup.py")
FAKE = os.path.join(SRC, "tests/fixtures/fake_resolve")
FIXTURES = os.path.join(SRC, "tests/fixtures/resolve_export")
REF = os.path.join(SRC, "tests/ref/resolve_setup")
UPDATE = os.environ.get("TOBREL_UPDATE_REF") == "1"

fails = []


def check(name, cond, detail=""):
    if not cond:
        fails.append(name)
        print("FAIL:", name, detail)


def make_export(scratch, fixture, routing_text=None):
    """The fixture as an export: root/DaVinciResolve with @ROOT@ made real, and the media on disk
    except the files named offline."""
    root = os.path.join(scratch, fixture)
    folder = os.path.join(root, "DaVinciResolve")
    shutil.copytree(os.path.join(FIXTURES, fixture), folder)
    os.makedirs(os.path.join(root, "tmp"))
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read().replace("@ROOT@", root)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        for src in re.findall(r'src="file://([^"]*)"', text):
            media = urllib.parse.unquote(src)
            if "offline" not in media:
                os.makedirs(os.path.dirname(media), exist_ok=True)
                open(media, "w").close()
    if routing_text is not None:
        with open(os.path.join(folder, "_routing.json"), "w", encoding="utf-8") as f:
            f.write(routing_text)
    return root, folder


def run_script(root, args, config=None, keep_imports=None):
    record = os.path.join(root, "record.txt")
    env = dict(os.environ, PYTHONPATH=FAKE, FAKE_RESOLVE_CONFIG=json.dumps(config or {}),
               FAKE_RESOLVE_RECORD=record, TMPDIR=os.path.join(root, "tmp"),
               FAKE_RESOLVE_KEEP_IMPORTS=keep_imports or "")
    p = subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, env=env, timeout=120)
    out = p.stdout.decode("utf-8")
    recorded = ""
    if os.path.exists(record):
        with open(record, encoding="utf-8") as f:
            recorded = f.read()
    return p.returncode, out.replace(root, "@ROOT@"), recorded.replace(root, "@ROOT@"), p.stderr.decode()


def golden(case, text):
    path = os.path.join(REF, case + ".txt")
    if UPDATE:
        os.makedirs(REF, exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return
    with open(path, encoding="utf-8") as f:
        want = f.read()
    if want != text:
        got = os.path.join(tempfile.gettempdir(), f"resolve_setup_{case}.got")
        with open(got, "w", encoding="utf-8") as f:
            f.write(text)
        check(f"{case} matches {path}", False, f"(see diff {path} {got})")


# ---- Whole runs --------------------------------------------------------------------------------

RUNS = [
    # case, fixture, config, routing text in place of the fixture's (None: the fixture's own)
    ("documentary", "documentary",
     {"existing_projects": ["Tobrel — Big Shoot"], "spill": True, "refuse_folders": ["Drone"]}, None),
    ("scripted", "scripted", {"spill": True, "default_audio_tracks": 2}, None),
    ("imported", "imported", {"import_fails": ["../Interview Highlights"]}, None),
    ("imported_bad_routing", "imported", {}, "{\"anchors\": [\"x\""),
]

# The FCPXML document type, beside the repository (../shared/ref).
DTD = os.path.join(os.path.dirname(os.path.abspath(SRC)), "shared/ref/fcpxml/FCPXMLv1_10.dtd")


def check_valid_fcpxml(name, path):
    if not os.path.exists(DTD) or shutil.which("xmllint") is None:
        print(f"note: {DTD} or xmllint missing; {name} not checked against the document type")
        return
    p = subprocess.run(["xmllint", "--noout", "--dtdvalid", DTD, path], capture_output=True, text=True)
    check(f"{name} is valid FCPXML 1.10", p.returncode == 0, p.stderr[-600:])


scratch = tempfile.mkdtemp()
try:
    for case, fixture, config, routing_text in RUNS:
        root, folder = make_export(os.path.join(scratch, case), fixture, routing_text)
        kept = os.path.join(root, "imports")
        os.makedirs(kept)
        status, out, record, err = run_script(root, [folder], config, kept)
        check(f"{case} exits 0", status == 0, err)
        golden(case, f"status {status}\n--- output\n{out}--- record\n{record}")
        check(f"{case} leaves the script's temporary files removed", os.listdir(os.path.join(root, "tmp")) == [])
        for name in os.listdir(folder):
            if name.endswith(".fcpxml"):
                check_valid_fcpxml(f"{case} document", os.path.join(folder, name))
        # What the importer is given is a document of its own: one timeline with the resources.
        for name in sorted(os.listdir(kept)):
            check_valid_fcpxml(f"{case} single-timeline file {name}", os.path.join(kept, name))

    # Runs where Resolve lets the script down: the lines it prints, in order, and status 0.
    FAULTS = [
        ("a build that raises is imported instead", "scripted", {"append_raises": ["Scene 1 — Circled"]}, [
            "  ✗ Scene 1 — Circled — programmatic build raised: append refused on Scene 1 — Circled",
            "  ⚠ Scene 1 — Circled — programmatic build failed; falling back to import",
            "  ✓ Scene 1 — Circled → Scene 1",
        ], ["DeleteTimelines ['Scene 1 — Circled']"]),
        ("media storage adds nothing", "imported", {"storage_fails": True}, [
            "  ✗ MediaStorage import failed — drive may be offline",
            "Done. Project 'Tobrel — Talk' is ready in Resolve.",
        ], []),
        ("moves refused", "documentary", {"move_fails": True}, [
            "      ⚠ MoveClips returned False — 1 source clip(s) left in Discovered",
            "  ✓ 0 B-roll clip(s) filed into _BROLL",
        ], []),
    ]
    for name, fixture, config, want_lines, want_calls in FAULTS:
        root, folder = make_export(os.path.join(scratch, "faults", name.replace(" ", "_")), fixture)
        status, out, record, err = run_script(root, [folder], config)
        check(f"{name}: status 0", status == 0, err)
        lines = out.splitlines()
        at = [lines.index(line) if line in lines else -1 for line in want_lines]
        check(f"{name}: its lines in order", -1 not in at and at == sorted(at), [lines[i] for i in at if i >= 0])
        for c in want_calls:
            check(f"{name}: calls {c}", "  " + c + "\n" in record)

    # Fatal exits: the ERROR line last, status 1.
    root, folder = make_export(os.path.join(scratch, "fatal"), "imported")
    empty = os.path.join(root, "empty")
    os.makedirs(empty)
    no_timelines = os.path.join(root, "no_timelines")
    os.makedirs(no_timelines)
    with open(os.path.join(no_timelines, "Tobrel_Empty_2026-01-01_resolve.fcpxml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<fcpxml version="1.10"><resources/>'
                '<library><event name="Tobrel"/></library></fcpxml>\n')
    FATAL = [
        ("no argument", [], {}, "Usage: python3 resolve_setup.py /path/to/export/folder [/path/to/media/folder]"),
        ("Resolve not running", [folder], {"not_running": True}, "ERROR: Could not connect to Resolve. Is it open?"),
        ("no Resolve FCPXML", [empty], {}, "ERROR: No resolve FCPXML found in export folder"),
        ("the export root given", [root], {}, "ERROR: No resolve FCPXML found in export folder"),
        ("project refused", [folder], {"create_fails": True}, "ERROR: Could not create project 'Tobrel — Talk'"),
        ("no timelines", [no_timelines], {}, "ERROR: No timelines found in FCPXML"),
    ]
    for name, args, config, last in FATAL:
        status, out, _, err = run_script(root, args, config)
        lines = out.splitlines()
        check(f"{name}: status 1", status == 1, err)
        check(f"{name}: ends with its line", lines[-1:] == [last], repr(lines[-3:]))
finally:
    shutil.rmtree(scratch)


# ---- The script's rules, as functions ------------------------------------------------------------

sys.path.insert(0, FAKE)
module_spec = importlib.util.spec_from_file_location("resolve_setup", SCRIPT)
rs = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(rs)

routing = {"anchors": {"Sync Stories", "Family"}, "questions": {"Why film?"}, "sequence_bins": {}}
for name, want in [
    ("Sync Stories — All Subjects", "Anchors"),
    ("Family", "Anchors"),
    ("Why film? — All Subjects", "Questions"),
    ("★ Selects — All Subjects", "★ Hero"),
    ("Selects", "★ Hero"),
    ("★ Soundbites — All Subjects", "★ Hero"),
    ("Best Selects Reel", "Discovered"),
    ("Hero Soundbites of Ana", "★ Hero"),
    ("★ Hero Quotes — Soundbites", "★ Hero"),
    ("Ana — Sync", "_SYNC TIMELINES"),
    ("Ana — Full Sync", "Discovered"),
    ("Full Interview — Ana", "_TRANSCRIPTS"),
    ("All Themes", "Anchors"),
    ("✦ Outside the Brief", "Outside the Brief"),
    ("Full Story — All Concepts", "Full Story"),
    ("Ana — Full Transcript", "_TRANSCRIPTS"),
    ("Water", "Discovered"),
]:
    check(f"determine_bin {name!r}", rs.determine_bin(name, routing) == want, rs.determine_bin(name, routing))

scripted = {"sequence_bins": {"Kitchen — Sync": ("_SYNC TIMELINES", "Scene 1"),
                              "Odd": ("_TOBREL", "Hero")}}
for name, want in [
    ("Kitchen — Sync", ("_SYNC TIMELINES", "Scene 1")),
    ("Odd", ("_SCRIPTS", None)),
    ("Another Sync", ("_SYNC TIMELINES", None)),
    ("another sync", ("_SCRIPTS", None)),
    ("Kitchen — Full Transcript", ("_TRANSCRIPTS", None)),
    ("★ Selects — All Subjects", ("_SCRIPTS", None)),
]:
    check(f"scripted bin {name!r}", rs.scripted_bin_name(name, scripted) == want)

for file_name, want in [
    ("Tobrel_Big_Shoot_2026-03-01_resolve.fcpxml", "Tobrel — Big Shoot"),
    ("Tobrel_Tobrel_Night_2026-03-01_resolve.fcpxml", "Tobrel — Night"),
    ("Tobrel_Big_Shoot_v2_resolve.fcpxml", "Tobrel — Big Shoot"),
    ("Tobrel_2026-03-01_Late_resolve.fcpxml", "Tobrel — 2026-03-01"),
]:
    check(f"project name of {file_name}", rs.project_name_from_fcpxml(file_name) == want,
          rs.project_name_from_fcpxml(file_name))

for text, want in [("1001/24000s", 1001 / 24000), ("3s", 3.0), ("2.5", 2.5), ("5/0s", 0.0), ("", 0.0),
                   (None, 0.0), ("abc", 0.0), ("1/x", 0.0)]:
    check(f"parse_rational_seconds {text!r}", abs(rs.parse_rational_seconds(text) - want) < 1e-12)
check("frame rate of a zero duration", rs.rate_from_frame_duration("0/24s") == 24.0)
check("fps setting", [rs.fps_to_setting(x) for x in (24.0, 30.00001, 24000 / 1001, 25.0)] == ["24", "30", "23.976", "25"])

made = {"★ Hero Quotes — Soundbites": 1, "Ana — Sync": 2, "Ana — Sync Extended": 3, "Soundbites": 4,
        "★ Hero Quotes": 5, "★": 6}
for title, want in [
    ("Hero Quotes", "★ Hero Quotes"),
    ("Hero Quotes - Soundbites", None),
    ("Soundbites", "Soundbites"),
    ("Ana", "Ana — Sync"),
    ("Ana - Sync", "Ana — Sync"),
    ("", None),
    ("- -", None),
]:
    check(f"timeline for EDL title {title!r}", rs.find_timeline_for_title(title, made)[0] == want,
          rs.find_timeline_for_title(title, made))
check("Hero Quotes never lands on Soundbites",
      rs.find_timeline_for_title("Hero Quotes", {"★ Hero Quotes — Soundbites": 1})[0] is None)

markers = rs.parse_edl_markers([
    "TITLE: x", "FCM: DROP FRAME", "",
    "001  001      V     C        00:00:01:00 00:00:01:01 00:00:01:00 00:00:01:01",
    " |C:ResolveColorRed |M:One |D:5", "",
    "002  001      V     C        00:00:02;00 00:00:02;01 00:00:02;00 00:00:02;01",
    "", " |C:ResolveColorBlue |M:No duration", "",
    "003  001      V     C        00:00:03:00 00:00:03:01 00:00:03:00 00:00:03:01",
    " |C:ResolveColorRed |D:4", "",
    "004  001      V     C        00:00:04:00",
    " |C:ResolveColorRed |M:Too few fields |D:4", "",
    "005  001      V     C        00:00:05:00 00:00:05:01 00:00:05:00 00:00:05:01",
    " |C:ResolveColorGreen |M:Bad duration |D:x",
])
check("EDL markers", [(m["record_in"], m["colour"], m["name"], m["duration"]) for m in markers] == [
    ("00:00:01:00", "ResolveColorRed", "One", 5),
    ("00:00:02;00", "ResolveColorBlue", "No duration", 1),
    ("00:00:05:00", "ResolveColorGreen", "Bad duration", 1),
], markers)
tc_rows = [("00:01:00;02", 30, 1800), ("01:00:00;00", 30, 107892), ("00:10:00;00", 30, 17982),
           ("14:00:01;02", 30, 1510520), ("01:00:00;00", 60, 215784), ("00:01:00;02", 25, 1502),
           ("01:00:00:00", 30, 108000), ("1:2", 30, None), ("", 30, None)]
got = [rs.timecode_to_frames(t, r) for t, r, _ in tc_rows]
check("timecodes count drop frame after ';' at 30 and 60", got == [w for _, _, w in tc_rows], got)

for name, want in [("Before/After", "tobrel_Before_After_"), ("../up", "tobrel___up_"), ("A B", "tobrel_A_B_")]:
    check(f"temporary prefix of {name!r}", rs.temp_prefix(name) == want, rs.temp_prefix(name))

# A folder Resolve refuses: a scripted sub-bin falls back to its top bin, a B-roll folder to its
# parent, and the folders below it are made there.
rs.bmd.CONFIG["refuse_folders"] = ["Scene 1", "Drone"]
pool = rs.bmd.Project("refusals").GetMediaPool()
bins = rs.Bins(pool, pool.GetRootFolder())
bins.create(True)
check("refused scripted sub-bin", bins.scripted("_SCRIPTS", "Scene 1") == (bins.folder("_SCRIPTS"), "_SCRIPTS"))
check("scripted sub-bin", rs.folder_name(bins.scripted("_SCRIPTS", "Scene 2")[0]) == "Scene 2")
aerial = bins.broll(("_BROLL", "Drone", "Aerial"))
check("refused B-roll folder", aerial.path() == "Master/_BROLL/Aerial")
check("B-roll folder made once", bins.broll(("_BROLL", "Drone", "Aerial")) is aerial
      and [f.GetName() for f in bins.folder("_MEDIA").parent.GetSubFolderList()].count("_BROLL") == 1)
rs.bmd.CONFIG.pop("refuse_folders")

# The routing file as an export writes it (the test host prints it for the request fixtures): the
# script reads every member back, with nothing dropped by its own checks.
HOST = os.path.join(os.environ.get("TOBREL_BUILD_DIR", ""), "tobrel-testhost")
REQUESTS = os.path.join(SRC, "tests/fixtures/export/requests")
if not os.path.exists(HOST):
    print(f"note: {HOST} missing; the written routing file is not read back")
else:
    for request in sorted(os.listdir(REQUESTS)):
        p = subprocess.run([HOST, "export", "routing", os.path.join(REQUESTS, request)], capture_output=True,
                           text=True, timeout=60)
        check(f"routing of {request} printed", p.returncode == 0, p.stderr[-600:])
        if p.returncode != 0:
            continue
        written = json.loads(p.stdout)
        folder = tempfile.mkdtemp()
        try:
            with open(os.path.join(folder, "_routing.json"), "w", encoding="utf-8") as f:
                f.write(p.stdout)
            read = rs.load_routing(folder)
            broll = rs.load_broll_routing(folder)
        finally:
            shutil.rmtree(folder)
        check(f"{request}: titles", read["anchors"] == set(written["anchors"])
              and read["questions"] == set(written["questions"]), read)
        check(f"{request}: audio switch", read["include_non_primary_audio"] == written["include_non_primary_audio"])
        check(f"{request}: scripted", read["scripted"] == ("scripted" in written))
        check(f"{request}: sequence bins", read["sequence_bins"] ==
              {k: tuple(v) for k, v in written.get("sequence_bins", {}).items()}, read["sequence_bins"])
        want = written.get("broll")
        check(f"{request}: B-roll", broll == (want and {
            "bins": [(tuple(b["path"]), b["clips"]) for b in want["bins"]],
            "timelines": {k: tuple(v) for k, v in want["timelines"].items()}}), broll)

if fails:
    print(f"resolve setup script: {len(fails)} failed")
    sys.exit(1)
print("resolve setup script: passed")
