#include "testkit/road_demos.hpp"

#include "game/courses/course_markers.hpp"
#include "game/menus/attract_demos.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/race_results.hpp"
#include "game/race/race_scene.hpp"
#include "testkit/bytes.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/race_scene.hpp"
#include "testkit/road_course.hpp"
#include "testkit/road_menus.hpp"

namespace testkit {

namespace {

namespace dm = drimzel::menus::demos;
namespace gr = drimzel::race::ghost_replay;

constexpr uint32_t four_by_three = 0x3FAAAAABu; // 4/3 as the viewport words' float

void plant32(synthetic_rom& rom, uint32_t vram, uint32_t v) {
    rom.plant(vram, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
}

// The pause menu's sprites: a panel and three items, each of its own size;
// the coin the course coins draw (a 32 x 32 image); the race start
// overlay's layers (58, then 59..64 as the second layer plays), which its
// draw loads as 48 x 40 tiles.
struct Size {
    uint8_t width, height;
};
constexpr uint32_t pause_panel = drimzel::race::scene::pause_panel_sprite;
constexpr uint32_t pause_items = drimzel::race::scene::pause_item_sprite;
constexpr uint32_t start_overlay_first = 58, start_overlay_last = 64;
Size hud_sprite_size(uint32_t i) {
    if (i == pause_panel) return {48, 16};
    if (i >= pause_items && i < pause_items + 3) return {64, 8};
    if (i >= start_overlay_first && i <= start_overlay_last) return {48, 40};
    constexpr auto coin_edge = (uint8_t)drimzel::courses::coin_sprite_edge;
    if (i == drimzel::courses::coin_sprite) return {coin_edge, coin_edge};
    return {8, 8};
}

} // namespace

std::vector<uint8_t> road_hud_sprites() {
    constexpr uint32_t count = road_race_sprites, palettes = 28;
    constexpr size_t entries = 8, palette_area = entries + 8 * count, images = palette_area + 32 * palettes;
    size_t image_bytes = 0;
    for (uint32_t i = 0; i < count; i++)
        image_bytes += (size_t)hud_sprite_size(i).width * hud_sprite_size(i).height / 2;
    std::vector<uint8_t> b(images + image_bytes);
    put_be32(b, 4, count);
    size_t at = images;
    for (uint32_t i = 0; i < count; i++) {
        const Size s = hud_sprite_size(i);
        const size_t e = entries + 8 * i;
        put_be32(b, e, (uint32_t)at);
        put_be16(b, e + 4, (uint16_t)(i & 3));
        b[e + 6] = s.width;
        b[e + 7] = s.height;
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x += 2) {
                // The small ones as sprite_table_asset draws them; the
                // pause menu's and the coin with a border and stripes of
                // their own.
                const auto texel = [&](uint32_t px) -> uint8_t {
                    if (s.width == 8) return (uint8_t)((i + (y * 8 + px) / 2) & 15);
                    if (y == 0 || y + 1 == s.height || px == 0 || px + 1 == s.width) return 15;
                    return (uint8_t)(1 + ((px / 4 + y + i) % 12));
                };
                b[at + (y * s.width + x) / 2] = (uint8_t)(texel(x) << 4 | texel(x + 1));
            }
        at += (size_t)s.width * s.height / 2;
    }
    // Palettes 0..3 the small sprites' ramps; 26 (an item) grey-blue, 27
    // (the cursor's item) yellow, the others ramps of their own tint.
    for (uint32_t p = 0; p < palettes; p++)
        for (uint32_t k = 0; k < 16; k++) {
            const uint32_t level = 8 + k;
            uint16_t c;
            if (p < 4) c = (uint16_t)(0x0801 + 0x0842 * k);
            else if (p == drimzel::race::scene::pause_item_palette)
                c = (uint16_t)((level / 2) << 11 | (level / 2) << 6 | level << 1 | 1);
            else if (p == drimzel::race::scene::pause_cursor_palette)
                c = (uint16_t)(31 << 11 | (16 + k) << 6 | 2 << 1 | 1);
            else c = (uint16_t)((p & 31) << 11 | k << 6 | (31 - k) << 1 | 1);
            put_be16(b, palette_area + 32 * p + 2 * k, c);
        }
    return b;
}

void plant_road_demos(synthetic_rom& rom) {
    // The title demo's viewport words (the covered start, the closed
    // letterbox, the letterbox as it opens) and the four quarter viewports
    // of the main menu demo, read as aspect ratios.
    for (uint32_t w : {dm::title_start_aspect, dm::title_closed_aspect, dm::title_letterbox_aspect})
        plant32(rom, w, four_by_three);
    for (const dm::Quarter& q : dm::quarters) plant32(rom, q.aspect_word, four_by_three);
    // The title demo's schedules. Its racers ride from the race's own start:
    // the first snapshot's frame lies past the demo's last, so none is
    // taken (the snapshots are whole racer records of a run, heap pointers
    // included, which the kit has no run to take from).
    rom.plant_u16(dm::snapshot_frames, 0xFFFF);
    uint32_t c = 0;
    for (const TitleDemoCut& cut : road_title_demo_cuts) {
        rom.plant_u16(dm::cut_frames + 2 * c, cut.frame);
        rom.plant(dm::cut_modes + c, {cut.mode});
        c++;
    }
    rom.plant_u16(dm::cut_frames + 2 * c, 0xFFFF);
    // The main menu demo in four viewports: its four racers in mode 0 with
    // the split byte set.
    rom.plant(dm::demo_race::split.address(dm::demo_race_address(road_four_viewport_demo)), {1});

    // Course 0's replay course grid: three points of the run, each seen
    // from ahead of it, beside the run's line and above the ground.
    std::vector<uint8_t> grid;
    const auto put16 = [&grid](uint16_t v) {
        grid.push_back((uint8_t)(v >> 8));
        grid.push_back((uint8_t)v);
    };
    const auto put32 = [&](int32_t v) {
        put16((uint16_t)((uint32_t)v >> 16));
        put16((uint16_t)v);
    };
    for (const ReplayGridPoint& p : road_replay_grid) {
        put16(0xFFFF); // not yet captured
        put16((uint16_t)p.section);
        const int32_t row = p.section + p.rows_ahead;
        put32(p.across << 17);
        put32((-road_row_drop * row + p.height) << 17);
        put32((-road_row_length * row) << 17);
    }
    put16(0xFFFE); // the list's end
    grid.resize(grid.size() + 14, 0);
    rom.plant(testkit::race::RaceSceneTables().grid_list(0), grid);

    // The ghost replay: its viewport words and its segment marks.
    plant32(rom, gr::aspect, four_by_three);
    plant32(rom, gr::aspect_course6, four_by_three);
    uint32_t s = 0;
    for (uint16_t frame : road_replay_segment_frames) rom.plant_u16(gr::schedule + 2 * s++, frame);
    static_assert(std::size(road_replay_segment_frames) == gr::last_segment + 1);

    // The time trial's default records (the record's times and splits of a
    // new save), which a run on the road's course beats.
    namespace rs = drimzel::menus::race_setup;
    for (uint32_t course = 0; course < 10; course++) {
        for (uint32_t place = 0; place < 5; place++)
            rom.plant(rs::time_trial_defaults + 15 * course + 3 * place,
                      {road_time_trial_default[0], road_time_trial_default[1], road_time_trial_default[2]});
        rom.plant(rs::split_defaults + 3 * course, {1, 24, 0});
    }
}

} // namespace testkit
