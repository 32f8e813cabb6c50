// The sprites the race's effects and course objects draw on the road
// cartridge's quads, as their draws append them to the frame's display list:
// each quad's triangles cover an area, its texture coordinates span the tile
// the draw loads, a sprite loaded from a table (by a block load or a tile
// load) reads no further than that sprite's image, and a 4-bit sprite shows
// some opaque colour of its palette. The race start overlay on course 0, the
// target-time challenge's coins, course 6's intro billboards, course 0's
// pickups and collectibles, course 1's texture markers, course 9's animated
// sprites, the racer effects that load their sprites of slot 28 at a fixed
// size, and the draws of the item sprites (slot 30): the projectiles, their
// trail puffs, the score stealer and the race start player effect, each
// made on racer 0 once it rides. On the courses whose ground makes an
// effect, the racers' edges throw sparks of the course's effect type and a
// crash its break particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/course_props.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/courses/race_pickups.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/items/action_projectiles.hpp"
#include "game/items/effects.hpp"
#include "game/items/motion_effects.hpp"
#include "game/items/projectiles.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/menus/race_start_effect.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/session.hpp"
#include "game/racers/aerial_tricks.hpp"
#include "game/racers/hit_modes.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "road_race.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/game_test.hpp"
#include "testkit/road_course.hpp"
#include "testkit/road_racers.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace op = drimzel::gbi::op;

// A draw's commands as it appended them, its vertices read as it loaded
// them.
struct Vertex {
    int16_t x, y, z, s, t;
};
// A texture load from an image: the bytes from the image's start to the
// last one it reads.
struct Load {
    GameAddr image;
    uint32_t bytes;
};
struct Triangle {
    std::array<Vertex, 3> v;
    uint32_t tile_width, tile_height; // render tile 0's size in texels
    // A 4-bit colour-indexed render tile's texels: the last load, and its
    // 16 colours of the palette loaded (0: none).
    std::optional<Load> ci4;
    GameAddr palette = 0;
};
struct Drawn {
    std::vector<Triangle> triangles;
    std::vector<Load> loads;
};

// Walks the commands w0, w1 the draw appended (F3DEX 1.23: G_VTX, G_TRI1,
// G_TRI2, the texture image, block, tile and palette loads, the render
// tile's format and size).
void read_commands(const testkit::Rdram& m, GameAddr from, GameAddr to, Drawn& out) {
    std::array<Vertex, 32> buffer{};
    GameAddr image = 0;
    uint32_t image_width = 0, texel_bits = 0; // the texture image's texels a line, and their size
    uint32_t width = 0, height = 0;
    bool ci4 = false;
    uint32_t palette_number = 0; // render tile 0's
    GameAddr palette = 0;
    const auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        Triangle t{{buffer[a / 2 % 32], buffer[b / 2 % 32], buffer[c / 2 % 32]}, width, height, std::nullopt};
        if (ci4 && !out.loads.empty()) t.ci4 = out.loads.back();
        if (palette != 0) t.palette = palette + 32 * palette_number;
        out.triangles.push_back(t);
    };
    for (GameAddr at = from; at + 8 <= to; at += 8) {
        const uint32_t w0 = m.r32(at), w1 = m.r32(at + 4);
        switch (w0 >> 24) {
        case op::vertex: {
            const uint32_t first = ((w0 >> 16) & 0xFF) / 2, count = (w0 >> 10) & 0x3F;
            for (uint32_t k = 0; k < count && first + k < 32; k++) {
                const GameAddr v = w1 + 16 * k;
                buffer[first + k] = {m.s16(v), m.s16(v + 2), m.s16(v + 4), m.s16(v + 8), m.s16(v + 10)};
            }
            break;
        }
        case op::triangle:
            triangle((w1 >> 16) & 0xFF, (w1 >> 8) & 0xFF, w1 & 0xFF);
            break;
        case op::triangles:
            triangle((w0 >> 16) & 0xFF, (w0 >> 8) & 0xFF, w0 & 0xFF);
            triangle((w1 >> 16) & 0xFF, (w1 >> 8) & 0xFF, w1 & 0xFF);
            break;
        case op::set_texture_image:
            image = w1;
            image_width = (w0 & 0xFFF) + 1;
            texel_bits = 4u << ((w0 >> 19) & 3);
            break;
        case op::load_block: // texels 0 to lrs
            out.loads.push_back({image, (((w1 >> 12) & 0xFFF) + 1) * texel_bits / 8});
            break;
        case op::load_tile: { // the rectangle to (lrs, lrt), in 10.2, of lines image_width texels long
            const uint32_t last_s = ((w1 >> 12) & 0xFFF) / 4, last_t = (w1 & 0xFFF) / 4;
            out.loads.push_back({image, (last_t * image_width + last_s + 1) * texel_bits / 8});
            break;
        }
        case op::load_tlut:
            palette = image;
            break;
        case op::set_tile:
            if (((w1 >> 24) & 7) == 0) {
                ci4 = ((w0 >> 21) & 7) == drimzel::gbi::G_IM_FMT_CI && ((w0 >> 19) & 3) == 0;
                palette_number = (w1 >> 20) & 15;
            }
            break;
        case op::set_tile_size:
            if (((w1 >> 24) & 7) == 0) {
                width = ((w1 >> 12) & 0xFFF) / 4 + 1;
                height = (w1 & 0xFFF) / 4 + 1;
            }
            break;
        default:
            break;
        }
    }
}

// Makes an effect on racer 0 as the game's own code does.
using Spawn = void (*)(FrameDriver& d, testkit::Rdram& m);

// One draw of the road and where it is met: the course, the game mode and
// race type, its draw function, the asset slot whose sprite table its loads
// take their sprites from (none: the draw loads by tile), what makes it once
// racer 0 rides (none: the race draws it), and the draws waited for.
struct EffectCase {
    const char* name;
    int16_t course;
    uint8_t mode, race_type;
    recomp_func_t draw;
    std::optional<int32_t> sprite_slot;
    Spawn spawn = nullptr;
    uint32_t draws = 8;
};

namespace it = drimzel::items;
namespace rc = drimzel::racers;
using rp = rc::race_player;
constexpr int32_t effect_slot = it::slot::effect_sprites; // 28

void user_task(FrameDriver& d, uint32_t entry, int32_t category, int32_t priority) {
    d.call(createCallbackTaskWithUserIdPreservingArgs, entry, category, priority, 0);
}
int32_t racer_position(const testkit::Rdram& m, uint32_t k) {
    return m.s32(rp::position[k].address(rc::racer_address(0)));
}
// A kind of the hit effect each: all the rows.
void hits(FrameDriver& d, testkit::Rdram&) {
    for (int16_t kind = 0; kind < 4; kind++) d.call(spawnRacePlayerHitEffect, (int16_t)0, (int16_t)0, kind, 0, 0);
}
void shock(FrameDriver& d, testkit::Rdram&) {
    user_task(d, rc::entry::initRacePlayerShockEffect, rc::use::shock_category, rc::use::shock_priority);
}
void snow_spray(FrameDriver& d, testkit::Rdram&) {
    user_task(d, rc::tricks::snow_spray, rc::tricks::spray_category, rc::tricks::spray_priority);
}
void landing_snow_spray(FrameDriver& d, testkit::Rdram&) {
    user_task(d, rc::tricks::landing_spray, rc::tricks::spray_category, rc::tricks::spray_priority);
}
void recovery_sparkle(FrameDriver& d, testkit::Rdram&) {
    user_task(d, rc::reaction_entry::initRacePlayerRecoverySparkle, 5, 2);
}
void falling_projectile(FrameDriver& d, testkit::Rdram&) {
    user_task(d, rc::entry::initFallingActionProjectile, rc::use::falling_category, rc::use::falling_priority);
}
void burst(FrameDriver& d, testkit::Rdram& m, recomp_func_t spawn) {
    for (int16_t k = 0; k < 8; k++) d.call(spawn, racer_position(m, 0), racer_position(m, 1), racer_position(m, 2), k);
}
void burst_particles(FrameDriver& d, testkit::Rdram& m) { burst(d, m, spawnRaceUiBurstTextParticle); }
void alt_burst_particles(FrameDriver& d, testkit::Rdram& m) { burst(d, m, spawnRaceUiAltBurstTextParticle); }
// The cartridge's courses give every surface type no effect: here surface
// types 0 to 3 give effect types 0 to 3, so the racers' edges throw sparks.
void effect_types(FrameDriver&, testkit::Rdram& m) {
    const GameAddr types = m.r32(it::course_effect_type_tables + 4 * (uint32_t)m.s16(drimzel::race::course_id));
    for (uint8_t t = 0; t < it::effect_type_count; t++) m.w8(types + t, t);
}
// And a break of each.
void break_particles(FrameDriver& d, testkit::Rdram& m) {
    effect_types(d, m);
    for (int16_t t = 0; t < (int16_t)it::effect_type_count; t++) d.call(spawnRaceItemBreakParticles, (int16_t)0, t);
}
// The item sparkle rises above its owner, the player.
void item_sparkle(FrameDriver& d, testkit::Rdram&) { d.call(spawnRacePlayerSparkleEffect, (int16_t)0); }
// The icons go with the racer's spin-out.
void stun_icons(FrameDriver& d, testkit::Rdram& m) {
    const GameAddr racer = rc::racer_address(0);
    m.w32(racer, rp::state_flags, m.r32(racer, rp::state_flags) | rc::reaction_flag::spun_out);
    d.call(spawnRaceUiStunOrbitingIcons, (int16_t)0);
}

// The item sprites' draws (slot 30), each made as the game makes it: a trail
// puff of each projectile kind's sprite; every kind fired by racer 0 as the
// racers fire them (category owner + 1), and the thrown-trail one thrown
// over racer 0 along its heading as the course's obstacle throws it; the
// score stealer on racer 0; and the race start effect, whose trigger (a
// racer's homing mark) racer 1's ghost slowdown sets on its targets.
constexpr int32_t item_slot = it::slot::item_sprites; // 30
void trail_puffs(FrameDriver& d, testkit::Rdram& m) {
    for (const it::Kind& k : it::kinds)
        d.call(spawnRaceItemProjectileTrailEffect, racer_position(m, 0), racer_position(m, 1), racer_position(m, 2),
               (int32_t)k.sprite);
}
template <uint32_t entry>
void fire(FrameDriver& d, testkit::Rdram&) {
    user_task(d, entry, 0 + 1, rc::use::projectile_priority);
}
// A projectile kind's draw, the kind made by `spawn`.
EffectCase projectile(const char* name, recomp_func_t draw, Spawn spawn) {
    return {name, 0, race::mode_race, 0, draw, item_slot, spawn};
}
void thrown_trail(FrameDriver& d, testkit::Rdram& m) {
    const GameAddr r = rc::racer_address(0);
    constexpr int32_t above = 48 << 16;
    d.call(createThrownTrailImpactProjectile, racer_position(m, 0), racer_position(m, 1) + above, racer_position(m, 2),
           (int32_t)m.s16(r, rp::surface_index), (int32_t)m.s16(r, rp::yaw));
}
void score_stealer(FrameDriver& d, testkit::Rdram&) {
    user_task(d, rc::entry::initForwardActionProjectileEffect, rc::use::forward_category, rc::use::forward_priority);
}
void ghost_slowdown(FrameDriver& d, testkit::Rdram&) { d.call(spawnGhostSlowdownTargets, (int16_t)1); }

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

class RoadDrawsTest : public testkit::FrameDriverTest {
protected:
    RoadDrawsTest() { use_game_sections(); }

    // The sprite table in asset slot `slot` as the race loaded it.
    GameAddr sprite_table(FrameDriver& d, int32_t slot) const {
        const int16_t handle = rdram.s16(drimzel::assets::slot_address(slot));
        return (GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle);
    }
};

class RoadEffectsTest : public RoadDrawsTest, public testing::WithParamInterface<EffectCase> {};

TEST_P(RoadEffectsTest, ItsQuadsCoverTheirTileAndItsLoadsStayInTheirSprite) {
    const EffectCase& c = GetParam();
    Drawn drawn;
    uint32_t draws = 0;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        testkit::fake(enqueuePositionalSoundEffect, [](uint8_t*, recomp_context*) {});
        testkit::fake(c.draw, [&](uint8_t* r, recomp_context* ctx) {
            const GameAddr before = recomp::get(r, drimzel::render::display_list_cursor);
            c.draw(r, ctx);
            const GameAddr after = recomp::get(r, drimzel::render::display_list_cursor);
            if (after > before) draws++;
            read_commands(rdram, before, after, drawn);
        });
        road_race::start(d, c.course, c.mode, c.race_type);
        if (c.spawn) {
            ASSERT_TRUE(d.run_until([&] { return rdram.r8(rc::racer_address(0), rp::is_active) == 1; }, 1000));
            c.spawn(d, rdram);
        }
        ASSERT_TRUE(d.run_until([&] { return draws >= c.draws && (!c.sprite_slot || !drawn.loads.empty()); }, 3000))
            << "drawn " << draws << " times, " << drawn.loads.size() << " loads";
        ASSERT_FALSE(drawn.triangles.empty()) << "no triangle drawn";
        for (const Triangle& t : drawn.triangles) {
            const auto& [a, b, v] = t.v;
            const int64_t ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = v.x - a.x, vy = v.y - a.y,
                          vz = v.z - a.z;
            const int64_t nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            ASSERT_NE(nx * nx + ny * ny + nz * nz, 0) << "a triangle of no area at " << a.x << ", " << a.y;
        }
        // Two triangles a quad: its texture coordinates (S10.5) from one
        // corner of the tile to the other.
        for (size_t q = 0; q + 1 < drawn.triangles.size(); q += 2) {
            int32_t s0 = INT32_MAX, s1 = INT32_MIN, t0 = INT32_MAX, t1 = INT32_MIN;
            for (const Triangle* t : {&drawn.triangles[q], &drawn.triangles[q + 1]})
                for (const Vertex& v : t->v) {
                    s0 = std::min<int32_t>(s0, v.s), s1 = std::max<int32_t>(s1, v.s);
                    t0 = std::min<int32_t>(t0, v.t), t1 = std::max<int32_t>(t1, v.t);
                }
            const Triangle& t = drawn.triangles[q];
            ASSERT_EQ(s1 - s0, 32 * (int32_t)t.tile_width) << "quad " << q / 2 << "'s texture across its tile";
            ASSERT_EQ(t1 - t0, 32 * (int32_t)t.tile_height) << "quad " << q / 2 << "'s texture down its tile";
        }
        if (c.sprite_slot) {
            const GameAddr table = sprite_table(d, *c.sprite_slot);
            ASSERT_FALSE(drawn.loads.empty());
            for (const Load& l : drawn.loads) {
                // The table's entries (8 bytes after its 8-byte head): the
                // image's offset, the palette, the width and the height.
                std::optional<uint32_t> image_bytes;
                const uint32_t count = rdram.r32(table + 4);
                for (uint32_t i = 0; i < count && !image_bytes; i++) {
                    const GameAddr e = table + 8 + 8 * i;
                    if (table + (rdram.r32(e) & 0xFFFFFF) == l.image)
                        image_bytes = rdram.r8(e + 6) * rdram.r8(e + 7) / 2;
                }
                ASSERT_TRUE(image_bytes) << "a load of no sprite's image";
                ASSERT_LE(l.bytes, *image_bytes)
                    << "the load reads past its sprite's image (" << l.bytes << " bytes of " << *image_bytes << ")";
            }
        }
        // A 4-bit sprite shows: some texel the load reads is an opaque colour
        // (RGBA 5551) of its palette.
        for (const Triangle& t : drawn.triangles) {
            if (!t.ci4 || t.palette == 0) continue;
            bool opaque = false;
            for (uint32_t k = 0; k < t.ci4->bytes && !opaque; k++) {
                const uint8_t texels = rdram.r8(t.ci4->image + k);
                for (uint32_t i : {texels >> 4, texels & 15}) opaque |= (rdram.r16(t.palette + 2 * i) & 1) != 0;
            }
            ASSERT_TRUE(opaque) << "a sprite of no opaque texel (image " << std::hex << t.ci4->image << ", palette "
                                << t.palette << ")";
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(
    TheRoadsDraws, RoadEffectsTest,
    testing::Values(
        EffectCase{"RaceStartOverlay", 0, race::mode_race, 0, renderRaceStartOverlay, race::hud::sprite_slot},
        EffectCase{"TargetTimeCoins", 0, race::mode_challenge, 0, renderRaceCourseCoinMarkers,
                   race::slot::coin_sprites},
        EffectCase{"CourseSixsIntroBillboards", 6, race::mode_race, 0, drawRaceIntroBillboard,
                   race::slot::course_extra},
        EffectCase{"CourseZerosPickups", 0, race::mode_race, 0, renderRacePickupIdle, effect_slot},
        EffectCase{"CourseZerosCollectibles", 0, race::mode_race, 0, renderCourseCollectibleSprites, effect_slot},
        EffectCase{"CourseOnesTextureMarkers", 1, race::mode_race, 0, renderCourseTextureMarkers, effect_slot},
        EffectCase{"CourseNinesAnimatedSprites", 9, race::mode_race, 0, drawRaceIntroAnimatedBillboards, effect_slot},
        EffectCase{"HitEffects", 0, race::mode_race, 0, renderRacePlayerHitEffect, effect_slot, hits, 16},
        EffectCase{"ShockEffect", 0, race::mode_race, 0, renderRacePlayerShockEffect, effect_slot, shock, 5},
        EffectCase{"SnowSpray", 0, race::mode_race, 0, renderRacePlayerSnowSpray, effect_slot, snow_spray, 20},
        // It draws with palette 18 of the table, which the others never name.
        EffectCase{"LandingSnowSpray", 0, race::mode_race, 0, renderRacePlayerLandingSnowSpray, effect_slot,
                   landing_snow_spray, 20},
        EffectCase{"RecoverySparkle", 0, race::mode_race, 0, renderRacePlayerRecoverySparkle, effect_slot,
                   recovery_sparkle, 10},
        EffectCase{"FallingActionProjectile", 0, race::mode_race, 0, renderFallingActionProjectile, effect_slot,
                   falling_projectile},
        EffectCase{"BurstTextParticles", 0, race::mode_race, 0, renderRaceUiBurstTextParticle, effect_slot,
                   burst_particles, 64},
        EffectCase{"AltBurstTextParticles", 0, race::mode_race, 0, renderRaceUiAltBurstTextParticle, effect_slot,
                   alt_burst_particles, 64},
        EffectCase{"BreakParticles", 0, race::mode_race, 0, renderRaceItemBreakParticle, effect_slot, break_particles,
                   64},
        EffectCase{"Sparks", 0, race::mode_race, 0, renderRaceItemTextureEffects, effect_slot, effect_types},
        EffectCase{"ItemSparkle", 0, race::mode_race, 0, renderRacePlayerSparkleEffect, effect_slot, item_sparkle},
        EffectCase{"StunIcons", 0, race::mode_race, 0, renderRaceUiStunOrbitingIcon, effect_slot, stun_icons, 24},
        EffectCase{"TrailPuffs", 0, race::mode_race, 0, renderRaceItemProjectileTrailEffect, item_slot, trail_puffs,
                   4 * it::member_count},
        projectile("WideHomingProjectile", renderWideHomingItemProjectile,
                   fire<rc::entry::initWideHomingItemProjectile>),
        projectile("LongRangeHomingProjectile", renderLongRangeHomingItemProjectile,
                   fire<rc::entry::initLongRangeHomingItemProjectile>),
        projectile("CloseRangeHomingProjectile", renderCloseRangeHomingItemProjectile,
                   fire<rc::entry::initCloseRangeHomingItemProjectile>),
        projectile("BouncingProjectile", renderBouncingItemProjectile, fire<rc::entry::initBouncingItemProjectile>),
        projectile("AreaBlastProjectile", renderAreaBlastItemProjectile, fire<rc::entry::initAreaBlastItemProjectile>),
        projectile("ShieldProjectile", renderShieldProjectile, fire<rc::entry::initShieldProjectile>),
        projectile("ThrownTrailImpactProjectile", renderThrownTrailImpactProjectile, thrown_trail),
        // Its whole life: the fall, the wait, the hop, the steal (drawn
        // wide) and the fly-away.
        EffectCase{"ScoreStealer", 0, race::mode_race, 0, renderRaceUiProjectile, item_slot, score_stealer, 40},
        // Each of its six frames on the three targets.
        EffectCase{"RaceStartPlayerEffect", 0, race::mode_race, 0, drawRaceStartPlayerEffectSprite, item_slot,
                   ghost_slowdown, 18}),
    [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

// The courses whose ground (surface type 0) makes an effect: in a race
// there the racers' board edges on the ground throw sparks, drawn with the
// sprite of the course's effect type alone; a crash (the player put into
// the terrain crash mode, whose entry breaks the ground under him) throws a
// burst of break particles of that type, drawn with the same sprite, and
// plays the type's break sound once.
class RoadGroundEffectsTest : public RoadDrawsTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(RoadGroundEffectsTest, TheRacersEdgesAndACrashThrowTheCoursesEffectType) {
    const uint32_t course = GetParam();
    const uint8_t type = testkit::road_ground_effect_types[course];
    Drawn sparks, particles;
    std::vector<uint16_t> particle_types; // each break particle's user id: its effect type
    std::vector<int16_t> sounds;
    const GameAddr player = rc::racer_address(0);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        testkit::fake(enqueuePositionalSoundEffect, [&](uint8_t* r, recomp_context* ctx) {
            sounds.push_back(std::get<0>(recomp::args<int16_t>(r, ctx)));
        });
        for (auto [draw, into] :
             {std::pair{&renderRaceItemTextureEffects, &sparks}, std::pair{&renderRaceItemBreakParticle, &particles}})
            testkit::fake(draw, [&, draw, into](uint8_t* r, recomp_context* ctx) {
                const GameAddr before = recomp::get(r, drimzel::render::display_list_cursor);
                draw(r, ctx);
                read_commands(rdram, before, recomp::get(r, drimzel::render::display_list_cursor), *into);
            });
        testkit::fake(initRaceItemBreakParticle, [&](uint8_t* r, recomp_context* ctx) {
            const GameAddr task = std::get<0>(recomp::args<GameAddr>(r, ctx));
            particle_types.push_back(rdram.r16(task, drimzel::callback_tasks::task::user_id));
            initRaceItemBreakParticle(r, ctx);
        });
        road_race::start(d, (int16_t)course, race::mode_race, 0);
        ASSERT_TRUE(d.run_until([&] { return !sparks.loads.empty(); }, 1000)) << "the racers' edges threw no sparks";
        const GameAddr table = sprite_table(d, effect_slot);
        const GameAddr image =
            table + (rdram.r32(table + 8 + 8 * (testkit::road_effect_type_first_sprite + type)) & 0xFFFFFF);
        EXPECT_FALSE(sparks.triangles.empty()) << "no spark drawn";
        for (const Load& l : sparks.loads) EXPECT_EQ(l.image, image) << "a spark of another type's sprite";
        EXPECT_TRUE(particle_types.empty()) << "break particles before the crash";

        const auto heard = [&](int16_t sound) { return std::count(sounds.begin(), sounds.end(), sound); };
        const int64_t before = heard(it::break_particle::sound), before_type1 = heard(it::break_particle::type1_sound);
        rdram.w16(player, rp::mode, (uint16_t)rc::hit_mode::terrain_crash);
        rdram.w16(player, rp::mode_step, 0);
        ASSERT_TRUE(d.run_until([&] { return !particles.loads.empty(); }, 60)) << "the crash threw no break particles";
        EXPECT_EQ(particle_types, std::vector<uint16_t>(it::break_particle::burst_size, type));
        EXPECT_EQ(heard(it::break_particle::sound) - before, type == 1 ? 0 : 1);
        EXPECT_EQ(heard(it::break_particle::type1_sound) - before_type1, type == 1 ? 1 : 0);
        EXPECT_FALSE(particles.triangles.empty()) << "no break particle drawn";
        for (const Load& l : particles.loads) EXPECT_EQ(l.image, image) << "a break particle of another type's sprite";
    }));
}

std::vector<uint32_t> courses_with_ground_effects() {
    std::vector<uint32_t> courses;
    for (uint32_t c = 0; c < std::size(testkit::road_ground_effect_types); c++)
        if (testkit::road_ground_effect_types[c] != it::no_effect) courses.push_back(c);
    return courses;
}

INSTANTIATE_TEST_SUITE_P(TheCoursesWithEffects, RoadGroundEffectsTest, testing::ValuesIn(courses_with_ground_effects()),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Course" + std::to_string(info.param);
                         });

} // namespace
