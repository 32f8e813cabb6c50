#include "veltra/framebuffer.hpp"

#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/shader_library.hpp"

namespace Veltra {

void Framebuffer::swapWords(uint8_t* destination, const uint8_t* source, uint32_t count) {
    const uint32_t whole = count & ~3u;
    uint32_t i = 0;
#if defined(__SSE2__)
    // Four words at a time: the bytes of each 16-bit lane exchanged, then
    // the two lanes of each word.
    for (; i + 16 <= whole; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), v);
    }
#endif
    for (; i < whole; i += 4) {
        uint32_t word;
        std::memcpy(&word, source + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(destination + i, &word, 4);
    }
}

uint64_t FramebufferTile::hash() const { return XXH3_64bits(this, sizeof(*this)); }

std::optional<Framebuffer::PixelRegion> Framebuffer::lastWriteRegion() const {
    const int32_t left = std::max(lastWriteRect.left(false), 0);
    const int32_t top = std::max(lastWriteRect.top(false), 0);
    const int32_t right = lastWriteRect.right(true);
    const int32_t bottom = lastWriteRect.bottom(true);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return PixelRegion{uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

void Framebuffer::discardLastWrite() {
    lastWriteType = Type::None;
    lastWriteRect.reset();
}

uint32_t Framebuffer::copyRAMToNativeAndChanges(RenderWorker* worker, FramebufferChange& change, const uint8_t* rdram,
                                                uint32_t rowStart, uint32_t rowCount, uint8_t fmt,
                                                bool invalidateTarget, ShaderLibrary* library) {
    const uint32_t nativeSize = NativeTarget::getNativeSize(width, rowCount, siz);
    if (nativeBytes.size() < nativeSize) {
        nativeBytes.resize(nativeSize);
    }
    swapWords(nativeBytes.data(), rdram, nativeSize);
    return nativeTarget.copyFromRAM(worker, change, width, rowCount, rowStart, siz, fmt, nativeBytes.data(),
                                    invalidateTarget, library);
}

FramebufferChange* Framebuffer::readChangeFromBytes(RenderWorker* worker, FramebufferChangePool& pool, Type type,
                                                    uint8_t fmt, const uint8_t* bytes, uint32_t rowStart,
                                                    uint32_t rowCount, ShaderLibrary* library) {
    if (rowCount == 0 || width == 0) {
        return nullptr;
    }
    const FramebufferChange::Type changeType =
        type == Type::Depth ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;
    FramebufferChange* change = pool.use(worker, changeType, width, rowCount, library->usesHDR);
    const uint32_t changed = copyRAMToNativeAndChanges(worker, *change, bytes, rowStart, rowCount, fmt, true, library);
    return changed > 0 ? change : nullptr;
}

FramebufferChange* Framebuffer::readChangeFromStorage(RenderWorker* worker, const FramebufferStorage& storage,
                                                      FramebufferChangePool& pool, Type type, uint8_t fmt,
                                                      uint32_t storageId, uint32_t rowStart, uint32_t rowCount,
                                                      ShaderLibrary* library) {
    const uint32_t rowBytes = imageRowBytes(width);
    const FramebufferStorage::Handle* handle = storage.get(storageId, addressStart + rowStart * rowBytes);
    if (handle == nullptr || rowBytes == 0) {
        return nullptr;
    }
    const uint32_t rows = std::min(rowCount, handle->size / rowBytes);
    return readChangeFromBytes(worker, pool, type, fmt, storage.getRDRAM(*handle), rowStart, rows, library);
}

void Framebuffer::copyRenderTargetToNative(RenderWorker* worker, RenderTarget* target, uint32_t rowWidth,
                                           uint32_t rowStart, uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed,
                                           ShaderLibrary* library) {
    nativeTarget.copyToNative(worker, target, rowWidth, rowStart, rowEnd, siz, fmt, bestDitherPattern(),
                              ditherRandomSeed, library);
}

void Framebuffer::copyNativeToRAM(uint8_t* rdram, uint32_t rowWidth, uint32_t rowStart, uint32_t rowEnd) {
    const uint32_t rowBytes = imageRowBytes(rowWidth);
    const uint32_t start = rowStart * rowBytes;
    const uint32_t end = rowEnd * rowBytes;
    const uint32_t count = end > start ? end - start : 0;
    if (nativeBytes.size() < count) {
        nativeBytes.resize(count);
    }
    if (!nativeTarget.copyToRAM(rowStart, rowEnd, rowWidth, siz, nativeBytes.data())) {
        return;
    }

    // a counts image offsets, native[a - start] is its byte.
    const uint8_t* native = nativeBytes.data();
    uint32_t a = start;
    for (; a < end && (a & 3) != 0; a++) {
        rdram[a ^ 3] = native[a - start];
    }
    const uint32_t whole = a < end ? (end - a) & ~3u : 0;
    swapWords(rdram + a, native + (a - start), whole);
    a += whole;
    for (; a < end; a++) {
        rdram[a ^ 3] = native[a - start];
    }
}

uint32_t Framebuffer::bestDitherPattern() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < 4; i++) {
        if (ditherPatterns[i] > ditherPatterns[best]) {
            best = i;
        }
    }
    return best;
}

void Framebuffer::clearChanged() {
    widthChanged = false;
    sizChanged = false;
    rdramChanged = false;
}

void Framebuffer::addDitherPatterns(const uint32_t counts[4]) {
    for (uint32_t i = 0; i < 4; i++) {
        ditherPatterns[i] += counts[i];
    }
}

} // namespace Veltra
