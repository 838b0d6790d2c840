#!/usr/bin/env bash
# The native player bench page in the real window: tobrel-testhost --window under Xvfb with
# VP_NATIVE=1, the fixtures from scripts/vp-spike-fixtures.sh and recording sinks. The setup hook
# opens the page, which runs its automatic sequence by itself; tests/fixtures/vp_native_checks.py
# reads the bench log's marks, the player's report and what the sinks rendered, and a screenshot.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; S="${TOBREL_SOURCE_DIR:?}"; B="$TOBREL_BUILD_DIR"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
export HOME="$work/home"; mkdir -p "$HOME" "$B/screenshots"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
fx="$HOME/.cache/com.velmora.tobrel/vp-spike"
bash "$S/scripts/vp-spike-fixtures.sh" --dir "$fx" > "$work/fixtures.txt"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export H S B work port fx TOBREL_PLAYER_SINKS=record VP_NATIVE="${VP_NATIVE:-1}"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$H" --window --port "$port" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  /usr/bin/python3 "$S/tests/fixtures/vp_native_checks.py" "$work" "$port" "$fx" "$VP_NATIVE" && status=0 || status=$?
  kill $app; wait $app 2>/dev/null || true
  exit $status
' 2>>"$work/x.log" && status=0 || status=$?
cp "$work/shot.png" "$B/screenshots/vp-native-$VP_NATIVE.png" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: the native bench page checks failed ($status)"; tail -30 "$work/err.txt"; tail -20 "$work/x.log"
  echo "bench log:"; grep -v '"kind":"req"' "$fx/spike-log.jsonl" 2>/dev/null | cut -c1-400 | tail -30; exit 1
fi
echo "vp native window ($VP_NATIVE): passed"
