// TMEM decoding on the machine's Vulkan driver with the validation layers
// (synchronisation validation among them, which checks the copy queue's
// semaphore before the decode): TMEM is filled from known images by the
// load model of rdp_load_model.hpp, the texture cache's upload thread copies
// and decodes it, and a small compute pass reads each decoded texture in the
// shader-read layout. Expected texels are the images after each format's
// quantisation, widened by bit replication as the console does (a 5-bit
// channel c reads as c << 3 | c >> 2, a 4-bit one as c * 17, a 3-bit
// intensity abc as abcabcab, a 1-bit alpha as 0 or 255).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rdp_load_model.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/tmem_hasher.hpp"
#include "vulkan_test_device.h"
#include "vulkan_texture_cache_fixture.hpp"

using namespace pelvrin;
using veltra_test::TMEM;

namespace {

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

uint32_t widen5(uint32_t c) { return (c << 3) | (c >> 2); }

uint32_t rgba5551(uint32_t v) {
    return rgba(widen5((v >> 11) & 31), widen5((v >> 6) & 31), widen5((v >> 1) & 31), (v & 1) * 255);
}

uint32_t ia88(uint32_t v) { return rgba(v >> 8, v >> 8, v >> 8, v & 255); }

// One texture: its tile, its TMEM after the loads, the texels it decodes to.
struct Image {
    Veltra::LoadTile tile;
    uint32_t tlut = 0;
    uint32_t width = 0, height = 0;
    TMEM tmem{};
    std::vector<uint32_t> expected;
};

struct Format {
    const char* name;
    uint8_t fmt, siz;
    uint32_t tlut;
    uint8_t palette;
    uint32_t width, height;
    uint16_t tmemWord;
    uint16_t extraLine; // words of padding after every row
};

// Texels of (fmt, siz) from random colours: the native value and what it
// decodes to.
struct Texel {
    uint32_t native;
    uint32_t decoded;
};

Texel quantise(const Format& f, std::mt19937& random, const std::vector<uint16_t>& palette) {
    const uint32_t r = random() & 255, g = random() & 255, b = random() & 255, a = random() & 255;
    if (f.tlut != 0) {
        const uint32_t index = f.siz == 0 ? (r & 15) : r;
        const uint16_t entry = palette[f.siz == 0 ? f.palette * 16 + index : index];
        return {index, f.tlut == 0x8000 ? rgba5551(entry) : ia88(entry)};
    }
    switch (f.fmt * 8 + f.siz) {
    case 0 * 8 + 3: // RGBA32
        return {(r << 24) | (g << 16) | (b << 8) | a, rgba(r, g, b, a)};
    case 0 * 8 + 2: { // RGBA16
        const uint32_t v = ((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | (a >> 7);
        return {v, rgba5551(v)};
    }
    case 3 * 8 + 2: // IA16
        return {(r << 8) | a, rgba(r, r, r, a)};
    case 4 * 8 + 2: // 16-bit intensity: both bytes as they stand
        return {(r << 8) | g, rgba(r, g, r, g)};
    case 3 * 8 + 3: // 32-bit IA: kept by its upper or lower half by column
        return {(r << 24) | (g << 16) | (b << 8) | a, 0};
    case 3 * 8 + 1: // IA8
        return {((r >> 4) << 4) | (a >> 4), rgba((r >> 4) * 17, (r >> 4) * 17, (r >> 4) * 17, (a >> 4) * 17)};
    case 4 * 8 + 1: // I8, and without a palette 8-bit RGBA and CI: an intensity
    case 0 * 8 + 1:
    case 2 * 8 + 1:
        return {r, rgba(r, r, r, r)};
    case 3 * 8 + 0: { // IA4: a 3-bit intensity, a 1-bit alpha
        const uint32_t i = r >> 5;
        const uint32_t i8 = (i << 5) | (i << 2) | (i >> 1);
        return {(i << 1) | (a >> 7), rgba(i8, i8, i8, (a >> 7) * 255)};
    }
    case 4 * 8 + 0: // I4, and 4-bit RGBA read as it
    case 0 * 8 + 0:
        return {r >> 4, rgba((r >> 4) * 17, (r >> 4) * 17, (r >> 4) * 17, (r >> 4) * 17)};
    case 2 * 8 + 0: { // CI4 read without a palette: the palette number above the index
        const uint32_t v = (uint32_t(f.palette) << 4) | (r & 15);
        return {r & 15, rgba(v, v, v, v)};
    }
    default: // YUV and the rest: opaque black
        return {(r << 8) | g, rgba(0, 0, 0, 255)};
    }
}

void putTexel(std::vector<uint8_t>& row, uint32_t x, uint32_t siz, uint32_t value) {
    switch (siz) {
    case 0:
        row[x / 2] |= uint8_t((x & 1) != 0 ? value : value << 4);
        break;
    case 1:
        row[x] = uint8_t(value);
        break;
    case 2:
        row[x * 2] = uint8_t(value >> 8);
        row[x * 2 + 1] = uint8_t(value);
        break;
    default:
        for (uint32_t i = 0; i < 4; i++) {
            row[x * 4 + i] = uint8_t(value >> (24 - 8 * i));
        }
        break;
    }
}

Image makeImage(const Format& f, uint32_t seed) {
    std::mt19937 random(seed);
    Image image;
    image.width = f.width;
    image.height = f.height;
    image.tlut = f.tlut;
    for (uint8_t& byte : image.tmem) {
        byte = uint8_t(random()); // what earlier loads left
    }
    std::vector<uint16_t> palette(256);
    for (uint16_t& entry : palette) {
        entry = uint16_t(random());
    }

    const bool rgba32 = f.fmt == 0 && f.siz == 3;
    const uint32_t rowBytes = rgba32 ? f.width * 4 : (f.width << f.siz) / 2;
    const uint32_t rowWords = ((rgba32 ? f.width * 2 : rowBytes) + 7) / 8;
    std::vector<uint8_t> pixels(size_t(rowBytes) * f.height);
    image.expected.resize(size_t(f.width) * f.height);
    for (uint32_t y = 0; y < f.height; y++) {
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t x = 0; x < f.width; x++) {
            Texel texel = quantise(f, random, palette);
            if (f.fmt == 3 && f.siz == 3) {
                const uint32_t v = texel.native;
                texel.decoded = (x & 1) != 0 ? rgba(v >> 24, (v >> 16) & 255, v >> 24, (v >> 16) & 255)
                                             : rgba((v >> 8) & 255, v & 255, (v >> 8) & 255, v & 255);
            }
            putTexel(row, x, f.siz, texel.native);
            image.expected[size_t(y) * f.width + x] = texel.decoded;
        }
        std::memcpy(pixels.data() + size_t(y) * rowBytes, row.data(), rowBytes);
    }

    image.tile.fmt = f.fmt;
    image.tile.siz = f.siz;
    image.tile.tmem = f.tmemWord;
    image.tile.line = uint16_t(rowWords + f.extraLine);
    image.tile.palette = f.palette;
    veltra_test::loadTile(image.tmem, pixels, rowBytes, f.height, f.tmemWord, image.tile.line, rgba32,
                          f.tlut != 0 ? 2048 : 4096);
    if (f.tlut != 0) {
        veltra_test::loadTLUT(image.tmem, palette, 0);
    }
    return image;
}

// The texels of the decoding's own edge cases, planted over a model image.
Image withPlantedTexels(Image image, const std::vector<std::pair<uint32_t, uint8_t>>& bytes,
                        const std::vector<std::pair<uint32_t, uint32_t>>& texels) {
    for (const auto& [address, value] : bytes) {
        image.tmem[address] = value;
    }
    for (const auto& [index, value] : texels) {
        image.expected[index] = value;
    }
    return image;
}

class VulkanTextureDecodeTest : public veltra_test::VulkanTextureCacheTest {
protected:
    // The decoded texture of hash, texel by texel.
    std::vector<uint32_t> readBack(uint64_t hash) {
        uint32_t index = 0;
        EXPECT_TRUE(cache->useTexture(hash, 1, index));
        const Veltra::Texture* texture = cache->getTexture(index);
        if (texture == nullptr || texture->texture == nullptr) {
            ADD_FAILURE() << "no decoded texture";
            return {};
        }
        return readback->read(readbackWorker.get(), texture->texture.get(), texture->width, texture->height);
    }

    void queue(uint64_t hash, const Image& image) {
        cache->queueGPUUploadTMEM(hash, 1, image.tmem.data(), int32_t(image.tmem.size()), int32_t(image.width),
                                  int32_t(image.height), image.tlut, image.tile, true);
    }

    // Every image decodes to its expected texels.
    void expectDecoded(const std::vector<std::pair<std::string, Image>>& images) {
        for (size_t i = 0; i < images.size(); i++) {
            queue(i + 1, images[i].second);
        }
        cache->waitForGPUUploads();
        for (size_t i = 0; i < images.size(); i++) {
            const auto& [name, image] = images[i];
            SCOPED_TRACE(name);
            const std::vector<uint32_t> texels = readBack(i + 1);
            ASSERT_EQ(texels.size(), image.expected.size());
            for (size_t t = 0; t < texels.size(); t++) {
                ASSERT_EQ(texels[t], image.expected[t])
                    << "texel (" << t % image.width << ", " << t / image.width << ") of " << image.width << " x "
                    << image.height << ", channels red lowest";
            }
        }
    }
};

TEST_F(VulkanTextureDecodeTest, EveryFormatDecodesToItsQuantisedImage) {
    const Format formats[] = {
        {"RGBA32", 0, 3, 0, 0, 17, 9, 0, 0},
        {"RGBA32 with padded rows", 0, 3, 0, 0, 8, 6, 32, 1},
        {"RGBA16", 0, 2, 0, 0, 32, 16, 0, 0},
        {"RGBA16 at word 40", 0, 2, 0, 0, 13, 7, 40, 2},
        {"IA16", 3, 2, 0, 0, 16, 16, 8, 0},
        {"16-bit I", 4, 2, 0, 0, 16, 8, 0, 0},
        {"32-bit IA", 3, 3, 0, 0, 8, 8, 0, 0},
        {"IA8", 3, 1, 0, 0, 24, 16, 0, 1},
        {"I8", 4, 1, 0, 0, 64, 32, 0, 0},
        {"IA4", 3, 0, 0, 0, 32, 16, 0, 0},
        {"I4", 4, 0, 0, 0, 48, 20, 4, 0},
        {"CI4 without palette", 2, 0, 0, 5, 16, 8, 0, 0},
        {"RGBA4 read as I4", 0, 0, 0, 0, 16, 8, 0, 0},
        {"RGBA8 read as I8", 0, 1, 0, 0, 16, 8, 0, 0},
        {"CI8 without palette", 2, 1, 0, 0, 16, 8, 0, 0},
        {"CI8 with RGBA16 palette", 2, 1, 0x8000, 0, 32, 32, 0, 0},
        {"CI8 wrapping past 2047", 2, 1, 0x8000, 0, 32, 16, 200, 0},
        {"CI4 with IA16 palette 2", 2, 0, 0xC000, 2, 30, 12, 16, 0},
        {"YUV", 1, 2, 0, 0, 8, 8, 0, 0},
    };
    std::vector<std::pair<std::string, Image>> images;
    uint32_t seed = 1;
    for (const Format& f : formats) {
        images.emplace_back(f.name, makeImage(f, seed++));
    }

    // The decoding's own cases on top: 16-bit RGBA 0xF801 and 0x07C0 on an
    // even row, a 4-bit I byte 0x3C.
    images.emplace_back("RGBA16 red and green",
                        withPlantedTexels(makeImage({"", 0, 2, 0, 0, 8, 2, 0, 0}, seed++),
                                          {{0, 0xF8}, {1, 0x01}, {2, 0x07}, {3, 0xC0}},
                                          {{0, rgba(255, 0, 0, 255)}, {1, rgba(0, 255, 0, 0)}}));
    images.emplace_back("I4 byte 0x3C", withPlantedTexels(makeImage({"", 4, 0, 0, 0, 16, 2, 0, 0}, seed++), {{0, 0x3C}},
                                                          {{0, 0x33333333}, {1, 0xCCCCCCCC}}));
    expectDecoded(images);
}

// A one-row image read as `rows` rows with a stride of 0: every row is
// row 0.
Image withStride0(Image image, uint32_t rows) {
    image.tile.line = 0;
    image.height = rows;
    const std::vector<uint32_t> row = image.expected;
    for (uint32_t copy = 1; copy < rows; copy++) {
        image.expected.insert(image.expected.end(), row.begin(), row.end());
    }
    return image;
}

TEST_F(VulkanTextureDecodeTest, AStrideOf0ReadsEveryRowAsRow0) {
    expectDecoded({{"I8", withStride0(makeImage({"I8", 4, 1, 0, 0, 16, 1, 0, 0}, 7), 4)},
                   {"IA16", withStride0(makeImage({"IA16", 3, 2, 0, 0, 9, 1, 3, 0}, 8), 3)}});
}

TEST_F(VulkanTextureDecodeTest, UndecodedAndEmptyUploadsReachTheirSlots) {
    const Image image = makeImage({"I8", 4, 1, 0, 0, 8, 8, 0, 0}, 3);
    cache->queueGPUUploadTMEM(1, 1, image.tmem.data(), 4096, 8, 8, 0, image.tile, false);
    cache->queueGPUUploadTMEM(2, 1, nullptr, 0, 32, 32, 0, {}, false);
    queue(3, image);
    cache->waitForGPUUploads();
    for (uint64_t hash = 1; hash <= 3; hash++) {
        uint32_t index = 0;
        ASSERT_TRUE(cache->useTexture(hash, 1, index)) << hash;
        ASSERT_NE(cache->getTexture(index)->tmem, nullptr);
    }
    EXPECT_EQ(readBack(3), image.expected);
}

// The hash is what the cache relies on to tell textures apart: over random
// tiles of every format, a TMEM byte whose change alters the decoded
// texture always alters the current hash.
TEST_F(VulkanTextureDecodeTest, EveryByteThatChangesTheTextureChangesItsHash) {
    struct Kind {
        uint8_t fmt, siz;
        uint32_t tlut;
    };
    const Kind kinds[] = {{0, 2, 0},      {0, 3, 0},      {3, 2, 0}, {3, 1, 0},      {3, 0, 0},
                          {4, 1, 0},      {4, 0, 0},      {2, 0, 0}, {2, 0, 0x8000}, {2, 1, 0x8000},
                          {2, 0, 0xC000}, {2, 1, 0xC000}, {3, 3, 0}, {1, 2, 0}};
    std::mt19937 random(20261216);
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    constexpr uint32_t Flips = 12;
    std::vector<Image> images;
    std::vector<uint32_t> flipped; // the byte each image changed
    for (const Kind& k : kinds) {
        Image base;
        base.tile.fmt = k.fmt;
        base.tile.siz = k.siz;
        base.tlut = k.tlut;
        base.width = 4 + below(28);
        // The hash takes a row as (width << siz) >> 1 bytes, so a 4-bit
        // texture of odd width leaves its last texel out; packs key their
        // images by that hash, so it stays, and the widths here are even.
        if (k.siz == 0) base.width &= ~1u;
        base.height = 1 + below(8);
        const bool rgba32 = k.fmt == 0 && k.siz == 3;
        const uint32_t rowBytes = (base.width << (rgba32 ? 2 : k.siz)) >> 1;
        base.tile.line = uint16_t((rowBytes + 7) / 8 + below(3));
        base.tile.tmem = uint16_t(below(rgba32 || k.tlut != 0 ? 256 : 512));
        base.tile.palette = uint8_t(below(16));
        for (uint8_t& b : base.tmem) b = uint8_t(random());
        images.push_back(base);
        flipped.push_back(0);
        // Bytes anywhere, near the texels, and of the palette entries the
        // decoder reads (the first two bytes of each).
        const uint32_t palette = 2048 + (k.siz == 0 ? base.tile.palette * 128u : 0u);
        const uint32_t entries = k.siz == 0 ? 16 : 256;
        for (uint32_t flip = 0; flip < Flips; flip++) {
            Image changed = base;
            const uint32_t near = (base.tile.tmem * 8 + below(base.tile.line * 8 * base.height + 8)) % 4096;
            const uint32_t at = flip % 3 == 0                  ? below(4096)
                                : flip % 3 == 1 || k.tlut == 0 ? near
                                                               : (palette + below(entries) * 8 + below(2)) % 4096;
            changed.tmem[at] ^= uint8_t(1u << below(8));
            images.push_back(changed);
            flipped.push_back(at);
        }
    }
    for (size_t i = 0; i < images.size(); i++) {
        queue(i + 1, images[i]);
    }
    cache->waitForGPUUploads();
    uint32_t changedTextures = 0;
    for (size_t kind = 0; kind < std::size(kinds); kind++) {
        const size_t first = kind * (Flips + 1);
        const Image& base = images[first];
        SCOPED_TRACE("fmt " + std::to_string(base.tile.fmt) + " siz " + std::to_string(base.tile.siz) + " tlut " +
                     std::to_string(base.tlut));
        const std::vector<uint32_t> baseTexels = readBack(first + 1);
        const uint64_t baseHash =
            Veltra::TMEMHasher::hash(base.tmem.data(), base.tile, uint16_t(base.width), uint16_t(base.height),
                                     base.tlut, Veltra::TMEMHasher::CurrentHashVersion);
        for (size_t i = first + 1; i <= first + Flips; i++) {
            if (readBack(i + 1) == baseTexels) continue;
            changedTextures++;
            const Image& changed = images[i];
            EXPECT_NE(Veltra::TMEMHasher::hash(changed.tmem.data(), changed.tile, uint16_t(changed.width),
                                               uint16_t(changed.height), changed.tlut,
                                               Veltra::TMEMHasher::CurrentHashVersion),
                      baseHash)
                << "byte " << flipped[i] << " of a " << base.width << " x " << base.height << " tile at word "
                << base.tile.tmem << ", line " << base.tile.line << ", palette " << int(base.tile.palette);
        }
    }
    EXPECT_GT(changedTextures, std::size(kinds)) << "most flips near the texels change the texture";
}

} // namespace
