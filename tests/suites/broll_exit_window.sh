#!/usr/bin/env bash
# The real program under Xvfb: a page's broll_embed_clip starts the sorter (the stand-in
# llama-server), and quitting the program with Ctrl+Q leaves no sorter running.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" || true; }
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/home" "$work/cache" "$work/models"
ln -s "$B/fixtures/fixture_llama_server" "$work/bin/llama-server"
truncate -s 309855456 "$work/models/embeddinggemma-2-Q8_0.gguf"
truncate -s 554821024 "$work/models/mmproj-embeddinggemma-2-Q8_0.gguf"
ffmpeg -nostdin -v error -y -f lavfi -i color=c=blue:s=320x180:r=10 -t 3 -pix_fmt yuv420p "$work/blue.mp4"

cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cp "$S/tests/fixtures/window_probe.js" "$work/ui/window-probe.js"
cat > "$work/ui/broll-probe.js" <<JS
window.windowProbe.whenReady(async () => {
  const report = window.windowProbe.reporter('broll-probe');
  try {
    const clip = await window.tobrelBridge.invoke('broll_embed_clip', { path: '$work/blue.mp4', durationSecs: 3 });
    report('embedded frames=' + clip.frames);
  } catch (e) {
    report('failed: ' + e);
  }
});
JS
sed -i 's|</body>|<script src="window-probe.js"></script><script src="broll-probe.js"></script></body>|' "$work/ui/index.html"
export HOME="$work/home" TOBREL_BROLL_CACHE_DIR="$work/cache" TOBREL_BROLL_MODELS="$work/models" PATH="$work/bin:$PATH"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
export B work

xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  logs="$HOME/.local/share/com.velmora.tobrel/logs"
  for i in $(seq 1 1200); do cat "$work/err.txt" "$logs"/tobrel-*.log 2>/dev/null | grep -q "broll-probe\]" && break; sleep 0.1; done
  cat "$work/cache/llama-server.pid" > "$work/sorter.pid" 2>/dev/null || true
  win=$(xdotool search --name "Tobrel$" | head -n1)
  # No window manager runs under Xvfb: focus the window ourselves, then type through XTEST.
  xdotool windowfocus --sync "$win" || true
  xdotool mousemove --window "$win" 700 400 click 1 || true
  xdotool key ctrl+q
  for i in $(seq 1 1200); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  if kill -0 $app 2>/dev/null; then echo running > "$work/app-left.txt"; kill $app; fi
  wait $app 2>/dev/null || true
  cat "$work/err.txt" "$logs"/tobrel-*.log > "$work/all.log" 2>/dev/null || true
' 2>>"$work/x.log"

fails=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fails=$((fails + 1)); fi; }
sorter=$(tr -dc 0-9 < "$work/sorter.pid" 2>/dev/null || true)
[ -n "$sorter" ] && pids+=("$sorter")
# A process that has ended but is not yet reaped counts as gone.
gone() { ! kill -0 "$1" 2>/dev/null || [[ "$(ps -o stat= -p "$1")" == Z* ]]; }
check "the page embedded the clip" 'grep -q "\[broll-probe\] embedded frames=[1-9]" "$work/all.log"'
check "the sorter was started" '[ -n "$sorter" ]'
check "Ctrl+Q ended the program" '[ ! -e "$work/app-left.txt" ]'
check "no sorter outlives the program" '[ -n "$sorter" ] && gone "$sorter"'
check "the pid file is gone" '[ ! -e "$work/cache/llama-server.pid" ]'
if ((fails)); then echo "--- program stderr:"; tail -30 "$work/all.log"; exit 1; fi
echo "B-roll exit window: 5 passed, 0 failed"
