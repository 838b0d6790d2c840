#!/usr/bin/env bash
# The real program under Xvfb: a sorter left running by an earlier run (the stand-in llama-server,
# named in the pid file) is gone once the program has started, and one of another program is not.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"
work="$(mktemp -d)"
pids=()
# The desktop session's helpers may still be writing under HOME as they exit: try the removal
# again rather than fail a suite whose checks passed.
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" || true; }
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/home" "$work/cache"
ln -s "$B/fixtures/fixture_llama_server" "$work/bin/llama-server"
export HOME="$work/home" TOBREL_BROLL_CACHE_DIR="$work/cache" PATH="$work/bin:$PATH"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model

# A process that has ended but is not yet reaped counts as gone.
gone() { ! kill -0 "$1" 2>/dev/null || [[ "$(ps -o stat= -p "$1")" == Z* ]]; }

# Runs the program until the start-up check has removed the pid file (or two minutes have passed).
started_app() {
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
    "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
    app=$!
    for i in $(seq 1 1200); do [ -e "$TOBREL_BROLL_CACHE_DIR/llama-server.pid" ] || break; sleep 0.1; done
    kill $app; wait $app 2>/dev/null || true
  ' 2>>"$work/x.log"
}
export B work

# 1. The stand-in named in the pid file is killed at start-up.
"$work/bin/llama-server" --port 0 > "$work/standin.log" 2>&1 &
stale=$!
pids+=("$stale")
for i in $(seq 1 2400); do grep -q "stand-in" "$work/standin.log" && break; sleep 0.05; done
printf '%s\n' "$stale" > "$work/cache/llama-server.pid"
started_app
gone "$stale" || { echo "FAIL: the stale sorter $stale survived the start-up check"; exit 1; }
[ ! -e "$work/cache/llama-server.pid" ] || { echo "FAIL: the pid file stayed"; exit 1; }

# 2. Another program under the named pid is left alone.
sleep 60 &
other=$!
pids+=("$other")
printf '%s' "$other" > "$work/cache/llama-server.pid"
started_app
kill -0 "$other" 2>/dev/null || { echo "FAIL: the start-up check killed another program"; exit 1; }
[ ! -e "$work/cache/llama-server.pid" ] || { echo "FAIL: the pid file stayed"; exit 1; }
echo "sorter start-up check: 2 passed, 0 failed"
