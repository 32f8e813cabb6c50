/*
 * Builds N64 models for tests: textures, palettes, lights and meshes, with the display lists that
 * load and draw them, in the big-endian layout the console reads. Data is put into a segment
 * first, and the segmented address that comes back goes into the command that loads it. Meshes
 * collect vertices and triangles until put_mesh turns them into vertex loads and triangle
 * commands. The texture loaders and the render tiles work out TMEM places separately from the same
 * line sizes, so they have to change together.
 */
#include "testkit/model_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "testkit/bytes.hpp"

namespace testkit::models {

namespace g = drimzel::gbi;

namespace {

constexpr uint32_t vertex_buffer = 32;  // the RSP's vertices at a time
constexpr uint32_t tmem_palettes = 256; // 64-bit words: the palettes' half
constexpr uint32_t full_scale = 0xFFFF;

// Rounds up: 32 gives 5, 33 gives 6, and 0 or 1 gives 0. The value must not exceed 0x80000000, or
// the shift would reach the width of the word.
uint32_t log2_of(uint32_t v) {
    uint32_t n = 0;
    while ((1u << n) < v) n++;
    return n;
}

// Bits a texel takes, by pixel size.
uint32_t texel_bits(uint32_t siz) { return 4u << siz; }
// 64-bit words of TMEM a line of `width` texels takes.
uint32_t line_words(uint32_t siz, uint32_t width) { return (width * texel_bits(siz) + 63) / 64; }

// The render tiles 0.. of the texture's levels in TMEM from word 0.
List render_tiles(const Texture& t) {
    List l;
    uint32_t tmem = 0;
    for (uint32_t k = 0; k < t.levels; k++) {
        const uint32_t w = t.width >> k, h = t.height >> k;
        // The shift of k divides the texture coordinates by 2 to the k, so one set of vertex
        // coordinates serves all levels. The masks wrap at powers of two, so the texture's sides
        // should be powers of two.
        l.push_back(g::set_tile({.fmt = t.fmt,
                                 .siz = t.siz,
                                 .line = line_words(t.siz, w),
                                 .tmem = tmem,
                                 .tile = k,
                                 .palette = t.palette,
                                 .cmt = g::G_TX_WRAP,
                                 .maskt = log2_of(h),
                                 .shiftt = k,
                                 .cms = g::G_TX_WRAP,
                                 .masks = log2_of(w),
                                 .shifts = k}));
        // Tile sizes count quarter texels and name the last texel, so a width of 32 gives 31 << 2
        // = 124.
        l.push_back(g::set_tile_size(k, 0, 0, (w - 1) << 2, (h - 1) << 2));
        // A 32 by 32 level of 4-bit texels takes 2 words a line and 64 in all, so level 1 starts
        // at word 64.
        tmem += line_words(t.siz, w) * h;
    }
    // The command takes the highest level's number, not the count: 3 levels give 2.
    l.push_back(g::texture(full_scale, full_scale, t.levels - 1, g::G_TX_RENDERTILE, 1));
    return l;
}

// The normal is left unscaled, since callers use only the sign of its dot product with a
// direction. Swapping b and c reverses it, which is how a face gets turned round.
std::array<float, 3> cross(const Vertex& a, const Vertex& b, const Vertex& c) {
    const float ux = (float)(b.x - a.x), uy = (float)(b.y - a.y), uz = (float)(b.z - a.z);
    const float vx = (float)(c.x - a.x), vy = (float)(c.y - a.y), vz = (float)(c.z - a.z);
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

// Texture coordinates are fixed point with 5 fraction bits: 1.5 texels give 48, and the 16 bits
// end just below 1024 texels.
int16_t st(float texels) { return (int16_t)std::lround(texels * 32.0f); }

} // namespace

Segment::Segment(uint32_t segment, Bytes initial) : base_(segment << 24), bytes_(std::move(initial)) {}

uint32_t Segment::put(const Bytes& data, uint32_t align) {
    // Pads with zeros to the next multiple of `align`, which must not be 0: 13 bytes at an
    // alignment of 8 become 16.
    bytes_.resize((bytes_.size() + align - 1) / align * align, 0);
    const uint32_t at = (uint32_t)bytes_.size();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return base_ | at;
}

uint32_t Segment::put_list(const List& list) {
    // The end command goes on a copy, so the caller can go on appending to its own list.
    List ended = list;
    ended.push_back(g::end_display_list());
    return put(list_bytes(ended));
}

void Segment::put_at(uint32_t address, uint32_t limit, const Bytes& b) {
    const uint32_t at = address & 0xFFFFFF, end = limit & 0xFFFFFF;
    // This overwrites space already put and never grows the segment, so the limit, the first
    // offset past that space, must lie within the bytes. On failure the test is marked failed and
    // nothing is written.
    if (at + b.size() > end || end > bytes_.size()) {
        ADD_FAILURE() << "the data at 0x" << std::hex << address << " of " << std::dec << b.size()
                      << " bytes runs into 0x" << std::hex << limit;
        return;
    }
    std::copy(b.begin(), b.end(), bytes_.begin() + at);
}

void Segment::put_list_at(uint32_t address, uint32_t limit, const List& list) {
    List ended = list;
    // The end command counts toward the space: a list of 3 commands needs 32 bytes before the
    // limit.
    ended.push_back(g::end_display_list());
    put_at(address, limit, list_bytes(ended));
}

Bytes list_bytes(const List& list) {
    Bytes b(8 * list.size());
    for (size_t i = 0; i < list.size(); i++) {
        put_be32(b, 8 * i, list[i].w0);
        put_be32(b, 8 * i + 4, list[i].w1);
    }
    return b;
}

void append(List& to, const List& more) { to.insert(to.end(), more.begin(), more.end()); }

// The corners must go round the face in order, as it is split along the line from c[0] to c[2].
// The normal of the first three decides for both triangles, so the face should be flat. Pointing
// away from `toward`, it makes both swap their last two corners; a dot product of 0 keeps the
// order given.
void add_face(Mesh& m, const std::array<uint32_t, 4>& c, const std::array<float, 3>& toward) {
    const std::array<float, 3> n = cross(m.vertices[c[0]], m.vertices[c[1]], m.vertices[c[2]]);
    if (n[0] * toward[0] + n[1] * toward[1] + n[2] * toward[2] < 0) {
        m.triangles.push_back({c[0], c[2], c[1]});
        m.triangles.push_back({c[0], c[3], c[2]});
    } else {
        m.triangles.push_back({c[0], c[1], c[2]});
        m.triangles.push_back({c[0], c[2], c[3]});
    }
}

void add_triangle(Mesh& m, const std::array<uint32_t, 3>& c, const std::array<float, 3>& toward) {
    const std::array<float, 3> n = cross(m.vertices[c[0]], m.vertices[c[1]], m.vertices[c[2]]);
    if (n[0] * toward[0] + n[1] * toward[1] + n[2] * toward[2] < 0) m.triangles.push_back({c[0], c[2], c[1]});
    else m.triangles.push_back({c[0], c[1], c[2]});
}

void add_quad(Mesh& m, const std::array<Vertex, 4>& c, const std::array<float, 3>& toward) {
    const uint32_t first = (uint32_t)m.vertices.size();
    // Each quad gets its own four vertices, so faces that meet at a corner can keep different
    // normals and texture coordinates there.
    m.vertices.insert(m.vertices.end(), c.begin(), c.end());
    add_face(m, {first, first + 1, first + 2, first + 3}, toward);
}

void add_box(Mesh& m, const std::array<int16_t, 3>& lo, const std::array<int16_t, 3>& hi, float texels, uint8_t alpha) {
    // Each face: the axis it faces along and its sign.
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++) {
            // The other two axes in cyclic order, so that u cross v points along `axis`: axis 1
            // gives u = 2 and v = 0.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            std::array<float, 3> toward{0, 0, 0};
            toward[axis] = side ? 1.0f : -1.0f;
            std::array<int8_t, 3> normal{0, 0, 0};
            // The normal is a signed byte per axis and travels in the vertex's colour bytes, where
            // lighting reads it; -127 is stored as 0x81.
            normal[axis] = (int8_t)(side ? 127 : -127);
            std::array<Vertex, 4> q{};
            // This order winds toward the positive axis when `lo` is below `hi`. On the negative
            // side add_face finds the normal against `toward` and swaps the corners.
            const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; k++) {
                std::array<int16_t, 3> p{};
                p[axis] = side ? hi[axis] : lo[axis];
                p[u] = corners[k][0] ? hi[u] : lo[u];
                p[v] = corners[k][1] ? hi[v] : lo[v];
                q[k] = {p[0],
                        p[1],
                        p[2],
                        texels * corners[k][0],
                        texels * corners[k][1],
                        (uint8_t)normal[0],
                        (uint8_t)normal[1],
                        (uint8_t)normal[2],
                        alpha};
            }
            add_quad(m, q, toward);
        }
}

List triangle_commands(const std::vector<Triangle>& tris) {
    List l;
    // Triangles go two to a command and an odd last one goes alone, so 5 triangles make 3
    // commands.
    for (size_t i = 0; i < tris.size(); i += 2)
        l.push_back(i + 1 < tris.size() ? g::two_triangles(tris[i], tris[i + 1]) : g::triangle(tris[i]));
    return l;
}

// Splits the mesh into batches that fit the vertex buffer. slot_of maps a mesh vertex to its slot
// in the current batch, so triangles that share a corner load it once, while a vertex needed after
// a flush is loaded again. The list comes back without an end command, ready to be appended to
// another.
List put_mesh(Segment& seg, const Mesh& m) {
    List l;
    std::vector<Vertex> batch;
    std::vector<Triangle> tris;
    std::map<uint32_t, uint32_t> slot_of;
    const auto flush = [&] {
        if (tris.empty()) return;
        // The vertices are copied into the segment here, so the batch must be complete. Each load
        // starts at slot 0 and replaces the last batch, whose triangles are already in the list.
        l.push_back(g::vertex(seg.put(vertex_bytes(batch)), (uint32_t)batch.size(), 0));
        append(l, triangle_commands(tris));
        batch.clear();
        tris.clear();
        slot_of.clear();
    };
    for (const Triangle& t : m.triangles) {
        uint32_t fresh = 0;
        for (uint32_t v : {t.v0, t.v1, t.v2}) fresh += slot_of.count(v) ? 0 : 1;
        // All three corners must be in the same load. With 31 vertices held, a triangle that
        // brings 1 new one still fits, but one that brings 2 flushes first and then adds all its
        // corners afresh.
        if (batch.size() + fresh > vertex_buffer) flush();
        const auto slot = [&](uint32_t v) {
            // The size is read before the push, so it is the slot the new vertex is about to take.
            // For a vertex already present, emplace changes nothing and the old slot is returned.
            auto [it, added] = slot_of.emplace(v, (uint32_t)batch.size());
            if (added) batch.push_back(m.vertices[v]);
            return it->second;
        };
        const uint32_t a = slot(t.v0), b = slot(t.v1), c = slot(t.v2);
        tris.push_back({a, b, c});
    }
    flush();
    return l;
}

Bytes vertex_bytes(const std::vector<Vertex>& vertices) {
    Bytes b(g::vertex_size * vertices.size());
    for (size_t i = 0; i < vertices.size(); i++) {
        const Vertex& v = vertices[i];
        const size_t at = g::vertex_size * i;
        put_be16(b, at, (uint16_t)v.x);
        put_be16(b, at + 2, (uint16_t)v.y);
        put_be16(b, at + 4, (uint16_t)v.z);
        // Bytes 6 and 7, between the position and the texture coordinates, stay zero from the
        // buffer's construction.
        put_be16(b, at + 8, (uint16_t)st(v.s));
        put_be16(b, at + 10, (uint16_t)st(v.t));
        b[at + 12] = v.r;
        b[at + 13] = v.g;
        b[at + 14] = v.b;
        b[at + 15] = v.a;
    }
    return b;
}

Command combine(Cycle f, Cycle s) {
    // The fields of both cycles are interleaved over the two words. Values go in unmasked, so each
    // must fit its field or it spills into the next: 4 bits for a colour's a and b, 5 for its c,
    // and 3 for its d and the alpha inputs.
    const uint32_t mux0 = (uint32_t)f.a << 20 | (uint32_t)f.c << 15 | (uint32_t)f.aa << 12 | (uint32_t)f.ac << 9 |
                          (uint32_t)s.a << 5 | s.c;
    const uint32_t mux1 = (uint32_t)f.b << 28 | (uint32_t)s.b << 24 | (uint32_t)s.aa << 21 | (uint32_t)s.ac << 18 |
                          (uint32_t)f.d << 15 | (uint32_t)f.ab << 12 | (uint32_t)f.ad << 9 | (uint32_t)s.d << 6 |
                          (uint32_t)s.ab << 3 | s.ad;
    return g::set_combine(mux0, mux1);
}

List surface_state(const Surface& s) {
    namespace h = g::other_mode_h;
    // G_TEXTURE_GEN and G_TEXTURE_GEN_LINEAR: no surface here maps its
    // texture from the normals, so a list clears them as it clears the rest.
    constexpr uint32_t texture_gen = 0x40000, texture_gen_linear = 0x80000;
    // The texture's conversion (G_TC_FILT: texels filtered, not converted
    // from YUV), detail (G_TD_CLAMP) and perspective correction.
    constexpr g::OtherMode texture_convert{9, 3}, texture_detail{17, 2}, texture_perspective{19, 1};
    constexpr uint32_t convert_filtered = 6, detail_clamped = 0;
    // The geometry bits this list answers for. Those the surface does not ask for are cleared and
    // its own are set, so the result does not depend on what was drawn before.
    constexpr uint32_t drawn_bits = g::G_ZBUFFER | g::G_SHADE | g::G_SHADING_SMOOTH | g::G_CULL_BOTH | g::G_FOG |
                                    g::G_LIGHTING | texture_gen | texture_gen_linear;
    // The sync comes first so that primitives still being drawn finish with the old modes. The
    // setters take a field's value rather than its place in the word, so the render mode is
    // shifted down by the 3 bits below it.
    return {g::pipe_sync(),
            g::set_other_mode_h(h::cycle_type, s.cycle_type),
            g::set_other_mode_h(h::texture_lod, s.lod ? g::G_TL_LOD : g::G_TL_TILE),
            g::set_other_mode_h(h::texture_lut, s.palettes),
            g::set_other_mode_h(h::texture_filter, g::G_TF_BILERP),
            g::set_other_mode_h(texture_convert, convert_filtered),
            g::set_other_mode_h(texture_detail, detail_clamped),
            g::set_other_mode_h(texture_perspective, 1),
            g::set_other_mode_l(g::other_mode_l::render_mode, s.render_mode >> 3),
            combine(s.first, s.second),
            g::clear_geometry_mode(drawn_bits & ~s.geometry),
            g::set_geometry_mode(s.geometry)};
}

Bytes texture_bytes(const Texture& t, uint32_t seed) {
    Bytes b;
    for (uint32_t k = 0; k < t.levels; k++) {
        const uint32_t w = t.width >> k, h = t.height >> k;
        Bytes level((w * h * texel_bits(t.siz) + 7) / 8, 0);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                // A soft pattern: diagonal bands with a checker over them.
                const uint32_t v = ((x + y + seed) * 37 / (w + 1) + (((x >> 2) ^ (y >> 2)) & 1) * 3 + k) & 15;
                const uint32_t i = y * w + x;
                switch (t.siz) {
                case g::G_IM_SIZ_4b:
                    // Two texels share a byte, the even one in the high half, so `v` of 5 then 9
                    // gives 0x59.
                    level[i / 2] |= (uint8_t)(i % 2 ? v : v << 4);
                    break;
                case g::G_IM_SIZ_8b:
                    // Intensity goes in the high half and alpha in the low: `v` of 10 gives 0xAA.
                    // Alpha runs from 15 down to 8, so no texel is fully clear. The other formats
                    // get values from 8 to 248.
                    level[i] = (uint8_t)(t.fmt == g::G_IM_FMT_IA ? (v << 4) | (15 - v / 2) : v * 16 + 8);
                    break;
                default: {
                    // Red reaches 35 when `v` is 15, past the 5 bits it has, so the packing below
                    // caps it at 31. The lowest bit is alpha, set for opaque.
                    const uint32_t r = 20 + v, gg = 22 + v / 2, bl = 28 + v / 4;
                    put_be16(
                        level, 2 * i,
                        (uint16_t)((r > 31 ? 31 : r) << 11 | (gg > 31 ? 31 : gg) << 6 | (bl > 31 ? 31 : bl) << 1 | 1));
                }
                }
            }
        b.insert(b.end(), level.begin(), level.end());
    }
    return b;
}

Bytes palette_bytes(uint32_t colours, uint32_t seed) {
    Bytes b(2 * colours);
    for (uint32_t i = 0; i < colours; i++) {
        // The remainders keep each channel within 5 bits: red 8 to 31, green 10 to 29 and blue 6
        // to 19.
        const uint32_t r = (8 + (i * 3 + seed) % 24), gg = (10 + (i * 5 + seed) % 20), bl = (6 + (i + seed) % 14);
        put_be16(b, 2 * i, (uint16_t)(r << 11 | gg << 6 | bl << 1 | 1));
    }
    return b;
}

List load_by_block(const Texture& t) {
    List l;
    // The levels are read one after another from the texture's address, the order in which
    // texture_bytes writes them.
    uint32_t tmem = 0, address = t.address;
    for (uint32_t k = 0; k < t.levels; k++) {
        const uint32_t w = t.width >> k, h = t.height >> k, words = line_words(t.siz, w);
        // Below 16 bits the texels load as 16-bit ones, fewer of them.
        const uint32_t load_siz = t.siz < g::G_IM_SIZ_16b ? g::G_IM_SIZ_16b : t.siz;
        const uint32_t bytes = (w * h * texel_bits(t.siz) + 7) / 8;
        const uint32_t loaded = bytes * 8 / texel_bits(load_siz);
        // A 32 by 32 level of 4-bit texels is 512 bytes, loaded as 256 texels of 16 bits, so the
        // last index is 255. The final load_block argument is the part of a line that each word
        // advances, in 2048ths and rounded up: 2 words a line give 1024.
        append(l, {g::set_texture_image(t.fmt, load_siz, 1, address),
                   g::set_tile({.fmt = t.fmt, .siz = load_siz, .tmem = tmem, .tile = g::G_TX_LOADTILE}), g::load_sync(),
                   g::load_block(g::G_TX_LOADTILE, 0, 0, loaded - 1, (2048 + words - 1) / words), g::pipe_sync()});
        tmem += words * h;
        address += bytes;
    }
    append(l, render_tiles(t));
    return l;
}

List load_by_tile(const Texture& t) {
    const uint32_t words = line_words(t.siz, t.width);
    // Unlike a block load, a tile load steps through the image line by line, so it needs the real
    // width here and the line size in the load tile.
    List l = {g::set_texture_image(t.fmt, t.siz, t.width, t.address),
              g::set_tile({.fmt = t.fmt, .siz = t.siz, .line = words, .tile = g::G_TX_LOADTILE}), g::load_sync(),
              g::load_tile(g::G_TX_LOADTILE, 0, 0, (t.width - 1) << 2, (t.height - 1) << 2), g::pipe_sync()};
    Texture one = t;
    // Only the first level has been loaded, so the render tiles must describe just that one.
    one.levels = 1;
    append(l, render_tiles(one));
    return l;
}

List load_palette(uint32_t address, uint32_t colours) {
    // The palette goes to the upper half of TMEM, where colour-indexed texels look it up. The last
    // colour is given in quarter units: 16 colours give 15 << 2 = 60.
    return {g::set_texture_image(g::G_IM_FMT_RGBA, g::G_IM_SIZ_16b, 1, address), g::tile_sync(),
            g::set_tile({.tmem = tmem_palettes, .tile = g::G_TX_LOADTILE}),      g::load_sync(),
            g::load_tlut(g::G_TX_LOADTILE, 0, 0, (colours - 1) << 2, 0),         g::pipe_sync()};
}

Bytes light_bytes(std::array<uint8_t, 3> colour, std::array<int8_t, 3> direction, std::array<uint8_t, 3> ambient) {
    Bytes b(32, 0);
    for (int k = 0; k < 3; k++) {
        // The directional light fills bytes 0 to 15 and the ambient 16 to 31. Each colour is
        // stored twice, 4 bytes apart, as the light structure requires.
        b[k] = b[4 + k] = colour[k];
        b[8 + k] = (uint8_t)direction[k];
        b[16 + k] = b[20 + k] = ambient[k];
    }
    return b;
}

List lights(uint32_t address) {
    // The F3D lights: light 1 at move-memory index 0x86, the ambient after
    // the last (0x88 for one light), their count in the number word.
    constexpr uint32_t light_1 = 0x86, ambient_of_one = 0x88, light_bytes_each = 16;
    // The number word counts 32 bytes for each light and the ambient, which makes 64 for one
    // light, with the top bit set.
    constexpr uint32_t number_of_lights = 0x02, one_light = 0x80000000u + 32 * 2;
    const auto move = [](uint32_t index, uint32_t a) {
        namespace f = g::move_mem_fields;
        return g::command(g::op::move_mem, {{f::index, index}, {f::length, light_bytes_each}, {f::address, a}});
    };
    // The address must hold the 32 bytes that light_bytes lays out, since the ambient is read 16
    // bytes in.
    return {g::move_word(number_of_lights, 0, one_light), move(light_1, address), move(ambient_of_one, address + 16)};
}

} // namespace testkit::models
