#!/usr/bin/env bash
# "Footage or sound…" in the real window under Xvfb: the GTK panel takes a card folder and a file
# chosen together, and the intake lists the folder's clip beside the file. A probe script in a copy
# of ui/ opens the add menu, answers the new-project dialog and reports the rows to the core's log;
# the panel is driven through XTEST. Screenshots go to build/screenshots/ingest-add-menu-*.png.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$B/tobrel" ] || { echo "SKIP: $B/tobrel is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
media="$work/media"
mkdir -p "$media/CAM_A" "$media/SOUND" "$B/screenshots"
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25" -f lavfi -i sine=sample_rate=48000 -t 1 \
  -timecode 10:00:00:00 -c:v libx264 -preset ultrafast -c:a aac -shortest "$media/CAM_A/C0001.MOV"
ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000 -t 1 -c:a pcm_s24le "$media/ZOOM0002.WAV"
# A second folder that stays unchosen: it must not come in.
cp "$media/ZOOM0002.WAV" "$media/SOUND/ZOOM0001.WAV"
cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cat > "$work/ui/add-probe.js" <<'JS'
(function () {
  const report = window.windowProbe.reporter('add-probe');
  let opened = false;
  // The page's own module instances, once the whole page has run.
  let slots = null;
  window.windowProbe.whenReady(() => import('./scripts/ingest/workspace-slots.js').then((m) => { slots = m; }));
  setInterval(() => {
    const clear = window.windowProbe.clearFirstUse();
    if (!opened && clear) {
      opened = true;
      document.getElementById('btn-add-sources').click();
      const item = [...document.querySelectorAll('.ctx-menu .ctx-item')].find((b) => b.textContent.startsWith('Footage or sound'));
      report(item ? 'menu' : 'no menu item');
      if (item) setTimeout(() => item.click(), 300);
    }
    const rows = [...document.querySelectorAll('#sources-list .file-row')].map((r) => r.dataset.path.replace(/^.*\/media\//, ''));
    if (rows.length >= 2 && !window.__probeSaid && slots && !slots.ingestInFlight()) {
      window.__probeSaid = true;
      setTimeout(() => {
        const all = [...document.querySelectorAll('#sources-list .file-row')].map((r) => r.dataset.path.replace(/^.*\/media\//, ''));
        report('rows ' + all.sort().join(' | '));
      }, 1000);
    }
  }, 200);
  window.windowProbe.whenReady(() => report('ready'));
})();
JS
cp "$S/tests/fixtures/window_probe.js" "$work/ui/window-probe.js"
sed -i 's|</body>|<script src="window-probe.js"></script><script src="add-probe.js"></script></body>|' "$work/ui/index.html"
# With no project open the panel opens in the home folder: the shoot is laid out there (the
# program's own folders in it are hidden), so no typed path has to reach a panel that a busy
# machine may still be loading.
export HOME="$media"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
logs="$HOME/.local/share/com.velmora.tobrel/logs"
export B S work logs media
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  said() { cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -q "$1"; }
  GTK_USE_PORTAL=0 TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 600); do said "add-probe\] menu" && break; sleep 0.2; done
  for i in $(seq 1 600); do xdotool search --onlyvisible --name "^Add Media Files$" >/dev/null 2>&1 && break; sleep 0.2; done
  panel=$(xdotool search --onlyvisible --name "^Add Media Files$" | head -n1)
  xdotool windowfocus --sync "$panel" || true
  sleep 0.5
  # Pick the card folder and the loose file, not the other folder. The folder is listed
  # asynchronously, so the rows are clicked once the third row shows the sound file'"'"'s green icon.
  shot="$B/screenshots/ingest-add-menu-panel.png"
  for i in $(seq 1 600); do
    import -window "$panel" "$shot" 2>/dev/null || true
    green=$(convert "$shot" -crop 16x16+165+121 +repage -fx "((g-r)>0.25 && (g-b)>0.1)?1:0" -format "%[fx:int(100*mean)]" info: 2>/dev/null || echo 0)
    [ "${green:-0}" -ge 30 ] && break
    sleep 0.2
  done
  sleep 0.5
  # Rows by name: click the loose file, Ctrl+click the card folder, then press Open.
  row_y() { case "$1" in CAM_A) echo 83;; ZOOM0002.WAV) echo 129;; esac; }
  xdotool mousemove --window "$panel" 240 "$(row_y ZOOM0002.WAV)" click 1; sleep 0.6
  xdotool mousemove --window "$panel" 212 "$(row_y CAM_A)" keydown ctrl click 1 keyup ctrl; sleep 0.6
  import -window "$panel" "$B/screenshots/ingest-add-menu-chosen.png" || true
  read -r pw ph < <(xdotool getwindowgeometry "$panel" | sed -n "s/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p")
  xdotool mousemove --window "$panel" $((pw - 50)) $((ph - 24)) click 1
  for i in $(seq 1 600); do said "add-probe\] rows" && break; sleep 0.2; done
  win=$(xdotool search --onlyvisible --name "Tobrel$" | tail -n1)
  import -window "$win" "$B/screenshots/ingest-add-menu-window.png" || true
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log" || echo "window session ended with status $?" >> "$work/x.log"
line=$(cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -o "\[add-probe\] rows .*" | head -n1 || true)
want="[add-probe] rows CAM_A/C0001.MOV | ZOOM0002.WAV"
if [ "$line" = "$want" ]; then
  echo "ingest add menu window: 1 passed, 0 failed"
else
  echo "FAIL: the folder and the file chosen in the panel were not both listed"
  echo "  got:  ${line:-nothing}"; echo "  want: $want"
  grep -h "add-probe\|pick_media" "$logs"/*.log "$work/err.txt" 2>/dev/null | tail -10; tail -5 "$work/x.log"; exit 1
fi
