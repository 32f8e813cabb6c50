// The attract demos on whole game frames over a synthetic demo table and
// title script: the race values each set-up writes, the snapshots applied
// on exactly the listed frames, the camera cuts with the race held for
// their frame, the letterbox, the durations, Start and the time-out fades,
// the next demo of the table, the four-viewport demo drawing one frame in
// two, and the intro hook. The racers are logging fakes (the records stay
// whole, so a snapshot compares byte for byte).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "drimzel/log.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/menus/attract_demos.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/racer_update.hpp"
#include "sub_screen_fixture.hpp"
#include "testkit/race.hpp"

namespace {

using menus_test::FrameDriver;
using menus_test::GameAddr;
namespace menus = drimzel::menus;
namespace dm = drimzel::menus::demos;
namespace dv = drimzel::menus::demos::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
namespace group = drimzel::race::group;
namespace gt = drimzel::game_tasks;
using racers::race_player;

// What the fakes saw: the frames (demo counter +0x1C) on which the records
// equal snapshot k, the frames the racers were held, the intro hook's calls
// with the idle render-task count, render tasks submitted.
std::vector<std::pair<int32_t, uint32_t>> g_snapshot_frames;
std::vector<int32_t> g_held_frames;
std::vector<std::pair<int32_t, uint8_t>> g_intro_calls;
int g_submissions = 0;
int g_racer_updates = 0;

// The cut at 12 falls between the snapshots at 9 and 30, so no frame is both held and a snapshot
// frame: the racers' fake returns before comparing on a held frame.
constexpr uint16_t snapshot_times[3] = {5, 9, 30};
constexpr uint16_t cut_time = 12;
constexpr uint8_t cut_mode = 3;
// The big-endian bytes of both addresses go into each planted table entry, and the planted asset
// covers the same range, so whichever entry a test picks has data to load.
constexpr uint32_t data_start = 0x24C8E0u, data_end = 0x24DBE0u;

// The factors keep the twelve records apart at each offset: racer * 31 + k * 101 modulo 256
// differs for all twelve pairs of racer and snapshot. Racer 1, snapshot 2, byte 3 gives 21 + 31 +
// 202 + 1 = 255. A record copied to the wrong racer or taken from the wrong snapshot therefore
// cannot match.
uint8_t snapshot_byte(uint32_t racer, uint32_t k, uint32_t i) { return (uint8_t)(i * 7 + racer * 31 + k * 101 + 1); }

// Compares the whole record, so a single changed byte is enough to end the match; the fake relies
// on this when it moves a racer after comparing.
bool record_is_snapshot(uint8_t* rdram, uint32_t racer, uint32_t k) {
    for (uint32_t i = 0; i < race_player::size; i++)
        if (recomp::mem_bu(rdram, racers::racer_address(racer) + i) != snapshot_byte(racer, k, i)) return false;
    return true;
}

// A demo table entry: course, mode, race type, split, data range, characters.
struct Entry {
    // The data range has no field here: demo_rom writes the same data_start and data_end into each
    // planted entry.
    uint8_t course, mode, race_type, split;
    uint8_t characters[4];
};
// Entry 0 has mode 0 with a split, entry 1 another mode, entry 2 mode 0 without a split. Entry 4
// is the last one, from which the next demo wraps to 0.
const Entry entries[5] = {
    {2, 0, 0, 1, {5, 4, 3, 2}}, {4, 1, 2, 0, {3, 0, 0, 0}}, {6, 0, 1, 0, {1, 2, 3, 4}},
    {1, 2, 0, 1, {2, 0, 0, 0}}, {8, 0, 0, 1, {0, 1, 2, 3}},
};

class DemoTest : public menus_test::SubScreenTest {
protected:
    DemoTest() {
        // The logs are globals written by the fakes, so they are emptied for each test; frames
        // left from an earlier test would break the exact comparisons.
        g_snapshot_frames.clear();
        g_held_frames.clear();
        g_intro_calls.clear();
        g_submissions = 0;
        g_racer_updates = 0;
        testkit::fake_road_race_loaders();
        // With the racers' own set-up and post-update emptied, the bytes that the demo's set-up
        // writes into the records are still there when the tests read them.
        testkit::fake(initRacePlayers, [](uint8_t*, recomp_context*) {});
        testkit::fake(updateRacePlayersPostUpdate, [](uint8_t*, recomp_context*) {});
        // The order matters: a held frame is logged and left alone, then the records are compared
        // as the demo left them, and only then moved.
        testkit::fake(updateRacePlayers, [](uint8_t* rdram, recomp_context*) {
            g_racer_updates++;
            const int32_t frame = menus::flow_local(rdram, dm::frame_counter_local);
            if (recomp::get(rdram, race::pause_flag) != 0) {
                g_held_frames.push_back(frame);
                return;
            }
            for (uint32_t k = 0; k < 3; k++) {
                // A snapshot counts only when all four racers hold the same one on the same frame;
                // three matching records log nothing.
                bool all = true;
                for (uint32_t r = 0; r < 4; r++) all = all && record_is_snapshot(rdram, r, k);
                if (all) g_snapshot_frames.push_back({frame, k});
            }
            // What happens between the snapshots: the racers move.
            for (uint32_t r = 0; r < 4; r++) {
                // Adding 0x10000 changes the record, so a snapshot applied on frame 5 no longer
                // matches on frame 6 unless it is written again. It also means that each later
                // snapshot has to overwrite racers that have moved.
                const GameAddr x = race_player::position[0].address(racers::racer_address(r));
                recomp::store_w(rdram, x, recomp::mem_w(rdram, x) + 0x10000);
            }
        });
        testkit::fake(dzl_intro_state, [](uint8_t* rdram, recomp_context* ctx) {
            // r4 carries the first argument. It is stored with the idle render-task count as it
            // stands before the call goes on, which lets the tests check when the hook was called
            // as well as with what.
            g_intro_calls.push_back({(int32_t)ctx->r4, recomp::get(rdram, drimzel::frame::free_render_task_count)});
            dzl_intro_state(rdram, ctx);
        });
        testkit::fake(submitFramebufferRenderTask, [](uint8_t* rdram, recomp_context* ctx) {
            g_submissions++;
            submitFramebufferRenderTask(rdram, ctx);
        });
    }

    static testkit::synthetic_rom demo_rom() {
        testkit::synthetic_rom rom = sub_screen_rom();
        rom.plant_asset(data_start, data_end, std::vector<uint8_t>(64, 0x33));
        for (uint32_t k = 0; k < 3; k++) rom.plant_u16(dm::snapshot_frames + 2 * k, snapshot_times[k]);
        // 0xFFFF follows the last frame of both lists; the demo's counter stays far below it in
        // these tests, so nothing is applied or cut there.
        rom.plant_u16(dm::snapshot_frames + 6, 0xFFFF);
        rom.plant_u16(dm::cut_frames, cut_time);
        rom.plant_u16(dm::cut_frames + 2, 0xFFFF);
        // The modes are a list beside the cut frames: the first mode belongs to the first cut, so
        // frame 12 switches to mode 3.
        rom.plant(dm::cut_modes, {cut_mode});
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t k = 0; k < 3; k++) {
                std::vector<uint8_t> record(race_player::size);
                for (uint32_t i = 0; i < race_player::size; i++) record[i] = snapshot_byte(r, k, i);
                rom.plant(dm::snapshot_address(r, k), record);
            }
        }
        for (uint32_t n = 0; n < 5; n++) {
            const Entry& e = entries[n];
            const GameAddr a = dm::demo_race_address(n);
            // An entry is 16 bytes: four single bytes, the start and end addresses as big-endian
            // words, then four characters. The start 0x24C8E0 becomes 00 24 C8 E0.
            rom.plant(a, {e.course, e.mode, e.race_type, e.split, (uint8_t)(data_start >> 24),
                          (uint8_t)(data_start >> 16), (uint8_t)(data_start >> 8), (uint8_t)data_start,
                          (uint8_t)(data_end >> 24), (uint8_t)(data_end >> 16), (uint8_t)(data_end >> 8),
                          (uint8_t)data_end, e.characters[0], e.characters[1], e.characters[2], e.characters[3]});
        }
        return rom;
    }

    // Boots, runs the opener (one frame), then `before` and the demo's
    // set-up (the next frame).
    void start(
        FrameDriver& d, GameAddr entry, const std::function<void()>& before = [] {}) {
        // `before` runs after the table is in place and ahead of the set-up, so a test can choose
        // the entry, alter it, or leave stale values for the set-up to overwrite.
        open_sub_flow(d, entry, demo_rom(), before);
        run(d);
    }
    GameAddr demo_state(FrameDriver& d) { return state_of(d, group::sub_flow); }
    int32_t local(FrameDriver& d, uint32_t k) {
        // Walks the task list to the first task of the sub-flow group. With no such task the
        // result is -1, so the locals can only be checked while the demo is still running.
        for (GameAddr t = rdram.r32(gt::list_head, gt::task::next); t != 0; t = rdram.r32(t, gt::task::next))
            if (rdram.r8(t, gt::task::group) == group::sub_flow) return rdram.s32(gt::task::data[k].address(t));
        (void)d;
        return -1;
    }
    uint8_t racer_byte(uint32_t i, uint32_t offset) { return rdram.r8(racers::racer_address(i) + offset); }
    int16_t clip_height(uint32_t v) {
        const GameAddr vp = race::viewport_address(v);
        return (int16_t)(rdram.s16(race::game_viewport::clip_bottom.address(vp)) -
                         rdram.s16(race::game_viewport::clip_top.address(vp)));
    }
};

// ---- The title demo ----

TEST_F(DemoTest, TitleDemoSetUp) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, dv::initTitleDemoRaceIntro, [&] {
            // These non-zero leftovers give the zero checks below their meaning: the two flags
            // must be cleared by the set-up, while the race type must come through as 2.
            rdram.w8(race::training_course_flag.address(), 7);
            rdram.w8(race::mode_preview_race_flag.address(), 3);
            rdram.w8(race::race_type.address(), 2);
        });
        EXPECT_EQ(demo_state(d), dv::waitForTitleDemoRaceIntroStart);
        EXPECT_EQ(rdram.s16(race::course_id.address()), 0);
        EXPECT_EQ(rdram.r16(race::lap_count.address()), 2);
        EXPECT_EQ(rdram.r8(race::racer_count.address()), 4);
        EXPECT_EQ(rdram.r8(race::player_count.address()), 4);
        EXPECT_EQ(rdram.r8(race::title_demo_race_flag.address()), 1);
        EXPECT_EQ(rdram.s16(race::ramp_ride_counter.address()), 100);
        for (auto b : {race::pause_flag, race::camera_lock, race::training_course_flag, race::mode_preview_race_flag,
                       race::result_class, race::game_mode})
            EXPECT_EQ(rdram.r8(b.address()), 0) << std::hex << b.address();
        EXPECT_EQ(rdram.r8(race::race_type.address()), 2); // not written
        for (uint32_t i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(racer_byte(i, 0x04), 0);
            EXPECT_EQ(racer_byte(i, 0x10), i);
            EXPECT_EQ(racer_byte(i, 0x11), 6);
            EXPECT_EQ(racer_byte(i, 0x12), i + 1);
            EXPECT_EQ(racer_byte(i, 0x13), 1);
            EXPECT_EQ(rdram.r16(racers::racer_address(i) + 0x14), 0);
            EXPECT_EQ(racer_byte(i, 0x16), 5);
        }
        // The running time of 1185 and the delay of 20 are separate locals; together they make the
        // 1205 frames that the run-through test counts.
        EXPECT_EQ(local(d, 0), 1185);
        EXPECT_EQ(local(d, 1), 0);
        EXPECT_EQ(local(d, 2), 0);
        EXPECT_EQ(local(d, 3), 20);
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha.address()), 255);
        EXPECT_EQ(rdram.r8(drimzel::controller::rumble_option), 0);
        // The set-up leaves the window at its full 176 lines. The first update frame closes it to
        // 0, from where it opens.
        EXPECT_EQ(clip_height(0), 176);
        EXPECT_EQ(g_intro_calls, (std::vector<std::pair<int32_t, uint8_t>>{{1, 2}}));
    }));
}

// Snapshots on exactly the listed frames, whatever the racers did in
// between; the cut's frame holds the race; the letterbox opens 0, 16, ...,
// 160, 176; the delay of 20 frames ignores Start; the whole demo lasts
// 20 + 1185 frames: the time-out fade (step 4, music stop 130 each frame)
// from the 1121st update frame; the intro flag cleared at the end.
TEST_F(DemoTest, TitleDemoRunsItsScriptAndTimesOut) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        start(d, dv::initTitleDemoRaceIntro);
        // The first frame after the set-up. A press takes two frames, so the press, the 17 frames
        // and the single one below make up the 20 of the delay.
        const int first = d.frames_run() + 1;
        press(d, 0x1000); // in the delay
        run(d, 17);
        EXPECT_EQ(demo_state(d), dv::waitForTitleDemoRaceIntroStart);
        run(d);
        EXPECT_EQ(demo_state(d), dv::updateTitleDemoRaceIntro);
        // The bank request is the only one during the delay; had Start been taken, a music stop
        // would stand beside it.
        EXPECT_EQ(requests(first, d.frames_run()), (std::vector<std::string>{"bank 0"}));
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha.address()), 0);
        std::vector<int16_t> heights;
        for (int k = 0; k < 13; k++) {
            run(d);
            heights.push_back(clip_height(0));
        }
        EXPECT_EQ(heights, (std::vector<int16_t>{0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 176}));
        const int update_one = first + 20;
        while (d.group(group::sub_flow) && d.frames_run() < first + 1300) run(d);
        // Counting `first` itself, 1205 frames end at first + 1204.
        EXPECT_EQ(d.frames_run(), first + 1205 - 1); // group 3 resumed in the 1205th frame after the set-up
        // The menu task is no longer suspended but has not run yet; its first run comes with the
        // extra frame at the end of this test.
        EXPECT_EQ(resumed_runs(), 0);
        EXPECT_NE(d.group(group::main_menu)->run_state, gt::state_suspended);
        // The whole log is compared, so a snapshot applied a frame early, late or twice would show
        // as a wrong or additional pair.
        EXPECT_EQ(g_snapshot_frames, (std::vector<std::pair<int32_t, uint32_t>>{{5, 0}, {9, 1}, {30, 2}}));
        EXPECT_EQ(g_held_frames, (std::vector<int32_t>{cut_time}));
        EXPECT_EQ(rdram.r16(race::race_camera::mode.address(race::camera_address(0))), cut_mode);
        // From the 1121st to the 1184th update frame are 64 frames, and 64 steps of 4 make 256,
        // enough to take the fade from 0 to 255 just before the 1185th frame ends the demo.
        const std::vector<std::string> stops = requests(update_one + 1120, update_one + 1183);
        EXPECT_EQ(stops.size(), 64u);
        EXPECT_EQ(stops.front(), "stop 130");
        EXPECT_TRUE(requests(update_one, update_one + 1119).empty());
        ASSERT_FALSE(g_intro_calls.empty());
        EXPECT_EQ(g_intro_calls.back(), (std::pair<int32_t, uint8_t>{0, 2}));
        EXPECT_EQ(rdram.r8(menus::menu_fade_white), 1);
        EXPECT_EQ(recomp::get(rdram.get(), menus::render_hold), 0);
        d.run();
        EXPECT_EQ(resumed_runs(), 1);
    }));
}

// Start: step 16 and a music stop of 32 for each press; A and B do nothing;
// the finish waits for both render tasks, the intro flag's clearing with
// it.
TEST_F(DemoTest, TitleDemoStartFadesToWhite) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        start(d, dv::initTitleDemoRaceIntro);
        run(d, 20);
        ASSERT_EQ(demo_state(d), dv::updateTitleDemoRaceIntro);
        for (uint16_t b : {0x8000, 0x4000}) {
            const int f = press(d, b);
            EXPECT_TRUE(requests(f, f).empty());
        }
        // Still no fade after A and B, so the step of 16 seen next comes from Start alone.
        EXPECT_EQ(rdram.r8(dm::fade_step), 0);
        const int f1 = press(d, 0x1000);
        EXPECT_EQ(rdram.r8(dm::fade_step), 16);
        EXPECT_EQ(requests(f1, f1), (std::vector<std::string>{"stop 32"}));
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha.address()), 16);
        const int f2 = press(d, 0x1000);
        EXPECT_EQ(requests(f2, f2), (std::vector<std::string>{"stop 32"}));
        // The fade goes on during both frames of the second press, 16 to 32 to 48. The press asks
        // for another music stop but leaves the step at 16.
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha.address()), 48);
        bool hold = true;
        // While the script returns 0 the idle count stays below 2, which keeps the demo in its
        // finish state; returning 2 lets the render tasks complete.
        d.set_render_script([&](int) { return hold ? 0u : 2u; });
        // From 48, steps of 16 reach 255 in 13 frames, well inside the limit of 20.
        ASSERT_TRUE(d.run_until([&] { return demo_state(d) == dv::finishTitleDemoRaceIntro; }, 20));
        run(d, 3);
        EXPECT_EQ(demo_state(d), dv::finishTitleDemoRaceIntro);
        // The set-up made one call, so at least two came later. The last has argument 0 although a
        // render task is still busy: waiting does not keep the hook from being called.
        ASSERT_GE(g_intro_calls.size(), 3u);
        EXPECT_LT(g_intro_calls.back().second, 2);
        EXPECT_EQ(g_intro_calls.back().first, 0);
        hold = false;
        ASSERT_TRUE(d.run_until([&] { return !d.group(group::sub_flow); }, 5));
        EXPECT_EQ(g_intro_calls.back(), (std::pair<int32_t, uint8_t>{0, 2}));
    }));
}

// ---- The main menu demo ----

class MenuDemoTest : public DemoTest, public testing::WithParamInterface<uint8_t> {};

// The race values from the table entry; one viewport, or four with every
// second frame drawn.
TEST_P(MenuDemoTest, SetsTheEntrysRaceUp) {
    const uint8_t index = GetParam();
    const Entry& e = entries[index];
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        start(d, dv::initMainMenuDemoRaceIntro, [&] {
            rdram.w8(dm::demo_race_index.address(), index);
            rdram.w8(race::title_demo_race_flag.address(), 1);
        });
        // Mode 0 races all four characters as players; any other mode has a single racer and
        // player.
        const bool all = e.mode == 0;
        EXPECT_EQ(rdram.s16(race::course_id.address()), e.course);
        EXPECT_EQ(rdram.r8(race::game_mode.address()), e.mode);
        EXPECT_EQ(rdram.r8(race::race_type.address()), e.race_type);
        EXPECT_EQ(rdram.r8(race::title_demo_race_flag.address()), 0);
        EXPECT_EQ(rdram.r16(race::lap_count.address()), 2);
        EXPECT_EQ(rdram.s16(race::ramp_ride_counter.address()), 100);
        EXPECT_EQ(rdram.r8(race::racer_count.address()), all ? 4 : 1);
        EXPECT_EQ(rdram.r8(race::player_count.address()), all ? 4 : 1);
        for (uint32_t i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            // All four characters are written even when only one racer takes part; byte 0x13 below
            // is what tells the racers in the race from the rest.
            EXPECT_EQ(racer_byte(i, 0x10), e.characters[i]);
            EXPECT_EQ(racer_byte(i, 0x11), 6);
            EXPECT_EQ(racer_byte(i, 0x12), i + 1);
            EXPECT_EQ(racer_byte(i, 0x13), i == 0 || all ? 1 : 0);
            EXPECT_EQ(racer_byte(i, 0x16), 5);
        }
        // The split counts only in mode 0. Of the entries run here that holds for entry 0 alone:
        // entry 1 has another mode and entry 2 no split.
        const bool four = all && e.split != 0;
        EXPECT_EQ(recomp::get(rdram.get(), menus::render_skip_frames), four ? 1 : 0);
        for (uint32_t v = 0; v < 4; v++) {
            const GameAddr vp = race::viewport_address(v);
            EXPECT_EQ(rdram.r8(vp, race::game_viewport::enabled), v == 0 || four ? 1 : 0) << v;
            EXPECT_EQ(rdram.r8(race::camera_address(v), race::race_camera::active), v == 0 || four ? 1 : 0) << v;
        }
        if (four) {
            EXPECT_EQ(rdram.s16(race::game_viewport::clip_left.address(race::viewport_address(3))), 161);
        } else {
            // A single viewport is 208 lines high here, against 176 for the title demo's
            // letterbox.
            EXPECT_EQ(clip_height(0), 208);
        }
        run(d, 20);
        ASSERT_EQ(demo_state(d), dv::updateMainMenuDemoRaceIntro);
        // Taking the difference leaves out the submissions of the set-up and the delay. Over 20
        // update frames a skip of one frame gives 10 submissions, no skip gives 20.
        const int before = g_submissions;
        run(d, 20);
        EXPECT_EQ(g_submissions - before, four ? 10 : 20);
    }));
}
INSTANTIATE_TEST_SUITE_P(Entries, MenuDemoTest, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<uint8_t>& i) { return "entry" + std::to_string(i.param); });

// Mended: an entry whose course or characters lie past their tables (a
// changed cartridge's) is refused where it is read: course 0 and character 0
// stand in, each said once; the game loaded the ranges past the tables.
TEST_F(DemoTest, MainMenuDemoRefusesACourseOrCharacterPastItsTable) {
    drimzel::log::Capture log;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        start(d, dv::initMainMenuDemoRaceIntro, [&] {
            rdram.w8(dm::demo_race_index.address(), 0);
            const GameAddr entry = dm::demo_race_address(0);
            rdram.w8(entry, dm::demo_race::course, 0x7F);
            // All four are past the 6 characters. 0x80 and 0xFF would be negative as signed bytes,
            // so a signed comparison against the upper end alone would let them through.
            const uint8_t past[4] = {0x40, 0x7F, 0x80, 0xFF};
            for (uint32_t i = 0; i < 4; i++) rdram.w8(dm::demo_race::characters[i].address(entry), past[i]);
        });
        EXPECT_EQ(rdram.s16(race::course_id.address()), 0);
        for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(racer_byte(i, 0x10), 0) << i;
    }));
    std::vector<std::string> refused;
    for (const auto& l : log.lines())
        if (l.text.find("initMainMenuDemoRaceIntro") != std::string::npos) refused.push_back(l.text);
    // Two lines for five bad values: one for the course and one for the characters, which names
    // only the first, 0x40.
    ASSERT_EQ(refused.size(), 2u) << log.text();
    EXPECT_TRUE(log.contains("initMainMenuDemoRaceIntro: course index 0x7F from the cartridge's data is past its 10 "
                             "entries; course 0 stands in"))
        << log.text();
    EXPECT_TRUE(log.contains("initMainMenuDemoRaceIntro: character index 0x40 from the cartridge's data is past its 6 "
                             "entries; character 0 stands in"))
        << log.text();
}

// 900 frames, then the time-out fade (step 4, music stop 120 once); Start
// (step 16, stop 30) only while no fade runs; the next demo of the table,
// 4 wrapping to 0.
TEST_F(DemoTest, MainMenuDemoTimesOutAndTakesTheNextEntry) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        start(d, dv::initMainMenuDemoRaceIntro, [&] { rdram.w8(dm::demo_race_index.address(), 4); });
        const int first = d.frames_run() + 1;
        run(d, 20);
        EXPECT_EQ(demo_state(d), dv::updateMainMenuDemoRaceIntro);
        run(d, 16);
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha.address()), 0);
        const int update_one = first + 20;
        // With the 16 frames above this makes 900 update frames, the last on which no fade runs.
        // The step is the flow's local 1 here, while the title demo keeps its own in
        // dm::fade_step.
        run(d, 900 - 16);
        EXPECT_EQ(local(d, 1), 0);
        run(d);
        EXPECT_EQ(local(d, 1), 4);
        EXPECT_EQ(requests(update_one + 900, update_one + 900), (std::vector<std::string>{"stop 120"}));
        const int f = press(d, 0x1000);
        // Start during the time-out fade neither raises the step to 16 nor asks for a second music
        // stop.
        EXPECT_EQ(local(d, 1), 4);
        EXPECT_TRUE(requests(f - 1, f).empty());
        // At 4 a frame the fade needs 64 frames to reach 255, so 80 leaves some to spare.
        ASSERT_TRUE(d.run_until([&] { return !d.group(group::sub_flow); }, 80));
        EXPECT_EQ(rdram.r8(dm::demo_race_index.address()), 0);
        // Looks at every update frame at once: unlike the title demo, which repeats its stop on
        // each frame of the fade, this one asks once.
        EXPECT_EQ(requests(update_one, d.frames_run()), (std::vector<std::string>{"stop 120"}));
    }));
}

// Leaving by Start moves the table on just as the time-out does, from entry 1 to entry 2, and a
// second Start during the fade requests nothing.
TEST_F(DemoTest, MainMenuDemoStartFadesOutOnce) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        start(d, dv::initMainMenuDemoRaceIntro, [&] { rdram.w8(dm::demo_race_index.address(), 1); });
        run(d, 20);
        const int f1 = press(d, 0x1000);
        EXPECT_EQ(local(d, 1), 16);
        EXPECT_EQ(requests(f1, f1), (std::vector<std::string>{"stop 30"}));
        const int f2 = press(d, 0x1000);
        EXPECT_TRUE(requests(f2, f2).empty());
        ASSERT_TRUE(d.run_until([&] { return !d.group(group::sub_flow); }, 40));
        EXPECT_EQ(rdram.r8(dm::demo_race_index.address()), 2);
    }));
}

} // namespace
