#!/usr/bin/env bash
# Help › Tobrel Help in the real window opens the help page in a window of its own, titled "Tobrel
# Help": through the menu and through its shortcut, from an installed layout (the page beside the
# executable) and from a bare copy of the executable (the page in the source tree). A second request
# brings the one window back instead of making another; with the page nowhere, one log line and no
# window. Closing the main window ends the program while the Help window is open. The Help window
# closes as a GTK window does (Escape, Ctrl+W, the close button), and under a window manager
# (openbox, at 1600x1000 and 1366x768) and without one on a 1024x600 netbook's screen, shorter than
# the window it asks for, it opens whole inside the screen, on the page's dark ground.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
command -v openbox >/dev/null || { echo "FAIL: openbox is not installed (scripts/deps.sh installs it)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$B/screenshots"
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
export work S B

# The session: starts the program given as $1, waits for its window, focuses it, runs the steps
# named by $2 (functions of this file) and stops the program; with $3 "openbox", under that window
# manager, started first. A step's failure is written to $work/failed; the steps' findings go to
# $work/found. The program writes its standard error to the launch log under a home of its own.
cat > "$work/session.sh" <<'SH'
set -u
exe="$1"; steps="$2"; wm="${3:-}"
found() { echo "$*" >> "$work/found"; }
failed() { echo "$*" >> "$work/failed"; }
if [ "$wm" = openbox ]; then
  rm -f "$work/wm-ready"
  openbox --startup "touch $work/wm-ready" > "$work/wm.txt" 2>&1 &
  for i in $(seq 1 300); do [ -e "$work/wm-ready" ] && break; sleep 0.2; done
  [ -e "$work/wm-ready" ] || { failed "openbox did not start"; exit 0; }
fi
"$exe" > "$work/out.txt" 2> "$work/err.txt" &
app=$!
log() { cat "$HOME"/.local/share/com.velmora.tobrel/logs/tobrel-*.log 2>/dev/null; }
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

# Escape, then Ctrl+W, then the close button (the window manager's request to close): each closes
# the Help window, and the program goes on. A key that comes before the Help window has the focus
# is lost, so it is pressed again until the window is gone.
gone() { for i in $(seq 1 25); do [ "$(count_help)" = 0 ] && return 0; sleep 0.2; done; return 1; }
close_like_gtk() {
  local w how
  for how in Escape ctrl+w button; do
    w=$(press_until_help ctrl+shift+slash) || { failed "Ctrl+Shift+/ opened no Help window to close by $how"; return; }
    if [ "$how" = button ]; then
      /usr/bin/python3 "$S/tests/fixtures/close_window.py" "$w"
      gone || failed "the close button did not close the Help window"
    else
      local deadline=$((SECONDS + 120))
      until [ "$(count_help)" = 0 ] || [ $SECONDS -gt $deadline ]; do
        xdotool windowfocus --sync "$w" 2>/dev/null || true
        xdotool key "$how"
        gone && break
      done
      [ "$(count_help)" = 0 ] || failed "$how did not close the Help window"
    fi
    found "closed by $how"
  done
  kill -0 $app 2>/dev/null || failed "closing the Help window ended the program"
}

# Under the window manager: the Help window is looked at where it is, once its page has drawn
# (some text shows), for up to a minute.
on_screen() {
  local w look
  w=$(press_until_help ctrl+shift+slash) || { failed "Ctrl+Shift+/ opened no window titled Tobrel Help"; return; }
  for i in $(seq 1 300); do
    look=$(/usr/bin/python3 "$S/tests/fixtures/window_look.py" "$w" "$B/screenshots/help-window-$SIZE.png")
    echo "$look" | grep -q "^light 0\.000" || break
    sleep 0.2
  done
  found "$look"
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

# run EXE STEPS [SIZE [WM]]: the session on a screen of SIZE (1600x1000 unless given).
run() { : > "$work/found"; rm -f "$work/failed"
  export HOME="$work/home-$2-${3:-}"; mkdir -p "$HOME"
  export SIZE="${3:-1600x1000}"
  . "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
  xvfb-run -a -s "-screen 0 ${SIZE}x24" dbus-run-session -- bash -c 'source "$work/session.sh"' run "$1" "$2" "${4:-}" 2>>"$work/x.log"; }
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

run "$work/inst/bin/tobrel" close_like_gtk
check
[ "$(grep -c "^closed by" "$work/found")" = 3 ] || fail "the Help window did not close by Escape, Ctrl+W and its close button"

# Whole inside the screen: the frame (title bar and borders) within the screen's bounds, and the
# page's dark ground, not a light page, over most of it, text on it.
# Under openbox at the sizes the window was walked at; without a window manager on a screen shorter
# than the window asks for, where the program's own size and place are all there is.
for screen in 1600x1000:openbox 1366x768:openbox 1024x600:; do
  size=${screen%:*}
  run "$work/inst/bin/tobrel" on_screen "$size" "${screen#*:}"
  check
  read -r x y w h < <(sed -n "s/^frame //p" "$work/found")
  [ -n "${h:-}" ] || fail "no frame found for the Help window at $size"
  sw=${size%x*}; sh=${size#*x}
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ] \
    || fail "the Help window ($w x $h at $x,$y) is not inside the $size screen"
  ground=$(sed -n "s/^ground //p" "$work/found"); light=$(sed -n "s/^light //p" "$work/found")
  awk -v g="$ground" -v l="$light" 'BEGIN { exit !(g >= 0.6 && l > 0 && l < 0.2) }' \
    || fail "the Help window at $size is not the page's dark ground with its text (ground $ground, light $light)"
done

run "$work/lost/tobrel" missing_page
check
[ "$(grep -c "^\[help\]" "$work/log.txt")" = 1 ] || fail "not one [help] line for a missing page"
grep -qx "\[help\] file missing: $S/resourceZ/tobrel-help-v1.html" "$work/log.txt" \
  || fail "the [help] line does not name the missing page $S/resourceZ/tobrel-help-v1.html"
grep -qx "windows 0" "$work/found" || fail "a missing page still opened a Help window"
echo "help menu window: 7 passed, 0 failed"
