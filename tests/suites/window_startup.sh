#!/usr/bin/env bash
# The real window under Xvfb: it opens, and the launch log is written (or not) as start-up says.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$B/screenshots"

run_in_x() {
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c "$1" 2>>"$work/x.log"
}

# 1. Standard error is a file: the log folder is pruned to four old logs plus the new one.
export HOME="$work/home"
mkdir -p "$HOME/.local/share/com.velmora.tobrel/models" && truncate -s 1533763059 "$HOME/.local/share/com.velmora.tobrel/models/ggml-medium.bin"  # the speech model in place (sparse): no first-launch download
logs="$HOME/.local/share/com.velmora.tobrel/logs"
mkdir -p "$logs"
for d in 01 02 03 04 05 06 07; do : > "$logs/tobrel-2020-01-$d-000000.log"; done
: > "$logs/notes.txt"
export B work
run_in_x '
  "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  # A loaded machine may take minutes to map the window: wait while the program runs.
  for i in $(seq 1 3000); do
    if xdotool search --name "^Tobrel$" >/dev/null 2>&1; then break; fi
    kill -0 $app 2>/dev/null || break
    sleep 0.2
  done
  xdotool search --name "^Tobrel$" > "$work/window.txt" || { echo "no window"; tail -n 20 "$work/err.txt"; kill $app; exit 1; }
  sleep 1
  import -window root "$B/screenshots/window-startup.png" 2>/dev/null || true
  kill $app; wait $app 2>/dev/null || true
'
[ -s "$work/window.txt" ] || { echo "FAIL: the window did not appear"; exit 1; }
mapfile -t remaining < <(cd "$logs" && ls tobrel-*.log | sort)
[ "${#remaining[@]}" -eq 5 ] || { echo "FAIL: expected 5 launch logs, found ${#remaining[@]}: ${remaining[*]}"; exit 1; }
[ -e "$logs/notes.txt" ] || { echo "FAIL: notes.txt was removed"; exit 1; }
for old in 01 02 03; do [ ! -e "$logs/tobrel-2020-01-$old-000000.log" ] || { echo "FAIL: oldest log $old kept"; exit 1; }; done
new="$logs/${remaining[4]}"
[[ "$(basename "$new")" =~ ^tobrel-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\.log$ ]] || { echo "FAIL: log name $new"; exit 1; }
[ "$(stat -c %a "$new")" = "600" ] || { echo "FAIL: log mode $(stat -c %a "$new")"; exit 1; }
head -n1 "$new" | grep -Eq '^tobrel [0-9][^ ]* · .* · .* · launched [0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}$' \
  || { echo "FAIL: header line: $(head -n1 "$new")"; exit 1; }

# 2. Standard error is a terminal: no log folder at all.
export HOME="$work/home2"
mkdir -p "$HOME/.local/share/com.velmora.tobrel/models" && truncate -s 1533763059 "$HOME/.local/share/com.velmora.tobrel/models/ggml-medium.bin"  # the speech model in place (sparse): no first-launch download
mkdir -p "$HOME"
# The program is stopped only once its window shows: by then start-up has passed the launch log's
# step, so a missing folder means none was made, not that the program never got there.
run_in_x '
  script -qec "\"$B/tobrel\"" /dev/null > /dev/null 2>&1 &
  for i in $(seq 1 3000); do
    if xdotool search --name "^Tobrel$" > "$work/window2.txt" 2>/dev/null; then break; fi
    sleep 0.2
  done
  for w in $(cat "$work/window2.txt"); do kill "$(xdotool getwindowpid "$w")" 2>/dev/null || true; done
  wait 2>/dev/null || true
'
[ -s "$work/window2.txt" ] || { echo "FAIL: the window did not appear when started from a terminal"; exit 1; }
[ ! -e "$HOME/.local/share/com.velmora.tobrel/logs" ] || { echo "FAIL: a log folder was created from a terminal"; exit 1; }
echo "window start-up: 1 passed, 0 failed"
