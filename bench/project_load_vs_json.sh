#!/usr/bin/env bash
# Opening a large project as the page does, beside python3's json.load of the same file, in one
# run: load_project through one tobrel-testhost (POST /ipc/load_project, the answer read whole)
# against `json.load(open(file))` in a python3 child, taken in turns; medians, their ratio, and the
# host's resident memory (VmRSS of /proc/PID/status) after each load and after the page has closed
# the project (the next call answered on the same connection, when the host has dropped the
# answer it sent), each against the targets.
#   bench/project_load_vs_json.sh [SCALE [ROUNDS]]
# SCALE 278 (the default) is a 158 MB project of 10,011 clips and 100,080 transcript lines
# (bench/make_project.py); PROJECT_FILE=path reuses a file made before.
set -euo pipefail
cd "$(dirname "$0")/.."
H=build/tobrel-testhost
[ -x "$H" ] || { echo "build tobrel-testhost first" >&2; exit 2; }
SCALE=${1:-278}
ROUNDS=${2:-5}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
FILE=${PROJECT_FILE:-}
if [ -z "$FILE" ]; then
  FILE="$DIR/project.stp"
  echo "making the project (scale $SCALE)..." >&2
  python3 bench/make_project.py "$FILE" "$SCALE"
fi
exec python3 - "$H" "$DIR" "$FILE" "$ROUNDS" <<'PY'
import http.client, json, os, socket, statistics, subprocess, sys, time
host, d, path, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
size = os.path.getsize(path)
env = dict(os.environ, HOME=d, XDG_DATA_HOME=os.path.join(d, "data"), XDG_CONFIG_HOME=os.path.join(d, "config"),
           XDG_CACHE_HOME=os.path.join(d, "cache"))
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
p = subprocess.Popen([host, "--port", str(port), "--ui", "ui"], env=env, stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE, text=True)
for line in p.stderr:
    if "listening on" in line:
        break
else:
    sys.exit("tobrel-testhost did not start")

def status(field):
    with open(f"/proc/{p.pid}/status") as f:
        for l in f:
            if l.startswith(field + ":"):
                return int(l.split()[1]) * 1024
    return 0

def call(conn, cmd, args):
    conn.request("POST", "/ipc/" + cmd, body=json.dumps(args), headers={"Content-Type": "application/json"})
    r = conn.getresponse()
    body = r.read()
    if r.status != 200:
        sys.exit(f"{cmd} failed: {body[:300]!r}")
    return body

PEER = ("import json,sys,time\nt=time.monotonic()\nwith open(sys.argv[1]) as f: d=json.load(f)\n"
        "print(time.monotonic()-t)\n")
ours, peer, after_load, after_close, answer = [], [], [], [], 0
start_rss = status("VmRSS")
for i in range(rounds):
    out = subprocess.run([sys.executable, "-c", PEER, path], check=True, capture_output=True, text=True).stdout
    peer.append(float(out))
    # One connection for the load and the call after it (the host drops idle ones within seconds).
    conn = http.client.HTTPConnection("127.0.0.1", port)
    t = time.monotonic()
    answer = len(call(conn, "load_project", {"path": path}))
    ours.append(time.monotonic() - t)
    after_load.append(status("VmRSS"))
    call(conn, "get_recent_projects", {})
    after_close.append(status("VmRSS"))
    conn.close()
peak = status("VmHWM")
p.kill()
p.wait()

mib = lambda b: b / 2**20
mo, mp = statistics.median(ours), statistics.median(peer)
ratio = mp / mo
limit = 1.5 * size
print(f"project: {mib(size):.1f} MiB, answer {mib(answer):.1f} MiB, {rounds} rounds in turns")
print(f"{'':<34}{'median (s)':>12}{'runs (s)':>40}")
print(f"{'load_project through the host':<34}{mo:>12.3f}   " + " ".join(f"{x:.3f}" for x in ours))
print(f"{'python3 json.load':<34}{mp:>12.3f}   " + " ".join(f"{x:.3f}" for x in peer))
print(f"ratio json.load / load_project: {ratio:.2f}x  (target at least 2x: {'met' if ratio >= 2 else 'NOT met'})")
print(f"host resident before the first load: {mib(start_rss):.0f} MiB")
print(f"host resident after each load:  " + " ".join(f"{mib(x):.0f}" for x in after_load) +
      f" MiB  (target at most 1.5x the file, {mib(limit):.0f} MiB: {'met' if max(after_load) <= limit else 'NOT met'})")
print(f"host resident after each close: " + " ".join(f"{mib(x):.0f}" for x in after_close) +
      f" MiB  (given back: {'met' if max(after_close) <= start_rss + 0.1 * size else 'NOT met'})")
print(f"host peak resident during the run (VmHWM): {mib(peak):.0f} MiB, {peak / size:.2f}x the file")
PY
