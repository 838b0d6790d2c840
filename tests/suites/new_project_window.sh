#!/usr/bin/env bash
# File › New Project in the real window: Ctrl+N with nothing open shows the kind of project to
# start, the keyboard picks Scripted and presses Continue to make that project, and Ctrl+N again
# asks again. A probe script in a copy of ui/ reports to the core's log what the page shows: the
# dialog and the project it made.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$B/tobrel" ] || { echo "SKIP: $B/tobrel is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$B/screenshots"
cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cat > "$work/ui/new-probe.js" <<'JS'
(function () {
  const report = (line) => window.tobrelBridge.invoke('log_frontend_event', { line: '[new-probe] ' + line });
  window.addEventListener('load', () => window.TobrelPageLoad.ready.then(() => {
    const welcome = document.getElementById('welcome-overlay');
    if (welcome && !welcome.hidden) document.getElementById('welcome-dismiss').click();
    const modal = document.getElementById('new-project-modal');
    let asked = 0;
    new MutationObserver(() => {
      if (modal.hidden) return;
      asked += 1;
      report(`asked ${asked} times`);
    }).observe(modal, { attributes: true, attributeFilter: ['hidden'] });
    const title = document.getElementById('project-name');
    new MutationObserver(() => {
      report(`made ${title.textContent} ${window._getProjectType()} | ${document.getElementById('status-step').textContent}`);
    }).observe(title, { childList: true, characterData: true, subtree: true });
    report('ready');
  }));
})();
JS
sed -i 's|</body>|<script src="new-probe.js"></script></body>|' "$work/ui/index.html"
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
logs="$HOME/.local/share/com.velmora.tobrel/logs"
export B work logs
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  said() { cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -q "$1"; }
  TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 600); do said "new-probe\] ready" && break; sleep 0.2; done
  win=$(xdotool search --onlyvisible --name "^Tobrel$" | tail -n1)
  # A key that comes before the window has the focus is lost: Ctrl+N again until the page asks.
  ask() {
    for try in $(seq 1 24); do
      xdotool windowfocus --sync "$win" || true
      xdotool key ctrl+n
      for i in $(seq 1 25); do said "new-probe\] asked $1 " && return 0; sleep 0.2; done
    done
    return 1
  }
  ask 1 || { echo "no kind dialog after Ctrl+N" > "$work/fail.txt"; kill $app; exit 0; }
  # The dialog holds the keyboard on Continue: Shift+Tab goes back to the kinds, Down picks
  # Scripted, Tab returns to Continue and Return presses it.
  for k in shift+Tab Down Tab Return; do xdotool key "$k"; sleep 0.2; done
  for i in $(seq 1 50); do said "new-probe\] made Untitled Project scripted" && break; sleep 0.2; done
  import -window root "$B/screenshots/new-project-window.png" 2>/dev/null || true
  ask 2 || echo "no kind dialog after the second Ctrl+N" > "$work/fail.txt"
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log"
log() { cat "$logs"/*.log "$work/err.txt" 2>/dev/null; }
fail=0
[ -f "$work/fail.txt" ] && { echo "FAIL: $(cat "$work/fail.txt")"; fail=1; }
log | grep -q "\[new-probe\] made Untitled Project scripted | Drop your footage, and the script if you have one" ||
  { echo "FAIL: Continue on Scripted did not make a scripted project that says where to start"; log | grep "new-probe" | tail -5; fail=1; }
if [ "$fail" = 0 ]; then echo "new project window: 1 passed, 0 failed"; else tail -20 "$work/err.txt"; exit 1; fi
