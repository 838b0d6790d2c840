#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: C++ through CTest, the page's pure logic
# through node's test runner, and the browser and window tests (headless Chromium, Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
