#!/usr/bin/env bash
# The page in the real GTK window under Xvfb: a screenshot of the window (kept in
# build/screenshots/page-window.png) has the window's size and the dark theme's ground.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"
[ -x "$B/tobrel" ] || { echo "SKIP: $B/tobrel is not built"; exit 0; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$B/screenshots" "$work/home"
shot="$B/screenshots/page-window.png"
rm -f "$shot"
export HOME="$work/home" B work shot
. "$(dirname "$0")/lib/window_preamble.sh" && place_sparse_speech_model
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$B/tobrel" > "$work/out.txt" 2> "$work/err.txt" &
  app=$!
  win=""
  for i in $(seq 1 600); do
    win="$(xdotool search --onlyvisible --name "^Tobrel$" 2>/dev/null | tail -n1)" && [ -n "$win" ] && break
    sleep 0.2
  done
  [ -n "$win" ] || { echo "no window"; kill $app; exit 1; }
  # Wait until the page has painted its ground over the GTK one (up to two minutes on a loaded machine), then
  # let the fonts and the launch sequence settle.
  for i in $(seq 1 120); do
    import -window "$win" "$shot" 2>/dev/null || true
    if [ -s "$shot" ]; then
      h=$(identify -format %h "$shot")
      red=$(convert "$shot" -format "%[fx:int(255*p{5,$((h - 5))}.r)]" info:)
      [ "$red" -le 48 ] && break
    fi
    sleep 1
  done
  sleep 3
  import -window "$win" "$shot"
  kill $app; wait $app 2>/dev/null || true
' 2>>"$work/x.log" || { cat "$work/x.log" "$work/err.txt" >&2; echo "FAIL: the window did not open"; exit 1; }
[ -s "$shot" ] || { cat "$work/x.log" >&2; echo "FAIL: no screenshot"; exit 1; }

size="$(identify -format '%w %h' "$shot")"
read -r w h <<<"$size"
fail=0
if [ "$w" -lt 1100 ] || [ "$h" -lt 700 ]; then echo "FAIL: window screenshot is ${w}x${h}"; fail=1; fi
# Every sampled point must be a dark ground (each channel at most 0x30): below GTK's menu bar, the
# edges lie on the side panels, the status bar or the welcome screen's stage.
for p in "5,$((h / 2))" "$((w - 5)),$((h / 2))" "5,$((h - 5))" "$((w / 2)),$((h - 5))" "$((w - 5)),$((h - 5))"; do
  rgb="$(convert "$shot" -format "%[fx:int(255*p{$p}.r)] %[fx:int(255*p{$p}.g)] %[fx:int(255*p{$p}.b)]" info:)"
  read -r r g bl <<<"$rgb"
  if [ "$r" -gt 48 ] || [ "$g" -gt 48 ] || [ "$bl" -gt 48 ]; then echo "FAIL: pixel $p is ($rgb), not the dark theme"; fail=1; fi
done
# Some of the page is light text on that ground: the page did paint.
bright="$(convert "$shot" -colorspace Gray -threshold 60% -format '%[fx:int(mean*1000000)]' info:)"
if [ "$bright" -lt 500 ]; then echo "FAIL: the page painted no text (bright share ${bright} ppm)"; fail=1; fi
if [ "$fail" -ne 0 ]; then cat "$work"/home/.local/share/com.velmora.tobrel/logs/*.log >&2 || true; exit 1; fi
echo "page window: 1 passed, 0 failed (${w}x${h}, $shot)"
