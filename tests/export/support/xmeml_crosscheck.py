#!/usr/bin/env python3
"""Checks a Premiere xmeml document against the string-outs `tobrel-testhost export curated`
composed for Final Cut Pro:
  xmeml_crosscheck.py DOC.xml CURATED.json -> exit 0 and nothing printed when every curated
  string-out that ships is a sequence of the document, under its Premiere name, that lasts as long
  as its clips, has a piece starting on every composed frame and its markers on the composed
  frames with the composed values; else each fault."""
import json
import sys

from xmeml_reread import Document

SPLIT = " \u2014 "


def premiere_name(name):
    """"★ Selects — All Subjects" -> "Selects - All Subjects": no star, the last dash a hyphen."""
    for mark in ("\u2605 ", "\u2726 "):
        if name.startswith(mark):
            name = name[len(mark):]
            break
    head, dash, tail = name.rpartition(SPLIT)
    return head + " - " + tail if dash else name


def ships(s):
    if s["no_rows"]:
        return False
    # The hero bin holds its Selects and Soundbites only when they have clips.
    return bool(s["clips"]) or not s["name"].startswith("\u2605 ")


def check(doc, curated):
    faults = []
    for s in curated["stringouts"]:
        name = premiere_name(s["name"])
        seq = doc.sequence(name)
        if not ships(s):
            if seq is not None:
                faults.append(f"{name}: should not be a sequence")
            continue
        if seq is None:
            faults.append(f"{name}: no such sequence")
            continue
        total = sum(c["frames"] for c in s["clips"])
        if seq.duration != total:
            faults.append(f"{name}: lasts {seq.duration} frames, composed {total}")
        starts = {c.start for c in seq.clips()}
        for c in s["clips"]:
            if c["frame"] not in starts:
                faults.append(f"{name}: no piece starts at frame {c['frame']} ({sorted(starts)})")
        got = [(m["name"], m["in"], m["out"]) for m in seq.markers]
        want = [(m["value"], m["frame"], m["frame"] + m["duration"] if m["duration"] >= 2 else -1)
                for m in s["markers"]]
        if got != want:
            faults.append(f"{name}: markers {got}, composed {want}")
    return faults


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        curated = json.load(f)
    faults = check(Document(sys.argv[1]), curated)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
