/*
 * Decodes the start of a DDS file into a DDSHeader and derives the block size and bit count of its
 * DXGI format. decodeDDSHeader checks the magic and the size fields, then takes the format from
 * the 20-byte extension, the FourCC table or the channel masks. The three paths end in the same
 * bit-count lookup, which rejects formats it does not know, so a 0 left by a failed match becomes
 * a false result. Multi-byte fields go through readU32, in little-endian order.
 */
#include "dds_header.hpp"

#include <cstring>

namespace Veltra {

namespace {

// Puts the first character in the lowest byte, as readU32 does with file bytes, so the results
// compare directly.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t DDSMagic = fourCC('D', 'D', 'S', ' ');
constexpr uint32_t HeaderBytes = 124;
constexpr uint32_t PixelFormatBytes = 32;
constexpr uint32_t DX10Bytes = 20;

// Pixel format flags.
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;
// Second capability word.
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;
// Header flag of a meaningful depth.
constexpr uint32_t DDSD_DEPTH = 0x800000;
// DX10 extension: resource dimensions and the cube flag.
constexpr uint32_t DX10Texture1D = 2;
constexpr uint32_t DX10Texture2D = 3;
constexpr uint32_t DX10Texture3D = 4;
constexpr uint32_t DX10MiscTextureCube = 0x4;

// Assembles single bytes, so neither the host's byte order nor the pointer's alignment matters.
// The caller must have checked that four bytes are there.
uint32_t readU32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Maps one FourCC value to a DXGI format. DXT2 and DXT3 lead to the same number, so premultiplied
// alpha is not recorded.
struct FourCCFormat {
    uint32_t code;
    uint32_t dxgiFormat;
};

// The legacy FourCCs, including the numeric D3DFORMAT codes of the float
// and 16-bit formats that writers put in the FourCC field.
constexpr FourCCFormat FourCCFormats[] = {
    {fourCC('D', 'X', 'T', '1'), 71},
    {fourCC('D', 'X', 'T', '2'), 74},
    {fourCC('D', 'X', 'T', '3'), 74},
    {fourCC('D', 'X', 'T', '4'), 77},
    {fourCC('D', 'X', 'T', '5'), 77},
    {fourCC('A', 'T', 'I', '1'), 80},
    {fourCC('B', 'C', '4', 'U'), 80},
    {fourCC('B', 'C', '4', 'S'), 81},
    {fourCC('A', 'T', 'I', '2'), 83},
    {fourCC('B', 'C', '5', 'U'), 83},
    {fourCC('B', 'C', '5', 'S'), 84},
    {36, 11} /* A16B16G16R16 */,
    {110, 13} /* Q16W16V16U16 */,
    {111, 54} /* R16F */,
    {112, 34} /* G16R16F */,
    {113, 10} /* A16B16G16R16F */,
    {114, 41} /* R32F */,
    {115, 16} /* G32R32F */,
    {116, 2} /* A32B32G32R32F */,
};

// A file matches a row only when the bit count and all four masks are equal.
struct MaskFormat {
    uint32_t bits;
    uint32_t r, g, b, a;
    uint32_t dxgiFormat;
};

constexpr MaskFormat MaskFormats[] = {
    {32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 28}, // R8G8B8A8_UNORM
    {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 87}, // B8G8R8A8_UNORM
    {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00000000, 88}, // B8G8R8X8_UNORM
    {32, 0x0000FFFF, 0xFFFF0000, 0x00000000, 0x00000000, 35}, // R16G16_UNORM
    {16, 0x0000F800, 0x000007E0, 0x0000001F, 0x00000000, 85}, // B5G6R5_UNORM
};

// Offsets count from the start of the 32-byte pixel format block. Returns 0 when nothing matches.
uint32_t formatFromMasks(const uint8_t* pixelFormat) {
    const uint32_t flags = readU32(pixelFormat + 4);
    const uint32_t bits = readU32(pixelFormat + 12);
    const uint32_t r = readU32(pixelFormat + 16);
    const uint32_t g = readU32(pixelFormat + 20);
    const uint32_t b = readU32(pixelFormat + 24);
    // Without the alpha flag the alpha mask is ignored and taken as 0, so a 32-bit BGRA layout
    // lacking that flag matches 88 instead of 87.
    const uint32_t a = (flags & DDPF_ALPHAPIXELS) != 0 ? readU32(pixelFormat + 28) : 0;
    if ((flags & DDPF_LUMINANCE) != 0) {
        if (bits == 8 && r == 0xFF && a == 0) {
            return 61; // R8_UNORM
        }
        if (bits == 16 && r == 0xFFFF && a == 0) {
            return 56; // R16_UNORM
        }
        if (bits == 16 && r == 0xFF && a == 0xFF00) {
            return 49; // R8G8_UNORM
        }
        return 0;
    }
    if ((flags & DDPF_RGB) == 0) {
        return 0;
    }
    for (const MaskFormat& format : MaskFormats) {
        if (format.bits == bits && format.r == r && format.g == g && format.b == b && format.a == a) {
            return format.dxgiFormat;
        }
    }
    return 0;
}

} // namespace

// The tests run in ascending order, so a range needs just its upper bound, and the order must be
// kept. Format 71 passes 69 and stops at 72: 64 bits, or 8 bytes for a 4x4 block.
uint32_t dxgiBitsPerPixelOrBlock(uint32_t format) {
    if (format == 0 || format > 115) {
        return 0;
    }
    if (format <= 4) return 128;
    if (format <= 8) return 96;
    if (format <= 22) return 64;
    if (format <= 47) return 32;
    if (format <= 59) return 16;
    if (format <= 65) return 8;
    if (format == 66) return 1;
    if (format <= 69) return 32;
    if (format <= 72) return 64;
    if (format <= 78) return 128;
    if (format <= 81) return 64;
    if (format <= 84) return 128;
    if (format <= 86) return 16;
    if (format <= 93) return 32;
    if (format <= 99) return 128;
    return 0;
}

bool dxgiIsBlockCompressed(uint32_t format) { return (format >= 70 && format <= 84) || (format >= 94 && format <= 99); }

bool decodeDDSHeader(const uint8_t* bytes, uint64_t byteCount, DDSHeader& header) {
    // Clears what an earlier call left. A later failure still leaves the fields read so far, so
    // callers must go by the return value.
    header = {};
    // The length is tested before the first read, and 128 bytes cover the offsets used below
    // outside the extension.
    if (bytes == nullptr || byteCount < 4 + HeaderBytes || readU32(bytes) != DDSMagic) {
        return false;
    }
    const uint8_t* h = bytes + 4;
    const uint8_t* pixelFormat = h + 72;
    if (readU32(h) != HeaderBytes || readU32(pixelFormat) != PixelFormatBytes) {
        return false;
    }
    const uint32_t flags = readU32(h + 4);
    header.height = readU32(h + 8);
    header.width = readU32(h + 12);
    const uint32_t depth = readU32(h + 20);
    const uint32_t mipCount = readU32(h + 24);
    header.mipCount = mipCount == 0 ? 1 : mipCount;
    const uint32_t caps2 = readU32(h + 108);
    header.headerSize = 4 + HeaderBytes;

    const uint32_t formatFlags = readU32(pixelFormat + 4);
    const uint32_t code = readU32(pixelFormat + 8);
    if ((formatFlags & DDPF_FOURCC) != 0 && code == fourCC('D', 'X', '1', '0')) {
        // The extension follows the first 128 bytes, so a file that announces it needs at least
        // 148.
        if (byteCount < 4 + HeaderBytes + DX10Bytes) {
            return false;
        }
        const uint8_t* dx10 = h + HeaderBytes;
        header.dxgiFormat = readU32(dx10);
        const uint32_t dimension = readU32(dx10 + 4);
        const uint32_t miscFlag = readU32(dx10 + 8);
        const uint32_t arraySize = readU32(dx10 + 12);
        header.arraySize = arraySize == 0 ? 1 : arraySize;
        header.headerSize += DX10Bytes;
        switch (dimension) {
        case DX10Texture1D:
            header.type = DDSHeader::Type::Texture1D;
            break;
        case DX10Texture2D:
            header.type = (miscFlag & DX10MiscTextureCube) != 0 ? DDSHeader::Type::Cubemap : DDSHeader::Type::Texture2D;
            break;
        case DX10Texture3D:
            header.type = DDSHeader::Type::Texture3D;
            // The extension fields read here include no depth, so the main header's value serves,
            // with 0 read as 1.
            header.depth = depth == 0 ? 1 : depth;
            break;
        default:
            return false;
        }
    } else {
        if ((formatFlags & DDPF_FOURCC) != 0) {
            // A FourCC absent from the table leaves dxgiFormat at 0.
            for (const FourCCFormat& format : FourCCFormats) {
                if (format.code == code) {
                    header.dxgiFormat = format.dxgiFormat;
                    break;
                }
            }
        } else {
            header.dxgiFormat = formatFromMasks(pixelFormat);
        }
        // The cube bit wins over the volume bit. A file without the volume bit still counts as 3D
        // when the depth flag is set and the depth exceeds 1. arraySize stays 1 on this path.
        if ((caps2 & DDSCAPS2_CUBEMAP) != 0) {
            header.type = DDSHeader::Type::Cubemap;
        } else if ((caps2 & DDSCAPS2_VOLUME) != 0 || ((flags & DDSD_DEPTH) != 0 && depth > 1)) {
            header.type = DDSHeader::Type::Texture3D;
            header.depth = depth == 0 ? 1 : depth;
        } else {
            header.type = DDSHeader::Type::Texture2D;
        }
    }

    header.bitsPerPixelOrBlock = dxgiBitsPerPixelOrBlock(header.dxgiFormat);
    if (header.bitsPerPixelOrBlock == 0) {
        return false;
    }
    if (dxgiIsBlockCompressed(header.dxgiFormat)) {
        header.blockWidth = 4;
        header.blockHeight = 4;
    }
    return true;
}

} // namespace Veltra
