/*
 * Plants the tiles, positions, prices, number formats, text scripts and aspect ratios of the shop
 * and training screens. plant_shop and plant_training do not depend on each other; both write to
 * fixed addresses, mostly as big-endian 16-bit and 32-bit values. Glyph scripts and offset lists
 * close with 0xFFFF, which has to stay last in them.
 */
#include "testkit/road_screens.hpp"

#include "game/menus/shop.hpp"
#include "game/menus/training_course.hpp"
#include "testkit/road_menus.hpp"

namespace testkit {

namespace {

void plant32(synthetic_rom& rom, uint32_t vram, uint32_t v) {
    rom.plant(vram, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

// One glyph, then the end mark.
const std::vector<uint8_t> one_glyph = {0x00, 0x01, 0xFF, 0xFF};
// The bits of the single-precision number nearest 4/3, since plant32 takes a raw word and not a
// float.
constexpr uint32_t aspect_4_3 = 0x3FAAAAABu;

} // namespace

// The twelve courses planted cost 500 to 6000, so a price tells which course it belongs to.
uint32_t shop_course_price(uint32_t course) { return 500u * (course + 1); }

void plant_shop(synthetic_rom& rom) {
    namespace sh = drimzel::menus::shop;
    // Slot 39: sprite 0 the prompt, 2..4 the rows' labels, 8..28 the
    // picture panel's tiles, 32..35 the character pictures' tiles.
    constexpr uint16_t picture_tiles = 8, character_tiles = 32, labels = 40;
    // Row 1 (the row-2 panel) names tiles of slot 37, the option cards'
    // sprites (testkit/road_menus.hpp), from option_card_first_tile on.
    static_assert(option_card_first_tile + 21 <= option_card_first_tile + 21 * 5);
    rom.plant_asset(sh::labels_asset.start, sh::labels_asset.end, sprite_table_asset(labels));
    // A row is 21 tiles of 2 bytes, so the second row starts 42 bytes on. The first row ends with
    // tile 8 + 20 = 28.
    for (uint32_t j = 0; j < 21; j++) {
        rom.plant_u16(sh::panel_tiles + 2 * j, (uint16_t)(picture_tiles + j));
        rom.plant_u16(sh::panel_tiles + 42 + 2 * j, option_card_tile(0, j));
    }
    for (uint32_t n = 0; n < 5; n++) rom.plant(sh::descriptions + sh::description_bytes * n, one_glyph);
    rom.plant(sh::prompt_question, one_glyph);
    // Character c's picture: four tiles in a square, left of the panel.
    for (uint32_t c = 0; c < sh::pictured_characters; c++) {
        const uint32_t at = sh::character_pictures + 6 * c;
        rom.plant_u16(at, (uint16_t)-120);
        rom.plant_u16(at + 2, (uint16_t)-8);
        rom.plant_u16(at + 4, character_tiles);
        const uint32_t offsets = sh::character_offsets + sh::character_offset_bytes * c;
        const int16_t pairs[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
        for (uint32_t k = 0; k < 4; k++) {
            rom.plant_u16(offsets + 4 * k, (uint16_t)pairs[k][0]);
            rom.plant_u16(offsets + 4 * k + 2, (uint16_t)pairs[k][1]);
        }
        // The end mark follows four pairs of 4 bytes, so character_offset_bytes must be at least
        // 18 or the next character would overwrite it.
        rom.plant_u16(offsets + 16, 0xFFFF);
    }
    for (uint32_t c = 0; c < 12; c++) plant32(rom, sh::price_table + 4 * c, shop_course_price(c));
    for (uint32_t p = 0; p < 2; p++)
        for (uint32_t t = 0; t < sh::tiles_per_page; t++) {
            // Maps a position to itself across both pages, while the detail sprites below start
            // again at 1 on the second page.
            rom.plant_u16(sh::transition_table + 2 * (sh::tiles_per_page * p + t),
                          (uint16_t)(sh::tiles_per_page * p + t));
            rom.plant_u16(sh::detail_sprites + 2 * (sh::tiles_per_page * p + t), (uint16_t)(t + 1));
        }
    for (uint32_t k = 0; k < 6; k++) {
        rom.plant_u16(sh::sparkle_offsets + 4 * k, (uint16_t)(4 * k));
        rom.plant_u16(sh::sparkle_offsets + 4 * k + 2, (uint16_t)(2 * k));
    }
    rom.plant(sh::money_format, {'%', 'd', 0, 0});
    for (uint32_t f : sh::price_formats) rom.plant(f, {'%', 'd', 0, 0});
    for (uint32_t a : sh::aspects) plant32(rom, a, aspect_4_3);
}

void plant_training(synthetic_rom& rom) {
    namespace tc = drimzel::menus::training;
    constexpr uint16_t end = 0xFFFF, new_line = 0xFFFD;
    const auto plant_script = [&rom](uint32_t at, std::initializer_list<uint16_t> codes) {
        uint32_t k = 0;
        for (uint16_t code : codes) rom.plant_u16(at + 2 * k++, code);
    };
    for (uint32_t l = 1; l <= tc::last_lesson; l++) {
        plant_script(tc::opening_text(l), {1, 0, 1, new_line, 0, 1, tc::code_page_end, 1, 1, end});
        // Lessons count from 1 but the tables from 0. Titles are 40 bytes apart, room for 20 codes
        // with the end mark, so lesson 3 is at byte 80.
        plant_script(tc::lesson_titles + 40 * (l - 1), {1, 0, end});
        rom.plant_u16(tc::lesson_title_x + 2 * (l - 1), (uint16_t)-40);
    }
    plant_script(tc::closing_text, {0, 1, new_line, 1, end});
    plant_script(tc::lesson_header, {1, 0, 1, 0, 1, 0, 0xFFFE, 0xFFFE, 0xFFFE, 1, end});
    plant32(rom, tc::letterbox_aspect, aspect_4_3);
    plant32(rom, tc::lesson_aspect, aspect_4_3);
    // d1 0, d2 4/3.
    plant32(rom, tc::zoom_d1, 0);
    plant32(rom, tc::zoom_d1 + 4, 0);
    // A double takes two words, the high one first: 3FF55555 55555555 is 4/3.
    plant32(rom, tc::zoom_d2, 0x3FF55555u);
    plant32(rom, tc::zoom_d2 + 4, 0x55555555u);
}

} // namespace testkit
