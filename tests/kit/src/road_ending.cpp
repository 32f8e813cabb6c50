#include "testkit/road_ending.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/endings/characters.hpp"
#include "game/endings/credits.hpp"
#include "game/endings/effects.hpp"
#include "game/engine/scene_models.hpp"
#include "testkit/bytes.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/model_lists.hpp"
#include "testkit/road_menus.hpp"

namespace testkit {

namespace {

namespace en = drimzel::endings;
namespace sm = drimzel::scene_model;
namespace g = drimzel::gbi;
using Bytes = std::vector<uint8_t>;

// The ROM ranges the credits flow loads that nothing else plants.
struct Range {
    uint32_t start, end;
};
// Ends are exclusive: the sheet stops at 0x609AA0, the very byte where the icon picture starts, so
// neighbouring ranges do not trip each other's overlap check.
constexpr Range sheet_range{0x608560u, 0x609AA0u}, icon_range{0x609AA0u, 0x60ECB0u}, logo_range{0x60ECB0u, 0x60F1A0u};

constexpr uint32_t shadow_quad_bytes = 4 * g::vertex_size;
constexpr int16_t shadow_half = 16; // the quad's half edge, world units

constexpr uint32_t aspect_4_3 = 0x3FAAAAABu;

Bytes be32_bytes(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

// Game data of the ending, planted where the cleared image is still zero.
void plant_fresh(synthetic_rom& rom, uint32_t vram, const Bytes& bytes, const char* what) {
    rom.plant_fresh(vram, bytes, std::string("the ending's ") + what);
}

// A compressed asset in a ROM range that still holds the seed's bytes.
void plant_fresh_asset(synthetic_rom& rom, const synthetic_rom& pristine, Range r, const Bytes& content,
                       const char* what) {
    // One differing byte is enough to report an overlap. The failure is non-fatal, so the asset is
    // still written and the remaining checks still run.
    if (!std::equal(rom.bytes().begin() + r.start, rom.bytes().begin() + r.end, pristine.bytes().begin() + r.start))
        ADD_FAILURE() << "the ending's " << what << " at ROM 0x" << std::hex << r.start << " lands on planted data";
    rom.plant_asset(r.start, r.end, content);
}

Bytes effect_sheet() {
    // Sprites default to 8 x 8; the indices overridden below must stay under ending_sheet_sprites.
    std::vector<SpriteSize> sizes(ending_sheet_sprites, SpriteSize{8, 8});
    sizes[en::shadow_sprite] = {(uint8_t)en::shadow_texels, (uint8_t)en::shadow_texels};
    for (uint32_t k = 0; k < 2; k++) sizes[en::end_text_first_sprite + k] = {64, 16};
    return sprite_table_asset(sizes);
}

// Every frame of every animation the body standing (standing_frame).
Bytes animation_bank() {
    const uint32_t first = 4 * ending_animations;
    const Bytes frame = standing_frame();
    Bytes b(first);
    for (uint32_t a = 0; a < ending_animations; a++) {
        // Table entries count halfwords from the bank's start, not bytes: animation 0 begins at
        // byte 4 * ending_animations, so its entry is 2 * ending_animations. Halving is exact only
        // while every block has an even length.
        put_be32(b, 4 * a, (uint32_t)(b.size() / 2));
        const size_t at = b.size();
        b.resize(at + 2);
        // The frame count heads the block and must equal the number of frames appended below.
        put_be16(b, at, ending_animation_length(a));
        for (uint32_t f = 0; f < ending_animation_length(a); f++) b.insert(b.end(), frame.begin(), frame.end());
    }
    return b;
}

// The pages' glyph-code blocks and their layouts.
void plant_pages(synthetic_rom& rom) {
    for (uint32_t p = 0; p < en::page_count; p++) {
        Bytes text(en::page_text_bytes, 0), layout(en::page_layout_bytes, 0);
        size_t at = 0;
        put_be16(layout, 0, (uint16_t)ending_page_lines(p));
        for (uint32_t i = 0; i < ending_page_lines(p); i++) {
            // Codes alternate from 1, so a line of three is 1, 0, 1 and then the end mark, 8 bytes
            // in all. The write position runs on across lines, and a page's lines with their marks
            // must fit page_text_bytes.
            for (uint32_t k = 0; k < ending_line_codes(p, i); k++, at += 2) put_be16(text, at, (uint16_t)((k + 1) & 1));
            put_be16(text, at, en::line_end);
            at += 2;
            put_be16(layout, 2 + 4 * i, (uint16_t)ending_page_x);
            put_be16(layout, 4 + 4 * i, (uint16_t)(ending_page_y + 20 * i));
        }
        plant_fresh(rom, en::page_texts + en::page_text_bytes * p, text, "page text");
        plant_fresh(rom, en::page_layouts + en::page_layout_bytes * p, layout, "page layout");
    }
}

// Game data the ending shares with the race and its screens (the 3D sprites'
// render state list, the sprite mode list, the identity transform), planted
// with them: a failure when it is not.
void expect_planted(const synthetic_rom& rom, uint32_t vram, uint32_t bytes, const char* what) {
    const auto& image = rom.bytes();
    const uint32_t at = synthetic_rom::rom_offset(vram);
    // A single nonzero byte passes, so this proves presence, not correct contents.
    if (std::all_of(image.begin() + at, image.begin() + at + bytes, [](uint8_t b) { return b == 0; }))
        ADD_FAILURE() << "the ending's " << what << " at 0x" << std::hex << vram << " is not planted";
}

// The shadow's quad: 16 x 16 texels facing the camera, white.
void plant_shadow(synthetic_rom& rom) {
    expect_planted(rom, en::shadow_setup_list, 8, "shadow set-up list");
    expect_planted(rom, en::shadow_transform, drimzel::fixed::transform::size, "shadow transform");
    const float edge = (float)en::shadow_texels;
    // Counter-clockwise from the bottom left; t grows downward, so the bottom corners take t =
    // edge and the picture stands upright.
    const std::vector<models::Vertex> quad = {
        {-shadow_half, -shadow_half, 0, 0, edge, 255, 255, 255, 255},
        {shadow_half, -shadow_half, 0, edge, edge, 255, 255, 255, 255},
        {shadow_half, shadow_half, 0, edge, 0, 255, 255, 255, 255},
        {-shadow_half, shadow_half, 0, 0, 0, 255, 255, 255, 255},
    };
    static_assert(shadow_quad_bytes == 64);
    plant_fresh(rom, en::shadow_quad, models::vertex_bytes(quad), "shadow quad");
}

} // namespace

void plant_ending(synthetic_rom& rom) {
    // Must use the ROM's own size and seed, or untouched ranges would differ and be reported as
    // overlaps.
    const synthetic_rom pristine(rom.bytes().size(), road_rom_seed);
    plant_fresh_asset(rom, pristine, sheet_range, effect_sheet(), "effect sheet");
    // Tiles only where the column divides by 5 and the row by 6, such as (0, 0), (5, 0) and (0,
    // 6).
    plant_fresh_asset(rom, pristine, icon_range,
                      tilemap_asset(ending_icon_columns, ending_icon_rows,
                                    [](uint16_t c, uint16_t r) { return c % 5 == 0 && r % 6 == 0; }),
                      "icon picture");
    // A checkerboard in rows 1 to 5, with row 0 empty: row 1 fills the odd columns, row 2 the even
    // ones.
    plant_fresh_asset(rom, pristine, logo_range,
                      tilemap_asset(ending_logo_columns, ending_logo_rows,
                                    [](uint16_t c, uint16_t r) { return r >= 1 && r <= 5 && (c + r) % 2 == 0; }),
                      "logo picture");
    plant_fresh_asset(rom, pristine, {sm::credits_bank_start, sm::credits_bank_end}, animation_bank(),
                      "animation bank");
    plant_pages(rom);
    Bytes frames(8);
    for (uint32_t f = 0; f < 4; f++) put_be16(frames, 2 * f, (uint16_t)f);
    plant_fresh(rom, en::run_dust_frames, frames, "run dust frames");
    plant_fresh(rom, en::snowman_frames, frames, "snowman frames");
    expect_planted(rom, en::big_burst_display_list, 8, "burst list");
    plant_shadow(rom);
    plant_fresh(rom, en::endingAspectRatio.address(), be32_bytes(aspect_4_3), "viewport word");
}

} // namespace testkit
