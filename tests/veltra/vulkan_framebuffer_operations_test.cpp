// Framebuffer operations on the machine's Vulkan driver with the validation
// layers (synchronisation validation on): a scaled tile copy read back
// against its render target's pixels, its texture re-created for a larger
// region and kept for a smaller one, reinterpretations that halve and double
// a copy's width, and a palette reinterpretation reading a palette planted
// in TMEM through the texture cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "framebuffer_tile_fixture.hpp"
#include "veltra/color_converter.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/render_target_manager.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "vulkan_readback_fixture.hpp"

using namespace pelvrin;
using namespace Veltra;

namespace {

// Draws random 16-bit pixels into a render target and checks, texel by texel, what the framebuffer
// manager makes from it. drawnFramebuffer must come first, since it gives the framebuffer and its
// target their contents; copyOf then describes a copy, perform runs it on the worker and
// expectCopy reads the result back. Copies are known by id in the manager's tileCopies, so a
// reinterpretation names the id of a copy performed earlier. The fixture's members carry this
// state between the steps and are released in TearDown.
constexpr uint32_t A = 0x100000;
// Used both for the pattern counted in drawnFramebuffer and for the tile made in copyOf, so the
// two agree.
constexpr uint32_t NoDither = 3;

struct Texel {
    uint8_t r, g, b, a;
    friend bool operator==(const Texel&, const Texel&) = default;
};

std::ostream& operator<<(std::ostream& out, const Texel& t) {
    return out << "(" << int(t.r) << ", " << int(t.g) << ", " << int(t.b) << ", " << int(t.a) << ")";
}

// Texel (x, y) of a read-back image width texels wide.
Texel at(const std::vector<uint8_t>& image, uint32_t width, uint32_t x, uint32_t y) {
    // The row step is the image's full width, which for a copy is its texture's width and not the
    // copy's own. Widening y first keeps the product from overflowing 32 bits.
    const uint8_t* p = &image[(uint64_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Clamping keeps the cast in range and lround rounds to nearest: 0.5 becomes 127.5 and then 128,
// where a plain cast would give 127.
Texel unorm8(const math::float4& c) {
    auto q = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {q(c.x), q(c.y), q(c.z), q(c.w)};
}

class VulkanFramebufferOperationsTest : public veltra_test::VulkanReadbackTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // A skip in the base only ends the base's SetUp, so it has to be checked before the device
        // is used here.
        if (IsSkipped()) {
            return;
        }
        // The shaders and the targets are given the same sample count; change one only with the
        // other.
        RenderMultisampling single;
        single.sampleCount = 1;
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), single);
        worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
        targets.setMultisampling(single);
    }

    // Runs after a skipped SetUp too, when most pointers are still null. The cache goes before the
    // workers and library it was built on, and the base, which set up the device, comes last.
    void TearDown() override {
        cache.reset();
        manager.reset();
        // The targets and the pool are plain members that outlive this method, so their contents
        // are released by hand while the device is still there.
        targets.destroyAll();
        pool.changes.clear();
        directWorker.reset();
        copyWorker.reset();
        worker.reset();
        library.reset();
        VulkanDeviceTest::TearDown();
    }

    // A 16-bit colour framebuffer at A whose target at the scale holds the
    // RDRAM pixels drawn through a change; returns the pixels (native
    // 16-bit values, row after row).
    std::vector<uint16_t> drawnFramebuffer(uint32_t width, uint32_t height, math::float2 scale, uint32_t seed) {
        Framebuffer& fb = manager->get(A, 2, width, height);
        fb.lastWriteType = Framebuffer::Type::Color;
        fb.ditherPatterns[NoDither] = 1;
        // A fixed seed gives the same pixels on every run.
        std::mt19937 random(seed);
        std::vector<uint16_t> pixels(width * height);
        std::vector<uint8_t> rdram(width * height * 2);
        for (uint32_t i = 0; i < pixels.size(); i++) {
            pixels[i] = uint16_t(random());
            // Bytes are stored swapped within 32-bit words: pixel 0 goes to bytes 3 and 2, pixel 1
            // to bytes 1 and 0. The pixel count must therefore be even, or the last pixel would be
            // written past the end of the buffer.
            rdram[(i * 2) ^ 3] = uint8_t(pixels[i] >> 8);
            rdram[(i * 2 + 1) ^ 3] = uint8_t(pixels[i]);
        }
        RenderTarget* target = colorTarget(fb);
        uint32_t scaledWidth = 0, scaledHeight = 0, misalign = 0;
        // At scale 2.5, 20 x 10 native pixels need a 50 x 25 target. The resize comes before the
        // copy that fills it.
        RenderTarget::computeScaledSize(width, height, scale, scaledWidth, scaledHeight, misalign);
        target->resize(worker.get(), scaledWidth, scaledHeight);
        target->resolutionScale = scale;
        RenderWorkerExecution execution(worker.get());
        FramebufferChange* change = fb.readChangeFromBytes(worker.get(), pool, Framebuffer::Type::Color, 0,
                                                           rdram.data(), 0, height, library.get());
        // An ASSERT cannot be used in a function that returns a value, hence the null check below.
        EXPECT_NE(change, nullptr);
        if (change != nullptr) {
            target->copyFromChanges(worker.get(), *change, width, height, 0, library.get());
        }
        return pixels;
    }

    // The key comes from the framebuffer's own fields, so a later call finds the target that
    // drawnFramebuffer filled.
    RenderTarget* colorTarget(const Framebuffer& fb) {
        return targets.get(RenderTargetKey(fb.addressStart, fb.width, fb.siz, Framebuffer::Type::Color), false);
    }

    // The bounds are native pixels with right and bottom exclusive: 2, 3, 12, 8 is 10 x 5.
    FramebufferOperation copyOf(uint64_t id, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
        const FramebufferTile tile = veltra_test::framebufferTile(A, 2, 0, {left, top, right, bottom}, 0, NoDither);
        return manager->makeTileCopyTMEM(id, tile);
    }

    // The cache is null unless the test has made one, so a palette operation needs it created
    // first.
    void perform(const std::vector<FramebufferOperation>& operations, math::float2 scale) {
        RenderWorkerExecution execution(worker.get());
        manager->performOperations(worker.get(), &pool, nullptr, library.get(), cache.get(), operations, targets, scale,
                                   0, 1, nullptr);
    }

    // Every texel of a copy's region against expected (x, y).
    template <typename Expected>
    void expectCopy(uint64_t id, Expected expected, int tolerance = 0) {
        // Throws, and so fails the test, when no copy has this id.
        const FramebufferManager::TileCopy& copy = manager->tileCopies.at(id);
        // Reads the whole texture, which may be larger than the copy; the loops below stay within
        // the copy's region.
        const std::vector<uint8_t> texels =
            readColor(worker.get(), copy.texture.get(), copy.textureWidth, copy.textureHeight);
        int mismatches = 0;
        for (uint32_t y = 0; y < copy.height && mismatches < 10; y++) {
            for (uint32_t x = 0; x < copy.width && mismatches < 10; x++) {
                const Texel got = at(texels, copy.textureWidth, x, y);
                const Texel want = expected(x, y);
                // The channels promote to int before the subtraction, so a negative difference
                // does not wrap.
                const bool close = std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                                   std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
                if (!close) {
                    ADD_FAILURE() << "copy " << id << " texel " << x << "," << y << ": " << got << " for " << want;
                    mismatches++;
                }
            }
        }
    }

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;
    // This worker, the copy worker and the cache are made by the palette test alone.
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> cache;
    RenderTargetManager targets;
    FramebufferChangePool pool;
    std::unique_ptr<FramebufferManager> manager = std::make_unique<FramebufferManager>(8u << 20);
};

TEST_F(VulkanFramebufferOperationsTest, ScaledCopyHoldsTheTargetsPixelsAndGrowsOnlyForLargerRegions) {
    const math::float2 scale{2.5f, 2.5f};
    drawnFramebuffer(20, 10, scale, 5);
    RenderTarget* target = colorTarget(*manager->find(A));
    // Read once, as nothing draws to the target again; the three copies below are compared with
    // these pixels.
    const std::vector<uint8_t> source = readColor(worker.get(), target->texture.get(), target->width, target->height);

    perform({copyOf(1, 2, 3, 12, 8)}, scale); // 10 x 5 native
    // A reference into the map, so the checks after the later performs see the updated copy 1.
    const FramebufferManager::TileCopy& copy = manager->tileCopies.at(1);
    EXPECT_EQ(copy.width, 25u);
    EXPECT_EQ(copy.height, 13u) << "12.5 rounds up";
    EXPECT_EQ(copy.left, 5u);
    EXPECT_EQ(copy.top, 8u) << "7.5 rounds up";
    EXPECT_EQ(copy.textureWidth, 32u);
    EXPECT_EQ(copy.textureHeight, 32u);
    expectCopy(1, [&](uint32_t x, uint32_t y) { return at(source, target->width, copy.left + x, copy.top + y); });

    // 40 columns no longer fit the 32 of the texture, while 25 rows still do, so only the width
    // grows.
    perform({copyOf(1, 0, 0, 16, 10)}, scale); // 40 x 25
    EXPECT_EQ(copy.textureWidth, 64u);
    EXPECT_EQ(copy.textureHeight, 32u);
    expectCopy(1, [&](uint32_t x, uint32_t y) { return at(source, target->width, x, y); });
    const RenderTexture* grown = copy.texture.get();

    // The region starts at 4 x 2.5 = 10 both ways, the offset used in the comparison.
    perform({copyOf(1, 4, 4, 8, 8)}, scale); // 10 x 10
    EXPECT_EQ(copy.texture.get(), grown) << "kept";
    EXPECT_EQ(copy.textureWidth, 64u);
    expectCopy(1, [&](uint32_t x, uint32_t y) { return at(source, target->width, 10 + x, 10 + y); });
}

// 8-bit texels read at 16 bits take every second texel of the copy (64 to
// 32 wide); 16-bit read at 8 bits take each texel twice (32 to 64). Without
// a palette the texels pass unchanged, and the dummy palette is bound.
TEST_F(VulkanFramebufferOperationsTest, ReinterpretationsBetween8And16BitTexels) {
    const math::float2 scale{1.0f, 1.0f};
    drawnFramebuffer(64, 4, scale, 9);
    perform({copyOf(1, 0, 0, 64, 4), copyOf(2, 0, 0, 32, 4)}, scale);
    // The arguments give the source's id, size and format, then the result's. Copy 1 holds 16-bit
    // pixels but is passed as size 1, 8 bits, to reach the halving case.
    perform({manager->makeTileReintepretation(1, 1, 4, 3, 2, 0, true, true, {}, {0xFFFFFFFF, 0xFFFFFFFF}, 0, 0),
             manager->makeTileReintepretation(2, 2, 0, 4, 1, 4, true, true, {}, {0xFFFFFFFF, 0xFFFFFFFF}, 0, 0)},
            scale);
    const std::vector<uint8_t> source = readColor(worker.get(), manager->tileCopies.at(1).texture.get(), 64, 32);
    const FramebufferManager::TileCopy& halved = manager->tileCopies.at(3);
    const FramebufferManager::TileCopy& doubled = manager->tileCopies.at(4);
    EXPECT_EQ(halved.width, 32u);
    // Source texels per result texel: 64 / 32 is 2, and 32 / 64 is 0.5 for the doubled one.
    EXPECT_EQ(halved.sampleScale, 2.0f);
    EXPECT_EQ(doubled.width, 64u);
    EXPECT_EQ(doubled.sampleScale, 0.5f);
    expectCopy(3, [&](uint32_t x, uint32_t y) { return at(source, 64, 2 * x, y); });
    // Copy 1 can stand in for copy 2 as the source: both start at (0, 0), and x / 2 stays within
    // the 32 columns they share.
    expectCopy(4, [&](uint32_t x, uint32_t y) { return at(source, 64, x / 2, y); });
    ASSERT_NE(manager->dummyTLUTTexture, nullptr);
}

// A 16-bit RGBA copy read as 8-bit colour indices through an RGBA16
// palette: the palette is TMEM planted through the real texture cache, and
// each index is a byte of the framebuffer's own pixel (no dither).
TEST_F(VulkanFramebufferOperationsTest, PaletteReinterpretationReadsThePlantedTMEMPalette) {
    directWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    copyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
    // The odd multiplier makes the 256 entries distinct, so a wrong index shows as a wrong colour.
    // Entry 0 is 0x1234 and entry 1 is 0xB06B.
    auto paletteEntry = [](uint32_t index) { return uint16_t(index * 0x9E37 + 0x1234); };
    std::vector<uint8_t> tmem(4096, 0xCD);
    for (uint32_t i = 0; i < 256; i++) {
        // Entries lie 8 bytes apart from the middle of TMEM, high byte first. The other six bytes
        // keep the 0xCD filler, and the last entry ends at byte 4089 of 4096.
        tmem[0x800 + i * 8] = uint8_t(paletteEntry(i) >> 8);
        tmem[0x800 + i * 8 + 1] = uint8_t(paletteEntry(i));
    }
    constexpr uint64_t PaletteHash = 0x5A5A1234;
    cache->queueGPUUploadTMEM(PaletteHash, 1, tmem.data(), int32_t(tmem.size()), 8, 8, 0, {}, false);
    // The palette is looked up by its hash during perform, so its upload has to be finished by
    // then.
    cache->waitForGPUUploads();

    const math::float2 scale{1.0f, 1.0f};
    const std::vector<uint16_t> pixels = drawnFramebuffer(16, 4, scale, 21);
    perform({copyOf(1, 0, 0, 16, 4)}, scale);
    perform({manager->makeTileReintepretation(1, 2, 0, 2, 1, 2, true, true, {}, {0xFFFFFFFF, 0xFFFFFFFF}, PaletteHash,
                                              0x8000)},
            scale);
    EXPECT_EQ(manager->tileCopies.at(2).width, 32u);
    // The tolerance of 1 allows for rounding between the shader's colours and those computed here.
    // It cannot hide a wrong entry, as neighbouring 5-bit levels are about 8 apart.
    expectCopy(
        2,
        [&](uint32_t x, uint32_t y) {
            const uint16_t code = pixels[y * 16 + x / 2];
            // The high byte comes first: pixel 0xABCD gives index 0xAB at even x and 0xCD at odd
            // x.
            const uint8_t index = (x & 1) ? uint8_t(code) : uint8_t(code >> 8);
            return unorm8(ColorConverter::RGBA16::toRGBAF(paletteEntry(index)));
        },
        1);
}

} // namespace
