#!/usr/bin/env python3
"""Checks the defined game functions against the index of documented game
addresses: a name the index lists must sit at the index's address, and no
function may take an address the index gives to a function of another name."""
import os
import sys

SKIP = 77


def read_index(path):
    by_name, by_addr = {}, {}
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.rstrip("\n").split("\t")
        name, addr, kind = fields[0], int(fields[1], 16), fields[2] if len(fields) > 2 else ""
        by_name[name] = addr
        if kind == "function":
            by_addr.setdefault(addr, set()).add(name)
    return by_name, by_addr


def main(manifest, index):
    if not os.path.exists(index):
        print(f"address index {index} not present; nothing to check against")
        return SKIP
    by_name, by_addr = read_index(index)
    errors, checked = [], 0
    for line in open(manifest, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        name, vram, kind = line.split("\t")[:3]
        addr = int(vram, 16)
        if name in by_name:
            checked += 1
            if by_name[name] != addr:
                errors.append(f"{name}: defined at 0x{addr:08X}, documented at 0x{by_name[name]:08X}")
        elif addr in by_addr:
            errors.append(f"{name}: 0x{addr:08X} is documented as {', '.join(sorted(by_addr[addr]))}")
    for e in errors:
        print(e)
    print(f"{checked} documented functions checked, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
