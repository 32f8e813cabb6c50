// A small decoder of the published command layout (drimzel/display_list.hpp:
// the RDP commands and the geometry commands the game's draws use), so that a
// wrong field of an appended command shows by name in a failed comparison.
// The course, race, item and menu tests decode with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "drimzel/display_list.hpp"

namespace rdp {

namespace gbi = drimzel::gbi;

// Divides by 2^fraction_bits and prints with %g, so whole values carry no decimal point: fixed(6,
// 2) gives "1.5" and fixed(8, 2) gives "2". Expected strings must use the same form. %g keeps six
// significant digits, so 32767 with 5 fraction bits (1023.96875) prints as 1023.97.
inline std::string fixed(int32_t v, int fraction_bits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", (double)v / (double)(1 << fraction_bits));
    return buf;
}
// Pads to eight uppercase digits, so equal words give equal text and expected strings need the
// leading zeros.
inline std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}
// Both coordinates have two fraction bits and are read unsigned: raw 42 prints as 10.5.
inline std::string point(gbi::Command c, gbi::BitField x, gbi::BitField y) {
    return "(" + fixed((int32_t)x.get(c), 2) + "," + fixed((int32_t)y.get(c), 2) + ")";
}

// Works from the two words alone and keeps no state between calls, so a command split over several
// word pairs prints as several strings.
inline std::string decode(uint32_t w0, uint32_t w1) {
    auto n = [](uint32_t v) { return std::to_string(v); };
    const gbi::Command c{w0, w1};
    // For commands without operands: compares the whole command with one built from the opcode
    // alone. A stray bit in either word changes the name to "NAME?" and adds both raw words, so
    // the comparison fails visibly.
    auto bare = [&](const char* name) {
        return c == gbi::command(gbi::opcode(c)) ? std::string(name)
                                                 : std::string(name) + "? " + hex(w0) + " " + hex(w1);
    };
    namespace op = gbi::op;
    switch (gbi::opcode(c)) {
    case op::set_texture_image: {
        namespace f = gbi::image_fields;
        // The field holds the width less one, so 319 prints as width=320.
        return "SETTIMG fmt=" + n(f::fmt.get(c)) + " siz=" + n(f::siz.get(c)) +
               " width=" + n(f::width_minus_one.get(c) + 1) + " addr=" + hex(f::address.get(c));
    }
    case op::set_tile: {
        namespace f = gbi::tile_fields;
        // The mask and shift fields of both axes are printed together under rest, left at their
        // places in w1. 00000000 means that all four are zero.
        return "SETTILE fmt=" + n(f::fmt.get(c)) + " siz=" + n(f::siz.get(c)) + " line=" + n(f::line.get(c)) +
               " tmem=" + n(f::tmem.get(c)) + " tile=" + n(f::tile.get(c)) + " pal=" + n(f::palette.get(c)) +
               " cmt=" + n(f::cmt.get(c)) + " cms=" + n(f::cms.get(c)) +
               " rest=" + hex(w1 & (f::maskt.placed() | f::shiftt.placed() | f::masks.placed() | f::shifts.placed()));
    }
    case op::load_sync:
        return bare("LOADSYNC");
    case op::pipe_sync:
        return bare("PIPESYNC");
    case op::tile_sync:
        return bare("TILESYNC");
    case op::load_tile: {
        namespace f = gbi::tile_rect_fields;
        return "LOADTILE ul=" + point(c, f::uls, f::ult) + " tile=" + n(f::tile.get(c)) +
               " lr=" + point(c, f::lrs, f::lrt);
    }
    case op::set_tile_size: {
        namespace f = gbi::tile_rect_fields;
        return "SETTILESIZE ul=" + point(c, f::uls, f::ult) + " tile=" + n(f::tile.get(c)) +
               " lr=" + point(c, f::lrs, f::lrt);
    }
    case op::load_tlut: {
        namespace f = gbi::tile_rect_fields;
        // The last entry is read with two fraction bits: raw 60 prints as 15 for a 16-colour
        // palette and raw 1020 as 255 for a 256-colour one. w0 is shown whole so that its other
        // bits take part in the comparison.
        return "LOADTLUT " + hex(w0) + " tile=" + n(f::tile.get(c)) + " last=" + fixed((int32_t)f::lrs.get(c), 2);
    }
    case op::texture_rectangle: {
        namespace f = gbi::rect_fields;
        // Holds only the corners and the tile. The texture start and step come in the two half
        // commands, which decode as TEXSTART and TEXSTEP.
        return "TEXRECT ul=" + point(c, f::ulx, f::uly) + " lr=" + point(c, f::lrx, f::lry) +
               " tile=" + n(f::tile.get(c));
    }
    case op::rdp_half_1: {
        namespace f = gbi::texture_rect_fields;
        // The start is signed with 5 fraction bits, so raw -16 prints as -0.5.
        return "TEXSTART " + hex(w0) + " s=" + fixed(f::s.get_signed(c), 5) + " t=" + fixed(f::t.get_signed(c), 5);
    }
    case op::rdp_half_2: {
        namespace f = gbi::texture_rect_fields;
        // The steps are signed with 10 fraction bits: raw 1024 prints as 1, one texel per pixel.
        return "TEXSTEP " + hex(w0) + " ds=" + fixed(f::dsdx.get_signed(c), 10) +
               " dt=" + fixed(f::dtdy.get_signed(c), 10);
    }
    case op::set_combine:
        return "COMBINE " + hex(w0) + " " + hex(w1);
    case op::set_prim_color: {
        const uint32_t rgba = gbi::color_fields::color.get(c);
        return "PRIM " + hex(w0) + " r=" + n(rgba >> 24) + " g=" + n((rgba >> 16) & 0xFF) +
               " b=" + n((rgba >> 8) & 0xFF) + " a=" + n(rgba & 0xFF);
    }
    case op::set_fog_color: {
        const uint32_t rgba = gbi::color_fields::color.get(c);
        return "FOGCOLOR r=" + n(rgba >> 24) + " g=" + n((rgba >> 16) & 0xFF) + " b=" + n((rgba >> 8) & 0xFF) +
               " a=" + n(rgba & 0xFF);
    }
    case op::display_list:
        return "DL " + hex(w0) + " " + hex(w1);
    case op::vertex: {
        namespace f = gbi::vertex_fields;
        // The length is stored less one. Bit 16 of w0 is mentioned only when it is set, so an
        // ordinary vertex load prints without it.
        return "VTX first=" + n(f::first.get(c)) + " n=" + n(f::count.get(c)) +
               " len=" + n(f::length_minus_one.get(c) + 1) + (w0 & 0x10000u ? " bit16" : "") +
               " addr=" + hex(f::address.get(c));
    }
    case op::triangle: {
        namespace f = gbi::triangle_fields;
        // Vertex numbers are stored doubled, hence the one fraction bit: raw 6 is vertex 3, and an
        // odd raw value shows up as a .5.
        return "TRI1 " + hex(w0) + " (" + fixed((int32_t)f::v0.get(c), 1) + "," + fixed((int32_t)f::v1.get(c), 1) +
               "," + fixed((int32_t)f::v2.get(c), 1) + ") flag=" + n(w1 >> 24);
    }
    case op::triangles: {
        namespace f = gbi::triangle_fields;
        auto tri = [&](gbi::BitField a, gbi::BitField b, gbi::BitField d) {
            return "(" + fixed((int32_t)a.get(c), 1) + "," + fixed((int32_t)b.get(c), 1) + "," +
                   fixed((int32_t)d.get(c), 1) + ")";
        };
        // The first_ fields make up the first triangle and v0 to v2 the second. w1 is added only
        // when its top byte is not zero.
        return "TRI2 " + tri(f::first_v0, f::first_v1, f::first_v2) + " " + tri(f::v0, f::v1, f::v2) +
               (w1 >> 24 ? " w1=" + hex(w1) : "");
    }
    case op::move_word: {
        namespace f = gbi::move_word_fields;
        // A segment's offset is four times its number, so offset 24 prints as SEGMENT 6. An offset
        // that is not a multiple of 4 falls through to the MOVEWORD form, which shows it
        // unrounded.
        if (f::index.get(c) == gbi::G_MW_SEGMENT && f::offset.get(c) % 4 == 0)
            return "SEGMENT " + n(f::offset.get(c) / 4) + " base=" + hex(f::value.get(c));
        return "MOVEWORD index=" + n(f::index.get(c)) + " offset=" + n(f::offset.get(c)) +
               " value=" + hex(f::value.get(c));
    }
    case op::load_block: {
        namespace f = gbi::tile_rect_fields;
        // Reuses the tile rectangle's fields with other meanings: the upper-left pair prints as
        // plain integers, lrs is the texel count less one (2047 gives 2048), and lrt is dxt with
        // 11 fraction bits (256 gives 0.125).
        return "LOADBLOCK ul=(" + n(f::uls.get(c)) + "," + n(f::ult.get(c)) + ") tile=" + n(f::tile.get(c)) +
               " texels=" + n(f::lrs.get(c) + 1) + " dxt=" + fixed((int32_t)f::lrt.get(c), 11);
    }
    case op::texture: {
        namespace f = gbi::texture_fields;
        // Rebuilds the command from its decoded fields. If the result differs from the input, a
        // bit outside those fields was set, and a rest part with bits 14 to 23 of w0 is added.
        return "TEXTURE s=" + hex(f::s.get(c)) + " t=" + hex(f::t.get(c)) + " level=" + n(f::level.get(c)) +
               " tile=" + n(f::tile.get(c)) + " on=" + n(f::on.get(c)) +
               (c == gbi::texture(f::s.get(c), f::t.get(c), f::level.get(c), f::tile.get(c), f::on.get(c))
                    ? ""
                    : " rest=" + hex(w0 & 0x00FFC000u));
    }
    case op::set_other_mode_h: {
        namespace f = gbi::other_mode_fields;
        // The value is printed as read, not moved down by shift.
        return "OTHERH shift=" + n(f::shift.get(c)) + " len=" + n(f::length.get(c)) + " value=" + hex(f::value.get(c));
    }
    case op::set_other_mode_l: {
        namespace f = gbi::other_mode_fields;
        return "OTHERL shift=" + n(f::shift.get(c)) + " len=" + n(f::length.get(c)) + " value=" + hex(f::value.get(c));
    }
    case op::set_fill_color:
        return "FILLCOLOR " + hex(w0) + " " + hex(w1);
    case op::set_scissor: {
        namespace f = gbi::scissor_fields;
        return "SCISSOR mode=" + n(f::mode.get(c)) + " ul=" + point(c, f::ulx, f::uly) +
               " lr=" + point(c, f::lrx, f::lry);
    }
    case op::matrix: {
        namespace f = gbi::matrix_fields;
        return "MTX params=" + n(f::params.get(c)) + " len=" + n(f::length.get(c)) + " addr=" + hex(f::address.get(c));
    }
    case op::move_mem: {
        namespace f = gbi::move_mem_fields;
        return "MOVEMEM index=" + n(f::index.get(c)) + " len=" + n(f::length.get(c)) +
               " addr=" + hex(f::address.get(c));
    }
    case op::set_color_image: {
        namespace f = gbi::image_fields;
        return "SETCIMG fmt=" + n(f::fmt.get(c)) + " siz=" + n(f::siz.get(c)) +
               " width=" + n(f::width_minus_one.get(c) + 1) + " addr=" + hex(f::address.get(c));
    }
    case op::fill_rectangle: {
        namespace f = gbi::rect_fields;
        return "FILLRECT ul=" + point(c, f::ulx, f::uly) + " lr=" + point(c, f::lrx, f::lry);
    }
    default:
        // An opcode without a case still yields one string with both words, so later commands keep
        // their positions in the decoded list.
        return "? " + hex(w0) + " " + hex(w1);
    }
}

// Gives one string per word pair in the same order, so string i describes command i.
inline std::vector<std::string> decode_all(const std::vector<std::pair<uint32_t, uint32_t>>& words) {
    std::vector<std::string> out;
    for (const auto& [w0, w1] : words) out.push_back(decode(w0, w1));
    return out;
}

// Sequences as the decoder prints them.
inline std::vector<std::string> ci4_load(uint32_t image, int w, int h) {
    // Texture memory words per row: the 4-bit pixels are rounded up to whole bytes, then to 8-byte
    // words. Width 33 takes 17 bytes, and (17 + 7) >> 3 gives 3.
    const std::string line = std::to_string((((w + 1) >> 1) + 7) >> 3);
    // The pixels are loaded as 8-bit texels of half the width through tile 7, then tile 0 is set
    // to 4 bits over the same memory for drawing. An odd width ends on a half texel: 33 gives
    // 16.5, spelled as fixed prints it.
    return {"SETTIMG fmt=2 siz=1 width=" + std::to_string(w >> 1) + " addr=" + hex(image),
            "SETTILE fmt=2 siz=1 line=" + line + " tmem=0 tile=7 pal=0 cmt=2 cms=2 rest=00000000",
            "LOADSYNC",
            "LOADTILE ul=(0,0) tile=7 lr=(" + std::to_string(w / 2) + (w % 2 ? ".5" : "") + "," + std::to_string(h) +
                ")",
            "PIPESYNC",
            "SETTILE fmt=2 siz=0 line=" + line + " tmem=0 tile=0 pal=0 cmt=2 cms=2 rest=00000000",
            "SETTILESIZE ul=(0,0) tile=0 lr=(" + std::to_string(w) + "," + std::to_string(h) + ")"};
}
// The palette goes to texture memory word 256, the upper half, where colour tables are kept and
// which tile loads starting at word 0 leave free if they stay below it.
inline std::vector<std::string> palette_load(uint32_t palette, bool colors256 = false) {
    return {"SETTIMG fmt=0 siz=2 width=1 addr=" + hex(palette),
            "TILESYNC",
            "SETTILE fmt=0 siz=0 line=0 tmem=256 tile=7 pal=0 cmt=0 cms=0 rest=00000000",
            "LOADSYNC",
            std::string("LOADTLUT F0000000 tile=7 last=") + (colors256 ? "255" : "15"),
            "PIPESYNC"};
}
// s, tt and step are compared as text, so pass them as fixed prints them: "2", not "2.0". One step
// serves both axes.
inline std::vector<std::string> rectangle(int l, int t, int r, int b, const std::string& s, const std::string& tt,
                                          const std::string& step = "1") {
    return {"TEXRECT ul=(" + std::to_string(l) + "," + std::to_string(t) + ") lr=(" + std::to_string(r) + "," +
                std::to_string(b) + ") tile=0",
            "TEXSTART B4000000 s=" + s + " t=" + tt, "TEXSTEP B3000000 ds=" + step + " dt=" + step};
}
// The textured rectangles of a list with what each one shows: the image and
// palette last loaded before it (a SETTIMG followed by a TLUT load is a
// palette, by a tile or block load an image), its upper-left corner in
// pixels, its texture start (S10.5) and its s step (S5.10).
struct TexturedRect {
    // An image or palette of 0 also stands for none loaded before the rectangle.
    uint32_t image = 0, palette = 0;
    int32_t left = 0, top = 0;
    int32_t s = 0, t = 0, step = 0;
};
// Walks the list once, carrying the current image and palette forward, so rectangles drawn after a
// single load all report the same ones.
inline std::vector<TexturedRect> textured_rects(const std::vector<std::pair<uint32_t, uint32_t>>& words) {
    std::vector<TexturedRect> out;
    // last_image waits for the load that decides its role. For SETTIMG A, LOADTILE, SETTIMG P,
    // LOADTLUT, a following rectangle gets image A and palette P.
    uint32_t last_image = 0, image = 0, palette = 0;
    for (const auto& [w0, w1] : words) {
        const gbi::Command c{w0, w1};
        switch (gbi::opcode(c)) {
        case gbi::op::set_texture_image:
            last_image = gbi::image_fields::address.get(c);
            break;
        case gbi::op::load_tlut:
            palette = last_image;
            break;
        case gbi::op::load_tile:
        case gbi::op::load_block:
            image = last_image;
            break;
        case gbi::op::texture_rectangle:
            // Dividing by 4 drops the quarter pixels: raw 42 becomes 10. s, t and step stay 0
            // until the half commands arrive.
            out.push_back(
                {image, palette, (int32_t)gbi::rect_fields::ulx.get(c) / 4, (int32_t)gbi::rect_fields::uly.get(c) / 4});
            break;
        case gbi::op::rdp_half_1:
            // The half commands follow their rectangle, so they fill in the newest entry. The
            // check is needed because back() on an empty vector is undefined.
            if (!out.empty()) {
                out.back().s = gbi::texture_rect_fields::s.get_signed(c);
                out.back().t = gbi::texture_rect_fields::t.get_signed(c);
            }
            break;
        case gbi::op::rdp_half_2:
            // Only the s step is kept; a differing t step does not show here, but decode prints
            // both.
            if (!out.empty()) out.back().step = gbi::texture_rect_fields::dsdx.get_signed(c);
            break;
        default:
            break;
        }
    }
    return out;
}

// Appends the parts in argument order, so sequences such as palette_load, ci4_load and rectangle
// can form one expected list to compare with decode_all.
inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace rdp
