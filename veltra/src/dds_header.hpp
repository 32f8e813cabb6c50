#pragma once

// The header of a DDS file: the 4-byte magic, the 124-byte header and, when
// its pixel format's FourCC is "DX10", the 20-byte extension. Legacy files
// name their format by FourCC (DXT1 to DXT5, ATI1/ATI2, BC4U/BC4S/BC5U/BC5S,
// and the numeric float and 16-bit formats) or, uncompressed, by the channel
// masks of RGBA, BGRA and 8-bit luminance layouts.

#include <cstdint>

namespace Veltra {

struct DDSHeader {
    enum class Type : uint32_t { Unknown, Texture1D, Texture2D, Texture3D, Cubemap };

    // The DXGI format number; 0 when the file names none this reader knows.
    uint32_t dxgiFormat = 0;
    Type type = Type::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    // A count of 0 in the file reads as 1.
    uint32_t mipCount = 1;
    uint32_t arraySize = 1;
    // Bits per texel, or per block for the block-compressed formats.
    uint32_t bitsPerPixelOrBlock = 0;
    // Texels along a side of a block: 4 when block-compressed, else 1.
    uint32_t blockWidth = 1;
    uint32_t blockHeight = 1;
    // Bytes before the first level's data.
    uint32_t headerSize = 0;
};

// False when the bytes are shorter than the header they announce, the magic
// or a size field is wrong, or the format is not one of the above.
bool decodeDDSHeader(const uint8_t* bytes, uint64_t byteCount, DDSHeader& header);

// The bits of a texel or block of a DXGI format; 0 for formats not known.
uint32_t dxgiBitsPerPixelOrBlock(uint32_t dxgiFormat);
bool dxgiIsBlockCompressed(uint32_t dxgiFormat);

} // namespace Veltra
