#!/usr/bin/env python3
"""Checks the project's targets against the layer order of docs/layout.md.

The order is the table under the heading "## Layers": one row per level,
bottom first, the level's number in the first column and its targets (in
backticks) in the second. The build writes the target graph (see
drimzel_write_target_graph in cmake/Drimzel.cmake): name, type, built file
and direct links of every target.

Every library must have a level, and every target the table names must
exist. A library links only libraries of lower levels; programs (the
executables) stand above every library. The links must form no cycle.
Every symbol a library leaves undefined that another library of the
project defines must be defined by a library it links, directly or not:
so no lower library reaches into an upper one behind the link graph's back.
Nor through its headers: every include folder a library names that lies in
another library's source folder must belong to a library it links, or be
allowed by the table under "### Headers of libraries not linked" (a row
per library, its name and then the names of the libraries whose headers it
may use, in backticks).
"""
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
# nm's letters for symbols a file defines for others to use (weak, unique
# and common symbols may be defined anywhere and are left out).
STRONG_DEFINITIONS = set("TDBRGSAi")


class LayerError(Exception):
    pass


def table_rows(text, heading):
    """The cells of each row of the first table under `heading` (a whole
    line), or None without such a heading."""
    lines = text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.strip() == heading), None)
    if start is None:
        return None
    rows = []
    for line in lines[start + 1:]:
        if not line.startswith("|"):
            if rows or line.startswith("#"):
                break
            continue
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows


def read_layers(text):
    """The table under "## Layers": {target: level}, in the table's order."""
    rows = table_rows(text, "## Layers")
    if rows is None:
        raise LayerError("no '## Layers' section")
    levels = {}
    previous = None
    for cells in rows:
        if len(cells) < 2 or not cells[0].isdigit():
            continue  # the header row and its rule
        level = int(cells[0])
        if previous is not None and level <= previous:
            raise LayerError(f"level {level} follows level {previous}: the table goes from the bottom up")
        previous = level
        for name in re.findall(r"`([^`]+)`", cells[1]):
            if name in levels:
                raise LayerError(f"{name} is on two levels")
            levels[name] = level
    if not levels:
        raise LayerError("the '## Layers' table names no target")
    return levels


def read_header_allowances(text):
    """The table under "### Headers of libraries not linked": {library: {libraries}}."""
    allowed = {}
    for cells in table_rows(text, "### Headers of libraries not linked") or []:
        names = re.findall(r"`([^`]+)`", cells[0]) if cells else []
        if len(names) != 1 or len(cells) < 2:
            continue  # the header row and its rule
        allowed.setdefault(names[0], set()).update(re.findall(r"`([^`]+)`", cells[1]))
    return allowed


def read_graph(text):
    """{name: (type, built file or None, [links], source folder or None, [include folders])}."""
    graph = {}
    for line in text.splitlines():
        if not line.strip():
            continue
        name, kind, built, links, source, includes = (line.split("\t") + ["", "", "", "", ""])[:6]
        graph[name] = (kind, None if built in ("", "-") else built, [l for l in links.split(",") if l], source or None,
                       [i for i in includes.split(";") if i])
    return graph


def reach(graph, name):
    """Every target a target links, directly or not."""
    seen, todo = set(), list(graph[name][2])
    while todo:
        n = todo.pop()
        if n in seen or n not in graph:
            continue
        seen.add(n)
        todo.extend(graph[n][2])
    return seen


def header_problems(graph, allowed):
    libraries = {n: v for n, v in graph.items() if v[0] in LIBRARY_TYPES}
    folders = {}
    for name, (_, _, _, source, _) in libraries.items():
        if source:
            folders.setdefault(os.path.normpath(source), set()).add(name)

    def owners(folder):
        """The libraries whose source folder holds `folder` most closely."""
        folder = os.path.normpath(folder)
        best = None
        for source in folders:
            if folder == source or folder.startswith(source + os.sep):
                if best is None or len(source) > len(best):
                    best = source
        return folders.get(best, set())

    problems = []
    for name, (_, _, _, _, includes) in sorted(libraries.items()):
        usable = {name} | reach(graph, name) | allowed.get(name, set())
        for folder in includes:
            found = owners(folder)
            if found and not found & usable:
                problems.append(f"{name} compiles against the headers in {folder} of {', '.join(sorted(found))}, "
                                "which it does not link")
    return problems


def find_cycle(graph):
    """One cycle of the link graph as a list of names, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in graph[node][2]:
            if nxt not in graph:
                continue
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def link_problems(levels, graph):
    problems = []
    for name in sorted(levels):
        if name not in graph:
            problems.append(f"docs/layout.md places {name}, which is no target of the build")
    top = max(levels.values(), default=0) + 1
    for name, (kind, *_) in sorted(graph.items()):
        if kind in LIBRARY_TYPES and name not in levels:
            problems.append(f"{name} has no level in the layer order of docs/layout.md")

    def level_of(name):
        kind = graph[name][0]
        return top if kind == "EXECUTABLE" else levels.get(name)

    for name, (kind, _, links, *_) in sorted(graph.items()):
        own = level_of(name)
        if own is None:
            continue
        for dep in links:
            if dep not in graph:
                continue
            theirs = level_of(dep)
            if theirs is None:
                continue
            if kind == "EXECUTABLE" and graph[dep][0] != "EXECUTABLE":
                continue
            if theirs >= own:
                problems.append(f"{name} (level {own}) links {dep} (level {theirs}): "
                                "a library links only libraries of lower levels")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("the links form a cycle: " + " -> ".join(cycle))
    return problems


def archive_symbols(path):
    """(strongly defined, undefined) external symbols of an archive."""
    out = subprocess.run(["nm", "-P", "-g", path], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        symbol, letter = parts[0], parts[1]
        if letter == "U":
            undefined.add(symbol)
        elif letter in STRONG_DEFINITIONS:
            defined.add(symbol)
    return defined, undefined


def demangle(symbol):
    try:
        return subprocess.run(["c++filt", symbol], check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return symbol


def symbol_problems(graph):
    libraries = {n: f for n, (kind, f, *_) in graph.items() if kind in LIBRARY_TYPES and f}
    with ThreadPoolExecutor(max_workers=4) as pool:
        symbols = dict(zip(libraries, pool.map(archive_symbols, libraries.values())))
    definers = {}
    for name, (defined, _) in symbols.items():
        for s in defined:
            definers.setdefault(s, set()).add(name)

    problems = []
    for name in sorted(symbols):
        defined, undefined = symbols[name]
        linked = reach(graph, name)
        missing = {}
        for s in sorted(undefined - defined):
            owners = definers.get(s, set()) - {name}
            if owners and not owners & linked:
                missing.setdefault(", ".join(sorted(owners)), []).append(s)
        for owners, names in sorted(missing.items()):
            shown = ", ".join(demangle(s) for s in names[:5])
            more = f" and {len(names) - 5} more" if len(names) > 5 else ""
            problems.append(f"{name} uses {shown}{more} of {owners}, which it does not link")
    return problems


def main(layout, graph_file):
    text = open(layout, encoding="utf-8").read()
    try:
        levels = read_layers(text)
    except LayerError as e:
        print(f"{layout}: {e}")
        return 1
    graph = read_graph(open(graph_file, encoding="utf-8").read())
    problems = (link_problems(levels, graph) + symbol_problems(graph) +
                header_problems(graph, read_header_allowances(text)))
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(graph)} targets follow the {len(set(levels.values()))} levels of the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
