// A frame the program captured (frame_capture.hpp), read back by the tests:
// its game memory, the flow states it shows, its task, and the same frame
// drawn by the tests' CPU reference rasteriser (tests/veltra/rdp_reference.hpp)
// from its display lists.
//
// The drawing follows the lists as F3DEX 1.23 walks them (called lists,
// segments, matrices, the viewport, vertices) and draws what the renderer
// draws of them: fill rectangles, copy and 1-cycle texture rectangles, and
// triangles clipped to the depth range, culled, depth-tested (or as decals),
// shaded and textured in perspective (the RGBA16, IA, I and colour-indexed
// formats as the loads left them in TMEM, with or without a palette, the
// 4- and 8-bit RGBA ones as intensities, mip levels by the level of
// detail), through the combiner in one or two cycles, the alpha compare and
// the blender with its fog (docs/testing.md lists them). Each pixel gets the
// colours the renderer may show there (`Expected`); the first command
// beyond what the reference draws, or a drawing that reads state the
// task's lists never set (a task starts with what the tasks before it
// left), ends the drawing, named in `beyond`. A `Trace` asks for who wrote
// each pixel (the list, its combiner's list, the model-view, the vertex) and
// for each command walked.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
    void w32(uint32_t a, uint32_t v) { std::memcpy(&bytes_.at(a & (size - 4)), &v, 4); }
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

// What the renderer may show at each pixel: one of a few RGBA5551 colours,
// exactly or within one 5-bit step of a channel. A pixel starts as memory
// held it; a rectangle's pixel has one colour, exact unless the combiner
// multiplies; a triangle's interior pixel the colours its texture
// coordinates allow (a coordinate close to a texel's border may fall on
// either side) within a step (the renderer interpolates and combines in
// floating point); a pixel whose sampling point (its upper-left corner)
// lies close to a triangle's edge, or whose depth is close to the depth
// already there, the triangle's colours as well as the ones it had.
struct Expected {
    Expected(uint32_t w, uint32_t h) : width(w), height(h), colours(std::size_t(w) * h), near(std::size_t(w) * h) {}

    struct Differences {
        uint32_t count = 0;
        std::string text; // the first few
    };

    // The renderer's picture (RGBA5551, the coverage bit left out: a PNG
    // does not keep it).
    Differences compare(const std::vector<uint16_t>& drawn) const {
        Differences d;
        if (drawn.size() != colours.size()) {
            d.count = uint32_t(colours.size());
            d.text = "a picture of " + std::to_string(drawn.size()) + " pixels, not " + std::to_string(colours.size());
            return d;
        }
        for (std::size_t i = 0; i < colours.size(); i++) {
            if (accepts(i, drawn[i])) continue;
            if (d.count++ < 12) {
                char line[128];
                std::snprintf(line, sizeof line, "(%zu, %zu): drawn %04X, expected %04X%s%s\n", i % width, i / width,
                              drawn[i] & 0xFFFE, colours[i].front() & 0xFFFE,
                              colours[i].size() > 1 ? " or another" : "", near[i] ? " within a step" : "");
                d.text += line;
            }
        }
        return d;
    }

    bool accepts(std::size_t i, uint16_t drawn) const {
        for (uint16_t c : colours[i]) {
            if ((drawn & 0xFFFE) == (c & 0xFFFE)) return true;
            if (near[i] && ref::Picture::withinOneStep(uint16_t(drawn & 0xFFFE), uint16_t(c & 0xFFFE))) return true;
        }
        return false;
    }

    uint32_t width, height;
    std::vector<std::vector<uint16_t>> colours;
    std::vector<bool> near;
};

struct Drawing {
    Expected picture{0, 0};
    std::string beyond; // the first command the reference does not draw; empty: all drawn
};

// What drew a pixel last, as the lists say: the list whose command drew it
// and the state it drew under. Addresses are physical (the segments
// applied) but `called`, which is the list's address as the command that
// called it (or branched to it) gave it, so that a caller can match it with
// the game's tables of segmented list addresses. A pixel no command of the
// display list drew (untouched, or drawn by a clear list) has all 0.
struct Writer {
    uint32_t list = 0;      // the start of the innermost list walked: a call's or a branch's target, or the task's list
    uint32_t called = 0;    // that list's address as its caller gave it (the task's list: its own address)
    uint32_t combiner = 0;  // the list that set the combiner in effect (0: a clear list, or none)
    uint32_t modelview = 0; // the matrix last loaded or multiplied into the model-view (0: none yet)
    uint32_t vertex = 0;    // a triangle's first vertex (its 16 bytes); 0 for a rectangle
};

// A command as the walk meets it, before it is drawn: its address (0 in a
// clear list), the list it lies in (as `Writer`) and its second word
// resolved through the segments (an address for the commands that take
// one).
struct Step {
    uint32_t pc = 0;
    gbi::Command command{0, 0};
    uint32_t list = 0, called = 0;
    uint32_t address = 0;
};

// What a caller may ask of a drawing besides its picture: who wrote each
// pixel (filled by the drawing, one a pixel in rows) and each command
// walked (when `step` is set). Without one the drawing keeps neither.
struct Trace {
    std::vector<Writer> writers;
    std::function<void(const Step&)> step;
};

class Drawer {
public:
    Drawer(const Snapshot& memory, const Task& task, Trace* trace = nullptr)
        : memory_(memory), task_(task), trace_(trace), picture_(task.width, task.height, 0),
          expected_(task.width, task.height),
          depth_(std::size_t(task.width) * task.height, Depth{far_depth, far_depth}), scissor_{0, 0,
                                                                                               int32_t(task.width),
                                                                                               int32_t(task.height)} {
        for (uint32_t i = 0; i < task.width * task.height; i++) {
            picture_.pixels[i] = memory.r16(task.image + 2 * i);
            expected_.colours[i] = {picture_.pixels[i]};
        }
        for (Matrix& m : modelview_) m = identity();
        projection_ = identity();
        if (trace_ != nullptr) trace_->writers.assign(std::size_t(task.width) * task.height, Writer{});
    }

    Drawing draw() {
        for (const std::vector<uint32_t>& list : task_.clear_lists) {
            for (std::size_t i = 0; i + 1 < list.size() && beyond_.empty(); i += 2) {
                if (gbi::opcode({list[i], 0}) == gbi::op::end_display_list) break;
                // A texture rectangle's halves follow it in the list.
                const uint32_t half[4] = {i + 3 < list.size() ? list[i + 2] : 0, i + 3 < list.size() ? list[i + 3] : 0,
                                          i + 5 < list.size() ? list[i + 4] : 0, i + 5 < list.size() ? list[i + 5] : 0};
                if (trace_ != nullptr && trace_->step)
                    trace_->step({0, {list[i], list[i + 1]}, 0, 0, resolve(list[i + 1])});
                i += 2 * command({list[i], list[i + 1]}, half);
            }
        }
        walk(task_.display_list);
        return {expected_, beyond_};
    }

private:
    struct Tile {
        uint32_t fmt = 0, siz = 0, line = 0, tmem = 0, palette = 0;
        uint32_t cms = 0, cmt = 0, masks = 0, maskt = 0, shifts = 0, shiftt = 0;
        uint32_t uls = 0, ult = 0, lrs = 0, lrt = 0;
    };

    // Row vectors times a matrix, as the microcode's matrices hold them.
    using Matrix = std::array<double, 16>;
    static Matrix identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
    static Matrix times(const Matrix& a, const Matrix& b) {
        Matrix m{};
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                for (int k = 0; k < 4; k++) m[4 * i + j] += a[4 * i + k] * b[4 * k + j];
        return m;
    }

    // A loaded vertex: its clip-space position, its shade (0 to 1) and its
    // texture coordinate in texels.
    struct Vertex {
        double clip[4] = {};
        double shade[4] = {};
        double s = 0, t = 0;
        uint32_t source = 0; // its 16 bytes in memory
    };

    void walk(uint32_t start) {
        // A call's return: the command after it and the list it lies in.
        struct Return {
            uint32_t pc, list, called;
        };
        std::vector<Return> stack;
        uint32_t pc = start & 0xFFFFFF;
        list_ = pc;
        called_ = start;
        for (uint32_t steps = 0; beyond_.empty(); steps++) {
            if (steps == 1u << 20) {
                beyond_ = "a display list that does not end";
                return;
            }
            const gbi::Command c{memory_.r32(pc), memory_.r32(pc + 4)};
            const uint8_t op = gbi::opcode(c);
            if (trace_ != nullptr && trace_->step) trace_->step({pc, c, list_, called_, resolve(c.w1)});
            if (op == gbi::op::end_display_list) {
                if (stack.empty()) return;
                pc = stack.back().pc;
                list_ = stack.back().list;
                called_ = stack.back().called;
                stack.pop_back();
                continue;
            }
            if (op == gbi::op::display_list) {
                if (((c.w0 >> 16) & 0xFF) == 0) stack.push_back({pc + 8, list_, called_});
                pc = resolve(c.w1);
                list_ = pc;
                called_ = c.w1;
                continue;
            }
            const uint32_t half[4] = {memory_.r32(pc + 8), memory_.r32(pc + 12), memory_.r32(pc + 16),
                                      memory_.r32(pc + 20)};
            pc += 8 * (1 + command(c, half));
        }
    }

    // The writer of a pixel a command of the current list draws now.
    Writer writer(uint32_t vertex = 0) const { return {list_, called_, combiner_list_, modelview_address_, vertex}; }

    uint32_t resolve(uint32_t a) const { return (segments_[(a >> 24) & 0xF] + (a & 0xFFFFFF)) & 0xFFFFFF; }

    // The stop's text names the command and the list it lies in (and the
    // address that list was called by), so a fault can be traced to its
    // drawer.
    void stop(const gbi::Command& c, const char* what) {
        char text[224];
        std::snprintf(text, sizeof text, "%s (%08X %08X, in the list at %06X called as %08X)", what, c.w0, c.w1, list_,
                      called_);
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
        case op::set_prim_depth:
        case op::set_key_gb:
        case op::set_key_r:
        case op::set_convert:
        case cull_display_list: // the renderer draws what follows either way
            return 0;
        case op::set_geometry_mode:
            geometry_ |= w1;
            known_geometry_ |= w1;
            return 0;
        case op::clear_geometry_mode:
            geometry_ &= ~w1;
            known_geometry_ |= w1;
            return 0;
        case op::texture:
            texture_tile_ = (w0 >> 8) & 7;
            texture_on_ = (w0 & 0xFF) != 0;
            texture_levels_ = (w0 >> 11) & 7;
            texture_scale_[0] = w1 >> 16;
            texture_scale_[1] = w1 & 0xFFFF;
            return 0;
        case op::move_mem:
            if (const uint32_t index = (w0 >> 16) & 0xFF; index == gbi::G_MV_VIEWPORT) {
                const uint32_t a = resolve(w1);
                for (int k = 0; k < 3; k++) {
                    viewport_scale_[k] = int16_t(memory_.r16(a + 2 * k)) / (k == 2 ? 1024.0 : 4.0);
                    viewport_translate_[k] = int16_t(memory_.r16(a + 8 + 2 * k)) / (k == 2 ? 1024.0 : 4.0);
                }
            } else if (index >= first_light && index <= last_light && (index & 1) == 0) {
                // A light's colour (bytes 0 to 2) and direction (8 to 10).
                const uint32_t a = resolve(w1), light = (index - first_light) / 2;
                for (uint32_t k = 0; k < 16; k++) lights_[light][k] = memory_.r8(a + k);
                known_lights_ |= 1u << light;
            }
            return 0; // look-at directions matter only with generated texture coordinates
        case op::matrix:
            matrix(w1, (w0 >> 16) & 0xFF);
            return 0;
        case pop_matrix:
            if (w1 == 0 && depth_of_modelview_ > 0) depth_of_modelview_--;
            return 0;
        case op::vertex: {
            namespace f = gbi::vertex_fields;
            vertices(c, w1, f::count.get(c), f::first.get(c));
            return 0;
        }
        case op::triangle:
            triangle(c, (w1 >> 17) & 0x7F, (w1 >> 9) & 0x7F, (w1 >> 1) & 0x7F);
            return 0;
        case op::triangles:
            triangle(c, (w0 >> 17) & 0x7F, (w0 >> 9) & 0x7F, (w0 >> 1) & 0x7F);
            triangle(c, (w1 >> 17) & 0x7F, (w1 >> 9) & 0x7F, (w1 >> 1) & 0x7F);
            return 0;
        case op::move_word:
            switch (w0 & 0xFF) {
            case gbi::G_MW_SEGMENT:
                segments_[((w0 >> 8) & 0xFFFF) / 4 & 0xF] = w1 & 0xFFFFFF;
                break;
            case gbi::G_MW_FOG:
                fog_[0] = int16_t(w1 >> 16);
                fog_[1] = int16_t(w1);
                break;
            case modify_vertex_word:
                stop(c, "a vertex modification");
                break;
            case light_count_word:
                // 0x80000000 + (lights + 1) x 32.
                light_count_ = std::min<uint32_t>(uint8_t((w1 >> 5) - 1), std::size(lights_) - 1);
                light_count_known_ = true;
                break;
            case light_colour_word: {
                const uint32_t light = ((w0 >> 8) & 0xFFFF) >> 5;
                if (light >= std::size(lights_)) break;
                for (uint32_t k = 0; k < 8; k++) lights_[light][k] = uint8_t(w1 >> (24 - 8 * (k & 3)));
                break;
            }
            default: // clip ratios, the perspective norm
                break;
            }
            return 0;
        case op::set_other_mode_h:
        case op::set_other_mode_l: {
            const uint32_t shift = (w0 >> 8) & 0xFF, length = w0 & 0xFF;
            const uint32_t mask = (length >= 32 ? 0xFFFFFFFFu : (1u << length) - 1u) << shift;
            uint32_t& mode = gbi::opcode(c) == op::set_other_mode_h ? mode_h_ : mode_l_;
            mode = (mode & ~mask) | (w1 & mask);
            (gbi::opcode(c) == op::set_other_mode_h ? known_h_ : known_l_) |= mask;
            return 0;
        }
        case op::set_depth_image:
            depth_image_ = resolve(w1);
            return 0;
        case op::set_color_image:
            color_image_ = resolve(w1);
            if (color_image_ == task_.image && ((w0 >> 19) & 3) != 2) stop(c, "a colour image of another size");
            return 0;
        case op::set_scissor:
            scissor_[0] = int32_t((w0 >> 12) & 0xFFF) / 4;
            scissor_[1] = int32_t(w0 & 0xFFF) / 4;
            scissor_[2] = int32_t((w1 >> 12) & 0xFFF) / 4;
            scissor_[3] = int32_t(w1 & 0xFFF) / 4;
            scissor_lower_right_[0] = int32_t((w1 >> 12) & 0xFFF);
            scissor_lower_right_[1] = int32_t(w1 & 0xFFF);
            return 0;
        case op::set_fill_color:
            fill_ = w1;
            return 0;
        case op::set_blend_color:
            blend_ = w1;
            known_colours_ |= blend_colour;
            return 0;
        case op::set_prim_color:
            prim_ = w1;
            prim_lod_fraction_ = int32_t(w0 & 0xFF);
            prim_min_level_ = (w0 >> 8) & 0x1F;
            known_colours_ |= prim_colour;
            return 0;
        case op::set_fog_color:
            fog_colour_ = w1;
            known_colours_ |= fog_colour;
            return 0;
        case op::set_env_color:
            env_ = w1;
            known_colours_ |= env_colour;
            return 0;
        case op::set_combine:
            combine_ = (uint64_t(w0 & 0xFFFFFF) << 32) | w1;
            combine_set_ = true;
            combiner_list_ = list_;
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
                if (entry < 256) tmem_.palette[entry] = memory_.r16(texture_image_ + 2 * i);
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

    // A matrix command: params G_MTX_PROJECTION, G_MTX_LOAD and G_MTX_PUSH
    // or-ed. The projection is never pushed.
    void matrix(uint32_t address, uint32_t params) {
        const uint32_t a = resolve(address);
        Matrix m;
        for (uint32_t n = 0; n < 16; n++) {
            const uint32_t whole = memory_.r16(a + 2 * n), fraction = memory_.r16(a + 32 + 2 * n);
            m[n] = int32_t((whole << 16) | fraction) / 65536.0;
        }
        const bool load = (params & gbi::G_MTX_LOAD) != 0;
        if ((params & gbi::G_MTX_PROJECTION) != 0) {
            projection_ = load ? m : times(m, projection_);
            return;
        }
        if ((params & gbi::G_MTX_PUSH) != 0 && depth_of_modelview_ + 1 < std::size(modelview_)) {
            modelview_[depth_of_modelview_ + 1] = modelview_[depth_of_modelview_];
            depth_of_modelview_++;
        }
        Matrix& top = modelview_[depth_of_modelview_];
        top = load ? m : times(m, top);
        modelview_address_ = a;
    }

    // Vertices of 16 bytes: x, y, z, a flag, s, t (s10.5) and a colour.
    void vertices(const gbi::Command& c, uint32_t address, uint32_t count, uint32_t first) {
        const Matrix& modelview = modelview_[depth_of_modelview_];
        const Matrix mvp = times(modelview, projection_);
        const bool lit = (geometry_ & gbi::G_LIGHTING) != 0;
        if (lit && (!light_count_known_ || (known_lights_ & ((2u << light_count_) - 1)) != ((2u << light_count_) - 1)))
            return stop(c, "lit vertices through lights the task's lists do not set");
        const uint32_t a = resolve(address);
        for (uint32_t k = 0; k < count && first + k < std::size(vertices_); k++) {
            const uint32_t v = a + 16 * k;
            const double p[4] = {double(int16_t(memory_.r16(v))), double(int16_t(memory_.r16(v + 2))),
                                 double(int16_t(memory_.r16(v + 4))), 1.0};
            Vertex& out = vertices_[first + k];
            out.source = v;
            for (int j = 0; j < 4; j++) {
                out.clip[j] = 0;
                for (int i = 0; i < 4; i++) out.clip[j] += p[i] * mvp[4 * i + j];
            }
            for (int j = 0; j < 4; j++) out.shade[j] = memory_.r8(v + 12 + uint32_t(j)) / 255.0;
            if (lit) light(out, modelview, v);
            // s10.5 times the scale in 0.16, in texels.
            out.s = int16_t(memory_.r16(v + 8)) * double(texture_scale_[0]) / 2097152.0;
            out.t = int16_t(memory_.r16(v + 10)) * double(texture_scale_[1]) / 2097152.0;
        }
    }

    // A lit vertex's colour: the ambient light (the one after the
    // directional lights) and each directional light by the cosine of its
    // direction (turned into the model's space by the model-view's
    // transpose) with the vertex's normal (its colour bytes, signed, over
    // 127), at most 1. The alpha stays the vertex's.
    void light(Vertex& out, const Matrix& modelview, uint32_t v) const {
        double normal[3];
        for (uint32_t k = 0; k < 3; k++) normal[k] = int8_t(memory_.r8(v + 12 + k)) / 127.0;
        double sum[3];
        for (uint32_t k = 0; k < 3; k++) sum[k] = lights_[light_count_][k] / 255.0;
        for (uint32_t j = 0; j < light_count_; j++) {
            double direction[3], length = 0;
            for (uint32_t i = 0; i < 3; i++) {
                direction[i] = 0;
                for (uint32_t k = 0; k < 3; k++) direction[i] += modelview[4 * i + k] * int8_t(lights_[j][8 + k]);
                length += direction[i] * direction[i];
            }
            length = std::sqrt(length);
            double cosine = 0;
            for (uint32_t i = 0; i < 3; i++) cosine += normal[i] * (length > 0 ? direction[i] / length : 0.0);
            for (uint32_t k = 0; k < 3; k++) sum[k] += lights_[j][k] / 255.0 * std::max(cosine, 0.0);
        }
        for (uint32_t k = 0; k < 3; k++) out.shade[k] = std::min(sum[k], 1.0);
    }

    // A point of a triangle clipped to the depth range: its clip-space
    // position and its weights of the triangle's three vertices.
    struct Corner {
        double clip[4];
        double weight[3];
    };

    // The screen depth times w, as the renderer hands positions over.
    double depth_w(const Corner& c) const {
        return viewport_translate_[2] * c.clip[3] + viewport_scale_[2] * c.clip[2];
    }

    // Keeps the part of the polygon where `inside` is at least 0.
    template <typename Distance>
    static std::vector<Corner> clip_by(const std::vector<Corner>& polygon, Distance inside) {
        std::vector<Corner> out;
        for (std::size_t i = 0; i < polygon.size(); i++) {
            const Corner& a = polygon[i];
            const Corner& b = polygon[(i + 1) % polygon.size()];
            const double da = inside(a), db = inside(b);
            if (da >= 0) out.push_back(a);
            if ((da >= 0) != (db >= 0)) {
                const double f = da / (da - db);
                Corner c;
                for (int k = 0; k < 4; k++) c.clip[k] = a.clip[k] + f * (b.clip[k] - a.clip[k]);
                for (int k = 0; k < 3; k++) c.weight[k] = a.weight[k] + f * (b.weight[k] - a.weight[k]);
                out.push_back(c);
            }
        }
        return out;
    }

    // The blender: in one cycle it mixes with the first cycle's settings
    // when forced to blend, else passes its P input; in two it always mixes
    // in the first cycle and then, forced to blend, in the second (the first
    // cycle's result its pixel, the combiner's alpha its pixel's alpha), else
    // passes the second cycle's P.
    struct Blend {
        bool two = false, force = false;
        ref::BlendSelectors first{}, second{};
    };
    // False, with what the reference lacks, for a mode it does not draw.
    bool blender(Blend& blend, const char*& lacking) const {
        blend.two = two_cycles();
        blend.force = (mode_l_ & force_blend) != 0;
        blend.first = ref::blendSelectors(mode_l_, 0);
        blend.second = ref::blendSelectors(mode_l_, 1);
        // One cycle: a game sets both cycles' settings alike.
        if (!blend.two) {
            const ref::BlendSelectors& a = blend.first;
            const ref::BlendSelectors& b = blend.second;
            if (blend.force ? a.p != b.p || a.a != b.a || a.m != b.m || a.b != b.b : a.p != b.p) {
                lacking = "a 1-cycle blender whose cycles differ";
                return false;
            }
        }
        std::vector<ref::BlendSelectors> mixing, passing;
        if (blend.two) {
            mixing.push_back(blend.first);
            (blend.force ? mixing : passing).push_back(blend.second);
        } else {
            (blend.force ? mixing : passing).push_back(blend.first);
        }
        uint32_t colours = 0;
        for (const ref::BlendSelectors& s : mixing) {
            if (s.b == 1) {
                lacking = "a blender mixing by the memory's coverage";
                return false;
            }
            colours |= 1u << s.p | 1u << s.m;
            if (s.a == 1) colours |= 1u << 3;
        }
        for (const ref::BlendSelectors& s : passing) colours |= 1u << s.p;
        if ((colours & 4) != 0 && (known_colours_ & blend_colour) == 0) {
            lacking = "a blender through a blend colour the task's lists do not set";
            return false;
        }
        if ((colours & 8) != 0 && (known_colours_ & fog_colour) == 0) {
            lacking = "a blender through a fog colour the task's lists do not set";
            return false;
        }
        return true;
    }

    // The colour a pixel gets over the colour it had.
    // The colours, each also a 5-bit step up and a step down on every
    // channel at once (clamped; the coverage bit kept).
    static std::vector<uint16_t> with_step_neighbours(const std::vector<uint16_t>& colours) {
        std::vector<uint16_t> out = colours;
        for (uint16_t c : colours) {
            for (int32_t step : {-1, 1}) {
                uint16_t n = uint16_t(c & 1);
                for (uint32_t shift : {11u, 6u, 1u})
                    n = uint16_t(n | uint16_t(std::clamp(int32_t((c >> shift) & 31) + step, 0, 31) << shift));
                if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
            }
        }
        return out;
    }

    ref::Color blended(const Blend& blend, const ref::Color& pixel, const ref::Color& memory,
                       double shade_alpha) const {
        const ref::BlendColours with{memory, color_of(blend_), color_of(fog_colour_),
                                     int32_t(std::lround(std::clamp(shade_alpha, 0.0, 1.0) * 255.0))};
        if (!blend.two)
            return blend.force ? ref::blendCycle(blend.first, pixel, with)
                               : ref::blendInput(blend.first.p, pixel, with);
        const ref::Color first = ref::blendCycle(blend.first, pixel, with);
        return blend.force ? ref::blendCycle(blend.second, first, with) : ref::blendInput(blend.second.p, first, with);
    }

    static ref::Color color_of(const double (&v)[4]) {
        auto c = [](double x) { return int32_t(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
        return {c(v[0]), c(v[1]), c(v[2]), c(v[3])};
    }

    // The triangle of three loaded vertices, as the renderer draws it: the
    // positions clipped to the depth range, culled by their winding on
    // screen, covering the pixels whose sampling points it holds, with shade and
    // texture coordinates interpolated in perspective and depth tested and
    // written per the other modes.
    void triangle(const gbi::Command& c, uint32_t i0, uint32_t i1, uint32_t i2) {
        const uint32_t index[3] = {i0, i1, i2};
        for (uint32_t i : index)
            if (i >= std::size(vertices_)) return stop(c, "a triangle of a vertex past the buffer");
        constexpr uint32_t shading = gbi::G_SHADING_SMOOTH | gbi::G_CULL_BOTH | gbi::G_FOG | gbi::G_LIGHTING;
        if (unknown(c, "a triangle", cycle_bits, alpha_compare_bits | render_mode_bits, shading, true)) return;
        if (cycle_type() > 1) return stop(c, "a triangle outside 1-cycle and 2-cycle modes");
        if ((geometry_ & gbi::G_LIGHTING) != 0 && uses_texel()) {
            if (unknown(c, "a lit textured triangle", 0, 0, texture_gen)) return;
            if ((geometry_ & texture_gen) != 0) return stop(c, "a triangle of generated texture coordinates");
        }
        if ((geometry_ & gbi::G_CULL_BOTH) == gbi::G_CULL_BOTH) return;
        if (!drawing_here()) return;
        if ((mode_l_ & 4) != 0) return stop(c, "a primitive-depth triangle");
        const bool decal = ((mode_l_ >> 10) & 3) == 3;
        const bool z_compare = (mode_l_ & 0x10) != 0, z_update = (mode_l_ & 0x20) != 0;

        ref::Combine combine;
        if (!combiner(combine, true)) return stop(c, "a triangle through a combiner input it lacks");
        const bool two = two_cycles();
        const bool first_texel = reads_first_texel(), second_texel = reads_second_texel();
        const bool textured = first_texel || second_texel;
        const uint32_t filter = (mode_h_ >> 12) & 3;
        const bool filtered = filter == 2;
        // The tile by level of detail: its tiles are the primitive's and the
        // levels after it. Two cycles need the mode set; one cycle takes it
        // as off where the lists leave it unset.
        const bool by_lod = (two || (known_h_ & texture_lod_bit) != 0) && (mode_h_ & texture_lod_bit) != 0;
        if (textured || reads_lod_fraction()) {
            // The detail field matters only to a tile by level of detail.
            const uint32_t lod_modes = (two ? texture_lod_bit : 0) | (by_lod ? detail_bits : 0);
            if (unknown(c, "a textured triangle", perspective_bits | filter_bits | lod_modes, 0)) return;
            if (!by_lod && reads_lod_fraction())
                return stop(c, "a triangle through the LOD fraction without the level of detail");
            if (by_lod && (mode_h_ & detail_bits) != 0) return stop(c, "a triangle of a sharpened or detailed texture");
            if (!texture_on_) return stop(c, "a triangle that reads a texel with texturing off");
            if (filter != 0 && filter != 2) return stop(c, "a triangle of an averaged texture");
            if ((mode_h_ & (1u << 19)) == 0) return stop(c, "a triangle without perspective texturing");
            const uint32_t count = by_lod ? texture_levels_ + 1 : 1 + (second_texel ? 1 : 0);
            for (uint32_t k = by_lod || first_texel ? 0 : 1; k < count; k++) {
                const Tile& t = tiles_[(texture_tile_ + k) & 7];
                if (t.siz < 2 && unknown(c, "a triangle of a 4- or 8-bit texture", tlut_bits, 0)) return;
                if (!ref::readableFormat(t.fmt, t.siz, tlut_type())) {
                    char what[112];
                    std::snprintf(what, sizeof what,
                                  "a triangle of a texture format the reference lacks (tile %u: format %u, size %u, "
                                  "palette type %u)",
                                  (texture_tile_ + k) & 7, t.fmt, t.siz, tlut_type());
                    return stop(c, what);
                }
            }
        }
        Blend blend;
        const char* lacking = nullptr;
        if (!blender(blend, lacking)) return stop(c, lacking);
        if ((mode_l_ & 3) > 1) return stop(c, "a triangle with a dithered alpha compare");
        const bool alpha_compare = (mode_l_ & 3) == 1;
        if (alpha_compare && (known_colours_ & blend_colour) == 0)
            return stop(c, "a triangle through a blend colour the task's lists do not set");
        const int32_t threshold = int32_t(blend_ & 0xFF);

        // Front culling alone: the renderer reverses the order.
        const uint32_t cull = geometry_ & gbi::G_CULL_BOTH;
        const Vertex* v[3] = {&vertices_[index[0]], &vertices_[index[1]], &vertices_[index[2]]};
        if (cull == gbi::G_CULL_FRONT) std::swap(v[0], v[2]);

        std::vector<Corner> polygon(3);
        for (int k = 0; k < 3; k++) {
            std::copy(std::begin(v[k]->clip), std::end(v[k]->clip), polygon[k].clip);
            for (int j = 0; j < 3; j++) polygon[k].weight[j] = j == k ? 1.0 : 0.0;
        }
        polygon = clip_by(polygon, [&](const Corner& p) { return depth_w(p); });
        polygon = clip_by(polygon, [&](const Corner& p) { return p.clip[3] - depth_w(p); });
        if (polygon.size() < 3) return;
        // Screen positions.
        std::vector<std::array<double, 3>> screen;
        for (const Corner& p : polygon) {
            if (p.clip[3] <= 0) return;
            screen.push_back({viewport_translate_[0] + viewport_scale_[0] * p.clip[0] / p.clip[3],
                              viewport_translate_[1] - viewport_scale_[1] * p.clip[1] / p.clip[3],
                              depth_w(p) / p.clip[3]});
        }
        double twice_area = 0;
        for (std::size_t i = 0; i < screen.size(); i++) {
            const auto& a = screen[i];
            const auto& b = screen[(i + 1) % screen.size()];
            twice_area += a[0] * b[1] - b[0] * a[1];
        }
        if (cull != 0 && twice_area > 0) return;
        if (std::abs(twice_area) < 1e-9) return;
        const double winding = twice_area > 0 ? 1.0 : -1.0;

        // Over the screen 1 / w, each weight / w and the depth are planes:
        // through the polygon's widest corner triangle.
        std::size_t widest = 1;
        double widest_area = 0;
        for (std::size_t j = 1; j + 1 < screen.size(); j++) {
            const double area = std::abs((screen[j][0] - screen[0][0]) * (screen[j + 1][1] - screen[0][1]) -
                                         (screen[j + 1][0] - screen[0][0]) * (screen[j][1] - screen[0][1]));
            if (area > widest_area) widest_area = area, widest = j;
        }
        const std::size_t corner[3] = {0, widest, widest + 1};
        auto plane = [&](auto value) {
            double p[3][3];
            for (int k = 0; k < 3; k++) {
                p[k][0] = screen[corner[k]][0];
                p[k][1] = screen[corner[k]][1];
                p[k][2] = value(corner[k]);
            }
            return ref::Plane::through(p);
        };
        const ref::Plane reciprocal = plane([&](std::size_t k) { return 1.0 / polygon[k].clip[3]; });
        const ref::Plane depth = plane([&](std::size_t k) { return screen[k][2]; });
        ref::Plane weight[3];
        for (int j = 0; j < 3; j++)
            weight[j] = plane([&](std::size_t k) { return polygon[k].weight[j] / polygon[k].clip[3]; });

        // Shade as the vertices give it: alpha from fog with fog on; without
        // smooth shading the first vertex's colour, each vertex's alpha.
        double shade[3][4];
        for (int k = 0; k < 3; k++) {
            const Vertex& from = (geometry_ & gbi::G_SHADING_SMOOTH) != 0 ? *v[k] : *v[0];
            std::copy(std::begin(from.shade), std::begin(from.shade) + 3, shade[k]);
            shade[k][3] = v[k]->shade[3];
            if ((geometry_ & gbi::G_FOG) != 0) {
                const double w = v[k]->clip[3] == 0 ? 1e-6 : v[k]->clip[3];
                shade[k][3] = std::clamp((std::max(v[k]->clip[2], 0.0) / w * fog_[0] + fog_[1]) / 255.0, 0.0, 1.0);
            }
        }
        // A decal's depth that may still pass: twice the depth's change over
        // a pixel (at least `decal_margin`) from the one held.
        const double decal_reach = 2 * std::max(std::abs(depth.ddx) + std::abs(depth.ddy), decal_margin) + depth_margin;
        // A pixel's texture coordinate in texels of the first tile.
        auto coordinates = [&](double px, double py, double& s, double& t) {
            const double q = reciprocal.at(px, py);
            s = t = 0;
            for (int j = 0; j < 3; j++) {
                const double b = weight[j].at(px, py) / q;
                s += b * v[j]->s;
                t += b * v[j]->t;
            }
        };

        double left = 1e30, top = 1e30, right = -1e30, bottom = -1e30;
        for (const auto& p : screen) {
            left = std::min(left, p[0]), right = std::max(right, p[0]);
            top = std::min(top, p[1]), bottom = std::max(bottom, p[1]);
        }
        const int32_t x0 = std::max({int32_t(std::floor(left)) - 1, scissor_[0], 0});
        const int32_t x1 = std::min({int32_t(std::ceil(right)) + 1, scissor_[2] - 1, int32_t(task_.width) - 1});
        const int32_t y0 = std::max({int32_t(std::floor(top)) - 1, scissor_[1], 0});
        const int32_t y1 = std::min({int32_t(std::ceil(bottom)) + 1, scissor_[3] - 1, int32_t(task_.height) - 1});
        for (int32_t y = y0; y <= y1; y++) {
            for (int32_t x = x0; x <= x1; x++) {
                const double px = x + pixel_sample, py = y + pixel_sample;
                // The distance of the sampling point inside the nearest edge.
                double inside = 1e30;
                for (std::size_t i = 0; i < screen.size(); i++) {
                    const auto& a = screen[i];
                    const auto& b = screen[(i + 1) % screen.size()];
                    const double ex = b[0] - a[0], ey = b[1] - a[1], length = std::hypot(ex, ey);
                    if (length == 0) continue;
                    inside = std::min(inside, winding * (ex * (py - a[1]) - ey * (px - a[0])) / length);
                }
                if (inside <= -edge_margin) continue;
                bool certain = inside >= edge_margin;
                const double z = depth.at(px, py);
                // Deeper than z_max is not drawn.
                if (z > z_max + depth_margin) continue;
                if (z > z_max - depth_margin) certain = false;
                const std::size_t i = std::size_t(y) * task_.width + x;
                if (z_compare && decal) {
                    // Passes at the depth held, within the depth's change
                    // over the pixel.
                    const double nearest = std::max({depth_[i].near - z, z - depth_[i].far, 0.0});
                    const double farthest = std::max(std::abs(z - depth_[i].near), std::abs(z - depth_[i].far));
                    if (nearest > decal_reach) continue;
                    if (farthest > depth_margin) certain = false;
                } else if (z_compare) {
                    if (z >= depth_[i].far + depth_margin) continue;
                    if (z > depth_[i].near - depth_margin) certain = false;
                }
                const double q = reciprocal.at(px, py);
                double b[3];
                for (int j = 0; j < 3; j++) b[j] = weight[j].at(px, py) / q;
                double pixel_shade[4] = {};
                for (int j = 0; j < 3; j++)
                    for (int k = 0; k < 4; k++) pixel_shade[k] += b[j] * shade[j][k];
                ref::Inputs in;
                in.shade = color_of(pixel_shade);
                // The combiner's results the pixel may take: a coordinate
                // close to a texel's border may read either texel, a level of
                // detail close to another may take its tiles and fraction.
                std::vector<ref::Color> colours;
                auto add_colour = [&colours](const ref::Color& o) {
                    if (std::none_of(colours.begin(), colours.end(), [&](const ref::Color& p) {
                            return o.r == p.r && o.g == p.g && o.b == p.b && o.a == p.a;
                        }))
                        colours.push_back(o);
                };
                if (!textured && !by_lod) {
                    add_colour(combine(in));
                } else {
                    double s = 0, t = 0;
                    coordinates(px, py, s, t);
                    std::vector<ref::Level> levels;
                    if (by_lod) {
                        // The coordinate's largest change to the next pixel or
                        // the next row, as the RDP takes it, or to the one
                        // before, as a GPU's derivatives over a quad of pixels
                        // may: every level between, in steps that move the
                        // fraction at most 1/32.
                        double lo = 1e30, hi = 0;
                        for (double dx : {-1.0, 1.0}) {
                            for (double dy : {-1.0, 1.0}) {
                                double sx = 0, tx = 0, sy = 0, ty = 0;
                                coordinates(px + dx, py, sx, tx);
                                coordinates(px, py + dy, sy, ty);
                                const double lod =
                                    std::max({std::abs(sx - s), std::abs(tx - t), std::abs(sy - s), std::abs(ty - t)});
                                lo = std::min(lo, lod);
                                hi = std::max(hi, lod);
                            }
                        }
                        lo *= 1.0 - lod_margin;
                        hi *= 1.0 + lod_margin;
                        for (double lod = lo; levels.size() < 256; lod *= 1.0 + 1.0 / 64) {
                            const ref::Level l =
                                ref::levelOfDetail(std::min(lod, hi), texture_levels_, prim_min_level_);
                            if (std::none_of(levels.begin(), levels.end(), [&](const ref::Level& o) {
                                    return o.first == l.first && o.second == l.second && o.fraction == l.fraction;
                                }))
                                levels.push_back(l);
                            if (lod >= hi) break;
                        }
                    } else {
                        levels.push_back({0, 1, 0});
                    }
                    // The coordinate where the rasteriser's snapped
                    // positions put the sampling point: on a face seen
                    // edge-on it changes by many texels a pixel, so the
                    // snap moves it past a texel's border band, through
                    // every coordinate between. The moves of the point
                    // right and down, each in steps a band apart (each
                    // step reads the band around it), up to a texel; none
                    // where the band holds them, nor under a level of
                    // detail (whose levels span the pixel's change).
                    double sx = 0, tx = 0, sy = 0, ty = 0;
                    coordinates(px + position_margin, py, sx, tx);
                    coordinates(px, py + position_margin, sy, ty);
                    struct Move {
                        double s, t;
                        int steps;
                    };
                    const auto move = [by_lod](double ds, double dt) {
                        const double reach = std::max(std::abs(ds), std::abs(dt));
                        if (by_lod || reach <= texel_margin) return Move{0, 0, 0};
                        const double scale = std::min(1.0, 1.0 / reach);
                        return Move{ds * scale, dt * scale, int(std::ceil(reach * scale / (2 * texel_margin)))};
                    };
                    const Move right = move(sx - s, tx - t), down = move(sy - s, ty - t);
                    for (const ref::Level& level : levels) {
                        in.lodFraction = level.fraction;
                        for (int across = -right.steps; across <= right.steps; across++) {
                            for (int along = -down.steps; along <= down.steps; along++) {
                                const double fx = right.steps != 0 ? double(across) / right.steps : 0.0;
                                const double fy = down.steps != 0 ? double(along) / down.steps : 0.0;
                                const double ms = fx * right.s + fy * down.s, mt = fx * right.t + fy * down.t;
                                for (double ds : {-texel_margin, 0.0, texel_margin}) {
                                    for (double dt : {-texel_margin, 0.0, texel_margin}) {
                                        if (first_texel)
                                            in.texel0 = fetch(level.first, s + ms, t + mt, ds, dt, filtered);
                                        if (second_texel)
                                            in.texel1 = fetch(level.second, s + ms, t + mt, ds, dt, filtered);
                                        add_colour(combine(in));
                                        if (!textured) break;
                                    }
                                    if (!textured) break;
                                }
                                if (!textured) break;
                            }
                            if (!textured) break;
                        }
                    }
                }
                const std::vector<uint16_t> before = expected_.colours[i];
                // What memory may hold under a blend: the colours allowed,
                // and where the renderer may stand a step off them, the
                // colours a step up and down too, so that a translucent
                // layer over another carries the first one's rounding.
                const std::vector<uint16_t> beneath = expected_.near[i] ? with_step_neighbours(before) : before;
                std::vector<uint16_t> now;
                auto add = [&now](uint16_t colour) {
                    if (std::find(now.begin(), now.end(), colour) == now.end()) now.push_back(colour);
                };
                bool written = false;
                for (const ref::Color& colour : colours) {
                    if (alpha_compare && colour.a < threshold) {
                        for (uint16_t old : before) add(old);
                        continue;
                    }
                    written = true;
                    for (uint16_t old : beneath)
                        add(ref::pack5551(blended(blend, colour, ref::unpack5551(old), pixel_shade[3])));
                }
                if (!certain)
                    for (uint16_t old : before) add(old);
                expected_.colours[i] = now;
                expected_.near[i] = true;
                if (trace_ != nullptr && written) trace_->writers[i] = writer(v[0]->source);
                picture_.pixels[i] = now.front();
                if (written && z_update) {
                    Depth& d = depth_[i];
                    d = certain ? Depth{z, z} : Depth{std::min(z, d.near), std::max(z, d.far)};
                }
            }
        }
    }

    // The texel of the tile `level` after the primitive's at a texture
    // coordinate in texels of the first tile, moved by (ds, dt) of the
    // tile's own texels.
    ref::Color fetch(uint32_t level, double s, double t, double ds, double dt, bool filtered) const {
        const Tile& tile = tiles_[(texture_tile_ + level) & 7];
        return sample(tile, s * shift_factor(tile.shifts) - tile.uls / 4.0 + ds,
                      t * shift_factor(tile.shiftt) - tile.ult / 4.0 + dt, filtered);
    }

    // A texel at a texture coordinate (in texels from the tile's corner),
    // wrapped, clamped and mirrored by the tile's modes: the nearest one, or
    // with the bilinear filter the RDP's three-point blend of the texels
    // around it (the lower triangle of the four, or the upper), as the
    // renderer samples it.
    ref::Color sample(const Tile& tile, double s, double t, bool filtered) const {
        const uint32_t tlut = tlut_type();
        auto at = [&](int64_t si, int64_t ti) {
            const uint32_t ws = ref::wrapCoordinate(si, (tile.cms & 2) != 0, (tile.cms & 1) != 0, tile.masks,
                                                    int64_t(tile.lrs >> 2) - int64_t(tile.uls >> 2));
            const uint32_t wt = ref::wrapCoordinate(ti, (tile.cmt & 2) != 0, (tile.cmt & 1) != 0, tile.maskt,
                                                    int64_t(tile.lrt >> 2) - int64_t(tile.ult >> 2));
            return ref::texel(tmem_, tile.fmt, tile.siz, tile.line, tile.tmem, tile.palette, tlut, ws, wt);
        };
        const int64_t s0 = int64_t(std::floor(s)), t0 = int64_t(std::floor(t));
        const ref::Color t00 = at(s0, t0);
        if (!filtered) return t00;
        const ref::Color t10 = at(s0 + 1, t0), t01 = at(s0, t0 + 1), t11 = at(s0 + 1, t0 + 1);
        const double fs = s - double(s0), ft = t - double(t0);
        auto blend = [&](int32_t c00, int32_t c10, int32_t c01, int32_t c11) {
            const double v = fs + ft < 1.0 ? c00 + (c10 - c00) * fs + (c01 - c00) * ft
                                           : c11 + (c01 - c11) * (1.0 - fs) + (c10 - c11) * (1.0 - ft);
            return int32_t(std::lround(v));
        };
        return {blend(t00.r, t10.r, t01.r, t11.r), blend(t00.g, t10.g, t01.g, t11.g), blend(t00.b, t10.b, t01.b, t11.b),
                blend(t00.a, t10.a, t01.a, t11.a)};
    }

    // A tile's shift as the factor of its texture coordinates.
    static double shift_factor(uint32_t shift) {
        return shift == 0 ? 1.0 : shift <= 10 ? 1.0 / double(1u << shift) : double(1u << (16 - shift));
    }

    uint32_t cycle_type() const { return (mode_h_ >> 20) & 3; }

    // A task starts with the state the tasks before it left: what a drawing
    // reads of the other modes (bits of the high and low words), the
    // geometry mode, the combiner and its colours must have been set by
    // this task's lists. Stops the drawing when not.
    bool unknown(const gbi::Command& c, const char* drawing, uint32_t h, uint32_t l, uint32_t geometry = 0,
                 bool combined = false) {
        const char* what = nullptr;
        if ((known_h_ & h) != h || (known_l_ & l) != l) {
            what = "other modes";
        } else if ((known_geometry_ & geometry) != geometry) {
            what = "a geometry mode";
        } else if (combined && !combine_set_) {
            what = "a combiner";
        } else if (combined) {
            for (int cycle = two_cycles() ? 0 : 1; cycle < 2; cycle++) {
                const ref::CycleSelectors s = selectors(cycle);
                // The primitive colour's command carries its LOD fraction.
                const bool prim_lod = s.c == 14 || s.ac == 6;
                if (((reads(s, 3, 10) || prim_lod) && (known_colours_ & prim_colour) == 0) ||
                    (reads(s, 5, 12) && (known_colours_ & env_colour) == 0))
                    what = "a combiner colour";
            }
        }
        if (what == nullptr) return false;
        char bits[64] = "";
        if ((known_h_ & h) != h || (known_l_ & l) != l)
            std::snprintf(bits, sizeof bits, " (high %08X, low %08X)", h & ~known_h_, l & ~known_l_);
        else if ((known_geometry_ & geometry) != geometry)
            std::snprintf(bits, sizeof bits, " (%08X)", geometry & ~known_geometry_);
        const std::string text = std::string(drawing) + " through " + what + bits + " the task's lists do not set";
        stop(c, text.c_str());
        return true;
    }
    bool drawing_here() const { return color_image_ == task_.image; }

    // Bytes of `texels` texels of the texture image's size.
    uint32_t image_bytes(uint32_t texels) const { return (texels << texture_siz_) >> 1; }

    // A 64-bit word into TMEM, its 32-bit halves swapped on a row at odd t.
    void load_word(uint32_t to, uint32_t from, uint32_t bytes, bool odd) {
        for (uint32_t b = 0; b < bytes; b++) tmem_.bytes[((to + b) ^ (odd ? 4 : 0)) & 4095] = memory_.r8(from + b);
    }

    // A block load: the texels one after another, the row counter adding
    // dxt (1.11) a word, its odd rows swapped.
    void load_block(const gbi::Command& c) {
        const Tile& t = tiles_[(c.w1 >> 24) & 7];
        const uint32_t uls = (c.w0 >> 12) & 0xFFF, ult = c.w0 & 0xFFF;
        const uint32_t lrs = (c.w1 >> 12) & 0xFFF, dxt = c.w1 & 0xFFF;
        const uint32_t bytes = image_bytes(lrs - uls + 1);
        const uint32_t from = texture_image_ + image_bytes(ult * texture_width_ + uls);
        for (uint32_t word = 0; word * 8 < bytes; word++)
            load_word(t.tmem * 8 + word * 8, from + word * 8, std::min(8u, bytes - word * 8), ((word * dxt) >> 11) & 1);
    }

    // A tile load: each row of the rectangle at the tile's line, odd rows
    // swapped.
    void load_tile(const gbi::Command& c) {
        const Tile& t = tiles_[(c.w1 >> 24) & 7];
        const uint32_t uls = ((c.w0 >> 12) & 0xFFF) >> 2, ult = (c.w0 & 0xFFF) >> 2;
        const uint32_t lrs = ((c.w1 >> 12) & 0xFFF) >> 2, lrt = (c.w1 & 0xFFF) >> 2;
        const uint32_t bytes = image_bytes(lrs - uls + 1);
        for (uint32_t y = ult; y <= lrt; y++) {
            const uint32_t from = texture_image_ + image_bytes(y * texture_width_ + uls);
            const uint32_t to = t.tmem * 8 + (y - ult) * t.line * 8;
            for (uint32_t b = 0; b < bytes; b += 8)
                load_word(to + b, from + b, std::min(8u, bytes - b), ((y - ult) & 1) != 0);
        }
    }

    bool inside_scissor(int32_t x, int32_t y) const {
        return x >= scissor_[0] && x < scissor_[2] && y >= scissor_[1] && y < scissor_[3];
    }

    // A rectangle: a pixel outside the scissor keeps what it had; one it
    // wrote has that one colour (`near`: within a step), also when the
    // colour is the one the pixel had: the renderer may round this draw's
    // product otherwise.
    // A rectangle blended with the picture is drawn over every colour the
    // reference allows beneath it (and, where the renderer may stand a step
    // off them, the colours a step up and down): each pixel may show any of
    // the results.
    template <typename Draw>
    void within_scissor(Draw draw, bool near, bool blends) {
        if (!blends) return within_scissor(draw, near);
        const std::vector<uint16_t> before = picture_.pixels;
        const std::size_t count = before.size();
        std::vector<std::vector<uint16_t>> beneath(count), results(count);
        std::size_t most = 1;
        for (std::size_t i = 0; i < count; i++) {
            beneath[i] = {before[i]};
            for (uint16_t c : expected_.near[i] ? with_step_neighbours(expected_.colours[i]) : expected_.colours[i])
                if (std::find(beneath[i].begin(), beneath[i].end(), c) == beneath[i].end()) beneath[i].push_back(c);
            most = std::max(most, beneath[i].size());
        }
        for (std::size_t k = 0; k < most; k++) {
            for (std::size_t i = 0; i < count; i++) picture_.pixels[i] = beneath[i][std::min(k, beneath[i].size() - 1)];
            const uint32_t write = ++picture_.writes;
            draw();
            for (std::size_t i = 0; i < count; i++) {
                if (picture_.stamps[i] != write) continue;
                if (std::find(results[i].begin(), results[i].end(), picture_.pixels[i]) == results[i].end())
                    results[i].push_back(picture_.pixels[i]);
            }
        }
        for (uint32_t y = 0; y < picture_.height; y++) {
            for (uint32_t x = 0; x < picture_.width; x++) {
                const std::size_t i = std::size_t(y) * picture_.width + x;
                if (!inside_scissor(int32_t(x), int32_t(y)) || results[i].empty()) {
                    picture_.pixels[i] = before[i];
                    continue;
                }
                expected_.near[i] = near || expected_.near[i];
                expected_.colours[i] = results[i];
                picture_.pixels[i] = results[i].front();
                if (trace_ != nullptr) trace_->writers[i] = writer();
            }
        }
    }

    template <typename Draw>
    void within_scissor(Draw draw, bool near = false) {
        const std::vector<uint16_t> before = picture_.pixels;
        const uint32_t write = ++picture_.writes;
        draw();
        for (uint32_t y = 0; y < picture_.height; y++) {
            for (uint32_t x = 0; x < picture_.width; x++) {
                const std::size_t i = std::size_t(y) * picture_.width + x;
                if (!inside_scissor(int32_t(x), int32_t(y))) {
                    picture_.pixels[i] = before[i];
                } else if (picture_.stamps[i] == write) {
                    expected_.colours[i] = {picture_.pixels[i]};
                    expected_.near[i] = near;
                    if (trace_ != nullptr) trace_->writers[i] = writer();
                }
            }
        }
    }

    void fill_rectangle(const gbi::Command& c) {
        if (unknown(c, "a fill rectangle", cycle_bits, 0)) return;
        if (cycle_type() != 3) return stop(c, "a fill rectangle outside fill mode");
        const int32_t lrx = int32_t((c.w0 >> 12) & 0xFFF) / 4, lry = int32_t(c.w0 & 0xFFF) / 4;
        const int32_t ulx = int32_t((c.w1 >> 12) & 0xFFF) / 4, uly = int32_t(c.w1 & 0xFFF) / 4;
        if (color_image_ == depth_image_) {
            // The depth buffer cleared to its far end.
            if ((fill_ & 0xFFFF) != 0xFFFC) return stop(c, "a depth buffer cleared to another depth than the far one");
            for (int32_t y = std::max(uly, 0); y <= std::min(lry, int32_t(task_.height) - 1); y++)
                for (int32_t x = std::max(ulx, 0); x <= std::min(lrx, int32_t(task_.width) - 1); x++)
                    if (inside_scissor(x, y)) depth_[std::size_t(y) * task_.width + x] = {far_depth, far_depth};
            return;
        }
        if (!drawing_here()) return;
        within_scissor([&] { picture_.fillRectangle(ulx, uly, lrx, lry, fill_); });
    }

    // The palette type the other modes set; none where the lists leave it
    // unset (it matters only to a 4- or 8-bit texture, whose drawing
    // requires it set).
    uint32_t tlut_type() const { return (known_h_ & tlut_bits) == tlut_bits ? (mode_h_ >> 14) & 3 : 0; }

    // A rectangle's tile's texels as 16-bit RGBA, over its size (and its
    // mask): an RGBA16 texture, a colour-indexed one through an RGBA16
    // palette, or one the texture unit reads as intensity and alpha. A
    // rectangle's tile has no shift and no clamp or mirror.
    bool texture_of(const Tile& t, ref::Texture& texture) {
        if (t.shifts != 0 || t.shiftt != 0 || (t.cms & 1) != 0 || (t.cmt & 1) != 0) return false;
        const uint32_t tlut = tlut_type();
        const bool rgba16 = t.fmt == ref::FormatRGBA && t.siz == 2 && tlut == ref::TlutNone;
        // With RGBA16 palettes, an 8- or 4-bit texel of any format indexes the palette.
        const bool indexed = (t.fmt == ref::FormatCI || t.fmt == ref::FormatIA || t.fmt == ref::FormatI) &&
                             t.siz <= 1 && tlut == ref::TlutRGBA16;
        // Intensity (and alpha) images of 4 and 8 bits, kept at 8 bits a
        // channel: IA and I, and without a palette RGBA and colour-indexed
        // texels too.
        const bool intensity = t.siz <= 1 && tlut == ref::TlutNone && ref::readableFormat(t.fmt, t.siz, tlut);
        if (!rgba16 && !indexed && !intensity) return false;
        const uint32_t width = ((t.lrs - t.uls) >> 2) + 1, height = ((t.lrt - t.ult) >> 2) + 1;
        texture.width = std::max(width, t.masks != 0 ? 1u << t.masks : 0u);
        texture.height = std::max(height, t.maskt != 0 ? 1u << t.maskt : 0u);
        texture.maskS = t.masks;
        texture.maskT = t.maskt;
        texture.texels.assign(std::size_t(texture.width) * texture.height, 0);
        for (uint32_t y = 0; y < texture.height; y++)
            for (uint32_t x = 0; x < texture.width; x++)
                texture.texels[std::size_t(y) * texture.width + x] =
                    ref::pack5551(ref::texel(tmem_, t.fmt, t.siz, t.line, t.tmem, t.palette, tlut, x, y));
        if (intensity) {
            texture.colors.resize(texture.texels.size());
            for (uint32_t y = 0; y < texture.height; y++)
                for (uint32_t x = 0; x < texture.width; x++)
                    texture.colors[std::size_t(y) * texture.width + x] =
                        ref::texel(tmem_, t.fmt, t.siz, t.line, t.tmem, t.palette, tlut, x, y);
        }
        return true;
    }

    static ref::Color color_of(uint32_t rgba) {
        return {int32_t(rgba >> 24), int32_t((rgba >> 16) & 0xFF), int32_t((rgba >> 8) & 0xFF), int32_t(rgba & 0xFF)};
    }

    // Where a combiner cycle runs: the one cycle, or the first or second
    // of two.
    enum class Cycle { one, first, second };

    // Whether the reference knows the combiner's input `code` in slot
    // `slot` ('a', 'b', 'c', 'd' of the colour, 'A' for a, b and d of the
    // alpha, 'C' for its c) in a cycle: the combined colour only in the
    // second of two cycles, the second texel only in the first (the second
    // cycle's texel 1 is the next pixel's), the LOD fraction only in two
    // cycles, the shade only for a triangle (`shaded`); never noise, the key
    // or the conversion constants.
    static bool known(char slot, uint32_t code, bool shaded, Cycle cycle) {
        const bool combined = cycle == Cycle::second, texel1 = cycle == Cycle::first, lod = cycle != Cycle::one;
        if (slot == 'C') return code == 0 ? lod : code == 2 ? texel1 : code == 4 ? shaded : true;
        if (code == 0) return combined;
        if (code == 2) return texel1;
        if (code == 4) return shaded;
        if (code == 1 || code == 3 || code == 5) return true;
        switch (slot) {
        case 'a':
            return code == 6 || code >= 8;
        case 'b':
            return code >= 8;
        case 'c':
            if (code == 7) return combined;
            if (code == 9) return texel1;
            if (code == 11) return shaded;
            if (code == 13) return lod;
            return code == 8 || code == 10 || code == 12 || code == 14 || code >= 16;
        default: // 'd', 'A'
            return code == 6 || code == 7;
        }
    }

    // The combiner's selectors of a cycle: one cycle takes the second's.
    ref::CycleSelectors selectors(int cycle = 1) const { return ref::cycleSelectors(combine_, cycle); }
    bool two_cycles() const { return cycle_type() == 1; }

    // Whether a cycle's selectors read a colour input (and its alpha as c).
    static bool reads(const ref::CycleSelectors& s, uint32_t colour, uint32_t alpha) {
        return s.a == colour || s.b == colour || s.c == colour || s.d == colour || s.c == alpha || s.aa == colour ||
               s.ab == colour || s.ac == colour || s.ad == colour;
    }

    // The texels the combiner reads of the texture unit's two: the first
    // (texel 0 of the one cycle or the first of two) and the second (the
    // first cycle's texel 1, the second cycle's texel 0).
    bool reads_first_texel() const { return reads(selectors(two_cycles() ? 0 : 1), 1, 8); }
    bool reads_second_texel() const { return two_cycles() && (reads(selectors(0), 2, 9) || reads(selectors(1), 1, 8)); }
    bool uses_texel() const { return reads_first_texel() || reads_second_texel(); }
    // Whether the combiner reads the LOD fraction.
    bool reads_lod_fraction() const {
        for (int cycle = two_cycles() ? 0 : 1; cycle < 2; cycle++) {
            const ref::CycleSelectors s = selectors(cycle);
            if (s.c == 13 || s.ac == 0) return true;
        }
        return false;
    }

    // The combiner in one cycle, or in two (the first's result the second's
    // combined input, the texture unit's second texel its texel 0); false
    // for an input the reference does not know.
    bool combiner(ref::Combine& combine, bool shaded = false) const {
        const bool two = two_cycles();
        for (int cycle = two ? 0 : 1; cycle < 2; cycle++) {
            const ref::CycleSelectors s = selectors(cycle);
            const Cycle where = !two ? Cycle::one : cycle == 0 ? Cycle::first : Cycle::second;
            if (!known('a', s.a, shaded, where) || !known('b', s.b, shaded, where) || !known('c', s.c, shaded, where) ||
                !known('d', s.d, shaded, where) || !known('A', s.aa, shaded, where) ||
                !known('C', s.ac, shaded, where) || !known('A', s.ab, shaded, where) ||
                !known('A', s.ad, shaded, where))
                return false;
        }
        const ref::CombinerColours colours{color_of(prim_), color_of(env_), prim_lod_fraction_};
        const ref::CycleSelectors first = selectors(0), second = selectors(1);
        combine = [=](const ref::Inputs& in) {
            if (!two) return ref::combineCycle(second, in, colours);
            ref::Inputs next = in;
            next.combined = ref::combineCycle(first, in, colours);
            next.texel0 = in.texel1;
            return ref::combineCycle(second, next, colours);
        };
        return true;
    }

    // Whether the combiner's colour or alpha multiplies by more than a
    // constant 0 or 1 (its c input), with a difference that is not 0.
    bool multiplies() const {
        const ref::CycleSelectors s = selectors();
        const bool colour = s.c < 16 && s.a != s.b && !(s.a >= 8 && s.b >= 8);
        const bool alpha = s.ac != 7 && s.aa != s.ab && !(s.aa == 7 && s.ab == 7);
        return colour || alpha;
    }

    void texture_rectangle(const gbi::Command& c, const uint32_t (&half)[4]) {
        if (unknown(c, "a texture rectangle", cycle_bits, 0)) return;
        const uint32_t cycle = cycle_type();
        if (cycle != 0 && cycle != 2) return stop(c, "a texture rectangle in 2-cycle mode");
        const Tile& tile = tiles_[(c.w1 >> 24) & 7];
        if (unknown(c, "a texture rectangle", tile.fmt == 2 ? tlut_bits : 0,
                    alpha_compare_bits | (cycle == 2 ? 0 : force_blend), 0, cycle != 2))
            return;
        if (gbi::opcode({half[0], 0}) != gbi::op::rdp_half_1 || gbi::opcode({half[2], 0}) != gbi::op::rdp_half_2)
            return stop(c, "a texture rectangle without its halves");
        if (!drawing_here()) return;
        const bool copy = cycle == 2;
        if (!copy && unknown(c, "a texture rectangle", filter_bits, 0)) return;
        const uint32_t filter = copy ? 0 : (mode_h_ >> 12) & 3;
        if (filter == 1) return stop(c, "a texture rectangle of an unknown filter");
        // Blending with the picture in memory (force blend), by the render
        // mode's blender: the rectangle samples its tile itself, each
        // texel whole (an intensity's alpha too), and blends over every
        // colour the pixel may hold (a triangle's edge beside it, drawn or
        // not, as a fade or a viewport's dim covers it). An averaged one
        // through the translucent surface's blender, the colour in times
        // its alpha plus the memory's times one less it, the picture draws.
        const bool blend = !copy && (mode_l_ & force_blend) != 0;
        const bool sampled = blend && !(filter == 3 && (mode_l_ & blender_bits) == translucent_blender);
        Blend mode_blend;
        const Tile& t = tile;
        ref::Texture texture;
        if (sampled) {
            if (unknown(c, "a blended texture rectangle", 0, render_mode_bits)) return;
            const char* lacking = nullptr;
            if (!blender(mode_blend, lacking)) return stop(c, lacking);
            if (t.shifts != 0 || t.shiftt != 0 || !ref::readableFormat(t.fmt, t.siz, tlut_type())) {
                char what[128];
                std::snprintf(what, sizeof what,
                              "a blended texture rectangle of a texture format the reference lacks (format %u, size "
                              "%u, palette type %u, shifts %u, %u)",
                              t.fmt, t.siz, tlut_type(), t.shifts, t.shiftt);
                return stop(c, what);
            }
        } else {
            if (!texture_of(t, texture)) return stop(c, "a texture rectangle of a texture format the reference lacks");
            if (copy && !texture.colors.empty()) return stop(c, "a copied texture rectangle of an intensity image");
        }
        ref::Combine combine;
        if (!copy && !combiner(combine)) return stop(c, "a texture rectangle through a combiner input it lacks");
        // The alpha compare: the texel's or the combiner's alpha against
        // the blend colour's.
        ref::Keep keep;
        if ((mode_l_ & 3) == 1) {
            if ((known_colours_ & blend_colour) == 0)
                return stop(c, "a texture rectangle through a blend colour the task's lists do not set");
            const int32_t threshold = int32_t(blend_ & 0xFF);
            keep = [threshold](const ref::Color& col) { return col.a >= threshold; };
        } else if ((mode_l_ & 3) != 0) {
            return stop(c, "a texture rectangle with a dithered alpha compare");
        }
        // The pixels drawn are those whose upper-left corners the rectangle
        // holds, its lower-right corner taken in by copy mode and, as the
        // renderer's "Fix LR with Scissor" does, a lower-right edge within
        // 4 quarter pixels of the scissor's stretched to it.
        int32_t lower_right[2] = {int32_t((c.w0 >> 12) & 0xFFF), int32_t(c.w0 & 0xFFF)};
        const int32_t upper_left[2] = {int32_t((c.w1 >> 12) & 0xFFF), int32_t(c.w1 & 0xFFF)};
        for (int k = 0; k < 2; k++) {
            if (copy) lower_right[k] |= 3;
            if (std::abs(scissor_lower_right_[k] - lower_right[k]) < 5 && upper_left[k] < scissor_lower_right_[k])
                lower_right[k] = scissor_lower_right_[k];
            // Past the last pixel drawn; copy mode's corner is its last.
            lower_right[k] = (lower_right[k] + 3) / 4 - (copy ? 1 : 0);
        }
        const int32_t lrx = lower_right[0], lry = lower_right[1];
        const int32_t ulx = upper_left[0] / 4, uly = upper_left[1] / 4;
        // Texture coordinates from the tile's upper-left corner.
        const int32_t s = int16_t(half[1] >> 16) - int32_t(t.uls << 3), tt = int16_t(half[1]) - int32_t(t.ult << 3);
        const int32_t dsdx = int16_t(half[3] >> 16), dtdy = int16_t(half[3]);
        // A product of the combiner may round either way by one 5-bit step:
        // the renderer's combiner works in floating point.
        // So may a filtered texel: the renderer blends in floating point.
        const ref::Picture::Match how =
            copy || (!multiplies() && filter == 0 && !blend) ? ref::Picture::Exact : ref::Picture::Interior;
        if (sampled)
            return sampled_rectangle(ulx, uly, lrx, lry, t, s, tt, dsdx, dtdy, filter == 2, combine, keep, &mode_blend);
        within_scissor(
            [&] {
                picture_.textureRectangle(ulx, uly, lrx, lry, texture, s, tt, dsdx, dtdy, copy, combine, keep, how,
                                          ref::Picture::Filter(filter), blend);
            },
            how != ref::Picture::Exact, blend);
    }

    // A 1-cycle texture rectangle that samples its tile itself, each texel
    // whole (an intensity's alpha too): bilinear-filtered (the RDP's
    // three-point blend at the pixel's texture coordinate, which may read
    // the texels a margin either side) or blended with the picture in
    // memory (over every colour the pixel may hold). Each pixel inside the
    // scissor and the picture takes one of the colours, within one 5-bit
    // step (the renderer filters and blends in floating point); one the
    // alpha compare leaves out keeps what it had. s and t are from the
    // tile's corner in s10.5, the steps in s5.10.
    void sampled_rectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const Tile& tile, int32_t s, int32_t t,
                           int32_t dsdx, int32_t dtdy, bool filtered, const ref::Combine& combine,
                           const ref::Keep& keep, const Blend* blend) {
        const std::vector<double> margins =
            filtered ? std::vector<double>{-texel_margin, 0.0, texel_margin} : std::vector<double>{0.0};
        for (int32_t y = std::max(uly, 0); y < std::min(lry, int32_t(task_.height)); y++) {
            for (int32_t x = std::max(ulx, 0); x < std::min(lrx, int32_t(task_.width)); x++) {
                if (!inside_scissor(x, y)) continue;
                // In 1/1024 texels, as the texture rectangle steps.
                const int64_t s_fixed = int64_t(s) * 32 + int64_t(x - ulx) * dsdx;
                const int64_t t_fixed = int64_t(t) * 32 + int64_t(y - uly) * dtdy;
                const double ps = filtered ? double(s_fixed) / 1024 : double(s_fixed >> 10);
                const double pt = filtered ? double(t_fixed) / 1024 : double(t_fixed >> 10);
                const std::size_t i = std::size_t(y) * task_.width + x;
                std::vector<uint16_t> now;
                const auto add = [&now](uint16_t colour) {
                    if (std::find(now.begin(), now.end(), colour) == now.end()) now.push_back(colour);
                };
                bool written = false;
                for (double ds : margins) {
                    for (double dt : margins) {
                        ref::Inputs in;
                        in.texel0 = sample(tile, ps + ds, pt + dt, filtered);
                        const ref::Color colour = combine(in);
                        if (keep && !keep(colour)) {
                            for (uint16_t old : expected_.colours[i]) add(old);
                            continue;
                        }
                        written = true;
                        if (blend == nullptr) {
                            add(ref::pack5551(colour));
                            continue;
                        }
                        // Over a pixel the renderer may show a step off,
                        // the blends over those steps too.
                        for (uint16_t old :
                             expected_.near[i] ? with_step_neighbours(expected_.colours[i]) : expected_.colours[i])
                            add(ref::pack5551(blended(*blend, colour, ref::unpack5551(old), 0.0)));
                    }
                }
                if (!written) continue;
                expected_.colours[i] = now;
                expected_.near[i] = true;
                picture_.pixels[i] = now.front();
                if (trace_ != nullptr) trace_->writers[i] = writer();
            }
        }
    }

    // The commands F3DEX 1.23 adds to the list's numbering.
    static constexpr uint8_t pop_matrix = 0xBD, cull_display_list = 0xBE;
    static constexpr uint32_t modify_vertex_word = 0x0C, light_count_word = 0x02, light_colour_word = 0x0A;
    static constexpr uint32_t first_light = 0x86, last_light = 0x94; // move-memory indices
    static constexpr uint32_t texture_gen = 0x40000;                 // a geometry-mode bit
    static constexpr uint32_t force_blend = 0x4000;
    // The render mode's blender selectors (P, A, M, B of both cycles) and
    // the translucent surface's: colour in, alpha in, memory, 1 - alpha.
    static constexpr uint32_t blender_bits = 0xFFFF0000u, translucent_blender = 0x00500000u;
    // Fields of the other modes: the high word's cycle type, palette type,
    // texture filter, perspective texturing, texture LOD and detail field
    // (sharpen, detail); the low word's alpha compare and its render mode
    // (depth and blender).
    static constexpr uint32_t cycle_bits = 3u << 20, tlut_bits = 3u << 14, filter_bits = 3u << 12,
                              perspective_bits = 1u << 19, texture_lod_bit = 1u << 16, detail_bits = 3u << 17;
    static constexpr uint32_t alpha_compare_bits = 3, render_mode_bits = 0xFFFFFFF8;
    static constexpr uint32_t prim_colour = 1, env_colour = 2, blend_colour = 4, fog_colour = 8;
    static constexpr double far_depth = 1.0;
    // A sampling point this close to an edge (in pixels) may be covered or
    // not: the renderer's rasteriser snaps positions to its subpixel grid
    // and computes them in single precision.
    static constexpr double edge_margin = 1.0 / 16;
    // Where in a pixel the coverage and the interpolation are sampled: its
    // upper-left corner, where the RDP samples. The renderer moves its
    // geometry half a pixel right and down and samples pixel centres.
    static constexpr double pixel_sample = 0.0;
    // Depths this close may compare either way (the renderer's are floats).
    static constexpr double depth_margin = 1.0 / 65536;
    // The deepest a triangle's own depth is drawn at (a primitive-depth
    // triangle, which could reach 1, ends the drawing above).
    static constexpr double z_max = 511.0 / 512;
    // A texture coordinate this close to a texel's border (in texels) may
    // read either texel: the renderer snaps coordinates to 1/128 texel.
    static constexpr double texel_margin = 1.0 / 64;
    // The renderer's rasteriser puts the vertices on its subpixel grid
    // (1/256 pixel on lavapipe): a triangle's interpolated coordinates may
    // be those of a sampling point this far off (in pixels). A coordinate
    // that changes by less than 4 texels a pixel moves within
    // `texel_margin`.
    static constexpr double position_margin = 1.0 / 256;
    // A level of detail this much of itself beyond the changes to the pixels
    // beside may be taken (the renderer's derivatives are single precision).
    static constexpr double lod_margin = 1.0 / 64;
    // The least depth change over a pixel a decal is allowed (18-bit depths
    // from the renderer's floats).
    static constexpr double decal_margin = 1.0 / 1024;

    const Snapshot& memory_;
    const Task& task_;
    Trace* trace_;
    // The list walked now (its start and its address as called), the list
    // that set the combiner and the matrix last put on the model-view: the
    // writer of what is drawn.
    uint32_t list_ = 0, called_ = 0, combiner_list_ = 0, modelview_address_ = 0;
    ref::Picture picture_;
    Expected expected_;
    // The depths a pixel may hold: one, or a range after a triangle that may
    // or may not have covered it.
    struct Depth {
        double near, far;
    };
    std::vector<Depth> depth_;
    std::string beyond_;
    uint32_t geometry_ = 0;
    uint32_t known_h_ = 0, known_l_ = 0, known_geometry_ = 0, known_colours_ = 0;
    bool combine_set_ = false;
    uint32_t depth_image_ = 0xFFFFFFFF;
    Matrix modelview_[10];
    std::size_t depth_of_modelview_ = 0;
    Matrix projection_;
    double viewport_scale_[3] = {}, viewport_translate_[3] = {};
    int32_t fog_[2] = {256, 0};
    Vertex vertices_[64];
    uint8_t lights_[8][16] = {};
    uint32_t light_count_ = 0, known_lights_ = 0;
    bool light_count_known_ = false;
    uint32_t texture_tile_ = 0, texture_levels_ = 0, texture_scale_[2] = {};
    bool texture_on_ = false;
    uint32_t segments_[16] = {};
    uint32_t mode_h_ = 0, mode_l_ = 0;
    uint32_t color_image_ = 0, fill_ = 0, blend_ = 0, prim_ = 0, env_ = 0, fog_colour_ = 0;
    int32_t prim_lod_fraction_ = 0;
    uint32_t prim_min_level_ = 0;
    uint64_t combine_ = 0;
    int32_t scissor_[4]; // until a list sets one: the whole picture
    int32_t scissor_lower_right_[2] = {int32_t(4 * task_.width), int32_t(4 * task_.height)}; // in 10.2
    uint32_t texture_image_ = 0, texture_siz_ = 0, texture_width_ = 0;
    Tile tiles_[8];
    ref::Tmem tmem_;
};

// The frame drawn from its memory; with a trace, who wrote each pixel too.
inline Drawing draw(const Snapshot& memory, const Task& task, Trace* trace = nullptr) {
    return Drawer(memory, task, trace).draw();
}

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

using Differences = Expected::Differences;

// A saved picture (RGBA8 of RGBA5551 colours) against the reference's,
// by its rules.
// An RGBA8 picture (a PNG's) as RGBA5551, the coverage bit left out: a PNG
// does not keep it.
inline std::vector<uint16_t> picture_5551(const std::vector<uint8_t>& rgba) {
    std::vector<uint16_t> drawn;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        drawn.push_back(ref::pack5551({rgba[i], rgba[i + 1], rgba[i + 2], 0}));
    return drawn;
}

inline Differences compare_opaque(const Expected& expected, const std::vector<uint8_t>& rgba) {
    return expected.compare(picture_5551(rgba));
}

} // namespace frame_reference
