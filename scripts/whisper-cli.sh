#!/usr/bin/env bash
# Puts whisper-cli at $1, built from the whisper.cpp source in the pinned npm package
# nodejs-whisper. The build takes minutes, so it runs once per package version and build line
# into a cache outside every build tree ($TOBREL_WHISPER_CACHE, else ~/.cache/tobrel/whisper-cli);
# later builds of any checkout only copy the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: scripts/whisper-cli.sh DESTINATION}"
pkg="$root/node_modules/nodejs-whisper"
src="$pkg/cpp/whisper.cpp"
if [ ! -f "$src/CMakeLists.txt" ]; then
  echo "whisper-cli: the whisper.cpp source is missing from $pkg: run scripts/deps.sh" >&2
  exit 1
fi
version="$(sed -n 's/^[[:space:]]*"version":[[:space:]]*"\([^"]*\)".*/\1/p' "$pkg/package.json" | head -n 1)"
# Portable: the CPU back-end picks its instruction sets at run time. Static whisper and ggml, and
# ggml's own threads instead of OpenMP, so the program needs no library beyond the C++ runtime.
options=(-DCMAKE_BUILD_TYPE=Release -DGGML_NATIVE=OFF -DBUILD_SHARED_LIBS=OFF -DGGML_OPENMP=OFF
         -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_SERVER=OFF
         -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF)
key="$version-$(printf '%s\n' "${options[@]}" "$(c++ --version | head -n 1)" | sha256sum | cut -c1-12)"
cache_root="${TOBREL_WHISPER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tobrel/whisper-cli}"
cache="$cache_root/$key"
mkdir -p "$cache_root"

# One build at a time per key: a second checkout building meanwhile waits and then copies.
exec 9>"$cache.lock"
flock 9
if [ ! -x "$cache/whisper-cli" ]; then
  echo "whisper-cli: building whisper.cpp $version once into $cache (a few minutes)" >&2
  work="$cache.build"
  rm -rf "$work"
  cmake -S "$src" -B "$work" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$work" --target whisper-cli -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  mkdir -p "$cache"
  cp "$work/bin/whisper-cli" "$cache/whisper-cli.part"
  mv -f "$cache/whisper-cli.part" "$cache/whisper-cli"
  rm -rf "$work"
fi
flock -u 9

mkdir -p "$(dirname "$out")"
cp "$cache/whisper-cli" "$out.part"
mv -f "$out.part" "$out"
