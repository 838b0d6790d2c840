#!/usr/bin/env bash
# File › New Project in the real window (tobrel-testhost --window under Xvfb), walked with the
# keyboard and the mouse:
# 1. with nothing open, Ctrl+N asks the kind of project; Escape, Cancel and a click beside the card
#    each leave the workspace as it was;
# 2. the keyboard picks Scripted and presses Continue: a scripted project is made;
# 3. with the kind asked again, File › Recent Projects opens a saved project: the dialog goes first,
#    and nothing of it is left to close the project just opened;
# 4. that project, placed by timecode as it opens, is saved: Ctrl+N asks the kind and no question of
#    saving, and Escape keeps the project;
# 5. a rename whose save fails (the project file gone, a folder in its place): Ctrl+N asks to save,
#    Discard says what it drops, and the kind dialog's Escape after it still keeps the project;
#    Discard and Continue make the new project.
# Screenshots go to build/screenshots/new-project-window-*.png.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/shoot" "$work/cut" "$B/screenshots"
# One camera's two rolls, back to back by their timecode: the project opens and places them.
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25" -f lavfi -i sine=sample_rate=48000 -t 2 \
  -timecode 14:42:10:00 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/shoot/A002_C001.MOV"
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25" -f lavfi -i sine=sample_rate=48000 -t 2 \
  -timecode 14:42:12:00 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/shoot/A002_C002.MOV"
export H B S work
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 - <<'PY' 2>>"$work/x.log" || status=1
import json, os, shutil, subprocess, sys, time

sys.path.insert(0, os.path.join(os.environ["S"], "tests/suites/lib"))
from testhost_window import Checks, Window, keys_until, screenshot, window_named, xdo

H, B, work = os.environ["H"], os.environ["B"], os.environ["work"]
check = Checks()
home = os.path.join(work, "home")
models = os.path.join(home, ".local/share/com.velmora.tobrel/models")
os.makedirs(models)
with open(os.path.join(models, "ggml-medium.bin"), "wb") as f:
    f.truncate(1533763059)  # sparse: no disk used, and no first-launch download
ENV = {"GTK_USE_PORTAL": "0", "TZ": "UTC"}
host_env = {**os.environ, "HOME": home}
for k in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
    host_env.pop(k, None)


def invoke(command, args):
    out = subprocess.run([H, "invoke", command, json.dumps(args)], capture_output=True, text=True, env=host_env,
                         check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


# The saved project of step 3, on the recent list of this home.
stp = os.path.join(work, "cut", "Nuit au port – «Kai» & co.stp")
files = []
for name in ("A002_C001.MOV", "A002_C002.MOV"):
    rec = invoke("read_file_metadata", {"path": os.path.join(work, "shoot", name)})
    rec["lane_id"] = "reel:A"
    files.append(rec)
group = {"id": "g-1", "subject_name": "Inès", "short_code": "INE", "files": files, "sync_result": None}
invoke("save_project", {"path": stp, "project": {
    "version": 1, "project_name": "Nuit au port", "created_at": "2026-01-02T03:04:05.678Z",
    "updated_at": "2026-01-02T03:04:05.678Z", "groups": [group], "ungrouped_files": []}})
# On the recent list only: the window starts with nothing open.
last = os.path.join(home, ".local/share/com.velmora.tobrel/last_project.txt")
if os.path.exists(last):
    os.remove(last)

KIND_UP = '(() => { const m = document.getElementById("new-project-modal"); return !!m && !m.hidden; })()'
KIND_DOWN = '(() => { const m = document.getElementById("new-project-modal"); return !!m && m.hidden; })()'
STATE = '''(() => ({ title: document.getElementById("project-name").textContent, path: __page.projectPath(),
  created: __page.isProjectCreated(), type: __page.projectType(),
  names: __page.interviewGroups().map((g) => g.subject_name) }))()'''
CONFIRM = '''(() => { const o = document.getElementById("confirm-modal-overlay"); return o && {
  text: o.querySelector(".confirm-message").innerText.replace(/\\s+/g, " ").trim(),
  buttons: [...o.querySelectorAll("button")].map((b) => b.textContent) }; })()'''


def shot(name):
    screenshot(os.path.join(B, "screenshots", f"new-project-window-{name}.png"))


def click(win, selector):
    """A click on the middle of the page's element, through the window (the menu bar above the view
    is the window's height less the page's)."""
    at = w.eval(f'(() => {{ const e = document.querySelector({json.dumps(selector)}); if (!e) return null;'
                ' const r = e.getBoundingClientRect(); return [Math.round(r.x + r.width / 2),'
                ' Math.round(r.y + r.height / 2), window.innerHeight]; })()')
    if not at:
        return False
    height = int(xdo("getwindowgeometry", win).split("Geometry: ")[1].split("x")[1])
    xdo("mousemove", "--window", win, str(at[0]), str(at[1] + height - at[2]))
    xdo("click", "1")
    return True


def new_project(win):
    """Ctrl+N until the page asks (the kind, or first whether to save)."""
    return keys_until(win, ["ctrl+n"], lambda: w.eval(KIND_UP) is True or bool(w.eval(CONFIRM)))


w = Window(H, home, ENV)
try:
    check("the page loads", w.wait('document.readyState === "complete" && window.TobrelPageLoad'
                                   ' && TobrelPageLoad.ready.then(() => { window.__whole = true; }) && window.__whole === true')
          is True and w.page() is True)
    win = window_named("^Tobrel$")
    w.eval('(() => { const o = document.getElementById("welcome-overlay"); if (o && !o.hidden)'
           ' document.getElementById("welcome-dismiss").click(); return true; })()')
    empty = w.wait(STATE)

    # 1. Backed out three ways: nothing made, nothing changed.
    for way in ("Escape", "Cancel", "a click beside the card"):
        check(f"{way}: Ctrl+N asks the kind", new_project(win) and w.eval(KIND_UP) is True)
        if way == "Escape":
            xdo("key", "Escape")
        elif way == "Cancel":
            click(win, "#new-project-cancel")
        else:
            click(win, "#tab-ingest")  # beside the card, on the backdrop over the tabs
        check(f"{way} closes the dialog", w.wait(KIND_DOWN, 10) is True)
        check(f"{way} leaves the workspace as it was", w.eval(STATE) == empty, w.eval(STATE))

    # 2. The keyboard: from Continue, Shift+Tab twice reaches the kinds, Down picks Scripted, Tab
    #    twice returns to Continue and Return presses it.
    check("Ctrl+N asks again", new_project(win))
    for k in ("shift+Tab", "shift+Tab", "Down", "Tab", "Tab"):
        xdo("key", k)
        time.sleep(0.2)
    shot("kind")
    xdo("key", "Return")
    made = w.wait(f'(() => {{ const s = {STATE}; return s.created && s.type === "scripted" && s; }})()', 20)
    check("Continue on Scripted makes a scripted project", bool(made) and made["title"] == "Untitled Project", made)

    # 3. File › Recent Projects with the kind dialog up.
    check("the empty project asks only the kind", new_project(win) and w.eval(CONFIRM) is None)
    w.eval('(() => { const h = window.handleMenuAction; window.handleMenuAction = function (id, a) {'
           ' if (id === "open-recent") window.__recentWithKind = !document.getElementById("new-project-modal").hidden;'
           ' return h.call(this, id, a); }; return true; })()')
    opened = keys_until(win, ["alt+f", "p", "Return"], lambda: w.eval("__page.projectPath()") == stp)
    check("File › Recent Projects opens the saved project", opened)
    check("it came with the kind dialog up", w.eval("window.__recentWithKind") is True, w.eval("window.__recentWithKind"))
    check("the kind dialog went first", w.wait(KIND_DOWN, 10) is True)
    placed = w.wait('(() => { const g = __page.interviewGroups()[0]; return !!(g && g.sync_result)'
                    ' && !__page.saveFlightState().busy; })()', 60)
    check("its camera is placed by timecode as it opens", placed is True)
    check("nothing of the dialog closed it", w.eval(STATE)["path"] == stp, w.eval(STATE))

    # 4. Saved (the placement is made again at every open): Ctrl+N asks only the kind.
    before = w.eval(STATE)
    check("Ctrl+N on the saved project", new_project(win))
    check("asks no question of saving", w.eval(CONFIRM) is None, w.eval(CONFIRM))
    xdo("key", "Escape")
    check("Escape keeps the project", w.wait(KIND_DOWN, 10) is True and w.eval(STATE) == before, w.eval(STATE))

    # 5. A rename the disk does not take.
    os.remove(stp)
    os.mkdir(stp)
    # xdotool types a character outside the keyboard's map through a key it maps for the moment,
    # and a loaded machine can lose one: the name is typed again until the field holds it whole.
    name = "Inès «Bébé» D’Arcy"
    for _ in range(10):
        click(win, '#sources-list .group-name-input')
        xdo("key", "ctrl+a")
        xdo("type", "--delay", "60", name)
        if w.eval('document.activeElement && document.activeElement.value') == name:
            break
    check("the name is typed whole", w.eval('document.activeElement && document.activeElement.value') == name)
    xdo("key", "Tab")
    check("the failed save is said", w.wait('!!document.getElementById("save-error-banner")', 20) is True)
    check("Ctrl+N on the unsaved rename", new_project(win))
    asked = w.wait(CONFIRM, 10)
    want = {"text": "Save current project before creating a new one? Nuit au port – «Kai» & co.stp keeps what was last"
                    " saved; the changes since then are dropped.",
            "buttons": ["Cancel", "Discard Changes", "Save & Continue"]}
    check("asks to save, and Discard says what it drops", asked == want, asked)
    shot("discard")
    click(win, '#confirm-modal-overlay [data-act="discard"]')
    check("Discard asks the kind", w.wait(KIND_UP, 10) is True)
    check("with the project still open", w.eval(STATE)["path"] == stp)
    xdo("key", "Escape")
    kept = w.wait(f'(() => {{ const m = document.getElementById("new-project-modal"); const s = {STATE};'
                  ' return m.hidden && s; })()', 10)
    check("Escape after Discard keeps the project and its rename", bool(kept) and kept["path"] == stp
          and kept["names"] == [name], kept)
    check("Ctrl+N asks again", new_project(win) and bool(w.wait(CONFIRM, 10)))
    click(win, '#confirm-modal-overlay [data-act="discard"]')
    check("Discard asks the kind again", w.wait(KIND_UP, 10) is True)
    xdo("key", "Return")
    fresh = w.wait(f'(() => {{ const s = {STATE}; return s.path === null && s.created && s; }})()', 10)
    check("Continue makes the new project", bool(fresh) and fresh["title"] == "Untitled Project" and fresh["names"] == [],
          fresh)
finally:
    w.close()
check.finish([home], "new project window: passed")
PY
[ "$status" -eq 0 ] || { tail -20 "$work/x.log"; exit 1; }
echo "new project window: 1 passed, 0 failed"
