"""Reads a scripted export of the generated shoot (scripted_shoot_media.py) back from its written
files and checks it against the shoot's truth alone. check_export answers the faults found.

What is checked, every time on the real clock (a clip's real time is its file's true start plus
its source offset; extracted tracks keep their roll's start):
- pairing: each take's recorder clip on its slate's Takes timeline carries its logged take's name
  and grade (slate-take, a star when circled, the editor log's grade) and plays with each of the
  take's camera clips within a frame; it carries one marker per camera's logged run, as far in as
  that run's Timecode In (counted at its camera's rate) lies after the take's first; the planning
  and reconciliation answers join each roll to one logged run of its take, within a frame of the
  clock's distance, list every camera's run of every take once, graded as the editor log grades
  the take, and carry no frame-rate note;
- Sync timelines: one clock, every roll and camera clip within a frame of it;
- Lines timelines (both roads): every pull spans the words of the line its markers name, with the
  pad either side, within a frame (clamped to its media); every marker sits on its pull's first
  frame (the second marker of a pull on the frame after); Performance and Circled clips span
  their take's words the same way; Full Transcript markers sit at their line's first word;
- the script report: every take a logged, graded row on its roll, its lines those the take
  spoke, its times within a frame of its first and last word; its ledger's counts those of the
  Performance and Circled timelines;
- all of it in the Final Cut, Resolve and Premiere documents alike, which hold the same timelines
  with the same clips and markers at the same frames;
- the export report: WHAT SHIPPED and the marker count are those of the documents."""
import math
import os
import re
import xml.etree.ElementTree as ET
from fractions import Fraction

from shoot_check import CONTAINERS, fcp_time, path_of_url

PAD_FRAMES = 12
STAR = "\u2605"


class Truth:
    """Each file's true start, each take's words, on the day clock."""

    def __init__(self, truth):
        self.truth = truth
        self.rate = truth["rate"]
        self.frame = 1 / self.rate
        self.start = {}
        self.length = {}
        self.take_of_file = {}
        for t in truth["takes"]:
            for name, start, secs in [(t["roll"], t["recorder_start"], t["recorder_secs"])] + \
                    [(c["name"], c["start"], c["secs"]) for c in t["cameras"]]:
                self.start[name] = start
                self.length[name] = secs
                self.take_of_file[name] = t

    def key(self, path):
        """The shoot's file a written file plays: an extracted track is its roll's."""
        name = os.path.basename(path)
        if name in self.start:
            return name
        m = re.match(r"(\d+_\d+)_", name)
        if m and m.group(1) + ".WAV" in self.start:
            return m.group(1) + ".WAV"
        raise KeyError(f"no shoot file for {path}")

    def take_named(self, label):
        """The take a label such as «101-2 ★ FAV» names."""
        m = re.match(r"(\d+)-(\d+)", label)
        if not m:
            return None
        for t in self.truth["takes"]:
            if t["slate"] == m.group(1) and t["take"] == int(m.group(2)):
                return t
        return None

    def line_of(self, take, text=None, number=None):
        for s in take["lines"]:
            if (text is not None and s["text"] == text) or (number is not None and s["number"] == number):
                return s
        return None


def label_of(take):
    return f"{take['slate']}-{take['take']}" + (f" {STAR}" if take["circled"] else "")


# --- the FCPXML documents ---------------------------------------------------------------------------

class Clip:
    def __init__(self, at, dur, name, src, media_in, lane):
        self.at, self.dur, self.name, self.src, self.media_in, self.lane = at, dur, name, src, media_in, lane

    @property
    def end(self):
        return self.at + self.dur


class Project:
    """One timeline: its frame, its clips and markers at their timeline positions."""

    def __init__(self, name, frame):
        self.name, self.frame = name, frame
        self.clips, self.markers = [], []


def read_fcpxml(path):
    root = ET.parse(path).getroot()
    formats = {f.get("id"): f for f in root.iter("format")}
    assets = {a.get("id"): (fcp_time(a.get("start")), path_of_url(a.find("media-rep").get("src")))
              for a in root.iter("asset")}
    projects = []

    def walk(el, origin, project):
        """origin: where el's children's time 0 falls on the timeline."""
        for child in el:
            if child.tag in ("marker", "chapter-marker"):
                project.markers.append((origin + fcp_time(child.get("start")), child.get("value"), child.get("note")))
                continue
            if child.tag not in CONTAINERS:
                continue
            at = origin + fcp_time(child.get("offset"))
            if child.tag == "asset-clip":
                asset_start, src = assets[child.get("ref")]
                project.clips.append(Clip(at, fcp_time(child.get("duration")), child.get("name"), src,
                                          fcp_time(child.get("start")) - asset_start, child.get("lane")))
            walk(child, at - fcp_time(child.get("start")), project)

    for p in root.iter("project"):
        seq = p.find("sequence")
        project = Project(p.get("name"), fcp_time(formats[seq.get("format")].get("frameDuration")))
        walk(seq, Fraction(0), project)
        projects.append(project)
    return projects


def real_at(tr, clip, pos):
    """The real moment a clip plays at timeline position pos."""
    return tr.start[tr.key(clip.src)] + clip.media_in + (pos - clip.at)


def pulls_of(project):
    """Clips that start together and run together: one pull each (recorder tracks and camera)."""
    pulls = {}
    for c in project.clips:
        pulls.setdefault((c.at, c.dur), []).append(c)
    return [pulls[k] for k in sorted(pulls)]


def near(a, b, frame):
    return abs(a - b) <= frame + Fraction(1, 1000)


def secs(x):
    return f"{float(x):.4f}s"


def one_moment_faults(where, tr, pull, frame):
    reals = [(real_at(tr, c, pull[0].at), c.name) for c in pull]
    lo, hi = min(r for r, _ in reals), max(r for r, _ in reals)
    if hi - lo > frame + Fraction(1, 1000):
        return [f"{where}: clips of one pull at {secs(pull[0].at)} play moments {secs(hi - lo)} apart "
                f"({', '.join(f'{n} {float(r):.4f}' for r, n in reals)})"]
    return []


def recorder_clip(pull):
    return next((c for c in pull if c.src.upper().endswith(".WAV")), None)


def span_faults(where, tr, pull, first, last, frame):
    """The pull spans the words from first to last with the pad either side, clamped to its media."""
    faults = []
    rec = recorder_clip(pull) or pull[0]
    name = tr.key(rec.src)
    pad = PAD_FRAMES * frame
    media_start, media_end = tr.start[name], tr.start[name] + tr.length[name]
    want_in, want_out = max(first - pad, media_start), min(last + pad, media_end)
    got_in, got_out = real_at(tr, rec, rec.at), real_at(tr, rec, rec.end)
    if not near(got_in, want_in, frame):
        faults.append(f"{where}: {rec.name} starts at {secs(got_in)}, its words less the pad at {secs(want_in)} "
                      f"({float((got_in - want_in) / frame):+.2f} frames)")
    if not near(got_out, want_out, frame):
        faults.append(f"{where}: {rec.name} ends at {secs(got_out)}, its words and the pad at {secs(want_out)} "
                      f"({float((got_out - want_out) / frame):+.2f} frames)")
    return faults


def marker_faults(where, project, pull_starts, frame):
    """Each marker on its pull's first frame, or the frame after when two share the pull."""
    faults = []
    for at, value, _ in project.markers:
        if not any(at == s or at == s + frame for s in pull_starts):
            faults.append(f"{where}: marker «{value}» at {secs(at)} on no pull's first frames")
    return faults


def check_sync(where, tr, project):
    """One clock: each clip's real time less its timeline time is the first roll's, within a frame
    (a roll is trimmed to its sample; a picture lands on a frame)."""
    rolls = [c for c in project.clips if c.src.upper().endswith(".WAV")]
    if not rolls:
        return [f"{where}: no rolls"]
    first = min(rolls, key=lambda c: (c.at, c.name))
    zero = real_at(tr, first, first.at) - first.at
    off = [f"{c.name} {float((real_at(tr, c, c.at) - c.at - zero) / project.frame):+.2f}" for c in project.clips
           if abs(real_at(tr, c, c.at) - c.at - zero) > project.frame + Fraction(1, 1000)]
    return [f"{where}: clips off the clock of {first.name} (frames): {', '.join(off)}"] if off else []


def check_takes(where, tr, project, slate):
    faults = []
    takes = [t for t in tr.truth["takes"] if t["slate"] == slate]
    for pull_start in sorted({c.at for c in project.clips if c.src.upper().endswith(".WAV")}):
        rec = [c for c in project.clips if c.at == pull_start and c.src.upper().endswith(".WAV")]
        take = tr.take_of_file[tr.key(rec[0].src)]
        if rec[0].name != f"{label_of(take)} {take['grade']}":
            faults.append(f"{where}: roll {take['roll']} is named «{rec[0].name}», its logged take is "
                          f"{label_of(take)} {take['grade']}")
        for cam in take["cameras"]:
            cams = [c for c in project.clips if tr.key(c.src) == cam["name"]]
            if len(cams) != 1:
                faults.append(f"{where}: take {label_of(take)} has {len(cams)} clips of {cam['name']}")
                continue
            gap = real_at(tr, cams[0], cams[0].at) - real_at(tr, rec[0], cams[0].at)
            if abs(gap) > project.frame + Fraction(1, 1000):
                faults.append(f"{where}: take {label_of(take)}'s {cam['name']} plays {float(gap / project.frame):+.2f} "
                              f"frames from its sound")
        faults += run_marker_faults(where, project, rec[0], take)
    named = {tr.key(c.src) for c in project.clips}
    for t in takes:
        if t["roll"] not in named:
            faults.append(f"{where}: take {label_of(t)} is missing")
    return faults


def run_marker_faults(where, project, roll, take):
    """One marker per camera's run on the take's roll: the first run's on the roll's first frame, each
    other as far in as its Timecode In lies after the first's, within a frame (two runs on one frame
    sit on neighbouring frames), never past the roll's last frame."""
    frame = project.frame
    first = min(c["label_start"] for c in take["cameras"])
    last = roll.dur - frame
    want = sorted(min(math.floor((c["label_start"] - first) / frame + Fraction(1, 2)) * frame, last)
                  for c in take["cameras"])
    got = sorted(at - roll.at for at, value, _ in project.markers
                 if roll.at <= at < roll.end and value == label_of(take))
    if len(got) != len(want) or any(not near(g, w, frame) for g, w in zip(got, want)):
        return [f"{where}: take {label_of(take)}'s run markers at {[secs(g) for g in got]} into its roll, its runs' "
                f"Timecode In say {[secs(w) for w in want]}"]
    notes = [note for at, value, note in project.markers if roll.at <= at < roll.end and value == label_of(take)]
    if any(take["grade"] not in (note or "").split(" \u00b7 ") for note in notes):
        return [f"{where}: take {label_of(take)}'s run markers note {notes}, its grade is {take['grade']}"]
    return []


def pull_take(where, tr, pull, frame, faults):
    """The pull's recorder clip and the take it plays, its clips checked to play one moment; none
    for a pull without sound."""
    faults += one_moment_faults(where, tr, pull, frame)
    rec = recorder_clip(pull)
    # A document script's read on a camera file is pulled from that file alone.
    if rec is None and len(pull) == 1 and pull[0].name and tr.key(pull[0].src) in tr.take_of_file:
        rec = pull[0]
    if rec is None:
        faults.append(f"{where}: a pull at {secs(pull[0].at)} has no sound")
        return None
    return rec, tr.take_of_file[tr.key(rec.src)]


def check_cut(where, tr, project, document=False):
    """Performance and Circled: each take's pull spans its words, from its first to its last line;
    a slate's pulls carry their take's name, the document's its reads'."""
    faults = []
    for pull in pulls_of(project):
        played = pull_take(where, tr, pull, project.frame, faults)
        if played is None:
            continue
        rec, take = played
        if not document and not rec.name.startswith(label_of(take)):
            faults.append(f"{where}: roll {take['roll']} is named «{rec.name}», its logged take is {label_of(take)}")
        faults += span_faults(f"{where} {label_of(take)}", tr, pull, take["lines"][0]["words"][0][1],
                              take["lines"][-1]["words"][-1][2], project.frame)
    faults += marker_faults(where, project, [p[0].at for p in pulls_of(project)], project.frame)
    return faults


def check_lines(where, tr, project, document):
    """Each pull spans the words of the line the markers at it name, on the roll it plays."""
    faults = []
    line_text = {}
    for at, value, note in project.markers:
        m = re.match(r"\u2014 Line (\d+) \u2014$", value or "")
        if m:
            line_text[m.group(1)] = note
    pulls = pulls_of(project)
    if not pulls:
        return [f"{where}: no pulls"]
    for pull in pulls:
        played = pull_take(where, tr, pull, project.frame, faults)
        if played is None:
            continue
        rec, take = played
        names = [(v, n) for at, v, n in project.markers if at in (pull[0].at, pull[0].at + project.frame)]
        number = next((re.match(r"line (\d+)$", n).group(1) for v, n in names if n and re.match(r"line (\d+)$", n)), None)
        if number is None:
            faults.append(f"{where}: the pull of {take['roll']} at {secs(pull[0].at)} names no line")
            continue
        if not document and not any(v == label_of(take) for v, _ in names):
            faults.append(f"{where}: the pull of {take['roll']} at {secs(pull[0].at)} is marked "
                          f"{[v for v, _ in names]}, its take is {label_of(take)}")
        line = tr.line_of(take, text=line_text.get(number))
        if line is None:
            faults.append(f"{where}: take {label_of(take)} never speaks line {number} «{line_text.get(number)}»")
            continue
        faults += span_faults(f"{where} {label_of(take)} line {number}", tr, pull, line["words"][0][1],
                              line["words"][-1][2], project.frame)
    faults += marker_faults(where, project, [p[0].at for p in pulls], project.frame)
    return faults


def check_full_transcript(where, tr, project):
    faults = check_sync(where, tr, project)
    for at, value, _ in project.markers:
        text = (value or "").split(": ", 1)[-1]
        playing = [c for c in project.clips if c.at <= at < c.end and c.src.upper().endswith(".WAV")]
        if not playing:
            faults.append(f"{where}: marker «{value}» at {secs(at)} over no roll")
            continue
        take = tr.take_of_file[tr.key(playing[0].src)]
        line = tr.line_of(take, text=text)
        if line is None:
            faults.append(f"{where}: marker «{value}» over {take['roll']}, which never says it")
        elif not near(real_at(tr, playing[0], at), line["words"][0][1], project.frame):
            faults.append(f"{where}: marker «{value}» plays {secs(real_at(tr, playing[0], at))}, its first word "
                          f"is at {secs(line['words'][0][1])}")
    return faults


def check_document(path, tr, read=None):
    faults = []
    projects = (read or read_fcpxml)(path)
    where_of = lambda p: f"{os.path.basename(path)} «{p.name}»"  # noqa: E731
    slates = sorted({t["slate"] for t in tr.truth["takes"]})
    names = [p.name for p in projects]
    for slate in slates:
        for kind in ("Sync", "Takes", "Circled", "Performance", "Lines", "Full Transcript"):
            if not any(n.endswith(f"· {slate} \u2014 {kind}") for n in names):
                faults.append(f"{os.path.basename(path)}: no «{slate} \u2014 {kind}» timeline")
    for p in projects:
        where = where_of(p)
        slate = next((s for s in slates if f"· {s} \u2014 " in p.name), None)
        if p.name.endswith("\u2014 Sync"):
            faults += check_sync(where, tr, p)
        elif p.name.endswith("\u2014 Takes") and slate:
            faults += check_takes(where, tr, p, slate)
        elif p.name.endswith(("\u2014 Performance", "\u2014 Circled")):
            faults += check_cut(where, tr, p, document=slate is None)
        elif p.name.endswith("\u2014 Lines"):
            faults += check_lines(where, tr, p, document=slate is None)
        elif p.name.endswith("\u2014 Full Transcript"):
            faults += check_full_transcript(where, tr, p)
    return faults, projects


# --- the Premiere document --------------------------------------------------------------------------

def read_xmeml(path):
    """The sequences as the same timelines: clip items at their frames, in-points from their file's
    first frame or sample."""
    root = ET.parse(path).getroot()
    files = {f.get("id"): path_of_url(f.findtext("pathurl")) for f in root.iter("file") if f.findtext("pathurl")}
    projects = []
    for seq in root.iter("sequence"):
        tb = int(seq.findtext("rate/timebase"))
        rate = Fraction(tb * 1000, 1001) if seq.findtext("rate/ntsc") == "TRUE" else Fraction(tb)
        project = Project(seq.findtext("name"), 1 / rate)
        seen = set()
        for item in seq.iter("clipitem"):
            f = item.find("file")
            if f is None or f.get("id") not in files:
                continue
            start, end, inn = (int(item.findtext(k)) for k in ("start", "end", "in"))
            # A camera clip is one item on a video track and one on each audio track it brings.
            if (start, end, inn, f.get("id")) in seen:
                continue
            seen.add((start, end, inn, f.get("id")))
            project.clips.append(Clip(start / rate, (end - start) / rate, item.findtext("name"), files[f.get("id")],
                                      inn / rate, None))
        for m in seq.iter("marker"):
            project.markers.append((int(m.findtext("in")) / rate, m.findtext("name"), m.findtext("comment")))
        projects.append(project)
    return projects


def agreement_faults(projects, sequences, tr):
    """Final Cut's timelines and Premiere's sequences: the same names, each clip of one at the
    other's frames (a roll that starts mid-frame may begin a frame apart, trimmed to its sample in
    Final Cut) playing the same moment within a frame, markers at the same frames."""
    faults = []
    by_name = {p.name: p for p in sequences}
    for p in projects:
        q = by_name.get(p.name)
        if q is None:
            faults.append(f"Premiere: no sequence «{p.name}»")
            continue
        frame = p.frame + Fraction(1, 1000)
        unmatched = list(q.clips)
        for c in p.clips:
            twin = next((d for d in unmatched if tr.key(d.src) == tr.key(c.src) and abs(d.at - c.at) <= frame
                         and abs(d.end - c.end) <= frame), None)
            if twin is None:
                faults.append(f"«{p.name}»: Premiere has no {c.name} at {secs(c.at)}")
                continue
            unmatched.remove(twin)
            if not near(real_at(tr, c, c.at), real_at(tr, twin, c.at), p.frame):
                faults.append(f"«{p.name}»: {c.name} at {secs(c.at)} plays {secs(real_at(tr, c, c.at))} in Final Cut, "
                              f"{secs(real_at(tr, twin, c.at))} in Premiere")
        faults += [f"«{p.name}»: Final Cut has no {d.name} at {secs(d.at)}" for d in unmatched]
        if sorted(round(at / p.frame) for at, _, _ in p.markers) != sorted(round(at / p.frame) for at, _, _ in q.markers):
            faults.append(f"«{p.name}»: markers at other frames in Premiere")
    return faults


# --- the reports ------------------------------------------------------------------------------------

def check_export_report(path, projects, sequences):
    faults = []
    text = open(path, encoding="utf-8").read()
    shipped = {}
    for count, kind in re.findall(r"^\s+(\d+)  (\S.*?)\s*$", text.split("WHAT SHIPPED", 1)[1].split("LOOK AT", 1)[0], re.M):
        shipped[kind] = int(count)
    total = shipped.pop(next((k for k in shipped if k.startswith("timelines in all")), ""), None)
    if total != len(projects) or total != len(sequences):
        faults.append(f"report: {total} timelines in all; Final Cut holds {len(projects)}, Premiere {len(sequences)}")
    for kind, count in shipped.items():
        # A slate's kinds ("— Lines", "Sync") are counted apart from the screenplay's own timelines.
        suffix = kind if kind.startswith("\u2014") else "\u2014 " + kind
        have = sum(1 for p in projects if p.name == kind or (" \u00b7 " in p.name and p.name.endswith(" " + suffix)))
        if have != count:
            faults.append(f"report: {count} {kind}, the documents hold {have}")
    m = re.search(r"(\d+) markers on the timelines", text)
    markers, premiere = sum(len(p.markers) for p in projects), sum(len(p.markers) for p in sequences)
    if not m or int(m.group(1)) != markers or markers != premiere:
        faults.append(f"report: {m.group(1) if m else 'no'} markers; Final Cut holds {markers}, Premiere {premiere}")
    return faults


def check_script_report(report, tr, projects):
    faults = []
    rows, ledgers = {}, {}
    for script in report["scripts"]:
        for slate in script["slates"]:
            ledgers[slate["slate"]] = slate["ledger"]
            for row in slate["rows"]:
                rows[(slate["slate"], row.get("take"))] = row
    for t in tr.truth["takes"]:
        where = f"script report {label_of(t)}"
        row = rows.get((t["slate"], t["take"]))
        if row is None:
            faults.append(f"{where}: no row")
            continue
        if row["kind"] != "logged" or row["label"] != label_of(t) or row["roll"] != t["roll"]:
            faults.append(f"{where}: row {row['label']} ({row['kind']}) on {row['roll']}, the take is on {t['roll']}")
        if row.get("tier") != t["grade"]:
            faults.append(f"{where}: graded {row.get('tier')}, the editor log grades it {t['grade']}")
        if row.get("lines") != [s["number"] for s in t["lines"]]:
            faults.append(f"{where}: lines {row.get('lines')}, the take speaks {[s['number'] for s in t['lines']]}")
        first, last = t["lines"][0]["words"][0][1], t["lines"][-1]["words"][-1][2]
        for key, want in (("start_secs", first), ("end_secs", last)):
            got = row.get(key)
            if got is None or not near(Fraction(got), want, tr.frame):
                faults.append(f"{where}: {key} {got}, its words at {secs(want)}")
    for slate, ledger in ledgers.items():
        takes = [t for t in tr.truth["takes"] if t["slate"] == slate]
        circled = sum(1 for t in takes if t["circled"])

        def clips_of(kind):
            p = next((p for p in projects if p.name.endswith(f"· {slate} \u2014 {kind}")), None)
            return len(pulls_of(p)) if p else 0
        want = {"reads": len(takes), "cut": clips_of("Performance"), "whole": 0, "unlogged": 0, "circled": circled,
                "circled_cut": clips_of("Circled")}
        got = {k: ledger.get(k) for k in want}
        if got != want or clips_of("Performance") != len(takes) or clips_of("Circled") != circled:
            faults.append(f"script report {slate}: ledger {got}, the shoot and documents {want}")
    return faults


def check_pairing(plans, reconciliation, tr):
    faults = []
    for t in tr.truth["takes"]:
        plan = next((p for p in plans if p["slate"] == t["slate"]), None)
        join = next((j for j in (plan or {}).get("joins", []) if os.path.basename(j["path"]) == t["roll"]), None)
        where = f"plan {t['roll']}"
        if join is None or join["take_index"] is None:
            faults.append(f"{where}: not joined")
            continue
        logged = plan["takes"][join["take_index"]]
        if (logged["slate"], logged["take"]) != (t["slate"], t["take"]):
            faults.append(f"{where}: joined to {logged['slate']}-{logged['take']}, it is {label_of(t)}")
        cam = next((c for c in t["cameras"] if c["tc_in"] == logged["tc_in"]), None)
        if cam is None:
            faults.append(f"{where}: joined to a run at {logged['tc_in']}, no camera of {label_of(t)} starts there")
            continue
        want = t["recorder_start"] - cam["label_start"]
        if join["delta_secs"] is None or not near(Fraction(join["delta_secs"]), want, tr.frame):
            faults.append(f"{where}: {join['delta_secs']} s from its logged run, the clocks say {secs(want)}")
    # Every camera's run of every take listed once on its slate's plan, graded as its take is.
    for t in tr.truth["takes"]:
        plan = next((p for p in plans if p["slate"] == t["slate"]), {"takes": []})
        for cam in t["cameras"]:
            runs = [r for r in plan["takes"] if (r["take"], r["tc_in"]) == (t["take"], cam["tc_in"])]
            if len(runs) != 1 or runs[0]["status"] != t["grade"]:
                faults.append(f"plan {t['slate']}: {cam['name']}'s run of {label_of(t)} listed "
                              f"{[r['status'] for r in runs]}, the editor log grades it {t['grade']}")
        others = [r for r in plan["takes"] if r["take"] == t["take"]]
        if len(others) != len(t["cameras"]):
            faults.append(f"plan {t['slate']}: {len(others)} runs of {label_of(t)}, {len(t['cameras'])} cameras rolled")
    for f in reconciliation["files"]:
        t = tr.take_of_file.get(os.path.basename(f["path"]))
        if t and (f["status"], f["clock_join"]) != ("matched", "joined"):
            faults.append(f"reconciliation {t['roll']}: {f['status']}, {f['clock_join']}")
    counts = reconciliation["counts"]
    circled = sum(1 for t in tr.truth["takes"] if t["circled"])
    if (counts["files_matched"], counts["circled_total"], counts["circled_accounted"]) != \
            (len(tr.truth["takes"]), circled, circled):
        faults.append(f"reconciliation counts: {counts}")
    for row in reconciliation["rows"]:
        if row["kind"] in ("frame_rate", "take_number", "unresolved_file"):
            faults.append(f"reconciliation: {row['kind']} row «{row['headline']}»: {row['evidence']}")
    return faults


def check_export(out_dir, truth, answers):
    """answers: the page's answers (plans, reconciliation, script_report, export)."""
    tr = Truth(truth)
    faults = check_pairing(answers["plans"], answers["reconciliation"], tr)
    export = answers["export"]
    projects = None
    for key in ("fcpxml_path", "resolve_path"):
        got, ps = check_document(export[key], tr)
        faults += got
        if projects is None:
            projects = ps
        elif [(p.name, len(p.clips), len(p.markers)) for p in ps] != [(p.name, len(p.clips), len(p.markers)) for p in projects]:
            faults.append(f"{os.path.basename(export[key])}: other timelines than Final Cut's")
    got, sequences = check_document(export["premiere_path"], tr, read_xmeml)
    faults += got + agreement_faults(projects, sequences, tr)
    faults += check_export_report(export["report_path"], projects, sequences)
    faults += check_script_report(answers["script_report"], tr, projects)
    return faults
