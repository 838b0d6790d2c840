"""Reads an export of a generated shoot (shoot_media.py) back from its files alone: the Final Cut
and Resolve FCPXML, the Premiere xmeml, the marker EDLs, the report and the extracted tracks, each
against ffprobe's reading of the media and the shoot's truth. check_export answers the faults found.

What is checked:
- every clip lies inside its media: it starts at or after its first frame or sample and ends at or
  before the end of its last, to the exact fraction (a picture file ends with its last frame);
- clips that play at one moment of a timeline (a clip and what is connected to it, or clips that
  overlap on a sequence) show the same real moment within a frame: each clip's real time is its
  file's true start plus its source offset;
- each file's start (FCPXML asset start, xmeml file timecode) is its label counted as the label
  says (drop frame after ';'); a broadcast WAV's FCPXML start is its time reference exactly, its
  xmeml timecode within a frame of it;
- on the Sync and Full Transcript timelines, whose clock is sync's (the recorder, its reference,
  starts at 0), each recorder clip plays the sound of the moment it sits at to the sample, its
  place on the frame grid;
- xmeml timecode strings, frame numbers and display formats agree;
- each format and file is the media's probed size and pixel aspect (FCPXML paspH/paspV, xmeml
  pixelaspectratio and anamorphic by Premiere's names); xmeml declares the sound's bit depth;
- drop-frame marker EDLs use drop-frame labels; extracted tracks keep the time reference;
- the interview (interview_check): every answer's spoken words lie inside the clips of its
  question's timeline, of Full Story and Full Interview (and the hero's of Selects); every Full
  Transcript marker sits at its line's time within a frame in the four documents (both FCPXML, the
  xmeml, the transcript marker EDL); the Subject marker EDL names the cards the Full Interview
  names; the report's figures are the documents'; the FCPXML and the xmeml of the export place
  every clip and marker on the same frames."""
import glob
import json
import math
import os
import re
import subprocess
import urllib.parse
import xml.etree.ElementTree as ET
from fractions import Fraction

import interview_check

SLACK = Fraction(1, 1000)
SAMPLE = Fraction(1, 48000)
# Premiere's names for the pixel aspects of the shoot: (pixelaspectratio, anamorphic).
PREMIERE_ASPECT = {None: ("square", "FALSE"), (4, 3): ("HD-(1440x1080)", "FALSE"), (40, 33): ("NTSC-601", "TRUE")}
TIME = re.compile(r"^(?:0|(\d+)(?:/(\d+))?)s$")
CONTAINERS = ("asset-clip", "clip", "sync-clip", "ref-clip", "gap", "spine", "mc-clip")


def fcp_time(text, default=Fraction(0)):
    if text is None:
        return default
    m = TIME.match(text)
    if not m:
        raise ValueError(f"not an FCPXML time: {text!r}")
    return Fraction(0) if m.group(1) is None else Fraction(int(m.group(1)), int(m.group(2) or 1))


def label_frames(label, nominal):
    """Frames of 'HH:MM:SS:FF', counted drop frame after ';' (nominal 30 or 60)."""
    h, m, s, f = (int(x) for x in re.split("[:;]", label))
    frames = (h * 3600 + m * 60 + s) * nominal + f
    if ";" in label:
        minutes = 60 * h + m
        frames -= nominal // 15 * (minutes - minutes // 10)
    return frames


def valid_df_label(label, nominal):
    _, m, s, f = (int(x) for x in re.split("[:;]", label))
    return ";" in label and not (s == 0 and m % 10 != 0 and f < nominal // 15)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    j = json.loads(out)
    facts = {"duration": Fraction(j["format"]["duration"]), "time_reference": j["format"].get("tags", {}).get("time_reference")}
    sound = facts["duration"]
    for s in j["streams"]:
        if s["codec_type"] == "video" and "width" not in facts:
            sar = Fraction(*(int(x) for x in s.get("sample_aspect_ratio", "0:1").split(":")))
            facts.update(width=s["width"], height=s["height"], rate=Fraction(s["r_frame_rate"]),
                         timecode=s.get("tags", {}).get("timecode"),
                         aspect=None if sar in (0, 1) else (sar.numerator, sar.denominator))
            facts["length"] = int(s["nb_frames"]) / facts["rate"]
        if s["codec_type"] == "audio" and "bits" not in facts:
            facts["bits"] = int(s.get("bits_per_sample") or 0) or int(s.get("bits_per_raw_sample") or 0)
            facts["sample_rate"] = int(s["sample_rate"])
            sound = Fraction(int(s["duration_ts"])) * Fraction(s["time_base"])
    # The end of the last frame, or of the last sample of a file without pictures, exactly.
    facts.setdefault("length", sound)
    return facts


def exact(x):
    """A number of the answers as the exact fraction it is."""
    return Fraction(x)


class Shoot:
    """The media as ffprobe reads it, and each file's true start (extracted tracks: their source's)."""

    def __init__(self, shoot):
        self.truth = shoot.truth()
        self.facts = {}
        self.shoot = shoot

    def key(self, path):
        name = os.path.basename(path)
        if name not in self.truth and "_AudioTracks" in path:
            name = "T01.WAV" if name.startswith("T01_") else name
        return name

    def facts_of(self, path):
        if path not in self.facts:
            self.facts[path] = probe(path)
        return self.facts[path]

    def start_label_secs(self, path):
        """A picture file's first frame as its own label counts it."""
        f = self.facts_of(path)
        nominal = round(f["rate"])
        return Fraction(label_frames(f["timecode"], nominal)) / f["rate"]


def path_of_url(url):
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


def spread_fault(where, moments, frame):
    reals = [r for r, _ in moments]
    if max(reals) - min(reals) > frame + SLACK:
        detail = ", ".join(f"{n} {float(r):.4f}" for r, n in moments)
        return f"{where}: clips of one moment disagree by {float(max(reals) - min(reals)):.4f}s ({detail})"
    return None


def moment_faults(where, clips, frame):
    """clips: (start, end, real - start, name) on one timeline; those that overlap play one moment."""
    faults = []
    for a in clips:
        together = [(r, n) for s, e, r, n in clips if s < a[1] and a[0] < e]
        if len(together) > 1 and (f := spread_fault(f"{where} at {float(a[0]):.3f}s", together, frame)):
            faults.append(f)
    return sorted(set(faults))


# --- FCPXML ---------------------------------------------------------------------------------------
class Timeline:
    """One timeline as a document writes it: its clips (start, end, real time less start, name,
    media path; times in seconds from its first frame), its markers (time, name) and its frame."""

    def __init__(self, frame):
        self.frame = frame
        self.clips = []
        self.markers = []

    def real_at(self, t):
        """The real moment the timeline shows at t, from a clip that plays there (else the nearest)."""
        playing = [c for c in self.clips if c[0] <= t < c[1]]
        pool = playing or self.clips
        best = min(pool, key=lambda c: 0 if c[0] <= t < c[1] else min(abs(c[0] - t), abs(c[1] - t)))
        return t + best[2]

    def real_spans(self):
        """The real stretches its clips play, joined where they touch."""
        spans = sorted((c[0] + c[2], c[1] + c[2]) for c in self.clips)
        out = []
        for a, b in spans:
            if out and a <= out[-1][1] + SAMPLE:
                out[-1] = (out[-1][0], max(out[-1][1], b))
            else:
                out.append((a, b))
        return out


def check_fcpxml(path, sh, dtd_dir, timelines=None):
    """Faults of one FCPXML document; with `timelines`, each project is added to it by name."""
    faults = []
    p = subprocess.run(["xmllint", "--noout", "--dtdvalid", os.path.join(dtd_dir, "FCPXMLv1_10.dtd"), path],
                       capture_output=True, text=True)
    if p.returncode:
        faults.append(f"{path}: not valid: {p.stderr[-400:]}")
    root = ET.parse(path).getroot()
    formats = {f.get("id"): f for f in root.iter("format")}
    assets = {}
    for a in root.iter("asset"):
        src = path_of_url(a.find("media-rep").get("src"))
        assets[a.get("id")] = (a, src)
        facts = sh.facts_of(src)
        start = fcp_time(a.get("start"))
        name = sh.key(src)
        if a.get("hasVideo") == "1":
            fmt = formats[a.get("format")]
            size = (int(fmt.get("width")), int(fmt.get("height")))
            if size != (facts["width"], facts["height"]):
                faults.append(f"{path}: {name} format {size} for {facts['width']}x{facts['height']} media")
            pasp = (int(fmt.get("paspH")), int(fmt.get("paspV"))) if fmt.get("paspH") else None
            if pasp != facts["aspect"]:
                faults.append(f"{path}: {name} format pixel aspect {pasp} for {facts['aspect']} media")
            if start != sh.start_label_secs(src):
                faults.append(f"{path}: {name} starts at {start} ({float(start):.4f}s), its label {facts['timecode']} "
                              f"is {float(sh.start_label_secs(src)):.4f}s")
        elif name == "T01.WAV" and start != sh.truth[name]:
            faults.append(f"{path}: {a.get('name')} starts at {start} ({float(start):.4f}s), its time reference at "
                          f"{sh.truth[name]} ({float(sh.truth[name]):.4f}s)")

    def asset_clip_facts(el):
        a, src = assets[el.get("ref")]
        media_in = fcp_time(el.get("start")) - fcp_time(a.get("start"))
        return src, media_in

    def inside(where, el):
        src, media_in = asset_clip_facts(el)
        dur = fcp_time(el.get("duration"))
        length = sh.facts_of(src)["length"]
        if media_in < -SLACK or media_in + dur > length:
            faults.append(f"{where}: {el.get('name')} plays {float(media_in):.3f}s to {float(media_in + dur):.3f}s "
                          f"of {os.path.basename(src)} ({float(length):.3f}s)")

    def walk(el, at, timeline, where):
        """at: where el begins on the timeline; a time t of el's own timeline (which begins at its
        `start`) lies at at + t - start."""
        local_zero = fcp_time(el.get("start")) if el.tag != "spine" else 0
        for child in el:
            if child.tag == "marker":
                timeline.markers.append((at + fcp_time(child.get("start")) - local_zero, child.get("value")))
            if child.tag not in CONTAINERS:
                continue
            child_at = at + fcp_time(child.get("offset")) - local_zero
            if child.tag == "asset-clip":
                src, media_in = asset_clip_facts(child)
                timeline.clips.append((child_at, child_at + fcp_time(child.get("duration")),
                                       sh.truth[sh.key(src)] + media_in - child_at, child.get("name"), src))
                inside(where, child)
            walk(child, child_at, timeline, where)

    for project in root.iter("project"):
        seq = project.find("sequence")
        frame = fcp_time(formats[seq.get("format")].get("frameDuration"))
        where = f"{os.path.basename(path)} «{project.get('name')}»"
        timeline = Timeline(frame)
        timeline.tc_start = fcp_time(seq.get("tcStart"))
        walk(seq.find("spine"), Fraction(0), timeline, where)
        if timelines is not None:
            timelines[project.get("name")] = timeline
        clips = [c[:4] for c in timeline.clips]
        faults += moment_faults(where, clips, frame)
        if project.get("name", "").endswith((" — Sync", " — Full Transcript")):
            # Real time at a clock time c: the recorder's first sample is at clock 0.
            zero = sh.truth["T01.WAV"] + fcp_time(seq.get("tcStart"))
            for at, _, real_less_at, clip_name in clips:
                if clip_name.startswith("T01 ") and abs(real_less_at - zero) > SAMPLE / 2:
                    faults.append(f"{where}: {clip_name} at {float(zero + at):.6f}s plays the sound of "
                                  f"{float(real_less_at + at):.6f}s")
    # The bins' clips are checked inside their media where they are made (other suites).
    return faults


# --- xmeml ----------------------------------------------------------------------------------------
def xmeml_rate(el):
    tb = int(el.findtext("timebase"))
    return Fraction(tb * 1000, 1001) if el.findtext("ntsc") == "TRUE" else Fraction(tb)


def check_xmeml(path, sh, timelines=None):
    """Faults of the xmeml document; with `timelines`, each sequence is added to it by name."""
    faults = []
    root = ET.parse(path).getroot()
    files = {}
    for f in root.iter("file"):
        if f.find("pathurl") is None:
            continue
        src = path_of_url(f.findtext("pathurl"))
        files[f.get("id")] = (f, src)
        name = sh.key(src)
        facts = sh.facts_of(src)
        tc = f.find("timecode")
        rate = xmeml_rate(tc.find("rate"))
        nominal = int(tc.find("rate").findtext("timebase"))
        text, frame, shown = tc.findtext("string"), int(tc.findtext("frame")), tc.findtext("displayformat")
        if (";" in text) != (shown == "DF") or label_frames(text, nominal) != frame:
            faults.append(f"{path}: {name} timecode {text} / frame {frame} / {shown} disagree")
        if f.find("media/video") is not None:
            if facts.get("timecode") and frame != label_frames(facts["timecode"], round(facts["rate"])):
                faults.append(f"{path}: {name} timecode frame {frame}, its label {facts['timecode']} is "
                              f"{label_frames(facts['timecode'], round(facts['rate']))}")
            size = (int(f.findtext("media/video/samplecharacteristics/width")),
                    int(f.findtext("media/video/samplecharacteristics/height")))
            if size != (facts["width"], facts["height"]):
                faults.append(f"{path}: {name} is {size}, the media {facts['width']}x{facts['height']}")
            shape = (f.findtext("media/video/samplecharacteristics/pixelaspectratio") or "square",
                     f.findtext("media/video/samplecharacteristics/anamorphic") or "FALSE")
            if shape != PREMIERE_ASPECT[facts["aspect"]]:
                faults.append(f"{path}: {name} says {shape} for pixels of {facts['aspect']}")
        elif name == "T01.WAV" and abs(Fraction(frame) / rate - sh.truth[name]) > 1 / rate:
            faults.append(f"{path}: {name} timecode frame {frame} is not its time reference "
                          f"{float(sh.truth[name]):.4f}s")
        depth = f.findtext("media/audio/samplecharacteristics/depth")
        if depth is not None and facts.get("bits") and int(depth) != facts["bits"]:
            faults.append(f"{path}: {os.path.basename(src)} declares {depth}-bit sound, it holds {facts['bits']}-bit")
    for seq in root.iter("sequence"):
        seq_rate = xmeml_rate(seq.find("rate"))
        where = f"{os.path.basename(path)} «{seq.findtext('name')}»"
        timeline = Timeline(1 / seq_rate)
        timeline.markers = [(Fraction(int(m.findtext("in"))) / seq_rate, m.findtext("name")) for m in seq.findall("marker")]
        if timelines is not None:
            timelines[seq.findtext("name")] = timeline
        items = []
        for item in seq.iter("clipitem"):
            ref = item.find("file")
            if ref is None or ref.get("id") not in files:
                continue
            _, src = files[ref.get("id")]
            rate = xmeml_rate(item.find("rate"))
            start, end = int(item.findtext("start")), int(item.findtext("end"))
            media_in, media_out = Fraction(int(item.findtext("in"))) / rate, Fraction(int(item.findtext("out"))) / rate
            length = sh.facts_of(src)["length"]
            if media_in < -SLACK or media_out > length:
                faults.append(f"{where}: {item.findtext('name')} plays {float(media_in):.3f}s to {float(media_out):.3f}s "
                              f"of {os.path.basename(src)} ({float(length):.3f}s)")
            at = Fraction(start) / seq_rate
            items.append((at, Fraction(end) / seq_rate, sh.truth[sh.key(src)] + media_in - at,
                          f"{item.findtext('name')} [{os.path.basename(src)}]"))
            timeline.clips.append(items[-1] + (src,))
        faults += moment_faults(where, items, 1 / seq_rate)
    return faults


# --- marker EDLs and tracks -----------------------------------------------------------------------
def check_edl(path, nominal):
    faults = []
    text = open(path, encoding="utf-8").read()
    drop = "FCM: DROP FRAME" in text
    for label in re.findall(r"\b\d\d:\d\d:\d\d[:;]\d\d\b", text):
        if drop and not valid_df_label(label, nominal):
            faults.append(f"{os.path.basename(path)}: {label} in a drop-frame list")
        if not drop and ";" in label:
            faults.append(f"{os.path.basename(path)}: {label} in a non-drop list")
    return faults


def check_tracks(out_dir, sh):
    faults = []
    tracks = glob.glob(os.path.join(out_dir, "_AudioTracks", "*", "*.wav"))
    if not tracks:
        faults.append("no tracks extracted")
    for t in tracks:
        facts = probe(t)
        if facts["time_reference"] != str(sh.shoot.variant.time_reference) or facts["bits"] != 24:
            faults.append(f"{os.path.basename(t)}: time reference {facts['time_reference']}, {facts['bits']}-bit")
    return faults


def timelines_by_media(answer):
    """(document, timeline name) -> the media file names its clips play, for every timeline of
    the three documents."""
    out = {}
    for doc in (answer["fcpxml_path"], answer["resolve_path"]):
        root = ET.parse(doc).getroot()
        src = {a.get("id"): os.path.basename(path_of_url(a.find("media-rep").get("src"))) for a in root.iter("asset")}
        for project in root.iter("project"):
            out[(os.path.basename(doc), project.get("name"))] = {src[c.get("ref")] for c in project.iter("asset-clip")}
    root = ET.parse(answer["premiere_path"]).getroot()
    src = {f.get("id"): os.path.basename(path_of_url(f.findtext("pathurl"))) for f in root.iter("file")
           if f.find("pathurl") is not None}
    for seq in root.iter("sequence"):
        out[("premiere", seq.findtext("name"))] = {src[f.get("id")] for f in seq.iter("file") if f.get("id") in src}
    return out


def check_broll(answer, broll_names):
    """B-roll plays on B-roll timelines only, and each document has one that plays it all."""
    faults = []
    timelines = timelines_by_media(answer)
    for doc in sorted({d for d, _ in timelines}):
        mine = {name: media for (d, name), media in timelines.items() if d == doc}
        broll = {name for name in mine if "B-roll" in name}
        if not any(set(broll_names) <= mine[name] for name in broll):
            faults.append(f"{doc}: no B-roll timeline plays {broll_names} ({sorted(broll)})")
        for name, media in mine.items():
            if name not in broll and media & set(broll_names):
                faults.append(f"{doc}: «{name}» plays B-roll {sorted(media & set(broll_names))}")
            if name in broll and not media:
                faults.append(f"{doc}: «{name}» is empty")
    return faults


def check_export(answer, shoot, dtd_dir, broll_names=()):
    sh = Shoot(shoot)
    out_dir = os.path.dirname(answer["report_path"])
    faults = check_broll(answer, list(broll_names)) if broll_names else []
    docs = {}
    for key in ("fcpxml_path", "resolve_path"):
        docs[key] = {}
        faults += check_fcpxml(answer[key], sh, dtd_dir, docs[key])
    docs["premiere_path"] = {}
    faults += check_xmeml(answer["premiere_path"], sh, docs["premiere_path"])
    nominal = round(shoot.variant.camera_a.rate)
    for edl in glob.glob(os.path.join(out_dir, "DaVinciResolve", "markers", "*.edl")):
        faults += check_edl(edl, nominal)
    faults += check_tracks(out_dir, sh)
    faults += interview_check.check_interview(answer, shoot, docs, sh)
    return faults
