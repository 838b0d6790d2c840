#!/usr/bin/env bash
# Grid tiles against GStreamer's own command line, side by side in one run: 1, 4 and 16 tiles of a
# generated 1080p25 H.264 clip played for 10 s on one host instant, frames shown late or never
# shown per tile; beside them as many concurrent gst-launch-1.0 runs of the file into a synced
# fakesink, with fpsdisplaysink's own rendered and dropped counts. Run on 2 cores with:
#   taskset -c 0,1 bench/grid_tiles.sh
set -euo pipefail
B="${TOBREL_BUILD_DIR:-$(dirname "$0")/../build}"
prog="$B/bench/bench_grid_tiles"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=10" -c:v libx264 -preset fast \
  -pix_fmt yuv420p -g 25 "$work/clip.mp4"
echo "== ours: tiles on one start instant"
TOBREL_PLAYER_SINKS=record-times "$prog" "$work/clip.mp4" 10 25 1 4 16
for n in 1 4 16; do
  echo "== gst-launch-1.0 x $n"
  for i in $(seq 1 "$n"); do
    gst-launch-1.0 -v filesrc location="$work/clip.mp4" ! decodebin ! videoconvert ! video/x-raw,format=BGRx \
      ! fpsdisplaysink video-sink=fakesink text-overlay=false sync=true > "$work/peer$i.txt" 2>&1 &
  done
  wait
  shown=0; dropped=0
  for i in $(seq 1 "$n"); do
    line=$(grep -o "rendered: [0-9]*, dropped: [0-9]*" "$work/peer$i.txt" | tail -n1)
    r=$(echo "$line" | sed -E 's/rendered: ([0-9]+).*/\1/'); d=$(echo "$line" | sed -E 's/.*dropped: ([0-9]+)/\1/')
    shown=$((shown + ${r:-0})); dropped=$((dropped + ${d:-0}))
  done
  echo "{\"peer_runs\":$n,\"rendered_per_run\":$((shown / n)),\"dropped_per_run\":$((dropped / n))}"
done
