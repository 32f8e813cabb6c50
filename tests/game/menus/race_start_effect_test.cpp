// The race start player effect, its states called on a task node as the
// scheduler would and its draw once per viewport: the six-frame animation
// of a one-frame trigger, the hidden flag, the display list against the
// command words (decoded, so a swapped image and palette shows by field),
// and one matrix a frame over four viewports.
#include <gtest/gtest.h>

#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/race_start_effect.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using testkit::GameAddr;
namespace fx = drimzel::menus::race_start_effect;
namespace fxv = drimzel::menus::race_start_effect::vram;
namespace ct = drimzel::callback_tasks;
namespace vds = drimzel::render::viewport_draw_state;
using racer = drimzel::racers::race_player;

constexpr GameAddr table = 0x80400000u, list = 0x80300000u, view = 0x80310000u;
constexpr GameAddr images = 0x80500000u, palettes = 0x80600000u, matrices = 0x80700000u;

int g_queued;
std::vector<std::vector<int32_t>> g_built; // the translation of each matrix built

class RaceStartEffectTest : public testkit::GameTest {
protected:
    RaceStartEffectTest() {
        g_queued = 0;
        g_built.clear();
        testkit::load_fixed_math_tables(rdram.get());
        for (auto [a, f] :
             {std::pair<GameAddr, recomp_func_t>{fxv::waitForRaceStartPlayerEffect, waitForRaceStartPlayerEffect},
              {fxv::updateRaceStartPlayerEffectActive, updateRaceStartPlayerEffectActive}})
            testkit::register_function(a, f);
        testkit::fake(addRenderCallback, [](uint8_t*, recomp_context* c) {
            EXPECT_EQ((uint32_t)c->r4, fx::queue);
            EXPECT_EQ((uint32_t)c->r5, fxv::drawRaceStartPlayerEffectSprite);
            g_queued++;
        });
        testkit::fake(allocFixedTransformMatrix, [](uint8_t* r, recomp_context* c) {
            std::vector<int32_t> t;
            for (uint32_t k = 0; k < 3; k++) t.push_back(recomp::mem_w(r, (GameAddr)c->r4 + 0x14 + 4 * k));
            g_built.push_back(t);
            recomp::ret(c, matrices + 0x40 * (uint32_t)g_built.size());
        });
        testkit::fake(getRelocatableHeapBlockBase, [](uint8_t*, recomp_context* c) { recomp::ret(c, table); });
        // Sprite i: its image at images + 0x200 i, its palette at palettes + 0x20 i.
        testkit::fake(getAssetTableImageAndPalette, [](uint8_t* r, recomp_context* c) {
            EXPECT_EQ((GameAddr)c->r4, table);
            const uint32_t i = (uint32_t)c->r5 & 0xFFFF;
            recomp::store_w(r, (GameAddr)c->r6, images + 0x200 * i);
            recomp::store_w(r, (GameAddr)c->r7, palettes + 0x20 * i);
        });
        rdram.w16(drimzel::assets::slot_address(fx::asset_slot), 7);
        rdram.w16(task, ct::task::user_id, 2);
        rdram.w32(task, ct::task::function, fxv::waitForRaceStartPlayerEffect);
        rdram.w32(vds::camera_rotation, view);
        rdram.w32(drimzel::render::display_list_cursor, list);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(r, racer::draw_position[k], (uint32_t)(0x1000000 * (k + 1)));
    }
    GameAddr task = ct::node_address(9);
    GameAddr r = drimzel::racers::racer_address(2);

    // One frame: the state, then the draw in each viewport when queued;
    // the frame drawn (-1: nothing).
    int frame(uint8_t trigger, int viewports = 1) {
        rdram.w8(r, racer::homing_mark, trigger);
        const int before = g_queued;
        call_address(rdram.r32(task, ct::task::function), task);
        if (g_queued == before) return -1;
        for (int v = 0; v < viewports; v++) {
            rdram.w8(vds::first_viewport, v == 0 ? 1 : 0);
            call(drawRaceStartPlayerEffectSprite, task);
        }
        return rdram.r8(task, fx::effect::frame);
    }
    GameAddr state() { return rdram.r32(task, ct::task::function); }
};

// A trigger of one frame plays all six frames, frame 5 twice (it returns
// to idle in the frame after, still drawn); then nothing.
TEST_F(RaceStartEffectTest, AOneFrameTriggerPlaysAllSixFrames) {
    std::vector<int> drawn = {frame(1)};
    for (int i = 0; i < 9; i++) drawn.push_back(frame(0));
    EXPECT_EQ(drawn, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 5, -1, -1}));
    EXPECT_EQ(state(), fxv::waitForRaceStartPlayerEffect);
    // The quad floats at the offset from the racer (no rotation here).
    EXPECT_EQ(rdram.s32(task, fx::effect::position[0]), 0x1000000 + 0x40000);
    EXPECT_EQ(rdram.s32(task, fx::effect::position[1]), 0x2000000 + 0x180000);
    EXPECT_EQ(rdram.s32(task, fx::effect::position[2]), 0x3000000);
}

// The last frame is held while the trigger stays on.
TEST_F(RaceStartEffectTest, AHeldTriggerHoldsFrameFive) {
    std::vector<int> drawn;
    for (int i = 0; i < 10; i++) drawn.push_back(frame(1));
    EXPECT_EQ(drawn, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 5, 5, 5}));
    EXPECT_EQ(state(), fxv::updateRaceStartPlayerEffectActive);
}

// The hidden flag ends it at once, undrawn; the next trigger starts over.
TEST_F(RaceStartEffectTest, TheHiddenFlagEndsItAtOnceAndItRestartsFromZero) {
    frame(1);
    frame(1);
    EXPECT_EQ(frame(1), 1);
    rdram.w32(r, racer::state_flags, fx::hidden_flag);
    EXPECT_EQ(frame(1), -1);
    EXPECT_EQ(state(), fxv::waitForRaceStartPlayerEffect);
    EXPECT_EQ(frame(1), -1); // hidden: the trigger is not taken
    rdram.w32(r, racer::state_flags, 0);
    EXPECT_EQ(frame(1), -1);
    EXPECT_EQ(frame(1), 0);
}

// Eighteen commands: the set-up list, the image (512 bytes into tile 7)
// then the palette (16 colours at 0x100), the matrices, four vertices and
// two triangles.
TEST_F(RaceStartEffectTest, TheDisplayListLoadsTheImageThenThePalette) {
    frame(1);
    frame(0);
    frame(0);
    frame(0); // frame 2 drawn
    const auto words = testkit::read_dl(rdram, list, rdram.r32(drimzel::render::display_list_cursor));
    const uint32_t image = images + 0x200 * 38, palette = palettes + 0x20 * 38;
    const uint32_t m = matrices + 0x40 * 3;
    const std::vector<std::pair<uint32_t, uint32_t>> want_words = {
        {0x06000000u, 0x800D6270u}, {0xFD500000u, image},      {0xF5500000u, 0x07080200u}, {0xE6000000u, 0},
        {0xF3000000u, 0x070FF400u}, {0xE7000000u, 0},          {0xF5400400u, 0x00080200u}, {0xF2000000u, 0x0007C07Cu},
        {0xFD100000u, palette},     {0xE8000000u, 0},          {0xF5000100u, 0x07000000u}, {0xE6000000u, 0},
        {0xF0000000u, 0x0703C000u}, {0xE7000000u, 0},          {0x01020040u, m},           {0x01000040u, view},
        {0x0400103Fu, 0x800D5760u}, {0xB1060402u, 0x00060200u}};
    ASSERT_EQ(words.size(), 3 * 18u);
    const std::vector<std::pair<uint32_t, uint32_t>> last(words.end() - 18, words.end());
    EXPECT_EQ(rdp::decode_all(last), rdp::decode_all(want_words));
}

// Split screen: the matrix is built in the first viewport's pass only and
// the other three reuse it; the next frame builds a new one.
TEST_F(RaceStartEffectTest, OneMatrixAFrameOverFourViewports) {
    frame(1);
    frame(0, 4);
    ASSERT_EQ(g_built.size(), 1u);
    EXPECT_EQ(g_built[0], (std::vector<int32_t>{0x1040000, 0x2180000, 0x3000000}));
    auto words = testkit::read_dl(rdram, list, rdram.r32(drimzel::render::display_list_cursor));
    ASSERT_EQ(words.size(), 4 * 18u);
    for (size_t v = 0; v < 4; v++) EXPECT_EQ(words[18 * v + 14].second, matrices + 0x40) << v;
    frame(0, 4);
    EXPECT_EQ(g_built.size(), 2u);
}

} // namespace
