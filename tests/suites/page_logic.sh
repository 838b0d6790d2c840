#!/usr/bin/env bash
# Pure page logic under node's test runner (classic scripts loaded into a vm context).
set -euo pipefail
cd "${TOBREL_SOURCE_DIR:?}"
exec node --test tests/ui/
