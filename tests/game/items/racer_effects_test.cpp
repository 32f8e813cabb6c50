// The racer hit flash, the racer shock and the projectile trail puff: their
// placement, sprites, lifetimes and pauses, and their quad lists word for
// word against the published command encoding.
#include <map>

#include "effects_fixture.hpp"

namespace itemtest {
namespace {

using hit = items::hit_effect;
using shock = items::shock_effect;
using puff = items::trail_puff;
namespace race_kit = testkit::race;

constexpr Vec3 racer_spot = {0x1230000, 0x40000, -0x2340000};

class RacerEffectsTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        // The sprite rows of the four hit kinds.
        for (uint32_t k = 0; k < 4; k++) rdram.w16(items::hit_sprite_rows + 2 * k, row(k));
        for (uint32_t i = 0; i < 4; i++) {
            rdram.w16(race_kit::racer_at(i), race_kit::racer::racer_index, (uint16_t)i);
            race_kit::write_array(rdram, race_kit::racer_at(i), race_kit::racer::position, racer_spot);
        }
    }
    static uint16_t row(uint32_t kind) { return (uint16_t)(3 + 10 * kind); }

    // The image the quad list of each drawn effect loads, frame by frame.
    static std::vector<std::string> loaded_images(const Lines& dl) {
        std::vector<std::string> out;
        for (const std::string& l : dl)
            if (l.rfind("SETTIMG fmt=2 siz=2", 0) == 0) out.push_back(l.substr(l.find("addr=") + 5));
        return out;
    }
    std::string image_of(uint32_t sprite) const { return rdp::hex(effect_image(sprite)); }

    GameAddr hit_at_position(uint16_t kind, const Vec3& at) {
        const GameAddr node =
            (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs, items::vram::initRacePlayerHitEffect,
                           hit::category, hit::impact_priority, kind);
        EXPECT_NE(node, 0u);
        race_kit::write_array(rdram, node, hit::position, at);
        rdram.w16(node, hit::placement, hit::at_position);
        return node;
    }
    GameAddr shock_on(uint16_t racer) {
        const GameAddr node =
            (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs, items::vram::initRacePlayerShockEffect,
                           shock::category, shock::priority, racer);
        EXPECT_NE(node, 0u);
        return node;
    }
    GameAddr puff_at(const Vec3& at, uint8_t sprite) {
        const GameAddr node =
            (GameAddr)call(createCallbackTaskPreservingArgs, items::vram::initRaceItemProjectileTrailEffect,
                           puff::category, puff::priority);
        EXPECT_NE(node, 0u);
        race_kit::write_array(rdram, node, puff::position, at);
        rdram.w8(node, puff::sprite, sprite);
        return node;
    }
    // The racer's body: a rotation planted as it stands and a translation.
    void body(uint32_t racer, const std::array<int16_t, 9>& rotation, const Vec3& translation) {
        const GameAddr b = race_kit::racer::part_transforms[0].address(race_kit::racer_at(racer));
        using tr = drimzel::fixed::transform;
        for (uint32_t k = 0; k < 9; k++) rdram.w16(b + 2 * k, (uint16_t)rotation[k]);
        race_kit::write_array(rdram, b, tr::t, translation);
    }
};

// ---- The hit flash ----

// Each kind shows its row's four sprites two frames each, from the row
// table in game data, then ends; kinds 0 to 3 all occur.
TEST_F(RacerEffectsTest, HitFlashShowsItsKindsRow) {
    viewports(1);
    eye_near(0, racer_spot);
    for (uint16_t kind = 0; kind < 4; kind++) {
        SCOPED_TRACE(kind);
        call(spawnRacePlayerHitEffect, (int16_t)1, (int16_t)0, (int16_t)kind, 0, 0);
        std::vector<std::string> shown;
        for (int f = 0; f < 10; f++) {
            const std::vector<std::string> images = loaded_images(frame());
            shown.insert(shown.end(), images.begin(), images.end());
        }
        std::vector<std::string> expected;
        for (uint32_t c = 0; c < 8; c++) expected.push_back(image_of(row(kind) + c / 2));
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(task_list().empty());
    }
}

// Placed once: at the racer plus (0, y, z) turned by the heading, where it
// stays while the racer moves on; or at the position an impact gives.
TEST_F(RacerEffectsTest, HitFlashIsPlacedOnce) {
    viewports(1);
    eye_near(0, racer_spot);
    const int32_t offset_y = 0x50000, offset_z = -0x180000;
    for (int16_t angle : {0, 0x200, 0x400, 0x955, 0xC00}) {
        SCOPED_TRACE(angle);
        race_kit::write_array(rdram, race_kit::racer_at(2), race_kit::racer::position, racer_spot);
        call(spawnRacePlayerHitEffect, (int16_t)2, angle, (int16_t)1, offset_y, offset_z);
        const std::vector<GameAddr> nodes = task_list();
        ASSERT_EQ(nodes.size(), 1u);
        const GameAddr node = nodes[0];
        EXPECT_EQ(rdram.r16(node, ctask::user_id), 1);
        EXPECT_EQ(rdram.r16(node, ctask::category), hit::category);
        EXPECT_EQ(rdram.r16(node, ctask::priority), hit::priority);
        frame();
        // A turn about y by the heading, the game's way: x gains z sin h, z
        // gains z cos h (4096 units a turn).
        const double h = 2.0 * M_PI * angle / 4096.0;
        const Vec3 placed = race_kit::read_array(rdram, node, hit::position);
        EXPECT_NEAR(placed[0], racer_spot[0] + offset_z * std::sin(h), 0x200);
        EXPECT_EQ(placed[1], racer_spot[1] + offset_y);
        EXPECT_NEAR(placed[2], racer_spot[2] + offset_z * std::cos(h), 0x200);
        race_kit::write_array(rdram, race_kit::racer_at(2), race_kit::racer::position, {0, 0, 0});
        for (int f = 0; f < 3; f++) frame();
        EXPECT_EQ(race_kit::read_array(rdram, node, hit::position), placed);
        call(removeCallbackTask, node);
    }
    const Vec3 impact = {racer_spot[0] + 0x70000, racer_spot[1], racer_spot[2]};
    const GameAddr node = hit_at_position(2, impact);
    for (int f = 0; f < 4; f++) frame();
    EXPECT_EQ(race_kit::read_array(rdram, node, hit::position), impact);
}

// The flash builds its matrix in the first viewport pass even where that
// viewport does not show it; the shock builds its own in the first pass
// that does.
TEST_F(RacerEffectsTest, HitFlashBuildsBeforeCullingTheShockAfter) {
    viewports(2);
    eye_far(0, racer_spot);
    eye_near(1, racer_spot);
    body(0, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, racer_spot);
    hit_at_position(0, racer_spot);
    frame();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].viewport, 0);
    call(initCallbackTaskScheduler, race_task_quotas);
    shock_on(0);
    frame();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].viewport, 1);
}

// The flash's quad list: its own render state, a 32 × 32 sprite and its
// quad; nothing in a viewport whose camera is far.
TEST_F(RacerEffectsTest, HitFlashQuadListWordForWord) {
    viewports(2);
    eye_near(0, racer_spot);
    eye_far(1, racer_spot);
    const GameAddr node = hit_at_position(3, racer_spot);
    const Lines dl = frame();
    const Lines e = lines(joined({flash_render_state(), sprite_load(effect_image(row(3)), effect_palette(row(3)), 32),
                                  quad_geometry(rdram.r32(node, hit::matrix), camera_facing(0), items::hit_quad)}));
    const std::vector<Lines> runs = runs_from(dl, {e[0]}, e.size());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], e);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(matrix_element(rdram, rdram.r32(node, hit::matrix), 3, c), racer_spot[(size_t)c]);
}

// No free node: the spawn leaves no trace and the caller goes on.
TEST_F(RacerEffectsTest, HitFlashWithoutAFreeNodeIsNotShown) {
    std::vector<GameAddr> taken;
    for (GameAddr t;
         (t = (GameAddr)call(createCallbackTask, items::vram::updateRacePlayerHitEffect, hit::category, 1)) != 0;)
        taken.push_back(t);
    ASSERT_FALSE(taken.empty());
    call(spawnRacePlayerHitEffect, (int16_t)0, (int16_t)0, (int16_t)0, 0, 0);
    expect_stack_balanced();
    EXPECT_EQ(task_list(), taken);
}

// ---- The shock ----

// The shock rides 64 units to the body's side (the other side on a
// reversed board) and 40 up, through the body's rotation, following it
// every frame; it starts with sound 9 at the racer.
TEST_F(RacerEffectsTest, ShockSideAndFollowingTheBody) {
    viewports(1);
    eye_near(0, racer_spot);
    // A quarter turn about y: body x runs along world -z.
    const std::array<int16_t, 9> turned = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
    const std::pair<uint32_t, int32_t> cases[] = {{0, 64}, {drimzel::racers::state_flag::switch_stance, -64}};
    for (const auto& [flags, side] : cases) {
        SCOPED_TRACE(side);
        sounds.clear();
        rdram.w32(race_kit::racer_at(3), race_kit::racer::state_flags, flags);
        Vec3 at = racer_spot;
        body(3, turned, at);
        const GameAddr node = shock_on(3);
        for (int f = 0; f < 6; f++) {
            SCOPED_TRACE(f);
            frame();
            EXPECT_EQ(race_kit::read_array(rdram, node, shock::offset), (Vec3{side * 0x10000, 0x280000, 0}));
            EXPECT_EQ(race_kit::read_array(rdram, node, shock::position),
                      (Vec3{at[0], at[1] + 0x280000, at[2] - side * 0x10000}));
            at = {at[0] + 0x38000 * f, at[1] - 0x1000, at[2] + 0x11111};
            body(3, turned, at);
        }
        frame();
        EXPECT_TRUE(task_list().empty());
        EXPECT_EQ(sounds,
                  std::vector<std::string>{
                      "sound 9 at " + rdp::hex(race_kit::racer::position.address(race_kit::racer_at(3))) + " 127 50"});
    }
}

// Sprites 54, 54, 55, 55, 56, 56, then the end; spawned during a pause it
// shows 54, still beside the moving body, until the pause ends.
TEST_F(RacerEffectsTest, ShockSpritesAndPause) {
    viewports(1);
    eye_near(0, racer_spot);
    body(1, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, racer_spot);
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        pause(paused);
        const GameAddr node = shock_on(1);
        std::vector<std::string> shown;
        for (int f = 0; f < 3 && paused; f++) {
            const Vec3 at = {racer_spot[0] + 0x10000 * f, racer_spot[1], racer_spot[2]};
            body(1, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, at);
            const std::vector<std::string> images = loaded_images(frame());
            shown.insert(shown.end(), images.begin(), images.end());
            EXPECT_EQ(race_kit::read_array(rdram, node, shock::position)[0], at[0] + 0x400000);
        }
        pause(false);
        for (int f = 0; f < 8; f++) {
            const std::vector<std::string> images = loaded_images(frame());
            shown.insert(shown.end(), images.begin(), images.end());
        }
        // Paused, counter 0 holds for three frames; the count goes on from
        // there.
        const std::vector<uint32_t> sprites = paused ? std::vector<uint32_t>{54, 54, 54, 54, 55, 55, 56, 56}
                                                     : std::vector<uint32_t>{54, 54, 55, 55, 56, 56};
        std::vector<std::string> expected;
        for (uint32_t s : sprites) expected.push_back(image_of(s));
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(task_list().empty());
    }
}

// The shock's quad list: the projectiles' render state before, their
// closing list after, a 16 × 16 sprite and its own quad.
TEST_F(RacerEffectsTest, ShockQuadListWordForWord) {
    viewports(4);
    for (uint32_t v = 0; v < 4; v++) eye_near(v, racer_spot);
    body(0, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, racer_spot);
    const GameAddr node = shock_on(0);
    const Lines dl = frame();
    const std::vector<Lines> runs = runs_from(dl, lines(call_list(items::projectile_render_list)), 19);
    ASSERT_EQ(runs.size(), 4u);
    for (uint32_t v = 0; v < 4; v++) {
        SCOPED_TRACE(v);
        EXPECT_EQ(runs[v],
                  lines(joined({call_list(items::projectile_render_list),
                                sprite_load(effect_image(54), effect_palette(54), 16),
                                quad_geometry(rdram.r32(node, shock::matrix), camera_facing(v), items::shock_quad),
                                call_list(items::projectile_closing_list)})));
    }
}

// ---- The trail puff ----

// Not drawn in the frame it starts, then four frames at alpha 192 .. 48 and
// size 19 .. 28 sixteenths, in every viewport however far its camera; gone
// at the fifth update.
TEST_F(RacerEffectsTest, TrailPuffFadesAndGrows) {
    viewports(2);
    const Vec3 at = {-0x4000000, 0x30000, 0x5000000};
    eye_far(0, at);
    eye_far(1, {at[0], at[1], at[2] + 0x7000000});
    const GameAddr node = puff_at(at, 5);
    EXPECT_TRUE(runs_from(frame(), lines(call_list(items::trail_puff_render_list)), 1).empty());
    EXPECT_EQ(rdram.r32(node, puff::image), item_image(5));
    EXPECT_EQ(rdram.r32(node, puff::palette), item_palette(5));
    const std::pair<uint8_t, int32_t> expected[] = {{192, 19}, {144, 22}, {96, 25}, {48, 28}};
    for (const auto& [alpha, size] : expected) {
        SCOPED_TRACE(size);
        const Lines dl = frame();
        const GameAddr m = rdram.r32(node, puff::matrix);
        ASSERT_EQ(built.size(), 1u);
        const std::vector<Lines> runs = runs_from(dl, lines(call_list(items::trail_puff_render_list)), 19);
        ASSERT_EQ(runs.size(), 2u);
        for (uint32_t v = 0; v < 2; v++)
            EXPECT_EQ(runs[v], lines(joined({call_list(items::trail_puff_render_list), prim_alpha(alpha),
                                             sprite_load(item_image(5), item_palette(5), 16),
                                             quad_geometry(m, camera_facing(v), items::trail_puff_quad)})));
        // Size on the diagonal (16 is 1.0), the template elsewhere, the
        // position as translation.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(matrix_element(rdram, m, r, c),
                          r == c ? size * 256 * 16 : template_rotation[(size_t)(3 * r + c)] * 16);
        for (int c = 0; c < 3; c++) EXPECT_EQ(matrix_element(rdram, m, 3, c), at[(size_t)c]);
    }
    EXPECT_TRUE(runs_from(frame(), lines(call_list(items::trail_puff_render_list)), 1).empty());
    EXPECT_TRUE(task_list().empty());
}

// Started during a pause, a puff is drawn at alpha 240 and size 1.0 until
// the pause ends.
TEST_F(RacerEffectsTest, TrailPuffDuringAPause) {
    viewports(1);
    const Vec3 at = {0x10000, 0, 0x10000};
    pause(true);
    const GameAddr node = puff_at(at, 0);
    frame();
    for (int f = 0; f < 3; f++) {
        const std::vector<Lines> runs = runs_from(frame(), lines(call_list(items::trail_puff_render_list)), 2);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0][1], lines(prim_alpha(240))[0]);
        EXPECT_EQ(matrix_element(rdram, rdram.r32(node, puff::matrix), 1, 1), 0x10000);
    }
    pause(false);
    const std::vector<Lines> runs = runs_from(frame(), lines(call_list(items::trail_puff_render_list)), 2);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][1], lines(prim_alpha(192))[0]);
}

// ---- Addresses ----

// The states and draws the tasks and render requests store sit where the
// build placed the functions.
TEST_F(RacerEffectsTest, StoredAddressesAreTheFunctions) {
    namespace v = items::vram;
    expect_at_their_addresses({
        {"spawnRacePlayerHitEffect", v::spawnRacePlayerHitEffect},
        {"initRacePlayerHitEffect", v::initRacePlayerHitEffect},
        {"updateRacePlayerHitEffect", v::updateRacePlayerHitEffect},
        {"renderRacePlayerHitEffect", v::renderRacePlayerHitEffect},
        {"initRacePlayerShockEffect", v::initRacePlayerShockEffect},
        {"updateRacePlayerShockEffect", v::updateRacePlayerShockEffect},
        {"renderRacePlayerShockEffect", v::renderRacePlayerShockEffect},
        {"initRaceItemProjectileTrailEffect", v::initRaceItemProjectileTrailEffect},
        {"updateRaceItemProjectileTrailEffect", v::updateRaceItemProjectileTrailEffect},
        {"renderRaceItemProjectileTrailEffect", v::renderRaceItemProjectileTrailEffect},
    });
}

} // namespace
} // namespace itemtest
