#!/usr/bin/env python3
"""Turns a Tobrel export's DaVinciResolve folder into a DaVinci Resolve project.

Usage: python3 resolve_setup.py /path/to/export/folder [/path/to/media/folder]

Run with DaVinci Resolve open. The script creates a new project named after the export, builds
the bin tree, imports the media, creates every timeline of the export's Resolve FCPXML, files
the B-roll and lays the markers of the marker EDLs onto their timelines. Every step is reported
as one line on standard output.
"""
import copy
import fnmatch
import glob
import json
import os
import re
import sys
import tempfile
import traceback
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, "/opt/resolve/Developer/Scripting/Modules")
import DaVinciResolveScript as bmd  # noqa: E402

PER_CARD_SUFFIX = " — All Subjects"
DOCUMENTARY_TOP_BINS = ["_MEDIA", "_SYNC TIMELINES", "_TOBREL", "_TRANSCRIPTS"]
TOBREL_SUB_BINS = ["★ Hero", "Anchors", "Questions", "Discovered", "Outside the Brief", "Full Story"]
SCRIPTED_TOP_BINS = ["_MEDIA", "_SYNC TIMELINES", "_SCRIPTS", "_TRANSCRIPTS"]
HERO_PREFIXES = {"★ Selects", "Selects", "★ Soundbites", "Soundbites"}
SPILL_HEADROOM = 6
EDL_COLOR_TO_RESOLVE = {
    "ResolveColorBlue": "Blue",
    "ResolveColorYellow": "Yellow",
    "ResolveColorGreen": "Green",
    "ResolveColorRed": "Red",
    "ResolveColorCream": "Cream",
    "ResolveColorCyan": "Cyan",
    "ResolveColorPurple": "Purple",
}
USAGE = "Usage: python3 resolve_setup.py /path/to/export/folder [/path/to/media/folder]"


def say(text=""):
    # Flushed per line: the program shows each line as it comes.
    print(text, flush=True)


def fail(text):
    say(text)
    sys.exit(1)


# ---- FCPXML reading ------------------------------------------------------------------------

def local_name(tag):
    if not isinstance(tag, str):
        return ""
    if "}" in tag:
        tag = tag.rsplit("}", 1)[1]
    if ":" in tag:
        tag = tag.rsplit(":", 1)[1]
    return tag


def elements(node, name):
    return [e for e in node.iter() if local_name(e.tag) == name]


def parse_rational_seconds(value):
    if value is None:
        return 0.0
    text = str(value).strip()
    if text.endswith("s"):
        text = text[:-1]
    if not text:
        return 0.0
    try:
        if "/" in text:
            num, den = text.split("/", 1)
            den = float(den)
            return float(num) / den if den != 0 else 0.0
        return float(text)
    except ValueError:
        return 0.0


def rate_from_frame_duration(value):
    secs = parse_rational_seconds(value)
    return 1.0 / secs if secs > 0 else 24.0


def path_from_src(src):
    if not src or not src.startswith("file://"):
        return None
    return urllib.parse.unquote(src[len("file://"):])


def normalise_path(path):
    return os.path.normcase(os.path.normpath(path))


def read_resources(root):
    formats = {}
    for f in elements(root, "format"):
        if f.get("id"):
            formats[f.get("id")] = rate_from_frame_duration(f.get("frameDuration"))
    assets = {}
    for a in elements(root, "asset"):
        if not a.get("id"):
            continue
        reps = [c for c in a if local_name(c.tag) == "media-rep"]
        assets[a.get("id")] = {
            "name": a.get("name") or "",
            "has_video": a.get("hasVideo") == "1",
            "has_audio": a.get("hasAudio") == "1",
            "format": a.get("format"),
            "start": parse_rational_seconds(a.get("start")),
            "duration": parse_rational_seconds(a.get("duration")),
            "path": path_from_src(reps[0].get("src")) if reps else None,
        }
    return formats, assets


def collect_media_paths(root, raw_text):
    seen = []
    for rep in elements(root, "media-rep"):
        path = path_from_src(rep.get("src"))
        if path and path not in seen:
            seen.append(path)
    if not seen:
        say("ElementTree found no media-rep elements — falling back to regex scan")
        for src in re.findall(r'src="(file://[^"]*)"', raw_text):
            path = path_from_src(src)
            if path and path not in seen:
                seen.append(path)
    return seen


def collect_timelines(root):
    return [p for p in elements(root, "project") if p.get("name")]


def first_sequence(project):
    found = elements(project, "sequence")
    return found[0] if found else None


def is_sync_sequence(name):
    lower = name.lower()
    return "sync" in lower and "full" not in lower


# ---- Routing -------------------------------------------------------------------------------

def read_routing_file(export_folder):
    """(present, data, error): no file is not an error; an unreadable one gives no data."""
    path = os.path.join(export_folder, "_routing.json")
    if not os.path.exists(path):
        return False, None, None
    try:
        with open(path, encoding="utf-8") as f:
            return True, json.load(f), None
    except Exception as e:
        return True, None, e


def load_routing(export_folder):
    routing = {
        "anchors": set(),
        "questions": set(),
        "include_non_primary_audio": True,
        "scripted": False,
        "sequence_bins": {},
    }
    present, data, error = read_routing_file(export_folder)
    if error is not None:
        say(f"  ⚠ _routing.json present but unreadable: {error!r} — falling back to keyword routing")
    if not present or not isinstance(data, dict):
        return routing

    def titles(key):
        values = data.get(key)
        if not isinstance(values, list):
            return set()
        return {v.strip() for v in values if isinstance(v, str) and v.strip()}

    routing["anchors"] = titles("anchors")
    routing["questions"] = titles("questions")
    include = data.get("include_non_primary_audio")
    routing["include_non_primary_audio"] = True if include is None else bool(include)
    routing["scripted"] = data.get("scripted") is True
    bins = data.get("sequence_bins")
    if isinstance(bins, dict):
        for name, pair in bins.items():
            if (isinstance(name, str) and isinstance(pair, list) and len(pair) == 2
                    and all(isinstance(p, str) and p for p in pair)):
                routing["sequence_bins"][name] = (pair[0], pair[1])
    return routing


def valid_folder_path(value):
    if not isinstance(value, list) or not value:
        return None
    if not all(isinstance(p, str) and p for p in value):
        return None
    return tuple(value)


def load_broll_routing(export_folder):
    _, data, _ = read_routing_file(export_folder)
    if not isinstance(data, dict) or not isinstance(data.get("broll"), dict):
        return None
    broll = data["broll"]
    bins = []
    for entry in broll.get("bins") or []:
        if not isinstance(entry, dict):
            continue
        folder = valid_folder_path(entry.get("path"))
        if folder is None:
            continue
        clips = entry.get("clips")
        clips = [c for c in clips if isinstance(c, str) and c] if isinstance(clips, list) else []
        bins.append((folder, clips))
    timelines = {}
    named = broll.get("timelines")
    if isinstance(named, dict):
        for name, value in named.items():
            folder = valid_folder_path(value)
            if isinstance(name, str) and name and folder is not None:
                timelines[name] = folder
    return {"bins": bins, "timelines": timelines}


# ---- Names and bins ------------------------------------------------------------------------

def project_name_from_fcpxml(path):
    parts = os.path.basename(path).replace("Tobrel_", "").split("_")
    date_at = None
    for i, part in enumerate(parts):
        if len(part) == 10 and part[4] == "-":
            date_at = i
            break
    words = parts[:date_at] if date_at else parts[:-2]
    return "Tobrel — " + " ".join(words)


def determine_bin(name, routing):
    trimmed = name.strip()
    prefix = trimmed[:-len(PER_CARD_SUFFIX)].strip() if name.endswith(PER_CARD_SUFFIX) else trimmed
    if prefix in routing["anchors"]:
        return "Anchors"
    if prefix in routing["questions"]:
        return "Questions"
    if prefix in HERO_PREFIXES:
        return "★ Hero"
    lower = name.lower()
    if "hero soundbite" in lower or "hero quote" in lower:
        return "★ Hero"
    if "sync" in lower and "full" not in lower:
        return "_SYNC TIMELINES"
    if "full interview" in lower:
        return "_TRANSCRIPTS"
    if "anchors" in lower or "all themes" in lower:
        return "Anchors"
    if "outside the brief" in lower or "outside brief" in lower:
        return "Outside the Brief"
    if "full story" in lower or "all concepts" in lower:
        return "Full Story"
    if "transcript" in lower:
        return "_TRANSCRIPTS"
    return "Discovered"


def scripted_bin_name(name, routing):
    """The (top bin, sub-bin or None) a scripted export files the timeline under."""
    pair = routing["sequence_bins"].get(name)
    if pair and pair[0] in SCRIPTED_TOP_BINS:
        return pair
    if "Sync" in name:
        return ("_SYNC TIMELINES", None)
    if "Transcript" in name:
        return ("_TRANSCRIPTS", None)
    return ("_SCRIPTS", None)


def find_or_add_folder(media_pool, parent, name):
    for sub in parent.GetSubFolderList() or []:
        if sub.GetName() == name:
            return sub
    return media_pool.AddSubFolder(parent, name)


class Bins:
    """The run's media-pool folders, by name, by (top, sub) pair and by B-roll path."""

    def __init__(self, media_pool, root):
        self.media_pool = media_pool
        self.root = root
        self.by_name = {}
        self.scripted_subs = {}
        self.by_path = {}

    def add(self, parent, name):
        # A folder Resolve refuses to make is replaced by its parent.
        folder = find_or_add_folder(self.media_pool, parent, name)
        return folder if folder else parent

    def create(self, scripted):
        tops = SCRIPTED_TOP_BINS if scripted else DOCUMENTARY_TOP_BINS
        for name in tops:
            self.by_name[name] = self.add(self.root, name)
            if name == "_TOBREL":
                for sub in TOBREL_SUB_BINS:
                    self.by_name[sub] = self.add(self.by_name[name], sub)

    def folder(self, name):
        return self.by_name.get(name) or self.root

    def scripted(self, top, sub):
        key = (top, sub)
        if key not in self.scripted_subs:
            parent = self.folder(top)
            made = find_or_add_folder(self.media_pool, parent, sub)
            self.scripted_subs[key] = (made, sub) if made else (parent, top)
        return self.scripted_subs[key]

    def broll(self, path):
        if path in self.by_path:
            return self.by_path[path]
        parent = self.broll(path[:-1]) if len(path) > 1 else self.root
        folder = self.add(parent, path[-1])
        self.by_path[path] = folder
        return folder


def folder_name(folder):
    try:
        return folder.GetName()
    except Exception:
        return "?"


# ---- Band map --------------------------------------------------------------------------------

def lane_of(clip):
    try:
        return int(clip.get("lane") or 0)
    except ValueError:
        return 0


def sync_lanes(project, assets):
    clips = elements(project, "asset-clip")
    camera, roll = set(), set()
    for clip in clips:
        asset = assets.get(clip.get("ref"))
        if asset is None:
            continue
        if asset["has_video"]:
            camera.add(lane_of(clip))
        elif asset["has_audio"]:
            roll.add(lane_of(clip))
    return clips, sorted(camera), sorted(roll)


def compute_band_map(timelines, assets, broll_names):
    sync = [p for p in timelines if p.get("name") not in broll_names and is_sync_sequence(p.get("name"))]
    primary = scratch = video = 0
    lanes = []
    for project in sync:
        clips, camera, roll = sync_lanes(project, assets)
        lanes.append((clips, camera, roll))
        primary = max(primary, len(roll) or len(camera))
        scratch = max(scratch, len(camera) if roll else 0)
        video = max(video, len(camera))
    track_map = {}
    for clips, camera, roll in lanes:
        for clip in clips:
            ref = clip.get("ref")
            asset = assets.get(ref)
            if asset is None:
                continue
            lane = lane_of(clip)
            if asset["has_video"]:
                r = camera.index(lane) + 1
                if roll:
                    track_map[ref] = {"video": r, "audio": primary + r, "kind": "scratch"}
                else:
                    track_map[ref] = {"video": r, "audio": r, "kind": "iphone_primary"}
            elif asset["has_audio"]:
                track_map[ref] = {"video": 0, "audio": roll.index(lane) + 1, "kind": "bwf_mono"}
    return primary, scratch, video, track_map, sync


def map_media(folder):
    by_path, by_name = {}, {}
    for item in (folder.GetClipList() or []) if folder else []:
        path = item.GetClipProperty("File Path")
        if not path:
            continue
        by_path[normalise_path(path)] = item
        by_name.setdefault(os.path.basename(path), item)
    return by_path, by_name


def fps_to_setting(fps):
    if abs(fps - round(fps)) < 1e-4:
        return str(int(round(fps)))
    return f"{fps:.3f}"


# ---- Direct build --------------------------------------------------------------------------

class Build:
    """What every direct build of the run shares."""

    def __init__(self, project, media_pool, formats, assets, media, bands, include_non_primary):
        self.project = project
        self.media_pool = media_pool
        self.formats = formats
        self.assets = assets
        self.by_path, self.by_name = media
        self.primary, self.scratch, self.video, self.track_map = bands
        self.include_non_primary = include_non_primary


def find_item(build, asset):
    if asset.get("path"):
        item = build.by_path.get(normalise_path(asset["path"]))
        if item:
            return item
        return build.by_name.get(os.path.basename(asset["path"]))
    return None


def lay_tracks(timeline, video, audio_total, stereo):
    have = timeline.GetTrackCount("video") or 0
    want = max(video, 1)
    while have < want:
        timeline.AddTrack("video")
        have += 1
    while have > want:
        timeline.DeleteTrack("video", have)
        have -= 1
    defaults = timeline.GetTrackCount("audio") or 0
    for track in range(1, audio_total + 1):
        timeline.AddTrack("audio", "stereo" if track in stereo else "mono")
    for _ in range(SPILL_HEADROOM):
        timeline.AddTrack("audio", "mono")
    for _ in range(defaults):
        timeline.DeleteTrack("audio", 1)


def append_pruned_to_top(media_pool, timeline, entry):
    """Appends one camera-audio entry and deletes what Resolve spilled onto the tracks below."""
    appended = media_pool.AppendToTimeline([entry])
    if not appended:
        return False
    appended = list(appended)
    timeline.SetClipsLinked(appended, False)
    spill = []
    for track in range(entry["trackIndex"] + 1, (timeline.GetTrackCount("audio") or 0) + 1):
        for item in timeline.GetItemListInTrack("audio", track) or []:
            if item.GetStart() == entry["recordFrame"]:
                spill.append(item)
    if spill:
        timeline.DeleteClips(spill, False)
    return True


def build_timeline(build, project_el):
    name = project_el.get("name")
    sequence = first_sequence(project_el)
    if sequence is None:
        return None
    rate = build.formats.get(sequence.get("format"), 24.0)
    clips = elements(project_el, "asset-clip")
    if not clips:
        return None
    timeline = build.media_pool.CreateEmptyTimeline(name)
    if not timeline:
        return None
    # A timeline left half-built would sit beside the one the importer makes in its place.
    try:
        filled = fill_timeline(build, timeline, clips, rate)
    except Exception:
        discard_timeline(build.media_pool, timeline)
        raise
    if filled is None:
        discard_timeline(build.media_pool, timeline)
    return filled


def discard_timeline(media_pool, timeline):
    try:
        media_pool.DeleteTimelines([timeline])
    except Exception:
        pass


def fill_timeline(build, timeline, clips, rate):
    build.project.SetCurrentTimeline(timeline)
    try:
        timeline.SetStartTimecode("00:00:00:00")
        base = timeline.GetStartFrame()
    except Exception:
        base = 0
    audio_total = build.primary + build.scratch
    batch, one_by_one, stereo = [], [], set()
    missing, unmapped = [], 0
    for clip in clips:
        ref = clip.get("ref")
        tracks = build.track_map.get(ref)
        if tracks is None:
            unmapped += 1
            continue
        asset = build.assets[ref]
        item = find_item(build, asset)
        if item is None:
            missing.append(asset["name"] or ref)
            continue
        record = base + round(parse_rational_seconds(clip.get("offset")) * rate)
        start = parse_rational_seconds(clip.get("start"))
        duration = parse_rational_seconds(clip.get("duration"))
        trim = {}
        if abs(start - asset["start"]) > 1e-6 or abs(duration - asset["duration"]) > 1e-6:
            source_rate = build.formats.get(asset["format"]) or rate
            first = max(0, round((start - asset["start"]) * source_rate))
            trim = {"startFrame": first, "endFrame": first + max(round(duration * source_rate) - 1, 0)}
        if tracks["video"] >= 1:
            batch.append(dict({"mediaPoolItem": item, "mediaType": 1, "trackIndex": tracks["video"],
                               "recordFrame": record}, **trim))
        track = tracks["audio"]
        if not 1 <= track <= audio_total:
            continue
        if tracks["kind"] == "scratch" and not build.include_non_primary:
            continue
        entry = dict({"mediaPoolItem": item, "mediaType": 2, "trackIndex": track, "recordFrame": record}, **trim)
        if tracks["kind"] == "bwf_mono":
            batch.append(entry)
        else:
            if tracks["kind"] == "iphone_primary":
                stereo.add(track)
            one_by_one.append(entry)
    if not batch and not one_by_one:
        return None

    lay_tracks(timeline, build.video, audio_total, stereo)
    if batch:
        build.media_pool.AppendToTimeline(batch)
    placed = sum(1 for entry in one_by_one if append_pruned_to_top(build.media_pool, timeline, entry))
    count = timeline.GetTrackCount("audio") or 0
    while count > audio_total:
        if timeline.GetItemListInTrack("audio", count):
            break
        timeline.DeleteTrack("audio", count)
        count -= 1

    bands = f"primary 1..{build.primary}"
    if build.scratch > 0 and build.include_non_primary:
        bands += f", scratch {build.primary + 1}..{audio_total}"
    say(f"      built programmatically: {len(batch)} batched + {placed}/{len(one_by_one)} pruned [{bands}]")
    if missing:
        say(f"      ⚠ {len(missing)} clip(s) had no MediaPoolItem match: {missing[:4]}")
    if unmapped:
        say(f"      ⚠ {unmapped} clip(s) had no source→track mapping (not in any Sync sequence)")
    return timeline


# ---- Import through Resolve's importer -------------------------------------------------------

def temp_prefix(name):
    # The name must not reach outside the temporary folder: "Before/After" would name a folder.
    safe = name.replace(" ", "_").replace("/", "_").replace(os.sep, "_").replace("..", "_")
    return "tobrel_" + safe + "_"


def write_single_timeline(doc_root, project_el):
    fcpxml = ET.Element("fcpxml", {"version": doc_root.get("version") or "1.10"})
    for child in doc_root:
        if local_name(child.tag) == "resources":
            fcpxml.append(copy.deepcopy(child))
            break
    library = ET.SubElement(fcpxml, "library")
    event = ET.SubElement(library, "event", {"name": "Tobrel"})
    event.append(copy.deepcopy(project_el))
    fd, path = tempfile.mkstemp(suffix=".fcpxml", prefix=temp_prefix(project_el.get("name")))
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n')
        f.write(ET.tostring(fcpxml, encoding="unicode"))
        f.write("\n")
    return path


def import_timeline(project, media_pool, bins, doc_root, project_el, folder, bin_name, export_root, temp_files):
    name = project_el.get("name")
    path = write_single_timeline(doc_root, project_el)
    temp_files.append(path)
    media_pool.SetCurrentFolder(folder)
    media_folder = bins.folder("_MEDIA")
    imported = media_pool.ImportTimelineFromFile(path, {
        "importSourceClips": True,
        "sourceClipsPath": export_root,
        "sourceClipsFolders": [media_folder],
    })
    if not imported:
        say(f"  ✗ {name} — import failed")
        return None
    say(f"  ✓ {name} → {bin_name}")
    timeline = project.GetCurrentTimeline()
    # The importer drops the source clips into the current bin; they belong in _MEDIA.
    try:
        strays = [c for c in folder.GetClipList() or [] if c.GetClipProperty("Type") != "Timeline"]
        if not strays or media_pool.MoveClips(strays, media_folder):
            say(f"      moved {len(strays)} source clip(s) to _MEDIA")
        else:
            say(f"      ⚠ MoveClips returned False — {len(strays)} source clip(s) left in {bin_name}")
    except Exception as e:
        say(f"      ⚠ source-clip cleanup raised: {e}")
    return timeline


# ---- B-roll and markers --------------------------------------------------------------------

def file_broll(media_pool, bins, broll):
    by_path, _ = map_media(bins.folder("_MEDIA"))
    filed = 0
    for path, clips in broll["bins"]:
        folder = bins.broll(path)
        items, seen = [], set()
        for clip in clips:
            key = normalise_path(clip)
            if key in by_path and key not in seen:
                seen.add(key)
                items.append(by_path[key])
        if not items:
            continue
        try:
            if media_pool.MoveClips(items, folder):
                filed += len(items)
        except Exception as e:
            say(f"  ⚠ could not file B-roll into {'/'.join(path)}: {e}")
    say(f"  ✓ {filed} B-roll clip(s) filed into _BROLL")


def normalize_for_match(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def find_timeline_for_title(title, timelines):
    wanted = normalize_for_match(title)
    if not wanted:
        return None, None
    best = None
    for name, timeline in timelines.items():
        have = normalize_for_match(name)
        # An empty reduced name is inside every title; it names nothing.
        if not have or not (wanted in have or have in wanted):
            continue
        if "heroquote" in wanted and "soundbite" in have:
            continue
        if "soundbite" in wanted and "heroquote" in have and "soundbite" not in have:
            continue
        distance = abs(len(have) - len(wanted))
        if best is None or distance < best[0]:
            best = (distance, name, timeline)
    return (best[1], best[2]) if best else (None, None)


def timecode_to_frames(text, rate):
    match = re.match(r"^(\d+):(\d+):(\d+)([:;])(\d+)$", (text or "").strip())
    if not match:
        return None
    h, m, s, sep, f = match.groups()
    h, m, s, f = int(h), int(m), int(s), int(f)
    frames = ((h * 60 + m) * 60 + s) * rate + f
    # A drop-frame label (';', 29.97 or 59.94 rounded to 30 or 60) skips numbers each minute but every tenth.
    if sep == ";" and rate in (30, 60):
        minutes = h * 60 + m
        frames -= rate // 15 * (minutes - minutes // 10)
    return frames


def edl_title(lines):
    for line in lines[:20]:
        if line.startswith("TITLE:"):
            return line[len("TITLE:"):].strip()
    return None


def parse_edl_markers(lines):
    markers = []
    i = 0
    while i < len(lines):
        text = lines[i].strip()
        fields = text.split()
        if text and text[0].isdigit() and "C" in fields and len(fields) >= 8:
            colour = name = None
            duration = 1
            j = i + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            payload = lines[j].strip() if j < len(lines) else ""
            if payload.startswith("|") or payload.startswith("* "):
                for part in payload.split("|"):
                    part = part.strip()
                    if part.startswith("C:"):
                        colour = part[2:].strip()
                    elif part.startswith("M:"):
                        name = part[2:].strip()
                    elif part.startswith("D:"):
                        try:
                            duration = max(1, int(part[2:].strip()))
                        except ValueError:
                            duration = 1
                i = j
            if colour and name:
                markers.append({"record_in": fields[6], "colour": colour, "name": name, "duration": duration})
        i += 1
    return markers


def timeline_rate(timeline):
    try:
        rate = int(round(float(timeline.GetSetting("timelineFrameRate"))))
    except Exception:
        rate = 24
    return rate if rate > 0 else 24


def import_edl_markers(export_folder, timelines):
    markers_dir = os.path.join(export_folder, "markers")
    say()
    if not os.path.isdir(markers_dir):
        say("No markers/ subfolder found — skipping marker import")
        return
    files = sorted(f for f in os.listdir(markers_dir) if fnmatch.fnmatchcase(f, "*_resolve_*_markers.edl"))
    if not files:
        say("No EDL marker files found — skipping marker import")
        return
    say(f"Importing markers from {len(files)} EDL file(s)…")
    for file_name in files:
        try:
            with open(os.path.join(markers_dir, file_name), encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            title = edl_title(lines)
        except Exception as e:
            say(f"  ⚠ {file_name} — parse_edl_markers raised {e}")
            say("      " + traceback.format_exc().rstrip())
            continue
        if title is None:
            say(f"  ⚠ {file_name} — no TITLE in header, skipping")
            continue
        name, timeline = find_timeline_for_title(title, timelines)
        if timeline is None:
            say(f"  ⚠ {file_name} (TITLE='{title}') — no matching timeline")
            continue
        try:
            markers = parse_edl_markers(lines)
        except Exception as e:
            say(f"  ⚠ {file_name} — parse_edl_markers raised {e}")
            say("      " + traceback.format_exc().rstrip())
            continue
        rate = timeline_rate(timeline)
        try:
            start_tc = timeline.GetStartTimecode() or "00:00:00:00"
        except Exception:
            start_tc = "00:00:00:00"
        start = timecode_to_frames(start_tc, rate) or 0
        added = skipped = 0
        for marker in markers:
            at = timecode_to_frames(marker["record_in"], rate)
            if at is None:
                skipped += 1
                continue
            frame = max(0, at - start)
            colour = EDL_COLOR_TO_RESOLVE.get(marker["colour"], "Blue")
            try:
                if timeline.AddMarker(frame, colour, marker["name"], "", marker["duration"], ""):
                    added += 1
                else:
                    skipped += 1
            except Exception as e:
                say(f"  ⚠ {file_name} marker AddMarker raised at frame_id={frame}: {e}")
                skipped += 1
        line = f"  ✓ {file_name} → {name}: {added} marker(s) added"
        if skipped:
            line += f", {skipped} skipped"
        say(line)


# ---- The run -------------------------------------------------------------------------------

def main(argv):
    if len(argv) < 2:
        fail(USAGE)
    export_folder = argv[1]
    export_root = os.path.dirname(os.path.abspath(export_folder))

    resolve = bmd.scriptapp("Resolve")
    if not resolve:
        fail("ERROR: Could not connect to Resolve. Is it open?")
    manager = resolve.GetProjectManager()

    found = glob.glob(os.path.join(glob.escape(export_folder), "*_resolve.fcpxml"))
    if not found:
        fail("ERROR: No resolve FCPXML found in export folder")
    fcpxml_path = found[0]
    say(f"Found FCPXML files: {found}")
    say(f"Using: {fcpxml_path}")

    base_name = project_name_from_fcpxml(fcpxml_path)
    name, n = base_name, 2
    while manager.LoadProject(name):
        manager.CloseProject(manager.GetCurrentProject())
        name = f"{base_name}_{n}"
        n += 1
    project = manager.CreateProject(name)
    if not project:
        fail(f"ERROR: Could not create project '{name}'")
    say(f"Created project: {name}")
    media_pool = project.GetMediaPool()
    bins = Bins(media_pool, media_pool.GetRootFolder())

    routing = load_routing(export_folder)
    bins.create(routing["scripted"])
    broll = load_broll_routing(export_folder)
    if broll is not None:
        bins.broll(("_BROLL",))
        for path, _ in broll["bins"]:
            bins.broll(path)
    say("Bin structure created" + (" (scripted)" if routing["scripted"] else ""))
    line = (f"Routing lists loaded: {len(routing['anchors'])} anchor(s), {len(routing['questions'])} question(s); "
            f"include_non_primary_audio={routing['include_non_primary_audio']}")
    if routing["scripted"]:
        line += f"; {len(routing['sequence_bins'])} scripted sequence(s) mapped"
    say(line)

    with open(fcpxml_path, encoding="utf-8", errors="replace") as f:
        raw_text = f.read()
    doc_root = ET.fromstring(raw_text)
    paths = collect_media_paths(doc_root, raw_text)
    say(f"Found {len(paths)} unique media paths")
    for path in paths[:5]:
        say(f"  exists={os.path.exists(path)} — {path}")

    formats, assets = read_resources(doc_root)
    timelines = collect_timelines(doc_root)
    broll_names = set(broll["timelines"]) if broll else set()
    primary, scratch, video, track_map, sync = compute_band_map(timelines, assets, broll_names)
    if sync:
        sequence = first_sequence(sync[0])
        if sequence is not None:
            setting = fps_to_setting(formats.get(sequence.get("format"), 24.0))
            try:
                project.SetSetting("timelineFrameRate", setting)
                say(f"  set project timelineFrameRate = {setting} (before media import)")
            except Exception as e:
                say(f"  ⚠ could not set timelineFrameRate before import: {e}")

    if not paths:
        say("No media paths found in FCPXML — skipping media import")
    else:
        existing = [p for p in paths if os.path.exists(p)]
        if len(existing) < len(paths):
            say(f"  ⚠ {len(paths) - len(existing)} files not found on disk — skipping those")
        if existing:
            media_pool.SetCurrentFolder(bins.folder("_MEDIA"))
            items = resolve.GetMediaStorage().AddItemListToMediaPool(*existing)
            if items:
                say(f"  ✓ Imported {len(items)} clips into _MEDIA")
            else:
                say("  ✗ MediaStorage import failed — drive may be offline")
        else:
            say("  No media files exist on disk — skipping media import")

    if not timelines:
        fail("ERROR: No timelines found in FCPXML")
    say(f"Found {len(timelines)} timelines to import")

    media = map_media(bins.folder("_MEDIA"))
    say(f"Band map (project-wide): primary P={primary}, scratch S={scratch}, video V={video} → "
        f"{primary + scratch} audio track(s) per timeline; {len(media[0])} media item(s) mapped; "
        f"{len(track_map)} source(s) mapped to tracks")
    build = Build(project, media_pool, formats, assets, media, (primary, scratch, video, track_map),
                  routing["include_non_primary_audio"])

    made = {}
    temp_files = []
    for project_el in timelines:
        tl_name = project_el.get("name")
        is_broll = tl_name in broll_names
        if is_broll:
            folder = bins.broll(broll["timelines"][tl_name])
            bin_name = folder_name(folder)
        elif routing["scripted"]:
            top, sub = scripted_bin_name(tl_name, routing)
            folder, bin_name = bins.scripted(top, sub) if sub else (bins.folder(top), top)
        else:
            bin_name = determine_bin(tl_name, routing)
            folder = bins.folder(bin_name)
        if primary + scratch > 0 and not is_broll:
            media_pool.SetCurrentFolder(folder)
            try:
                timeline = build_timeline(build, project_el)
            except Exception as e:
                say(f"  ✗ {tl_name} — programmatic build raised: {e}")
                say("      " + traceback.format_exc().rstrip())
                timeline = None
            if timeline:
                say(f"  ✓ {tl_name} → {bin_name} (programmatic)")
                made[tl_name] = timeline
                continue
            say(f"  ⚠ {tl_name} — programmatic build failed; falling back to import")
        timeline = import_timeline(project, media_pool, bins, doc_root, project_el, folder, bin_name,
                                   export_root, temp_files)
        if timeline:
            made[tl_name] = timeline

    for path in temp_files:
        try:
            os.remove(path)
        except OSError:
            pass

    if broll is not None:
        file_broll(media_pool, bins, broll)
    import_edl_markers(export_folder, made)

    say()
    say(f"Done. Project '{name}' is ready in Resolve.")
    return 0


if __name__ == "__main__":
    if hasattr(sys.stdout, "reconfigure"):
        # The program reads UTF-8 whatever the locale says.
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    sys.exit(main(sys.argv))
