// Brasko's script alone in the frame loop: his whole chain with the cues he
// waits for, the cues he stores and the frames they fall in, the rows drawn
// with and without the shadow; the ordered test of row 7, row 14's shadow
// and burst, 0x05 following 0x04, and the effects left out by a full pool.
#include <gtest/gtest.h>

#include "script_fixture.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;

// The 22 rows in order.
const std::vector<uint32_t> rows = {
    v::waitEndingBraskoPhase01,
    v::updateEndingBraskoEnterToCenter,
    v::waitEndingBraskoPhase04,
    v::updateEndingBraskoWaitForPhase06,
    v::updateEndingBraskoRepeatAnimThenPhase07,
    v::waitEndingBraskoPhase08Aura,
    v::waitEndingBraskoPhase0B,
    v::updateEndingBraskoHopLeftToPhase0A,
    v::updateEndingBraskoSlideLeftToPhase0A,
    v::updateEndingBraskoWaitBeforePhase0CAuras,
    v::updateEndingBraskoStartPhase0CAuras,
    v::waitEndingBraskoPhase0F,
    v::updateEndingBraskoWaitBeforeBurst,
    v::updateEndingBraskoWaitBeforeBurstExit,
    v::updateEndingBraskoStartBurstExit,
    v::updateEndingBraskoSlideLeftAfterBurst,
    v::waitEndingBraskoPhase39,
    v::updateEndingBraskoEnterForPhase3A,
    v::waitEndingBraskoPhase3D,
    v::updateEndingBraskoWaitThenFinalPhase,
    v::updateEndingBraskoStartFinalPose,
    v::updateEndingBraskoFinalPose,
};
uint32_t row(int n) { return rows.at((size_t)n - 1); }

class BraskoTest : public ScriptTest {
protected:
    GameAddr start() { return ScriptTest::start(v::initEndingCreditsBrasko, en::model::brasko); }
    // The cues of the whole chain.
    void cue_everything() {
        when(row(1), 0x01, 5);
        when(row(3), 0x04, 5);
        when(row(4), 0x06, 8);
        when(row(6), 0x08, 4);
        when(row(7), 0x09, 2);
        when(row(7), 0x0A, 4);
        when(row(7), 0x0B, 7);
        when(row(12), 0x0F, 5);
        when(row(17), 0x39, 40);
        when(row(19), 0x3D, 3);
        when(row(20), 0x40, 40);
        when(row(21), 0x41, 3);
    }
};

TEST_F(BraskoTest, EntryBuildsModel4AndPointsTheShadowAtIt) {
    shadow_record(1, 2, 3, 7, 0);
    start();
    EXPECT_EQ(built, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 4}}));
    const Shot& s = shot(1);
    EXPECT_EQ(s.state, row(1));
    EXPECT_EQ(s.model_pos[0], -fx(400));
    EXPECT_EQ(s.rot_y, 0x400);
    EXPECT_FALSE(s.drawn);
    EXPECT_EQ(s.shadows, 0);
    EXPECT_EQ(shadow_fields(), (std::vector<int32_t>{-fx(14), -fx(14), 0, 9, 4}));
    EXPECT_EQ(s.selected, 3);
}

// The whole chain: every row in order, the seven cues at their frames, the
// rows unseen and the rows without the shadow.
TEST_F(BraskoTest, TheWholeChainWithItsCuesDrawsAndShadows) {
    lengths({{29, 50}});
    cue_everything();
    start();
    frames(2000);
    EXPECT_EQ(state_path(), rows);

    auto last_frame_of = [&](int n) { return frames_in(row(n)).back(); };
    auto run_of = [&](int n, int k) { return frames_in(row(n)).at((size_t)k - 1); };
    EXPECT_EQ(frames_in(row(2)).size(), 185u);  // -400.0 to 16.0 at 2.25 a frame
    EXPECT_EQ(frames_in(row(18)).size(), 160u); // -864.0 to -144.0 at 4.5
    std::vector<std::pair<int, uint16_t>> stores = {
        {last_frame_of(2), 0x02}, {run_of(4, 3), 0x05},      {last_frame_of(5), 0x07}, {last_frame_of(11), 0x0C},
        {run_of(17, 35), 0x10},   {last_frame_of(18), 0x3A}, {run_of(20, 32), 0x3E},
    };
    EXPECT_EQ(actor_stores, stores);

    expect_stores_as_scheduled();
    for (int n = 1; n <= 22; n++) {
        SCOPED_TRACE("row " + std::to_string(n));
        bool unseen = n == 1 || n == 17;
        bool shadowless = unseen || (n >= 8 && n <= 13) || n == 20 || n == 22;
        for (int f : frames_in(row(n))) {
            EXPECT_EQ(shot(f).drawn, !unseen) << f;
            EXPECT_EQ(shot(f).shadows, shadowless ? 0 : 1) << f;
        }
    }
    // Row 2 arrives at 16.0 and shows it; row 8 lands at 6.75; row 17 leaves
    // the actor at -864.0 facing 0.
    EXPECT_EQ(shot(last_frame_of(2)).model_pos[0], fx(16));
    EXPECT_EQ(shot(last_frame_of(8)).model_pos[1], 0x6C000);
    EXPECT_EQ(shot(last_frame_of(17)).x, -fx(864));
    EXPECT_EQ(shot(last_frame_of(17)).rot_y, 0);
    EXPECT_EQ(shot(last_frame_of(15)).rot_y, 0xC00);
    EXPECT_EQ(last().anim, 97);
    EXPECT_EQ(shadow_fields(), (std::vector<int32_t>{-fx(14), -fx(14), fx(10), 9, 4}));
    const uint32_t aura = v::initEndingCreditsCharacterAura;
    EXPECT_EQ(spawns_by_row(rows), (std::vector<std::pair<int, Spawned>>{
                                       {1, {v::initEndingCreditsBraskoSnowmanEntrance, -1, -1, -1, -1}},
                                       {4, {aura, -28, -58, 4, 0}},
                                       {6, {aura, -36, -50, 4, 0}},
                                       {11, {aura, -36, -50, 4, 0}},
                                       {11, {aura, 16, -50, 4, 1}},
                                       {14, {v::initEndingCreditsBraskoBigBurst, -1, -1, -1, -1}},
                                   }));
}

// Row 7 loops while the phase is below 0x0A and holds the pose from 0x0A on.
TEST_F(BraskoTest, Row7LoopsBelowPhase0AAndHoldsFromIt) {
    lengths({{7, 5}});
    struct Case {
        uint16_t phase;
        bool loops;
    } cases[] = {{0x08, true}, {0x09, true}, {0x0A, false}, {0x0C, false}, {0x3F, false}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        jump(row(7), 0);
        call(setMainMenuSceneModelAnimation, en::model::brasko, 7);
        set_phase(0x08);
        frames(2); // frame 2 of animation 7 shown
        set_phase(c.phase);
        frames(3);
        EXPECT_EQ(last().anim_frame, c.loops ? 5 : 2);
        EXPECT_EQ(last().state, row(7));
        EXPECT_EQ(last().shadows, 1);
    }
    set_phase(0x0B);
    frame();
    EXPECT_EQ(last().state, row(8));
    EXPECT_EQ(last().anim_frame, 2) << "no animation call in the leaving frame";
}

// Row 4 stores 0x05 only once animation 5 has ended: 0x05 follows 0x04 by
// at least its length.
TEST_F(BraskoTest, Phase05FollowsPhase04ByAnimation5) {
    for (int length : {1, 7}) {
        SCOPED_TRACE(length);
        lengths({{5, length}});
        actor_stores.clear();
        shots.clear();
        frame_number = 0;
        call(initCallbackTaskScheduler, 0);
        cues.clear();
        when(row(3), 0x04, 3);
        start();
        jump(row(3), fx(16));
        frames(20);
        int four = frames_in(row(3)).back();
        ASSERT_FALSE(actor_stores.empty());
        EXPECT_EQ(actor_stores[0], (std::pair<int, uint16_t>{four + length, 0x05}));
        EXPECT_EQ(last().state, row(4)) << "0x06 is awaited";
    }
}

// Row 14 after Korvel's script took the shadow (model 0): no shadow until
// the counter reaches 31, which takes it back; the burst at 39 while the
// animation runs, none when it ends first; the row leaves at 65 on a held frame.
TEST_F(BraskoTest, Row14TakesTheShadowBackAndBurstsWhileTheAnimationRuns) {
    struct Case {
        int length;
        int bursts, frames;
        bool taken_back;
    } cases[] = {{50, 1, 49 + (65 - 10), true}, {20, 0, 65, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        lengths({{29, c.length}});
        call(initCallbackTaskScheduler, 0);
        shots.clear();
        created.clear();
        frame_number = 0;
        start();
        shadow_record(-fx(14), -fx(14), 0, 11, 0); // as Korvel's row 7 leaves it
        jump(row(14), -fx(160));
        call(setMainMenuSceneModelAnimation, en::model::brasko, 29);
        frames(200);
        std::vector<int> in14 = frames_in(row(14));
        ASSERT_EQ((int)in14.size(), c.frames);
        for (size_t k = 0; k < in14.size(); k++)
            EXPECT_EQ(shot(in14[k]).shadows, c.taken_back && k + 1 >= 31 ? 1 : 0) << k + 1;
        EXPECT_EQ(count_created(v::initEndingCreditsBraskoBigBurst), c.bursts);
        EXPECT_EQ(shot(in14.back() + 1).state, row(15));
        // Row 15 moves it to part 9 on whichever model it names.
        EXPECT_EQ(shadow_fields(), (std::vector<int32_t>{-fx(14), -fx(14), 0, 9, c.taken_back ? 4 : 0}));
    }
}

// With no node left in the pool the snowman and the big burst are absent
// and the script goes on.
TEST_F(BraskoTest, AFullTaskPoolLeavesTheEffectsOutAndTheScriptGoesOn) {
    lengths({{29, 50}});
    cue_everything();
    start();
    fill_pool();
    frames(2000);
    EXPECT_EQ(state_path(), rows);
    EXPECT_EQ(count_created(v::initEndingCreditsBraskoSnowmanEntrance), 0);
    EXPECT_EQ(count_created(v::initEndingCreditsBraskoBigBurst), 0);
    EXPECT_EQ(actor_stores.size(), 7u);
}

} // namespace
