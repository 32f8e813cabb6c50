// Pimra's script alone in the frame loop: her whole chain with the cues she
// waits for and the seven she stores, her unseen rows and the rows drawn
// holding her pose; row 2's unapplied x, row 6's count of completed runs,
// the counters of rows 4, 7, 32 and 33, row 33's sparkle while row 34 waits,
// and the effects a full pool leaves out.
#include <gtest/gtest.h>

#include "script_fixture.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;

const std::vector<uint32_t> rows = {
    v::waitEndingPimraPhase9,
    v::updateEndingPimraEnterUntilPhase0B,
    v::waitEndingPimraPhase0C,
    v::updateEndingPimraWaitBeforeRepeatAnim,
    v::startEndingPimraRepeatAnim,
    v::updateEndingPimraRepeatAnimThenVanish,
    v::updateEndingPimraStartRunDust,
    v::waitEndingPimraPhase0E,
    v::updateEndingPimraExitRightSetPhase0F,
    v::waitEndingPimraPhase11,
    v::updateEndingPimraSlideRightToPose,
    v::updateEndingPimraWaitBeforeSlideFarLeft,
    v::updateEndingPimraSlideFarLeftSetPhase12,
    v::waitEndingPimraPhase29,
    v::updateEndingPimraRunRightThenPhase2A,
    v::waitEndingPimraPhase2B,
    v::updateEndingPimraDriftAfterPhase2D,
    v::updateEndingPimraWaitPhase2EAnim,
    v::waitEndingPimraPhase2E,
    v::updateEndingPimraDashRightSetPhase2F,
    v::waitEndingPimraPhase30Vanish,
    v::waitEndingPimraPhase32Aura,
    v::updateEndingPimraSlideLeftSetPhase33,
    v::waitEndingPimraPhase36,
    v::updateEndingPimraSlideLeftSetPhase37,
    v::waitEndingPimraPhase38,
    v::updateEndingPimraSlideToCenter,
    v::waitEndingPimraPhase3A,
    v::updateEndingPimraExitUntilPhase3C,
    v::updateEndingPimraTumbleToPhase3C,
    v::updateEndingPimraSpinUntilPhase3F,
    v::updateEndingPimraWaitBeforePhase40Prep,
    v::updateEndingPimraPhase40Prep,
    v::waitEndingPimraPhase40,
    v::updateEndingPimraStartFinalPose,
    v::updateEndingPimraFinalPose,
};
uint32_t row(int n) { return rows.at((size_t)n - 1); }

class PimraTest : public ScriptTest {
protected:
    GameAddr start() { return ScriptTest::start(v::initEndingCreditsPimra, en::model::pimra); }
    void restart() { ScriptTest::restart(v::initEndingCreditsPimra, en::model::pimra); }
    void cue_everything() {
        when(row(1), 0x09, 3);
        when(row(2), 0x0B, 10);
        when(row(3), 0x0C, 5);
        when(row(8), 0x0E, 3);
        when(row(10), 0x11, 3);
        when(row(14), 0x29, 3);
        when(row(16), 0x2B, 3);
        when(row(17), 0x2D, 5);
        when(row(19), 0x2E, 2);
        when(row(21), 0x30, 3);
        when(row(22), 0x32, 5);
        when(row(24), 0x36, 3);
        when(row(26), 0x38, 3);
        when(row(28), 0x3A, 3);
        when(row(29), 0x3C, 5);
        when(row(31), 0x3F, 5);
        when(row(34), 0x40, 30);
        when(row(35), 0x41, 3);
    }
};

TEST_F(PimraTest, EntryBuildsModel1OffStageLeft) {
    start();
    EXPECT_EQ(built, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
    EXPECT_EQ(shot(1).state, row(1));
    EXPECT_EQ(shot(1).model_pos[0], -fx(400));
    EXPECT_EQ(shot(1).rot_y, 0x400);
    EXPECT_EQ(shot(1).selected, 15);
    EXPECT_FALSE(shot(1).drawn);
}

// The whole chain: 36 rows in order, the seven cues she stores in the
// frames she leaves their rows, unseen in rows 1, 10, 14 and 24, and rows 19
// and 21 drawn holding her last pose.
TEST_F(PimraTest, TheWholeChainWithItsCuesAndUnseenRows) {
    cue_everything();
    start();
    frames(3000);
    ASSERT_EQ(state_path(), rows);
    auto last_of = [&](int n) { return frames_in(row(n)).back(); };
    EXPECT_EQ(actor_stores, (std::vector<std::pair<int, uint16_t>>{{last_of(6), 0x0D},
                                                                   {last_of(9), 0x0F},
                                                                   {last_of(13), 0x12},
                                                                   {last_of(15), 0x2A},
                                                                   {last_of(20), 0x2F},
                                                                   {last_of(23), 0x33},
                                                                   {last_of(25), 0x37}}));
    expect_stores_as_scheduled();
    for (int n = 1; n <= 36; n++) {
        SCOPED_TRACE("row " + std::to_string(n));
        bool unseen = n == 1 || n == 10 || n == 14 || n == 24;
        for (int f : frames_in(row(n))) {
            EXPECT_EQ(shot(f).drawn, !unseen) << f;
            EXPECT_EQ(shot(f).shadows, 0) << f;
        }
    }
    for (int n : {19, 21}) {
        int pose = shot(frames_in(row(n)).front() - 1).anim_frame;
        for (int f : frames_in(row(n))) EXPECT_EQ(shot(f).anim_frame, pose) << n;
    }
    // Row 9 shows the unclamped x on arrival (rows 11 and 13 meet their
    // markers exactly); row 15 shows the marker.
    EXPECT_GT(shot(last_of(9)).model_pos[0], fx(400));
    EXPECT_EQ(shot(last_of(9)).x, fx(400));
    EXPECT_EQ(shot(last_of(15)).model_pos[0], -fx(96));
    EXPECT_EQ(shot(last_of(15)).model_pos[2], fx(10));
    EXPECT_EQ(shot(last_of(22)).rot_y, 0xC00);
    EXPECT_EQ(last().anim, 91);
    const uint32_t poof = v::initEndingCreditsCharacterVanishPoof;
    EXPECT_EQ(spawns_by_row(rows), (std::vector<std::pair<int, Spawned>>{
                                       {2, {poof, 10, -64, 1, 0}},
                                       {4, {v::initEndingCreditsDelayedSparkle, -11, -88, -1, 1}},
                                       {6, {poof, 8, -64, 1, 0}},
                                       {7, {v::initEndingCreditsPimraRunDust, -1, -1, -1, -1}},
                                       {16, {v::initEndingCreditsPimraSpeedLines, -1, -1, -1, -1}},
                                       {17, {poof, 8, -64, 1, 0}},
                                       {21, {poof, 6, -64, 1, 0}},
                                       {22, {v::initEndingCreditsCharacterAura, 19, -58, 1, 1}},
                                       {33, {v::initEndingCreditsPhaseAdvanceSparkle, 83, -100, -1, -1}},
                                   }));
}

// Row 2: the frame that finds 0x0B advances x but applies nothing; row 3
// starts from the advanced x.
TEST_F(PimraTest, Row2LeavesTheAdvancedXUnapplied) {
    start();
    when(row(1), 0x09, 1);
    when(row(2), 0x0B, 6);
    frames(12);
    int leaving = frames_in(row(2)).back();
    EXPECT_EQ(shot(leaving).x, shot(leaving - 1).x + 0x39435);
    EXPECT_EQ(shot(leaving).model_pos[0], shot(leaving - 1).model_pos[0]);
    EXPECT_EQ(shot(leaving).model_pos[0], shot(leaving - 1).x);
    const Shot& next = shot(leaving + 1);
    EXPECT_EQ(next.model_pos[0], shot(leaving).x);
    EXPECT_EQ(next.model_pos[2], -fx(6));
}

// Row 6 counts completed runs of animation 19, not frames.
TEST_F(PimraTest, Row6CountsCompletedRuns) {
    for (int length : {1, 4}) {
        SCOPED_TRACE(length);
        lengths({{18, 1}, {19, length}});
        restart();
        jump(row(5), 0);
        call(setMainMenuSceneModelAnimation, en::model::pimra, 18);
        frames(20);
        EXPECT_EQ(frames_in(row(6)).size(), (size_t)(3 * length));
        EXPECT_EQ(actor_stores, (std::vector<std::pair<int, uint16_t>>{{frames_in(row(6)).back(), 0x0D}}));
    }
}

// Row 4 counts every frame from its start; rows 7, 32 and 33 only the frames
// after their animation has ended.
TEST_F(PimraTest, Row4CountsEveryFrameRows7_32_33OnlyHeldOnes) {
    lengths({}, 10);
    struct Case {
        int row, animation, frames;
    } cases[] = {{4, 17, 70}, {7, 20, 9 + 12}, {32, 87, 9 + 20}, {33, 88, 9 + 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        restart();
        jump(row(c.row), 0);
        call(setMainMenuSceneModelAnimation, en::model::pimra, c.animation);
        frames(80);
        EXPECT_EQ(frames_in(row(c.row)).size(), (size_t)c.frames);
    }
}

// Row 33's sparkle sets the phase to 0x03 about 20 frames after row 34 has
// started waiting; row 34 goes on waiting for 0x40.
TEST_F(PimraTest, Row33sSparkleSets03WhileRow34Waits) {
    lengths({{88, 1}});
    start();
    jump(row(33), fx(100));
    call(setMainMenuSceneModelAnimation, en::model::pimra, 88);
    set_phase(0x3F);
    frames(26);
    ASSERT_EQ(last().state, row(34));
    int waiting = frame_number;
    int set_to_3 = -1;
    for (int i = 1; i <= 40 && set_to_3 < 0; i++) {
        frame();
        if (last().phase == 0x03) set_to_3 = i;
    }
    EXPECT_EQ(set_to_3, 20);
    EXPECT_TRUE(actor_stores.empty()) << "stored by the sparkle, not by Pimra";
    EXPECT_EQ(last().state, row(34));
    at(frame_number + 1, 0x40);
    frame();
    EXPECT_EQ(last().state, row(35));
    EXPECT_EQ(frames_in(row(34)).front(), waiting + 1);
}

// Rows 9, 11 and 13 apply the new x before their marker test, so the
// arriving frame shows the unclamped x; row 15 applies the marker. Row 31
// queues the draw before it moves.
TEST_F(PimraTest, RowsThatApplyBeforeTheTestOrDrawBeforeTheMove) {
    struct Case {
        int row;
        int32_t from, shown, x;
    } cases[] = {
        {9, fx(397), fx(403), fx(400)},
        {11, -fx(91), -fx(85), -fx(88)},
        {13, -fx(399), -fx(401), -fx(400)},
        {15, -fx(100), -fx(96), -fx(96)},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        jump(row(c.row), c.from);
        frame();
        EXPECT_EQ(last().state, row(c.row + 1));
        EXPECT_EQ(last().model_pos[0], c.shown);
        EXPECT_EQ(last().x, c.x);
        EXPECT_EQ(last().drawn_x, c.shown);
    }
    jump(row(31), fx(20));
    call(setMainMenuSceneModelAnimation, en::model::pimra, 93);
    frame();
    EXPECT_EQ(last().model_pos[0], fx(20) + 0x18000);
    EXPECT_EQ(last().drawn_x, fx(20));
}

// With no node left in the pool the run dust and the speed lines are absent
// and the script goes on.
TEST_F(PimraTest, AFullTaskPoolLeavesTheDustAndLinesOut) {
    lengths({{20, 1}});
    start();
    fill_pool();
    jump(row(7), fx(30));
    call(setMainMenuSceneModelAnimation, en::model::pimra, 20);
    frames(12);
    EXPECT_EQ(last().state, row(8));
    jump(row(16), -fx(96));
    set_phase(0x2B);
    frame();
    EXPECT_EQ(last().state, row(17));
    EXPECT_EQ(count_created(v::initEndingCreditsPimraRunDust), 0);
    EXPECT_EQ(count_created(v::initEndingCreditsPimraSpeedLines), 0);
}

} // namespace
