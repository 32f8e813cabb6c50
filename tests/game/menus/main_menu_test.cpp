// The title screen and main menu on whole game frames from input traces
// (the test kit's frame driver on the road's cartridge): the fade-in, the
// music delay, the idle time-out, the ways out, the demo alternation, the
// hidden code, and the widgets' draws read back from the frame's display
// list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/mode_select.hpp"
#include "game/race/flow_router.hpp"
#include "game/racers/racer_draw.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace mm = drimzel::menus::main_menu;
namespace mv = drimzel::menus::main_menu::vram;
namespace menus = drimzel::menus;
namespace group = drimzel::race::group;
namespace snd = drimzel::sound;

struct Sound {
    int frame;
    int32_t id;
    bool operator==(const Sound&) const = default;
};

// What the menu asked for, with the frame it asked in.
int g_frame = 0;
std::vector<Sound> g_sounds;
std::vector<int> g_music_starts;
std::vector<std::pair<int, GameAddr>> g_demos;

class MainMenuTest : public testkit::FrameDriverTest {
protected:
    MainMenuTest() {
        g_frame = 0;
        g_sounds.clear();
        g_music_starts.clear();
        g_demos.clear();
        saved_code_ = mm::secret_code_values;
        testkit::fake(enqueueSoundEffect, [](uint8_t* rdram, recomp_context* ctx) {
            g_sounds.push_back({g_frame, (int32_t)ctx->r4});
            enqueueSoundEffect(rdram, ctx);
        });
        testkit::fake(requestMusicSequenceBank, [](uint8_t* rdram, recomp_context* ctx) {
            if ((int32_t)ctx->r4 == mm::title_music_bank) g_music_starts.push_back(g_frame);
            requestMusicSequenceBank(rdram, ctx);
        });
        // The demos end at once here (group 3 resumed, group 4 removed); their
        // own tests are attract_demos_test.cpp.
        for (auto [entry, fn] : {std::pair{mv::initTitleDemoRaceIntro, &initTitleDemoRaceIntro},
                                 std::pair{mv::initMainMenuDemoRaceIntro, &initMainMenuDemoRaceIntro}}) {
            testkit::fake(fn, [entry](uint8_t* rdram, recomp_context* ctx) {
                g_demos.push_back({g_frame, entry});
                recomp::call(rdram, ctx, resumeGameTask, group::main_menu);
                recomp::call(rdram, ctx, removeGameTask, group::sub_flow);
            });
        }
    }
    ~MainMenuTest() override { mm::secret_code_values = saved_code_; }

    static void run(FrameDriver& d, int frames = 1) {
        for (int i = 0; i < frames; i++) {
            g_frame = d.frames_run() + 1;
            d.run();
        }
    }
    // Boots the road and runs the flow from `entry` until the title screen's
    // update state is stored: the next frame is its first.
    void open_title(FrameDriver& d, GameAddr entry = mv::initMainMenu) {
        d.boot(testkit::road_rom());
        load_menu_font(d);
        recomp::set(rdram, snd::requested_music_bank, -1);
        d.start_flow(group::main_menu, entry);
        for (int i = 0; i < 40 && state(d) != mv::updateMainMenu; i++) run(d);
        ASSERT_EQ(state(d), mv::updateMainMenu);
        first_update_ = d.frames_run() + 1;
    }
    // The start-up asset the boot flow loads into slot 6 (the menu font).
    static void load_menu_font(FrameDriver& d) {
        d.call(loadCompressedRomAsset, drimzel::race::startup_asset_start, drimzel::race::startup_asset_end,
               drimzel::race::startup_asset_slot);
    }
    static GameAddr state(FrameDriver& d) {
        auto t = d.group(group::main_menu);
        return t ? t->state : 0;
    }
    // The frame number of the k-th update frame (from 1).
    int update_frame(int k) const { return first_update_ + k - 1; }
    int32_t local(uint32_t k) {
        for (GameAddr t = rdram.r32(drimzel::game_tasks::list_head, drimzel::game_tasks::task::next); t != 0;
             t = rdram.r32(t, drimzel::game_tasks::task::next)) {
            if (rdram.r8(t, drimzel::game_tasks::task::group) == group::main_menu)
                return rdram.s32(drimzel::game_tasks::task::data[k].address(t));
        }
        return -1;
    }
    static std::vector<int32_t> sound_ids_in(int first, int last) {
        std::vector<int32_t> out;
        for (const Sound& s : g_sounds)
            if (s.frame >= first && s.frame <= last) out.push_back(s.id);
        return out;
    }

    int first_update_ = 0;
    std::array<uint32_t, mm::secret_code_length> saved_code_{};
};

constexpr uint16_t down = (uint16_t)menus::button::d_down, up = (uint16_t)menus::button::d_up;
constexpr uint16_t a_button = (uint16_t)menus::button::a, start = (uint16_t)menus::button::start;

// The set-up opens with sound 74 and a white cover; the fade takes 16 frames
// and ignores input: a press on the 16th update frame is lost, one on the
// 17th moves the cursor.
class FirstMoveTest : public MainMenuTest, public testing::WithParamInterface<int> {};

TEST_P(FirstMoveTest, TheFirstCursorMoveComesOnTheSeventeenthFrame) {
    const int press = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int when = 0;
        d.set_pads([&](uint32_t, int frame) { return frame == when ? down : (uint16_t)0; });
        open_title(d);
        EXPECT_EQ(sound_ids_in(0, first_update_ - 1), (std::vector<int32_t>{mm::sound::opening}));
        EXPECT_EQ(recomp::get(rdram, menus::menu_fade_white), 1);
        when = update_frame(press);
        run(d, 15);
        EXPECT_EQ(recomp::get(rdram, menus::menu_fade_alpha), 15);
        EXPECT_EQ(recomp::get(rdram, menus::menu_fade_white), 1);
        run(d);
        EXPECT_EQ(recomp::get(rdram, menus::menu_fade_alpha), 0);
        EXPECT_EQ(recomp::get(rdram, menus::menu_fade_white), 0);
        run(d, 2);
        EXPECT_EQ(local(mm::cursor_local), press == 17 ? 1 : 0);
        EXPECT_EQ(sound_ids_in(first_update_, d.frames_run()),
                  press == 17 ? std::vector<int32_t>{mm::sound::cursor_move} : std::vector<int32_t>{});
    }));
}
INSTANTIATE_TEST_SUITE_P(PressedOnUpdateFrame, FirstMoveTest, testing::Values(16, 17),
                         testing::PrintToStringParamName());

// The title music is requested 50 frames after the fade-in: on the 66th.
TEST_F(MainMenuTest, TheTitleMusicStartsOnTheSixtySixthFrame) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_title(d);
        run(d, 70);
        EXPECT_EQ(g_music_starts, (std::vector<int>{update_frame(66)}));
    }));
}

// Cursor traces: a held direction moves once, the ends do not wrap and play
// nothing, up and down in one frame apply up first.
struct CursorCase {
    const char* what;
    std::vector<uint16_t> presses; // one per frame from update frame 20
    int32_t cursor;
    int moves;
};
class CursorTraceTest : public MainMenuTest, public testing::WithParamInterface<CursorCase> {};

TEST_P(CursorTraceTest, MovesTheCursor) {
    const CursorCase& c = GetParam();
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int from = 1 << 30;
        d.set_pads([&](uint32_t, int frame) {
            const int k = frame - from;
            return k >= 0 && k < (int)c.presses.size() ? c.presses[(size_t)k] : (uint16_t)0;
        });
        open_title(d);
        from = update_frame(20);
        run(d, 30);
        EXPECT_EQ(local(mm::cursor_local), c.cursor);
        EXPECT_EQ(std::count_if(g_sounds.begin(), g_sounds.end(),
                                [](const Sound& s) { return s.id == mm::sound::cursor_move; }),
                  c.moves);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Traces, CursorTraceTest,
    testing::Values(CursorCase{"down held for five frames", {down, down, down, down, down}, 1, 1},
                    CursorCase{"down, release, down, release, down", {down, 0, down, 0, down}, 2, 2},
                    CursorCase{"up on the first row", {up}, 0, 0},
                    CursorCase{"up and down together on the first row", {(uint16_t)(up | down)}, 1, 1},
                    CursorCase{
                        "up and down together on the last row", {down, 0, down, 0, (uint16_t)(up | down)}, 2, 4}),
    [](const testing::TestParamInfo<CursorCase>& i) { return "case" + std::to_string(i.index); });

// The idle countdown runs 1200 frames from the fade-in whatever the cursor
// does; a confirm on the last countdown frame beats the time-out.
class TimeOutTest : public MainMenuTest, public testing::WithParamInterface<bool> {};

TEST_P(TimeOutTest, TheMenuTimesOutTwelveHundredFramesAfterTheFadeIn) {
    const bool confirm_last = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int last = 1 << 30;
        d.set_pads([&](uint32_t, int frame) {
            if (frame == last && confirm_last) return a_button;
            return (frame % 50 == 0) ? down : (uint16_t)0;
        });
        open_title(d);
        last = update_frame(16 + 1200);
        run(d, 16 + 1199);
        EXPECT_EQ(state(d), mv::updateMainMenu);
        EXPECT_EQ(local(mm::idle_local), 1);
        run(d);
        EXPECT_EQ(state(d), mv::fadeOutMainMenu);
        EXPECT_EQ(local(mm::idle_local), confirm_last ? 1 : 0);
        EXPECT_EQ(recomp::get(rdram, snd::music_command), snd::music_stop);
        EXPECT_EQ(recomp::get(rdram, snd::music_command_arg), mm::music_stop_fade);
        EXPECT_EQ(
            std::count_if(g_sounds.begin(), g_sounds.end(), [](const Sound& s) { return s.id == mm::sound::confirm; }),
            confirm_last ? 1 : 0);
    }));
}
// Only cursor moves, or A on the countdown's last frame.
INSTANTIATE_TEST_SUITE_P(ConfirmOnTheLastFrame, TimeOutTest, testing::Bool());

// Each option's way out after the 7-frame fade-out (40, 80, .., 240, 255):
// no frame is submitted from the frame the cover is full until the exit, and
// the exit frees the menu's slots.
class OptionTest : public MainMenuTest, public testing::WithParamInterface<int32_t> {};

TEST_P(OptionTest, LeadsOutAfterTheFadeOut) {
    const int32_t option = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int from = 1 << 30;
        d.set_pads([&](uint32_t, int frame) {
            const int k = frame - from;
            if (k == 0 || k == 2) return option > k / 2 ? down : (uint16_t)0;
            return k == 4 ? start : (uint16_t)0;
        });
        open_title(d);
        from = update_frame(17);
        run(d, 16 + 5);
        ASSERT_EQ(state(d), mv::fadeOutMainMenu);
        EXPECT_EQ(local(mm::cursor_local), option);
        std::vector<int16_t> alphas;
        for (int k = 0; k < 7; k++) {
            run(d);
            alphas.push_back(recomp::get(rdram, menus::menu_fade_alpha));
        }
        EXPECT_EQ(alphas, (std::vector<int16_t>{40, 80, 120, 160, 200, 240, 255}));
        EXPECT_EQ(recomp::get(rdram, menus::render_hold), 1);
        EXPECT_GE(recomp::mem_h(rdram, drimzel::assets::slot_address(mm::title_sprites.slot)), 0);
        run(d);
        EXPECT_EQ(recomp::get(rdram, menus::render_hold), 0);
        EXPECT_EQ(recomp::mem_h(rdram, drimzel::assets::slot_address(mm::title_sprites.slot)), -1);
        if (option == 0) {
            EXPECT_FALSE(d.group(group::main_menu));
            ASSERT_TRUE(d.group(group::router));
            EXPECT_EQ(d.group(group::router)->state, drimzel::race::vram::initNewGameSaveData);
        } else {
            EXPECT_EQ(state(d), option == 1 ? mv::initMainMenuModeSelect : mv::initMainMenuSettings);
            run(d, 2); // the sub-screen's set-up, then its update state
            EXPECT_EQ(state(d), option == 1 ? drimzel::menus::vram::updateMainMenuModeSelect
                                            : drimzel::menus::vram::updateMainMenuSettings);
        }
    }));
}
INSTANTIATE_TEST_SUITE_P(Options, OptionTest, testing::Values(0, 1, 2), testing::PrintToStringParamName());

// An exit whose render tasks are still in flight waits, freeing nothing and
// running no widget, and goes on on the first frame both are idle.
TEST_F(MainMenuTest, TheExitWaitsForBothRenderTasks) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int from = 1 << 30, release = 1 << 30;
        d.set_pads([&](uint32_t, int frame) { return frame == from ? a_button : (uint16_t)0; });
        d.set_render_script([&](int frame) { return frame < release ? 0u : 8u; });
        open_title(d);
        from = update_frame(17);
        // Both tasks went out in the first frames and never end until released.
        run(d, 17 + 7);
        ASSERT_EQ(recomp::get(rdram, menus::render_hold), 1);
        EXPECT_EQ(d.render_tasks_in_flight(), 2u);
        for (int k = 0; k < 5; k++) run(d);
        EXPECT_EQ(state(d), mv::fadeOutMainMenu);
        EXPECT_GE(recomp::mem_h(rdram, drimzel::assets::slot_address(mm::title_logo.slot)), 0);
        EXPECT_EQ(recomp::get(rdram, menus::render_hold), 1);
        release = d.frames_run() + 1;
        run(d);
        EXPECT_FALSE(d.group(group::main_menu));
        EXPECT_EQ(recomp::mem_h(rdram, drimzel::assets::slot_address(mm::title_logo.slot)), -1);
    }));
}

// Entered from a race, the flow plays the title demo first; left alone, its
// time-outs alternate the main menu demo and the title demo.
TEST_F(MainMenuTest, TimeOutsAlternateTheTwoDemos) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_title(d, drimzel::menus::vram::enterMainMenuFromRace);
        ASSERT_EQ(g_demos.size(), 1u);
        EXPECT_EQ(g_demos[0].second, mv::initTitleDemoRaceIntro);
        for (int k = 0; k < 4 * 1240 && g_demos.size() < 4; k++) run(d);
        std::vector<GameAddr> order;
        for (auto& [frame, entry] : g_demos) order.push_back(entry);
        EXPECT_EQ(order, (std::vector<GameAddr>{mv::initTitleDemoRaceIntro, mv::initMainMenuDemoRaceIntro,
                                                mv::initTitleDemoRaceIntro, mv::initMainMenuDemoRaceIntro}));
    }));
}

// The hidden code against planted held words: a wrong word blocks it until
// the title screen is set up again; releasing or keeping the last word
// changes nothing; completion repeats while the last word is held.
struct CodeCase {
    const char* what;
    std::vector<uint16_t> held; // one per frame from update frame 2
    uint8_t step;
    int completions;
};
// Sixteen held words, consecutive ones different.
std::array<uint32_t, mm::secret_code_length> test_code() {
    std::array<uint32_t, mm::secret_code_length> code{};
    // No A or Start: they would confirm and leave the screen.
    constexpr uint32_t bits[8] = {0x0800, 0x0400, 0x0200, 0x0100, 0x4000, 0x2000, 0x0020, 0x0010};
    for (uint32_t k = 0; k < code.size(); k++) code[k] = bits[k % 8] | (k >= 8 ? 0x0008u : 0u);
    return code;
}
std::vector<uint16_t> code_words(size_t n = mm::secret_code_length) {
    std::vector<uint16_t> out;
    for (uint32_t v : test_code()) out.push_back((uint16_t)v);
    out.resize(n);
    return out;
}
std::vector<uint16_t> cat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint16_t> spaced() {
    std::vector<uint16_t> out;
    for (uint16_t v : code_words()) out.insert(out.end(), {v, v, 0, 0});
    return out;
}
std::vector<uint16_t> wrong_sixth() {
    std::vector<uint16_t> w = code_words();
    w[5] = 0x0002;
    return w;
}

class HiddenCodeTest : public MainMenuTest, public testing::WithParamInterface<CodeCase> {};

TEST_P(HiddenCodeTest, Traces) {
    const CodeCase& c = GetParam();
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        mm::secret_code_values = test_code();
        int from = 1 << 30;
        d.set_pads([&](uint32_t, int frame) {
            const int k = frame - from;
            return k >= 0 && k < (int)c.held.size() ? c.held[(size_t)k] : (uint16_t)0;
        });
        open_title(d);
        from = update_frame(2); // the code is read during the fade-in too
        run(d, 2 + (int)c.held.size());
        EXPECT_EQ(recomp::get(rdram, mm::secret_code_step), c.step);
        EXPECT_EQ(recomp::get(rdram, mm::secret_code_flag), c.completions > 0 ? 1 : 0);
        EXPECT_EQ(std::count_if(g_sounds.begin(), g_sounds.end(),
                                [](const Sound& s) { return s.id == mm::sound::secret_code; }),
                  c.completions);
    }));
}
// A wrong word blocks the code until the title screen is set up again;
// releasing or keeping the last word changes nothing; completion repeats
// while the last word is held.
INSTANTIATE_TEST_SUITE_P(
    HeldWords, HiddenCodeTest,
    testing::Values(CodeCase{"the code word by word", code_words(), 15, 1},
                    CodeCase{"each word kept and released in between", spaced(), 15, 2},
                    CodeCase{"the last word held three more frames",
                             cat(code_words(), {code_words()[15], code_words()[15], code_words()[15]}), 15, 4},
                    CodeCase{"a wrong sixth word", wrong_sixth(), mm::secret_code_failed, 0},
                    CodeCase{"a wrong word, then the whole code", cat(cat(wrong_sixth(), {0, 0}), code_words()),
                             mm::secret_code_failed, 0},
                    CodeCase{"only the first nine words", code_words(9), 9, 0}),
    [](const testing::TestParamInfo<CodeCase>& i) { return "case" + std::to_string(i.index); });

// Coming back from the mode select (B there once its fade is over) clears
// the completed code again.
TEST_F(MainMenuTest, ReturningToTheTitleClearsTheCode) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_title(d);
        recomp::set(rdram, mm::secret_code_flag, 1);
        recomp::set(rdram, mm::secret_code_step, 15);
        int from = update_frame(17);
        int back = 1 << 30;
        d.set_pads([&](uint32_t, int frame) {
            if (frame == from) return down;
            if (frame == back) return (uint16_t)menus::button::b;
            return frame == from + 2 ? a_button : (uint16_t)0;
        });
        ASSERT_TRUE(d.run_until([&] { return state(d) == drimzel::menus::vram::updateMainMenuModeSelect; }, 60));
        back = d.frames_run() + 20;
        ASSERT_TRUE(d.run_until([&] { return state(d) == mv::updateMainMenu; }, 80));
        EXPECT_EQ(recomp::get(rdram, mm::secret_code_flag), 0);
        EXPECT_EQ(recomp::get(rdram, mm::secret_code_step), 0);
    }));
}

// ---- Draws ----

// A sprite drawn by the frame: its image and palette addresses and its
// rectangle, read from the decoded list (the last texture image of each
// kind before the rectangle).
struct SpriteDraw {
    std::string image, palette, rect;
    bool operator==(const SpriteDraw&) const = default;
};
std::ostream& operator<<(std::ostream& o, const SpriteDraw& s) {
    return o << s.rect << " " << s.image << " " << s.palette;
}
std::vector<SpriteDraw> sprite_draws(const std::vector<std::string>& list) {
    std::vector<SpriteDraw> out;
    std::string image, palette;
    for (const std::string& c : list) {
        if (c.rfind("SETTIMG fmt=2 ", 0) == 0) image = c.substr(c.find("addr=") + 5);
        if (c.rfind("SETTIMG fmt=0 siz=2 ", 0) == 0) palette = c.substr(c.find("addr=") + 5);
        if (c.rfind("TEXRECT ", 0) == 0) out.push_back({image, palette, c});
    }
    return out;
}
SpriteDraw sprite_at(GameAddr table, uint32_t sprite, uint32_t palette, int x, int y) {
    // The road's title table: 12 entries, four palettes, 32-byte images.
    const GameAddr palettes = table + 8 + 8 * 12, images = palettes + 4 * 32;
    return {rdp::hex(images + 32 * sprite), rdp::hex(palettes + 32 * palette),
            "TEXRECT ul=(" + std::to_string(160 + x) + "," + std::to_string(120 + y) + ") lr=(" +
                std::to_string(160 + x + 8) + "," + std::to_string(120 + y + 8) + ") tile=0"};
}

// The highlighted option is sprite 4 + 2i with palette byte 2, the others
// 5 + 2i with 3; the footer sprites always; the cursor at its row.
TEST_F(MainMenuTest, OptionsAndCursorDrawFromTheTitleTable) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int from = 1 << 30;
        d.set_pads([&](uint32_t, int frame) { return frame == from ? down : (uint16_t)0; });
        open_title(d);
        from = update_frame(17);
        run(d, 20);
        const GameAddr table = (GameAddr)d.call(getRelocatableHeapBlockBase,
                                                (int32_t)recomp::mem_h(rdram, drimzel::assets::slot_address(33)));
        const std::vector<SpriteDraw> draws = sprite_draws(d.display_list());
        for (const SpriteDraw& want : {sprite_at(table, 5, 2, -44, 32), sprite_at(table, 6, 1, -44, 48),
                                       sprite_at(table, 9, 2, -44, 64), sprite_at(table, 10, 10 & 3, -72, 79),
                                       sprite_at(table, 11, 11 & 3, -72, 90), sprite_at(table, 3, 3, -60, 48)}) {
            EXPECT_NE(std::find(draws.begin(), draws.end(), want), draws.end()) << want;
        }
    }));
}

// Over a whole period of the sparkle (64 frames) each of its pictures is
// one of the sprites the menu font's table (slot 6) holds past the font:
// frames from its table while bit 5 of the frame counter is clear, sprite 1
// while it is set.
TEST_F(MainMenuTest, TheSparkleDrawsSpritesTheFontsTableHolds) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_title(d);
        const GameAddr table =
            (GameAddr)d.call(getRelocatableHeapBlockBase,
                             (int32_t)recomp::mem_h(rdram, drimzel::assets::slot_address(mm::sparkle_slot)));
        ASSERT_NE(table, 0u);
        const uint32_t count = rdram.r32(table + 4);
        std::vector<std::string> images;
        for (uint32_t i = 1; i < count; i++) images.push_back(rdp::hex(table + rdram.r32(table + 8 + 8 * i)));
        const int x = 160 + (int16_t)rdram.r16(mm::sparkle_positions),
                  y = 120 + (int16_t)rdram.r16(mm::sparkle_positions + 2);
        const std::string at = "TEXRECT ul=(" + std::to_string(x) + "," + std::to_string(y) + ")";
        int drawn = 0;
        for (int f = 0; f < 64; f++) {
            run(d);
            for (const SpriteDraw& s : sprite_draws(d.display_list())) {
                if (s.rect.rfind(at, 0) != 0) continue;
                drawn++;
                EXPECT_NE(std::find(images.begin(), images.end(), s.image), images.end())
                    << "frame " << f << ": " << s << " is none of the table's " << count - 1 << " sprites";
            }
        }
        EXPECT_GE(drawn, 60);
    }));
}

// The board models draw in viewport 0 only, from the slots 8 and 9; the
// rotating one is left out on a frame without a matrix.
TEST_F(MainMenuTest, BoardModelsDrawTheirListsUnderTheirMatrices) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_title(d);
        run(d, 3);
        auto base = [&](int32_t slot) {
            return rdp::hex((GameAddr)d.call(getRelocatableHeapBlockBase,
                                             (int32_t)recomp::mem_h(rdram, drimzel::assets::slot_address(slot))));
        };
        const std::vector<std::string> prologue = {"PIPESYNC", "SEGMENT 2 base=" + base(8),
                                                   "SEGMENT 3 base=" + base(9)};
        auto find_call = [&](const std::vector<std::string>& list,
                             const std::string& call) -> std::vector<std::string> {
            auto it = std::find(list.begin(), list.end(), call);
            if (it == list.end() || it - list.begin() < 4) return {};
            return std::vector<std::string>(it - 4, it + 1);
        };
        const std::vector<std::string> list = d.display_list();
        std::vector<std::string> fixed = prologue;
        fixed.push_back("MTX params=2 len=64 addr=800DEE50");
        fixed.push_back("DL 06000000 02000E70");
        EXPECT_EQ(find_call(list, "DL 06000000 02000E70"), fixed);
        std::vector<std::string> rotating = find_call(list, "DL 06000000 02000E48");
        ASSERT_EQ(rotating.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(rotating.begin(), rotating.begin() + 3), prologue);
        EXPECT_EQ(rotating[3].rfind("MTX params=2 len=64 addr=", 0), 0u) << rotating[3];

        testkit::fake(allocFixedTransformMatrix, [](uint8_t*, recomp_context* ctx) { recomp::ret(ctx, 0); });
        run(d);
        EXPECT_TRUE(find_call(d.display_list(), "DL 06000000 02000E48").empty());
        EXPECT_EQ(find_call(d.display_list(), "DL 06000000 02000E70"), fixed);
    }));
}

// The five scene models stand on the title screen as the race draws their
// characters: each model's segments at its own slots, every part the
// race's list of that part of character n, under a matrix of its own that
// stands the body up (the head above the hips above the feet, the left
// arm left of the right one), not every part at the model's origin.
TEST_F(MainMenuTest, TheSceneModelsDrawTheCharactersBodiesTheRaceDraws) {
    namespace sm = drimzel::scene_model;
    namespace draw = drimzel::racers::draw;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_title(d);
        run(d, 3);
        const auto base = [&](int32_t slot) {
            return rdp::hex((GameAddr)d.call(getRelocatableHeapBlockBase,
                                             (int32_t)recomp::mem_h(rdram, drimzel::assets::slot_address(slot))));
        };
        // A packed matrix's translation (its fourth row), whole units.
        const auto translation = [&](const std::string& mtx) {
            const GameAddr m = (GameAddr)std::stoul(mtx.substr(mtx.rfind('=') + 1), nullptr, 16);
            std::array<int32_t, 3> t{};
            for (uint32_t j = 0; j < 3; j++) t[j] = rdram.s16(m + 2 * (12 + j));
            return t;
        };
        const std::vector<std::string> list = d.display_list();
        for (uint32_t n = 0; n < 5; n++) {
            SCOPED_TRACE("model " + std::to_string(n));
            const auto at = std::find(list.begin(), list.end(), "SEGMENT 2 base=" + base(sm::raw_asset_slot(n)));
            ASSERT_GE(list.end() - at, 2 + 2 * 13);
            EXPECT_EQ(at[1], "SEGMENT 3 base=" + base(sm::packed_asset_slot(n)));
            std::array<std::array<int32_t, 3>, sm::part_count> place{};
            for (uint32_t k = 1; k < sm::part_count; k++) {
                const std::string &mtx = at[2 * k], &call = at[2 * k + 1];
                ASSERT_EQ(mtx.rfind("MTX params=2 len=64 addr=", 0), 0u) << mtx;
                EXPECT_EQ(call, "DL 06000000 " + rdp::hex(rdram.r32(draw::body_part_list(draw::body_part_lists, k, n))))
                    << "part " << k;
                place[k] = translation(mtx);
            }
            // Parts 1 hips, 3 head, 4 and 6 the upper arms, 12 and 13 the feet.
            EXPECT_GT(place[3][1], place[1][1]);
            EXPECT_GT(place[1][1], place[12][1]);
            EXPECT_EQ(place[12][1], place[13][1]);
            EXPECT_NE(place[4], place[6]);
        }
    }));
}

struct TextDraw {
    int32_t x, y;
    GameAddr text;
    uint32_t palette;
    bool operator==(const TextDraw&) const = default;
};
std::vector<TextDraw> g_texts;

// Without a controller the options and the cursor are not drawn and the
// start prompt shows the no-controller text on 8 frames of 16.
TEST_F(MainMenuTest, WithoutAControllerThePromptShowsInsteadOfTheOptions) {
    g_texts.clear();
    testkit::fake(drawMenuAsciiTextDefaultScale, [](uint8_t* rdram, recomp_context* ctx) {
        g_texts.push_back({(int16_t)ctx->r4, (int16_t)ctx->r5, (GameAddr)ctx->r6, (uint32_t)ctx->r7});
        drawMenuAsciiTextDefaultScale(rdram, ctx);
    });
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(testkit::road_rom());
        load_menu_font(d);
        recomp::set(rdram, drimzel::controller::controller_count, 0);
        d.start_flow(group::main_menu, mv::initMainMenu);
        for (int k = 0; k < 40 && state(d) != mv::updateMainMenu; k++) run(d);
        run(d, 5);
        // Any 32 frames hold 16 with bit 3 of the counter set.
        int shown = 0;
        for (int k = 0; k < 32; k++) {
            g_texts.clear();
            run(d);
            if (g_texts.empty()) continue;
            shown++;
            EXPECT_EQ(g_texts, (std::vector<TextDraw>{{-92, 56, mm::no_controller_text, 1}}));
        }
        EXPECT_EQ(shown, 16);
        const GameAddr table = (GameAddr)d.call(getRelocatableHeapBlockBase,
                                                (int32_t)recomp::mem_h(rdram, drimzel::assets::slot_address(33)));
        const std::vector<SpriteDraw> draws = sprite_draws(d.display_list());
        for (uint32_t sprite : {3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
            EXPECT_TRUE(
                std::none_of(draws.begin(), draws.end(),
                             [&](const SpriteDraw& s) { return s.image == sprite_at(table, sprite, 0, 0, 0).image; }))
                << "sprite " << sprite;
        }
        EXPECT_NE(std::find(draws.begin(), draws.end(), sprite_at(table, 10, 2, -72, 79)), draws.end());
    }));
}

// Mended: a widget whose slot is empty draws nothing (the title sprites
// emptied after the set-up).
TEST_F(MainMenuTest, AnEmptySlotDrawsNothing) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_title(d);
        run(d, 2);
        const GameAddr table = (GameAddr)d.call(getRelocatableHeapBlockBase,
                                                (int32_t)recomp::mem_h(rdram, drimzel::assets::slot_address(33)));
        ASSERT_FALSE(sprite_draws(d.display_list()).empty());
        recomp::store_h(rdram, drimzel::assets::slot_address(mm::title_sprites.slot), 0xFFFF);
        recomp::store_h(rdram, drimzel::assets::slot_address(mm::board_lists.slot), 0xFFFF);
        run(d, 2);
        for (const SpriteDraw& s : sprite_draws(d.display_list())) {
            for (uint32_t sprite = 3; sprite <= 11; sprite++)
                EXPECT_NE(s.image, sprite_at(table, sprite, 0, 0, 0).image) << s;
        }
        const std::vector<std::string>& list = d.display_list();
        EXPECT_EQ(std::find(list.begin(), list.end(), "DL 06000000 02000E70"), list.end());
    }));
}

} // namespace
