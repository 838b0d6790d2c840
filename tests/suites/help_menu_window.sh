#!/usr/bin/env bash
# Help › Tobrel Help in the real window opens the help page in a window of its own, titled "Tobrel
# Help": through the menu and through its shortcut, from an installed layout (the page beside the
# executable) and from a bare copy of the executable (the page in the source tree). A second request
# brings the one window back instead of making another; with the page nowhere, one log line and no
# window. Closing the main window ends the program while the Help window is open.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inst/bin" "$work/inst/resources" "$work/bare" "$work/lost"
cp "$B/tobrel" "$work/inst/bin/tobrel"
cp "$S/resources/tobrel-help-v1.html" "$work/inst/resources/"
cp "$B/tobrel" "$work/bare/tobrel"
# A copy whose recorded source tree names a folder that does not exist: same length, last letter
# changed, so the page is in neither place.
perl -0777 -pe 'BEGIN { $s = shift; ($t = $s) =~ s/.$/Z/ } s/\Q$s\E\0/$t\0/g' \
  "$S/resources" < "$B/tobrel" > "$work/lost/tobrel"
chmod +x "$work/lost/tobrel"
cmp -s "$B/tobrel" "$work/lost/tobrel" && { echo "FAIL: the source tree's path is not in the executable"; exit 1; }
export work S

# The session: starts the program given as $1, waits for its window, focuses it, runs the steps
# named by $2 (functions of this file) and stops the program. A step's failure is written to
# $work/failed; the steps' findings go to $work/found. The program writes its standard error to
# the launch log under a home of its own.
cat > "$work/session.sh" <<'SH'
set -u
exe="$1"; steps="$2"
"$exe" > "$work/out.txt" 2> "$work/err.txt" &
app=$!
log() { cat "$HOME"/.local/share/com.velmora.tobrel/logs/tobrel-*.log 2>/dev/null; }
found() { echo "$*" >> "$work/found"; }
failed() { echo "$*" >> "$work/failed"; }
# The menu bar is installed in the same turn of the main loop that maps the window. A busy machine
# can take minutes to get that far: waited for while the program runs, for up to ten minutes.
main=""
until [ -n "$main" ] || ! kill -0 $app 2>/dev/null || [ $SECONDS -gt 600 ]; do
  main=$(xdotool search --onlyvisible --name "^Tobrel$" 2>/dev/null | head -n1)
  [ -n "$main" ] || sleep 0.2
done
[ -n "$main" ] || { failed "the main window never showed"; kill $app 2>/dev/null; exit 0; }
# No window manager runs under Xvfb: focus the window ourselves, then type through XTEST. The
# click lands on the empty sources list: the middle of the page is the empty state's Open button,
# which opens the project picker even when clicked before the page's scripts have all run.
focus_main() {
  xdotool windowfocus --sync "$main" || true
  xdotool mousemove --window "$main" 100 300 click 1 || true
}
# The visible Help window's id, waited for up to 5 s; fails when there is none.
help_visible() {
  local w
  for i in $(seq 1 25); do
    w=$(xdotool search --onlyvisible --name "^Tobrel Help$" 2>/dev/null | head -n1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
count_help() { xdotool search --name "^Tobrel Help$" 2>/dev/null | wc -l; }
# A press that comes before the window has the focus is lost, so the keys are pressed again until
# the Help window shows, for up to five minutes; Escape closes a menu a lost key left half open. The
# one Help window is brought back by every request, so a repeat is harmless.
press_until_help() {
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    focus_main
    xdotool key --delay 150 "$@"
    help_visible && return 0
    xdotool key --delay 150 Escape Escape || true
  done
  return 1
}

menu_then_shortcut() {
  # Alt+H opens Help by its mnemonic, and H there is Tobrel Help.
  help=$(press_until_help alt+h h) \
    || { failed "the Help menu item opened no window titled Tobrel Help"; return; }
  found "size $(xdotool getwindowgeometry "$help" | sed -n "s/.*Geometry: //p")"
  # Hidden as a minimised window is: the shortcut must bring the same window back.
  xdotool windowunmap --sync "$help"
  again=$(press_until_help ctrl+shift+slash) || { failed "Ctrl+Shift+/ did not bring the hidden Help window back"; return; }
  [ "$again" = "$help" ] || failed "Ctrl+Shift+/ showed window $again instead of $help"
  found "windows $(count_help)"
}

shortcut_twice() {
  help=$(press_until_help ctrl+shift+slash) || { failed "Ctrl+Shift+/ opened no window titled Tobrel Help"; return; }
  # The second press presents the window, which takes the focus from the main window; a lost
  # press is repeated.
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    focus_main
    xdotool key --delay 150 ctrl+shift+slash
    for i in $(seq 1 25); do [ "$(xdotool getwindowfocus)" = "$help" ] && break 2; sleep 0.2; done
  done
  [ "$(xdotool getwindowfocus)" = "$help" ] || failed "the second Ctrl+Shift+/ did not bring the Help window forward"
  found "windows $(count_help)"
}

# Closing the main window ends the program, whatever other window is open.
close_main_with_help() {
  press_until_help ctrl+shift+slash >/dev/null || { failed "Ctrl+Shift+/ opened no window titled Tobrel Help"; return; }
  /usr/bin/python3 "$S/tests/fixtures/close_window.py" "$main"
  local deadline=$((SECONDS + 300))
  while kill -0 $app 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  kill -0 $app 2>/dev/null && found "still running" || found "exited"
}

# One press only, since each request for the missing page logs its own line: the press waits for
# the window to hold the focus, and the line is waited for up to five minutes.
missing_page() {
  focus_main
  for i in $(seq 1 600); do [ "$(xdotool getwindowfocus)" = "$main" ] && break; focus_main; sleep 0.2; done
  xdotool key --delay 150 ctrl+shift+slash
  local deadline=$((SECONDS + 300))
  while ! log | grep -q "^\[help\]" && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  log | grep -q "^\[help\]" || failed "no [help] line after Ctrl+Shift+/"
  found "windows $(count_help)"
}

"$steps"
kill $app; wait $app 2>/dev/null || true
log > "$work/log.txt"
SH

run() { : > "$work/found"; rm -f "$work/failed"
  export HOME="$work/home-$2"; mkdir -p "$HOME"
  . "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c 'source "$work/session.sh"' run "$1" "$2" 2>>"$work/x.log"; }
fail() { echo "FAIL: $1"; echo "--- found:"; cat "$work/found"; tail -20 "$work/log.txt"; exit 1; }
check() { [ ! -s "$work/failed" ] || fail "$(cat "$work/failed")"; }

run "$work/inst/bin/tobrel" menu_then_shortcut
check
grep -qx "size 900x700" "$work/found" || fail "the Help window is not 900 x 700"
grep -qx "windows 1" "$work/found" || fail "the shortcut made a second Help window"
! grep -q "^\[help\]" "$work/log.txt" || fail "the installed page logged a Help failure"

run "$work/bare/tobrel" shortcut_twice
check
grep -qx "windows 1" "$work/found" || fail "the second Ctrl+Shift+/ made a second Help window"
! grep -q "^\[help\]" "$work/log.txt" || fail "the source tree's page logged a Help failure"

run "$work/inst/bin/tobrel" close_main_with_help
check
grep -qx "exited" "$work/found" || fail "closing the main window with the Help window open left the program running"

run "$work/lost/tobrel" missing_page
check
[ "$(grep -c "^\[help\]" "$work/log.txt")" = 1 ] || fail "not one [help] line for a missing page"
grep -qx "\[help\] file missing: $S/resourceZ/tobrel-help-v1.html" "$work/log.txt" \
  || fail "the [help] line does not name the missing page $S/resourceZ/tobrel-help-v1.html"
grep -qx "windows 0" "$work/found" || fail "a missing page still opened a Help window"
echo "help menu window: 4 passed, 0 failed"
