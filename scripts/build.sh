#!/usr/bin/env bash
# Configures and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths in the compile lines are made relative to the checkout, so a second checkout on the same
# machine (a CI clone, a work tree) reuses the objects the first one compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
# TOBREL_COLD_BUILD=ON tunes a new build tree for one build from nothing (see CMakeLists.txt);
# an existing tree keeps what it was configured with.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DTOBREL_COLD_BUILD="${TOBREL_COLD_BUILD:-OFF}"
fi
# TOBREL_BUILD_BENCH=1 builds the benchmark programs too, in the same run (never runs them).
targets=(all)
if [ "${TOBREL_BUILD_BENCH:-0}" = 1 ]; then targets+=(benchmarks); fi
cmake --build build --target "${targets[@]}"
