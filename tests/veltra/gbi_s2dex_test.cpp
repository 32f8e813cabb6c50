// The 2D sprite microcodes' tables walked over records from the encoder of
// their published layouts: what the object texture loads and the two
// backgrounds leave in the workload (the load records and the rectangle
// calls, in order), the scaled background's bands checked as properties
// against TMEM filled by the RDP's own load replay, the degenerate records,
// and the replacement check's hash against the outside `xxhsum -H3`.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "combine_words.hpp"
#include "decoder_fixture.hpp"
#include "pelvrin_fake/fake_render.h"
#include "s2dex_encoder.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/threads.hpp"
#include "texture_decode_fixture.hpp"
#include "texture_pack_fixture.hpp"
#include "veltra/gbi_s2dex.hpp"
#include "veltra/options.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"

using namespace Veltra;
using veltra_test::Command;
using veltra_test::Commands;
using veltra_test::DecoderTest;
namespace s2d = veltra_test::s2dex;
namespace rdpc = veltra_test::rdp;

namespace {

// One rectangle call of the workload with the loads recorded before it.
struct RectCall {
    FixedRect rect;
    int16_t dsdx = 0, dtdy = 0;
    float s0 = 0, t0 = 0;
    std::vector<LoadOperation> loads;
};

class S2DEXTest : public DecoderTest, public ::testing::WithParamInterface<GBIUCode> {
protected:
    S2DEXTest() : DecoderTest(GetParam()) {
        op = family == GBIUCode::S2DEX2 ? s2d::S2DEX2 : s2d::S2DEX;
        enhancementConfig.framebufferFastPath = false;
        enhancementConfig.fixRectLR = false; // rectangles as the decoders give them
    }

    // Every rectangle call so far, in order, with the loads it owns.
    std::vector<RectCall> rectCalls() {
        state->flush();
        std::vector<RectCall> calls;
        for (size_t p = 0; p < workload.fbPairCount; p++) {
            const FramebufferPair& pair = workload.fbPairs[p];
            for (uint32_t j = 0; j < pair.projectionCount; j++) {
                const Projection& projection = pair.projections[j];
                for (uint32_t g = 0; g < projection.gameCallCount; g++) {
                    const GameCall& gameCall = projection.gameCalls[g];
                    const DrawCall& d = gameCall.callDesc;
                    RectCall call;
                    call.rect = d.rect;
                    call.dsdx = d.rectDsdx;
                    call.dtdy = d.rectDtdy;
                    call.s0 = workload.drawData.rdpTexcoords[2 * size_t(gameCall.rectIndexStart)];
                    call.t0 = workload.drawData.rdpTexcoords[2 * size_t(gameCall.rectIndexStart) + 1];
                    for (uint32_t k = d.loadIndex; k < d.loadIndex + d.loadCount; k++) {
                        call.loads.push_back(workload.drawData.loadOperations[k]);
                    }
                    calls.push_back(call);
                }
            }
        }
        return calls;
    }

    // A record's words at physical p.
    void put(uint32_t p, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++) rdram.w32(at(p + 4 * uint32_t(i)), words[i]);
    }
    using DecoderTest::put;

    // A new workload, whose first primitive opens a pair.
    void restart() {
        workload.reset();
        state->resetDrawCall();
        rdp().colorImageChanged = true;
    }

    // A 16-bit image of w x h texels at p whose texel L holds L.
    void putCountingImage(uint32_t p, uint32_t w, uint32_t h) {
        for (uint32_t i = 0; i < w * h; i++) rdram.w16(at(p + 2 * i), uint16_t(i));
    }

    // The walk of the list in a thread that must end within the hang guard.
    void runGuarded(const Commands& commands) {
        std::thread walker([&] { run(commands); });
        testkit::join_or_abort([&] { walker.join(); }, "the S2DEX walk");
    }

    static constexpr uint32_t RecordAddress = 0x2000;
    static constexpr uint32_t ImageAddress = 0x40000;
    s2d::Opcodes op{};
};

// ---- Object texture loads ----

TEST_P(S2DEXTest, ObjectLoadsIssueTheirLoadOnceASlotHoldsTheFlag) {
    struct Case {
        const char* name;
        s2d::ObjTxtr record;
        LoadOperation::Type type;
        uint16_t width; // of the texture image
        uint8_t siz;    // of tile 7
        uint16_t tmem, line, lrs, lrt;
    };
    // A block of 256 words (GS_TB_TSIZE 255, dxt of 8-word lines 256), a
    // 32 x 16 16-bit tile (GS_TT_TWIDTH 31, GS_TT_THEIGHT 63), a palette of
    // 16 entries at GS_PAL_HEAD(0) = 256.
    const Case cases[] = {
        {"block",
         {s2d::TxtrBlock, 0x30000, 0x100, 255, 256, 4, 0x11, 0xFF},
         LoadOperation::Type::Block,
         256,
         2,
         0x100,
         0,
         1020,
         256},
        {"tile",
         {s2d::TxtrTile, 0x30000, 0x40, 31, 63, 8, 0x22, 0xFF},
         LoadOperation::Type::Tile,
         32,
         2,
         0x40,
         8,
         124,
         63},
        {"palette", {s2d::TLUT, 0x30000, 256, 15, 0, 12, 0x33, 0xFF}, LoadOperation::Type::TLUT, 16, 0, 256, 0, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = workload.drawData.loadOperations.size();
        put(RecordAddress, c.record.words());
        run({s2d::gSPObjLoadTxtr(op, RecordAddress)});
        ASSERT_EQ(workload.drawData.loadOperations.size(), before + 1);
        const LoadOperation& load = workload.drawData.loadOperations[before];
        EXPECT_EQ(load.type, c.type);
        EXPECT_EQ(load.tileIndex, 7);
        EXPECT_EQ(load.texture, (LoadTexture{0x30000, 0, 2, c.width}));
        EXPECT_EQ(load.tile.tmem, c.tmem);
        EXPECT_EQ(load.tile.line, c.line);
        EXPECT_EQ(load.tile.siz, c.siz);
        EXPECT_EQ(load.lrs, c.lrs);
        EXPECT_EQ(load.lrt, c.lrt);
        EXPECT_EQ(rsp().objStatus[c.record.sid / 4], c.record.flag);

        // The slot now holds the flag under the mask: the same load, as a
        // sprite load too, issues nothing.
        run({s2d::gSPObjLoadTxtr(op, RecordAddress), s2d::gSPObjLoadTxSprite(op, RecordAddress)});
        EXPECT_EQ(workload.drawData.loadOperations.size(), before + 1);
    }
    // The status word is compared under the mask: bits outside it do not
    // count, and a new flag keeps them.
    s2d::ObjTxtr record = {s2d::TxtrBlock, 0x30000, 0, 255, 256, 0, 0x01, 0x00FF};
    rsp().objStatus[0] = 0x7701;
    put(RecordAddress, record.words());
    const size_t before = workload.drawData.loadOperations.size();
    run({s2d::gSPObjLoadTxtr(op, RecordAddress)});
    EXPECT_EQ(workload.drawData.loadOperations.size(), before);
    record.flag = 0x0002;
    put(RecordAddress, record.words());
    run({s2d::gSPObjLoadTxtr(op, RecordAddress)});
    EXPECT_EQ(workload.drawData.loadOperations.size(), before + 1);
    EXPECT_EQ(rsp().objStatus[0], 0x7702u) << "the bits outside the mask are kept";

    // A slot number past the four slots wraps among them (15 is slot 3)
    // rather than reaching past the status words.
    rsp().objStatus[3] = 0;
    record = {s2d::TxtrBlock, 0x30000, 0, 255, 256, 15 * 4, 0x44, 0xFF};
    put(RecordAddress, record.words());
    run({s2d::gSPObjLoadTxtr(op, RecordAddress)});
    EXPECT_EQ(rsp().objStatus[3], 0x44u);
}

TEST_P(S2DEXTest, TheResetsClearWhatTheirFamilyClears) {
    rsp().setObjRenderMode(8);
    rsp().objStatus[2] = 5;
    rsp().objRecord[0] = 9;
    table.resetFromTask(state.get());
    EXPECT_EQ(rsp().objRenderMode, 0u);
    const bool two = family == GBIUCode::S2DEX2;
    EXPECT_EQ(rsp().objStatus[2], two ? 0u : 5u);
    EXPECT_EQ(rsp().objRecord[0], two ? 0 : 9);
    EXPECT_EQ(table.resetFromLoad != nullptr, two);
    run({s2d::gSPObjRenderMode(op, 0x08)});
    EXPECT_EQ(rsp().objRenderMode, 8u);
}

// ---- The texture rectangle at 0xE4 ----

TEST_P(S2DEXTest, TextureRectangleOnlyBeforeTheHalf1Command) {
    const auto half = [&](uint32_t opcode, uint32_t w) { return Command{opcode << 24, w}; };
    const uint32_t half2 = family == GBIUCode::S2DEX2 ? 0xF1 : 0xB3;
    // Without the half-1 command after it nothing is drawn and the walk
    // goes on with the next command.
    run({rdpc::gDPTextureRectangle(40, 20, 200, 120, 0), rdpc::gDPSetEnvColor(1, 2, 3, 4)});
    EXPECT_TRUE(rectCalls().empty());
    EXPECT_EQ(rdp().envColorStack[0], color(1, 2, 3, 4));
    run({rdpc::gDPTextureRectangle(40, 20, 200, 120, 0), half(op.half1, rdpc::pack16(32, 64)),
         half(half2, rdpc::pack16(0x400, 0x400)), rdpc::gDPSetEnvColor(5, 6, 7, 8)});
    const std::vector<RectCall> calls = rectCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rect, FixedRect(40, 20, 200, 120));
    EXPECT_EQ(calls[0].s0, 1.0f);
    EXPECT_EQ(rdp().envColorStack[0], color(5, 6, 7, 8));
}

// ---- The copy background ----

TEST_P(S2DEXTest, CopyBackgroundBandsOfHalfTMEMForAColourIndexedImage) {
    // 64 lines of an 8-bit colour-indexed image with tmemH 64: bands of 32.
    s2d::Bg bg;
    bg.imageW = 64 << 2;
    bg.imageH = 64;
    bg.frameW = 64 << 2;
    bg.frameH = 64;
    bg.imagePtr = ImageAddress;
    bg.imageFmt = 2;
    bg.imageSiz = 1;
    bg.imagePal = 3;
    bg.tmemH = 64;
    put(RecordAddress, bg.copyWords());
    run({s2d::gSPBgRectCopy(op, RecordAddress)});
    const std::vector<RectCall> calls = rectCalls();
    ASSERT_EQ(calls.size(), 2u);
    const uint16_t w4 = 252;
    for (uint32_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const uint16_t t0 = uint16_t(32 * i);
        EXPECT_EQ(calls[i].rect, FixedRect(0, t0, 252, t0 + 28));
        EXPECT_EQ(calls[i].dsdx, 0x1000);
        EXPECT_EQ(calls[i].dtdy, 0x400);
        ASSERT_EQ(calls[i].loads.size(), 1u);
        const LoadOperation& load = calls[i].loads[0];
        EXPECT_EQ(load.type, LoadOperation::Type::Tile);
        EXPECT_EQ(load.tileIndex, 7);
        EXPECT_EQ(load.texture, (LoadTexture{ImageAddress, 2, 1, 64}));
        EXPECT_EQ(load.tile.line, 8) << "64 8-bit texels";
        EXPECT_EQ(load.tile.palette, 3);
        EXPECT_EQ((std::array{load.uls, load.ult, load.lrs, load.lrt}),
                  (std::array<uint16_t, 4>{0, t0, w4, uint16_t(t0 + 28)}));
    }
    EXPECT_EQ(rdp().tiles[0].lrt, 28) << "tile 0 is one band high";
}

TEST_P(S2DEXTest, BackgroundsWithoutABandOrAnImageDrawNothingAndEnd) {
    struct Case {
        const char* name;
        bool scaled;
        uint16_t imageW, imageH, frameW, tmemH;
        uint8_t fmt, siz;
    };
    const Case cases[] = {
        {"copy, tmemH 0", false, 64 << 2, 64, 64 << 2, 0, 0, 2},
        {"copy, colour-indexed tmemH 1", false, 64 << 2, 64, 64 << 2, 1, 2, 1},
        {"scaled, imageW 0", true, 0, 64, 64 << 2, 0, 0, 2},
        {"scaled, imageH 0", true, 64 << 2, 0, 64 << 2, 0, 0, 2},
        // 4096 16-bit texels a line: no TMEM line is left for a band.
        {"scaled, no band line", true, 0x4000, 64, 0x4000, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s2d::Bg bg;
        bg.imageW = c.imageW;
        bg.imageH = c.imageH;
        bg.frameW = c.frameW;
        bg.frameH = 64;
        bg.imagePtr = ImageAddress;
        bg.imageFmt = c.fmt;
        bg.imageSiz = c.siz;
        bg.tmemH = c.tmemH;
        if (c.scaled) {
            put(RecordAddress, bg.scaledWords());
        } else {
            put(RecordAddress, bg.copyWords());
        }
        const size_t loads = workload.drawData.loadOperations.size();
        runGuarded({c.scaled ? s2d::gSPBgRect1Cyc(op, RecordAddress) : s2d::gSPBgRectCopy(op, RecordAddress)});
        EXPECT_TRUE(rectCalls().empty());
        EXPECT_EQ(workload.drawData.loadOperations.size(), loads);
        EXPECT_EQ(state->spriteCommand.command, 0u) << "no sprite command is left open";
    }
}

// ---- The scaled background ----

TEST_P(S2DEXTest, ScaledBackgroundOfOneBand) {
    // 64 x 16 16-bit texels at 1:1 into a frame of 64 x 12 pixels: the
    // visible frame is 63 x 12 (the image's frame is one quarter pixel
    // short, rounded down to a pixel); a band holds 30 lines of 17 words
    // (16 a line and one for the start's slack), the last band 13.
    s2d::Bg bg;
    bg.imageW = 64 << 2;
    bg.imageH = 16 << 2;
    bg.frameW = 64 << 2;
    bg.frameH = 12 << 2;
    bg.imagePtr = ImageAddress;
    put(RecordAddress, bg.scaledWords());
    run({s2d::gSPBgRect1Cyc(op, RecordAddress)});
    const std::vector<RectCall> calls = rectCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rect, FixedRect(0, 0, 252, 48));
    EXPECT_EQ(calls[0].dsdx, 1024);
    EXPECT_EQ(calls[0].dtdy, 1024);
    ASSERT_EQ(calls[0].loads.size(), 1u);
    const LoadOperation& load = calls[0].loads[0];
    EXPECT_EQ(load.texture, (LoadTexture{ImageAddress, 0, 2, 64}));
    EXPECT_EQ(load.tile.line, 17);
    EXPECT_EQ(load.tile.tmem, 0);
    EXPECT_EQ((std::array{load.uls, load.ult, load.lrs, load.lrt}), (std::array<uint16_t, 4>{0, 0, 256, 51}));
    const LoadTile& tile0 = rdp().tiles[0];
    EXPECT_EQ(tile0.line, 17);
    EXPECT_EQ(tile0.cms, 2);
    EXPECT_EQ(tile0.cmt, 2);
    EXPECT_EQ(tile0.masks, 15);
    EXPECT_EQ(tile0.maskt, 15);
}

TEST_P(S2DEXTest, ScaledBackgroundOutsideTheScissorIssuesNothing) {
    s2d::Bg bg;
    bg.imageW = 64 << 2;
    bg.imageH = 16 << 2;
    bg.frameX = 400 << 2; // past the scissor's right edge at 320
    bg.frameW = 64 << 2;
    bg.frameH = 12 << 2;
    bg.imagePtr = ImageAddress;
    put(RecordAddress, bg.scaledWords());
    const LoadTile tile7 = rdp().tiles[7];
    run({s2d::gSPBgRect1Cyc(op, RecordAddress)});
    EXPECT_TRUE(rectCalls().empty());
    EXPECT_TRUE(workload.drawData.loadOperations.empty());
    EXPECT_EQ(rdp().tiles[7], tile7) << "no tile was set";
}

// The bands of the scaled background over a table of images, scales,
// flips and scissors: the band rectangles tile the visible frame exactly,
// and the TMEM lines each band's rectangle samples, filled by replaying its
// loads, hold consecutive image lines (the next line starting where the
// last one ended, the image's last line followed by its first) from the
// line the frame row samples, with every odd line's halves exchanged as
// the RDP samples them.
TEST_P(S2DEXTest, ScaledBackgroundBandsTileTheFrameAndHoldTheRowsTheySample) {
    struct Case {
        const char* name;
        uint32_t w, h;           // image texels
        uint16_t scaleW, scaleH; // 5.10
        uint16_t imageX, imageY; // 10.5
        int16_t frameX, frameY;  // pixels
        uint16_t frameW, frameH; // pixels
        bool flip;
        FixedRect scissor; // 10.2
        bool bilinear;
    };
    const FixedRect full(0, 0, 320 << 2, 240 << 2);
    const Case cases[] = {
        {"1:1 over several bands", 64, 64, 1024, 1024, 0, 0, 0, 0, 64, 64, false, full, false},
        {"doubled", 32, 32, 512, 512, 0, 0, 8, 8, 64, 64, false, full, false},
        {"halved, wide", 128, 64, 2048, 2048, 0, 0, 0, 0, 64, 32, false, full, false},
        {"1:1 from the image's middle: the rows wrap", 64, 48, 1024, 1024, 0, 40 << 5, 0, 0, 64, 48, false, full,
         false},
        {"the start past the left: lines wrap to the next row", 64, 32, 1024, 1024, 16 << 5, 3 << 5, 0, 0, 64, 32,
         false, full, false},
        {"scaled by 1.5 with the bottom row wrap", 48, 40, 1536, 1536, 8 << 5, 30 << 5, 0, 0, 32, 26, false, full,
         false},
        {"cut by the scissor", 64, 64, 1024, 1024, 0, 0, 0, 0, 64, 64, false, FixedRect(40, 32, 200, 180), false},
        {"cut by the scissor, doubled", 32, 64, 512, 512, 0, 4 << 5, 0, 0, 64, 100, false, FixedRect(0, 60, 256, 300),
         false},
        {"mirrored", 64, 64, 1024, 1024, 0, 0, 0, 0, 80, 64, true, full, false},
        {"bilinear", 64, 64, 1024, 1024, 0, 20 << 5, 0, 0, 64, 64, false, full, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rdp().setScissor(0, c.scissor.ulx, c.scissor.uly, c.scissor.lrx, c.scissor.lry);
        rsp().setObjRenderMode(c.bilinear ? 8 : 0);
        rdp().setOtherMode(c.bilinear ? 0x2000 : 0, 0);
        putCountingImage(ImageAddress, c.w, c.h);
        s2d::Bg bg;
        bg.imageW = uint16_t(c.w << 2);
        bg.imageH = uint16_t(c.h << 2);
        bg.imageX = c.imageX;
        bg.imageY = c.imageY;
        bg.frameX = int16_t(c.frameX << 2);
        bg.frameY = int16_t(c.frameY << 2);
        bg.frameW = uint16_t(c.frameW << 2);
        bg.frameH = uint16_t(c.frameH << 2);
        bg.imagePtr = ImageAddress;
        bg.imageFlip = c.flip ? 1 : 0;
        bg.scaleW = c.scaleW;
        bg.scaleH = c.scaleH;
        put(RecordAddress, bg.scaledWords());
        run({s2d::gSPBgRect1Cyc(op, RecordAddress)});
        const std::vector<RectCall> calls = rectCalls();
        ASSERT_FALSE(calls.empty());

        // The visible frame: the frame cut to the image's scaled size (one
        // quarter pixel short, rounded down to a pixel; on the right when
        // mirrored), cut by the scissor, in whole rows.
        const double sw = c.scaleW / 1024.0, sh = c.scaleH / 1024.0;
        const int32_t imageFrameW = (int32_t(c.w * 4 / sw) - 1) & ~3, imageFrameH = (int32_t(c.h * 4 / sh) - 1) & ~3;
        const int32_t visW = std::min<int32_t>(c.frameW * 4, imageFrameW);
        const int32_t visH = std::min<int32_t>(c.frameH * 4, imageFrameH);
        const int32_t x0 = c.frameX * 4 + (c.flip ? c.frameW * 4 - visW : 0), y0 = c.frameY * 4;
        const int32_t left = std::max<int32_t>(x0, c.scissor.ulx), right = std::min<int32_t>(x0 + visW, c.scissor.lrx);
        const int32_t top = std::max<int32_t>(y0, c.scissor.uly), bottom = std::min<int32_t>(y0 + visH, c.scissor.lry);
        int32_t y = (top >> 2) * 4;
        for (const RectCall& call : calls) {
            EXPECT_EQ(call.rect.ulx, left);
            EXPECT_EQ(call.rect.lrx, right);
            EXPECT_EQ(call.rect.uly, y) << "no gap, no overlap";
            EXPECT_GT(call.rect.lry, call.rect.uly);
            EXPECT_EQ(call.dsdx, c.scaleW);
            EXPECT_EQ(call.dtdy, c.scaleH);
            y = call.rect.lry;
        }
        EXPECT_EQ(y, (top >> 2) * 4 + (((bottom - top) >> 2) << 2)) << "the bands end at the frame's last row";

        // What each band's rectangle samples, after its loads.
        const int32_t N = int32_t(c.w * c.h);
        const uint16_t P = rdp().tiles[0].line;
        auto texel = [&](int32_t line, int32_t column) {
            int32_t position = column & 3;
            if ((line & 1) != 0) position ^= 2; // the halves of odd lines are exchanged
            const uint32_t byte = ((uint32_t(line) * P + uint32_t(column >> 2)) * 8 + uint32_t(position) * 2) & 0xFFF;
            return int32_t((rdp().tmem[byte] << 8) | rdp().tmem[byte + 1]);
        };
        const int32_t bilinear = c.bilinear ? 1 : 0;
        int32_t previousRow = -1;
        for (size_t i = 0; i < calls.size(); i++) {
            SCOPED_TRACE(i);
            const RectCall& call = calls[i];
            std::memset(rdp().tmem, 0xEE, sizeof(rdp().tmem));
            for (const LoadOperation& load : call.loads) {
                rdp().loadTileOperation(load.tile, load.texture, false);
            }
            const int32_t rows = (call.rect.lry - call.rect.uly) >> 2;
            const int32_t columns = (call.rect.lrx - call.rect.ulx) >> 2;
            const int32_t firstLine = int32_t(std::floor(call.t0));
            const int32_t lastLine = int32_t(std::floor(call.t0 + (rows - 1) * sh)) + bilinear;
            const int32_t firstColumn = c.flip ? 0 : int32_t(std::floor(call.s0));
            const int32_t lastColumn = c.flip ? 0 : int32_t(std::floor(call.s0 + (columns - 1) * sw)) + bilinear;
            const int32_t origin = texel(firstLine, firstColumn);
            for (int32_t line = firstLine; line <= lastLine; line++) {
                for (int32_t column = firstColumn; column <= lastColumn; column++) {
                    const int32_t expect = (origin + (line - firstLine) * int32_t(c.w) + (column - firstColumn)) % N;
                    ASSERT_EQ(texel(line, column), expect) << "TMEM line " << line << ", texel " << column;
                }
            }
            // The first band starts on the row the frame's first row
            // samples; each next band goes on from the previous one.
            const int32_t firstRow = origin / int32_t(c.w);
            if (i == 0) {
                const double t = c.imageY / 32.0 + ((call.rect.uly - y0) >> 2) * sh;
                EXPECT_EQ(firstRow, int32_t(std::floor(t)) % int32_t(c.h));
                if (!c.flip) {
                    const double s = c.imageX / 32.0 + ((call.rect.ulx - x0) >> 2) * sw;
                    EXPECT_EQ(origin % int32_t(c.w), int32_t(std::floor(s)) % int32_t(c.w));
                }
            } else {
                const int32_t step = (firstRow - previousRow + int32_t(c.h)) % int32_t(c.h);
                EXPECT_LE(step, int32_t(std::ceil(sh)) + 1) << "from row " << previousRow << " to " << firstRow;
            }
            previousRow = texel(int32_t(std::floor(call.t0 + (rows - 1) * sh)), firstColumn) / int32_t(c.w);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, S2DEXTest, ::testing::Values(GBIUCode::S2DEX, GBIUCode::S2DEX2),
                         veltra_test::familyName);

// ---- The replacement check's hash ----

// A State over 8 MiB: a load may reach past its end.
class ReplacementCheckTest : public veltra_test::StateTest {
protected:
    ReplacementCheckTest() : StateTest(0x800000) {}
};

TEST_F(ReplacementCheckTest, HashOfTheLoadBytesAndTheFourFields) {
    // A 16-bit image 16 texels wide; the load takes texels 4 to 11 of rows
    // 2 to 5: four runs of 16 bytes, 32 bytes apart.
    constexpr uint32_t Image = 0x50000;
    for (uint32_t i = 0; i < 16 * 8; i++) rdram.w16(at(Image + 2 * i), uint16_t(0x1000 + i * 7));
    RDP& rdp = *state->rdp;
    rdp.setTextureImage(0, 2, 16, Image);
    rdp.setTile(7, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    uint64_t hash = 0;
    EXPECT_FALSE(rdp.loadTileReplacementCheck(7, 4 << 2, 2 << 2, 11 << 2, 5 << 2, 2, 0, 0x1234, 0xABCD, hash));

    // The same bytes in a file for the outside tool: RDRAM from the load's
    // first byte to the end of its last row's run, then the fields in host
    // order.
    const uint32_t start = Image + (2 * 16 + 4) * 2, end = Image + (5 * 16 + 4) * 2 + 16;
    std::string bytes(reinterpret_cast<const char*>(state->rdram + start), end - start);
    const uint8_t a = 2, b = 0;
    const uint16_t c = 0x1234, d = 0xABCD;
    bytes.append(reinterpret_cast<const char*>(&a), 1);
    bytes.append(reinterpret_cast<const char*>(&b), 1);
    bytes.append(reinterpret_cast<const char*>(&c), 2);
    bytes.append(reinterpret_cast<const char*>(&d), 2);
    testkit::TempDir dir("replacement-check");
    const std::filesystem::path file = dir.path / "load.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(hash, testkit::xxhsum_h3(file));

    // An inverted range, or one leaving the memory, is neither hashed nor
    // replaced.
    uint64_t untouched = 77;
    EXPECT_FALSE(rdp.loadTileReplacementCheck(7, 11 << 2, 0, 4 << 2, 0, 2, 0, 0, 0, untouched));
    EXPECT_EQ(untouched, 77u);
    rdp.setTextureImage(0, 2, 16, uint32_t(state->rdramSize - 64));
    EXPECT_FALSE(rdp.loadTileReplacementCheck(7, 0, 0, 15 << 2, 3 << 2, 2, 0, 0, 0, untouched));
    EXPECT_EQ(untouched, 77u);
}

// The copy background through the fast path against a folder pack made at
// test time, in a texture cache on the recording back end.
class BackgroundReplacementTest : public S2DEXTest {
protected:
    BackgroundReplacementTest() {
        veltra_test::prepareTextureDecode(device, library);
        cache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 1, &library);
        external.textureCache = cache.get();
        state->setup(external);
        // The colour of texture 0, so that the rectangles have their tile.
        const veltra_test::CombineCycle texel0{15, 15, 31, 1, 7, 7, 7, 1};
        const interop::ColorCombiner combiner = veltra_test::combineWords(texel0, texel0);
        rdp().setCombine(uint64_t(combiner.H) << 32 | combiner.L);
        bg.imageW = 32 << 2;
        bg.imageH = 16 << 2;
        bg.frameX = 8 << 2;
        bg.frameY = 4 << 2;
        bg.frameW = 32 << 2;
        bg.frameH = 16 << 2;
        bg.imagePtr = 0x40000;
        bg.imageLoad = 0x55;
        bg.imagePal = 0x66;
        bg.tmemH = 8 << 2;
        put(0x2000, bg.copyWords());
        for (uint32_t i = 0; i < 32 * 16; i++) rdram.w16(at(0x40000 + 2 * i), uint16_t(i * 3));
    }
    ~BackgroundReplacementTest() override { cache.reset(); }

    void draw() {
        restart();
        run({s2d::gSPBgRectCopy(op, 0x2000)});
        state->flush();
    }

    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device{log, 0};
    RenderWorker directWorker{&device, "Texture Direct", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker copyWorker{&device, "Texture Copy", pelvrin::RenderCommandListType::COPY};
    ShaderLibrary library{false, false};
    std::unique_ptr<TextureCache> cache;
    testkit::TempDir dir{"background-pack"};
    s2d::Bg bg;
};

TEST_P(BackgroundReplacementTest, AReplacedBackgroundIsOneRectangleOnlyOnTheFastPath) {
    // Without a pack the check fails: bands, in one sprite command named by
    // the load's hash.
    enhancementConfig.framebufferFastPath = true;
    draw();
    ASSERT_EQ(workload.spriteCommands.size(), 1u);
    const uint64_t hash = workload.spriteCommands[0].command;
    EXPECT_NE(hash, 0u);
    EXPECT_EQ(workload.gameCallCount, 2u) << "two bands of 8 lines";
    EXPECT_FALSE(cache->hasReplacement(hash));

    const auto pack = pack_test::make_pack(dir.path / "pack", pack_test::database({pack_test::entry(hash, "bg")}),
                                           {{"bg.png", pack_test::png_bytes(32, 16)}});
    ASSERT_TRUE(cache->loadReplacementDirectories({Veltra::ReplacementDirectory(pack)}));
    ASSERT_TRUE(cache->hasReplacement(hash));

    struct Case {
        bool fastPath;
        uint32_t calls;
        uint64_t tileHash; // of the first call's tile 0
    };
    const Case cases[] = {{true, 1, hash}, {false, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fastPath);
        enhancementConfig.framebufferFastPath = c.fastPath;
        draw();
        EXPECT_EQ(workload.gameCallCount, c.calls);
        const DrawCall& call = workload.fbPairs[0].projections[0].gameCalls[0].callDesc;
        ASSERT_GE(call.tileCount, 1u);
        EXPECT_EQ(workload.drawData.callTiles[call.tileIndex].tmemHashOrCopyId, c.tileHash);
        if (c.fastPath) {
            EXPECT_EQ(call.rect, FixedRect(8 << 2, 4 << 2, (40 << 2) - 4, (20 << 2) - 4));
            ASSERT_EQ(workload.spriteCommands.size(), 1u);
            EXPECT_EQ(workload.spriteCommands[0].command, hash);
        } else {
            EXPECT_TRUE(workload.spriteCommands.empty()) << "nothing was checked, so no hash names the command";
        }
        EXPECT_EQ(rdp().tileReplacementHashes[0], 0u) << "the hash is cleared after the rectangle";
    }
}

INSTANTIATE_TEST_SUITE_P(Families, BackgroundReplacementTest, ::testing::Values(GBIUCode::S2DEX, GBIUCode::S2DEX2),
                         veltra_test::familyName);

} // namespace
