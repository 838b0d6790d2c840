#!/usr/bin/env bash
# The loopback media server against Debian's nginx, side by side in one run on the same 2 GiB
# sparse movie: 4 clients each send the same 25 Mulberry32-seeded ranges and one range-less GET.
# Prints latency per request (median, 95th percentile, worst), throughput, and each server's peak
# memory growth (VmHWM after minus VmRSS before; ours must stay below 500 MiB).
# Our server runs inside tobrel-testhost, which starts the program's media server beside it.
# Usage: media_server_vs_nginx.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
host_exe="$build/tobrel-testhost"
[ -x "$host_exe" ] || { echo "missing $host_exe: build first" >&2; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is not installed (scripts/deps.sh)" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/media" "$work/ui" "$work/nginx"
truncate -s 2G "$work/media/big.mov"
# nginx workers drop to an unprivileged user: they must be able to read the movie.
chmod a+rx "$work" "$work/media"; chmod a+r "$work/media/big.mov"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
hport=$(free_port)
XDG_CACHE_HOME="$work/cache" "$host_exe" --port "$hport" --ui "$work/ui" 2> "$work/host.log" &
host_pid=$!; pids+=("$host_pid")
nport=$(free_port)
cat > "$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $work/media;
  }
}
EOF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!; pids+=("$nginx_pid")
for _ in $(seq 1 100); do grep -q "media server at" "$work/host.log" 2>/dev/null && break; sleep 0.1; done
media=$(sed -n 's/^tobrel-testhost: media server at //p' "$work/host.log")
[ -n "$media" ] || { echo "the media server did not start" >&2; cat "$work/host.log" >&2; exit 1; }
curl -s -X POST --data "{\"paths\":[\"$work/media/big.mov\"]}" "http://127.0.0.1:$hport/ipc/register_playable" > /dev/null
sleep 0.5
# nginx's master forks the worker that serves; its memory is the worker's.
nginx_worker=$(pgrep -P "$nginx_pid" | head -n1)

/usr/bin/python3 - "$media$work/media/big.mov" "$host_pid" "http://127.0.0.1:$nport/big.mov" "$nginx_worker" <<'PY'
import http.client, statistics, sys, threading, time, urllib.parse

SIZE = 2 << 30
CLIENTS = 4

def mulberry32(seed):
    state = seed & 0xFFFFFFFF
    def nxt():
        nonlocal state
        state = (state + 0x6D2B79F5) & 0xFFFFFFFF
        t = state
        t = ((t ^ (t >> 15)) * (t | 1)) & 0xFFFFFFFF
        t ^= (t + (((t ^ (t >> 7)) * (t | 61)) & 0xFFFFFFFF)) & 0xFFFFFFFF
        return ((t ^ (t >> 14)) & 0xFFFFFFFF) / 4294967296
    return nxt

rand = mulberry32(20261216)
ranges = []
for _ in range(25):
    first = int(rand() * (SIZE - 1))
    length = 1 + int(rand() * (16 << 20))
    ranges.append((first, min(SIZE - 1, first + length - 1)))

def mem_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0

def client(url, out):
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port)
    path = u.path
    for header in [f"bytes={a}-{b}" for a, b in ranges] + [None]:
        t0 = time.perf_counter()
        conn.request("GET", path, headers={"Range": header} if header else {})
        r = conn.getresponse()
        n = 0
        while True:
            chunk = r.read(1 << 20)
            if not chunk:
                break
            n += len(chunk)
        out.append((header is None, r.status, n, time.perf_counter() - t0))
    conn.close()

def run(name, url, pid):
    before = mem_kib(pid, "VmRSS")
    results = [[] for _ in range(CLIENTS)]
    threads = [threading.Thread(target=client, args=(url, results[i])) for i in range(CLIENTS)]
    t0 = time.perf_counter()
    for t in threads: t.start()
    for t in threads: t.join()
    wall = time.perf_counter() - t0
    peak = mem_kib(pid, "VmHWM")
    flat = [r for rs in results for r in rs]
    rng = sorted(r[3] * 1000 for r in flat if not r[0])
    whole = [r for r in flat if r[0]]
    total = sum(r[2] for r in flat)
    p95 = rng[int(len(rng) * 0.95) - 1]
    print(f"{name:13s} ranges: {len(rng)} requests, median {statistics.median(rng):7.2f} ms, p95 {p95:7.2f} ms, "
          f"worst {rng[-1]:7.2f} ms | range-less GET: status {whole[0][1]}, {whole[0][2] >> 20} MiB, "
          f"worst {max(r[3] for r in whole) * 1000:7.1f} ms | {total / wall / 1e6:7.0f} MB/s overall | "
          f"peak memory growth {(peak - before) / 1024:6.1f} MiB")
    return (peak - before) / 1024

ours = run("media server", sys.argv[1], int(sys.argv[2]))
run("nginx", sys.argv[3], int(sys.argv[4]))
# Each range answer is capped at 8 MiB and a range-less one at 128 MiB; both go out in pieces.
if ours >= 500:
    print(f"FAIL: the media server grew by {ours:.0f} MiB")
    sys.exit(1)
PY
