#!/usr/bin/env bash
# Fills the playback bench's fixture folder with the clips and WAV files the bench pages name.
#   bash scripts/vp-spike-fixtures.sh [--dir DIR] [--big] [--big-gib N]
# DIR defaults to the program's fixture folder ($XDG_CACHE_HOME/com.velmora.tobrel/vp-spike).
# big.mov (a 4K movie of several GiB, for the seek storm) is made only with --big; --big-gib sets
# its least size (default 4). Files already present are kept: delete one to make it again.
set -euo pipefail

dir="${XDG_CACHE_HOME:-$HOME/.cache}/com.velmora.tobrel/vp-spike"
big=0
big_gib=4
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --big) big=1; shift ;;
    --big-gib) big=1; big_gib="$2"; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$big_gib" in ''|*[!0-9]*) echo "--big-gib takes a whole number of GiB" >&2; exit 2 ;; esac
for tool in ffmpeg ffprobe sox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: sudo apt install ffmpeg sox" >&2; exit 1; }
done
mkdir -p "$dir"
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
[ -f "$font" ] || font=$(fc-match -f '%{file}' monospace:bold)

# Each step writes to a temporary name in the folder and renames it, so an interrupted run never
# leaves a half-written fixture that a later run would keep.
fixture() {  # name, then the command with OUT standing for the output path
  local name="$1"; shift
  [ -s "$dir/$name" ] && { echo "kept $name"; return; }
  local tmp="$dir/.tmp-$$-$name"
  local args=()
  for a in "$@"; do args+=("${a//OUT/$tmp}"); done
  "${args[@]}" || { rm -f "$tmp"; echo "failed to make $name" >&2; exit 1; }
  mv -f "$tmp" "$dir/$name"
  echo "made $name"
}

# The bench's click: a 1 kHz tone under a fast decay, 0.35 at its loudest, once a second; silent
# once the decay is below 1e-4, as the native player's click is.
click='if(lt(exp(-30*mod(t,1)),0.0001),0,0.35*exp(-30*mod(t,1))*sin(6283.185307179586*mod(t,1)))'

# A counter clip: the frame number burned in large, and a white tick (a full-width bar) on the
# first frame of every second, to line up with the click by eye. 30 s, so a clip outlasts the
# native bench's automatic run without looping.
counter() {  # name rate label
  local vf="drawtext=fontfile=$font:text='%{frame_num}':fontsize=120:fontcolor=white:x=(w-tw)/2:y=(h-th)/2"
  vf+=",drawtext=fontfile=$font:text='$3 fps':fontsize=28:fontcolor=gray:x=16:y=16"
  vf+=",drawbox=x=0:y=ih-60:w=iw:h=60:color=white:t=fill:enable='lt(mod(t\\,1)\\,1/($2))'"
  fixture "$1" ffmpeg -v error -nostdin -y -f lavfi -i "color=c=0x202830:size=640x360:rate=$2:duration=30" \
    -vf "$vf" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -f mov OUT
}
counter counter_23976.mov 24000/1001 23.976
counter counter_25.mov 25 25
counter counter_2997.mov 30000/1001 29.97

fixture master_clock.wav ffmpeg -v error -nostdin -y -f lavfi -i "aevalsrc=exprs='$click':s=48000:d=60" \
  -c:a pcm_s16le -ac 1 -f wav OUT

# The n2c clip: picture and sound, so the front end finds both; the reference is a longer take.
fixture n2c_av.mp4 ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=640x360:rate=25:duration=12" \
  -f lavfi -i "aevalsrc=exprs='$click':s=48000:d=12" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 \
  -c:a aac -b:a 128k -shortest -f mp4 OUT
fixture n2c_ref.wav sox -n -r 48000 -c 1 -b 16 -t wav OUT synth 40 pinknoise gain -24 fade 0.05 40 0.05

if [ "$big" = 1 ]; then
  # Noise keeps the encoder from undershooting: a minute of 4K at 155 Mbit/s per GiB asked for.
  secs=$(( big_gib * 60 ))
  fixture big.mov ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=3840x2160:rate=25,noise=alls=30:allf=t" \
    -t "$secs" -c:v libx264 -preset ultrafast -b:v 155M -minrate 150M -maxrate 160M -bufsize 40M \
    -x264-params nal-hrd=cbr -pix_fmt yuv420p -g 25 -f mov OUT
  size=$(stat -c %s "$dir/big.mov")
  if [ "$size" -lt $(( big_gib << 30 )) ]; then
    echo "big.mov came out at $size bytes, under $big_gib GiB: delete it and ask for more with --big-gib" >&2
    exit 1
  fi
fi
echo "fixtures in $dir"
