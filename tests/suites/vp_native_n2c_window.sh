#!/usr/bin/env bash
# The native bench page's n2c mode: VP_NATIVE=n2c runs the real single-view front end against the
# native player (offset nudges, a resize storm) and vp_native_checks.py reads its result record.
set -euo pipefail
S="${TOBREL_SOURCE_DIR:?}"
[ -f "$S/ui/scripts/ingest/video-playback.js" ] || { echo "SKIP: the single-view front end is not in ui/ yet"; exit 0; }
VP_NATIVE=n2c exec bash "$S/tests/suites/vp_native_window.sh"
