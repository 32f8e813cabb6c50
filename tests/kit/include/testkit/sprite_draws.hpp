// Made-up sprite and menu-font tables for the 2D draws of the race screens,
// and a reading of a display list as what each textured rectangle shows:
// the table and sprite (or font character), the palette, the offset from the
// clip centre and the shrink of a scaled sprite. Sprite n of a planted table
// has its image at table + images + n x image_bytes, so the image names the
// sprite; the palette is found from the palette area behind the entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testkit/game_test.hpp"
#include "testkit/rdp_decoder.hpp"

namespace testkit::sprites {

constexpr uint32_t images = 0x1000, image_bytes = 0x100;
constexpr uint32_t sprite_size = 16;
constexpr uint32_t font_size = 64;

// An asset table of `entries` 16 x 16 sprites, each in `palette`.
inline void plant_table(Rdram& rdram, GameAddr table, uint32_t entries, uint16_t palette) {
    rdram.w32(table + 4, entries);
    for (uint32_t i = 0; i < entries; i++) {
        rdram.w32(table + 8 + 8 * i, images + image_bytes * i);
        rdram.w16(table + 12 + 8 * i, palette);
        rdram.w8(table + 14 + 8 * i, (uint8_t)sprite_size);
        rdram.w8(table + 15 + 8 * i, (uint8_t)sprite_size);
    }
}
// The menu font's table: one 64 x 64 image of 8 x 8 cells from code 32.
inline void plant_font(Rdram& rdram, GameAddr table) {
    rdram.w32(table + 4, 1);
    rdram.w32(table + 8, images);
    rdram.w16(table + 12, 0);
    rdram.w8(table + 14, (uint8_t)font_size);
    rdram.w8(table + 15, (uint8_t)font_size);
}

// Expected draws, in the form `describe` gives them.
inline std::string sprite(char kind, int n, int palette, int x, int y, int shift = 0) {
    return std::string(1, kind) + std::to_string(n) + "/" + std::to_string(palette) + "@" + std::to_string(x) + "," +
           std::to_string(y) + (shift ? ">" + std::to_string(shift) : "");
}
inline std::string font_char(char c, int x, int y, int style) {
    return std::string("F") + c + "/" + std::to_string(style) + "@" + std::to_string(x) + "," + std::to_string(y);
}
// A text in the menu font: a character every 8 pixels.
inline std::vector<std::string> font_text(const std::string& s, int x, int y, int style) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i++) out.push_back(font_char(s[i], x + 8 * (int)i, y, style));
    return out;
}

// A planted sprite table and the letter its sprites are named by.
struct Sheet {
    char kind;
    GameAddr table;
    uint32_t count;
};

// What each textured rectangle of the words shows, offsets from the clip
// centre (cx, cy): "<kind><sprite>/<palette>@x,y" (">shift" for a shrunk
// sprite), "F<character>/<style>@x,y" for the font, "? <image>" otherwise.
inline std::vector<std::string> describe(const std::vector<std::pair<uint32_t, uint32_t>>& words,
                                         std::initializer_list<Sheet> sheets, GameAddr font_table, int cx = 160,
                                         int cy = 120) {
    std::vector<std::string> out;
    for (const rdp::TexturedRect& r : rdp::textured_rects(words)) {
        bool named = false;
        for (const Sheet& s : sheets) {
            if (r.image < s.table + images || r.image >= s.table + images + image_bytes * s.count) continue;
            int shift = 0;
            while ((1024 << shift) < r.step) shift++;
            const int inset = ((int)sprite_size - ((int)sprite_size >> shift)) / 2;
            const int palette = (int)(r.palette - (s.table + 8 + 8 * s.count)) / 32;
            out.push_back(sprite(s.kind, (int)((r.image - s.table - images) / image_bytes), palette,
                                 r.left - cx - inset, r.top - cy - inset, shift));
            named = true;
            break;
        }
        if (named) continue;
        if (font_table != 0 && r.image == font_table + images) {
            const int k = (r.t >> 5) / 8 * 8 + (r.s >> 5) / 8;
            out.push_back(
                font_char((char)(0x20 + k), r.left - cx, r.top - cy, (int)(r.palette - (font_table + 16)) / 32));
            continue;
        }
        out.push_back("? " + rdp::hex(r.image));
    }
    return out;
}

} // namespace testkit::sprites
