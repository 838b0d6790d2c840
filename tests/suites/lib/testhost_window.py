# The real window of tobrel-testhost --window, driven over its loopback routes: what the window
# suites written in Python share (imported from this folder, not itself a suite).
import json
import os
import re
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Checks:
    """Failures by name, printed as they come; `failed` tells the suite how it ended."""

    def __init__(self):
        self.failed = []

    def __call__(self, name, ok, seen=None):
        if not ok:
            self.failed.append(name)
            print(f"FAIL: {name}" + (f": {seen!r}" if seen is not None else ""))

    def finish(self, homes, passed):
        """Ends the suite: the tail of each home's err.txt after a failure, else the `passed` line."""
        if not self.failed:
            print(passed)
            return
        for home in homes:
            try:
                print(open(os.path.join(home, "err.txt")).read()[-3000:])
            except OSError:
                pass
        sys.exit(1)


LIB = os.path.dirname(os.path.abspath(__file__))
SPECIFIER = re.compile(r"""^\s*import\s+(?:[^'"]*?\s+from\s+)?['"](\.{1,2}/[^'"]+)['"]""", re.M)


def page_modules(page_dir):
    """Each page's modules in a page folder: the static imports from its entry modules, and for the
    main page the later step's entry, which its loader adds once the load event has fired."""
    lists = {}
    for page in sorted(f for f in os.listdir(page_dir) if f.endswith(".html")):
        seen = set()

        def visit(f):
            if f in seen or not os.path.isfile(os.path.join(page_dir, f)):
                return
            seen.add(f)
            for m in SPECIFIER.finditer(open(os.path.join(page_dir, f), encoding="utf-8").read()):
                visit(os.path.normpath(os.path.join(os.path.dirname(f), m.group(1))))

        for m in re.finditer(r'<script src="([^"?]+)[^"]*" type="module">', open(os.path.join(page_dir, page), encoding="utf-8").read()):
            visit(m.group(1))
        if "scripts/first-screen.js" in seen:
            visit("scripts/after-load.js")
        if seen:
            lists[page] = sorted(seen)
    return lists


def page_kit(page_dir):
    """The page kit (tests/fixtures/page_kit.js) for the pages of `page_dir`, as one expression: its
    first evaluation starts the imports, and it answers true once `__page` is there."""
    kit = open(os.path.join(LIB, "..", "..", "fixtures", "page_kit.js"), encoding="utf-8").read()
    return re.sub(r"\bLISTS\b(?=\)\s*$)", lambda _: json.dumps(page_modules(page_dir)), kit, count=1, flags=re.M)


class Window:
    """One launch of the host's window in a home of its own; its standard error goes to err.txt there."""

    def __init__(self, host, home, env=None):
        os.makedirs(home, exist_ok=True)
        self.home = home
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.err = open(os.path.join(home, "err.txt"), "w")
        env = {**os.environ, "HOME": home, **(env or {})}
        for k in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            env.pop(k, None)
        self.proc = subprocess.Popen([host, "--window", "--port", str(self.port)], stdout=subprocess.DEVNULL,
                                     stderr=self.err, env=env)
        # The page the window shows: the one the build embeds, unless TOBREL_UI_DIR serves another.
        self.page_dir = env.get("TOBREL_UI_DIR") or os.path.join(os.path.dirname(os.path.abspath(host)), "page")

    def post(self, route, body):
        req = urllib.request.Request(self.url + route, data=body.encode(), method="POST")
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            return {"error": json.loads(e.read())}

    def eval(self, script):
        return self.post("/page-eval", script)

    def wait(self, script, secs=60):
        """The script's value once it is truthy (the page is asked again until then), else None."""
        end = time.monotonic() + secs
        while time.monotonic() < end:
            try:
                value = self.eval(script)
                if value and not (isinstance(value, dict) and "error" in value):
                    return value
            except OSError:
                pass
            if self.proc.poll() is not None:
                return None
            time.sleep(0.2)
        return None

    def page(self, secs=60):
        """The page's modules as `__page` in later scripts (imported in the page: its own instances),
        once the whole page has run; None if that did not come within `secs`."""
        return self.wait(page_kit(self.page_dir), secs)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()


def xdo(*args):
    """xdotool's output, stripped."""
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def window_named(pattern, secs=60):
    """The last visible window whose name matches, once there is one (None after `secs`)."""
    end = time.monotonic() + secs
    while time.monotonic() < end:
        found = xdo("search", "--onlyvisible", "--name", pattern).split()
        if found:
            return found[-1]
        time.sleep(0.2)
    return None


def answer_panel(panel, path):
    """As the editor answers a file panel: the whole name field replaced by the path, then Return."""
    xdo("windowfocus", "--sync", panel)
    time.sleep(0.5)
    xdo("key", "ctrl+a")
    xdo("type", "--delay", "20", path)
    time.sleep(0.3)
    xdo("key", "Return")


def keys_until(win, keys, done, tries=20):
    """Presses the keys on the window until done() is true: a press that comes before the window
    has the focus (no window manager runs here) is lost, so it is repeated."""
    for _ in range(tries):
        xdo("windowfocus", "--sync", win)
        xdo("key", "--delay", "250", *keys)
        end = time.monotonic() + 4
        while time.monotonic() < end:
            if done():
                return True
            time.sleep(0.2)
        xdo("key", "Escape")
    return False


def screenshot(path):
    """The whole screen as a PNG, read back through GDK (ImageMagick's import gets the web view blank)."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    pb = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    if pb is not None:
        pb.savev(path, "png", [], [])
