// Korvel's script alone in the frame loop: the whole chain of 74 rows with
// the cues he waits for and the 22 he stores, his unseen rows and the
// shadow's stretch; the position row 6 leaves to row 16, row 11's count, the
// icon steps of rows 20, 21 and 65, the held-frame tests of rows 5 and 22,
// row 40's move, the rising stars, the final pose, and the handshake lead
// against a scripted partner.
#include <gtest/gtest.h>

#include "script_fixture.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;

const std::vector<uint32_t> rows = {
    v::waitEndingKorvelPhase2,
    v::updateEndingKorvelEnterFromRight,
    v::waitEndingKorvelPhase3,
    v::waitEndingKorvelPhase5,
    v::updateEndingKorvelWaitPhase5To7,
    v::updateEndingKorvelSlideLeftToAura,
    v::updateEndingKorvelLongWaitSetShadow,
    v::updateEndingKorvelAfterPhase0DAnim,
    v::waitEndingKorvelPhase0D,
    v::startEndingKorvelRepeatAnim17,
    v::updateEndingKorvelRepeatAnim17,
    v::waitEndingKorvelBeforeRisingStar,
    v::updateEndingKorvelWaitRisingStar,
    v::startEndingKorvelVanishBeforeExitRight,
    v::updateEndingKorvelVanishBeforeExitRight,
    v::updateEndingKorvelExitRightSetPhase0E,
    v::waitEndingKorvelPhase10Aura,
    v::updateEndingKorvelSlideRightSetPhase11,
    v::waitEndingKorvelPhase12,
    v::updateEndingKorvelWaitRotationStepTen,
    v::updateEndingKorvelSlideLeftSlowRotation,
    v::waitEndingKorvelRotationPhase14,
    v::updateEndingKorvelSlideRightBurst,
    v::updateEndingKorvelHopLeftAnim,
    v::updateEndingKorvelWaitBeforeIdleAnim1,
    v::updateEndingKorvelWaitBeforeIdleAnim2,
    v::startEndingKorvelIdleAfterAnim,
    v::updateEndingKorvelSlideRightToIdle,
    v::waitEndingKorvelPhase17,
    v::updateEndingKorvelSlideLeftUntilPhase18,
    v::waitEndingKorvelPhase19,
    v::startEndingKorvelHandshakeLoop,
    v::updateEndingKorvelHandshakeLoopFirst,
    v::updateEndingKorvelHandshakeLoopSecond,
    v::updateEndingKorvelHandshakeLoopThird,
    v::waitEndingKorvelPhase1A,
    v::waitEndingKorvelPhase1B,
    v::updateEndingKorvelWaitBeforeRepeatAnim,
    v::startEndingKorvelRepeatAnim,
    v::updateEndingKorvelRepeatAnimThenVanish,
    v::waitEndingKorvelPhase1E,
    v::updateEndingKorvelAfterVanishWait,
    v::updateEndingKorvelExitLeftAfterPhase22,
    v::waitEndingKorvelPhase22Aura,
    v::updateEndingKorvelSlideRightSetPhase23,
    v::waitEndingKorvelBeforeDiagonalSlide,
    v::updateEndingKorvelDiagonalSlideSetPhase24,
    v::updateEndingKorvelSlideLeftSetPhase26,
    v::startEndingKorvelPhase27Slide,
    v::updateEndingKorvelSlideRightToMarker,
    v::updateEndingKorvelSlideLeftToMarker,
    v::waitEndingKorvelPhase28,
    v::updateEndingKorvelSlideRightToPose,
    v::waitEndingKorvelPhase2A,
    v::updateEndingKorvelSlideFarLeft,
    v::updateEndingKorvelRunLeftThenPhase2B,
    v::updateEndingKorvelDriftAfterPhase2D,
    v::waitEndingKorvelPhase2F,
    v::updateEndingKorvelVanishRetreat,
    v::updateEndingKorvelDashOffLeft,
    v::waitEndingKorvelPhase34,
    v::updateEndingKorvelSlideLeftFromFarRight,
    v::waitEndingKorvelPhase37,
    v::updateEndingKorvelSlideToCenter,
    v::updateEndingKorvelSlowRotationWipe,
    v::waitEndingKorvelPhase3A,
    v::updateEndingKorvelExitUntilPhase3B,
    v::updateEndingKorvelTumbleToPhase3C,
    v::updateEndingKorvelSpinUntilPhase3F,
    v::updateEndingKorvelWaitPhase3FAnim,
    v::updateEndingKorvelPhase40Prep,
    v::waitEndingKorvelPhase40,
    v::updateEndingKorvelStartFinalPose,
    v::updateEndingKorvelFinalPose,
};
uint32_t row(int n) { return rows.at((size_t)n - 1); }

class KorvelTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // Quenna and Wuldo: each of the turns 1, 2 and 3 is played in 3 frames.
        partner = [this](uint8_t* r) {
            uint8_t t = recomp::get(r, en::handshakeTurn);
            if (t < 1 || t > 3) return;
            if (++partner_wait == 3) {
                partner_wait = 0;
                recomp::set(r, en::handshakeTurn, (uint8_t)(t + 1));
            }
        };
    }
    GameAddr start() {
        ScriptTest::start(v::initEndingCreditsKorvel, en::model::korvel);
        call(createCallbackTask, partner_task, 0, 100);
        return actor;
    }
    void set_spin(uint8_t s) { rdram.w8(en::iconSpinStep.address(), s); }
    // The cues of the whole chain (the sparkles of rows 2 and 3 give 0x03
    // and 0x04 themselves; the icon's steps are set where the icon sets them).
    void cue_everything() {
        when(row(1), 0x02, 3);
        when(row(4), 0x05, 30);
        when(row(5), 0x07, 20);
        when(row(9), 0x0D, 3);
        when(row(17), 3, [this] {
            set_phase(0x10);
            set_spin(20);
        });
        when(row(19), 0x12, 2);
        when(row(22), 0x14, 18);
        when(row(29), 0x17, 3);
        when(row(30), 0x18, 5);
        when(row(31), 0x19, 3);
        when(row(36), 0x1A, 3);
        when(row(37), 0x1B, 3);
        when(row(41), 0x1E, 3);
        when(row(44), 0x22, 3);
        when(row(52), 0x28, 3);
        when(row(54), 0x2A, 3);
        when(row(57), 0x2D, 3);
        when(row(58), 0x2F, 3);
        when(row(61), 0x34, 3);
        when(row(63), 0x37, 2);
        when(row(64), 1, [this] { set_spin(8); });
        when(row(66), 0x3A, 3);
        when(row(67), 0x3B, 5);
        when(row(69), 0x3F, 3);
        when(row(72), 0x40, 30);
    }
};

TEST_F(KorvelTest, EntryBuildsModel0OffStageRight) {
    start();
    EXPECT_EQ(built, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    EXPECT_EQ(shot(1).state, row(1));
    EXPECT_EQ(shot(1).model_pos[0], fx(400));
    EXPECT_EQ(shot(1).rot_y, 0xC00);
    EXPECT_EQ(shot(1).selected, 0);
    EXPECT_FALSE(shot(1).drawn);
}

// The whole chain: the 74 rows in order, the 22 cues he stores, unseen in
// rows 1, 17, 44 and 61, the shadow in rows 8 to 11 only; row 6's arrival
// at 88.0 not applied until row 16 applies 94.0; the record after row 7.
TEST_F(KorvelTest, TheWholeChainWithItsCuesDrawsAndShadow) {
    lengths({{14, 6}, {24, 40}});
    cue_everything();
    start();
    frames(4000);
    ASSERT_EQ(state_path(), rows);

    std::vector<uint16_t> stored;
    for (const auto& [f, p] : actor_stores) stored.push_back(p);
    EXPECT_EQ(stored, (std::vector<uint16_t>{0x06, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x11, 0x13, 0x15, 0x1F, 0x23,
                                             0x24, 0x26, 0x27, 0x2B, 0x30, 0x35, 0x38, 0x39, 0x3C, 0x41, 0x42}));
    auto run_of = [&](int n, int k) { return frames_in(row(n)).at((size_t)k - 1); };
    auto last_of = [&](int n) { return frames_in(row(n)).back(); };
    auto stored_at = [&](uint16_t p) {
        for (const auto& [f, q] : actor_stores)
            if (q == p) return f;
        return -1;
    };
    expect_stores_as_scheduled();
    EXPECT_EQ(stored_at(0x09), run_of(7, 6));
    EXPECT_EQ(stored_at(0x0A), run_of(7, 100));
    EXPECT_EQ(stored_at(0x0B), run_of(8, 6));
    EXPECT_EQ(stored_at(0x0E), run_of(16, 1));
    EXPECT_EQ(stored_at(0x11), run_of(18, 24));
    EXPECT_EQ(stored_at(0x13), run_of(22, 16));
    EXPECT_EQ(stored_at(0x30), run_of(59, 2));
    EXPECT_EQ(stored_at(0x3C), run_of(68, 2));
    EXPECT_EQ(stored_at(0x41), last_of(73));
    EXPECT_EQ(stored_at(0x42), run_of(74, 150));
    EXPECT_EQ(frames_in(row(2)).size(), 105u); // 400.0 to 144.0 at 2.4381 a frame
    EXPECT_EQ(frames_in(row(16)).size(), 52u); // 88.0 to 400.0 at 6.0

    for (int n = 1; n <= 74; n++) {
        SCOPED_TRACE("row " + std::to_string(n));
        bool unseen = n == 1 || n == 17 || n == 44 || n == 61;
        bool shadow = n >= 8 && n <= 11;
        for (int f : frames_in(row(n))) {
            EXPECT_EQ(shot(f).drawn, !unseen) << f;
            EXPECT_EQ(shot(f).shadows, shadow ? 1 : 0) << f;
        }
    }
    // Row 6 ends at x <= 88.0 without applying it: the model stays at 90.0
    // through rows 7 to 15 while x holds 88.0; row 16 applies 94.0.
    for (int n = 7; n <= 15; n++) {
        for (int f : frames_in(row(n))) {
            EXPECT_EQ(shot(f).model_pos[0], fx(90)) << n;
            EXPECT_EQ(shot(f).x, fx(88)) << n;
        }
    }
    EXPECT_EQ(shot(run_of(16, 1)).model_pos[0], fx(94));
    EXPECT_EQ(shot(run_of(7, 100)).rot_y, 0x400);
    // Row 55 ends at -48.0 or below and places him at -96.0.
    EXPECT_EQ(shot(last_of(55)).model_pos[0], -fx(96));
    EXPECT_EQ(last().rot_y, 0xC00);
    EXPECT_EQ(last().anim, 86);
    // Every spawn with its row and arguments.
    const uint32_t aura = v::initEndingCreditsCharacterAura, poof = v::initEndingCreditsCharacterVanishPoof;
    const uint32_t burst = v::initEndingCreditsSmallBurst, sparkle = v::initEndingCreditsPhaseAdvanceSparkle;
    const uint32_t delayed = v::initEndingCreditsDelayedSparkle;
    EXPECT_EQ(spawns_by_row(rows), (std::vector<std::pair<int, Spawned>>{
                                       {2, {sparkle, 80, -104, -1, -1}},
                                       {3, {delayed, 85, -98, -1, 0}},
                                       {4, {delayed, 85, -98, -1, 0}},
                                       {6, {aura, 28, -56, 0, 1}},
                                       {8, {burst, 6, -66, -1, -1}},
                                       {13, {v::initEndingCreditsKorvelRisingStar, -1, -1, -1, -1}},
                                       {15, {poof, 5, -64, 0, 0}},
                                       {15, {aura, -50, -48, 0, 0}},
                                       {17, {aura, -50, -48, 0, 0}},
                                       {23, {burst, 11, -76, -1, -1}},
                                       {37, {poof, 8, -64, 0, 0}},
                                       {41, {poof, 8, -64, 0, 0}},
                                       {42, {aura, 28, -48, 0, 1}},
                                       {44, {aura, 28, -48, 0, 1}},
                                       {53, {v::initEndingCreditsCharacterLoopingSparkle, -16, -74, 0, -1}},
                                       {58, {poof, 8, -64, 0, 0}},
                                       {59, {aura, 28, -48, 0, 1}},
                                       {61, {aura, 28, -48, 0, 1}},
                                       {71, {sparkle, 10, -100, -1, -1}},
                                   }));
}

// After row 7 the shadow is Korvel's: model 0, part 11, offsetY -24.0.
TEST_F(KorvelTest, Row7TakesTheShadowRecord) {
    start();
    shadow_record(-fx(14), -fx(14), fx(10), 9, 4); // Brasko's
    jump(row(7), fx(88), 0, 0, 98);
    frame();
    EXPECT_EQ(shadow_fields(), (std::vector<int32_t>{-fx(14), -fx(14), fx(10), 9, 4}));
    frame();
    EXPECT_EQ(last().state, row(8));
    EXPECT_EQ(shadow_fields(), (std::vector<int32_t>{-fx(14), -fx(24), fx(10), 11, 0}));
    EXPECT_EQ(last().phase, 0x0A);
    EXPECT_EQ(last().counter, 0);
}

// Row 11 counts on from the frames row 8 counted (animation 14 but its
// last): animation 23 plays 10 - c times, once from c = 9 on.
TEST_F(KorvelTest, Row11PlaysAnimation23TenLessRow8sCountTimes) {
    struct Case {
        int length14;
        int plays;
        int bursts;
    } cases[] = {{3, 8, 0}, {4, 7, 1}, {9, 2, 1}, {10, 1, 1}, {15, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length14);
        call(initCallbackTaskScheduler, 0);
        shots.clear();
        created.clear();
        cues.clear();
        frame_number = 0;
        lengths({{14, c.length14}, {23, 2}});
        when(row(9), 0x0D, 2);
        start();
        jump(row(8), fx(88));
        call(setMainMenuSceneModelAnimation, en::model::korvel, 14);
        frames(100);
        EXPECT_EQ((int)frames_in(row(11)).size(), 2 * c.plays);
        EXPECT_EQ(count_created(v::initEndingCreditsSmallBurst), c.bursts);
        EXPECT_FALSE(frames_in(row(12)).empty());
    }
}

// Row 20 takes iconSpinStep from 20 to 10 by 2 a frame and leaves the frame
// after; an odd step passes 10 and never ends the row.
TEST_F(KorvelTest, Row20StepsTheIconDownToTen) {
    start();
    set_spin(20);
    jump(row(20), fx(48));
    std::vector<int> spins;
    for (int i = 0; i < 6; i++) {
        frame();
        spins.push_back(last().spin);
    }
    EXPECT_EQ(spins, (std::vector<int>{18, 16, 14, 12, 10, 10}));
    EXPECT_EQ(last().state, row(21));

    set_spin(21);
    jump(row(20), fx(48));
    frames(300);
    EXPECT_EQ(last().state, row(20));
    EXPECT_EQ(last().spin % 2, 1);
}

// Row 21 takes 1 every 13 frames while he slides from 48.0 to -160.0 and
// ends at 2; row 65 takes 1 every 15 frames from 8 to 2 and stores 0x39 16
// frames later.
TEST_F(KorvelTest, Rows21And65SlowTheIcon) {
    start();
    set_spin(10);
    jump(row(21), fx(48));
    std::vector<int> spins;
    for (int i = 1; i <= 104; i++) {
        frame();
        if (i % 13 == 12 || i % 13 == 0) spins.push_back(last().spin);
    }
    EXPECT_EQ(spins, (std::vector<int>{10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2}));
    EXPECT_EQ(last().state, row(22));
    EXPECT_EQ(last().x, -fx(160));

    set_spin(8);
    jump(row(65), fx(80));
    int begin = frame_number;
    actor_stores.clear();
    std::vector<std::pair<int, int>> changes;
    int spin = 8;
    for (int i = 1; i <= 120 && last().state != row(66); i++) {
        frame();
        if (last().spin != spin) changes.push_back({i, spin = last().spin});
    }
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{15, 7}, {30, 6}, {45, 5}, {60, 4}, {75, 3}, {90, 2}}));
    EXPECT_EQ(actor_stores, (std::vector<std::pair<int, uint16_t>>{{begin + 106, 0x39}}));
}

// Row 5 tests 0x07 only on held frames of animation 2 (and counts them
// while the phase is 0x05, storing 0x06 at 10); row 22 tests 0x14 only
// after its 16 counted frames, the 16th of which stores 0x13.
TEST_F(KorvelTest, Rows5And22TestTheirCuesLate) {
    lengths({{2, 5}});
    struct Case {
        uint16_t phase;
        int leaves;
        std::vector<std::pair<int, uint16_t>> stores;
    } cases[] = {{0x07, 5, {}}, {0x05, 20, {{14, 0x06}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        call(initCallbackTaskScheduler, 0);
        shots.clear();
        cues.clear();
        actor_stores.clear();
        frame_number = 0;
        start();
        jump(row(5), fx(144));
        call(setMainMenuSceneModelAnimation, en::model::korvel, 2);
        set_phase(c.phase);
        when(row(5), 0x07, 20);
        frames(30);
        EXPECT_EQ(frames_in(row(5)).size(), (size_t)c.leaves);
        std::vector<std::pair<int, uint16_t>> stores;
        for (const auto& [f, p] : actor_stores)
            if (p == 0x06) stores.push_back({f - 1, p});
        EXPECT_EQ(stores, c.stores);
    }

    jump(row(22), -fx(160));
    set_phase(0x14);
    int begin = frame_number;
    actor_stores.clear();
    at(begin + 18, 0x14);
    frames(20);
    EXPECT_EQ(actor_stores.front(), (std::pair<int, uint16_t>{begin + 16, 0x13}));
    EXPECT_EQ(frames_in(row(22)).back(), begin + 18);
}

// Row 40: drawn first, moves left 1.0 only while animation 47 runs, plays it
// again every 20 held frames and leaves on the third restart.
TEST_F(KorvelTest, Row40MovesOnlyWhileAnimation47Runs) {
    lengths({{46, 1}, {47, 4}});
    start();
    jump(row(39), fx(13));
    call(setMainMenuSceneModelAnimation, en::model::korvel, 46);
    frames(100);
    std::vector<int> in40 = frames_in(row(40));
    ASSERT_EQ(in40.size(), 69u);
    int32_t x = fx(13);
    for (int f : in40) {
        const Shot& s = shot(f);
        bool running = s.anim == 47 && s.anim_frame < 4;
        EXPECT_EQ(s.x, running ? x - fx(1) : x) << f;
        EXPECT_EQ(s.drawn_x, x) << "drawn before the move, frame " << f;
        x = s.x;
    }
    EXPECT_EQ(x, fx(13) - fx(9));
}

// Row 30 queues the draw before it moves; row 6 moves and draws without
// applying its arrival; row 2 applies the marker it arrives at.
TEST_F(KorvelTest, RowsThatDrawBeforeTheMoveOrHoldTheirArrival) {
    start();
    jump(row(30), fx(13));
    frame();
    EXPECT_EQ(last().model_pos[0], fx(10));
    EXPECT_EQ(last().drawn_x, fx(13));
    jump(row(6), fx(99));
    frame();
    EXPECT_EQ(last().state, row(6));
    EXPECT_EQ(last().drawn_x, fx(93));
    frame();
    EXPECT_EQ(last().state, row(7));
    EXPECT_EQ(last().x, fx(88));
    EXPECT_EQ(last().model_pos[0], fx(93));
    EXPECT_EQ(last().drawn_x, fx(93));
    jump(row(2), fx(145));
    frame();
    EXPECT_EQ(last().state, row(3));
    EXPECT_EQ(last().model_pos[0], fx(144));
    EXPECT_EQ(last().drawn_x, fx(144));
}

// Row 13: a rising star each time 35 frames pass while animation 24 runs;
// none on its held frames.
TEST_F(KorvelTest, Row13RaisesAStarEvery35FramesWhileAnimation24Runs) {
    lengths({{24, 100}});
    start();
    jump(row(12), fx(88));
    frames(200);
    int begin = frames_in(row(13)).front();
    std::vector<int> stars;
    for (const auto& [f, init] : created)
        if (init == v::initEndingCreditsKorvelRisingStar) stars.push_back(f - begin + 1);
    EXPECT_EQ(stars, (std::vector<int>{35, 70}));
    EXPECT_EQ(frames_in(row(13)).size(), 120u); // held from 100, counter 30 to 50
}

// Row 74 stores 0x42 once, on its 150th frame, and keeps holding the pose.
TEST_F(KorvelTest, Row74StoresTheCueOnceAndHoldsThePose) {
    lengths({{86, 5}});
    start();
    jump(row(74), fx(80));
    call(setMainMenuSceneModelAnimation, en::model::korvel, 86);
    int begin = frame_number;
    frames(150);
    at(frame_number + 1, 0x03);
    frames(300);
    EXPECT_EQ(actor_stores, (std::vector<std::pair<int, uint16_t>>{{begin + 150, 0x42}}));
    EXPECT_EQ(last().state, row(74));
    EXPECT_EQ(last().phase, 0x03);
    EXPECT_EQ(last().anim_frame, 5);
    EXPECT_TRUE(last().drawn);
}

// The handshake against a partner that plays the turns 1, 2 and 3: the
// lead-in passes to 1; 13 moves, each one play of animation 43 started when
// Korvel takes the turn back from 4, 3 at normal speed and 5 and 5 with two
// steps a frame; the loop is left with the turn at 1.
TEST_F(KorvelTest, HandshakeLeadsThirteenMoves) {
    lengths({{42, 2}, {43, 4}});
    start();
    jump(row(31), fx(13));
    when(row(31), 0x19, 1);
    frames(300);
    ASSERT_EQ(last().state, row(36));

    // Per pass of the turn to 1: the row it was made in and the frames
    // before it that ended with the turn at 0 (the move's length).
    std::vector<std::pair<int, int>> passes;
    std::map<int, int> row_of;
    for (int n = 32; n <= 35; n++)
        for (int f : frames_in(row(n))) row_of[f] = n;
    int zero_frames = 0;
    for (const auto& [f, n] : row_of) {
        uint8_t before = shot(f - 1).turn, after = shot(f).turn;
        if (after == 0 && n >= 33) zero_frames++;
        if (after == 1 && (before == 0 || before == 4)) {
            passes.push_back({n, zero_frames});
            zero_frames = 0;
        }
    }
    std::vector<std::pair<int, int>> want = {{32, 0}};
    for (int i = 0; i < 3; i++) want.push_back({33, 3});
    for (int i = 0; i < 5; i++) want.push_back({34, 1});
    for (int i = 0; i < 5; i++) want.push_back({35, 1});
    EXPECT_EQ(passes, want);
    EXPECT_EQ(shot(frames_in(row(35)).back()).turn, 1);
}

// With no node left in the pool the rising star is absent and the script goes on.
TEST_F(KorvelTest, AFullTaskPoolLeavesTheStarOut) {
    lengths({{24, 40}});
    start();
    jump(row(12), fx(88));
    fill_pool();
    frames(200);
    EXPECT_EQ(count_created(v::initEndingCreditsKorvelRisingStar), 0);
    EXPECT_FALSE(frames_in(row(14)).empty());
}

} // namespace
