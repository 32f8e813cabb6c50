// The TMEM side of the framebuffer manager: which region of a framebuffer a
// texture load reads, which TMEM words hold framebuffer data, whether a draw
// can sample a GPU copy of it, and the ids of those copies.

#include <algorithm>

#include "veltra/framebuffer_manager.hpp"

namespace Veltra {

namespace {

// Distance in words between a region and its upper-half twin. Insertion, the palette range and the
// 32-bit RGBA check must all agree on it.
constexpr uint32_t UpperHalfWords = 256;
constexpr uint8_t Size8 = 1;
constexpr uint8_t Size16 = 2;
constexpr uint8_t Size32 = 3;
constexpr uint8_t FmtRGBA = 0;
constexpr uint8_t FmtDepth = 5;

// Widens to 64 bits so that adding 31 cannot wrap. 32 stays 32, 33 becomes 64 and 0 stays 0.
uint32_t roundUp32(uint32_t value) { return uint32_t((uint64_t(value) + 31) / 32 * 32); }

// Both ranges are half-open, so neighbours that only touch, such as 0..8 and 8..16, do not
// overlap.
bool overlapsRange(const FramebufferManager::RegionTMEM& region, uint32_t start, uint32_t end) {
    return region.start < end && start < region.end;
}

} // namespace

// Turns the byte range start..end into a pixel rectangle of the framebuffer. A lineWidth of 0
// means up to the end of the row, and rows of 0 means the height follows from the byte count. The
// tile is written only on success, so a caller must not read it after false.
bool FramebufferManager::makeFramebufferTile(const Framebuffer* fb, uint32_t start, uint32_t end, uint32_t lineWidth,
                                             uint32_t rows, FramebufferTile& tile, bool) const {
    const uint64_t rowBytes = fb->imageRowBytes(fb->width);
    // Bytes per pixel: siz 1, 2 and 3 give 1, 2 and 4, while siz 0 gives 0 and is turned away
    // below.
    const uint64_t bpp = (1u << fb->siz) >> 1;
    // Width 0 has no rows to step by and 4-bit pixels have no whole bytes
    // to divide by: neither gives a region.
    if (rowBytes == 0 || bpp == 0) {
        return false;
    }
    // Wide arithmetic: stepping towards a framebuffer near the top of the
    // address space may pass 2^32, which then lies past its end.
    uint64_t first = start;
    // A range that begins below the framebuffer moves up by whole rows, which keeps its horizontal
    // position. With rows of 640 bytes, a framebuffer at 1000 and a start of 900, first becomes
    // 1540.
    if (first < fb->addressStart) {
        first += (fb->addressStart - first + rowBytes - 1) / rowBytes * rowBytes;
    }
    if (end <= first || first >= fb->addressEnd) {
        return false;
    }
    const uint64_t offset = first - fb->addressStart;
    // Rounds up so that a partly covered last row still counts. The subtraction cannot underflow,
    // because the check above has left end beyond first, which is at or past addressStart.
    const uint64_t lastRow = (std::min<uint64_t>(end, fb->addressEnd) - fb->addressStart + rowBytes - 1) / rowBytes;
    // An offset inside a pixel has no column, for example an odd byte in a 16-bit framebuffer.
    if (offset % bpp != 0) {
        return false;
    }
    const uint64_t firstRow = offset / rowBytes;
    const uint64_t inRow = offset % rowBytes;
    const uint64_t column = inRow / bpp;
    uint64_t right = lineWidth != 0 ? column + lineWidth : column + (rowBytes - inRow) / bpp;
    uint64_t bottom = 0;
    if (rows != 0) {
        bottom = firstRow + rows;
    } else {
        const uint64_t bytes = end - first;
        // Less than a row still counts as one row, otherwise only whole rows count: with 640-byte
        // rows, 1500 bytes give 2.
        const uint64_t loadRows = bytes < rowBytes ? 1 : bytes / rowBytes;
        // A load of several rows must start at a row start.
        if (inRow != 0 && loadRows > 1) {
            return false;
        }
        bottom = firstRow + loadRows;
    }
    right = std::min<uint64_t>(right, fb->width);
    // Rows are limited by the request, the framebuffer's height and the last row the byte range
    // reaches.
    bottom = std::min({bottom, uint64_t(fb->height), lastRow});
    if (bottom <= firstRow || right <= column) {
        return false;
    }
    tile.left = uint32_t(column);
    tile.top = uint32_t(firstRow);
    tile.right = uint32_t(right);
    tile.bottom = uint32_t(bottom);
    // Keeps the requested line width even where right was clamped, since checkRegionsTMEM compares
    // it with the sampled one. A line of 64 from column 300 of a 320-wide framebuffer is 20 pixels
    // wide but keeps lineWidth 64.
    tile.lineWidth = lineWidth != 0 ? lineWidth : tile.right - tile.left;
    tile.address = fb->addressStart;
    tile.siz = fb->siz;
    tile.fmt = fb->lastWriteFmt;
    tile.ditherPattern = fb->bestDitherPattern();
    return true;
}

// Only describes the copy; nothing is copied here. The address is the framebuffer's start, with
// the rectangle's position held in the tile.
FramebufferOperation FramebufferManager::makeTileCopyTMEM(uint64_t id, const FramebufferTile& tile) const {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::TileCopy;
    operation.tileCopy.address = tile.address;
    operation.tileCopy.tileCopyId = id;
    operation.tileCopy.tile = tile;
    return operation;
}

FramebufferOperation FramebufferManager::makeTileReintepretation(uint64_t srcId, uint8_t srcSiz, uint8_t srcFmt,
                                                                 uint64_t dstId, uint8_t dstSiz, uint8_t dstFmt,
                                                                 bool ulScaleS, bool ulScaleT,
                                                                 interop::uint2 texelShift, interop::uint2 texelMask,
                                                                 uint64_t tlutHash, uint32_t tlutFormat) const {
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::Reinterpretation;
    // The values are positional and several neighbours share a type, so a swapped pair would
    // compile silently. Keep this order in step with the struct's fields.
    operation.reinterpretation = {srcId,    srcSiz,   srcFmt,     dstId,     dstSiz,   dstFmt,
                                  ulScaleS, ulScaleT, texelShift, texelMask, tlutHash, tlutFormat};
    return operation;
}

// Appends without removing what already covers the words. checkRegionsTMEM takes the first match,
// so an older overlapping entry wins unless discardRegionsTMEM has run before. Of the tile, only
// the address is filled in here. The positions put in inserted go stale once an earlier entry is
// erased.
void FramebufferManager::insertRegionsTMEM(uint32_t fbAddress, uint32_t tmemStart, uint32_t words, uint32_t mask,
                                           bool splitHalves, bool unsynchronized, std::vector<size_t>* inserted) {
    if (inserted != nullptr) {
        inserted->clear();
    }
    const uint32_t start = tmemStart & mask;
    RegionTMEM region;
    region.start = start;
    region.end = start + words;
    region.tile.address = fbAddress;
    region.unsynchronized = unsynchronized;
    auto append = [&](const RegionTMEM& made) {
        if (inserted != nullptr) {
            inserted->push_back(regionsTMEM.size());
        }
        regionsTMEM.push_back(made);
    };
    append(region);
    // The twin covers the same number of words 256 higher: 0..64 is joined by 256..320. The 32-bit
    // RGBA check looks for exactly this pair.
    if (splitHalves) {
        region.start += UpperHalfWords;
        region.end += UpperHalfWords;
        append(region);
    }
}

// Cuts a range out of the list: regions inside it are erased, those overlapping an edge are
// trimmed, and those reaching past both ends are split in two.
void FramebufferManager::discardRegionsTMEM(uint32_t tmemStart, uint32_t words, uint32_t mask) {
    uint32_t start = tmemStart & mask;
    uint64_t end = uint64_t(start) + words;
    const uint64_t size = uint64_t(mask) + 1;
    // A range past the end of the memory wraps to word 0. With mask 511, start 500 and 20 words,
    // the recursive call clears 500..512 and the loop then clears 0..8. The minimum stops an
    // overlong range at the words already cleared.
    if (end > size) {
        discardRegionsTMEM(start, uint32_t(size - start), mask);
        end = std::min<uint64_t>(end - size, start);
        start = 0;
    }
    // By position: entries are removed and appended during the walk. An
    // appended right piece starts at the range's end and is passed over.
    for (size_t i = 0; i < regionsTMEM.size();) {
        RegionTMEM& region = regionsTMEM[i];
        if (!(region.start < end && start < region.end)) {
            i++;
            continue;
        }
        if (region.start >= start && region.end <= end) {
            // The next entry moves into position i, so i must not advance.
            regionsTMEM.erase(regionsTMEM.begin() + ptrdiff_t(i));
            continue;
        }
        // A trimmed piece no longer matches the rectangle it was loaded from, so its tile is
        // dropped. The unsynchronized flag stays, since the remaining words are still in that
        // state.
        region.tile = {};
        if (region.start < start && region.end < end) {
            region.end = start;
        } else if (region.start <= start && region.end >= end) {
            // The region reaches past the range: cutting 40..60 out of 0..100 leaves 0..40 and
            // 60..100.
            if (region.end != end) {
                RegionTMEM right;
                right.start = uint32_t(end);
                right.end = region.end;
                right.tileCopyId = region.tileCopyId;
                right.unsynchronized = region.unsynchronized;
                region.end = start;
                // Worked out before push_back, which may reallocate the vector and invalidate the
                // region reference. It is true when both start at the same word, leaving no left
                // piece: 40..100 cut by 40..60 leaves only 60..100.
                const bool emptied = region.start == start;
                regionsTMEM.push_back(right);
                if (emptied) {
                    regionsTMEM.erase(regionsTMEM.begin() + ptrdiff_t(i));
                    continue;
                }
            } else {
                // Ends with the range and starts before it (else it lay inside).
                region.end = start;
            }
        } else {
            region.start = uint32_t(end);
        }
        i++;
    }
}

// Clears only the flag. Tiles and copy ids stay, so the regions can still be matched.
void FramebufferManager::synchronizeRegionsTMEM() {
    for (RegionTMEM& region : regionsTMEM) {
        region.unsynchronized = false;
    }
}

// Looks for the first region with a valid tile that holds the whole sampled range, then decides
// whether its copy can stand in for the texture, directly or through reinterpretation. A default
// result means that it cannot.
FramebufferManager::RegionCheckTMEM FramebufferManager::checkRegionsTMEM(uint32_t tmemStart, uint32_t tmemEnd,
                                                                         uint32_t lineWidth, uint8_t siz, uint8_t fmt,
                                                                         uint16_t, bool upperHalf,
                                                                         uint8_t palette) const {
    RegionCheckTMEM result;
    const RegionTMEM* match = nullptr;
    for (const RegionTMEM& region : regionsTMEM) {
        if (!result.unsynchronized && region.unsynchronized && overlapsRange(region, tmemStart, tmemEnd)) {
            result.unsynchronized = true;
        }
        if (region.tile.valid() && region.start <= tmemStart && tmemEnd <= region.end) {
            match = &region;
            break;
        }
    }
    const bool sampled32RGBA = siz == Size32 && fmt == FmtRGBA;
    if (match == nullptr) {
        // Without a match, the upper words the texture also reads are checked: the same range 256
        // higher for 32-bit RGBA, the palette's 16 words for siz 0 (palette 2 is 288..304),
        // otherwise the whole upper half.
        if (upperHalf && !result.unsynchronized) {
            uint32_t start = UpperHalfWords, end = 2 * UpperHalfWords;
            if (sampled32RGBA) {
                start = tmemStart + UpperHalfWords;
                end = tmemEnd + UpperHalfWords;
            } else if (siz == 0) {
                start = UpperHalfWords + 16 * palette;
                end = start + 16;
            }
            result.unsynchronized = std::any_of(regionsTMEM.begin(), regionsTMEM.end(), [&](const RegionTMEM& r) {
                return r.unsynchronized && overlapsRange(r, start, end);
            });
        }
        return result;
    }

    const FramebufferTile& tile = match->tile;
    bool reinterpret = false;
    if (siz == Size16 && tile.siz == Size16) {
        // Between 16-bit depth and RGBA no reinterpretation is needed, in either direction.
        const bool depthAsColor = (tile.fmt == FmtDepth && fmt == FmtRGBA) || (tile.fmt == FmtRGBA && fmt == FmtDepth);
        reinterpret = !depthAsColor && tile.fmt != fmt;
    } else {
        // An 8-bit tile is reinterpreted even when the formats agree.
        reinterpret = tile.siz == Size8 || tile.fmt != fmt;
    }

    uint32_t width = tile.right - tile.left;
    if (tile.lineWidth == lineWidth && tile.siz == siz) {
        // Sampled as it was loaded.
    } else if (tile.lineWidth < lineWidth && tile.siz > siz) {
        const uint32_t d = tile.siz - siz;
        // Both line widths must span the same number of bytes: a 16-bit tile of 64 sampled as
        // 8-bit needs 128, and the width doubles too. The 64-bit shift keeps the comparison from
        // wrapping.
        if ((uint64_t(tile.lineWidth) << d) != lineWidth) {
            return {};
        }
        width <<= d;
        reinterpret = true;
    } else if (tile.lineWidth > lineWidth && tile.siz < siz) {
        const uint32_t d = siz - tile.siz;
        // The reverse case: an 8-bit tile of 128 sampled as 16-bit needs a line of 64, and the
        // width halves.
        if ((uint64_t(lineWidth) << d) != tile.lineWidth) {
            return {};
        }
        width >>= d;
        reinterpret = true;
    } else {
        return {};
    }

    // A 32-bit RGBA texture also reads its second half from the upper words.
    if (sampled32RGBA) {
        // The twin must belong to the same copy and lie exactly 256 words higher, so trimming
        // either half breaks the pair.
        const bool upperCovered = std::any_of(regionsTMEM.begin(), regionsTMEM.end(), [&](const RegionTMEM& r) {
            return r.tileCopyId == match->tileCopyId && r.start == match->start + UpperHalfWords &&
                   r.end == match->end + UpperHalfWords;
        });
        if (!upperCovered) {
            return {};
        }
    }

    result.tileCopyId = match->tileCopyId;
    result.width = width;
    result.height = tile.bottom - tile.top;
    result.lineWidth = lineWidth;
    // Size and format are the tile's own, while width and lineWidth count sampled texels.
    result.siz = tile.siz;
    result.fmt = tile.fmt;
    result.reinterpret = reinterpret;
    return result;
}

// Reuses a copy of the same rounded texture size that is not yet taken under the current
// timestamp, or adds an entry. Requests for 300x240 and 310x250 both round to 320x256, so one can
// reuse the other's copy later.
uint64_t FramebufferManager::findTileCopyId(uint32_t width, uint32_t height) {
    const uint32_t textureWidth = roundUp32(width);
    const uint32_t textureHeight = roundUp32(height);
    uint64_t largest = 0;
    for (auto& [id, copy] : tileCopies) {
        largest = std::max(largest, id);
        if (copy.usedTimestamp != usedTimestamp && copy.textureWidth == textureWidth &&
            copy.textureHeight == textureHeight) {
            copy.width = width;
            copy.height = height;
            // Marks the copy as taken, so another request before clearUsedTileCopies gets a
            // different one.
            copy.usedTimestamp = usedTimestamp;
            return id;
        }
    }
    // Reached only after a full walk, so largest covers every existing id and the new one cannot
    // collide. Ids start at 1.
    const uint64_t id = largest + 1;
    TileCopy& copy = tileCopies[id];
    copy.id = id;
    copy.width = width;
    copy.height = height;
    copy.usedTimestamp = usedTimestamp;
    return id;
}

void FramebufferManager::clearUsedTileCopies() {
    changePool.reset();
    reinterpretationIds.clear();
    // Advancing the timestamp makes every copy reusable at once, while the entries and their ids
    // stay in the map.
    usedTimestamp++;
}

} // namespace Veltra
