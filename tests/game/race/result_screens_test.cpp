// The results banner, the course stats screen and the score attack, course
// record and trick attack payouts on the race scene fixture, through the
// real sprite and font drawers and the real sprintf_recomp over made-up
// tables (HUD sprites in slot 31, the menu font in slot 6) and planted
// formats and labels. Each screen runs frame by frame from its creation to
// its confirmation; what it draws is read back from the display list as
// (sprite or character, palette, x, y).
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/result_screens.hpp"
#include "race_scene_fixture.hpp"
#include "testkit/printf_tables.hpp"
#include "testkit/rdp_decoder.hpp"
#include "testkit/sprite_draws.hpp"

namespace {

using namespace scenefix;
namespace po = drimzel::race::payout;
namespace bn = drimzel::race::banner;
namespace cs = drimzel::race::course_stats;
namespace ts = testkit::sprites;
namespace vds = drimzel::render::viewport_draw_state;
namespace cp = drimzel::controller_pak;
using rec = drimzel::controller_pak::save_record;
using Lines = std::vector<std::string>;
using Queued = std::vector<std::pair<GameAddr, GameAddr>>;

// Scratch areas in game memory. The faked block base hands out the two tables, and words() points
// the display list cursor at the buffer before a draw, so each draw is written over the last one.
constexpr GameAddr dl_buffer = 0x80500000u, hud_table = 0x80400000u, font_table = 0x80440000u;
// The HUD table ends with the last portrait (145 + 5), so a board sprite of
// 151 and up lies past it.
constexpr uint32_t hud_sprites = 151;
constexpr int own = 3; // the HUD sprites' own palette
// Each handle carries its slot number in the low bits, 0x101F for slot 31 and 0x1006 for slot 6.
// SetUp writes them into the asset slots, and its fake recognises exactly these two values.
constexpr uint16_t hud_handle = 0x1000 + 31, font_handle = 0x1000 + 6;
// The lists that draws are queued on. A test compares pairs of list and draw function, so a draw
// queued on the other list fails even when the function is right.
constexpr GameAddr panel = 0x80124868u, labels = 0x80124858u;
// The A button's bit in a controller's button word.
constexpr uint32_t A = 0x8000;
const GameAddr save = cp::save_data(0);

// One expected HUD sprite, written in the form that drawn() produces from the display list, so
// that expectation and drawing compare as strings.
std::string H(int n, int x, int y, int palette = own) { return ts::sprite('H', n, palette, x, y); }
// The characters of a text drawn as HUD sprites from x (blanks left empty).
Lines chars(const std::string& s, int x, int y, int palette = own) {
    // A character's sprite is its ASCII code less 5, so '0' (48) is sprite 43 and '9' is 52. A
    // blank adds no sprite but still takes its 8 pixels: " 9" at x 16 gives one sprite at x 24.
    Lines out;
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] != ' ') out.push_back(H(s[i] - 5, x + 8 * (int)i, y, palette));
    return out;
}
// An amount with the money sign after it.
Lines amount(const std::string& s, int x, int y) {
    // The sign, sprite 55, takes the column after the last digit: "500" at x 24 has its digits at
    // 24, 32 and 40 and the sign at 48.
    Lines out = chars(s, x, y);
    out.push_back(H(55, x + 8 * (int)s.size(), y));
    return out;
}
// A packed time as drawRaceUiPackedTime draws it ("%2d", "%02d", "%02d").
Lines packed(const std::string& mm, const std::string& ss, const std::string& hh, int x, int y, int palette) {
    // Three fields of two characters, 24 pixels apart, with sprite 54 after the first and 53 after
    // the second, so a time is 8 sprites. Unlike chars(), a leading blank is expected here as a
    // drawn sprite: ' ' less 5 is 27.
    Lines out;
    const std::string* parts[3] = {&mm, &ss, &hh};
    for (int i = 0; i < 3; i++) {
        for (int c = 0; c < 2; c++) out.push_back(H((*parts[i])[c] - 5, x + 24 * i + 8 * c, y, palette));
        if (i < 2) out.push_back(H(i == 0 ? 54 : 53, x + 24 * i + 16, y, palette));
    }
    return out;
}
// Formats with the host's own snprintf, so the expected digits do not come from the game's
// formatter. The buffer holds 15 characters, and the formats used here need at most four.
std::string format(const char* f, int v) {
    char b[16];
    std::snprintf(b, sizeof b, f, v);
    return b;
}
// Joins the parts in the order given. The lists are mostly compared whole, so the order of the
// parts is the expected drawing order.
Lines cat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Builds the expected sounds of one frame from their ids; the second value is 50 in each sound
// these tests expect.
std::vector<Sound> of(std::initializer_list<int32_t> ids) {
    std::vector<Sound> out;
    for (int32_t id : ids) out.push_back({id, 50});
    return out;
}

// Runs one screen's task by hand: open() creates it, run() calls its current state once, and
// drawn() calls a draw function and reads back what it wrote.
class ScreenTest : public RaceSceneTest {
protected:
    // The task that open() created last. The helpers below act on this one, so opening another
    // screen redirects them all.
    GameAddr task = 0;

    void SetUp() override {
        RaceSceneTest::SetUp();
        // The worked examples repeat this call before each case, so that each screen is created on
        // a freshly initialised scheduler.
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        testkit::plant_printf_tables(rdram.get());
        rdram.w16(vds::clip_width, 320);
        rdram.w16(vds::clip_height, 240);
        rdram.w16(vds::clip_center_x, 160);
        rdram.w16(vds::clip_center_y, 120);
        // The screens reach their graphics through the asset slots, so the slots hold handles and
        // the fake below turns a handle into a table address.
        rdram.w16(drimzel::assets::slot_address(31), hud_handle);
        rdram.w16(drimzel::assets::slot_address(6), font_handle);
        testkit::fake(getRelocatableHeapBlockBase, [](uint8_t* r, recomp_context* c) {
            // r4 carries the first argument in the MIPS calling convention. A handle other than
            // the two planted ones goes on to the real function, so blocks that really come from
            // the heap still resolve.
            const int32_t handle = (int32_t)c->r4;
            if (handle == hud_handle) recomp::ret(c, hud_table);
            else if (handle == font_handle) recomp::ret(c, font_table);
            else getRelocatableHeapBlockBase(r, c);
        });
        // The table's size is a part of the tests: sprites 0 to 150 exist, and HolderPastTheTable
        // relies on 155 being outside.
        ts::plant_table(rdram, hud_table, hud_sprites, own);
        ts::plant_font(rdram, font_table);
        text(drimzel::race::hud::minutes_format, "%2d");
        text(drimzel::race::hud::seconds_format, "%02d");
        text(drimzel::race::hud::hundredths_format, "%02d");
        rdram.w16(race::course_id, 2);
        // The balance before a payout. It shows as "500" in the money row until counting starts,
        // and the amounts paid are checked on top of it.
        rdram.w32(racer_at(0), racer::money, 500);
    }

    void text(GameAddr a, const std::string& s) { testkit::plant_text(rdram.get(), a, s); }
    // Creates the screen's task with its entry as the first state. For the stats and payout
    // screens the user id is the row that took a new record, 0 to 4, and 5 means no row.
    void open(GameAddr entry, uint16_t user_id) {
        task = (GameAddr)call(createCallbackTask, entry, 6, 100);
        ASSERT_NE(task, 0u);
        // Written after creation but before the first run(), so the entry state already finds it
        // in the task.
        rdram.w16(task, ct::task::user_id, user_id);
    }
    // The task's function word is the screen's state: a screen moves on by storing another
    // function there. Tests read it to follow the screen, and write it to jump straight to a
    // records page.
    GameAddr screen_state() const { return rdram.r32(task, ct::task::function); }
    // One run of the screen's state with the pads' newly pressed words.
    void run(std::array<uint32_t, 4> pressed = {}) {
        // All four controllers are written on each run, so a press lasts for one frame only and
        // the next run() without arguments releases it.
        for (uint32_t p = 0; p < 4; p++) {
            rdram.w32(drimzel::menus::pressed_word(p), pressed[p]);
            rdram.w32(drimzel::menus::held_word(p), pressed[p] | A); // held alone counts for nothing
        }
        // Both recordings are emptied before the state runs, so what a test reads afterwards
        // belongs to this one frame.
        sounds.clear();
        render_callbacks.clear();
        // The state is called directly with its task, without the scheduler, so one run() is
        // exactly one frame of the screen.
        call_address(screen_state(), task);
    }
    // A press on controller 0 alone, the others idle.
    void run_pressed(uint32_t bits) { run({bits, 0, 0, 0}); }
    // Runs one draw function and returns the command words it wrote. The frame goes into the build
    // counter, which the blinking rows and labels follow.
    std::vector<std::pair<uint32_t, uint32_t>> words(GameAddr draw, uint16_t frame) {
        rdram.w16(vds::build_counter, frame);
        rdram.w32(drimzel::render::display_list_cursor, dl_buffer);
        call(initMenuAsciiFontTexture);
        // The start is taken after the font set-up has written its commands, so the returned words
        // hold the draw's own commands only.
        const GameAddr start = rdram.r32(drimzel::render::display_list_cursor);
        call_address(draw, task);
        expect_stack_balanced();
        return testkit::read_dl(rdram, start, rdram.r32(drimzel::render::display_list_cursor));
    }
    // What a draw shows on a frame of the draw counter.
    Lines drawn(GameAddr draw, uint16_t frame = 0) {
        // Sprites are recognised by their place in the HUD table and characters by the font, and
        // each becomes one line in drawing order.
        return ts::describe(words(draw, frame), {{'H', hud_table, hud_sprites}}, font_table);
    }
    // The draw's commands other than the sprites' and characters' own: the
    // translucent wrap when there is one.
    std::vector<std::string> wrap(GameAddr draw) {
        // Keeps the combine, primitive colour, display list call and other-mode commands and drops
        // the rest. The result is empty for an opaque draw, which is how the tests tell that no
        // wrap was written.
        std::vector<std::string> out;
        const auto w = words(draw, 0);
        for (size_t i = 0; i < w.size(); i++) {
            const std::string d = rdp::decode(w[i].first, w[i].second);
            // A pipe sync counts only as the very first command, where the wrap begins; a later
            // one is taken as part of the drawing.
            if (d.starts_with("COMBINE") || d.starts_with("PRIM") || d.starts_with("DL") || d.starts_with("OTHERL") ||
                (d.starts_with("PIPESYNC") && i == 0))
                out.push_back(d);
        }
        return out;
    }
    // The screen reports its confirmation in a bit of the race flow's result word. The bit stays
    // set, so a test that opens a second screen clears the word first.
    bool confirmed() const { return (rdram.r32(race::flow_result_word) & race::flow_screen_confirmed) != 0; }
    int32_t money() const { return rdram.s32(racer_at(0), racer::money); }
};

// The wrap of a fading draw by the published command words, alpha 254.
std::vector<std::string> published_wrap() {
    // In order: pipe sync, combine mode, other mode, primitive colour and a display list call. The
    // colour is element 3, white with the alpha in its lowest byte, here 0xFE for 254; a test of
    // another alpha replaces that element alone.
    std::vector<std::string> out;
    for (auto [w0, w1] : std::initializer_list<std::pair<uint32_t, uint32_t>>{{0xE7000000u, 0},
                                                                              {0xFC119623u, 0xFF2FFFFFu},
                                                                              {0xB900031Du, 0x00504240u},
                                                                              {0xFA000000u, 0xFFFFFFFEu},
                                                                              {0x06000000u, 0x800DEFF8u}})
        out.push_back(rdp::decode(w0, w1));
    return out;
}

// ---- The results banner ----

class BannerTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // With two players, racers 0 and 1 are people and 2 and 3 are run by the computer, so both
        // kinds of label appear in one drawing.
        rdram.w8(race::player_count, 2);
        for (uint32_t k = 0; k < 4; k++) {
            const GameAddr r = racer_at(k);
            rdram.w16(r, racer::racer_index, (uint16_t)k);
            rdram.w8(r, racer::is_computer_controlled, (uint8_t)(k >= 2));
            rdram.w8(r, racer::character_index, (uint8_t)(k + 1));
            // Each racer has its own number of wins, 10 to 13, so a label such as "W12" tells
            // which racer stands at a place.
            rdram.w16(r, racer::win_count, (uint16_t)(10 + k));
        }
        // The labels belong to places, not racers: racer 2 in first place is drawn as "C0", with
        // the text of place 0.
        for (uint32_t k = 0; k < 4; k++) {
            text(bn::labels[k].wins_format, "W%d");
            text(bn::labels[k].player_format, "P%d");
            text(bn::labels[k].computer_text, "C" + std::to_string(k));
        }
    }
    // Sets all four racers, indexed by racer. The state flags are overwritten whole, so an
    // unfinished racer has no flag set.
    void place(std::array<int8_t, 4> positions, std::array<bool, 4> finished) {
        for (uint32_t k = 0; k < 4; k++) {
            rdram.w8(racer_at(k), racer::rank, (uint8_t)positions[k]);
            rdram.w32(racer_at(k), racer::state_flags, finished[k] ? drimzel::racers::state_flag::finished : 0u);
        }
    }
    // The racer at each place, read as signed bytes so that an empty place comes back as -1.
    std::array<int8_t, 4> order() const {
        std::array<int8_t, 4> out;
        for (uint32_t k = 0; k < 4; k++) out[k] = (int8_t)rdram.r8(task, bn::results_banner::order[k]);
        return out;
    }
};

// The exchange order: equal positions are never swapped; unfinished racers
// leave their place empty; all four records are sorted whatever the count.
TEST_F(BannerTest, ResultsOrder) {
    // The positions and the finished flags are indexed by racer, while the expected order is
    // indexed by place and holds racers.
    struct Case {
        const char* what;
        std::array<int8_t, 4> positions;
        std::array<bool, 4> finished;
        std::array<int8_t, 4> order;
    };
    // The first case fixes the exchange order. Racers 0 and 1 tie on 1 and stay; racer 2 with 0 is
    // exchanged with racer 0, giving 2, 1, 0, 3. A stable sort would give 2, 0, 1, 3. In the last
    // case the sorted racers are 1, 3, 0, 2, and the unfinished 3 and 0 then become the two empty
    // places.
    const Case cases[] = {
        {"1, 1, 0, 3", {1, 1, 0, 3}, {true, true, true, true}, {2, 1, 0, 3}},
        {"all equal", {0, 0, 0, 0}, {true, true, true, true}, {0, 1, 2, 3}},
        {"reversed", {3, 2, 1, 0}, {true, true, true, true}, {3, 2, 1, 0}},
        {"an unfinished racer between finished ones", {0, 1, 2, 3}, {true, false, true, true}, {0, -1, 2, 3}},
        {"the unfinished sorted too", {2, 0, 3, 1}, {false, true, true, false}, {1, -1, -1, 2}},
    };
    open(rv::initRaceUiResultsBanner, 0);
    // The count stays at 2 while four racers are placed, which shows that the sort does not stop
    // at the player count.
    rdram.w8(race::player_count, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(c.positions, c.finished);
        call(sortRaceUiResultsBannerPlayers, task);
        EXPECT_EQ(order(), c.order);
    }
}

// 16 frames of fade-in, presses ignored until the 17th frame; A from a
// controller at or above the player count ignored; two presses in one
// frame confirm once with one sound. Every state sorts and queues both
// draws.
TEST_F(BannerTest, FadeAndInput) {
    place({1, 0, 2, 3}, {true, true, true, true});
    open(rv::initRaceUiResultsBanner, 0);
    // The first run is the entry state, which sets the screen up and queues no draw.
    run();
    EXPECT_EQ(rdram.s16(task, bn::results_banner::alpha), 0);
    EXPECT_TRUE(render_callbacks.empty());
    // Each later frame is expected to queue exactly these two, in this order, on their two lists.
    const Queued both = {{panel, rv::drawRaceUiResultsBannerPlacements},
                         {labels, rv::drawRaceUiResultsBannerPlayerLabels}};
    for (int f = 1; f <= 16; f++) {
        ASSERT_EQ(screen_state(), rv::updateRaceUiResultsBannerFadeIn) << f;
        // A is pressed in each fade-in frame, so a fade that listened to input would confirm or
        // sound here.
        run({A, A, 0, 0});
        // The alpha grows by 16 a frame: 240 after the 15th, then 255 in place of 256 after the
        // 16th, which ends the fade.
        EXPECT_EQ(rdram.s16(task, bn::results_banner::alpha), f < 16 ? 16 * f : 255) << f;
        EXPECT_EQ(render_callbacks, both);
        EXPECT_TRUE(sounds.empty());
        EXPECT_FALSE(confirmed());
    }
    EXPECT_EQ(order(), (std::array<int8_t, 4>{1, 0, 2, 3}));
    ASSERT_EQ(screen_state(), rv::updateRaceUiResultsBannerWaitForInput);
    run({0, 0, A, A}); // controllers 2 and 3: not players of a two-player race
    EXPECT_FALSE(confirmed());
    EXPECT_TRUE(sounds.empty());
    place({0, 1, 2, 3}, {true, true, true, true}); // recomputed every frame
    // Both players press in the same frame, and one sound is expected, not one for each press.
    run({A, A, 0, 0});
    EXPECT_TRUE(confirmed());
    EXPECT_EQ(sounds, of({24}));
    EXPECT_EQ(screen_state(), rv::updateRaceUiResultsBannerConfirmed);
    EXPECT_EQ(order(), (std::array<int8_t, 4>{0, 1, 2, 3}));
    // Once confirmed, the screen goes on drawing but a further press makes no sound.
    run({A, 0, 0, 0});
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(render_callbacks, both);
    // Player 2 alone confirms as well.
    rdram.w32(race::flow_result_word, 0);
    // The result word was cleared just before, since the first confirmation would otherwise
    // satisfy the check below.
    open(rv::initRaceUiResultsBanner, 0);
    // One run of the entry state and 16 of the fade, so the next run is the first that accepts a
    // press.
    for (int f = 0; f < 17; f++) run();
    run({0, A, 0, 0});
    EXPECT_TRUE(confirmed());
    EXPECT_EQ(sounds, of({24}));
}

// The placements and labels at each place's anchor; an empty place leaves
// a gap while the later places stay at their own anchors; the first place's
// number blinks between palettes 0 and 6; the wrap only below alpha 255.
TEST_F(BannerTest, Draws) {
    // Racer 2 is first, 0 second, 1 third and 3 fourth. Racer 1 has not finished, so the third
    // place is the empty one.
    place({1, 2, 0, 3}, {true, false, true, true}); // racer 1 has not finished
    open(rv::initRaceUiResultsBanner, 0);
    call(sortRaceUiResultsBannerPlayers, task);
    ASSERT_EQ(order(), (std::array<int8_t, 4>{2, 0, -1, 3}));
    // Set by hand because no state has run the fade; 255 draws without the wrap.
    rdram.w16(task, bn::results_banner::alpha, 255);
    // One place's row from its anchor: the place number, the sprite that goes with it (72 to 75),
    // the racer's portrait and sprite 76. The portrait follows the character, not the racer: racer
    // 2 has character 3 and so sprite 68.
    auto placement = [](int k, int x, int y, int character) {
        return Lines{H(k, x, y), H(72 + k, x + 32, y + 16), H(65 + character, x + 52, y), H(76, x + 88, y + 16)};
    };
    EXPECT_EQ(drawn(rv::drawRaceUiResultsBannerPlacements),
              cat({placement(0, -136, -80, 3), placement(1, 8, -48, 1), placement(3, 8, 16, 4)}));
    // An even and an odd frame: only the first place's wins change palette, to 6 on the odd one.
    for (uint16_t frame : {2, 3}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(drawn(rv::drawRaceUiResultsBannerPlayerLabels, frame),
                  cat({ts::font_text("W12", -32, -56, frame == 3 ? 6 : 0), ts::font_text("C0", -48, -72, 4),
                       ts::font_text("W10", 112, -24, 6), ts::font_text("P1", 96, -40, 5),
                       ts::font_text("W13", 112, 40, 6), ts::font_text("C3", 96, 24, 4)}));
    }
    EXPECT_TRUE(wrap(rv::drawRaceUiResultsBannerPlacements).empty());
    EXPECT_TRUE(wrap(rv::drawRaceUiResultsBannerPlayerLabels).empty());
    // 254 is the highest alpha that still needs the wrap, so it checks the edge from the other
    // side.
    rdram.w16(task, bn::results_banner::alpha, 254);
    EXPECT_EQ(wrap(rv::drawRaceUiResultsBannerPlacements), published_wrap());
    EXPECT_EQ(wrap(rv::drawRaceUiResultsBannerPlayerLabels), published_wrap());
}

// ---- The course stats screen ----

class CourseStatsTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        text(cs::title_text, "LAP");
        // Minutes, seconds, hundredths and a fraction byte. The fraction is not zero, yet the
        // drawn time stays 1, 02, 03.
        rdram.bytes(race::race_elapsed_time, {1, 2, 3, 0x40});
        // A holder byte has the character in its low three bits and the board in the upper five:
        // 0x12 is character 2 on board 2, and 0x25 is character 5 on board 4, so mixing up the two
        // fields shows in the last row.
        const uint8_t holders[5] = {0x00, 0x09, 0x12, 0x1B, 0x25};
        for (uint32_t k = 0; k < 5; k++) {
            race_time(k, {(uint8_t)(1 + k), (uint8_t)(10 * k), (uint8_t)(5 + k), 0});
            rdram.w8(rec::time_trial_holders[10 + k].address(save), holders[k]);
        }
    }
    // The records hold five rows for each course, so course 2, set in the fixture, starts at index
    // 10.
    void race_time(uint32_t k, std::array<uint8_t, 4> t) {
        rdram.bytes(rec::time_trial_records[10 + k].address(save), {t[0], t[1], t[2], t[3]});
    }
    // One row of the table: the row number's sprite, the time in the given palette and the
    // holder's two sprites, with rows 32 pixels apart from y -80. Only the time takes the palette.
    Lines row(uint32_t k, int palette, Lines holder) {
        const int y = -80 + 32 * (int)k;
        return cat(
            {{H(119 + (int)k, -8, y)},
             packed(format("%2d", 1 + (int)k), format("%02d", 10 * (int)k), format("%02d", 5 + (int)k), 16, y, palette),
             holder});
    }
    // Splits the byte as the screen must: 0x25 gives portrait 81 + 5 = 86 and board 124 + 4 = 128.
    Lines holder(uint32_t k, uint8_t b) {
        const int y = -80 + 32 * (int)k;
        return {H(81 + (b & 7), 88, y), H(124 + (b >> 3), 108, y)};
    }
};

// Frame by frame: the title alone for 16 frames, the time with it for 16,
// the 30-frame hold, then the table from the first waiting frame; only
// controller 0's A confirms.
TEST_F(CourseStatsTest, Timeline) {
    open(rv::initRaceUiCourseStats, 1);
    run();
    EXPECT_TRUE(render_callbacks.empty());
    // The time and the table are queued on one list and the title on the other, so the expected
    // queues below differ only in which of the three are present.
    const std::pair<GameAddr, GameAddr> title{labels, rv::drawRaceUiCourseStatsLapTimeLabel},
        time{panel, rv::drawRaceUiCourseStatsElapsedTime}, table{panel, rv::drawRaceUiCourseStatsRows};
    struct Stage {
        GameAddr state;
        int frames;
        Queued draws;
    };
    // 62 frames pass between the entry state and the first frame that accepts a press.
    const Stage stages[] = {{rv::updateRaceUiCourseStatsFadeInTitle, 16, {title}},
                            {rv::updateRaceUiCourseStatsFadeInRows, 16, {time, title}},
                            {rv::updateRaceUiCourseStatsHoldRows, 30, {time, title}}};
    for (const Stage& s : stages)
        for (int f = 1; f <= s.frames; f++) {
            ASSERT_EQ(screen_state(), s.state) << f;
            // A is pressed during all three stages, and the state checked at the top of each frame
            // shows that it shortens none of them.
            run_pressed(A);
            EXPECT_EQ(render_callbacks, s.draws);
            if (s.state == rv::updateRaceUiCourseStatsFadeInTitle) {
                // Title and rows have an alpha each, and the second ramp starts only when the
                // first has reached 255.
                EXPECT_EQ(rdram.s16(task, cs::course_stats::title_alpha), f < 16 ? 16 * f : 255);
            }
            if (s.state == rv::updateRaceUiCourseStatsFadeInRows) {
                EXPECT_EQ(rdram.s16(task, cs::course_stats::rows_alpha), f < 16 ? 16 * f : 255);
            }
        }
    EXPECT_TRUE(sounds.empty());
    ASSERT_EQ(screen_state(), rv::updateRaceUiCourseStatsWaitForConfirm);
    // The other three controllers press together and must not confirm, unlike on the results
    // banner, where a second player may.
    run({0, A, A, A});
    EXPECT_EQ(render_callbacks, (Queued{time, table, title}));
    EXPECT_FALSE(confirmed());
    run_pressed(A);
    EXPECT_TRUE(confirmed());
    EXPECT_EQ(sounds, of({24}));
    EXPECT_EQ(screen_state(), rv::updateRaceUiCourseStatsConfirmed);
    // After the confirmation all three draws are still queued, so the screen stays up, and the
    // press is silent.
    run_pressed(A);
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(render_callbacks, (Queued{time, table, title}));
}

// The title and the time at their places (wrapped while they fade); the
// table's rows in palettes 12 and 13, the new row blinking in 16 on odd
// frames; user id 5 highlights nothing.
TEST_F(CourseStatsTest, Draws) {
    open(rv::initRaceUiCourseStats, 2);
    // The alphas are planted because the fades have not run; each draw can then be tested opaque
    // and fading in turn.
    rdram.w16(task, cs::course_stats::title_alpha, 255);
    rdram.w16(task, cs::course_stats::rows_alpha, 255);
    EXPECT_EQ(drawn(rv::drawRaceUiCourseStatsLapTimeLabel), ts::font_text("LAP", -116, -60, 5));
    EXPECT_EQ(drawn(rv::drawRaceUiCourseStatsElapsedTime), packed(" 1", "02", "03", -108, -48, 12));
    EXPECT_TRUE(wrap(rv::drawRaceUiCourseStatsElapsedTime).empty());
    // The elapsed time follows the rows' alpha and the title its own, so at 254 only the time gets
    // the wrap.
    rdram.w16(task, cs::course_stats::rows_alpha, 254);
    EXPECT_EQ(wrap(rv::drawRaceUiCourseStatsElapsedTime), published_wrap());
    EXPECT_TRUE(wrap(rv::drawRaceUiCourseStatsLapTimeLabel).empty());
    const uint8_t holders[5] = {0x00, 0x09, 0x12, 0x1B, 0x25};
    // The whole table for a given palette per row, so the frames below differ only in the palette
    // of the new row.
    auto table = [&](std::array<int, 5> palettes) {
        Lines out;
        for (uint32_t k = 0; k < 5; k++) {
            const Lines r = row(k, palettes[k], holder(k, holders[k]));
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    };
    // The first three rows use palette 12 and the last two 13. User id 2 makes the third row the
    // new one, so it alone turns to 16 on the odd frame.
    EXPECT_EQ(drawn(rv::drawRaceUiCourseStatsRows, 1), table({12, 12, 16, 13, 13}));
    EXPECT_EQ(drawn(rv::drawRaceUiCourseStatsRows, 2), table({12, 12, 12, 13, 13}));
    // 5 is one past the last row, so no row matches and the odd frame draws like an even one.
    rdram.w16(task, ct::task::user_id, 5);
    EXPECT_EQ(drawn(rv::drawRaceUiCourseStatsRows, 1), table({12, 12, 12, 13, 13}));
    // The rows' alpha is still 254 here, and the table is drawn without a wrap all the same: it
    // does not fade.
    EXPECT_TRUE(wrap(rv::drawRaceUiCourseStatsRows).empty());
}

// A holder byte of 0xFF, as a crafted record in memory holds it (the save
// record's read check refuses it from a Pak): character 7 is a sprite of
// the table, board 31 lies past it and draws nothing.
TEST_F(CourseStatsTest, HolderPastTheTable) {
    open(rv::initRaceUiCourseStats, 5);
    // 0xFF splits into character 7, sprite 81 + 7 = 88, and board 31, sprite 124 + 31 = 155, which
    // is past the 151 planted sprites.
    rdram.w8(rec::time_trial_holders[10 + 1].address(save), 0xFF);
    const Lines rows = drawn(rv::drawRaceUiCourseStatsRows, 0);
    // The second row with the portrait but no board. The search needs these lines next to each
    // other, so a sprite drawn in the board's place would fail it.
    const Lines want = row(1, 12, {H(88, 88, -48)});
    EXPECT_TRUE(std::search(rows.begin(), rows.end(), want.begin(), want.end()) != rows.end());
    // A full row is 11 sprites: its number, 8 for the time and 2 for the holder. Five rows make
    // 55, less the one board.
    EXPECT_EQ(rows.size(), 5u * 11u - 1u);
}

// ---- The challenge payouts ----

struct Stage {
    // The state the screen must be in before each of the stage's frames; it may change only in the
    // last one.
    GameAddr state;
    int frames;
    std::vector<Sound> end_sounds; // in the stage's last frame; every other frame is silent
};

// What the three payouts share: a chain of timed reveals, counting the money over to the racer,
// and a confirmation that may pass through a records page.
class PayoutScreenTest : public ScreenTest {
protected:
    // Runs the reveal stages frame by frame from the first state after
    // init; returns at the first counting frame.
    void expect_stages(const std::vector<Stage>& stages) {
        for (const Stage& s : stages)
            for (int f = 1; f <= s.frames; f++) {
                ASSERT_EQ(screen_state(), s.state) << "frame " << f;
                run();
                // Checked on each frame, so a sound that comes a frame early or late fails as
                // surely as a missing one.
                EXPECT_EQ(sounds, f == s.frames ? s.end_sounds : std::vector<Sound>{}) << "frame " << f;
            }
    }
    // Counting to its end without a press: the frames it took.
    int count_out(GameAddr counting) {
        int frames = 0;
        // The bound of 1000 ends the loop if the state never leaves counting; the state checks
        // that follow then fail instead of the test hanging.
        while (screen_state() == counting && frames < 1000) {
            run();
            frames++;
        }
        return frames;
    }
    // From the wait for confirm: A, and A again on a records page; the
    // records page's draws on an odd frame when there is one.
    void confirm(GameAddr payout_confirmed, GameAddr records_wait, GameAddr records_confirmed, bool records) {
        // A frame without a press comes first, to show that the screen waits and does not confirm
        // by itself.
        run();
        EXPECT_FALSE(confirmed());
        run_pressed(A);
        EXPECT_EQ(sounds, of({24}));
        // Without a new record the first A ends the screen. With one, the first A only opens the
        // records page, and the flow hears of the confirmation after the second.
        if (!records) {
            EXPECT_EQ(screen_state(), payout_confirmed);
            EXPECT_TRUE(confirmed());
            return;
        }
        EXPECT_EQ(screen_state(), records_wait);
        EXPECT_FALSE(confirmed());
        // An idle frame on the records page, so that the second A is tried after the page has run
        // once without a press.
        run();
        run_pressed(A);
        EXPECT_EQ(sounds, of({24}));
        EXPECT_EQ(screen_state(), records_confirmed);
        EXPECT_TRUE(confirmed());
    }
};

// ---- The score attack ----

class HitPrizeTest : public PayoutScreenTest {
protected:
    void SetUp() override {
        PayoutScreenTest::SetUp();
        namespace h = po::hit_prize;
        // The width of two keeps the last digit in place: 7 rings draw one sprite at x -68, and 17
        // add the ten before it at -76.
        text(h::rings_format, "%2d");
        for (GameAddr f :
             {h::hit_prize_format, h::perfect_format, h::complete_format, h::money_format, h::ring_total_format})
            text(f, "%d");
        text(h::record_format, "%2d");
        text(h::ring_total_label, "OF");
        text(h::time_up_text.text, "TUP");
        text(h::time_up_hit_label, "THIT");
        text(h::hit_label, "HIT");
        text(h::perfect_label, "PRF");
        text(h::complete_label, "CMP");
        text(h::money_label, "MNY");
        for (uint32_t i = 0; i < 5; i++) text(h::records_labels[i].text, "R" + std::to_string(i));
    }
    // Declaring text() for a label in this class hides the inherited one, so the version for an
    // address is declared again to keep both forms callable.
    void text(GameAddr a, const std::string& s) { ScreenTest::text(a, s); }
    void text(const po::label& l, const std::string& s) { ScreenTest::text(l.text, s); }
    // Sets the rings passed and the rings on the course; the perfect row depends on the two being
    // equal.
    void rings(int16_t passed, int16_t total) {
        rdram.w16(racer_at(0), racer::score_attack_hits, (uint16_t)passed);
        rdram.w16(racer_at(0), racer::score_attack_ring_total, (uint16_t)total);
    }
};

// The worked examples, each from creation to confirmation: the pools, the
// reveal chain (the perfect row skipped without every ring, so counting
// starts 20 frames earlier), the rows' places and the labels before
// counting, the money paid, and the records page or none.
TEST_F(HitPrizeTest, WorkedExamples) {
    using hp = po::hit_prize::task;
    // The row is the records row taken, with 5 for none, and the pools are the hit prize, the
    // perfect bonus and the complete bonus.
    struct Case {
        const char* what;
        int16_t course, passed, total;
        bool time_up;
        uint16_t row;
        std::array<int16_t, 3> pools;
        Lines counters, labels;
    };
    // With the perfect row there are four rows from y -80; without it the three that remain start
    // at -60, so they stay centred.
    const Lines perfect_labels = cat({ts::font_text("HIT", -12, -80, 5), ts::font_text("PRF", -12, -40, 5),
                                      ts::font_text("CMP", -8, 0, 5), ts::font_text("MNY", 4, 40, 5)});
    // The hit prize is 50 a ring: 20 rings give 1000, 19 give 950 and 10 give 500. After a time-up
    // it is 1 a ring, so 12 rings give 12. The perfect bonus is 1000 with all rings, and the
    // complete bonus is 300 on course 2 and 100 on course 9.
    const Case cases[] = {
        {"20 of 20",
         2,
         20,
         20,
         false,
         1,
         {1000, 1000, 300},
         cat({amount("1000", 32, -71), amount("1000", 32, -31), amount("300", 32, 9), amount("500", 24, 49)}),
         perfect_labels},
        {"19 of 20",
         2,
         19,
         20,
         false,
         4,
         {950, 0, 300},
         cat({amount("950", 32, -51), amount("300", 32, -11), amount("500", 24, 29)}),
         cat({ts::font_text("HIT", -12, -60, 5), ts::font_text("CMP", -8, -20, 5), ts::font_text("MNY", 4, 20, 5)})},
        {"time-up with 12 rings",
         2,
         12,
         20,
         true,
         5,
         {12, 0, 300},
         cat({amount("12", 32, -51), amount("300", 32, -11), amount("500", 24, 29)}),
         cat({ts::font_text("THIT", -8, -60, 5), ts::font_text("CMP", -8, -20, 5), ts::font_text("MNY", 4, 20, 5)})},
        {"course 9",
         9,
         10,
         10,
         false,
         5,
         {500, 1000, 100},
         cat({amount("500", 32, -71), amount("1000", 32, -31), amount("100", 32, 9), amount("500", 24, 49)}),
         perfect_labels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        // The confirmation and the money paid in the previous case would carry over, so both are
        // set back before the next screen opens.
        rdram.w32(race::flow_result_word, 0);
        rdram.w32(racer_at(0), racer::money, 500);
        rdram.w16(race::course_id, (uint16_t)c.course);
        rdram.w8(race::challenge_time_over, (uint8_t)c.time_up);
        rings(c.passed, c.total);
        open(rv::initRaceUiHitPrizePayout, c.row);
        // The entry state works out the pools, so they can be read after this single frame.
        run();
        const bool perfect = c.pools[1] != 0;
        EXPECT_EQ((std::array<int16_t, 3>{rdram.s16(task, hp::hit_prize), rdram.s16(task, hp::perfect_bonus),
                                          rdram.s16(task, hp::complete_bonus)}),
                  c.pools);
        EXPECT_EQ(rdram.s16(task, hp::perfect), perfect ? 1 : 0);
        // Sound 26 comes in the last frame of each stage that leads to another amount. The fade
        // before them is silent, as are the money row and the short wait after them.
        std::vector<Stage> stages = {{rv::updateRaceUiHitPrizeFadeIn, 16, {}},
                                     {rv::updateRaceUiHitPrizeWaitBeforeHitPrize, 20, of({26})},
                                     {rv::updateRaceUiHitPrizeHoldHitPrize, 20, of({26})}};
        if (perfect) stages.push_back({rv::updateRaceUiHitPrizeRevealPerfectHit, 20, of({26})});
        stages.push_back({rv::updateRaceUiHitPrizeRevealCompleteBonus, 20, of({26})});
        stages.push_back({rv::updateRaceUiHitPrizeRevealTotalMoney, 20, {}});
        stages.push_back({rv::updateRaceUiHitPrizeWaitBeforePayout, 9, {}});
        expect_stages(stages);
        // Drawn while the pools are still whole, so the rows show the full amounts and the money
        // row its starting 500.
        EXPECT_EQ(drawn(rv::drawRaceUiHitPrizePayoutCounters), c.counters);
        EXPECT_EQ(drawn(rv::drawRaceUiHitPrizePayoutLabels), c.labels);
        // The one frame after the nine checked ones brings the screen to counting; no money has
        // moved yet.
        run();
        ASSERT_EQ(screen_state(), rv::updateRaceUiHitPrizePayoutCountMoney);
        const int32_t total = c.pools[0] + c.pools[1] + c.pools[2];
        // The pools are emptied side by side, 8 from each a frame, so the largest sets the time:
        // 1000 takes 125 frames, 950 takes 119 and, after a time-up, the 300 takes 38.
        EXPECT_EQ(count_out(rv::updateRaceUiHitPrizePayoutCountMoney),
                  (std::max({c.pools[0], c.pools[1], c.pools[2]}) + 7) / 8);
        EXPECT_EQ(money(), 500 + total);
        EXPECT_EQ(screen_state(), rv::updateRaceUiHitPrizePayoutWaitForConfirm);
        // Rows 0 to 4 are places in the records and bring up the records page; 5 goes straight to
        // the end.
        confirm(rv::updateRaceUiHitPrizePayoutConfirmed, rv::updateRaceUiHitPrizeCourseValuesWaitForConfirm,
                rv::updateRaceUiHitPrizeCourseValuesConfirmed, c.row < 5);
    }
}

// The panel, the target status with and without the time-up text, the
// draws each state queues, and the records page with the new row blinking.
TEST_F(HitPrizeTest, PanelAndRecordsPage) {
    rings(7, 20);
    open(rv::initRaceUiHitPrizePayout, 2);
    run();
    rdram.w16(task, po::hit_prize::task::alpha, 255);
    EXPECT_EQ(drawn(rv::drawRaceUiScoreAttackPointTotal), (Lines{H(32, -108, -36), H('7' - 5, -68, -28)}));
    rings(17, 20);
    EXPECT_EQ(drawn(rv::drawRaceUiScoreAttackPointTotal),
              (Lines{H(32, -108, -36), H('1' - 5, -76, -28), H('7' - 5, -68, -28)}));
    EXPECT_EQ(drawn(rv::drawRaceUiScoreAttackTargetStatus),
              cat({ts::font_text("OF", -84, -20, 6), ts::font_text("20", -60, -20, 6)}));
    rdram.w8(race::challenge_time_over, 1);
    EXPECT_EQ(
        drawn(rv::drawRaceUiScoreAttackTargetStatus),
        cat({ts::font_text("OF", -84, -20, 6), ts::font_text("20", -60, -20, 6), ts::font_text("TUP", -104, -4, 4)}));
    for (GameAddr d : {rv::drawRaceUiScoreAttackPointTotal, rv::drawRaceUiScoreAttackTargetStatus,
                       rv::drawRaceUiHitPrizePayoutLabels})
        EXPECT_TRUE(wrap(d).empty());
    // A lower alpha shows that the value itself reaches the wrap: 100 is 0x64, the lowest byte of
    // the colour.
    rdram.w16(task, po::hit_prize::task::alpha, 100);
    for (GameAddr d : {rv::drawRaceUiScoreAttackPointTotal, rv::drawRaceUiScoreAttackTargetStatus,
                       rv::drawRaceUiHitPrizePayoutLabels}) {
        std::vector<std::string> want = published_wrap();
        want[3] = rdp::decode(0xFA000000u, 0xFFFFFF64u);
        EXPECT_EQ(wrap(d), want);
    }
    // The records page of course 2: two-character values, blanks left out.
    const uint8_t values[5] = {20, 18, 15, 9, 7};
    for (uint32_t i = 0; i < 5; i++) {
        rdram.w8(rec::score_attack_records[10 + i].address(save), values[i]);
        // Character i and board 2i, different from each other beyond the first row, so swapped
        // fields would show.
        rdram.w8(rec::score_attack_holders[10 + i].address(save), (uint8_t)(i + 8 * (2 * i)));
    }
    // Jumps straight to the records page; the reveal and the counting are covered by the worked
    // examples.
    rdram.w32(task, ct::task::function, rv::updateRaceUiHitPrizeCourseValuesWaitForConfirm);
    run();
    EXPECT_EQ(render_callbacks, (Queued{{panel, rv::drawRaceUiScoreAttackPointTotal},
                                        {panel, rv::drawRaceUiScoreAttackCourseValues},
                                        {labels, rv::drawRaceUiScoreAttackTargetStatus},
                                        {labels, rv::drawRaceUiScoreAttackHitLabels}}));
    for (uint16_t frame : {3, 4}) {
        Lines want;
        for (uint32_t i = 0; i < 5; i++) {
            const int y = -80 + 32 * (int)i;
            // The new row is 2, from the user id given to open(), and it takes palette 16 on the
            // odd frame only.
            const int palette = i == 2 && frame == 3 ? 16 : i < 3 ? 12 : 13;
            want = cat({want,
                        {H(119 + (int)i, -8, y)},
                        chars(format("%2d", values[i]), 16, y, palette),
                        {H(81 + (int)i, 70, y), H(124 + 2 * (int)i, 88, y)}});
        }
        EXPECT_EQ(drawn(rv::drawRaceUiScoreAttackCourseValues, frame), want) << frame;
    }
    EXPECT_EQ(drawn(rv::drawRaceUiScoreAttackHitLabels),
              cat({ts::font_text("R0", 32, -72, 6), ts::font_text("R1", 32, -40, 6), ts::font_text("R2", 32, -8, 6),
                   ts::font_text("R3", 32, 24, 4), ts::font_text("R4", 32, 56, 4)}));
}

// ---- The target time ----

class CourseRecordTest : public PayoutScreenTest {
protected:
    void SetUp() override {
        PayoutScreenTest::SetUp();
        namespace r = po::course_record;
        for (GameAddr f :
             {r::time_prize_format, r::speed_fan_format, r::perfect_format, r::final_format, r::money_format})
            text(f, "%d");
        // Minutes, seconds and hundredths. The difference has a minus sign in its format, since it
        // is the time left under the target.
        text(r::target_format, "%d:%02d.%02d");
        text(r::difference_format, "-%d:%02d.%02d");
        text(r::caption.text, "CAP");
        text(r::target_label.text, "TGT");
        text(r::difference_label.text, "UND");
        text(r::time_up_text.text, "TUP");
        text(r::time_prize_label.text, "TIM");
        text(r::speed_fan_label.text, "FAN");
        text(r::perfect_label, "PRF");
        text(r::final_label, "FIN");
        text(r::money_label, "MNY");
        // Both courses get the target 2:00.00, so the case on course 9 differs from the first only
        // in its bonus.
        for (int16_t course : {2, 9}) target(course, {2, 0, 0, 0});
    }
    // The target times lie one after another, four bytes to a course.
    void target(int16_t course, std::array<uint8_t, 4> t) {
        rdram.bytes(drimzel::race::hud::challenge_target_times + 4 * (uint32_t)course, {t[0], t[1], t[2], t[3]});
    }
    void markers(int16_t collected, int16_t total) {
        rdram.w16(racer_at(0), racer::coins_collected, (uint16_t)collected);
        rdram.w16(racer_at(0), racer::coin_total, (uint16_t)total);
    }
};

// Follows each case from the entry state to the confirmation, as the score attack's examples do,
// with four pools in place of three.
TEST_F(CourseRecordTest, WorkedExamples) {
    using cr = po::course_record::task;
    struct Case {
        const char* what;
        int16_t course;
        std::array<uint8_t, 4> elapsed;
        int16_t collected, total;
        bool time_up;
        uint16_t row;
        std::array<int16_t, 4> pools; // time prize, speed fan, perfect get, final bonus
        Lines counters, panel_labels;
    };
    // The rows are 32 pixels apart and keep their top at y -80 either way; without the perfect row
    // the ones below move up by one row. The score attack centres its rows instead.
    const Lines rows_with_perfect =
        cat({ts::font_text("TIM", -8, -80, 5), ts::font_text("FAN", -12, -48, 5), ts::font_text("PRF", -12, -16, 5),
             ts::font_text("FIN", -8, 16, 5), ts::font_text("MNY", -12, 48, 5)});
    const Lines rows_without = cat({ts::font_text("TIM", -8, -80, 5), ts::font_text("FAN", -12, -48, 5),
                                    ts::font_text("FIN", -8, -16, 5), ts::font_text("MNY", -12, 16, 5)});
    // The left panel when the target was met: 2:00.00 less 0:54.70 leaves 1:05.30. After a time-up
    // these four texts give way to a single one.
    const Lines left_panel = cat({ts::font_text("TGT", -104, -31, 7), ts::font_text("2:00.00", -104, -22, 7),
                                  ts::font_text("UND", -104, -8, 7), ts::font_text("-1:05.30", -108, 1, 7)});
    // 1:05 is 65 whole seconds, and the time prize of 1300 is 20 times that. The speed fan pays 10
    // a marker, 80 for 8 and 70 for 7. The perfect bonus needs all markers and no time-up, and the
    // final bonus is 300 on course 2 and 100 on course 9.
    const Case cases[] = {
        // 0:54.70 (and a fraction byte that the difference keeps out of the
        // seconds) against 2:00.00: 1:05.30 under.
        {"1:05.30 under with 8 of 8",
         2,
         {0, 54, 70, 0x80},
         8,
         8,
         false,
         0,
         {1300, 80, 300, 300},
         cat({amount("1300", 32, -71), amount("80", 32, -39), amount("300", 32, -7), amount("300", 32, 25),
              amount("500", 24, 57)}),
         cat({left_panel, rows_with_perfect})},
        {"7 of 8",
         2,
         {0, 54, 70, 0},
         7,
         8,
         false,
         5,
         {1300, 70, 0, 300},
         cat({amount("1300", 32, -71), amount("70", 32, -39), amount("300", 32, -7), amount("500", 24, 25)}),
         cat({left_panel, rows_without})},
        {"time-up with every marker",
         2,
         {2, 0, 10, 0},
         8,
         8,
         true,
         5,
         {0, 80, 0, 300},
         cat({amount("0", 32, -71), amount("80", 32, -39), amount("300", 32, -7), amount("500", 24, 25)}),
         cat({ts::font_text("TUP", -104, -36, 4), rows_without})},
        {"course 9",
         9,
         {0, 54, 70, 0},
         8,
         8,
         false,
         5,
         {1300, 80, 300, 100},
         cat({amount("1300", 32, -71), amount("80", 32, -39), amount("300", 32, -7), amount("100", 32, 25),
              amount("500", 24, 57)}),
         cat({left_panel, rows_with_perfect})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        rdram.w32(race::flow_result_word, 0);
        rdram.w32(racer_at(0), racer::money, 500);
        rdram.w16(race::course_id, (uint16_t)c.course);
        rdram.w8(race::challenge_time_over, (uint8_t)c.time_up);
        rdram.bytes(race::race_elapsed_time, {c.elapsed[0], c.elapsed[1], c.elapsed[2], c.elapsed[3]});
        markers(c.collected, c.total);
        open(rv::initRaceUiCourseRecordPayout, c.row);
        run();
        const bool perfect = c.pools[2] != 0;
        EXPECT_EQ((std::array<int16_t, 4>{rdram.s16(task, cr::time_prize), rdram.s16(task, cr::speed_fan),
                                          rdram.s16(task, cr::perfect_bonus), rdram.s16(task, cr::final_bonus)}),
                  c.pools);
        std::vector<Stage> stages = {{rv::updateRaceUiCourseRecordFadeIn, 16, {}},
                                     {rv::updateRaceUiCourseRecordWaitBeforeReveal, 20, of({26})},
                                     {rv::updateRaceUiCourseRecordRevealTimePrize, 20, of({26})},
                                     {rv::updateRaceUiCourseRecordRevealSpeedFanGet, 20, of({26})}};
        // The perfect row has a stage of its own, so without the bonus counting starts 20 frames
        // earlier.
        if (perfect) stages.push_back({rv::updateRaceUiCourseRecordRevealPerfectGet, 20, of({26})});
        stages.push_back({rv::updateRaceUiCourseRecordRevealFinalMoney, 20, of({26})});
        stages.push_back({rv::updateRaceUiCourseRecordHoldFinalMoney, 20, {}});
        stages.push_back({rv::updateRaceUiCourseRecordWaitBeforePayout, 9, {}});
        expect_stages(stages);
        EXPECT_EQ(drawn(rv::drawRaceUiCourseRecordPayoutCounters), c.counters);
        EXPECT_EQ(drawn(rv::drawRaceUiCourseRecordPayoutLabels), c.panel_labels);
        run();
        ASSERT_EQ(screen_state(), rv::updateRaceUiCourseRecordPayoutCountMoney);
        // The number of frames is left unchecked here; the money and the state checked next show
        // that counting ran to its end.
        count_out(rv::updateRaceUiCourseRecordPayoutCountMoney);
        EXPECT_EQ(money(), 500 + c.pools[0] + c.pools[1] + c.pools[2] + c.pools[3]);
        confirm(rv::updateRaceUiCourseRecordPayoutConfirmed, rv::updateRaceUiCourseRecordRowsWaitForConfirm,
                rv::updateRaceUiCourseRecordRowsConfirmed, c.row < 5);
    }
}

// The elapsed time and the caption (both fade), the draws of each phase,
// and the records page: times at 2 mod 4 in the save record, the top row
// blinking.
TEST_F(CourseRecordTest, PanelAndRecordsPage) {
    rdram.bytes(race::race_elapsed_time, {0, 54, 70, 0});
    markers(1, 8);
    open(rv::initRaceUiCourseRecordPayout, 0);
    run();
    using cr = po::course_record::task;
    rdram.w16(task, cr::alpha, 255);
    EXPECT_EQ(drawn(rv::drawRaceUiCourseRecordElapsedTime), packed(" 0", "54", "70", -104, -55, 12));
    EXPECT_EQ(drawn(rv::drawRaceUiCourseRecordLapTimeLabel), ts::font_text("CAP", -112, -64, 5));
    // One below opaque, so all three fading draws must carry the wrap.
    rdram.w16(task, cr::alpha, 254);
    for (GameAddr d : {rv::drawRaceUiCourseRecordElapsedTime, rv::drawRaceUiCourseRecordLapTimeLabel,
                       rv::drawRaceUiCourseRecordPayoutLabels})
        EXPECT_EQ(wrap(d), published_wrap());
    run();
    // During the fade only the left side and the row labels are queued; the counters are not among
    // the draws yet.
    EXPECT_EQ(render_callbacks, (Queued{{panel, rv::drawRaceUiCourseRecordElapsedTime},
                                        {labels, rv::drawRaceUiCourseRecordLapTimeLabel},
                                        {labels, rv::drawRaceUiCourseRecordPayoutLabels}}));
    for (uint32_t i = 0; i < 5; i++) {
        const GameAddr at = rec::target_time_records[10 + i].address(save);
        // The premise of this test: the four-byte times do not start on a word boundary, where a
        // plain MIPS word load would fault, so the rows must be read in another way.
        ASSERT_EQ(at % 4, 2u);
        rdram.bytes(at, {(uint8_t)i, (uint8_t)(30 + i), (uint8_t)(40 + i), 0x55});
        // The holders run from 5 down to 1, so the character falls as the row rises, and the board
        // bits are zero, which leaves board sprite 124 in each row.
        rdram.w8(rec::target_time_holders[10 + i].address(save), (uint8_t)(5 - i));
    }
    rdram.w32(task, ct::task::function, rv::updateRaceUiCourseRecordRowsWaitForConfirm);
    run();
    EXPECT_EQ(render_callbacks, (Queued{{panel, rv::drawRaceUiCourseRecordElapsedTime},
                                        {panel, rv::drawRaceUiCourseRecordRows},
                                        {labels, rv::drawRaceUiCourseRecordLapTimeLabel}}));
    Lines want;
    for (uint32_t i = 0; i < 5; i++) {
        const int y = -80 + 32 * (int)i;
        // The new row is 0, which takes the blinking palette before the rule for the first three
        // rows applies.
        const int palette = i == 0 ? 16 : i < 3 ? 12 : 13;
        want = cat({want,
                    {H(119 + (int)i, -8, y)},
                    packed(" " + std::to_string(i), std::to_string(30 + i), std::to_string(40 + i), 16, y, palette),
                    {H(81 + 5 - (int)i, 88, y), H(124, 108, y)}});
    }
    EXPECT_EQ(drawn(rv::drawRaceUiCourseRecordRows, 1), want);
}

// ---- The trick attack ----

class TrickPrizeTest : public PayoutScreenTest {
protected:
    void SetUp() override {
        PayoutScreenTest::SetUp();
        namespace t = po::trick_prize;
        for (GameAddr f : {t::points_format, t::tricks_format, t::trick_prize_format, t::make_format,
                           t::complete_format, t::money_format})
            text(f, "%d");
        // Four wide, so shorter records line up on the right: 42 at x 16 has its digits at 32 and
        // 40.
        text(t::record_format, "%4d");
        text(t::result_label.text, "PTS");
        text(t::tricks_label.text, "TRK");
        text(t::time_up_text.text, "TUP");
        const char* names[] = {"TP", "MK", "CB", "MN"};
        for (uint32_t i = 0; i < 4; i++) text(t::payout_labels[i].text, names[i]);
        for (uint32_t i = 0; i < 5; i++) text(t::records_labels[i].text, "R" + std::to_string(i));
    }
    // The points are a 16-bit value and the number of tricks a single byte.
    void tricks(int16_t points, int8_t made) {
        rdram.w16(racer_at(0), racer::trick_attack_points, (uint16_t)points);
        rdram.w8(racer_at(0), racer::trick_attack_count, (uint8_t)made);
    }
};

// The trick attack's examples, with three pools and a fixed set of four rows.
TEST_F(TrickPrizeTest, WorkedExamples) {
    using tp = po::trick_prize::task;
    struct Case {
        const char* what;
        int16_t course, points;
        int8_t made;
        bool time_up;
        uint16_t row;
        std::array<int16_t, 3> pools;
        Lines totals, counters, captions;
    };
    // A point pays 3 and a trick 10: 1250 points and 14 tricks give 3750 and 140, 9 and 9 give 27
    // and 90. A time-up pays neither but keeps the 300. Here course 9 pays the same complete bonus
    // as course 2.
    const Case cases[] = {
        {"1250 points and 14 tricks",
         2,
         1250,
         14,
         false,
         3,
         {3750, 140, 300},
         cat({chars("1250", -92, -55), chars("14", -84, -19, 14)}),
         cat({amount("3750", 32, -71), amount("140", 32, -31), amount("300", 32, 9), amount("500", 24, 49)}),
         cat({ts::font_text("PTS", -104, -64, 6), ts::font_text("TRK", -100, -28, 5)})},
        {"9 points and 9 tricks on course 9",
         9,
         9,
         9,
         false,
         5,
         {27, 90, 300},
         cat({chars("9", -80, -55), chars("9", -80, -19, 14)}),
         cat({amount("27", 32, -71), amount("90", 32, -31), amount("300", 32, 9), amount("500", 24, 49)}),
         cat({ts::font_text("PTS", -104, -64, 6), ts::font_text("TRK", -100, -28, 5)})},
        {"time-up",
         2,
         120,
         3,
         true,
         5,
         {0, 0, 300},
         cat({chars("120", -88, -55), chars("3", -80, -19, 14)}),
         cat({amount("0", 32, -71), amount("0", 32, -31), amount("300", 32, 9), amount("500", 24, 49)}),
         cat({ts::font_text("PTS", -104, -64, 6), ts::font_text("TRK", -100, -28, 5),
              ts::font_text("TUP", -108, 8, 4)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call(initCallbackTaskScheduler, sc::single_scheduler_mode);
        rdram.w32(race::flow_result_word, 0);
        rdram.w32(racer_at(0), racer::money, 500);
        rdram.w16(race::course_id, (uint16_t)c.course);
        rdram.w8(race::challenge_time_over, (uint8_t)c.time_up);
        tricks(c.points, c.made);
        open(rv::initRaceUiTrickPrizePayout, c.row);
        run();
        EXPECT_EQ((std::array<int16_t, 3>{rdram.s16(task, tp::trick_prize), rdram.s16(task, tp::make_bonus),
                                          rdram.s16(task, tp::complete_bonus)}),
                  c.pools);
        // No row depends on the result, so the chain is the same in each case, and amounts of zero
        // are revealed like the others.
        expect_stages({{rv::updateRaceUiTrickPrizePayoutFadeIn, 16, {}},
                       {rv::updateRaceUiTrickPrizePayoutWaitBeforeReveal, 20, of({26})},
                       {rv::updateRaceUiTrickPrizePayoutRevealTrickPrize, 20, of({26})},
                       {rv::updateRaceUiTrickPrizePayoutRevealMakeBonus, 20, of({26})},
                       {rv::updateRaceUiTrickPrizePayoutRevealCompleteBonus, 20, of({26})},
                       {rv::updateRaceUiTrickPrizePayoutRevealMoneyRow, 20, {}},
                       {rv::updateRaceUiTrickPrizePayoutHoldMoneyRow, 9, {}}});
        EXPECT_EQ(drawn(rv::drawRaceUiTrickAttackTotals), c.totals);
        EXPECT_EQ(drawn(rv::drawRaceUiTrickPrizePayoutCounters), c.counters);
        EXPECT_EQ(drawn(rv::drawRaceUiTrickAttackResultLabels), c.captions);
        EXPECT_EQ(drawn(rv::drawRaceUiTrickPrizePayoutLabels),
                  cat({ts::font_text("TP", -12, -80, 5), ts::font_text("MK", -8, -40, 5), ts::font_text("CB", -8, 0, 5),
                       ts::font_text("MN", -12, 40, 5)}));
        run();
        ASSERT_EQ(screen_state(), rv::updateRaceUiTrickPrizePayoutCountMoney);
        count_out(rv::updateRaceUiTrickPrizePayoutCountMoney);
        // The three pools are added to the starting 500; the first case ends at 4690.
        EXPECT_EQ(money(), 500 + c.pools[0] + c.pools[1] + c.pools[2]);
        confirm(rv::updateRaceUiTrickPrizePayoutConfirmed, rv::updateRaceUiTrickPrizeCourseValuesWaitForConfirm,
                rv::updateRaceUiTrickPrizeCourseValuesConfirmed, c.row < 5);
    }
}

// The totals' starting columns as the numbers grow; the records page with
// four-character values and the row that took the new entry blinking.
TEST_F(TrickPrizeTest, TotalsAndRecordsPage) {
    open(rv::initRaceUiTrickPrizePayout, 4);
    run();
    rdram.w16(task, po::trick_prize::task::alpha, 255);
    struct Column {
        int16_t points;
        int8_t made;
        int points_x, made_x;
    };
    // The numbers are centred: each further digit is 8 pixels wide and moves the start 4 to the
    // left, from -80 for one digit to -92 for four, which keeps the middle at -76. The values
    // stand on both sides of each change of length.
    for (const Column& c :
         {Column{9, 9, -80, -80}, Column{10, 10, -84, -84}, Column{99, 99, -84, -84}, Column{100, 1, -88, -80},
          Column{999, 1, -88, -80}, Column{1000, 1, -92, -80}, Column{9999, 1, -92, -80}}) {
        SCOPED_TRACE(c.points);
        tricks(c.points, c.made);
        EXPECT_EQ(drawn(rv::drawRaceUiTrickAttackTotals), cat({chars(std::to_string(c.points), c.points_x, -55),
                                                               chars(std::to_string(c.made), c.made_x, -19, 14)}));
    }
    const uint16_t values[5] = {9999, 1250, 300, 42, 7};
    for (uint32_t i = 0; i < 5; i++) {
        rdram.w16(rec::trick_attack_records[10 + i].address(save), values[i]);
        // Board 14 in the upper five bits and character i in the low three, so each row expects
        // board sprite 138 next to a portrait of its own.
        rdram.w8(rec::trick_attack_holders[10 + i].address(save), (uint8_t)(8 * 14 + i));
    }
    rdram.w32(task, ct::task::function, rv::updateRaceUiTrickPrizeCourseValuesWaitForConfirm);
    run();
    EXPECT_EQ(render_callbacks, (Queued{{panel, rv::drawRaceUiTrickAttackTotals},
                                        {panel, rv::drawRaceUiTrickAttackCourseValues},
                                        {labels, rv::drawRaceUiTrickAttackResultLabels},
                                        {labels, rv::drawRaceUiTrickAttackPointLabels}}));
    Lines want;
    for (uint32_t i = 0; i < 5; i++) {
        const int y = -80 + 32 * (int)i;
        // The last row is the new one, so it blinks in 16 where it would otherwise have palette
        // 13.
        const int palette = i == 4 ? 16 : i < 3 ? 12 : 13;
        want = cat({want,
                    {H(119 + (int)i, -8, y)},
                    chars(format("%4d", values[i]), 16, y, palette),
                    {H(81 + (int)i, 64, y), H(124 + 14, 84, y)}});
    }
    // Frame 5 is odd, so the new row shows in its blinking palette.
    EXPECT_EQ(drawn(rv::drawRaceUiTrickAttackCourseValues, 5), want);
    EXPECT_EQ(drawn(rv::drawRaceUiTrickAttackPointLabels),
              cat({ts::font_text("R0", 48, -72, 6), ts::font_text("R1", 48, -40, 6), ts::font_text("R2", 48, -8, 6),
                   ts::font_text("R3", 48, 24, 4), ts::font_text("R4", 48, 56, 4)}));
}

} // namespace
