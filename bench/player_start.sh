#!/usr/bin/env bash
# The native player's start against GStreamer's own command line on the same files, side by
# side in one run: generated 1080p25 H.264 and ProRes clips. Ours: load to ready (preroll),
# start call to first frame, and the first picture's and sound's lateness against the start
# instant (0.35 s ahead). Peer: gst-launch-1.0 filesrc ! decodebin ! fakesink sync=true to the
# first buffer (process start included). Run on 2 cores with: taskset -c 0,1 bench/player_start.sh
set -euo pipefail
B="${TOBREL_BUILD_DIR:-$(dirname "$0")/../build}"
cmake --build "$B" --target benchmarks >&2
prog="$B/bench/bench_player_start"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=4" -f lavfi -i "sine=sample_rate=48000:duration=4" \
  -c:v libx264 -preset fast -pix_fmt yuv420p -c:a aac "$work/h264.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=4" -f lavfi -i "sine=sample_rate=48000:duration=4" \
  -c:v prores_ks -profile:v 2 -c:a pcm_s16le "$work/prores.mov"
for f in h264.mp4 prores.mov; do
  echo "== $f: ours (5 runs)"
  "$prog" "$work/$f" 5
  echo "== $f: gst-launch-1.0 to the first buffer (3 runs)"
  for i in 1 2 3; do
    s=$(date +%s%N)
    gst-launch-1.0 -q filesrc location="$work/$f" ! decodebin ! video/x-raw ! fakesink sync=true num-buffers=1 >/dev/null 2>&1
    e=$(date +%s%N)
    echo "{\"peer_first_buffer_ms\":$(( (e - s) / 1000000 ))}"
  done
done
