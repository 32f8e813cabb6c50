#pragma once

// The record the framebuffer tracker keeps of one RDRAM image that has been
// drawn into: where it lies, what last wrote it, how much of it the GPU
// owns, its dither-pattern counts, and the native target through which its
// bytes travel between RDRAM and the render targets. RDRAM keeps every
// 32-bit word in host order: the byte at offset a of an image is host byte
// a ^ 3 of the pointer the callers pass (RDRAM at addressStart). Callers
// clip every range they hand these functions to RDRAM.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "veltra/math.hpp"
#include "veltra/native_target.hpp"

namespace Veltra {

struct FramebufferChange;
class FramebufferChangePool;
class FramebufferStorage;

// The part of a framebuffer that a texture load reads; hashed as its 32
// bytes, so the padding is zeroed.
struct FramebufferTile {
    uint32_t address = 0;
    uint8_t siz = 0;
    uint8_t fmt = 0;
    uint8_t padding[2] = {};
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t lineWidth = 0;
    uint32_t ditherPattern = 0;

    bool valid() const { return left < right && top < bottom; }
    // XXH3-64 of the 32 bytes.
    uint64_t hash() const;
};
static_assert(sizeof(FramebufferTile) == 32);

class Framebuffer {
public:
    enum class Type : uint32_t {
        None = 0,
        Color = 1,
        Depth = 2,
    };

    Framebuffer() = default;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    // Every whole 32-bit word of count bytes reversed from source into
    // destination (RDRAM order to native order and back); the bytes past
    // the last whole word are not copied: in RDRAM they lie at the far end
    // of their word, outside the range.
    // The widest kernel the CPU runs is picked once; every kernel gives the
    // same bytes, and source may be destination.
    static void swapWords(uint8_t* destination, const uint8_t* source, uint32_t count);
    // The kernels of swapWords by name: scalar, SSE2 shifts and shuffles,
    // AVX2 byte shuffles (an SSSE3 one ran no faster than SSE2). False,
    // with nothing written, for one the build or the CPU lacks.
    enum class SwapKernel : uint8_t { Scalar, SSE2, AVX2 };
    static bool swapWordsWith(SwapKernel kernel, uint8_t* destination, const uint8_t* source, uint32_t count);
    // XXH3-64 of the bytes, through xxHash's run-time dispatch (the widest
    // vector unit the CPU has: the same values as XXH3_64bits).
    static uint64_t hashBytes(const void* bytes, size_t count);

    uint32_t imageRowBytes(uint32_t rowWidth) const { return (rowWidth << siz) >> 1; }
    // Half-open ranges: touching ones neither overlap nor reach past.
    bool contains(uint32_t start, uint32_t end) const { return addressStart <= start && addressEnd >= end; }
    bool overlaps(uint32_t start, uint32_t end) const { return addressStart < end && addressEnd > start; }
    void discardLastWrite();
    bool isLastWriteDifferent(Type type) const { return lastWriteType != Type::None && lastWriteType != type; }
    // The whole pixels of lastWriteRect that a copy from the last writer's
    // target covers, clipped at the image's top-left corner; none when that
    // leaves nothing.
    struct PixelRegion {
        uint32_t left, top, width, height;
    };
    std::optional<PixelRegion> lastWriteRegion() const;

    // Byte-swaps rowCount rows of RDRAM (at addressStart) into nativeBytes
    // and decodes them into the change; the count of pixels that differ
    // from the native image (all of them with invalidateTarget).
    uint32_t copyRAMToNativeAndChanges(RenderWorker* worker, FramebufferChange& change, const uint8_t* rdram,
                                       uint32_t rowStart, uint32_t rowCount, uint8_t fmt, bool invalidateTarget,
                                       ShaderLibrary* library);
    // A change from the pool (depth for a depth image) filled with rowCount
    // rows of the bytes (RDRAM order); null for no rows or no width, before
    // the pool is asked.
    FramebufferChange* readChangeFromBytes(RenderWorker* worker, FramebufferChangePool& pool, Type type, uint8_t fmt,
                                           const uint8_t* bytes, uint32_t rowStart, uint32_t rowCount,
                                           ShaderLibrary* library);
    // The same from the storage's latest snapshot at row rowStart taken at
    // or before pair storageId; null without one. A snapshot clipped to the
    // end of RDRAM gives only its whole rows.
    FramebufferChange* readChangeFromStorage(RenderWorker* worker, const FramebufferStorage& storage,
                                             FramebufferChangePool& pool, Type type, uint8_t fmt, uint32_t storageId,
                                             uint32_t rowStart, uint32_t rowCount, ShaderLibrary* library);
    // Encodes rows [rowStart, rowEnd) of the target through the native
    // target with this image's pixel size and best dither pattern.
    void copyRenderTargetToNative(RenderWorker* worker, RenderTarget* target, uint32_t rowWidth, uint32_t rowStart,
                                  uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed, ShaderLibrary* library);
    // Writes the encoded rows back into RDRAM (at addressStart): byte a of
    // the range lands at host byte a ^ 3; no byte outside the range changes,
    // and none at all when the native target has no such rows. The bytes go
    // from the mapped read-back buffer straight into RDRAM.
    void copyNativeToRAM(uint8_t* rdram, uint32_t rowWidth, uint32_t rowStart, uint32_t rowEnd);
    // 0 to 3: the largest count, ties to the lower index.
    uint32_t bestDitherPattern() const;
    void clearChanged();
    void addDitherPatterns(const uint32_t counts[4]);

    uint32_t addressStart = 0;
    uint32_t addressEnd = 0;
    uint8_t siz = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxHeight = 0;
    uint32_t readHeight = 0;
    NativeTarget nativeTarget;
    std::vector<uint8_t> nativeBytes; // only grows
    FixedRect lastWriteRect;
    uint8_t lastWriteFmt = 0;
    Type lastWriteType = Type::None;
    uint64_t lastWriteTimestamp = 0;
    int32_t rdramChangedBytes = 0;
    uint32_t modifiedBytes = 0;
    uint64_t rdramHash = 0;
    uint32_t ditherPatterns[4] = {};
    // FramebufferTile hash to tile-copy id, valid while the tracker's used
    // stamp and lastWriteTimestamp are the ones it was filled under.
    std::unordered_map<uint64_t, uint64_t> tileCopyIds;
    uint64_t tileCopyUsedTimestamp = 0;
    uint64_t tileCopyWriteTimestamp = 0;
    bool widthChanged = false;
    bool sizChanged = false;
    bool rdramChanged = false;
    bool displayed = false;
    bool usedAsDepth = false;
};

} // namespace Veltra
