#!/usr/bin/env bash
# The page's single-view panel and grid player in the real window under Xvfb (tobrel-testhost
# --window, the real core, recording sinks): a clip against a reference plays from the clip focus
# stage with the native picture exactly over the panel, stays on the host clock, and holds the
# frame ffmpeg decodes when paused; four cameras play over their tiles in the frame row.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
shots="$TOBREL_BUILD_DIR/screenshots"; mkdir -p "$shots"
ffmpeg -v error -y -f lavfi -i "testsrc=size=320x180:rate=25:duration=8" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=8" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest "$work/clip.mp4"
sox -n -r 48000 -c 1 -b 16 "$work/ref.wav" synth 12 sine 440 gain -6
for i in 0 1 2 3; do
  ffmpeg -v error -y -f lavfi -i "testsrc=size=360x200:rate=25:duration=8,hue=h=$((i * 90))" -c:v libx264 \
    -preset ultrafast -pix_fmt yuv420p -g 25 "$work/cam$i.mp4"
done
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
export H work port shots TOBREL_PLAYER_SINKS=record
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$H" --window --port "$port" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  /usr/bin/python3 "$0" "$work" "$port" "$shots" && status=0 || status=$?
  kill $app; wait $app 2>/dev/null || true
  exit $status
' "$S/tests/fixtures/drawer_players_checks.py" 2>>"$work/x.log" && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the drawer players checks failed ($status)"; tail -30 "$work/err.txt"; tail -20 "$work/x.log"; exit 1
fi
echo "drawer players window: passed"
