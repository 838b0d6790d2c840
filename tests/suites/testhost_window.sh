#!/usr/bin/env bash
# tobrel-testhost --window: the real window under Xvfb with the host's routes beside it.
# POST /page-eval answers from the real page; /ipc commands hop onto the GTK main loop. The
# embedded page loads its scripts as two bundles, the second after its load event, and all of
# them run. An answer reaches the page through the window's bridge as the core wrote it: its
# text, keys in their order, is the one the host's HTTP route gives.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export HOME="$work/home"; mkdir -p "$HOME"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25" -f lavfi -i sine=sample_rate=48000 -t 1 \
  -timecode 10:00:00:00 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/Clip «A».mov"
# The page kit: __page in later page scripts, once the whole page has run.
kit="$(page_kit "$TOBREL_BUILD_DIR/page")"
export H work port kit
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$H" --window --port "$port" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  url="http://127.0.0.1:$port"
  # The page'"'"'s first answer to $1 that is not null (up to two minutes on a loaded machine).
  answer() {
    local a=""
    for i in $(seq 1 600); do
      a=$(curl -s -X POST --data "$1" "$url/page-eval" || true)
      [ -n "$a" ] && [ "$a" != "null" ] && break
      sleep 0.2
    done
    echo "$a"
  }
  answer "document.readyState === \"complete\" && location.protocol === \"tobrel-app:\" ? document.title : null" > "$work/title.txt"
  answer "$kit" > /dev/null
  answer "performance.getEntriesByName(\"tobrel-page-ready\").length ? [...document.scripts].map((s) => s.getAttribute(\"src\")).filter(Boolean).join(\" \") + \" \" + typeof __page.TobrelExportLogic + \" \" + typeof __page.TobrelBites : null" > "$work/scripts.txt"
  curl -s -w " %{http_code}" -X POST --data "{}" "$url/ipc/warm_edge_model" > "$work/ipc.txt" || true
  curl -s -w " %{http_code}" -X POST --data "{}" "$url/ipc/save_project" > "$work/ipc_err.txt" || true
  curl -s -w " %{http_code}" -X POST --data "nope(" "$url/page-eval" > "$work/eval_err.txt" || true
  clip=$(/usr/bin/python3 -c "import json, sys; print(json.dumps({\"path\": sys.argv[1]}))" "$work/Clip «A».mov")
  curl -s -X POST --data "$clip" "$url/ipc/read_file_metadata" > "$work/core_answer.txt" || true
  curl -s -X POST --data "window.__reads = [], (async () => { for (let i = 0; i < 3; i++) window.__reads.push(JSON.stringify(await tobrelInvoke(\"read_file_metadata\", $clip))); })(), true" "$url/page-eval" > /dev/null || true
  answer "window.__reads.length === 3 ? window.__reads : null" > "$work/page_answers.txt"
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log"
fails=0
expect() {  # what got want
  if [ "$2" != "$3" ]; then echo "FAIL: $1: got '$2', want '$3'"; fails=$((fails + 1)); fi
}
expect "page title" "$(cat "$work/title.txt")" '"Tobrel"'
expect "page scripts" "$(cat "$work/scripts.txt")" '"scripts/first-screen.js scripts/after-load.js object object"'
expect "ipc answer" "$(cat "$work/ipc.txt")" "null 200"
expect "ipc refusal" "$(cat "$work/ipc_err.txt")" '"invalid args `path` for command `save_project`: command save_project missing required key path" 400'
case "$(cat "$work/eval_err.txt")" in *" 400") ;; *) echo "FAIL: a throwing script: $(cat "$work/eval_err.txt")"; fails=$((fails + 1)) ;; esac
same=$(/usr/bin/python3 -c '
import json, sys
# Objects as their (key, value) pairs in order: two answers are the same only with their keys in one order.
pairs = lambda text: json.loads(text, object_pairs_hook=list)
core = open(sys.argv[1]).read()
reads = json.load(open(sys.argv[2]))
same = core.startswith("{") and all(pairs(r) == pairs(core) for r in reads)
print("yes" if same else "no: " + core[:300] + " | " + json.dumps(reads)[:600])
' "$work/core_answer.txt" "$work/page_answers.txt" 2>&1)
expect "the page's answers are the core's text" "$same" "yes"
if [ "$fails" -ne 0 ]; then tail -20 "$work/err.txt"; cat "$work/x.log"; exit 1; fi
echo "testhost window: 6 passed, 0 failed"
