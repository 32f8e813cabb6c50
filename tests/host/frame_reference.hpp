// A frame the program captured (frame_capture.hpp), read back by the tests:
// its game memory, the flow states it shows, its task, and the same frame
// drawn by the tests' CPU reference rasteriser (tests/veltra/rdp_reference.hpp)
// from its display lists.
//
// The drawing follows the lists as the microcode walks them (called lists,
// segments) and draws what the reference draws: fill rectangles in fill
// mode, and texture rectangles in copy and 1-cycle mode from RGBA16 and
// colour-indexed textures (RGBA16 palettes) loaded into a texture memory
// by block, tile and palette loads, through the 1-cycle combiner and the
// alpha compare (the texel's or the combiner's alpha at least the blend
// colour's, in copy mode as in 1-cycle mode), within the scissor.
// Rectangles must match exactly, except where the combiner multiplies:
// the renderer's floating-point combiner may round a product one 5-bit
// step away from the RDP's fixed-point one, which the comparison allows. The first command beyond that (a
// vertex, a triangle, blending with memory, another texture format) ends
// the drawing, named in `beyond`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Debian's stb is built for C: its reader is quiet only without our warnings.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "../veltra/rdp_reference.hpp"
#include "drimzel/display_list.hpp"
#include "game/engine/game_tasks.hpp"
#include "program_process.hpp"

namespace frame_reference {

namespace fs = std::filesystem;
namespace gbi = drimzel::gbi;
namespace gt = drimzel::game_tasks;
namespace ref = veltra_test::rdp_reference;

// Game memory as a captured frame's .rdram file holds it: the first 8 MiB,
// 32-bit words in host order.
class Snapshot {
public:
    explicit Snapshot(const fs::path& file) {
        const std::string text = program_process::read_text(file);
        bytes_.assign(text.begin(), text.end());
    }
    bool valid() const { return bytes_.size() == size; }
    uint32_t r32(uint32_t a) const {
        uint32_t v = 0;
        std::memcpy(&v, &bytes_.at(a & (size - 4)), 4);
        return v;
    }
    uint16_t r16(uint32_t a) const { return uint16_t(r32(a) >> ((a & 2) != 0 ? 0 : 16)); }
    uint8_t r8(uint32_t a) const { return uint8_t(r32(a) >> (8 * (3 - (a & 3)))); }

    // The state of the first game task of each flow group, by its name in
    // `names` ("group:state", the address in hexadecimal for a state not
    // named there), in order.
    std::vector<std::string> flow_states(const std::map<uint32_t, std::string>& names) const {
        std::vector<std::string> states;
        std::vector<uint8_t> seen;
        for (uint32_t t = r32(gt::task::next.address(gt::list_head)); t != 0 && seen.size() < 256;
             t = r32(gt::task::next.address(t))) {
            const uint8_t g = r8(gt::task::group.address(t));
            if (std::find(seen.begin(), seen.end(), g) != seen.end()) continue;
            seen.push_back(g);
            const uint32_t state = r32(gt::task::slots[0].address(t));
            const auto it = names.find(state);
            char text[16];
            std::snprintf(text, sizeof text, "%08X", state);
            states.push_back(std::to_string(g) + ":" + (it != names.end() ? it->second : text));
        }
        std::sort(states.begin(), states.end());
        return states;
    }

    static constexpr std::size_t size = 8u << 20;

private:
    std::vector<uint8_t> bytes_;
};

// A captured frame's task.
struct Task {
    uint32_t display_list = 0;
    std::vector<std::vector<uint32_t>> clear_lists;
    bool has_image = false;
    uint32_t image = 0, width = 0, height = 0, size = 0;
};

inline Task read_task(const fs::path& file) {
    Task task;
    std::istringstream lines(program_process::read_text(file));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "display_list") {
            in >> std::hex >> task.display_list;
        } else if (key == "clear_list") {
            std::vector<uint32_t> words;
            for (uint32_t w; in >> std::hex >> w;) words.push_back(w);
            task.clear_lists.push_back(words);
        } else if (key == "color_image") {
            std::string address;
            in >> address;
            if (address == "none") continue;
            task.has_image = true;
            task.image = uint32_t(std::stoul(address, nullptr, 16));
            in >> std::dec >> task.width >> task.height >> task.size;
        }
    }
    return task;
}

struct Drawing {
    ref::Picture picture{0, 0, 0};
    std::string beyond; // the first command the reference does not draw; empty: all drawn
};

class Drawer {
public:
    Drawer(const Snapshot& memory, const Task& task)
        : memory_(memory), task_(task),
          picture_(task.width, task.height, 0), scissor_{0, 0, int32_t(task.width), int32_t(task.height)} {
        for (uint32_t i = 0; i < task.width * task.height; i++) picture_.pixels[i] = memory.r16(task.image + 2 * i);
    }

    Drawing draw() {
        for (const std::vector<uint32_t>& list : task_.clear_lists) {
            for (std::size_t i = 0; i + 1 < list.size() && beyond_.empty(); i += 2) {
                if (gbi::opcode({list[i], 0}) == gbi::op::end_display_list) break;
                // A texture rectangle's halves follow it in the list.
                const uint32_t half[4] = {i + 3 < list.size() ? list[i + 2] : 0, i + 3 < list.size() ? list[i + 3] : 0,
                                          i + 5 < list.size() ? list[i + 4] : 0, i + 5 < list.size() ? list[i + 5] : 0};
                i += 2 * command({list[i], list[i + 1]}, half);
            }
        }
        walk(task_.display_list);
        return {picture_, beyond_};
    }

private:
    struct Tile {
        uint32_t fmt = 0, siz = 0, line = 0, tmem = 0, palette = 0;
        uint32_t cms = 0, cmt = 0, masks = 0, maskt = 0, shifts = 0, shiftt = 0;
        uint32_t uls = 0, ult = 0, lrs = 0, lrt = 0;
    };

    void walk(uint32_t start) {
        std::vector<uint32_t> stack;
        uint32_t pc = start & 0xFFFFFF;
        for (uint32_t steps = 0; beyond_.empty(); steps++) {
            if (steps == 1u << 20) {
                beyond_ = "a display list that does not end";
                return;
            }
            const gbi::Command c{memory_.r32(pc), memory_.r32(pc + 4)};
            const uint8_t op = gbi::opcode(c);
            if (op == gbi::op::end_display_list) {
                if (stack.empty()) return;
                pc = stack.back();
                stack.pop_back();
                continue;
            }
            if (op == gbi::op::display_list) {
                if (((c.w0 >> 16) & 0xFF) == 0) stack.push_back(pc + 8);
                pc = resolve(c.w1);
                continue;
            }
            const uint32_t half[4] = {memory_.r32(pc + 8), memory_.r32(pc + 12), memory_.r32(pc + 16),
                                      memory_.r32(pc + 20)};
            pc += 8 * (1 + command(c, half));
        }
    }

    uint32_t resolve(uint32_t a) const { return (segments_[(a >> 24) & 0xF] + (a & 0xFFFFFF)) & 0xFFFFFF; }

    void stop(const gbi::Command& c, const char* what) {
        char text[96];
        std::snprintf(text, sizeof text, "%s (%08X %08X)", what, c.w0, c.w1);
        beyond_ = text;
    }

    // One command; returns how many commands after it it took (the halves
    // of a texture rectangle).
    uint32_t command(const gbi::Command& c, const uint32_t (&half)[4]) {
        namespace op = gbi::op;
        const uint32_t w0 = c.w0, w1 = c.w1;
        switch (gbi::opcode(c)) {
        case 0x00: // no operation
        case op::load_sync:
        case op::pipe_sync:
        case op::tile_sync:
        case op::full_sync:
        case op::no_op:
        case op::set_depth_image:
        case op::set_prim_depth:
        case op::set_fog_color:
        case op::set_key_gb:
        case op::set_key_r:
        case op::set_convert:
        case op::set_geometry_mode:
        case op::clear_geometry_mode:
        case op::texture:
        case op::move_mem:
            return 0;
        case op::move_word:
            if ((w0 & 0xFF) == gbi::G_MW_SEGMENT) segments_[((w0 >> 8) & 0xFFFF) / 4 & 0xF] = w1 & 0xFFFFFF;
            return 0;
        case op::set_other_mode_h:
        case op::set_other_mode_l: {
            const uint32_t shift = (w0 >> 8) & 0xFF, length = w0 & 0xFF;
            const uint32_t mask = (length >= 32 ? 0xFFFFFFFFu : (1u << length) - 1u) << shift;
            uint32_t& mode = gbi::opcode(c) == op::set_other_mode_h ? mode_h_ : mode_l_;
            mode = (mode & ~mask) | (w1 & mask);
            return 0;
        }
        case op::set_color_image:
            color_image_ = w1 & 0xFFFFFF;
            if (color_image_ == task_.image && ((w0 >> 19) & 3) != 2) stop(c, "a colour image of another size");
            return 0;
        case op::set_scissor:
            scissor_[0] = int32_t((w0 >> 12) & 0xFFF) / 4;
            scissor_[1] = int32_t(w0 & 0xFFF) / 4;
            scissor_[2] = int32_t((w1 >> 12) & 0xFFF) / 4;
            scissor_[3] = int32_t(w1 & 0xFFF) / 4;
            return 0;
        case op::set_fill_color:
            fill_ = w1;
            return 0;
        case op::set_blend_color:
            blend_ = w1;
            return 0;
        case op::set_prim_color:
            prim_ = w1;
            return 0;
        case op::set_env_color:
            env_ = w1;
            return 0;
        case op::set_combine:
            combine_ = (uint64_t(w0 & 0xFFFFFF) << 32) | w1;
            return 0;
        case op::set_texture_image:
            texture_image_ = resolve(w1);
            texture_siz_ = (w0 >> 19) & 3;
            texture_width_ = (w0 & 0xFFF) + 1;
            return 0;
        case op::set_tile: {
            Tile& t = tiles_[(w1 >> 24) & 7];
            t.fmt = (w0 >> 21) & 7;
            t.siz = (w0 >> 19) & 3;
            t.line = (w0 >> 9) & 0x1FF;
            t.tmem = w0 & 0x1FF;
            t.palette = (w1 >> 20) & 0xF;
            t.cmt = (w1 >> 18) & 3;
            t.maskt = (w1 >> 14) & 0xF;
            t.shiftt = (w1 >> 10) & 0xF;
            t.cms = (w1 >> 8) & 3;
            t.masks = (w1 >> 4) & 0xF;
            t.shifts = w1 & 0xF;
            return 0;
        }
        case op::set_tile_size: {
            Tile& t = tiles_[(w1 >> 24) & 7];
            t.uls = (w0 >> 12) & 0xFFF;
            t.ult = w0 & 0xFFF;
            t.lrs = (w1 >> 12) & 0xFFF;
            t.lrt = w1 & 0xFFF;
            return 0;
        }
        case op::load_block:
            load_block(c);
            return 0;
        case op::load_tile:
            load_tile(c);
            return 0;
        case op::load_tlut: {
            const Tile& t = tiles_[(w1 >> 24) & 7];
            const uint32_t first = ((w0 >> 12) & 0xFFF) >> 2, last = ((w1 >> 12) & 0xFFF) >> 2;
            for (uint32_t i = first; i <= last; i++) {
                const uint32_t entry = t.tmem - 256 + (i - first);
                if (entry < 256) palette_[entry] = memory_.r16(texture_image_ + 2 * i);
            }
            return 0;
        }
        case op::fill_rectangle:
            fill_rectangle(c);
            return 0;
        case op::texture_rectangle:
            texture_rectangle(c, half);
            return 2;
        default:
            stop(c, "a command the reference does not draw");
            return 0;
        }
    }

    uint32_t cycle_type() const { return (mode_h_ >> 20) & 3; }
    bool drawing_here() const { return color_image_ == task_.image; }

    void load_block(const gbi::Command& c) {
        const Tile& t = tiles_[(c.w1 >> 24) & 7];
        const uint32_t uls = (c.w0 >> 12) & 0xFFF, lrs = (c.w1 >> 12) & 0xFFF;
        const uint32_t bytes_per = texture_siz_ == 0 ? 1 : 1u << (texture_siz_ - 1); // 4-bit loads go as 8-bit
        const uint32_t count = (lrs - uls + 1) * bytes_per;
        for (uint32_t b = 0; b < count; b++)
            tmem_[(t.tmem * 8 + b) & 4095] = memory_.r8(texture_image_ + uls * bytes_per + b);
    }

    void load_tile(const gbi::Command& c) {
        const Tile& t = tiles_[(c.w1 >> 24) & 7];
        const uint32_t uls = ((c.w0 >> 12) & 0xFFF) >> 2, ult = (c.w0 & 0xFFF) >> 2;
        const uint32_t lrs = ((c.w1 >> 12) & 0xFFF) >> 2, lrt = (c.w1 & 0xFFF) >> 2;
        const uint32_t bytes_per = texture_siz_ == 0 ? 1 : 1u << (texture_siz_ - 1);
        for (uint32_t y = ult; y <= lrt; y++) {
            for (uint32_t b = 0; b < (lrs - uls + 1) * bytes_per; b++) {
                const uint32_t from = texture_image_ + (y * texture_width_ + uls) * bytes_per + b;
                tmem_[(t.tmem * 8 + (y - ult) * t.line * 8 + b) & 4095] = memory_.r8(from);
            }
        }
    }

    // A pixel outside the scissor keeps what it had.
    template <typename Draw>
    void within_scissor(Draw draw) {
        const std::vector<uint16_t> before = picture_.pixels;
        draw();
        for (uint32_t y = 0; y < picture_.height; y++) {
            for (uint32_t x = 0; x < picture_.width; x++) {
                if (int32_t(x) >= scissor_[0] && int32_t(x) < scissor_[2] && int32_t(y) >= scissor_[1] &&
                    int32_t(y) < scissor_[3])
                    continue;
                picture_.pixels[y * picture_.width + x] = before[y * picture_.width + x];
            }
        }
    }

    void fill_rectangle(const gbi::Command& c) {
        if (cycle_type() != 3) return stop(c, "a fill rectangle outside fill mode");
        if (!drawing_here()) return;
        const int32_t lrx = int32_t((c.w0 >> 12) & 0xFFF) / 4, lry = int32_t(c.w0 & 0xFFF) / 4;
        const int32_t ulx = int32_t((c.w1 >> 12) & 0xFFF) / 4, uly = int32_t(c.w1 & 0xFFF) / 4;
        within_scissor([&] { picture_.fillRectangle(ulx, uly, lrx, lry, fill_); });
    }

    // The tile's texels as 16-bit RGBA, over its size (and its mask).
    bool texture_of(const Tile& t, ref::Texture& texture) {
        if (t.shifts != 0 || t.shiftt != 0 || (t.cms & 1) != 0 || (t.cmt & 1) != 0) return false;
        const bool rgba16 = t.fmt == 0 && t.siz == 2;
        const bool indexed = t.fmt == 2 && (t.siz == 0 || t.siz == 1);
        if (!rgba16 && !indexed) return false;
        // A colour-indexed texture's palette holds RGBA16 colours.
        if (indexed && ((mode_h_ >> 14) & 3) != 2) return false;
        const uint32_t width = ((t.lrs - t.uls) >> 2) + 1, height = ((t.lrt - t.ult) >> 2) + 1;
        texture.width = std::max(width, t.masks != 0 ? 1u << t.masks : 0u);
        texture.height = std::max(height, t.maskt != 0 ? 1u << t.maskt : 0u);
        texture.maskS = t.masks;
        texture.maskT = t.maskt;
        texture.texels.assign(std::size_t(texture.width) * texture.height, 0);
        for (uint32_t y = 0; y < texture.height; y++) {
            for (uint32_t x = 0; x < texture.width; x++) {
                const uint32_t row = t.tmem * 8 + y * t.line * 8;
                uint16_t texel = 0;
                if (rgba16) {
                    const uint32_t a = row + 2 * x;
                    texel = uint16_t((tmem_[a & 4095] << 8) | tmem_[(a + 1) & 4095]);
                } else if (t.siz == 1) {
                    texel = palette_[tmem_[(row + x) & 2047]];
                } else {
                    const uint8_t pair = tmem_[(row + x / 2) & 2047];
                    texel = palette_[t.palette * 16 + ((x & 1) != 0 ? pair & 0xF : pair >> 4)];
                }
                texture.texels[std::size_t(y) * texture.width + x] = texel;
            }
        }
        return true;
    }

    static ref::Color color_of(uint32_t rgba) {
        return {int32_t(rgba >> 24), int32_t((rgba >> 16) & 0xFF), int32_t((rgba >> 8) & 0xFF), int32_t(rgba & 0xFF)};
    }

    // The combiner's inputs by their codes: a, b, c and d of the colour
    // ('a', 'b', 'c', 'd'), a, b and d of the alpha ('A') and its c ('C').
    // A rectangle has no shade, and one cycle no combined input or second
    // texel: only texel 0, the primitive and environment colours and the
    // constants are known.
    static bool known(char slot, uint32_t code) {
        switch (slot) {
        case 'a':
            return code == 1 || code == 3 || code == 5 || code == 6 || code >= 8;
        case 'b':
            return code == 1 || code == 3 || code == 5 || code >= 8;
        case 'c':
            return code == 1 || code == 3 || code == 5 || code == 8 || code == 10 || code == 12 || code >= 16;
        case 'd':
        case 'A':
            return code == 1 || code == 3 || code == 5 || code == 6 || code == 7;
        default: // 'C'
            return code == 1 || code == 3 || code == 5 || code == 7;
        }
    }

    // A known input's channel k (0 to 2 colour, 3 alpha).
    static int32_t input(char slot, uint32_t code, int k, const ref::Color& texel, const ref::Color& prim,
                         const ref::Color& env) {
        auto channel = [k](const ref::Color& c) { return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a; };
        if (code == 1) return channel(texel);
        if (code == 3) return channel(prim);
        if (code == 5) return channel(env);
        if (slot == 'c') return code == 8 ? texel.a : code == 10 ? prim.a : code == 12 ? env.a : 0;
        return code == 6 && slot != 'b' && slot != 'C' ? 255 : 0;
    }

    // The combiner in one cycle, which takes the second cycle's inputs;
    // false for an input the reference does not know.
    bool combiner(ref::Combine& combine) const {
        const uint32_t w0 = uint32_t(combine_ >> 32), w1 = uint32_t(combine_);
        const uint32_t a = (w0 >> 5) & 0xF, c = w0 & 0x1F, b = (w1 >> 24) & 0xF, d = (w1 >> 6) & 7;
        const uint32_t aa = (w1 >> 21) & 7, ac = (w1 >> 18) & 7, ab = (w1 >> 3) & 7, ad = w1 & 7;
        if (!known('a', a) || !known('b', b) || !known('c', c) || !known('d', d) || !known('A', aa) ||
            !known('C', ac) || !known('A', ab) || !known('A', ad))
            return false;
        const ref::Color prim = color_of(prim_), env = color_of(env_);
        combine = [=](const ref::Inputs& in) {
            int32_t out[4];
            for (int k = 0; k < 3; k++) {
                out[k] = ref::lerp(input('a', a, k, in.texel0, prim, env), input('b', b, k, in.texel0, prim, env),
                                   input('c', c, k, in.texel0, prim, env), input('d', d, k, in.texel0, prim, env));
            }
            out[3] = ref::lerp(input('A', aa, 3, in.texel0, prim, env), input('A', ab, 3, in.texel0, prim, env),
                               input('C', ac, 3, in.texel0, prim, env), input('A', ad, 3, in.texel0, prim, env));
            for (int32_t& v : out) v = std::clamp(v, 0, 255);
            return ref::Color{out[0], out[1], out[2], out[3]};
        };
        return true;
    }

    // Whether the combiner's colour or alpha multiplies by more than a
    // constant 0 or 1 (its c input), with a difference that is not 0.
    bool multiplies() const {
        const uint32_t w0 = uint32_t(combine_ >> 32), w1 = uint32_t(combine_);
        const uint32_t a = (w0 >> 5) & 0xF, c = w0 & 0x1F, b = (w1 >> 24) & 0xF;
        const uint32_t aa = (w1 >> 21) & 7, ac = (w1 >> 18) & 7, ab = (w1 >> 3) & 7;
        const bool colour = c < 16 && a != b && !(a >= 8 && b >= 8);
        const bool alpha = ac != 7 && aa != ab && !(aa == 7 && ab == 7);
        return colour || alpha;
    }

    void texture_rectangle(const gbi::Command& c, const uint32_t (&half)[4]) {
        const uint32_t cycle = cycle_type();
        if (cycle != 0 && cycle != 2) return stop(c, "a texture rectangle in 2-cycle mode");
        if (gbi::opcode({half[0], 0}) != gbi::op::rdp_half_1 || gbi::opcode({half[2], 0}) != gbi::op::rdp_half_2)
            return stop(c, "a texture rectangle without its halves");
        if (!drawing_here()) return;
        const bool copy = cycle == 2;
        // Blending with the picture in memory (force blend) is not drawn.
        if (!copy && (mode_l_ & 0x4000) != 0) return stop(c, "a texture rectangle blended with memory");
        const Tile& t = tiles_[(c.w1 >> 24) & 7];
        ref::Texture texture;
        if (!texture_of(t, texture)) return stop(c, "a texture rectangle of a texture format the reference lacks");
        ref::Combine combine;
        if (!copy && !combiner(combine)) return stop(c, "a texture rectangle through a combiner input it lacks");
        // The alpha compare: the texel's or the combiner's alpha against
        // the blend colour's.
        ref::Keep keep;
        if ((mode_l_ & 3) == 1) {
            const int32_t threshold = int32_t(blend_ & 0xFF);
            keep = [threshold](const ref::Color& col) { return col.a >= threshold; };
        } else if ((mode_l_ & 3) != 0) {
            return stop(c, "a texture rectangle with a dithered alpha compare");
        }
        const int32_t lrx = int32_t((c.w0 >> 12) & 0xFFF) / 4, lry = int32_t(c.w0 & 0xFFF) / 4;
        const int32_t ulx = int32_t((c.w1 >> 12) & 0xFFF) / 4, uly = int32_t(c.w1 & 0xFFF) / 4;
        // Texture coordinates from the tile's upper-left corner.
        const int32_t s = int16_t(half[1] >> 16) - int32_t(t.uls << 3), tt = int16_t(half[1]) - int32_t(t.ult << 3);
        const int32_t dsdx = int16_t(half[3] >> 16), dtdy = int16_t(half[3]);
        // A product of the combiner may round either way by one 5-bit step:
        // the renderer's combiner works in floating point.
        const ref::Picture::Match how = copy || !multiplies() ? ref::Picture::Exact : ref::Picture::Interior;
        within_scissor([&] {
            picture_.textureRectangle(ulx, uly, lrx, lry, texture, s, tt, dsdx, dtdy, copy, combine, keep, how);
        });
    }

    const Snapshot& memory_;
    const Task& task_;
    ref::Picture picture_;
    std::string beyond_;
    uint32_t segments_[16] = {};
    uint32_t mode_h_ = 0, mode_l_ = 0;
    uint32_t color_image_ = 0, fill_ = 0, blend_ = 0, prim_ = 0, env_ = 0;
    uint64_t combine_ = 0;
    int32_t scissor_[4]; // until a list sets one: the whole picture
    uint32_t texture_image_ = 0, texture_siz_ = 0, texture_width_ = 0;
    Tile tiles_[8];
    uint8_t tmem_[4096] = {};
    uint16_t palette_[256] = {};
};

inline Drawing draw(const Snapshot& memory, const Task& task) { return Drawer(memory, task).draw(); }

// A PNG file's pixels as RGBA8.
inline bool read_png(const fs::path& file, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &channels, 4);
    if (pixels == nullptr) return false;
    rgba.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(pixels);
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

using Differences = ref::Picture::Differences;

// A saved picture (RGBA8 of RGBA5551 colours) against the reference's,
// by the reference's rules. A PNG keeps no coverage bit, so it is left out
// on both sides.
inline Differences compare_opaque(const ref::Picture& expected, const std::vector<uint8_t>& rgba) {
    std::vector<uint16_t> drawn;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        drawn.push_back(ref::pack5551({rgba[i], rgba[i + 1], rgba[i + 2], 0}));
    ref::Picture opaque = expected;
    for (uint16_t& p : opaque.pixels) p &= 0xFFFE;
    return opaque.compare(drawn);
}

} // namespace frame_reference
