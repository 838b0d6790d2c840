#!/usr/bin/env bash
# Media of the real web view under Xvfb: a probe page in a copy of ui/ plays registered movies in
# <video> through the loopback media server (loadedmetadata and seeks; a 20 MiB movie, past the
# whole-file cap, plays to its end and seeks into its last second), sees an unregistered one
# fail, and decodes a registered movie's sound fetched from its vpmedia:// address with Web Audio.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
[ -x "$B/tobrel" ] || { echo "SKIP: $B/tobrel is not built"; exit 0; }
work="$(mktemp -d)"
trap '[ -n "${TOBREL_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
# The movies lie in the bench fixture folder, so the bench log shows what the server sent.
export HOME="$work/home"
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
m="$HOME/.cache/com.velmora.tobrel/vp-spike"
mkdir -p "$m"
ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$m/clip #1.mp4"
# Noise keeps the encoder from shrinking it: about 25 MiB over 4 s.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=480x270:rate=25,noise=alls=80:allf=t" -t 4 \
  -c:v libx264 -preset ultrafast -qp 4 -pix_fmt yuv420p "$m/big.mp4"
cp "$m/clip #1.mp4" "$m/unregistered.mp4"
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.5 -c:a aac "$m/sound.mp4"
size=$(stat -c %s "$m/big.mp4")
[ "$size" -gt $((20 << 20)) ] || { echo "FAIL: the large fixture is only $size bytes"; exit 1; }

cp -r "$S/ui" "$work/ui"
/usr/bin/python3 - "$m" > "$work/ui/probe-config.js" <<'PY'
import json, sys
d = sys.argv[1]
print("window.__probe = " + json.dumps({k: f"{d}/{v}" for k, v in
      {"clip": "clip #1.mp4", "big": "big.mp4", "unregistered": "unregistered.mp4", "sound": "sound.mp4"}.items()}) + ";")
PY
cat > "$work/ui/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>vpmedia probe</title></head>
<body>
<script type="module" src="scripts/bridge.js"></script>
<script src="probe-config.js"></script>
<script type="module">
import { tobrelMediaElementUrl } from './scripts/bridge.js';
(function () {
  const report = (line) => window.tobrelInvoke('log_frontend_event', { line: '[vpmedia-probe] ' + line });
  const vpmedia = (path) => 'vpmedia://localhost' + path.split('/').map(encodeURIComponent).join('/');
  const once = (el, name, ms) => new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(name + ' timed out')), ms);
    el.addEventListener(name, () => { clearTimeout(t); resolve(); }, { once: true });
    el.addEventListener('error', () => { clearTimeout(t); reject(new Error('media error ' + (el.error && el.error.code))); }, { once: true });
  });
  const video = (path) => {
    const v = document.createElement('video');
    v.muted = true;
    v.preload = 'auto';
    document.body.appendChild(v);
    v.src = tobrelMediaElementUrl(vpmedia(path));
    return v;
  };
  async function run() {
    const p = window.__probe;
    report('registered ' + await window.tobrelInvoke('register_playable', { paths: [p.clip, p.big, p.sound] }));
    report('address ' + (tobrelMediaElementUrl(vpmedia(p.clip)).startsWith(window.__tobrelMediaBase + '/') ? 'server' : 'other'));
    const a = video(p.clip);
    await once(a, 'loadedmetadata', 120000);
    report('metadata ' + a.duration.toFixed(2));
    let seeks = 0;
    for (const t of [2.5, 0.5, 1.5]) {
      a.currentTime = t;
      await once(a, 'seeked', 120000);
      seeks += 1;
    }
    report('seeked ' + seeks);

    const b = video(p.big);
    await once(b, 'loadedmetadata', 120000);
    const ended = once(b, 'ended', 300000);
    await b.play();
    try { await ended; } catch (e) {
      const spans = Array.from({ length: b.buffered.length }, (_, i) => b.buffered.start(i).toFixed(2) + '-' + b.buffered.end(i).toFixed(2));
      report('stuck at ' + b.currentTime.toFixed(2) + ' ready ' + b.readyState + ' network ' + b.networkState + ' buffered ' + spans.join(','));
      throw e;
    }
    report('ended ' + b.duration.toFixed(2));
    b.currentTime = b.duration - 0.5;
    await once(b, 'seeked', 120000);
    report('last second ' + (b.currentTime > b.duration - 1 ? 'yes' : 'no ' + b.currentTime));

    const c = video(p.unregistered);
    try { await once(c, 'loadedmetadata', 120000); report('unregistered played'); }
    catch (e) { report('unregistered refused ' + e.message); }

    const bytes = await (await fetch(vpmedia(p.sound))).arrayBuffer();
    const ctx = new AudioContext();
    const decoded = await ctx.decodeAudioData(bytes);
    report('decoded ' + decoded.duration.toFixed(1) + ' s');
  }
  window.addEventListener('load', () => {
    report('ready');
    run().then(() => report('done'), (e) => report('failed ' + (e && e.message ? e.message : e)));
  });
})();
</script>
</body></html>
HTML
logs="$HOME/.local/share/com.velmora.tobrel/logs"
export B work logs
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  TOBREL_UI_DIR="$work/ui" "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 3000); do
    cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -qE "vpmedia-probe\] (done|failed)" && break
    sleep 0.2
  done
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log"
said=$(cat "$logs"/*.log "$work/err.txt" 2>/dev/null | grep -o "\[vpmedia-probe\] .*" || true)
want=(
  "registered 3"
  "address server"
  "metadata 3.00"
  "seeked 3"
  "ended 4.00"
  "last second yes"
  "unregistered refused media error 4"
  "decoded 1.5 s"
  "done"
)
failed=0
for w in "${want[@]}"; do
  grep -qxF "[vpmedia-probe] $w" <<<"$said" || { echo "FAIL: the probe did not say '$w'"; failed=1; }
done
if [ "$failed" = 0 ]; then
  echo "vpmedia window: ${#want[@]} passed, 0 failed"
else
  echo "$said"; tail -20 "$work/err.txt"; tail -5 "$work/x.log"
  echo "bench log:"; cut -c1-300 "$m/spike-log.jsonl" 2>/dev/null | tail -30; exit 1
fi
