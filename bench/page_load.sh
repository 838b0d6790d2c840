#!/usr/bin/env bash
# Page load time in headless Chromium against tobrel-testhost (see bench/page_load.js).
set -euo pipefail
cd "$(dirname "$0")/.."
TOBREL_SOURCE_DIR="$PWD" TOBREL_BUILD_DIR="${TOBREL_BUILD_DIR:-$PWD/build}" exec node bench/page_load.js
