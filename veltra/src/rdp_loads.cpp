// The RDP's texture loads: load tile, load block and load TLUT recorded
// into the workload and replayed into TMEM, the checks of the framebuffers
// a load reads or TMEM stops holding, and the replacement hashes of a load.

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "veltra/options.hpp"
#include "veltra/rdp.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/warning.hpp"

namespace Veltra {

namespace {

bool intersects(uint64_t aStart, uint64_t aEnd, uint64_t bStart, uint64_t bEnd) {
    return aStart < bEnd && bStart < aEnd;
}

constexpr uint8_t FmtRGBA = 0;
constexpr uint8_t Siz16 = 2;
constexpr uint8_t Siz32 = 3;
constexpr uint32_t BlockTexelLimit = 2047; // the last texel a block load may name
constexpr uint32_t TMEMHalf = 2048;
constexpr uint32_t TMEMWords = RDP::TMEMBytes / 8; // the most a load makes a framebuffer region

// What one load reads and writes. Every sum is taken in 64 bits: the
// largest start (a 31-bit address, 1023 rows of the widest image) and length
// still fit in 32 bits.
struct LoadExtent {
    uint64_t start = 0; // the RDRAM bytes [start, end) the checks compare
    uint64_t end = 0;
    uint64_t readEnd = 0;  // the end of the bytes the copy reads
    uint64_t rowBytes = 0; // of the texture image
    uint32_t words = 0;    // 64-bit words a row; palette entries for a TLUT
    uint32_t rows = 0;     // 0 for a block
    uint32_t tmemWords = 0;
    uint32_t lineWidth = 0; // texels a TMEM line; 0 for a block
    bool rgba32 = false;
};

bool isRGBA32(const LoadTile& tile) { return tile.fmt == FmtRGBA && tile.siz == Siz32; }

uint64_t imageRowBytes(const LoadTexture& image) { return (uint64_t(image.width) << (image.siz & 3)) >> 1; }

// The RDRAM byte of texel column s in row t of the image.
uint64_t imageByte(const LoadTexture& image, uint64_t t, uint64_t s) {
    return image.address + imageRowBytes(image) * t + ((s << (image.siz & 3)) >> 1);
}

uint32_t clampWords(uint64_t words) { return uint32_t(std::min<uint64_t>(words, UINT32_MAX)); }

// Load tile: 10.2 coordinates in the tile's size; false for an inverted
// range.
bool tileLoadExtent(const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
        return false;
    }
    const uint32_t uls = tile.uls >> 2, ult = tile.ult >> 2, lrs = tile.lrs >> 2, lrt = tile.lrt >> 2;
    const uint32_t siz = tile.siz & 3;
    e.rgba32 = isRGBA32(tile);
    e.rowBytes = imageRowBytes(image);
    e.start = imageByte(image, ult, uls);
    e.words = ((lrs - uls) >> (4 - siz)) + 1;
    e.rows = lrt - ult + 1;
    e.end = e.start + e.rowBytes * (e.rows - 1) + 8 * uint64_t(e.words);
    e.readEnd = e.end;
    e.tmemWords = clampWords((8 * uint64_t(tile.line) * (e.rows - 1) + (uint64_t(e.words) << (e.rgba32 ? 2 : 3))) >> 3);
    e.lineWidth = uint32_t(tile.line) << (4 + (e.rgba32 ? 1 : 0) - siz);
    return true;
}

bool blockLoadExtent(const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    if (tile.lrs < tile.uls || tile.lrs > BlockTexelLimit) {
        return false;
    }
    e.rgba32 = isRGBA32(tile);
    e.rowBytes = imageRowBytes(image);
    e.start = imageByte(image, tile.ult, tile.uls);
    e.words = ((uint32_t(tile.lrs) - tile.uls) >> (4 - (tile.siz & 3))) + 1;
    e.rows = 0;
    e.end = e.start + 8 * uint64_t(e.words);
    e.readEnd = e.end;
    e.tmemWords = (e.words << (e.rgba32 ? 2 : 3)) >> 3;
    e.lineWidth = 0;
    return true;
}

bool tlutLoadExtent(const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
        return false;
    }
    const uint32_t uls = tile.uls >> 2, ult = tile.ult >> 2, lrs = tile.lrs >> 2, lrt = tile.lrt >> 2;
    e.rgba32 = isRGBA32(tile);
    e.rowBytes = imageRowBytes(image);
    e.start = imageByte(image, ult, uls);
    e.words = lrs - uls + 1;
    e.rows = lrt - ult + 1;
    const uint64_t lastRow = e.start + e.rowBytes * (e.rows - 1);
    e.end = lastRow + 8 * uint64_t(e.words);
    e.readEnd = lastRow + 2 * uint64_t(e.words); // 16-bit entries
    e.tmemWords =
        clampWords((32 * uint64_t(tile.line) * (e.rows - 1) + (uint64_t(e.words) << (e.rgba32 ? 0 : 1))) >> 3);
    e.lineWidth = 0;
    return true;
}

bool loadExtent(LoadOperation::Type type, const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    switch (type) {
    case LoadOperation::Type::Tile:
        return tileLoadExtent(tile, image, e);
    case LoadOperation::Type::Block:
        return blockLoadExtent(tile, image, e);
    case LoadOperation::Type::TLUT:
        return tlutLoadExtent(tile, image, e);
    }
    return false;
}

// The first row a copy of rows rows, stride bytes apart in a TMEM span of
// span bytes, must write: row i and row i + p land on the same words, p
// being span / gcd(stride, span), so only the last p rows can leave a
// byte behind.
uint32_t firstSurvivingRow(uint32_t rows, uint64_t stride, uint32_t span) {
    const uint64_t period = span / std::gcd<uint64_t>(stride % span, span);
    return rows > period ? uint32_t(rows - period) : 0;
}

// The 8 bytes of the RDRAM word at the address, in big-endian order.
inline void readRDRAMWord(const uint8_t* rdram, uint64_t address, uint8_t bytes[8]) {
    if ((address & 3) == 0) {
        uint32_t words[2];
        std::memcpy(words, rdram + address, 8);
        words[0] = __builtin_bswap32(words[0]);
        words[1] = __builtin_bswap32(words[1]);
        std::memcpy(bytes, words, 8);
        return;
    }
    for (uint32_t i = 0; i < 8; i++) {
        bytes[i] = rdram[(address + i) ^ 3];
    }
}

// One RDRAM word into TMEM at byte address (8-aligned; for RGBA32 4-aligned
// inside the low half, the high half taking blue and alpha at the same
// place), the halves of the word exchanged on odd rows.
inline void writeTMEMWord(uint8_t* tmem, const uint8_t* rdram, uint64_t source, uint32_t address, bool oddRow,
                          bool rgba32) {
    uint8_t bytes[8];
    readRDRAMWord(rdram, source, bytes);
    const uint32_t swap = oddRow ? 4 : 0;
    if (!rgba32) {
        const uint32_t at = address & (RDP::TMEMBytes - 8);
        std::memcpy(tmem + (at ^ swap), bytes, 4);
        std::memcpy(tmem + ((at + 4) ^ swap), bytes + 4, 4);
        return;
    }
    const uint32_t at = (address & (TMEMHalf - 4)) ^ swap;
    const uint8_t low[4] = {bytes[0], bytes[1], bytes[4], bytes[5]};
    const uint8_t high[4] = {bytes[2], bytes[3], bytes[6], bytes[7]};
    std::memcpy(tmem + at, low, 4);
    std::memcpy(tmem + TMEMHalf + at, high, 4);
}

// Whether [start, end) meets the framebuffer's rows at its current height.
bool readsFramebuffer(const Framebuffer& fb, uint32_t start, uint32_t end) {
    const uint64_t bytes = uint64_t(fb.imageRowBytes(fb.width)) * fb.height;
    return intersects(fb.addressStart, fb.addressStart + bytes, start, end);
}

// The checks of a load: the current pair, and the framebuffers TMEM now
// holds or no longer holds.
void checkLoad(RDP& rdp, LoadOperation::Type type, const LoadTile& tile, const LoadExtent& e) {
    const uint32_t start = uint32_t(e.start), end = uint32_t(e.end);
    rdp.checkImageOverlap(start, end);
    const uint32_t mask = e.rgba32 ? 255 : 511;
    State& state = *rdp.state;
    FramebufferManager& manager = state.framebufferManager;
    manager.discardRegionsTMEM(tile.tmem, e.tmemWords, mask);
    if (type != LoadOperation::Type::TLUT) {
        rdp.checkFramebufferOverlap(tile.tmem, e.tmemWords, mask, start, end, e.lineWidth, e.rows, e.rgba32, true);
        return;
    }
    Framebuffer* fb = manager.findMostRecentContaining(start, end);
    if (fb != nullptr && state.emulatorConfig().copyWithGPU) {
        manager.insertRegionsTMEM(fb->addressStart, tile.tmem, std::min(e.tmemWords, TMEMWords), mask, e.rgba32,
                                  readsFramebuffer(*fb, start, end));
    }
}

// A tile with the size of a load the checks ask about.
LoadTile sizedTile(LoadTile tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    tile.uls = uls;
    tile.ult = ult;
    tile.lrs = lrs;
    tile.lrt = lrt;
    return tile;
}

// Whether the bytes the copy reads lie in the State's memory (its checked
// access, which warns in developer mode).
bool readable(State& state, const LoadExtent& e) {
    return e.readEnd <= UINT32_MAX && state.fromRDRAM(uint32_t(e.start), uint32_t(e.readEnd - e.start)) != nullptr;
}

// The head of the three load operations: the checks when check is set,
// else whether the bytes to copy lie in the memory. True when the copy is
// to be made.
bool checkedOrToCopy(RDP& rdp, LoadOperation::Type type, const LoadTile& tile, const LoadTexture& image, bool check,
                     LoadExtent& e) {
    if (!loadExtent(type, tile, image, e)) {
        return false;
    }
    if (check) {
        checkLoad(rdp, type, tile, e);
        return false;
    }
    return readable(*rdp.state, e);
}

} // namespace

void RDP::checkImageOverlap(uint32_t start, uint32_t end) {
    const FramebufferPair& pair = state->currentFramebufferPair();
    if (pair.drawColorRect.isEmpty()) {
        return;
    }
    const uint64_t width = pair.colorImage.width;
    const uint64_t rowBytes = (width << pair.colorImage.siz) >> 1;
    const uint64_t colorStart =
        pair.colorImage.address + rowBytes * uint64_t(std::max(pair.drawColorRect.top(false), 0));
    const uint64_t colorEnd =
        pair.colorImage.address + rowBytes * uint64_t(std::max(pair.drawColorRect.bottom(true), 0));
    bool colorRead = intersects(colorStart, colorEnd, start, end);
    bool depthRead = false;
    if (!colorRead && pair.depthWrite && !pair.drawDepthRect.isEmpty()) {
        const uint64_t depthRow = 2 * width;
        const uint64_t depthStart =
            pair.depthImage.address + depthRow * uint64_t(std::max(pair.drawDepthRect.top(false), 0));
        const uint64_t depthEnd =
            pair.depthImage.address + depthRow * uint64_t(std::max(pair.drawDepthRect.bottom(true), 0));
        depthRead = intersects(depthStart, depthEnd, start, end);
    }
    if (!colorRead && !depthRead) {
        return;
    }
    colorImageChanged = colorImageChanged || colorRead;
    depthImageChanged = depthImageChanged || depthRead;
    state->flush();
    state->submitFramebufferPair(colorRead ? FramebufferPair::FlushReason::SampledColorImage
                                           : FramebufferPair::FlushReason::SampledDepthImage);
}

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setTileSize(tile, uls, ult, lrs, lrt);
    recordLoad(LoadOperation::Type::Tile, tile);
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    setTileSize(tile, uls, ult, lrs, dxt);
    recordLoad(LoadOperation::Type::Block, tile);
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setTileSize(tile, uls, ult, lrs, lrt);
    recordLoad(LoadOperation::Type::TLUT, tile);
}

void RDP::recordLoad(LoadOperation::Type type, uint8_t tileIndex) {
    const uint8_t index = tileIndex & 7;
    const LoadTile& tile = tiles[index];
    LoadExtent e;
    if (!loadExtent(type, tile, texture, e)) {
        return;
    }
    // Bytes the memory does not hold are neither checked nor copied later.
    if (!readable(*state, e)) {
        return;
    }
    Workload& w = state->workload();
    const uint32_t number = uint32_t(w.drawData.loadOperations.size());
    if (state->developerMode()) {
        auto warn = [&](CommandWarning warning) {
            warning.indexKind = CommandWarning::LoadOperation;
            warning.index = number;
            w.commandWarnings.push_back(std::move(warning));
        };
        const unsigned imageSiz = texture.siz, tileSiz = tile.siz, n = number, t = index;
        if (type == LoadOperation::Type::Tile && imageSiz != tileSiz) {
            warn(CommandWarning::format("Load Operation #%u: RDP::loadTile called with texture image siz %u and tile "
                                        "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                        n, imageSiz, t, tileSiz));
        } else if (type == LoadOperation::Type::Block && imageSiz != tileSiz) {
            warn(CommandWarning::format("Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile "
                                        "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                        n, imageSiz, t, tileSiz));
        } else if (type == LoadOperation::Type::TLUT) {
            if (imageSiz != Siz16) {
                warn(CommandWarning::format("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz "
                                            "%u. Loading TLUTs that don't use 16-bit formats might not work correctly.",
                                            n, imageSiz));
            }
            if (tileSiz != 0) {
                warn(CommandWarning::format(
                    "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. Loading "
                    "TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                    n, t, tileSiz));
            }
        }
    }

    checkLoad(*this, type, tile, e);

    LoadOperation operation;
    operation.type = type;
    operation.tile = tile;
    operation.texture = texture;
    operation.tileIndex = index;
    operation.uls = tile.uls;
    operation.ult = tile.ult;
    operation.lrs = tile.lrs;
    operation.lrt = tile.lrt;
    w.drawData.loadOperations.push_back(operation);
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::loadTileOperation(const LoadTile& tile, const LoadTexture& image, bool check) {
    LoadExtent e;
    if (!checkedOrToCopy(*this, LoadOperation::Type::Tile, tile, image, check, e)) {
        return;
    }
    const uint8_t* rdram = state->rdram;
    const uint32_t stride = uint32_t(tile.line) * 8;
    const uint32_t bytesPerWord = e.rgba32 ? 4 : 8;
    const uint32_t base = uint32_t(tile.tmem) * 8;
    for (uint32_t row = firstSurvivingRow(e.rows, stride, e.rgba32 ? TMEMHalf : TMEMBytes); row < e.rows; row++) {
        const uint64_t source = e.start + e.rowBytes * row;
        const uint32_t rowAddress = base + row * stride;
        const bool odd = (row & 1) != 0;
        for (uint32_t word = 0; word < e.words; word++) {
            writeTMEMWord(tmem, rdram, source + 8 * uint64_t(word), rowAddress + word * bytesPerWord, odd, e.rgba32);
        }
    }
}

void RDP::loadBlockOperation(const LoadTile& tile, const LoadTexture& image, bool check) {
    LoadExtent e;
    if (!checkedOrToCopy(*this, LoadOperation::Type::Block, tile, image, check, e)) {
        return;
    }
    // dxt (1.11) counts the rows: each time the counter passes a multiple
    // of 2048 a new row starts, with the other parity and line words on.
    const uint8_t* rdram = state->rdram;
    const uint32_t dxt = tile.lrt;
    const uint32_t lineBytes = uint32_t(tile.line) * 8;
    const uint32_t bytesPerWord = e.rgba32 ? 4 : 8;
    uint32_t address = uint32_t(tile.tmem) * 8;
    uint32_t counter = 0;
    bool odd = false;
    for (uint32_t word = 0; word < e.words; word++) {
        writeTMEMWord(tmem, rdram, e.start + 8 * uint64_t(word), address, odd, e.rgba32);
        address += bytesPerWord;
        counter += dxt;
        if (counter >= 2048) {
            const uint32_t passed = counter >> 11;
            odd = odd != ((passed & 1) != 0);
            address += passed * lineBytes;
            counter &= 2047;
        }
    }
}

void RDP::loadTLUTOperation(const LoadTile& tile, const LoadTexture& image, bool check) {
    LoadExtent e;
    if (!checkedOrToCopy(*this, LoadOperation::Type::TLUT, tile, image, check, e)) {
        return;
    }
    // Every entry fills a whole TMEM word with four copies of itself (for
    // RGBA32 two in each half, 4 bytes an entry).
    const uint8_t* rdram = state->rdram;
    const uint32_t stride = uint32_t(tile.line) * 32;
    const uint32_t base = uint32_t(tile.tmem) * 8;
    for (uint32_t row = firstSurvivingRow(e.rows, stride, e.rgba32 ? TMEMHalf : TMEMBytes); row < e.rows; row++) {
        const uint64_t source = e.start + e.rowBytes * row;
        const uint32_t rowAddress = base + row * stride;
        const uint32_t swap = (row & 1) != 0 ? 4 : 0;
        for (uint32_t entry = 0; entry < e.words; entry++) {
            const uint64_t at = source + 2 * uint64_t(entry);
            const uint8_t pair[2] = {rdram[at ^ 3], rdram[(at + 1) ^ 3]};
            if (e.rgba32) {
                const uint32_t to = ((rowAddress + entry * 4) & (TMEMHalf - 4)) ^ swap;
                for (uint32_t copy = 0; copy < 4; copy += 2) {
                    std::memcpy(tmem + to + copy, pair, 2);
                    std::memcpy(tmem + TMEMHalf + to + copy, pair, 2);
                }
            } else {
                const uint32_t to = (rowAddress + entry * 8) & (TMEMBytes - 8);
                for (uint32_t copy = 0; copy < 8; copy += 2) {
                    std::memcpy(tmem + to + copy, pair, 2);
                }
            }
        }
    }
}

void RDP::checkFramebufferOverlap(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, uint32_t start,
                                  uint32_t end, uint32_t lineWidth, uint32_t rowCount, bool rgba32, bool makeTile) {
    if (!state->emulatorConfig().copyWithGPU) {
        return;
    }
    FramebufferManager& manager = state->framebufferManager;
    Framebuffer* fb = manager.findMostRecentContaining(start, end);
    if (fb == nullptr) {
        return;
    }
    FramebufferTile tile;
    const bool tileMade = makeTile && manager.makeFramebufferTile(fb, start, end, lineWidth, rowCount, tile, rgba32);
    manager.insertRegionsTMEM(fb->addressStart, tmemStart, std::min(tmemWords, TMEMWords), tmemMask, rgba32,
                              readsFramebuffer(*fb, start, end), tileMade ? &insertedRegions : nullptr);
    if (!tileMade) {
        return;
    }
    // The ids of a framebuffer's copies hold while neither the used stamp
    // nor the framebuffer's last write changed.
    if (fb->tileCopyUsedTimestamp != manager.getUsedTimestamp() ||
        fb->tileCopyWriteTimestamp != fb->lastWriteTimestamp) {
        fb->tileCopyIds.clear();
        fb->tileCopyUsedTimestamp = manager.getUsedTimestamp();
        fb->tileCopyWriteTimestamp = fb->lastWriteTimestamp;
    }
    const auto [entry, added] = fb->tileCopyIds.try_emplace(tile.hash(), 0);
    if (added) {
        entry->second = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        state->pendingOperations.push_back(manager.makeTileCopyTMEM(entry->second, tile));
    }
    for (size_t position : insertedRegions) {
        FramebufferManager::RegionTMEM& region = manager.regionsTMEM[position];
        region.tile = tile;
        region.tileCopyId = entry->second;
    }
}

bool RDP::loadTileCopyCheck(uint8_t tileIndex, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    if (lrs < uls || lrt < ult || !state->emulatorConfig().copyWithGPU) {
        return false;
    }
    LoadExtent e;
    tileLoadExtent(sizedTile(tiles[tileIndex & 7], uls, ult, lrs, lrt), texture, e);
    const uint32_t start = uint32_t(e.start), end = uint32_t(e.end);
    checkImageOverlap(start, end);
    Framebuffer* fb = state->framebufferManager.findMostRecentContaining(start, end);
    if (fb == nullptr) {
        return false;
    }
    FramebufferTile framebufferTile;
    return state->framebufferManager.makeFramebufferTile(fb, start, end, e.lineWidth, e.rows, framebufferTile,
                                                         e.rgba32);
}

bool RDP::loadTileReplacementCheck(uint8_t tileIndex, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a,
                                   uint8_t b, uint16_t c, uint16_t d, uint64_t& hash) {
    if (lrs < uls) {
        return false;
    }
    LoadExtent e;
    if (!tileLoadExtent(sizedTile(tiles[tileIndex & 7], uls, ult, lrs, lrt), texture, e) || !readable(*state, e)) {
        return false;
    }
    // The load's bytes as RDRAM holds them, then the caller's four fields.
    XXH3_state_t* stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    XXH3_64bits_update(stream, state->rdram + e.start, size_t(e.end - e.start));
    XXH3_64bits_update(stream, &a, sizeof(a));
    XXH3_64bits_update(stream, &b, sizeof(b));
    XXH3_64bits_update(stream, &c, sizeof(c));
    XXH3_64bits_update(stream, &d, sizeof(d));
    hash = XXH3_64bits_digest(stream);
    XXH3_freeState(stream);
    TextureCache* cache = state->external.textureCache;
    return cache != nullptr && cache->hasReplacement(hash);
}

} // namespace Veltra
