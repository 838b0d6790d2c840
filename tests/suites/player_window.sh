#!/usr/bin/env bash
# The single-view player in the real GTK window under Xvfb, with recording sinks: a counter clip
# and two sox lanes started at one host instant (tests/window/player_window.cpp checks the render
# times and loops), frames compared with ffmpeg's decode, a screenshot of the zoomed still, and a
# click and a file drop over the picture that must reach the page.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
prog="$B/fixtures/window_player_window"
[ -x "$prog" ] || { echo "SKIP: $prog is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/drop" "$B/screenshots"
ffmpeg -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=10" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -g 25 "$work/counter.mp4"
sox -n -r 48000 -c 1 -b 16 "$work/ref.wav" synth 4 sine 440 gain -6
sox -n -r 48000 -c 1 -b 16 "$work/clip.wav" synth 4 sine 660 gain -12
: > "$work/drop/dropped.mov"
export HOME="$work/home"; mkdir -p "$HOME"
export B S work prog
export TOBREL_PLAYER_SINKS=record
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$prog" "$work/out" "$work/counter.mp4" "$work/ref.wav" "$work/clip.wav" > "$work/prog.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 600); do win=$(xdotool search --onlyvisible --name "^Tobrel$" 2>/dev/null | tail -n1) && [ -n "$win" ] && break; sleep 0.2; done
  xdotool windowmove "$win" 200 0 || true
  for i in $(seq 1 600); do [ -f "$work/out/ready-for-input" ] && break; kill -0 $app 2>/dev/null || break; sleep 0.2; done
  if [ -f "$work/out/ready-for-input" ]; then
    read -r x y w h < "$work/out/ready-for-input"
    import -window root "$work/out/shot.png" || true
    cx=$(( ${x%.*} + ${w%.*} / 2 )); cy=$(( ${y%.*} + ${h%.*} / 2 ))
    xdotool mousemove "$cx" "$cy" click 1
    /usr/bin/python3 "$S/tests/fixtures/drag_source.py" "$work/drop/dropped.mov" &
    src=$!
    for i in $(seq 1 600); do xdotool search --onlyvisible --name "^drag-source$" >/dev/null 2>&1 && break; sleep 0.2; done
    # Press on the source, move in steps past the drag threshold and over the picture, and release
    # once the page has seen the drag come in (the program says so): the two programs hand the
    # drag on by messages a busy machine delivers late, and a release before them drops nothing.
    xdotool mousemove 60 60 mousedown 1
    for step in 1 2 3 4 5 6; do xdotool mousemove $(( 60 + (cx - 60) * step / 6 )) $(( 60 + (cy - 60) * step / 6 )); sleep 0.1; done
    for i in $(seq 1 600); do [ -f "$work/out/drag-over" ] && break; xdotool mousemove "$((cx + i % 2 * 4))" "$cy"; sleep 0.2; done
    xdotool mousemove "$((cx + 2))" "$((cy + 2))"
    xdotool mouseup 1
    # The source quits on its own once the drop has taken its data.
    for i in $(seq 1 600); do kill -0 $src 2>/dev/null || break; sleep 0.2; done
    kill $src 2>/dev/null || true
    touch "$work/out/input-done"
  fi
  wait $app
' 2>>"$work/x.log" && status=0 || status=$?
# With standard error not a terminal, the program's lines land in its launch log.
grep -h -E "^(ok|FAIL|page) " "$HOME"/.local/share/com.velmora.tobrel/logs/*.log 2>/dev/null || cat "$work/prog.txt"
cp "$work/out/shot.png" "$B/screenshots/player-window.png" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: the player window program failed ($status)"; tail -30 "$work/err.txt"; cat "$work/x.log"; exit 1
fi
/usr/bin/python3 - "$work" <<'PY'
import glob, os, subprocess, sys
import numpy as np

work = sys.argv[1]
movie = os.path.join(work, "counter.mp4")
W, H = 320, 240

def ffmpeg_frame(t):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", f"{t:.6f}", "-i", "file:" + movie, "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(H, W, 3).astype(np.float64)

def ppm(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return np.frombuffer(parts[3], np.uint8).reshape(h, w, 3).astype(np.float64)

def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)

failed = 0
def check(ok, what):
    global failed
    print(("ok " if ok else "FAIL ") + what)
    failed += 0 if ok else 1

frames = sorted(glob.glob(os.path.join(work, "out", "frame_*.ppm")))
check(len(frames) >= 3, f"{len(frames)} frames dumped")
for f in frames + [os.path.join(work, "out", "hold.ppm")]:
    t = 3.0 if f.endswith("hold.ppm") else float(os.path.basename(f)[6:-4])
    got = ppm(f)
    exact, neighbour = psnr(got, ffmpeg_frame(t)), psnr(got, ffmpeg_frame(t + 0.04))
    check(exact >= 35 and exact > neighbour, f"{os.path.basename(f)}: {exact:.1f} dB at {t:.3f} s, {neighbour:.1f} dB a frame later")

shot_path = os.path.join(work, "out", "shot.png")
x, y, w, h = (int(float(v)) for v in open(os.path.join(work, "out", "ready-for-input")).read().split())
raw = subprocess.run(["convert", shot_path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
size = subprocess.run(["identify", "-format", "%w %h", shot_path], check=True, capture_output=True, text=True).stdout
sw, sh = map(int, size.split())
shot = np.frombuffer(raw, np.uint8).reshape(sh, sw, 3).astype(np.float64)
# Zoom 2 about the centre: the rectangle shows the middle quarter of the still, twice as large.
still = ffmpeg_frame(3.0)
big = still.repeat(2, axis=0).repeat(2, axis=1)
inside = shot[y:y + h, x:x + w]
check(psnr(inside, big[H // 2:H // 2 + h, W // 2:W // 2 + w]) >= 20, f"the rectangle shows the cropped quarter ({psnr(inside, big[H // 2:H // 2 + h, W // 2:W // 2 + w]):.1f} dB)")
ring = shot[y - 8:y, x:x + w]
overflow = big[H // 2 - 8:H // 2, W // 2:W // 2 + w]
check(psnr(ring, overflow) < 20, f"nothing of the picture outside the rectangle ({psnr(ring, overflow):.1f} dB)")
sys.exit(1 if failed else 0)
PY
echo "player window: passed"
