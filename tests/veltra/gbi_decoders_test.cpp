// Every family's command table walked by the interpreter over lists from the
// test encoder of the console's published command layouts: the RDP commands
// at their display-list opcodes in every family, the Fast3D variants, and the
// F3DEX and F3DEX2 families, each checked by the RSP, RDP and State state it
// leaves.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "decoder_fixture.hpp"
#include "drimzel/log.hpp"
#include "gbi_encoder.hpp"
#include "rsp_fixture.hpp"
#include "veltra/gbi_manager.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;
using veltra_test::Command;
using veltra_test::Commands;
using veltra_test::DecoderTest;
using veltra_test::f3dexTwo;
using veltra_test::familyName;
namespace rdpc = veltra_test::rdp;
namespace f3d = veltra_test::f3d;
namespace f3dex = veltra_test::f3dex;
namespace f3dex2 = veltra_test::f3dex2;

namespace {

// ---- The RDP commands, in every family's table ----

class HLEFamilyTest : public DecoderTest, public ::testing::WithParamInterface<GBIUCode> {
protected:
    // GetParam is static in gtest, so it can pick the family before the WithParamInterface base is
    // constructed.
    HLEFamilyTest() : DecoderTest(GetParam()) {}
};

// The whole list runs before the first check, so a command that spoils what an earlier one wrote
// shows up too. Arguments mostly differ from field to field, which exposes a decoder that swaps
// two of them.
TEST_P(HLEFamilyTest, RDPCommandsSetTheRDPState) {
    run({rdpc::gDPNoOp(),
         rdpc::gDPSetColorImage(0, 3, 256, 0x180000),
         rdpc::gDPSetDepthImage(0x1C0000),
         rdpc::gDPSetTextureImage(2, 1, 64, 0x300000),
         rdpc::gDPSetCombine(0x123456, 0x89ABCDEF),
         rdpc::gDPSetTile(2, 1, 8, 0x100, 3, 5, 2, 4, 1, 1, 5, 2),
         rdpc::gDPSetTileSize(3, 4, 8, 124, 60),
         rdpc::gDPSetEnvColor(1, 2, 3, 4),
         rdpc::gDPSetBlendColor(5, 6, 7, 8),
         rdpc::gDPSetFogColor(9, 10, 11, 12),
         rdpc::gDPSetPrimColor(3, 0x80, 13, 14, 15, 16),
         rdpc::gDPSetFillColor(0xDEADBEEF),
         rdpc::gDPSetOtherMode(0x00102030, 0x0C184240),
         rdpc::gDPSetPrimDepth(0x1234, 0x10),
         rdpc::gDPSetScissor(2, 8, 12, 1000, 800),
         rdpc::gDPSetConvert(0x1FF, 1, 0x155, 3, 4, 0x100),
         rdpc::gDPSetKeyR(0x33, 0x66, 0x123),
         rdpc::gDPSetKeyGB(0x11, 0x22, 0x456, 0x44, 0x88, 0x789),
         rdpc::gDPLoadSync(),
         rdpc::gDPPipeSync(),
         rdpc::gDPTileSync(),
         rdpc::gDPLoadTile(7, 0, 0, 60, 28)});
    const RDP& r = rdp();
    // LoadTexture starts with the address and then takes the command's first three arguments in
    // order: format 0, size 3, width 256.
    EXPECT_EQ(r.colorImage, (LoadTexture{0x180000, 0, 3, 256}));
    EXPECT_EQ(r.depthImageAddress, 0x1C0000u);
    EXPECT_EQ(r.texture, (LoadTexture{0x300000, 2, 1, 64}));
    // The opcode byte 0xFC stays in the stored word, so L is 0xFC000000 | 0x123456 and not the
    // bare 24 bits.
    EXPECT_EQ(r.combine().L, 0xFC123456u) << "the first word as given";
    EXPECT_EQ(r.combine().H, 0x89ABCDEFu);
    LoadTile tile;
    // The expected tile 3 joins two commands: SetTile gives the format, line, TMEM address,
    // palette and wrap fields, and SetTileSize gives the four bounds. The second must not clear
    // what the first wrote.
    tile.fmt = 2, tile.siz = 1, tile.line = 8, tile.tmem = 0x100, tile.palette = 5;
    tile.cmt = 2, tile.maskt = 4, tile.shiftt = 1, tile.cms = 1, tile.masks = 5, tile.shifts = 2;
    tile.uls = 4, tile.ult = 8, tile.lrs = 124, tile.lrt = 60;
    EXPECT_EQ(r.tiles[3], tile);
    // LoadTile writes its bounds into the tile it names, 7, and leaves those of tile 3 alone.
    EXPECT_EQ(r.tiles[7].lrs, 60) << "the load tile's size is the load's";
    EXPECT_EQ(r.tiles[7].lrt, 28);
    EXPECT_EQ(r.envColorStack[0], color(1, 2, 3, 4));
    EXPECT_EQ(r.blendColorStack[0], color(5, 6, 7, 8));
    EXPECT_EQ(r.fogColorStack[0], color(9, 10, 11, 12));
    EXPECT_EQ(r.primColorStack[0], color(13, 14, 15, 16));
    // The fraction is a byte over 256, so 0x80 is 128 / 256 = 0.5, while the minimum level is
    // counted in 32nds.
    EXPECT_EQ(r.primLODStack[0].x, 0.5f) << "LOD fraction 0x80";
    EXPECT_EQ(r.primLODStack[0].y, 3.0f / 32.0f) << "minimum level 3";
    EXPECT_EQ(r.fillColorStack[0], 0xDEADBEEFu);
    EXPECT_EQ(r.otherMode.H, 0x00102030u);
    EXPECT_EQ(r.otherMode.L, 0x0C184240u);
    EXPECT_EQ(r.primDepthStack[0].x, float(0x1234) / 32767.0f);
    // The scissor keeps the command's own quarter-pixel units: 1000 stays 1000, which is 250
    // pixels.
    EXPECT_EQ(r.scissor(), FixedRect(8, 12, 1000, 800));
    EXPECT_EQ(r.scissorModeStack[0], 2);
    // The six coefficients are nine bits each and are kept without sign extension, so 0x1FF reads
    // back as 511 and not -1. K2 = 0x155 is split into its high four bits, 0xA, and its low five,
    // 0x15.
    EXPECT_EQ(std::vector<int32_t>(r.convertK, r.convertK + 6), (std::vector<int32_t>{0x1FF, 1, 0x155, 3, 4, 0x100}))
        << "K2 straddles the two words";
    // Red comes from SetKeyR, green and blue together from SetKeyGB. Centres and scales are bytes
    // divided by 255, with one vector component per channel.
    EXPECT_EQ(r.keyCenter.x, 0x33 / 255.0f);
    EXPECT_EQ(r.keyScale.x, 0x66 / 255.0f);
    EXPECT_EQ(r.keyCenter.y, 0x11 / 255.0f);
    EXPECT_EQ(r.keyScale.y, 0x22 / 255.0f);
    EXPECT_EQ(r.keyCenter.z, 0x44 / 255.0f);
    EXPECT_EQ(r.keyScale.z, 0x88 / 255.0f);
}

TEST_P(HLEFamilyTest, TextureRectanglesConsumeTheirTwoValueCommands) {
    // The two commands after a rectangle carry its values; a decoder that
    // ran them would change the half words.
    const bool two = f3dexTwo(family);
    // F3DWAVE has its two half commands one opcode lower than Fast3D, so its first value command
    // is what the Fast3D encoder calls the second, and its own second one is written out as 0xB2.
    // WaveRaceHalvesMoveDown checks the same opcodes on their own.
    const bool wave = family == GBIUCode::F3DWAVE;
    auto half1 = [&](uint32_t w) { return two ? f3dex2::gDPHalf1(w) : wave ? f3d::gDPHalf2(w) : f3d::gDPHalf1(w); };
    auto half2 = [&](uint32_t w) {
        return two ? f3dex2::gDPHalf2(w) : wave ? Command{0xB2000000u, w} : f3d::gDPHalf2(w);
    };
    // Both words start with patterns that occur nowhere in the list, so any write to them by the
    // two value commands is seen below.
    state->rdpHalf1 = 0x5A5A5A5A;
    state->rdpHalf2 = 0xA5A5A5A5;
    // The first value command packs s and t, the second the steps per pixel. With five fraction
    // bits, s = 64 gives 64 / 32 = 2.0 and t = -32 gives -1.0.
    run({rdpc::gDPTextureRectangle(40, 20, 200, 120, 5), half1(rdpc::pack16(64, -32)),
         half2(rdpc::pack16(0x200, -0x400)), rdpc::gDPSetEnvColor(7, 7, 7, 7)});
    EXPECT_EQ(state->rdpHalf1, 0x5A5A5A5Au);
    EXPECT_EQ(state->rdpHalf2, 0xA5A5A5A5u);
    EXPECT_EQ(rdp().envColorStack[0], color(7, 7, 7, 7)) << "the walk resumes after the second value command";
    const DrawCall& call = lastCall();
    EXPECT_EQ(call.rect, FixedRect(40, 20, 200, 120));
    // The steps are kept as the raw signed 16-bit values, while the texture coordinates below are
    // already converted to floats.
    EXPECT_EQ(call.rectDsdx, 0x200);
    EXPECT_EQ(call.rectDtdy, -0x400);
    EXPECT_EQ(call.textureTile, 5);
    EXPECT_EQ(workload.drawData.rdpTexcoords[0], 2.0f) << "s 64 in S10.5";
    EXPECT_EQ(workload.drawData.rdpTexcoords[1], -1.0f);
}

TEST_P(HLEFamilyTest, AFillRectangleAndAFullSyncRaisingDP) {
    // The full sync publishes into a queue's ring, where the workload stays
    // to be read.
    WorkloadQueue queue;
    // The queue pointer goes into the external resources first, and setup then hands them to the
    // state again; without this second setup the state would still work with the resources from
    // the fixture's.
    external.workloadQueue = &queue;
    state->setup(external);
    // Only the difference is checked, so the count need not start from zero.
    const uint64_t syncs = state->fullSyncCounter;
    run({rdpc::gDPSetFillColor(0x00010001), rdpc::gDPFillRectangle(10, 20, 30, 40), rdpc::gDPFullSync()});
    // The sync publishes the workload, so the results are read from the ring's first slot and not
    // from the fixture's own workload.
    const Workload& published = queue.workloads[0];
    EXPECT_EQ(published.gameCallCount, 1u) << "the full sync closed the rectangle's call";
    EXPECT_EQ(published.workloadId, 1u);
    EXPECT_EQ(state->fullSyncCounter, syncs + 1);
    // Masking with the DP bit leaves other pending interrupt bits out of the comparison.
    EXPECT_EQ(miIntr & State::MIInterruptDP, State::MIInterruptDP);
    EXPECT_EQ(veltra_test::interruptChecks, 1u);
    const FramebufferPair& pair = published.fbPairs[0];
    // The rectangle is looked up in the pair's last projection, so the test does not depend on how
    // many were opened before it.
    const Projection& projection = pair.projections[pair.projectionCount - 1];
    // FillRectangle takes whole pixels and the call stores quarter pixels: 10, 20, 30, 40 become
    // 40, 80, 120, 160.
    EXPECT_EQ(projection.gameCalls[0].callDesc.rect, FixedRect(40, 80, 120, 160));
}

TEST_P(HLEFamilyTest, ATextureRectangleWhoseValuesLieOutsideRDRAMDrawsNothing) {
    // The last command of RDRAM: its two value commands would be read past
    // the end.
    const uint32_t last = uint32_t(state->rdramSize - 8);
    put(last, {rdpc::gDPTextureRectangle(40, 20, 200, 120, 5)}, false);
    std::string err;
    {
        // The capture is confined to this block and its text is copied out before it ends, so err
        // holds the log of this walk and can still be used below.
        drimzel::log::Capture capture;
        walk(last);
        err = capture.text();
    }
    // The flush closes any call left open; without it a rectangle drawn by mistake could still be
    // pending and the count would be zero for the wrong reason.
    state->flush();
    EXPECT_EQ(workload.gameCallCount, 0u);
    EXPECT_TRUE(workload.drawData.rdpPositions.empty());
    EXPECT_NE(err.find("left RDRAM"), std::string::npos) << err;
}

// A list of garbage names colour images no video mode has (4096 pixels
// wide, the widest the command holds) and draws below any mode's last line:
// the image is refused and the one before it kept, the rows past the
// tallest mode's are not recorded; one line each for the run, however often.
// The widest and tallest modes' own sizes are taken.
TEST_P(HLEFamilyTest, ColourImagesAndFramebuffersNoVideoModeHasAreRefused) {
    WorkloadQueue queue;
    external.workloadQueue = &queue;
    state->setup(external);
    std::string err;
    {
        drimzel::log::Capture capture;
        // The scissor is in quarter pixels, so 1000 * 4 lets 1000 lines through and the limit on
        // height is not hidden by clipping. The second refused image is 641 wide, one pixel over
        // the limit of 640.
        run({rdpc::gDPSetColorImage(0, 2, 320, 0x100000), rdpc::gDPSetScissor(0, 0, 0, 640 * 4, 1000 * 4),
             rdpc::gDPSetFillColor(0x00010001), rdpc::gDPFillRectangle(0, 0, 319, 999),
             rdpc::gDPSetColorImage(0, 2, 4096, 0x200000), rdpc::gDPSetColorImage(0, 3, 641, 0x300000),
             rdpc::gDPFillRectangle(0, 0, 319, 1000)});
        // Both refused commands leave address, format, size and width together as they were, so
        // the rectangle after them still draws to 0x100000.
        EXPECT_EQ(rdp().colorImage, (LoadTexture{0x100000, 0, 2, 320})) << "the one before stays";
        // This list takes the widest accepted image, 640, and then draws too tall on the first
        // image again, which must not bring a second log line.
        run({rdpc::gDPSetColorImage(0, 2, 640, 0x180000), rdpc::gDPFillRectangle(0, 0, 639, 576),
             rdpc::gDPSetColorImage(0, 2, 320, 0x100000), rdpc::gDPFillRectangle(0, 0, 319, 1000),
             rdpc::gDPFullSync()});
        err = capture.text();
    }
    EXPECT_EQ(rdp().colorImage, (LoadTexture{0x100000, 0, 2, 320}));
    const Framebuffer* tall = state->framebufferManager.find(0x100000);
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->height, RDP::TallestFramebuffer);
    // Size 2 is 16 bits, two bytes a pixel, so the bytes marked as modified are 320 * 2 for each
    // kept row. Rows past the limit must not count, or memory beyond the image would be taken for
    // drawn.
    EXPECT_EQ(tall->modifiedBytes, 320u * 2 * RDP::TallestFramebuffer);
    const Framebuffer* widest = state->framebufferManager.find(0x180000);
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(widest->width, 640u);
    EXPECT_EQ(widest->height, 576u);
    // A refused address must not leave a framebuffer behind, whether it was the first refusal or
    // the unreported second.
    EXPECT_EQ(state->framebufferManager.find(0x200000), nullptr);
    EXPECT_EQ(state->framebufferManager.find(0x300000), nullptr);
    // (The family without commands of its own walks to the command limit.)
    std::string refusals;
    // Only lines with the word "refused" are kept, so other messages from the walk do not disturb
    // the exact comparison.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("refused") != std::string::npos) refusals += line + "\n";
    // Comparing the whole text checks the wording, the order and the count at once. Two images are
    // refused but only the 4096 one is named, and the tall draws of both lists share one line.
    EXPECT_EQ(refusals,
              "Colour image refused: 4096 pixels wide at 0x00200000, wider than any video mode (640); the colour "
              "image before it stays (later refusals are not reported).\n"
              "Framebuffer at 0x00100000 refused below line 576: drawn 1000 lines high, taller than any video mode "
              "(later ones are not reported).\n");
}

// Unsupported is in the list as well, because the RDP commands must work even in a table with no
// commands of its own. The suites below take only the families that share their RSP commands.
INSTANTIATE_TEST_SUITE_P(Families, HLEFamilyTest,
                         ::testing::Values(GBIUCode::Unsupported, GBIUCode::F3D, GBIUCode::F3DGOLDEN, GBIUCode::F3DPD,
                                           GBIUCode::F3DWAVE, GBIUCode::F3DEX, GBIUCode::F3DEX2, GBIUCode::F3DZEX2,
                                           GBIUCode::L3DEX2, GBIUCode::S2DEX, GBIUCode::S2DEX2),
                         familyName);

// ---- The Fast3D family and its variants ----

class F3DFamilyTest : public DecoderTest, public ::testing::WithParamInterface<GBIUCode> {
protected:
    // The setup runs in the constructor body, after DecoderTest has been built for the family.
    F3DFamilyTest() : DecoderTest(GetParam()) { standardSetup(); }
};

// One list covers the commands the four variants encode alike; only the matrix pop depends on the
// family.
TEST_P(F3DFamilyTest, SharedCommandsOfTheFast3DTable) {
    putViewport(0x31000, {320, 240, 511, 0}, {320, 240, 511, 0});
    putMatrix(0x32000, veltra_test::identityMatrix());
    // Segment 3 must be set first: the matrix address 0x03002000 then resolves to 0x30000 + 0x2000
    // = 0x32000, where the matrix was put.
    Commands list = {f3d::gSPSegment(3, 0x30000),
                     f3d::gSPMatrix(0x03002000, 0x2 | 0x4), // model-view, load, push
                     f3d::gSPViewport(0x31000),
                     f3d::gSPTexture(0x8000, 0x4000, 2, 3, 1),
                     f3d::gSPSetGeometryMode(0x20004),
                     f3d::gSPClearGeometryMode(0x4),
                     f3d::gSPSetOtherModeH(20, 2, 0x00100000),
                     f3d::gSPSetOtherModeL(0, 2, 0x1),
                     f3d::gSPFogFactor(100, -50),
                     f3d::gSPClipRatioEdge(0x0C, 3),
                     f3d::gSPCullDisplayList(0, 3),
                     {0x09000000u, 0}};
    // F3DGOLDEN has a move word at the opcode of the pop, so the pop is left out there and the
    // pushed matrix stays, giving a stack of 2 instead of 1.
    if (family != GBIUCode::F3DGOLDEN) list.push_back(f3d::gSPPopMatrix(0));
    run(list);
    EXPECT_EQ(rsp().segments[3], 0x30000u);
    EXPECT_EQ(rsp().modelViewStackSize, family == GBIUCode::F3DGOLDEN ? 2 : 1) << "pushed, then popped";
    // Viewport scales are stored in quarter pixels: 320 / 4 = 80.
    EXPECT_EQ(rsp().viewportStack[0].scale.x, 80.0f);
    EXPECT_EQ(rsp().textureTile, 3);
    // The command holds the highest mipmap level, 2, and the state holds the number of levels, one
    // more.
    EXPECT_EQ(rsp().textureLevels, 3);
    EXPECT_EQ(rsp().textureScaleS, 0x8000);
    // Setting 0x20004 and clearing 0x4 leaves 0x20000. The mask keeps the check to the two bits
    // this list touches.
    EXPECT_EQ(rsp().geometryMode() & 0x20004u, 0x20000u);
    // Shift 20 and length 2 cover bits 20 and 21, hence the mask 0x00300000.
    EXPECT_EQ(rsp().otherMode().H & 0x00300000u, 0x00100000u);
    EXPECT_EQ(rsp().otherMode().L & 0x3u, 0x1u);
    EXPECT_EQ(rsp().fog.mul, 100.0f);
    EXPECT_EQ(rsp().fog.offset, -50.0f);
    EXPECT_EQ(rsp().clipRatios[1], 3) << "offset 0x0C is edge 1";
}

TEST_P(F3DFamilyTest, VerticesAndTrianglesOfEachVariant) {
    std::vector<veltra_test::Vtx> vertices(8);
    // x is ten times the position in memory, so a loaded position tells which source vertex it
    // came from.
    for (size_t k = 0; k < vertices.size(); k++) vertices[k].x = int16_t(10 * k);
    putVertices(0x40000, vertices);
    Commands list;
    std::vector<uint32_t> faces;
    switch (family) {
    case GBIUCode::F3DWAVE:
        // count in bits 9 to 15, first index times five in bits 16 to 23
        list = {{0x04000000u | ((4 * 5) << 16) | (4 << 9), 0x40000 + 16 * 4},
                {0xBF000000u, (5u * 4 << 16) | (5u * 5 << 8) | (5u * 6)},
                {0xB1000000u | (5u * 4 << 16) | (5u * 6 << 8) | (5u * 7), (5u * 5 << 16) | (5u * 6 << 8) | (5u * 7)},
                {0xB5000000u, (5u * 4 << 24) | (5u * 5 << 16) | (5u * 6 << 8) | (5u * 7)}};
        // Slots 4 to 7 hold world indices 0 to 3. A byte of 5 * 6 = 30 is slot 6, so index 2. The
        // four commands give one triangle, two triangles and a quadrangle split into two.
        faces = {0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 1, 2, 0, 2, 3};
        break;
    case GBIUCode::F3DPD: {
        // 12-byte vertices, colours by offset into the colour array.
        for (uint32_t i = 0; i < 16; i++) rdram.w8(at(0x48000 + i), uint8_t(0x10 + i));
        for (uint32_t k = 0; k < 4; k++) {
            // Each record is 12 bytes, with x in its first 16 bits and the colour offset in byte
            // 7. The offsets alternate 0, 4, 0, 4.
            rdram.w16(at(0x44000 + 12 * k), uint16_t(10 * k));
            rdram.w8(at(0x44000 + 12 * k + 7), uint8_t(4 * (k & 1)));
        }
        // The colour array's address has to be set before the vertices are loaded, since their
        // offsets are resolved against it.
        list = {{0x07000000u, 0x48000},
                f3d::gSPVertex(0x44000, 4, 4),
                f3d::gSP1Triangle(4, 5, 6),
                {0xB1000000u | 0x76, 0x00000054}};
        // The last command yields one triangle: 4 and 5 from w1 and 6 from w0. The rest of w1 is
        // then zero, which ends the walk, so the 7 in w0 is not used.
        faces = {0, 1, 2, 0, 1, 2};
        break;
    }
    default:
        list = {f3d::gSPVertex(0x40000 + 16 * 4, 4, 4), f3d::gSP1Triangle(4, 5, 6), f3d::gSP1Quadrangle(4, 5, 6, 7)};
        // The quadrangle 4, 5, 6, 7 is split along its first and third corners into (0, 1, 2) and
        // (0, 2, 3).
        faces = {0, 1, 2, 0, 1, 2, 0, 2, 3};
        if (family == GBIUCode::F3DGOLDEN) {
            // triX: (w1 low nibble, next nibble, w0 nibble) for each byte of w1
            list = {f3d::gSPVertex(0x40000 + 16 * 4, 4, 4), {0xB1000000u | 0x76, 0x00000654}};
            // The low byte 0x54 with w0's 6 gives slots 4, 5, 6. The next byte, 0x06, with w0's 7
            // gives 6, 0, 7. Slot 0 was not loaded by this list and still maps to index 0.
            faces = {0, 1, 2, 2, 0, 3};
        }
        break;
    }
    run(list);
    ASSERT_EQ(data().worldIndices.size(), 4u) << "four vertices into slots 4 to 7";
    EXPECT_EQ(rsp().indices[4], 0u);
    EXPECT_EQ(rsp().indices[7], 3u);
    if (family == GBIUCode::F3DPD) {
        EXPECT_EQ(data().col[0], 0x10) << "colour offset 0";
        // Colours take four bytes a vertex, so col[4] is the second vertex's first byte: offset 4
        // into an array that counts up from 0x10.
        EXPECT_EQ(data().col[4], 0x14) << "colour offset 4";
    } else {
        // The load starts four 16-byte vertices into the array, so the fourth one loaded is source
        // vertex 7, with x = 70. Positions take three floats each.
        EXPECT_EQ(data().pos[3 * 3], 70.0f);
    }
    EXPECT_EQ(data().faceIndices, faces);
}

TEST_P(F3DFamilyTest, GoldenEyeMoveWordAnswersWherePopMatrixWas) {
    if (family != GBIUCode::F3DGOLDEN) GTEST_SKIP() << "only F3DGOLDEN moves words at 0xBD";
    // The count is encoded as (n + 1) * 32 with the top bit set: 0x60 is 96, and 96 / 32 - 1 = 2.
    run({{0xBD000000u | 0x02, 0x80000060}}); // the light count move word at 0xBD
    EXPECT_EQ(rsp().lightCount, 2);
}

TEST_P(F3DFamilyTest, WaveRaceHalvesMoveDown) {
    if (family != GBIUCode::F3DWAVE) GTEST_SKIP() << "only F3DWAVE moves its half commands";
    run({{0xB3000000u, 0x11}, {0xB2000000u, 0x22}, {0xB4000000u, 0x33}});
    EXPECT_EQ(state->rdpHalf1, 0x11u);
    EXPECT_EQ(state->rdpHalf2, 0x22u) << "0xB4 does nothing";
}

INSTANTIATE_TEST_SUITE_P(Families, F3DFamilyTest,
                         ::testing::Values(GBIUCode::F3D, GBIUCode::F3DGOLDEN, GBIUCode::F3DPD, GBIUCode::F3DWAVE),
                         familyName);

// Tests defined after the INSTANTIATE line still run for its parameters, because gtest expands the
// suite when it initialises.
TEST_P(F3DFamilyTest, TriXOfFourVertexNibbles) {
    if (family != GBIUCode::F3DGOLDEN && family != GBIUCode::F3DPD) GTEST_SKIP() << "only these variants have triX";
    putVertices(0x40000, std::vector<veltra_test::Vtx>(6));
    // These are F3DPD's 12-byte records, while F3DGOLDEN loads the ordinary vertices from 0x40000.
    // Both go to slots 0 to 5, so a slot number equals its index in the faces.
    for (uint32_t k = 0; k < 6; k++) rdram.w16(at(0x44000 + 12 * k), uint16_t(k));
    run({family == GBIUCode::F3DPD ? f3d::gSPVertex(0x44000, 6, 0) : f3d::gSPVertex(0x40000, 6, 0),
         {0xB1000054u, 0x00000321u},   // (1, 2, 4) then (3, 0, 5)
         {0xB1000000u, 0},             // nothing
         {0xB1000021u, 0x00050043u}}); // (3, 4, 1), then a zero byte: (0, 0, 2), then (5, 0, 0)
    // Triangles are taken while any of w1 is left. In the last command a zero byte lies below
    // 0x05, so it still gives (0, 0, w0's 2); an all-zero w1 gives nothing.
    EXPECT_EQ(data().faceIndices, (std::vector<uint32_t>{1, 2, 4, 3, 0, 5, 3, 4, 1, 0, 0, 2, 5, 0, 0}));
}

// ---- F3DEX ----

class F3DEXTest : public DecoderTest {
protected:
    F3DEXTest() : DecoderTest(GBIUCode::F3DEX) { standardSetup(); }
};

TEST_F(F3DEXTest, VerticesTrianglesAndQuadsWithDoubledIndices) {
    putVertices(0x40000, std::vector<veltra_test::Vtx>(8));
    run({f3dex::gSPVertex(0x40000, 5, 10),
         f3dex::gSP1Triangle(10, 11, 12),
         f3dex::gSP2Triangles(10, 12, 13, 11, 13, 14),
         f3dex::gSP1Quadrangle(10, 11, 12, 14),
         f3d::gSPPopMatrix(0),
         {0xBE000000u, 0},
         {0x09000000u, 0}});
    ASSERT_EQ(data().worldIndices.size(), 5u);
    EXPECT_EQ(rsp().indices[14], 4u);
    // The five vertices sit in slots 10 to 14, so each index is the slot less 10: the quadrangle
    // 10, 11, 12, 14 becomes (0, 1, 2) and (0, 2, 4).
    EXPECT_EQ(data().faceIndices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 1, 3, 4, 0, 1, 2, 0, 2, 4}));
}

TEST_F(F3DEXTest, BranchZFollowsHalf1AndLoadUCodeResetsTheLoad) {
    // Forcing the branch takes the depth comparison out of the test, so vertex 2 need not be
    // loaded.
    rsp().forceBranch(true);
    put(0x2000, {f3d::gSPFogFactor(9, 9)});
    Commands list = f3dex::gSPBranchLessZraw(0x2000, 2, 0x100);
    list.push_back(f3d::gSPFogFactor(1, 1)); // skipped by the branch
    run(list);
    EXPECT_EQ(rsp().fog.mul, 9.0f);

    // A load naming the current microcode keeps the table, closes the open
    // call and runs the load reset (F3D's: fog 256, 0).
    interpreter.textAddress = 0x150000;
    interpreter.dataAddress = 0x160000;
    putVertices(0x40000, std::vector<veltra_test::Vtx>(3));
    run({f3dex::gSPVertex(0x40000, 3, 0), f3dex::gSP1Triangle(0, 1, 2), f3d::gSPFogFactor(5, 5)});
    // The triangle's call is still open and not counted here, which is why the load below must
    // raise the count by one.
    const uint32_t calls = workload.gameCallCount;
    Commands load = f3dex::gSPLoadUcode(0x80150000u, 0x80160000u);
    run(load);
    EXPECT_EQ(interpreter.currentGBI, &table);
    EXPECT_EQ(workload.gameCallCount, calls + 1) << "the open call was closed first";
    EXPECT_EQ(rsp().fog.mul, 256.0f);
}

// ---- F3DEX2 and its variants ----

class F3DEX2FamilyTest : public DecoderTest, public ::testing::WithParamInterface<GBIUCode> {
protected:
    F3DEX2FamilyTest() : DecoderTest(GetParam()) { setUpView(); }
};

TEST_P(F3DEX2FamilyTest, ConstantsAndTheTaskReset) {
    // The matrix flags differ from Fast3D, where 0x4 is the push bit; here 0x4 selects the
    // projection and 0x1 is the push.
    EXPECT_EQ(rsp().projMask, 0x4u);
    EXPECT_EQ(rsp().pushMask, 0x1u);
    EXPECT_EQ(rsp().cullBothMask, 0x600u);
    EXPECT_EQ(rsp().shadingSmoothMask, 0x200000u);
    table.resetFromTask(state.get());
    EXPECT_EQ(std::vector<int16_t>(rsp().clipRatios, rsp().clipRatios + 4), (std::vector<int16_t>{2, 2, -2, -2}));
    // Task and load share one reset function, so checking the task's result covers both.
    EXPECT_EQ(table.resetFromLoad, table.resetFromTask);
}

TEST_P(F3DEX2FamilyTest, MatricesModesAndMoveWords) {
    putMatrix(0x30000, veltra_test::identityMatrix());
    putViewport(0x31000, {320, 240, 511, 0}, {320, 240, 511, 0});
    veltra_test::Light light;
    light.col[0] = 0x77;
    putLight(0x32000, light);
    run({f3dex2::gSPSegment(4, 0x30000),
         f3dex2::gSPMatrix(0x04000000, 0x2 | 0x1), // model-view, load, push
         f3dex2::gSPMatrix(0x04000000, 0x2 | 0x1),
         f3dex2::gSPMatrix(0x04000000, 0x2 | 0x1),
         f3dex2::gSPPopMatrixN(2), // 128 bytes: two matrices
         f3dex2::gSPViewport(0x31000),
         f3dex2::gSPNumLights(2),
         f3dex2::gSPLight(0x32000, 1),
         f3dex2::gSPLightColor(2, 0x11223344),
         f3dex2::gSPFogFactor(-3, 4),
         f3dex2::gSPMoveWord(0x04, 0x14, 0xFFFD), // clip ratio edge 2
         f3dex2::gSPTexture(0x1234, 0x5678, 1, 6, 1),
         f3dex2::gSPGeometryMode(0xFFFFFF, 0x20004),
         f3dex2::gSPGeometryMode(0x4, 0x1),
         f3dex2::gSPSetOtherModeH(20, 2, 0x00200000),
         f3dex2::gSPSetOtherModeL(3, 29, 0x00552078),
         f3dex2::gSPPerspNormalize(0x10),
         f3dex2::gSPDmaIO(),
         f3dex2::gSPLine3D(0, 1),
         f3dex2::gSPCullDisplayList(0, 2),
         f3dex2::gDPHalf1(0xAB),
         f3dex2::gDPHalf2(0xCD)});
    EXPECT_EQ(rsp().segments[4], 0x30000u);
    // The stack starts at one matrix: 1 + 3 pushed - 128 / 64 popped = 2.
    EXPECT_EQ(rsp().modelViewStackSize, 2) << "three pushes, a pop of 128 bytes";
    EXPECT_EQ(rsp().viewportStack[0].scale.x, 80.0f);
    EXPECT_EQ(rsp().lightCount, 2);
    // Records are 16 bytes, and bytes are swapped within each 32-bit word, so colour byte 0 lies
    // at offset 0 ^ 3 = 3.
    EXPECT_EQ(rsp().lights[0 * 16 + 3], 0x77) << "light 1 is record 0 (bytes in host order)";
    EXPECT_EQ(rsp().lights[1 * 16 + 3], 0x11) << "light 2's colour";
    EXPECT_EQ(rsp().fog.mul, -3.0f);
    // The word's low half is read as signed 16 bits, so 0xFFFD is -3.
    EXPECT_EQ(rsp().clipRatios[2], -3);
    EXPECT_EQ(rsp().textureTile, 6);
    EXPECT_EQ(rsp().textureLevels, 2);
    EXPECT_EQ(rsp().textureOn, 1);
    EXPECT_EQ(rsp().textureScaleT, 0x5678);
    EXPECT_EQ(rsp().geometryMode(), 0x20001u) << "set all, then keep all but 0x4 and set 0x1";
    EXPECT_EQ(rsp().otherMode().H & 0x00300000u, 0x00200000u);
    // Shift 3 and length 29 cover bits 3 to 31. The value has its low three bits clear, and the
    // whole word is compared, so those must be zero as well.
    EXPECT_EQ(rsp().otherMode().L, 0x00552078u);
    // Outside a texture rectangle the half commands do write the state's words.
    EXPECT_EQ(state->rdpHalf1, 0xABu);
    EXPECT_EQ(state->rdpHalf2, 0xCDu);
}

TEST_P(F3DEX2FamilyTest, VerticesGiveTheirEndIndex) {
    putVertices(0x40000, std::vector<veltra_test::Vtx>(8));
    // Two vertices into slots 0 and 1, then n 4 with end field 12: 8 to 11.
    run({f3dex2::gSPVertex(0x40000, 2, 0),
         {0x01000000u | (4 << 12) | (12 << 1), 0x40000},
         f3dex2::gSP1Triangle(8, 9, 10),
         f3dex2::gSP2Triangles(8, 9, 11, 0, 1, 8),
         f3dex2::gSP1Quadrangle(8, 9, 10, 11)});
    EXPECT_EQ(data().worldIndices.size(), 6u);
    // The command names the slot after the last one: 12 - 4 = 8 is the first slot. Two vertices
    // were loaded before, so slots 8 to 11 hold indices 2 to 5.
    EXPECT_EQ(rsp().indices[8], 2u);
    EXPECT_EQ(rsp().indices[11], 5u);
    EXPECT_EQ(data().faceIndices, (std::vector<uint32_t>{2, 3, 4, 2, 3, 5, 0, 1, 2, 2, 3, 4, 2, 4, 5}));
}

TEST_P(F3DEX2FamilyTest, LightMoveMemOffsetsAndForcedMatrix) {
    veltra_test::Light light;
    light.col[1] = 0x42;
    putLight(0x32000, light);
    putMatrix(0x30000, veltra_test::identityMatrix());
    rdram.w8(at(0x33000), 0x12);                    // a look-at direction
    // Move-memory offsets are encoded in units of eight bytes, so 48 is sent as 6. Records are 24
    // bytes apart, with the two look-at directions before light 0.
    run({f3dex2::gSPMoveMem(0x0A, 48, 16, 0x32000), // offset field 6: light 0
         f3dex2::gSPLookAtY(0x33000),               // offset field 3: the Y look-at
         f3dex2::gSPForceMatrix(0x30000), f3dex2::gSPFogFactor(8, 8)});
    // Colour byte 1 is found at offset 1 ^ 3 = 2 after the swap within the word.
    EXPECT_EQ(rsp().lights[2], 0x42) << "light 0's second colour byte, in host order";
    EXPECT_TRUE(rsp().lookAtChanged);
    EXPECT_TRUE(rsp().modelViewProjInserted);
    EXPECT_EQ(rsp().fog.mul, 8.0f) << "nothing consumed after the forced matrix";
}

TEST_P(F3DEX2FamilyTest, OtherModeLengthAndShiftLimits) {
    // The command stores length - 1, and the real shift is 31 - shift field - length field. For
    // the third case that is 31 - 8 - 1 = 22 with length 2, which clears 0x00C00000.
    struct Case {
        uint32_t w0low;   // shift field << 8 | length field
        uint32_t expectH; // the bits cleared from all ones
    };
    const Case cases[] = {
        {(0 << 8) | 31, 0x00000000}, // length 32 from shift 0
        {(30 << 8) | 4, 0xFFFFFFE0}, // 31 - 30 - 4 < 0: shift 0, length 5
        {(8 << 8) | 1, 0xFF3FFFFF},  // bits 22 and 23
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w0low);
        // With all bits set and a zero data word, the result shows exactly which bits the mask
        // covers.
        rsp().setOtherMode(0xFFFFFFFF, 0);
        run({{0xE3000000u | c.w0low, 0}});
        EXPECT_EQ(rsp().otherMode().H, c.expectH);
    }
}

TEST_P(F3DEX2FamilyTest, Special1RecomputesOnlyForBuildsThatAskForIt) {
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        table.flags.special1MVP = flag;
        // The mark is set again on each pass, because the pass with the flag on clears it. With
        // the flag off, neither argument may touch it.
        rsp().modelViewProjChanged = true;
        run({f3dex2::gSPSpecial1(1), f3dex2::gSPSpecial1(0)});
        EXPECT_EQ(rsp().modelViewProjChanged, !flag);
    }
}

TEST_P(F3DEX2FamilyTest, BranchesAndTheLoadOfTheCurrentMicrocode) {
    rsp().forceBranch(true);
    put(0x2000, {f3dex2::gSPFogFactor(9, 9)});
    Commands list = f3dex2::gSPBranchLessZraw(0x2000, 2, 0x100);
    list.push_back(f3dex2::gSPFogFactor(1, 1));
    run(list);
    EXPECT_EQ(rsp().fog.mul, 9.0f) << "the forced branch to the half-1 word";

    put(0x3000, {f3dex2::gSPNumLights(3)});
    run({f3dex2::gSPDisplayList(0x3000), f3dex2::gSPFogFactor(2, 2)});
    EXPECT_EQ(rsp().lightCount, 3);
    EXPECT_EQ(rsp().fog.mul, 2.0f) << "the call returned";

    interpreter.textAddress = 0x150000;
    interpreter.dataAddress = 0x160000;
    // A ratio of 5 differs from the reset's 2, so the check below can tell that the reset ran.
    rsp().setClipRatioAll(5);
    run(f3dex2::gSPLoadUcode(0x150000, 0x160000));
    // Naming the loaded microcode must keep the same table object, not merely an equal one, hence
    // the comparison of pointers.
    EXPECT_EQ(interpreter.currentGBI, &table);
    EXPECT_EQ(rsp().clipRatios[0], 2) << "the load reset ran";
}

INSTANTIATE_TEST_SUITE_P(Families, F3DEX2FamilyTest,
                         ::testing::Values(GBIUCode::F3DEX2, GBIUCode::F3DZEX2, GBIUCode::L3DEX2), familyName);

} // namespace
