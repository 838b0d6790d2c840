#!/usr/bin/env bash
# A scripted shoot dropped on the real window (tobrel-testhost --window under Xvfb), every answer
# reaching the page through the window's own bridge: five folders dragged in at once from another
# window onto "No Project Open" (camera A at 24, camera B at 29.97 drop frame seven frames ahead,
# the recorder, the Word script and the script supervisor's delivery, under names with accents,
# a dash and guillemets), Scripted chosen and the project saved where the editor says. The
# takes are checked (without an aligner, "Takes not verified"), and then the page is quiet: the
# page's log of its core calls (tests/fixtures/call_log_probe.js) comes to rest with the status bar
# saying the same, no more than a couple of plans asked after it. Run sync then syncs both slates shown, says so, and
# transcription becomes the next step. Screenshots: build/screenshots/scripted-drop-window-*.png.
set -euo pipefail
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"; B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$H" ] || { echo "SKIP: $H is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/cut" "$B/screenshots"
/usr/bin/python3 "$S/tests/export/support/scripted_shoot_media.py" "$work/shoot" ab_24_2997df_ahead7 > "$work/folders.json"
cp -r "$B/page" "$work/ui"
cp "$S/tests/fixtures/call_log_probe.js" "$work/ui/call-log-probe.js"
sed -i 's|<head>|<head><script src="call-log-probe.js"></script>|' "$work/ui/index.html"
grep -q 'call-log-probe.js' "$work/ui/index.html" || { echo "FAIL: the probe is not in the page's head"; exit 1; }
export H B S work
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 - <<'PY' 2>>"$work/x.log" || { tail -20 "$work/x.log"; exit 1; }
import json, os, subprocess, sys, time
from collections import Counter

sys.path.insert(0, os.path.join(os.environ["S"], "tests/suites/lib"))
from testhost_window import Checks, Window, answer_panel, screenshot, window_named, xdo

H, B, S, work = os.environ["H"], os.environ["B"], os.environ["S"], os.environ["work"]
check = Checks()
folders = json.load(open(os.path.join(work, "folders.json")))
home = os.path.join(work, "home")
models = os.path.join(home, ".local/share/com.velmora.tobrel/models")
os.makedirs(models)
with open(os.path.join(models, "ggml-medium.bin"), "wb") as f:
    f.truncate(1533763059)  # the speech model in place, sparse: no first-launch screen
target = os.path.join(work, "cut", "Harbour.stp")
NOTICE = 'document.getElementById("status-audition-notice").textContent'
CHECKED = "Takes not verified · aligner not installed"
STATUS = 'document.getElementById("status-step").textContent'
PRIMARY = ('[...document.querySelectorAll("#inspector-actions .btn-primary, .inspector-primary-btn.btn-primary")]'
           '.filter((b) => !b.hidden && b.offsetParent).map((b) => b.textContent.trim())')
SLATES = ('__page.interviewGroups().map((g) => [g.short_code, g.files.length,'
          ' __page.TobrelTimeline.groupSyncVerdict(g)])')


def shot(name):
    screenshot(os.path.join(B, "screenshots", f"scripted-drop-window-{name}.png"))


w = Window(H, home, {"GTK_USE_PORTAL": "0", "TZ": "UTC", "TOBREL_UI_DIR": os.path.join(work, "ui")})
try:
    ready = w.wait("window.TobrelPageLoad && window.__coreCalls"
                   " && TobrelPageLoad.ready.then(() => { window.__whole = true; }) && window.__whole === true", 120)
    check("the page loads with the probe in its head", ready is True and w.page() is True, ready)
    w.eval('(() => { const o = document.getElementById("welcome-overlay"); if (o && !o.hidden)'
           ' document.getElementById("welcome-dismiss").click(); return true; })()')
    check("no project is open", w.eval('document.getElementById("project-name").textContent') == "No Project Open")

    # The five folders dragged from another window, as from a file manager: press on the source,
    # move past the drag threshold and over the window, release once the page has seen it come in.
    win = window_named("Tobrel$")
    xdo("windowmove", win, "200", "0")
    src = subprocess.Popen(["/usr/bin/python3", os.path.join(S, "tests/fixtures/drag_source.py"), *folders])
    window_named("^drag-source$")
    xdo("mousemove", "60", "60", "mousedown", "1")
    for x in (70, 90, 120, 200, 400, 600, 800):
        xdo("mousemove", str(x), "300")
        time.sleep(0.1)
    for i in range(600):
        if w.eval("window.__dragSeen === true") is True:
            break
        xdo("mousemove", str(805 + i % 2 * 5), "310")
        time.sleep(0.2)
    xdo("mousemove", "810", "310")
    xdo("mouseup", "1")
    asked = w.wait('(() => { const m = document.getElementById("new-project-modal"); return !!m && !m.hidden; })()', 120)
    check("the drop asks what kind of project", asked is True, asked)
    w.eval('document.querySelector("#new-project-modal label.kind-choice input[value=scripted]").closest("label").click(),'
           ' document.getElementById("new-project-confirm").click(), true')
    panel = window_named("Save", 120)
    check("the Save Project panel opens", panel is not None)
    if panel:
        answer_panel(panel, target)
    saved = w.wait(f'__page.projectPath() === {json.dumps(target)}', 60)
    check("the project is saved where the editor said", saved is True and os.path.isfile(target), saved)
    src.terminate()

    verified = w.wait(f'window.__verifiedAt !== undefined && {NOTICE}', 600)
    # This home has no aligner model: the warm-up ends saying the takes went unheard.
    check('the takes are checked', verified == CHECKED, verified)
    # Quiet: no core call for three seconds, as the page's own log of its calls says.
    quiet = w.wait("window.__coreCalls.length && performance.now() - window.__coreCalls[window.__coreCalls.length - 1][1] > 3000",
                   180)
    calls = w.eval("window.__coreCalls")
    at = w.eval("window.__verifiedAt")
    after = Counter(c for c, t in calls if t >= at)
    print(f"{len(calls)} core calls from the start; after the takes were verified: {dict(after)}")
    check("after the takes are verified the page comes to rest", quiet is True, dict(after))
    check("at most a couple of plans are asked after the takes are verified",
          after["plan_scripted_groups_command"] <= 2, dict(after))
    check('at rest the status bar still says how the takes were checked', w.eval(NOTICE) == CHECKED, w.eval(NOTICE))
    check("two slates: 101 with its two takes, 102 with its three", w.eval(SLATES) == [["101", 6, None], ["102", 9, None]],
          w.eval(SLATES))
    check("Run sync is the next step", w.eval(PRIMARY) == ["Run sync"], w.eval(PRIMARY))
    shot("verified")

    w.eval('document.getElementById("btn-confirm").click(), true')
    done = w.wait(f'/^Sync (complete|placed)/.test({STATUS}) && {STATUS}', 600)
    check("Run sync says it synced", done == "Sync complete — looks good", done)
    check("both slates shown are synced", w.eval(SLATES) == [["101", 6, "ok"], ["102", 9, "ok"]], w.eval(SLATES))
    check("transcription is the next step", w.eval(PRIMARY) == ["Confirm & Transcribe"], w.eval(PRIMARY))
    shot("synced")
finally:
    w.close()
check.finish([home], "scripted drop window: 1 passed, 0 failed")
PY

