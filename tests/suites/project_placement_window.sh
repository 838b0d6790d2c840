#!/usr/bin/env bash
# The real window (tobrel-testhost --window) under Xvfb, walked as an editor walks it, in a home
# an earlier build left behind (the speech model in ~/.local/share/Tobrel, the web view's storage
# in ~/.local/share/tobrel):
# 1. at start the earlier folders are gathered into the one data folder: the model is found there
#    (no first-launch screen) and no other folder is left or made again;
# 2. a clip on a camera card added through the Add menu's panel; the Save Project As panel that
#    follows is cancelled with Escape: the project goes to the program's own folder, nothing is
#    written on the card, the status bar says where it went and the title names it;
# 3. File › Save As… (Ctrl+Shift+S) to the unplaced file through a link to its folder: the same
#    file, which stays, and Recent names it; then to a folder of the editor's: the project moves there;
# 4. the menus by their mnemonics: Alt+H, A shows About; Alt+F, C closes the project, after which
#    Save and Close Project are disabled (Alt+F, C again does nothing);
# 5. a later launch reopens the project without writing it (its time on disk unchanged, "Saved"
#    the time of its last save, not of the open);
# 6. the page's web process killed: the page comes back with the project and says what happened;
# 7. Alt+F, Q quits.
# Screenshots go to build/screenshots/project-placement-*.png, at 1600x1000 and 1280x800.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/CARD_A" "$work/cut" "$B/screenshots"
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25" -f lavfi -i sine=sample_rate=48000 -t 1 \
  -timecode 10:00:00:00 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/CARD_A/A001.MOV"
# A shoot whose open has work to do (placement by timecode of two cameras, the recorder's tracks
# auditioned): once settled, a later open of it writes nothing.
mkdir -p "$work/shoot"
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25" -f lavfi -i sine=sample_rate=48000 -t 4 \
  -timecode 10:00:00:00 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/shoot/A001.MOV"
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25" -f lavfi -i sine=sample_rate=48000 -t 4 \
  -timecode 10:00:01:00 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/shoot/B001.MOV"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000" -f lavfi -i "anoisesrc=sample_rate=48000:amplitude=0.1" \
  -filter_complex amerge=inputs=2 -t 6 -c:a pcm_s24le "$work/shoot/ZOOM0001.WAV"
# The page as shipped with a probe at the top of its head: every text its title shows, frame by
# frame, until the project is open.
cp -r "$B/page" "$work/ui-probe"
/usr/bin/python3 - "$work/ui-probe/index.html" <<'PY'
import sys
probe = """<script>
  (function () {
    var seen = window.__titlesSeen = [];
    // The open project's path, from the page's own workspace module (it holds state only).
    var workspace = null;
    import('./scripts/ingest/workspace.js').then(function (m) { workspace = m; });
    (function frame() {
      requestAnimationFrame(function () {
        var el = document.getElementById('project-name');
        if (el && seen[seen.length - 1] !== el.textContent) seen.push(el.textContent);
        if (el && window.__titleAt === undefined) window.__titleAt = performance.now();
        if (!(workspace && workspace.projectPath())) frame();
        else window.__openAt = performance.now();
      });
    })();
  })();
</script>"""
text = open(sys.argv[1]).read()
assert "<head>" in text
open(sys.argv[1], "w").write(text.replace("<head>", "<head>\n" + probe, 1))
PY
export H B S work
status=0
for size in 1600x1000 1280x800; do
  SIZE=$size xvfb-run -a -s "-screen 0 ${size}x24" dbus-run-session -- /usr/bin/python3 - <<'PY' 2>>"$work/x.log" || status=1
import datetime, json, os, shutil, signal, subprocess, sys, time

sys.path.insert(0, os.path.join(os.environ["S"], "tests/suites/lib"))
from testhost_window import Checks, Window, answer_panel, keys_until, screenshot, window_named, xdo

H, B, work, size = os.environ["H"], os.environ["B"], os.environ["work"], os.environ["SIZE"]
check = Checks()
home = os.path.join(work, "home-" + size)
share = os.path.join(home, ".local/share")
data = os.path.join(share, "com.velmora.tobrel")
card = os.path.join(work, "CARD_A")
cut = os.path.join(work, "cut-" + size)
os.makedirs(cut)
for folder, name in (("Tobrel/models", "ggml-medium.bin"), ("tobrel/localstorage", "earlier.localstorage")):
    os.makedirs(os.path.join(share, folder))
    with open(os.path.join(share, folder, name), "wb") as f:
        if name == "ggml-medium.bin":
            f.truncate(1533763059)  # sparse: no disk used
        else:
            f.write(b"kept")
ENV = {"GTK_USE_PORTAL": "0", "TZ": "UTC"}


def ours(folder):
    """The folders in it that this program could have made (GTK's own recently-used list aside)."""
    return sorted(n for n in os.listdir(folder) if "tobrel" in n.lower())


def shot(name):
    screenshot(os.path.join(B, "screenshots", f"project-placement-{name}-{size}.png"))


def page(w, script, secs=60):
    return w.wait(script, secs)


def title(win):
    return xdo("getwindowname", win)


# The whole page has run (its loader's ready): only then are its modules there to import.
READY = ('document.readyState === "complete" && window.TobrelPageLoad'
         ' && TobrelPageLoad.ready.then(() => { window.__whole = true; }) && window.__whole === true')
PATH = '__page.projectPath()'
STATUS = 'document.getElementById("status-step").textContent'

# 1. The earlier folders gathered.
w = Window(H, home, ENV)
try:
    check("the page loads", page(w, READY) is True and w.page() is True)
    first_use = w.eval('!document.getElementById("model-download-overlay").hidden')
    check("the model moved from the earlier folder is found: no first-launch screen", first_use is False, first_use)
    check("one data folder in ~/.local/share", ours(share) == ["com.velmora.tobrel"], os.listdir(share))
    check("the model is in the data folder", os.path.getsize(os.path.join(data, "models/ggml-medium.bin")) == 1533763059)
    check("the web view's earlier storage is in the data folder",
          open(os.path.join(data, "webkit/localstorage/earlier.localstorage")).read() == "kept")
    win = window_named("Tobrel$")
    check("with no project the window is titled Tobrel", title(win) == "Tobrel", title(win))
    w.eval('(() => { const o = document.getElementById("welcome-overlay"); if (o && !o.hidden)'
           ' document.getElementById("welcome-dismiss").click(); return true; })()')

    # 2. A clip from the card through the Add menu's panel; the save panel that follows cancelled.
    w.eval('document.getElementById("btn-add-sources").click(), true')
    picked = page(w, '(() => { const i = [...document.querySelectorAll(".ctx-menu .ctx-item")]'
                     '.find((b) => b.textContent.startsWith("Footage or sound")); if (i) i.click(); return !!i; })()', 20)
    check("the Add menu offers Footage or sound", picked is True, picked)
    panel = window_named("^Add Media Files$")
    check("the add panel opens", panel is not None)
    if panel:
        xdo("windowfocus", "--sync", panel)
        time.sleep(0.5)
        xdo("key", "ctrl+l")
        time.sleep(0.3)
        xdo("type", "--delay", "20", os.path.join(card, "A001.MOV"))
        time.sleep(0.3)
        xdo("key", "Return")
    kind = page(w, '(() => { const m = document.getElementById("new-project-modal"); return !!m && !m.hidden; })()', 30)
    if kind:
        w.eval('document.getElementById("new-project-confirm").click(), true')
    save_panel = window_named("Save", 60)
    check("the Save Project As panel opens after the first clip", save_panel is not None)
    if save_panel:
        shot("save-panel")
        xdo("windowfocus", "--sync", save_panel)
        time.sleep(0.5)
        xdo("key", "Escape")
    unplaced = page(w, f'(() => {{ const p = {PATH}; return p && p.includes("/Projects/") && p; }})()', 30)
    want = os.path.join(data, "Projects", "Untitled Project.stp")
    check("a cancelled first save goes to the program's own folder", unplaced == want, unplaced)
    time.sleep(1)
    check("nothing is written on the card", sorted(os.listdir(card)) == ["A001.MOV"], os.listdir(card))
    check("the project file is there", os.path.isfile(want))
    said = w.eval('(() => { const e = document.getElementById("status-unplaced-item"); return !e.hidden && e.textContent; })()')
    check("the status bar says where the project went", isinstance(said, str) and want in said and "Save As" in said, said)
    check("the title names the project", title(win) == "Untitled Project \u2014 Tobrel", title(win))
    shot("unplaced")

    # 3. Save As to the unplaced file through a link to its folder: the same file, which stays;
    # then Save As to the editor's folder moves the project there.
    def save_as_panel():
        return xdo("search", "--onlyvisible", "--name", "Save").split()

    def save_as(to):
        """File › Save As… by its keys, the path typed into the panel; a file already there is
        replaced when the panel asks. True once the page holds the new path."""
        opened = keys_until(win, ["ctrl+shift+s"], lambda: bool(save_as_panel()))
        check(f"Ctrl+Shift+S opens the Save As panel ({os.path.basename(to)})", opened)
        if opened:
            answer_panel(save_as_panel()[-1], to)
        for _ in range(10):
            if page(w, f'{PATH} === {json.dumps(to)}', 3) is True:
                return True
            if save_as_panel():
                xdo("key", "Return")  # the panel asks whether to replace the file: Replace
        return False

    def recent():
        return json.load(open(os.path.join(data, "recent_projects.json")))

    os.symlink(os.path.dirname(want), os.path.join(home, "linked"))
    spelling = os.path.join(home, "linked", "Untitled Project.stp")
    check("Save As to the unplaced file through a link is saved there", save_as(spelling))
    page(w, '!__page.saveFlightState().busy', 10)
    time.sleep(1)
    check("the unplaced file, the project's only copy, stays whole",
          os.path.isfile(want) and [f["path"] for g in json.load(open(want))["groups"] for f in g["files"]]
          == [os.path.join(card, "A001.MOV")])
    said = w.eval(STATUS)
    check("nothing is said to have moved", not said.startswith("Project moved"), said)
    check("Recent names files that exist, the new spelling first",
          recent()[0] == spelling and all(os.path.exists(p) for p in recent()), recent())
    shot("save-as-same-file")

    target = os.path.join(cut, "Harbour.stp")
    moved = save_as(target)
    check("Save As puts the project where the editor chose", moved is True and os.path.isfile(target))
    time.sleep(0.5)
    check("and takes it out of the program's folder", not os.path.exists(want), os.listdir(os.path.dirname(want)))
    check("Recent names only files that exist", all(os.path.exists(p) for p in recent()), recent())
    check("the status bar no longer calls it unplaced", w.eval('document.getElementById("status-unplaced-item").hidden') is True)
    check("the title follows", page(w, "true") and title(win) == "Harbour \u2014 Tobrel", title(win))

    # 4. The menus by mnemonics.
    about = keys_until(win, ["alt+h", "a"], lambda: w.eval('!!document.getElementById("about-modal-overlay")') is True)
    check("Alt+H, A shows About", about)
    shot("about")
    w.eval('(() => { const o = document.getElementById("about-modal-overlay"); if (o) o.click(); return true; })()')
    xdo("windowfocus", "--sync", win)
    xdo("key", "alt+f")
    time.sleep(1)
    shot("file-menu")
    xdo("key", "Escape")
    closed = keys_until(win, ["alt+f", "c"], lambda: w.eval(f"{PATH} === null") is True)
    if not closed:
        # A project with work the page holds asks first; that question is not this suite's.
        closed = page(w, f"{PATH} === null", 5)
    check("Alt+F, C closes the project", closed is True)
    check("without a project the title is Tobrel again", page(w, "true") and title(win) == "Tobrel", title(win))
    w.eval("window.__closeSeen = [], true")
    w.eval('(() => { const h = window.handleMenuAction; window.handleMenuAction = function (id, a) {'
           ' if (id === "close-project" || id === "save") window.__closeSeen.push(id); return h.call(this, id, a); }; return true; })()')
    xdo("windowfocus", "--sync", win)
    xdo("key", "--delay", "250", "alt+f", "c")
    xdo("key", "--delay", "250", "Escape", "Escape", "ctrl+s")
    time.sleep(1.5)
    check("with no project open, Close Project and Save do nothing", w.eval("window.__closeSeen") == [],
          w.eval("window.__closeSeen"))
    # The project comes back for the later launch.
    w.eval(f"window.TobrelPageLoad.ready.then(() => import(\"./scripts/ingest/workspace-slots.js\")).then((m) => m.openProjectFromPicker({json.dumps(target)})), true")
    check("the project opens again", page(w, f"{PATH} === {json.dumps(target)}", 30) is True)
finally:
    w.close()

# 5. A later launch reopens the project and writes nothing into it.
written = os.stat(target).st_mtime_ns
doc = json.load(open(target))
time.sleep(2)  # a save now would show a later time than the file's

def light_share(img):
    """The share of the window's content (below the menu bar) that is light: a toolkit's grey or a
    blank white view, where the page's ground is near black."""
    part = img[40:700:4, 40:1100:4]
    return float((part.min(axis=2) > 150).mean())


def root_frame():
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    import numpy as np
    root = Gdk.get_default_root_window()
    pb = Gdk.pixbuf_get_from_window(root, 0, 0, 1100, 700)
    if pb is None:
        return None
    a = np.frombuffer(pb.get_pixels(), np.uint8).reshape(700, pb.get_rowstride())
    return a[:, : 1100 * pb.get_n_channels()].reshape(700, 1100, pb.get_n_channels())[:, :, :3]


w = Window(H, home, {**ENV, "TOBREL_UI_DIR": os.path.join(work, "ui-probe")})
try:
    # From the launch until the page has drawn: no frame of the window is light.
    worst, frames, end = 0.0, 0, time.monotonic() + 30
    while time.monotonic() < end:
        img = root_frame()
        if img is not None and img.any():
            frames += 1
            worst = max(worst, light_share(img))
            try:
                if frames > 20 and w.eval("document.readyState") == "complete":
                    break
            except OSError:
                pass
        time.sleep(0.01)
    check("from its first frame the window has the page's dark ground", frames > 0 and worst < 0.05, (frames, worst))
    back = page(w, READY) and w.page() and page(w, f"{PATH} === {json.dumps(target)}", 60)
    check("the last project is reopened at start", back is True)
    titles = w.eval("window.__titlesSeen")
    check("from the first frame the title names the reopened project", titles == ["Harbour"], titles)
    # Told, not judged: how long the workspace took to hold the project after that first frame.
    shown = w.eval("Math.round(window.__openAt - window.__titleAt)")
    print(f"the reopened project is in the workspace {shown} ms after the first frame ({size})")
    # Give the open's own work (placement, checks, thumbnails) time to finish, then look.
    page(w, "!__page.saveFlightState().busy", 10)
    time.sleep(3)
    check("opening leaves the file untouched", os.stat(target).st_mtime_ns == written)
    saved = w.eval('document.getElementById("saved-ts").textContent')
    at = datetime.datetime.fromisoformat(doc["updated_at"].replace("Z", "+00:00"))
    check('"Saved" shows the last save, not the open', saved == at.strftime("Saved %H:%M:%S"), saved)
    win = window_named("Tobrel$")
    check("the title names the reopened project", title(win) == "Harbour \u2014 Tobrel", title(win))
    shot("reopened")

    # 6. The web process killed.
    def web_processes():
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                cmd = open(f"/proc/{pid}/cmdline", "rb").read()
                if b"WebKitWebProcess" not in cmd:
                    continue
                p = pid
                while p not in ("0", "1"):
                    if int(p) == w.proc.pid:
                        found.append(int(pid))
                        break
                    p = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()[1]
            except OSError:
                pass
        return found

    pids = web_processes()
    check("the page's web process is found", bool(pids), pids)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    time.sleep(1)
    # A page loaded again: its modules are reached anew.
    recovered = page(w, READY) and w.page() and page(
        w, f'(() => {{ const s = {STATUS}; return {PATH} === {json.dumps(target)}'
        ' && s.startsWith("The window stopped and was restarted") && s; })()', 60)
    check("the page comes back with the project and says what happened",
          isinstance(recovered, str) and "Harbour is reopened from its last save" in recovered, recovered)
    check("the new page is another process", set(web_processes()).isdisjoint(pids))
    check("still nothing written into the project", os.stat(target).st_mtime_ns == written)
    shot("recovered")

    # 7. File › Quit by its mnemonic.
    quit_ = keys_until(win, ["alt+f", "q"], lambda: w.proc.poll() is not None, tries=10)
    check("Alt+F, Q quits", quit_)
finally:
    w.close()
# 8. The shoot opened twice: the first open may write what its work found, the second writes nothing.
meta = []
for name, lane in (("A001.MOV", "reel:A"), ("B001.MOV", "reel:B"), ("ZOOM0001.WAV", None)):
    out = subprocess.run([H, "invoke", "read_file_metadata", json.dumps({"path": os.path.join(work, "shoot", name)})],
                         capture_output=True, text=True, env={**os.environ, "HOME": home}).stdout
    rec = json.loads(out.strip().splitlines()[-1])
    if lane:
        rec["lane_id"] = lane
    meta.append(rec)
shoot = os.path.join(work, "shoot", f"Shoot-{size}.stp")
group = {"id": "g-1", "subject_name": "Ana", "short_code": "ANA", "files": meta, "sync_result": None}
subprocess.run([H, "invoke", "save_project", json.dumps({"path": shoot, "project": {
    "version": 1, "project_name": "Shoot", "created_at": "2026-01-02T03:04:05.678Z", "updated_at": "2026-01-02T03:04:05.678Z",
    "groups": [group], "ungrouped_files": []}})], capture_output=True, env={**os.environ, "HOME": home}, check=True)
with open(os.path.join(data, "last_project.txt"), "w") as f:
    f.write(shoot)
settled = None
for launch_no in (1, 2):
    w = Window(H, home, ENV)
    try:
        reopened = page(w, READY) and w.page() and page(w, f"{PATH} === {json.dumps(shoot)}", 60)
        check(f"shoot launch {launch_no}: reopened", reopened is True)
        before = os.stat(shoot).st_mtime_ns
        # Settled: no write for five seconds, and no save running.
        quiet_since = time.monotonic()
        end = time.monotonic() + 60
        while time.monotonic() < end and time.monotonic() - quiet_since < 5:
            time.sleep(0.5)
            now = os.stat(shoot).st_mtime_ns
            if now != before:
                before, quiet_since = now, time.monotonic()
        if launch_no == 1:
            settled = before
        else:
            check("a second open of the shoot writes nothing", before == settled)
            shot("shoot")
    finally:
        w.close()

check("no earlier folder made again", ours(share) == ["com.velmora.tobrel"], os.listdir(share))

check.finish([home], f"project placement window {size}: passed")
PY
done
if [ "$status" -eq 0 ]; then
  echo "project placement window: 2 passed, 0 failed"
else
  tail -20 "$work/x.log"; exit 1
fi
