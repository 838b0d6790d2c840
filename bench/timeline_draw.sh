#!/usr/bin/env bash
# Drawing the sync timeline of 50 groups and 600 clips in headless Chromium (see bench/timeline_draw.js).
set -euo pipefail
cd "$(dirname "$0")/.."
TOBREL_SOURCE_DIR="$PWD" TOBREL_BUILD_DIR="${TOBREL_BUILD_DIR:-$PWD/build}" exec node bench/timeline_draw.js
