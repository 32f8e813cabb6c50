// The emulated RDP's registers: address masks, the command lengths of raw
// lists, colours, the scissor with its alignment, the stacks of 16, and the
// two checks that close framebuffer pairs.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "state_fixture.hpp"

using namespace Veltra;
using veltra_test::StateTest;

namespace {

// Gives the tests below short access to the RDP that the fixture's state owns. The accessor looks
// the RDP up through the state on each call.
class RDPRegistersTest : public StateTest {
protected:
    RDP& rdp() { return *state->rdp; }
};

TEST_F(RDPRegistersTest, AddressesAndCommandLengths) {
    EXPECT_EQ(rdp().maskAddress(0x81234568u), 0x234568u);
    // The flag stays on for the last check too, which shows that it isn't enough alone: 0x41234568
    // is still cut to its low 24 bits, because only addresses with bit 31 set keep 31 bits.
    state->setExtendedRDRAM(true);
    EXPECT_EQ(rdp().maskAddress(0x81234568u), 0x01234568u) << "31 bits with extended RDRAM";
    EXPECT_EQ(rdp().maskAddress(0x41234568u), 0x234568u) << "bit 31 clear: 24 bits";

    // Triangles: 4 words of edges, 8 of shade, 8 of texture, 2 of depth.
    const uint8_t triangles[8] = {4, 6, 12, 14, 12, 14, 20, 22};
    // Lengths depend on the low six bits only, so 0x08, 0x48, 0x88 and 0xC8 must all give 4.
    // Running over all 256 byte values proves that a whole first byte can index the table
    // unmasked.
    for (uint32_t op = 0; op < 256; op++) {
        const uint32_t low = op & 0x3F;
        // In a triangle's opcode bit 0 adds depth, bit 1 texture and bit 2 shade: 0x0F has all
        // three, 4 + 8 + 8 + 2 = 22. Of the rest, only 0x24 and 0x25 take a second word.
        const uint8_t expect = low >= 8 && low <= 15 ? triangles[low - 8] : (low == 0x24 || low == 0x25 ? 2 : 1);
        EXPECT_EQ(rdp().commandLengths[op], expect) << std::hex << op;
    }
}

TEST_F(RDPRegistersTest, ColoursDepthAndKeyAsFloats) {
    rdp().setEnvColor(0xFF800040);
    // The two LOD arguments have different scales: 128 / 256 and 16 / 32 both come out as 0.5.
    rdp().setPrimColor(128, 16, 0x00FF00FF);
    // Masked to 15 bits, 0xFFFF becomes 0x7FFF, the largest z, and so reads as 1.0.
    rdp().setPrimDepth(0xFFFF, 65535);
    rdp().setKeyR(255, 51, 7);
    // Centre and scale are divided by 255, so 51 gives 0.2 and 102 in the next call gives 0.4. The
    // arguments 7, 1 and 2 are in neither of the vectors checked below; they differ from the
    // others, so a mixed-up argument order would show.
    rdp().setKeyGB(102, 0, 1, 0, 255, 2);
    EXPECT_EQ(rdp().envColorStack[0], interop::float4(1.0f, 128 / 255.0f, 0.0f, 64 / 255.0f));
    EXPECT_EQ(rdp().primColorStack[0], interop::float4(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(rdp().primLODStack[0].x, 0.5f);
    EXPECT_EQ(rdp().primLODStack[0].y, 0.5f);
    EXPECT_EQ(rdp().primDepthStack[0].x, 1.0f) << "z's top bit is dropped";
    EXPECT_EQ(rdp().primDepthStack[0].y, 1.0f);
    EXPECT_EQ(rdp().keyCenter, interop::float3(1.0f, 0.4f, 0.0f));
    EXPECT_EQ(rdp().keyScale, interop::float3(0.2f, 0.0f, 1.0f));
    for (DrawAttribute a :
         {DrawAttribute::EnvColor, DrawAttribute::PrimColor, DrawAttribute::PrimDepth, DrawAttribute::Key}) {
        EXPECT_TRUE(state->drawStatus.isChanged(a)) << DrawCall::attributeName(a);
    }

    // The setters above have left marks, so they are cleared first. Other mode and combine haven't
    // been written in this test and still hold 0, which makes writing 0 a change of nothing.
    state->drawStatus.reset();
    rdp().setOtherMode(0, 0);
    rdp().setCombine(0);
    EXPECT_FALSE(state->drawStatus.isChanged()) << "the same other mode and combine mark nothing";
    // The shift binds tighter than the or: 0x12345678 is the upper half and lands in H, while L
    // keeps the lower half with its top byte 0xFC unstripped.
    rdp().setCombine(0x12345678ull << 32 | 0xFC00ABCDull);
    EXPECT_EQ(rdp().combine().L, 0xFC00ABCDu) << "the first word as given";
    EXPECT_EQ(rdp().combine().H, 0x12345678u);
    EXPECT_TRUE(state->drawStatus.isChanged(DrawAttribute::Combine));
}

// Coordinates are in 10.2 fixed point, four units to a pixel, so 320 pixels are 1280. An edge is
// first moved by its origin's share of the image width, then by its offset, and last clamped to
// the bounds.
TEST_F(RDPRegistersTest, ScissorAlignment) {
    struct Case {
        const char* name;
        uint16_t width;
        ExtendedAlignment alignment;
        FixedRect given;
        FixedRect expect;
    };
    ExtendedAlignment fromRight;
    fromRight.leftOrigin = 0x400;
    fromRight.leftOffset = -1280; // -320 pixels from the right edge
    fromRight.rightOrigin = 0x400;
    ExtendedAlignment middle;
    // An origin is a fraction of the width in 1/0x400 steps, so 0x200 is half: 640 x 4 / 2 = 1280.
    // Both edges start at 0 and land there, leaving a rectangle of no width, which is kept as it
    // is.
    middle.leftOrigin = 0x200;
    middle.rightOrigin = 0x200;
    ExtendedAlignment bounded;
    // The left edge goes 40 - 100 = -60 and is raised to 0, the right edge 1000 is cut to 400, and
    // the bottom goes 880 + 50 = 930 and is cut to 900. The offset has to come before the clamp.
    bounded.leftOffset = -100;
    bounded.leftBound = 0;
    bounded.rightBound = 400;
    bounded.bottomOffset = 50;
    bounded.bottomBound = 900;
    ExtendedAlignment crossed; // bounds the wrong way round: the upper one wins
    // With the bounds crossed the order of clamping shows: 0 is raised to 100, then cut to 40.
    // Taking the upper bound first would end at 100.
    crossed.leftBound = 100;
    crossed.rightBound = 40;
    const Case cases[] = {
        {"no alignment", 320, ExtendedAlignment(), {0, 0, 1280, 960}, {0, 0, 1280, 960}},
        {"from the right edge, 320 wide", 320, fromRight, {0, 0, 0, 960}, {0, 0, 1280, 960}},
        {"from the right edge, 640 wide", 640, fromRight, {0, 0, 0, 960}, {1280, 0, 2560, 960}},
        {"from the middle", 640, middle, {0, 0, 0, 960}, {1280, 0, 1280, 960}},
        {"clamped to the bounds", 320, bounded, {40, 0, 1000, 880}, {0, 0, 400, 900}},
        {"the lower bound first", 320, crossed, {0, 0, 1280, 960}, {40, 0, 40, 960}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Right and middle origins are measured from this width, which is why the same alignment
        // gives different rectangles at 320 and 640.
        rdp().setColorImage(0, 2, c.width, 0x100000);
        rdp().setScissor(1, c.given.ulx, c.given.uly, c.given.lrx, c.given.lry, c.alignment);
        EXPECT_EQ(rdp().scissor(), c.expect);
        EXPECT_EQ(rdp().scissorModeStack[0], 1);
        // The origins are kept beside the rectangle as given, even though they have already been
        // applied to its edges.
        EXPECT_EQ(rdp().scissorLeftOrigins[0], c.alignment.leftOrigin);
        EXPECT_EQ(rdp().scissorRightOrigins[0], c.alignment.rightOrigin);
    }
    rdp().setScissorAlign(fromRight);
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setScissor(0, 0, 0, 0, 960);
    EXPECT_EQ(rdp().scissor(), FixedRect(0, 0, 1280, 960)) << "the plain form takes the stored alignment";
    EXPECT_EQ(rdp().movedFromOrigin(8, 0x400), 8 + 1280) << "the right edge in 10.2";
    // 0x800 means no origin rather than twice the width: scaled like the others it would give 8 +
    // 2560.
    EXPECT_EQ(rdp().movedFromOrigin(8, 0x800), 8);
}

// Each stack is driven through the same steps by a table of its push, pop, size member and draw
// attribute. A new stack needs only a row here.
TEST_F(RDPRegistersTest, StacksStayWithin1And16) {
    struct Stack {
        const char* name;
        std::function<void()> push, pop;
        int32_t RDP::*size;
        DrawAttribute attribute;
    };
    RDP& r = rdp();
    const Stack stacks[] = {
        {"combine", [&] { r.pushCombine(); }, [&] { r.popCombine(); }, &RDP::combineStackSize, DrawAttribute::Combine},
        {"env", [&] { r.pushEnvColor(); }, [&] { r.popEnvColor(); }, &RDP::envColorStackSize, DrawAttribute::EnvColor},
        {"prim", [&] { r.pushPrimColor(); }, [&] { r.popPrimColor(); }, &RDP::primColorStackSize,
         DrawAttribute::PrimColor},
        {"blend", [&] { r.pushBlendColor(); }, [&] { r.popBlendColor(); }, &RDP::blendColorStackSize,
         DrawAttribute::BlendColor},
        {"fog", [&] { r.pushFogColor(); }, [&] { r.popFogColor(); }, &RDP::fogColorStackSize, DrawAttribute::FogColor},
        {"fill", [&] { r.pushFillColor(); }, [&] { r.popFillColor(); }, &RDP::fillColorStackSize,
         DrawAttribute::FillColor},
        {"scissor", [&] { r.pushScissor(); }, [&] { r.popScissor(); }, &RDP::scissorStackSize, DrawAttribute::Scissor},
    };
    for (const Stack& s : stacks) {
        SCOPED_TRACE(s.name);
        state->drawStatus.reset();
        // The size starts at 1, so 15 pushes fill the stack and the other five must leave it at
        // 16. The pops below overrun the lower end by five in the same way.
        for (int i = 0; i < 20; i++) s.push();
        EXPECT_EQ(r.*s.size, 16);
        EXPECT_FALSE(state->drawStatus.isChanged()) << "a push marks nothing";
        for (int i = 0; i < 20; i++) s.pop();
        EXPECT_EQ(r.*s.size, 1);
        EXPECT_TRUE(state->drawStatus.isChanged(s.attribute));
        // The pops that did take effect have marked the attribute; without this reset the lone pop
        // at the bottom couldn't be seen to mark nothing.
        state->drawStatus.reset();
        s.pop();
        EXPECT_FALSE(state->drawStatus.isChanged()) << "a pop below one level does nothing";
    }

    // A push copies the top with what belongs to it; a pop brings back the
    // level below.
    r.setPrimColor(64, 8, 0xFF0000FF);
    // The loop left every stack at one level, so this push fills index 1. The LOD pair must travel
    // with the colour: 64 / 256 = 0.25 is expected there.
    r.pushPrimColor();
    EXPECT_EQ(r.primLODStack[1].x, 0.25f);
    // Overwrites the upper level only. After the pop, red is 1.0 again; had the write reached the
    // level below, it would be 0.
    r.setPrimColor(0, 0, 0x0000FFFF);
    r.popPrimColor();
    EXPECT_EQ(r.primColorStack[r.primColorStackSize - 1].x, 1.0f);
    // The braces fill the alignment's first two fields by position, the left and right origins, so
    // this line depends on their order in the struct.
    r.setScissor(2, 4, 4, 40, 40, ExtendedAlignment{0x400, 0x200});
    r.pushScissor();
    EXPECT_EQ(r.scissorModeStack[1], 2);
    EXPECT_EQ(r.scissorLeftOrigins[1], 0x400);
    EXPECT_EQ(r.scissorRightOrigins[1], 0x200);
}

// The first images are given with bit 31 set and repeated below without it. The repeats count as
// the same image, so addresses are compared after masking.
TEST_F(RDPRegistersTest, ImageChangesOpenPairs) {
    rdp().setColorImage(0, 2, 320, 0x80100000u);
    rdp().setDepthImage(0x80200000u);
    rdp().checkFramebufferPair();
    ASSERT_EQ(workload.fbPairCount, 1u);
    EXPECT_EQ(workload.fbPairs[0].colorImage.address, 0x100000u);
    EXPECT_EQ(workload.fbPairs[0].depthImage.address, 0x200000u);
    EXPECT_TRUE(state->drawStatus.isChanged(DrawAttribute::FramebufferPair));
    workload.fbPairs[0].changeProjection(0, Projection::Type::Rectangle);
    primitive();
    state->flush();

    struct Step {
        const char* name;
        std::function<void()> change;
        uint32_t expectPairs;
        FramebufferPair::FlushReason expectReason; // of the pair before
    };
    // The steps build on each other and must stay in this order: the depth image changes while the
    // width is still 640, and the pair counts add up.
    const Step steps[] = {
        {"the same colour image again", [&] { rdp().setColorImage(0, 2, 320, 0x100000); }, 1,
         FramebufferPair::FlushReason::Unknown},
        {"the same depth image again", [&] { rdp().setDepthImage(0x200000); }, 1,
         FramebufferPair::FlushReason::Unknown},
        {"another width", [&] { rdp().setColorImage(0, 2, 640, 0x100000); }, 2,
         FramebufferPair::FlushReason::ColorImageChanged},
        {"another depth image", [&] { rdp().setDepthImage(0x300000); }, 3,
         FramebufferPair::FlushReason::DepthImageChanged},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        rdp().checkFramebufferPair();
        EXPECT_EQ(workload.fbPairCount, s.expectPairs);
        // While only one pair exists it is still open, so its own reason must be Unknown.
        // Otherwise the pair just closed is the last but one: with 3 pairs, index 1.
        EXPECT_EQ(workload.fbPairs[s.expectPairs == 1 ? 0 : s.expectPairs - 2].flushReason, s.expectReason);
        // Something to draw, so the next change opens a new pair.
        workload.fbPairs[workload.fbPairCount - 1].changeProjection(0, Projection::Type::Rectangle);
        primitive();
        state->flush();
    }
}

// The drawn rows cover the bytes from 6400 up to, but not including, 12800 past each image's
// start. A load is a half-open range too, so one that merely touches either end doesn't overlap.
TEST_F(RDPRegistersTest, LoadsFromDrawnRowsCloseThePair) {
    // A 320-pixel 16-bit image: rows of 640 bytes; the pair drew rows 10
    // to 19 of colour and depth.
    struct Case {
        const char* name;
        uint32_t start, end;
        bool depthWrite;
        FramebufferPair::FlushReason expect;
    };
    const uint32_t color = 0x100000, depth = 0x200000;
    const Case cases[] = {
        {"rows the pair drew", color + 640 * 12, color + 640 * 13, false,
         FramebufferPair::FlushReason::SampledColorImage},
        {"ending where the drawn rows start", color, color + 640 * 10, false, FramebufferPair::FlushReason::Unknown},
        {"starting where they end", color + 640 * 20, color + 640 * 21, false, FramebufferPair::FlushReason::Unknown},
        {"depth rows the pair wrote", depth + 640 * 19, depth + 640 * 19 + 2, true,
         FramebufferPair::FlushReason::SampledDepthImage},
        {"depth rows of a pair that did not write depth", depth + 640 * 19, depth + 640 * 19 + 2, false,
         FramebufferPair::FlushReason::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->reset();
        rdp().setColorImage(0, 0, 0, 0); // so that each case opens its pair
        rdp().setColorImage(0, 2, 320, color);
        rdp().setDepthImage(depth);
        rdp().checkFramebufferPair();
        FramebufferPair& pair = workload.fbPairs[0];
        pair.changeProjection(0, Projection::Type::Rectangle);
        // In 10.2 units, 40 / 4 is row 10 and 79 / 4 = 19.75 lies in row 19. The rectangles are
        // set by hand so that the edge cases hit these rows exactly.
        pair.drawColorRect = FixedRect(0, 40, 1276, 79);
        pair.drawDepthRect = FixedRect(0, 40, 1276, 79);
        pair.depthWrite = c.depthWrite;
        // No flush follows, so the draw call is still open when the overlap is checked, and the
        // call count below can tell whether the check closed it.
        primitive();
        rdp().checkImageOverlap(c.start, c.end);
        const bool closed = c.expect != FramebufferPair::FlushReason::Unknown;
        EXPECT_EQ(workload.fbPairsSubmitted, closed ? 1u : 0u);
        EXPECT_EQ(pair.flushReason, c.expect);
        EXPECT_EQ(workload.gameCallCount, closed ? 1u : 0u) << "the open call is closed first";
        // The images haven't changed since the first pair, so a second one can only come from the
        // first having been closed.
        if (closed) {
            rdp().checkFramebufferPair();
            EXPECT_EQ(workload.fbPairCount, 2u) << "the next primitive opens a pair on the same images";
            EXPECT_EQ(workload.fbPairs[1].colorImage.address, color);
        }
    }
}

} // namespace
