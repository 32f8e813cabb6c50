// The race setup's player count screen on whole game frames: the count's
// bounds and sounds with one to four controllers, the hold-to-repeat, the
// prompt's A read only once it is shown, the confirmation, the chosen row's
// blinking, the rows' way out and the frame menuCursor becomes 1; and the
// rumble check prompt driven through its state byte by a test flow.
#include <algorithm>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "race_setup_fixture.hpp"

namespace racesetup_test {
namespace {

using drimzel::race::player_count;

// What the flow saw at the start of each of its frames and left at the end.
struct FlowFrame {
    int frame;
    uint8_t phase_seen;
    uint16_t counter_seen;
    uint8_t count_after;
    uint8_t confirm_after;
    uint32_t cursor_after;
};
std::vector<FlowFrame> g_flow;

class PlayerCountTest : public RaceSetupTest {
protected:
    PlayerCountTest() {
        g_flow.clear();
        testkit::fake(updateRaceSetupPlayerCountMenu, [](uint8_t* rdram, recomp_context* ctx) {
            FlowFrame f{
                g_log.frame, recomp::get(rdram, rs::prompt_phase), recomp::get(rdram, rs::repeat_counter), 0, 0, 0};
            updateRaceSetupPlayerCountMenu(rdram, ctx);
            f.count_after = recomp::get(rdram, player_count);
            f.confirm_after = recomp::get(rdram, rs::confirm_counter);
            f.cursor_after = recomp::get(rdram, menus::menu_cursor);
            g_flow.push_back(f);
        });
    }
    static const FlowFrame* at(int frame) {
        for (const FlowFrame& f : g_flow)
            if (f.frame == frame) return &f;
        return nullptr;
    }
    // Runs until the rows are shown and the cursor has faded in: the next
    // frame reads the count's buttons.
    void until_choosing(FrameDriver& d) {
        ASSERT_TRUE(run_until(d, [&] { return rdram.r8(rs::prompt_phase) == rs::prompt::waiting; }));
        press(0, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(d, [&] { return flow_local(rs::rows_local) == rs::rows_state::choosing; }));
    }
    // The row frame sprite (3) of a row drawn in a frame.
    static bool row_frame_drawn(int frame, int16_t row_y) {
        return std::any_of(g_log.draws.begin(), g_log.draws.end(), [&](const Draw& d) {
            return d.frame == frame && d.fn == "sprite" && d.what == 3 && d.y == row_y;
        });
    }
    static int icons_drawn(int frame, int16_t row_y) {
        return (int)std::count_if(g_log.draws.begin(), g_log.draws.end(), [&](const Draw& d) {
            return d.frame == frame && d.fn == "sprite" && d.what == 7 && d.y == row_y;
        });
    }
};

// The set-up's writes, before any input.
TEST_F(PlayerCountTest, SetUpStartsTheCountAtOneOnCourseNine) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d);
        rdram.w8(player_count, 3);
        rdram.w8(rs::rumble_option, 1);
        rdram.w8(drimzel::racers::racer_address(2) + 6, 7);
        run(d, 2);
        EXPECT_EQ(rdram.s16(drimzel::race::course_id), rs::setup_course);
        EXPECT_EQ(rdram.r8(player_count), 1);
        EXPECT_EQ(rdram.r8(rs::rumble_option), 0);
        EXPECT_EQ(rdram.r8(rs::character_select_path), 1);
        EXPECT_EQ(rdram.r8(drimzel::racers::racer_address(2) + 6), 0);
        EXPECT_EQ(flow_state(d), rsv::updateRaceSetupPlayerCountMenu);
        EXPECT_NE(rdram.r32(rs::prompt_task), 0u);
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 0);
        for (int32_t slot : {33, 31, 34, 35, 41})
            EXPECT_GE(rdram.s16(drimzel::assets::slot_address(slot)), 0) << "slot " << slot;
    }));
}

// The prompt's A or Start is read only from the frame the flow finds it in
// phase 1: presses during the fade-in are lost.
TEST_F(PlayerCountTest, ThePromptTakesTheButtonOnlyOnceShown) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d);
        for (int f = 2; f <= 20; f += 2) press(0, f, f % 4 == 0 ? a_button : start_button);
        run(d, 20);
        const auto taken = sounds_with(rs::sound::confirm);
        ASSERT_FALSE(taken.empty());
        const int frame = taken[0].frame;
        ASSERT_NE(at(frame), nullptr);
        EXPECT_EQ(at(frame)->phase_seen, rs::prompt::waiting);
        // The earlier presses met the fade-in (phase 0) and did nothing.
        int lost = 0;
        for (int f = 2; f < frame; f += 2) {
            ASSERT_NE(at(f), nullptr);
            EXPECT_EQ(at(f)->phase_seen, rs::prompt::fading_in) << f;
            lost++;
        }
        EXPECT_GE(lost, 3);
        // The first update frame runs the prompt's init, then eight frames
        // of fade (32 a frame to 256).
        EXPECT_EQ(std::count_if(g_flow.begin(), g_flow.end(),
                                [](const FlowFrame& f) { return f.phase_seen == rs::prompt::fading_in; }),
                  9);
    }));
}

// With n controllers, down five times then up five times: the count stays
// in 1..n and sound 25 comes only when it changed.
class CountBoundsTest : public PlayerCountTest, public testing::WithParamInterface<int> {};

TEST_P(CountBoundsTest, KeepsTheCountWithinTheControllers) {
    const int n = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(n));
        until_choosing(d);
        EXPECT_EQ(rdram.r8(menus::controller_count), n);
        int f = d.frames_run() + 2;
        std::vector<uint8_t> counts;
        for (int k = 0; k < 5; k++, f += 2) press(0, f, down);
        for (int k = 0; k < 5; k++, f += 2) press(0, f, up);
        const int first = d.frames_run() + 1;
        run(d, 21);
        std::vector<uint8_t> after_downs, after_ups;
        for (int k = 0; k < 5; k++) {
            after_downs.push_back(at(first + 1 + 2 * k)->count_after);
            after_ups.push_back(at(first + 11 + 2 * k)->count_after);
        }
        std::vector<uint8_t> want_down, want_up;
        for (int k = 1; k <= 5; k++) want_down.push_back((uint8_t)std::min(1 + k, n));
        for (int k = 1; k <= 5; k++) want_up.push_back((uint8_t)std::max(n - k, 1));
        EXPECT_EQ(after_downs, want_down);
        EXPECT_EQ(after_ups, want_up);
        EXPECT_EQ(sounds_with(rs::sound::cursor_move).size(), (size_t)(2 * (n - 1)));
    }));
}
INSTANTIATE_TEST_SUITE_P(Controllers, CountBoundsTest, testing::Values(1, 2, 3, 4), testing::PrintToStringParamName());

// Down held from count 1 with four controllers: 2 on the press, then 3 and
// 4 on the frames whose counter is 9 and 12; the counter is not reset by a
// step, and nothing changes (or sounds) at 15.
TEST_F(PlayerCountTest, AHeldDirectionRepeatsAfterEightFramesEveryThird) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(4));
        until_choosing(d);
        const int from = d.frames_run() + 2;
        for (int f = from; f < from + 20; f++) press(0, f, down);
        run(d, 23);
        std::vector<std::pair<uint16_t, uint8_t>> steps; // counter seen, count after
        uint8_t count = 1;
        for (int f = from; f < from + 20; f++) {
            const FlowFrame* ff = at(f);
            ASSERT_NE(ff, nullptr);
            if (ff->count_after != count) steps.push_back({ff->counter_seen, ff->count_after});
            count = ff->count_after;
        }
        EXPECT_EQ(steps, (std::vector<std::pair<uint16_t, uint8_t>>{{0, 2}, {9, 3}, {12, 4}}));
        EXPECT_EQ(at(from + 14)->counter_seen, 15);
        EXPECT_EQ(sounds_with(rs::sound::cursor_move).size(), 3u);
        // Released: the counter is 0 again.
        EXPECT_EQ(at(from + 21)->counter_seen, 0);
    }));
}

// The counter's wrap: after 65534 comes 10, so a step follows at 12.
TEST_F(PlayerCountTest, TheRepeatCounterNeverKeeps65535) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(4));
        until_choosing(d);
        const int from = d.frames_run() + 2;
        for (int f = from; f < from + 10; f++) press(0, f, down);
        run(d, 2);
        rdram.w16(rs::repeat_counter, 65533);
        run(d, 5);
        EXPECT_EQ(at(from)->count_after, 2);
        EXPECT_EQ(at(from + 1)->counter_seen, 65533);
        EXPECT_EQ(at(from + 2)->counter_seen, 65534);
        EXPECT_EQ(at(from + 3)->counter_seen, 10);
        EXPECT_EQ(at(from + 4)->counter_seen, 11);
        EXPECT_EQ(at(from + 5)->counter_seen, 12);
        EXPECT_EQ(at(from + 5)->count_after, at(from + 4)->count_after + 1);
    }));
}

// A or Start on a step frame both moves and confirms; buttons while the
// confirm counter runs are ignored; the counter stops at 19.
TEST_F(PlayerCountTest, AConfirmOnAStepFrameMovesAndConfirms) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(3));
        until_choosing(d);
        const int c = d.frames_run() + 2;
        press(0, c, (uint16_t)(down | a_button));
        press(0, c + 4, down);
        press(0, c + 6, start_button);
        press(0, c + 8, up);
        run(d, 30);
        EXPECT_EQ(at(c)->count_after, 2);
        EXPECT_EQ(at(c)->confirm_after, 1);
        EXPECT_EQ(sounds_with(rs::sound::cursor_move), (std::vector<Sound>{{c, rs::sound::cursor_move}}));
        EXPECT_EQ(sounds_with(rs::sound::chosen), (std::vector<Sound>{{c, rs::sound::chosen}}));
        for (int k = 1; k <= 18; k++) EXPECT_EQ(at(c + k)->confirm_after, 1 + k) << k;
        EXPECT_EQ(at(c + 20)->confirm_after, 19);
        EXPECT_EQ(at(c + 20)->count_after, 2);
    }));
}

// The chosen row is hidden on the confirmation frames whose counter is even
// (2, 4, ..., 18); its player icons stay; the other rows stay.
TEST_F(PlayerCountTest, TheChosenRowBlinksWhileConfirming) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(2));
        until_choosing(d);
        const int c = d.frames_run() + 2;
        press(0, c, down);
        press(0, c + 2, a_button);
        run(d, 24);
        const int16_t chosen_y = rs::rows[1].y, other_y = rs::rows[0].y;
        for (int f = c + 2; f <= c + 20; f++) {
            const int counter = at(f)->confirm_after;
            EXPECT_EQ(row_frame_drawn(f, chosen_y), counter % 2 == 1) << "counter " << counter;
            EXPECT_EQ(icons_drawn(f, chosen_y), 2) << "counter " << counter;
            EXPECT_TRUE(row_frame_drawn(f, other_y)) << "counter " << counter;
        }
    }));
}

// The way out for each count: menuCursor (FlowResultWord) becomes 1 on the
// frame the chosen row starts to leave: the one-player row when the counter
// reaches 19, any other row when its predecessor reaches x = -112 and hands
// the slide on. A row is removed on its sixth frame of sliding (x = -272);
// when the four-player row goes the prompt comes back down and the flow
// moves to the save screen.
class WayOutTest : public PlayerCountTest, public testing::WithParamInterface<int> {};

TEST_P(WayOutTest, MenuCursorBecomesOneWhenTheChosenRowLeaves) {
    const int n = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(4));
        until_choosing(d);
        int f = d.frames_run() + 2;
        for (int k = 1; k < n; k++, f += 2) press(0, f, down);
        press(0, f, a_button);
        const int confirm = f;
        std::map<int, std::vector<int16_t>> row_x; // frame -> x of each row still alive
        std::vector<GameAddr> row_tasks;
        ASSERT_TRUE(run_until(d, [&] {
            std::vector<int16_t> xs;
            for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head, drimzel::callback_tasks::task::next);
                 t != 0; t = rdram.r32(t, drimzel::callback_tasks::task::next)) {
                for (const rs::RowKind& k : rs::rows)
                    if (rdram.r32(t, drimzel::callback_tasks::task::function) == k.update)
                        xs.push_back(rdram.s16(t, rs::option_row::x));
            }
            row_x[d.frames_run()] = xs;
            return flow_state(d) == rsv::initRaceSetupSaveMenu || d.frames_run() > confirm + 80;
        }));
        int cursor_frame = 0;
        for (const FlowFrame& ff : g_flow)
            if (ff.frame > confirm && ff.cursor_after == 1 && cursor_frame == 0) cursor_frame = ff.frame;
        // The one-player row leaves the frame the counter reaches 19 (18
        // frames after the confirmation); the slide is handed on as the
        // rows reach -112, and a row runs after its predecessor in the same
        // pass, so every other row starts in the frame after.
        EXPECT_EQ(cursor_frame - confirm, n == 1 ? 18 : 19);
        const std::vector<int16_t> all_out(4, (int16_t)-112);
        EXPECT_EQ(row_x[confirm + 19], all_out);
        EXPECT_EQ(row_x[confirm + 23], std::vector<int16_t>(4, (int16_t)-240));
        EXPECT_TRUE(row_x[confirm + 24].empty());
        EXPECT_EQ(flow_local(rs::rows_local), rs::rows_state::gone);
        EXPECT_EQ(flow_state(d), rsv::initRaceSetupSaveMenu);
        EXPECT_EQ(rdram.r8(player_count), n);
        EXPECT_EQ(rdram.r8(rs::prompt_phase), rs::prompt::back);
    }));
}
INSTANTIATE_TEST_SUITE_P(Counts, WayOutTest, testing::Values(1, 2, 3, 4), testing::PrintToStringParamName());

// ---- The rumble check prompt, driven through its state byte by a test flow ----

constexpr GameAddr test_flow = 0x80EB0000u; // runs the widgets each frame
std::function<void(uint8_t*)> g_before_widgets;

class RumblePromptTest : public RaceSetupTest {
protected:
    RumblePromptTest() {
        g_before_widgets = nullptr;
        testkit::register_function(test_flow, [](uint8_t* rdram, recomp_context* ctx) {
            if (g_before_widgets) g_before_widgets(rdram);
            recomp::call(rdram, ctx, updateCallbackTasks);
        });
    }
    // The prompt alone: its asset slots loaded, the widget created, the
    // state byte 6 and the message 2 as the save screen leaves them.
    GameAddr start(FrameDriver& d, uint8_t players) {
        d.boot(rom());
        for (const auto& a : {rs::sprites, rs::panel_sprites}) d.call(loadCompressedRomAsset, a.start, a.end, a.slot);
        d.call(initCallbackTaskScheduler, 0);
        rdram.w8(player_count, players);
        const GameAddr task = (GameAddr)d.call(createCallbackTask, rsv::initControllerPakRumbleCheckPrompt, 0, 100);
        rdram.w8(rs::rumble_prompt_state, rs::rumble::created);
        rdram.w16(rs::rumble_prompt_message, 2);
        d.start_flow(group::sub_flow, test_flow);
        return task;
    }
    static std::vector<Draw> draws_of(int frame, const std::string& fn) {
        std::vector<Draw> out;
        for (const Draw& d : g_log.draws)
            if (d.frame == frame && d.fn == fn) out.push_back(d);
        return out;
    }
};

// State 6 draws the box and message at alpha 0 until 0 is written; then
// +40 a frame (seven frames to 256) and state 1, or 3 with the icon flag.
class RumbleFadeTest : public RumblePromptTest, public testing::WithParamInterface<uint8_t> {};

TEST_P(RumbleFadeTest, FadesInOnceToldAndGoesToOneOrThree) {
    const uint8_t icon_flag = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        const GameAddr task = start(d, 2);
        run(d, 4);
        EXPECT_EQ(rdram.r8(rs::rumble_prompt_state), rs::rumble::created);
        for (const Draw& g : draws_of(4, "glyphs")) EXPECT_EQ(g.alpha, 0);
        ASSERT_FALSE(draws_of(4, "sprite").empty());
        for (const Draw& s : draws_of(4, "sprite")) EXPECT_EQ(s.alpha, 0);
        rdram.w8(rs::rumble_prompt_icon_flag, icon_flag);
        rdram.w8(rs::rumble_prompt_state, rs::rumble::fading_in);
        std::vector<int16_t> alphas;
        for (int k = 0; k < 8; k++) {
            run(d);
            alphas.push_back(rdram.s16(task, rs::rumble_prompt::alpha));
        }
        EXPECT_EQ(alphas, (std::vector<int16_t>{40, 80, 120, 160, 200, 240, 256, 256}));
        EXPECT_EQ(rdram.r8(rs::rumble_prompt_state), icon_flag == 1 ? rs::rumble::ask_leave : rs::rumble::ask_check);
        // The message latched when the state changed: message 2's string.
        const auto texts = draws_of(d.frames_run(), "glyphs");
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].what, rs::rumble_messages + 2 * rs::prompt_text_bytes);
        // The A icon in states 1 and 3.
        EXPECT_EQ(draws_of(d.frames_run(), "opaque").size(), 1u);
        // Fading out: -40 a frame to 0, then state 5 and the widget is gone.
        rdram.w8(rs::rumble_prompt_state, rs::rumble::fading_out);
        run(d, 7);
        EXPECT_EQ(rdram.r8(rs::rumble_prompt_state), rs::rumble::gone);
        EXPECT_TRUE(draws_of(d.frames_run(), "sprite").empty());
    }));
}
INSTANTIATE_TEST_SUITE_P(IconFlag, RumbleFadeTest, testing::Values(0, 1));

// A state written by the flow before the widget runs is taken that frame.
TEST_F(RumblePromptTest, TakesAStateWrittenBeforeItRunsThatFrame) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        const GameAddr task = start(d, 1);
        run(d, 2);
        g_before_widgets = [](uint8_t* rdram) {
            recomp::set(rdram, rs::rumble_prompt_state, rs::rumble::fading_in);
            recomp::set(rdram, rs::rumble_prompt_message, 1);
        };
        run(d);
        g_before_widgets = nullptr;
        EXPECT_EQ(rdram.s16(task, rs::rumble_prompt::alpha), 40);
        EXPECT_EQ(rdram.s16(task, rs::rumble_prompt::message), 1);
    }));
}

// The per-player list (state 8): rows by player count, the string by
// rumblePakPresent, inactive rows at alpha 96; the label is built on the
// game stack as {0xFFFC, 7, r + 1, 25, 0xFFFF}; the box is 8 pixels taller
// at each end.
TEST_F(RumblePromptTest, TheListShowsEachPlayersRumblePak) {
    std::vector<std::vector<uint16_t>> labels;
    testkit::fake(drawMenuGlyphScript, [&labels](uint8_t* rdram, recomp_context* ctx) {
        std::vector<uint16_t> glyphs;
        for (GameAddr a = (GameAddr)ctx->r6; glyphs.size() < 6; a += 2) {
            glyphs.push_back(recomp::mem_hu(rdram, a));
            if (glyphs.back() == 0xFFFF) break;
        }
        labels.push_back(glyphs);
        g_log.draws.push_back({g_log.frame, "glyphs", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r6,
                               recomp::mem_w(rdram, (GameAddr)ctx->r29 + 16), 0});
    });
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        const GameAddr task = start(d, 2);
        rdram.w8(rs::rumble_pak_present[0], 0);
        rdram.w8(rs::rumble_pak_present[1], 1);
        rdram.w8(rs::rumble_pak_present[2], 1); // not a player: still the absent row
        rdram.w8(rs::rumble_prompt_state, rs::rumble::fading_in);
        run(d, 10);
        rdram.w8(rs::rumble_prompt_state, rs::rumble::list);
        labels.clear();
        run(d);
        const int f = d.frames_run();
        const auto texts = draws_of(f, "glyphs");
        ASSERT_EQ(texts.size(), 8u);
        const int32_t x = rs::rumble_prompt::start_x, y = rs::rumble_prompt::start_y;
        const uint32_t right[4] = {rs::rumble_missing_text, rs::rumble_found_text, rs::rumble_absent_player_text,
                                   rs::rumble_absent_player_text};
        for (int r = 0; r < 4; r++) {
            const Draw& label = texts[(size_t)(2 * r)];
            const Draw& text = texts[(size_t)(2 * r + 1)];
            EXPECT_EQ(label.x, x + 16);
            EXPECT_EQ(label.y, y - 8 + 16 * r);
            EXPECT_EQ(labels[(size_t)(2 * r)], (std::vector<uint16_t>{0xFFFC, 7, (uint16_t)(r + 1), 25, 0xFFFF}));
            EXPECT_EQ(text.x, x + 64);
            EXPECT_EQ(text.what, right[r]) << r;
            EXPECT_EQ(label.alpha, r < 2 ? 256 : 96) << r;
            EXPECT_EQ(text.alpha, r < 2 ? 256 : 96) << r;
        }
        // Top-left corner and bottom border 8 pixels further out; the A
        // icon 8 pixels lower.
        const auto tiles = draws_of(f, "sprite");
        auto has = [&](uint32_t sprite, int32_t tx, int32_t ty) {
            return std::any_of(tiles.begin(), tiles.end(),
                               [&](const Draw& t) { return t.what == sprite && t.x == tx && t.y == ty; });
        };
        EXPECT_TRUE(has(2, x - 4, y - 12));
        EXPECT_TRUE(has(8, x, y + 44));
        EXPECT_TRUE(has(11, x, y + 32));
        const auto icon = draws_of(f, "opaque");
        ASSERT_EQ(icon.size(), 1u);
        EXPECT_EQ(icon[0].x, x + 208);
        EXPECT_EQ(icon[0].y, y + 40);
        (void)task;
    }));
}

} // namespace
} // namespace racesetup_test
