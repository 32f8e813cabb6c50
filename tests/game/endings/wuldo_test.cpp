// Wuldo's script alone in the frame loop: his whole chain with the cues he
// waits for and the fourteen he stores, his unseen rows and his board; row
// 40's jump, the conditional stores of rows 28 and 48, row 45's hop, the
// handshake mark of rows 11 and 12; and the three-way handshake with the
// real Korvel and Quenna.
#include <gtest/gtest.h>

#include "script_fixture.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
using tb = drimzel::endings::tumbling_board;

const std::vector<uint32_t> rows = {
    v::waitEndingWuldoPhase13,
    v::updateEndingWuldoSlideLeftToPhase15Wait,
    v::waitEndingWuldoPhase15,
    v::updateEndingWuldoHopRightToPose,
    v::updateEndingWuldoWaitBeforeIdleAnimA,
    v::updateEndingWuldoWaitBeforeIdleAnimB,
    v::startEndingWuldoIdleAfterAnim,
    v::updateEndingWuldoSlideLeftToIdle,
    v::waitEndingWuldoPhase17,
    v::updateEndingWuldoSlideRightUntilPhase18,
    v::startEndingWuldoHandshakeLoop,
    v::updateEndingWuldoHandshakeLoopFirst,
    v::updateEndingWuldoHandshakeLoopSecond,
    v::updateEndingWuldoHandshakeLoopThird,
    v::waitEndingWuldoHandshakeExit,
    v::updateEndingWuldoStepBackAfterHandshake,
    v::updateEndingWuldoWaitBeforePhase1C,
    v::waitEndingWuldoPhase1C,
    v::updateEndingWuldoRepeatAnimThenVanish,
    v::updateEndingWuldoExitLeftSetPhase1D,
    v::waitEndingWuldoPhase1E,
    v::updateEndingWuldoSlideLeftThenVanish,
    v::startEndingWuldoVanishReturn,
    v::updateEndingWuldoWaitBeforeVanishReturn,
    v::updateEndingWuldoAfterVanishWait,
    v::updateEndingWuldoExitLeftAfterPhase21,
    v::waitEndingWuldoPhase21Aura,
    v::updateEndingWuldoDiagonalSlideSetPhase22,
    v::waitEndingWuldoBeforeDiagonalSlide,
    v::updateEndingWuldoSlideLeftSetPhase25,
    v::startEndingWuldoPhase26Slide,
    v::updateEndingWuldoSlideRightToPhase27Start,
    v::updateEndingWuldoWaitThenSetPhase27,
    v::updateEndingWuldoSlideLeftToMarker,
    v::waitEndingWuldoBeforeMarkerSlide,
    v::updateEndingWuldoSlideRightToMarker,
    v::waitEndingWuldoPhase28,
    v::updateEndingWuldoSlideRightToPose,
    v::waitEndingWuldoPhase2A,
    v::updateEndingWuldoSlideFarLeft,
    v::updateEndingWuldoRunLeftThenPhase2C,
    v::updateEndingWuldoWaitThenSetPhase2C,
    v::updateEndingWuldoDriftAfterPhase2D,
    v::waitEndingWuldoPhase2F,
    v::updateEndingWuldoVanishRetreat,
    v::updateEndingWuldoDashOffLeftSetPhase31,
    v::waitEndingWuldoPhase33Aura,
    v::updateEndingWuldoSlideLeftFromFarRight,
    v::waitEndingWuldoPhase38,
    v::updateEndingWuldoSlideRightToCenter,
    v::waitEndingWuldoPhase3A,
    v::updateEndingWuldoSlideLeftSetPhase3B,
    v::updateEndingWuldoHopRightToIdle,
    v::updateEndingWuldoWaitBeforeIdleAnim1,
    v::updateEndingWuldoWaitBeforeIdleAnim2,
    v::updateEndingWuldoWaitBeforePhase3D,
    v::updateEndingWuldoPhase3DPrep,
    v::updateEndingWuldoSetPhase3D,
    v::waitEndingWuldoPhase3E,
    v::updateEndingWuldoPhase3FAnim1,
    v::updateEndingWuldoPhase3FAnim2,
    v::updateEndingWuldoPhase3FAnim3,
    v::updateEndingWuldoWaitBeforePhase40,
    v::waitEndingWuldoPhase40,
    v::updateEndingWuldoStartFinalPose,
    v::updateEndingWuldoFinalPose,
};
uint32_t row(int n) { return rows.at((size_t)n - 1); }

class WuldoTest : public ScriptTest {
protected:
    GameAddr start() { return ScriptTest::start(v::initEndingCreditsWuldo, en::model::wuldo); }
    void restart() { ScriptTest::restart(v::initEndingCreditsWuldo, en::model::wuldo); }
    // Korvel's and Quenna's turns.
    void partners() { play_turns({0, 1, 3}); }
    void cue_everything() {
        when(row(1), 0x13, 3);
        when(row(3), 0x15, 3);
        when(row(9), 0x17, 50);
        when(row(10), 0x18, 5);
        when(row(15), 3, [this] { rdram.w8(en::handshakeTurn.address(), 5); });
        when(row(18), 0x1C, 3);
        when(row(21), 0x1E, 3);
        when(row(27), 0x21, 3);
        when(row(29), 0x24, 2);
        when(row(37), 0x28, 3);
        when(row(39), 0x2A, 3);
        when(row(43), 0x2D, 5);
        when(row(44), 0x2F, 3);
        when(row(47), 0x33, 2);
        when(row(49), 0x38, 3);
        when(row(51), 0x3A, 3);
        when(row(59), 0x3E, 3);
        when(row(64), 0x40, 3);
        when(row(65), 0x41, 3);
    }
};

TEST_F(WuldoTest, EntryBuildsModel2FarRight) {
    start();
    EXPECT_EQ(built, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}));
    EXPECT_EQ(shot(1).state, row(1));
    EXPECT_EQ(shot(1).model_pos[0], 0x3248000);
    EXPECT_EQ(shot(1).rot_y, 0x400);
    EXPECT_EQ(shot(1).selected, 37);
    EXPECT_FALSE(shot(1).drawn);
}

// The whole chain: 66 rows in order, the fourteen cues in the frames he
// leaves their rows (0x22 and 0x34 on the way), unseen in rows 1, 27 and
// 47; his board (variant 1) spawned 4.5 to his right in row 1.
TEST_F(WuldoTest, TheWholeChainWithItsCuesAndBoard) {
    cue_everything();
    start();
    partners();
    frames(4000);
    ASSERT_EQ(state_path(), rows);
    auto last_of = [&](int n) { return frames_in(row(n)).back(); };
    std::vector<std::pair<int, uint16_t>> want = {
        {0, 0x16},           {last_of(20), 0x1D}, {last_of(25), 0x20}, {0, 0x22},           {last_of(30), 0x25},
        {last_of(31), 0x26}, {last_of(33), 0x27}, {last_of(38), 0x29}, {last_of(42), 0x2C}, {last_of(46), 0x31},
        {0, 0x34},           {last_of(52), 0x3B}, {0, 0x3D},           {last_of(63), 0x3F}};
    ASSERT_EQ(actor_stores.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
        EXPECT_EQ(actor_stores[k].second, want[k].second) << k;
        if (want[k].first) {
            EXPECT_EQ(actor_stores[k].first, want[k].first) << k;
        }
    }
    expect_stores_as_scheduled();
    for (int n = 1; n <= 66; n++) {
        SCOPED_TRACE("row " + std::to_string(n));
        bool unseen = n == 1 || n == 27 || n == 47;
        for (int f : frames_in(row(n))) {
            EXPECT_EQ(shot(f).drawn, !unseen) << f;
            EXPECT_FALSE(shot(f).with_board) << f;
        }
    }
    EXPECT_EQ(count_created(v::updateEndingCreditsTumblingSnowboardSlideIn), 1);
    GameAddr b = rdram.r32(drimzel::endings::lastBoardTask.address());
    ASSERT_NE(b, 0u);
    EXPECT_EQ(rdram.r16(b, task::user_id), 1);
    EXPECT_EQ(rdram.r16(b, tb::shape), 2);
    EXPECT_EQ(rdram.r16(b, tb::texture), 2);
    EXPECT_EQ(rdram.s32(b, tb::position[2]), -fx(13));
    EXPECT_EQ(last().anim, 86);
    EXPECT_EQ(last().rot_y, 0xC00);
}

// Row 40: on passing -88.0 he lands at -136.0, applied in that frame.
TEST_F(WuldoTest, Row40JumpsTo136Left) {
    start();
    jump(row(40), -fx(81), 0, -fx(4));
    frames(3);
    EXPECT_EQ(shot(2).x, -fx(84) - 0x8000);
    EXPECT_EQ(shot(3).state, row(41));
    EXPECT_EQ(shot(3).x, -fx(136));
    EXPECT_EQ(shot(3).model_pos[0], -fx(136));
    EXPECT_EQ(shot(3).model_pos[2], -fx(6));
    EXPECT_EQ(shot(3).selected, 67);
}

// Rows 28 and 48 store only while the phase holds the value before theirs;
// row 28 leaves at -48.0 all the same, row 48 stores nothing in the frame
// that reaches its bound.
TEST_F(WuldoTest, ConditionalStoresOfRows28And48) {
    struct Case {
        const char* name;
        int row;
        int32_t x;
        uint16_t phase;
        int frames;
        uint16_t stored;
        int at;
    };
    const std::vector<Case> cases = {
        {"row 28 at -97.5 then -95.0", 28, -fx(100), 0x21, 3, 0x22, 2},
        {"row 28 after another actor's cue", 28, -fx(100), 0x23, 30, 0, 0},
        {"row 48 at 303.5", 48, fx(308), 0x33, 3, 0x34, 1},
        {"row 48 at 304.5 then 300.0", 48, fx(309), 0x33, 3, 0x34, 2},
        {"row 48 in another phase", 48, fx(308), 0x35, 3, 0, 0},
        {"row 48 not in the frame reaching the bound", 48, -fx(125), 0x33, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        jump(row(c.row), c.x);
        set_phase(c.phase);
        frames(c.frames);
        if (c.stored == 0) {
            EXPECT_TRUE(actor_stores.empty());
        } else {
            ASSERT_EQ(actor_stores.size(), 1u);
            EXPECT_EQ(actor_stores[0], std::make_pair(1 + c.at, c.stored));
        }
    }
    // The one that found another cue still stops at -48.0.
    restart();
    jump(row(28), -fx(100));
    set_phase(0x23);
    frames(40);
    EXPECT_EQ(last().state, row(29));
    EXPECT_EQ(last().x, -fx(48));
    EXPECT_EQ(last().model_pos[0], -fx(48));
}

// Row 45: up by 20.0 in its first two frames, down after, y back at 0 in
// the frame the animation ends.
TEST_F(WuldoTest, Row45HopsTwoFramesUp) {
    lengths({{78, 6}});
    start();
    jump(row(45), fx(100));
    call(setMainMenuSceneModelAnimation, 2, 78);
    frames(6);
    std::vector<int32_t> ys;
    for (int f = 2; f <= 7; f++) ys.push_back(shot(f).model_pos[1]);
    EXPECT_EQ(ys, (std::vector<int32_t>{fx(20), fx(40), fx(20), 0, -fx(20), 0}));
    EXPECT_EQ(shot(7).state, row(46));
    EXPECT_EQ(shot(7).x, fx(100) - 6 * fx(16));
}

// Row 11 leaves 0xC01 in rotY without applying it; row 12's first frame of
// turn 2 applies 0xC00, and only then.
TEST_F(WuldoTest, TheHandshakeMarkIsAppliedOnce) {
    lengths({{49, 2}, {43, 3}});
    start();
    jump(row(11), fx(80));
    call(setMainMenuSceneModelAnimation, 2, 49);
    frames(3);
    EXPECT_EQ(last().state, row(11)) << "not his turn";
    rdram.w8(en::handshakeTurn.address(), 2);
    frames(2);
    EXPECT_EQ(last().state, row(12));
    EXPECT_EQ(last().turn, 3);
    EXPECT_EQ(rdram.s16(actor, ea::rot_y), 0xC01);
    EXPECT_EQ(last().rot_y, 0x400);
    frames(2);
    EXPECT_EQ(last().rot_y, 0x400) << "not in another turn";
    rdram.w8(en::handshakeTurn.address(), 2);
    frame();
    EXPECT_EQ(rdram.s16(actor, ea::rot_y), 0xC00);
    EXPECT_EQ(last().rot_y, 0xC00);
}

// The three-way handshake on the real Korvel and Quenna: each of the turns
// 0 to 4 in order, thirteen moves each of Wuldo's and Quenna's to the left;
// the byte ends at 5, which releases Wuldo.
TEST_F(WuldoTest, ThreeWayHandshakeWithKorvelAndQuenna) {
    lengths({{42, 2}, {43, 4}, {49, 2}, {57, 2}, {58, 2}, {59, 2}, {60, 2}, {61, 2}});
    start();
    GameAddr korvel = create(v::initEndingCreditsKorvel);
    GameAddr quenna = create(v::initEndingCreditsQuenna);
    frame();
    jump(row(11), fx(80));
    call(setMainMenuSceneModelAnimation, 2, 49);
    rdram.w32(korvel, task::function, v::waitEndingKorvelPhase19);
    rdram.w32(quenna, task::function, v::waitEndingQuennaPhase19);
    rdram.w16(quenna, ea::frame_counter, 0);
    std::vector<uint8_t> turns;
    for (int i = 0; i < 1500 && (turns.empty() || turns.back() != 5); i++) {
        frame();
        uint8_t t = last().turn;
        if (turns.empty() || turns.back() != t) turns.push_back(t);
    }
    ASSERT_EQ(turns.back(), 5) << "stalled with the turn at " << (int)last().turn;
    // Quenna stores 5 in the air; Wuldo is released at once, and her
    // landing leaves the handshake without passing the turn.
    EXPECT_EQ(last().state, row(15));
    frame();
    EXPECT_EQ(last().state, row(16)) << "Wuldo released";
    for (int i = 0; i < 5 && rdram.r32(quenna, task::function) == v::updateEndingQuennaHandshakeLoop; i++) frame();
    EXPECT_EQ(rdram.r32(quenna, task::function), v::updateEndingQuennaSlideRightSetPhase1A);
    EXPECT_EQ(rdram.r32(korvel, task::function), v::waitEndingKorvelPhase1A);
    EXPECT_EQ(last().turn, 5);
    std::map<std::pair<int, int>, int> steps;
    for (size_t k = 1; k < turns.size(); k++) steps[{turns[k - 1], turns[k]}]++;
    EXPECT_EQ(steps[std::make_pair(1, 2)], 13);
    EXPECT_EQ(steps[std::make_pair(2, 3)], 13);
    EXPECT_EQ(steps[std::make_pair(3, 4)], 13);
    EXPECT_EQ(turns.back(), 5);
    EXPECT_EQ(steps[std::make_pair(1, 5)], 1);
    for (const auto& [step, n] : steps) {
        auto [a, b] = step;
        bool allowed = (b == a + 1 && a < 4) || (a == 4 && (b == 0 || b == 1)) || (a == 1 && b == 5);
        EXPECT_TRUE(allowed) << a << " -> " << b;
    }
}

} // namespace
