// A small decoder of the published 2D command layout, so that a wrong field
// of an appended command shows by name in a failed comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace rdp {

// Turns graphics commands, given as pairs of 32-bit words, into one line of text each, and builds
// the lines expected for common sequences. decode picks the command by the top byte of the first
// word and prints its fields through the small helpers, and decode_all does this for a whole list.
// Its result can be compared with the output of ci4_load, palette_load and rectangle, chained by
// join. The two sides must agree character for character, so a change to the text in decode needs
// the same change in the builders.
inline std::string fixed(int32_t v, int fraction_bits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", (double)v / (double)(1 << fraction_bits));
    return buf;
}
// count must stay below 32, because shifting 1u by 32 is undefined.
inline uint32_t bits(uint32_t w, int lo, int count) { return (w >> lo) & ((1u << count) - 1u); }
inline std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}
// Both coordinates are unsigned 12-bit fields with two fraction bits: 66 prints as 16.5.
inline std::string point(uint32_t w, int x_lo, int y_lo) {
    return "(" + fixed((int32_t)bits(w, x_lo, 12), 2) + "," + fixed((int32_t)bits(w, y_lo, 12), 2) + ")";
}

inline std::string decode(uint32_t w0, uint32_t w1) {
    auto n = [](uint32_t v) { return std::to_string(v); };
    switch (w0 >> 24) {
    case 0xFD:
        // The command stores the width minus one, so a field of 15 prints as 16.
        return "SETTIMG fmt=" + n(bits(w0, 21, 3)) + " siz=" + n(bits(w0, 19, 2)) + " width=" + n(bits(w0, 0, 12) + 1) +
               " addr=" + hex(w1);
    case 0xF5:
        // The rest value keeps bits 0 to 17 without the two of cms, so an unexpected mask or shift
        // shows up even though it has no name here.
        return "SETTILE fmt=" + n(bits(w0, 21, 3)) + " siz=" + n(bits(w0, 19, 2)) + " line=" + n(bits(w0, 9, 9)) +
               " tmem=" + n(bits(w0, 0, 9)) + " tile=" + n(bits(w1, 24, 3)) + " pal=" + n(bits(w1, 20, 4)) +
               " cmt=" + n(bits(w1, 18, 2)) + " cms=" + n(bits(w1, 8, 2)) +
               " rest=" + hex(w1 & 0x0003FCFFu); // masks and shifts
    case 0xE6:
        // The plain name needs both words to match exactly. A stray bit gives the form with the
        // question mark and the raw words, which then fails the comparison.
        return w1 == 0 && w0 == 0xE6000000u ? "LOADSYNC" : "LOADSYNC? " + hex(w0) + " " + hex(w1);
    case 0xE7:
        return w1 == 0 && w0 == 0xE7000000u ? "PIPESYNC" : "PIPESYNC? " + hex(w0) + " " + hex(w1);
    case 0xE8:
        return w1 == 0 && w0 == 0xE8000000u ? "TILESYNC" : "TILESYNC? " + hex(w0) + " " + hex(w1);
    case 0xF4:
        return "LOADTILE ul=" + point(w0, 12, 0) + " tile=" + n(bits(w1, 24, 3)) + " lr=" + point(w1, 12, 0);
    case 0xF2:
        return "SETTILESIZE ul=" + point(w0, 12, 0) + " tile=" + n(bits(w1, 24, 3)) + " lr=" + point(w1, 12, 0);
    case 0xF0:
        // The last index is stored with two fraction bits: 1020 prints as 255.
        return "LOADTLUT " + hex(w0) + " tile=" + n(bits(w1, 24, 3)) + " last=" + fixed((int32_t)bits(w1, 12, 12), 2);
    case 0xE4:
        return "TEXRECT ul=" + point(w1, 12, 0) + " lr=" + point(w0, 12, 0) + " tile=" + n(bits(w1, 24, 3));
    case 0xB4:
        // The casts to int16_t make s and t signed: 0xFFE0 is -32 and prints as -1 with five
        // fraction bits.
        return "TEXSTART " + hex(w0) + " s=" + fixed((int16_t)(w1 >> 16), 5) + " t=" + fixed((int16_t)w1, 5);
    case 0xB3:
        // The steps have ten fraction bits, so 0x0400 prints as 1.
        return "TEXSTEP " + hex(w0) + " ds=" + fixed((int16_t)(w1 >> 16), 10) + " dt=" + fixed((int16_t)w1, 10);
    case 0xFC:
        return "COMBINE " + hex(w0) + " " + hex(w1);
    case 0xFA:
        return "PRIM " + hex(w0) + " r=" + n(w1 >> 24) + " g=" + n(bits(w1, 16, 8)) + " b=" + n(bits(w1, 8, 8)) +
               " a=" + n(w1 & 0xFF);
    case 0x06:
        return "DL " + hex(w0) + " " + hex(w1);
    case 0xBA:
        return "OTHERH shift=" + n(bits(w0, 8, 8)) + " len=" + n(bits(w0, 0, 8)) + " value=" + hex(w1);
    case 0xB9:
        return "OTHERL shift=" + n(bits(w0, 8, 8)) + " len=" + n(bits(w0, 0, 8)) + " value=" + hex(w1);
    case 0xF7:
        return "FILLCOLOR " + hex(w0) + " " + hex(w1);
    case 0xF6:
        return "FILLRECT ul=" + point(w1, 12, 0) + " lr=" + point(w0, 12, 0);
    default:
        return "? " + hex(w0) + " " + hex(w1);
    }
}

inline std::vector<std::string> decode_all(const std::vector<std::pair<uint32_t, uint32_t>>& words) {
    std::vector<std::string> out;
    for (const auto& [w0, w1] : words) out.push_back(decode(w0, w1));
    return out;
}

// Sequences as the decoder prints them.
inline std::vector<std::string> ci4_load(uint32_t image, int w, int h) {
    // Bytes per row, rounded up to whole 64-bit words: 33 texels take 17 bytes and so 3 words.
    const std::string line = std::to_string((((w + 1) >> 1) + 7) >> 3);
    // The image is loaded as 8-bit texels, each holding two 4-bit ones, and tile 0 then describes
    // the same data as 4-bit. Width and right edge are therefore halved for the load, and an odd
    // width of 33 gives an edge of 16.5.
    return {"SETTIMG fmt=2 siz=1 width=" + std::to_string(w >> 1) + " addr=" + hex(image),
            "SETTILE fmt=2 siz=1 line=" + line + " tmem=0 tile=7 pal=0 cmt=2 cms=2 rest=00000000",
            "LOADSYNC",
            "LOADTILE ul=(0,0) tile=7 lr=(" + std::to_string(w / 2) + (w % 2 ? ".5" : "") + "," + std::to_string(h) +
                ")",
            "PIPESYNC",
            "SETTILE fmt=2 siz=0 line=" + line + " tmem=0 tile=0 pal=0 cmt=2 cms=2 rest=00000000",
            "SETTILESIZE ul=(0,0) tile=0 lr=(" + std::to_string(w) + "," + std::to_string(h) + ")"};
}
inline std::vector<std::string> palette_load(uint32_t palette, bool colors256 = false) {
    // The palette goes to word 256 of texture memory, the start of its upper half, and the last
    // index is one less than the number of colours.
    return {"SETTIMG fmt=0 siz=2 width=1 addr=" + hex(palette),
            "TILESYNC",
            "SETTILE fmt=0 siz=0 line=0 tmem=256 tile=7 pal=0 cmt=0 cms=0 rest=00000000",
            "LOADSYNC",
            std::string("LOADTLUT F0000000 tile=7 last=") + (colors256 ? "255" : "15"),
            "PIPESYNC"};
}
inline std::vector<std::string> rectangle(int l, int t, int r, int b, const std::string& s, const std::string& tt,
                                          const std::string& step = "1") {
    // s, tt and step are compared as text, so they must be written as %g prints them: 0.5, not
    // 0.50. One step serves both directions.
    return {"TEXRECT ul=(" + std::to_string(l) + "," + std::to_string(t) + ") lr=(" + std::to_string(r) + "," +
                std::to_string(b) + ") tile=0",
            "TEXSTART B4000000 s=" + s + " t=" + tt, "TEXSTEP B3000000 ds=" + step + " dt=" + step};
}
inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace rdp
