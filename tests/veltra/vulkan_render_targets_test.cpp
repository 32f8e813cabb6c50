// Framebuffers through their render targets on the machine's Vulkan driver
// with the validation layers: RDRAM bytes decoded into a change, drawn into
// a target, encoded and written back; the compared uploads' counts; a grown
// native image; the copies between depth and colour; resolves, the box
// filter and the placement of a scaled change, all read back and compared
// with what the published pixel formats give on the CPU.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "veltra/color_converter.hpp"
#include "veltra/framebuffer.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "vulkan_readback_fixture.hpp"

using namespace pelvrin;
using namespace Veltra;

namespace {

// Checks Framebuffer and RenderTarget by sending known pixels through the GPU and comparing what
// returns with values worked out on the CPU. Each test records its copies inside a
// RenderWorkerExecution scope and looks at the results once that scope has closed, either as
// encoded bytes through copyNativeToRAM or as raw texels through readColor. The compared uploads
// differ: they return their pixel counts while the scope is still open. The fixture gives each
// test its own worker, change pool and one-sample shader library.
constexpr uint8_t NoDither = 3;

// RDRAM bytes of an image: every byte pattern is one.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    // A fixed seed gives the same mt19937 sequence on every standard library, so a failing pixel
    // can be reproduced.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        b = uint8_t(random());
    }
    return bytes;
}

// The 16-bit native value of pixel i of an image in RDRAM order.
uint16_t pixel16(const std::vector<uint8_t>& rdram, uint32_t i) {
    // XOR with 3 reverses the bytes within each 32-bit word: pixel 0 takes its high byte from
    // index 3 and its low byte from 2, pixel 1 from 1 and 0. The buffer must hold whole words,
    // since an even last pixel would otherwise read past the end.
    const uint32_t a = i * 2;
    return uint16_t((rdram[a ^ 3] << 8) | rdram[(a + 1) ^ 3]);
}

// The inverse of pixel16 with the same byte order, so a value written here reads back unchanged
// and the neighbouring pixel in the word is untouched.
void setPixel16(std::vector<uint8_t>& rdram, uint32_t i, uint16_t value) {
    const uint32_t a = i * 2;
    rdram[a ^ 3] = uint8_t(value >> 8);
    rdram[(a + 1) ^ 3] = uint8_t(value);
}

class VulkanRenderTargetsTest : public veltra_test::VulkanReadbackTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        // The base SetUp may skip the test. SetUp has to return by itself then, and TearDown still
        // runs, with the library and worker null, which reset() accepts.
        if (IsSkipped()) {
            return;
        }
        library = makeLibrary(1, false);
        worker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        // The pool is a plain member, so without this its changes would last until the fixture's
        // destructor, which runs after the base TearDown. Changes, worker and library all go
        // before the base class cleans up.
        pool.changes.clear();
        worker.reset();
        library.reset();
        VulkanDeviceTest::TearDown();
    }

    // The sample count must match that of the targets the library is used with: the fixture's own
    // library is for one sample, so the four-sample test makes another.
    std::unique_ptr<ShaderLibrary> makeLibrary(uint32_t samples, bool hardwareResolve) {
        auto made = std::make_unique<ShaderLibrary>(false, hardwareResolve);
        made->setupCommonShaders(renderInterface.get(), device.get());
        made->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling(samples));
        return made;
    }

    static RenderMultisampling multisampling(uint32_t samples) {
        RenderMultisampling made;
        made.sampleCount = samples;
        return made;
    }

    // Not the SetUp override, from which it differs only in case. It fills in by hand the fields
    // the tests rely on: siz 2 goes with 16-bit pixels and siz 3 with 32-bit ones.
    static void setUp(Framebuffer& fb, uint8_t siz, uint32_t width, uint32_t height) {
        fb.siz = siz;
        fb.width = width;
        fb.height = height;
        fb.ditherPatterns[NoDither] = 1;
    }

    // Hides the base class's longer readColor, hence the qualified call. That one opens its own
    // execution on the same worker, so callers close theirs first.
    std::vector<uint8_t> readColor(RenderTexture* texture, uint32_t width, uint32_t height) {
        return VulkanReadbackTest::readColor(worker.get(), texture, width, height);
    }

    // The bytes drawn into a fresh target of the type at scale 1 and
    // encoded back: what the round trip of RDRAM bytes gives.
    std::vector<uint8_t> roundTrip(Framebuffer& fb, Framebuffer::Type type, uint8_t fmt,
                                   const std::vector<uint8_t>& rdram) {
        // Declared outside the scope below, so the target outlives the commands recorded against
        // it.
        RenderTarget target(0x100000, type, multisampling(1), false);
        target.resize(worker.get(), fb.width, fb.height);
        {
            RenderWorkerExecution execution(worker.get());
            FramebufferChange* change =
                fb.readChangeFromBytes(worker.get(), pool, type, fmt, rdram.data(), 0, fb.height, library.get());
            // ASSERT_NE can't be used in a function that returns a value, so the failure is
            // recorded and an empty vector returned, which then fails the caller's size check.
            EXPECT_NE(change, nullptr);
            if (change == nullptr) {
                return {};
            }
            target.copyFromChanges(worker.get(), *change, fb.width, fb.height, 0, library.get());
            fb.copyRenderTargetToNative(worker.get(), &target, fb.width, 0, fb.height, fmt, 0, library.get());
        }
        std::vector<uint8_t> out(rdram.size(), 0);
        // Runs after the scope has closed, because the encode must have been executed before its
        // result can be read.
        fb.copyNativeToRAM(out.data(), fb.width, 0, fb.height);
        return out;
    }

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;
    FramebufferChangePool pool;
};

TEST_F(VulkanRenderTargetsTest, RDRAMBytesComeBackThroughATarget) {
    struct Case {
        const char* name;
        uint8_t siz;
        Framebuffer::Type type;
        uint8_t fmt;
    };
    const Case cases[] = {{"16-bit colour", 2, Framebuffer::Type::Color, 0},
                          {"32-bit colour", 3, Framebuffer::Type::Color, 0},
                          {"depth", 2, Framebuffer::Type::Depth, 5}};
    // Neither side fills the change, so the copies must keep to the framebuffer's size rather than
    // the change's.
    const uint32_t width = 40, height = 12; // the change is 64 x 32
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Framebuffer fb;
        setUp(fb, c.siz, width, height);
        // The seed is siz, so the 16-bit colour and the depth case start from the same bytes.
        const std::vector<uint8_t> rdram = randomBytes(fb.imageRowBytes(width) * height, c.siz);
        const std::vector<uint8_t> out = roundTrip(fb, c.type, c.fmt, rdram);
        ASSERT_EQ(out.size(), rdram.size());
        // Colour must return bit for bit. Depth loses the two low bits of each pixel, so 0x1237 is
        // expected back as 0x1234 and is compared pixel by pixel.
        if (c.fmt != 5) {
            EXPECT_EQ(out, rdram);
            continue;
        }
        int mismatches = 0;
        // Stops after ten reported pixels, so that a wholly wrong image doesn't flood the log.
        for (uint32_t i = 0; i < width * height && mismatches < 10; i++) {
            if (pixel16(out, i) != (pixel16(rdram, i) & 0xFFFC)) {
                ADD_FAILURE() << "pixel " << i << std::hex << ": " << pixel16(out, i) << " for " << pixel16(rdram, i);
                mismatches++;
            }
        }
    }
}

TEST_F(VulkanRenderTargetsTest, ComparedUploadCountsTheEditedPixels) {
    Framebuffer fb;
    setUp(fb, 2, 64, 20);
    std::vector<uint8_t> rdram = randomBytes(64 * 20 * 2, 7);
    FramebufferChange* change = pool.use(worker.get(), FramebufferChange::Type::Color, 64, 20, false);
    RenderWorkerExecution execution(worker.get());
    // The first upload has no earlier image to compare with, so all 1280 pixels count as changed.
    EXPECT_EQ(fb.copyRAMToNativeAndChanges(worker.get(), *change, rdram.data(), 0, 20, 0, false, library.get()),
              64u * 20);
    // Both pixels of one word, the end of the first row and the start of the second, one in the
    // middle, and the last pixel, 64 x 20 - 1. They must be distinct for the count to equal the
    // array's size.
    const uint32_t edited[] = {0, 1, 63, 64, 700, 1279};
    for (uint32_t i : edited) {
        // Inverting every bit guarantees a different value whatever the random pixel was.
        setPixel16(rdram, i, uint16_t(~pixel16(rdram, i)));
    }
    EXPECT_EQ(fb.copyRAMToNativeAndChanges(worker.get(), *change, rdram.data(), 0, 20, 0, false, library.get()),
              std::size(edited));
    // Zero here shows that the previous upload also became the new reference, not just that it was
    // counted.
    EXPECT_EQ(fb.copyRAMToNativeAndChanges(worker.get(), *change, rdram.data(), 0, 20, 0, false, library.get()), 0u)
        << "the same bytes again";
}

// An encode below the rows of the latest image grows it into a new one
// that keeps the old rows: a compared upload of the old rows and the
// encoded ones then counts nothing.
TEST_F(VulkanRenderTargetsTest, GrownNativeImageKeepsItsOldRows) {
    Framebuffer fb;
    setUp(fb, 2, 320, 140);
    std::vector<uint8_t> rdram = randomBytes(320 * 140 * 2, 11);
    FramebufferChange* change = pool.use(worker.get(), FramebufferChange::Type::Color, 320, 100, false);
    RenderTarget target(0x100000, Framebuffer::Type::Color, multisampling(1), false);
    target.resize(worker.get(), 320, 140);
    {
        RenderWorkerExecution execution(worker.get());
        fb.copyRAMToNativeAndChanges(worker.get(), *change, rdram.data(), 0, 100, 0, true, library.get());
        // 320 x 100 pixels of two bytes; the grown image below needs 320 x 140 x 2 = 89600.
        EXPECT_EQ(fb.nativeTarget.readBuffers[0].size, 64000u);
        target.clearColorTarget(worker.get());
        fb.copyRenderTargetToNative(worker.get(), &target, 320, 100, 140, 0, 0, library.get());
        EXPECT_EQ(fb.nativeTarget.readBuffersUsed, 2u);
        EXPECT_EQ(fb.nativeTarget.readBuffers[1].size, 89600u);
    }
    // Overwrites only rows 100 to 139 of rdram. The random rows above stay, so rdram now holds
    // what the whole grown image should contain.
    fb.copyNativeToRAM(rdram.data(), 320, 100, 140);
    // 97 shares no factor with the width 320, so the samples move across the columns instead of
    // checking the same few.
    for (uint32_t i = 100 * 320; i < 140 * 320; i += 97) {
        ASSERT_EQ(pixel16(rdram, i), 0x0001) << "black with coverage, pixel " << i;
    }
    // The first change has only 100 rows, so the comparison of all 140 takes a new one.
    FramebufferChange* whole = pool.use(worker.get(), FramebufferChange::Type::Color, 320, 140, false);
    RenderWorkerExecution execution(worker.get());
    // Any old row lost or altered while growing would differ from the random bytes and be counted.
    EXPECT_EQ(fb.copyRAMToNativeAndChanges(worker.get(), *whole, rdram.data(), 0, 140, 0, false, library.get()), 0u);
}

TEST_F(VulkanRenderTargetsTest, DepthCopiedToColourAndBackKeepsItsCodes) {
    const uint32_t width = 24, height = 8;
    Framebuffer fb;
    setUp(fb, 2, width, height);
    std::vector<uint8_t> rdram = randomBytes(width * height * 2, 5);
    for (uint32_t i = 0; i < width * height; i++) {
        // The low two bits don't survive a depth encode, so they are cleared beforehand and the
        // result can be compared as whole bytes.
        setPixel16(rdram, i, pixel16(rdram, i) & 0xFFFC);
    }
    RenderTarget depth(0x200000, Framebuffer::Type::Depth, multisampling(1), false);
    RenderTarget color(0x200000, Framebuffer::Type::Color, multisampling(1), false);
    RenderTarget depthAgain(0x200000, Framebuffer::Type::Depth, multisampling(1), false);
    for (RenderTarget* target : {&depth, &color, &depthAgain}) {
        target->resize(worker.get(), width, height);
    }
    {
        RenderWorkerExecution execution(worker.get());
        FramebufferChange* change = fb.readChangeFromBytes(worker.get(), pool, Framebuffer::Type::Depth, 5,
                                                           rdram.data(), 0, height, library.get());
        ASSERT_NE(change, nullptr);
        depth.copyFromChanges(worker.get(), *change, width, height, 0, library.get());
        color.copyFromTarget(worker.get(), &depth, 0, 0, width, height, library.get());
        depthAgain.copyFromTarget(worker.get(), &color, 0, 0, width, height, library.get());
        // Encodes the last target of the chain, so a code damaged by either copy shows up in the
        // bytes.
        fb.copyRenderTargetToNative(worker.get(), &depthAgain, width, 0, height, 5, 0, library.get());
    }
    std::vector<uint8_t> out(rdram.size());
    fb.copyNativeToRAM(out.data(), width, 0, height);
    EXPECT_EQ(out, rdram);
}

TEST_F(VulkanRenderTargetsTest, FourSampleClearResolvesBothWays) {
    for (bool hardware : {false, true}) {
        SCOPED_TRACE(hardware ? "hardware resolve" : "shader resolve");
        std::unique_ptr<ShaderLibrary> multisampled = makeLibrary(4, hardware);
        RenderTarget target(0x100000, Framebuffer::Type::Color, multisampling(4), false);
        target.resize(worker.get(), 16, 8);
        {
            RenderWorkerExecution execution(worker.get());
            target.clearColorTarget(worker.get());
            target.resolveTarget(worker.get(), multisampled.get());
        }
        // The read-back handles single-sampled textures only, so it takes the resolved texture and
        // not the four-sample one.
        const std::vector<uint8_t> texels = readColor(target.resolvedTexture.get(), 16, 8);
        for (uint32_t i = 0; i < 16 * 8; i++) {
            // The extra parentheses keep the commas within the braces from splitting the macro's
            // arguments.
            ASSERT_EQ((std::vector<uint8_t>(texels.begin() + i * 4, texels.begin() + i * 4 + 4)),
                      (std::vector<uint8_t>{0, 0, 0, 255}))
                << "texel " << i;
        }
    }
}

// Output texel (x, y) of a downsampling by m with misalignment (dx, 0) is
// the mean of input texels (x m + dx + i, y m + j), clamped to the input.
TEST_F(VulkanRenderTargetsTest, BoxFilterIsTheMeanOfItsMisalignedBlock) {
    const uint32_t width = 16, height = 8, m = 2, dx = 1;
    Framebuffer fb;
    setUp(fb, 2, width, height);
    const std::vector<uint8_t> rdram = randomBytes(width * height * 2, 3);
    RenderTarget target(0x100000, Framebuffer::Type::Color, multisampling(1), false);
    target.resize(worker.get(), width, height);
    // downsampleTarget takes neither value as an argument, so both must be set on the target
    // before it is called.
    target.downsampleMultiplier = m;
    target.invMisalignX = dx;
    {
        RenderWorkerExecution execution(worker.get());
        FramebufferChange* change = fb.readChangeFromBytes(worker.get(), pool, Framebuffer::Type::Color, 0,
                                                           rdram.data(), 0, height, library.get());
        ASSERT_NE(change, nullptr);
        target.copyFromChanges(worker.get(), *change, width, height, 0, library.get());
        target.downsampleTarget(worker.get(), library.get());
    }
    const std::vector<uint8_t> out = readColor(target.downsampledTexture.get(), width / m, height / m);
    for (uint32_t y = 0; y < height / m; y++) {
        for (uint32_t x = 0; x < width / m; x++) {
            for (uint32_t channel = 0; channel < 4; channel++) {
                float sum = 0;
                for (uint32_t j = 0; j < m; j++) {
                    for (uint32_t i = 0; i < m; i++) {
                        // Output texel 0 averages input columns 1 and 2. Output texel 7 starts at
                        // column 15 and its second column, 16, is clamped back, so column 15
                        // counts twice. Rows end at 3 x 2 + 1 = 7 and never reach the clamp.
                        const uint32_t sx = std::min(x * m + dx + i, width - 1), sy = std::min(y * m + j, height - 1);
                        const math::float4 c = ColorConverter::RGBA16::toRGBAF(pixel16(rdram, sy * width + sx));
                        const float v[4] = {c.x, c.y, c.z, c.w};
                        sum += std::round(v[channel] * 255.0f); // the target's bytes
                    }
                }
                const float mean = sum / float(m * m);
                // A mean of four bytes can end in .5 and be stored as either neighbour, which is
                // 0.5 away; the extra 0.01 absorbs float error.
                EXPECT_NEAR(out[(y * (width / m) + x) * 4 + channel], mean, 0.51f)
                    << "texel " << x << ", " << y << " channel " << channel;
            }
        }
    }
}

// A white 8 x 4 change at native row 10 of a target at scale (2, 3): kept
// at the horizontal scale 2, so 16 x 8 pixels from row 30 + 0.5 x 4 x
// (3 - 2) = 32.
TEST_F(VulkanRenderTargetsTest, ScaledChangeLandsWhereItsViewportPutsIt) {
    const uint32_t size = 48;
    Framebuffer fb;
    setUp(fb, 2, 8, 4);
    // All bytes are equal, so the byte order within a word plays no part.
    std::vector<uint8_t> rdram(8 * 4 * 2, 0xFF);
    RenderTarget target(0x100000, Framebuffer::Type::Color, multisampling(1), false);
    target.resize(worker.get(), size, size);
    target.resolutionScale = {2, 3};
    {
        RenderWorkerExecution execution(worker.get());
        // Gives the texels outside the change a known zero to be checked against.
        target.clearColorTarget(worker.get());
        FramebufferChange* change =
            fb.readChangeFromBytes(worker.get(), pool, Framebuffer::Type::Color, 0, rdram.data(), 0, 4, library.get());
        ASSERT_NE(change, nullptr);
        target.copyFromChanges(worker.get(), *change, 8, 4, 10, library.get());
    }
    const std::vector<uint8_t> texels = readColor(target.texture.get(), size, size);
    for (uint32_t y = 0; y < size; y++) {
        for (uint32_t x = 0; x < size; x++) {
            // The four native rows would span rows 30 to 41 at scale 3. The change fills only
            // eight of those twelve, centred, which leaves two rows black above and two below.
            const bool inside = x < 16 && y >= 32 && y < 40;
            // Compares only the first channel, but over the whole target, so a spill on any side
            // is caught.
            ASSERT_EQ(texels[(y * size + x) * 4], inside ? 255 : 0) << x << ", " << y;
        }
    }
}

} // namespace
