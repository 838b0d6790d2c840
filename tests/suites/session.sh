#!/usr/bin/env bash
# The sign-in session tests against a real Secret Service: a private D-Bus session with its own
# gnome-keyring, unlocked with a throw-away password, in a throw-away home. Nothing touches the
# user's keyring.
set -euo pipefail
BUILD_DIR="${TOBREL_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}"

home="$(mktemp -d "${TMPDIR:-/tmp}/tobrel-keyring-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"

export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export TOBREL_ISOLATED_KEYRING=1 TOBREL_TEST_BINARY="$BUILD_DIR/tobrel_tests"
unset DISPLAY WAYLAND_DISPLAY

# The keyring daemon leaves with the bus when dbus-run-session ends.
dbus-run-session -- bash -c '
  set -euo pipefail
  printf "tobrel-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$TOBREL_TEST_BINARY" --gtest_filter="Session*"
' 2> >(grep -v "Failed to set fd limit" >&2)
