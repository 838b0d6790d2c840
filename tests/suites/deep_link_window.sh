#!/usr/bin/env bash
# Deep links through the real program: the link a launch is opened with, and a second start with
# a link, which hands it to the running instance and ends. The running instance logs one
# classified line per link, and never the link's code.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" B work
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
mkdir -p "$HOME"

xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  set -euo pipefail
  logs="$HOME/.local/share/com.velmora.tobrel/logs"
  "$B/tobrel" "tobrel://auth-callback#access_token=x" > /dev/null 2> "$work/first.err" &
  app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  for i in $(seq 1 600); do
    xdotool search --name "^Tobrel$" >/dev/null 2>&1 && break
    sleep 0.2
  done
  xdotool search --name "^Tobrel$" >/dev/null 2>&1 || { echo "FAIL: the first window did not appear"; exit 1; }
  first_log="$(ls "$logs"/tobrel-*.log | head -n1)"
  echo "$first_log" > "$work/first-log.txt"

  started=$(date +%s%N)
  timeout 120 "$B/tobrel" "tobrel://auth-callback?code=abc" > /dev/null 2> "$work/second.err" \
    || { echo "FAIL: the second start did not end cleanly ($?)"; exit 1; }
  echo $(( ($(date +%s%N) - started) / 1000000 )) > "$work/second-ms.txt"

  for i in $(seq 1 1200); do
    grep -q "pkce(?code=)" "$first_log" && break
    sleep 0.1
  done
  sleep 0.3
  xdotool search --onlyvisible --name "^Tobrel$" | wc -l > "$work/windows.txt"
  cp "$first_log" "$work/first.log"
  cat "$logs"/tobrel-*.log > "$work/all.log"
' >>"$work/x.log" 2>&1 || { cat "$work/x.log" >&2; exit 1; }

fails=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fails=$((fails + 1)); fi; }
first="$work/first.log"
check "launch link logged once as implicit" '[ "$(grep -c "^\[deep-link\] auth-callback flow = implicit(#access_token=)$" "$first")" = 1 ]'
check "second start logged once as pkce in the running instance" \
  '[ "$(grep -c "^\[deep-link\] auth-callback flow = pkce(?code=)$" "$first")" = 1 ]'
check "no other instance logged the link" '[ "$(grep -c "^\[deep-link\]" "$work/all.log")" = 2 ]'
check "the code never reaches a log" '! grep -q "code=abc" "$work/all.log"'
check "one window only" '[ "$(cat "$work/windows.txt")" = 1 ]'
if ((fails)); then echo "--- first instance log:"; cat "$first"; exit 1; fi
echo "deep-link window: 5 passed, 0 failed (second start took $(cat "$work/second-ms.txt") ms)"
