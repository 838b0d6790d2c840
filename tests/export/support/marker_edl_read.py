"""Reads a marker EDL the way the Resolve setup script does and prints what it would lay down:
the matched timeline, then one line per marker (frame, Resolve colour, name, duration).
Usage: python3 marker_edl_read.py SOURCE_DIR EDL RATE TIMELINE_NAME..."""
import importlib.util
import os
import sys

SRC, EDL, RATE, NAMES = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
sys.path.insert(0, os.path.join(SRC, "tests/fixtures/fake_resolve"))
module_spec = importlib.util.spec_from_file_location("resolve_setup", os.path.join(SRC, "src/commands/resolve/resolve_setup.py"))
rs = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(rs)

with open(EDL, encoding="utf-8") as f:
    lines = f.read().splitlines()
name, _ = rs.find_timeline_for_title(rs.edl_title(lines), {n: n for n in NAMES})
print(name)
for m in rs.parse_edl_markers(lines):
    colour = rs.EDL_COLOR_TO_RESOLVE.get(m["colour"], "Blue")
    print(f'{rs.timecode_to_frames(m["record_in"], RATE)}\t{colour}\t{m["name"]}\t{m["duration"]}')
