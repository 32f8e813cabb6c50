#!/usr/bin/env python3
"""Checks the defined game functions against the index of documented game
addresses, with the corrections file applied over it: a name the index lists
must sit at its address, and no function may take an address the index gives
to a function of another name."""
import os
import sys

SKIP = 77


def read_index(path, corrections_path):
    by_name, kinds = {}, {}
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.rstrip("\n").split("\t")
        by_name[fields[0]] = int(fields[1], 16)
        kinds[fields[0]] = fields[2] if len(fields) > 2 else ""
    for line in open(corrections_path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        name, addr = line.rstrip("\n").split("\t")[:2]
        if addr.strip() == "-":
            by_name.pop(name, None)
        else:
            by_name[name] = int(addr, 16)
            kinds[name] = "function"
    by_addr = {}
    for name, addr in by_name.items():
        if kinds.get(name) == "function":
            by_addr.setdefault(addr, set()).add(name)
    return by_name, by_addr


def main(manifest, index, corrections):
    if not os.path.exists(index):
        print(f"address index {index} not present; nothing to check against")
        return SKIP
    by_name, by_addr = read_index(index, corrections)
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
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
