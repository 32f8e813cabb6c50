// Test kit of the surface contact: a board probe table planted at the game
// data's address (front end point at -z, the board's forward), a racer
// placed for the grounded modes, and the contact's corner points in double
// precision from the racer's fields. Header-only, so the
// benchmark uses it too.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "game/racers/race_player.hpp"
#include "game/racers/surface_contact.hpp"
#include "recomp/gamecode.hpp"

namespace contactfix {

using recomp::GameAddr;
using rp = drimzel::racers::race_player;
namespace racers = drimzel::racers;

constexpr int32_t unit = 0x10000;

// Entries: end points 0 (front, -z) and 1; probes 0..5 as +x/-x pairs at
// +4, -4 and 0 units along the board; the baselines; the four corners.
inline constexpr std::array<std::array<int32_t, 3>, racers::board_probe_count> probe_table = {{
    {0, 0, -6 * unit},
    {0, 0, 6 * unit},
    {2 * unit, 0, 4 * unit},
    {-2 * unit, 0, 4 * unit},
    {2 * unit, 0, -4 * unit},
    {-2 * unit, 0, -4 * unit},
    {2 * unit, 0, 0},
    {-2 * unit, 0, 0},
    {0, 0, 4 * unit},
    {2 * unit, 0, 6 * unit},
    {-2 * unit, 0, 6 * unit},
    {2 * unit, 0, -6 * unit},
    {-2 * unit, 0, -6 * unit},
}};

inline void plant_probe_table(uint8_t* rdram) {
    for (uint32_t i = 0; i < racers::board_probe_count; i++) {
        for (uint32_t j = 0; j < 3; j++) {
            recomp::set(rdram, racers::board_probe_address(i), racers::board_probe::offset[j], probe_table[i][j]);
        }
    }
}

// The y offsets of the four corner entries.
inline void set_corner_heights(uint8_t* rdram, const std::array<int32_t, 4>& y) {
    for (uint32_t i = 0; i < 4; i++)
        recomp::set(rdram, racers::board_probe_address(9 + i), racers::board_probe::offset[1], y[i]);
}

// A racer at (x, y, z) as the racer update leaves it before the contact:
// baseHeight 0x60000 below, a clearance target of 3 units.
inline void place_racer(uint8_t* rdram, GameAddr racer, int32_t x, int32_t y, int32_t z, int16_t yaw) {
    recomp::set(rdram, racer, rp::position[0], x);
    recomp::set(rdram, racer, rp::position[1], y);
    recomp::set(rdram, racer, rp::position[2], z);
    recomp::set(rdram, racer, rp::base_height, y - 0x60000);
    recomp::set(rdram, racer, rp::target_clearance, 3 * unit);
    recomp::set(rdram, racer, rp::gravity, 0x1000);
    recomp::set(rdram, racer, rp::yaw, yaw);
    recomp::set(rdram, racer, rp::pitch, (int16_t)0);
    recomp::set(rdram, racer, rp::lean, (int16_t)0);
    recomp::set(rdram, racer, rp::state_flags, 0u);
    recomp::set(rdram, racer, rp::pending_hit_flags, (uint16_t)0);
}

using Matrix = std::array<std::array<double, 3>, 3>;
inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) m[i][j] += a[i][k] * b[k][j];
    return m;
}
inline double radians(int32_t a) { return a * 2 * std::acos(-1.0) / 4096; }
// The rotations as the fixed-point builders lay them out for row vectors.
inline Matrix rot_x(int32_t a) {
    const double s = std::sin(radians(a)), c = std::cos(radians(a));
    return {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}
inline Matrix rot_y(int32_t a) {
    const double s = std::sin(radians(a)), c = std::cos(radians(a));
    return {{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
}
inline Matrix rot_z(int32_t a) {
    const double s = std::sin(radians(a)), c = std::cos(radians(a));
    return {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}
inline std::array<double, 3> times(const std::array<double, 3>& v, const Matrix& m) {
    std::array<double, 3> out{};
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) out[j] += v[k] * m[k][j];
    return out;
}

// The four corner points from the racer's angles, pivot and heights after a
// contact, in double precision.
inline std::array<std::array<double, 3>, 4> corner_points_double(uint8_t* rdram, GameAddr racer) {
    const auto get16 = [&](auto f) { return (int32_t)recomp::get(rdram, racer, f); };
    const Matrix b = multiply(multiply(rot_z(get16(rp::lean)), rot_x(get16(rp::pitch))), rot_y(get16(rp::yaw)));
    const bool mirrored = (recomp::get(rdram, racer, rp::state_flags) & racers::state_flag::switch_stance) != 0;
    const int32_t sign = mirrored ? -1 : 1;
    const int32_t bx = get16(rp::body_rotation[0]), by = sign * get16(rp::body_rotation[1]),
                  bz = sign * get16(rp::body_rotation[2]);
    const Matrix body = multiply(multiply(rot_z(bz), rot_y(by)), rot_x(bx));
    const Matrix s = mirrored ? multiply(body, b) : multiply(body, multiply(rot_y(0x800), b));
    const GameAddr part0 = rp::motion_parts[0].address(racer);
    const auto att = [&](uint32_t k) { return (int32_t)recomp::get(rdram, part0, racers::motion_part::rotation[k]); };
    const Matrix f = multiply(multiply(multiply(rot_x(att(0)), rot_y(sign * att(1))), rot_z(sign * att(2))), s);
    const double h = recomp::get(rdram, racer, rp::body_height);
    const auto pivot = [&](uint32_t k) { return (double)recomp::get(rdram, part0, racers::motion_part::position[k]); };
    const auto vp = times({sign * pivot(0), pivot(1) - h, pivot(2)}, s);
    std::array<double, 3> o{};
    for (uint32_t j = 0; j < 3; j++) o[j] = recomp::get(rdram, racer, rp::position[j]) + vp[j] + b[1][j] * h;
    o[1] += -recomp::get(rdram, racer, rp::ground_clearance) + recomp::get(rdram, racer, rp::corner_lift) + 0xA000;
    std::array<std::array<double, 3>, 4> out{};
    for (uint32_t i = 0; i < 4; i++) {
        std::array<double, 3> e{};
        for (uint32_t j = 0; j < 3; j++)
            e[j] = recomp::get(rdram, racers::board_probe_address(9 + i), racers::board_probe::offset[j]);
        const auto c = times(e, f);
        for (uint32_t j = 0; j < 3; j++) out[i][j] = c[j] + o[j];
    }
    return out;
}

} // namespace contactfix
