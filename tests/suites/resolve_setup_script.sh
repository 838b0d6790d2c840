#!/usr/bin/env bash
# The shipped Resolve setup script: it compiles, pyflakes finds nothing, and its runs against the
# fake Resolve match their golden files.
set -eu
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
SCRIPT="$SRC/src/commands/resolve/resolve_setup.py"
CACHE=$(mktemp -d)
trap 'rm -rf "$CACHE"' EXIT
PYTHONPYCACHEPREFIX="$CACHE" /usr/bin/python3 -m py_compile "$SCRIPT"
pyflakes3 "$SCRIPT" "$SRC/tests/fixtures/fake_resolve/DaVinciResolveScript.py"
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$SRC/tests/commands/resolve/resolve_setup_cases.py" "$SRC"
