#!/usr/bin/env bash
# The move prompt under Xvfb: a copy of the installed tree started from a fake Downloads folder
# asks to move; "Not Now" shows the window, accepting moves the tree into ~/Applications, starts
# the new copy and quits.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"
work="$(mktemp -d)"
cleanup() {
  for f in "$work"/*.pids; do [ -e "$f" ] && while read -r p; do kill "$p" 2>/dev/null || true; done < "$f"; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$B/screenshots"

cmake --install "$B" --prefix "$work/tree/Tobrel" > "$work/install.log" \
  || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
[ -s "$work/tree/Tobrel/manifest.sha256" ] || { echo "FAIL: the installed tree has no manifest"; exit 1; }
# The transcription engine lies beside the program, where it is looked for, and is in the manifest.
"$work/tree/Tobrel/bin/whisper-cli" --help > /dev/null 2>&1 || { echo "FAIL: bin/whisper-cli does not run"; exit 1; }
grep -q '  bin/whisper-cli$' "$work/tree/Tobrel/manifest.sha256" || { echo "FAIL: whisper-cli is not in the manifest"; exit 1; }

run_in_x() {
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c "$1" 2>>"$work/x.log"
}
fresh_home() {
  export HOME="$work/$1"
  mkdir -p "$HOME/Downloads"
  cp -a "$work/tree/Tobrel" "$HOME/Downloads/Tobrel"
}
logs() { cat "$HOME"/.local/share/com.velmora.tobrel/logs/tobrel-*.log 2>/dev/null || true; }
export B work

# In X: waits for the visible prompt (the main window is hidden while it shows), takes the
# screenshot and answers it with one key.
prompt_and_answer='
  wait_visible() {
    for i in $(seq 1 600); do
      w=$(xdotool search --onlyvisible --name "^Tobrel$" 2>/dev/null | head -n1) && [ -n "$w" ] && { echo "$w"; return 0; }
      sleep 0.2
    done
    return 1
  }
  "$HOME/Downloads/Tobrel/bin/tobrel" > /dev/null 2>&1 &
  app=$!
  echo $app >> "$work/x.pids"
  w=$(wait_visible) || { echo "no prompt" > "$work/result"; exit 0; }
  xdotool getwindowgeometry "$w" > "$work/prompt-geometry"
  sleep 0.5
  import -window root "$B/screenshots/$SHOT" 2>/dev/null || true
  # A press that comes before the prompt has the focus is lost: pressed again until the prompt
  # has gone, for up to two minutes.
  for try in $(seq 1 24); do
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    xdotool key --clearmodifiers "$KEY"
    for i in $(seq 1 25); do
      xdotool search --onlyvisible --name "^Tobrel$" 2>/dev/null | grep -qx "$w" || break 2
      sleep 0.2
    done
  done
'

# 1. "Not Now" (Escape): the prompt goes, the main window shows, the tree stays where it is.
fresh_home home-not-now
SHOT=install-prompt.png KEY=Escape run_in_x "$prompt_and_answer"'
  for i in $(seq 1 600); do
    w=$(xdotool search --onlyvisible --name "^Tobrel$" 2>/dev/null | head -n1) || true
    if [ -n "$w" ] && xdotool getwindowgeometry "$w" | grep -q "Geometry: 1[0-9][0-9][0-9]x"; then
      echo "window" > "$work/result"; break
    fi
    sleep 0.2
  done
  import -window root "$B/screenshots/install-not-now.png" 2>/dev/null || true
  kill $app; wait $app 2>/dev/null || true
'
[ -s "$work/prompt-geometry" ] || { echo "FAIL: no prompt appeared"; logs; cat "$work/x.log"; exit 1; }
grep -q "Geometry: 1[0-9][0-9][0-9]x" "$work/prompt-geometry" && { echo "FAIL: the main window showed, not the prompt"; exit 1; }
logs | grep -q "^\[install\] location=downloads path=$HOME/Downloads/Tobrel$" || { echo "FAIL: no location line"; logs; exit 1; }
logs | grep -q "^\[install\] not now$" || { echo "FAIL: no \"[install] not now\""; logs; exit 1; }
[ "$(cat "$work/result" 2>/dev/null)" = "window" ] || { echo "FAIL: the main window did not show after Not Now"; exit 1; }
[ -x "$HOME/Downloads/Tobrel/bin/tobrel" ] && [ ! -e "$HOME/Applications/Tobrel" ] || { echo "FAIL: Not Now moved the tree"; exit 1; }
rm -f "$work/result" "$work/prompt-geometry"

# 2. "Move to Applications" (Return, the default button): the tree is renamed into
# ~/Applications, the old process quits and the new copy starts, without a prompt.
fresh_home home-move
SHOT=install-prompt-move.png KEY=Return run_in_x "$prompt_and_answer"'
  wait $app; echo "exit=$?" > "$work/old-exit"
  target="$HOME/Applications/Tobrel/bin/tobrel"
  for i in $(seq 1 600); do
    for p in $(pgrep -x tobrel || true); do
      [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$target" ] && { echo "$p" > "$work/new.pids"; break 2; }
    done
    sleep 0.2
  done
  [ -s "$work/new.pids" ] || exit 0
  for i in $(seq 1 600); do
    xdotool search --onlyvisible --name "^Tobrel$" >/dev/null 2>&1 && { echo "window" > "$work/result"; break; }
    sleep 0.2
  done
  sleep 0.5
  import -window root "$B/screenshots/install-relaunched.png" 2>/dev/null || true
  kill $(cat "$work/new.pids"); rm -f "$work/new.pids"
'
[ "$(cat "$work/old-exit" 2>/dev/null)" = "exit=0" ] || { echo "FAIL: the old copy did not quit cleanly: $(cat "$work/old-exit" 2>/dev/null)"; logs; exit 1; }
[ ! -e "$HOME/Downloads/Tobrel" ] || { echo "FAIL: the tree is still in Downloads"; exit 1; }
(cd "$HOME/Applications/Tobrel" && sha256sum --quiet -c manifest.sha256) || { echo "FAIL: the moved tree does not match its manifest"; exit 1; }
[ -z "$(ls -A "$HOME/Applications" | grep -v '^Tobrel$' || true)" ] || { echo "FAIL: leftovers in ~/Applications: $(ls -A "$HOME/Applications")"; exit 1; }
logs | grep -q "^\[install\] moved to ~/Applications, relaunching$" || { echo "FAIL: no relaunch line"; logs; exit 1; }
logs | grep -q "^\[install\] location=applications path=$HOME/Applications/Tobrel$" \
  || { echo "FAIL: the new copy did not start from ~/Applications"; logs; exit 1; }
[ "$(cat "$work/result" 2>/dev/null)" = "window" ] || { echo "FAIL: the new copy showed no window"; logs; exit 1; }
echo "install prompt: 2 passed, 0 failed"
