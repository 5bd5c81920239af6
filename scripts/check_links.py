#!/usr/bin/env python3
"""Checks that every static library of a build declares the libraries it needs.

A library whose objects use a symbol defined in another library of the project must link that
library (directly or through what it links): otherwise an executable links only when its other
libraries happen to pull the definition in, which the unity build's merged objects hide and the
file-by-file build does not. The declared links are CMake's (its file API, asked for before
configuring); the needed ones are read from the archives with nm. Cycles among the project's
libraries are refused as well: static libraries in a cycle link only in lucky orders.

usage: check_links.py <build folder>        (configured with the query file check_links.py query <build folder> writes)
"""
import json
import os
import subprocess
import sys

QUERY = os.path.join(".cmake", "api", "v1", "query", "codemodel-v2")


def write_query(build):
    path = os.path.join(build, QUERY)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "a").close()


def read_targets(build):
    """{name: (type, archive path or None, [names it depends on])} from CMake's reply."""
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    with open(os.path.join(reply, index)) as f:
        codemodel = next(o for o in json.load(f)["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, codemodel["jsonFile"])) as f:
        configuration = json.load(f)["configurations"][0]
    by_id, targets = {}, {}
    for entry in configuration["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            target = json.load(f)
        by_id[target["id"]] = target["name"]
        archive = None
        if target["type"] == "STATIC_LIBRARY" and target.get("artifacts"):
            archive = os.path.join(build, target["artifacts"][0]["path"])
        targets[target["name"]] = (target["type"], archive, [d["id"] for d in target.get("dependencies", [])])
    return {name: (kind, archive, [by_id[d] for d in deps if d in by_id]) for name, (kind, archive, deps) in targets.items()}


def symbols(archive):
    """(strongly defined, undefined) global symbols of an archive, mangled."""
    out = subprocess.run(["nm", "-g", "-P", archive], capture_output=True, text=True, check=True).stdout
    defined, strong, undefined = set(), set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        else:
            defined.add(name)
            if kind in "TDBR":
                strong.add(name)
    return strong, undefined - defined


def closure(name, targets):
    seen, stack = set(), [name]
    while stack:
        for dep in targets[stack.pop()][2]:
            if dep not in seen:
                seen.add(dep)
                stack.append(dep)
    return seen


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "query":
        write_query(sys.argv[2])
        return 0
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    targets = read_targets(build)
    libraries = {name: t for name, t in targets.items() if t[1] and os.path.exists(t[1])}
    problems = []
    for name in sorted(libraries):
        if name in closure(name, {n: t for n, t in targets.items()}):
            problems.append(f"{name} links itself through a cycle of libraries")
    owner = {}
    needs = {}
    for name, (_, archive, _) in libraries.items():
        strong, undefined = symbols(archive)
        for symbol in strong:
            owner.setdefault(symbol, name)
        needs[name] = undefined
    for name in sorted(libraries):
        reachable = closure(name, targets)
        missing = {}
        for symbol in needs[name]:
            where = owner.get(symbol)
            if where and where != name and where not in reachable:
                missing.setdefault(where, []).append(symbol)
        for where, names in sorted(missing.items()):
            problems.append(f"{name} uses {len(names)} symbol(s) of {where} without linking it, e.g. {sorted(names)[0]}")
    for problem in problems:
        print(problem)
    if problems:
        print("check_links: declare these in the libraries' CMake link lists (or move the code)")
        return 1
    print(f"check_links: {len(libraries)} libraries link what they use")
    return 0


if __name__ == "__main__":
    sys.exit(main())
