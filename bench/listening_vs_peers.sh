#!/usr/bin/env bash
# The listening pieces side by side with their peers, in one run on this machine:
#   sha256_file_hex on 400 MB against sha256sum;
#   Silero windows per second, ours against onnxruntime-node on the same samples;
#   forced_align against the numpy Viterbi at 1,500 frames and 400 targets;
#   a 200 MB model download from a loopback nginx over TLS against curl -o.
# Usage: listening_vs_peers.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target benchmarks >&2
tool="$build/bench/listening_side_by_side"
[ -x "$tool" ] || { echo "$tool is missing: build the bench target first" >&2; exit 1; }
py=/usr/bin/python3
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
secs() { sed -n 's/^seconds //p'; }

echo "-- sha256 of 400 MB"
head -c 400000000 /dev/urandom > "$work/big.bin"
cat "$work/big.bin" > /dev/null  # both read from the page cache
for round in 1 2 3; do
  ours=$("$tool" sha256 "$work/big.bin" | secs)
  t0=$(date +%s.%N); sha256sum "$work/big.bin" > /dev/null; t1=$(date +%s.%N)
  echo "round $round: ours ${ours}s, sha256sum $(echo "$t1 - $t0" | bc)s"
done
[ "$("$tool" sha256 "$work/big.bin" | head -n1)" = "$(sha256sum "$work/big.bin" | cut -d' ' -f1)" ] && echo "digests agree"
rm -f "$work/big.bin"

echo "-- Silero VAD, 120 s of speech-like noise"
$py - "$work/vad.f32" <<'PY'
import sys, numpy as np
rng = np.random.default_rng(3)
t = np.arange(16000 * 120) / 16000
x = 0.2 * np.sin(2 * np.pi * 180 * t) * (np.sin(2 * np.pi * 0.5 * t) > 0) + 0.02 * rng.standard_normal(t.size)
x.astype(np.float32).tofile(sys.argv[1])
PY
echo "ours:             $("$tool" vad "$work/vad.f32" | sed -n 's/^windows_per_second //p') windows/s"
echo "onnxruntime-node: $(node bench/silero_node.js "$build/resources/silero_vad.onnx" "$work/vad.f32" | sed -n 's/^windows_per_second //p') windows/s"

echo "-- forced_align, T = 1500, L = 400"
targets=$($py - "$work/em.f64" <<'PY'
import sys, numpy as np
rng = np.random.default_rng(4)
x = rng.uniform(-8, 0, (1500, 29))
x -= np.log(np.exp(x).sum(axis=1, keepdims=True))
x.tofile(sys.argv[1])
print(",".join(str(k) for k in rng.integers(1, 29, 400)))
PY
)
for round in 1 2 3; do
  ours=$("$tool" align "$work/em.f64" 1500 29 "$targets")
  theirs=$($py tests/fixtures/align/viterbi_numpy.py --time "$work/em.f64" 1500 29 "$targets")
  [ "$(echo "$ours" | head -n1)" = "$(echo "$theirs" | head -n1)" ] || echo "spans differ: $ours / $theirs"
  echo "round $round: ours $(echo "$ours" | secs)s, numpy $(echo "$theirs" | secs)s"
done

echo "-- 200 MB download from nginx over TLS"
mkdir -p "$work/root" "$work/nginx"
head -c 200000000 /dev/urandom > "$work/root/model.bin"
chmod a+rx "$work" "$work/root"; chmod a+r "$work/root/model.bin"
sha=$(sha256sum "$work/root/model.bin" | cut -d' ' -f1)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
port=$($py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy; fastcgi_temp_path $work/nginx/fcgi;
  uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/root;
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
url="https://127.0.0.1:$port/model.bin"
for _ in $(seq 1 100); do curl -sf --cacert "$work/cert.pem" -o /dev/null -r 0-0 "$url" && break; sleep 0.1; done
cat "$work/root/model.bin" > /dev/null
for round in 1 2 3; do
  rm -f "$work/ours.bin" "$work/curl.bin"
  ours=$("$tool" download "$url" "$work/ours.bin" 200000000 "$sha" "$work/cert.pem" | secs)
  t0=$(date +%s.%N); curl -s --cacert "$work/cert.pem" -o "$work/curl.bin" "$url"; t1=$(date +%s.%N)
  echo "round $round: ours ${ours}s (written and verified), curl -o $(echo "$t1 - $t0" | bc)s"
done
cmp -s "$work/ours.bin" "$work/curl.bin" && echo "files agree"
