#!/usr/bin/env bash
# The real window (tobrel-testhost --window) under Xvfb, the page as shipped with a probe at the
# top of its head that notes, in the first frame that holds the workspace, which first-use screen
# the frame showed:
# 1. a fresh home with the speech model in place: the welcome screen is in that first frame, and
#    the page's scripts then fill it in and run it; with the welcome screen seen, the first frame
#    is the workspace;
# 2. a fresh home without the speech model and without a network: the first-launch screen is in
#    that first frame, its size is what this build can download, and once the download fails it
#    says where to place the model by hand.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$B/screenshots"
cp -r "$B/page" "$work/ui"  # the page as shipped, its scripts bundled
cat > "$work/probe.html" <<'HTML'
<script>
  // Before any of the page: each frame until the workspace has been read, then what it showed;
  // in that frame, before the page's scripts have all run, an editor's press on the welcome
  // screen's Scripted kind.
  // The later bundle waits for that frame: on a busy machine the page fetches it after a short
  // wait even before anything is painted, and could run it before the press.
  const append = Node.prototype.appendChild;
  let release = null;
  Node.prototype.appendChild = function (node) {
    if (node.tagName === 'SCRIPT' && /after-load/.test(node.src || '') && !window.__firstFrame) {
      release = () => append.call(this, node);
      return node;
    }
    return append.call(this, node);
  };
  const done = () => {
    Node.prototype.appendChild = append;
    if (release) release();
  };
  (function frame() {
    requestAnimationFrame(() => {
      if (!document.querySelector('.titlebar')) return frame();
      const shown = (id) => { const e = document.getElementById(id); return !!e && !e.hidden; };
      window.__firstFrame = { welcome: shown('welcome-overlay'), models: shown('model-download-overlay') };
      if (!window.__firstFrame.welcome) return done();
      window.__earlyPress = performance.getEntriesByName('tobrel-page-ready').length === 0;
      document.querySelector('#launcher-kinds [data-kind=scripted]').click();
      done();
    });
  })();
</script>
HTML
/usr/bin/python3 - "$work/ui/index.html" "$work/probe.html" <<'PY'
import sys
page, probe = sys.argv[1], open(sys.argv[2]).read()
text = open(page).read()
assert "<head>" in text
open(page, "w").write(text.replace("<head>", "<head>\n" + probe, 1))
PY
export H B S work
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 - <<'PY' 2>>"$work/x.log"
import json, os, sys

sys.path.insert(0, os.path.join(os.environ["S"], "tests/suites/lib"))
from testhost_window import Checks, Window, free_port, screenshot

H, B, work = os.environ["H"], os.environ["B"], os.environ["work"]
check = Checks()
UI = {"TOBREL_UI_DIR": os.path.join(work, "ui")}


def shot(name):
    screenshot(os.path.join(B, "screenshots", name))


FIRST = "window.__firstFrame"
READY = 'document.readyState === "complete" && window.TobrelPageLoad && window.__probeReady'
# The page's scripts have all run (the later bundle comes after the load event).
MARK_READY = 'window.TobrelPageLoad.ready.then(() => { window.__probeReady = true; }), true'

# 1. The speech model in place: the welcome screen is the first thing drawn.
home = os.path.join(work, "with-model")
os.makedirs(os.path.join(home, ".local/share/com.velmora.tobrel/models"))
with open(os.path.join(home, ".local/share/com.velmora.tobrel/models/ggml-medium.bin"), "wb") as f:
    f.truncate(1533763059)  # sparse: no disk is used
os.makedirs(os.path.join(home, ".local/share/com.velmora.tobrel"), exist_ok=True)
with open(os.path.join(home, ".local/share/com.velmora.tobrel/recent_projects.json"), "w") as f:
    json.dump([os.path.join(home, "Harbour_Film.stp")], f)
w = Window(H, home, UI)
try:
    first = w.wait(FIRST, 90)
    check("with the model: the welcome screen in the first frame", first == {"welcome": True, "models": False}, first)
    w.wait(MARK_READY)
    check("the page's scripts ran", w.wait(READY) is True)
    # The scripts fill the screen in and run it: the recent projects listed, the kinds wired.
    recent = w.wait('[...document.querySelectorAll("#launcher-recent-list .recent-name")].map((e) => e.textContent).join()')
    check("the welcome screen lists the recent project", recent == "Harbour_Film", recent)
    check("a press on the welcome screen before its script ran", w.eval("window.__earlyPress") is True)
    check("... is made once the script runs", w.wait('document.getElementById("launcher-create").textContent'
                                                     ' === "Create scripted"') is True)
    shot("first-frame-welcome.png")
    # Seen once: the next load's first frame is the workspace.
    w.eval('document.getElementById("welcome-dismiss").click(), true')
    check("Get started stores the welcome screen as seen",
          w.wait('localStorage.getItem("tobrel_welcome_seen") === "1"') is True)
    w.eval('window.__before = true, location.reload(), true')
    first = w.wait("!window.__before && " + FIRST)
    check("welcome seen: the first frame is the workspace", first == {"welcome": False, "models": False}, first)
finally:
    w.close()

# 2. No speech model and no network: the first-launch screen is the first thing drawn.
refused = f"https://127.0.0.1:{free_port()}/models/ggml-medium.bin"
size = 2_400_000  # what this build can download: the speech model alone, the others have no source
catalog = json.dumps({"ca_file": "", "files": {"ggml-medium.bin": {"url": refused, "sha256": "a" * 64, "size": size}}})
home = os.path.join(work, "no-model")
w = Window(H, home, {**UI, "TOBREL_TESTHOST_MODEL_CATALOG": catalog})
try:
    first = w.wait(FIRST)
    check("without the model: the first-launch screen in the first frame", first == {"welcome": False, "models": True}, first)
    said = w.wait('(() => { const l = document.getElementById("model-progress-label").textContent;'
                  ' return !document.getElementById("model-retry-btn").hidden && l; })()')
    folder = os.path.join(home, ".local/share/com.velmora.tobrel/models")
    check("offline: no connection, and where to place the model by hand",
          isinstance(said, str) and said.startswith("No internet connection.")
          and said.endswith(f" Without a network, place ggml-medium.bin in {folder} by hand: Retry finds it there."), said)
    shown = w.eval('document.getElementById("model-download-size").textContent')
    check("the size is what this build can download", shown == "about 2 MB", shown)
    shot("first-frame-offline.png")
finally:
    w.close()

check.finish([os.path.join(work, name) for name in ("with-model", "no-model")], "first frame window: passed")
PY
