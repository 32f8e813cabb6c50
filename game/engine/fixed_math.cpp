// Fixed-point 3D arithmetic over the sine and arctangent tables in game data.
// Angles are 4096ths of a turn, rotation elements Q12, positions 16.16; every
// Q12 product is rescaled by a division truncated toward zero.
#include "game/engine/fixed_math.hpp"

#include <utility>

#include "recomp/gamecode.hpp"

using namespace drimzel::fixed;
using recomp::GameAddr;

namespace {

int32_t sine(uint8_t* rdram, recomp_context* ctx, int32_t angle) { return recomp::call(rdram, ctx, fixedSine, angle); }
int32_t cosine(uint8_t* rdram, recomp_context* ctx, int32_t angle) {
    return recomp::call(rdram, ctx, fixedCosine, angle);
}

int32_t element(uint8_t* rdram, GameAddr m, int r, int c) { return recomp::get(rdram, m, matrix3::element(r, c)); }
void set_element(uint8_t* rdram, GameAddr m, int r, int c, int32_t v) {
    // Values are narrowed to 16 bits. Sines and cosines lie within -4096 to 4096 and fit easily,
    // but a larger sum would wrap.
    recomp::set(rdram, m, matrix3::element(r, c), (int16_t)v);
}
// The nine values are in row order: e[5] goes to row 1, column 2.
void set_rows(uint8_t* rdram, GameAddr m, const int32_t (&e)[9]) {
    for (int i = 0; i < 9; i++) set_element(rdram, m, i / 3, i % 3, e[i]);
}

// A product of single-axis rotations built in local matrices on the stack
// and multiplied left to right.
using Builder = recomp_func_t;
// The result goes to out only in the final multiplication, whose inputs are both locals, so out
// never overlaps an operand. Vectors are rows multiplied from the left, so the first rotation acts
// first.
void product2(uint8_t* rdram, recomp_context* ctx, GameAddr out, Builder first, int32_t a1, Builder second,
              int32_t a2) {
    recomp::StackFrame frame(rdram, ctx, 2 * 24);
    GameAddr m1 = frame.addr(0), m2 = frame.addr(24);
    recomp::call(rdram, ctx, first, m1, a1);
    recomp::call(rdram, ctx, second, m2, a2);
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, m1, m2, out);
}
void product3(uint8_t* rdram, recomp_context* ctx, GameAddr out, Builder first, int32_t a1, Builder second, int32_t a2,
              Builder third, int32_t a3) {
    recomp::StackFrame frame(rdram, ctx, 4 * 24);
    // The partial product needs its own matrix, m12, because multiplyFixedMatrix3s cannot write
    // over one of its inputs.
    GameAddr m1 = frame.addr(0), m2 = frame.addr(24), m3 = frame.addr(48), m12 = frame.addr(72);
    recomp::call(rdram, ctx, first, m1, a1);
    recomp::call(rdram, ctx, second, m2, a2);
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, m1, m2, m12);
    recomp::call(rdram, ctx, third, m3, a3);
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, m12, m3, out);
}

// One translation component of a composition: each 64-bit product divided
// on its own, the quotients summed in 32 bits.
void compose_translation(uint8_t* rdram, GameAddr a, GameAddr b, GameAddr out) {
    // Computes a's translation times b's matrix, plus b's translation. Each component is stored
    // before the next is computed from all three of a's, so out must not be a.
    for (int j = 0; j < 3; j++) {
        uint32_t sum = 0;
        for (int k = 0; k < 3; k++) {
            // The product needs 64 bits: a position of 10.0 is 655360, and times 4096 that is
            // 2684354560, beyond a signed 32-bit value. Dividing by 4096 brings it back to 655360.
            int64_t p = (int64_t)recomp::get(rdram, a, transform::t[k]) * element(rdram, transform::m.address(b), k, j);
            sum += (uint32_t)q12_64(p);
        }
        sum += (uint32_t)recomp::get(rdram, b, transform::t[j]);
        recomp::set(rdram, out, transform::t[j], (int32_t)sum);
    }
}

} // namespace

// Computes a * b / d through the game's own 64-bit routines. The product keeps its low 64 bits,
// and the quotient is cut to 32, so callers must keep both in range.
int32_t drimzel::fixed::mul_div64(uint8_t* rdram, recomp_context* ctx, int64_t a, int64_t b, int64_t d) {
    // The routines take each 64-bit value as two 32-bit words, high word first: 2^32 + 5 becomes 1
    // and 5.
    auto pair = [](int64_t v) { return std::pair{(uint32_t)((uint64_t)v >> 32), (uint32_t)v}; };
    auto [ah, al] = pair(a);
    auto [bh, bl] = pair(b);
    const int64_t product = (int64_t)recomp::call64(rdram, ctx, __ll_mul_recomp, ah, al, bh, bl);
    auto [ph, pl] = pair(product);
    auto [dh, dl] = pair(d);
    return (int32_t)recomp::call64(rdram, ctx, __ll_div_recomp, ph, pl, dh, dl);
}

GAME_FUNC(0x80097AE8, fixedSine) {
    auto [angle] = recomp::args<int32_t>(rdram, ctx);
    // The mask wraps any angle into one turn, negative ones included: -1 becomes 4095.
    uint32_t a = (uint32_t)angle & 0xFFFu;
    int32_t s;
    // The table holds 16-bit values with three more fraction bits than Q12. Its largest possible
    // entry, 32767, shifts down to 4095, so exact 1.0 and -1.0 at the quarter turns have to be
    // supplied here.
    if (a == 1024) s = 4096;
    else if (a == 3072) s = -4096;
    else s = recomp::mem_h(rdram, sine_table + 2u * a) >> 3;
    recomp::ret(ctx, s);
}

GAME_FUNC(0x80097B48, fixedCosine) {
    auto [angle] = recomp::args<int32_t>(rdram, ctx);
    // The cosine is the sine a quarter turn further on. Angle 0 reads the sine at 1024, which is
    // exactly 4096, so a zero rotation gives an exact identity matrix.
    recomp::ret(ctx, sine(rdram, ctx, (angle + 1024) & 0xFFF));
}

HOST_FUNC(makeFixedRotationX) {
    auto [out, angle] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    int32_t s = sine(rdram, ctx, angle), c = cosine(rdram, ctx, angle);
    // With row vectors a quarter turn takes +Y to +Z: row 1 becomes 0, 0, 4096.
    set_rows(rdram, out, {4096, 0, 0, 0, c, s, 0, -s, c});
}

GAME_FUNC(0x80097C18, makeFixedRotationY) {
    auto [out, angle] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    int32_t s = sine(rdram, ctx, angle), c = cosine(rdram, ctx, angle);
    // The sine signs are the other way round from the X and Z builders: a quarter turn takes +Z to
    // +X, and +X to -Z.
    set_rows(rdram, out, {c, 0, -s, 0, 4096, 0, s, 0, c});
}

HOST_FUNC(makeFixedRotationZ) {
    auto [out, angle] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    int32_t s = sine(rdram, ctx, angle), c = cosine(rdram, ctx, angle);
    set_rows(rdram, out, {c, s, 0, -s, c, 0, 0, 0, 4096});
}

// Rx(x) x Ry(y), expanded.
GAME_FUNC(0x80097FE4, makeFixedRotationXY) {
    auto [out, x, y] = recomp::args<GameAddr, int32_t, int32_t>(rdram, ctx);
    int32_t sx = sine(rdram, ctx, x), cx = cosine(rdram, ctx, x);
    int32_t sy = sine(rdram, ctx, y), cy = cosine(rdram, ctx, y);
    // No element needs more than one rounded product, so this equals what product2 would give,
    // without building two matrices.
    set_rows(rdram, out, {cy, 0, -sy, q12(sx * sy), cx, q12(sx * cy), q12(cx * sy), -sx, q12(cx * cy)});
}

// Arguments stay in axis order whatever the order of the product, here and in the other builders.
// This one takes x before y although the Y rotation acts first.
GAME_FUNC(0x8009853C, makeFixedRotationYX) {
    auto [out, x, y] = recomp::args<GameAddr, int32_t, int32_t>(rdram, ctx);
    product2(rdram, ctx, out, makeFixedRotationY, y, makeFixedRotationX, x);
}

HOST_FUNC(makeFixedRotationXZ) {
    auto [out, x, z] = recomp::args<GameAddr, int32_t, int32_t>(rdram, ctx);
    product2(rdram, ctx, out, makeFixedRotationX, x, makeFixedRotationZ, z);
}

HOST_FUNC(makeFixedRotationZX) {
    auto [out, x, z] = recomp::args<GameAddr, int32_t, int32_t>(rdram, ctx);
    product2(rdram, ctx, out, makeFixedRotationZ, z, makeFixedRotationX, x);
}

GAME_FUNC(0x80098174, makeFixedRotationZY) {
    auto [out, y, z] = recomp::args<GameAddr, int32_t, int32_t>(rdram, ctx);
    product2(rdram, ctx, out, makeFixedRotationZ, z, makeFixedRotationY, y);
}

// Rx(x) x Ry(y) x Rz(z), expanded: each product divided on its own.
GAME_FUNC(0x80097DA4, makeFixedRotationXYZ) {
    auto [out, x, y, z] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rdram, ctx);
    int32_t sx = sine(rdram, ctx, x), cx = cosine(rdram, ctx, x);
    int32_t sy = sine(rdram, ctx, y), cy = cosine(rdram, ctx, y);
    int32_t sz = sine(rdram, ctx, z), cz = cosine(rdram, ctx, z);
    // These partial products are rounded before they are used again, just as the intermediate
    // matrix of a chained multiplication would be. The elements therefore match product3 for X, Y,
    // Z exactly.
    int32_t sxsy = q12(sx * sy), cxsy = q12(cx * sy);
    set_rows(rdram, out,
             {q12(cy * cz), q12(cy * sz), -sy,                                             //
              q12(sxsy * cz) + q12(cx * -sz), q12(sxsy * sz) + q12(cx * cz), q12(sx * cy), //
              q12(cxsy * cz) + q12(sx * sz), q12(cxsy * sz) + q12(-sx * cz), q12(cx * cy)});
}

// Rz(z) x Rx(x) x Ry(y), expanded: a sum of two products divided once.
GAME_FUNC(0x800981C8, makeFixedRotationZXY) {
    auto [out, x, y, z] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rdram, ctx);
    int32_t sx = sine(rdram, ctx, x), cx = cosine(rdram, ctx, x);
    int32_t sy = sine(rdram, ctx, y), cy = cosine(rdram, ctx, y);
    int32_t sz = sine(rdram, ctx, z), cz = cosine(rdram, ctx, z);
    int32_t sxsz = q12(sx * sz), sxcz = q12(sx * cz);
    // Rounding the sum once can differ by a unit from rounding each product: 3000 + 3000 gives 1,
    // while 3000 / 4096 twice gives 0. Replacing this with product3 could therefore change
    // results.
    set_rows(rdram, out,
             {q12(cy * cz + sy * sxsz), q12(cx * sz), q12(cz * -sy + cy * sxsz),   //
              q12(cy * -sz + sy * sxcz), q12(cx * cz), q12(cy * sxcz + -sy * -sz), //
              q12(cx * sy), -sx, q12(cx * cy)});
}

GAME_FUNC(0x800983E4, makeFixedRotationYZX) {
    auto [out, x, y, z] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rdram, ctx);
    product3(rdram, ctx, out, makeFixedRotationY, y, makeFixedRotationZ, z, makeFixedRotationX, x);
}

GAME_FUNC(0x80098458, makeFixedRotationZYX) {
    auto [out, x, y, z] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rdram, ctx);
    product3(rdram, ctx, out, makeFixedRotationZ, z, makeFixedRotationY, y, makeFixedRotationX, x);
}

HOST_FUNC(makeFixedRotationXZY) {
    auto [out, x, y, z] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rdram, ctx);
    product3(rdram, ctx, out, makeFixedRotationX, x, makeFixedRotationZ, z, makeFixedRotationY, y);
}

// out = a x b, element by element, each product divided on its own. Elements
// are stored as they are computed, so out must be a third matrix.
HOST_FUNC(multiplyFixedMatrix3s) {
    auto [a, b, out] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            int32_t sum = 0;
            // Two 16-bit factors cannot overflow 32 bits here. Each division drops less than one
            // unit, and a factor of 4096 drops nothing, so multiplying by the identity is exact.
            for (int k = 0; k < 3; k++) sum += q12(element(rdram, a, i, k) * element(rdram, b, k, j));
            set_element(rdram, out, i, j, sum);
        }
    }
}

// out = v x m with 64-bit products divided in 64 bits, summed in 32 bits.
GAME_FUNC(0x80098590, transformVec3iByFixedMatrix) {
    auto [m, v, out] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    // Each component of out is stored while v is still needed for the next, so out must not
    // overlap v. For v = (65536, 0, 0) and a first row of 0, 4096, 0 the result is (0, 65536, 0).
    for (int j = 0; j < 3; j++) {
        uint32_t sum = 0;
        for (int k = 0; k < 3; k++) {
            int64_t p = (int64_t)recomp::mem_w(rdram, v + 4u * k) * element(rdram, m, k, j);
            sum += (uint32_t)q12_64(p);
        }
        recomp::store_w(rdram, out + 4u * j, sum);
    }
}

// The result applies a first and then b. out must be separate from both, since each step writes it
// while still reading its operands.
GAME_FUNC(0x800987A0, composeFixedTransforms) {
    auto [a, b, out] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    compose_translation(rdram, a, b, out);
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, transform::m.address(a), transform::m.address(b),
                 transform::m.address(out));
}

// Leaves out's matrix as it was; only the three translation words are written.
HOST_FUNC(composeFixedTransformTranslation) {
    auto [a, b, out] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    compose_translation(rdram, a, b, out);
}

HOST_FUNC(initFixedTransform) {
    auto [out] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t i = 0; i < transform::size; i += 4) {
        recomp::store_w(rdram, out + i, recomp::mem_wu(rdram, identity_transform + i));
    }
}

// Digit-by-digit square root, two bits of the radicand per step.
GAME_FUNC(0x80098C30, integerSquareRoot64) {
    auto [x] = recomp::args<uint64_t>(rdram, ctx);
    // r is the root so far and q is twice r at the start of each step. A new root bit costs 2r +
    // 1, so q < (x >> i) tests whether it fits. For x = 10 the step at i = 2 leaves x = 6, r = 1,
    // q = 2; at i = 0, q doubles to 4, 5 is subtracted, and r ends as 3. The result is rounded
    // down.
    uint64_t r = 0, q = 0;
    for (int i = 62; i >= 0; i -= 2) {
        q <<= 1;
        r <<= 1;
        if (q < (x >> i)) {
            q++;
            x -= q << i;
            q++;
            r++;
        }
    }
    recomp::ret(ctx, (uint32_t)r);
}

// The negated angle of (dx, dz) measured from -Z toward +X, by octant from
// the arctangent table.
GAME_FUNC(0x8004908C, calculateFixedAngleFromDeltaXZ) {
    auto [dx, dz] = recomp::args<int32_t, int32_t>(rdram, ctx);
    // Two zero deltas have no direction and would divide zero by zero below.
    if (dx == 0 && dz == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    int32_t ax = dx < 0 ? -dx : dx;
    int32_t az = dz < 0 ? -dz : dz;
    // The larger magnitude is at least 1 except for a delta of -2^31 on one
    // axis and 0 on the other, whose magnitude wraps negative; the MIPS
    // division keeps that from trapping.
    auto ratio = [](int32_t small, int32_t large) {
        uint64_t q, r;
        // The smaller magnitude over the larger, scaled to a table index from 0 to 640, where 640
        // is 45 degrees. The multiplication is done in 64 bits because 640 times a large delta
        // exceeds 32.
        DDIV(640 * (int64_t)small, (int64_t)large, &q, &r);
        return (int32_t)(int16_t)q;
    };
    auto T = [&](int32_t h) -> int32_t { return recomp::mem_h(rdram, arctangent_table + 2u * (uint32_t)h); };
    int32_t result;
    // Each octant adds or subtracts the table angle from the nearest axis. -Z gives 0, +X gives
    // -1024, +Z gives -2048 and -X gives -3072. Just to the -X side of -Z the result approaches
    // -4096, the same direction as 0, so compare angles modulo 4096.
    if (dx < 0) {
        if (dz > 0) result = ax < dz ? -T(ratio(ax, dz)) - 2048 : T(ratio(dz, ax)) - 3072;
        else result = az < ax ? -T(ratio(az, ax)) - 3072 : T(ratio(ax, az)) - 4096;
    } else {
        if (dz > 0) result = dz < dx ? -T(ratio(dz, dx)) - 1024 : T(ratio(dx, dz)) - 2048;
        else result = dx < az ? -T(ratio(dx, az)) : T(ratio(az, dx)) - 1024;
    }
    recomp::ret(ctx, (int32_t)(int16_t)result);
}

GAME_FUNC(0x8004940C, calculateFixedAngleBetweenXZPoints) {
    auto [x1, z1, x2, z2] = recomp::args<int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    // The direction runs from the first point to the second; swapping the points turns it by half
    // a turn.
    recomp::ret(ctx, recomp::call(rdram, ctx, calculateFixedAngleFromDeltaXZ, x2 - x1, z2 - z1));
}
