#!/usr/bin/env bash
# The real window (tobrel-testhost --window) under Xvfb:
# 1. fresh launches, each with an empty home and a speech model whose only source is a loopback
#    port that refuses: every launch shows the first-launch screen, which says there is no
#    connection and lets the editor go on to the welcome screen;
# 2. a name typed into a group's field with real keystrokes, then one real click (press, a
#    moment, release) on Run sync: the sync starts.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/media"
for n in a1 a2; do
  ffmpeg -v error -y -f lavfi -i "testsrc=size=96x54:rate=25:duration=1" -f lavfi -i sine=sample_rate=48000 \
    -t 1 -c:v libx264 -preset ultrafast -c:a aac -shortest "$work/media/$n.mov"
done
node -e '
  const r = require(process.argv[1]);
  const files = ["a1", "a2"].map((n, i) => r.fileRecord(`${process.argv[2]}/${n}.mov`, { lane_id: `reel:${"AB"[i]}` }));
  const g = Object.assign(r.groupRecord("g-1", "", files, null), { short_code: "???" });
  process.stdout.write(JSON.stringify({ path: `${process.argv[3]}/Film.stp`, project: r.projectRecord([g]) }));
' "$S/tests/e2e/records.js" "$work/media" "$work" > "$work/save.json"
export H S work
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 - <<'PY' 2>>"$work/x.log"
import json, os, subprocess, sys, time

sys.path.insert(0, os.path.join(os.environ["S"], "tests/suites/lib"))
from testhost_window import Checks, Window, free_port

H, S, work = os.environ["H"], os.environ["S"], os.environ["work"]
check = Checks()


LOADED = 'document.readyState === "complete" && location.protocol === "tobrel-app:"'

# 1. Every fresh launch stops at the first-launch screen, however late the shell's answer comes.
refused = f"https://127.0.0.1:{free_port()}/models/ggml-medium.bin"
catalog = json.dumps({"ca_file": "", "files": {"ggml-medium.bin": {"url": refused, "sha256": "a" * 64, "size": 1000}}})
NO_NET = "No internet connection."
for launch in range(1, 4):
    w = Window(H, os.path.join(work, f"fresh{launch}"), {"TOBREL_TESTHOST_MODEL_CATALOG": catalog})
    try:
        shown = w.wait(LOADED + ' && !document.getElementById("model-download-overlay").hidden')
        check(f"launch {launch}: the first-launch screen", shown is True)
        said = w.wait('(() => { const l = document.getElementById("model-progress-label").textContent;'
                      ' return !document.getElementById("model-continue-btn").hidden && l; })()')
        check(f"launch {launch}: no connection, said so", isinstance(said, str) and said.startswith(NO_NET), said)
        w.eval('document.getElementById("model-continue-btn").click(), true')
        welcome = w.wait('!document.getElementById("welcome-overlay").hidden'
                         ' && document.getElementById("model-download-overlay").hidden')
        check(f"launch {launch}: Continue goes on to the welcome screen", welcome is True)
    finally:
        w.close()

# 2. One click on Run sync right after typing a name.
home = os.path.join(work, "home")
os.makedirs(os.path.join(home, ".local/share/com.velmora.tobrel/models"))
with open(os.path.join(home, ".local/share/com.velmora.tobrel/models/ggml-medium.bin"), "wb") as f:
    f.truncate(1533763059)  # the speech model in place (sparse): no first-launch screen
w = Window(H, home)
try:
    # The speech model is in place: straight to the welcome screen, whenever the shell's answer comes.
    check("the page loads past the first-launch screen",
          w.wait(LOADED + ' && !document.getElementById("welcome-overlay").hidden'
                 ' && document.getElementById("model-download-overlay").hidden') is True)
    w.eval('document.getElementById("welcome-dismiss").click(), true')
    save = json.load(open(os.path.join(work, "save.json")))
    w.post("/ipc/save_project", json.dumps(save))
    w.eval('''(() => {
      window.__syncCalls = 0;
      const real = window.tobrelInvoke;
      window.tobrelInvoke = (command, args) => {
        if (command === "run_sync_check") { window.__syncCalls++; return Promise.reject("stopped here"); }
        return real(command, args);
      };
      window.__opened = null;
      window.TobrelPageLoad.ready.then(() => import("./scripts/ingest/workspace-slots.js")).then((m) => m.openProjectFromPicker(%s)).then((ok) => { window.__opened = ok; });
      return true;
    })()''' % json.dumps(save["path"]))
    check("the project opens", w.wait("window.__opened") is True)
    win = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Tobrel$"], capture_output=True,
                         text=True).stdout.split()[-1]
    subprocess.run(["xdotool", "windowactivate", "--sync", win], check=False)
    # Where the page's pixels lie on the screen: the pointer moved to a known point, read back.
    geo = dict(l.split("=") for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", win],
                                                     capture_output=True, text=True).stdout.split())
    probe = (int(geo["X"]) + 600, int(geo["Y"]) + 400)
    w.eval('window.addEventListener("mousemove", (e) => { window.__at = [e.clientX, e.clientY]; }), true')
    # What the page saw of the click, for the message when it is lost.
    w.eval('(window.__seen = [], ["mousedown", "mouseup", "click", "blur", "change"].forEach((t) =>'
           ' document.addEventListener(t, (e) => window.__seen.push([t, e.target.id || e.target.className || e.target.nodeName,'
           ' Math.round(performance.now())]), true)), true)')
    subprocess.run(["xdotool", "mousemove", str(probe[0] + 1), str(probe[1] + 1)], check=True)
    subprocess.run(["xdotool", "mousemove", str(probe[0]), str(probe[1])], check=True)
    at = w.wait("window.__at && window.__at[0] > 0 && window.__at")
    check("the pointer reaches the page", at is not None)

    def centre(selector):
        r = w.wait('(() => { const e = document.querySelector(%s); if (!e) return null;'
                   ' const r = e.getBoundingClientRect(); return r.width ? [r.left + r.width / 2, r.top + r.height / 2] : null; })()'
                   % json.dumps(selector))
        return (round(probe[0] - at[0] + r[0]), round(probe[1] - at[1] + r[1])) if r and at else None

    field = centre("#sources-list .group-block .group-name-input")
    check("the name field is shown", field is not None)
    if field and at:
        subprocess.run(["xdotool", "mousemove", *map(str, field), "click", "1"], check=True)
        check("the field has the focus",
              w.wait('document.activeElement && document.activeElement.matches(".group-name-input")') is True)
        subprocess.run(["xdotool", "type", "--delay", "60", "Ana"], check=True)
        ready = w.wait('document.getElementById("btn-confirm").textContent === "Run sync"'
                       ' && !document.getElementById("btn-confirm").disabled')
        check("Run sync is offered while typing", ready is True,
              w.eval('document.getElementById("btn-confirm").textContent'))
        # The progress drawer of the project's background work may lie over the toolbar.
        w.page()
        w.eval("__page.hideProgressDrawer(), true")
        button = centre("#btn-confirm")
        on_top = w.wait('(() => { const b = document.getElementById("btn-confirm").getBoundingClientRect();'
                        ' return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)'
                        '   === document.getElementById("btn-confirm"); })()')
        check("nothing lies over Run sync", on_top is True)
        # A person's click: the press, a moment, the release, where the button stands.
        subprocess.run(["xdotool", "mousemove", *map(str, button), "mousedown", "1"], check=True)
        time.sleep(0.12)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        started = w.wait("window.__syncCalls > 0 && window.__syncCalls", secs=120)
        check("one click starts the sync", started == 1, [w.eval("window.__syncCalls"), w.eval("window.__seen")])
finally:
    w.close()

check.finish([os.path.join(work, name) for name in ("fresh1", "home")], "first click window: passed")
PY
