#!/usr/bin/env bash
# Help › Tobrel Help in the real window hands the help page to the desktop's opener: through the
# menu itself and through its shortcut, from an installed layout (the page beside the executable)
# and from a bare copy of the executable (the page in the source tree). The opener is a stand-in
# on PATH that records what it was given.
set -euo pipefail
B="${TOBREL_BUILD_DIR:?}"; S="${TOBREL_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fake" "$work/inst/bin" "$work/inst/resources" "$work/bare"
cat > "$work/fake/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$@" >> "$work/opened.txt"
SH
chmod +x "$work/fake/xdg-open"
cp "$B/tobrel" "$work/inst/bin/tobrel"
cp "$S/resources/tobrel-help-v1.html" "$work/inst/resources/"
cp "$B/tobrel" "$work/bare/tobrel"
export HOME="$work/home"; mkdir -p "$HOME"
export PATH="$work/fake:$PATH"
export work

# Starts the program, waits for its page, runs the given keys, waits for the opener's line number
# $2, and stops the program.
run_keys() {
  local exe="$1" want="$2"; shift 2
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
    exe="$1"; want="$2"; shift 2
    "$exe" > "$work/out.txt" 2> "$work/err.txt" &
    app=$!
    # The menu bar is installed in the same turn of the main loop that maps the window.
    for i in $(seq 1 150); do xdotool search --onlyvisible --name "^Tobrel$" >/dev/null 2>&1 && break; sleep 0.2; done
    win=$(xdotool search --onlyvisible --name "^Tobrel$" | head -n1)
    # No window manager runs under Xvfb: focus the window ourselves, then type through XTEST.
    xdotool windowfocus --sync "$win" || true
    xdotool mousemove --window "$win" 700 400 click 1 || true
    for keys in "$@"; do
      xdotool key --delay 150 $keys
      for i in $(seq 1 150); do [ "$(wc -l < "$work/opened.txt" 2>/dev/null || echo 0)" -ge "$want" ] && break; sleep 0.2; done
      want=$((want + 1))
    done
    kill $app; wait $app 2>/dev/null || true
  ' run "$exe" "$want" "$@" 2>>"$work/x.log"
}

fail() { echo "FAIL: $1"; echo "--- opened:"; cat "$work/opened.txt" 2>/dev/null || true; tail -20 "$work/err.txt"; exit 1; }

installed="file://$work/inst/resources/tobrel-help-v1.html"
# F10 opens the first menu; three steps right reach Help, whose first item is Tobrel Help.
run_keys "$work/inst/bin/tobrel" 1 "F10 Right Right Right Down Return" "ctrl+shift+slash"
[ "$(sed -n 1p "$work/opened.txt")" = "$installed" ] || fail "the Help menu item did not hand over $installed"
[ "$(sed -n 2p "$work/opened.txt")" = "$installed" ] || fail "Ctrl+Shift+/ did not hand over $installed"
grep -q "<title>Tobrel Help</title>" "$work/inst/resources/tobrel-help-v1.html"

: > "$work/opened.txt"
run_keys "$work/bare/tobrel" 1 "ctrl+shift+slash"
source_page="$(sed -n 1p "$work/opened.txt")"
case "$source_page" in
  file:///*/resources/tobrel-help-v1.html) ;;
  *) fail "a copy without the page beside it did not hand over the source tree's page" ;;
esac
[ -f "${source_page#file://}" ] || fail "the source tree's page $source_page does not exist"
echo "help menu window: 3 passed, 0 failed"
