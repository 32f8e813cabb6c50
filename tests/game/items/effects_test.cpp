// The form every effect actor shares, on probe effects built from the shared
// helpers: the lifetime and the pause for each counter width, culling and
// the one matrix a frame in four viewports, a full matrix scratch, the draw
// order on one queue, an init whose update removes its node, and a probe
// model actor's draw word for word.
#include "drimzel/log.hpp"
#include "effects_fixture.hpp"

namespace itemtest {
namespace {

namespace effect = items::effect;
namespace draw = items::draw;

// A probe's data: position, rebuild flag, matrix, and a counter whose width
// the probe kind chooses.
struct probe : items::effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto rebuild = data_field<uint8_t>(0x10);
    static constexpr auto matrix = data_field<uint32_t>(0x14);
    static constexpr auto counter_s8 = data_field<int8_t>(0x18);
    static constexpr auto counter_u16 = data_field<uint16_t>(0x18);
    static constexpr auto counter_s16 = data_field<int16_t>(0x18);
};
constexpr GameAddr probe_queue = drimzel::render::queue_3d(6);
constexpr int32_t probe_lifetime = 8;

// What a probe's draw saw.
struct Drawn {
    GameAddr node;
    uint8_t viewport;
    int32_t counter;
    GameAddr matrix;
};
std::vector<Drawn>& drawn() {
    static std::vector<Drawn> d;
    return d;
}

// The probe kinds: counter width, start value and first drawn value.
enum Kind { S8, U16, S16, S16_FROM_0 };
constexpr GameAddr probe_init_at(Kind k) { return 0x80EA0000u + 0x40u * (uint32_t)k; }
constexpr GameAddr probe_update_at(Kind k) { return probe_init_at(k) + 0x10; }
constexpr GameAddr probe_render_at(Kind k) { return probe_init_at(k) + 0x20; }

template <Kind K>
auto life() {
    if constexpr (K == S8) return effect::Lifetime<int8_t>{probe::counter_s8, probe_lifetime};
    else if constexpr (K == U16) return effect::Lifetime<uint16_t>{probe::counter_u16, probe_lifetime};
    else if constexpr (K == S16) return effect::Lifetime<int16_t>{probe::counter_s16, probe_lifetime};
    else return effect::Lifetime<int16_t>{probe::counter_s16, probe_lifetime, 1};
}
template <Kind K>
void probe_update(uint8_t* rdram, recomp_context* ctx) {
    effect::update(rdram, ctx, (GameAddr)ctx->r4, life<K>(), probe_queue, probe_render_at(K));
}
template <Kind K>
void probe_init(uint8_t* rdram, recomp_context* ctx) {
    const GameAddr node = (GameAddr)ctx->r4;
    const auto l = life<K>();
    using T = typename decltype(l.counter)::type;
    recomp::set(rdram, node, l.counter, (T)(K == S16_FROM_0 ? 0 : -1)); // 0xFF, 0xFFFF, -1 or 0
    effect::start_with_update(rdram, ctx, node, probe_update<K>, probe_update_at(K));
}
template <Kind K>
void probe_render(uint8_t* rdram, recomp_context* ctx) {
    const GameAddr node = (GameAddr)ctx->r4;
    const GameAddr m = draw::place_sprite(rdram, ctx, node, {probe::position, probe::rebuild, probe::matrix});
    if (m == 0) return;
    drawn().push_back(
        {node, recomp::get(rdram, vds::viewport_index), (int32_t)recomp::get(rdram, node, life<K>().counter), m});
}

// An init whose direct update removes its node and starts another probe,
// which takes the node just freed.
constexpr GameAddr remover_init_at = 0x80EA0200u;
constexpr GameAddr remover_update_at = 0x80EA0210u;
void remover_update(uint8_t* rdram, recomp_context* ctx) {
    const GameAddr node = (GameAddr)ctx->r4;
    recomp::call(rdram, ctx, removeCallbackTask, node);
    effect::spawn(rdram, ctx, probe_init_at(S16), 5, 50);
    effect::report(ctx, true);
}
void remover_init(uint8_t* rdram, recomp_context* ctx) {
    effect::start_with_update(rdram, ctx, (GameAddr)ctx->r4, remover_update, remover_update_at);
}

class EffectFormTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        drawn().clear();
        register_kind<S8>();
        register_kind<U16>();
        register_kind<S16>();
        register_kind<S16_FROM_0>();
        testkit::register_function(remover_init_at, remover_init);
        testkit::register_function(remover_update_at, remover_update);
    }
    template <Kind K>
    void register_kind() {
        testkit::register_function(probe_init_at(K), probe_init<K>);
        testkit::register_function(probe_update_at(K), probe_update<K>);
        testkit::register_function(probe_render_at(K), probe_render<K>);
    }
    GameAddr spawn_probe(Kind k, const Vec3& at, int32_t priority = 50) {
        const GameAddr node = (GameAddr)call(createCallbackTaskPreservingArgs, probe_init_at(k), 5, priority);
        EXPECT_NE(node, 0u);
        testkit::race::write_array(rdram, node, probe::position, at);
        return node;
    }
    // The counters drawn in each frame until the task list is empty (at most
    // `frames` frames).
    std::vector<std::vector<int32_t>> run(int frames) {
        std::vector<std::vector<int32_t>> out;
        for (int f = 0; f < frames && !task_list().empty(); f++) {
            drawn().clear();
            frame();
            std::vector<int32_t> counters;
            for (const Drawn& d : drawn()) counters.push_back(d.counter);
            out.push_back(counters);
        }
        return out;
    }
    static constexpr Vec3 spot = {0x100000, 0x20000, -0x300000};
};

using Frames = std::vector<std::vector<int32_t>>;

// A lifetime of 8 draws the counter values 0..7, the first in the frame the
// effect starts; the ninth update removes it undrawn. Counters that start
// at 0 draw 1..7. The same for each counter width.
TEST_F(EffectFormTest, LifetimeDrawsEachFrameOnceThenEnds) {
    viewports(1);
    eye_near(0, spot);
    const std::pair<Kind, Frames> cases[] = {
        {S8, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
        {U16, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
        {S16, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
        {S16_FROM_0, {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
    };
    const uint16_t free_before = free_nodes();
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(kind);
        spawn_probe(kind, spot);
        EXPECT_EQ(run(20), expected);
        EXPECT_TRUE(task_list().empty());
        EXPECT_EQ(free_nodes(), free_before);
    }
}

// Spawned during a pause, an effect shows its first frame until the pause
// ends and then ages as usual.
TEST_F(EffectFormTest, SpawnedDuringAPauseHoldsItsFirstFrame) {
    viewports(1);
    eye_near(0, spot);
    const std::pair<Kind, Frames> cases[] = {
        {S8, {{0}, {0}, {0}, {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
        {U16, {{0}, {0}, {0}, {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
        {S16, {{0}, {0}, {0}, {0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
        {S16_FROM_0, {{1}, {1}, {1}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {}}},
    };
    for (const auto& [kind, expected] : cases) {
        SCOPED_TRACE(kind);
        pause(true);
        spawn_probe(kind, spot);
        Frames got = run(4);
        pause(false);
        for (const auto& f : run(20)) got.push_back(f);
        EXPECT_EQ(got, expected);
    }
}

// Four viewports, the effect near the cameras of the second and third only:
// nothing in the first (which raises the rebuild flag) or the fourth, one
// matrix built in the second's pass and drawn again in the third's.
TEST_F(EffectFormTest, CulledPerViewportWithOneMatrixAFrame) {
    viewports(4);
    eye_far(0, spot);
    eye_near(1, spot);
    eye_near(2, {spot[0] - 2900 * 0x10000, spot[1], spot[2] + 2900 * 0x10000}); // at the window's corner
    eye_far(3, {spot[0], spot[1], spot[2] - 6000 * 0x10000});
    const GameAddr node = spawn_probe(S16, spot);
    for (int f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        drawn().clear();
        frame();
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0].viewport, 1);
        ASSERT_EQ(drawn().size(), 2u);
        EXPECT_EQ(drawn()[0].viewport, 1);
        EXPECT_EQ(drawn()[1].viewport, 2);
        EXPECT_EQ(drawn()[0].matrix, built[0].matrix);
        EXPECT_EQ(drawn()[1].matrix, built[0].matrix);
        EXPECT_EQ(rdram.r8(node, probe::rebuild), 0);
        // The template's rotation with the effect's position as translation.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(matrix_element(rdram, built[0].matrix, r, c), template_rotation[(size_t)(3 * r + c)] * 16);
        for (int c = 0; c < 3; c++) EXPECT_EQ(matrix_element(rdram, built[0].matrix, 3, c), spot[(size_t)c]);
    }
}

// A frame whose matrix scratch is full: the effect misses that frame in
// every viewport without trying again in the later ones, and is back in
// the next frame.
TEST_F(EffectFormTest, FullMatrixScratchMissesOneFrame) {
    viewports(2);
    eye_near(0, spot);
    eye_near(1, spot);
    const GameAddr node = spawn_probe(S16, spot);
    frame();
    ASSERT_EQ(drawn().size(), 2u);
    drawn().clear();
    call(resetRenderScratchAllocator);
    call(resetRenderCallbackQueues);
    call(selectMenuRenderScratchBuffer, 0);
    built.clear();
    call(updateCallbackTasks);
    ASSERT_NE(call(allocMenuRenderScratch, 0x8000 - 0x20), 0);
    build();
    EXPECT_TRUE(drawn().empty());
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].matrix, 0u);
    EXPECT_EQ(rdram.r32(node, probe::matrix), 0u);
    EXPECT_EQ(rdram.r8(node, probe::rebuild), 0);
    drawn().clear();
    frame();
    EXPECT_EQ(drawn().size(), 2u);
    EXPECT_EQ(built.size(), 1u);
}

// Two effects on one queue are drawn in the reverse order of queueing: the
// one later in the task list (lower priority, or created later among
// equals) first.
TEST_F(EffectFormTest, OneQueueDrawsTheLastQueuedFirst) {
    viewports(1);
    eye_near(0, spot);
    const std::tuple<int32_t, int32_t> cases[] = {{60, 40}, {50, 50}};
    for (const auto& [first_priority, second_priority] : cases) {
        SCOPED_TRACE(testing::Message() << first_priority << " " << second_priority);
        const GameAddr first = spawn_probe(S16, spot, first_priority);
        const GameAddr second = spawn_probe(S16, spot, second_priority);
        ASSERT_EQ(task_list(), (std::vector<GameAddr>{first, second}));
        drawn().clear();
        frame();
        ASSERT_EQ(drawn().size(), 2u);
        EXPECT_EQ(drawn()[0].node, second);
        EXPECT_EQ(drawn()[1].node, first);
        call(removeCallbackTask, first);
        call(removeCallbackTask, second);
    }
}

// An init whose update removed the node leaves it alone: the probe the
// update started took the same node and keeps its own first state.
TEST_F(EffectFormTest, InitLeavesANodeItsUpdateRemoved) {
    const uint16_t free_before = free_nodes();
    const GameAddr node = (GameAddr)call(createCallbackTaskPreservingArgs, remover_init_at, 5, 50);
    ASSERT_NE(node, 0u);
    call(updateCallbackTasks);
    expect_stack_balanced();
    EXPECT_EQ(task_list(), std::vector<GameAddr>{node});
    EXPECT_EQ(rdram.r32(node, ctask::function), probe_init_at(S16));
    EXPECT_EQ(rdram.r16(node, ctask::active), 1);
    EXPECT_EQ(free_nodes(), free_before - 1);
}

// ---- A probe model actor ----

// Data: model transform, rebuild flag, matrix; a second transform and
// matrix for the two-model variant. User id: 0 one model, 1 with alpha, 2
// with a second matrix.
struct model_probe : items::effect_node {
    static constexpr auto transform = data_field<drimzel::fixed::transform>(0x00);
    static constexpr auto matrix = data_field<uint32_t>(0x20);
    static constexpr auto rebuild = data_field<uint8_t>(0x24);
    static constexpr auto alpha = data_field<uint8_t>(0x25);
    static constexpr auto position = data_array<int32_t, 3>(0x28);
    static constexpr auto second_transform = data_field<drimzel::fixed::transform>(0x40);
    static constexpr auto second_matrix = data_field<uint32_t>(0x60);
};
constexpr GameAddr model_update_at = 0x80EA0300u;
constexpr GameAddr model_render_at = 0x80EA0310u;
constexpr uint32_t model_list = 0x02002660u, second_model_list = 0x030023A8u;
int completions = 0;

void model_update(uint8_t* rdram, recomp_context* ctx) {
    effect::queue_draw(rdram, ctx, (GameAddr)ctx->r4, drimzel::render::queue_3d(3), model_render_at);
}
void model_render(uint8_t* rdram, recomp_context* ctx) {
    const GameAddr node = (GameAddr)ctx->r4;
    using tr = drimzel::fixed::transform;
    const uint16_t variant = recomp::get(rdram, node, ctask::user_id);
    const GameAddr m = draw::place_model(
        rdram, ctx, node, model_probe::rebuild, model_probe::transform.address(node), model_probe::matrix, [&] {
            completions++;
            for (uint32_t k = 0; k < 3; k++)
                recomp::set(rdram, model_probe::transform.address(node), tr::t[k],
                            recomp::get(rdram, node, model_probe::position[k]));
            if (variant == 2)
                draw::build_model_matrix(rdram, ctx, node, model_probe::second_transform.address(node),
                                         model_probe::second_matrix);
        });
    if (m == 0) return;
    draw::Model d{.matrix = m, .list = model_list};
    if (variant == 1) d.alpha = recomp::get(rdram, node, model_probe::alpha);
    if (variant == 2) {
        d.second_matrix = recomp::get(rdram, node, model_probe::second_matrix);
        d.second_list = second_model_list;
    }
    draw::append_model(rdram, ctx, d);
}

class ModelActorTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        completions = 0;
        testkit::register_function(model_update_at, model_update);
        testkit::register_function(model_render_at, model_render);
    }
    GameAddr actor(uint16_t variant) {
        const GameAddr node = (GameAddr)call(createCallbackTaskWithUserId, model_update_at, 0, 60, variant);
        EXPECT_NE(node, 0u);
        testkit::race::write_array(rdram, node, model_probe::position, {0x10000, 0x20000, 0x30000});
        rdram.w8(node, model_probe::alpha, 0x9C);
        return node;
    }
    Lines expected(GameAddr node, uint16_t variant) const {
        Commands c = {{0xE7000000, 0},
                      {0xBC000806, models2},
                      {0xBC000C06, models3},
                      {0x01020040, rdram.r32(node, model_probe::matrix)}};
        if (variant == 1) c.push_back({0xFA000000, 0xFFFFFF9C});
        c.push_back({0x06000000, model_list});
        if (variant == 2) {
            c.push_back({0x01020040, rdram.r32(node, model_probe::second_matrix)});
            c.push_back({0x06000000, second_model_list});
        }
        return lines(c);
    }
};

// The model draw word for word in all four viewports, far or near, with the
// matrix built once, in the first pass, after the actor completed its
// transform.
TEST_F(ModelActorTest, DrawnInEveryViewportWithOneMatrix) {
    viewports(4);
    for (uint16_t variant : {0, 1, 2}) {
        SCOPED_TRACE(variant);
        const GameAddr node = actor(variant);
        completions = 0;
        const Lines dl = frame();
        EXPECT_EQ(completions, 1);
        ASSERT_EQ(built.size(), variant == 2 ? 2u : 1u);
        for (const Built& b : built) EXPECT_EQ(b.viewport, 0);
        EXPECT_NE(rdram.r32(node, model_probe::matrix), 0u);
        EXPECT_EQ(rdram.r32(node, model_probe::matrix), built.back().matrix);
        EXPECT_EQ(matrix_element(rdram, built.back().matrix, 3, 1), 0x20000);
        const Lines e = expected(node, variant);
        const std::vector<Lines> runs = runs_from(dl, {e[0], e[1]}, e.size());
        ASSERT_EQ(runs.size(), 4u);
        for (const Lines& run : runs) EXPECT_EQ(run, e);
        call(removeCallbackTask, node);
    }
}

// With the matrix scratch full in the first pass the actor is missing from
// every viewport of that frame and is back in the next.
TEST_F(ModelActorTest, FullMatrixScratchMissesEveryViewportOfTheFrame) {
    viewports(4);
    const GameAddr node = actor(0);
    const Lines prologue_lines = lines({{0xE7000000, 0}, {0xBC000806, models2}});
    call(resetRenderScratchAllocator);
    call(resetRenderCallbackQueues);
    call(selectMenuRenderScratchBuffer, 0);
    call(updateCallbackTasks);
    ASSERT_NE(call(allocMenuRenderScratch, 0x8000 - 0x20), 0);
    EXPECT_TRUE(runs_from(lines(build()), prologue_lines, 2).empty());
    EXPECT_EQ(rdram.r32(node, model_probe::matrix), 0u);
    EXPECT_EQ(runs_from(frame(), prologue_lines, 2).size(), 4u);
}

// Mended: a sprite of an empty slot is image 0 (the game read the table at
// base 0) and a quad with it appends nothing; the slot is reported once for
// any number of sprites.
class EmptySlotTest : public EffectsTest {};
TEST_F(EmptySlotTest, AnEmptySlotsSpriteDrawsNoQuad) {
    rdram.w16(drimzel::assets::slot_address(items::slot::effect_sprites), 0xFFFF);
    constexpr GameAddr dl = 0x80600000u;
    rdram.w32(drimzel::render::display_list_cursor, dl);
    drimzel::log::Capture capture;
    for (uint32_t i = 0; i < 3; i++) {
        const draw::Sprite s = draw::slot_sprite(rdram.get(), &ctx, items::slot::effect_sprites, i);
        EXPECT_EQ(s.image, 0u);
        EXPECT_EQ(s.palette, 0u);
        draw::append_quad(rdram.get(), {.sprite = s, .matrix = 0x80610000u, .vertices = 0x80620000u});
    }
    EXPECT_EQ(rdram.r32(drimzel::render::display_list_cursor), dl);
    // The item sheet's slot still gives its sprites.
    EXPECT_NE(draw::slot_sprite(rdram.get(), &ctx, items::slot::item_sprites, 0).image, 0u);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("asset slot " + std::to_string(items::slot::effect_sprites) + " is empty"),
              std::string::npos)
        << lines[0].text;
    expect_stack_balanced();
}

} // namespace
} // namespace itemtest
