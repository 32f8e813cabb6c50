// The sparks of a scraping board edge: the course's effect types, when a
// burst starts and which frame sequence it takes, where its two sparks
// sit, and the renderer that empties the four spark lists before the
// bursts refill them and draws each list in one batch, word for word.
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "motion_effects_fixture.hpp"

namespace itemtest {
namespace {

using burst = items::spark_burst;
using element = items::spark_element;

constexpr Vec3 base = {0x1000000, 0x40000, -0x2000000};

class SparkBurstsTest : public MotionEffectsTest {
protected:
    void SetUp() override {
        MotionEffectsTest::SetUp();
        // Three sequences of distinct vertex indices.
        const uint8_t sequences[3][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};
        const GameAddr at[3] = {items::spark_slow_sequence, items::spark_medium_sequence, items::spark_fast_sequence};
        for (int s = 0; s < 3; s++)
            for (uint32_t k = 0; k < 4; k++) rdram.w8(at[s] + k, sequences[s][k]);
        viewports(1);
        eye_near(0, base);
    }

    // A burst from an edge of `span` whose midpoint moved by `move` since
    // the previous racer update, on `surface`.
    void scrape(const Vec3& start, const Vec3& span, const Vec3& move, int16_t surface = 0) {
        const Vec3 end = {start[0] + span[0], start[1] + span[1], start[2] + span[2]};
        const Vec3 previous_start = {start[0] - move[0], start[1] - move[1], start[2] - move[2]};
        const Vec3 previous_end = {end[0] - move[0], end[1] - move[1], end[2] - move[2]};
        call(spawnRaceItemTrackSparkBurst, point(0, end), point(1, start), point(2, previous_end),
             point(3, previous_start), surface);
        expect_stack_balanced();
    }
    GameAddr renderer() {
        const GameAddr node = (GameAddr)call(createCallbackTask, items::vram::initRaceItemTextureEffects,
                                             items::spark_renderer::category, items::spark_renderer::priority);
        EXPECT_NE(node, 0u);
        return node;
    }
    // The bursts in the order the task list runs them.
    std::vector<GameAddr> bursts() const {
        std::vector<GameAddr> out;
        for (GameAddr t : task_list())
            if (rdram.r32(t, ctask::function) == items::vram::updateRaceItemSparkBurst ||
                rdram.r32(t, ctask::function) == items::vram::initRaceItemSparkBurst)
                out.push_back(t);
        return out;
    }
    static GameAddr quad_of(uint32_t vertex) { return items::spark_vertex_strip + 16 * vertex; }
    // The geometry of each spark of the bursts in list order: the burst run
    // last comes first, its spark 1 before its spark 0.
    Commands sparks_of(std::initializer_list<GameAddr> in_run_order, uint32_t vertex, uint32_t viewport) const {
        Commands out;
        std::vector<GameAddr> order(in_run_order);
        for (auto b = order.rbegin(); b != order.rend(); ++b)
            for (int s = 1; s >= 0; s--) {
                const GameAddr e = burst::elements[(uint32_t)s].address(*b);
                const Commands g =
                    quad_geometry(rdram.r32(e, element::matrix), camera_facing(viewport), quad_of(vertex));
                out.insert(out.end(), g.begin(), g.end());
            }
        return out;
    }
    Commands type_load(uint32_t t) const {
        return sprite_load(effect_image(type_sprite(t)), effect_palette(type_sprite(t)), 16);
    }
    static Commands framed(std::initializer_list<Commands> inside) {
        Commands out = call_list(items::projectile_render_list);
        for (const Commands& c : inside) out.insert(out.end(), c.begin(), c.end());
        const Commands closing = call_list(items::projectile_closing_list);
        out.insert(out.end(), closing.begin(), closing.end());
        return out;
    }
    // The renderer's part of a decoded frame: from its opening call to its
    // closing call, in each viewport.
    static std::vector<Lines> renderer_runs(const Lines& dl) {
        std::vector<Lines> out;
        const std::string open = lines(call_list(items::projectile_render_list))[0];
        const std::string close = lines(call_list(items::projectile_closing_list))[0];
        for (size_t i = 0; i < dl.size(); i++) {
            if (dl[i] != open) continue;
            size_t j = i;
            while (j < dl.size() && dl[j] != close) j++;
            out.emplace_back(dl.begin() + (long)i, dl.begin() + (long)std::min(j + 1, dl.size()));
            i = j;
        }
        return out;
    }
};

enum class Seq { none, slow, medium, fast };

// How far the edge's midpoint moved, along an axis or diagonally, chooses
// no burst (under 1.0 unit), the slow (under 6.0), medium (under 10.0) or
// fast sequence. The squares need 64 bits from 2^16 on.
TEST_F(SparkBurstsTest, TheMidpointsMoveChoosesTheSequence) {
    struct Case {
        const char* name;
        Vec3 move;
        Seq expected;
    };
    const Case cases[] = {
        {"still", {0, 0, 0}, Seq::none},
        {"0.99 along x", {64881, 0, 0}, Seq::none},
        {"1.0 along x", {0x10000, 0, 0}, Seq::slow},
        {"1.0 back along z", {0, 0, -0x10000}, Seq::slow},
        {"5.9 along y", {0, 386662, 0}, Seq::slow},
        {"just under 6.0", {0x5FFFF, 0, 0}, Seq::slow},
        {"6.0 along x", {0x60000, 0, 0}, Seq::medium},
        {"6.0 back along x", {-0x60000, 0, 0}, Seq::medium},
        {"9.9 along z", {0, 0, 648806}, Seq::medium},
        {"just under 10.0", {0, 0x9FFFF, 0}, Seq::medium},
        {"10.0 along z", {0, 0, 0xA0000}, Seq::fast},
        {"0.99 diagonally", {37400, 37400, 37400}, Seq::none},
        {"just over 1.0 diagonally", {39322, 52429, 0}, Seq::slow},
        {"5.9 diagonally", {223000, 223000, 223000}, Seq::slow},
        {"6.0 diagonally", {0x20000, -0x40000, 0x40000}, Seq::medium},
        {"9.9 diagonally", {374000, 374000, 374000}, Seq::medium},
        {"10.0 diagonally", {0x60000, 0, -0x80000}, Seq::fast},
        {"a long way", {0x4000000, 0x4000000, 0}, Seq::fast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(initCallbackTaskScheduler, race_task_quotas);
        random_draws = 0;
        scrape(base, {0x20000, 0, 0x10000}, c.move);
        const std::vector<GameAddr> b = bursts();
        if (c.expected == Seq::none) {
            EXPECT_TRUE(b.empty());
            EXPECT_EQ(random_draws, 0);
            continue;
        }
        ASSERT_EQ(b.size(), 1u);
        const GameAddr expected = c.expected == Seq::slow     ? items::spark_slow_sequence
                                  : c.expected == Seq::medium ? items::spark_medium_sequence
                                                              : items::spark_fast_sequence;
        EXPECT_EQ(rdram.r32(b[0], burst::sequence), expected);
        EXPECT_EQ(random_draws, 2);
        EXPECT_EQ(rdram.r16(b[0], ctask::category), burst::category);
        EXPECT_EQ(rdram.r16(b[0], ctask::priority), burst::priority);
    }
}

// The midpoints halve each span truncating toward zero: a span of -3 from
// x + 1 puts the midpoint at x, exactly 1.0 from the previous one (halving
// by a shift would put it 1/65536 short, and no burst).
TEST_F(SparkBurstsTest, MidpointsTruncateTowardZero) {
    const Vec3 previous_start = {0, 0, 0}, previous_end = {0, 0, 0};
    const Vec3 start = {0x10001, 0, 0}, end = {0x10001 - 3, 0, 0};
    call(spawnRaceItemTrackSparkBurst, point(0, end), point(1, start), point(2, previous_end), point(3, previous_start),
         (int16_t)0);
    EXPECT_EQ(bursts().size(), 1u);
}

// The effect type is the current course's byte for the surface, which
// travels fifth, in the stack slot at sp+16; type 4 gives no burst and
// draws no random number; the burst's user id is the type.
TEST_F(SparkBurstsTest, TheSurfaceTypeFromTheStackChoosesTheEffectType) {
    effect_type(7, 2);
    effect_type(8, 4);
    effect_type(9, 6);
    // Another course's table says otherwise.
    rdram.w32(items::course_effect_type_tables + 4 * (course + 1), effect_type_table + 0x100);
    for (uint32_t s = 0; s < 16; s++) rdram.w8(effect_type_table + 0x100 + s, 4);
    const std::pair<int16_t, int> cases[] = {{7, 2}, {8, -1}, {9, 6}, {3, 0}};
    for (const auto& [surface, type] : cases) {
        SCOPED_TRACE(surface);
        EXPECT_EQ(call(getRaceItemEffectType, surface), type < 0 ? 4 : type);
        call(initCallbackTaskScheduler, race_task_quotas);
        random_draws = 0;
        scrape(base, {0x20000, 0, 0}, {0x20000, 0, 0}, surface);
        const std::vector<GameAddr> b = bursts();
        if (type < 0) {
            EXPECT_TRUE(b.empty());
            EXPECT_EQ(random_draws, 0);
            continue;
        }
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(rdram.r16(b[0], ctask::user_id), type);
    }
}

// Mended: a course without an effect-type table (its word 0, as on a
// cartridge whose course data is missing) throws no effects, where the game
// read its table at game address 0; a course id past the ten courses reads
// course 0's table. Each is reported once, however often it is met.
TEST_F(SparkBurstsTest, ACourseWithoutATableThrowsNoEffects) {
    effect_type(7, 2);
    rdram.w32(items::course_effect_type_tables + 4 * (course + 1), 0);
    rdram.w32(items::course_effect_type_tables, effect_type_table);
    drimzel::log::Capture log;
    const std::pair<int16_t, int> cases[] = {{(int16_t)(course + 1), 4}, {10, 2}, {-1, 2}};
    for (int frame_n = 0; frame_n < 2; frame_n++) {
        for (const auto& [id, type] : cases) {
            SCOPED_TRACE(testing::Message() << "course id " << id << ", frame " << frame_n);
            rdram.w16(race::course_id, (uint16_t)id);
            EXPECT_EQ(call(getRaceItemEffectType, 7), type);
            call(initCallbackTaskScheduler, race_task_quotas);
            scrape(base, {0x20000, 0, 0}, {0x20000, 0, 0}, 7);
            EXPECT_EQ(bursts().size(), type == 4 ? 0u : 1u);
        }
    }
    std::vector<std::string> lines;
    for (const auto& l : log.lines()) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[WARN] getRaceItemEffectType: course 4 has no entry in the table at 0x800D46D0 of the "
                         "cartridge's data; nothing is read from it (reported once)",
                         "[WARN] getRaceItemEffectType: course index 0xA from the cartridge's data is past its 10 "
                         "entries; course 0 stands in (reported once)"}));
}

// Each spark sits at start + span × (r and 15) / 15 on every axis: the
// product in 32 bits, the quotient truncated toward zero.
TEST_F(SparkBurstsTest, SparksSitAtOneOfSixteenPointsOfTheEdge) {
    struct Case {
        const char* name;
        Vec3 span;
        uint8_t r0, r1;
        Vec3 offset0, offset1;
    };
    const Case cases[] = {
        {"the ends", {0x30000, -0x30000, 0x1E0000}, 0, 0x3F, {0, 0, 0}, {0x30000, -0x30000, 0x1E0000}},
        {"negative spans truncate up", {-0x10000, 0x10000, 0}, 7, 0xF8, {-30583, 30583, 0}, {-34952, 34952, 0}},
        // 0x10000000 x 8 is 2^31, negative in 32 bits.
        {"a product past 32 bits", {0x10000000, 0, 0}, 8, 1, {-143165576, 0, 0}, {17895697, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(initCallbackTaskScheduler, race_task_quotas);
        randoms = {c.r0, c.r1};
        scrape(base, c.span, {0x20000, 0, 0});
        const std::vector<GameAddr> b = bursts();
        ASSERT_EQ(b.size(), 1u);
        for (uint32_t k = 0; k < 3; k++) {
            EXPECT_EQ(rdram.s32(b[0], burst::sparks[k]), (int32_t)((uint32_t)base[k] + (uint32_t)c.offset0[k])) << k;
            EXPECT_EQ(rdram.s32(b[0], burst::sparks[3 + k]), (int32_t)((uint32_t)base[k] + (uint32_t)c.offset1[k]))
                << k;
        }
    }
}

// In every frame the renderer's update empties the lists before the bursts
// relink their sparks: each live spark is drawn once a frame with its
// frame's quad, nothing stays from the frame before, and a burst is gone
// after four drawn frames. The texture loads once per non-empty list, also
// for a list whose sparks are all culled; the framing lists come always.
TEST_F(SparkBurstsTest, OneFrameOfTheRendererAndTheBursts) {
    effect_type(1, 2);
    effect_type(2, 3);
    effect_type(3, 6); // drawn in list 0 with type 0's sprite
    renderer();
    const Lines first = frame();
    EXPECT_EQ(renderer_runs(first), std::vector<Lines>{lines(framed({}))});

    const Vec3 far = {base[0] + 4000 * 0x10000, base[1], base[2]};
    scrape(base, {0x20000, 0, 0}, {0x20000, 0, 0}, 0);
    scrape({base[0], base[1], base[2] + 0x50000}, {0x20000, 0, 0}, {0x20000, 0, 0}, 1);
    scrape(far, {0x20000, 0, 0}, {0x20000, 0, 0}, 2);
    scrape({base[0] - 0x50000, base[1], base[2]}, {0, 0x20000, 0}, {0x20000, 0, 0}, 3);
    const std::vector<GameAddr> b = bursts();
    ASSERT_EQ(b.size(), 4u);
    std::map<uint16_t, GameAddr> by_type;
    for (GameAddr node : b) by_type[rdram.r16(node, ctask::user_id)] = node;
    // List 0 holds the type 0 and type 6 bursts in the order they run.
    std::vector<GameAddr> list0;
    for (GameAddr node : b)
        if (rdram.r16(node, ctask::user_id) == 0 || rdram.r16(node, ctask::user_id) == 6) list0.push_back(node);
    ASSERT_EQ(list0.size(), 2u);

    for (uint32_t f = 1; f <= 4; f++) {
        SCOPED_TRACE(f);
        const Lines dl = frame();
        // Built once each, in this frame, for the three sparks' bursts seen.
        EXPECT_EQ(built.size(), 6u);
        for (GameAddr node : {by_type[0], by_type[2], by_type[6]})
            for (uint32_t s = 0; s < 2; s++) {
                const GameAddr m = rdram.r32(burst::elements[s].address(node), element::matrix);
                for (int c = 0; c < 3; c++)
                    EXPECT_EQ(matrix_element(rdram, m, 3, c), rdram.s32(node, burst::sparks[3 * s + (uint32_t)c]));
            }
        const Commands expected = framed({type_load(0), sparks_of({list0[0], list0[1]}, f - 1, 0), type_load(2),
                                          sparks_of({by_type[2]}, f - 1, 0), type_load(3)});
        EXPECT_EQ(renderer_runs(dl), std::vector<Lines>{lines(expected)});
    }
    EXPECT_EQ(renderer_runs(frame()), std::vector<Lines>{lines(framed({}))});
    EXPECT_TRUE(bursts().empty());
    for (uint32_t t = 0; t < 4; t++) EXPECT_EQ(rdram.r32(items::spark_lists[t].address()), 0u);
}

// The sprites of the four types are those of the effect-type table, taken
// from the effect sheet when the renderer starts.
TEST_F(SparkBurstsTest, TheRendererTakesEachTypesSprite) {
    const GameAddr node = renderer();
    frame();
    for (uint32_t t = 0; t < 4; t++) {
        EXPECT_EQ(rdram.r32(node, items::spark_renderer::images[t]), effect_image(type_sprite(t)));
        EXPECT_EQ(rdram.r32(node, items::spark_renderer::palettes[t]), effect_palette(type_sprite(t)));
    }
}

// With two viewports seeing the sparks, each loads the texture and draws
// them; the matrices come from the first viewport's pass only. A burst
// spawned during a pause shows its first frame until the pause ends, and
// the lists are still rebuilt from empty every paused frame.
TEST_F(SparkBurstsTest, TwoViewportsAndAPause) {
    viewports(2);
    eye_near(0, base);
    eye_near(1, base);
    renderer();
    frame();
    pause(true);
    scrape(base, {0x20000, 0, 0}, {0x70000, 0, 0});
    const GameAddr node = bursts().at(0);
    for (int f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        const Lines dl = frame();
        ASSERT_EQ(built.size(), 2u);
        EXPECT_EQ(built[0].viewport, 0);
        EXPECT_EQ(built[1].viewport, 0);
        EXPECT_EQ(renderer_runs(dl), (std::vector<Lines>{lines(framed({type_load(0), sparks_of({node}, 4, 0)})),
                                                         lines(framed({type_load(0), sparks_of({node}, 4, 1)}))}));
    }
    pause(false);
    for (uint32_t f = 2; f <= 4; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(renderer_runs(frame())[0], lines(framed({type_load(0), sparks_of({node}, 4 + f - 1, 0)})));
    }
    EXPECT_EQ(renderer_runs(frame())[0], lines(framed({})));
}

// A spark the first viewport culls has its matrix built in the pass of the
// viewport that sees it; with the frame matrix scratch full no spark is
// drawn, though its list's texture still loads.
TEST_F(SparkBurstsTest, MatricesInTheFirstPassThatSeesTheSpark) {
    viewports(2);
    eye_far(0, base);
    eye_near(1, base);
    renderer();
    frame();
    scrape(base, {0x20000, 0, 0}, {0x20000, 0, 0});
    const GameAddr node = bursts().at(0);
    Lines dl = frame();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].viewport, 1);
    EXPECT_EQ(built[1].viewport, 1);
    EXPECT_EQ(renderer_runs(dl), (std::vector<Lines>{lines(framed({type_load(0)})),
                                                     lines(framed({type_load(0), sparks_of({node}, 0, 1)}))}));
    testkit::fake(allocFixedTransformMatrix, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
    dl = frame();
    EXPECT_EQ(renderer_runs(dl), (std::vector<Lines>{lines(framed({type_load(0)})), lines(framed({type_load(0)}))}));
}

// With no node free the scrape shows nothing and draws no random number.
TEST_F(SparkBurstsTest, NoFreeNodeNoBurst) {
    while (call(createCallbackTask, items::vram::updateRaceItemSparkBurst, burst::category, 1) != 0) {}
    const size_t before = task_list().size();
    scrape(base, {0x20000, 0, 0}, {0x20000, 0, 0});
    EXPECT_EQ(task_list().size(), before);
    EXPECT_EQ(random_draws, 0);
}

// The states and draws stored in tasks and render requests sit where the
// build placed their functions.
TEST_F(SparkBurstsTest, StoredAddressesAreTheFunctions) {
    namespace v = items::vram;
    expect_at_their_addresses({
        {"initRaceItemSparkBurst", v::initRaceItemSparkBurst},
        {"updateRaceItemSparkBurst", v::updateRaceItemSparkBurst},
        {"initRaceItemTextureEffects", v::initRaceItemTextureEffects},
        {"updateRaceItemTextureEffects", v::updateRaceItemTextureEffects},
        {"renderRaceItemTextureEffects", v::renderRaceItemTextureEffects},
        {"initRaceItemBreakParticle", v::initRaceItemBreakParticle},
        {"updateRaceItemBreakParticle", v::updateRaceItemBreakParticle},
        {"renderRaceItemBreakParticle", v::renderRaceItemBreakParticle},
        {"initRacePlayerRecoverySparkle", drimzel::racers::reaction_entry::initRacePlayerRecoverySparkle},
        {"updateRacePlayerRecoverySparkle", v::updateRacePlayerRecoverySparkle},
        {"renderRacePlayerRecoverySparkle", v::renderRacePlayerRecoverySparkle},
        {"spawnRaceUiSparkle", v::spawnRaceUiSparkle},
        {"initRaceUiSparkle", v::initRaceUiSparkle},
        {"updateRaceUiSparkle", v::updateRaceUiSparkle},
        {"renderRaceUiSparkle", v::renderRaceUiSparkle},
        {"initRacePlayerSnowSpray", drimzel::racers::tricks::snow_spray},
        {"updateRacePlayerSnowSpray", v::updateRacePlayerSnowSpray},
        {"renderRacePlayerSnowSpray", v::renderRacePlayerSnowSpray},
        {"initRacePlayerLandingSnowSpray", drimzel::racers::tricks::landing_spray},
        {"updateRacePlayerLandingSnowSpray", v::updateRacePlayerLandingSnowSpray},
        {"renderRacePlayerLandingSnowSpray", v::renderRacePlayerLandingSnowSpray},
        {"initRaceUiStunOrbitingIcon", v::initRaceUiStunOrbitingIcon},
        {"updateRaceUiStunOrbitingIcon", v::updateRaceUiStunOrbitingIcon},
        {"renderRaceUiStunOrbitingIcon", v::renderRaceUiStunOrbitingIcon},
    });
}

} // namespace
} // namespace itemtest
