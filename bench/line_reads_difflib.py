# The windowed search of find_line_reads in python3, built on difflib's get_matching_blocks:
# a fresh window from every start, indexed anew, no junk heuristics. Prints what
# bench_line_reads_file prints. Usage: line_reads_difflib.py LINES.txt TRANSCRIPT.txt
import difflib
import sys
import time


def find_line_reads(line, words):
    n = len(line)
    span = int(n * 1.6) + 2
    reads, b = [], 0
    sm = difflib.SequenceMatcher(None, autojunk=False)
    sm.set_seq1(line)
    while b < len(words):
        sm.set_seq2(words[b:b + span])
        blocks = sm.get_matching_blocks()[:-1]
        if not blocks:
            b += 1
            continue
        matched = sum(m.size for m in blocks)
        ratio = matched / n
        first, last = blocks[0], blocks[-1]
        near = first.b <= 2
        if (near and matched >= min(n, 5) and ratio >= 0.6) or (near and first.a <= 1 and first.size > 4):
            reads.append((b + first.b, b + last.b + last.size - 1, ratio))
            b += last.b + last.size
        else:
            b += 1
    return reads


lines = [row.split() for row in open(sys.argv[1]).read().split("\n") if row.strip()]
words = open(sys.argv[2]).read().split()
t0 = time.perf_counter()
found = [find_line_reads(line, words) for line in lines]
ms = (time.perf_counter() - t0) * 1000
for i, reads in enumerate(found):
    for first, last, score in reads:
        print("read %d %d %d %.6f" % (i, first, last, score))
print("ms %.1f" % ms)
