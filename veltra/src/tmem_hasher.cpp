#include "veltra/tmem_hasher.hpp"

#include <algorithm>
#include <cstring>

#include "veltra/dispatched_hash.hpp"

namespace Veltra {

namespace {

constexpr uint32_t TMEMSize = 4096;
constexpr uint32_t PaletteStart = 2048;
constexpr uint32_t PaletteEntryBytes = 8;

// The XXH3-64 digest of bytes fed in pieces. They are gathered into one
// buffer and hashed at once, which gives the digest of streaming them and
// costs far less than one update a piece; a stream longer than the buffer
// (rows that wrap TMEM again and again) goes on streaming, both through the
// dispatched XXH3.
class Digest {
public:
    // The bytes as the digest holds them: their copy, or bytes itself.
    const uint8_t* add(const uint8_t* bytes, size_t count) {
        if (!streaming && length + count <= sizeof(gathered)) {
            uint8_t* copy = gathered + length;
            std::memcpy(copy, bytes, count);
            length += count;
            return copy;
        }
        if (!streaming) {
            streaming = true;
            XXH3_64bits_reset(&state);
            dispatchedHashUpdate(&state, gathered, length);
        }
        dispatchedHashUpdate(&state, bytes, count);
        return bytes;
    }

    uint64_t value() { return streaming ? XXH3_64bits_digest(&state) : dispatchedHash(gathered, length); }

private:
    // Both halves of TMEM, a whole palette and the parameters.
    uint8_t gathered[8192];
    size_t length = 0;
    bool streaming = false;
    XXH3_state_t state;
};

// Feeds TMEM ranges into one digest and, when asked, notes the palette
// indices the fed texels hold.
class TMEMStream {
public:
    TMEMStream(const uint8_t* tmem, uint8_t siz, bool markIndices, uint32_t version, uint32_t span)
        : tmem(tmem), siz(siz), markIndices(markIndices), version(version), span(span) {}

    void bytes(uint32_t address, uint32_t count) {
        const uint8_t* texels = digestOf.add(tmem + address, count);
        if (!markIndices) {
            return;
        }
        if (siz != 0) {
            for (uint32_t i = 0; i < count; i++) used[texels[i]] = 1;
        } else {
            // The sixteen indices as bits, then marked at once.
            uint32_t seen = 0;
            for (uint32_t i = 0; i < count; i++) seen |= (1u << (texels[i] & 15)) | (1u << (texels[i] >> 4));
            for (uint32_t index = 0; index < 16; index++) used[index] |= uint8_t((seen >> index) & 1);
        }
    }

    // A range at address a of the span, half offset o (0 or the span),
    // n bytes; a range past the span's end goes on from 0, one pass at most.
    void range(uint32_t a, uint32_t o, uint32_t n, bool oddRow) {
        if (uint64_t(a) + n > span) {
            bytes(o + a, span - a);
            n = std::min(n - (span - a), a);
            a = 0;
        }
        if (!oddRow || version < 4) {
            bytes(o + a, n);
            return;
        }
        // An odd row's words have their halves exchanged: the partial last
        // word comes from its other half. Row starts are whole words, so
        // that half lies inside the span.
        const uint32_t whole = n & ~7u;
        if (whole > 0) {
            bytes(o + a, whole);
            a += whole;
        }
        const uint32_t rest = n - whole;
        if (rest >= 5) {
            bytes(o + a, rest - 4);
            bytes(o + a + 4, 4);
        } else if (rest >= 1) {
            bytes(o + a + 4, rest);
        }
    }

    template <typename T>
    void value(T v) {
        uint8_t le[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); i++) {
            le[i] = uint8_t(uint64_t(v) >> (8 * i));
        }
        digestOf.add(le, sizeof(T));
    }

    // count palette entries from address; they wrap inside TMEM as the
    // decoder reads them.
    void entries(uint32_t address, uint32_t count) {
        address &= TMEMSize - 1;
        while (count > 0) {
            const uint32_t run = std::min(count, (TMEMSize - address) / PaletteEntryBytes);
            digestOf.add(tmem + address, size_t(run) * PaletteEntryBytes);
            count -= run;
            address = 0;
        }
    }

    uint64_t digest() { return digestOf.value(); }

    uint8_t used[256] = {}; // palette indices the fed texels hold

private:
    Digest digestOf;
    const uint8_t* tmem;
    uint8_t siz;
    bool markIndices;
    uint32_t version;
    uint32_t span;
};

} // namespace

uint64_t TMEMHasher::hash(const uint8_t* tmem, const LoadTile& loadTile, uint16_t width, uint16_t height, uint32_t tlut,
                          uint32_t version) {
    const bool rgba32 = loadTile.fmt == 0 && loadTile.siz == 3;
    const uint32_t sizeShift = rgba32 ? 2 : loadTile.siz;
    uint32_t rowBytes = (uint32_t(width) << sizeShift) >> 1;
    if (rowBytes == 0) {
        rowBytes = 1;
    }
    const uint32_t lineBytes = uint32_t(loadTile.line) * 8;
    const uint32_t span = (rgba32 || (tlut != 0 && version >= 3)) ? 2048 : TMEMSize;
    const uint32_t mask = span - 1;
    const uint32_t start = (uint32_t(loadTile.tmem) * 8) & mask;
    const bool markIndices = version >= 5 && tlut != 0;
    TMEMStream stream(tmem, loadTile.siz, markIndices, version, span);

    if (height > 0) {
        const uint32_t halves = rgba32 ? 2 : 1;
        if (version < 2 || lineBytes <= rowBytes) {
            const uint64_t length = uint64_t(height - 1) * lineBytes + rowBytes;
            const uint32_t n = uint32_t(std::min<uint64_t>(length, UINT32_MAX));
            for (uint32_t half = 0; half < halves; half++) {
                stream.range(start, half * span, n, false);
            }
        } else {
            for (uint32_t half = 0; half < halves; half++) {
                for (uint32_t row = 0; row < height; row++) {
                    stream.range((start + row * lineBytes) & mask, half * span, rowBytes, (row & 1) != 0);
                }
            }
        }
    }

    if (tlut != 0) {
        const uint32_t palette = loadTile.siz == 0 ? PaletteStart + uint32_t(loadTile.palette) * 128 : PaletteStart;
        const uint32_t count = loadTile.siz == 0 ? 16 : 256;
        if (version < 5) {
            stream.entries(palette, count);
        } else {
            // Runs of used entries, each fed whole.
            for (uint32_t i = 0; i < count;) {
                if (stream.used[i] == 0) {
                    i++;
                    continue;
                }
                uint32_t end = i + 1;
                while (end < count && stream.used[end] != 0) end++;
                stream.entries(palette + i * PaletteEntryBytes, end - i);
                i = end;
            }
        }
    }

    stream.value(width);
    stream.value(height);
    stream.value(tlut);
    stream.value(loadTile.line);
    stream.value(loadTile.siz);
    stream.value(loadTile.fmt);
    return stream.digest();
}

} // namespace Veltra
