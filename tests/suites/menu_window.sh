#!/usr/bin/env bash
# The real window's menu: Ctrl+Z reaches the page's window.handleMenuAction('undo') (Save waits for
# a project; the project placement suite walks it). The page is
# served from a copy of ui/ whose probe script reports each menu action to the core's log.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cat > "$work/ui/menu-probe.js" <<'JS'
(function () {
  const wrap = () => {
    const original = window.handleMenuAction;
    if (!original || original.__probed) return;
    window.handleMenuAction = function (id, arg) {
      window.tobrelBridge.invoke('log_frontend_event', { line: '[menu-probe] ' + id });
      return original.call(this, id, arg);
    };
    window.handleMenuAction.__probed = true;
    window.tobrelBridge.invoke('log_frontend_event', { line: '[menu-probe] ready' });
  };
  window.addEventListener('load', () => window.TobrelPageLoad.ready.then(wrap));
})();
JS
sed -i 's|</body>|<script src="menu-probe.js"></script></body>|' "$work/ui/index.html"
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
export B work
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  # The program logs to its log file when standard error is not a terminal.
  said() { cat "$HOME"/.local/share/com.velmora.tobrel/logs/*.log "$work/err.txt" 2>/dev/null | grep -q "$1"; }
  for i in $(seq 1 600); do xdotool search --name "^Tobrel$" >/dev/null 2>&1 && break; sleep 0.2; done
  win=$(xdotool search --name "^Tobrel$" | head -n1)
  for i in $(seq 1 600); do said "menu-probe\] ready" && break; sleep 0.2; done
  # No window manager runs under Xvfb: focus the window ourselves, then type through XTEST. A
  # press that comes before the window has the focus is lost, so it is repeated until the page
  # says it saw one (a second undo is harmless), for up to two minutes.
  for try in $(seq 1 24); do
    xdotool windowfocus --sync "$win" || true
    xdotool mousemove --window "$win" 700 400 click 1 || true
    xdotool key ctrl+z
    for i in $(seq 1 25); do said "menu-probe\] undo" && break 2; sleep 0.2; done
  done
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log"
log=$(ls "$HOME"/.local/share/com.velmora.tobrel/logs/tobrel-*.log 2>/dev/null | head -n1 || true)
if grep -q "\[frontend\] \[menu-probe\] undo" "$work/err.txt" ${log:+"$log"}; then
  echo "menu window: 1 passed, 0 failed"
else
  echo "FAIL: Ctrl+Z did not reach window.handleMenuAction('undo')"; tail -20 "$work/err.txt"; exit 1
fi
