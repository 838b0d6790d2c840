#!/usr/bin/env python3
"""Fails when the folders under src/ and native/ include each other in a loop.

Folder A depends on folder B when a file in A includes a file in B. The folders must form layers:
a loop means two subsystems can no longer be read, built or tested one without the other.
Usage: include_loops.py CHECKOUT
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROOTS = ("src", "native")


def source_files(root):
    found = {}
    for base in ROOTS:
        for folder, _, names in os.walk(os.path.join(root, base)):
            for name in names:
                if name.endswith((".cpp", ".hpp", ".h", ".c")):
                    path = os.path.relpath(os.path.join(folder, name), root)
                    with open(os.path.join(root, path), errors="replace") as f:
                        found[path] = f.read()
    return found


def folder_edges(files):
    """{folder: {included folder: first (file, included file)}} over quoted includes that resolve."""
    edges = {}
    for path, text in files.items():
        here = os.path.dirname(path)
        for target in INCLUDE.findall(text):
            # The include directories are src/ and native/; a name beside the file also resolves.
            candidates = [os.path.join(base, target) for base in ROOTS]
            candidates.append(os.path.normpath(os.path.join(here, target)))
            hit = next((c for c in candidates if c in files), None)
            if hit and os.path.dirname(hit) != here:
                edges.setdefault(here, {}).setdefault(os.path.dirname(hit), (path, hit))
    return edges


def loops(edges):
    """Strongly connected groups of more than one folder (Tarjan, iterative)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    nodes = sorted(set(edges) | {b for out in edges.values() for b in out})
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    edges = folder_edges(source_files(root))
    found = loops(edges)
    for group in found:
        members = set(group)
        print("include loop between folders: " + ", ".join(group))
        for a in group:
            for b, (path, hit) in sorted(edges.get(a, {}).items()):
                if b in members:
                    print(f"  {a} -> {b}: {path} includes {hit}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
