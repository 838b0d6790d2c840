#!/usr/bin/env bash
# Seals and opens 100 MB with our age code and with Debian's age, side by side on the same data:
# sealing `bench_age_seal_file` against `age -r`, opening `tobrel-diag open` against `age -d`.
# Each is run three times in turn; the best time of each counts. Usage: age_seal_open.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" --target benchmarks >&2
seal="$build/bench/bench_age_seal_file"
diag="$build/tobrel-diag"
for p in "$seal" "$diag"; do [ -x "$p" ] || { echo "missing $p: build first" >&2; exit 1; }; done
command -v age >/dev/null || { echo "age is not installed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.config/tobrel"
identity="$HOME/.config/tobrel/diagnostics-identity.txt"
age-keygen -o "$identity" 2>/dev/null
recipient="$(age-keygen -y "$identity")"

# 100 MB of text (the tool opens UTF-8 records only).
head -c 75000000 /dev/urandom | base64 -w 76 >"$work/plain.txt"
truncate -s 100000000 "$work/plain.txt"
size=$(stat -c %s "$work/plain.txt")

best() {  # best wall time in seconds of three runs of "$@"
  local best=""
  for _ in 1 2 3; do
    local t0=$EPOCHREALTIME
    "$@"
    local t=$(echo "$EPOCHREALTIME - $t0" | bc -l)
    if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}

ours_seal=$(best "$seal" "$recipient" "$work/plain.txt" "$work/ours.age")
age_seal=$(best age -r "$recipient" -o "$work/theirs.age" "$work/plain.txt")
ours_open=$(best sh -c '"$0" open "$1" >"$2"' "$diag" "$work/theirs.age" "$work/ours.out")
age_open=$(best age -d -i "$identity" -o "$work/theirs.out" "$work/ours.age")

cmp -s "$work/ours.out" "$work/plain.txt" || { echo "tobrel-diag opened something else" >&2; exit 1; }
cmp -s "$work/theirs.out" "$work/plain.txt" || { echo "age opened our record to something else" >&2; exit 1; }

row() { printf '%-6s %-22s %7.3f s %8.0f MB/s\n' "$1" "$2" "$3" "$(echo "$size / 1000000 / $3" | bc -l)"; }
echo "age format, $((size / 1000000)) MB, best of 3"
row seal "ours (tobrel_age)" "$ours_seal"
row seal "age $(age --version)" "$age_seal"
row open "tobrel-diag open" "$ours_open"
row open "age -d" "$age_open"
