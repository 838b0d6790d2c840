#!/usr/bin/env bash
# B-roll classification of one 10-minute generated clip, each step beside its peer in one run:
#   the fingerprint against head -c / tail -c piped to sha256sum over the same bytes;
#   the probe (ffprobe, as the command runs it) and the window's decode against ffmpeg decoding
#   the same window to /dev/null;
#   Silero over the window against onnxruntime-node running the same model on the same samples.
# Usage: broll_classify_vs_peers.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target benchmarks >&2
tool="$build/bench/broll_classify_steps"
[ -x "$tool" ] || { echo "$tool is missing: build the bench target first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runtime is looked for beside the program, as in the installed tree.
cp "$tool" "$build/libonnxruntime.so.1" "$work/"
tool="$work/$(basename "$tool")"
secs() { sed -n "s/^$1 seconds //p"; }
elapsed() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }

espeak-ng -w "$work/speech.wav" "We drove out to the harbour before dawn, and the fishermen were loading their boats."
ffmpeg -nostdin -v error -y -stream_loop -1 -i "$work/speech.wav" -f lavfi -i testsrc=s=1280x720:r=25:d=600 \
  -t 600 -c:v libx264 -preset ultrafast -c:a aac -b:a 128k "$work/clip.mp4"
mib=1048576
size=$(stat -c %s "$work/clip.mp4")
echo "clip: 600 s, $size bytes"
cat "$work/clip.mp4" > /dev/null  # every reader starts from the page cache

for round in 1 2 3; do
  out=$("$tool" "$work/clip.mp4" "$work/window.f32")
  peer_digest=$( (head -c $mib "$work/clip.mp4"; tail -c $mib "$work/clip.mp4") | sha256sum | cut -c1-64)
  [ "$(echo "$out" | sed -n 's/^digest //p')" = "$peer_digest" ] || echo "digests differ"
  sha=$(elapsed bash -c "(head -c $mib '$work/clip.mp4'; tail -c $mib '$work/clip.mp4') | sha256sum")
  probe=$(elapsed ffprobe -v error -show_entries format=duration:stream=codec_type -of json "file:$work/clip.mp4")
  decode=$(elapsed ffmpeg -nostdin -v error -ss 240 -t 120 -i "$work/clip.mp4" -vn -map 0:a:0 -ac 1 -ar 16000 -f s16le -y /dev/null)
  node_vad=$(node bench/silero_node.js "$build/resources/silero_vad.onnx" "$work/window.f32" | sed -n 's/^seconds //p')
  echo "round $round:"
  echo "  fingerprint  ours $(echo "$out" | secs fingerprint)s   head+tail | sha256sum ${sha}s"
  echo "  probe        ours $(echo "$out" | secs probe)s   ffprobe alone ${probe}s"
  echo "  decode       ours $(echo "$out" | secs decode)s   ffmpeg to /dev/null ${decode}s"
  echo "  voice        ours $(echo "$out" | secs vad)s   onnxruntime-node ${node_vad}s ($(echo "$out" | sed -n 's/^windows //p') windows)"
  echo "  whole command $(echo "$out" | secs command)s, $(echo "$out" | sed -n 's/^verdict //p')"
done
