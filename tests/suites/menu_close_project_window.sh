#!/usr/bin/env bash
# File › Close Project in the real window while saves keep changing the recent list: the open File
# menu stays put and its Close Project reaches the page, as Ctrl+W does. A probe script in a copy
# of ui/ saves a small project to two paths in turn (each save reorders the recent list, which
# refills the Recent Projects menu) and reports each menu action to the core's log.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$B/tobrel" ] || { echo "SKIP: $B/tobrel is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/projects" "$B/screenshots"
cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cat > "$work/ui/menu-probe.js" <<JS
(function () {
  const invoke = (c, a) => window.tobrelBridge.invoke(c, a);
  const report = (line) => invoke('log_frontend_event', { line: '[menu-probe] ' + line });
  const project = {
    version: 1, project_name: 'Film', created_at: '2024-01-02T03:04:05.678Z', updated_at: '2024-01-02T03:04:05.678Z',
    groups: [], ungrouped_files: [], brief_questions: [], project_brief: '', thematic_anchors: [], card_order: [],
    subject_order: [], excluded_segments: [], hero_quotes: [], removed_hero_quotes: [], pinned_themes: [],
    off_interview_kept: [], scripts: [], script_documents: null, script_decisions: [], export_options: null,
    project_mode: 'observational', project_type: 'documentary', export_completed: false, include_non_primary_audio: true,
    separate_days_by_date: true, pause_policy: { cut_by_default: false, review_over_secs: 5, min_secs: 3 },
  };
  let turn = 0;
  const saveInTurn = () => {
    const path = '$work/projects/' + (turn++ % 2 ? 'B.stp' : 'A.stp');
    invoke('save_project', { path, project }).then(() => {
      if (turn !== 1) return;
      // Close Project acts on an open project: the page opens the first one saved.
      import('./scripts/ingest/workspace-slots.js').then((m) => m.openProjectFromPicker(path)).then((ok) => report(ok ? 'opened' : 'open failed'));
    }, (e) => report('save failed ' + e));
  };
  window.addEventListener('load', () => window.TobrelPageLoad.ready.then(() => {
    const original = window.handleMenuAction;
    window.handleMenuAction = function (id, arg) {
      report(id);
      return original.call(this, id, arg);
    };
    const welcome = document.getElementById('welcome-overlay');
    if (welcome && !welcome.hidden) document.getElementById('welcome-dismiss').click();
    setInterval(saveInTurn, 300);
    report('ready');
  }));
})();
JS
sed -i 's|</body>|<script src="menu-probe.js"></script></body>|' "$work/ui/index.html"
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
logs="$HOME/.local/share/com.velmora.tobrel/logs"
export B work logs
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  said() { cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -q "$1"; }
  TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 600); do said "menu-probe\] opened" && break; sleep 0.2; done
  win=$(xdotool search --onlyvisible --name "Tobrel$" | tail -n1)
  # A press that comes before the window has the focus is lost, so the menu is walked again until
  # the page has seen Close Project, for up to two minutes; Escape closes a menu a lost key left
  # open.
  for try in $(seq 1 24); do
    xdotool windowfocus --sync "$win" || true
    # Focus by a click on the empty sources list: the welcome is gone, and the middle of the page
    # is the empty state'"'"'s Open button.
    xdotool mousemove --window "$win" 100 300 click 1 || true
    # Alt+F opens File; the menu is held open while several saves land.
    xdotool key --delay 300 alt+f; sleep 2
    [ "$try" = 1 ] && { import -window root "$B/screenshots/menu-close-project-open.png" || true; }
    # Close Project by its mnemonic.
    xdotool key --delay 300 c
    for i in $(seq 1 25); do said "menu-probe\] close-project" && break 2; sleep 0.2; done
    xdotool key --delay 150 Escape Escape || true
  done
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log" || echo "window session ended with status $?" >> "$work/x.log"
if cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -q "\[menu-probe\] close-project"; then
  echo "menu close project window: 1 passed, 0 failed"
else
  echo "FAIL: File › Close Project did not reach the page while saves refilled the recent list"
  cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep "menu-probe" | sort | uniq -c | head; tail -5 "$work/x.log"; exit 1
fi
