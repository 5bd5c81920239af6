#!/usr/bin/env python3
"""Keeps the unity build from hiding a missing declaration.

The unity build merges the sources of a target into batches, so a using-directive at file scope in
one source reaches every source after it in the same batch: a name that a later source uses without
qualifying it, or without its own directive, compiles merged and fails file by file. This check
fails when a source that goes into a unity batch has a using-directive at file scope (outside every
named namespace, which includes an unnamed namespace at file scope, since that one is shared by the
whole batch). A directive belongs inside a namespace of its own source (or of its subsystem, whose
sources all name it), or inside a function.

Scanned: the .cpp files of the libraries, the app, the dev tools and the tests. Not scanned: bench/ and
tests/helpers/ (one source per program) and the sources a CMakeLists.txt keeps out of unity batches
(SKIP_UNITY_BUILD_INCLUSION). Exit status 1, with one line per offending directive.

usage: check_unity_sources.py [source root]
"""
import os
import re
import sys

SCANNED = ("MarlowCore", "Marlow", "Veilo", "masking", "platform", "devtools", "tests")
# One source per program there, as in bench/.
SKIPPED_DIRECTORIES = ("tests/fixtures", "tests/helpers")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def skipped_from_unity(root):
    """Paths (root-relative) of the sources some CMakeLists.txt keeps out of the unity batches."""
    skipped = set()
    listings = [root] + [os.path.join(root, top) for top in SCANNED + ("bench", "cmake")]
    for directory, _, files in (walked for top in listings for walked in (os.walk(top) if top != root else [(root, [], os.listdir(root))])):
        for name in files:
            if name != "CMakeLists.txt":
                continue
            with open(os.path.join(directory, name), encoding="utf-8") as listing:
                text = listing.read()
            for call in re.finditer(r"set_source_files_properties\s*\(([^)]*)\)", text):
                body = call.group(1)
                if "SKIP_UNITY_BUILD_INCLUSION" not in body:
                    continue
                for source in re.findall(r"[^\s]+\.cpp", body):
                    source = source.replace("${CMAKE_CURRENT_SOURCE_DIR}", os.path.relpath(directory, root))
                    source = source.replace("${CMAKE_SOURCE_DIR}", ".")
                    skipped.add(os.path.normpath(source))
    return skipped


# Comments, raw and ordinary string literals, character literals and preprocessor lines (with their
# continuations), in the order the compiler meets them.
BLANKED = re.compile(
    r"//[^\n]*"
    r"|/\*.*?\*/"
    r"|(?<![A-Za-z0-9_])(?:u8|u|U|L)?R\"([^(\s\\]*)\(.*?\)\1\""
    r"|\"(?:\\.|[^\"\\\n])*\""
    r"|'(?:\\.|[^'\\\n])*'"
    r"|^[ \t]*#(?:\\\n|[^\n])*",
    re.DOTALL | re.MULTILINE)


def code_only(text):
    """The text with comments, string and character literals and preprocessor lines blanked out
    (line breaks kept, so line numbers stay)."""
    return BLANKED.sub(lambda match: "\n" * match.group(0).count("\n"), text)


def file_scope_directives(text):
    """(line number, namespace) of every using-directive at file scope."""
    code = code_only(text)
    found = []
    # Each open brace: True for a scope that is still file scope for lookup (an unnamed namespace,
    # an extern "C" block), False for a named namespace, a class or a function body.
    scopes = []
    pending = None  # what the next "{" opens: "unnamed", "named" or None
    tokens = re.finditer(r"[A-Za-z_][A-Za-z0-9_:]*|[{};=()]", code)
    previous = []
    for match in tokens:
        token = match.group(0)
        if token == "namespace":
            if previous[-1:] == ["using"]:
                if all(scopes):
                    line = code.count("\n", 0, match.start()) + 1
                    rest = re.match(r"\s*([A-Za-z_][A-Za-z0-9_:]*)", code[match.end():])
                    found.append((line, rest.group(1) if rest else "?"))
                pending = None
            else:
                pending = "unnamed"
        elif token == "extern":
            pending = "transparent"
        elif token == "{":
            scopes.append(pending in ("unnamed", "transparent"))
            pending = None
        elif token == "}":
            if scopes:
                scopes.pop()
            pending = None
        elif token in (";", "=", "(", ")"):
            pending = None
        elif pending == "unnamed" and WORD.match(token) and previous[-1:] == ["namespace"]:
            pending = "named"
        previous.append(token)
        if len(previous) > 2:
            previous.pop(0)
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    skipped = skipped_from_unity(root)
    problems = []
    for top in SCANNED:
        for directory, _, files in os.walk(os.path.join(root, top)):
            relative_directory = os.path.relpath(directory, root)
            if relative_directory.startswith(SKIPPED_DIRECTORIES):
                continue
            for name in sorted(files):
                if not name.endswith(".cpp"):
                    continue
                path = os.path.normpath(os.path.join(relative_directory, name))
                if path in skipped:
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    text = source.read()
                for line, namespace in file_scope_directives(text):
                    problems.append(f"{path}:{line}: using namespace {namespace} at file scope reaches the "
                                    "sources after it in a unity batch; put it inside a namespace of this file")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_unity_sources: {len(problems)} file-scope using-directive(s) in unity sources", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
