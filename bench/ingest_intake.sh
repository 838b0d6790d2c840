#!/usr/bin/env bash
# Intake of a generated 2,000-file tree in the page, metadata from the real core (see bench/ingest_intake.js).
set -euo pipefail
cd "$(dirname "$0")/.."
TOBREL_SOURCE_DIR="$PWD" TOBREL_BUILD_DIR="${TOBREL_BUILD_DIR:-$PWD/build}" exec node bench/ingest_intake.js
