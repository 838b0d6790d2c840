#!/usr/bin/env bash
# Installs the dependencies, builds and starts Tobrel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec build/tobrel "$@"
