#!/usr/bin/env bash
# Both native players driven over HTTP as the page drives them, against tobrel-testhost --window
# under Xvfb with recording sinks: the single-view sequence and its render times, then a grid of
# four generated clips at different offsets with two steady-tone lanes (start instant, meters
# against sox, a re-lock after a layout change with the host stopped for a while right after it,
# hold stills against ffmpeg's frames).
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
for i in 0 1 2 3; do
  # Each camera its own pattern, so a frame names its clip and its time; long enough that a re-lock
  # a busy machine reaches late still has seconds of pictures to show.
  ffmpeg -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=16,hue=h=$((i * 90))" -c:v libx264 \
    -preset ultrafast -pix_fmt yuv420p -g 25 "$work/cam$i.mp4"
done
sox -n -r 48000 -c 1 -b 16 "$work/lane0.wav" synth 6 sine 440 gain -6
sox -n -r 48000 -c 1 -b 16 "$work/lane1.wav" synth 6 sine 660 gain -14
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
export H work port TOBREL_PLAYER_SINKS=record
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$H" --window --port "$port" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  /usr/bin/python3 "$0" "$work" "$port" "$app" && status=0 || status=$?
  kill $app; wait $app 2>/dev/null || true
  exit $status
' "$S/tests/fixtures/player_http_checks.py" 2>>"$work/x.log" && status=0 || status=$?
# With standard error not a terminal, the program's lines land in its launch log.
grep -q '\[vp-native\] mount chain: {"appkit":' "$work/err.txt" "$HOME"/.local/share/com.velmora.tobrel/logs/*.log \
  2>/dev/null || { echo "FAIL: no mount chain line"; status=1; }
if [ "$status" -ne 0 ]; then
  echo "FAIL: the player HTTP checks failed ($status)"; tail -30 "$work/err.txt"; tail -20 "$work/x.log"; exit 1
fi
echo "player http window: passed"
