#!/usr/bin/env bash
# Projects not yet placed, through the test host as the page calls it, under what a careful
# tester tries: two windows (two hosts) placing 15 projects each at once; Save As to the unplaced
# file under another spelling (the documents folder through a link); a window killed between the
# name and its save, beside one still running, whose empty file is the next name handed out; the
# host killed at every write, flush, rename and removal of a first save, of Save As's save and of
# the removal that follows it; and a small project saved over a 2 GiB file that is no project. No project is lost,
# Recent is always whole and names files that exist, and the save's check stays small.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 -u - "$H" "$DIR" "$SRC" <<'PY'
import json, os, shutil, subprocess, sys, threading, time
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
from invoke_kit import Served, check, fails, invoker, measured_invoker, private_home
from export_folder_kit import can_strace

home, ENV = private_home(d)
os.makedirs(os.path.join(home, "Documents"))
os.makedirs(os.path.join(home, "cut"))
DATA = os.path.join(ENV["XDG_DATA_HOME"], "com.velmora.tobrel")
UNPLACED = os.path.join(home, "Documents", "Tobrel Projects")
RECENT = os.path.join(DATA, "recent_projects.json")
invoke = invoker(host, d)


def project(name):
    return {"version": 1, "project_name": name, "created_at": "2026-01-02T03:04:05.678Z",
            "updated_at": "2026-01-02T03:04:05.678Z", "groups": [], "ungrouped_files": []}


def call(cmd, args):
    rc, out, err = invoke(cmd, args, ENV)
    if rc != 0:
        raise RuntimeError(f"{cmd}: {err}")
    return json.loads(out)


def name_in(path):
    """The project name the file holds, or None when it does not load."""
    rc, out, _ = invoke("load_project", {"path": path}, ENV)
    return json.loads(out)["project_name"] if rc == 0 else None


def recent():
    """The list as the file holds it; None when it is not a whole list."""
    try:
        v = json.load(open(RECENT))
    except (OSError, ValueError):
        return None
    return v if isinstance(v, list) else None


def set_recent(paths):
    with open(RECENT, "w") as f:
        json.dump(paths, f)


# 1. Two windows placing projects at once: each asks for a name, then saves to it.
folder_before = set(os.listdir(UNPLACED)) if os.path.isdir(UNPLACED) else set()
hosts = []
for i in range(2):
    os.makedirs(os.path.join(d, f"host-{i}"))
    hosts.append(Served(host, ENV, os.path.join(d, f"host-{i}")))
answers = []


def window(i):
    for n in range(15):
        status, path = hosts[i].ipc("get_default_project_path", {"mediaPath": "/Volumes/CARD_A/A001.MOV"})
        path = json.loads(path)
        status2, _ = hosts[i].ipc("save_project", {"path": path, "project": project(f"W{i}-{n}")})
        answers.append((status, status2))


threads = [threading.Thread(target=window, args=(i,)) for i in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
for h in hosts:
    h.close()
check(f"every placement and save answered OK: {answers}", len(answers) == 30 and all(a == (200, 200) for a in answers))
placed = sorted(set(os.listdir(UNPLACED)) - folder_before)
names = sorted(filter(None, (name_in(os.path.join(UNPLACED, n)) for n in placed)))
check(f"30 projects remain, each whole and its own: {len(placed)} files, {len(names)} projects",
      len(placed) == 30 and names == sorted(f"W{i}-{n}" for i in range(2) for n in range(15)))
for n in placed:
    os.remove(os.path.join(UNPLACED, n))
set_recent([])

# 2. Save As to the unplaced file through a link to the documents folder: the same file, kept.
first = call("get_default_project_path", {"mediaPath": ""})
call("save_project", {"path": first, "project": project("Harbour")})
os.symlink(os.path.join(home, "Documents"), os.path.join(home, "Docs"))
spelling = os.path.join(home, "Docs", "Tobrel Projects", os.path.basename(first))
call("save_project", {"path": spelling, "project": project("Harbour")})
removed = call("remove_unplaced_project", {"path": first, "newPath": spelling})
check(f"Save As to the same file through a link removes nothing: {removed}", removed is False)
check("the project is still there", name_in(first) == "Harbour")
check(f"Recent names only files that exist: {recent()}", recent() and all(os.path.exists(p) for p in recent()))
if os.path.exists(first):
    os.remove(first)

# 3. A window that ends between the name and the save leaves an empty file, which opens as no
# project; the next name handed out is that one, while a name a live window holds is never taken.
os.makedirs(os.path.join(d, "ended"), exist_ok=True)
os.makedirs(os.path.join(d, "live"), exist_ok=True)
ended, live = Served(host, ENV, os.path.join(d, "ended")), Served(host, ENV, os.path.join(d, "live"))


def name_of(h):
    # Once the host says it listens, its first answer may still be refused a moment on a loaded
    # machine; a host that ended is said with its log.
    import urllib.error
    for _ in range(600):
        try:
            return json.loads(h.ipc("get_default_project_path", {"mediaPath": ""})[1])
        except urllib.error.URLError as e:
            if not isinstance(e.reason, ConnectionRefusedError) or h.proc.poll() is not None:
                raise RuntimeError(f"the host did not answer ({e.reason}): {open(h.log_path).read()[-800:]}")
            time.sleep(0.1)
    raise RuntimeError(f"the host never answered: {open(h.log_path).read()[-800:]}")


left = name_of(ended)
held = name_of(live)
check(f"two live windows get two names: {left} {held}", left != held and os.path.getsize(left) == 0)
status, said = live.ipc("load_project", {"path": left})
check(f"the empty file opens as no project: {status} {said}",
      status != 200 and "Failed to parse project file: EOF while parsing a value at line 1 column 0" in said)
again = name_of(live)
check(f"a live window's empty name is not handed out again: {again}", again not in (left, held))
ended.proc.kill()
ended.proc.wait(timeout=60)
ended.log.close()
reused = name_of(live)
check(f"the ended window's name is handed out again: {reused}", reused == left)
status, _ = live.ipc("save_project", {"path": reused, "project": project("Quay")})
check("and the project saved to it is whole", status == 200 and name_in(reused) == "Quay")
check(f"no other file is left: {sorted(os.listdir(UNPLACED))}",
      sorted(os.listdir(UNPLACED)) == sorted(os.path.basename(p) for p in (left, held, again)))
live.close()
for n in os.listdir(UNPLACED):
    os.remove(os.path.join(UNPLACED, n))

# 4. Killed at every step.
KILL_AT = ["write", "fsync", "sync_file_range", "fchmod", "rename", "renameat2", "unlink", "unlinkat", "mkdir"]


def killed_runs(cmd, args, reset, after):
    """Runs cmd once for every kill point (the n-th call of each system call above, in any of the
    host's threads, until a run passes through all), from reset()'s state, then after(point)."""
    points = 0
    path = os.path.join(d, "kill-args.json")
    with open(path, "w") as f:
        json.dump(args, f)
    for syscall in KILL_AT:
        for n in range(1, 60):
            reset()
            p = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                                f"inject={syscall}:signal=KILL:when={n}", host, "invoke", cmd, "@" + path],
                               capture_output=True, text=True, env=dict(os.environ, **ENV), timeout=120)
            if p.returncode not in (-9, 137):  # strace ends as its child did
                check(f"{cmd} run through after {syscall} #{n - 1}: {p.stderr[-300:]}", p.returncode == 0)
                break
            points += 1
            after(f"{cmd} killed at {syscall} #{n}")
    print(f"{cmd}: killed at {points} points")
    return points


if not can_strace():
    print("SKIP: the kills need strace allowed to trace its child")
else:
    elsewhere = os.path.join(home, "cut", "Earlier.stp")
    call("save_project", {"path": elsewhere, "project": project("Earlier")})
    # A first save whose panel was cancelled, into the name just handed out.
    placed = call("get_default_project_path", {"mediaPath": ""})

    def reset_first():
        open(placed, "w").close()
        set_recent([elsewhere])

    def after_first(point):
        r = recent()
        check(f"{point}: Recent is whole: {r}", r in ([elsewhere], [placed, elsewhere]))
        check(f"{point}: the project is the placeholder or whole",
              os.path.getsize(placed) == 0 or name_in(placed) == "Harbour")

    n = killed_runs("save_project", {"path": placed, "project": project("Harbour")}, reset_first, after_first)
    check(f"the first save's kill points were met: {n}", n >= 6)

    # Save As: the save to the new path, then the removal of the unplaced copy.
    call("save_project", {"path": placed, "project": project("Harbour")})
    whole = open(placed, "rb").read()
    moved = os.path.join(home, "cut", "Harbour.stp")

    def reset_save_as():
        if os.path.exists(moved):
            os.remove(moved)
        set_recent([placed, elsewhere])

    def after_save_as(point):
        r = recent()
        check(f"{point}: Recent is whole: {r}", r in ([placed, elsewhere], [moved, placed, elsewhere]))
        check(f"{point}: the unplaced copy is untouched", open(placed, "rb").read() == whole)
        check(f"{point}: the new copy is absent or whole", not os.path.exists(moved) or name_in(moved) == "Harbour")

    n = killed_runs("save_project", {"path": moved, "project": project("Harbour")}, reset_save_as, after_save_as)
    check(f"Save As's kill points were met: {n}", n >= 6)

    call("save_project", {"path": moved, "project": project("Harbour")})

    def reset_removal():
        with open(placed, "wb") as f:
            f.write(whole)
        set_recent([moved, placed, elsewhere])

    def after_removal(point):
        r = recent()
        check(f"{point}: Recent is whole and names files that exist: {r}",
              r in ([moved, placed, elsewhere], [moved, elsewhere]) and all(os.path.exists(p) for p in r))
        check(f"{point}: the moved project is whole", name_in(moved) == "Harbour")
        check(f"{point}: the unplaced copy is whole or gone", not os.path.exists(placed) or name_in(placed) == "Harbour")

    n = killed_runs("remove_unplaced_project", {"path": placed, "newPath": moved}, reset_removal, after_removal)
    check(f"the removal's kill points were met: {n}", n >= 2)

# 5. A small project saved over a 2 GiB file that is no project (sparse: no disk used).
big = os.path.join(home, "cut", "Big.stp")
with open(big, "wb") as f:
    f.truncate(2 << 30)
measured = measured_invoker(host, d)
rc, out, err, peak = measured("save_project", {"path": big, "project": project("Small")}, ENV)
print(f"peak memory of a small save over a 2 GiB file: {peak:.0f} MiB")
check(f"the save over a 2 GiB file answers OK: {rc} {err[-300:]}", rc == 0 and out == "null")
check(f"and stays small: {peak:.0f} MiB", peak < 256)
check("the file is the project now", name_in(big) == "Small" and os.path.getsize(big) < 4096)

print(f"project placement invoke: {len(fails)} failed")
sys.exit(1 if fails else 0)
PY
