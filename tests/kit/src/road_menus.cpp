#include "testkit/road_menus.hpp"

#include <bit>

#include "game/engine/controller.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/attract_demos.hpp"
#include "game/menus/character_select.hpp"
#include "game/menus/course_menu.hpp"
#include "game/menus/course_select.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/mode_preview.hpp"
#include "game/menus/mode_select.hpp"
#include "game/menus/multiplayer_course_select.hpp"
#include "game/menus/option_cards.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/menus/race_setup.hpp"
#include "game/menus/race_type_select.hpp"
#include "game/menus/splitscreen_select.hpp"
#include "game/menus/training_course.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_results.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/racer_update.hpp"
#include "testkit/bytes.hpp"
#include "testkit/progress_note.hpp"
#include "testkit/race_scene.hpp"
#include "testkit/road_course.hpp"

namespace testkit {

namespace {

namespace mm = drimzel::menus::main_menu;
namespace sm = drimzel::scene_model;

// The title logo's map rows: more than the viewport's 13 rows of tiles, so
// that its rows do not repeat in view.
constexpr uint16_t title_logo_rows = 16;

void plant32(synthetic_rom& rom, uint32_t vram, uint32_t v) {
    rom.plant(vram, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

} // namespace

std::vector<uint8_t> sprite_table_asset(std::span<const SpriteSize> sizes, uint32_t palette_count) {
    const uint32_t count = (uint32_t)sizes.size();
    const size_t entries = 8, palettes = entries + 8 * count, images = palettes + palette_count * 32;
    size_t image_bytes = 0;
    for (const SpriteSize& s : sizes) image_bytes += (size_t)s.width * s.height / 2;
    std::vector<uint8_t> b(images + image_bytes);
    put_be32(b, 4, count);
    size_t at = images;
    for (uint32_t i = 0; i < count; i++) {
        const size_t e = entries + 8 * i, bytes = (size_t)sizes[i].width * sizes[i].height / 2;
        put_be32(b, e, (uint32_t)at);
        put_be16(b, e + 4, (uint16_t)(i & 3));
        b[e + 6] = sizes[i].width;
        b[e + 7] = sizes[i].height;
        for (size_t k = 0; k < bytes; k++) b[at + k] = (uint8_t)(0x11 * ((i + k) & 15));
        at += bytes;
    }
    // Every colour opaque (bit 0).
    for (size_t k = 0; k < palette_count * 32; k += 2) put_be16(b, palettes + k, (uint16_t)(0x0801 + 0x0842 * (k / 2)));
    return b;
}

std::vector<uint8_t> sprite_table_asset(uint32_t count, uint8_t width, uint8_t height) {
    return sprite_table_asset(std::vector<SpriteSize>(count, SpriteSize{width, height}));
}

std::vector<uint8_t> tilemap_asset(uint16_t columns, uint16_t rows,
                                   const std::function<bool(uint16_t, uint16_t)>& filled) {
    const size_t table = 16, cells = table + 8, palettes = (cells + 2u * columns * rows + 31) & ~size_t{31};
    const size_t images = palettes + 32;
    std::vector<uint8_t> b(images + 128);
    put_be16(b, 0, columns);
    put_be16(b, 2, rows);
    put_be16(b, 4, 16);
    put_be16(b, 6, 16);
    put_be16(b, 10, (uint16_t)cells);
    put_be16(b, 12, (uint16_t)palettes);
    put_be16(b, 14, (uint16_t)images);
    put_be16(b, table + 4, 1); // entry 1: image 1, palette 0, no flip
    for (uint16_t r = 0; r < rows; r++)
        for (uint16_t c = 0; c < columns; c++)
            if (filled(c, r)) put_be16(b, cells + 2 * ((size_t)columns * r + c), 1);
    for (size_t k = 0; k < 32; k += 2) put_be16(b, palettes + k, (uint16_t)(0x0001 + 0x1084 * (k / 2)));
    for (size_t k = 0; k < 128; k++) b[images + k] = (uint8_t)k;
    return b;
}

std::vector<uint8_t> tilemap_asset(uint16_t columns, uint16_t rows) {
    return tilemap_asset(columns, rows, [](uint16_t, uint16_t) { return true; });
}

std::vector<uint8_t> title_demo_tracks() {
    namespace rc = drimzel::racers;
    constexpr uint32_t crouch_frames = 90; // A held through the demo race's countdown
    constexpr uint8_t forward = 80;        // stick y
    std::vector<uint8_t> b(rc::replay_track::size);
    for (uint32_t racer = 0; racer < drimzel::menus::demos::title_racers; racer++)
        for (int32_t f = 0; f < rc::replay_track::max_frames; f++) {
            const uint32_t at = rc::replay_track::frame_address(0, racer, f);
            b[at] = f < (int32_t)crouch_frames ? rc::input::button_byte(rc::input::button_a) : 0;
            b[at + 2] = forward;
        }
    return b;
}

std::vector<uint8_t> standing_frame() {
    constexpr int32_t steps_per_unit = 65536 / sm::frame_offset_scale;
    std::vector<uint8_t> b(sm::frame_size, 0);
    const auto pose = road_body_pose();
    for (uint32_t k = 0; k < sm::part_count; k++)
        for (uint32_t a = 0; a < 3; a++) put_be16(b, 6 * k + 2 * a, (uint16_t)(pose[k][a] * steps_per_unit));
    return b;
}

std::vector<uint8_t> one_frame_animation_bank() {
    constexpr uint32_t animations = 6, first = 4 * animations;
    std::vector<uint8_t> b(first + 2);
    for (uint32_t a = 0; a < animations; a++) put_be32(b, 4 * a, first / 2);
    put_be16(b, first, 1);
    const std::vector<uint8_t> frame = standing_frame();
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

void plant_title_screen(synthetic_rom& rom) {
    plant32(rom, drimzel::race::camera_mode_table + 4 * 31, testkit::race::cartridge_camera_mode_word(31));
    // The viewport word, read as its aspect ratio.
    plant32(rom, mm::viewport_fov_word, 0x3FAAAAABu);
    rom.plant_asset(mm::title_sprites.start, mm::title_sprites.end, sprite_table_asset(12));
    // The logo, drawn over the whole viewport: a band of two rows of tiles
    // along its top, the rest of the map empty, so that the scene models
    // stand in view below it.
    rom.plant_asset(mm::title_logo.start, mm::title_logo.end,
                    tilemap_asset(4, title_logo_rows, [](uint16_t, uint16_t r) { return r < 2; }));
    // The title's board models' lists end at once wherever they are
    // called.
    rom.plant_raw(mm::board_lists.start, end_lists(mm::board_lists.end - mm::board_lists.start));
    rom.plant_asset(mm::board_textures.start, mm::board_textures.end, std::vector<uint8_t>(64, 0x5A));
    rom.plant_asset(mm::unused_font.start, mm::unused_font.end, sprite_table_asset(2));
    rom.plant_asset(sm::menu_bank_start, sm::menu_bank_end, one_frame_animation_bank());
    rom.plant_asset(drimzel::menus::demos::title_data_start, drimzel::menus::demos::title_data_end,
                    title_demo_tracks());
    // The main menu's five demo races: four racers on course 0 in one
    // full-screen viewport, replaying the title demo's tracks.
    namespace dm = drimzel::menus::demos;
    for (uint32_t n = 0; n < dm::demo_races; n++) {
        const uint32_t entry = dm::demo_race_address(n);
        rom.plant(entry, {0, 0, 0, 0});
        plant32(rom, dm::demo_race::data_start.address(entry), dm::title_data_start);
        plant32(rom, dm::demo_race::data_end.address(entry), dm::title_data_end);
        rom.plant(dm::demo_race::characters[0].address(entry), {0, 1, 2, 3});
    }
    plant32(rom, dm::full_screen_aspect, 0x3FAAAAABu);
    // The scene models are the characters' bodies the race draws
    // (testkit/road_course.hpp): the same blocks, each part the race's list
    // of that part, standing from the rest offsets on.
    static_assert(sm::part_count == road_body_parts);
    const RoadBodyLists lists = road_body_part_lists();
    for (uint32_t c = 0; c < drimzel::race::character_count; c++) {
        plant32(rom, sm::raw_asset_ranges + 8 * c, road_body_models.start);
        plant32(rom, sm::raw_asset_ranges + 8 * c + 4, road_body_models.end);
        plant32(rom, sm::packed_asset_ranges + 8 * c, road_body_textures.start);
        plant32(rom, sm::packed_asset_ranges + 8 * c + 4, road_body_textures.end);
        plant32(rom, sm::rest_offsets + 4 * c, road_rest_offsets);
        for (uint32_t k = 1; k < sm::part_count; k++)
            plant32(rom, sm::part_display_lists + 4 * ((sm::part_count - 1) * c + k - 1), lists[c][k]);
    }
    static_assert(road_rest_offsets >= sm::part_display_lists + 4 * (sm::part_count - 1) * 6, "past the part lists");
    static_assert(road_rest_offsets + 6 * sm::part_count <= sm::rest_offsets, "short of the rest offsets' table");
    std::vector<uint8_t> rest(6 * sm::part_count);
    const auto pose = road_body_pose();
    for (uint32_t k = 0; k < sm::part_count; k++)
        for (uint32_t a = 0; a < 3; a++) put_be16(rest, 6 * k + 2 * a, (uint16_t)pose[k][a]);
    rom.plant(road_rest_offsets, rest);
}

void plant_race_setup(synthetic_rom& rom) {
    namespace rs = drimzel::menus::race_setup;
    // Slot 34 (the 16-pixel glyph font) is the title screen's range too.
    rom.plant_asset(rs::sprites.start, rs::sprites.end, sprite_table_asset(40));
    // The option pictures (slot 31) are the HUD's sprite table, one asset
    // (road_hud_sprites, planted by plant_race_road).
    static_assert(rs::pictures.start == drimzel::race::hud::sprite_asset_start &&
                  rs::pictures.end == drimzel::race::hud::sprite_asset_end);
    rom.plant_asset(rs::narrow_font.start, rs::narrow_font.end, sprite_table_asset(2));
    rom.plant_asset(rs::panel_sprites.start, rs::panel_sprites.end, sprite_table_asset(12));
    // Every glyph string the screens draw: the digit 1, then the end mark.
    const std::vector<uint8_t> text = {0x00, 0x01, 0xFF, 0xFF};
    for (uint32_t n = 0; n < 5; n++) rom.plant(rs::prompt_texts + rs::prompt_text_bytes * n, text);
    for (uint32_t label : rs::row_labels) rom.plant(label, text);
    for (uint32_t code = 0; code < 20; code++) rom.plant(rs::status_texts + rs::status_text_bytes * code, text);
    for (uint32_t n = 0; n < 4; n++) rom.plant(rs::rumble_messages + rs::prompt_text_bytes * n, text);
    for (uint32_t t : {rs::rumble_found_text, rs::rumble_missing_text, rs::rumble_absent_player_text})
        rom.plant(t, text);
    rom.plant(rs::player_number_format, {'%', 'd', 0, 0});
    rom.plant(rs::money_format, {'%', 'd', 0, 0});
    // The save screen's questions open with the cursor on the first answer,
    // but code 7's on the second. The record save screen's choice table is
    // the same bytes from code 12 on (its code k is the question byte of
    // code k + 12): its acknowledged codes 4, 7 and 10..18 open the top
    // option, but 7..15 the second and a Rumble Pak's 17 the bottom one.
    // The one byte both read, code 16 here and 4 there, opens nothing.
    namespace sv = drimzel::menus::pak_screens::save;
    static_assert(sv::choice_table == rs::question_bytes + 12);
    for (uint32_t code = 0; code < 16; code++)
        rom.plant(rs::question_bytes + code, {(uint8_t)(code == 7 ? 2 : (code >= 7 ? 1 : 0))});
    for (uint32_t k = 4; k < 20; k++)
        rom.plant(sv::choice_table + k, {(uint8_t)(k == 17 ? 2 : (k >= 7 && k <= 15 ? 1 : 0))});
    // The answers' sprites, the panels' corners and the badge offsets.
    for (uint32_t code = 0; code < 20; code++)
        rom.plant(rs::answer_sprites + 2 * code, {(uint8_t)(20 + code % 3), (uint8_t)(21 + code % 3)});
    for (uint32_t p = 0; p < 4; p++) {
        rom.plant_u16(rs::panel_starts + 4 * p, (uint16_t)rs::panel_frame::start_x[p]);
        rom.plant_u16(rs::panel_starts + 4 * p + 2, (uint16_t)rs::panel_frame::start_y[p]);
    }
    for (uint32_t k = 0; k < 9; k++) rom.plant_u16(rs::badge_offsets + 2 * k, (uint16_t)k);

    // The character select: slot 0 holds character 5, slots 1..5 hold
    // 0..4; slot s confirms with sound 40 + s.
    namespace cs = drimzel::menus::character_select;
    for (uint32_t s = 0; s < cs::roster_slots; s++) {
        rom.plant_u16(cs::slot_characters + 2 * s, (uint16_t)(s == 0 ? 5 : s - 1));
        rom.plant_u16(cs::slot_sounds + 2 * s, (uint16_t)(40 + s));
    }
    for (uint32_t c = 0; c < 6; c++) {
        rom.plant(cs::character_stats + 3 * c, {(uint8_t)(c + 1), (uint8_t)(2 * c), (uint8_t)(7 - c)});
        if (c < 5) rom.plant_u16(cs::character_numbers + 2 * c, (uint16_t)(10 + c));
    }
    // Marker sprites: 50 + 4p + variant.
    for (uint32_t p = 0; p < 4; p++)
        for (uint32_t v = 0; v < 4; v++) rom.plant_u16(cs::marker_sprites + 8 * p + 2 * v, (uint16_t)(50 + 4 * p + v));
    rom.plant(cs::start_prompt_text, text);
    rom.plant(cs::question_text, text);
    rom.plant(cs::panel_number_format, {'%', 'd', 0, 0});
    rom.plant(cs::character_number_format, {'%', 'd', 0, 0});
}

uint16_t option_card_tile(uint32_t row, uint32_t j) { return (uint16_t)(option_card_first_tile + 21 * row + j); }

void plant_option_cards(synthetic_rom& rom) {
    namespace oc = drimzel::menus::option_cards;
    namespace ss = drimzel::menus::splitscreen_select;
    namespace rt = drimzel::menus::race_type_select;
    rom.plant_asset(oc::card_sprites.start, oc::card_sprites.end, sprite_table_asset(option_card_first_tile + 21 * 5));
    rom.plant_asset(oc::card_pictures.start, oc::card_pictures.end,
                    sprite_table_asset(option_card_first_tile + 21 * 3));
    rom.plant_asset(oc::background.start, oc::background.end, tilemap_asset(4, 2));
    for (uint32_t row = 0; row < 5; row++)
        for (uint32_t j = 0; j < 21; j++) {
            rom.plant_u16(ss::card_tiles + oc::cards::row_bytes * row + 2 * j, option_card_tile(row, j));
            if (row < 4) rom.plant_u16(rt::card_tiles + oc::cards::row_bytes * row + 2 * j, option_card_tile(row, j));
        }
    const std::vector<uint8_t> text = {0x00, 0x01, 0xFF, 0xFF};
    for (uint32_t n = 0; n < 6; n++) rom.plant(ss::descriptions + oc::description_bytes * n, text);
    for (uint32_t n = 0; n < 4; n++) rom.plant(rt::descriptions + oc::description_bytes * n, text);
    rom.plant(ss::money_format, {'%', 'd', 0, 0});
    rom.plant(rt::money_format, {'%', 'd', 0, 0});
    plant32(rom, ss::viewport_word, 0x3FAAAAABu);
    plant32(rom, rt::viewport_word, 0x3FAAAAABu);
}

void plant_course_menu(synthetic_rom& rom) {
    namespace cm = drimzel::menus::course_menu;
    namespace oc = drimzel::menus::option_cards;
    rom.plant_asset(oc::small_sprites.start, oc::small_sprites.end, sprite_table_asset(64));
    for (uint32_t p = 0; p < 4; p++) {
        const uint32_t list = cm::unlocked_lists + cm::unlocked_list_bytes * p;
        for (uint32_t i = 0; i < 11; i++) rom.plant_u16(list + 2 * i, i < 6 + p ? (uint16_t)i : 0xFFFF);
    }
    const uint16_t limited[] = {0, 1, 9, 0xFFFF}, single[] = {7, 0xFFFF};
    for (uint32_t i = 0; i < 4; i++) rom.plant_u16(cm::limited_list + 2 * i, limited[i]);
    for (uint32_t i = 0; i < 2; i++) rom.plant_u16(cm::single_course_list + 2 * i, single[i]);
    for (uint32_t r = 0; r < 11; r++)
        for (uint32_t t = 0; t < cm::picture_tiles; t++)
            rom.plant_u16(cm::preview_pictures + 2 * (cm::picture_tiles * r + t),
                          (uint16_t)(course_menu_first_tile + t));
    const std::vector<uint8_t> text = {0x00, 0x01, 0xFF, 0xFF};
    for (uint32_t r = 0; r < 10; r++) rom.plant(cm::course_names + cm::course_name_bytes * r, text);
    for (uint32_t r = 0; r < 3; r++) {
        rom.plant(cm::target_time_descriptions + 116 * r, text);
        rom.plant(cm::score_attack_descriptions + 96 * r, text);
    }
    for (uint32_t t : {cm::trick_attack_descriptions, cm::fixed_description, cm::exit_popup_text}) rom.plant(t, text);
    for (uint32_t f : {cm::badge_number_format, cm::best_score_format, cm::figure_format, cm::player_figure_format})
        rom.plant(f, {'%', 'd', 0, 0});
    for (uint32_t f : {cm::minutes_format, cm::seconds_format, cm::hundredths_format})
        rom.plant(f, {'%', '0', '2', 'd', 0, 0, 0, 0});
    rom.plant(cm::rings_label, {'R', 0, 0, 0});
    rom.plant(cm::points_label, {'P', 0, 0, 0});
    plant32(rom, cm::race_viewport_word, 0x3FAAAAABu);
    plant32(rom, cm::player_select_viewport_word, 0x3FAAAAABu);
}

void plant_sub_screens(synthetic_rom& rom) {
    namespace menus = drimzel::menus;
    namespace pr = drimzel::menus::preview;
    // The row labels, choices and arrows are 48 × 16 pictures (the mode
    // select's three labels and highlight light a screen that draws little
    // else here); the panels' tiles are 8 × 8.
    rom.plant_asset(menus::assets_of::row_labels.start, menus::assets_of::row_labels.end,
                    sprite_table_asset(24, 48, 16));
    rom.plant_asset(menus::assets_of::panel_tiles.start, menus::assets_of::panel_tiles.end, sprite_table_asset(24));
    // The mode icons (slot 31) are the HUD's sprite table, one asset
    // (road_hud_sprites, planted by plant_race_road).
    static_assert(menus::assets_of::mode_icons.start == drimzel::race::hud::sprite_asset_start &&
                  menus::assets_of::mode_icons.end == drimzel::race::hud::sprite_asset_end);
    rom.plant_u16(one_glyph_script, 1);
    rom.plant_u16(one_glyph_script + 2, 0xFFFF);
    for (uint32_t script :
         {menus::settings::panel_text, menus::lap_panel::panel_text, pr::grid_heading, pr::ghost_unavailable_text})
        plant32(rom, script, 0x0001FFFFu);
    for (uint32_t laps = 0; laps <= 9; laps++) plant32(rom, menus::lap_panel::lap_scripts + 4 * laps, one_glyph_script);
    for (uint32_t c = 0; c <= pr::back_cell; c++) {
        plant32(rom, pr::descriptions + 4 * c, one_glyph_script);
        plant32(rom, pr::mode_names + 4 * c, one_glyph_script);
    }
    for (uint32_t table : {pr::neighbours_up, pr::neighbours_down, pr::neighbours_left, pr::neighbours_right})
        for (uint8_t c = 0; c < 16; c++) rom.plant(table + c, {mode_preview_neighbour(table, c)});
    for (uint32_t c = pr::first_cell; c < pr::back_cell; c++) {
        const uint32_t entry = pr::preview_entry_address(c);
        rom.plant(entry, {0});
        plant32(rom, pr::preview_entry::data_start.address(entry), drimzel::menus::demos::title_data_start);
        plant32(rom, pr::preview_entry::data_end.address(entry), drimzel::menus::demos::title_data_end);
    }
    for (uint32_t c = 0; c <= pr::back_cell; c++) rom.plant_u16(pr::run_lengths + 2 * c, preview_run_frames);
    // The mode select's and the settings' menu viewports (the mode select's
    // scene model stands in it), read as 4:3 aspect ratios.
    plant32(rom, menus::mode_select::viewport_fov_word, 0x3FAAAAABu);
    plant32(rom, menus::settings::viewport_fov_word, 0x3FAAAAABu);
    // The mode preview race's viewport words, read as aspect ratios, and the zoom's
    // aspect K2 + n K1 / 16 (doubles): 4:3 throughout.
    plant32(rom, pr::small_viewport_aspect, 0x3FAAAAABu);
    plant32(rom, pr::full_viewport_aspect, 0x3FAAAAABu);
    plant32(rom, pr::zoom_k1, 0);
    plant32(rom, pr::zoom_k1 + 4, 0);
    plant32(rom, pr::zoom_k2, 0x3FF55555u);
    plant32(rom, pr::zoom_k2 + 4, 0x55555555u);
}

uint8_t mode_preview_neighbour(uint32_t table, uint8_t c) {
    namespace pr = drimzel::menus::preview;
    if (c == 0) return 0;
    if (table == pr::neighbours_up) return c == 12 ? 6 : c >= 6 ? (uint8_t)(c == 11 ? 5 : c - 5) : c;
    if (table == pr::neighbours_down) return c <= 5 ? (uint8_t)(c + 5) : 12;
    if (table == pr::neighbours_right) return c == 5 || c >= 11 ? c : (uint8_t)(c + 1);
    return c == 1 || c == 6 || c == 12 ? c : (uint8_t)(c - 1);
}

void plant_pak_screens(synthetic_rom& rom) {
    namespace ps = drimzel::menus::pak_screens;
    namespace sv = drimzel::menus::pak_screens::save;
    namespace del = drimzel::menus::pak_screens::del;
    namespace pak = drimzel::controller_pak;
    const std::vector<uint8_t> one_glyph = {0x00, 0x01, 0xFF, 0xFF};
    for (uint32_t code = 0; code < 20; code++) {
        rom.plant(sv::top_option_sprites + 2 * code, {(uint8_t)(20 + code % 3), (uint8_t)(30 + code % 3)});
        rom.plant(sv::messages + sv::message_bytes * code, one_glyph);
    }
    for (uint32_t t : {sv::header_text, ps::confirm_title, del::error_text, ps::resume::title}) rom.plant(t, one_glyph);
    rom.plant(sv::money_format, {'%', 'd', 0, 0});
    for (uint32_t w : {sv::viewport_word, del::viewport_word, ps::notice::viewport_word, ps::resume::viewport_word})
        plant32(rom, w, 0x3FAAAAABu);
    rom.plant_asset(del::option_sprites.start, del::option_sprites.end, sprite_table_asset(8));
    rom.plant_asset(del::picture_asset.start, del::picture_asset.end, tilemap_asset(4, 2));
    rom.plant_asset(ps::notice::first_page.start, ps::notice::first_page.end,
                    tilemap_asset(notice_first_page_columns, notice_first_page_rows));
    rom.plant_asset(ps::notice::second_page.start, ps::notice::second_page.end,
                    tilemap_asset(notice_second_page_columns, notice_second_page_rows));
    // The game's note: its name and extension.
    rom.plant(pak::note_name_data, progress_note::note_name);
    rom.plant(pak::note_extension_data, progress_note::note_extension);
}

void plant_course_select(synthetic_rom& rom) {
    namespace cs = drimzel::menus::course_select;
    namespace mcs = drimzel::menus::multiplayer_course_select;
    rom.plant_asset(mcs::course_icons.start, mcs::course_icons.end, sprite_table_asset(40));
    rom.plant_asset(mcs::board_textures.start, mcs::board_textures.end, road_board_textures());
    const int16_t xs[3][4] = {{-200, -120, 0, 0}, {-210, -130, 0, 0}, {-220, -140, 20, 60}};
    const int16_t ys[3][6] = {{24, 20, -60, -70, 0, 0}, {22, 18, -90, -96, 10, 4}, {20, 16, -90, -96, 10, 4}};
    for (uint32_t r = 0; r < 3; r++) {
        for (uint32_t k = 0; k < 4; k++) rom.plant_u16(cs::layout_x + 8 * r + 2 * k, (uint16_t)xs[r][k]);
        for (uint32_t k = 0; k < 6; k++) rom.plant_u16(cs::layout_y + 12 * r + 2 * k, (uint16_t)ys[r][k]);
    }
    for (uint32_t g = 0; g < 4; g++)
        rom.plant_u16(mcs::sound::group_sounds + 2 * g, (uint16_t)(course_select_group_sound + (int32_t)g));
    for (uint32_t t = 0; t < 3; t++) rom.plant(cs::text::ratings + 3 * t, {(uint8_t)(t + 1), 2, 3});
    const std::vector<uint8_t> text = {0x00, 0x01, 0xFF, 0xFF};
    rom.plant(cs::complete_label, text);
    rom.plant(cs::player_number_format, {'%', 'd', 0, 0});
    for (uint32_t k = 0; k < 3; k++) rom.plant(cs::text::rating_formats + 4 * k, {'%', 'd', 0, 0});
    plant32(rom, mcs::one_player_viewport.aspect_word, 0x3FAAAAABu);
    for (const mcs::ViewportRow& v : mcs::two_player_viewports) plant32(rom, v.aspect_word, 0x3FAAAAABu);
    for (const mcs::ViewportRow& v : mcs::four_player_viewports) plant32(rom, v.aspect_word, 0x3FAAAAABu);
}

void plant_view_data(synthetic_rom& rom) {
    namespace race = drimzel::race;
    namespace pv = drimzel::menus::preview;
    namespace tc = drimzel::menus::training;
    const auto put_float = [&rom](uint32_t a, float f, std::string_view what) {
        std::vector<uint8_t> b(4);
        put_be32(b, 0, std::bit_cast<uint32_t>(f));
        rom.plant_fresh(a, b, what);
    };
    const auto put_double = [&rom](uint32_t a, double d, std::string_view what) {
        std::vector<uint8_t> b(8);
        const uint64_t v = std::bit_cast<uint64_t>(d);
        put_be32(b, 0, (uint32_t)(v >> 32));
        put_be32(b, 4, (uint32_t)v);
        rom.plant_fresh(a, b, what);
    };
    // The far planes the configure variants read: the menus' 3D layer as
    // far as the plain variant's fixed 2800, every scene layer (the course's
    // backdrop: a sky, a skyline and a haze at most 1,200 from the viewer)
    // well past its reach.
    for (auto far : {race::viewport_second_far, race::fov_viewport_second_far, race::race_viewport_second_far,
                     race::menu_viewport_second_far})
        put_float(far.address(), 4000.0f, "a scene layer's far plane");
    put_float(race::menu_viewport_first_far.address(), 2800.0f, "the menus' far plane");
    // The screens that configure their viewport from a word of their own:
    // 4:3 as the others.
    for (uint32_t word : {pv::grid_fov_word, drimzel::menus::race_setup::viewport_word,
                          drimzel::menus::character_select::viewport_word})
        put_float(word, 4.0f / 3.0f, "a screen's viewport aspect");
    // The zooms into the preview race and the training lesson end at the
    // full viewport's 288 x 208 from the 4:3 they start at.
    put_double(pv::zoom_k1, 288.0 / 208.0 - 4.0 / 3.0, "the preview zoom's aspect step");
    put_double(tc::zoom_d1, 288.0 / 208.0 - 4.0 / 3.0, "the lesson zoom's aspect step");
    // The mode grid's cell icons: sprites of the HUD's table, one a cell.
    for (uint32_t c = 1; c <= 11; c++)
        rom.plant_fresh((c <= 5 ? pv::top_row_icons + c - 1 : pv::bottom_row_icons + c - 6),
                        std::vector<uint8_t>{(uint8_t)(100 + c)}, "a mode grid cell's icon");
    // The title's sparkle: sprites 1 to 4 of the menu font's table, up and
    // down again.
    std::vector<uint8_t> sparkle(16);
    for (uint32_t k = 0; k < 16; k++) sparkle[k] = (uint8_t)(1 + (k < 8 ? k / 2 : (15 - k) / 2));
    rom.plant_fresh(mm::sparkle_frames, sparkle, "the title sparkle's frames");
    // The viewport the frame starts with: the whole 320 x 240 screen.
    std::vector<uint8_t> vp(16);
    for (uint32_t half : {0u, 8u}) {
        put_be16(vp, half + 0, 640);
        put_be16(vp, half + 2, 480);
        put_be16(vp, half + 4, 511);
    }
    rom.plant_fresh(drimzel::frame::full_screen_viewport, vp, "the full-screen viewport");
    std::vector<uint8_t> fog(2);
    put_be16(fog, 0, (uint16_t)drimzel::frame::boot_fog_start);
    rom.plant_fresh(drimzel::frame::fog_start.address(), fog, "the fog's first start");
    // The split-screen results' zooms: a two-player viewport (320 x 120)
    // widens to the full screen; the three- and four-player cases keep 4:3.
    namespace res = drimzel::race::zoom;
    for (uint32_t a :
         {res::two_player_winner0_from, res::two_player_winner1_from, res::two_player_loser0, res::two_player_loser1})
        put_float(a, 8.0f / 3.0f, "a two-player viewport's aspect");
    for (uint32_t a : {res::two_player_winner0_to, res::two_player_winner1_to})
        put_float(a, 4.0f / 3.0f, "a two-player winner's full-screen aspect");
    for (int32_t c = 2; c < res::cases; c++)
        put_float(res::split_case_aspects + 4u * (uint32_t)(c - 2), 4.0f / 3.0f, "a split-screen case's aspect");
}

} // namespace testkit
