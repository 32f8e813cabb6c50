// The framebuffer record's CPU side: the colour and depth codes, the tile
// hash against the outside xxhsum and the dispatched hash against the plain
// one, the byte-swap kernels, the change pool on the recording back end, the
// range tests, the dither choice and the placement of encoded bytes back into
// RDRAM order.

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/color_converter.hpp"
#include "veltra/framebuffer.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/render_worker.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

TEST(ColorConverterTest, RGBA16RoundTripsEveryValue) {
    for (uint32_t v = 0; v < 65536; v++) {
        ASSERT_EQ(ColorConverter::RGBA16::toRGBA(ColorConverter::RGBA16::toRGBAF(uint16_t(v))), v) << std::hex << v;
    }
    const math::float4 c = ColorConverter::RGBA16::toRGBAF(0x0001);
    EXPECT_EQ(c.x + c.y + c.z, 0.0f);
    EXPECT_EQ(c.w, 1.0f);
    EXPECT_EQ(ColorConverter::RGBA16::toRGBAF(0xF800).x, 1.0f) << "31 widens to 255";
}

TEST(ColorConverterTest, RGBA32RoundTripsEachChannel) {
    for (uint32_t shift : {24u, 16u, 8u, 0u}) {
        for (uint32_t v = 0; v < 256; v++) {
            const uint32_t value = v << shift;
            ASSERT_EQ(ColorConverter::RGBA32::toRGBA(ColorConverter::RGBA32::toRGBAF(value)), value)
                << "shift " << shift << " value " << v;
        }
    }
}

TEST(ColorConverterTest, RoundsToNearestWithAnExactHalfDown) {
    struct Case {
        math::float4 color;
        uint16_t rgba16;
    };
    const Case cases[] = {
        {{1, 0, 0, 0}, 0xF800},
        {{0, 0, 0, 0.002f}, 0x0001},  // 0.51 after scaling: alpha bit set
        {{0, 0, 0, 0.0019f}, 0x0000}, // 0.48: clear
        {{2, -1, 0, 0}, 0xF800},      // clamped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorConverter::RGBA16::toRGBA(c.color), c.rgba16) << c.color.x << " " << c.color.w;
    }
    // 0.5 x 255 is exactly 127.5: down to 127; a step above goes up.
    EXPECT_EQ(ColorConverter::RGBA32::toRGBA({0.5f, 0, 0, 0}) >> 24, 127u);
    EXPECT_EQ(ColorConverter::RGBA32::toRGBA({std::nextafter(0.5f, 1.0f), 0, 0, 0}) >> 24, 128u);
    EXPECT_EQ(ColorConverter::RGBA32::toRGBA({0, 0, 0, 1}), 0xFFu);
}

// The console's published depth format: the exponent selects a segment of
// the 18-bit depth range starting at 0, 0x20000, 0x30000, 0x38000, 0x3C000,
// 0x3E000, 0x3F000 and 0x3F800; the mantissa counts in steps of 2^(6 - e)
// (1 in the last segment).
TEST(ColorConverterTest, D16FollowsTheSegmentsOfTheDepthFormat) {
    const uint32_t starts[8] = {0, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
    for (uint32_t e = 0; e < 8; e++) {
        EXPECT_FLOAT_EQ(ColorConverter::D16::toF(uint16_t(e << 13)), float(starts[e]) / 262143.0f) << e;
        const uint32_t step = e < 7 ? 1u << (6 - e) : 1u;
        EXPECT_FLOAT_EQ(ColorConverter::D16::toF(uint16_t((e << 13) | (1 << 2))), float(starts[e] + step) / 262143.0f)
            << e;
    }
    EXPECT_EQ(ColorConverter::D16::toF(0), 0.0f);
    EXPECT_EQ(ColorConverter::D16::toF(0xFFFF), 1.0f);
    float last = -1.0f;
    for (uint32_t v = 0; v < 65536; v += 4) {
        const float d = ColorConverter::D16::toF(uint16_t(v));
        ASSERT_GT(d, last) << std::hex << v;
        for (uint32_t dz = 1; dz < 4; dz++) {
            ASSERT_EQ(ColorConverter::D16::toF(uint16_t(v | dz)), d) << "delta-z bits are not read";
        }
        last = d;
    }
}

TEST(FramebufferTileTest, HashIsTheXXH3OfItsThirtyTwoBytes) {
    FramebufferTile tile;
    tile.address = 0x12345678;
    tile.siz = 2;
    tile.fmt = 4;
    tile.left = 3;
    tile.top = 5;
    tile.right = 320;
    tile.bottom = 240;
    tile.lineWidth = 320;
    tile.ditherPattern = 1;
    // The same bytes as a file for the outside tool: little-endian fields,
    // two zero bytes of padding.
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++) {
            bytes.push_back(uint8_t(v >> (8 * i)));
        }
    };
    put(tile.address, 4);
    put(tile.siz, 1);
    put(tile.fmt, 1);
    put(0, 2);
    for (uint32_t v : {tile.left, tile.top, tile.right, tile.bottom, tile.lineWidth, tile.ditherPattern}) {
        put(v, 4);
    }
    ASSERT_EQ(bytes.size(), 32u);
    testkit::TempDir dir("framebuffer_tile");
    const auto file = dir.path / "tile.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 32);
    EXPECT_EQ(tile.hash(), testkit::xxhsum_h3(file));
    EXPECT_TRUE(tile.valid());
    tile.right = tile.left;
    EXPECT_FALSE(tile.valid());
}

TEST(FramebufferTest, RangesTouchingTheImageNeitherOverlapNorReachPast) {
    Framebuffer fb;
    fb.addressStart = 0x1000;
    fb.addressEnd = 0x2000;
    struct Case {
        uint32_t start, end;
        bool overlaps, contains;
    };
    const Case cases[] = {
        {0x0800, 0x1000, false, false}, // ends at the start
        {0x2000, 0x2800, false, false}, // starts at the end
        {0x0FFF, 0x1001, true, false},  {0x1FFF, 0x2001, true, false}, {0x1000, 0x2000, true, true}, // the whole image
        {0x1800, 0x1900, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fb.overlaps(c.start, c.end), c.overlaps) << std::hex << c.start << "-" << c.end;
        EXPECT_EQ(fb.contains(c.start, c.end), c.contains) << std::hex << c.start << "-" << c.end;
    }
}

// Whole words reversed by every kernel the CPU runs (and by swapWords,
// which picks one), across each kernel's block sizes, from source and
// destination offsets that are not 16- or 32-byte aligned and in place; the
// 0-3 bytes past the last whole word and everything outside the range stay
// as they were.
TEST(FramebufferTest, SwapWordsReversesEveryWholeWordOnly) {
    using Kernel = Framebuffer::SwapKernel;
    struct Route {
        const char* name;
        Kernel kernel;
        bool picked; // through swapWords
    };
    const Route routes[] = {{"scalar", Kernel::Scalar, false},
                            {"SSE2", Kernel::SSE2, false},
                            {"AVX2", Kernel::AVX2, false},
                            {"picked", Kernel::Scalar, true}};
    const uint32_t counts[] = {0,  3,  4,   15,  16,  17,  20,  31,  32,  36,  47,  48,  63,
                               64, 70, 127, 128, 131, 159, 160, 175, 176, 255, 256, 300, 1027};
    for (const Route& route : routes) {
        const uint8_t probe[4] = {};
        uint8_t probed[4] = {};
        if (!route.picked && !Framebuffer::swapWordsWith(route.kernel, probed, probe, 4)) {
            std::printf("The %s kernel is not on this machine: not checked.\n", route.name);
            continue;
        }
        for (bool inPlace : {false, true}) {
            for (uint32_t count : counts) {
                for (uint32_t offset : {0u, 1u, 4u, 7u, 20u}) {
                    std::vector<uint8_t> source(count + 40), destination(count + 40, 0xEE);
                    for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i * 13 + 1 + (i >> 8));
                    const std::vector<uint8_t> original = source;
                    std::vector<uint8_t>& out = inPlace ? source : destination;
                    if (route.picked) {
                        Framebuffer::swapWords(out.data() + offset, source.data() + offset, count);
                    } else {
                        ASSERT_TRUE(Framebuffer::swapWordsWith(route.kernel, out.data() + offset,
                                                               source.data() + offset, count));
                    }
                    for (uint32_t i = 0; i < out.size(); i++) {
                        const bool inside = i >= offset && i - offset < (count & ~3u);
                        const uint8_t outside = inPlace ? original[i] : 0xEE;
                        const uint8_t expected = inside ? original[offset + ((i - offset) ^ 3)] : outside;
                        ASSERT_EQ(out[i], expected) << route.name << (inPlace ? " in place" : "") << " count " << count
                                                    << " offset " << offset << " byte " << i;
                    }
                }
            }
        }
    }
}

// The dispatching XXH3-64 against the library's plain one, over the sizes
// where XXH3 changes its path (up to 16, 128, 240 bytes, then stripes of
// 64 and blocks of 1024) and whole framebuffers, from odd addresses too.
TEST(FramebufferTest, DispatchedHashIsThePlainXXH3) {
    std::vector<uint8_t> bytes(320 * 240 * 4 + 64);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 2654435761u >> 13);
    const size_t sizes[] = {0,   1,   3,   4,    8,    9,         16,     17,     128,
                            129, 240, 241, 1024, 1025, 4096 + 63, 153600, 153601, 307200};
    for (size_t size : sizes) {
        for (size_t offset : {0u, 3u}) {
            EXPECT_EQ(Framebuffer::hashBytes(bytes.data() + offset, size), XXH3_64bits(bytes.data() + offset, size))
                << size << " bytes from offset " << offset;
        }
    }
}

// The region a copy from the last writer covers: quarter pixels rounded
// outward, clipped at the top-left corner, none when nothing is left.
TEST(FramebufferTest, LastWriteRegionRoundsOutwardAndClipsAtTheCorner) {
    struct Case {
        FixedRect rect;
        bool some;
        uint32_t left, top, width, height;
    };
    const Case cases[] = {
        {FixedRect(), false, 0, 0, 0, 0},     // nothing written
        {{4, 8, 40, 20}, true, 1, 2, 9, 3},   // whole pixels
        {{5, 5, 7, 7}, true, 1, 1, 1, 1},     // inside one pixel: that pixel
        {{-8, -4, 6, 10}, true, 0, 0, 2, 3},  // clipped at the corner
        {{-20, 0, -4, 8}, false, 0, 0, 0, 0}, // left of the image
        {{0, 0, 0, 40}, false, 0, 0, 0, 0},   // no width
    };
    for (const Case& c : cases) {
        Framebuffer fb;
        fb.lastWriteRect = c.rect;
        const auto region = fb.lastWriteRegion();
        ASSERT_EQ(region.has_value(), c.some)
            << c.rect.ulx << "," << c.rect.uly << " " << c.rect.lrx << "," << c.rect.lry;
        if (region) {
            EXPECT_EQ(region->left, c.left);
            EXPECT_EQ(region->top, c.top);
            EXPECT_EQ(region->width, c.width);
            EXPECT_EQ(region->height, c.height);
        }
    }
}

TEST(FramebufferTest, LastWriteAndDitherBookkeeping) {
    Framebuffer fb;
    EXPECT_TRUE(fb.lastWriteRect.isNull());
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Color));
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Depth));
    fb.lastWriteType = Framebuffer::Type::Color;
    fb.lastWriteRect = FixedRect(0, 0, 40, 40);
    EXPECT_TRUE(fb.isLastWriteDifferent(Framebuffer::Type::Depth));
    EXPECT_FALSE(fb.isLastWriteDifferent(Framebuffer::Type::Color));
    fb.discardLastWrite();
    EXPECT_EQ(fb.lastWriteType, Framebuffer::Type::None);
    EXPECT_TRUE(fb.lastWriteRect.isNull());

    struct Case {
        uint32_t counts[4];
        uint32_t best;
    };
    const Case cases[] = {{{5, 5, 2, 5}, 0}, {{1, 2, 2, 0}, 1}, {{0, 0, 0, 0}, 0}, {{0, 0, 1, 3}, 3}};
    for (const Case& c : cases) {
        Framebuffer counted;
        counted.addDitherPatterns(c.counts);
        counted.addDitherPatterns(c.counts);
        EXPECT_EQ(counted.bestDitherPattern(), c.best);
        EXPECT_EQ(counted.ditherPatterns[3], c.counts[3] * 2);
    }

    fb.widthChanged = fb.sizChanged = fb.rdramChanged = fb.displayed = true;
    fb.clearChanged();
    EXPECT_FALSE(fb.widthChanged || fb.sizChanged || fb.rdramChanged);
    EXPECT_TRUE(fb.displayed) << "the present thread's flag is its own";
}

class FramebufferChangePoolTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Framebuffer Graphics", RenderCommandListType::DIRECT};
    FramebufferChangePool pool;
};

TEST_F(FramebufferChangePoolTest, RoundsSizesAndReusesFreeChanges) {
    FramebufferChange* first = pool.use(&worker, FramebufferChange::Type::Color, 300, 241, false);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(first->width, 320u);
    EXPECT_EQ(first->height, 256u);
    FramebufferChange* second = pool.use(&worker, FramebufferChange::Type::Color, 310, 250, false);
    EXPECT_NE(second, first) << "the first is still in use";
    EXPECT_EQ(second->id, 2u);
    EXPECT_EQ(second->width, 320u);
    FramebufferChange* depth = pool.use(&worker, FramebufferChange::Type::Depth, 320, 256, false);
    EXPECT_EQ(depth->id, 3u) << "another type is another change";

    pool.release(99); // never issued: nothing changes
    EXPECT_TRUE(first->used && second->used && depth->used);
    EXPECT_EQ(pool.get(99), nullptr);
    EXPECT_EQ(pool.get(2), second);

    pool.reset();
    EXPECT_EQ(pool.use(&worker, FramebufferChange::Type::Color, 320, 256, false), first);
    pool.release(1);
    EXPECT_EQ(pool.use(&worker, FramebufferChange::Type::Color, 290, 230, false), first);
    EXPECT_EQ(pool.use(&worker, FramebufferChange::Type::Color, 64, 32, false)->id, 4u);
    EXPECT_EQ(pool.changes.size(), 4u);
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(FramebufferChangePoolTest, TexturesAndSetsOfAChange) {
    struct Case {
        FramebufferChange::Type type;
        bool hdr;
        RenderFormat pixelFormat;
    };
    const Case cases[] = {{FramebufferChange::Type::Color, false, RenderFormat::R8G8B8A8_UNORM},
                          {FramebufferChange::Type::Color, true, RenderFormat::R16G16B16A16_UNORM},
                          {FramebufferChange::Type::Depth, true, RenderFormat::R32_FLOAT}};
    for (const Case& c : cases) {
        FramebufferChange* change = pool.use(&worker, c.type, 33, 1, c.hdr);
        const auto& pixel = dynamic_cast<const FakeTexture&>(*change->pixelTexture);
        const auto& boolean = dynamic_cast<const FakeTexture&>(*change->booleanTexture);
        EXPECT_EQ(pixel.desc.format, c.pixelFormat);
        EXPECT_EQ(boolean.desc.format, RenderFormat::R8_UINT);
        for (const FakeTexture* texture : {&pixel, &boolean}) {
            EXPECT_EQ(texture->desc.width, 64u);
            EXPECT_EQ(texture->desc.height, 32u);
            EXPECT_EQ(texture->desc.flags, RenderTextureFlag::STORAGE);
            EXPECT_EQ(texture->desc.mipLevels, 1u);
        }
        const auto& draw = dynamic_cast<const FakeDescriptorSet&>(*change->drawSet->descriptorSet);
        const auto& read = dynamic_cast<const FakeDescriptorSet&>(*change->readSet->descriptorSet);
        for (const auto* set : {&draw, &read}) {
            ASSERT_EQ(set->writes.size(), 3u);
            const RenderTextureLayout layout =
                set == &draw ? RenderTextureLayout::SHADER_READ : RenderTextureLayout::GENERAL;
            const RenderTexture* expected[] = {&pixel, &pixel, &boolean};
            for (uint32_t i = 0; i < 3; i++) {
                EXPECT_EQ(set->writes[i].descriptorIndex, i);
                EXPECT_EQ(set->writes[i].texture, expected[i]);
                EXPECT_EQ(set->writes[i].textureLayout, layout);
            }
        }
    }
}

// Encoded rows handed back by a write buffer of the native target, placed
// into RDRAM order inside a guard pattern: byte a of the image lands at
// host byte a ^ 3, nothing outside the range changes.
TEST_F(FramebufferChangePoolTest, NativeBytesLandAtTheirRDRAMPlaces) {
    struct Case {
        uint8_t siz;
        uint32_t width, rowStart, rowEnd;
    };
    const Case cases[] = {
        {1, 1, 0, 2},                 // 2 bytes
        {1, 1, 0, 4},                 // 4 bytes
        {1, 1, 0, 6},                 // 6 bytes
        {1, 1, 1, 3},                 // 2 bytes from an unaligned start
        {1, 1, 3, 10},                // 7 bytes across words from an unaligned start
        {2, 1, 1, 4},                 // 16-bit, 6 bytes from byte 2
        {1, 7, 1, 4},                 // an 8-bit image of odd width
        {1, 7, 0, 5},   {3, 3, 1, 2}, // 32-bit: whole words
        {2, 320, 0, 3},               // 16-bit rows of 640 bytes: the vector kernels
        {1, 157, 1, 4},               // 8-bit rows of 157 bytes, from an unaligned start
        {3, 40, 2, 5},                // 32-bit rows of 160 bytes
    };
    for (const Case& c : cases) {
        Framebuffer fb;
        fb.siz = c.siz;
        fb.width = c.width;
        const uint32_t rowBytes = fb.imageRowBytes(c.width);
        const uint32_t start = c.rowStart * rowBytes, end = c.rowEnd * rowBytes;
        // The encode's read-back: the image byte at offset a holds 0x80 + a.
        NativeTarget& native = fb.nativeTarget;
        native.writeBuffers.emplace_back();
        NativeTarget::WriteBuffer& wb = native.writeBuffers.back();
        wb.readbackBuffer = device.createBuffer({end, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
        wb.size = end;
        wb.writtenStart = start;
        wb.writtenEnd = end;
        auto& memory = dynamic_cast<FakeBuffer&>(*wb.readbackBuffer).memory;
        auto encoded = [](uint32_t a) { return uint8_t(0x80 + a + (a >> 8) * 7); };
        for (uint32_t a = start; a < end; a++) {
            memory[a] = encoded(a);
        }
        native.writeBuffersUsed = 1;

        const size_t memorySize = std::max<size_t>(64, end + 8);
        std::vector<uint8_t> rdram(memorySize, 0x11);
        fb.copyNativeToRAM(rdram.data(), c.width, c.rowStart, c.rowEnd);
        for (uint32_t host = 0; host < rdram.size(); host++) {
            const uint32_t a = host ^ 3;
            const uint8_t expected = a >= start && a < end ? encoded(a) : 0x11;
            EXPECT_EQ(rdram[host], expected) << "siz " << int(c.siz) << " width " << c.width << " rows " << c.rowStart
                                             << "-" << c.rowEnd << " host byte " << host;
        }
        EXPECT_EQ(native.writeBuffersRead, 1u);

        // Past the cycle's one encode: RDRAM stays as it is.
        drimzel::log::Capture capture;
        std::vector<uint8_t> untouched(memorySize, 0x22);
        fb.copyNativeToRAM(untouched.data(), c.width, c.rowStart, c.rowEnd);
        EXPECT_EQ(untouched, std::vector<uint8_t>(memorySize, 0x22));
        EXPECT_EQ(capture.lines().size(), 1u);
    }
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
