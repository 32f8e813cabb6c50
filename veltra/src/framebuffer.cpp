/*
 * Moves pixel rows between RAM and a framebuffer's native target, reversing the bytes of each
 * 32-bit word on the way. Uploads run from readChangeFromStorage through readChangeFromBytes to
 * copyRAMToNativeAndChanges, which swaps into nativeBytes and passes them to nativeTarget. The way
 * back has two steps: copyRenderTargetToNative fills the native target, then copyNativeToRAM reads
 * its rows and places them. The swap uses the widest kernel that the build and the CPU both allow,
 * with a scalar loop for the remainder.
 */
#include "veltra/framebuffer.hpp"

#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Marks that the AVX2 kernel is compiled. Its target attribute lets it build without AVX2 flags
// for the whole file, so cpuHas must ask the CPU before it runs.
#define VELTRA_SWAP_SHUFFLES 1
#endif

#include <algorithm>
#include <cstring>

#include "veltra/dispatched_hash.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/shader_library.hpp"

namespace Veltra {

namespace {

// Each kernel reverses the whole words of [0, whole) that it can and
// returns where it stopped; the caller finishes one word at a time.

uint32_t swapWordsScalar(uint8_t* destination, const uint8_t* source, uint32_t whole, uint32_t i) {
    // Starts at the caller's i, so the same loop serves as the full scalar kernel and as the tail
    // of the wider ones. whole must be a multiple of 4, or the last step would run past it.
    for (; i < whole; i += 4) {
        uint32_t word;
        // memcpy keeps the access defined for pointers that are not word-aligned.
        std::memcpy(&word, source + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(destination + i, &word, 4);
    }
    return i;
}

#if defined(__SSE2__)
// Four words at a time: the bytes of each 16-bit lane exchanged, then the
// two lanes of each word.
uint32_t swapWordsSSE2(uint8_t* destination, const uint8_t* source, uint32_t whole) {
    uint32_t i = 0;
    // Leaves a remainder under 16 bytes: with whole = 28 one block is done, 16 is returned and the
    // scalar loop swaps the last three words.
    for (; i + 16 <= whole; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // Bytes 0 1 2 3 of a word become 1 0 3 2 here, and the lane exchange below turns them into
        // 3 2 1 0.
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), v);
    }
    return i;
}
#endif

#if defined(VELTRA_SWAP_SHUFFLES)
// One byte shuffle per 32 bytes; 128 bytes a round.
__attribute__((target("avx2"))) uint32_t swapWordsAVX2(uint8_t* destination, const uint8_t* source, uint32_t whole) {
    // The shuffle works within each 128-bit half, so the 16-entry pattern is given twice; its
    // lower half also serves the single 16-byte step at the end.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                           11, 10, 9, 8, 15, 14, 13, 12);
    uint32_t i = 0;
    // For whole = 188, one round reaches 128, one 32-byte step 160 and the 16-byte step 176, which
    // leaves three words to the scalar loop.
    for (; i + 128 <= whole; i += 128) {
        const __m256i* in = reinterpret_cast<const __m256i*>(source + i);
        __m256i* out = reinterpret_cast<__m256i*>(destination + i);
        const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2), d = _mm256_loadu_si256(in + 3);
        _mm256_storeu_si256(out, _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(out + 1, _mm256_shuffle_epi8(b, order));
        _mm256_storeu_si256(out + 2, _mm256_shuffle_epi8(c, order));
        _mm256_storeu_si256(out + 3, _mm256_shuffle_epi8(d, order));
    }
    for (; i + 32 <= whole; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_shuffle_epi8(v, order));
    }
    // The last 16 to 31 bytes' whole 16-byte block.
    if (i + 16 <= whole) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                         _mm_shuffle_epi8(v, _mm256_castsi256_si128(order)));
        i += 16;
    }
    return i;
}
#endif

// True when the kernel is both compiled in and supported by the running CPU.
bool cpuHas(Framebuffer::SwapKernel kernel) {
    switch (kernel) {
    case Framebuffer::SwapKernel::Scalar:
        return true;
    case Framebuffer::SwapKernel::SSE2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case Framebuffer::SwapKernel::AVX2:
#if defined(VELTRA_SWAP_SHUFFLES)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

Framebuffer::SwapKernel widestSwapKernel() {
    // Ordered widest first, because the first kernel that can run is taken.
    for (Framebuffer::SwapKernel kernel : {Framebuffer::SwapKernel::AVX2, Framebuffer::SwapKernel::SSE2}) {
        if (cpuHas(kernel)) {
            return kernel;
        }
    }
    return Framebuffer::SwapKernel::Scalar;
}

// The kernel's run over [0, whole), which cpuHas(kernel) allows.
void runSwapKernel(Framebuffer::SwapKernel kernel, uint8_t* destination, const uint8_t* source, uint32_t whole) {
    // Stays 0 for the scalar kernel, so the final call then covers the whole range.
    uint32_t i = 0;
    switch (kernel) {
    case Framebuffer::SwapKernel::Scalar:
        break;
    case Framebuffer::SwapKernel::SSE2:
#if defined(__SSE2__)
        i = swapWordsSSE2(destination, source, whole);
#endif
        break;
    case Framebuffer::SwapKernel::AVX2:
#if defined(VELTRA_SWAP_SHUFFLES)
        i = swapWordsAVX2(destination, source, whole);
#endif
        break;
    }
    swapWordsScalar(destination, source, whole, i);
}

} // namespace

void Framebuffer::swapWords(uint8_t* destination, const uint8_t* source, uint32_t count) {
    // Chosen at the first call and kept, so the CPU is asked once rather than for each row copy.
    static const SwapKernel kernel = widestSwapKernel();
    // A count that is not a multiple of 4 is rounded down: for 10, eight bytes are swapped and the
    // last two of the destination stay untouched.
    runSwapKernel(kernel, destination, source, count & ~3u);
}

// Runs a named kernel instead of the widest one; on false nothing has been written.
bool Framebuffer::swapWordsWith(SwapKernel kernel, uint8_t* destination, const uint8_t* source, uint32_t count) {
    if (!cpuHas(kernel)) {
        return false;
    }
    runSwapKernel(kernel, destination, source, count & ~3u);
    return true;
}

uint64_t Framebuffer::hashBytes(const void* bytes, size_t count) { return dispatchedHash(bytes, count); }

// Hashes the object's raw bytes, so any padding would count along with the fields.
uint64_t FramebufferTile::hash() const { return XXH3_64bits(this, sizeof(*this)); }

std::optional<Framebuffer::PixelRegion> Framebuffer::lastWriteRegion() const {
    const int32_t left = std::max(lastWriteRect.left(false), 0);
    const int32_t top = std::max(lastWriteRect.top(false), 0);
    const int32_t right = lastWriteRect.right(true);
    const int32_t bottom = lastWriteRect.bottom(true);
    // The left and top edges were raised to 0 first, so a rectangle wholly at negative coordinates
    // is empty too, and the unsigned differences below are positive. Edges -4 and 20 give x 0 and
    // width 20.
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return PixelRegion{uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

// With the type at None, FramebufferManager::writeChanges skips this framebuffer.
void Framebuffer::discardLastWrite() {
    lastWriteType = Type::None;
    lastWriteRect.reset();
}

// rdram points at the first row to upload, not at the image start; rowStart only tells the target
// where the rows go. The result is the count that uploadRAM treats as changed pixels.
uint32_t Framebuffer::copyRAMToNativeAndChanges(RenderWorker* worker, FramebufferChange& change, const uint8_t* rdram,
                                                uint32_t rowStart, uint32_t rowCount, uint8_t fmt,
                                                bool invalidateTarget, ShaderLibrary* library) {
    const uint32_t nativeSize = NativeTarget::getNativeSize(width, rowCount, siz);
    // The buffer only grows here, so smaller uploads reuse its memory.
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
    // Tested before the pool is asked, so an empty request takes no change from it.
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
    // Only whole stored rows are read: with 640-byte rows and a 2000-byte handle, at most 3. Fewer
    // bytes than one row give 0 rows, and readChangeFromBytes then returns null.
    const uint32_t rows = std::min(rowCount, handle->size / rowBytes);
    return readChangeFromBytes(worker, pool, type, fmt, storage.getRDRAM(*handle), rowStart, rows, library);
}

void Framebuffer::copyRenderTargetToNative(RenderWorker* worker, RenderTarget* target, uint32_t rowWidth,
                                           uint32_t rowStart, uint32_t rowEnd, uint8_t fmt, uint32_t ditherRandomSeed,
                                           ShaderLibrary* library) {
    nativeTarget.copyToNative(worker, target, rowWidth, rowStart, rowEnd, siz, fmt, bestDitherPattern(),
                              ditherRandomSeed, library);
}

// Here rdram is the image start, and rowStart * rowBytes is the first byte's offset from it.
void Framebuffer::copyNativeToRAM(uint8_t* rdram, uint32_t rowWidth, uint32_t rowStart, uint32_t rowEnd) {
    const uint32_t rowBytes = imageRowBytes(rowWidth);
    struct Placement {
        uint8_t* rdram;
        uint32_t start;
    } placement{rdram, rowStart * rowBytes};
    // One pass from the mapped buffer: native[a - start] is image byte a.
    auto place = [](void* context, const uint8_t* native, uint32_t count) {
        const Placement& p = *static_cast<const Placement*>(context);
        const uint32_t start = p.start, end = p.start + count;
        uint32_t a = start;
        // Within a word, image byte a lives at a ^ 3, so 5 goes to 6. Single bytes are placed up
        // to a word boundary, leaving the word's other bytes alone. For start 6 and count 11,
        // bytes 6 and 7 go to 5 and 4, bytes 8 to 15 are swapped as words, and byte 16 goes to 19.
        for (; a < end && (a & 3) != 0; a++) {
            p.rdram[a ^ 3] = native[a - start];
        }
        const uint32_t whole = (end - a) & ~3u;
        swapWords(p.rdram + a, native + (a - start), whole);
        a += whole;
        for (; a < end; a++) {
            p.rdram[a ^ 3] = native[a - start];
        }
    };
    (void)nativeTarget.readRows(rowStart, rowEnd, rowWidth, siz, place, &placement);
}

// The strict comparison gives ties to the lowest index: counts 2, 5, 5, 1 yield 1, and all zeros
// yield 0.
uint32_t Framebuffer::bestDitherPattern() const {
    uint32_t best = 0;
    for (uint32_t i = 1; i < 4; i++) {
        if (ditherPatterns[i] > ditherPatterns[best]) {
            best = i;
        }
    }
    return best;
}

// FramebufferManager::get recomputes the first two flags at each call, while changeRAM only ever
// sets rdramChanged, which therefore holds until cleared.
void Framebuffer::clearChanged() {
    widthChanged = false;
    sizChanged = false;
    rdramChanged = false;
}

// Counts add up across calls until FramebufferManager::resetTracking zeroes them.
void Framebuffer::addDitherPatterns(const uint32_t counts[4]) {
    for (uint32_t i = 0; i < 4; i++) {
        ditherPatterns[i] += counts[i];
    }
}

} // namespace Veltra
