#!/usr/bin/env python3
"""Checks the built executable: every registered game function is a symbol
of the page-aligned game-code section, starts 16-byte aligned at an address
of its own, and no other symbol starts within the 16 bytes a patch saves."""
import subprocess
import sys


def main(binary, manifest):
    names = []
    for line in open(manifest, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            names.append(line.split("\t")[0])

    sections = subprocess.run(["readelf", "-SW", binary], check=True, capture_output=True, text=True).stdout
    start = size = None
    for line in sections.splitlines():
        fields = line.replace("[", " ").replace("]", " ").split()
        if "dzl_game_text" in fields:
            i = fields.index("dzl_game_text")
            start, size = int(fields[i + 2], 16), int(fields[i + 4], 16)
    errors = []
    if start is None:
        print("no dzl_game_text section in", binary)
        return 1
    if start % 4096 or size % 4096:
        errors.append(f"game-code section 0x{start:x}+0x{size:x} is not page-aligned")

    nm = subprocess.run(["nm", "-S", "--defined-only", binary], check=True, capture_output=True, text=True).stdout
    symbols = {}
    in_section = []
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        addr = int(parts[0], 16)
        name = parts[-1]
        if len(parts) == 4 and parts[2] in "Tt":
            symbols[name] = (addr, int(parts[1], 16))
        if start <= addr < start + size and parts[-2] in "Tt":
            in_section.append((addr, name))
    in_section.sort()

    seen = {}
    for name in names:
        if name not in symbols:
            errors.append(f"{name}: not a function symbol of the executable")
            continue
        addr, _ = symbols[name]
        if not start <= addr < start + size:
            errors.append(f"{name}: at 0x{addr:x}, outside the game-code section")
        if addr % 16:
            errors.append(f"{name}: at 0x{addr:x}, not 16-byte aligned")
        if addr in seen:
            errors.append(f"{name}: shares 0x{addr:x} with {seen[addr]}")
        seen[addr] = name
        for other_addr, other in in_section:
            if other != name and addr < other_addr < addr + 16:
                errors.append(f"{name}: {other} starts at 0x{other_addr:x}, inside its first 16 bytes")
    for e in errors:
        print(e)
    print(f"{len(names)} game functions checked, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
