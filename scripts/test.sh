#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test: C++ through CTest, the page's pure logic
# through node's test runner, and the browser and window tests (headless Chromium, Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# A fresh tree (CI's clean clone) is built once: batches of sources and a precompiled test header.
# The benchmark programs are built with it, so a change that breaks one fails here; none is run.
TOBREL_COLD_BUILD="${TOBREL_COLD_BUILD:-ON}" TOBREL_BUILD_BENCH=1 scripts/build.sh
# nproc counts the CPUs this process may run on (taskset, a CI runner's share), not the machine's.
ctest --test-dir build --output-on-failure -j"$(nproc)"
