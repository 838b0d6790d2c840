#!/usr/bin/env bash
# The page in headless Chromium (playwright-core); screenshots go to build/screenshots/.
# With no arguments every browser test file runs; CTest runs one file per test.
set -euo pipefail
cd "${TOBREL_SOURCE_DIR:?}"
if [ ! -d node_modules/playwright-core ]; then
  echo "node_modules is missing: run scripts/deps.sh (npm ci) first" >&2
  exit 1
fi
if [ "$#" -eq 0 ]; then set -- tests/e2e/; fi
exec node --test --test-concurrency=1 "$@"
