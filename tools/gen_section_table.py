#!/usr/bin/env python3
"""Generates the game's section table from the game-function definitions.

Scans C++ sources for GAME_FUNC, GAME_FUNC_ALTERED, RUNTIME_FUNC and
HOST_FUNC definitions, checks them (addresses inside the code image or the
host-function range, no duplicate name or address, no overlap, and agreement
with the game's address index) and writes the section table source and a
manifest of every registered function.
"""
import argparse
import re
import sys
from pathlib import Path

ROM_BASE = 0x1000
SECTIONS = [
    # rom_addr, ram_addr, size, code end (exclusive game address), array name
    (0x1000, 0x80000400, 0x50, 0x80000450, "section_0_entry_funcs"),
    (0x1050, 0x80000450, 0xE2570, 0x800B0DC4, "section_1_main_funcs"),
]
HOST_RANGE = (0x80F00000, 0x81000000)

IDENT = r"[A-Za-z_]\w*"
NUM = r"0[xX][0-9A-Fa-f]+|\d+"
DEF_RE = re.compile(
    r"^\s*(GAME_FUNC|GAME_FUNC_ALTERED|RUNTIME_FUNC)\(\s*(" + NUM + r")\s*,\s*(" + IDENT + r")\s*(?:,\s*(" + NUM + r")\s*)?\)")
HOST_RE = re.compile(r"^\s*HOST_FUNC\(\s*(" + IDENT + r")\s*\)")
LOOSE_RE = re.compile(r"^\s*(GAME_FUNC|GAME_FUNC_ALTERED|RUNTIME_FUNC|HOST_FUNC)\(")


class GenError(Exception):
    pass


def parse_int(text):
    return int(text, 0)


def scan(paths):
    funcs = []
    for path in paths:
        try:
            lines = Path(path).read_text(encoding="utf-8").splitlines()
        except OSError as e:
            raise GenError(f"{path}: cannot read: {e}")
        for lineno, line in enumerate(lines, 1):
            where = f"{path}:{lineno}"
            m = DEF_RE.match(line)
            if m:
                kind = {"GAME_FUNC": "game", "GAME_FUNC_ALTERED": "altered", "RUNTIME_FUNC": "runtime"}[m.group(1)]
                size = parse_int(m.group(4)) if m.group(4) else None
                if kind == "runtime" and size is not None:
                    raise GenError(f"{where}: a runtime replacement has no MIPS size")
                funcs.append({"name": m.group(3), "vram": parse_int(m.group(2)), "kind": kind,
                              "size": size, "where": where})
                continue
            m = HOST_RE.match(line)
            if m:
                funcs.append({"name": m.group(1), "vram": None, "kind": "host", "size": None, "where": where})
                continue
            if LOOSE_RE.match(line):
                raise GenError(f"{where}: malformed game-function definition: {line.strip()}")
    return funcs


def read_host_addresses(path):
    table = {}
    for lineno, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split("\t")
        if len(parts) < 2:
            raise GenError(f"{path}:{lineno}: expected name<TAB>address")
        name, addr = parts[0].strip(), parse_int(parts[1].strip())
        if name in table:
            raise GenError(f"{path}:{lineno}: {name} allocated twice")
        if not HOST_RANGE[0] <= addr < HOST_RANGE[1] or addr % 16:
            raise GenError(f"{path}:{lineno}: {name} at 0x{addr:08X} is outside the host-function range "
                           f"0x{HOST_RANGE[0]:08X}-0x{HOST_RANGE[1] - 1:08X} or not 16-aligned")
        table[name] = addr
    if len(set(table.values())) != len(table):
        raise GenError(f"{path}: an address is allocated twice")
    return table


def read_address_index(path):
    """The game's address index (name, vram, kind, note): returns the address
    of every name and the function names at each address."""
    by_name, by_addr = {}, {}
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except OSError as e:
        raise GenError(f"{path}: cannot read the address index: {e}")
    for lineno, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 2:
            raise GenError(f"{path}:{lineno}: expected name<TAB>address<TAB>kind")
        name = fields[0].strip()
        try:
            addr = parse_int(fields[1].strip())
        except ValueError:
            raise GenError(f"{path}:{lineno}: {fields[1].strip()!r} is not an address")
        if name in by_name:
            raise GenError(f"{path}:{lineno}: {name} is listed twice")
        by_name[name] = addr
        if len(fields) < 3 or fields[2].strip() == "function":
            by_addr.setdefault(addr, set()).add(name)
    return by_name, by_addr


def documented_problems(funcs, index):
    """Where defined functions disagree with the index: a listed name must sit
    at its address, and no function may take an address the index gives to a
    function of another name. Functions without a game address are skipped."""
    by_name, by_addr = index
    problems = []
    for f in funcs:
        addr = f["vram"]
        if addr is None or f["kind"] == "host":
            continue
        if f["name"] in by_name:
            if by_name[f["name"]] != addr:
                problems.append(f"{f['name']}: defined at 0x{addr:08X}, documented at 0x{by_name[f['name']]:08X}")
        elif addr in by_addr:
            problems.append(f"{f['name']}: 0x{addr:08X} is documented as {', '.join(sorted(by_addr[addr]))}")
    return problems


def build(funcs, host_addresses):
    names = {}
    for f in funcs:
        if f["name"] in names:
            raise GenError(f"{f['where']}: {f['name']} is already defined at {names[f['name']]['where']}")
        names[f["name"]] = f
    for f in funcs:
        if f["kind"] == "host":
            if f["name"] not in host_addresses:
                raise GenError(f"{f['where']}: {f['name']} has no address in the host-function table")
            f["vram"] = host_addresses[f["name"]]
    for name in host_addresses:
        if name not in names or names[name]["kind"] != "host":
            raise GenError(f"host-function table allocates {name}, which no HOST_FUNC defines")

    by_addr = {}
    for f in funcs:
        if f["vram"] in by_addr:
            other = by_addr[f["vram"]]
            raise GenError(f"{f['where']}: {f['name']} and {other['name']} ({other['where']}) "
                           f"share address 0x{f['vram']:08X}")
        by_addr[f["vram"]] = f

    sections = [[] for _ in SECTIONS]
    host = []
    for f in funcs:
        if f["kind"] == "host":
            host.append(f)
            continue
        for i, (_, ram, _, code_end, _) in enumerate(SECTIONS):
            if ram <= f["vram"] < code_end:
                sections[i].append(f)
                break
        else:
            if HOST_RANGE[0] <= f["vram"] < HOST_RANGE[1]:
                raise GenError(f"{f['where']}: 0x{f['vram']:08X} is in the host-function range; use HOST_FUNC")
            raise GenError(f"{f['where']}: 0x{f['vram']:08X} ({f['name']}) is outside the game's code")
        if f["vram"] % 4:
            raise GenError(f"{f['where']}: 0x{f['vram']:08X} is not word-aligned")

    for i, funcs_in in enumerate(sections):
        code_end = SECTIONS[i][3]
        funcs_in.sort(key=lambda f: f["vram"])
        for j, f in enumerate(funcs_in):
            nxt = funcs_in[j + 1]["vram"] if j + 1 < len(funcs_in) else code_end
            if f["kind"] == "runtime":
                f["size"] = 0
            elif f["size"] is None:
                f["size"] = nxt - f["vram"]
            elif f["vram"] + f["size"] > nxt:
                raise GenError(f"{f['where']}: {f['name']} (0x{f['vram']:08X}, size 0x{f['size']:X}) "
                               f"overlaps the next function at 0x{nxt:08X}")
    host.sort(key=lambda f: f["vram"])
    return sections, host


def write_cpp(path, sections, host, all_funcs):
    out = []
    out.append("// Generated by tools/gen_section_table.py from the game-function definitions. Do not edit.")
    out.append('#include "recomp/overlays.hpp"')
    out.append('#include "recomp/sections.h"')
    out.append("")
    out.append('extern "C" {')
    for f in sorted(all_funcs, key=lambda f: f["name"]):
        out.append(f"void {f['name']}(uint8_t* rdram, recomp_context* ctx);")
    out.append("}")
    out.append("")
    for i, funcs_in in enumerate(sections):
        array = SECTIONS[i][4]
        if not funcs_in:
            continue
        out.append(f"static FuncEntry {array}[] = {{")
        for f in funcs_in:
            out.append(f"    {{ {f['name']}, 0x{f['vram'] - SECTIONS[i][1]:X}, 0x{f['size']:X} }},")
        out.append("};")
        out.append("")
    out.append("static SectionTableEntry section_table[] = {")
    for i, (rom, ram, size, _, array) in enumerate(SECTIONS):
        funcs_ref = array if sections[i] else "nullptr"
        out.append(f"    {{ 0x{rom:X}, 0x{ram:X}, 0x{size:X}, {funcs_ref}, {len(sections[i])}, nullptr, 0, {i} }},")
    out.append("};")
    out.append("")
    out.append("static int32_t overlay_sections_by_index[] = { -1 };")
    out.append("")
    def table(type_name, name, rows):
        # A static array of the rows, or a null pointer of its type for none.
        if rows:
            out.append(f"static const {type_name} {name}[] = {{")
            out.extend(rows)
            out.append("};")
        else:
            out.append(f"static const {type_name}* const {name} = nullptr;")

    table("HostFunctionEntry", "host_functions",
          [f"    {{ 0x{f['vram']:08X}, {f['name']}, \"{f['name']}\" }}," for f in host])
    named = sorted(all_funcs, key=lambda f: f["vram"])
    table("FunctionName", "function_names", [f"    {{ {f['name']}, \"{f['name']}\" }}," for f in named])
    altered = sorted(f["vram"] for f in all_funcs if f["kind"] in ("altered", "runtime", "host"))
    table("uint32_t", "altered_functions", [f"    0x{v:08X}," for v in altered])
    out.append("")
    out.append("namespace drimzel {")
    out.append("")
    out.append("void register_cartridge_code_tables();")
    out.append("")
    out.append("void register_game_sections() {")
    out.append(f"    overlay_section_table_data_t sections{{ section_table, {len(SECTIONS)}, {len(SECTIONS)} }};")
    out.append("    overlays_by_index_t overlays{ overlay_sections_by_index, 1 };")
    out.append("    recomp::overlays::register_overlays(sections, overlays);")
    out.append(f"    recomp::overlays::register_host_functions({{ host_functions, {len(host)} }});")
    out.append(f"    recomp::overlays::register_function_names({{ function_names, {len(named)} }});")
    out.append(f"    recomp::overlays::register_altered_functions({{ altered_functions, {len(altered)} }});")
    out.append("    register_cartridge_code_tables();")
    out.append("}")
    out.append("")
    out.append("} // namespace drimzel")
    write_if_changed(path, "\n".join(out) + "\n")


def write_manifest(path, sections, host):
    lines = ["# name\tvram\tkind\tsize"]
    for funcs_in in sections:
        for f in funcs_in:
            lines.append(f"{f['name']}\t0x{f['vram']:08X}\t{f['kind']}\t0x{f['size']:X}")
    for f in host:
        lines.append(f"{f['name']}\t0x{f['vram']:08X}\thost\t0x0")
    write_if_changed(path, "\n".join(lines) + "\n")


def write_if_changed(path, text):
    p = Path(path)
    if p.exists() and p.read_text(encoding="utf-8") == text:
        return
    p.parent.mkdir(parents=True, exist_ok=True)
    tmp = p.with_suffix(p.suffix + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(p)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--host-addresses", required=True)
    ap.add_argument("--address-index", help="the game's address index the definitions must agree with")
    ap.add_argument("--out-cpp", required=True)
    ap.add_argument("--out-manifest", required=True)
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args(argv)
    try:
        funcs = scan(args.sources)
        sections, host = build(funcs, read_host_addresses(args.host_addresses))
        if args.address_index:
            problems = documented_problems(funcs, read_address_index(args.address_index))
            if problems:
                raise GenError("definitions disagree with the address index:\n  " + "\n  ".join(problems))
        write_cpp(args.out_cpp, sections, host, funcs)
        write_manifest(args.out_manifest, sections, host)
    except GenError as e:
        print(f"gen_section_table: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
