// The kit's 3D models as a cartridge holds them: F3DEX 1.23 display lists
// (the microcode the test cartridge names, testkit/cartridge_graphics.hpp)
// with their vertices, textures, palettes and lights in the bytes of one
// segment, each list setting its own render state (cycle type, combiner,
// render mode, geometry mode, textures), as the game's callers set none.
//
// A Segment gathers a model block's bytes; put() and put_list() append to
// it and return the segment address (segment << 24 | offset) where the
// data lies, put_list_at() writes a list where the game's code calls it.
// A Mesh is triangles over vertices; put_mesh() writes its vertices in
// batches the RSP's vertex buffer of 32 holds and returns the G_VTX,
// G_TRI2 and G_TRI1 commands that draw it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "drimzel/display_list.hpp"

namespace testkit::models {

using Bytes = std::vector<uint8_t>;
using drimzel::gbi::Command;
using List = std::vector<Command>;

class Segment {
public:
    // `initial` bytes are the block's first bytes (lists the game's code
    // calls at fixed offsets lie among them).
    Segment(uint32_t segment, Bytes initial);
    uint32_t put(const Bytes& data, uint32_t align = 8);
    // The list with an end-of-list command after it.
    uint32_t put_list(const List& list);
    // The data, or the list and its end, at a fixed address of the initial
    // bytes; a failure when it runs into `limit` (the next fixed data).
    void put_at(uint32_t address, uint32_t limit, const Bytes& data);
    void put_list_at(uint32_t address, uint32_t limit, const List& list);
    const Bytes& bytes() const { return bytes_; }

private:
    uint32_t base_;
    Bytes bytes_;
};

Bytes list_bytes(const List& list);
void append(List& to, const List& more);

// A vertex: position in model units, texture coordinates in texels, and
// either a colour or (lit) a normal in r, g, b (signed, 127 a unit).
struct Vertex {
    int16_t x, y, z;
    float s, t;
    uint8_t r, g, b, a;
};
using drimzel::gbi::Triangle;
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;
};
// A quad a, b, c, d (in order round its edge) as two triangles turned to
// face `toward` (front faces wind counter-clockwise as the viewer sees
// them).
void add_quad(Mesh& m, const std::array<Vertex, 4>& corners, const std::array<float, 3>& toward);
// The same over four of the mesh's vertices, and a triangle over three.
void add_face(Mesh& m, const std::array<uint32_t, 4>& corners, const std::array<float, 3>& toward);
void add_triangle(Mesh& m, const std::array<uint32_t, 3>& corners, const std::array<float, 3>& toward);
// A lit box from `low` to `high` with outward normals, `texels` of
// texture on each face, every vertex alpha `alpha`.
void add_box(Mesh& m, const std::array<int16_t, 3>& low, const std::array<int16_t, 3>& high, float texels,
             uint8_t alpha = 0xFF);
List put_mesh(Segment& seg, const Mesh& m);
// Vertices as the RSP reads them (16 bytes each), and the G_TRI2 and
// G_TRI1 commands of triangles over the vertex buffer's indices.
Bytes vertex_bytes(const std::vector<Vertex>& vertices);
List triangle_commands(const std::vector<Triangle>& triangles);

// The combiner: each cycle's colour inputs a, b, c, d and alpha inputs
// (the GBI's numbering); (a - b) * c + d.
struct Cycle {
    uint8_t a, b, c, d, aa, ab, ac, ad;
};
Command combine(Cycle first, Cycle second);
namespace cycle {
constexpr Cycle texel_shade{1, 15, 4, 7, 7, 7, 7, 6};       // texel x shade, opaque
constexpr Cycle texel_shade_alpha{1, 15, 4, 7, 1, 7, 4, 7}; // texel x shade, texel x shade alpha
constexpr Cycle mip_blend{2, 1, 13, 1, 2, 1, 0, 1};         // between two mip levels by the LOD fraction
constexpr Cycle combined_shade{0, 15, 4, 7, 7, 7, 7, 6};    // the first cycle's result x shade
constexpr Cycle combined{15, 15, 31, 0, 7, 7, 7, 0};        // the first cycle's result
constexpr Cycle ghost{1, 15, 4, 7, 7, 7, 7, 3};             // texel x shade, the primitive's alpha
constexpr Cycle shade{15, 15, 31, 4, 7, 7, 7, 4};           // the shade's colour and alpha
} // namespace cycle

// Render modes (the other mode's low word from bit 3 up, as the blender
// and the depth unit read it).
namespace render_mode {
constexpr uint32_t fog_shade_alpha = 0xC8000000u;   // first cycle: fog colour by the shade's alpha
constexpr uint32_t opaque_surface = 0x0F0A4000u;    // no depth
constexpr uint32_t z_opaque_surface2 = 0x03022230u; // second cycle, depth compared and updated
constexpr uint32_t z_opaque_surface = 0x0F0A2230u;
constexpr uint32_t z_decal_surface = 0x0F0A2E10u;
constexpr uint32_t translucent_surface = 0x00504A40u; // no depth
constexpr uint32_t z_translucent_surface = 0x00504A50u;
constexpr uint32_t z_translucent_surface2 = 0x00104A50u;
constexpr uint32_t z_translucent_decal = 0x00504E50u; // depth compared as a decal's, not updated
} // namespace render_mode

// A surface's render state: cycle type, combiner, render mode, geometry
// mode (what it sets; everything else of the lighting, fog, depth, shading,
// culling and texture generation bits is cleared), texture LOD on or off and the texture's
// palette type (G_TT_NONE or 2, RGBA16 palettes).
struct Surface {
    uint32_t cycle_type;
    Cycle first, second;
    uint32_t render_mode;
    uint32_t geometry;
    bool lod = false;
    uint32_t palettes = drimzel::gbi::G_TT_NONE;
};
List surface_state(const Surface& s);

// Textures: an image's format, pixel size and size in texels at a segment
// address; `levels` mip levels follow level 0, each half the size.
struct Texture {
    uint32_t fmt, siz, width, height, address;
    uint32_t levels = 1;
    uint32_t palette = 0;
};
Bytes texture_bytes(const Texture& t, uint32_t seed);
Bytes palette_bytes(uint32_t colours, uint32_t seed);
// The texture loaded by block (each level by its own block load) or by
// tile into TMEM, its render tiles 0.. set (wrapping), texturing on.
List load_by_block(const Texture& t);
List load_by_tile(const Texture& t);
// `colours` RGBA16 palette entries at TMEM 256.
List load_palette(uint32_t address, uint32_t colours);
// One directional light and the ambient at `address` (32 bytes).
Bytes light_bytes(std::array<uint8_t, 3> colour, std::array<int8_t, 3> direction, std::array<uint8_t, 3> ambient);
List lights(uint32_t address);

} // namespace testkit::models
