#!/usr/bin/env python3
"""Keeps the folders layered: an `#include "..."` may only point at a folder on a lower layer.

The order is the one README.md writes under "Layer order" (lowest first; folders on one line are
on one layer and include neither each other). Folders: each MarlowCore/<subsystem>, MarlowCore's
own top-level files, Marlow, Veilo, masking, each platform/<part> and devtools; tests/ and bench/
may include anything. Exit status 1, with one line per offending include, when an include points
sideways or upwards or at a folder the order does not name.

usage: check_layering.py [source root]
"""
import os
import re
import sys

SCANNED = ("MarlowCore", "Marlow", "Veilo", "masking", "platform", "devtools")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The layered folder a root-relative path belongs to, or None outside them."""
    parts = path.split("/")
    top = parts[0]
    if top == "MarlowCore":
        return "MarlowCore/" + parts[1] if len(parts) > 2 else "MarlowCore"
    if top == "platform":
        return "platform/" + parts[1] if len(parts) > 2 else None
    if top in ("Marlow", "Veilo", "masking", "devtools"):
        return top
    return None


def read_layers(root):
    """The layers of README.md's "Layer order" block: a list of lists of folders, lowest first."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.strip().startswith("Layer order"))
        fence = next(i for i in range(start, len(lines)) if lines[i].startswith("```"))
        end = next(i for i in range(fence + 1, len(lines)) if lines[i].startswith("```"))
    except StopIteration:
        sys.exit("check_layering: README.md has no \"Layer order\" block")
    layers = []
    for line in lines[fence + 1:end]:
        # "folder  folder   comment": the folders are the words before the first run of 3 spaces.
        names = re.split(r"\s{3,}", line.strip(), maxsplit=1)[0].split()
        if names:
            layers.append(names)
    return layers


def includes(root):
    """(including file, line number, included path) for every quoted include of the scanned folders."""
    for top in SCANNED:
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if match:
                            yield path, number, match.group(1)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    layers = read_layers(root)
    level = {}
    for index, layer in enumerate(layers):
        for folder in layer:
            if folder in level:
                sys.exit(f"check_layering: {folder} is named twice in README.md's layer order")
            level[folder] = index

    problems = []
    arrows = set()
    for path, number, included in includes(root):
        source, target = folder_of(path), folder_of(included)
        if source is None or target is None or source == target:
            continue
        where = f"{path}:{number}: includes {included}"
        unknown = [f for f in (source, target) if f not in level]
        if unknown:
            problems.append(f"{where}: {' and '.join(unknown)} not in README.md's layer order")
        elif level[target] == level[source]:
            problems.append(f"{where}: {source} and {target} share a layer")
        elif level[target] > level[source]:
            problems.append(f"{where}: {target} is above {source}")
        arrows.add((source, target))

    for source, target in sorted(arrows):
        if (target, source) in arrows and source < target:
            problems.append(f"{source} and {target} include each other")

    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layering: {len(problems)} include(s) against the layer order of README.md")
        return 1
    print(f"check_layering: {len(arrows)} folder arrows, all pointing down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
