// The falling snowflake (its set-up from a scripted random sequence, the
// drift and the sway against hand-worked paths, the viewport test), the
// course record banner (its hold, fade and display-list words) and the race
// name plate (its slide, hold and slide-out, and a disabled viewport), each
// state called on a task node as the scheduler would.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/random.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/race_overlays.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/rides.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::GameAddr;
namespace ov = drimzel::menus::race_overlays;
namespace ovv = drimzel::menus::race_overlays::vram;
namespace ct = drimzel::callback_tasks;
namespace render = drimzel::render;
using flake = ov::snowflake;

constexpr GameAddr table_base = 0x80400000u; // slot s's table: table_base + s
// Scratch address where the banner test points the display-list cursor, so the words written by
// the draw function can be read back from a known place.
constexpr GameAddr list = 0x80300000u;

// One recorded sprite call, in a common shape for both sprite functions. The defaulted comparison
// lets a test check a whole list of calls with a single EXPECT_EQ, order included.
struct Sprite {
    int32_t x, y;
    GameAddr table;
    uint32_t index;
    int32_t scale, palette;
    bool operator==(const Sprite&) const = default;
};

// Values the faked random generator hands out, front first. An empty queue yields 0 and the draw
// is still counted, so a test can leave it empty where the value doesn't matter.
std::deque<int32_t> g_random;
int g_random_draws;
std::vector<std::pair<uint32_t, GameAddr>> g_queued; // (queue, draw)
std::vector<GameAddr> g_removed;
std::vector<Sprite> g_sprites;

// Reads the k-th argument passed on the stack. Under the MIPS o32 convention the first four
// arguments travel in r4 to r7, and 16 bytes at the stack pointer stay reserved for them, so the
// fifth argument (k = 0) sits at r29 + 16.
int32_t stack_arg(uint8_t* rdram, recomp_context* ctx, uint32_t k) {
    return recomp::mem_w(rdram, (GameAddr)ctx->r29 + 16 + 4 * k);
}

// A sine of 4096 to the turn, rounded, as the game's table holds it.
int32_t model_sine(int32_t angle) { return (int32_t)std::lround(4096.0 * std::sin(angle * M_PI / 2048.0)); }

// Fixture shared by the tests below. It replaces the engine calls with recorders, registers the
// task states by address, and runs them on one task node through the state word stored there, so a
// state that changes the word decides what runs next.
class RaceOverlaysTest : public testkit::GameTest {
protected:
    // The fakes capture nothing and record into file-level globals, which outlive a single test.
    // They must be cleared here, or calls recorded by an earlier test in the same process would be
    // counted again.
    RaceOverlaysTest() {
        g_random.clear();
        g_random_draws = 0;
        g_queued.clear();
        g_removed.clear();
        g_sprites.clear();
        testkit::fake(randomNextMain, [](uint8_t*, recomp_context* c) {
            g_random_draws++;
            int32_t v = 0;
            if (!g_random.empty()) {
                v = g_random.front();
                g_random.pop_front();
            }
            recomp::ret(c, v);
        });
        testkit::fake(fixedSine, [](uint8_t*, recomp_context* c) { recomp::ret(c, model_sine((int32_t)c->r4)); });
        testkit::fake(addRenderCallback, [](uint8_t*, recomp_context* c) {
            g_queued.push_back({(uint32_t)c->r4, (GameAddr)c->r5});
        });
        testkit::fake(removeCallbackTask, [](uint8_t*, recomp_context* c) { g_removed.push_back((GameAddr)c->r4); });
        // Maps a block handle to an address that still shows which handle was asked for. With the
        // slot numbers stored as handles further down, a recorded sprite's table tells which asset
        // slot it came from.
        testkit::fake(getRelocatableHeapBlockBase,
                      [](uint8_t*, recomp_context* c) { recomp::ret(c, table_base + (uint32_t)c->r4); });
        // drawMenuSprite: (x, y, table, index; h, v, flip, palette).
        testkit::fake(drawMenuSprite, [](uint8_t* r, recomp_context* c) {
            // Keeps the horizontal scale (stack argument 0) and the palette (stack argument 3).
            // The vertical scale and the flip are not recorded, so no test here checks them.
            g_sprites.push_back({(int32_t)c->r4, (int32_t)c->r5, (GameAddr)c->r6, (uint32_t)c->r7, stack_arg(r, c, 0),
                                 stack_arg(r, c, 3)});
        });
        // drawAssetTableSprite: (x, y, table, index).
        testkit::fake(drawAssetTableSprite, [](uint8_t*, recomp_context* c) {
            // This function takes no scale or palette, so fixed markers fill those fields: 32 and
            // -1. Expected entries for banner sprites must carry the same pair to compare equal.
            g_sprites.push_back({(int32_t)c->r4, (int32_t)c->r5, (GameAddr)c->r6, (uint32_t)c->r7, 32, -1});
        });
        // The states are reached through the stored state word.
        const std::pair<GameAddr, recomp_func_t> states[] = {
            {ovv::updateFallingMenuSnowflakeDrift, updateFallingMenuSnowflakeDrift},
            {ovv::updateFallingMenuSnowflakeSway, updateFallingMenuSnowflakeSway},
            {ovv::updateCourseRecordBannerFadeOut, updateCourseRecordBannerFadeOut},
            {drimzel::racers::ride::name_plate, waitForRaceSetupNamePlate},
            {ovv::updateRaceSetupNamePlateSlideIn, updateRaceSetupNamePlateSlideIn},
            {ovv::holdRaceSetupNamePlate, holdRaceSetupNamePlate},
            {ovv::updateRaceSetupNamePlateSlideOut, updateRaceSetupNamePlateSlideOut}};
        // Ties each state's address to its function so that call_address can resolve the value a
        // state leaves in the task. A state that is reachable in a test but absent from the table
        // could not be run this way.
        for (auto [address, function] : states) testkit::register_function(address, function);
        for (int32_t slot : {ov::snowflake_slot, ov::banner_card_slot, ov::banner_course_slot, ov::name_plate_slot})
            rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)slot);
    }
    GameAddr task = ct::node_address(5);
    GameAddr state() { return rdram.r32(task, ct::task::function); }
    // Rereads the state word on each call, so one call is one frame and a change of state takes
    // effect on the next.
    void run_state() { call_address(state(), task); }
    void set_user(uint16_t id) { rdram.w16(task, ct::task::user_id, id); }
};

// ---- The snowflake's set-up ----

struct SetUpRow {
    const char* what;
    std::vector<int32_t> random;
    GameAddr state;
    int16_t x, scale, fall, palette;
    int16_t sway_offset, direction, drift_speed, push_frames;
};
// GoogleTest finds this overload by argument type and prints the row's label on a failure instead
// of a dump of its bytes.
void PrintTo(const SetUpRow& r, std::ostream* os) { *os << r.what; }
class SnowflakeSetUpTest : public RaceOverlaysTest, public testing::WithParamInterface<SetUpRow> {};

// The kind, x, then the kind's values, one random byte each: ten for a
// drifting flake (two unused), seven for a swaying one.
TEST_P(SnowflakeSetUpTest, EveryValueComesFromTheRandomSequenceInOrder) {
    const SetUpRow& row = GetParam();
    g_random.assign(row.random.begin(), row.random.end());
    // A guard value behind the scripted ones. Were the set-up to draw once too often, it would
    // take this value and the count below would exceed the row's size, which leaves the guard out.
    g_random.push_back(0x77); // never drawn
    call(initFallingMenuSnowflake, task);
    EXPECT_EQ(g_random_draws, (int)row.random.size());
    EXPECT_EQ(state(), row.state);
    EXPECT_EQ(rdram.s16(task, flake::x), row.x);
    EXPECT_EQ(rdram.s16(task, flake::y), -1920);
    EXPECT_EQ(rdram.s16(task, flake::scale), row.scale);
    EXPECT_EQ(rdram.s16(task, flake::fall_speed), row.fall);
    EXPECT_EQ(rdram.s16(task, flake::palette), row.palette);
    EXPECT_EQ(rdram.s16(task, flake::direction), row.direction);
    // Drift speed and push frames are checked for a drifting flake, the sway offset for a swaying
    // one. The columns a kind doesn't use hold 0 in the table and are not compared.
    if (row.state == ovv::updateFallingMenuSnowflakeDrift) {
        EXPECT_EQ(rdram.s16(task, flake::drift_speed), row.drift_speed);
        EXPECT_EQ(rdram.s16(task, flake::push_frames), row.push_frames);
    } else {
        EXPECT_EQ(rdram.s16(task, flake::sway_offset), row.sway_offset);
    }
    // Set-up fills in the task without queueing a draw; the first draw is queued when the chosen
    // state runs.
    EXPECT_TRUE(g_queued.empty());
}
// The second byte gives x as byte * 16 - 2048, so 0 becomes -2048 and 255 becomes 2032. In the
// first row 0x0D & 7 = 5 gives a fall of 65, 7 mod 5 = 2 the palette, and 0x1F & 15 = 15 the push
// frames. In the third, 0x1B & 15 = 11 is the sway offset, 200 * 16 = 3200 the phase, and 0x0B & 7
// = 3 a fall of 67. Small flakes fall slower: 34 + 7 = 41 drifting, 32 + 4 = 36 swaying.
INSTANTIATE_TEST_SUITE_P(Kinds, SnowflakeSetUpTest,
                         testing::Values(
                             // r1 odd: drifting; r5 odd: big, fall (r6 & 7) + 60.
                             SetUpRow{"big drifting",
                                      {1, 0, 99, 98, 3, 0x0D, 7, 0, 1, 0x1F},
                                      ovv::updateFallingMenuSnowflakeDrift,
                                      -2048,
                                      32,
                                      65,
                                      2,
                                      0,
                                      -1,
                                      8,
                                      15},
                             SetUpRow{"small drifting",
                                      {3, 255, 0, 0, 2, 0x0F, 14, 1, 2, 0x10},
                                      ovv::updateFallingMenuSnowflakeDrift,
                                      2032,
                                      27,
                                      41,
                                      4,
                                      0,
                                      0,
                                      0,
                                      0},
                             // r1 even: swaying; r5 odd: big, fall (r6 & 7) | 64.
                             SetUpRow{"big swaying",
                                      {2, 128, 0x1B, 200, 5, 0x0B, 9},
                                      ovv::updateFallingMenuSnowflakeSway,
                                      0,
                                      32,
                                      67,
                                      4,
                                      11,
                                      3200,
                                      0,
                                      0},
                             SetUpRow{"small swaying",
                                      {0, 127, 0x0F, 255, 4, 0x0C, 10},
                                      ovv::updateFallingMenuSnowflakeSway,
                                      -16,
                                      27,
                                      36,
                                      0,
                                      15,
                                      4080,
                                      0,
                                      0}),
                         [](const testing::TestParamInfo<SetUpRow>& i) { return "row" + std::to_string(i.index); });

// ---- The snowflake's fall ----

struct DriftRow {
    const char* what;
    int16_t direction, speed, push;
    std::vector<int32_t> random;
    std::vector<int16_t> steps; // x steps frame by frame
    int draws;                  // random draws over those frames
    int16_t direction_after;
};
void PrintTo(const DriftRow& r, std::ostream* os) { *os << r.what; }
class SnowflakeDriftTest : public RaceOverlaysTest, public testing::WithParamInterface<DriftRow> {};

// Places the flake at the top with the row's motion, then runs one state call per expected step.
// The flake stays well above the bottom, since even seven frames at 60 bring y to only -1500, so
// each frame must queue a draw.
TEST_P(SnowflakeDriftTest, PushesEasesOffAndTurns) {
    const DriftRow& row = GetParam();
    rdram.w32(task, ct::task::function, ovv::updateFallingMenuSnowflakeDrift);
    rdram.w16(task, flake::x, 0);
    rdram.w16(task, flake::y, (uint16_t)-1920);
    rdram.w16(task, flake::fall_speed, 60);
    rdram.w16(task, flake::direction, (uint16_t)row.direction);
    rdram.w16(task, flake::drift_speed, (uint16_t)row.speed);
    rdram.w16(task, flake::push_frames, (uint16_t)row.push);
    g_random.assign(row.random.begin(), row.random.end());
    std::vector<int16_t> steps, frames;
    for (size_t i = 0; i < row.steps.size(); i++) {
        const int16_t x = rdram.s16(task, flake::x);
        run_state();
        // The step is the change in x over one frame, which equals the speed after that frame's
        // update. Checking steps rather than positions shows exactly where the flake turns.
        steps.push_back((int16_t)(rdram.s16(task, flake::x) - x));
        frames.push_back(rdram.s16(task, flake::frame));
    }
    EXPECT_EQ(steps, row.steps);
    EXPECT_EQ(g_random_draws, row.draws);
    EXPECT_EQ(rdram.s16(task, flake::direction), row.direction_after);
    EXPECT_EQ(rdram.s16(task, flake::y), -1920 + 60 * (int)row.steps.size());
    // The animation frame advances by one per call and wraps after 3, giving a four-frame cycle.
    EXPECT_EQ(std::vector<int16_t>(frames.begin(), frames.begin() + 4), (std::vector<int16_t>{1, 2, 3, 0}));
    ASSERT_EQ(g_queued.size(), row.steps.size());
    EXPECT_EQ(g_queued[0],
              (std::pair<uint32_t, GameAddr>{drimzel::menus::queue::popups, ovv::drawFallingMenuSnowflake}));
}
// In the first row speed 8 with one push frame steps 12, then eases through 8 and 4 to 0, where
// one draw sets the next push and the direction turns negative. The second row scripts no random
// value, so its draw at the stop gets 0. In the third the speed has already left 0 by 4 when it is
// first tested, so no turn and no draw follow.
INSTANTIATE_TEST_SUITE_P(Paths, SnowflakeDriftTest,
                         testing::Values(
                             // One push frame right, eases to 0, then (5 & 31) + 16 = 21 frames left.
                             DriftRow{"turns at a stop", 0, 8, 1, {5}, {12, 8, 4, 0, -4, -8, -12}, 1, -1},
                             DriftRow{"pushes left first", -1, 0, 2, {}, {-4, -8, -4, 0}, 1, 1},
                             // Speed 0 without push frames never passes through 0 again.
                             DriftRow{"never turns", -1, 0, 0, {}, {4, 8, 12, 16, 20, 24}, 0, -1}),
                         [](const testing::TestParamInfo<DriftRow>& i) { return "row" + std::to_string(i.index); });

// The sway: the phase 32 a frame, x by the sine times (offset + 48) / 4096
// truncated towards zero, a new offset drawn at phases 0 and 2048; removed
// at the bottom without a draw.
TEST_F(RaceOverlaysTest, SnowflakeSwaysAndLeavesAtTheBottom) {
    rdram.w32(task, ct::task::function, ovv::updateFallingMenuSnowflakeSway);
    rdram.w16(task, flake::x, 0);
    rdram.w16(task, flake::y, (uint16_t)-1920);
    rdram.w16(task, flake::fall_speed, 33);
    rdram.w16(task, flake::direction, 4064);
    rdram.w16(task, flake::sway_offset, 9);
    g_random = {0x25, 0x13};
    int32_t x = 0, phase = 4064, offset = 9, frames = 0;
    std::vector<int> draws_at;
    while (g_removed.empty() && frames < 200) {
        phase = (phase + 32) & 4095;
        // Truncation matters on the negative half. At phase 32 the sine is 201, and 201 * 53 /
        // 4096 gives 2; at phase 2080 it is -201, and -201 * 51 / 4096 gives -2, where an
        // arithmetic shift would give -3.
        x += (model_sine(phase) * (offset + 48)) / 4096; // C++ truncates towards zero
        // The new offset is taken after x has moved, yet the order cannot change the path here:
        // the sine is 0 at both phases, so that frame's step is 0 with either offset.
        if (phase == 0) offset = 0x25 & 15;
        if (phase == 2048) offset = 0x13 & 15;
        run_state();
        frames++;
        if (g_removed.empty()) {
            ASSERT_EQ(rdram.s16(task, flake::x), (int16_t)x) << "frame " << frames;
        }
    }
    // -1920 + 33 k > 1760 from k = 112 on.
    EXPECT_EQ(frames, 112);
    // After 111 frames y is 1743 and the flake is still drawn; the 112th brings it to 1776 and
    // removes it without queueing. The phase passes 0 on frame 1 and 2048 on frame 65, and would
    // return to 0 on frame 129, hence two draws.
    EXPECT_EQ(g_queued.size(), 111u);
    EXPECT_EQ(g_random_draws, 2);
    EXPECT_EQ(rdram.s16(task, flake::sway_offset), 0x13 & 15);
}

// Drawn only in the viewport of its user id: sprites 2..5, palettes 1..5
// (the palette byte choice + 2), at x >> 4 and y >> 4 (arithmetic).
TEST_F(RaceOverlaysTest, SnowflakeIsDrawnOnlyInItsViewport) {
    set_user(2);
    rdram.w16(task, flake::x, (uint16_t)-17);
    rdram.w16(task, flake::y, 40);
    rdram.w16(task, flake::frame, 3);
    rdram.w16(task, flake::scale, 27);
    rdram.w16(task, flake::palette, 4);
    for (uint8_t v = 0; v < 4; v++) {
        rdram.w8(render::viewport_draw_state::viewport_index, v);
        call(drawFallingMenuSnowflake, task);
    }
    // One sprite from four calls shows that three viewports were skipped. Shifting -17 right by 4
    // rounds down to -2, where division would give -1, and 40 becomes 2. Animation frame 3 selects
    // sprite 5, palette 4 is passed as 6, and the scale of 27 goes through unchanged.
    EXPECT_EQ(g_sprites, (std::vector<Sprite>{{-2, 2, table_base + ov::snowflake_slot, 5, 27, 6}}));
}

// ---- The course record banner ----

TEST_F(RaceOverlaysTest, BannerHoldsSixtyTwoFramesThenFadesAndGoes) {
    call(initCourseRecordBannerFadeOut, task);
    std::vector<int16_t> alphas;
    int frames = 0;
    // The cap of 100 ends the loop if the banner is never removed; the frame count below then
    // fails instead of the test hanging.
    while (g_removed.empty() && frames < 100) {
        const size_t queued = g_queued.size();
        run_state();
        frames++;
        if (g_queued.size() > queued) alphas.push_back(rdram.s16(task, ov::banner::alpha));
    }
    // Alpha falls by 32 a frame after the hold: 255 - 7 * 32 = 31 is the last value drawn. One
    // more step would go below 0, so frame 70 removes the task and queues nothing, leaving 62 + 7
    // = 69 draws.
    EXPECT_EQ(frames, 70);
    ASSERT_EQ(alphas.size(), 69u);
    for (size_t i = 0; i < 62; i++) EXPECT_EQ(alphas[i], 255) << i;
    EXPECT_EQ(std::vector<int16_t>(alphas.begin() + 62, alphas.end()),
              (std::vector<int16_t>{223, 191, 159, 127, 95, 63, 31}));
    EXPECT_EQ(g_queued[0],
              (std::pair<uint32_t, GameAddr>{drimzel::menus::queue::menu_layer, ovv::drawCourseRecordBanner}));
}

// The banner's words as the game writes them, the card's halves from slot
// 28, the course's sprites from slot 29 by the course table.
TEST_F(RaceOverlaysTest, BannerDrawWritesItsModeAndTheFourSprites) {
    rdram.w16(task, ov::banner::alpha, 159);
    rdram.w16(drimzel::race::course_id, 3);
    // The course table holds 16-bit entries, so course 3 is at byte offset 6. Its value 40 names
    // the left sprite, and the right one is the next, 41.
    rdram.w16(ov::banner_course_sprites + 6, 40);
    rdram.w32(render::display_list_cursor, list);
    call(drawCourseRecordBanner, task);
    // Five display-list commands of 8 bytes each. The fourth sets the primitive colour to white
    // with the banner's alpha in the low byte, so alpha 159 appears as 0x9F in 0xFFFFFF9F.
    EXPECT_EQ(rdram.r32(render::display_list_cursor), list + 5 * 8);
    const uint32_t want[10] = {0xE7000000u, 0,           0xFC119623u, 0xFF2FFFFFu, 0xB900031Du,
                               0x00504240u, 0xFA000000u, 0xFFFFFF9Fu, 0x06000000u, 0x800DEFF8u};
    for (uint32_t k = 0; k < 10; k++) EXPECT_EQ(rdram.r32(list + 4 * k), want[k]) << k;
    const GameAddr card = table_base + ov::banner_card_slot, course = table_base + ov::banner_course_slot;
    EXPECT_EQ(g_sprites, (std::vector<Sprite>{{-84, -16, card, 93, 32, -1},
                                              {4, -16, card, 94, 32, -1},
                                              {-76, -12, course, 40, 32, -1},
                                              {4, -12, course, 41, 32, -1}}));
}

// ---- The name plate ----

// In from -420 at 56, 52, ..., 4 a frame to 0, 30 frames held, out at 0, 4,
// ..., 48 a frame and removed when the speed reaches 56; drawn at half the
// rate, in its own viewport only.
TEST_F(RaceOverlaysTest, NamePlateSlidesInHoldsAndSlidesOut) {
    set_user(1);
    // The wait state needs the viewport of the task's user id enabled; otherwise it removes the
    // task instead of starting the slide.
    rdram.w8(drimzel::race::viewport_address(1), drimzel::race::game_viewport::enabled, 1);
    rdram.w32(task, ct::task::function, drimzel::racers::ride::name_plate);
    std::vector<int32_t> drawn;
    int frames = 0;
    while (g_removed.empty() && frames < 100) {
        const size_t queued = g_queued.size();
        run_state();
        frames++;
        // Skips frames that queued no draw, which are the wait frame and the one that removes the
        // plate. On the others the draw function is called once per viewport, as the renderer
        // would, and must draw in viewport 1 alone.
        if (g_queued.size() == queued) continue;
        for (uint8_t v = 0; v < 4; v++) {
            rdram.w8(render::viewport_draw_state::viewport_index, v);
            const size_t before = g_sprites.size();
            call(drawRaceSetupNamePlate, task);
            if (g_sprites.size() > before) {
                EXPECT_EQ(v, 1);
                drawn.push_back(g_sprites.back().x);
                EXPECT_EQ(g_sprites.back().y, -8);
                EXPECT_EQ(g_sprites.back().index, (uint32_t)ov::name_plate_sprite);
            }
        }
    }
    // The wait frame, 14 in, 30 held, 14 out of which the last is not drawn.
    EXPECT_EQ(frames, 1 + 14 + 30 + 14);
    ASSERT_EQ(drawn.size(), 14u + 30u + 13u);
    // The screen position is x / 2 - 56. The first step takes x from -420 to -364, drawn at -238,
    // and the fourteen steps 56 + 52 + ... + 4 add up to 420, so the plate rests at x = 0, drawn
    // at -56.
    EXPECT_EQ(drawn.front(), -238);
    EXPECT_EQ(drawn[13], -56);
    EXPECT_EQ(drawn[14 + 29], -56);
    // The thirteen drawn slide-out steps 0 + 4 + ... + 48 bring x to 312, drawn at 100. The last
    // frame still adds 52, giving the stored 364, before the speed reaches 56 and the task is
    // removed.
    EXPECT_EQ(drawn.back(), 100);
    EXPECT_EQ(rdram.s32(task, ov::name_plate::x), 364);
}

// Nothing here enables viewport 2, so its enabled byte must read as zero. The wait state then
// removes the task on its first run, with no draw queued.
TEST_F(RaceOverlaysTest, NamePlateForADisabledViewportGoesAtOnce) {
    set_user(2);
    rdram.w32(task, ct::task::function, drimzel::racers::ride::name_plate);
    run_state();
    EXPECT_EQ(g_removed, (std::vector<GameAddr>{task}));
    EXPECT_TRUE(g_queued.empty());
}

} // namespace
