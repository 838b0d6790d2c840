#!/usr/bin/env python3
"""Checks the Resolve marker EDLs of an export against the FCPXML document they go with.
  marker_edl_crosscheck.py DOC.fcpxml EDL_DIR
    every marker of every EDL sits on the frame of the marker of the same name in the project
    whose name, made EDL-safe, is the EDL's title (a B-roll project's markers are its clips' and
    its bins' chapter markers); every marker of such a project that Resolve can hold (the first
    on its frame) has its EDL marker.
  marker_edl_crosscheck.py --import SOURCE_DIR DOC.fcpxml EDL_DIR
    lays the document and the EDLs out as an export folder, runs the Resolve setup script against
    the fake Resolve and checks that it recorded each EDL's markers, colours and durations on the
    timeline of the EDL's title, the first marker of each frame, as Resolve keeps them.
Exit 0 and nothing printed when all holds, else each fault."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from fcpxml_reread import Document, frame_of

# The marker colours the setup script knows, by their EDL names; any other would land as Blue.
RESOLVE_COLOUR = {"ResolveColor" + c: c for c in ("Blue", "Cyan", "Green", "Yellow", "Red", "Purple", "Cream")}


def edl_text(text):
    """The text rule of the EDL writer: an em dash is '-', other non-ASCII and line breaks are spaces."""
    out = "".join("-" if c == "\u2014" else " " if ord(c) > 0x7F or c in "\t\n\r" else c for c in text)
    return out.strip()


def marker_key(value):
    # The timelines write a crew-talk marker "crew talk · 3 s"; the EDLs "crew talk - 3 s".
    return edl_text(re.sub(r"^crew talk \u00b7 ", "crew talk - ", value))


def read_edl(path):
    """(title, [(record-in, colour, name, duration)]) read from the event and comment lines."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    title = next((l[len("TITLE:"):].strip() for l in lines if l.startswith("TITLE:")), None)
    markers = []
    for i, line in enumerate(lines):
        fields = line.split()
        if not (line[:1].isdigit() and "C" in fields and len(fields) >= 8):
            continue
        comment = lines[i + 1] if i + 1 < len(lines) else ""
        parts = {p.strip()[:2]: p.strip()[2:].strip() for p in comment.split("|")[1:]}
        markers.append((fields[6], parts.get("C:"), parts.get("M:"), int(parts.get("D:", "1"))))
    return title, markers


def to_frames(tc, rate):
    h, m, s, f = (int(x) for x in re.split("[:;]", tc))
    return ((h * 60 + m) * 60 + s) * rate + f


def project_for(doc, title):
    found = [p for name, p in doc.projects.items() if edl_text(name) == title]
    return found[0] if len(found) == 1 else None


def project_markers(doc, project):
    """(frame, value) of the project's markers, in the order they were set. A string-out holds them
    on its gap; a B-roll project on its clips, in each clip's own time, where a bin's chapter marker
    takes the clip's first frame and pushes the clip's name one frame on (none on a one-frame clip)."""
    frame = frame_of(doc, project.format)
    if project.gaps:
        base = project.gaps[0].start
        return [(whole((m.start - base) / frame), m.value) for m in project.markers]
    out = []
    for clip in project.spine_clips:
        headed = any(m.tag == "chapter-marker" for m in clip.markers)
        length = round(clip.duration / frame)
        for m in sorted(clip.markers, key=lambda m: m.tag != "chapter-marker"):
            at = (clip.offset + m.start - clip.start) / frame
            if headed and m.tag == "marker":
                if length <= 1:
                    continue
                at += 1
            out.append((whole(at), m.value))
    return out


def whole(frames):
    """A frame count as a plain number when it is whole (an off-frame marker stays a fraction)."""
    return int(frames) if frames.denominator == 1 else frames


def first_per_frame(markers, frame_of_marker):
    """Resolve holds one marker per frame: the first one laid there."""
    seen, out = set(), []
    for m in markers:
        at = frame_of_marker(m)
        if at not in seen:
            seen.add(at)
            out.append(m)
    return out


def edls_of(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith("_markers.edl"):
            yield name, read_edl(os.path.join(folder, name))


def crosscheck(doc, folder):
    faults = []
    for name, (title, markers) in edls_of(folder):
        project = project_for(doc, title)
        if project is None:
            faults.append(f"{name}: no single project titled {title!r}")
            continue
        rate = round(1 / frame_of(doc, project.format))
        # Record-ins are on the timeline's clock, which starts at its sequence's tcStart.
        start = round((project.tc_start or 0) / frame_of(doc, project.format))
        have = {}
        for at, value in project_markers(doc, project):
            have.setdefault(marker_key(value), []).append(at)
        sent = set()
        for record_in, colour, marker, duration in markers:
            at = to_frames(record_in, rate) - start
            sent.add(marker)
            if colour not in RESOLVE_COLOUR:
                faults.append(f"{name}: {marker!r} has colour {colour!r}")
            if at not in have.get(marker, []):
                faults.append(f"{name}: {marker!r} at frame {at}, the project has it at {have.get(marker)}")
        # A marker that shares its frame with one set before it cannot stand in Resolve.
        for at, value in first_per_frame(project_markers(doc, project), lambda m: m[0]):
            if marker_key(value) not in sent:
                faults.append(f"{name}: the project's marker {value!r} at frame {at} is not in the EDL")
    return faults


def import_check(src, doc_path, folder):
    """The setup script's run against the fake Resolve: what it records against what the EDLs say."""
    faults = []
    scratch = tempfile.mkdtemp()
    try:
        export = os.path.join(scratch, "DaVinciResolve")
        os.makedirs(os.path.join(export, "markers"))
        shutil.copy(doc_path, os.path.join(export, "Tobrel_Test_resolve.fcpxml"))
        for name in os.listdir(folder):
            if name.endswith("_markers.edl"):
                shutil.copy(os.path.join(folder, name), os.path.join(export, "markers", name))
        record = os.path.join(scratch, "record.txt")
        env = dict(os.environ, PYTHONPATH=os.path.join(src, "tests/fixtures/fake_resolve"),
                   FAKE_RESOLVE_RECORD=record, FAKE_RESOLVE_CONFIG=json.dumps({}), PYTHONDONTWRITEBYTECODE="1")
        run = subprocess.run([sys.executable, os.path.join(src, "src/commands/resolve/resolve_setup.py"), export],
                             capture_output=True, text=True, env=env, timeout=300)
        if run.returncode != 0:
            return [f"setup script exits {run.returncode}: {run.stdout[-800:]}{run.stderr[-800:]}"]
        recorded, current = {}, None
        with open(record, encoding="utf-8") as f:
            for line in f.read().splitlines():
                m = re.match(r"^timeline '(.*)' \(\w+\) in .*, start (\S+)$", line) or \
                    re.match(r'^timeline "(.*)" \(\w+\) in .*, start (\S+)$', line)
                if m:
                    current = recorded.setdefault(m.group(1), {"start": m.group(2), "markers": []})
                    continue
                m = re.match(r"^  marker (\d+) (\w+) (['\"])(.*)\3 (\d+)$", line)
                if m and current is not None:
                    current["markers"].append((int(m.group(1)), m.group(2), m.group(4), int(m.group(5))))
        doc = Document(doc_path)
        # What each timeline should hold: the markers of its EDLs, in the order the script reads
        # the files, the first on each frame.
        laid = {}
        for name, (title, markers) in edls_of(folder):
            project = project_for(doc, title)
            if project is None or project.name not in recorded:
                faults.append(f"{name}: no timeline {title!r} in Resolve ({sorted(recorded)})")
                continue
            # An imported timeline keeps its sequence's rate; the EDL counts at that rate too.
            rate = round(1 / frame_of(doc, project.format))
            start = to_frames(recorded[project.name]["start"], rate)
            laid.setdefault(project.name, []).extend(
                (to_frames(r, rate) - start, RESOLVE_COLOUR.get(c, c), m, max(1, d)) for r, c, m, d in markers)
        for timeline, markers in sorted(laid.items()):
            want = sorted(first_per_frame(markers, lambda m: m[0]))
            held = sorted(recorded[timeline]["markers"])
            if held != want:
                faults.append(f"{timeline!r}: Resolve holds {held}, the EDLs say {want}")
    finally:
        shutil.rmtree(scratch)
    return faults


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[0] == "--import":
        faults = import_check(args[1], args[2], args[3])
    else:
        faults = crosscheck(Document(args[0]), args[1])
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
