#!/usr/bin/env python3
"""Reads a Premiere xmeml document back into its sequences, tracks, clip items and files, and
holds the checks later tests import for whole documents. Run as a program it applies them all:
  xmeml_reread.py FILE [OFFSETS.json]  -> exit 0 and nothing printed when the document passes,
  else each fault. OFFSETS maps a file id to the seconds that take its timecode to its group's
  clock; with it every angle and mic of a moment must sit at the same sequence frame."""
import json
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction

FORBIDDEN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def rate_of(el):
    """The frame rate of a `rate` block: an ntsc timebase runs 1000/1001 slower."""
    tb = int(el.findtext("timebase"))
    return Fraction(tb * 1000, 1001) if el.findtext("ntsc") == "TRUE" else Fraction(tb)


def timebase_of(el):
    return int(el.findtext("timebase"))


class FileDef:
    def __init__(self, el):
        self.id = el.get("id")
        self.name = el.findtext("name")
        self.pathurl = el.findtext("pathurl")
        self.rate = rate_of(el.find("rate"))
        self.duration = int(el.findtext("duration"))
        self.tc_frame = int(el.find("timecode").findtext("frame"))
        media = el.find("media")
        self.has_video = media.find("video") is not None
        self.has_audio = media.find("audio") is not None

    def first_secs(self):
        return Fraction(self.tc_frame) / self.rate


class ClipItem:
    def __init__(self, el, kind, track_number):
        self.id = el.get("id")
        self.name = el.findtext("name")
        self.kind = kind  # "video" or "audio"
        self.track = track_number  # from 1
        self.timebase = timebase_of(el.find("rate"))
        self.rate = rate_of(el.find("rate"))
        self.duration = int(el.findtext("duration"))
        self.in_ = int(el.findtext("in"))
        self.out = int(el.findtext("out"))
        self.start = int(el.findtext("start"))
        self.end = int(el.findtext("end"))
        f = el.find("file")
        self.file_id = f.get("id") if f is not None else None
        self.label = el.findtext("labels/label2")
        self.rotation = el.findtext("filter/effect/parameter/value")
        self.sourcetrack = el.find("sourcetrack") is not None


class Sequence:
    def __init__(self, el):
        self.id = el.get("id")
        self.name = el.findtext("name")
        self.duration = int(el.findtext("duration"))
        self.rate = rate_of(el.find("rate"))
        self.tc_frame = int(el.find("timecode").findtext("frame"))
        self.markers = [
            {"name": m.findtext("name"), "comment": m.findtext("comment"), "in": int(m.findtext("in")),
             "out": int(m.findtext("out"))}
            for m in el.findall("marker")
        ]
        media = el.find("media")
        self.tracks = {"video": [], "audio": []}
        for kind in ("video", "audio"):
            section = media.find(kind) if media is not None else None
            if section is None:
                continue
            for n, track in enumerate(section.findall("track"), start=1):
                self.tracks[kind].append([ClipItem(c, kind, n) for c in track.findall("clipitem")])
        self.has_audio_section = media is not None and media.find("audio") is not None

    def clips(self):
        return [c for kind in ("video", "audio") for t in self.tracks[kind] for c in t]


class Document:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.raw = f.read()
        self.root = ET.fromstring(self.raw)
        self.files = {}
        for el in self.root.iter("file"):
            if len(el) and el.get("id") not in self.files:
                self.files[el.get("id")] = FileDef(el)
        self.sequences = [Sequence(s) for s in self.root.iter("sequence")]

    def sequence(self, name):
        return next((s for s in self.sequences if s.name == name), None)


def check_well_formed(path):
    """xmllint's verdict where it is installed; ElementTree has already parsed the document."""
    if shutil.which("xmllint") is None:
        return []
    run = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    return [] if run.returncode == 0 else [f"xmllint: {run.stderr.strip()}"]


def check_no_forbidden(doc):
    try:
        text = doc.raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return [f"not UTF-8: {e}"]
    return [f"forbidden character U+{ord(m.group()):04X}" for m in FORBIDDEN.finditer(text)]


def check_files(doc):
    """Every `file` reference comes after its full definition, and each is defined in full once."""
    faults, defined = [], set()
    for el in doc.root.iter("file"):
        fid = el.get("id")
        if len(el):
            if fid in defined:
                faults.append(f"file {fid} is defined in full again")
            defined.add(fid)
        elif fid not in defined:
            faults.append(f"file {fid} is used before it is defined")
    return faults


def check_clipitem_ids(doc):
    seen, faults = set(), []
    for el in doc.root.iter("clipitem"):
        cid = el.get("id")
        if cid in seen:
            faults.append(f"clipitem id {cid} is used twice")
        seen.add(cid)
    return faults


def check_spans(doc):
    """in <= out, start < end, and duration = out - in, for every clip item of every sequence."""
    faults = []
    for s in doc.sequences:
        for c in s.clips():
            if c.in_ > c.out:
                faults.append(f"{s.name}: {c.id} has in {c.in_} after out {c.out}")
            if c.start >= c.end:
                faults.append(f"{s.name}: {c.id} has start {c.start} not before end {c.end}")
            if c.duration != c.out - c.in_:
                faults.append(f"{s.name}: {c.id} lasts {c.duration}, not out - in = {c.out - c.in_}")
    return faults


def check_tracks(doc):
    """Every clip item sits on a track of a sequence's (or master clip's) video or audio."""
    faults = []
    parents = {child: parent for parent in doc.root.iter() for child in parent}
    for el in doc.root.iter("clipitem"):
        track = parents.get(el)
        section = parents.get(track)
        media = parents.get(section)
        owner = parents.get(media)
        ok = (track is not None and track.tag == "track" and section is not None and section.tag in ("video", "audio")
              and media is not None and media.tag == "media" and owner is not None and owner.tag in ("sequence", "clip"))
        if not ok:
            faults.append(f"clipitem {el.get('id')} is not on a track")
    return faults


def group_clock_secs(doc, clip, frame, offsets):
    """Where sequence frame `frame` of the clip lies on its group's clock, or None."""
    f = doc.files.get(clip.file_id)
    if f is None or clip.file_id not in offsets:
        return None
    into = Fraction(clip.in_ + frame - clip.start) / clip.rate
    return f.first_secs() + into + Fraction(offsets[clip.file_id]).limit_denominator(10**6)


def check_sync(doc, offsets, tolerance_frames=1):
    """At the first and last frame of every clip item, every other clip item playing there shows
    the same moment of the group's clock, within `tolerance_frames`."""
    faults = []
    for s in doc.sequences:
        clips = [c for c in s.clips() if c.file_id in offsets]
        for c in clips:
            for frame in (c.start, c.end - 1):
                here = group_clock_secs(doc, c, frame, offsets)
                for other in clips:
                    if other is c or not (other.start <= frame < other.end):
                        continue
                    there = group_clock_secs(doc, other, frame, offsets)
                    if abs(here - there) * s.rate > tolerance_frames:
                        faults.append(f"{s.name}: at frame {frame} {c.name} shows {float(here):.4f}s, "
                                      f"{other.name} {float(there):.4f}s")
    return faults


def check_all(doc, offsets=None):
    faults = (check_well_formed(doc.path) + check_no_forbidden(doc) + check_files(doc) + check_clipitem_ids(doc) +
              check_spans(doc) + check_tracks(doc))
    if offsets:
        faults += check_sync(doc, offsets)
    return faults


if __name__ == "__main__":
    offsets = None
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            offsets = json.load(f)
    try:
        faults = check_all(Document(sys.argv[1]), offsets)
    except ET.ParseError as e:
        faults = [f"not well-formed: {e}"]
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
