#!/usr/bin/env bash
# The proxy pipe against a plain ffmpeg transcode, side by side in one run. The pipe: the proxy
# worker of build/fixtures/tobrel-testhost, whose stand-in BRAW SDK decodes a 2560x1440 clip at
# half size (1280x720) and writes every frame into ffmpeg's standard input; its time is the
# index's encode_secs (decode plan to committed proxy). The peer: `ffmpeg -i src -vf
# scale=-2:720 -c:v libx264 -b:v 3000k` over an H.264 clip of the same size, rate and length.
# The pipe must take at most 1.2 times as long. Usage: proxy_encode.sh [BUILD] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
secs="${2:-120}"
host="$build/fixtures/tobrel-testhost"
[ -x "$host" ] || { echo "missing $host: build first" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fps=24
frames=$((secs * fps))

echo "generating a ${secs}s 2560x1440 H.264 source..." >&2
ffmpeg -v error -y -f lavfi -i "testsrc2=size=2560x1440:rate=$fps" -t "$secs" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$work/src.mp4"
printf 'FAKE-BRAW\nwidth=2560\nheight=1440\nfps=%s\nframes=%s\n' "$fps" "$frames" >"$work/clip.braw"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOME="$work/home" TOBREL_PROXY_CACHE_DIR="$work/proxies" "$host" --port "$port" --ui ui 2>"$work/host.log" &
pid=$!
for _ in $(seq 100); do grep -q "tobrel-testhost: listening on" "$work/host.log" 2>/dev/null && break; sleep 0.1; done
ipc() { curl -sf -X POST "http://127.0.0.1:$port/ipc/$1" -d "$2"; }

t0=$EPOCHREALTIME
ffmpeg -v error -y -i "$work/src.mp4" -vf scale=-2:720 -c:v libx264 -b:v 3000k "$work/peer.mp4"
peer=$(echo "$EPOCHREALTIME - $t0" | bc -l)

ipc proxy_register_sources "{\"paths\":[\"$work/clip.braw\"]}" >/dev/null
ipc proxy_prepare "{\"paths\":[\"$work/clip.braw\"],\"jump\":false}" >/dev/null
until [ -f "$work/proxies/index.json" ]; do
  state=$(ipc proxy_status "{\"paths\":[\"$work/clip.braw\"]}")
  case "$state" in *'"failed"'*) echo "pipe failed: $state" >&2; exit 1 ;; esac
  sleep 0.2
done
pipe=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["entries"][0]["encode_secs"])' "$work/proxies/index.json")

ratio=$(echo "$pipe / $peer" | bc -l)
printf 'proxy pipe %.2f s, ffmpeg transcode %.2f s, ratio %.2f (limit 1.20) for %s frames\n' "$pipe" "$peer" "$ratio" "$frames"
[ "$(echo "$ratio <= 1.2" | bc -l)" = 1 ]
