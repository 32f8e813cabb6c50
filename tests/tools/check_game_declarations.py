#!/usr/bin/env python3
"""Lists the game functions declared in more than one header under a folder
(game/include): each is declared once, in the header of the file that defines
it. Prints one line per function with every place it is declared, and exits 1
when there is any."""
import re
import sys
from collections import defaultdict
from pathlib import Path

DECLARATION = re.compile(r"\bvoid\s+([A-Za-z_]\w*)\s*\(\s*uint8_t\s*\*\s*rdram\s*,\s*recomp_context\s*\*\s*ctx\s*\)\s*;")


def declarations(root):
    places = defaultdict(list)
    for header in sorted(Path(root).rglob("*.hpp")):
        text = header.read_text(encoding="utf-8")
        for m in DECLARATION.finditer(text):
            places[m.group(1)].append(f"{header.relative_to(root)}:{text.count(chr(10), 0, m.start()) + 1}")
    return places


def main(root):
    repeated = {name: where for name, where in declarations(root).items()
                if len({w.rsplit(":", 1)[0] for w in where}) > 1}
    for name, where in sorted(repeated.items()):
        print(f"{name} is declared in more than one header: {', '.join(where)}")
    return 1 if repeated else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_game_declarations.py <include folder>")
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
