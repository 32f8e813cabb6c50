#!/usr/bin/env python3
"""Disassembles MIPS words with the cross binutils' objdump as the decoder's
reference.

Every primary opcode, SPECIAL function, REGIMM selector, coprocessor-0 and
coprocessor-1 format and function, and branch-on-condition selector is
combined with random fields (each other field random or zero, so both clean
and malformed encodings occur). Writes one line per word:
    word<TAB>address<TAB>mnemonic<TAB>operands
"""
import random
import struct
import subprocess
import sys
import tempfile

BASE = 0x80000000
SAMPLES = 48


def field_words(rng, fixed_mask, fixed_bits):
    """Words with the fixed bits set and every other field random or zero."""
    fields = [(21, 0x1F), (16, 0x1F), (11, 0x1F), (6, 0x1F), (0, 0x3F)]
    out = []
    for _ in range(SAMPLES):
        word = 0
        for shift, mask in fields:
            if rng.random() < 0.5:
                word |= rng.randrange(mask + 1) << shift
        out.append((word & ~fixed_mask & 0xFFFFFFFF) | fixed_bits)
    return out


def all_words(rng):
    words = [0x00000000, 0x10000000, 0x1000FFFF, 0x00041023, 0x00000040]
    for op in range(64):
        words += field_words(rng, 0xFC000000, op << 26)
    for fn in range(64):
        words += field_words(rng, 0xFC00003F, fn)
    for sel in range(32):
        words += field_words(rng, 0xFC1F0000, (1 << 26) | (sel << 16))
    for cop in (0x10, 0x11, 0x12):
        for fmt in range(32):
            words += field_words(rng, 0xFFE00000, (cop << 26) | (fmt << 21))
    for fn in range(64):
        words += field_words(rng, 0xFFE0003F, (0x10 << 26) | (0x10 << 21) | fn)
    for fmt in (16, 17, 20, 21):
        for fn in range(64):
            words += field_words(rng, 0xFFE0003F, (0x11 << 26) | (fmt << 21) | fn)
    for sel in range(32):
        words += field_words(rng, 0xFFFF0000, (0x11 << 26) | (8 << 21) | (sel << 16))
    return words


def main():
    objdump, out_path = sys.argv[1], sys.argv[2]
    rng = random.Random(0x4300)
    words = all_words(rng)
    with tempfile.NamedTemporaryFile(suffix=".bin") as blob:
        blob.write(b"".join(struct.pack(">I", w) for w in words))
        blob.flush()
        text = subprocess.run(
            [objdump, "-D", "-z", "-b", "binary", "-m", "mips:4300", "-EB", "-M", "no-aliases",
             "--adjust-vma=0x%08x" % BASE, blob.name],
            check=True, capture_output=True, text=True).stdout
    lines = []
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) < 3 or not parts[0].strip().endswith(":"):
            continue
        address = int(parts[0].strip()[:-1], 16)
        word = int(parts[1].strip(), 16)
        mnemonic = parts[2].strip()
        operands = parts[3].strip() if len(parts) > 3 else ""
        lines.append("%08x\t%08x\t%s\t%s\n" % (word, address, mnemonic, operands))
    if len(lines) != len(words):
        sys.exit("objdump listed %d of %d words" % (len(lines), len(words)))
    with open(out_path, "w") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
