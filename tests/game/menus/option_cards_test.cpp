// The split-screen select and the race type select on whole game frames,
// opened as the router opens them (group 4 at their first state): the
// choice with port 0 (moves, the hold-to-repeat, A waiting for the cards,
// Start for the cursor, the refusal, B), the leave countdown and the flash
// of the chosen label, the widgets' leaving and card 0's hand-over, the
// state each choice leads to, the return from the course menu, card 3's
// bounce, and the draws of the cards and the money panel.
#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/course_menu.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/menus/option_cards.hpp"
#include "game/menus/race_type_select.hpp"
#include "game/menus/splitscreen_select.hpp"
#include "race_setup_fixture.hpp"
#include "testkit/printf_tables.hpp"
#include "testkit/road_menus.hpp"

namespace racesetup_test {
namespace {

namespace oc = drimzel::menus::option_cards;
namespace ss = drimzel::menus::splitscreen_select;
namespace sv = drimzel::menus::splitscreen_select::vram;
namespace rt = drimzel::menus::race_type_select;
namespace tv = drimzel::menus::race_type_select::vram;
namespace ct = drimzel::callback_tasks;
namespace race = drimzel::race;
using drimzel::racers::racer_address;
using racer = drimzel::racers::race_player;

constexpr uint16_t b_button = (uint16_t)menus::button::b;

// What the drawers without a log of the fixture were asked.
struct Tile {
    int frame;
    GameAddr table;
    int32_t x, y;
    uint32_t index;
    int32_t half_w, half_h; // 0: unclipped
    bool operator==(const Tile&) const = default;
};
struct Backdrop {
    int frame;
    int32_t x, y, w, h;
    bool operator==(const Backdrop&) const = default;
};
struct Text {
    int frame;
    int32_t x, y, alpha;
    std::string text;
};
std::vector<Tile> g_tiles;
std::vector<Backdrop> g_backdrops;
std::vector<Text> g_texts;
std::vector<std::pair<int, int32_t>> g_music_stops;
int g_returns = 0; // the course menu goes back to the screen this often

int32_t stack_arg(uint8_t* rdram, recomp_context* ctx, uint32_t k) {
    return recomp::mem_w(rdram, (GameAddr)ctx->r29 + 16 + 4 * k);
}

// The course menu stands in as a state that stays, or goes straight back.
void course_menu(uint8_t* rdram, recomp_context* ctx, uint32_t back) {
    if (g_returns == 0) return;
    g_returns--;
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, back, 0);
}

class OptionCardsTest : public RaceSetupTest {
protected:
    OptionCardsTest() {
        g_tiles.clear();
        g_backdrops.clear();
        g_texts.clear();
        g_music_stops.clear();
        g_returns = 0;
        testkit::fake(drawMenuSpriteTile, [](uint8_t*, recomp_context* ctx) {
            g_tiles.push_back(
                {g_log.frame, (GameAddr)ctx->r6, (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r7, 0, 0});
        });
        testkit::fake(drawMenuSpriteTileClipped, [](uint8_t* rdram, recomp_context* ctx) {
            g_tiles.push_back({g_log.frame, (GameAddr)ctx->r6, (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r7,
                               stack_arg(rdram, ctx, 2), stack_arg(rdram, ctx, 3)});
        });
        testkit::fake(drawMenuPanelBackdrop, [](uint8_t*, recomp_context* ctx) {
            g_backdrops.push_back(
                {g_log.frame, (int32_t)ctx->r4, (int32_t)ctx->r5, (int32_t)ctx->r6, (int32_t)ctx->r7});
        });
        testkit::fake(drawMenuAsciiText, [](uint8_t* rdram, recomp_context* ctx) {
            std::string s;
            for (GameAddr a = (GameAddr)ctx->r6; recomp::mem_bu(rdram, a) != 0 && s.size() < 32; a++)
                s += (char)recomp::mem_bu(rdram, a);
            g_texts.push_back({g_log.frame, (int32_t)ctx->r4, (int32_t)ctx->r5, stack_arg(rdram, ctx, 0), s});
        });
        testkit::fake(requestMusicSequenceStop, [](uint8_t* rdram, recomp_context* ctx) {
            g_music_stops.push_back({g_log.frame, (int32_t)ctx->r4});
            requestMusicSequenceStop(rdram, ctx);
        });
        testkit::fake(initCharacterSelectCourseMenuFromPlayerSelect, [](uint8_t* rdram, recomp_context* ctx) {
            course_menu(rdram, ctx, sv::returnToRaceSplitscreenSelectMenu);
        });
        testkit::fake(initCharacterSelectCourseMenuFromRaceTypeSelect, [](uint8_t* rdram, recomp_context* ctx) {
            course_menu(rdram, ctx, tv::returnToRaceTypeSelectMenu);
        });
    }

    // Boots, sets the first player up and opens the screen at `entry`.
    void open_screen(FrameDriver& d, GameAddr entry, uint8_t option, uint8_t character = 0, int32_t money = 1234) {
        d.set_pads([this](uint32_t port, int frame) {
            auto it = held_.find({port, frame});
            return it == held_.end() ? (uint16_t)0 : it->second;
        });
        d.boot(rom());
        testkit::plant_printf_tables(rdram.get());
        rdram.w8(race::player_count, 1);
        rdram.w8(racer_address(0) + 5, character);
        rdram.w32(racer_address(0) + 0xC, (uint32_t)money);
        rdram.w8(entry == sv::initRaceSplitscreenSelectMenu ? ss::option.address() : rt::option.address(), option);
        d.start_flow(group::sub_flow, entry);
    }
    void open_splitscreen(FrameDriver& d, uint8_t option, uint8_t character = 0) {
        open_screen(d, sv::initRaceSplitscreenSelectMenu, option, character);
    }
    void open_race_type(FrameDriver& d, uint8_t race_type) { open_screen(d, tv::initRaceTypeSelectMenu, race_type); }

    void hold(int from, uint16_t buttons, int frames = 1) {
        for (int f = from; f < from + frames; f++) held_[{0, f}] |= buttons;
    }
    // The button on the frame after next, then those two frames.
    void tap(FrameDriver& d, uint16_t buttons) {
        hold(d.frames_run() + 2, buttons);
        run(d, 2);
    }

    uint8_t leave_state() { return rdram.r8(racer_address(0), racer::menu_phase); }
    uint8_t countdown() { return rdram.r8(oc::leave_countdown); }
    uint32_t rest_count() { return rdram.r32(oc::rest_count); }

    // Until the cursor is ready, the description shown (split-screen
    // select) and every card stands still.
    void until_ready(FrameDriver& d, const recomp::Global<uint8_t>& cursor, uint32_t cards) {
        ASSERT_TRUE(run_until(
            d, [&] { return rdram.r8(cursor) == oc::cursor_phase::ready && rest_count() == cards; }, 120))
            << "cursor " << (int)rdram.r8(cursor) << ", cards standing " << rest_count();
    }
    void until_splitscreen_ready(FrameDriver& d) {
        until_ready(d, ss::cursor_phase, ss::options);
        ASSERT_EQ(rdram.s16(ss::description_alpha), oc::fully_shown);
    }
    void until_race_type_ready(FrameDriver& d) { until_ready(d, rt::cursor_phase, rt::options); }

    // The live task whose state is `state`, or 0.
    GameAddr task_at(GameAddr state) {
        for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next))
            if (rdram.r32(t, ct::task::function) == state && rdram.r16(t, ct::task::active) != 0) return t;
        return 0;
    }
    static std::vector<Draw> draws_of(int frame, const std::string& fn) {
        std::vector<Draw> out;
        for (const Draw& g : g_log.draws)
            if (g.frame == frame && g.fn == fn) out.push_back(g);
        return out;
    }
    // The label sprites of a frame (opaque sprites of the label column).
    static std::vector<Draw> labels_of(int frame, int32_t first_sprite, uint32_t count) {
        std::vector<Draw> out;
        for (const Draw& g : draws_of(frame, "opaque"))
            if (g.what >= (uint32_t)first_sprite && g.what < (uint32_t)first_sprite + count) out.push_back(g);
        return out;
    }
    GameAddr slot_base(FrameDriver& d, int32_t slot) {
        const int16_t handle = (int16_t)rdram.r16(drimzel::assets::slot_address(slot));
        return handle < 0 ? 0 : (GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle);
    }

    std::map<std::pair<uint32_t, int>, uint16_t> held_;
};

// ---- The split-screen select: the choice ----

struct TakeRow {
    const char* what;
    uint16_t button;
    bool while_a_card_drops; // pressed two frames after down moved the option
    bool taken;
};
void PrintTo(const TakeRow& r, std::ostream* os) { *os << r.what; }
class SplitscreenTakeTest : public OptionCardsTest, public testing::WithParamInterface<TakeRow> {};

// A waits until every card stands still; Start needs only the cursor (and
// the description) ready.
TEST_P(SplitscreenTakeTest, AWaitsForTheCardsStartForTheCursor) {
    const TakeRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, 0);
        until_splitscreen_ready(d);
        if (row.while_a_card_drops) {
            tap(d, down);
            ASSERT_EQ(rdram.r8(ss::option), 1);
            run(d); // card 1 drops for seven frames
            ASSERT_LT(rest_count(), 5u);
        }
        tap(d, row.button);
        EXPECT_EQ(sounds_with(oc::sound::option_taken).size(), row.taken ? 1u : 0u);
        EXPECT_EQ(countdown() != 0, row.taken);
        EXPECT_EQ(rdram.r8(ss::cursor_phase), row.taken ? oc::cursor_phase::taken : oc::cursor_phase::ready);
        if (row.taken) {
            EXPECT_EQ(rdram.s16(ss::cursor_alpha), 256);
            EXPECT_EQ(rdram.r8(oc::back_flag), 0);
        }
    }));
}
INSTANTIATE_TEST_SUITE_P(Buttons, SplitscreenTakeTest,
                         testing::Values(TakeRow{"A with every card standing", a_button, false, true},
                                         TakeRow{"A while card 1 drops", a_button, true, false},
                                         TakeRow{"Start while card 1 drops", start_button, true, true}),
                         [](const testing::TestParamInfo<TakeRow>& i) { return "row" + std::to_string(i.index); });

// Option 3 (the shop) is refused for character 5: sound 70, the refusal's
// text, nothing else changes; another character takes it.
class SplitscreenRefusalTest : public OptionCardsTest, public testing::WithParamInterface<uint8_t> {};

TEST_P(SplitscreenRefusalTest, OptionThreeIsRefusedForCharacterFive) {
    const uint8_t character = GetParam();
    const bool refused = character == ss::refused_character;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, 3, character);
        until_splitscreen_ready(d);
        tap(d, a_button);
        EXPECT_EQ(sounds_with(oc::sound::refused).size(), refused ? 1u : 0u);
        EXPECT_EQ(sounds_with(oc::sound::option_taken).size(), refused ? 0u : 1u);
        EXPECT_EQ(countdown(), refused ? 0 : 1);
        EXPECT_EQ(rdram.r8(ss::option), 3);
        EXPECT_EQ(rdram.r8(ss::cursor_phase), refused ? oc::cursor_phase::ready : oc::cursor_phase::taken);
        const std::vector<Draw> text = draws_of(d.frames_run(), "glyphs");
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(text[0].what, ss::descriptions + 140 * (refused ? 5u : 3u));
        EXPECT_EQ(text[0].x, -132);
        EXPECT_EQ(text[0].y, 12);
        EXPECT_EQ(text[0].alpha, 256);
    }));
}
INSTANTIATE_TEST_SUITE_P(Characters, SplitscreenRefusalTest, testing::Values(uint8_t{5}, uint8_t{4}));

struct MoveRow {
    uint8_t from;
    uint16_t button;
    uint8_t to;
};
class SplitscreenMoveTest : public OptionCardsTest, public testing::WithParamInterface<MoveRow> {};

// A move plays sound 25; up on 0 and down on 4 change nothing and are
// silent.
TEST_P(SplitscreenMoveTest, MovesWithinZeroToFour) {
    const MoveRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, row.from);
        until_splitscreen_ready(d);
        tap(d, row.button);
        EXPECT_EQ(rdram.r8(ss::option), row.to);
        EXPECT_EQ(sounds_with(oc::sound::option_changed).size(), row.to != row.from ? 1u : 0u);
    }));
}
INSTANTIATE_TEST_SUITE_P(Moves, SplitscreenMoveTest,
                         testing::Values(MoveRow{0, up, 0}, MoveRow{4, down, 4}, MoveRow{0, down, 1},
                                         MoveRow{4, up, 3}),
                         [](const testing::TestParamInfo<MoveRow>& i) { return "row" + std::to_string(i.index); });

// Held down from 0: 1 on the press, 2 eleven frames later, then 3 and 4
// every third frame.
TEST_F(OptionCardsTest, SplitscreenHeldDownRepeatsAfterElevenFramesThenEveryThird) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, 0);
        until_splitscreen_ready(d);
        const int f = d.frames_run() + 2;
        hold(f, down, 24);
        std::vector<int> moved;
        uint8_t last = rdram.r8(ss::option);
        for (int i = 0; i < 24; i++) {
            run(d);
            if (rdram.r8(ss::option) != last) moved.push_back(d.frames_run() - f);
            last = rdram.r8(ss::option);
        }
        EXPECT_EQ(moved, (std::vector<int>{0, 11, 14, 17}));
        EXPECT_EQ(rdram.r8(ss::option), 4);
    }));
}

// B is ignored while a card moves and while the countdown runs.
TEST_F(OptionCardsTest, SplitscreenBIsIgnoredWhileACardMovesOrTheCountdownRuns) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, 0);
        until_splitscreen_ready(d);
        tap(d, down);
        tap(d, b_button); // card 1 still drops
        EXPECT_TRUE(sounds_with(oc::sound::back).empty());
        EXPECT_EQ(countdown(), 0);
        ASSERT_TRUE(run_until(
            d, [&] { return rest_count() == 5; }, 20));
        tap(d, a_button);
        ASSERT_EQ(countdown(), 1);
        tap(d, b_button);
        EXPECT_TRUE(sounds_with(oc::sound::back).empty());
        EXPECT_EQ(rdram.r8(oc::back_flag), 0);
        EXPECT_EQ(countdown(), 3);
    }));
}

// ---- The split-screen select: leaving ----

struct LeaveFrame {
    uint8_t countdown, leave_state;
    int32_t chosen_label_palette; // -1: not drawn
};

// After a choice the countdown runs 1..7, the chosen label flashing on its
// odd values; at 7 every widget leaves (+8 = 1, the countdown 8); card 0
// reports +8 = 2 once it has gone. After B the label does not flash.
class SplitscreenCountdownTest : public OptionCardsTest, public testing::WithParamInterface<bool> {};

TEST_P(SplitscreenCountdownTest, TheChosenLabelFlashesOnOddCountsUnlessBacking) {
    const bool back = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, 2);
        until_splitscreen_ready(d);
        tap(d, back ? b_button : a_button);
        std::vector<LeaveFrame> seen;
        bool card0_gone_before_two = false;
        for (int i = 0; i < 16 && leave_state() != 2; i++) {
            const std::vector<Draw> labels = labels_of(d.frames_run(), ss::label_sprite, 5);
            auto chosen = std::find_if(labels.begin(), labels.end(),
                                       [](const Draw& g) { return g.what == (uint32_t)ss::label_sprite + 2; });
            seen.push_back({countdown(), leave_state(), chosen == labels.end() ? -1 : chosen->palette});
            run(d);
            if (leave_state() == 1 && task_at(sv::updateRaceSplitscreenSelectOption0Frame) == 0)
                card0_gone_before_two = true;
        }
        ASSERT_GE(seen.size(), 7u);
        const int32_t flash = back ? 0 : 255;
        for (uint8_t c = 1; c <= 6; c++) {
            SCOPED_TRACE(c);
            EXPECT_EQ(seen[c - 1].countdown, c);
            EXPECT_EQ(seen[c - 1].leave_state, 0);
            EXPECT_EQ(seen[c - 1].chosen_label_palette, (c & 1) ? flash : 0);
        }
        // The frame the countdown reaches 7 sends the widgets off.
        EXPECT_EQ(seen[6].countdown, 8);
        EXPECT_EQ(seen[6].leave_state, 1);
        EXPECT_EQ(leave_state(), 2);
        EXPECT_FALSE(card0_gone_before_two);
        EXPECT_EQ(task_at(sv::updateRaceSplitscreenSelectOption0Frame), 0u);
    }));
}
INSTANTIATE_TEST_SUITE_P(ChoiceOrBack, SplitscreenCountdownTest, testing::Bool(), testing::PrintToStringParamName());

struct NextRow {
    const char* what;
    uint8_t option;
    bool back;
    GameAddr next;   // the state after the selection
    bool music_stop; // requestMusicSequenceStop(4) when the widgets have gone
    uint32_t result; // menuCursor at the exit (fade-outs)
};
void PrintTo(const NextRow& r, std::ostream* os) { *os << r.what; }
class SplitscreenNextTest : public OptionCardsTest, public testing::WithParamInterface<NextRow> {};

TEST_P(SplitscreenNextTest, TheChoiceLeadsOn) {
    const NextRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, row.option);
        until_splitscreen_ready(d);
        tap(d, row.back ? b_button : a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == sv::handleRaceSplitscreenSelectMenuSelection; }, 60));
        const bool stopped = std::any_of(g_music_stops.begin(), g_music_stops.end(),
                                         [](const auto& m) { return m.second == oc::music::widgets_gone_stop; });
        EXPECT_EQ(stopped, row.music_stop);
        run(d);
        EXPECT_EQ(flow_state(d), row.next);
        if (row.next == sv::fadeOutRaceSplitscreenSelectMenu) {
            ASSERT_TRUE(run_until(
                d, [&] { return !d.group(group::sub_flow).has_value(); }, 30));
            EXPECT_EQ(rdram.r32(menus::menu_cursor), row.result);
            EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 255);
        } else {
            EXPECT_EQ(rdram.r32(menus::menu_cursor), 0u);
        }
        EXPECT_EQ(rdram.r8(ss::option), row.option);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Options, SplitscreenNextTest,
    testing::Values(NextRow{"option 0", 0, false, sv::initCharacterSelectCourseMenuFromPlayerSelect, true, 0},
                    NextRow{"option 2", 2, false, sv::initCharacterSelectCourseMenuFromPlayerSelect, true, 0},
                    NextRow{"option 1", 1, false, sv::fadeOutRaceSplitscreenSelectMenu, true, 0},
                    NextRow{"option 3", 3, false, sv::fadeOutRaceSplitscreenSelectMenu, true, 0},
                    NextRow{"option 4", 4, false, sv::fadeOutRaceSplitscreenSelectMenu, true, 0},
                    NextRow{"B on option 0", 0, true, sv::fadeOutRaceSplitscreenSelectMenu, false, 1}),
    [](const testing::TestParamInfo<NextRow>& i) { return "row" + std::to_string(i.index); });

// Back from the course menu: the screen fades in within one frame and the
// stack rebuilds around the kept option: the cards up to it drop onto the
// stack, those above it stay hanging.
TEST_F(OptionCardsTest, SplitscreenReturnFadesInAtOnceAndRebuildsAroundTheKeptOption) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, 2);
        until_splitscreen_ready(d);
        g_returns = 1;
        tap(d, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == sv::updateRaceSplitscreenSelectMenu && countdown() == 0; }, 60));
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 1);
        EXPECT_EQ(leave_state(), 0);
        run(d);
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 0);
        EXPECT_NE(task_at(sv::updateRaceSplitscreenSelectPlayerCountIcons), 0u);
        // The cards' first frame: 1 and 2 on their way down, 3 and 4 still.
        ASSERT_TRUE(run_until(
            d,
            [&] {
                const GameAddr c1 = task_at(sv::updateRaceSplitscreenSelectOption1Frame);
                return c1 != 0 && rdram.r8(c1, oc::splitscreen_records::card::phase) != oc::card_phase::arriving;
            },
            30));
        const GameAddr card[5] = {
            task_at(sv::updateRaceSplitscreenSelectOption0Frame), task_at(sv::updateRaceSplitscreenSelectOption1Frame),
            task_at(sv::updateRaceSplitscreenSelectOption2Frame), task_at(sv::updateRaceSplitscreenSelectOption3Frame),
            task_at(sv::updateRaceSplitscreenSelectOption4Frame)};
        for (uint32_t k = 1; k < 5; k++) {
            SCOPED_TRACE(k);
            ASSERT_NE(card[k], 0u);
            EXPECT_EQ(rdram.s16(card[k], oc::card_base::y), k <= 2 ? -284 : -320);
            EXPECT_EQ(rdram.r8(card[k], oc::splitscreen_records::card::phase),
                      k <= 2 ? oc::card_phase::dropping : oc::card_phase::standing);
        }
        EXPECT_EQ(rest_count(), 2u); // cards 3 and 4
        until_splitscreen_ready(d);
        for (uint32_t k = 1; k < 5; k++) EXPECT_EQ(rdram.s16(card[k], oc::card_base::y), k <= 2 ? -72 : -320);
        EXPECT_EQ(rdram.r8(ss::option), 2);
        // The cursor over label 2.
        run(d);
        const std::vector<Draw> cursor = draws_of(d.frames_run(), "sprite");
        auto c = std::find_if(cursor.begin(), cursor.end(), [](const Draw& g) { return g.what == 7; });
        ASSERT_NE(c, cursor.end());
        EXPECT_EQ(c->x, -124);
        EXPECT_EQ(c->y, -96 + 40);
    }));
}

// ---- The split-screen select: draws ----

// Card 0 draws its 21 tiles unclipped inside a 36-sprite border; the
// others are clipped to 160 by 73 around the origin. The money panel draws
// its backdrop, sprite 17 and the first player's money.
TEST_F(OptionCardsTest, SplitscreenCardTilesAndMoneyPanel) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_splitscreen(d, 1);
        until_splitscreen_ready(d);
        g_tiles.clear();
        run(d);
        const int f = d.frames_run();
        const GameAddr sprites = slot_base(d, 33);
        ASSERT_NE(sprites, 0u);
        auto place = [](uint32_t j, int32_t x, int32_t y) {
            if (j < 16) return std::pair{x + 32 * (int32_t)(j % 4), y + 32 * (int32_t)(j / 4)};
            if (j < 18) return std::pair{x + 128, y + 64 * (int32_t)(j - 16)};
            if (j < 20) return std::pair{x + 64 * (int32_t)(j - 18), y + 128};
            return std::pair{x + 128, y + 128};
        };
        std::vector<Tile> want;
        // Queued last, drawn first: card 0 (priority 95) first, card 4 last.
        for (int32_t k = 0; k < 5; k++) {
            const int32_t y = k <= 1 ? -72 : -320;
            for (uint32_t j = 0; j < 21; j++) {
                auto [x, ty] = place(j, -8, y);
                want.push_back(
                    {f, sprites, x, ty, testkit::option_card_tile((uint32_t)k, j), k == 0 ? 0 : 160, k == 0 ? 0 : 73});
            }
        }
        std::vector<Tile> got;
        for (const Tile& t : g_tiles)
            if (t.frame == f) got.push_back(t);
        EXPECT_EQ(got, want);
        // The border: four corners and eight of each edge.
        std::map<uint32_t, std::vector<std::pair<int32_t, int32_t>>> border;
        for (const Draw& g : draws_of(f, "opaque"))
            if (g.what >= 51 && g.what <= 58) border[g.what].push_back({g.x, g.y});
        EXPECT_EQ(border[51], (std::vector<std::pair<int32_t, int32_t>>{{-12, -76}}));
        EXPECT_EQ(border[53], (std::vector<std::pair<int32_t, int32_t>>{{132, -76}}));
        EXPECT_EQ(border[56], (std::vector<std::pair<int32_t, int32_t>>{{-12, 68}}));
        EXPECT_EQ(border[58], (std::vector<std::pair<int32_t, int32_t>>{{132, 68}}));
        ASSERT_EQ(border[52].size(), 8u);
        EXPECT_EQ(border[52].front(), (std::pair<int32_t, int32_t>{4, -76}));
        EXPECT_EQ(border[57].back(), (std::pair<int32_t, int32_t>{116, 68}));
        EXPECT_EQ(border[54].back(), (std::pair<int32_t, int32_t>{-12, 52}));
        EXPECT_EQ(border[55].front(), (std::pair<int32_t, int32_t>{132, -60}));
        // The money panel.
        EXPECT_EQ(g_backdrops.back(), (Backdrop{f, 48, 64, 0x5000, 0x4000}));
        const std::vector<Draw> sprites_drawn = draws_of(f, "sprite");
        EXPECT_TRUE(std::any_of(sprites_drawn.begin(), sprites_drawn.end(), [](const Draw& g) {
            return g.what == 17 && g.x == 56 && g.y == 68 && g.alpha == 256;
        }));
        ASSERT_FALSE(g_texts.empty());
        EXPECT_EQ(g_texts.back().frame, f);
        EXPECT_EQ(g_texts.back().text, "1234");
        EXPECT_EQ(g_texts.back().x, 64);
        EXPECT_EQ(g_texts.back().y, 80);
        EXPECT_EQ(g_texts.back().alpha, 256);
    }));
}

// ---- The race type select ----

class RaceTypeTest : public OptionCardsTest {
protected:
    GameAddr card(uint32_t k) {
        const GameAddr states[4] = {tv::updateRaceTypeSelectOption0Frame, tv::updateRaceTypeSelectOption1Frame,
                                    tv::updateRaceTypeSelectOption2Frame, tv::updateRaceTypeSelectOption3Frame};
        return task_at(states[k]);
    }
    int16_t card3_y() { return rdram.s16(card(3), oc::card_base::y); }
    uint8_t card3_phase() { return rdram.r8(card(3), oc::race_type_records::bouncing_card::phase); }
    // Down to race type 2, every card at rest, then down once more: card 3
    // starts to drop.
    void to_card_three(FrameDriver& d) {
        tap(d, down);
        tap(d, down);
        ASSERT_TRUE(run_until(
            d, [&] { return rest_count() == 4; }, 30));
        tap(d, down);
        ASSERT_EQ(rdram.r8(rt::option), 3);
    }
};

// Card 3 drops 36 a frame, lands at -72 and bounces 8, 4, 2, 1 before it
// rests.
TEST_F(RaceTypeTest, CardThreeBouncesEightFourTwoOne) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 0);
        until_race_type_ready(d);
        to_card_three(d);
        std::vector<int16_t> ys = {card3_y()};
        std::vector<uint32_t> rests = {rest_count()};
        while (card3_phase() != oc::card_phase::standing && ys.size() < 30) {
            run(d);
            ys.push_back(card3_y());
            rests.push_back(rest_count());
        }
        EXPECT_EQ(ys, (std::vector<int16_t>{-284, -248, -212, -176, -140, -104, -72, -80, -72, -76, -72, -74, -72, -73,
                                            -72}));
        // Counted again only from the frame after the bounce.
        for (uint32_t r : rests) EXPECT_EQ(r, 3u);
        run(d);
        EXPECT_EQ(rest_count(), 4u);
    }));
}

struct RtButtonRow {
    const char* what;
    uint16_t button;
    int after_landing; // frames after card 3 reached -72 (8 frames of bounce)
    bool taken;
};
void PrintTo(const RtButtonRow& r, std::ostream* os) { *os << r.what; }
class RaceTypeButtonTest : public RaceTypeTest, public testing::WithParamInterface<RtButtonRow> {};

// A and B wait until all four cards rest, also through card 3's bounce;
// Start is taken while the cursor pulses.
TEST_P(RaceTypeButtonTest, AAndBWaitForTheCardsStartForTheCursor) {
    const RtButtonRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 0);
        until_race_type_ready(d);
        to_card_three(d);
        ASSERT_TRUE(run_until(
            d, [&] { return card3_y() == -72; }, 20));
        run(d, row.after_landing - 1);
        tap(d, row.button); // pressed in the frame after_landing + 1 frames after the landing
        EXPECT_EQ(countdown() != 0, row.taken);
        EXPECT_EQ(sounds_with(oc::sound::option_taken).size(), row.taken ? 1u : 0u);
        EXPECT_EQ(rdram.r8(oc::back_flag), row.taken && row.button == b_button ? 1 : 0);
        EXPECT_EQ(rdram.r8(rt::cursor_phase), row.taken ? oc::cursor_phase::taken : oc::cursor_phase::ready);
    }));
}
INSTANTIATE_TEST_SUITE_P(Buttons, RaceTypeButtonTest,
                         testing::Values(RtButtonRow{"A in the bounce", a_button, 3, false},
                                         RtButtonRow{"B in the bounce", b_button, 3, false},
                                         RtButtonRow{"Start in the bounce", start_button, 3, true},
                                         RtButtonRow{"A after the bounce", a_button, 10, true},
                                         RtButtonRow{"B after the bounce", b_button, 10, true}),
                         [](const testing::TestParamInfo<RtButtonRow>& i) { return "row" + std::to_string(i.index); });

// A change of the race type while card 3 bounces: the bounce ends at -72
// before the card rises.
TEST_F(RaceTypeTest, AChangeDuringTheBounceFinishesItBeforeTheCardRises) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 0);
        until_race_type_ready(d);
        to_card_three(d);
        ASSERT_TRUE(run_until(
            d, [&] { return card3_y() == -72; }, 20));
        tap(d, up); // taken in the second bounce frame (-80, then -72)
        EXPECT_EQ(rdram.r8(rt::option), 2);
        EXPECT_EQ(card3_y(), -72);
        std::vector<int16_t> ys;
        for (int i = 0; i < 9; i++) {
            run(d);
            ys.push_back(card3_y());
        }
        EXPECT_EQ(ys, (std::vector<int16_t>{-76, -72, -74, -72, -73, -72, -108, -144, -180}));
    }));
}

struct EntryRow {
    uint8_t race_type;
    int16_t course;
    uint8_t race_type_after;
    int16_t course_after;
};
class RaceTypeEntryTest : public RaceTypeTest, public testing::WithParamInterface<EntryRow> {};

// Card 3 remembered from an earlier visit starts on card 0; a remembered
// course 7 becomes 9.
TEST_P(RaceTypeEntryTest, TheSetUpReplacesCardThreeAndCourseSeven) {
    const EntryRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, row.race_type);
        rdram.w16(race::course_id, (uint16_t)row.course);
        run(d, 2);
        EXPECT_EQ(rdram.r8(rt::option), row.race_type_after);
        EXPECT_EQ(rdram.s16(race::course_id), row.course_after);
        EXPECT_EQ(flow_state(d), tv::updateRaceTypeSelectMenu);
    }));
}
INSTANTIATE_TEST_SUITE_P(Entries, RaceTypeEntryTest,
                         testing::Values(EntryRow{3, 7, 0, 9}, EntryRow{2, 5, 2, 5}, EntryRow{1, 7, 1, 9}));

// Every change, also back to where it was, sets the course id to 9; a
// press that changes nothing leaves it.
TEST_F(RaceTypeTest, EveryChangeSetsTheCourseToNine) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 0);
        until_race_type_ready(d);
        for (uint16_t button : {down, up}) {
            rdram.w16(race::course_id, 4);
            tap(d, button);
            EXPECT_EQ(rdram.s16(race::course_id), 9);
        }
        rdram.w16(race::course_id, 4);
        tap(d, up); // on card 0
        EXPECT_EQ(rdram.s16(race::course_id), 4);
        EXPECT_EQ(sounds_with(oc::sound::option_changed).size(), 2u);
    }));
}

// Held: the second move comes 8 frames after the press, then one every
// third frame; held up back from 3 the same.
class RaceTypeRepeatTest : public RaceTypeTest, public testing::WithParamInterface<uint16_t> {};

TEST_P(RaceTypeRepeatTest, HeldRepeatsAfterEightFramesThenEveryThird) {
    const uint16_t button = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, button == down ? 0 : 2);
        until_race_type_ready(d);
        if (button == up) {
            tap(d, down);
            ASSERT_TRUE(run_until(
                d, [&] { return rest_count() == 4; }, 30));
        }
        const int f = d.frames_run() + 2;
        hold(f, button, 16);
        std::vector<int> moved;
        uint8_t last = rdram.r8(rt::option);
        for (int i = 0; i < 16; i++) {
            run(d);
            if (rdram.r8(rt::option) != last) moved.push_back(d.frames_run() - f);
            last = rdram.r8(rt::option);
        }
        EXPECT_EQ(moved, (std::vector<int>{0, 8, 11}));
        EXPECT_EQ(rdram.r8(rt::option), button == down ? 3 : 0);
    }));
}
INSTANTIATE_TEST_SUITE_P(Directions, RaceTypeRepeatTest, testing::Values(down, up));

// A confirm makes the chosen icon flash on the odd counts; a cancel does
// not.
class RaceTypeFlashTest : public RaceTypeTest, public testing::WithParamInterface<bool> {};

TEST_P(RaceTypeFlashTest, OnlyAConfirmFlashesTheIcon) {
    const bool cancel = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 1);
        until_race_type_ready(d);
        tap(d, cancel ? b_button : a_button);
        std::vector<int32_t> palettes;
        for (int i = 0; i < 6; i++) {
            const std::vector<Draw> icons = labels_of(d.frames_run(), rt::label_sprite, 4);
            ASSERT_EQ(icons.size(), 4u);
            EXPECT_EQ(icons[1].y, -88 + 24);
            for (const Draw& g : icons)
                if (g.what != (uint32_t)rt::label_sprite + 1) {
                    EXPECT_EQ(g.palette, 0);
                }
            palettes.push_back(icons[1].palette);
            run(d);
        }
        const int32_t f = cancel ? 0 : 255;
        EXPECT_EQ(palettes, (std::vector<int32_t>{f, 0, f, 0, f, 0}));
        EXPECT_EQ(sounds_with(oc::sound::option_taken).size(), 1u);
        EXPECT_TRUE(sounds_with(oc::sound::back).empty());
    }));
}
INSTANTIATE_TEST_SUITE_P(ConfirmOrCancel, RaceTypeFlashTest, testing::Bool(), testing::PrintToStringParamName());

// Leaving at count 8: the cards hanging above go at once without sliding;
// the cards on the stack slide right; card 0 slides out to 160 or more and
// is the last to go, setting +8 = 2 in the frame it is removed.
TEST_F(RaceTypeTest, CardZeroIsTheLastToGoAndHangingCardsVanish) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 1);
        until_race_type_ready(d);
        const GameAddr c0 = card(0), c1 = card(1), c2 = card(2), c3 = card(3);
        tap(d, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return leave_state() == 1; }, 20));
        EXPECT_EQ(countdown(), 9);
        // The cards saw it in the same frame: those hanging above go at
        // once, the others start to slide.
        EXPECT_EQ(rdram.r8(c2, oc::splitscreen_records::card::phase), oc::card_phase::gone);
        EXPECT_EQ(rdram.r8(c3, oc::race_type_records::bouncing_card::phase), oc::card_phase::gone);
        EXPECT_EQ(rdram.r8(c0, oc::race_type_records::first_card::phase), oc::card_phase::leaving);
        EXPECT_EQ(rdram.s16(c2, oc::card_base::x), -8);
        run(d);
        EXPECT_EQ(rdram.s16(c2, oc::card_base::x), -8);
        EXPECT_EQ(card(2), 0u);
        EXPECT_EQ(card(3), 0u);
        std::vector<int16_t> xs;
        while (card(0) != 0 && xs.size() < 12) {
            xs.push_back(rdram.s16(c0, oc::card_base::x));
            EXPECT_EQ(leave_state(), 1);
            run(d);
        }
        EXPECT_EQ(card(0), 0u);
        EXPECT_EQ(card(1), 0u);
        EXPECT_EQ(leave_state(), 2);
        // -8 + 32 k up to 152, then 184 (drawn once more), then gone.
        EXPECT_EQ(xs, (std::vector<int16_t>{24, 56, 88, 120, 152, 184}));
        EXPECT_EQ(rdram.s16(c1, oc::card_base::x), 184);
        for (GameAddr state : {tv::updateRaceTypeSelectCursor, tv::updateRaceTypeSelectPortrait,
                               tv::updateRaceTypeSelectArrowPrompt, tv::updateRaceTypeSelectEntryFee,
                               tv::updateRaceTypeSelectCornerSprites, tv::updateRaceTypeSelectOptionIcons})
            EXPECT_EQ(task_at(state), 0u) << std::hex << state;
        run(d);
        EXPECT_EQ(flow_state(d), tv::handleRaceTypeSelectMenuSelection);
    }));
}

struct RtNextRow {
    const char* what;
    uint8_t race_type;
    bool back;
    GameAddr next;
    bool fade_stop; // requestMusicSequenceStop(8)
};
void PrintTo(const RtNextRow& r, std::ostream* os) { *os << r.what; }
class RaceTypeNextTest : public RaceTypeTest, public testing::WithParamInterface<RtNextRow> {};

// Race types 0..2 go on with the course menu in this task; card 3 and B
// fade out with menuCursor 1 and music stop 8. Music stop 4 when the
// widgets have gone, and 0x800EC9DD = 1, either way.
TEST_P(RaceTypeNextTest, TheChoiceLeadsOn) {
    const RtNextRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 0);
        until_race_type_ready(d);
        for (uint8_t k = 0; k < row.race_type; k++) tap(d, down);
        ASSERT_TRUE(run_until(
            d, [&] { return rest_count() == 4; }, 40));
        tap(d, row.back ? b_button : a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) != tv::updateRaceTypeSelectMenu; }, 60));
        EXPECT_EQ(flow_state(d), tv::handleRaceTypeSelectMenuSelection);
        run(d);
        EXPECT_EQ(flow_state(d), row.next);
        EXPECT_EQ(rdram.r8(oc::course_menu_path), 1);
        std::vector<int32_t> stops;
        for (const auto& m : g_music_stops) stops.push_back(m.second);
        EXPECT_EQ(stops, row.fade_stop ? (std::vector<int32_t>{4, 8}) : (std::vector<int32_t>{4}));
        if (row.next == tv::fadeOutRaceTypeSelectMenu) {
            ASSERT_TRUE(run_until(
                d, [&] { return !d.group(group::sub_flow).has_value(); }, 30));
            EXPECT_EQ(rdram.r32(menus::menu_cursor), 1u);
        }
        EXPECT_EQ(sounds_with(oc::sound::option_taken).size(), 1u);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Cards, RaceTypeNextTest,
    testing::Values(RtNextRow{"race type 0", 0, false, tv::initCharacterSelectCourseMenuFromRaceTypeSelect, false},
                    RtNextRow{"race type 2", 2, false, tv::initCharacterSelectCourseMenuFromRaceTypeSelect, false},
                    RtNextRow{"card 3", 3, false, tv::fadeOutRaceTypeSelectMenu, true},
                    RtNextRow{"B on race type 1", 1, true, tv::fadeOutRaceTypeSelectMenu, true}),
    [](const testing::TestParamInfo<RtNextRow>& i) { return "row" + std::to_string(i.index); });

// Card 0's tiles come unclipped from slot 37, row 0; cards 1 and 2 clipped
// from slot 37, rows 1 and 2; card 3 clipped from slot 33, row 3. The money
// panel draws nothing while card 3 is chosen, though its task stays.
TEST_F(RaceTypeTest, CardTilesComeFromTheirSlotsAndRowsAndTheMoneyPanelHidesOnCardThree) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_race_type(d, 0);
        until_race_type_ready(d);
        const GameAddr slot33 = slot_base(d, 33), slot37 = slot_base(d, 37);
        ASSERT_NE(slot33, 0u);
        ASSERT_NE(slot37, 0u);
        to_card_three(d);
        ASSERT_TRUE(run_until(
            d, [&] { return rest_count() == 4; }, 40));
        g_tiles.clear();
        g_backdrops.clear();
        g_texts.clear();
        run(d);
        const int f = d.frames_run();
        const GameAddr tables[4] = {slot37, slot37, slot37, slot33};
        size_t at = 0;
        for (uint32_t k = 0; k < 4; k++) {
            SCOPED_TRACE(k);
            for (uint32_t j = 0; j < 21; j++, at++) {
                ASSERT_LT(at, g_tiles.size());
                const Tile& t = g_tiles[at];
                EXPECT_EQ(t.frame, f);
                EXPECT_EQ(t.table, tables[k]);
                EXPECT_EQ(t.index, testkit::option_card_tile(k, j));
                EXPECT_EQ(t.half_w, k == 0 ? 0 : 160);
                EXPECT_EQ(t.half_h, k == 0 ? 0 : 73);
            }
        }
        EXPECT_EQ(at, g_tiles.size());
        EXPECT_TRUE(g_backdrops.empty());
        EXPECT_TRUE(g_texts.empty());
        EXPECT_NE(task_at(tv::updateRaceTypeSelectEntryFee), 0u);
        tap(d, up);
        EXPECT_EQ(g_backdrops.size(), 1u);
        ASSERT_EQ(g_texts.size(), 1u);
        EXPECT_EQ(g_texts[0].text, "1234");
    }));
}

} // namespace
} // namespace racesetup_test
