#!/usr/bin/env bash
# Where the page's load event waits: scripts and stylesheets taken out in turn (see bench/page_load_parts.js).
set -euo pipefail
cd "$(dirname "$0")/.."
TOBREL_SOURCE_DIR="$PWD" TOBREL_BUILD_DIR="${TOBREL_BUILD_DIR:-$PWD/build}" exec node bench/page_load_parts.js
