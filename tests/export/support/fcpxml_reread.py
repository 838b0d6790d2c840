#!/usr/bin/env python3
"""Reads an FCPXML document back into formats, assets and projects, with every time as an exact
fraction, and holds the checks later tests import. Run as a program it applies them all:
  fcpxml_reread.py FILE [OFFSETS.json] -> exit 0 and nothing printed when the document passes, else
  each fault. OFFSETS maps an asset id to the seconds from its media time to its group's clock;
  with it every lane clip of an event clip must begin on the moment its primary shows there."""
import re
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction

FORBIDDEN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
TIME = re.compile(r"^(?:0|(\d+)(?:/(\d+))?)s$")


def fcp_time(text):
    """'1001/30000s' -> Fraction(1001, 30000); '0s' -> 0; None for anything else."""
    if text is None:
        return None
    m = TIME.match(text)
    if not m:
        raise ValueError(f"not an FCPXML time: {text!r}")
    if m.group(1) is None:
        return Fraction(0)
    return Fraction(int(m.group(1)), int(m.group(2) or 1))


class Clip:
    def __init__(self, el, parent_offset=Fraction(0)):
        self.tag = el.tag
        self.ref = el.get("ref")
        self.name = el.get("name")
        self.lane = int(el.get("lane")) if el.get("lane") is not None else None
        self.offset = fcp_time(el.get("offset"))
        self.start = fcp_time(el.get("start")) or Fraction(0)
        self.duration = fcp_time(el.get("duration"))
        self.format = el.get("format")
        self.conformed = el.find("conform-rate") is not None
        self.markers = [Marker(m) for m in el if m.tag in ("marker", "chapter-marker")]


class Marker:
    def __init__(self, el):
        self.tag = el.tag
        self.start = fcp_time(el.get("start"))
        self.duration = fcp_time(el.get("duration"))
        self.value = el.get("value")
        self.note = el.get("note")
        self.completed = el.get("completed")


class Project:
    def __init__(self, el):
        self.name = el.get("name")
        seq = el.find("sequence")
        self.format = seq.get("format")
        self.duration = fcp_time(seq.get("duration"))
        self.tc_start = fcp_time(seq.get("tcStart"))
        self.tc_format = seq.get("tcFormat")
        spine = seq.find("spine")
        self.gaps = []
        self.spine_clips = []
        for child in spine:
            if child.tag == "gap":
                self.gaps.append(Clip(child))
            else:
                self.spine_clips.append(Clip(child))
        gap = spine.find("gap")
        self.clips = [Clip(c) for c in gap if c.tag == "asset-clip"] if gap is not None else []
        self.markers = [Marker(m) for m in gap if m.tag == "marker"] if gap is not None else []


class Document:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.raw = f.read()
        self.root = ET.fromstring(self.raw)
        res = self.root.find("resources")
        self.formats = {f.get("id"): f for f in res.findall("format")} if res is not None else {}
        self.assets = {}
        for a in res.findall("asset") if res is not None else []:
            self.assets[a.get("id")] = {
                "name": a.get("name"),
                "start": fcp_time(a.get("start")),
                "duration": fcp_time(a.get("duration")),
                "format": a.get("format"),
                "src": a.find("media-rep").get("src"),
            }
        self.projects = {p.get("name"): Project(p) for p in self.root.iter("project")}


def frame_of(doc, format_id):
    fd = doc.formats[format_id].get("frameDuration")
    return fcp_time(fd)


def check_gap_sums(project, expected_frames, frame):
    """The gap lasts the sum of the leads and clip lengths (`expected_frames`)."""
    faults = []
    for gap in project.gaps:
        if gap.duration != expected_frames * frame:
            faults.append(f"{project.name}: gap lasts {gap.duration}, not {expected_frames * frame}")
    return faults


def check_clips_within_assets(doc, project):
    """No clip starts before its asset's start, or ends more than one sequence frame past its end."""
    faults = []
    frame = frame_of(doc, project.format) if project.format in doc.formats else Fraction(0)
    for clip in project.clips + project.spine_clips:
        asset = doc.assets.get(clip.ref)
        if asset is None:
            continue
        if clip.start < asset["start"]:
            faults.append(f"{project.name}: {clip.name} starts at {clip.start}, before its asset's {asset['start']}")
        end = clip.start + (clip.duration or 0)
        limit = asset["start"] + asset["duration"] + frame
        if end > limit:
            faults.append(f"{project.name}: {clip.name} ends at {end}, past {limit}")
    return faults


def check_references(doc):
    """Every `ref` and `format` names a resource."""
    ids = set(doc.formats) | set(doc.assets)
    faults = []
    for el in doc.root.iter():
        for attr in ("ref", "format"):
            v = el.get(attr)
            if v is not None and v not in ids:
                faults.append(f"<{el.tag}> {attr}={v!r} is not defined")
    return faults


def check_no_forbidden(doc):
    """No character XML 1.0 forbids, and nothing that is not UTF-8."""
    try:
        text = doc.raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return [f"not UTF-8: {e}"]
    return [f"forbidden character U+{ord(m.group()):04X}" for m in FORBIDDEN.finditer(text)]


class EventClip:
    """A browser clip of an event: an asset-clip, or a sync-clip around its primary asset-clip,
    with the other media of its moment connected on lanes and its keywords."""

    def __init__(self, el):
        self.tag = el.tag
        self.name = el.get("name")
        self.format = el.get("format")
        self.start = fcp_time(el.get("start")) or Fraction(0)
        self.duration = fcp_time(el.get("duration"))
        inner = [Clip(c) for c in el if c.tag == "asset-clip" and c.get("lane") is None]
        self.primary = inner[0] if el.tag == "sync-clip" and inner else Clip(el)
        self.lanes = [Clip(c) for c in el if c.tag == "asset-clip" and c.get("lane") is not None]
        self.keywords = [(fcp_time(k.get("start")), fcp_time(k.get("duration")), k.get("value"))
                         for k in el if k.tag == "keyword"]

    def primary_media_at(self, local):
        """The primary's media time at a time of this clip's own timeline."""
        if self.tag == "sync-clip":
            return self.primary.start + (local - (self.primary.offset or 0))
        return local


def event_clips(doc):
    return [EventClip(c) for ev in doc.root.iter("event") for c in ev if c.tag in ("asset-clip", "sync-clip")]


def check_lanes_within_primary(doc):
    """Every lane clip starts, on its parent's own timeline, where the parent plays."""
    faults = []
    for clip in event_clips(doc):
        for lane in clip.lanes:
            if not clip.start <= lane.offset < clip.start + clip.duration:
                faults.append(f"{clip.name}: lane {lane.lane} ({lane.name}) starts at {lane.offset}, outside "
                              f"[{clip.start}, {clip.start + clip.duration})")
    return faults


def check_lane_moments(doc, offsets):
    """Every lane clip begins on the moment the primary shows there, within one frame of the clip's
    format. `offsets` maps an asset id to the seconds from its media time to its group's clock."""
    faults = []
    for clip in event_clips(doc):
        frame = frame_of(doc, clip.format) if clip.format in doc.formats else Fraction(0)
        for lane in clip.lanes:
            if lane.ref not in offsets or clip.primary.ref not in offsets:
                continue
            here = lane.start + Fraction(offsets[lane.ref]).limit_denominator(10**6)
            there = clip.primary_media_at(lane.offset) + Fraction(offsets[clip.primary.ref]).limit_denominator(10**6)
            if abs(here - there) > frame:
                faults.append(f"{clip.name}: lane {lane.lane} ({lane.name}) begins on {float(here):.5f}s, the primary "
                              f"shows {float(there):.5f}s")
    return faults


def check_all(doc, offsets=None):
    faults = check_references(doc) + check_no_forbidden(doc) + check_lanes_within_primary(doc)
    for p in doc.projects.values():
        faults += check_clips_within_assets(doc, p)
    if offsets:
        faults += check_lane_moments(doc, offsets)
    return faults


if __name__ == "__main__":
    offsets = None
    if len(sys.argv) > 2:
        import json
        with open(sys.argv[2]) as f:
            offsets = json.load(f)
    faults = check_all(Document(sys.argv[1]), offsets)
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)
