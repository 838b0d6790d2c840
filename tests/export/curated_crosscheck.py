#!/usr/bin/env python3
"""Checks an FCPXML document against the string-outs `tobrel-testhost export curated` composed:
  curated_crosscheck.py DOC.fcpxml CURATED.json -> exit 0 and nothing printed when every curated
  string-out with clips is a project of the document whose clips start on the composed frames,
  whose gap lasts as long as the clips, and whose markers sit on the composed frames with the
  composed values; else each fault. Names listed as absent must not be projects at all."""
import json
import sys

from fcpxml_reread import Document, frame_of


def check(doc, curated, absent=()):
    faults = []
    for s in curated["stringouts"]:
        if s["no_rows"] and not s["clips"]:
            continue
        project = doc.projects.get(s["name"])
        if project is None:
            faults.append(f"{s['name']}: no such project")
            continue
        frame = frame_of(doc, project.format)
        total = sum(c["frames"] for c in s["clips"])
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
