#!/usr/bin/env python3
"""Moves a pixel stage's second colour output to the first one's blend input.

usage: spirv_dual_source.py <in.spv> <out.spv>

glslc's HLSL front end has no way to give an output the Index decoration,
so SV_TARGET1 comes out at location 1. For dual-source blending both colours
go to location 0, the second with Index 1: the output variable decorated
Location 1 gets Location 0 and an added Index 1. Fails on a module without
exactly one such output.
"""
import struct
import sys

OP_DECORATE = 71
OP_VARIABLE = 59
STORAGE_OUTPUT = 3
DECORATION_LOCATION = 30
DECORATION_INDEX = 32


def main():
    source, target = sys.argv[1:3]
    with open(source, "rb") as f:
        data = f.read()
    if len(data) < 20 or len(data) % 4 != 0 or data[:4] != bytes([0x03, 0x02, 0x23, 0x07]):
        sys.exit(f"{source}: not a little-endian SPIR-V module")
    words = list(struct.unpack(f"<{len(data) // 4}I", data))

    instructions = []  # (first word, word count)
    at = 5
    while at < len(words):
        count = words[at] >> 16
        if count == 0:
            sys.exit(f"{source}: instruction of zero words at word {at}")
        instructions.append((at, count))
        at += count

    outputs = {words[i + 2] for i, n in instructions if words[i] & 0xFFFF == OP_VARIABLE and words[i + 3] == STORAGE_OUTPUT}
    second = [i for i, n in instructions
              if words[i] & 0xFFFF == OP_DECORATE and n == 4 and words[i + 1] in outputs
              and words[i + 2] == DECORATION_LOCATION and words[i + 3] == 1]
    if len(second) != 1:
        sys.exit(f"{source}: expected one output at location 1, found {len(second)}")
    at = second[0]
    words[at + 3] = 0
    words[at + 4:at + 4] = [(4 << 16) | OP_DECORATE, words[at + 1], DECORATION_INDEX, 1]

    with open(target, "wb") as f:
        f.write(struct.pack(f"<{len(words)}I", *words))


if __name__ == "__main__":
    main()
