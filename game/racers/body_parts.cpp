// Racer body-part transforms: each frame the animated parts' local angles
// and offsets become world rotations and positions in partTransforms, under
// the body frame of the racer's pose (turned half a turn in normal stance,
// mirrored in switch stance). Rotations are built in Q12 and stored as Q10.
#include <algorithm>

#include "game/engine/fixed_math.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"

using namespace drimzel::racers;
using drimzel::fixed::matrix3;
using drimzel::fixed::q12;
using drimzel::fixed::q12_64;
using drimzel::fixed::transform;
using recomp::GameAddr;
using rp = race_player;
using mp = motion_part;

namespace {

using Rotation = int32_t[3][3];

int32_t element(uint8_t* rdram, GameAddr m, int r, int c) { return recomp::get(rdram, m, matrix3::element(r, c)); }

GameAddr part_rotation(GameAddr racer, uint32_t i) {
    return transform::m.address(rp::part_transforms[i].address(racer));
}
GameAddr part_transform(GameAddr racer, uint32_t i) { return rp::part_transforms[i].address(racer); }

// The local rotation of angles (x, y, z): products of two Q12 values in 32
// bits, each rescaled on its own.
void local_rotation(uint8_t* rdram, recomp_context* ctx, int32_t ax, int32_t ay, int32_t az, Rotation& l) {
    const int32_t sx = (int32_t)recomp::call(rdram, ctx, fixedSine, ax);
    const int32_t cx = (int32_t)recomp::call(rdram, ctx, fixedCosine, ax);
    const int32_t sy = (int32_t)recomp::call(rdram, ctx, fixedSine, ay);
    const int32_t cy = (int32_t)recomp::call(rdram, ctx, fixedCosine, ay);
    const int32_t sz = (int32_t)recomp::call(rdram, ctx, fixedSine, az);
    const int32_t cz = (int32_t)recomp::call(rdram, ctx, fixedCosine, az);
    const int32_t sxsy = q12(sx * sy), cxsy = q12(cx * sy);
    l[0][0] = q12(cy * cz);
    l[0][1] = q12(cy * sz);
    l[0][2] = -sy;
    l[1][0] = q12(sxsy * cz) + q12(cx * -sz);
    l[1][1] = q12(sxsy * sz) + q12(cx * cz);
    l[1][2] = q12(sx * cy);
    l[2][0] = q12(cxsy * cz) + q12(sx * sz);
    l[2][1] = q12(cxsy * sz) + q12(-sx * cz);
    l[2][2] = q12(cx * cy);
}

// The offset o turned by the rotation at m: (o.x * m[0][c] + o.y * m[1][c] +
// o.z * m[2][c]) / 4096, in 64 bits.
int32_t turned(uint8_t* rdram, GameAddr m, int64_t ox, int64_t oy, int64_t oz, int c) {
    return (int32_t)q12_64(ox * element(rdram, m, 0, c) + oy * element(rdram, m, 1, c) + oz * element(rdram, m, 2, c));
}

int32_t offset(uint8_t* rdram, GameAddr racer, uint32_t i, int k) {
    return recomp::get(rdram, rp::motion_parts[i].address(racer), mp::position[(uint32_t)k]);
}

} // namespace

// Mended: the game takes motionPartCount as it stands, so a count above 14
// wrote transforms past the record's 14; here it counts as 14.
GAME_FUNC_ALTERED(0x80086170, resolveRacePlayerCollisionVolumes) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t pitch = recomp::get(rdram, racer, rp::pitch);
    const int32_t yaw = recomp::get(rdram, racer, rp::yaw);
    const int32_t lean = recomp::get(rdram, racer, rp::lean);
    recomp::set(rdram, racer, rp::part_frame_angles[0], (int16_t)pitch);
    recomp::set(rdram, racer, rp::part_frame_angles[1], (int16_t)yaw);
    recomp::set(rdram, racer, rp::part_frame_angles[2], (int16_t)lean);

    const uint32_t flags = recomp::get(rdram, racer, rp::state_flags);
    const bool mirrored = (flags & state_flag::switch_stance) != 0;
    const bool scaled = (flags & state_flag::flattened) != 0;
    const int32_t scale_y = recomp::get(rdram, racer, rp::part_scale_y);
    const int32_t n = std::min<int32_t>(recomp::get(rdram, racer, rp::motion_part_count), (int32_t)rp::part_count);

    // Local rotations.
    Rotation local[rp::part_count];
    for (int32_t i = 0; i < n; i++) {
        GameAddr part = rp::motion_parts[(uint32_t)i].address(racer);
        int32_t ax, ay, az;
        if (mirrored) {
            GameAddr partner = rp::motion_parts[recomp::get(rdram, part, mp::second_link)].address(racer);
            ax = recomp::get(rdram, partner, mp::rotation[0]);
            ay = -recomp::get(rdram, partner, mp::rotation[1]);
            az = -recomp::get(rdram, partner, mp::rotation[2]);
        } else {
            ax = recomp::get(rdram, part, mp::rotation[0]);
            ay = recomp::get(rdram, part, mp::rotation[1]);
            az = recomp::get(rdram, part, mp::rotation[2]);
        }
        local_rotation(rdram, ctx, ax, ay, az, local[i]);
        if (scaled) {
            for (int r = 0; r < 3; r++) local[i][r][1] = local[i][r][1] * scale_y / 8;
        }
    }

    // The body frame D and the lift vector.
    recomp::StackFrame frame(rdram, ctx, 5 * 24);
    const GameAddr am = frame.addr(0), bm = frame.addr(24), turn = frame.addr(48), turned_bm = frame.addr(72);
    const GameAddr d = frame.addr(96);
    recomp::call(rdram, ctx, makeFixedRotationZYX, am, (int32_t)recomp::get(rdram, racer, rp::body_rotation[0]),
                 (int32_t)recomp::get(rdram, racer, rp::body_rotation[1]),
                 (int32_t)recomp::get(rdram, racer, rp::body_rotation[2]));
    recomp::call(rdram, ctx, makeFixedRotationZXY, bm, pitch, yaw, lean);
    const int64_t body_height = recomp::get(rdram, racer, rp::body_height);
    int32_t lift[3];
    for (int c = 0; c < 3; c++) lift[c] = (int32_t)q12_64(element(rdram, bm, 1, c) * body_height);
    if (mirrored) {
        recomp::call(rdram, ctx, multiplyFixedMatrix3s, am, bm, d);
    } else {
        recomp::call(rdram, ctx, makeFixedRotationY, turn, 0x800);
        recomp::call(rdram, ctx, multiplyFixedMatrix3s, turn, bm, turned_bm);
        recomp::call(rdram, ctx, multiplyFixedMatrix3s, am, turned_bm, d);
    }

    // Part rotations R = L x D, three products summed and divided once.
    for (int32_t i = 0; i < n; i++) {
        const GameAddr r_i = part_rotation(racer, (uint32_t)i);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                const int32_t sum = local[i][r][0] * element(rdram, d, 0, c) +
                                    local[i][r][1] * element(rdram, d, 1, c) + local[i][r][2] * element(rdram, d, 2, c);
                recomp::set(rdram, r_i, matrix3::element(r, c), (int16_t)q12(sum));
            }
        }
    }

    // Body parts 0 and 1, whatever the count: part 0 under the body frame, part 1
    // under part 0; only their x offsets follow the mirror.
    const int32_t m = mirrored ? -1 : 1;
    const GameAddr t0 = part_transform(racer, 0), t1 = part_transform(racer, 1);
    const int32_t p0x = m * offset(rdram, racer, 0, 0), p0y = offset(rdram, racer, 0, 1) - (int32_t)body_height;
    const int32_t p0z = offset(rdram, racer, 0, 2);
    const int32_t p1x = m * offset(rdram, racer, 1, 0), p1y = offset(rdram, racer, 1, 1);
    const int32_t p1z = offset(rdram, racer, 1, 2);
    int32_t p[3], q[3];
    for (int c = 0; c < 3; c++) {
        p[c] = turned(rdram, d, p0x, p0y, p0z, c);
        q[c] = turned(rdram, part_rotation(racer, 0), p1x, p1y, p1z, c);
    }
    const int32_t x0 = recomp::get(rdram, racer, rp::position[0]) + p[0] + lift[0];
    const int32_t y0 = recomp::get(rdram, racer, rp::position[1]) + p[1] -
                       recomp::get(rdram, racer, rp::ground_clearance) + recomp::get(rdram, racer, rp::corner_lift) +
                       lift[1] + 0xA000;
    const int32_t z0 = recomp::get(rdram, racer, rp::position[2]) + p[2] + lift[2];
    const int32_t t0v[3] = {x0, y0, z0};
    for (int c = 0; c < 3; c++) {
        recomp::set(rdram, t0, transform::t[(uint32_t)c], t0v[c]);
        recomp::set(rdram, t1, transform::t[(uint32_t)c], q[c] + t0v[c]);
    }

    // Body parts 2 and up under their parents, in part order.
    for (int32_t i = 2; i < n; i++) {
        const uint32_t k = recomp::get(rdram, rp::motion_parts[(uint32_t)i].address(racer), mp::link);
        const GameAddr tk = part_transform(racer, k), ti = part_transform(racer, (uint32_t)i);
        const int32_t ox = offset(rdram, racer, (uint32_t)i, 0), oy = offset(rdram, racer, (uint32_t)i, 1);
        const int32_t oz = offset(rdram, racer, (uint32_t)i, 2);
        for (int c = 0; c < 3; c++) {
            const int32_t v = recomp::get(rdram, tk, transform::t[(uint32_t)c]) +
                              turned(rdram, transform::m.address(tk), ox, oy, oz, c);
            recomp::set(rdram, ti, transform::t[(uint32_t)c], v);
        }
    }

    // The stored rotations are a quarter of the Q12 ones.
    for (int32_t i = 0; i < n; i++) {
        const GameAddr r_i = part_rotation(racer, (uint32_t)i);
        for (uint32_t e = 0; e < 9; e++) {
            const int16_t v = recomp::get(rdram, r_i, matrix3::elements[e]);
            recomp::set(rdram, r_i, matrix3::elements[e], (int16_t)(v / 4));
        }
    }
}
