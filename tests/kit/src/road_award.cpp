#include "testkit/road_award.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/menus/pass_award.hpp"
#include "testkit/bytes.hpp"
#include "testkit/model_lists.hpp"
#include "testkit/road_course.hpp"

namespace testkit {

namespace {

namespace pa = drimzel::menus::pass_award;
namespace g = drimzel::gbi;
namespace m = models;
using Bytes = std::vector<uint8_t>;

void plant32(synthetic_rom& rom, uint32_t vram, uint32_t v) {
    rom.plant(vram, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

// The banner quad's render state, in the image past the ground shadow's
// (0x800D60E0 has the room of six commands and branches here): the
// texel's colour and alpha by the primitive's, whose alpha fades the
// afterimages; blended, not depth-tested, drawn from both sides; the
// 16-colour palette RGBA16; texturing on.
constexpr uint32_t banner_state = 0x800D8B00u, banner_state_end = 0x800D8B80u;
constexpr m::Cycle texel_primitive{1, 15, 3, 7, 1, 7, 3, 7};
constexpr uint32_t palettes_rgba16 = 2;

// The table of the banner's and labels' sprites (the game's `AssetTable`:
// u32 count at +4, 8-byte entries from +8 of image offset, u16 palette,
// u8 width, u8 height; the 32-byte palettes; the CI4 images). Each image
// is bands of a few colours, which pack small: the banner a frame round
// horizontal stripes, the labels a block of letters-like bars.
Bytes award_sprite_table() {
    const uint32_t count = (uint32_t)std::size(award_sprites);
    const size_t palettes = 8 + 8 * count, images = palettes + 32 * award_palettes;
    Bytes b(images);
    put_be32(b, 4, count);
    for (uint32_t k = 0; k < award_palettes; k++)
        for (uint32_t c = 0; c < 16; c++) {
            // Colour c of palette k: a gold ramp, brighter with k; 0 clear.
            const uint32_t r = std::min(31u, 10 + c + 2 * k), gr = std::min(31u, 6 + c + k), bl = std::min(31u, 2 + k);
            put_be16(b, palettes + 32 * k + 2 * c, c == 0 ? 0 : (uint16_t)(r << 11 | gr << 6 | bl << 1 | 1));
        }
    for (uint32_t i = 0; i < count; i++) {
        const AwardSprite s = award_sprites[i];
        const size_t e = 8 + 8 * i;
        put_be32(b, e, (uint32_t)b.size());
        put_be16(b, e + 4, 0);
        b[e + 6] = s.width;
        b[e + 7] = s.height;
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x += 2) {
                const auto texel = [&](uint32_t px) -> uint8_t {
                    const bool edge = y == 0 || y + 1 == s.height || px < 2 || px + 2 >= s.width;
                    if (edge) return 15;
                    if (i == 0) return (uint8_t)(4 + (y / 4) * 3);        // the banner's stripes
                    return (px / 6) % 3 == 2 || y < 3 || y > 12 ? 1 : 12; // bars of "letters"
                };
                b.push_back((uint8_t)(texel(x) << 4 | texel(x + 1)));
            }
    }
    return b;
}

// The podiums: three steps, the first in the middle under the winner (its
// top at his feet, y 0), the second to the left, the third to the right,
// lit; the pass's own colour (1 bronze, 2 silver, 3 gold) on a texture of
// snow-white bands. Segment 2 is the slot-8 block of lists (each pass's
// at its offset), segment 3 the slot-9 asset of meshes, texture and
// lights.
struct Podiums {
    Bytes lists, model;
};
Podiums podium_blocks() {
    constexpr uint32_t lists_bytes = 0x1467B0u - 0x145380u;
    m::Segment raw(2, end_lists(lists_bytes)), seg3(3, end_lists(0x100));
    m::Texture bands{g::G_IM_FMT_RGBA, g::G_IM_SIZ_16b, 16, 16, 0};
    Bytes texels;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) {
            const uint16_t white = 0xF7BF, grey = 0xC631;
            const uint16_t v = (y / 4) % 2 == 0 ? white : grey;
            texels.push_back((uint8_t)(v >> 8));
            texels.push_back((uint8_t)v);
        }
    bands.address = seg3.put(texels);
    m::Mesh steps;
    m::add_box(steps, {-40, -75, -40}, {40, 0, 40}, 16);
    m::add_box(steps, {-120, -75, -40}, {-40, -25, 40}, 16);
    m::add_box(steps, {40, -75, -40}, {120, -45, 40}, 16);
    const m::List mesh = m::put_mesh(seg3, steps);
    const std::array<uint8_t, 3> colours[] = {{220, 140, 80}, {200, 205, 215}, {250, 210, 70}};
    for (uint32_t pass = 0; pass < 3; pass++) {
        const uint32_t light = seg3.put(m::light_bytes(colours[pass], {40, 100, 60}, {70, 70, 80}));
        m::List l = m::surface_state(
            {g::G_CYC_1CYCLE, m::cycle::texel_shade, m::cycle::texel_shade, m::render_mode::z_opaque_surface,
             g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK | g::G_LIGHTING});
        m::append(l, m::lights(light));
        m::append(l, m::load_by_block(bands));
        m::append(l, mesh);
        const uint32_t at = pa::podium_lists[pass];
        const uint32_t limit = pass + 1 < 3 ? pa::podium_lists[pass + 1] : (0x02000000u | lists_bytes);
        raw.put_list_at(at, limit, {g::call_display_list(seg3.put_list(l))});
    }
    return {raw.bytes(), seg3.bytes()};
}

// The banner quad: 108 x 16 world units round its centre (vertices 0..3
// bottom left, bottom right, top right, top left), the banner's 216 x 16
// texels across it, white.
Bytes banner_quad() {
    const int16_t w = 54, h = 8;
    return m::vertex_bytes({{(int16_t)-w, (int16_t)-h, 0, 0, 16, 255, 255, 255, 255},
                            {w, (int16_t)-h, 0, 216, 16, 255, 255, 255, 255},
                            {w, h, 0, 216, 0, 255, 255, 255, 255},
                            {(int16_t)-w, h, 0, 0, 0, 255, 255, 255, 255}});
}

} // namespace

void plant_pass_award(synthetic_rom& rom) {
    rom.plant_asset(pa::assets[1].range.start, pa::assets[1].range.end, award_sprite_table());
    const Podiums podiums = podium_blocks();
    rom.plant_raw(pa::assets[2].range.start, podiums.lists);
    rom.plant_asset(pa::assets[3].range.start, pa::assets[3].range.end, podiums.model);

    // Character c's rivals: the four characters after it (mod 6).
    constexpr uint32_t characters = 6;
    for (uint32_t c = 0; c < characters; c++) {
        for (uint32_t k = 0; k < 4; k++) rom.plant(pa::rival_characters + 4 * c + k, {(uint8_t)((c + 1 + k) % 6)});
        rom.plant(pa::winner_animations + c, {(uint8_t)(c % 6)});
        rom.plant_u16(pa::winner_voices + 2 * c, (uint16_t)(award_winner_voice + (int16_t)c));
        rom.plant(pa::rival_animations + c, {(uint8_t)((c + 3) % 6)});
    }
    for (uint32_t k = 0; k < 4; k++) plant32(rom, pa::rival_x + 4 * (k + 1), (uint32_t)(award_rival_x[k] << 16));

    // The banner sprite's shine (palettes 1..5 and back) and the pass
    // label's cycle (palettes 4..7).
    const uint16_t shine[10] = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1};
    for (uint32_t k = 0; k < 10; k++) rom.plant_u16(pa::shine_palettes + 2 * k, shine[k]);
    for (uint32_t k = 0; k < 4; k++) rom.plant_u16(pa::label_palettes + 2 * k, (uint16_t)(4 + k));

    rom.plant(pa::banner_quad, banner_quad());
    const Bytes state = m::list_bytes([] {
        m::List l =
            m::surface_state({g::G_CYC_1CYCLE, texel_primitive, texel_primitive, m::render_mode::translucent_surface,
                              g::G_SHADE | g::G_SHADING_SMOOTH, false, palettes_rgba16});
        l.push_back(g::texture(0xFFFF, 0xFFFF, 0, g::G_TX_RENDERTILE, 1));
        l.push_back(g::end_display_list());
        return l;
    }());
    if (banner_state + state.size() > banner_state_end)
        ADD_FAILURE() << "the banner's render state of " << state.size() << " bytes runs past its room";
    rom.plant(banner_state, state);
    rom.plant(pa::banner_setup_list, m::list_bytes({g::branch_display_list(banner_state)}));

    // Three viewports on one rectangle, each read as a 4:3 aspect.
    for (uint32_t v = 0; v < 3; v++) plant32(rom, pa::projection_words + 4 * v, 0x3FAAAAABu);
}

} // namespace testkit
