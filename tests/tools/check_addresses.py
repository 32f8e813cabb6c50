#!/usr/bin/env python3
"""Checks the registered game functions (the build's manifest) against the
game's address index: a name the index lists must sit at its address, and no
function may take an address the index gives to a function of another name."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from gen_section_table import GenError, documented_problems, read_address_index  # noqa: E402


def read_manifest(path):
    funcs = []
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        name, vram, kind = line.rstrip("\n").split("\t")[:3]
        funcs.append({"name": name, "vram": int(vram, 16), "kind": kind})
    return funcs


def main(manifest, index_path):
    try:
        index = read_address_index(index_path)
    except GenError as e:
        print(e)
        return 1
    funcs = read_manifest(manifest)
    problems = documented_problems(funcs, index)
    checked = sum(1 for f in funcs if f["name"] in index[0] and f["kind"] != "host")
    for p in problems:
        print(p)
    print(f"{checked} documented functions checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
