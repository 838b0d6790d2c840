#!/usr/bin/env bash
# scripts/vp-spike-fixtures.sh into a fresh folder: the clips' rates, lengths and codecs as
# ffprobe reads them, the counters' tick on the first frame of a second only, the click track as
# sox measures it (a click at 0 s peaking at 0.35, one each second, silence between), a second
# run keeping what is there, and no half-written file left by a failed step.
set -euo pipefail
S="${TOBREL_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
d="$work/vp-spike"
bash "$S/scripts/vp-spike-fixtures.sh" --dir "$d" > "$work/first.txt"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
probe() {  # file stream entries
  ffprobe -v error -select_streams "$2" -show_entries "$3" -of default=nw=1:nk=1 "file:$d/$1" | paste -sd' '
}
while read -r name rate; do
  got=$(probe "$name" v:0 stream=codec_name,r_frame_rate,duration)
  [ "$got" = "h264 $rate 30.030000" ] || [ "$got" = "h264 $rate 30.000000" ] || fail "$name: $got"
done <<'EOF'
counter_23976.mov 24000/1001
counter_25.mov 25/1
counter_2997.mov 30000/1001
EOF
[ "$(probe n2c_av.mp4 v:0 stream=codec_name,r_frame_rate)" = "h264 25/1" ] || fail "n2c_av.mp4 picture: $(probe n2c_av.mp4 v:0 stream=codec_name,r_frame_rate)"
[ "$(probe n2c_av.mp4 a:0 stream=codec_name)" = "aac" ] || fail "n2c_av.mp4 sound: $(probe n2c_av.mp4 a:0 stream=codec_name)"
dur=$(probe n2c_av.mp4 v:0 stream=duration)
awk -v d="$dur" 'BEGIN { exit !(d > 11.9 && d < 12.1) }' || fail "n2c_av.mp4 lasts $dur s"
[ "$(soxi -r "$d/n2c_ref.wav") $(soxi -D "$d/n2c_ref.wav")" = "48000 40.000000" ] || fail "n2c_ref.wav: $(soxi -r "$d/n2c_ref.wav") Hz $(soxi -D "$d/n2c_ref.wav") s"
[ "$(soxi -r "$d/master_clock.wav") $(soxi -c "$d/master_clock.wav") $(soxi -D "$d/master_clock.wav")" = "48000 1 60.000000" ] ||
  fail "master_clock.wav: $(soxi "$d/master_clock.wav" | tr '\n' ' ')"
[ ! -e "$d/big.mov" ] || fail "big.mov was made without being asked for"

# The tick: the bottom strip is white on a second's first frame and dark one frame later.
strip() {  # file time -> mean of the bottom 40 rows
  ffmpeg -v error -ss "$2" -i "file:$d/$1" -frames:v 1 -vf "crop=iw:40:0:ih-40,format=gray" -f rawvideo - |
    od -An -v -tu1 | awk '{ for (i = 1; i <= NF; i++) { s += $i; n++ } } END { printf "%d", s / n }'
}
for c in counter_23976.mov counter_25.mov counter_2997.mov; do
  on=$(strip "$c" 1.999); off=$(strip "$c" 2.1)
  [ "$on" -gt 200 ] && [ "$off" -lt 80 ] || fail "$c: tick strip $on on the second, $off after it"
done

# The click: sox's peak over each second's first 0.31 s and over the rest of it.
peak() { sox "$d/master_clock.wav" -n trim "$1" "$2" stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
first=$(peak 0 0.002)
awk -v p="$first" 'BEGIN { exit !(p > 0.34 && p <= 0.3505) }' || fail "the first click peaks at $first within 2 ms of 0 s"
for s in $(seq 0 59); do
  on=$(peak "$s" 0.31); off=$(peak "$s.32" 0.67)
  awk -v a="$on" -v b="$off" 'BEGIN { exit !(a > 0.34 && a <= 0.3505 && b < 0.0005) }' ||
    fail "second $s: click peak $on, then $off"
done

# A second run keeps every file; a step that fails leaves no temporary file behind.
before=$(stat -c '%n %Y' "$d"/* | sort)
bash "$S/scripts/vp-spike-fixtures.sh" --dir "$d" > "$work/second.txt"
[ "$(stat -c '%n %Y' "$d"/* | sort)" = "$before" ] || fail "the second run rewrote a fixture"
[ "$(grep -c '^kept ' "$work/second.txt")" = 6 ] || fail "the second run said: $(cat "$work/second.txt")"
rm "$d/n2c_ref.wav"
mkdir "$work/nosox"; printf '#!/bin/sh\nexit 1\n' > "$work/nosox/sox"; chmod +x "$work/nosox/sox"
if PATH="$work/nosox:$PATH" bash "$S/scripts/vp-spike-fixtures.sh" --dir "$d" > /dev/null 2>&1; then
  fail "a failed sox step was reported as success"
fi
ls -A "$d" | grep -q '^\.tmp-' && fail "a temporary file was left: $(ls -A "$d")"
[ ! -e "$d/n2c_ref.wav" ] || fail "a failed step left n2c_ref.wav"
bash "$S/scripts/vp-spike-fixtures.sh" --dir "$d" --big-gib x > /dev/null 2>&1 && fail "a size that is not a number was taken"

if [ "$fails" -ne 0 ]; then cat "$work/first.txt"; exit 1; fi
echo "vp spike fixtures: passed"
