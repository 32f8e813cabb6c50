/*
 * Queues textures made from TMEM under 64-bit hashes and, when a dump path is set, saves the data
 * behind them. A hash, computed here or passed in, is tested against hashSet, so a known one is
 * not queued again until removeHashes forgets it. Dumps are tracked apart in dumpedHashSet.
 * Uploads read the current TMEM, and dumps also the current load records and RDRAM, so both must
 * run before later loads overwrite these.
 */
#include "veltra/texture_manager.hpp"

#include <nlohmann/json.hpp>
#define XXH_STATIC_LINKING_ONLY // the streaming state on the stack
#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>

#include "drimzel/durable_file.hpp"
#include "drimzel/log.hpp"
#include "json_enum.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/tmem_hasher.hpp"

namespace Veltra {

namespace {

constexpr uint32_t TMEMSize = 4096;
constexpr uint32_t LargestDumpSide = 4096;
constexpr uint32_t PaletteWord = 256; // TMEM word of the first palette entry

constexpr EnumTable<LoadOperation::Type, 3> LoadTypeNames{{
    {LoadOperation::Type::Tile, "Tile"},
    {LoadOperation::Type::Block, "Block"},
    {LoadOperation::Type::TLUT, "TLUT"},
}};

constexpr EnumTable<LoadTLUT, 3> LoadTLUTNames{{
    {LoadTLUT::None, "None"},
    {LoadTLUT::RGBA16, "RGBA16"},
    {LoadTLUT::IA16, "IA16"},
}};

// Compares the whole value, so any other one maps to None, even a nonzero one for which
// dumpTexture writes palette files.
LoadTLUT tlutMode(uint32_t tlut) {
    switch (tlut) {
    case 0x8000:
        return LoadTLUT::RGBA16;
    case 0xC000:
        return LoadTLUT::IA16;
    default:
        return LoadTLUT::None;
    }
}

nlohmann::json loadDescription(const LoadOperation& operation) {
    return nlohmann::json{{"tile", operation.tile}, {"type", operation.type}, {"texture", operation.texture}};
}

std::string jsonText(const nlohmann::json& object) { return object.dump(4) + "\n"; }

// siz 0 means half a byte per texel and each step doubles it: width 64 at siz 0 gives 32 bytes,
// width 320 at siz 2 gives 640.
uint32_t imageRowBytes(const LoadTexture& texture) { return (uint32_t(texture.width) << texture.siz) >> 1; }

} // namespace

// nlohmann::json finds to_json through the namespace of its argument, so these overloads cannot
// move into the unnamed namespace. Coordinates are written raw, fraction bits included.
void to_json(nlohmann::json& j, const LoadTile& tile) {
    j = nlohmann::json{{"fmt", tile.fmt},       {"siz", tile.siz},         {"line", tile.line},
                       {"tmem", tile.tmem},     {"palette", tile.palette}, {"cms", tile.cms},
                       {"cmt", tile.cmt},       {"masks", tile.masks},     {"maskt", tile.maskt},
                       {"shifts", tile.shifts}, {"shiftt", tile.shiftt},   {"uls", tile.uls},
                       {"ult", tile.ult},       {"lrs", tile.lrs},         {"lrt", tile.lrt}};
}

void to_json(nlohmann::json& j, const LoadTexture& texture) {
    j = nlohmann::json{
        {"address", texture.address}, {"fmt", texture.fmt}, {"siz", texture.siz}, {"width", texture.width}};
}

void to_json(nlohmann::json& j, const LoadOperation::Type& type) { j = enumToString(LoadTypeNames, type); }

void to_json(nlohmann::json& j, const LoadTLUT& tlut) { j = enumToString(LoadTLUTNames, tlut); }

uint64_t TextureManager::uploadTexture(State* state, const LoadTile& loadTile, TextureCache* textureCache,
                                       uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlut) {
    const uint64_t hash =
        TMEMHasher::hash(state->rdp->tmem, loadTile, width, height, tlut, TMEMHasher::CurrentHashVersion);
    uploadHashedTexture(state, hash, loadTile, textureCache, creationFrame, width, height, tlut);
    return hash;
}

// Trusts the caller's hash to match the current TMEM and these arguments; a stale one would make
// different contents count as already queued.
void TextureManager::uploadHashedTexture(State* state, uint64_t hash, const LoadTile& loadTile,
                                         TextureCache* textureCache, uint64_t creationFrame, uint16_t width,
                                         uint16_t height, uint32_t tlut) {
    if (hashSet.insert(hash).second) {
        textureCache->queueGPUUploadTMEM(hash, creationFrame, state->rdp->tmem, int32_t(TMEMSize), width, height, tlut,
                                         loadTile, true);
    }
    // Sits outside the test above, so a texture queued before the dump path was set is still
    // dumped at its next upload.
    if (!state->textureDumpPath.empty()) {
        dumpTexture(hash, state, loadTile, width, height, tlut);
    }
}

// Keys the texture by a byte range of TMEM. loadTile and tlut serve only the dump; the queue gets
// a default LoadTile and a tlut of 0.
uint64_t TextureManager::uploadTMEM(State* state, const LoadTile& loadTile, TextureCache* textureCache,
                                    uint64_t creationFrame, uint16_t offset, uint16_t size, uint16_t width,
                                    uint16_t height, uint32_t tlut) {
    const uint8_t* tmem = state->rdp->tmem;
    // A 4-bit palette past the last entries would reach beyond TMEM: the
    // range is held inside it, and the hash is of the bytes it holds.
    const uint16_t start = uint16_t(std::min<uint32_t>(offset, TMEMSize));
    // start is at most 4096, so the subtraction cannot wrap. Offset 4000 with size 200 leaves 96
    // bytes; offset 5000 leaves none.
    const uint16_t length = uint16_t(std::min<uint32_t>(size, TMEMSize - start));
    XXH3_state_t stream;
    XXH3_64bits_reset(&stream);
    XXH3_64bits_update(&stream, tmem + start, length);
    // Mixes in the place as well as the bytes, so equal contents at two offsets hash differently.
    // The offset goes in as passed, the length after clamping.
    const uint8_t tail[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(length), uint8_t(length >> 8)};
    XXH3_64bits_update(&stream, tail, sizeof(tail));
    const uint64_t hash = XXH3_64bits_digest(&stream);
    if (hashSet.insert(hash).second) {
        textureCache->queueGPUUploadTMEM(hash, creationFrame, tmem, int32_t(TMEMSize), width, height, 0, LoadTile(),
                                         false);
    }
    // Limits the dump alone; a texture of any other size is still queued and its hash returned.
    const bool dumpable = width >= 1 && width <= LargestDumpSide && height >= 1 && height <= LargestDumpSide;
    if (!state->textureDumpPath.empty() && dumpable) {
        dumpTexture(hash, state, loadTile, width, height, tlut);
    }
    return hash;
}

void TextureManager::uploadEmpty(State*, TextureCache* textureCache, uint64_t creationFrame, uint16_t width,
                                 uint16_t height, uint64_t hash) {
    if (!hashSet.insert(hash).second) {
        return;
    }
    textureCache->queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, LoadTile(), false);
}

// Must follow the cache dropping a texture, since a hash left in the set blocks a new upload.
// dumpedHashSet keeps its entries, so a returning texture is not dumped twice.
void TextureManager::removeHashes(const std::vector<uint64_t>& hashes) {
    for (uint64_t hash : hashes) {
        hashSet.erase(hash);
    }
}

void TextureManager::dumpTexture(uint64_t hash, State* state, const LoadTile& loadTile, uint16_t width, uint16_t height,
                                 uint32_t tlut) {
    // Recorded before any file is written, so a failed dump is not retried for this hash.
    if (!dumpedHashSet.insert(hash).second) {
        return;
    }
    char baseName[32];
    std::snprintf(baseName, sizeof(baseName), "%016" PRIx64 ".v%u", hash, TMEMHasher::CurrentHashVersion);
    const std::filesystem::path& folder = state->textureDumpPath;
    auto write = [&](const char* suffix, std::span<const uint8_t> bytes) {
        const drimzel::Status written =
            drimzel::replace_file(folder / (std::string(baseName) + suffix), bytes, drimzel::ReplaceOptions());
        // The flag outlives this call, so a failing folder gives one warning instead of one per
        // file.
        if (!written.ok() && !dumpFailureReported) {
            dumpFailureReported = true;
            drimzel::log::warning(drimzel::log::render, "Texture dumps to %s fail: %s", folder.string().c_str(),
                                  written.error().message.c_str());
        }
    };
    // RDRAM through the checked access: a range the memory does not hold
    // (a stored load's coordinates may be anything) writes no file.
    auto writeRDRAM = [&](const char* suffix, uint32_t start, uint32_t length) {
        if (const uint8_t* bytes = state->fromRDRAM(start, length)) {
            write(suffix, std::span<const uint8_t>(bytes, length));
        }
    };

    const RDP& rdp = *state->rdp;
    write(".tmem", std::span<const uint8_t>(rdp.tmem, TMEMSize));

    // The load that filled the tile's TMEM address.
    const LoadOperation& load = rdp.loadOperations[loadTile.tmem % RDP::LoadOperationSlots];
    const uint32_t rowBytes = imageRowBytes(load.texture);
    const uint32_t columnBytes = (uint32_t(load.tile.uls >> 2) << load.texture.siz) >> 1;
    uint32_t start = load.texture.address;
    uint32_t loadLength = 0;
    uint32_t pitch = rowBytes;
    switch (load.type) {
    case LoadOperation::Type::Tile:
        start = load.texture.address + columnBytes + uint32_t(load.tile.ult >> 2) * rowBytes;
        // lrt is inclusive and has two fraction bits: ult 0 and lrt 124 give 31 - 0 + 1 = 32 rows.
        loadLength = (uint32_t(load.tile.lrt >> 2) - uint32_t(load.tile.ult >> 2) + 1) * rowBytes;
        break;
    case LoadOperation::Type::Block:
        start = load.texture.address + columnBytes + uint32_t(load.tile.ult) * rowBytes;
        // Counts 8-byte words, with lrs inclusive: at siz 2, uls 0 and lrs 1023 give 1023 >> 2 =
        // 255, so 255 * 8 + 8 = 2048 bytes.
        loadLength = ((uint32_t(load.tile.lrs) - load.tile.uls) >> (4 - (load.tile.siz & 3))) * 8 + 8;
        // The tile's line, in 8-byte words, sets the row distance when it exceeds the image's own
        // row.
        pitch = std::max(rowBytes, uint32_t(loadTile.line) * 8);
        break;
    default:
        break;
    }
    const uint64_t tileRowBytes = (uint64_t(width) << loadTile.siz) >> 1;
    // Covers both what the tile spans and what the load moved. The product needs 64 bits: width
    // 65535 at siz 3 is already 262140 bytes a row.
    const uint64_t sourceLength = std::max<uint64_t>(std::max<uint64_t>(tileRowBytes, pitch) * height, loadLength);
    if (sourceLength != 0) {
        if (sourceLength <= UINT32_MAX) writeRDRAM(".rice.rdram", start, uint32_t(sourceLength));
        write(".rice.json", drimzel::as_bytes(jsonText(loadDescription(load))));
    }

    if (tlut != 0) {
        // Only siz 0 tiles select among 16-entry palettes: palette 3 starts at word 256 + 3 * 16 =
        // 304. The word then finds the load that filled it, as the tile's address did above.
        const uint32_t word = loadTile.siz != 0 ? PaletteWord : PaletteWord + uint32_t(loadTile.palette) * 16;
        const LoadOperation& palette = rdp.loadOperations[word % RDP::LoadOperationSlots];
        const uint32_t paletteRowBytes = imageRowBytes(palette.texture);
        const uint32_t paletteLength =
            (uint32_t(palette.tile.lrt >> 2) - uint32_t(palette.tile.ult >> 2)) * paletteRowBytes +
            (uint32_t(palette.tile.lrs >> 2) - uint32_t(palette.tile.uls >> 2)) * 8 + 8;
        const uint32_t paletteStart = palette.texture.address +
                                      ((uint32_t(palette.tile.uls >> 2) << palette.texture.siz) >> 1) +
                                      uint32_t(palette.tile.ult >> 2) * paletteRowBytes;
        if (paletteLength != 0) {
            writeRDRAM(".rice.palette.rdram", paletteStart, paletteLength);
        }
        write(".rice.palette.json", drimzel::as_bytes(jsonText(loadDescription(palette))));
    }

    const nlohmann::json tile{{"tile", loadTile}, {"width", width}, {"height", height}, {"tlut", tlutMode(tlut)}};
    // The JSON text is a temporary that lives until write returns, so write must finish with the
    // bytes before then.
    write(".tile.json", drimzel::as_bytes(jsonText(tile)));
}

} // namespace Veltra
