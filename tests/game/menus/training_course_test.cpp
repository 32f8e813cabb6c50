// The training course: the dialog's reveal, pages and prompt over a
// synthetic script (traced through the drawers' logging fakes), the lesson
// end menu's cursor and sounds, the title panel's scroll-out, and on whole
// game frames the lessons' set-ups, the goal reached by writing racer 0's
// surface index, the race held under the lesson end menu, and next, again
// and quit (with the closing dialog after lesson 9), the zoom's arguments
// frame by frame, the title panel's scroll-out and the fade-out's last
// frames, after which nothing is submitted.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/training_course.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_update.hpp"
#include "menu_draw_log.hpp"
#include "sub_screen_fixture.hpp"
#include "testkit/game_test.hpp"

namespace {

using menus_test::Draw;
using menus_test::FrameDriver;
using menus_test::GameAddr;
namespace menus = drimzel::menus;
namespace tr = drimzel::menus::training;
namespace tv = drimzel::menus::training::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
namespace group = drimzel::race::group;
namespace gt = drimzel::game_tasks;
namespace ct = drimzel::callback_tasks;

constexpr uint32_t a_button = 0x8000, start_button = 0x1000, up = 0x0800, down = 0x0400;

std::vector<int32_t> g_sounds;
std::vector<std::pair<GameAddr, GameAddr>> g_queued;

class TrainingWidgetTest : public testkit::GameTest {
protected:
    TrainingWidgetTest() {
        g_sounds.clear();
        g_queued.clear();
        menus_test::log_menu_draws();
        for (int32_t slot : {41, 42}) menus_test::fill_slot(rdram.get(), slot);
        testkit::fake(enqueueSoundEffect, [](uint8_t*, recomp_context* ctx) { g_sounds.push_back((int32_t)ctx->r4); });
        testkit::fake(addRenderCallback, [](uint8_t*, recomp_context* ctx) {
            g_queued.push_back({(GameAddr)ctx->r5, (GameAddr)ctx->r6});
        });
        call(initCallbackTaskScheduler, 0);
        rdram.w8(tr::lesson.address(), 3);
    }
    GameAddr widget(GameAddr entry) { return (GameAddr)call(createCallbackTask, entry, 0, 100); }
    void set_pressed(uint32_t buttons) { rdram.w32(menus::pressed_word(0), buttons); }
    // One frame of the widget's current state, then its queued draw.
    bool frame(GameAddr task, uint32_t pressed = 0) {
        set_pressed(pressed);
        g_queued.clear();
        menus_test::draw_log().clear();
        const GameAddr state = rdram.r32(task + 8);
        const std::pair<GameAddr, recomp_func_t> states[] = {
            {tv::updateTrainingCourseDialog, updateTrainingCourseDialog},
            {tv::updateTrainingCourseDialogScrollOut, updateTrainingCourseDialogScrollOut},
            {tv::redrawTrainingCourseDialog, redrawTrainingCourseDialog},
            {tv::updateTrainingCourseLessonTitlePanel, updateTrainingCourseLessonTitlePanel},
            {tv::updateTrainingCourseLessonTitlePanelScrollOut, updateTrainingCourseLessonTitlePanelScrollOut},
            {tv::updateTrainingCourseLessonEndMenu, updateTrainingCourseLessonEndMenu},
            {tv::redrawTrainingCourseLessonEndMenu, redrawTrainingCourseLessonEndMenu},
        };
        bool found = false;
        for (auto [address, fn] : states)
            if (address == state) {
                found = true;
                call(fn, task);
            }
        EXPECT_TRUE(found) << std::hex << state;
        if (g_queued.empty()) return false;
        const std::pair<GameAddr, recomp_func_t> draws[] = {
            {tv::drawTrainingCourseDialog, drawTrainingCourseDialog},
            {tv::drawTrainingCourseLessonTitlePanel, drawTrainingCourseLessonTitlePanel},
            {tv::drawTrainingCourseLessonEndMenu, drawTrainingCourseLessonEndMenu},
        };
        for (auto [address, fn] : draws)
            if (address == g_queued.back().first) call(fn, task);
        return true;
    }
};

// Page 1: glyphs 1, 2, a blank, colour 3, a skipped code, glyph 4, a new
// line, glyph 5, the page end; page 2: glyph 6 and the end.
const uint16_t dialog_script[] = {1, 2, 0xFFFE, 0xFFFC, 3, 0xFF10, 4, 0xFFFD, 5, 0xFFFB, 6, 0xFFFF};

class DialogTest : public TrainingWidgetTest {
protected:
    DialogTest() {
        const GameAddr text = tr::opening_text(3);
        for (uint32_t i = 0; i < std::size(dialog_script); i++) rdram.w16(text + 2 * i, dialog_script[i]);
        dialog = widget(tv::initTrainingCourseOpeningDialog);
        call(initTrainingCourseOpeningDialog, dialog);
    }
    // The glyph draws: (x, y, colour, code).
    static std::vector<std::vector<int32_t>> glyphs() {
        std::vector<std::vector<int32_t>> out;
        for (const Draw& d : menus_test::draws_of("drawMenuColoredGlyphScript"))
            out.push_back({d.args[0], d.args[1], d.args[4], d.args.size() > 6 ? d.args[6] : -1});
        return out;
    }
    static bool prompt() {
        for (const Draw& d : menus_test::draws_of("drawMenuSprite"))
            if (d.args[0] == -128 + 244) return true;
        return false;
    }
    uint8_t revealed() { return rdram.r8(tr::dialog::revealed.address(dialog)); }
    uint8_t state() { return rdram.r8(tr::dialog::state.address(dialog)); }
    GameAddr dialog = 0;
};

TEST_F(DialogTest, RevealsOneCharacterEveryFourFrames) {
    std::vector<int> counts;
    for (int f = 0; f < 26; f++) {
        ASSERT_TRUE(frame(dialog));
        counts.push_back((int)glyphs().size());
    }
    // 1 shown from the start, one more every 4th draw; the page has 5.
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(state(), tr::page::page_complete);
    // The blank is drawn as a glyph script of its own, the colour 3 from
    // the colour code on, the skipped code draws nothing.
    EXPECT_EQ(glyphs(),
              (std::vector<std::vector<int32_t>>{
                  {-128, 28, 7, 1}, {-112, 28, 7, 2}, {-96, 28, 7, 0xFFFE}, {-80, 28, 3, 4}, {-128, 44, 3, 5}}));
    EXPECT_TRUE(prompt());
    EXPECT_TRUE(g_sounds.empty());
}

// A while revealing shows the page without a sound; the prompt follows
// within 4 frames; a second A turns the page with sound 1; at the text's
// end A closes the dialog, which scrolls out drawn 7 frames more.
TEST_F(DialogTest, ConfirmCompletesTurnsAndCloses) {
    ASSERT_TRUE(frame(dialog, a_button));
    EXPECT_EQ(revealed(), 5);
    EXPECT_TRUE(g_sounds.empty());
    int frames = 0;
    while (!prompt() && frames < 10) frame(dialog), frames++;
    EXPECT_LE(frames, 4);
    EXPECT_EQ(state(), tr::page::page_complete);
    ASSERT_TRUE(frame(dialog, start_button));
    EXPECT_EQ(g_sounds, (std::vector<int32_t>{1}));
    EXPECT_EQ(state(), tr::page::revealing);
    EXPECT_EQ(glyphs(), (std::vector<std::vector<int32_t>>{{-128, 28, 7, 6}}));
    for (int f = 0; f < 8; f++) frame(dialog);
    EXPECT_EQ(state(), tr::page::text_complete);
    EXPECT_EQ(rdram.r8(menus::menu_choice_made), 0);
    ASSERT_TRUE(frame(dialog, a_button));
    EXPECT_EQ(rdram.r8(menus::menu_choice_made), 1);
    EXPECT_EQ(g_sounds, (std::vector<int32_t>{1, 1}));
    EXPECT_FALSE(prompt()); // the choice is made
    int drawn = 0;
    while (frame(dialog) && drawn < 20) drawn++;
    EXPECT_EQ(drawn, 7);
    EXPECT_EQ(rdram.r16(dialog, ct::task::active), 0);
}

// Codes 0xFF00..0xFFFA are skipped by the count and by the walk, so a page
// of them completes.
TEST_F(DialogTest, ControlCodesDoNotStallThePage) {
    const GameAddr text = tr::opening_text(3);
    const uint16_t codes[] = {0xFF00, 7, 0xFFFA, 0xFF80, 8, 0xFFFF};
    for (uint32_t i = 0; i < std::size(codes); i++) rdram.w16(text + 2 * i, codes[i]);
    ASSERT_TRUE(frame(dialog, a_button));
    EXPECT_EQ(revealed(), 2);
    for (int f = 0; f < 4; f++) frame(dialog);
    EXPECT_EQ(state(), tr::page::text_complete);
    EXPECT_EQ(glyphs(), (std::vector<std::vector<int32_t>>{{-128, 28, 7, 7}, {-112, 28, 7, 8}}));
}

// The title panel leaves once the last page is confirmed: 12 more frames.
TEST_F(TrainingWidgetTest, TitlePanelScrollsOutInTwelveFrames) {
    rdram.w16(tr::lesson_header, 20);
    rdram.w16(tr::lesson_header + 18, 0);
    rdram.w16(tr::lesson_header + 20, 0xFFFF);
    rdram.w16(tr::lesson_titles + 80, 21);
    rdram.w16(tr::lesson_titles + 82, 0xFFFF);
    rdram.w16(tr::lesson_title_x + 4, 0xFFA0);
    const GameAddr panel = widget(tv::initTrainingCourseLessonTitlePanel);
    call(initTrainingCourseLessonTitlePanel, panel);
    ASSERT_TRUE(frame(panel));
    const std::vector<Draw> texts = menus_test::draws_of("drawMenuColoredGlyphScript");
    ASSERT_EQ(texts.size(), 2u);
    // The header's tenth halfword is the lesson.
    EXPECT_EQ(texts[0], (Draw{"drawMenuColoredGlyphScript", {-88, -72, 0, 256, 5, 41, 20, 0, 0, 0, 0, 0, 0, 0, 0, 3}}));
    EXPECT_EQ(texts[1], (Draw{"drawMenuColoredGlyphScript", {-96, -48, 0, 256, 4, 41, 21}}));
    rdram.w8(menus::menu_choice_made, 1);
    ASSERT_TRUE(frame(panel)); // the switch takes effect next frame
    int drawn = 0;
    while (frame(panel) && drawn < 30) drawn++;
    EXPECT_EQ(drawn, 12);
}

// The lesson end menu: up and down within the entries (after lesson 9 only
// "again" and "quit", starting on quit), sound 25 for a move, the choice
// as cursor + 1 with sound 1.
TEST_F(TrainingWidgetTest, LessonEndMenuCursor) {
    struct Case {
        uint8_t lesson;
        std::vector<uint32_t> presses;
        uint16_t cursor;
        int moves;
    };
    const Case cases[] = {
        {3, {up}, 0, 0},   {3, {down, down, down}, 2, 2}, {3, {down, up}, 0, 2}, {3, {up | down}, 1, 1}, {9, {}, 2, 0},
        {9, {down}, 2, 0}, {9, {up, up}, 1, 1},           {9, {up, down}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lesson " << (int)c.lesson << ", " << c.presses.size() << " presses");
        rdram.w8(tr::lesson.address(), c.lesson);
        rdram.w8(menus::menu_choice_made, 0);
        g_sounds.clear();
        const GameAddr menu = widget(tv::initTrainingCourseLessonEndMenu);
        call(initTrainingCourseLessonEndMenu, menu);
        for (uint32_t p : c.presses) frame(menu, p);
        EXPECT_EQ(rdram.r16(tr::end_menu::cursor.address(menu)), c.cursor);
        EXPECT_EQ((int)g_sounds.size(), c.moves);
        frame(menu, a_button);
        EXPECT_EQ(rdram.r8(menus::menu_choice_made), c.cursor + 1);
        EXPECT_EQ(g_sounds.back(), 1);
        EXPECT_EQ(rdram.r32(menu + 8), tv::redrawTrainingCourseLessonEndMenu);
        call(removeCallbackTask, menu);
    }
}

// ---- Whole frames ----

class TrainingFlowTest : public menus_test::SubScreenTest {
protected:
    TrainingFlowTest() {
        testkit::fake_road_race_loaders();
        // The start clears the racers' records past their set-up bytes.
        testkit::fake(initRacePlayers, [](uint8_t* rdram, recomp_context*) {
            recomp::set(rdram, racers::racer_address(0), racers::race_player::surface_index, (int16_t)0);
        });
        testkit::fake(updateRacePlayersPostUpdate, [](uint8_t*, recomp_context*) {});
        testkit::fake(updateRacePlayers, [](uint8_t* rdram, recomp_context*) {
            g_race_frames++;
            if (recomp::get(rdram, race::pause_flag) != 0) g_held_frames++;
        });
    }
    static testkit::synthetic_rom training_rom() {
        testkit::synthetic_rom rom = sub_screen_rom();
        for (uint32_t l = 1; l <= 9; l++) rom.plant(tr::opening_text(l), {0x00, 0x01, 0xFF, 0xFF});
        rom.plant(tr::closing_text, {0x00, 0x02, 0xFF, 0xFF});
        rom.plant(tr::lesson_header, {0x00, 0x03, 0xFF, 0xFF});
        for (uint32_t l = 1; l <= 9; l++) rom.plant(tr::lesson_titles + 40 * (l - 1), {0x00, 0x04, 0xFF, 0xFF});
        return rom;
    }
    GameAddr flow(FrameDriver& d) { return state_of(d, group::sub_flow); }
    uint8_t lesson() { return rdram.r8(tr::lesson.address()); }
    // From the lesson's set-up to the lesson end menu: the dialog read,
    // the zoom, the goal reached.
    void play_lesson(FrameDriver& d) {
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::waitForTrainingCourseStartSelection; }, 40));
        for (int i = 0; i < 6 && flow(d) != tv::zoomTrainingCourseRaceViewport; i++) press(d, a_button);
        ASSERT_EQ(flow(d), tv::zoomTrainingCourseRaceViewport);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::runTrainingCourseUntilLessonEnd; }, 20));
        run(d, 3);
        EXPECT_EQ(flow(d), tv::runTrainingCourseUntilLessonEnd);
        rdram.w16(racers::race_player::surface_index.address(racers::racer_address(0)),
                  (uint16_t)tr::goal_of(lesson()));
        run(d);
        EXPECT_EQ(flow(d), tv::fadeInTrainingCourseLessonEndMenu);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::waitForTrainingCourseLessonEndMenuSelection; }, 10));
        run(d, 2);
    }
    static inline int g_race_frames = 0, g_held_frames = 0;
};

TEST_F(TrainingFlowTest, LessonSetUpsGoalsAndTheMenusChoices) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        open_sub_flow(d, tv::startTrainingCourseFlow, training_rom());
        run(d, 3);
        EXPECT_EQ(lesson(), 1);
        EXPECT_EQ(rdram.s16(race::course_id.address()), 0);
        EXPECT_EQ(rdram.r8(race::racer_count.address()), 1);
        EXPECT_EQ(rdram.r16(race::lap_count.address()), 5);
        EXPECT_EQ(rdram.r8(racers::racer_address(1) + 0x13), 0);
        play_lesson(d);
        // The lesson end menu holds the course (the racers still run).
        const int held = g_held_frames;
        run(d, 4);
        EXPECT_EQ(g_held_frames - held, 4);
        EXPECT_EQ(rdram.r8(race::pause_flag.address()), 1);
        // Next lesson, and again to lesson 7 against three computer racers.
        for (uint8_t l = 2; l <= 7; l++) {
            press(d, a_button); // next
            if (l == 2) {
                // The fade-out: 16 frames, ending at 256 with the picture held.
                ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::fadeOutTrainingCourseLessonEndMenu; }, 5));
                int frames = 0;
                while (flow(d) == tv::fadeOutTrainingCourseLessonEndMenu && frames < 30) run(d), frames++;
                EXPECT_EQ(frames, 16);
                EXPECT_EQ(rdram.s16(menus::menu_fade_alpha.address()), 256);
            }
            ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::initTrainingCourseRace; }, 40));
            run(d);
            EXPECT_EQ(lesson(), l);
            EXPECT_EQ(rdram.s16(race::course_id.address()), l <= 6 ? 0 : 9);
            EXPECT_EQ(rdram.r8(race::racer_count.address()), l == 7 ? 4 : 1);
            for (uint32_t i = 1; i < 4; i++) {
                EXPECT_EQ(rdram.r8(racers::racer_address(i) + 0x04), 1);
                EXPECT_EQ(rdram.r8(racers::racer_address(i) + 0x10), i);
                EXPECT_EQ(rdram.r8(racers::racer_address(i) + 0x13), l == 7 ? 1 : 0);
            }
            EXPECT_EQ(rdram.r8(race::pause_flag.address()), 0);
            play_lesson(d);
        }
        // Again: the same lesson from its set-up.
        press(d, down);
        press(d, a_button);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::initTrainingCourseRace; }, 40));
        run(d);
        EXPECT_EQ(lesson(), 7);
        play_lesson(d);
        // Quit before lesson 9: straight back to group 3.
        press(d, down);
        press(d, down);
        press(d, a_button);
        ASSERT_TRUE(d.run_until([&] { return !d.group(group::sub_flow); }, 40));
        run(d);
        EXPECT_EQ(resumed_runs(), 1);
    }));
}

// After lesson 9 the menu starts on quit; quitting shows the closing
// dialog, read before the title screen returns; "next" at 9 stays at 9.
TEST_F(TrainingFlowTest, LessonNineEndsWithTheClosingDialog) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        open_sub_flow(d, tv::queueTrainingCourseRaceInit, training_rom(), [&] { rdram.w8(tr::lesson.address(), 9); });
        run(d, 2);
        EXPECT_EQ(rdram.s16(race::course_id.address()), 9);
        EXPECT_EQ(rdram.r8(race::racer_count.address()), 1);
        play_lesson(d);
        press(d, up); // again
        press(d, a_button);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::initTrainingCourseRace; }, 40));
        play_lesson(d);
        press(d, a_button); // quit
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::waitForTrainingCourseEndingDialog; }, 60));
        for (int i = 0; i < 6 && flow(d) == tv::waitForTrainingCourseEndingDialog; i++) press(d, a_button);
        ASSERT_TRUE(d.run_until([&] { return !d.group(group::sub_flow); }, 40));
        EXPECT_EQ(lesson(), 9);
        run(d);
        EXPECT_EQ(resumed_runs(), 1);
    }));
}

// The zoom on the flow's own frames: after the letterbox of the set-up,
// each of its 16 frames configures viewport 0 in the zoom form of its
// frame k (the aspect D2 + k D1 / 16 formed in double precision and passed
// as a single's bits; the doubles are chosen so that single precision gives
// other bits in several frames), the 16th then the lesson form. The title
// panel, told to leave once the dialog's last page is confirmed, is drawn
// in 12 more frames on its way up and never again.
TEST_F(TrainingFlowTest, TheZoomsFramesAndTheTitlePanelsScrollOut) {
    const double d1 = -0.8, d2 = 2.2;
    testkit::synthetic_rom rom = training_rom();
    auto plant_double = [&](uint32_t address, double v) {
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        std::vector<uint8_t> b(8);
        for (int i = 0; i < 8; i++) b[(size_t)i] = (uint8_t)(bits >> (56 - 8 * i));
        rom.plant(address, b);
    };
    plant_double(tr::zoom_d1, d1);
    plant_double(tr::zoom_d2, d2);
    rom.plant(tr::letterbox_aspect, {0x3F, 0x80, 0x00, 0x01});
    rom.plant(tr::lesson_aspect, {0x3F, 0xAA, 0xAA, 0xAB});
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        struct Configured {
            int frame;
            std::vector<uint32_t> args;
        };
        std::vector<Configured> configured;
        testkit::fake(configureViewport, [&](uint8_t* r, recomp_context* c) {
            auto [n, x, y, cw, ch, sw, sh, aspect] =
                recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t>(r, c);
            configured.push_back({d.frames_run(),
                                  {(uint32_t)n, (uint32_t)x, (uint32_t)y, (uint32_t)cw, (uint32_t)ch, (uint32_t)sw,
                                   (uint32_t)sh, aspect}});
            ::configureViewport(r, c);
        });
        std::vector<std::pair<int, int16_t>> panel; // frame, y
        testkit::fake(drawTrainingCourseLessonTitlePanel, [&](uint8_t* r, recomp_context* c) {
            const GameAddr task = (GameAddr)c->r4;
            panel.push_back({d.frames_run(), recomp::get(r, task, tr::title_panel::y)});
            ::drawTrainingCourseLessonTitlePanel(r, c);
        });
        open_sub_flow(d, tv::startTrainingCourseFlow, rom);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::waitForTrainingCourseStartSelection; }, 40));
        int confirmed = 0;
        for (int i = 0; i < 6 && flow(d) != tv::zoomTrainingCourseRaceViewport; i++) confirmed = press(d, a_button);
        ASSERT_EQ(flow(d), tv::zoomTrainingCourseRaceViewport);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::runTrainingCourseUntilLessonEnd; }, 20));
        run(d, 20);

        ASSERT_EQ(configured.size(), 18u);
        EXPECT_EQ(configured[0].args, (std::vector<uint32_t>{0, 160, 80, 264, 120, 320, 140, 0x3F800001u}));
        const int first = configured[1].frame;
        EXPECT_EQ(first, confirmed + 1);
        for (uint32_t k = 1; k <= 16; k++) {
            SCOPED_TRACE(k);
            const float aspect = (float)(d2 + (double)k * d1 / 16.0);
            EXPECT_EQ(configured[k].frame, first + (int)k - 1);
            EXPECT_EQ(configured[k].args,
                      (std::vector<uint32_t>{0, 160, 80 + 40 * k / 16, 264 + 24 * k / 16, 120 + 88 * k / 16, 320,
                                             140 + 100 * k / 16, std::bit_cast<uint32_t>(aspect)}));
        }
        EXPECT_EQ(configured[17].frame, first + 15);
        EXPECT_EQ(configured[17].args, (std::vector<uint32_t>{0, 160, 120, 288, 208, 320, 240, 0x3FAAAAABu}));

        // The panel: at rest (y -72) up to the confirming frame, then 12
        // frames from -82 to -192, one a frame.
        std::vector<std::pair<int, int16_t>> after;
        for (const auto& p : panel)
            if (p.first > confirmed) after.push_back(p);
            else EXPECT_EQ(p.second, -72) << p.first;
        ASSERT_EQ(after.size(), 12u);
        for (size_t i = 0; i < after.size(); i++) {
            EXPECT_EQ(after[i].first, after[0].first + (int)i);
            EXPECT_EQ(after[i].second, -82 - 10 * (int)i);
        }
    }));
}

// The lesson end menu's fade-out on whole frames: 16, 32, ..., 256, the
// render hold raised in the frame it reaches 256, and from that frame on
// no frame is submitted while the hand-shake waits for the render task
// still in flight.
TEST_F(TrainingFlowTest, NoFrameIsSubmittedOnceTheFadeOutIsOver) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_decoding(false);
        open_sub_flow(d, tv::startTrainingCourseFlow, training_rom());
        play_lesson(d);
        bool hold = false;
        d.set_render_script([&](int) { return hold ? 0u : 99u; });
        press(d, a_button); // next
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::fadeOutTrainingCourseLessonEndMenu; }, 5));
        std::vector<int16_t> alphas;
        std::vector<uint32_t> submitted;
        while (flow(d) == tv::fadeOutTrainingCourseLessonEndMenu && alphas.size() < 30) {
            const uint32_t before = d.render_tasks_submitted();
            // From the last frame on the task in flight stays there: a free
            // task is left, so only the hold keeps that frame back.
            if (alphas.size() == 15) hold = true;
            run(d);
            alphas.push_back(rdram.s16(menus::menu_fade_alpha.address()));
            submitted.push_back(d.render_tasks_submitted() - before);
        }
        ASSERT_EQ(alphas.size(), 16u);
        for (size_t i = 0; i < 16; i++) EXPECT_EQ(alphas[i], 16 * (int)(i + 1)) << i;
        for (size_t i = 0; i < 15; i++) EXPECT_EQ(submitted[i], 1u) << i;
        EXPECT_EQ(submitted[15], 0u);
        EXPECT_EQ(rdram.r8(drimzel::frame::render_hold.address()), 1);
        // The hand-shake waits while the task stays in flight, submitting nothing.
        const uint32_t held = d.render_tasks_submitted();
        run(d, 4);
        EXPECT_EQ(flow(d), tv::handleTrainingCourseLessonEndMenuSelection);
        EXPECT_EQ(d.render_tasks_submitted(), held);
        hold = false;
        ASSERT_TRUE(d.run_until([&] { return flow(d) == tv::initTrainingCourseRace; }, 10));
        EXPECT_EQ(rdram.r8(drimzel::frame::render_hold.address()), 0);
        d.set_render_script({});
    }));
}

} // namespace
