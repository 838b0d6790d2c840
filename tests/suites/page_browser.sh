#!/usr/bin/env bash
# The page in headless Chromium (playwright-core); screenshots go to build/screenshots/.
set -euo pipefail
cd "${TOBREL_SOURCE_DIR:?}"
if [ ! -d node_modules/playwright-core ]; then
  echo "node_modules is missing: run scripts/deps.sh (npm ci) first" >&2
  exit 1
fi
exec node --test --test-concurrency=1 tests/e2e/
