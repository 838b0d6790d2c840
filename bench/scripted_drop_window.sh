#!/usr/bin/env bash
# A scripted shoot dropped on the real window (tobrel-testhost --window under Xvfb), from the drop
# to the takes checked ("Takes verified", or without an aligner "Takes not verified"), with one, two
# and three cameras on every take: camera A at 24, camera B at 29.97 drop frame, camera C at 25,
# with the recorder, the Word script and the script supervisor's delivery, each in a folder of its
# own (tests/export/support/scripted_shoot_media.py). The five (six, seven) folders reach the page
# as the window's drop event; the kind is answered Scripted as soon as it is asked and the first
# save's panel closed as soon as it is up (the project then goes to the program's own folder). The
# page's log of its core calls (tests/fixtures/call_log_probe.js) times it: from the page hearing
# the drop to the status bar first saying the takes were checked, and on to the page's rest (no core
# call for three seconds), with the calls made until then.
#   bench/scripted_drop_window.sh [RUNS]      (RUNS per case, default 3; on 2 cores: taskset -c 0,1)
set -euo pipefail
cd "$(dirname "$0")/.."
S="$PWD"
B="${TOBREL_BUILD_DIR:-$PWD/build}"
cmake --build "$B" --target tobrel-testhost tobrel_page >&2
RUNS=${1:-3}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for variant in 24 ab_24_2997df_ahead7 abc_24_2997df_25; do
  /usr/bin/python3 "$S/tests/export/support/scripted_shoot_media.py" "$work/$variant" "$variant" > "$work/$variant.json"
done
cp -r "$B/page" "$work/ui"
cp "$S/tests/fixtures/call_log_probe.js" "$work/ui/call-log-probe.js"
# The editor's answer to the kind of project, given the moment it is asked.
cat > "$work/ui/answer-scripted.js" <<'JS'
(function () {
  const modal = document.getElementById('new-project-modal');
  new MutationObserver(() => {
    if (modal.hidden) return;
    modal.querySelector('input[value="scripted"]').closest('label').click();
    document.getElementById('new-project-confirm').click();
  }).observe(modal, { attributes: true, attributeFilter: ['hidden'] });
})();
JS
sed -i 's|<head>|<head><script src="call-log-probe.js"></script>|; s|</body>|<script src="answer-scripted.js"></script></body>|' "$work/ui/index.html"
export B S work RUNS
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- /usr/bin/python3 - <<'PY'
import json, os, statistics, sys, threading, time, urllib.request

sys.path.insert(0, os.path.join(os.environ["S"], "tests/suites/lib"))
from testhost_window import Window, window_named, xdo

B, work, runs = os.environ["B"], os.environ["work"], int(os.environ["RUNS"])
H = os.path.join(B, "tobrel-testhost")
CASES = (("one camera", "24"), ("two cameras", "ab_24_2997df_ahead7"), ("three cameras", "abc_24_2997df_25"))


def home(name):
    h = os.path.join(work, "homes", name)
    models = os.path.join(h, ".local/share/com.velmora.tobrel/models")
    os.makedirs(models)
    with open(os.path.join(models, "ggml-medium.bin"), "wb") as f:
        f.truncate(1533763059)  # the speech model in place (sparse): no first-launch screen
    return h


def close_save_panel(stop):
    while not stop.is_set():
        panel = window_named("Save", 0.2)
        if panel:
            xdo("windowfocus", "--sync", panel)
            xdo("key", "Escape")
        time.sleep(0.05)


def one(variant, name):
    """Seconds from the drop to the takes checked and to rest, and the calls made until each."""
    folders = json.load(open(os.path.join(work, variant + ".json")))
    w = Window(H, home(name), {"GTK_USE_PORTAL": "0", "TOBREL_UI_DIR": os.path.join(work, "ui")})
    stop = threading.Event()
    try:
        if w.wait("window.TobrelPageLoad && window.__coreCalls && TobrelPageLoad.ready.then(() => { window.__whole = true; })"
                  " && window.__whole === true", 120) is not True:
            raise RuntimeError("the page did not load")
        w.eval('document.getElementById("welcome-dismiss").click(), true')
        threading.Thread(target=close_save_panel, args=(stop,), daemon=True).start()
        body = json.dumps({"event": "file-drop", "payload": {"paths": folders}}).encode()
        urllib.request.urlopen(urllib.request.Request(w.url + "/__test/emit", data=body, method="POST"), timeout=30)
        if w.wait("window.__verifiedAt !== undefined", 900) is not True:
            raise RuntimeError(f"{name}: the takes were never verified")
        if w.wait("performance.now() - window.__coreCalls[window.__coreCalls.length - 1][1] > 3000", 600) is not True:
            raise RuntimeError(f"{name}: the page never came to rest")
        drop, verified, calls = w.eval("[window.__dropAt, window.__verifiedAt, window.__coreCalls]")
        rest = calls[-1][1]
        before = [c for c, t in calls if drop <= t <= verified]
        return ((verified - drop) / 1000, (rest - drop) / 1000, len(before), len([c for c, t in calls if t >= drop]),
                before.count("plan_scripted_groups_command"))
    finally:
        stop.set()
        w.close()


one(CASES[0][1], "warm")  # the session's services start with the first program that asks
timed = {label: [] for label, _ in CASES}
for i in range(runs):
    # Round by round, so a busier moment of the machine weighs on every case alike.
    for label, variant in CASES:
        timed[label].append(one(variant, f"{variant}-{i}"))
cores = len(os.sched_getaffinity(0))
print(f"drop to the takes checked in the real window, {cores} core{'s' if cores != 1 else ''}, median of {runs}:")
for label, _ in CASES:
    rows = timed[label]
    v = [r[0] for r in rows]
    print(f"{label:>14}: {statistics.median(v):6.2f} s ({min(v):.2f}–{max(v):.2f}) · at rest "
          f"{statistics.median(r[1] for r in rows):6.2f} s · core calls to verified {statistics.median(r[2] for r in rows):.0f}"
          f" (plans {statistics.median(r[4] for r in rows):.0f}), to rest {statistics.median(r[3] for r in rows):.0f}")
PY
