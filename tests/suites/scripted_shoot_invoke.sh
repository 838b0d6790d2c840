#!/usr/bin/env bash
# A small scripted shoot with known truth (tests/export/support/scripted_shoot_media.py: two
# slates, five takes, a recorder and a camera jam-synced to the time of day) at 23.976, 29.97 drop
# frame, 24 and 25, walked through the core's commands as the page calls them
# (scripted_walk.py). The answers and the written documents are then read by
# scripted_shoot_check.py, which knows only them and the truth: every take paired with its logged
# take, found and graded, every Lines pull and marker at the words it names, Sync timelines on one
# clock, the reports' figures those of the documents.
set -eu
H="${TOBREL_BUILD_DIR:?}/fixtures/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" "${TOBREL_SCRIPTED_VARIANTS:-23976 2997df 24 25}" <<'PY'
import os, sys
host, d, src, variants = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split()
sys.path[:0] = [os.path.join(src, "tests/fixtures"), os.path.join(src, "tests/export/support")]
from invoke_kit import check, fails
import scripted_shoot_check
import scripted_walk

for variant in variants:
    folder = os.path.join(d, variant)
    os.makedirs(folder)
    truth, answers = scripted_walk.walk(host, folder, variant)
    # The recorder's label is its time reference at its speed: drop frame at 29.97 DF.
    for t in truth["takes"]:
        label = answers["records"][t["roll"]].get("timecode_start") or ""
        check(f"{variant} {t['roll']} is labelled at its speed: {label}", (";" in label) == truth["drop"])
    faults = scripted_shoot_check.check_export(os.path.join(folder, "Out"), truth, answers)
    for f in faults:
        check(f"{variant}: {f}", False)
    print(f"{variant}: {len(faults)} fault(s)")

if fails:
    print("%d failure(s)" % len(fails))
    sys.exit(1)
print("ok")
PY
