#include "testkit/cartridge_graphics.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/courses/start_finish_snow.hpp"
#include "game/endings/characters.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/scheduler.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/items/effects.hpp"
#include "game/racers/racer_draw.hpp"
#include "testkit/model_lists.hpp"

namespace testkit {

namespace {

// Made-up words: a counter in the low half under a fixed high half.
std::vector<uint8_t> made_up_words(uint32_t bytes, uint16_t high) {
    std::vector<uint8_t> b(bytes);
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        const uint32_t v = ((uint32_t)high << 16) | (i / 4);
        b[i] = (uint8_t)(v >> 24);
        b[i + 1] = (uint8_t)(v >> 16);
        b[i + 2] = (uint8_t)(v >> 8);
        b[i + 3] = (uint8_t)v;
    }
    return b;
}

std::vector<uint8_t> list_bytes(std::initializer_list<drimzel::gbi::Command> commands) {
    std::vector<uint8_t> b;
    for (const drimzel::gbi::Command& c : commands)
        for (uint32_t w : {c.w0, c.w1})
            b.insert(b.end(), {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w});
    return b;
}

} // namespace

void plant_graphics_microcode(synthetic_rom& rom) {
    namespace fr = drimzel::frame;
    rom.plant(fr::ucode_boot, made_up_words(fr::ucode_boot_size, 0xB007));
    rom.plant(fr::ucode_text, made_up_words(graphics_microcode_text_bytes, 0x7E47));
    std::vector<uint8_t> data(fr::ucode_data_size, 0);
    for (uint32_t i = 0; i + 1 < sizeof graphics_microcode_name; i++)
        data[graphics_microcode_name_offset + i] = (uint8_t)graphics_microcode_name[i];
    rom.plant(fr::ucode_data, data);
}

std::vector<uint8_t> video_mode_record(uint8_t type, const VideoModeWords& m) {
    std::vector<uint8_t> b(drimzel::scheduler::vi_mode_size, 0);
    const auto put = [&b](uint32_t at, uint32_t v) {
        for (uint32_t k = 0; k < 4; k++) b[at + k] = (uint8_t)(v >> (24 - 8 * k));
    };
    b[0] = type;
    const uint32_t words[] = {m.control, m.width,   m.burst,   m.v_sync,   m.h_sync,
                              m.leap,    m.h_start, m.x_scale, m.v_current};
    for (uint32_t i = 0; i < std::size(words); i++) put(4 + 4 * i, words[i]);
    for (uint32_t field = 0x28; field <= 0x3C; field += 0x14) {
        const uint32_t set[] = {m.origin, m.y_scale, m.v_start, m.v_burst, m.v_intr};
        for (uint32_t i = 0; i < std::size(set); i++) put(field + 4 * i, set[i]);
    }
    return b;
}

void plant_video_modes(synthetic_rom& rom) {
    namespace sc = drimzel::scheduler;
    for (uint8_t mode : video_modes_planted)
        rom.plant(sc::vi_mode_records + sc::vi_mode_size * mode, video_mode_record(mode, ntsc_320x240_16bit));
}

// The ground shadow's render state, in the image past the road's object
// lists (testkit/road_course.hpp).
constexpr uint32_t shadow_material_state = 0x800D8900u;

void plant_render_state_lists(synthetic_rom& rom) {
    namespace g = drimzel::gbi;
    namespace h = g::other_mode_h;
    constexpr uint32_t palettes_rgba16 = 2;            // G_TT_RGBA16, unshifted
    constexpr g::OtherMode texture_perspective{19, 1}; // G_MDSFT_TEXTPERSP
    // The scene and 3D layers draw z-buffered, shaded, back-face culled
    // opaque surfaces of the shade's colour (a model that textures sets its
    // own combiner), bilinear textures in perspective.
    constexpr uint32_t z_buffered_opaque = 0x0F0A2230u; // both cycles' blender, Z compare and update, full coverage
    // The 2D state: opaque texture rectangles of the texel's own colour and
    // alpha (the sprites that tint set their own combiner), no perspective,
    // and no depth: sprites drawn over each other at one place each show.
    constexpr uint32_t z_compare_update = 0x30u;
    constexpr uint32_t decal_rgba_mux0 = 0xFFFFFFu, decal_rgba_mux1 = 0xFFFCF279u;
    rom.plant(
        drimzel::frame::sprite_mode_display_list,
        list_bytes({g::pipe_sync(), g::set_other_mode_h(h::cycle_type, g::G_CYC_1CYCLE),
                    g::set_other_mode_h(h::texture_filter, g::G_TF_POINT),
                    g::set_other_mode_h(h::texture_lut, palettes_rgba16), g::set_other_mode_h(texture_perspective, 0),
                    g::set_other_mode_l(g::other_mode_l::render_mode, (z_buffered_opaque & ~z_compare_update) >> 3),
                    g::set_combine(decal_rgba_mux0, decal_rgba_mux1), g::end_display_list()}));
    constexpr uint32_t shade_mux0 = 0xFFFFFFu, shade_mux1 = 0xFFFE793Cu;
    const std::vector<uint8_t> layer_3d =
        list_bytes({g::pipe_sync(), g::set_other_mode_h(h::cycle_type, g::G_CYC_1CYCLE),
                    g::set_other_mode_h(h::texture_filter, g::G_TF_BILERP),
                    g::set_other_mode_h(h::texture_lut, g::G_TT_NONE), g::set_other_mode_h(texture_perspective, 1),
                    g::set_other_mode_l(g::other_mode_l::render_mode, z_buffered_opaque >> 3),
                    g::set_combine(shade_mux0, shade_mux1),
                    g::set_geometry_mode(g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK),
                    g::end_display_list()});
    for (uint32_t list : {drimzel::frame::scene_layer_display_list, drimzel::frame::layer_3d_display_list})
        rom.plant(list, layer_3d);
    // The racers' ground shadow: untextured quads of the shade's black at
    // its alpha, blended over the ground they lie on and depth-compared as
    // a decal, which leaves the depth buffer as the ground set it; culled,
    // so that of its two windings the one facing the viewer draws. The
    // game's list has the room of a branch to it: the board tables follow.
    {
        namespace m = models;
        m::List l =
            m::surface_state({g::G_CYC_1CYCLE, m::cycle::shade, m::cycle::shade, m::render_mode::z_translucent_decal,
                              g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BACK});
        l.push_back(g::texture(0xFFFF, 0xFFFF, 0, g::G_TX_RENDERTILE, 0));
        l.push_back(g::end_display_list());
        rom.plant(shadow_material_state, m::list_bytes(l));
        rom.plant(drimzel::racers::draw::shadow_material, list_bytes({g::branch_display_list(shadow_material_state)}));
    }
    // The screen fade and the viewports' dim: a rectangle of the primitive
    // colour at its alpha over the picture (the translucent surface's
    // blender, no depth), whatever the layers before it left set.
    {
        namespace m = models;
        constexpr m::Cycle primitive{15, 15, 31, 3, 7, 7, 7, 3};
        rom.plant(
            drimzel::frame::fade_rect_display_list,
            list_bytes({g::pipe_sync(), g::set_other_mode_h(h::cycle_type, g::G_CYC_1CYCLE),
                        g::set_other_mode_h(h::texture_filter, g::G_TF_POINT),
                        g::set_other_mode_h(h::texture_lut, g::G_TT_NONE), g::set_other_mode_h(texture_perspective, 0),
                        g::set_other_mode_l(g::other_mode_l::render_mode, m::render_mode::translucent_surface >> 3),
                        m::combine(primitive, primitive), g::end_display_list()}));
    }
    const std::vector<uint8_t> plain = list_bytes({g::pipe_sync(), g::end_display_list()});
    rom.plant(drimzel::items::projectile_closing_list, plain);
    // The render state of the 3D sprites that load a CI4 image and draw it
    // on a quad of their own: the start overlay, the race start effect, the
    // item effects' sprites, the start and finish banners, the snow, the
    // endings' shadow (one list of the game's data): the texel by the shade,
    // its alpha too, blended over what is drawn and depth-compared, not
    // culled (the banners draw both windings), RGBA16 palettes; the
    // projectiles and the pickups too. The list has
    // the room of 28 commands: the banners' vertex templates follow.
    {
        namespace m = models;
        m::List l = m::surface_state({g::G_CYC_1CYCLE, m::cycle::texel_shade_alpha, m::cycle::texel_shade_alpha,
                                      m::render_mode::z_translucent_surface,
                                      g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH, false, palettes_rgba16});
        l.push_back(g::texture(0xFFFF, 0xFFFF, 0, g::G_TX_RENDERTILE, 1));
        l.push_back(g::end_display_list());
        const std::vector<uint8_t> bytes = m::list_bytes(l);
        if (drimzel::endings::shadow_setup_list + bytes.size() > drimzel::courses::banner_vertex_templates)
            ADD_FAILURE() << "the sprites' render state of " << bytes.size()
                          << " bytes runs into the banners' vertices";
        rom.plant(drimzel::endings::shadow_setup_list, bytes);
        // The projectiles' and the pickups' set-up list (the room of eight
        // commands) goes on to it.
        rom.plant(drimzel::items::projectile_render_list,
                  list_bytes({g::branch_display_list(drimzel::endings::shadow_setup_list)}));
    }
}

void plant_sprite_flip_signs(synthetic_rom& rom) {
    // Flip 0 draws as stored, 1 mirrors s, 2 mirrors t, 3 both.
    std::vector<uint8_t> signs;
    for (uint32_t flip = 0; flip < 4; flip++)
        for (bool mirrored : {(flip & 1) != 0, (flip & 2) != 0})
            signs.insert(signs.end(), {(uint8_t)(mirrored ? 0xFF : 0x00), (uint8_t)(mirrored ? 0xFF : 0x01)});
    rom.plant(drimzel::menu_sprites::sprite_flip_signs, signs);
}

} // namespace testkit
