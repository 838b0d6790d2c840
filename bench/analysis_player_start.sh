#!/usr/bin/env bash
# The analysis player's start time against a plain HTTP fetch (see bench/analysis_player_start.js).
set -euo pipefail
cd "$(dirname "$0")/.."
TOBREL_SOURCE_DIR="$PWD" TOBREL_BUILD_DIR="${TOBREL_BUILD_DIR:-$PWD/build}" exec node bench/analysis_player_start.js
