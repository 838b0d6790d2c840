#!/usr/bin/env python3
"""Checks an FCPXML document against the string-outs `tobrel-testhost export curated` composed, or
the scripted ones of `export stringouts`:
  curated_crosscheck.py DOC.fcpxml CURATED.json -> exit 0 and nothing printed when every curated
  string-out with clips (every scripted tier with clips) is a project of the document whose clips
  start on the composed frames, whose gap lasts as long as the clips and their leads, and whose
  markers sit on the composed frames with the composed values; else each fault. Names listed as
  absent must not be projects at all."""
import json
import sys

from fcpxml_reread import Document, frame_of


TIERS = (("takes", "Takes"), ("circled", "Circled"), ("performance", "Performance"), ("lines", "Lines"))


def scripted_stringouts(stringouts):
    """The tiers of each script in `export stringouts` output, as the projects "{label} — {tier}"
    the documents write: the tiers with clips, Performance and Lines only with a take string-out."""
    out = []
    for script in stringouts["scripts"]:
        for key, word in TIERS:
            tier = script[key]
            if not tier["clips"] or (key in ("performance", "lines") and not script["take_stringout"]):
                continue
            out.append({"name": f"{script['label']} \u2014 {word}", "no_rows": False,
                        "clips": tier["clips"], "markers": tier["markers"]})
    return out


def check(doc, curated, absent=()):
    faults = []
    composed = curated["stringouts"] if "stringouts" in curated else scripted_stringouts(curated)
    for s in composed:
        if s["no_rows"] and not s["clips"]:
            continue
        project = doc.projects.get(s["name"])
        if project is None:
            faults.append(f"{s['name']}: no such project")
            continue
        frame = frame_of(doc, project.format)
        total = s["clips"][-1]["frame"] + s["clips"][-1]["frames"] if s["clips"] else 0
        if project.duration != total * frame:
            faults.append(f"{s['name']}: lasts {project.duration / frame} frames, composed {total}")
        offsets = {int(c.offset / frame) for c in project.clips}
        for c in s["clips"]:
            if c["frame"] not in offsets:
                faults.append(f"{s['name']}: no piece starts at frame {c['frame']} ({sorted(offsets)})")
        got = [(m.value, m.start / frame, m.duration / frame) for m in project.markers]
        want = [(m["value"], m["frame"], max(m["duration"], 1)) for m in s["markers"]]
        if got != want:
            faults.append(f"{s['name']}: markers {got}, composed {want}")
    for name in absent:
        if name in doc.projects:
            faults.append(f"{name}: should not be a project")
    return faults


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        curated = json.load(f)
    faults = check(Document(sys.argv[1]), curated, sys.argv[3:])
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
