#!/usr/bin/env bash
# PDF text side by side with poppler's pdftotext -raw: a 200-page lined script drawn by reportlab
# (time per read, 20 reads each), and peak memory on a 1 MB PDF whose stream inflates to 1 GiB.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 tests/fixtures/script_docs/make_pdfs.py --paperwork "$dir" 200
echo '[{"name":"bomb.pdf","flate":true,"pages":["BT (first) Tj ET"],"bomb_mb":1024}]' > "$dir/bomb.json"
/usr/bin/python3 tests/fixtures/script_docs/make_pdfs.py "$dir/bomb.json" "$dir"
cmake --build build --target benchmarks >&2
ours=build/bench/bench_pdf_text_file
pdf="$dir/lined_script.pdf"
echo "lined script: $(stat -c %s "$pdf") bytes"
echo "read_pdf_text: $("$ours" "$pdf" 20)"
start=$(date +%s%N)
for _ in $(seq 20); do pdftotext -raw "$pdf" /dev/null; done
echo "pdftotext -raw: $(( ($(date +%s%N) - start) / 20000 )) us per read"
echo "bomb: $(stat -c %s "$dir/bomb.pdf") bytes"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2 " kB"}'; }
echo "read_pdf_text peak: $(peak "$ours" "$dir/bomb.pdf")"
echo "pdftotext -raw peak: $(peak pdftotext -raw "$dir/bomb.pdf" /dev/null)"
