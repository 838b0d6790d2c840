#!/usr/bin/env bash
# run_resolve_setup through tobrel-testhost invoke: each printed line one "resolve-progress" event
# in order, the answer by how the script ended, the folder and start failures, and the shipped
# script written byte for byte and run in isolated mode.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import json, os, sys, time
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
from invoke_kit import check, fails, invoker
invoke = invoker(host, timeout=120)
scripts = os.path.join(src, "tests/fixtures/resolve_scripts")
CONNECT = "Could not connect to Resolve. Open DaVinci Resolve and try again."
FOLDER_MISSING = "DaVinciResolve export folder not found. Run export again."


def events_and_error(err):
    """The resolve-progress payloads in order, and the rest of stderr (the error text)."""
    events, rest = [], []
    for line in err.splitlines():
        if line.startswith("event resolve-progress "):
            events.append(json.loads(line[len("event resolve-progress "):]))
        else:
            rest.append(line)
    return events, "\n".join(rest)


def run(script, folder, env=None):
    extra = dict(env or {})
    if script is not None:
        extra["TOBREL_TESTHOST_RESOLVE_SCRIPT"] = os.path.join(scripts, script)
    rc, out, err = invoke("run_resolve_setup", {"exportFolder": folder}, extra)
    events, error = events_and_error(err)
    return rc, out, events, error


folder = os.path.join(d, "DaVinciResolve")
os.makedirs(folder)
CASES = [
    # name, script, status, answer or error text, events
    ("silent success", "silent.py", 0, json.dumps("Resolve project created successfully."), []),
    ("lines then status 1", "lines_then_fail.py", 1, CONNECT,
     ["Found FCPXML files: []", "  ✓ one", "ERROR: Could not connect to Resolve. Is it open?"]),
    ("line framing", "framing.py", 0, json.dumps("Resolve project created successfully."),
     ["crlf line", "", "two pieces", "no newline at the end"]),
    ("killed by a signal", "killed.py", 1, CONNECT, ["before the end"]),
]
for name, script, status, text, want_events in CASES:
    rc, out, events, error = run(script, folder)
    check(f"{name}: status", rc == status)
    check(f"{name}: answer", (out if rc == 0 else error) == text)
    check(f"{name}: events", events == want_events)
    if events != want_events:
        print("   got", events, out, error)



def ended(pid):
    """Whether the process is gone or a zombie (never still running)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, IndexError):
        return True


def ended_soon(pid):
    """Whether the process ends within a minute: the answer comes after the kill, so it ends at once
    on a quiet machine, and a busy one is given time to deliver the signal."""
    end = time.monotonic() + 60
    while not ended(pid):
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


# A child the script leaves behind holding its output does not hold the answer, nor run on.
started = time.monotonic()
rc, out, events, error = run("leaves_child.py", folder)
check("left child: answered when the script ended", rc == 0 and time.monotonic() - started < 60)
check("left child: ended with it", len(events) == 1 and ended_soon(int(events[0])))

# A script that never finishes is stopped at the limit, with everything it started, and says so.
# What is checked is the script's child, so the limit must pass after the script has started it
# and said so: a machine too busy to get that far within the limit is given a doubled one.
for limit_ms in (1500, 3000, 6000, 12000, 24000, 48000):
    rc, out, events, error = run("hangs.py", folder, {"TOBREL_TESTHOST_RESOLVE_LIMIT_MS": str(limit_ms)})
    if events:
        break
secs = limit_ms // 1000
check("hung script: stopped at the limit", rc == 1 and error == "Resolve setup was stopped: the script had not "
      f"finished after {secs} second{'' if secs == 1 else 's'}. Check DaVinci Resolve and try again.")
check("hung script: its child ended", len(events) == 1 and ended_soon(int(events[0])))
if rc == 0 or not error.startswith("Resolve setup was stopped"):
    print("   got", rc, out, events, error)

# Isolated mode: a json.py lying in the export folder is not what the script imports.
with open(os.path.join(folder, "json.py"), "w") as f:
    f.write("print('json.py of the export folder ran')\ndumps = lambda x: 'hijacked'\n")
rc, out, events, error = run("arguments.py", folder)
check("arguments: success", rc == 0)
started = json.loads(events[0]) if events else {}
check("arguments: isolated, the written script, then the folder",
      started == {"isolated": 1, "argv": [os.path.join(folder, "resolve_setup.py"), folder]})
check("arguments: only its own line", len(events) == 1)

# The folder must be a directory.
plain = os.path.join(d, "plain")
open(plain, "w").close()
for name, path in [("a plain file", plain), ("a missing path", os.path.join(d, "absent")), ("empty", "")]:
    rc, out, events, error = run("silent.py", path)
    check(f"{name}: folder not found", rc == 1 and error == FOLDER_MISSING and events == [])

# A directory where the script goes cannot be replaced by a file (root writes anywhere else).
blocked = os.path.join(d, "blocked")
os.makedirs(os.path.join(blocked, "resolve_setup.py"))
rc, out, events, error = run("silent.py", blocked)
check("script not written", rc == 1 and error.startswith("Failed to write script: ")
      and "Is a directory" in error)

# No python3 on the search path.
rc, out, events, error = run("silent.py", folder, {"PATH": os.path.join(d, "no-programs")})
check("python3 missing", rc == 1 and error == "python3 not found. Install Python 3 from "
      "https://www.python.org/downloads. (No such file or directory)")
if rc == 0 or not error.startswith("python3 not found"):
    print("   got", error)

# The shipped script: written byte for byte, twice in a row. Resolve is not installed here, so
# its import of Resolve's module fails before it prints anything, even with a module of that name
# in the folder.
with open(os.path.join(src, "src/commands/resolve/resolve_setup.py"), "rb") as f:
    shipped = f.read()
with open(os.path.join(folder, "DaVinciResolveScript.py"), "w") as f:
    f.write("print('module of the export folder ran')\n")
for attempt in (1, 2):
    rc, out, events, error = run(None, folder)
    with open(os.path.join(folder, "resolve_setup.py"), "rb") as f:
        written = f.read()
    check(f"shipped script written, run {attempt}", written == shipped)
    check(f"shipped script without Resolve, run {attempt}", rc == 1 and error == CONNECT and events == [])

if fails:
    sys.exit(1)
print("resolve setup invoke: passed")
PY
