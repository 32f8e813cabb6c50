// The character select on whole game frames, opened as the router opens it
// (group 4 at initCharacterSelectMenu, the full set-up): per-port scripted
// buttons for the cursor moves, the locked and open slot 0, the jumps over
// taken slots, shared slots, the hold-to-repeat and confirming and going
// back; the tokens' flights and arrival frames; the banner and the closing
// question; and the widgets' draws against the screen's sprite and
// position tables.
#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/engine/controller.hpp"
#include "game/menus/character_select.hpp"
#include "race_setup_fixture.hpp"
#include "testkit/printf_tables.hpp"

namespace racesetup_test {
namespace {

namespace cs = drimzel::menus::character_select;
namespace csv = drimzel::menus::character_select::vram;
using racer = drimzel::racers::race_player;
using drimzel::racers::racer_address;

constexpr uint16_t left = (uint16_t)menus::button::d_left, right = (uint16_t)menus::button::d_right;
constexpr uint16_t b_button = (uint16_t)menus::button::b;

uint8_t character_of(testkit::Rdram& rdram, uint32_t p) { return rdram.r8(racer_address(p) + 5); }
uint8_t confirmed(testkit::Rdram& rdram, uint32_t p) { return rdram.r8(racer_address(p) + 8); }

struct Roster {
    uint8_t players = 1;
    std::vector<uint8_t> characters = {}; // previous characters: slot = character + 1 (5: slot 0)
    bool unlocked = false;                // bit 0 of port 0's save flags
    bool shared = false;                  // mainMenuSecretCodeFlag
};

class CharacterSelectTest : public RaceSetupTest {
protected:
    CharacterSelectTest() {
        testkit::fake(initCharacterSelectMenu,
                      [](uint8_t* rdram, recomp_context* ctx) { initCharacterSelectMenu(rdram, ctx); });
    }
    void open_select(FrameDriver& d, const Roster& s, uint8_t opener = group::sub_flow,
                     GameAddr state = drimzel::menus::vram::initCharacterSelectMenu) {
        set_port_devices(controllers(s.players));
        d.set_pads([this](uint32_t port, int frame) {
            auto it = held_.find({port, frame});
            return it == held_.end() ? (uint16_t)0 : it->second;
        });
        d.boot(rom());
        testkit::plant_printf_tables(rdram.get());
        rdram.w8(drimzel::race::player_count, s.players);
        for (uint32_t p = 0; p < s.characters.size(); p++) rdram.w8(racer_address(p) + 5, s.characters[p]);
        rdram.w8(drimzel::controller_pak::save_data(0) + 0x4B, s.unlocked ? 1 : 0);
        rdram.w8(rs::secret_code_flag, s.shared ? 1 : 0);
        d.start_flow(opener, state);
    }
    // Buttons held on a port from frame `from` for `frames` frames.
    void hold(uint32_t port, int from, uint16_t buttons, int frames = 1) {
        for (int f = from; f < from + frames; f++) held_[{port, f}] |= buttons;
    }
    // Until the players may move: the banner open, A on port 0, the
    // panels and the roster in.
    void until_choosing(FrameDriver& d) {
        ASSERT_TRUE(run_until(d, [&] {
            return rdram.r8(cs::screen_phase) == cs::phase::start_banner &&
                   rdram.s16(cs::banner_opening) == cs::fully_open;
        }));
        hold(0, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return rdram.r8(cs::roster_arrived) == 1; }, 60))
            << (int)rdram.r8(cs::screen_phase) << " " << (int)rdram.r8(cs::panel_phase) << " "
            << (int)rdram.s16(cs::banner_opening);
    }
    int8_t slot(uint32_t p) { return (int8_t)rdram.r8(cs::cursor_slot[p]); }
    static std::vector<Draw> draws_of(int frame, const std::string& fn) {
        std::vector<Draw> out;
        for (const Draw& d : g_log.draws)
            if (d.frame == frame && d.fn == fn) out.push_back(d);
        return out;
    }
    std::map<std::pair<uint32_t, int>, uint16_t> held_;
};

// ---- Cursor moves ----

struct MoveRow {
    const char* what;
    Roster setup;
    uint32_t port;
    uint16_t button;
    std::vector<int8_t> slots_after; // every player's slot after the press
    bool sound;
};
void PrintTo(const MoveRow& r, std::ostream* os) { *os << r.what; }
class CursorMoveTest : public CharacterSelectTest, public testing::WithParamInterface<MoveRow> {};

TEST_P(CursorMoveTest, MovesJumpsOrStays) {
    const MoveRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, row.setup);
        until_choosing(d);
        const int f = d.frames_run() + 2;
        hold(row.port, f, row.button);
        run(d, 2);
        for (uint32_t p = 0; p < row.slots_after.size(); p++) EXPECT_EQ(slot(p), row.slots_after[p]) << "player " << p;
        EXPECT_EQ(sounds_with(rs::sound::cursor_move).size(), row.sound ? 1u : 0u);
        // The racer record follows the slot.
        const int8_t s = slot(row.port);
        EXPECT_EQ(character_of(rdram, row.port), s == 0 ? 5 : s - 1);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Moves, CursorMoveTest,
    testing::Values(MoveRow{"left on slot 1 with slot 0 locked", {1, {0}}, 0, left, {1}, false},
                    MoveRow{"left on slot 1 with slot 0 open", {1, {0}, true}, 0, left, {0}, true},
                    MoveRow{"right over a taken slot", {2, {0, 1}}, 0, right, {3, 2}, true},
                    MoveRow{"left over a taken slot 1 onto a locked slot 0", {2, {0, 1}}, 1, left, {1, 2}, false},
                    MoveRow{"no free slot ahead", {2, {3, 4}}, 0, right, {4, 5}, false},
                    MoveRow{"second port moves on its own pad", {2, {0, 2}}, 1, right, {1, 4}, true},
                    MoveRow{"shared slots", {2, {0, 1}, false, true}, 0, right, {2, 2}, true},
                    MoveRow{"hidden character reached over a taken slot 1", {2, {1, 0}, true}, 0, left, {0, 1}, true}),
    [](const testing::TestParamInfo<MoveRow>& i) { return "row" + std::to_string(i.index); });

// Slot 0 opens the roster 16 pixels further right; the markers follow.
class SlotZeroTest : public CharacterSelectTest, public testing::WithParamInterface<bool> {};

TEST_P(SlotZeroTest, AnOpenSlotZeroMovesTheRowAndTheMarkers) {
    const bool open = GetParam();
    {
        ASSERT_TRUE(drive([&](FrameDriver& d) {
            open_select(d, {1, {0}, open});
            // Bit 0 alone opens it, whatever else the flags byte holds.
            if (open) rdram.w8(drimzel::controller_pak::save_data(0) + 0x4B, 3);
            until_choosing(d);
            const GameAddr roster = rdram.r32(cs::roster_task);
            EXPECT_EQ(rdram.s16(roster, cs::roster_icons::x), open ? -64 : -80);
            run(d, 1);
            const int f = d.frames_run();
            std::vector<Draw> markers;
            for (const Draw& g : draws_of(f, "sprite"))
                if (g.y == -24) markers.push_back(g);
            ASSERT_EQ(markers.size(), 1u);
            EXPECT_EQ(markers[0].x, open ? -64 : -80); // slot 1, over character 0's icon
            EXPECT_EQ(markers[0].what, 50u);
            std::vector<int32_t> icon_x;
            for (const Draw& g : draws_of(f, "tile"))
                if (g.y == -16) icon_x.push_back(g.x);
            EXPECT_EQ(icon_x.size(), open ? 6u : 5u);
            EXPECT_EQ(icon_x[0], open ? -64 : -80);
            if (open) {
                EXPECT_EQ(icon_x.back(), -96);
            }
        }));
    }
}
INSTANTIATE_TEST_SUITE_P(LockedOrOpen, SlotZeroTest, testing::Bool(), testing::PrintToStringParamName());

// The press moves at once, again 10 frames later, then every second frame.
TEST_F(CharacterSelectTest, AHeldDirectionRepeatsAfterTenFramesThenEverySecond) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {1, {0}, true});
        until_choosing(d);
        const int f = d.frames_run() + 2;
        hold(0, f, right, 20);
        std::vector<int> moved;
        int8_t last = slot(0);
        for (int i = 0; i < 20; i++) {
            run(d);
            if (slot(0) != last) moved.push_back(d.frames_run() - f);
            last = slot(0);
        }
        EXPECT_EQ(moved, (std::vector<int>{0, 10, 12, 14}));
        EXPECT_EQ(slot(0), 5);
    }));
}

// ---- Confirming and going back ----

TEST_F(CharacterSelectTest, AAndBOnOneFrameConfirmsWithItsSoundThenUnconfirms) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {1, {2}});
        until_choosing(d);
        hold(0, d.frames_run() + 2, a_button | b_button);
        run(d, 2);
        EXPECT_EQ(sounds_with(40 + 3).size(), 1u); // slot 3's sound
        EXPECT_EQ(confirmed(rdram, 0), 0);
        EXPECT_EQ(rdram.r8(cs::token_phase[0]), cs::token::none);
    }));
}

TEST_F(CharacterSelectTest, BAfterTheTokenArrivedTakesItAwayAndItFliesAgain) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {2, {0, 1}});
        until_choosing(d);
        hold(0, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return rdram.r8(cs::token_phase[0]) == cs::token::arrived; }, 20));
        hold(0, d.frames_run() + 2, b_button);
        run(d, 2);
        EXPECT_EQ(confirmed(rdram, 0), 0);
        EXPECT_EQ(rdram.r8(cs::token_phase[0]), cs::token::none);
        const GameAddr tokens = rdram.r32(cs::tokens_task);
        EXPECT_EQ(rdram.r8(tokens, cs::tokens::phase[0]), cs::token::none);
        const std::vector<Draw> now = draws_of(d.frames_run(), "sprite");
        EXPECT_TRUE(std::none_of(now.begin(), now.end(), [](const Draw& g) { return g.what == 13; }));
        // Confirming again launches from the icon.
        hold(0, d.frames_run() + 2, a_button);
        run(d, 2);
        EXPECT_EQ(rdram.r8(cs::token_phase[0]), cs::token::flying);
        EXPECT_EQ(rdram.s16(tokens, cs::tokens::steps[0]), 0);
        EXPECT_EQ(rdram.s16(tokens, cs::tokens::x[0]), -64);
        EXPECT_EQ(rdram.s16(tokens, cs::tokens::y[0]), -8);
        // Player 1 has not confirmed: no question.
        EXPECT_EQ(flow_state(d), csv::updateCharacterSelectMenu);
    }));
}

// ---- The tokens ----

struct Flight {
    int32_t major;  // steps to the panel
    int frames;     // flying frames after the confirm frame
    int32_t tx, ty; // the target: the panel + (56, 24)
};

// Four players confirm on one frame: each token flies from its icon to
// its panel, a major-axis pixel a step, a quarter of the extent a frame.
TEST_F(CharacterSelectTest, EachTokenArrivesOnItsPanelOnTheFourthFrame) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {4, {0, 1, 2, 3}});
        until_choosing(d);
        const int f = d.frames_run() + 2;
        for (uint32_t p = 0; p < 4; p++) hold(p, f, a_button);
        const Flight want[4] = {{64, 4, -80, -72}, {68, 4, -80, 60}, {64, 4, 60, -72}, {68, 4, 60, 60}};
        int arrived[4] = {0, 0, 0, 0};
        const GameAddr tokens = rdram.r32(cs::tokens_task);
        for (int i = 0; i < 8; i++) {
            run(d);
            for (uint32_t p = 0; p < 4; p++)
                if (arrived[p] == 0 && rdram.r8(cs::token_phase[p]) == cs::token::arrived)
                    arrived[p] = d.frames_run() - f;
        }
        for (uint32_t p = 0; p < 4; p++) {
            SCOPED_TRACE(p);
            EXPECT_EQ(arrived[p], want[p].frames);
            EXPECT_EQ(rdram.s16(tokens, cs::tokens::steps[p]), want[p].major);
            EXPECT_EQ(rdram.s16(tokens, cs::tokens::x[p]), want[p].tx);
            EXPECT_EQ(rdram.s16(tokens, cs::tokens::y[p]), want[p].ty);
            EXPECT_EQ(rdram.s16(tokens, cs::tokens::scale[p]), 32);
        }
        // Every token in: the question comes.
        EXPECT_EQ(rdram.r8(cs::screen_phase), cs::phase::question);
        EXPECT_EQ(flow_state(d), csv::updateCharacterSelectConfirmationMenu);
    }));
}

// A flight under 32 pixels has scale period 0; the step count is never a
// multiple of it (the remainder by 0 is the dividend), so the token stays
// at scale 1 until it lands.
TEST_F(CharacterSelectTest, AShortFlightKeepsScaleOneUntilItLands) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {1, {0}});
        until_choosing(d);
        const GameAddr frames = rdram.r32(cs::frames_task);
        // Character 0 starts at (-64, -8); the target is 20 right and 12 up.
        rdram.w16(frames, cs::panel_frames::x[0], (uint16_t)(-64 + 20 - 56));
        rdram.w16(frames, cs::panel_frames::y[0], (uint16_t)(-8 - 12 - 24));
        hold(0, d.frames_run() + 2, a_button);
        const GameAddr tokens = rdram.r32(cs::tokens_task);
        run(d, 2); // the confirm: launched, not moved yet
        EXPECT_EQ(rdram.r8(cs::token_phase[0]), cs::token::flying);
        EXPECT_EQ(rdram.s16(tokens, cs::tokens::steps_per_frame[0]), 5);
        std::vector<int16_t> scales;
        for (int i = 0; i < 6 && rdram.r8(cs::token_phase[0]) != cs::token::arrived; i++) {
            run(d);
            scales.push_back(rdram.s16(tokens, cs::tokens::scale[0]));
        }
        EXPECT_EQ(rdram.r8(cs::token_phase[0]), cs::token::arrived);
        EXPECT_EQ(rdram.s16(tokens, cs::tokens::steps[0]), 20);
        ASSERT_GE(scales.size(), 2u);
        for (size_t i = 0; i + 1 < scales.size(); i++) EXPECT_EQ(scales[i], 1) << i;
        EXPECT_EQ(scales.back(), 32);
        // Drawn at its scale while flying.
        const auto flying = std::find_if(g_log.draws.begin(), g_log.draws.end(),
                                         [](const Draw& g) { return g.fn == "sprite" && g.what == 13; });
        ASSERT_NE(flying, g_log.draws.end());
        EXPECT_EQ(flying->scale, 1);
    }));
}

// ---- The banner and the question ----

TEST_F(CharacterSelectTest, TheBannerOpensInSixFramesAfterTheFade) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {1, {0}});
        run(d); // the set-up
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 255);
        int fade_frames = 0;
        while (rdram.r8(cs::screen_phase) == cs::phase::fading_in && fade_frames < 20) {
            run(d);
            fade_frames++;
        }
        EXPECT_EQ(fade_frames, 8);
        // The banner starts opening on the fade's last frame.
        std::vector<int16_t> openings{rdram.s16(cs::banner_opening)};
        for (int i = 0; i < 6; i++) {
            run(d);
            openings.push_back(rdram.s16(cs::banner_opening));
        }
        EXPECT_EQ(openings, (std::vector<int16_t>{48, 96, 144, 192, 240, 256, 256}));
        // A is taken only now; earlier presses were ignored.
        EXPECT_TRUE(sounds_with(rs::sound::confirm).empty());
    }));
}

struct QuestionRow {
    const char* what;
    std::vector<uint16_t> buttons; // on port 0, two frames apart, once the banner is open
    bool leaves;
};
void PrintTo(const QuestionRow& r, std::ostream* os) { *os << r.what; }
class QuestionTest : public CharacterSelectTest, public testing::WithParamInterface<QuestionRow> {};

TEST_P(QuestionTest, YesLeavesNoAndBChooseAgain) {
    const QuestionRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {2, {0, 1}});
        until_choosing(d);
        hold(0, d.frames_run() + 2, a_button);
        hold(1, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == csv::updateCharacterSelectConfirmationMenu; }, 20));
        // Pressed before the banner is open again: not taken.
        hold(0, d.frames_run() + 2, b_button);
        run(d, 2);
        EXPECT_EQ(flow_state(d), csv::updateCharacterSelectConfirmationMenu);
        ASSERT_TRUE(run_until(
            d, [&] { return rdram.s16(cs::banner_opening) == cs::fully_open; }, 10));
        g_log.sounds.clear();
        int f = d.frames_run() + 2;
        for (uint16_t b : row.buttons) {
            hold(0, f, b);
            f += 2;
        }
        run(d, f - d.frames_run());
        if (row.leaves) {
            EXPECT_EQ(flow_state(d), csv::fadeOutCharacterSelectMenu);
            EXPECT_EQ(rdram.r8(cs::panel_phase), cs::panels::flying_out);
            const GameAddr frames = rdram.r32(cs::frames_task);
            const int16_t x0 = rdram.s16(frames, cs::panel_frames::x[0]);
            run(d, 1);
            EXPECT_EQ(rdram.s16(frames, cs::panel_frames::x[0]), x0 - 16); // 16 steps a frame
            EXPECT_EQ(rdram.s16(frames, cs::panel_frames::x[2]), 4 + (-136 - x0) + 16);
            // The fade, the hand-shake, and the sub-flow is gone.
            ASSERT_TRUE(run_until(
                d, [&] { return !d.group(group::sub_flow).has_value(); }, 30));
            EXPECT_EQ(rdram.r32(menus::menu_cursor), 0u);
            EXPECT_EQ(character_of(rdram, 0), 0);
            EXPECT_EQ(character_of(rdram, 1), 1);
        } else {
            EXPECT_EQ(flow_state(d), csv::updateCharacterSelectMenu);
            EXPECT_EQ(rdram.r8(cs::screen_phase), cs::phase::choosing);
            EXPECT_EQ(rdram.s16(cs::banner_opening), 0);
            for (uint32_t p = 0; p < 2; p++) {
                EXPECT_EQ(confirmed(rdram, p), 0);
                EXPECT_EQ(rdram.r8(cs::token_phase[p]), cs::token::none);
            }
        }
        EXPECT_EQ(sounds_with(cs::sound::answered).size(), 1u); // one, also for no
    }));
}
INSTANTIATE_TEST_SUITE_P(Answers, QuestionTest,
                         testing::Values(QuestionRow{"yes", {a_button}, true},
                                         QuestionRow{"down, up, yes", {down, up, a_button}, true},
                                         QuestionRow{"down and no", {down, a_button}, false},
                                         QuestionRow{"B", {b_button}, false}),
                         [](const testing::TestParamInfo<QuestionRow>& i) { return "row" + std::to_string(i.index); });

// ---- The draws ----

// Two players on panels 0 and 1, panels 2 and 3 dimmed with the empty-port
// picture; the stats panels with portraits, name plates, numbers and pips.
TEST_F(CharacterSelectTest, ThePanelsAndStatsDrawAtTheirPlaces) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {2, {0, 4}});
        until_choosing(d);
        run(d, 1);
        const int f = d.frames_run();
        const int32_t px[4] = {-136, -136, 4, 4}, py[4] = {-96, 36, -96, 36};
        std::vector<Draw> sprites = draws_of(f, "sprite");
        auto has = [&](int32_t x, int32_t y, uint32_t what, int32_t alpha, int32_t palette) {
            return std::any_of(sprites.begin(), sprites.end(), [&](const Draw& g) {
                return g.x == x && g.y == y && g.what == what && g.alpha == alpha && g.palette == palette;
            });
        };
        for (uint32_t i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            const int32_t a = i < 2 ? 256 : 80;
            EXPECT_TRUE(has(px[i], py[i], 35, a, (int32_t)i + 1));
            EXPECT_TRUE(has(px[i] + 64, py[i], 36, a, (int32_t)i + 1));
            EXPECT_TRUE(has(px[i] + 128, py[i], 12, a, (int32_t)i + 1));
            EXPECT_EQ(has(px[i] + 2, py[i] + 20, 144, 240, 0), i >= 2);
        }
        // Player 1 on character 4: name plate 149, number 14, stats 5, 8, 3.
        EXPECT_TRUE(has(px[1] + 2, py[1] + 40, 149, 256, 0));
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t v = k == 0 ? 5 : (k == 1 ? 8 : 3);
            int full = 0, half = 0;
            for (const Draw& g : sprites) {
                if (g.y != py[1] + 22 + 12 * (int32_t)k || g.x < px[1] + 93) continue;
                if (g.what == 37) {
                    EXPECT_EQ(g.x, px[1] + 93 + 12 * full);
                    full++;
                }
                if (g.what == 38) {
                    EXPECT_EQ(g.x, px[1] + 93 + 12 * (int32_t)(v / 2));
                    half++;
                }
            }
            EXPECT_EQ(full, (int)(v / 2)) << k;
            EXPECT_EQ(half, (int)(v & 1)) << k;
        }
        const std::vector<Draw> tiles = draws_of(f, "tile");
        EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [&](const Draw& g) {
            return g.x == px[1] + 6 && g.y == py[1] + 13 && (g.what == 4 + 55 || g.what == 4 + 61) && g.alpha == 256;
        }));
        int numbers = 0;
        for (const Draw& g : draws_of(f, "ascii")) {
            if (g.x != px[1] + 112 || g.y != py[1] + 13) continue;
            EXPECT_EQ(rdram.r8(g.what), '1');
            EXPECT_EQ(rdram.r8(g.what + 1), '4');
            numbers++;
        }
        EXPECT_EQ(numbers, 1);
    }));
}

// The hidden character shows three question marks as its number, and its
// confirmed icon is the still one at alpha 96 in the roster.
TEST_F(CharacterSelectTest, TheHiddenCharacterShowsQuestionMarksAndItsTakenIcon) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {1, {5}, true});
        until_choosing(d);
        EXPECT_EQ(slot(0), 0);
        hold(0, d.frames_run() + 2, a_button);
        run(d, 2);
        const int f = d.frames_run();
        bool marks = false;
        for (const Draw& g : draws_of(f, "ascii"))
            if (g.x == -136 + 112)
                marks = rdram.r8(g.what) == '?' && rdram.r8(g.what + 1) == '?' && rdram.r8(g.what + 2) == '?' &&
                        rdram.r8(g.what + 3) == 0;
        EXPECT_TRUE(marks);
        const std::vector<Draw> tiles = draws_of(f, "tile");
        EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [](const Draw& g) {
            return g.x == -96 && g.y == -16 && g.what == 70 && g.alpha == 96;
        }));
        // The marker stands at the base for character 5, full brightness.
        const std::vector<Draw> sprites = draws_of(f, "sprite");
        EXPECT_TRUE(std::any_of(sprites.begin(), sprites.end(),
                                [](const Draw& g) { return g.x == -96 && g.y == -24 && g.alpha == 256; }));
    }));
}

// Shared slots: markers of players on one slot take the variant sprites.
TEST_F(CharacterSelectTest, PlayersSharingASlotGetVariantMarkers) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {3, {0, 0, 2}, false, true});
        until_choosing(d);
        run(d, 1);
        std::vector<uint32_t> markers;
        for (const Draw& g : draws_of(d.frames_run(), "sprite"))
            if (g.y == -24) markers.push_back(g.what);
        // Player 0 shares with player 1 (odd): variant 2; player 1 with 0
        // (even): variant 1; player 2 alone.
        EXPECT_EQ(markers, (std::vector<uint32_t>{50 + 2, 54 + 1, 58}));
    }));
}

// The banner: the frame of slot-41 pieces at its opening, the start prompt
// with the blinking A icon, then the question with its answers and the
// pulsing pointer; nothing while the players choose.
TEST_F(CharacterSelectTest, TheBannerDrawsThePromptThenTheQuestion) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {1, {0}});
        ASSERT_TRUE(run_until(d, [&] { return rdram.s16(cs::banner_opening) == cs::fully_open; }));
        run(d, 1);
        int f = d.frames_run();
        const std::vector<Draw> opaque = draws_of(f, "opaque");
        ASSERT_EQ(opaque.size(), 1u);
        EXPECT_EQ(opaque[0].x, -112 + 208);
        EXPECT_EQ(opaque[0].y, -28 + 32);
        EXPECT_TRUE(opaque[0].what == 5 || opaque[0].what == 6);
        const std::vector<Draw> glyphs = draws_of(f, "glyphs");
        ASSERT_EQ(glyphs.size(), 1u);
        EXPECT_EQ(glyphs[0].what, cs::start_prompt_text);
        std::vector<Draw> pieces;
        for (const Draw& g : draws_of(f, "sprite"))
            if (g.palette == 0 && g.y >= -32 && g.y <= 8 && g.x >= -116 && g.x <= 100) pieces.push_back(g);
        // 4 corners, 2 x 14 edges, 3 x 2 sides, 3 x 14 fill.
        EXPECT_EQ(pieces.size(), 4u + 28u + 6u + 42u);
        for (const Draw& g : pieces) EXPECT_EQ(g.alpha, 256);
        EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(),
                                [](const Draw& g) { return g.what == 9 && g.x == 100 && g.y == 8; }));

        until_choosing(d);
        EXPECT_TRUE(draws_of(d.frames_run(), "glyphs").empty());
        hold(0, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return rdram.s16(cs::banner_opening) == cs::fully_open; }, 20));
        hold(0, d.frames_run() + 2, down);
        run(d, 3);
        f = d.frames_run();
        const std::vector<Draw> now = draws_of(f, "sprite");
        auto find = [&](uint32_t what, int32_t x, int32_t y) -> const Draw* {
            for (const Draw& g : now)
                if (g.what == what && g.x == x && g.y == y) return &g;
            return nullptr;
        };
        const Draw* yes = find(23, -36, -12);
        const Draw* no = find(24, -36, 4);
        const Draw* pointer = find(18, -36, 4);
        ASSERT_TRUE(yes && no && pointer);
        EXPECT_EQ(yes->alpha, 96);
        EXPECT_EQ(no->alpha, 256);
        EXPECT_LT(pointer->alpha, 256); // the pulse is swinging down
        EXPECT_EQ(draws_of(f, "glyphs").at(0).what, cs::question_text);
    }));
}

// ---- The full set-up, opened by the router after a race ----

std::vector<int32_t> g_music;

// After a race of two players the router opens the screen again: the full
// set-up (the path byte is overruled by the back flag), the previous
// characters' slots, and on yes the router goes on to the course menu.
TEST_F(CharacterSelectTest, TheRouterOpensTheFullSetUpAndGoesOnAfterYes) {
    g_music.clear();
    testkit::fake(requestMusicSequenceBank, [](uint8_t*, recomp_context* ctx) { g_music.push_back((int32_t)ctx->r4); });
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_select(d, {2, {3, 5}}, group::router, drimzel::race::vram::openRaceCharacterSelectMenuFlow);
        rdram.w8(drimzel::controller_pak::save_data(1) + 0x4B, 1); // port 1 opens slot 0
        rdram.w8(cs::character_select_path, 1);
        rdram.w8(cs::back_flag, 1);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == csv::updateCharacterSelectMenu; }, 5));
        EXPECT_EQ(g_music, (std::vector<int32_t>{1}));
        EXPECT_EQ(rdram.r8(cs::back_flag), 0);
        EXPECT_EQ(slot(0), 4);
        EXPECT_EQ(slot(1), 0);
        EXPECT_EQ(flow_local(cs::fade_local), 255);
        EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 255);
        until_choosing(d);
        hold(0, d.frames_run() + 2, a_button);
        hold(1, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == csv::updateCharacterSelectConfirmationMenu; }, 20));
        ASSERT_TRUE(run_until(
            d, [&] { return rdram.s16(cs::banner_opening) == cs::fully_open; }, 10));
        hold(0, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return !d.group(group::sub_flow).has_value(); }, 40));
        EXPECT_EQ(character_of(rdram, 0), 3);
        EXPECT_EQ(character_of(rdram, 1), 5);
        // The router took over: two players go to the course menu.
        ASSERT_TRUE(run_until(
            d,
            [&] {
                auto r = d.group(group::router);
                return r && r->state != drimzel::race::vram::routeRaceCharacterSetupFlow &&
                       r->state != drimzel::race::vram::openRaceCharacterSelectMenuFlow;
            },
            5));
        EXPECT_EQ(d.group(group::router)->state, drimzel::race::vram::openPlayerSelectCourseMenuFlow);
    }));
}

} // namespace
} // namespace racesetup_test
