#!/usr/bin/env python3
"""States how a module's images are accessed, where glslc's HLSL front end cannot.

usage: spirv_image_access.py <in.spv> <out.spv>

Non-uniform indices. An index into an array of images that a shader computes
per invocation (the raster programs' tile textures) differs between the
pixels of a quad or a wave, and a GPU that runs them together reads one
descriptor for all of them unless the image is decorated NonUniform; HLSL's
NonUniformResourceIndex does not exist in glslc. For every access chain
into a UniformConstant array of images or sampled images whose index is not
a constant, the chain, the image loaded through it and the images and
sampled images made from that are decorated NonUniform, with the capability
ShaderNonUniform, the <kind>ArrayNonUniformIndexing capability of the array
and the extension SPV_EXT_descriptor_indexing.

Storage formats. glslc declares every storage image and storage texel
buffer with the format of its element type (Rgba32f for float4, R32f,
R32ui), whatever is bound; a format that differs from the view's is
undefined. A storage image or texel buffer that the module only writes (no
OpImageRead, no texel pointer) is declared with the Unknown format instead,
with the capability StorageImageWriteWithoutFormat, so it takes any bound
format; one that is read keeps the format its source declares
([[spv::format_<name>]]), which must be the bound one.

A module with neither is copied as it is.
"""
import struct
import sys

OP_EXTENSION = 10
OP_CAPABILITY = 17
OP_TYPE_IMAGE = 25
OP_TYPE_SAMPLED_IMAGE = 27
OP_TYPE_ARRAY = 28
OP_TYPE_RUNTIME_ARRAY = 29
OP_TYPE_POINTER = 32
OP_CONSTANT = 43
OP_VARIABLE = 59
OP_IMAGE_TEXEL_POINTER = 60
OP_LOAD = 61
OP_ACCESS_CHAIN = 65
OP_IN_BOUNDS_ACCESS_CHAIN = 66
OP_DECORATE = 71
OP_MEMBER_DECORATE = 72
OP_COPY_OBJECT = 83
OP_SAMPLED_IMAGE = 86
OP_IMAGE_READ = 98
OP_IMAGE = 100
STORAGE_UNIFORM_CONSTANT = 0
DECORATION_NON_UNIFORM = 5300
DIM_BUFFER = 5
FORMAT_UNKNOWN = 0

CAPABILITY_STORAGE_IMAGE_WRITE_WITHOUT_FORMAT = 56
CAPABILITY_SHADER_NON_UNIFORM = 5301
CAPABILITY_SAMPLED_IMAGE_ARRAY = 5307
CAPABILITY_STORAGE_IMAGE_ARRAY = 5309
CAPABILITY_UNIFORM_TEXEL_BUFFER_ARRAY = 5311
CAPABILITY_STORAGE_TEXEL_BUFFER_ARRAY = 5312
EXTENSION = "SPV_EXT_descriptor_indexing"


def string_words(text):
    data = text.encode() + b"\0"
    data += b"\0" * (-len(data) % 4)
    return list(struct.unpack(f"<{len(data) // 4}I", data))


class Module:
    def __init__(self, source, data):
        if len(data) < 20 or len(data) % 4 != 0 or data[:4] != bytes([0x03, 0x02, 0x23, 0x07]):
            sys.exit(f"{source}: not a little-endian SPIR-V module")
        self.source = source
        self.words = list(struct.unpack(f"<{len(data) // 4}I", data))
        self.instructions = []  # (first word, word count, opcode)
        at = 5
        while at < len(self.words):
            count = self.words[at] >> 16
            if count == 0 or at + count > len(self.words):
                sys.exit(f"{source}: malformed instruction at word {at}")
            self.instructions.append((at, count, self.words[at] & 0xFFFF))
            at += count

    def of(self, *ops):
        return [(i, n, op) for i, n, op in self.instructions if op in ops]


def non_uniform_accesses(module):
    """The ids to decorate NonUniform and the capabilities they need."""
    w = module.words
    images = {}  # image type id -> (dim, sampled)
    sampled_images = {}  # sampled image type id -> image type id
    arrays = {}  # array type id -> element type id
    pointers = {}  # UniformConstant pointer type id -> pointee type id
    constants = {w[i + 2] for i, n, op in module.of(OP_CONSTANT)}
    array_variables = {}  # variable id -> element image type id
    for i, n, op in module.instructions:
        if op == OP_TYPE_IMAGE:
            images[w[i + 1]] = (w[i + 3], w[i + 7])
        elif op == OP_TYPE_SAMPLED_IMAGE:
            sampled_images[w[i + 1]] = w[i + 2]
        elif op in (OP_TYPE_ARRAY, OP_TYPE_RUNTIME_ARRAY):
            arrays[w[i + 1]] = w[i + 2]
        elif op == OP_TYPE_POINTER and w[i + 2] == STORAGE_UNIFORM_CONSTANT:
            pointers[w[i + 1]] = w[i + 3]
        elif op == OP_VARIABLE and w[i + 3] == STORAGE_UNIFORM_CONSTANT:
            element = arrays.get(pointers.get(w[i + 1]))
            element = sampled_images.get(element, element)
            if element in images:
                array_variables[w[i + 2]] = element

    marked = {}  # result id -> None, in instruction order
    capabilities = set()
    for i, n, op in module.instructions:
        if op in (OP_ACCESS_CHAIN, OP_IN_BOUNDS_ACCESS_CHAIN) and n >= 5 and w[i + 3] in array_variables:
            if w[i + 4] in constants:
                continue
            marked[w[i + 2]] = None
            dim, sampled = images[array_variables[w[i + 3]]]
            if dim == DIM_BUFFER:
                capabilities.add(CAPABILITY_STORAGE_TEXEL_BUFFER_ARRAY if sampled == 2 else
                                 CAPABILITY_UNIFORM_TEXEL_BUFFER_ARRAY)
            else:
                capabilities.add(CAPABILITY_STORAGE_IMAGE_ARRAY if sampled == 2 else CAPABILITY_SAMPLED_IMAGE_ARRAY)
        elif op in (OP_LOAD, OP_COPY_OBJECT, OP_IMAGE, OP_SAMPLED_IMAGE) and w[i + 3] in marked:
            marked[w[i + 2]] = None
    if marked:
        capabilities.add(CAPABILITY_SHADER_NON_UNIFORM)
    return list(marked), capabilities


def unformat_write_only_images(module):
    """Sets the format of every write-only storage image type to Unknown.

    Returns whether any changed. A type shared by a read image and a
    write-only one keeps its format (the read one needs it)."""
    w = module.words
    image_types = {w[i + 1]: i for i, n, op in module.of(OP_TYPE_IMAGE) if w[i + 7] == 2}
    pointers = {w[i + 1]: w[i + 3] for i, n, op in module.of(OP_TYPE_POINTER)
                if w[i + 2] == STORAGE_UNIFORM_CONSTANT and w[i + 3] in image_types}
    variables = {w[i + 2]: pointers[w[i + 1]] for i, n, op in module.of(OP_VARIABLE) if w[i + 1] in pointers}
    loads = {w[i + 2]: w[i + 3] for i, n, op in module.of(OP_LOAD, OP_COPY_OBJECT) if w[i + 3] in variables}
    read_types = set()
    for i, n, op in module.of(OP_IMAGE_READ, OP_IMAGE_TEXEL_POINTER):
        image = w[i + 3]
        variable = loads.get(image, image)
        if variable in variables:
            read_types.add(variables[variable])
    changed = False
    for type_id in set(variables.values()) - read_types:
        at = image_types[type_id]
        if w[at + 8] != FORMAT_UNKNOWN:
            w[at + 8] = FORMAT_UNKNOWN
            changed = True
    return changed


def main():
    source, target = sys.argv[1:3]
    with open(source, "rb") as f:
        module = Module(source, f.read())
    marked, capabilities = non_uniform_accesses(module)
    if unformat_write_only_images(module):
        capabilities.add(CAPABILITY_STORAGE_IMAGE_WRITE_WITHOUT_FORMAT)
    w = module.words

    if marked:
        decorations = [i + n for i, n, op in module.of(OP_DECORATE, OP_MEMBER_DECORATE)]
        if not decorations:
            sys.exit(f"{source}: no decorations to place the NonUniform ones after")
        added = []
        for result in marked:
            added += [(3 << 16) | OP_DECORATE, result, DECORATION_NON_UNIFORM]
        at = max(decorations)
        w[at:at] = added
    if capabilities:
        present = {w[i + 1] for i, n, op in module.of(OP_CAPABILITY)}
        header = []
        for capability in sorted(capabilities - present):
            header += [(2 << 16) | OP_CAPABILITY, capability]
        name = string_words(EXTENSION)
        if marked and not any(w[i + 1:i + n] == name for i, n, op in module.of(OP_EXTENSION)):
            header += [((1 + len(name)) << 16) | OP_EXTENSION] + name
        at = max(i + n for i, n, op in module.of(OP_CAPABILITY))
        w[at:at] = header

    with open(target, "wb") as f:
        f.write(struct.pack(f"<{len(w)}I", *w))


if __name__ == "__main__":
    main()
