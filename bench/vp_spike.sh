#!/usr/bin/env bash
# The calibration bench in the real window under Xvfb: VP_SPIKE=1 runs the page by itself (seek
# storm on a generated 4K big.mov of at least 2 GiB, then the three counters slaved to the audio
# clock for 75 s). Prints the criteria and appends a digest of the page's result record to
# build/bench/vp-spike-results.jsonl. The fixtures are kept in build/bench/vp-spike-cache, since
# the movie takes minutes to make.
#   bench/vp_spike.sh [extra page parameters, e.g. skip=c1 or drive=raw]
set -euo pipefail
S="$(cd "$(dirname "$0")/.." && pwd)"
B="${TOBREL_BUILD_DIR:-$S/build}"
[ -x "$B/tobrel" ] || { echo "build $B/tobrel first" >&2; exit 1; }
cache="$B/bench/vp-spike-cache"
fx="$cache/com.velmora.tobrel/vp-spike"
mkdir -p "$fx" "$B/bench"
if [ "${1:-}" = skip=c1 ]; then
  bash "$S/scripts/vp-spike-fixtures.sh" --dir "$fx"
else
  bash "$S/scripts/vp-spike-fixtures.sh" --dir "$fx" --big-gib 2
fi
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CACHE_HOME="$cache"; mkdir -p "$HOME"
export VP_SPIKE="${1:-1}" B fx work
: > "$fx/spike-log.jsonl"
# A null sink, so the audio clock runs as it would on a desk with speakers.
pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1 || true
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  for i in $(seq 1 3000); do
    grep -q "\"kind\":\"result\"" "$fx/spike-log.jsonl" 2>/dev/null && break
    kill -0 $app 2>/dev/null || break
    sleep 0.2
  done
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log"
grep -q '"kind":"result"' "$fx/spike-log.jsonl" || {
  echo "no result record after 10 minutes"; tail -20 "$work/err.txt"; tail -5 "$fx/spike-log.jsonl"; exit 1
}
/usr/bin/python3 - "$fx/spike-log.jsonl" "$B/bench/vp-spike-results.jsonl" <<'PY'
import json, sys
log, out = sys.argv[1], sys.argv[2]
result = [json.loads(l) for l in open(log) if '"kind":"result"' in l][-1]
c1, c2, c3 = result["criterion1"], result["criterion2"], result["criterion3"]
verdict = lambda p: "PASS" if p is True else "FAIL" if p is False else "?"
big = c1.get("log") or {}
digest = {
    "ts": result["ts"], "ua": result["env"]["ua"], "clockMode": result["env"]["clockMode"],
    "clockNote": result["env"]["clockNote"], "trimSummary": result["trimSummary"],
    "criterion1": None if c1.get("skipped") else {
        "pass": c1["pass"], "fileSize": c1["fileSize"], "loaded": c1["loaded"], "loadError": c1["loadError"],
        "seekOk": c1["seekOk"], "seekMs": c1["seekMs"], "statuses": big.get("statuses"),
        "requests": big.get("requests"), "maxResponseBytes": big.get("maxResponseBytes"), "chunkCap": c1["chunkCap"],
        "overChunkCap": big.get("overChunkCap"), "bytesServed": big.get("bytesServed"),
        "rangelessGets": c1["logAll"]["rangelessGets"], "firstRange": c1["logAll"]["firstRangeHeaderSeen"],
        "rssBefore": c1["rss"]["before"], "rssAfter": c1["rss"]["after"], "rssDelta": c1["rss"]["delta"]},
    "criterion2": {"pass": c2["pass"], "blocked": c2["blocked"], "perRate": [
        {k: r[k] for k in ("label", "n", "p95Frames", "maxFrames", "seeks", "pass", "error")} |
        {"displayP95Frames": r["displayProjected"]["p95Frames"], "leadMs": r["rvfcLeadMs"]} for r in c2["perRate"]]},
    "criterion3": {"pass": c3["pass"], "perRate": [
        {k: r[k] for k in ("label", "callbacks", "ratio", "presentedDelta", "mediaTimeSeen", "monotonicBreaks")}
        for r in c3["perRate"]]},
}
with open(out, "a") as f:
    f.write(json.dumps(digest) + "\n")
print(json.dumps(digest, indent=2))
print(f"C1 {'SKIPPED' if c1.get('skipped') else verdict(c1['pass'])} · C2 {verdict(c2['pass'])} · C3 {verdict(c3['pass'])}")
PY
