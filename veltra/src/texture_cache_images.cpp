// Replacement images of the texture cache: DDS and PNG files, the DXGI to
// render format table and the packs' low-mip cache files.

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "dds_header.hpp"
#include "drimzel/log.hpp"
#include "veltra/texture_cache.hpp"

// The PNG decoder is compiled here with its functions private to this file,
// so that its dimension limit is the cache's own.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wduplicated-branches"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace Veltra {

namespace {

using pelvrin::RenderBuffer;
using pelvrin::RenderFormat;

static_assert(TextureCache::maxReplacementSide == STBI_MAX_DIMENSIONS);

constexpr uint32_t DDSMagic = 0x20534444;
constexpr uint32_t PNGMagic = 0x474E5089;
constexpr uint32_t LowMipMagic = 0x434D4F4C; // "LOMC"
constexpr uint32_t LowMipVersion = 3;
constexpr uint64_t LowMipRecordHeaderBytes = 28;

constexpr uint64_t align256(uint64_t x) { return (x + 255) & ~uint64_t(255); }
constexpr uint64_t align512(uint64_t x) { return (x + 511) & ~uint64_t(511); }
constexpr uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

uint32_t readU32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint32_t levelSide(uint32_t side, uint32_t level) { return std::max<uint32_t>(1, level < 32 ? side >> level : 0); }

// The largest side a replacement may have on this device.
uint32_t maxSide(const pelvrin::RenderDevice* device) {
    const uint64_t deviceMax = device->getCapabilities().maxTextureSize;
    return deviceMax == 0 ? TextureCache::maxReplacementSide
                          : uint32_t(std::min<uint64_t>(deviceMax, TextureCache::maxReplacementSide));
}

// The number of levels a texture of width x height can have.
uint32_t maxMipLevels(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1) {
        levels++;
    }
    return levels;
}

bool isBlockCompressed(RenderFormat format) {
    return format >= RenderFormat::BC1_TYPELESS && format <= RenderFormat::BC7_UNORM_SRGB;
}

// Formats whose texels are integers or depths: the renderer samples a
// pack's images through float samplers with linear filtering, which such an
// image cannot take.
bool isIntegerOrDepth(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32G32B32A32_UINT:
    case RenderFormat::R32G32B32A32_SINT:
    case RenderFormat::R32G32B32_UINT:
    case RenderFormat::R32G32B32_SINT:
    case RenderFormat::R16G16B16A16_UINT:
    case RenderFormat::R16G16B16A16_SINT:
    case RenderFormat::R32G32_UINT:
    case RenderFormat::R32G32_SINT:
    case RenderFormat::R8G8B8A8_UINT:
    case RenderFormat::R8G8B8A8_SINT:
    case RenderFormat::R16G16_UINT:
    case RenderFormat::R16G16_SINT:
    case RenderFormat::D32_FLOAT:
    case RenderFormat::D32_FLOAT_S8_UINT:
    case RenderFormat::R32_UINT:
    case RenderFormat::R32_SINT:
    case RenderFormat::R8G8_UINT:
    case RenderFormat::R8G8_SINT:
    case RenderFormat::D16_UNORM:
    case RenderFormat::R16_UINT:
    case RenderFormat::R16_SINT:
    case RenderFormat::R8_UINT:
    case RenderFormat::R8_SINT:
        return true;
    default:
        return false;
    }
}

// Whether a pack image of the DXGI format can be sampled as the renderer
// samples every texture; one line naming the image when not.
bool sampleable(const pelvrin::RenderDevice* device, RenderFormat format, uint32_t dxgiFormat, std::string_view name) {
    const char* reason = isIntegerOrDepth(format)                      ? "is an integer or depth format"
                         : !device->isLinearFilteringSupported(format) ? "cannot be filtered linearly on this device"
                                                                       : nullptr;
    if (reason == nullptr) {
        return true;
    }
    drimzel::log::warning(drimzel::log::render,
                          "Texture pack image \"%.*s\" refused: its DXGI format %u %s, and textures are sampled "
                          "filtered.",
                          int(name.size()), name.data(), dxgiFormat, reason);
    return false;
}

std::unique_ptr<pelvrin::RenderTexture> create2D(pelvrin::RenderDevice* device, uint32_t width, uint32_t height,
                                                 uint32_t mipLevels, RenderFormat format,
                                                 pelvrin::RenderTextureDimension dimension) {
    pelvrin::RenderTextureDesc desc;
    desc.dimension = dimension;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = mipLevels;
    desc.arraySize = 1;
    desc.format = format;
    std::unique_ptr<pelvrin::RenderTexture> texture = device->createTexture(desc);
    if (texture != nullptr && texture->isEmpty()) {
        texture.reset();
    }
    return texture;
}

// An upload-heap buffer of size bytes into owner; false when it could not
// be made.
bool createUploadBuffer(pelvrin::RenderDevice* device, pelvrin::RenderPool* pool, std::mutex* poolMutex, uint64_t size,
                        std::unique_ptr<RenderBuffer>& owner) {
    pelvrin::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = pelvrin::RenderHeapType::UPLOAD;
    if (pool != nullptr) {
        std::unique_lock<std::mutex> lock;
        if (poolMutex != nullptr) {
            lock = std::unique_lock(*poolMutex);
        }
        owner = pool->createBuffer(desc);
    } else {
        owner = device->createBuffer(desc);
    }
    if (owner != nullptr && owner->isEmpty()) {
        owner.reset();
    }
    return owner != nullptr;
}

// The upload buffer's memory; null, with a line naming what is refused,
// when the back end could not map it (it has printed why). The buffer is
// then let go.
uint8_t* mapUpload(std::unique_ptr<RenderBuffer>& owner, const std::string& refused) {
    auto* mapped = static_cast<uint8_t*>(owner->map(0, nullptr));
    if (mapped == nullptr) {
        drimzel::log::warning(drimzel::log::render, "%s refused: its upload buffer could not be mapped.",
                              refused.c_str());
        owner.reset();
    }
    return mapped;
}

std::string imageName(uint32_t width, uint32_t height) {
    return "Replacement image of " + std::to_string(width) + " x " + std::to_string(height);
}

void recordCopyDestinationBarrier(pelvrin::RenderCommandList* list, pelvrin::RenderTexture* texture) {
    const pelvrin::RenderTextureBarrier barrier{texture, pelvrin::RenderTextureLayout::COPY_DEST};
    list->barriers(pelvrin::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
}

pelvrin::RenderTextureCopyLocation subresource(const pelvrin::RenderTexture* texture, uint32_t level) {
    pelvrin::RenderTextureCopyLocation location;
    location.texture = texture;
    location.type = pelvrin::RenderTextureCopyType::SUBRESOURCE;
    location.subresource = {level, 0};
    return location;
}

pelvrin::RenderTextureCopyLocation footprint(const RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                             uint32_t height, uint32_t rowWidth, uint64_t offset) {
    pelvrin::RenderTextureCopyLocation location;
    location.buffer = buffer;
    location.type = pelvrin::RenderTextureCopyType::PLACED_FOOTPRINT;
    location.placedFootprint = {format, width, height, 1, rowWidth, offset};
    return location;
}

// DXGI numbers 1 to 99 to the render formats of the same name.
constexpr uint8_t RenderFormatTable[99] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, // 1-18
    0,  0,  0,  0,  0,  75, 0,  0,                                          // 19-26
    19, 20, 0,  21, 22, 23,                                                 // 27-32
    25, 26, 27, 28, 29, 30, 31, 32,                                         // 33-40
    34, 35, 36, 0,  0,  0,  0,                                              // 41-47
    37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,     // 48-64
    0,  0,  0,  0,  0,                                                      // 65-69
    54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68,             // 70-84
    0,  0,  24, 0,  0,  0,  0,  0,  0,                                      // 85-93
    69, 70, 71, 72, 73, 74,                                                 // 94-99
};

// stb_image grows its buffer to the length a chunk claims before it reads
// the chunk, so a few bytes that claim a gigabyte would have it allocate
// one. A chunk longer than the bytes left after its length and type is
// refused here; a file cut inside its last chunk still reaches stb_image.
// It also copies a first image-data chunk of no bytes into the buffer it
// has not made yet (a copy to a null pointer): such a file is refused too.
// And it makes its inflate buffer as large as the header's size asks before
// it inflates anything: a header whose pixels the image data could never
// hold (deflate gives at most 1032 bytes a byte) is refused, so a few bytes
// cannot claim hundreds of megabytes.
uint32_t readBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool pngChunksFit(const std::vector<uint8_t>& bytes) {
    uint64_t at = 8;
    bool imageData = false;
    uint64_t imageDataBytes = 0;
    uint64_t pixelBytes = 0; // the header's rows, without their filter bytes
    bool header = false;
    // The decoder reads the first header and stops at the end chunk: what
    // follows it (another header, more data) must not count.
    while (at + 8 <= bytes.size()) {
        const uint32_t length = readBigEndian32(&bytes[at]);
        if (length > bytes.size() - at - 8) {
            return false;
        }
        const uint8_t* type = &bytes[at + 4];
        if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 10 && !header) {
            header = true;
            const uint64_t width = readBigEndian32(type + 4);
            const uint64_t height = readBigEndian32(type + 8);
            const uint8_t depth = type[12];
            const uint8_t colorType = type[13];
            const uint64_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
            pixelBytes = height * ((width * channels * depth + 7) / 8);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!imageData && length == 0) {
                return false;
            }
            imageData = true;
            imageDataBytes += length;
        }
        at += 12 + uint64_t(length);
    }
    constexpr uint64_t maxInflateRatio = 1032;
    return pixelBytes <= maxInflateRatio * (imageDataBytes + 64);
}

} // namespace

RenderFormat TextureCache::toRenderFormat(uint32_t dxgiFormat) {
    if (dxgiFormat < 1 || dxgiFormat > 99) {
        return RenderFormat::UNKNOWN;
    }
    return RenderFormat(RenderFormatTable[dxgiFormat - 1]);
}

std::unique_ptr<Texture>
TextureCache::loadTextureFromBytes(pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list,
                                   const std::vector<uint8_t>& bytes, std::unique_ptr<RenderBuffer>& owner,
                                   pelvrin::RenderPool* pool, std::mutex* poolMutex, std::string_view name) {
    if (bytes.size() < 4) {
        return nullptr;
    }
    auto texture = std::make_unique<Texture>();
    const uint32_t magic = readU32(bytes.data());
    if (magic == DDSMagic) {
        if (!setDDS(texture.get(), device, list, bytes.data(), bytes.size(), owner, pool, poolMutex, name)) {
            return nullptr;
        }
        return texture;
    }
    if (magic != PNGMagic || bytes.size() > uint64_t(INT_MAX) || !pngChunksFit(bytes)) {
        return nullptr;
    }

    const int length = int(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0 || width <= 0 || height <= 0 ||
        uint32_t(width) > maxSide(device) || uint32_t(height) > maxSide(device)) {
        return nullptr;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (pixels == nullptr) {
        return nullptr;
    }
    const uint32_t rowPitch = uint32_t(width) * 4;
    const bool made = setRGBA32(texture.get(), device, list, pixels, uint64_t(rowPitch) * uint32_t(height),
                                uint32_t(width), uint32_t(height), rowPitch, owner, pool, poolMutex);
    stbi_image_free(pixels);
    if (!made) {
        return nullptr;
    }
    return texture;
}

bool TextureCache::setDDS(Texture* texture, pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list,
                          const uint8_t* bytes, uint64_t byteCount, std::unique_ptr<RenderBuffer>& owner,
                          pelvrin::RenderPool* pool, std::mutex* poolMutex, std::string_view name) {
    DDSHeader header;
    if (!decodeDDSHeader(bytes, byteCount, header)) {
        return false;
    }
    const RenderFormat format = toRenderFormat(header.dxgiFormat);
    if (format == RenderFormat::UNKNOWN || !sampleable(device, format, header.dxgiFormat, name) || header.width == 0 ||
        header.height == 0 || header.type == DDSHeader::Type::Cubemap || header.type == DDSHeader::Type::Texture3D ||
        header.type == DDSHeader::Type::Unknown || header.width > maxSide(device) || header.height > maxSide(device) ||
        header.mipCount > maxMipLevels(header.width, header.height)) {
        return false;
    }

    const uint32_t blockWidth = header.blockWidth;
    const uint32_t blockHeight = header.blockHeight;
    const uint32_t width = uint32_t(ceilDiv(header.width, blockWidth) * blockWidth);
    const uint32_t height = uint32_t(ceilDiv(header.height, blockHeight) * blockHeight);
    const uint32_t mipCount = header.mipCount;

    // Per level: where the file holds it, what one row of its blocks takes
    // there, and where it goes in the upload buffer. Rows and columns of the
    // rounded texture beyond the file's blocks stay zero.
    struct Level {
        uint64_t source = 0;
        uint64_t sourceRowBytes = 0;
        uint64_t sourceRows = 0;
        uint64_t offset = 0;
        uint64_t rowPitch = 0;
    };
    std::vector<Level> levels(mipCount);
    uint64_t source = header.headerSize;
    uint64_t end = 0;
    for (uint32_t i = 0; i < mipCount; i++) {
        Level& level = levels[i];
        const uint64_t fileBlocksAcross = ceilDiv(levelSide(header.width, i), blockWidth);
        const uint64_t blocksAcross = ceilDiv(levelSide(width, i), blockWidth);
        level.source = source;
        level.sourceRowBytes = (fileBlocksAcross * header.bitsPerPixelOrBlock + 7) / 8;
        level.sourceRows = ceilDiv(levelSide(header.height, i), blockHeight);
        level.offset = align512(end);
        level.rowPitch = align256(std::max(level.sourceRowBytes, (blocksAcross * header.bitsPerPixelOrBlock + 7) / 8));
        end = level.offset + level.rowPitch * ceilDiv(levelSide(height, i), blockHeight);
        source += (fileBlocksAcross * header.bitsPerPixelOrBlock * level.sourceRows) / 8;
    }
    if (source > byteCount) {
        return false;
    }

    const pelvrin::RenderTextureDimension dimension = header.type == DDSHeader::Type::Texture1D
                                                          ? pelvrin::RenderTextureDimension::TEXTURE_1D
                                                          : pelvrin::RenderTextureDimension::TEXTURE_2D;
    std::unique_ptr<pelvrin::RenderTexture> made = create2D(device, width, height, mipCount, format, dimension);
    if (made == nullptr || !createUploadBuffer(device, pool, poolMutex, end, owner)) {
        return false;
    }
    uint8_t* mapped = mapUpload(owner, imageName(header.width, header.height));
    if (mapped == nullptr) {
        return false;
    }
    texture->texture = std::move(made);
    texture->width = width;
    texture->height = height;
    texture->format = format;
    texture->mipmaps = mipCount;
    texture->memorySize = end;

    std::memset(mapped, 0, end);
    for (const Level& level : levels) {
        if (level.sourceRowBytes == level.rowPitch) {
            std::memcpy(mapped + level.offset, bytes + level.source, level.sourceRows * level.rowPitch);
            continue;
        }
        for (uint64_t row = 0; row < level.sourceRows; row++) {
            std::memcpy(mapped + level.offset + row * level.rowPitch, bytes + level.source + row * level.sourceRowBytes,
                        level.sourceRowBytes);
        }
    }
    owner->unmap(0, nullptr);

    recordCopyDestinationBarrier(list, texture->texture.get());
    const uint32_t formatSize = pelvrin::RenderFormatSize(format);
    for (uint32_t i = 0; i < mipCount; i++) {
        const uint32_t rowWidth = uint32_t(ceilDiv(levels[i].rowPitch, formatSize) * blockWidth);
        list->copyTextureRegion(
            subresource(texture->texture.get(), i),
            footprint(owner.get(), format, levelSide(width, i), levelSide(height, i), rowWidth, levels[i].offset), 0, 0,
            0, nullptr);
    }
    return true;
}

bool TextureCache::setRGBA32(Texture* texture, pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list,
                             const uint8_t* pixels, uint64_t byteCount, uint32_t width, uint32_t height,
                             uint32_t rowPitch, std::unique_ptr<RenderBuffer>& owner, pelvrin::RenderPool* pool,
                             std::mutex* poolMutex) {
    (void)byteCount;
    std::unique_ptr<pelvrin::RenderTexture> made =
        create2D(device, width, height, 1, RenderFormat::R8G8B8A8_UNORM, pelvrin::RenderTextureDimension::TEXTURE_2D);
    const uint64_t padded = align256(rowPitch);
    const uint64_t size = uint64_t(height) * padded;
    if (made == nullptr || !createUploadBuffer(device, pool, poolMutex, size, owner)) {
        return false;
    }
    uint8_t* mapped = mapUpload(owner, imageName(width, height));
    if (mapped == nullptr) {
        return false;
    }
    texture->texture = std::move(made);
    texture->format = RenderFormat::R8G8B8A8_UNORM;
    texture->width = width;
    texture->height = height;
    texture->mipmaps = 1;
    texture->memorySize = size;

    if (padded == rowPitch) {
        std::memcpy(mapped, pixels, size);
    } else {
        for (uint32_t row = 0; row < height; row++) {
            std::memcpy(mapped + row * padded, pixels + uint64_t(row) * rowPitch, rowPitch);
        }
    }
    owner->unmap(0, nullptr);

    recordCopyDestinationBarrier(list, texture->texture.get());
    list->copyTextureRegion(
        subresource(texture->texture.get(), 0),
        footprint(owner.get(), RenderFormat::R8G8B8A8_UNORM, width, height, uint32_t(padded / 4), 0), 0, 0, 0, nullptr);
    return true;
}

namespace {

// A low-mip cache file being read: the file and its upload buffer, where the
// reader is, and what the records read so far made.
struct LowMipCacheRead {
    pelvrin::RenderDevice* device;
    const uint8_t* bytes;
    uint64_t byteCount;
    const RenderBuffer* owner;
    // The textures loaded before: a path among them is not read again.
    const std::unordered_map<std::string, LowMipCacheTexture>& loaded;
    uint32_t side;
    uint64_t position = 0;
    std::vector<std::pair<std::string, std::unique_ptr<Texture>>> kept{};
    std::unordered_set<std::string> keptPaths{};
    std::vector<pelvrin::RenderTextureBarrier> barriers{};
    struct Copy {
        pelvrin::RenderTexture* texture;
        uint32_t level;
        pelvrin::RenderTextureCopyLocation source;
    };
    std::vector<Copy> copies{};
    uint64_t newMemory = 0;
};

// One record of the file: its fixed fields, its two lists and its path, and
// where its levels lie.
struct LowMipRecord {
    uint32_t width = 0, height = 0, dxgiFormat = 0, mipCount = 0;
    const uint8_t* mipSizes = nullptr;
    const uint8_t* mipRowPitches = nullptr;
    std::string path;
    std::vector<uint64_t> offsets;
    RenderFormat format = RenderFormat::UNKNOWN;
    std::vector<pelvrin::RenderTextureCopyLocation> sources;
};

// The record at the reader's position, the reader moved past it: its fields,
// its two lists and its path must all be in the file before any of them is
// read, and so must every level. False for a record that is not.
bool readLowMipRecord(LowMipCacheRead& read, LowMipRecord& r) {
    const uint8_t* bytes = read.bytes;
    const uint64_t byteCount = read.byteCount;
    if (byteCount - read.position < LowMipRecordHeaderBytes) {
        return false;
    }
    const uint8_t* record = bytes + read.position;
    const uint32_t magic = readU32(record);
    const uint32_t version = readU32(record + 4);
    if (magic != LowMipMagic || version > LowMipVersion) {
        return false;
    }
    r.width = readU32(record + 8);
    r.height = readU32(record + 12);
    r.dxgiFormat = readU32(record + 16);
    r.mipCount = readU32(record + 20);
    const uint32_t pathLength = readU32(record + 24);
    const uint64_t listBytes = 8 * uint64_t(r.mipCount);
    const uint64_t fieldsEnd = read.position + LowMipRecordHeaderBytes + listBytes;
    if (fieldsEnd > byteCount || pathLength > byteCount - fieldsEnd) {
        return false;
    }
    r.mipSizes = record + LowMipRecordHeaderBytes;
    r.mipRowPitches = r.mipSizes + 4 * uint64_t(r.mipCount);
    r.path.assign(reinterpret_cast<const char*>(bytes + fieldsEnd), pathLength);
    std::replace(r.path.begin(), r.path.end(), '\\', '/');
    read.position = fieldsEnd + pathLength;

    r.offsets.resize(r.mipCount);
    for (uint32_t i = 0; i < r.mipCount; i++) {
        r.offsets[i] = align512(read.position);
        const uint64_t size = readU32(r.mipSizes + 4 * uint64_t(i));
        if (r.offsets[i] > byteCount || size > byteCount - r.offsets[i]) {
            return false;
        }
        read.position = r.offsets[i] + size;
    }
    r.format = TextureCache::toRenderFormat(r.dxgiFormat);
    return true;
}

// Whether the record becomes a texture: a format and size the device takes,
// and a path no texture has yet.
bool keepsLowMipRecord(const LowMipCacheRead& read, const LowMipRecord& r) {
    const bool usable = r.format != RenderFormat::UNKNOWN && r.mipCount > 0 && r.width > 0 && r.height > 0 &&
                        r.width <= read.side && r.height <= read.side && r.mipCount <= maxMipLevels(r.width, r.height);
    return usable && read.loaded.count(r.path) == 0 && read.keptPaths.count(r.path) == 0 &&
           sampleable(read.device, r.format, r.dxgiFormat, r.path);
}

// The copies read rows x row width texels from each level: they too must be
// in the file, and a row must hold the level's width. False when one is not.
bool findLowMipSources(const LowMipCacheRead& read, LowMipRecord& r) {
    const uint32_t formatSize = pelvrin::RenderFormatSize(r.format);
    const uint32_t blockSide = isBlockCompressed(r.format) ? 4 : 1;
    r.sources.resize(r.mipCount);
    for (uint32_t i = 0; i < r.mipCount; i++) {
        const uint32_t levelWidth = levelSide(r.width, i);
        const uint32_t levelHeight = levelSide(r.height, i);
        const uint64_t rowPitch = readU32(r.mipRowPitches + 4 * uint64_t(i));
        const uint64_t rowUnits = ceilDiv(rowPitch, formatSize);
        const uint64_t rows = ceilDiv(levelHeight, blockSide);
        if (rowUnits < ceilDiv(levelWidth, blockSide) || rowUnits * blockSide > UINT32_MAX ||
            rows * rowUnits * formatSize > read.byteCount - r.offsets[i]) {
            return false;
        }
        r.sources[i] =
            footprint(read.owner, r.format, levelWidth, levelHeight, uint32_t(rowUnits * blockSide), r.offsets[i]);
    }
    return true;
}

// The record's texture, made and kept with its barrier and level copies:
// false when the device cannot make it.
bool keepLowMipTexture(LowMipCacheRead& read, LowMipRecord& r) {
    auto texture = std::make_unique<Texture>();
    texture->texture =
        create2D(read.device, r.width, r.height, r.mipCount, r.format, pelvrin::RenderTextureDimension::TEXTURE_2D);
    if (texture->texture == nullptr) {
        return false;
    }
    texture->width = r.width;
    texture->height = r.height;
    texture->format = r.format;
    texture->mipmaps = r.mipCount;
    read.barriers.push_back({texture->texture.get(), pelvrin::RenderTextureLayout::COPY_DEST});
    for (uint32_t i = 0; i < r.mipCount; i++) {
        read.copies.push_back({texture->texture.get(), i, r.sources[i]});
        texture->memorySize += readU32(r.mipSizes + 4 * uint64_t(i));
    }
    read.newMemory += texture->memorySize;
    read.keptPaths.insert(r.path);
    read.kept.emplace_back(std::move(r.path), std::move(texture));
    return true;
}

} // namespace

bool TextureCache::setLowMipCache(pelvrin::RenderDevice* device, pelvrin::RenderCommandList* list, const uint8_t* bytes,
                                  uint64_t byteCount, std::unique_ptr<RenderBuffer>& owner,
                                  std::unordered_map<std::string, LowMipCacheTexture>& lowMipTextures,
                                  uint64_t& totalMemory) {
    if (byteCount == 0) {
        return true;
    }
    if (!createUploadBuffer(device, nullptr, nullptr, byteCount, owner)) {
        return false;
    }
    uint8_t* mapped = mapUpload(owner, "Low mip cache of " + std::to_string(byteCount) + " bytes");
    if (mapped == nullptr) {
        return false;
    }
    std::memcpy(mapped, bytes, byteCount);
    owner->unmap(0, nullptr);

    LowMipCacheRead read{device, bytes, byteCount, owner.get(), lowMipTextures, maxSide(device)};
    while (read.position < byteCount) {
        LowMipRecord record;
        if (!readLowMipRecord(read, record)) {
            return false;
        }
        if (!keepsLowMipRecord(read, record)) {
            continue;
        }
        if (!findLowMipSources(read, record) || !keepLowMipTexture(read, record)) {
            return false;
        }
    }

    for (auto& [path, texture] : read.kept) {
        lowMipTextures[path] = {texture.release(), false};
    }
    totalMemory += read.newMemory;
    if (!read.barriers.empty()) {
        list->barriers(pelvrin::RenderBarrierStage::COPY, nullptr, 0, read.barriers.data(),
                       uint32_t(read.barriers.size()));
    }
    for (const LowMipCacheRead::Copy& copy : read.copies) {
        list->copyTextureRegion(subresource(copy.texture, copy.level), copy.source, 0, 0, 0, nullptr);
    }
    return true;
}

} // namespace Veltra
