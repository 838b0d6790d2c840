"""The interview's own checks of an export of a generated shoot (shoot_media.py), on the timelines
shoot_check.py read back from the written documents, the marker EDLs and the report: what each
answer's words, each transcript line and each figure of the report must be."""
import os
import re
from fractions import Fraction

import shoot_media
from marker_edl_crosscheck import read_edl

SLACK = Fraction(1, 1000)
SUBJECT = "Ana"
DOCUMENTS = {"fcpxml_path": "Final Cut", "resolve_path": "Resolve", "premiere_path": "Premiere"}


def label_frames(label, nominal, drop):
    h, m, s, f = (int(x) for x in re.split("[:;]", label))
    frames = (h * 3600 + m * 60 + s) * nominal + f
    if drop:
        minutes = 60 * h + m
        frames -= nominal // 15 * (minutes - minutes // 10)
    return frames


def plain(name):
    """A timeline's name as every document can spell it: Premiere's names take a hyphen for the
    dash and drop the star."""
    return name.replace("\u2605 ", "").replace(" \u2014 ", " - ")


def named(timelines, name):
    return {plain(n): t for n, t in timelines.items()}.get(plain(name))


def secs(x):
    return f"{float(x):.4f}s"


def covered(timeline, start, end):
    """Whether one stretch of the timeline's clips plays the real span [start, end], within a frame."""
    return any(a <= start + timeline.frame and end - timeline.frame <= b for a, b in timeline.real_spans())


def words_faults(doc, name, timeline, sentences, shoot):
    """Every sentence's spoken words are inside the timeline's clips."""
    if timeline is None:
        return [f"{doc}: no timeline «{name}»"]
    r = shoot.variant.recorder_start
    faults = []
    for i in sentences:
        s0, s1 = shoot.scene.spoken[i]
        if not covered(timeline, r + s0, r + s1):
            plays = ", ".join(f"{float(a - r):.2f}-{float(b - r):.2f}" for a, b in timeline.real_spans()) or "nothing"
            faults.append(f"{doc} «{name}»: the words of \"{shoot_media.SENTENCES[i][1]}\" (recorder "
                          f"{float(s0):.2f}-{float(s1):.2f}s) are in no clip; its clips play recorder {plays}")
    return faults


def marker_faults(doc, name, timeline, positions, shoot):
    """One marker per transcript line, each at its line's time within a frame."""
    lines = shoot.scene.line_times()
    r = shoot.variant.recorder_start
    if len(positions) != len(lines):
        return [f"{doc} «{name}»: {len(positions)} markers for {len(lines)} transcript lines"]
    faults = []
    for (at, value), (start, _) in zip(sorted(positions), lines):
        real = timeline.real_at(at)
        if abs(real - (r + start)) > timeline.frame + SLACK:
            faults.append(f"{doc} «{name}»: marker «{value}» shows recorder {secs(real - r)}, its line starts at "
                          f"{secs(start)} ({float((real - r - start) / timeline.frame):+.1f} frames)")
    return faults


def edl_positions(path, timeline):
    """A marker EDL's markers as (seconds from the timeline's first frame, name, colour)."""
    text = open(path, encoding="utf-8").read()
    drop = "FCM: DROP FRAME" in text
    rate = 1 / timeline.frame
    nominal = round(rate)
    first = timeline.tc_start * rate
    _, markers = read_edl(path)
    return [((label_frames(tc, nominal, drop) - first) / rate, name, colour) for tc, colour, name, _ in markers]


def edl_file(out_dir, stem):
    folder = os.path.join(out_dir, "DaVinciResolve", "markers")
    found = [f for f in os.listdir(folder) if f.endswith("_" + stem)] if os.path.isdir(folder) else []
    return os.path.join(folder, found[0]) if found else None


def report_faults(report_path, fcp_path, timelines):
    """The report's figures are the Final Cut document's."""
    faults = []
    text = open(report_path, encoding="utf-8").read()
    raw = open(fcp_path, encoding="utf-8").read()
    held = 0
    for m in re.finditer(r"<project name=\"([^\"]*)\"(.*?)</project>", raw, re.S):
        if "B-roll" not in m.group(1):
            held += m.group(2).count("<marker ")
    said = re.search(r"([\d,]+) markers on the timelines", text)
    told = int(said.group(1).replace(",", "")) if said else 0
    if "Nothing is marked on the timelines" in text and said:
        faults.append("report: says both a marker count and that nothing is marked")
    if told != held:
        faults.append(f"report: says {told} markers, the Final Cut document holds {held} on its interview timelines")
    for line in re.findall(r"^    (.+) — (\d+) segments?$", text, re.M):
        title, n = line[0], int(line[1])
        name = f"★ {title} — All Subjects" if title == "Selects" else f"{title} — All Subjects"
        shipped = timelines.get(name)
        clips = len({(c[4], c[0]) for c in shipped.clips}) if shipped else 0
        if n and not clips:
            faults.append(f"report: «{title}» has {n} segment(s), its timeline «{name}» plays nothing")
    for q in shoot_media.QUESTIONS:
        if not re.search(rf"^    {re.escape(q)} — \d+ segments?$", text, re.M):
            faults.append(f"report: no line for the question «{q}»")
    return faults


def agreement_faults(fcp, premiere, sh):
    """Every timeline of both documents places the same media on the same frames with the same
    in-points (within half a frame of the grid each is counted on), and its markers on the same
    frames."""
    faults = []
    fcp = {plain(n): t for n, t in fcp.items()}
    premiere = {plain(n): t for n, t in premiere.items()}
    for name in sorted(set(fcp) & set(premiere)):
        f, p = fcp[name], premiere[name]
        if f.frame != p.frame:
            faults.append(f"«{name}»: a frame of {f.frame}s in Final Cut, {p.frame}s in Premiere")
            continue
        def placed(t):
            return {(os.path.basename(c[4]), c[0] / t.frame, c[1] / t.frame): c for c in t.clips}
        a, b = placed(f), placed(p)
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                faults.append(f"«{name}»: {key[0]} on frames {float(key[1]):g}-{float(key[2]):g} only in "
                              f"{'Final Cut' if key in a else 'Premiere'}")
                continue
            x, y = a[key], b[key]
            own = sh.facts_of(x[4]).get("rate")  # pictures only
            # Final Cut starts a picture of another rate on its own frames, Premiere on the
            # timeline's: each rounded once to the nearest on its grid, they hold the same instant.
            slack = f.frame / 2 + (1 / own / 2 if own and own != 1 / f.frame else 0)
            agree = abs(x[2] - y[2]) <= slack
            if not agree:
                faults.append(f"«{name}»: {key[0]} at frame {float(key[1]):g} plays {secs(x[2] + x[0])} "
                              f"in Final Cut, {secs(y[2] + y[0])} in Premiere")
        if name.endswith(" - B-roll"):
            continue  # Premiere's B-roll sequences carry no clip markers: the Final Cut bins' notes
        fm = sorted(at / f.frame for at, _ in f.markers)
        pm = sorted(at / p.frame for at, _ in p.markers)
        if fm != pm:
            faults.append(f"«{name}»: markers on frames {[float(x) for x in fm][:8]} in Final Cut, "
                          f"{[float(x) for x in pm][:8]} in Premiere")
    return faults


def check_interview(answer, shoot, docs, sh):
    faults = []
    out_dir = os.path.dirname(answer["report_path"])
    by_question = {}
    for i, (q, _, _) in enumerate(shoot_media.SENTENCES):
        by_question.setdefault(q, []).append(i)
    everyone = list(range(len(shoot_media.SENTENCES)))
    transcript = f"{SUBJECT} — Full Transcript"
    for key, doc in DOCUMENTS.items():
        timelines = docs[key]
        for q, question in enumerate(shoot_media.QUESTIONS):
            name = f"{question} — All Subjects"
            faults += words_faults(doc, name, named(timelines, name), by_question[q], shoot)
        for name, sentences in (("Full Story — All Concepts", everyone), (f"{SUBJECT} — Full Interview", everyone),
                                ("★ Selects — All Subjects", by_question[1])):
            faults += words_faults(doc, name, named(timelines, name), sentences, shoot)
        t = named(timelines, transcript)
        if t is None:
            faults.append(f"{doc}: no timeline «{transcript}»")
        else:
            faults += marker_faults(doc, transcript, t, t.markers, shoot)
    resolve_transcript = docs["resolve_path"].get(transcript)
    edl = edl_file(out_dir, f"Transcript_{SUBJECT}_markers.edl")
    if edl is None:
        faults.append("no transcript marker EDL")
    elif resolve_transcript is not None:
        positions = [(at, name) for at, name, _ in edl_positions(edl, resolve_transcript)]
        faults += marker_faults("Transcript marker EDL", transcript, resolve_transcript, positions, shoot)
    # The Subject EDL names the cards the Full Interview names, each a card that carries its segment.
    interview = docs["resolve_path"].get(f"{SUBJECT} — Full Interview")
    edl = edl_file(out_dir, f"Subject_{SUBJECT}_markers.edl")
    if edl and interview is not None:
        blue = [name for _, name, colour in edl_positions(edl, interview) if colour == "ResolveColorBlue"]
        fcp_named = [v for _, v in sorted(interview.markers)]
        if blue != fcp_named or not set(blue) <= set(shoot_media.QUESTIONS):
            faults.append(f"Subject marker EDL: blue markers {blue}, the Full Interview's {fcp_named}")
    faults += report_faults(answer["report_path"], answer["fcpxml_path"], docs["fcpxml_path"])
    faults += [f"Final Cut and Premiere disagree: {f}" for f in agreement_faults(docs["fcpxml_path"], docs["premiere_path"], sh)]
    return faults
