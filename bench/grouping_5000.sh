#!/usr/bin/env bash
# Grouping 5,000 files in node (see bench/grouping_5000.js).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/grouping_5000.js
