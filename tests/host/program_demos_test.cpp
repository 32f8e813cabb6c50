// The program's roads through the races that play by themselves and the
// race's pause and replay on the test cartridge, each a run of its own (so
// CTest plays them side by side): the title demo watched to its end and the
// main menu left alone into its demo races, the four-viewport one and a
// one-viewport one; the pause menu's continue, restart and quit; a time
// trial, its ghost replay and a second time trial against the ghost it
// stored. Each in the program road's form (an input script of stages, each
// stage's frame captured, compared whole with the CPU reference and
// photographed in the window, tests/host/program_road_run.hpp), ending with
// status 0 and nothing logged amiss.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "game/courses/course_model.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/attract_demos.hpp"
#include "game/race/camera_modes.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/road_demos.hpp"

namespace {

using namespace program_road_run;
using program_road::Stage;

// A road's run: its stages' script, captures and photographs, and what
// every road ends with.
class DemosRoad : public RoadRun {
protected:
    // Plays the stages and quits at `quit`: status 0, nothing on standard
    // error but the known lines, no error logged, no validation message;
    // each stage's frame shows its flow states, the reference's picture and
    // the window's. The captured memory of each stage, by its index.
    std::vector<Snapshot> play(std::span<const Stage> stages, uint32_t quit) {
        set_up(native_settings, stages, {}, quit, 1280, 720);
        std::vector<StagePhoto> photos;
        const Result r = run(args, out / "work", env, std::chrono::seconds(900),
                             photographer(out / "frames", display->name(), stages, photos));
        write_text(out / "stderr.txt", r.err);
        std::vector<Snapshot> memories;
        expect_ended_cleanly(r, quit);
        for (std::size_t i = 0; i < stages.size(); i++) {
            const Stage& stage = stages[i];
            SCOPED_TRACE(stage.name);
            const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
            memories.emplace_back(base.string() + ".rdram");
            if (!memories.back().valid()) {
                ADD_FAILURE() << "frame " << stage.capture << " was not captured";
                continue;
            }
            EXPECT_EQ(joined(memories.back().flow_states(flow_names())), joined(stage.states));
            expect_picture(stage, r.err);
            expect_window(stage, photos[i]);
        }
        return memories;
    }
};

// The halfwords the four-viewport demo's fade-out waits on: racer 0's
// mode, viewport 0's dim alpha and the screen's fade.
static_assert(drimzel::racers::race_player::mode.address(drimzel::racers::racer_address(0)) == 0x80122080u &&
                  drimzel::race::game_viewport::dim_alpha.address(drimzel::race::viewport_address(0)) == 0x801124B8u &&
                  drimzel::frame::menu_fade_alpha.address() == 0x800DEF14u,
              "the fade-out's waits name racer 0's mode, viewport 0's dim alpha and the fade");

// Camera 0's mode, the halfword a stage waits on to see a camera cut.
constexpr uint32_t camera_0_mode = drimzel::race::race_camera::mode.address(drimzel::race::camera_address(0));
static_assert(camera_0_mode == 0x801121E2u, "the title demo's cut waits name camera 0's mode");

// The title demo from the boot, left alone: its letterbox open on the
// follow camera, then its two cuts (the chase, the fixed-position follow),
// to its time-out fade and the main menu. The main menu left alone for its
// 1200 frames opens the main menu demo of entry 0, in four viewports, which
// ends by itself into the main menu; that, left alone, opens the title demo
// again (skipped with Start), and the main menu after it the next demo
// entry, in one viewport (left with Start).
const Stage demos_road[] = {
    {"the title demo, the letterbox open",
     "59 wait updateTitleDemoRaceIntro\n",
     90,
     {"3:initMainMenu", "4:updateTitleDemoRaceIntro"}},
    {"the title demo's chase camera",
     "100 wait 801121E2=0005\n",
     130,
     {"3:initMainMenu", "4:updateTitleDemoRaceIntro"}},
    {"the title demo's fixed camera",
     "140 wait 801121E2=0003\n",
     170,
     {"3:initMainMenu", "4:updateTitleDemoRaceIntro"}},
    {"the main menu after the title demo", "180 wait updateMainMenu\n", 240, {"3:updateMainMenu"}},
    // Four racers in four viewports, every one of them moving, some two
    // and a half game frames a frame drawn: the window may show the
    // captured frame or one of the seven after it. The demo times out by
    // game frames, which a loaded machine runs more of a frame drawn: the
    // capture waits for racer 0 on surface 32 (its surface index, the
    // halfword at 0x80122282), some three fifths into the demo, which
    // times out as the racer nears surface 56, the finish.
    {"the main menu demo in four viewports",
     "250 wait updateMainMenuDemoRaceIntro\n251 wait 80122282>=0020\n",
     253,
     {"3:initMainMenu", "4:updateMainMenuDemoRaceIntro"},
     "",
     8},
    // The demo's time-out fade to white, while racer 0 rides the lap ride
    // at the end of his first lap (his course section 56): the last 60
    // frames of the ride's climb cover his viewport, the top-left one, in
    // black, so the fade over it is a flat grey while the other three show
    // the course under it. The capture waits for the ride (racer 0's mode,
    // the halfword at 0x80122080, 7), its cover at full strength (viewport
    // 0's dim alpha, 0x801124B8, 255) and the fade a third of the way
    // (0x800DEF14).
    {"the four-viewport demo's fade-out, racer 0 on the lap ride",
     "262 wait updateMainMenuDemoRaceIntro\n",
     268,
     {"3:initMainMenu", "4:updateMainMenuDemoRaceIntro"},
     "263 wait 80122080=0007\n264 wait 801124B8=00FF\n265 wait 800DEF14>=0050\n",
     8},
    {"the main menu after the four-viewport demo", "410 wait updateMainMenu\n", 470, {"3:updateMainMenu"}},
    // Its racer 0 on surface 8, left with Start before it times out.
    {"the main menu demo in one viewport",
     "480 wait updateTitleDemoRaceIntro\n540 1 START\n550 1 -\n551 wait updateMainMenu\n"
     "552 wait updateMainMenuDemoRaceIntro\n553 wait 80122282>=0008\n",
     555,
     {"3:initMainMenu", "4:updateMainMenuDemoRaceIntro"}},
    {"the main menu after the one-viewport demo",
     "565 1 START\n575 1 -\n576 wait updateMainMenu\n",
     635,
     {"3:updateMainMenu"}},
};
constexpr uint32_t demos_quit = 645;

// Viewport `v`'s clip rectangle in a captured frame's memory.
struct ClipRect {
    int left, right, top, bottom;
};
ClipRect clip_of(const Snapshot& memory, uint32_t v) {
    namespace gv = drimzel::race;
    const uint32_t vp = gv::viewport_address(v);
    const auto bound = [&](auto field) { return (int)(int16_t)memory.r16(field.address(vp)); };
    return {bound(gv::game_viewport::clip_left), bound(gv::game_viewport::clip_right),
            bound(gv::game_viewport::clip_top), bound(gv::game_viewport::clip_bottom)};
}

// The colours of a captured frame's picture inside viewport `v`'s clip
// rectangle, one pixel in from its edges: how many differ, the share of
// the commonest, and its grey level (-1 when it is not a grey).
struct ViewportColours {
    std::size_t distinct = 0;
    double commonest = 0;
    int grey = -1;
};
ViewportColours viewport_colours(const fs::path& png, const Snapshot& memory, uint32_t v) {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ViewportColours c;
    if (!frame_reference::read_png(png.string(), rgba, w, h) || w != 320 || h != 240) return c;
    const ClipRect clip = clip_of(memory, v);
    std::map<uint32_t, std::size_t> seen;
    std::size_t all = 0;
    for (int y = clip.top + 1; y < clip.bottom - 1; y++)
        for (int x = clip.left + 1; x < clip.right - 1; x++) {
            const uint8_t* p = &rgba[4 * (y * w + x)];
            seen[uint32_t(p[0]) << 16 | p[1] << 8 | p[2]]++;
            all++;
        }
    if (all == 0) return c;
    const auto most =
        std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    c.distinct = seen.size();
    c.commonest = double(most->second) / double(all);
    const uint32_t rgb = most->first;
    if ((rgb >> 16) == (rgb & 0xFF) && ((rgb >> 8) & 0xFF) == (rgb & 0xFF)) c.grey = int(rgb & 0xFF);
    return c;
}

// The alpha of the last primitive colour a captured frame's own list sets
// (the screen fade's, drawn over everything; 0 when none is set): the
// game may have stepped the fade in memory again before the renderer
// walked the list.
uint32_t fade_drawn(const Snapshot& memory, const frame_reference::Task& task) {
    namespace gbi = drimzel::gbi;
    uint32_t alpha = 0;
    for (uint32_t a = task.display_list; a < task.display_list + 0x10000; a += 8) {
        const gbi::Command c{memory.r32(a), memory.r32(a + 4)};
        if (gbi::opcode(c) == gbi::op::end_display_list) break;
        if (gbi::opcode(c) == gbi::op::set_prim_color) alpha = c.w1 & 0xFF;
    }
    return alpha;
}

TEST_F(DemosRoad, TheTitleDemoAndTheMainMenuDemosPlayByThemselves) {
    const std::vector<Snapshot> memories = play(demos_road, demos_quit);
    ASSERT_EQ(memories.size(), std::size(demos_road));
    namespace dm = drimzel::menus::demos;
    // The fade-out over the lap ride: racer 0 on the ride with his view
    // covered, the fade white; his viewport one flat grey, as light as the
    // fade is strong (white over black, within two 5-bit steps: the blend
    // and the framebuffer each round), the other three the course under
    // the fade.
    if (const Snapshot& m = memories[5]; m.valid()) {
        SCOPED_TRACE(demos_road[5].name);
        namespace rp = drimzel::racers;
        const uint32_t racer = rp::racer_address(0);
        EXPECT_EQ(m.r16(rp::race_player::mode.address(racer)), 7u) << "the lap ride";
        EXPECT_NE(m.r32(rp::race_player::state_flags.address(racer)) & rp::state_flag::viewport_fade, 0u)
            << "the view covered";
        EXPECT_EQ(m.r16(drimzel::race::game_viewport::dim_alpha.address(drimzel::race::viewport_address(0))), 255u);
        EXPECT_EQ(m.r8(drimzel::frame::menu_fade_white.address()), 1u) << "the fade to white";
        const fs::path base = out / "frames" / ("frame-" + std::to_string(demos_road[5].capture));
        const fs::path png = base.string() + ".png";
        const int fade = (int)fade_drawn(m, frame_reference::read_task(base.string() + ".txt"));
        EXPECT_GE(fade, 0x50);
        EXPECT_LT(fade, 0xFF);
        // The HUD's full-screen layer draws over the cover (its markers at
        // the viewports' meeting point); the rest of the viewport is one
        // grey.
        const ViewportColours covered = viewport_colours(png, m, 0);
        EXPECT_GE(covered.commonest, 0.99) << "viewport 0 is one colour";
        EXPECT_NEAR(covered.grey, fade, 16) << "the grey of the fade's strength (-1: not a grey)";
        for (uint32_t v = 1; v < 4; v++)
            EXPECT_GE(viewport_colours(png, m, v).distinct, 64u) << "viewport " << v << " shows the course";
    }
    // The two main menu demos: entry 0 in four viewports, entry 1 in one.
    for (const auto& [stage, entry, viewports] : {std::tuple{4u, testkit::road_four_viewport_demo, 4u}, {7u, 1u, 1u}}) {
        SCOPED_TRACE(demos_road[stage].name);
        const Snapshot& m = memories[stage];
        if (!m.valid()) continue;
        EXPECT_EQ(m.r8(dm::demo_race_index.address()), entry);
        EXPECT_EQ(m.r8(drimzel::race::player_count.address()), 4u) << "all four racers take part";
        uint32_t active = 0;
        for (uint32_t v = 0; v < 4; v++)
            active += m.r8(drimzel::race::race_camera::active.address(drimzel::race::camera_address(v))) != 0;
        EXPECT_EQ(active, viewports) << "the cameras in use";
    }
}

// The one-player race of the program road (its stages from the title to
// mid-race), then the pause menu: opened with Start, continued; opened
// again, Down twice to restart, the race again from its countdown; opened
// once more, Down to quit, into the split-screen select.
const Stage pause_road[] = {
    program_road::road[0],
    program_road::road[1],
    program_road::road[2],
    program_road::road[3],
    program_road::road[4],
    {"the pause menu", "1600 1 START\n1606 1 -\n1607 wait 80121B56=0100\n", 1630, {"2:updateRaceGameplayFlow"}},
    {"the race after continue",
     "1640 1 START\n1646 1 - 0 1\n1647 wait 80121B56=0000\n",
     1680,
     {"2:updateRaceGameplayFlow"}},
    {"the pause menu on restart",
     "1700 1 START\n1706 1 -\n1707 wait 80121B56=0100\n1720 1 DOWN\n1726 1 -\n1740 1 DOWN\n1746 1 -\n"
     "1747 wait 80121B56=0102\n",
     1770,
     {"2:updateRaceGameplayFlow"}},
    {"the restarted race",
     "1780 1 START\n1786 1 -\n1787 wait startRaceGameplayFlow\n1788 1 A 0 1\n1789 wait updateRaceGameplayFlow\n"
     "1790 1 - 0 1\n",
     1850,
     {"2:updateRaceGameplayFlow"}},
    {"the pause menu on quit",
     "1870 1 START\n1876 1 -\n1877 wait 80121B56=0100\n1890 1 DOWN\n1896 1 -\n1897 wait 80121B56=0101\n",
     1920,
     {"2:updateRaceGameplayFlow"}},
    {"the split-screen select after the quit",
     "1930 1 START\n1936 1 -\n1937 wait updateRaceSplitscreenSelectMenu\n",
     2000,
     {"2:handleRaceSplitscreenSelectFlow", "4:updateRaceSplitscreenSelectMenu"}},
};
constexpr uint32_t pause_quit = 2010;
static_assert(drimzel::race::game_mode.address() == 0x800EC9C2u, "the time trial's Down waits name the option byte");
static_assert(drimzel::race::pause_flag.address() == 0x80121B56u &&
                  drimzel::race::pause_cursor.address() == 0x80121B57u,
              "the pause road's waits name the pause flag and its cursor");

// How many of the pixels of the pause menu's item `item` (a 64 x 8 sprite
// at (-28, 10 item) from the screen's centre) show the cursor's palette
// (yellow: red full, blue low) and how many the other items' (grey-blue:
// blue well above red), in a captured frame's picture.
struct ItemLook {
    uint32_t cursor = 0, other = 0;
};
ItemLook pause_item_look(const fs::path& png, uint32_t item) {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ItemLook look;
    if (!frame_reference::read_png(png.string(), rgba, w, h) || w != 320 || h != 240) return look;
    namespace sc = drimzel::race::scene;
    const uint32_t left = 160 + sc::pause_item_x, top = 120 + sc::pause_item_y + sc::pause_item_spacing * item;
    for (uint32_t y = top; y < top + 8; y++)
        for (uint32_t x = left; x < left + 64; x++) {
            const uint8_t* p = &rgba[4 * (y * w + x)];
            look.cursor += p[0] >= 240 && p[2] <= 40;
            look.other += p[2] >= p[0] + 40;
        }
    return look;
}

TEST_F(DemosRoad, ThePauseMenuContinuesRestartsAndQuits) {
    const std::vector<Snapshot> memories = play(pause_road, pause_quit);
    ASSERT_EQ(memories.size(), std::size(pause_road));
    // The menu over the frozen race: its three items, the cursor's in its
    // own palette (on continue, then on restart and on quit).
    for (const auto& [stage, cursor] : {std::pair{5u, 0u}, {7u, 2u}, {9u, 1u}}) {
        SCOPED_TRACE(pause_road[stage].name);
        const fs::path png = out / "frames" / ("frame-" + std::to_string(pause_road[stage].capture) + ".png");
        for (uint32_t item = 0; item < 3; item++) {
            const ItemLook look = pause_item_look(png, item);
            std::printf("%s: item %u, %u pixels in the cursor's palette, %u in the items'\n", pause_road[stage].name,
                        item, look.cursor, look.other);
            EXPECT_GE(item == cursor ? look.cursor : look.other, 64u * 8 * 9 / 10) << "item " << item;
        }
        if (memories[stage].valid()) {
            EXPECT_EQ(memories[stage].r8(drimzel::race::pause_flag.address()), 1u);
            EXPECT_EQ(memories[stage].r8(drimzel::race::pause_cursor.address()), cursor);
        }
    }
    // Continued and restarted: the race runs unpaused.
    for (uint32_t stage : {6u, 8u})
        if (memories[stage].valid()) {
            EXPECT_EQ(memories[stage].r8(drimzel::race::pause_flag.address()), 0u);
        }
}

// The course select's stage of the program road with the split-screen
// select's third option (the time trial, Down twice) in place of the race,
// each Down waited for by the option it chose (GameSessionOptions' first
// byte; the byte after it holds 0), a Down held two frames: a loaded
// machine runs several game frames a frame drawn, and the screen repeats a
// press held eleven.
std::string time_trial_setup() {
    std::string s = program_road::road[3].input;
    const std::string race = "1174 1 A\n";
    const std::size_t at = s.find(race);
    if (at != std::string::npos)
        s.insert(at, "1140 1 DOWN\n1142 1 -\n1143 wait 800EC9C2=0100\n1156 1 DOWN\n1158 1 -\n"
                     "1159 wait 800EC9C2=0200\n");
    return s;
}
const std::string time_trial_course_select = time_trial_setup();

// A time trial on course 0, its results and course stats, the ghost replay
// of the run to its end, the split-screen select again, and a second time
// trial on the course, raced against the ghost the first one stored.
const Stage ghost_road[] = {
    program_road::road[0],
    program_road::road[1],
    program_road::road[2],
    {"the time trial's course select",
     time_trial_course_select.c_str(),
     1480,
     {"2:handleMultiplayerCourseSelectFlow", "4:updateMultiplayerCourseSelectMenu"}},
    program_road::road[4],
    {"the time trial's results",
     "1974 wait updateRaceResultsMusicFlow\n1975 1 -\n",
     2100,
     {"2:updateRaceResultsMusicFlow"}},
    // The replay's first segment: its camera stands on the slope ten rows
    // below the run's first captured point (the grid entry's eye, x 80.0:
    // the halfword 0x0050 at 0x80121B40) and looks up the run at the racer
    // riding down toward it (his course section, 0x80122282, 4 or more),
    // the run rising into the picture's upper half, the sky above it.
    {"the ghost replay",
     "2176 1 A\n2186 1 -\n2187 wait updateRaceGhostReplayFlow\n",
     2191,
     {"2:updateRaceGhostReplayFlow"},
     "2188 wait 80121B40=0050\n2189 wait 80122282>=0004\n"},
    // The replay ends by itself after the run's three captured points.
    {"the split-screen select after the replay",
     "2310 wait updateRaceSplitscreenSelectMenu\n",
     2400,
     {"2:handleRaceSplitscreenSelectFlow", "4:updateRaceSplitscreenSelectMenu"}},
    // The time trial again (the split-screen select keeps its option), on
    // course 0, into its race, captured once the player has ridden a few
    // surfaces.
    {"the second time trial, against the ghost",
     "2420 1 A\n2430 1 -\n2431 wait updateCharacterSelectCourseMenu\n2500 1 A\n2510 1 -\n"
     "2511 wait updateCharacterSelectCourseSubmenu\n2580 1 A\n2590 1 -\n2650 1 A\n2660 1 -\n"
     "2661 wait updateMultiplayerCourseSelectMenu\n2730 1 A\n2740 1 -\n2800 1 A\n2810 1 -\n"
     "2811 wait startRaceGameplayFlow\n2812 1 A 0 1\n2813 wait updateRaceGameplayFlow\n2814 1 - 0 1\n",
     2816,
     {"2:updateRaceGameplayFlow"},
     "2815 wait 80122282>=0008\n"},
};
constexpr uint32_t ghost_quit = 2826;

static_assert(drimzel::race::replay_camera_eye.address() == 0x80121B40u &&
                  drimzel::racers::race_player::surface_index.address(drimzel::racers::racer_address(0)) == 0x80122282u,
              "the replay stage's waits name the replay camera's eye and racer 0's course section");

// The share of the top quarter of viewport 0's clip rectangle that the
// course's backdrop drew (the pixels whose last drawing was under the
// matrix the frame's own list loads before it calls the course's first
// backdrop list), in the reference's drawing of a captured frame. The
// course model task keeps the backdrop's matrix too, but a game that runs
// ahead of the drawing may already hold the next frame's there.
double backdrop_share_at_top(const fs::path& base, const Snapshot& memory) {
    namespace cs = drimzel::courses;
    namespace gv = drimzel::race;
    namespace gbi = drimzel::gbi;
    const uint32_t course = (uint32_t)memory.r16(gv::course_id.address());
    if (course >= cs::course_model_lists.size()) return 0;
    const uint32_t backdrop_list = cs::course_model_lists[course].backdrop[0];
    uint32_t modelview = 0, matrix = 0;
    frame_reference::Trace trace;
    trace.step = [&](const frame_reference::Step& step) {
        const uint32_t code = gbi::opcode(step.command);
        if (code == gbi::op::matrix && (((step.command.w0 >> 16) & 0xFF) & gbi::G_MTX_PROJECTION) == 0)
            modelview = step.address;
        else if (code == gbi::op::display_list && step.command.w1 == backdrop_list && matrix == 0) matrix = modelview;
    };
    const frame_reference::Task frame = frame_reference::read_task(base.string() + ".txt");
    if (!frame_reference::draw(memory, frame, &trace).beyond.empty() || trace.writers.empty() || matrix == 0) return 0;
    const ClipRect clip = clip_of(memory, 0);
    std::size_t drawn = 0, all = 0;
    for (int y = clip.top; y < clip.top + (clip.bottom - clip.top) / 4; y++)
        for (int x = clip.left; x < clip.right; x++, all++)
            drawn += trace.writers[y * frame.width + x].modelview == matrix;
    return all == 0 ? 0 : double(drawn) / double(all);
}

TEST_F(DemosRoad, ATimeTrialStoresAGhostThatTheNextTimeTrialRaces) {
    const std::vector<Snapshot> memories = play(ghost_road, ghost_quit);
    ASSERT_EQ(memories.size(), std::size(ghost_road));
    namespace cp = drimzel::controller_pak;
    namespace rp = drimzel::racers;
    // The first run beat the default record, so its ghost is in course 0's
    // replay slot of the save record when the replay plays.
    const Snapshot& replay = memories[6];
    if (replay.valid()) {
        const uint32_t slot = cp::save_record::replay_slots[0].address(cp::save_data(0));
        EXPECT_NE(replay.r16(cp::replay_slot::size_words.address(slot)), 0u) << "no ghost stored";
        // The replay camera looks up the run from the grid entry's eye; the
        // course's backdrop, centred on that eye, shows above the run: the
        // sky fills the top of the picture (the reference's drawing, which
        // the renderer's picture and the window's photograph match).
        EXPECT_EQ(replay.r16(drimzel::race::race_camera::mode.address(drimzel::race::camera_address(0))), 7u);
        const double share =
            backdrop_share_at_top(out / "frames" / ("frame-" + std::to_string(ghost_road[6].capture)), replay);
        std::printf("the ghost replay: the backdrop drew %.1f%% of the viewport's top quarter\n", 100 * share);
        EXPECT_GE(share, 0.9) << "the backdrop is not seen above the run";
    }
    // The second time trial: racer 1 rides the ghost, by the stored inputs.
    const Snapshot& second = memories[8];
    if (second.valid()) {
        EXPECT_EQ(second.r8(drimzel::race::racer_count.address()), 2u);
        const uint32_t ghost = rp::racer_address(1);
        EXPECT_EQ(second.r8(rp::race_player::is_ghost.address(ghost)), 1u);
        EXPECT_EQ(second.r8(rp::race_player::is_active.address(ghost)), 1u);
        EXPECT_EQ(second.r8(rp::race_player::input_playback_source.address(ghost)), 1u);
    }
}

} // namespace
