#!/usr/bin/env bash
# Grid tiles against GStreamer's own command line, side by side in one run: 1, 4 and 16 tiles of a
# generated 1080p25 H.264 clip played for 10 s on one host instant, frames shown late or never
# shown per tile; beside them as many concurrent gst-launch-1.0 runs of the file into a synced
# fakesink that drops what comes more than a frame late. Run on 2 cores with:
#   taskset -c 0,1 bench/grid_tiles.sh
set -euo pipefail
B="${TOBREL_BUILD_DIR:-$(dirname "$0")/../build}"
cmake --build "$B" --target benchmarks >&2
prog="$B/bench/bench_grid_tiles"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=10" -c:v libx264 -preset fast \
  -pix_fmt yuv420p -g 25 "$work/clip.mp4"
echo "== ours: tiles on one start instant"
TOBREL_PLAYER_SINKS=record-times "$prog" "$work/clip.mp4" 10 25 1 4 16
for n in 1 4 16; do
  echo "== gst-launch-1.0 x $n"
  for i in $(seq 1 "$n"); do
    # A frame more than one frame late is dropped by the sink: the printed buffers are those shown.
    gst-launch-1.0 -v filesrc location="$work/clip.mp4" ! decodebin ! videoconvert ! video/x-raw,format=BGRx \
      ! fakesink sync=true qos=true max-lateness=40000000 silent=false > "$work/peer$i.txt" 2>&1 &
  done
  wait
  shown=0
  for i in $(seq 1 "$n"); do shown=$((shown + $(grep -c "chain" "$work/peer$i.txt" || true))); done
  echo "{\"peer_runs\":$n,\"frames_per_run\":250,\"shown_per_run\":$((shown / n)),\"dropped_or_late_per_run\":$((250 - shown / n))}"
done
# On 2 cores (taskset -c 0,1), one run gave: 1 and 4 tiles every frame on time (4 peers: about 200 of
# 250 each); 16 tiles about 10 of 250 per tile against 3 or 4 per peer run. Decoding sixteen 1080p25
# streams alone takes more than two cores (ffmpeg -threads 1 decodes this clip at about 8x real
# time), so tiles decode to pictures 360 high (k_tile_picture_height) and still cannot keep up at 16.
