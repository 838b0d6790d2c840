#!/usr/bin/env bash
# B-roll side by side, each pair in one run on the same data: the full sort against scipy's
# average linkage and a numpy silhouette; pairing against numpy's matmul and max; sampling a
# 300 s clip (one ffmpeg run per time) against one ffmpeg run with a select filter at the same
# times (a yardstick only: it decodes the whole clip once). Columns: seconds, peak KiB.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target benchmarks >&2
ours=build/bench/bench_broll_side_by_side
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/broll_scipy.py make "$work"

echo "full sort: n | ours (s, KiB) | scipy + numpy (s, KiB) | scipy's time / ours"
for n in 200 500 1000 2000 5000; do
  mine=$("$ours" sort "$work/sort.f32" "$n" 2>/dev/null)
  peer=$(/usr/bin/python3 bench/broll_scipy.py sort "$work" "$n" 2>/dev/null)
  echo "$n | $mine | $peer | $(awk -v a="${mine%% *}" -v b="${peer%% *}" 'BEGIN { printf "%.1fx", b / a }')"
done

echo "pairing 1000 clips x 24 frames x 50 concepts: ours | numpy"
echo "$("$ours" pair "$work/frames.f32" "$work/concepts.f32" 2>/dev/null) | $(/usr/bin/python3 bench/broll_scipy.py pair "$work" 2>/dev/null)"

ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -t 300 -c:v libx264 -preset ultrafast -g 250 \
  -pix_fmt yuv420p "$work/clip.mp4"
times=$(/usr/bin/python3 -c '
t = [2.5 + 5 * k for k in range(60)] + [150.0]
t = sorted(set(t))
o = [x for x in t if x != 150.0]
pick = sorted(set([o[int(j * (len(o) - 1) / 22 + 0.5)] for j in range(23)] + [150.0]))
print("+".join(f"gte(t,{x:.3f})*lt(t,{x + 0.04:.3f})" for x in pick))')
export XDG_CACHE_HOME="$work/cache"
echo "sampling a 300 s clip: ours, 24 ffmpeg runs | one ffmpeg run with select"
start=$(date +%s.%N)
ffmpeg -nostdin -v error -y -i "file:$work/clip.mp4" -vf "select='$times',scale=896:-2" -fps_mode vfr -q:v 2 \
  "$work/peer_%02d.jpg"
peer=$(echo "$(date +%s.%N) - $start" | bc)
echo "$("$ours" sample "$work/clip.mp4" 2>/dev/null) | $peer s, $(ls "$work"/peer_*.jpg | wc -l) frames"
