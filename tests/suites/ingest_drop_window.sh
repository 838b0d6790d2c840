#!/usr/bin/env bash
# Files dragged from another window onto the real GTK window under Xvfb reach the page as paths:
# the page reads each clip through the core and lists it with its duration, frame rate and
# timecode. A probe script in a copy of ui/ answers the new-project dialog and reports the rows to
# the core's log; the screenshot is kept in build/screenshots/ingest-drop-window.png.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$B/tobrel" ] || { echo "SKIP: $B/tobrel is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/media/Card A" "$B/screenshots"
for clip in "C0001.mov 25 10:00:00:00" "C0002.mov 24 11:30:00:12"; do
  read -r name rate tc <<<"$clip"
  ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=$rate" -f lavfi -i sine=sample_rate=48000 -t 1 \
    -timecode "$tc" -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/media/Card A/$name"
done
cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cat > "$work/ui/drop-probe.js" <<'JS'
(function () {
  const report = window.windowProbe.reporter('drop-probe');
  setInterval(() => {
    window.windowProbe.clearFirstUse();
    // Rows appear first and fill in once each clip has been read: report them when every row
    // shows its timecode, or what stands after five minutes.
    const rows = [...document.querySelectorAll('#sources-list .file-row')];
    const texts = rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim());
    if (rows.length === 2 && !window.__probeSaid) {
      window.__rowsSince = window.__rowsSince || Date.now();
      const filled = texts.every((t) => /\d\d:\d\d:\d\d:\d\d/.test(t));
      if (filled || Date.now() - window.__rowsSince > 300000) {
        window.__probeSaid = true;
        report('rows ' + texts.join(' | '));
      }
    }
  }, 200);
  window.windowProbe.whenReady(() => {
    window.tobrelListen('file-drag-enter', () => report('over'));
    report('ready');
  });
})();
JS
cp "$S/tests/fixtures/window_probe.js" "$work/ui/window-probe.js"
sed -i 's|</body>|<script src="window-probe.js"></script><script src="drop-probe.js"></script></body>|' "$work/ui/index.html"
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
# With standard error not a terminal, the program writes its launch log under the data folder.
logs="$HOME/.local/share/com.velmora.tobrel/logs"
export B S work logs
shot="$B/screenshots/ingest-drop-window.png"
rm -f "$shot"
export shot
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  said() { cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -q "$1"; }
  TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 600); do said "drop-probe\] ready" && break; sleep 0.2; done
  win=$(xdotool search --onlyvisible --name "Tobrel$" | tail -n1)
  xdotool windowmove "$win" 200 0
  /usr/bin/python3 "$S/tests/fixtures/drag_source.py" "$work/media/Card A/C0001.mov" "$work/media/Card A/C0002.mov" &
  src=$!
  for i in $(seq 1 600); do xdotool search --onlyvisible --name "^drag-source$" >/dev/null 2>&1 && break; sleep 0.2; done
  # Press on the source, move in small steps past the drag threshold and over the window, and
  # release once the page has seen the drag come in: the two programs hand the drag on by
  # messages a busy machine delivers late, and a release before them drops nothing.
  xdotool mousemove 60 60 mousedown 1
  for x in 70 90 120 200 400 600 800; do xdotool mousemove "$x" 300; sleep 0.1; done
  for i in $(seq 1 600); do said "drop-probe\] over" && break; xdotool mousemove $((805 + i % 2 * 5)) 310; sleep 0.2; done
  xdotool mousemove 810 310
  xdotool mouseup 1
  for i in $(seq 1 1800); do said "drop-probe\] rows" && break; sleep 0.2; done
  kill $src 2>/dev/null || true
  sleep 2
  import -window "$win" "$shot" || true
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log"
line=$(cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -o "\[drop-probe\] rows .*" | head -n1 || true)
want="[drop-probe] rows C0001.mov 0m 1s 25 fps 10:00:00:00 | C0002.mov 0m 1s 24 fps 11:30:00:12"
if [ "$line" = "$want" ]; then
  echo "ingest drop window: 1 passed, 0 failed ($shot)"
else
  echo "FAIL: the dropped clips were not listed as expected"
  echo "  got:  ${line:-nothing}"; echo "  want: $want"
  tail -20 "$work/err.txt"; cat "$work/x.log"; exit 1
fi
