#!/usr/bin/env bash
# Allow-listed media over loopback HTTP, with curl and ffprobe: one table of requests run against
# the test host's /vpmedia route and the program's media server (with and without its secret).
# Every body is compared with dd of the same bytes of the file; the bench log is checked with
# python3 after concurrent requests. A clip swapped for a link while it is served, and slow
# clients beside the player, are tried with python3 clients.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"
[ -x "$B/tobrel-testhost" ] || { echo "SKIP: $B/tobrel-testhost is not built"; exit 0; }
work="$(mktemp -d)"
host_pid=""
trap '[ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true; [ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

export XDG_CACHE_HOME="$work/cache"
fx="$XDG_CACHE_HOME/com.velmora.tobrel/vp-spike"
mkdir -p "$fx/sub" "$fx/folder.mov" "$work/out"
head -c 1000 /dev/urandom > "$fx/c.mov"
ln -s "$fx/c.mov" "$fx/L.mp4"
: > "$fx/e.mp4"
head -c 500 /dev/urandom > "$fx/x.mxf"
head -c 300 /dev/urandom > "$fx/unreg.mov"
head -c 300 /dev/urandom > "$fx/tone.wav"
head -c 4000 /dev/urandom > "$fx/shrink.mov"
truncate -s 200M "$fx/big.mov"
head -c $((20 << 20)) /dev/urandom > "$fx/mid.mp4"
head -c 2000 /dev/urandom > "$work/out/outside.mov"
# An MP4 whose index is written at the end (no faststart): a reader must seek to find it.
ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 \
  -c:v libx264 -preset ultrafast -c:a aac -shortest "$fx/real.mp4"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$B/tobrel-testhost" --port "$port" --ui "$work" --shrink-before-read shrink.mov 2> "$work/host.log" &
host_pid=$!
for _ in $(seq 1 1200); do grep -q "tobrel-testhost: listening on" "$work/host.log" 2>/dev/null && break; sleep 0.1; done
media=$(sed -n 's/^tobrel-testhost: media server at //p' "$work/host.log")
[ -n "$media" ] || { echo "FAIL: no media server"; cat "$work/host.log"; exit 1; }
host="http://127.0.0.1:$port"

pass=0; failed=0
ok() { pass=$((pass + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }

ipc() { curl -s -X POST -H 'Content-Type: application/json' --data "$2" "$host/ipc/$1"; }

# register_playable takes only the movie, and says so again for the same list.
list="{\"paths\":[\"$fx/tone.wav\",\"$fx/sub\",\"$fx/missing.mov\",\"$fx/c.mov\"]}"
for round in 1 2; do
  got=$(ipc register_playable "$list")
  [ "$got" = "1" ] && ok || bad "register_playable round $round answered $got"
done
got=$(ipc register_playable "{\"paths\":[\"$fx/L.mp4\",\"$fx/x.mxf\",\"$fx/e.mp4\",\"$fx/big.mov\",\"$fx/mid.mp4\",\"$fx/shrink.mov\",\"$fx/real.mp4\",\"$work/out/outside.mov\"]}")
[ "$got" = "8" ] || bad "registration of the fixtures answered $got"

# name | method | path after the base | range header ("-" for none) | status | body: "dd FILE SKIP COUNT" or "text ..."
cases=(
  "range|GET|$fx/c.mov|bytes=0-99|206|dd c.mov 0 100"
  "suffix|GET|$fx/c.mov|bytes=-500|206|dd c.mov 500 500"
  "long suffix|GET|$fx/c.mov|bytes=-5000|206|dd c.mov 0 1000"
  "past end|GET|$fx/c.mov|bytes=990-2000|206|dd c.mov 990 10"
  "open past end|GET|$fx/c.mov|bytes=1000-|416|text "
  "zero suffix|GET|$fx/c.mov|bytes=-0|416|text "
  "reversed|GET|$fx/c.mov|bytes=5-2|400|text malformed Range"
  "bare|GET|$fx/c.mov|bytes=|400|text malformed Range"
  "capital B|GET|$fx/c.mov|Bytes=0-1|400|text malformed Range"
  "list|GET|$fx/c.mov|bytes=0-99,200-299|206|dd c.mov 0 100"
  "spaces and plus|GET|$fx/c.mov|bytes= +5 - 9|206|dd c.mov 5 5"
  "beyond 64 bits|GET|$fx/c.mov|bytes=18446744073709551616-|400|text malformed Range"
  "whole|GET|$fx/c.mov|-|200|dd c.mov 0 1000"
  "through the link|GET|$fx/L.mp4|-|200|dd c.mov 0 1000"
  "query ignored|GET|$fx/c.mov?x=1|-|200|dd c.mov 0 1000"
  "encoded dots|GET|$fx/sub/%2e%2e/c.mov|-|403|text illegal path segment"
  "NUL|GET|$fx/%00c.mov|-|403|text illegal character"
  "trailing percent|GET|$fx/c.mov%|-|404|text not found"
  "trailing slash|GET|$fx/c.mov/|-|403|text illegal path segment"
  "mxf|GET|$fx/x.mxf|-|404|text not a playable container"
  "folder|GET|$fx/folder.mov|-|404|text not found"
  "unregistered|GET|$fx/unreg.mov|-|404|text not found"
  "empty|GET|$fx/e.mp4|-|200|text "
  "empty range|GET|$fx/e.mp4|bytes=0-|416|text "
  "head|HEAD|$fx/c.mov|bytes=0-9|200|text "
  "byte above 0x7E|GET|$fx/c.mov|bytes=0-1$(printf '\xe9')|200|dd c.mov 0 1000"
  "range cap|GET|$fx/mid.mp4|bytes=0-|206|dd mid.mp4 0 8388608"
  "whole cap|GET|$fx/big.mov|-|206|dd big.mov 0 134217728"
  "head large|HEAD|$fx/big.mov|-|200|text "
  "shrunk|GET|$fx/shrink.mov|-|500|text failed to fill whole buffer"
  "preflight|OPTIONS|$fx/whatever|-|204|text "
)
declare -A want_header=(
  ["range"]="content-range: bytes 0-99/1000"
  ["open past end"]="content-range: bytes */1000"
  ["range cap"]="content-range: bytes 0-8388607/20971520"
  ["whole cap"]="x-vp-truncated: 209715200"
  ["head"]="content-length: 1000"
  ["head large"]="content-length: 209715200"
  ["empty"]="content-length: 0"
  ["preflight"]="access-control-allow-methods: GET, HEAD, OPTIONS"
)

# The program's media server streams from the file, so it answers open-ended and range-less
# requests to the end of the file where the scheme's answer, held in memory, is cut at its caps.
declare -A to_end_rows=(
  ["range cap"]="range cap|GET|$fx/mid.mp4|bytes=0-|206|dd mid.mp4 0 20971520"
  ["whole cap"]="whole cap|GET|$fx/big.mov|-|200|dd big.mov 0 209715200"
)
declare -A to_end_header=(
  ["range cap"]="content-range: bytes 0-20971519/20971520"
  ["whole cap"]="content-length: 209715200"
)

run_table() {
  local label="$1" base="$2" origin="$3" to_end="${4:-}"
  for row in "${cases[@]}"; do
    IFS='|' read -r name method path range status body <<<"$row"
    local h="${want_header[$name]:-}"
    if [ -n "$to_end" ] && [ -n "${to_end_rows[$name]:-}" ]; then
      IFS='|' read -r name method path range status body <<<"${to_end_rows[$name]}"
      h="${to_end_header[$name]}"
    fi
    local args=(-s --path-as-is -o "$work/body" -D "$work/headers" -w '%{http_code}' -X "$method")
    [ "$method" = HEAD ] && args=(-s --path-as-is -I -o "$work/headers" -w '%{http_code}')
    [ "$range" = "-" ] || args+=(-H "Range: $range")
    : > "$work/body"
    local code
    code=$(curl "${args[@]}" "$base$path" || true)
    [ "$code" = "$status" ] || { bad "$label $name: status $code, want $status"; continue; }
    local kind="${body%% *}" rest="${body#* }"
    if [ "$kind" = dd ]; then
      read -r file skip count <<<"$rest"
      dd if="$fx/$file" bs=1M iflag=skip_bytes,count_bytes skip="$skip" count="$count" status=none > "$work/want"
      cmp -s "$work/body" "$work/want" || { bad "$label $name: body differs from dd"; continue; }
    elif [ -n "$rest" ]; then
      grep -q "^$rest" "$work/body" || { bad "$label $name: body '$(head -c 200 "$work/body")'"; continue; }
    else
      [ ! -s "$work/body" ] || { bad "$label $name: body not empty"; continue; }
    fi
    if [ -n "$h" ] && ! tr -d '\r' < "$work/headers" | grep -qixF "$h"; then
      bad "$label $name: no '$h' in $(tr -d '\r' < "$work/headers" | tr '\n' ' ')"; continue
    fi
    if [ "$status" != 500 ] && [ "$status" != 403 ] && [ "$status" != 404 ] \
       && ! tr -d '\r' < "$work/headers" | grep -qixF "access-control-allow-origin: $origin"; then
      bad "$label $name: access-control-allow-origin is not $origin"; continue
    fi
    ok
  done
}

run_table "test host" "$host/vpmedia" "$host"
run_table "media server" "$media" "$host" to-end

# Without the secret, or with another, the media server knows no file.
secret_free="${media%/*}"
for path in "$fx/c.mov" "/0123456789abcdef0123456789abcdef$fx/c.mov"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$secret_free$path")
  [ "$code" = 404 ] && ok || bad "media server without its secret answered $code for $path"
done

# A client that drops mid-body ends only its own request.
for base in "$host/vpmedia" "$media"; do
  curl -s -H 'Range: bytes=0-' "$base$fx/mid.mp4" | head -c 1000 > /dev/null || true
  code=$(curl -s -o "$work/body" -w '%{http_code}' -H 'Range: bytes=-500' "$base$fx/c.mov")
  dd if="$fx/c.mov" bs=1 skip=500 status=none > "$work/want"
  [ "$code" = 206 ] && cmp -s "$work/body" "$work/want" && ok || bad "after a dropped client $base answered $code"
done

# ffprobe reads a served MP4 whose index is at its end as it reads the file.
for base in "$host/vpmedia" "$media"; do
  a=$(ffprobe -v error -show_format -show_streams -of json "$fx/real.mp4" | jq -S 'del(.format.filename)')
  b=$(ffprobe -v error -show_format -show_streams -of json "$base$fx/real.mp4" | jq -S 'del(.format.filename)')
  [ -n "$a" ] && [ "$a" = "$b" ] && ok || bad "ffprobe over $base differs: $(diff <(echo "$a") <(echo "$b") | head -5)"
done

# The bench log: 20 requests at once give 20 whole records; a file outside the fixture folder and
# a request without the secret write nothing.
ipc vp_spike_log_reset '{}' > /dev/null
for i in $(seq 1 20); do
  curl -s -o /dev/null -H "Range: bytes=$i-$((i + 99))" "$media$fx/c.mov" &
done
wait $(jobs -p | grep -v "^$host_pid$") 2>/dev/null || true
curl -s -o /dev/null "$media$work/out/outside.mov"
curl -s -o /dev/null "$secret_free$fx/c.mov"
curl -s -o /dev/null "$host/vpmedia$work/out/outside.mov"
if /usr/bin/python3 - "$fx/spike-log.jsonl" "$fx/c.mov" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "the log does not end with a line feed"
records = [json.loads(l) for l in lines[:-1]]
assert len(records) == 20, f"{len(records)} records"
for r in records:
    assert r["kind"] == "req" and r["protocol"] == "vpmedia" and r["status"] == 206, r
    assert r["path"] == sys.argv[2] and r["bytes_served"] == 100 and r["file_len"] == 1000, r
    assert r["range_end"] - r["range_start"] == 99 and isinstance(r["ms"], (int, float)), r
    assert list(r) == sorted(r), list(r)
assert sorted(r["range_start"] for r in records) == list(range(1, 21))
PY
then ok; else bad "the bench log after concurrent requests"; fi
grep -q "$(basename "${media}")" "$fx/spike-log.jsonl" && bad "the secret reached the bench log" || ok

# A registered clip whose name is swapped again and again for a link to a file outside the list,
# and back: through both transports every answer carries the clip's bytes or none, never a byte
# of the other file.
head -c 4000 /dev/urandom > "$fx/swap.mov"
head -c 4000 /dev/zero | tr '\0' 'S' > "$work/out/secret.mov"
got=$(ipc register_playable "{\"paths\":[\"$fx/swap.mov\"]}")
[ "$got" = "1" ] || bad "registration of the swapped clip answered $got"
for transport in "test host" "media server"; do
  base="$host/vpmedia"; [ "$transport" = "test host" ] || base="$media"
  if /usr/bin/python3 - "$base" "$fx/swap.mov" "$work/out/secret.mov" <<'PY'
import http.client, os, sys, threading, urllib.parse

base, clip, secret = sys.argv[1:4]
want = open(clip, "rb").read()
keep = clip + ".keep"
os.link(clip, keep)
url = urllib.parse.urlsplit(base)
stop = threading.Event()


def swapper():
    n = 0
    while not stop.is_set():
        n += 1
        link, back = "%s.l%d" % (clip, n), "%s.b%d" % (clip, n)
        os.symlink(secret, link)
        os.replace(link, clip)
        os.link(keep, back)
        os.replace(back, clip)


counts = {"clip": 0, "refused": 0, "other": 0}
lock = threading.Lock()


def client():
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
    for _ in range(500):
        conn.request("GET", url.path + clip)
        r = conn.getresponse()
        body = r.read()
        kind = "clip" if r.status == 200 and body == want else "refused" if r.status == 404 else "other"
        with lock:
            counts[kind] += 1
    conn.close()


t = threading.Thread(target=swapper)
t.start()
clients = [threading.Thread(target=client) for _ in range(4)]
for c in clients:
    c.start()
for c in clients:
    c.join()
stop.set()
t.join()
os.remove(clip)  # a rename between two links of one file would leave both
os.rename(keep, clip)
print(url.port, counts)
assert counts["other"] == 0 and counts["clip"] > 0, counts
PY
  then ok; else bad "the $transport served bytes of a file outside the list while the clip was swapped"; fi
done

# 300 loopback clients that each send their request a byte a second hold no part of the media
# server: the player's ranged requests are answered within the 3 s a player waits.
if /usr/bin/python3 - "$media" "$fx/c.mov" <<'PY'
import http.client, socket, sys, threading, time, urllib.parse

base, clip = sys.argv[1:3]
url = urllib.parse.urlsplit(base)
slow = []
for _ in range(300):
    s = socket.create_connection((url.hostname, url.port))
    s.sendall(("GET %s%s HTTP/1.1\r\nHost: x\r\nX-Slow: " % (url.path, clip)).encode())
    slow.append(s)
stop = threading.Event()


def dribble():
    while not stop.wait(1):
        for s in slow:
            try:
                s.send(b"a")
            except OSError:
                pass


t = threading.Thread(target=dribble)
t.start()
want = open(clip, "rb").read()
try:
    for first in (0, 500):
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
        start = time.monotonic()
        conn.request("GET", url.path + clip, headers={"Range": "bytes=%d-%d" % (first, first + 99)})
        r = conn.getresponse()
        body = r.read()
        took = time.monotonic() - start
        conn.close()
        print("player range %d: %d in %.3f s" % (first, r.status, took))
        assert r.status == 206 and body == want[first:first + 100], r.status
        assert took < 3, took
finally:
    stop.set()
    t.join()
    for s in slow:
        s.close()
PY
then ok; else bad "the player waited on slow clients"; fi

echo "vpmedia http: $pass passed, $failed failed"
[ "$failed" = 0 ]
