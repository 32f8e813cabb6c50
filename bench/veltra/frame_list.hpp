#pragma once

// The synthetic frame list of the display-list benchmarks: 10,000 commands
// in the game's F3DEX commands (15,000 vertices in loads of 8 to 16, 4,000
// triangle commands, the rest state changes whose next triangle closes the
// open draw call), with the matrix, viewport and vertex arrays it reads.

#include <cstdint>
#include <vector>

#include "drimzel/display_list.hpp"

namespace veltra_bench {

namespace dl = drimzel::gbi;

constexpr uint32_t ListAddress = 0x10000;
constexpr uint32_t MatrixAddress = 0x20000;
constexpr uint32_t ViewportAddress = 0x21000;
constexpr uint32_t VertexAddress = 0x30000; // 32 arrays of 16 vertices
constexpr uint32_t Commands = 10000;
constexpr uint32_t Loads = 1250;
constexpr uint32_t TriangleCommands = 4000;

inline void putWord(uint8_t* rdram, uint32_t a, uint32_t value) {
    *reinterpret_cast<uint32_t*>(rdram + a) = value; // RDRAM words are in host order
}
inline void putHalf(uint8_t* rdram, uint32_t a, uint16_t value) {
    rdram[(a ^ 2) + 0] = uint8_t(value);
    rdram[(a ^ 2) + 1] = uint8_t(value >> 8);
}

// The frame: images, matrices and view first, then for every vertex load
// its share of state changes, the load and three or four triangle commands.
inline std::vector<dl::Command> frameList(uint32_t& vertices) {
    std::vector<dl::Command> list = {
        dl::set_color_image(dl::G_IM_FMT_RGBA, dl::G_IM_SIZ_16b, 320, 0x100000),
        dl::set_depth_image(0x200000),
        dl::set_scissor(dl::G_SC_NON_INTERLACE, 0, 0, 320 * 4, 240 * 4),
        dl::matrix(dl::G_MTX_PROJECTION | dl::G_MTX_LOAD, MatrixAddress),
        dl::matrix(dl::G_MTX_MODELVIEW | dl::G_MTX_LOAD, MatrixAddress),
        dl::set_viewport(ViewportAddress),
        dl::set_geometry_mode(dl::G_SHADE | dl::G_ZBUFFER | dl::G_SHADING_SMOOTH),
    };
    const uint32_t stateChanges = Commands - 1 - uint32_t(list.size()) - Loads - TriangleCommands;
    uint32_t changes = 0;
    uint32_t triangles = 0;
    vertices = 0;
    for (uint32_t i = 0; i < Loads; i++) {
        // An even share of the state changes before each load.
        const uint32_t due = (stateChanges * (i + 1)) / Loads;
        for (uint32_t k = 0; changes < due; k++, changes++) {
            switch ((i + k) % 6) {
            case 0:
                list.push_back(dl::set_prim_color(0x10203000u | (i & 0xFF)));
                break;
            case 1:
                list.push_back(dl::set_env_color(0x80808000u | (i & 0xFF)));
                break;
            case 2:
                list.push_back(dl::set_combine(0x121824 + (i & 1), 0xFF33FFFF));
                break;
            case 3:
                list.push_back(dl::matrix(dl::G_MTX_MODELVIEW | dl::G_MTX_LOAD, MatrixAddress));
                break;
            case 4:
                list.push_back(dl::set_other_mode_h(dl::other_mode_h::texture_filter, (i & 1) ? 2 : 0));
                break;
            default:
                list.push_back(dl::pipe_sync());
                break;
            }
        }
        const uint32_t n = 8 + i % 9;
        list.push_back(dl::vertex(VertexAddress + 256 * (i % 32), n, 0));
        vertices += n;
        const uint32_t count = (i % 5 == 0) ? 4 : 3;
        for (uint32_t t = 0; t < count && triangles < TriangleCommands; t++, triangles++) {
            const uint32_t a = (2 * t) % (n - 3);
            list.push_back(dl::two_triangles({a, a + 1, a + 2}, {a + 1, a + 3, a + 2}));
        }
    }
    list.push_back(dl::end_display_list());
    return list;
}

// A list's commands at ListAddress.
inline void plantList(uint8_t* rdram, const std::vector<dl::Command>& list) {
    for (size_t k = 0; k < list.size(); k++) {
        putWord(rdram, ListAddress + uint32_t(8 * k), list[k].w0);
        putWord(rdram, ListAddress + uint32_t(8 * k) + 4, list[k].w1);
    }
}

// The matrix, the viewport, the vertex arrays and the list, in place.
inline void plantFrame(uint8_t* rdram, const std::vector<dl::Command>& list) {
    // The identity matrix (s15.16: integer halfwords, then fractions), a
    // 320 × 240 viewport and the vertex arrays.
    for (uint32_t i = 0; i < 4; i++) putHalf(rdram, MatrixAddress + 2 * (4 * i + i), 1);
    const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (uint32_t i = 0; i < 8; i++) putHalf(rdram, ViewportAddress + 2 * i, uint16_t(viewport[i]));
    for (uint32_t v = 0; v < 32 * 16; v++) {
        const uint32_t p = VertexAddress + 16 * v;
        putHalf(rdram, p + 0, uint16_t(int16_t(v % 40) - 20));
        putHalf(rdram, p + 2, uint16_t(int16_t(v % 30) - 15));
        putHalf(rdram, p + 4, uint16_t(-int16_t(v % 50)));
        putHalf(rdram, p + 8, uint16_t(v * 32));
        rdram[(p + 12) ^ 3] = uint8_t(v);
        rdram[(p + 15) ^ 3] = 0xFF;
    }
    plantList(rdram, list);
}

} // namespace veltra_bench
