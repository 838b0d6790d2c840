#!/usr/bin/env bash
# The real window under Xvfb, by keyboard: the welcome screen holds the focus and Tab goes round
# its own controls; Ctrl+Z (the menu's Undo accelerator) in a group's name field steps back the
# typing and leaves the workspace's undo alone; and the first save's panel opens beside the media,
# not in the folder the program was started from, so Return saves the project there. A probe
# script in a copy of ui/ reports to the core's log; keys go through XTEST.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$B/tobrel" ] || { echo "SKIP: $B/tobrel is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/shoot" "$work/elsewhere" "$B/screenshots"
ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000 -t 1 -c:a pcm_s24le "$work/shoot/ZOOM0001.WAV"
cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cat > "$work/ui/keys-probe.js" <<'JS'
(function () {
  const report = window.windowProbe.reporter('keys-probe');
  const inWelcome = () => !!(document.activeElement && document.activeElement.closest('#welcome-overlay'));
  const where = () => { const a = document.activeElement; return a ? (a.id || a.className || a.tagName) : 'none'; };
  let phase = 'start';
  let shellSlots = null; // the page's own module, once the page is whole
  window.windowProbe.whenReady(() => import('./scripts/shell/slots.js').then((m) => { shellSlots = m; }));
  let tabs = 0;
  // The page's own module instances, once the whole page has run.
  let intake = null;
  let workspace = null;
  window.windowProbe.whenReady(() => Promise.all([import('./scripts/ingest/intake.js'), import('./scripts/ingest/workspace.js')])
    .then(([i, w]) => { intake = i; workspace = w; }));
  let allInside = true;
  document.addEventListener('keyup', (ev) => {
    if (phase !== 'tabs' || ev.key !== 'Tab') return;
    tabs += 1;
    allInside = allInside && inWelcome();
    if (tabs === 6) { phase = 'tabbed'; report(`tabs inside=${allInside} at=${where()}`); }
  });
  const wrapMenu = () => {
    const original = window.handleMenuAction;
    window.handleMenuAction = function (id, arg) {
      const out = original.call(this, id, arg);
      if (id === 'undo' && phase === 'typed') {
        phase = 'undone';
        const field = document.activeElement;
        report(`undo value=${field && field.value} undone=${window.__probeUndone}`);
        setTimeout(() => intake.handleDroppedPaths([window.__probeMedia]), 0);
      }
      return out;
    };
  };
  setInterval(() => {
    if (!window.__probePageWhole) return;
    const welcome = document.getElementById('welcome-overlay');
    if (phase === 'start' && welcome && !welcome.hidden && document.querySelector('#launcher-recent-list p, #launcher-recent-list .recent-row')) {
      phase = 'tabs';
      wrapMenu();
      report(`welcome focus=${where()} inside=${inWelcome()}`);
    }
    if (phase === 'tabbed' && shellSlots && window.windowProbe.clearFirstUse()) {
      phase = 'naming';
      window.__probeUndone = 0;
      shellSlots.pushUndoAction({ label: 'Probe edit', undo: () => { window.__probeUndone += 1; }, redo: () => {} });
      document.getElementById('btn-add-sources').click();
      const item = [...document.querySelectorAll('.add-menu .ctx-item')].find((b) => b.textContent.startsWith('New group'));
      if (item) item.click();
      const field = document.activeElement;
      if (field && field.matches('.group-name-input')) {
        field.addEventListener('input', () => { if (field.value === 'Zoe' && phase === 'naming') { phase = 'typed'; report('typed Zoe'); } });
        report(`naming value=${field.value}`);
      } else {
        report(`naming no field at=${where()}`);
      }
    }
    if (phase === 'undone' && workspace && workspace.projectPath()) {
      phase = 'saved';
      report(`saved ${workspace.projectPath()}`);
    }
  }, 200);
  window.windowProbe.whenReady(() => report('ready'));
})();
JS
cp "$S/tests/fixtures/window_probe.js" "$work/ui/window-probe.js"
python3 -c 'import json,sys; print("window.__probeMedia = %s;" % json.dumps(sys.argv[1]))' "$work/shoot/ZOOM0001.WAV" > "$work/ui/keys-media.js"
sed -i 's|</body>|<script src="keys-media.js"></script><script src="window-probe.js"></script><script src="keys-probe.js"></script></body>|' "$work/ui/index.html"
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
logs="$HOME/.local/share/com.velmora.tobrel/logs"
export B S work logs
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  said() { cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -q "$1"; }
  cd "$work/elsewhere"
  GTK_USE_PORTAL=0 TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 900); do said "keys-probe\] welcome" && break; sleep 0.2; done
  win=$(xdotool search --onlyvisible --name "Tobrel$" | tail -n1)
  import -window "$win" "$B/screenshots/keyboard-window-welcome.png" || true
  # No window manager runs under Xvfb: the window is given the focus, and a Tab that came before
  # it had the focus is lost, so Tab is pressed until the probe has counted six.
  for try in $(seq 1 60); do
    xdotool windowfocus --sync "$win" || true
    xdotool key Tab
    for i in $(seq 1 10); do said "keys-probe\] tabs" && break 2; sleep 0.2; done
  done
  for i in $(seq 1 600); do said "keys-probe\] naming" && break; sleep 0.2; done
  xdotool windowfocus --sync "$win" || true
  xdotool type --delay 60 "Zoe"
  for i in $(seq 1 300); do said "keys-probe\] typed Zoe" && break; sleep 0.2; done
  import -window "$win" "$B/screenshots/keyboard-window-typed.png" || true
  xdotool key ctrl+z
  # The first save asks where: its panel, then Return on the name it offers.
  for i in $(seq 1 600); do xdotool search --onlyvisible --name "^Save Project As$" >/dev/null 2>&1 && break; sleep 0.2; done
  panel=$(xdotool search --onlyvisible --name "^Save Project As$" | head -n1 || true)
  if [ -n "$panel" ]; then
    xdotool windowfocus --sync "$panel" || true
    for i in $(seq 1 50); do import -window "$panel" "$B/screenshots/keyboard-window-save-panel.png" 2>/dev/null && break; sleep 0.2; done
    xdotool key --window "$panel" Return
  fi
  for i in $(seq 1 600); do said "keys-probe\] saved" && break; sleep 0.2; done
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log" || echo "window session ended with status $?" >> "$work/x.log"
lines=$(cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -o "\[keys-probe\] .*" || true)
line() { printf '%s\n' "$lines" | grep -m1 "^\[keys-probe\] $1" || true; }
failed=0
check() {  # name, got, wanted (an extended regular expression)
  if printf '%s' "$2" | grep -Eq "$3"; then return 0; fi
  echo "FAIL: $1"; echo "  got:  ${2:-nothing}"; echo "  want: $3"; failed=$((failed + 1))
}
check "the welcome screen takes the focus" "$(line welcome)" '^\[keys-probe\] welcome focus=launcher-create inside=true$'
check "Tab stays on the welcome screen" "$(line tabs)" '^\[keys-probe\] tabs inside=true '
check "Ctrl+Z steps back the typing in the field, not the workspace" "$(line undo)" '^\[keys-probe\] undo value=(New Interview|Zo?) undone=0$'
check "the save panel opens beside the media" "$(line saved)" "^\[keys-probe\] saved $work/shoot/[^/]+\.stp$"
if [ "$failed" -eq 0 ]; then
  echo "keyboard panel window: 4 passed, 0 failed"
else
  printf '%s\n' "$lines" | tail -10; tail -5 "$work/x.log"; ls "$work/elsewhere" "$work/shoot"; exit 1
fi
