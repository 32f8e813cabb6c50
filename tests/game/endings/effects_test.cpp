// The ending's effects frame by frame on the real scheduler: lifetimes and
// frame steps, positions, the cues they read and store, the big burst's
// display-list words, and spawns into a full pool.
#include <gtest/gtest.h>

#include "ending_fixture.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;

class EffectsTest : public EndingTest {
protected:
    // The sprite numbers drawn in each frame until the effect is gone (at
    // most `limit` frames, the init frame included).
    std::vector<std::vector<uint32_t>> run_until_gone(GameAddr node, int limit) {
        std::vector<std::vector<uint32_t>> out;
        for (int i = 0; i < limit && alive(node); i++) {
            frame();
            std::vector<uint32_t> s;
            for (const Sprite& sp : sprites) s.push_back(sp.index);
            out.push_back(s);
        }
        return out;
    }
    GameAddr spawn_small_burst(int32_t x, int32_t y) {
        call(spawnEndingCreditsSmallBurst, x, y);
        return rdram.r32(en::lastSpawnedTask.address());
    }
};

// The counter is compared after its increment: the first frame shows one
// game frame less than the step. The init frame draws nothing and the
// ending update draws nothing.
TEST_F(EffectsTest, LifetimesAndFrameSteps) {
    struct Case {
        const char* name;
        uint32_t init;
        uint32_t first_sprite, step, frame_count;
        size_t gone_in_update;
    } cases[] = {
        {"vanish poof", v::initEndingCreditsCharacterVanishPoof, 50, 3, 3, 9},
        {"small burst", v::initEndingCreditsSmallBurst, 20, 2, 5, 10},
        {"rising star", v::initEndingCreditsKorvelRisingStar, 9, 3, 6, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameAddr node = create(c.init);
        auto drawn = run_until_gone(node, 100);
        std::vector<std::vector<uint32_t>> expected = {{}}; // the init frame
        for (uint32_t f = 0; f < c.frame_count; f++)
            for (uint32_t k = 0; k < (f == 0 ? c.step - 1 : c.step); k++) expected.push_back({c.first_sprite + f});
        expected.push_back({}); // the update that ends it
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(drawn.size() - 1, c.gone_in_update);
        EXPECT_FALSE(alive(node));
    }
}

TEST_F(EffectsTest, RisingStarMovesUntilItEnds) {
    GameAddr node = create(v::initEndingCreditsKorvelRisingStar);
    frame(); // init
    Sprite last{};
    for (int u = 1; u <= 17; u++) {
        frame();
        ASSERT_EQ(sprites.size(), 1u) << u;
        last = sprites[0];
    }
    EXPECT_EQ(last, (Sprite{76, -73, effect_sheet, 14, 32, 32, 0}));
    frame();
    EXPECT_TRUE(sprites.empty());
    EXPECT_FALSE(alive(node));
}

TEST_F(EffectsTest, SpeedLinesMoveAtThirtyAndSixtyOnly) {
    GameAddr node = create(v::initEndingCreditsPimraSpeedLines);
    frame();
    std::vector<std::pair<int, Sprite>> changes;
    Sprite prev{};
    for (int u = 1; u <= 104; u++) {
        frame();
        ASSERT_EQ(sprites.size(), 1u) << u;
        if (u == 1 || !(sprites[0] == prev)) changes.push_back({u, sprites[0]});
        prev = sprites[0];
    }
    std::vector<std::pair<int, Sprite>> expected = {{1, {-48, -93, effect_sheet, 15, 32, 32, 0}},
                                                    {30, {-40, -86, effect_sheet, 15, 32, 32, 0}},
                                                    {60, {-56, -90, effect_sheet, 15, 32, 32, 0}}};
    EXPECT_EQ(changes, expected);
    frame();
    EXPECT_TRUE(sprites.empty());
    EXPECT_FALSE(alive(node));
}

TEST_F(EffectsTest, SnowmanStopsAtEighteenAndLeavesAtPhaseFour) {
    // The frame table: sprite = entry + 25.
    for (uint32_t k = 0; k < 4; k++) rdram.w16(en::snowman_frames + 2 * k, (uint16_t)(10 * k + 1));
    GameAddr node = create(v::initEndingCreditsBraskoSnowmanEntrance);
    frame();
    std::vector<int32_t> xs;
    std::vector<uint32_t> indices;
    for (int u = 1; u <= 200; u++) {
        frame();
        ASSERT_EQ(sprites.size(), 1u);
        xs.push_back(sprites[0].x);
        indices.push_back(sprites[0].index);
        EXPECT_EQ(sprites[0].y, -97);
    }
    EXPECT_EQ(xs[0], -166);
    EXPECT_EQ(xs[183], 17);
    EXPECT_EQ(xs[184], 18); // the 185th update
    EXPECT_EQ(xs[199], 18);
    // Frames every 7 updates, wrapping after four.
    EXPECT_EQ(indices[5], 26u);
    EXPECT_EQ(indices[6], 36u);
    EXPECT_EQ(indices[6 + 21], 26u);
    set_phase(4);
    frame();
    EXPECT_TRUE(sprites.empty());
    EXPECT_FALSE(alive(node));
}

TEST_F(EffectsTest, RunDustFollowsPimraUntilPhase12) {
    for (uint32_t k = 0; k < 4; k++) rdram.w16(en::run_dust_frames + 2 * k, (uint16_t)k);
    place_model(en::model::pimra, 10 * 0x24000, -20 * 0x24000);
    GameAddr node = create(v::initEndingCreditsPimraRunDust);
    frames(2);
    EXPECT_EQ(sprites, (std::vector<Sprite>{{10 - 14, 20 - 80, effect_sheet, 6, 32, 32, 0}}));
    set_phase(0x12);
    frame();
    EXPECT_TRUE(sprites.empty());
    EXPECT_FALSE(alive(node));
}

// Screen x = world x / 0x24000 and y = -(world y / 0x24000), both truncated
// toward zero; the effect reads the model's last transform and adds its offsets.
TEST_F(EffectsTest, FollowedPositionTruncatesTowardZeroAndStaysWithTheLastTransform) {
    place_model(en::model::wuldo, -0x24001, 0x47FFF);
    call(spawnEndingCreditsCharacterVanishPoof, 5, -7, (int32_t)en::model::wuldo, 1);
    GameAddr node = rdram.r32(en::lastSpawnedTask.address());
    frames(2);
    EXPECT_EQ(sprites, (std::vector<Sprite>{{-1 + 5, -1 - 7, effect_sheet, 50, 32, 32, 1}}));
    place_model(en::model::wuldo, 3 * 0x24000, -2 * 0x24000);
    frame();
    EXPECT_EQ(sprites.at(0).x, 3 + 5);
    EXPECT_EQ(sprites.at(0).y, 2 - 7);
    frame(); // the character is not drawn: the transform stays, and so does the poof
    EXPECT_EQ(sprites.at(0).x, 3 + 5);
    EXPECT_EQ(sprites.at(0).y, 2 - 7);
    EXPECT_EQ(rdram.r16(node, drimzel::callback_tasks::task::priority), 99);
}

TEST_F(EffectsTest, LoopingSparkleWrapsUnmirroredUntilPhase2F) {
    call(spawnEndingCreditsCharacterLoopingSparkle, 0, 0, (int32_t)en::model::korvel);
    GameAddr node = rdram.r32(en::lastSpawnedTask.address());
    EXPECT_EQ(rdram.r16(node, drimzel::callback_tasks::task::priority), 99);
    auto drawn = run_until_gone(node, 40);
    // Frames 16..19 every 8 updates (the first 7), then 16 again.
    EXPECT_EQ(drawn[7].at(0), 16u);
    EXPECT_EQ(drawn[8].at(0), 17u);
    EXPECT_EQ(drawn[31].at(0), 19u);
    EXPECT_EQ(drawn[32].at(0), 16u);
    set_phase(0x2F);
    frame();
    EXPECT_TRUE(sprites.empty());
    EXPECT_FALSE(alive(node));
}

// A test actor created before the aura sets its character's flag: the aura
// sees it in the same frame and is gone without a draw.
void set_aura_flag_at_frame_5(uint8_t* rdram, recomp_context* ctx) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    uint16_t n = (uint16_t)(recomp::get(rdram, node, en::ending_actor::frame_counter) + 1);
    recomp::set(rdram, node, en::ending_actor::frame_counter, n);
    if (n == 5) recomp::set(rdram, en::auraOffFlags[en::model::brasko], 1);
}
constexpr GameAddr aura_flag_setter = 0x80E80000u;

TEST_F(EffectsTest, AuraEndsInTheFrameItsCharacterSetsTheFlag) {
    testkit::register_function(aura_flag_setter, set_aura_flag_at_frame_5);
    create(aura_flag_setter);
    call(spawnEndingCreditsCharacterAura, 0, 0, (int32_t)en::model::brasko, 1);
    GameAddr aura = rdram.r32(en::lastSpawnedTask.address());
    call(spawnEndingCreditsCharacterAura, 0, 0, (int32_t)en::model::korvel, 0);
    GameAddr other = rdram.r32(en::lastSpawnedTask.address());
    frames(4);
    EXPECT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[0].index, 32u);
    frame();
    ASSERT_EQ(sprites.size(), 1u); // only the other character's
    EXPECT_EQ(sprites[0].mirror, 0u);
    EXPECT_FALSE(alive(aura));
    EXPECT_TRUE(alive(other));
}

// The phase-advance sparkle stores 3 at its end whatever the phase is.
TEST_F(EffectsTest, PhaseAdvanceSparkleStoresThreeWhateverThePhase) {
    for (uint16_t start : {0x02, 0x3F}) {
        SCOPED_TRACE(start);
        set_phase(start);
        call(spawnEndingCreditsPhaseAdvanceSparkle, 12, -34);
        GameAddr node = rdram.r32(en::lastSpawnedTask.address());
        auto drawn = run_until_gone(node, 40);
        std::vector<std::vector<uint32_t>> expected = {{}, {1}, {2}, {3}, {4}, {5}};
        for (int k = 0; k < 14; k++) expected.push_back({5});
        expected.push_back({});
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(phase(), 3);
    }
}

// The delayed sparkle holds its last frame 18 frames (180 with the flag),
// then turns phase 3 into 4 and leaves any other phase alone.
TEST_F(EffectsTest, DelayedSparkleHoldsAndAdvancesOnlyFromThree) {
    struct Case {
        int32_t long_hold;
        uint16_t phase_before, phase_after;
        size_t hold;
    } cases[] = {{0, 3, 4, 18}, {1, 3, 4, 180}, {0, 5, 5, 18}, {7, 2, 2, 180}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.long_hold << " " << c.phase_before);
        set_phase(c.phase_before);
        call(spawnEndingCreditsDelayedSparkle, 0, 0, c.long_hold);
        GameAddr node = rdram.r32(en::lastSpawnedTask.address());
        auto drawn = run_until_gone(node, 400);
        // init, 28 once, 29 and 30 twice, then 31 held until the hold runs out.
        std::vector<std::vector<uint32_t>> expected = {{}, {28}, {29}, {29}, {30}, {30}};
        for (size_t k = 0; k < c.hold; k++) expected.push_back({31});
        expected.push_back({});
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(phase(), c.phase_after);
    }
}

TEST_F(EffectsTest, IdleSparkleLoopsUntilPhase7) {
    GameAddr node = create(v::initEndingCreditsIdleSparkle);
    auto drawn = run_until_gone(node, 30);
    ASSERT_EQ(drawn.size(), 30u);
    EXPECT_EQ(drawn[3], std::vector<uint32_t>{32});
    EXPECT_EQ(drawn[4], std::vector<uint32_t>{33});
    EXPECT_EQ(drawn[20], std::vector<uint32_t>{32}); // after frame 36
    set_phase(7);
    frame();
    EXPECT_FALSE(alive(node));
}

// The big burst: the translucent state words, the previous frame's image,
// the game's display list, the current image and the emblem.
TEST_F(EffectsTest, BigBurstStagesWordsAndSprites) {
    GameAddr node = create(v::initEndingCreditsBraskoBigBurst);
    frame();
    EXPECT_TRUE(drawn_words().empty());
    std::vector<uint32_t> frame_sequence;
    for (int u = 1; u < 100 && alive(node); u++) {
        frame();
        if (!alive(node)) {
            EXPECT_TRUE(sprites.empty());
            EXPECT_EQ(u, 63);
            break;
        }
        ASSERT_FALSE(sprites.empty());
        uint32_t f = sprites.size() == 3 ? sprites[0].index - 36 : (sprites[0].index == 37 ? 0 : 12);
        frame_sequence.push_back(f);
        std::vector<Sprite> expected;
        if (f != 0) expected.push_back({-78, -108, effect_sheet, 36 + f, 48, 32, 0});
        if (f < 12) expected.push_back({-78, -108, effect_sheet, 37 + f, 48, 32, 0});
        expected.push_back({-61, -99, effect_sheet, 49, 32, 32, 0});
        EXPECT_EQ(sprites, expected) << "update " << u;
        auto words = drawn_words();
        ASSERT_EQ(words.size(), 5u);
        EXPECT_EQ(words[0], std::make_pair(0xE7000000u, 0u));
        EXPECT_EQ(words[1], std::make_pair(0xFC119623u, 0xFF2FFFFFu));
        EXPECT_EQ(words[2], std::make_pair(0xB900031Du, 0x00504240u));
        EXPECT_EQ(words[3], std::make_pair(0xFA000000u, 0xFFFFFFA0u));
        EXPECT_EQ(words[4], std::make_pair(0x06000000u, 0x800DEFF8u));
    }
    // Frame 0 twice, 1..3 three times each, 4..7 three times over, 8..12.
    std::vector<uint32_t> expected = {0, 0};
    auto hold = [&](uint32_t f) { expected.insert(expected.end(), 3, f); };
    for (uint32_t f = 1; f <= 3; f++) hold(f);
    for (int loop = 0; loop < 3; loop++)
        for (uint32_t f = 4; f <= 7; f++) hold(f);
    for (uint32_t f = 8; f <= 12; f++) hold(f);
    EXPECT_EQ(frame_sequence, expected);
}

// With no node left, a spawn writes through nothing and keeps 0 as the newest task.
TEST_F(EffectsTest, SpawnsIntoAFullPoolCreateNothing) {
    std::vector<GameAddr> taken;
    for (GameAddr n; (n = create(v::initEndingCreditsIdleSparkle)) != 0;) taken.push_back(n);
    ASSERT_FALSE(taken.empty());
    rdram.w32(en::lastSpawnedTask.address(), 0x12345678u);
    call(spawnEndingCreditsCharacterVanishPoof, 1, 2, 0, 1);
    EXPECT_EQ(rdram.r32(en::lastSpawnedTask.address()), 0u);
    call(spawnEndingCreditsCharacterLoopingSparkle, 1, 2, 0);
    call(spawnEndingCreditsSmallBurst, 1, 2);
    call(spawnEndingCreditsCharacterAura, 1, 2, 0, 1);
    call(spawnEndingCreditsPhaseAdvanceSparkle, 1, 2);
    call(spawnEndingCreditsDelayedSparkle, 1, 2, 1);
    EXPECT_EQ(rdram.r32(en::lastSpawnedTask.address()), 0u);
    EXPECT_EQ(rdram.r16(drimzel::callback_tasks::free_count.address()), 216u - taken.size());
    expect_stack_balanced();
}

TEST_F(EffectsTest, SpawnArgumentsAreTheLowBitsOfEachWord) {
    call(spawnEndingCreditsSmallBurst, 0x12340005, (int32_t)0xFFFFFFF0u);
    GameAddr node = rdram.r32(en::lastSpawnedTask.address());
    frames(2);
    EXPECT_EQ(sprites, (std::vector<Sprite>{{5, -16, effect_sheet, 20, 32, 32, 0}}));
    EXPECT_EQ(rdram.r16(node, drimzel::callback_tasks::task::priority), 100);
}

} // namespace
