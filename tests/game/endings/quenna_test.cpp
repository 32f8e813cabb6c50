// Quenna's script alone in the frame loop: her whole chain with the cues she
// waits for and the fifteen she stores, her unseen rows and the rows drawn
// with the board; row 4's poof, row 32's late bound, the conditional stores
// at their thresholds, and her side of the handshake against scripted
// partners. Then the tumbling board: its slide, both bounces with their
// rotations against a Q12 product computed here, its draw, its removal at
// 0x1B and a spawn with the task pool full.
#include <gtest/gtest.h>

#include "game/engine/packed_matrix.hpp"
#include "game/racers/racer_draw.hpp"
#include "script_fixture.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
using tb = drimzel::endings::tumbling_board;

const std::vector<uint32_t> rows = {
    v::waitEndingQuennaPhase13,
    v::updateEndingQuennaSlideLeftSetPhase14,
    v::waitEndingQuennaPhase15,
    v::updateEndingQuennaSlideRightUntilPhase16,
    v::updateEndingQuennaStartBlinkLoop,
    v::updateEndingQuennaBlinkThenSlideLeft,
    v::updateEndingQuennaSlideLeftUntilPhase17,
    v::updateEndingQuennaWaitThenSetPhase18,
    v::waitEndingQuennaPhase19,
    v::startEndingQuennaHandshakeLoop,
    v::updateEndingQuennaHandshakeLoop,
    v::updateEndingQuennaHandshakeAnimComplete,
    v::updateEndingQuennaSlideRightSetPhase1A,
    v::updateEndingQuennaHopRightToPose,
    v::updateEndingQuennaHopRightToIdle,
    v::updateEndingQuennaWaitBeforePhase1B,
    v::updateEndingQuennaAfterIntroAnim1,
    v::updateEndingQuennaAfterIntroAnim2,
    v::updateEndingQuennaSlideLeftSetPhase1C,
    v::waitEndingQuennaPhase1D,
    v::updateEndingQuennaRepeatAnimUntilPhase20,
    v::updateEndingQuennaSlideLeftToFarLeft,
    v::updateEndingQuennaSlideRightSetPhase21,
    v::waitEndingQuennaPhase23,
    v::updateEndingQuennaSlideRightToPhase23Wait,
    v::updateEndingQuennaSlideLeftAfterPause,
    v::updateEndingQuennaSlideRightAfterPause,
    v::updateEndingQuennaSlideLeftToPose,
    v::updateEndingQuennaWaitBeforeSlideRight,
    v::updateEndingQuennaSlideRightSetPhase28,
    v::waitEndingQuennaPhase2C,
    v::updateEndingQuennaRunLeftSetPhase2D,
    v::updateEndingQuennaWaitBeforePhase2E,
    v::updateEndingQuennaSlideLeftSetPhase2E,
    v::waitEndingQuennaPhase31,
    v::updateEndingQuennaSlideLeftFromFarRight,
    v::waitEndingQuennaPhase35,
    v::updateEndingQuennaSlideLeftSetPhase36,
    v::waitEndingQuennaPhase38,
    v::updateEndingQuennaSlideToCenter,
    v::waitEndingQuennaPhase3A,
    v::updateEndingQuennaExitUntilPhase3C,
    v::updateEndingQuennaTumbleToPhase3C,
    v::updateEndingQuennaSpinUntilPhase3F,
    v::updateEndingQuennaWaitPhase3FAnim,
    v::updateEndingQuennaWaitBeforePhase40Prep,
    v::updateEndingQuennaPhase40Prep,
    v::updateEndingQuennaStartFinalPose,
    v::updateEndingQuennaFinalPose,
};
uint32_t row(int n) { return rows.at((size_t)n - 1); }

// Q12 rotations computed here from the sine table the test kit loads: the
// sine of a table sample shifted to Q12, each product divided (truncated
// toward zero) before the sum.
using Mat = std::array<int32_t, 9>;
int32_t sin12(int32_t a) {
    a &= 0xFFF;
    if (a == 1024) return 4096;
    if (a == 3072) return -4096;
    return testkit::sine_sample((uint32_t)a) >> 3;
}
int32_t cos12(int32_t a) { return sin12(a + 1024); }
Mat rot_x(int32_t a) { return {4096, 0, 0, 0, cos12(a), sin12(a), 0, -sin12(a), cos12(a)}; }
Mat rot_y(int32_t a) { return {cos12(a), 0, -sin12(a), 0, 4096, 0, sin12(a), 0, cos12(a)}; }
Mat rot_z(int32_t a) { return {cos12(a), sin12(a), 0, -sin12(a), cos12(a), 0, 0, 0, 4096}; }
Mat mul(const Mat& a, const Mat& b) {
    Mat out{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int32_t sum = 0;
            for (int k = 0; k < 3; k++) sum += a[3 * i + k] * b[3 * k + j] / 4096;
            out[3 * i + j] = (int16_t)sum;
        }
    return out;
}
Mat board_yx() { return mul(rot_y(0x400), rot_x(0x400)); }

class QuennaTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        testkit::fake(drawSnowboardModel, [this](uint8_t* r, recomp_context* c) {
            auto [m, shape, texture] = recomp::args<uint32_t, int32_t, int32_t>(r, c);
            board_draws.push_back({m, shape, texture});
        });
    }
    GameAddr start() { return ScriptTest::start(v::initEndingCreditsQuenna, en::model::quenna); }
    // Korvel's and Wuldo's turns.
    void partners() { play_turns({0, 2}); }
    void cue_everything() {
        when(row(1), 0x13, 3);
        when(row(3), 0x15, 3);
        when(row(4), 0x16, 20);
        when(row(20), 0x1D, 3);
        when(row(21), 0x20, 30);
        when(row(24), 0x23, 2);
        when(row(31), 0x2C, 3);
        when(row(35), 0x31, 3);
        when(row(37), 0x35, 3);
        when(row(39), 0x38, 3);
        when(row(41), 0x3A, 3);
        when(row(42), 0x3C, 5);
        when(row(44), 0x3F, 5);
        when(row(48), 0x41, 3);
    }
    // The first board task alive, or 0.
    GameAddr board() const {
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head + 4); t != 0; t = rdram.r32(t, task::next)) {
            uint32_t f = rdram.r32(t, task::function);
            if (f == v::updateEndingCreditsTumblingSnowboardSlideIn ||
                f == v::waitEndingCreditsTumblingSnowboardPhase15 ||
                f == v::updateEndingCreditsTumblingSnowboardBounce ||
                f == v::updateEndingCreditsTumblingSnowboardWaitForRemove)
                return t;
        }
        return 0;
    }
    Mat board_rotation(GameAddr node) const {
        Mat m{};
        for (uint32_t k = 0; k < 9; k++) m[k] = rdram.s16(node + tb::transform + 2 * k);
        return m;
    }
    struct BoardDraw {
        uint32_t matrix;
        int32_t shape, texture;
    };
    std::vector<BoardDraw> board_draws;
};

TEST_F(QuennaTest, EntryBuildsModel3FarRightWithHerBoard) {
    start();
    EXPECT_EQ(built, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 3}}));
    EXPECT_EQ(shot(1).state, row(1));
    EXPECT_EQ(shot(1).model_pos[0], 0x3B48000);
    EXPECT_EQ(shot(1).rot_y, 0);
    EXPECT_EQ(shot(1).selected, 39);
    EXPECT_FALSE(shot(1).drawn);
    using qa = drimzel::endings::quenna_actor;
    EXPECT_EQ(rdram.r16(actor, qa::move_count), 0);
    EXPECT_EQ(rdram.r16(actor, qa::board_shape), 0);
    EXPECT_EQ(rdram.r16(actor, qa::board_texture), 3);
}

// The whole chain: the 49 rows in order (the handshake looping through rows
// 10 to 12), her fifteen cues, unseen in rows 1, 31 and 37, drawn with the
// board from row 17 on (not in rows 31, 33, 37 and from 43); the prop's
// removal in the frame row 16 stores 0x1B, with Quenna still without it.
TEST_F(QuennaTest, TheWholeChainWithItsCuesAndHerBoard) {
    cue_everything();
    start();
    partners();
    frames(4000);
    std::vector<uint32_t> first_seen;
    for (uint32_t s : state_path())
        if (std::find(first_seen.begin(), first_seen.end(), s) == first_seen.end()) first_seen.push_back(s);
    ASSERT_EQ(first_seen, rows);
    ASSERT_EQ(last().state, row(49));

    auto last_of = [&](int n) { return frames_in(row(n)).back(); };
    std::vector<std::pair<int, uint16_t>> want = {
        {last_of(2), 0x14},  {last_of(7), 0x17},  {last_of(8), 0x18}, {last_of(9), 0x19}, {last_of(13), 0x1A},
        {last_of(16), 0x1B}, {last_of(19), 0x1C}, {0, 0x1E},          {0, 0x21},          {last_of(30), 0x28},
        {last_of(32), 0x2D}, {last_of(34), 0x2E}, {0, 0x32},          {0, 0x36},          {last_of(47), 0x40}};
    ASSERT_EQ(actor_stores.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
        EXPECT_EQ(actor_stores[k].second, want[k].second) << k;
        if (want[k].first) {
            EXPECT_EQ(actor_stores[k].first, want[k].first) << k;
        }
    }
    expect_stores_as_scheduled();
    EXPECT_EQ(shot(last_of(13)).turn, 5);

    for (int n = 1; n <= 49; n++) {
        SCOPED_TRACE("row " + std::to_string(n));
        bool unseen = n == 1 || n == 31 || n == 37;
        bool board = n >= 17 && n <= 42 && n != 33 && !unseen;
        for (int f : frames_in(row(n))) {
            EXPECT_EQ(shot(f).drawn, !unseen) << f;
            EXPECT_EQ(shot(f).with_board, board) << f;
            EXPECT_EQ(shot(f).shadows, 0) << f;
        }
    }
    // The prop: drawn from its spawn to the frame before 0x1B, then gone.
    int spawn = last_of(1), gone = last_of(16);
    EXPECT_EQ(count_created(v::updateEndingCreditsTumblingSnowboardSlideIn), 1);
    for (int f = spawn + 1; f < gone; f++) EXPECT_EQ(shot(f).boards, 1) << f;
    EXPECT_EQ(shot(gone).boards, 0);
    EXPECT_FALSE(shot(gone).with_board);
    EXPECT_TRUE(shot(gone + 1).with_board);
    EXPECT_EQ(board(), 0u);
    EXPECT_EQ(last().anim, 91);
    EXPECT_EQ(last().rot_y, 0xC00);
}

// Row 4: the poof in the second frame in which animation 40 still runs,
// once; none when the animation has fewer than two running frames; the move stops
// with the animation however late 0x16 comes.
TEST_F(QuennaTest, Row4PoofsOnceInTheSecondRunningFrame) {
    struct Case {
        int length;
        std::vector<int> poofs; // frames of row 4 (1-based) with a poof
    };
    for (const Case& c : std::vector<Case>{{1, {}}, {2, {}}, {3, {2}}, {12, {2}}}) {
        SCOPED_TRACE(c.length);
        lengths({{40, c.length}});
        restart(v::initEndingCreditsQuenna, en::model::quenna);
        jump(row(3), fx(224));
        set_phase(0x15);
        frame();
        set_phase(0x14);
        frames(40);
        std::vector<int> in4 = frames_in(row(4));
        std::vector<int> poofs;
        for (const auto& [f, init] : created)
            if (init == v::initEndingCreditsCharacterVanishPoof) poofs.push_back(f - in4.front() + 1);
        EXPECT_EQ(poofs, c.poofs);
        int32_t moved = last().x - fx(224);
        EXPECT_EQ(moved, 0x48000 * std::max(0, c.length - 1));
        EXPECT_EQ(last().model_pos[0], last().x);
    }
}

// Row 32 tests its bound only when the animation ends: from 140.0 with a
// 4-frame animation it passes 128.0 and stops at the next end, not set back.
TEST_F(QuennaTest, Row32TestsItsBoundOnlyWhenTheAnimationEnds) {
    lengths({{75, 4}});
    start();
    jump(row(32), fx(140));
    call(setMainMenuSceneModelAnimation, 3, 75);
    frames(40);
    std::vector<int> in32 = frames_in(row(32));
    ASSERT_FALSE(in32.empty());
    const Shot& leave = shot(in32.back());
    EXPECT_EQ(leave.state, row(33));
    EXPECT_EQ(leave.x, fx(140) - 0x28000 * (int32_t)in32.size());
    EXPECT_LT(leave.x, fx(128) - 0x28000) << "the first frame past the bound did not end the animation";
    EXPECT_EQ(leave.model_pos[0], leave.x);
    EXPECT_EQ(leave.phase, 0x2D);
}

// The conditional stores at their thresholds: the frame each stores in
// (1 = the first frame of the row), or 0 for none.
TEST_F(QuennaTest, ConditionalStoresAtTheirThresholds) {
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
        {"row 23 at 32.5", 23, fx(30), 0x20, 3, 0x21, 1},
        {"row 23 at 31.0 then 33.5", 23, fx(28) + 0x8000, 0x20, 3, 0x21, 2},
        {"row 23 in the clamping frame", 23, fx(126), 0x20, 1, 0x21, 1},
        {"row 23 in another phase", 23, fx(30), 0x1F, 3, 0, 0},
        {"row 36 at -240.5", 36, -fx(236), 0x31, 3, 0x32, 1},
        {"row 36 at -239.5 then -244.0", 36, -fx(235), 0x31, 3, 0x32, 2},
        {"row 36 in the clamping frame", 36, -fx(398), 0x31, 1, 0x32, 1},
        {"row 38 at 304.0", 38, fx(308) + 0x8000, 0x35, 3, 0x36, 1},
        {"row 38 at 304.5 then 300.0", 38, fx(309), 0x35, 3, 0x36, 2},
        {"row 38 not in the frame reaching 160.0", 38, fx(164), 0x35, 1, 0, 0},
        {"row 38 in another phase", 38, fx(300), 0x34, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(v::initEndingCreditsQuenna, en::model::quenna);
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
}

// Row 21: three running frames of animation 74 in phase 0x1D give 0x1E;
// held frames do not count; in another phase nothing.
TEST_F(QuennaTest, Row21CountsRunningFramesInPhase1D) {
    lengths({{74, 2}});
    start();
    jump(row(21), fx(200));
    call(setMainMenuSceneModelAnimation, 3, 74);
    set_phase(0x1D);
    frames(10);
    ASSERT_EQ(actor_stores.size(), 1u);
    // Running, held (set again), running, held, running: the fifth frame.
    EXPECT_EQ(actor_stores[0], std::make_pair(1 + 5, (uint16_t)0x1E));
}

// Her side of the handshake with Korvel's and Wuldo's turns played by the
// test: the first move from the top covers 32.0 in three frames; every
// other move four frames in the air and a landing in the fifth, 64.0, until
// her third move to the left, then two steps a frame; her thirteenth move
// to the left, and the next move to the right stores 5 and leaves for row 13.
TEST_F(QuennaTest, HandshakeMovesAndTheFinalFive) {
    lengths({{57, 2}, {58, 2}, {59, 2}, {60, 2}, {61, 2}});
    start();
    partners();
    jump(row(9), fx(45));
    set_phase(0x18);
    frames(600);
    ASSERT_FALSE(frames_in(row(13)).empty());

    struct Move {
        int32_t dx;
        int frames;
        bool operator==(const Move&) const = default;
    };
    std::vector<Move> moves;
    int32_t from = 0;
    int n = 0;
    for (const auto& [f, s] : shots) {
        uint32_t before = shots.count(f - 1) ? shots.at(f - 1).state : 0;
        if (before != row(11)) continue;
        if (n == 0) from = shots.at(f - 1).x;
        n++;
        if (s.state != row(11)) {
            moves.push_back({s.x - from, n});
            EXPECT_EQ(s.y, 0);
            n = 0;
        }
    }
    std::vector<Move> want = {{fx(32), 3}};
    for (int left = 1; left <= 13; left++) {
        want.push_back({-fx(64), left <= 3 ? 5 : 3});
        want.push_back({fx(64), left < 3 ? 5 : 3});
    }
    EXPECT_EQ(moves, want);
    EXPECT_EQ(last().turn, 5);
    int leave = frames_in(row(11)).back();
    EXPECT_EQ(shot(leave).state, row(13));
    EXPECT_EQ(shot(leave).selected, 62);
    EXPECT_EQ(rdram.r16(actor, drimzel::endings::quenna_actor::move_count), 0);
    // Every air frame of a move shows y on the way: 9, 18, 9, 0 from the ground.
    const Shot& up = shot(frames_in(row(11)).at(3));
    EXPECT_EQ(up.y, 0x90000);
}

// Row 10 entered with the turn at 3 and the counter still 15: the first
// move lands in its first frame, without a move.
TEST_F(QuennaTest, Row10WithTheTurnAt3LandsAtOnce) {
    start();
    jump(row(10), fx(45), 0, 0, 15);
    rdram.w8(en::handshakeTurn.address(), 3);
    frames(2);
    EXPECT_EQ(shot(3).state, row(12));
    EXPECT_EQ(shot(3).x, fx(45));
    EXPECT_EQ(shot(3).selected, 60);
    EXPECT_EQ(rdram.r16(actor, drimzel::endings::quenna_actor::move_count), 1);
}

// Quenna's board: 162 frames of slide from 953.0 to 224.0; after 0x15 the
// tumble, 20 frames ending at y 0x8BD1E in the rest pose; every rotation
// against the product computed here; removed at 0x1B without a draw.
TEST_F(QuennaTest, QuennasBoardSlidesTumblesAndRests) {
    start();
    call(spawnEndingCreditsTumblingSnowboard, fx(953), fx(72), -fx(9), 0, 3, 2);
    GameAddr b = board();
    ASSERT_NE(b, 0u);
    EXPECT_EQ(rdram.r32(drimzel::endings::lastBoardTask.address()), b);
    EXPECT_EQ(rdram.r16(b, task::user_id), 2);
    EXPECT_EQ(board_rotation(b), board_yx());
    EXPECT_EQ(rdram.s32(b, tb::position[2]), -fx(9));
    EXPECT_EQ(rdram.r16(b, tb::shape), 0);
    EXPECT_EQ(rdram.r16(b, tb::texture), 3);
    int slide = 0;
    while (rdram.r32(b, task::function) == v::updateEndingCreditsTumblingSnowboardSlideIn && slide < 500) {
        frame();
        slide++;
        EXPECT_EQ(last().boards, 1);
    }
    EXPECT_EQ(slide, 162);
    EXPECT_EQ(rdram.s32(b, tb::position[0]), fx(224));
    frames(5);
    EXPECT_EQ(rdram.r32(b, task::function), v::waitEndingCreditsTumblingSnowboardPhase15);

    set_phase(0x15);
    frame(); // the wait sees the phase
    int32_t x = fx(224), y = fx(72);
    for (int n = 1; n <= 20; n++) {
        SCOPED_TRACE(n);
        frame();
        y += n <= 4 ? 0x40000 - n * 0x8000 : -(n * 0x3800 + 0x17800);
        x += 0x1D000;
        EXPECT_EQ(rdram.s32(b, tb::position[0]), x);
        if (n < 20) {
            EXPECT_EQ(rdram.s32(b, tb::position[1]), y);
            EXPECT_EQ(board_rotation(b), mul(board_yx(), rot_z(0x1000 - 40 * n)));
            EXPECT_EQ(rdram.r32(b, task::function), v::updateEndingCreditsTumblingSnowboardBounce);
        }
        EXPECT_EQ(last().boards, 1);
    }
    EXPECT_EQ(rdram.r32(b, task::function), v::updateEndingCreditsTumblingSnowboardWaitForRemove);
    EXPECT_EQ(rdram.s32(b, tb::position[1]), 0x8BD1E);
    EXPECT_EQ(board_rotation(b), mul(mul(board_yx(), rot_z(0xC00)), rot_x(0x300)));
    EXPECT_EQ(rdram.r16(b, tb::counter), 0);
    frames(3);
    EXPECT_EQ(board_rotation(b), mul(mul(board_yx(), rot_z(0xC00)), rot_x(0x300))) << "it lies still";

    set_phase(0x1B);
    frame();
    EXPECT_EQ(board(), 0u);
    EXPECT_EQ(last().boards, 0);
}

// Wuldo's board (variant 1) from 80.0: it bounces off 12.0 a frame and
// leaves in its 27th frame at 404.0, with the other speeds and spin.
TEST_F(QuennaTest, WuldosBoardBouncesOffStage) {
    start();
    call(spawnEndingCreditsTumblingSnowboard, fx(80), fx(72), -fx(13), 2, 2, 1);
    GameAddr b = board();
    ASSERT_NE(b, 0u);
    rdram.w32(b, task::function, v::waitEndingCreditsTumblingSnowboardPhase15);
    set_phase(0x15);
    frame(); // the wait sees the phase
    int32_t y = fx(72);
    int n = 0;
    while (rdram.r32(b, task::function) == v::updateEndingCreditsTumblingSnowboardBounce && n < 100) {
        frame();
        n++;
        y += (n <= 5 ? 0x80000 : 0x124000) - n * 0x15000;
        EXPECT_EQ(rdram.s32(b, tb::position[1]), y) << n;
        EXPECT_EQ(board_rotation(b), mul(board_yx(), rot_z(0x1000 - 64 * n))) << n;
    }
    EXPECT_EQ(n, 27);
    EXPECT_EQ(rdram.s32(b, tb::position[0]), fx(404));
    EXPECT_EQ(rdram.r32(b, task::function), v::updateEndingCreditsTumblingSnowboardWaitForRemove);
}

// The draw: the prop's transform packed into a scratch matrix and the board
// drawn with its shape and texture; with the scratch full, nothing.
TEST_F(QuennaTest, TheBoardIsDrawnOnlyWithAScratchMatrix) {
    start();
    call(spawnEndingCreditsTumblingSnowboard, fx(100), fx(72), -fx(9), 5, 7, 2);
    GameAddr b = board();
    ASSERT_NE(b, 0u);
    namespace r = drimzel::render;
    rdram.w32(r::frame_scratch_base, frame_scratch);
    rdram.w32(r::frame_scratch_cursor, frame_scratch + r::frame_scratch_size - 32);
    rdram.w32(r::frame_scratch_used, r::frame_scratch_size - 32);
    call(drawEndingCreditsTumblingSnowboard, b);
    EXPECT_TRUE(board_draws.empty());

    rdram.w32(r::frame_scratch_cursor, frame_scratch);
    rdram.w32(r::frame_scratch_used, 0);
    call(drawEndingCreditsTumblingSnowboard, b);
    ASSERT_EQ(board_draws.size(), 1u);
    EXPECT_EQ(board_draws[0].matrix, frame_scratch);
    EXPECT_EQ(board_draws[0].shape, 5);
    EXPECT_EQ(board_draws[0].texture, 7);
    constexpr GameAddr packed = 0x80700000u;
    call(packFixedTransformMatrix, b + tb::transform, packed);
    EXPECT_EQ(rdram.read_bytes(frame_scratch, 64), rdram.read_bytes(packed, 64));
    expect_stack_balanced();
}

// With the task pool full there is no board: nothing is written, not even
// the newest-board word, and Quenna goes on.
TEST_F(QuennaTest, AFullTaskPoolLeavesTheBoardOut) {
    start();
    rdram.w32(drimzel::endings::lastBoardTask.address(), 0x12345678u);
    std::vector<uint8_t> low = rdram.read_bytes(0x80000000u, 0x40);
    fill_pool();
    set_phase(0x13);
    frames(3);
    EXPECT_EQ(board(), 0u);
    EXPECT_EQ(rdram.r32(drimzel::endings::lastBoardTask.address()), 0x12345678u);
    EXPECT_EQ(rdram.read_bytes(0x80000000u, 0x40), low);
    EXPECT_EQ(last().state, row(2));
}

} // namespace
