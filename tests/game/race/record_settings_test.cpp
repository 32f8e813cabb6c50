// The record settings flow (the lap-count screen) on whole game frames from
// a synthetic ROM with the course table's default lap counts and the
// screen's assets planted: when the screen shows, the slots it loads in
// their order, the inputs at the limits and during the fade, and the wait
// for both render tasks before its assets are freed.
#include <algorithm>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/mode_select.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_menus.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
using testkit::SoundRequest;
namespace race = drimzel::race;
namespace rv = drimzel::race::vram;
namespace mv = drimzel::menus::vram;
namespace fr = drimzel::frame;
namespace ct = drimzel::callback_tasks;
namespace snd = drimzel::sound;
using Bytes = std::vector<uint8_t>;

// Default lap counts of the planted course table, by course id.
constexpr uint16_t default_laps[10] = {3, 9, 1, 5, 2, 3, 4, 6, 7, 8};

struct Range {
    int32_t slot;
    uint32_t start, end;
};
// The screen's assets as the flow lists them, the course's picture by id.
const Range shared_assets[] = {{41, 0x593D10u, 0x598A70u},
                               {42, 0x60F1A0u, 0x60F990u},
                               {38, 0x59DFE0u, 0x59E7F0u},
                               {40, 0x1F1A90u, 0x1F2220u},
                               {28, 0x1E74E0u, 0x1EC0F0u}};
const Range course_pictures[] = {
    {29, 0x1EC0F0u, 0x1EC4A0u}, {29, 0x1EC4A0u, 0x1EC810u}, {29, 0x1EC810u, 0x1ECD00u}, {29, 0x1ECD00u, 0x1ED910u},
    {29, 0x1ED910u, 0x1EDC80u}, {29, 0x1EDC80u, 0x1EE060u}, {29, 0x1EE060u, 0x1EEEA0u}, {29, 0, 0},
    {29, 0x1EEEA0u, 0x1EF1D0u}, {29, 0x1EF1D0u, 0x1EF530u}};

// A content that tells every range apart: a sprite table (the panel draws
// from slots 28, 29, 40 and 42) whose first word, which the drawers do not
// read, is the range's start.
Bytes planted(uint32_t start) {
    // The title's sprites 93 and 94 are slot 28's; the other ranges are small.
    Bytes b = testkit::sprite_table_asset(start == 0x1E74E0u ? 100 : 16);
    for (int i = 0; i < 4; i++) b[(size_t)i] = (uint8_t)(start >> (24 - 8 * i));
    return b;
}
Bytes content_of(uint32_t start) {
    const Bytes b = planted(start);
    return Bytes(b.begin(), b.begin() + 96);
}

testkit::synthetic_rom lap_screen_rom() {
    testkit::synthetic_rom rom = testkit::road_rom();
    for (uint32_t c = 0; c < 10; c++)
        rom.plant_u16(drimzel::courses::course_race_info_address(c) +
                          drimzel::courses::race_course_info::default_lap_count.offset(),
                      default_laps[c]);
    for (const Range& r : shared_assets) rom.plant_asset(r.start, r.end, planted(r.start));
    for (const Range& r : course_pictures)
        if (r.end != 0) rom.plant_asset(r.start, r.end, planted(r.start));
    // The panel's texts: its title and a one-glyph script for every lap count.
    constexpr uint32_t digit_script = 0x800D5000u;
    rom.plant(digit_script, {0x00, 0x01, 0xFF, 0xFF});
    rom.plant(drimzel::menus::lap_panel::panel_text, {0x00, 0x02, 0xFF, 0xFF});
    for (uint32_t laps = 0; laps <= 9; laps++)
        rom.plant(drimzel::menus::lap_panel::lap_scripts + 4 * laps,
                  {(uint8_t)(digit_script >> 24), (uint8_t)(digit_script >> 16), (uint8_t)(digit_script >> 8),
                   (uint8_t)digit_script});
    return rom;
}

std::vector<int32_t> g_loaded_slots;
void loadCompressedRomAssetLogged(uint8_t* rdram, recomp_context* ctx) {
    g_loaded_slots.push_back((int32_t)ctx->r6);
    loadCompressedRomAsset(rdram, ctx); // the real load from the synthetic ROM
}

uint16_t g_buttons_frame[4096];

class RecordSettingsTest : public testkit::FrameDriverTest {
protected:
    RecordSettingsTest() {
        g_loaded_slots.clear();
        std::fill(std::begin(g_buttons_frame), std::end(g_buttons_frame), 0);
        testkit::fake(loadCompressedRomAsset, loadCompressedRomAssetLogged);
    }

    // Group 2 alone at initRaceRecordSettingsFlow before a race of the given
    // kind; the previous flow left the screen black. Returns the frame in
    // which the flow's first state runs.
    int enter(FrameDriver& d, int16_t course, uint8_t players, uint8_t mode, uint8_t option) {
        recomp::set(rdram, race::course_id, course);
        recomp::set(rdram, race::player_count, players);
        recomp::set(rdram, race::game_mode, mode);
        recomp::set(rdram, drimzel::menus::lap_count_option, option);
        recomp::set(rdram, race::lap_count, (uint16_t)77);
        recomp::set(rdram, race::flow_result_word, 0x55u);
        recomp::set(rdram, fr::menu_fade_alpha, 255);
        d.start_flow(race::group::router, rv::initRaceRecordSettingsFlow);
        g_loaded_slots.clear();
        return d.frames_run() + 1;
    }
    GameAddr state(FrameDriver& d) { return d.group(race::group::router).value_or(testkit::GroupTask{}).state; }
    Bytes slot_bytes(FrameDriver& d, int32_t slot, size_t n) {
        const int16_t handle = recomp::mem_h(rdram, drimzel::assets::slot_address(slot));
        return rdram.read_bytes((GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle), n);
    }
    void boot(FrameDriver& d) {
        d.set_pads([](uint32_t port, int frame) { return port == 0 ? g_buttons_frame[frame & 4095] : (uint16_t)0; });
        d.boot(lap_screen_rom());
    }
};

// The screen shows only before a race (mode 0) of two or more players with
// the settings option on; in every case the lap count is the course's
// default.
TEST_F(RecordSettingsTest, ShowsOnlyBeforeAMultiplayerRaceWithTheOptionOn) {
    struct Case {
        int16_t course;
        uint8_t players, mode, option;
        bool screen;
    };
    const Case cases[] = {{3, 2, 0, 1, true},  {1, 4, 0, 0xFF, true}, {3, 1, 0, 1, false},
                          {4, 2, 1, 1, false}, {5, 2, 2, 1, false},   {6, 3, 0, 0, false}};
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        boot(d);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "course " << c.course << ", " << (int)c.players << " players, mode "
                                            << (int)c.mode << ", option " << (int)c.option);
            enter(d, c.course, c.players, c.mode, c.option);
            d.run();
            EXPECT_EQ(recomp::get(rdram, race::lap_count), default_laps[c.course]);
            EXPECT_EQ(state(d), c.screen ? rv::updateRaceRecordSettingsFlow : rv::initRaceSceneFlow);
            EXPECT_EQ(g_loaded_slots.empty(), !c.screen);
            EXPECT_EQ(recomp::get(rdram, race::flow_result_word), c.screen ? 0u : 0x55u);
        }
    }));
}

// The slots load in the listed order with the ranges' contents; course 7 has
// no picture, so nothing goes into slot 29. The panel and the icon actor are
// created and the lap screen's music requested.
TEST_F(RecordSettingsTest, LoadsTheScreensAssetsInOrder) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        boot(d);
        for (int16_t course : {3, 7, 9}) {
            SCOPED_TRACE(course);
            d.call(releaseMenuAssetHandles);
            recomp::set(rdram, snd::requested_music_bank, -1);
            recomp::set(rdram, fr::render_skip_frames, 3);
            enter(d, course, 2, 0, 1);
            d.run();
            const std::vector<int32_t> order =
                course == 7 ? std::vector<int32_t>{41, 42, 38, 40, 28} : std::vector<int32_t>{41, 42, 38, 40, 29, 28};
            EXPECT_EQ(g_loaded_slots, order);
            for (const Range& r : shared_assets) EXPECT_EQ(slot_bytes(d, r.slot, 96), content_of(r.start)) << r.slot;
            if (course == 7) {
                EXPECT_EQ(recomp::mem_h(rdram, drimzel::assets::slot_address(29)), -1);
            } else {
                EXPECT_EQ(slot_bytes(d, 29, 96), content_of(course_pictures[course].start));
            }
            EXPECT_EQ(recomp::get(rdram, fr::render_skip_frames), 0);
            EXPECT_EQ(recomp::get(rdram, snd::music_command), snd::music_start);
            EXPECT_EQ(recomp::get(rdram, snd::music_command_arg), 7);

            // The callback tasks: the panel (user id 0) before the icon actor.
            std::vector<std::pair<GameAddr, uint16_t>> tasks;
            for (GameAddr t = recomp::get(rdram, ct::list_head, ct::task::next); t != 0;
                 t = recomp::get(rdram, t, ct::task::next))
                tasks.emplace_back(recomp::get(rdram, t, ct::task::function),
                                   recomp::get(rdram, t, ct::task::priority));
            EXPECT_EQ(tasks, (std::vector<std::pair<GameAddr, uint16_t>>{{mv::initRaceRecordSettingsPanel, 100},
                                                                         {mv::initMenuIconTilemapSpriteActor, 94}}));
        }
    }));
}

// Input from the 16th frame of fading in (255 down by 16 a frame): down and
// up in that order, each with the value-change sound unless at its limit,
// A or Start confirming with the confirm sound and the music stopped.
TEST_F(RecordSettingsTest, TakesInputOnceFadedInAndStopsAtTheLimits) {
    constexpr uint16_t down = 0x0400, up = 0x0800, a = 0x8000, start = 0x1000;
    struct Case {
        const char* what;
        int16_t course; // its default lap count is the start
        int offset;     // the frame of the screen's state that sees the press (1: the first)
        uint16_t buttons;
        uint16_t laps;
        std::vector<SoundRequest> sounds;
        GameAddr next;
    };
    const SoundRequest change{25, 50}, confirm{24, 50};
    const Case cases[] = {
        {"down", 3, 16, down, 6, {change}, rv::updateRaceRecordSettingsFlow},
        {"up", 3, 16, up, 4, {change}, rv::updateRaceRecordSettingsFlow},
        {"down at 9", 1, 16, down, 9, {}, rv::updateRaceRecordSettingsFlow},
        {"up at 9", 1, 16, up, 8, {change}, rv::updateRaceRecordSettingsFlow},
        {"up at 1", 2, 16, up, 1, {}, rv::updateRaceRecordSettingsFlow},
        {"down at 1", 2, 16, down, 2, {change}, rv::updateRaceRecordSettingsFlow},
        {"up and down together", 3, 16, up | down, 5, {change, change}, rv::updateRaceRecordSettingsFlow},
        {"up and down together at 9", 1, 16, up | down, 8, {change}, rv::updateRaceRecordSettingsFlow},
        {"during the fade", 3, 15, down | a, 5, {}, rv::updateRaceRecordSettingsFlow},
        {"A", 3, 16, a, 5, {confirm}, rv::fadeOutRaceRecordSettingsFlow},
        {"Start with down", 3, 16, start | down, 6, {change, confirm}, rv::fadeOutRaceRecordSettingsFlow},
    };
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        boot(d);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            recomp::set(rdram, snd::effect_read_index, recomp::get(rdram, snd::effect_write_index));
            recomp::set(rdram, snd::music_command, 0);
            recomp::set(rdram, snd::requested_music_bank, -1);
            const int first = enter(d, c.course, 2, 0, 1);
            const int press = first + c.offset;
            g_buttons_frame[press & 4095] = c.buttons;
            d.run(c.offset + 2);
            g_buttons_frame[press & 4095] = 0;
            EXPECT_EQ(recomp::get(rdram, race::lap_count), c.laps);
            EXPECT_EQ(d.sounds(), c.sounds);
            EXPECT_EQ(state(d), c.next);
            const bool confirmed = c.next == rv::fadeOutRaceRecordSettingsFlow;
            EXPECT_EQ(recomp::get(rdram, race::flow_result_word), confirmed ? 1u : 0u);
            EXPECT_EQ(recomp::get(rdram, snd::music_command), confirmed ? snd::music_stop : snd::music_start);
            if (confirmed) {
                EXPECT_EQ(recomp::get(rdram, snd::music_command_arg), 60);
            }
        }
    }));
}

// After the confirm the screen fades out in 16 frames from 0, sets the render
// hold, and frees its assets only once both render tasks are idle.
TEST_F(RecordSettingsTest, WaitsForBothRenderTasksBeforeFreeingItsAssets) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        boot(d);
        const int first = enter(d, 3, 2, 0, 1);
        g_buttons_frame[(first + 16) & 4095] = 0x8000;
        d.run(17);
        ASSERT_EQ(state(d), rv::fadeOutRaceRecordSettingsFlow);
        ASSERT_EQ(recomp::get(rdram, fr::menu_fade_alpha), 0);

        // From here the render tasks stay in flight until released.
        uint32_t release = 0;
        d.set_render_script([&](int) { return release; });
        for (int k = 1; k <= 15; k++) {
            d.run();
            EXPECT_EQ(recomp::get(rdram, fr::menu_fade_alpha), 16 * k);
            EXPECT_EQ(state(d), rv::fadeOutRaceRecordSettingsFlow);
        }
        // The last render task submitted (in the first frame of the fade,
        // the other task being still free then) draws the black fade at 16.
        const std::vector<std::string>& list = d.display_list();
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const std::string& c) {
            return c.starts_with("PRIM ") && c.ends_with(" r=0 g=0 b=0 a=16");
        }));
        d.run();
        EXPECT_EQ(recomp::get(rdram, fr::menu_fade_alpha), 255);
        EXPECT_EQ(recomp::get(rdram, fr::render_hold), 1);
        EXPECT_EQ(state(d), rv::closeRaceRecordSettingsFlow);
        ASSERT_EQ(d.render_tasks_in_flight(), 2u);

        d.run(3);
        EXPECT_EQ(state(d), rv::closeRaceRecordSettingsFlow);
        release = 1;
        d.run();
        EXPECT_EQ(recomp::get(rdram, fr::free_render_task_count), 1);
        EXPECT_EQ(state(d), rv::closeRaceRecordSettingsFlow);
        EXPECT_NE(recomp::mem_h(rdram, drimzel::assets::slot_address(41)), -1);
        EXPECT_EQ(recomp::get(rdram, fr::render_hold), 1);

        recomp::set(rdram, fr::render_skip_frames, 2);
        d.run();
        EXPECT_EQ(state(d), rv::initRaceSceneFlow);
        EXPECT_EQ(recomp::get(rdram, fr::render_hold), 0);
        EXPECT_EQ(recomp::get(rdram, fr::render_skip_frames), 0);
        for (int32_t slot : {28, 29, 38, 40, 41, 42})
            EXPECT_EQ(recomp::mem_h(rdram, drimzel::assets::slot_address(slot)), -1) << slot;
    }));
}

} // namespace
