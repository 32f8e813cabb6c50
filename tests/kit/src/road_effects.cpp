// The race effects' game data on the road's cartridge: the quads the effects
// draw their sprites on, their render-state lists, sprite rows and frame
// sequences, the offsets, angles and velocities they move by, the course
// scenery's and the intro billboards' places, and the 2D sprites' default
// palette.
//
// A quad is four vertices round a square (or oblong) facing +z, white and
// opaque, its texture coordinates spanning the tile its effect loads: 16 or
// 32 texels for the effects' fixed sprite loads, the sprite's own size where
// the draw loads the sprite by its table entry. The game turns each quad to
// the camera, so its size is in world units.
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/course_props.hpp"
#include "game/courses/course_scenery.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/items/action_projectiles.hpp"
#include "game/items/effects.hpp"
#include "game/items/motion_effects.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/menus/race_start_effect.hpp"
#include "game/race/race_prompts.hpp"
#include "testkit/bytes.hpp"
#include "testkit/model_lists.hpp"
#include "testkit/road_course.hpp"
#include "testkit/road_tables.hpp"

namespace testkit {

namespace {

namespace it = drimzel::items;
namespace cs = drimzel::courses;
namespace g = drimzel::gbi;
using Bytes = std::vector<uint8_t>;
using models::Vertex;

// A quad `width` x `height` world units round its origin (raised by `lift`),
// its texture `s` x `t` texels, t growing downward.
std::vector<Vertex> quad(int16_t width, int16_t height, float s, float t, int16_t lift = 0) {
    const int16_t l = (int16_t)(-width / 2), r = (int16_t)(width / 2);
    const int16_t b = (int16_t)(lift - height / 2), u = (int16_t)(lift + height / 2);
    const auto white = [](int16_t x, int16_t y, float vs, float vt) {
        return Vertex{x, y, 0, vs, vt, 255, 255, 255, 255};
    };
    return {white(l, b, 0, t), white(r, b, s, t), white(r, u, s, 0), white(l, u, 0, 0)};
}
std::vector<Vertex> square(int16_t edge, float texels) { return quad(edge, edge, texels, texels); }

void plant_quad(synthetic_rom& rom, uint32_t at, const std::vector<Vertex>& vertices, std::string_view what) {
    rom.plant_fresh(at, models::vertex_bytes(vertices), what);
}

Bytes words32(std::initializer_list<int32_t> values) {
    Bytes b(4 * values.size());
    size_t at = 0;
    for (int32_t v : values) put_be32(b, 4 * at++, (uint32_t)v);
    return b;
}
Bytes words16(std::initializer_list<uint16_t> values) {
    Bytes b(2 * values.size());
    size_t at = 0;
    for (uint16_t v : values) put_be16(b, 2 * at++, v);
    return b;
}
constexpr int32_t unit = 1 << 16; // a world unit, 16.16

// The effect sprites (slot 28) the effect types and the hit effect's kinds
// draw: sprites none of the effects with fixed sprites (2, 30..62) takes.
constexpr uint16_t effect_type_first_sprite = road_effect_type_first_sprite;
constexpr uint16_t hit_first_sprite = road_hit_first_sprite; // then four sprites a kind
constexpr uint32_t hit_kinds = road_hit_kinds;
static_assert(hit_kinds == (it::trail_puff_render_list - it::hit_sprite_rows) / 2);

// The render states. The fading effects' (the trail puffs and the break
// particles) is the 3D sprites' state (testkit/cartridge_graphics.cpp) with
// the texel's alpha scaled by the primitive's, the alpha the effect sets;
// the burst particles' two are the 3D sprites' own.
void plant_render_states(synthetic_rom& rom) {
    constexpr models::Cycle texel_shade_primitive_alpha{1, 15, 4, 7, 1, 7, 3, 7};
    const uint32_t sprite_state = it::stealer::render_list; // 0x800D6270
    rom.plant_fresh(it::trail_puff_render_list,
                    models::list_bytes({g::call_display_list(sprite_state),
                                        models::combine(texel_shade_primitive_alpha, texel_shade_primitive_alpha),
                                        g::end_display_list()}),
                    "the fading effects' render state");
    for (uint32_t list : {it::burst_render_list, it::burst_alt_render_list})
        rom.plant_fresh(list, models::list_bytes({g::branch_display_list(sprite_state)}),
                        "a burst particle's render state");
}

// The effects' quads, each of its effect's sprite size.
void plant_effect_quads(synthetic_rom& rom) {
    plant_quad(rom, it::trail_puff_quad, square(16, it::trail_puff_sprite_edge), "the trail puff's quad");
    plant_quad(rom, it::falling_projectile_quad, square(24, 16), "the falling projectile's quad");
    plant_quad(rom, it::hit_quad, square(32, it::hit_sprite_edge), "the hit effect's quad");
    plant_quad(rom, it::shock_quad, square(24, it::shock_sprite_edge), "the shock effect's quad");
    plant_quad(rom, it::break_particle_quad, square(8, it::break_particle_sprite_edge), "the break particles' quad");
    plant_quad(rom, it::recovery_sparkle_quad, square(16, it::recovery_sparkle_sprite_edge),
               "the recovery sparkle's quad");
    plant_quad(rom, it::sparkle_quad, square(16, it::sparkle_effect::sprite_edge), "the item sparkle's quad");
    plant_quad(rom, it::snow_spray_quad, square(20, it::snow_spray_sprite_edge), "the snow spray's quad");
    // The landing's spray a flatter, wider puff.
    plant_quad(rom, it::landing_snow_spray_quad, quad(40, 20, it::snow_spray_sprite_edge, it::snow_spray_sprite_edge),
               "the landing snow spray's quad");
    plant_quad(rom, drimzel::menus::race_start_effect::quad_vertices, square(32, 32), "the race start effect's quad");
    plant_quad(rom, it::burst_quad, square(16, 32), "the burst particles' quad");
    plant_quad(rom, it::stun_icon_quad, square(8, it::stun_icon_sprite_edge), "the stun icon's quad");
    plant_quad(rom, it::stealer::quad, square(32, 32), "the action projectile's quad");
    // Its wide frames' tile keeps the 32-texel line and is 64 lines down.
    plant_quad(rom, it::stealer::wide_quad, quad(32, 64, 32, 64), "the action projectile's wide quad");
    plant_quad(rom, cs::collectible_quad, square(16, cs::collectible_sprite_edge), "the collectibles' quad");
    // The intro billboards (32 x 32 sprites of slot 29) and the animated
    // sprites, which load their sprite of slot 28 at its table size (8 x 8).
    plant_quad(rom, cs::intro_billboard_quad, square(48, 32), "the intro billboards' quad");
    plant_quad(rom, cs::animated_sprite_quad, square(16, 8), "the animated sprites' quad");
    // The texture markers by kind, each its sprite of slot 28 at its size
    // (8 x 8; kind 2's the falling projectile's 16 x 16): kinds 0 and 1
    // posts standing on their point, kind 2 low.
    std::vector<Vertex> markers = quad(16, 32, 8, 8, 16);
    constexpr float low_edge = it::falling_projectile::sprite_edge;
    static_assert(it::falling_projectile::sprite == 2);
    const std::vector<Vertex> post = markers, low = quad(32, 12, low_edge, low_edge, 6);
    markers.insert(markers.end(), post.begin(), post.end());
    markers.insert(markers.end(), low.begin(), low.end());
    plant_quad(rom, cs::texture_marker_quads, markers, "the texture markers' quads");
    // The race start overlay: its two layers (48 x 40 texels each), the
    // animated one over the middle of the first.
    std::vector<Vertex> overlay = quad(96, 80, 48, 40);
    const std::vector<Vertex> layer_b = quad(72, 60, 48, 40);
    overlay.insert(overlay.end(), layer_b.begin(), layer_b.end());
    plant_quad(rom, drimzel::race::prompts::overlay_vertices, overlay, "the race start overlay's quads");
}

// The sparks: a strip of four quads growing from 2 to 8 units (a racer
// stands about 20 tall), a frame's quad the four vertices from its
// sequence's index; the slow scrape's sparks stay small, the fast one's
// flare larger.
void plant_sparks(synthetic_rom& rom) {
    std::vector<Vertex> strip;
    for (int16_t edge : {2, 4, 6, 8}) {
        const std::vector<Vertex> q = square(edge, it::spark_sprite_edge);
        strip.insert(strip.end(), q.begin(), q.end());
    }
    plant_quad(rom, it::spark_vertex_strip, strip, "the sparks' vertex strip");
    rom.plant_fresh(it::spark_slow_sequence, Bytes{0, 4, 4, 0}, "the slow sparks' frames");
    rom.plant_fresh(it::spark_medium_sequence, Bytes{4, 8, 8, 4}, "the medium sparks' frames");
    rom.plant_fresh(it::spark_fast_sequence, Bytes{8, 12, 12, 8}, "the fast sparks' frames");
}

// The sprite rows: a sprite of slot 28 per effect type, four per hit kind.
void plant_sprite_rows(synthetic_rom& rom) {
    Bytes types(2 * it::effect_type_count), rows(2 * hit_kinds);
    for (uint32_t t = 0; t < it::effect_type_count; t++)
        put_be16(types, 2 * t, (uint16_t)(effect_type_first_sprite + t));
    for (uint32_t k = 0; k < hit_kinds; k++) put_be16(rows, 2 * k, (uint16_t)(hit_first_sprite + 4 * k));
    rom.plant_fresh(it::effect_type_sprites, types, "the effect types' sprites");
    rom.plant_fresh(it::hit_sprite_rows, rows, "the hit effect's sprite rows");
    // The animated sprites: for each of eight sprite indices the first of
    // its two images, pairs of slot 28 from 120.
    Bytes images(2 * 8);
    for (uint32_t i = 0; i < 8; i++) put_be16(images, 2 * i, (uint16_t)(120 + 2 * i));
    rom.plant_fresh(cs::animated_sprite_images, images, "the animated sprites' images");
    // The action projectile: a wait on the ground, the hop, then the steal
    // (its sound on the first frame, drawn wide) and the fly-away after a
    // few frames, its four sprites of the item sprites.
    using f = it::stealer_frame;
    struct Frame {
        uint16_t count, events, sprite;
    };
    namespace st = it::stealer;
    constexpr uint16_t first = road_stealer_first_sprite;
    const Frame frames[] = {
        {6, 0, first},
        {0, 0x0002, first + 1},
        {3, (uint16_t)(st::sound_event | st::wide_event), first + 2},
        {(uint16_t)(st::last_frame | 0), (uint16_t)(st::fly_away_event | st::wide_event), first + 3}};
    Bytes animation(f::size * std::size(frames));
    for (size_t i = 0; i < std::size(frames); i++) {
        put_be16(animation, f::size * i + f::count.offset(), frames[i].count);
        put_be16(animation, f::size * i + f::events.offset(), frames[i].events);
        put_be16(animation, f::size * i + f::sprite.offset(), frames[i].sprite);
    }
    rom.plant_fresh(st::animation, animation, "the action projectile's animation");
}

// The motions: the break particles thrown out round a ring, rising; the
// sparkle circling 16 units out; the burst particles thrown up and out in
// eight directions; the stun icons over the head.
void plant_motions(synthetic_rom& rom) {
    Bytes angles(4 * it::break_particle::burst_size);
    for (uint32_t n = 0; n < it::break_particle::burst_size; n++) {
        put_be16(angles, 4 * n, (uint16_t)(int16_t)(n % 2 ? -256 : 256)); // tilted either way
        put_be16(angles, 4 * n + 2, (uint16_t)(256 * n));                 // a sixteenth of a turn apart
    }
    rom.plant_fresh(it::break_particle_angles, angles, "the break particles' angles");
    rom.plant_fresh(it::break_particle_start_offset, words32({0, 2 * unit, 4 * unit}),
                    "the break particles' start offset");
    rom.plant_fresh(it::break_particle_start_velocity, words32({0, 3 * unit, 3 * unit / 2}),
                    "the break particles' start velocity");
    rom.plant_fresh(it::sparkle_orbit_offset, words32({16 * unit, 8 * unit, 0}), "the sparkle's orbit offset");
    Bytes directions;
    constexpr int32_t out = 2 * unit, diagonal = 3 * unit / 2;
    const int32_t ring[8][2] = {{out, 0},  {diagonal, diagonal},   {0, out},  {-diagonal, diagonal},
                                {-out, 0}, {-diagonal, -diagonal}, {0, -out}, {diagonal, -diagonal}};
    for (const auto& d : ring) {
        const Bytes w = words32({d[0], 4 * unit, d[1]});
        directions.insert(directions.end(), w.begin(), w.end());
    }
    rom.plant_fresh(it::burst_directions, directions, "the burst particles' directions");
    rom.plant_fresh(it::stun_icon_head_offset, words32({0, 12 * unit, 0}), "the stun icons' head offset");
}

// Course 4's scenery objects (user id 0 each) on its banks, left and right
// of the run a few rows down, and course 6's three intro billboards,
// launched from above the run ahead of the start.
void plant_places(synthetic_rom& rom) {
    const std::array<RoadCourse, 10>& courses = road_courses();
    const auto at = [](const RoadCourse& c, double row, double across, int32_t up) {
        std::array<int32_t, 3> p = road_spot_position(c, {row, across});
        return words32({p[0], p[1] + up * unit, p[2]});
    };
    const RoadCourse& c4 = courses[4];
    rom.plant_fresh(cs::triple_particle_positions, at(c4, 8, -1.4, 0), "course 4's triple particle");
    rom.plant_fresh(cs::trailing_particle_offset, words32({0, 24 * unit, 0}), "the trailing particle's offset");
    rom.plant_fresh(cs::trailing_particle_positions, at(c4, 14, 1.4, 0), "course 4's trailing particle");
    rom.plant_fresh(cs::trailing_particle_headings, words16({0x400}), "course 4's trailing particle's heading");
    rom.plant_fresh(cs::spinning_object_positions, at(c4, 20, -1.4, 0), "course 4's spinning object");
    const RoadCourse& c6 = courses[6];
    Bytes points;
    for (uint32_t id = 0; id < 3; id++) {
        const Bytes p = at(c6, 6 + 4.0 * id, -0.5 + 0.5 * id, 64);
        points.insert(points.end(), p.begin(), p.end());
    }
    rom.plant_fresh(cs::intro_billboard_points, points, "course 6's intro billboards' launch points");
}

} // namespace

void plant_effect_data(synthetic_rom& rom) {
    plant_render_states(rom);
    plant_effect_quads(rom);
    plant_sparks(rom);
    plant_sprite_rows(rom);
    plant_motions(rom);
    plant_places(rom);
    // The 2D sprites' default palette: a ramp of blue-greys, colour 0 clear.
    Bytes palette(32);
    for (uint32_t k = 1; k < 16; k++)
        put_be16(palette, 2 * k, (uint16_t)((k + 8) / 2 << 11 | (k + 12) / 2 << 6 | (k + 16) << 1 | 1));
    rom.plant_fresh(drimzel::sprites::default_sprite_palette, palette, "the sprites' default palette");
}

} // namespace testkit
