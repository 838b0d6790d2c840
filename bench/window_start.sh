#!/usr/bin/env bash
# Launch to the first drawn page in the real window, side by side with its floor in the same run:
# a bare GTK window showing a static page in WebKitGTK (bench/window_floor.cpp), as large as
# Tobrel's. Both run under one Xvfb; the screen is read back every few milliseconds and the page
# counts as drawn once the window's content below the menu bar holds text (many distinct
# colours), so the measure is what an editor sees, not what the program says of itself.
#
# Tobrel is timed in three homes: a first run (the speech model in place, nothing seen yet: the
# welcome screen is due), a later run of a home whose welcome screen was dismissed and the program
# quit, and such a later run that reopens the last project at start-up. The first drawn frame of each is kept as a PNG under build/screenshots/, and the
# script says whether the welcome screen was in it (its card's colour where the card stands).
#   bench/window_start.sh [RUNS]      (RUNS per case, default 5; on 2 cores: taskset -c 0,1)
set -euo pipefail
cd "$(dirname "$0")/.."
B="${TOBREL_BUILD_DIR:-$PWD/build}"
cmake --build "$B" --target tobrel bench_window_floor >&2
RUNS=${1:-5}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$B/screenshots" "$work/media"
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25:duration=1" -f lavfi -i sine=sample_rate=48000 \
  -t 1 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/media/a1.mov"
node -e '
  const r = require(process.argv[1]);
  const g = r.groupRecord("g-1", "Ana", [r.fileRecord(`${process.argv[2]}/a1.mov`, { lane_id: "reel:A" })], null);
  process.stdout.write(JSON.stringify(r.projectRecord([g]), null, 2));
' "$PWD/tests/e2e/records.js" "$work/media" > "$work/Film.stp"
export B work RUNS
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 - <<'PY'
import os, shutil, statistics, subprocess, sys, time

import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
import numpy as np

B, work, runs = os.environ["B"], os.environ["work"], int(os.environ["RUNS"])
WIDTH, HEIGHT = 1400, 900           # both windows' size; without a window manager they sit at 0,0
TOP = 60                            # below Tobrel's menu bar
COLOURS = 24                        # text on the page: antialiased glyphs give dozens of colours
root = Gdk.get_default_root_window()


def frame():
    pb = Gdk.pixbuf_get_from_window(root, 0, 0, WIDTH, HEIGHT)
    if pb is None:
        return None
    a = np.frombuffer(pb.get_pixels(), np.uint8).reshape(HEIGHT, pb.get_rowstride())
    return a[:, : WIDTH * pb.get_n_channels()].reshape(HEIGHT, WIDTH, pb.get_n_channels())[:, :, :3]


def colours(img):
    part = img[TOP::3, ::3].astype(np.uint32)
    packed = (part[:, :, 0] << 16) | (part[:, :, 1] << 8) | part[:, :, 2]
    return len(np.unique(packed))


def dismiss_welcome_and_quit(proc):
    """As an editor would: Get started on the welcome screen, then Tobrel › Quit (Ctrl+Q)."""
    win = subprocess.run(["xdotool", "search", "--name", "Tobrel$"], capture_output=True, text=True).stdout.split()
    if not win:
        return
    subprocess.run(["xdotool", "windowfocus", "--sync", win[-1]], check=False)
    for _ in range(200):  # the welcome's buttons work once the page's scripts have run
        subprocess.run(["xdotool", "mousemove", "872", "652", "click", "1"], check=False)
        time.sleep(0.05)
        if not welcome_in(frame()):
            break
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=False)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        pass


def launch(argv, env, deadline=120.0, then=None):
    """Seconds from the launch to the window's first pixel and to the first drawn page, and that frame."""
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = None
    try:
        while time.monotonic() - t0 < deadline:
            img = frame()
            now = time.monotonic() - t0
            if img is not None:
                if mapped is None and img[TOP:].any():
                    mapped = now
                if mapped is not None and colours(img) >= COLOURS:
                    if then:
                        then(proc)
                    return mapped, now, img
            if proc.poll() is not None:
                raise RuntimeError(f"{argv[0]} ended before it drew a page")
            time.sleep(0.005)
        raise RuntimeError(f"{argv[0]} drew no page in {deadline:.0f} s")
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        # The next launch starts on a black screen again.
        while True:
            img = frame()
            if img is None or not img[TOP:].any():
                break
            time.sleep(0.02)


def save_png(img, name):
    h, w, _ = img.shape
    path = os.path.join(B, "screenshots", name)
    with open(path + ".ppm", "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        f.write(np.ascontiguousarray(img).tobytes())
    subprocess.run(["convert", path + ".ppm", path], check=False)
    os.remove(path + ".ppm")
    return path


def welcome_in(img):
    # The welcome card's gold "Create documentary" button, where the card centred in a 1400x900
    # window puts it; the workspace has only its dark background there.
    r, g, b = img[645:662, 950:1050].reshape(-1, 3).mean(axis=0)
    return r > 140 and r - b > 50


def home(name, last_project=False):
    h = os.path.join(work, name)
    models = os.path.join(h, ".local/share/com.velmora.tobrel/models")
    os.makedirs(models, exist_ok=True)
    with open(os.path.join(models, "ggml-medium.bin"), "wb") as f:
        f.truncate(1533763059)  # the speech model in place (sparse): no first-launch download
    if last_project:
        data = os.path.join(h, ".local/share/com.velmora.tobrel")
        os.makedirs(data, exist_ok=True)
        stp = os.path.join(h, "Film.stp")
        shutil.copy(os.path.join(work, "Film.stp"), stp)
        with open(os.path.join(data, "last_project.txt"), "w") as f:
            f.write(stp)
    return h


def env_for(h):
    env = {**os.environ, "HOME": h}
    for k in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        env.pop(k, None)
    return env


FLOOR = [os.path.join(B, "bench", "bench_window_floor")]
TOBREL = [os.path.join(B, "tobrel")]
CASES = (  # label, program, a launch before the timed one, the last project reopened at start-up
    ("floor", FLOOR, False, False),
    ("tobrel first run", TOBREL, False, False),
    ("tobrel later run", TOBREL, True, False),
    ("tobrel last project", TOBREL, True, True),
)

# The session's own services (the accessibility bus, the keyring) start with the first program
# that asks for them: one launch of each before anything is timed.
for label, argv, _, _ in CASES[:2]:
    launch(argv, env_for(home(f"warm-{label}")))

timed = {label: ([], []) for label, *_ in CASES}
welcome = {}
for i in range(runs):
    # Round by round, so a busier moment of the machine weighs on every case alike.
    for label, argv, before, last in CASES:
        env = env_for(home(f"{label}-{i}", last))
        if before:
            # The run before: caches, the launch log and the welcome screen's "seen" exist.
            launch(argv, env, then=dismiss_welcome_and_quit)
        m, d, img = launch(argv, env)
        timed[label][0].append(m)
        timed[label][1].append(d)
        if i == 0:
            save_png(img, "window-start-" + label.replace(" ", "-") + ".png")
            welcome[label] = welcome_in(img)

medians = {}
for label, argv, _, _ in CASES:
    maps, draws = timed[label]
    medians[label] = statistics.median(draws)
    said = f" · welcome screen in the first frame: {'yes' if welcome[label] else 'no'}" if argv is TOBREL else ""
    print(f"{label:>20}: window {statistics.median(maps) * 1000:5.0f} ms · first drawn page "
          f"{medians[label] * 1000:5.0f} ms (median of {runs}; {min(draws) * 1000:.0f}–{max(draws) * 1000:.0f}){said}")
for label, *_ in CASES[1:]:
    print(f"ratio to the floor, {label}: {medians[label] / medians['floor']:.2f}")
PY
