// The SDK's matrix utilities (float identity, float to packed and back), the
// perspective projection and the single-precision sine and cosine, computed
// in double precision with their constants read from game data.
#include <cmath>

#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::libultra;
using recomp::GameAddr;

namespace {

// The processor's truncating conversion: an invalid result is 0x7FFFFFFF.
int32_t trunc_w(double v) {
    // The lower bound is one below INT32_MIN because -2147483648.9 still truncates to a valid
    // value. NaN fails both comparisons, so the negated test catches it as well.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MAX;
    return (int32_t)v;
}

// Elements lie row by row, four bytes each: row 2, column 3 is at offset 44.
GameAddr float_element(GameAddr mf, int r, int c) { return mf + 4u * (uint32_t)(4 * r + c); }

// The sum of the polynomial form shared by both routines: r + r^3 P(r^2).
double polynomial(uint8_t* rdram, GameAddr coefficients, double r) {
    double c[4];
    for (int i = 0; i < 4; i++) c[i] = recomp::mem_d(rdram, coefficients + 8u * i);
    double rsq = r * r;
    // Evaluated from the highest coefficient down; c[0] belongs to the r^3 term.
    double poly = ((c[3] * rsq + c[2]) * rsq + c[1]) * rsq + c[0];
    return r + (r * rsq) * poly;
}

// The half is added away from zero because trunc_w cuts toward zero: 2.5 gives 3 and -2.5 gives
// -3.
int32_t round_half_away(double d) { return d >= 0.0 ? trunc_w(d + 0.5) : trunc_w(d - 0.5); }

// The eight exponent bits and the top mantissa bit, without the sign, so comparing keys compares
// rough magnitudes: 1.0 gives 254 and 1.5 gives 255.
uint32_t exponent_key(float x) { return (std::bit_cast<uint32_t>(x) >> 22) & 0x1FFu; }

} // namespace

HOST_FUNC(guMtxIdentF) {
    auto [mf] = recomp::args<GameAddr>(rdram, ctx);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) recomp::store_f(rdram, float_element(mf, r, c), r == c ? 1.0f : 0.0f);
}

// Elements are packed in pairs as 16.16 fixed point, the integer halves in the first 32 bytes and
// the fractions in the last 32. The pair 1.0 and -0.5 is 0x00010000 and 0xFFFF8000, stored as
// 0x0001FFFF and 0x00008000.
HOST_FUNC(guMtxF2L) {
    auto [mf, m] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    for (int k = 0; k < 8; k++) {
        float fa = recomp::mem_f(rdram, mf + 8u * k), fb = recomp::mem_f(rdram, mf + 8u * k + 4);
        // Fractions finer than 1/65536 are cut toward zero, and elements of 32768 or more become
        // 0x7FFFFFFF.
        uint32_t a = (uint32_t)trunc_w(fa * 65536.0f), b = (uint32_t)trunc_w(fb * 65536.0f);
        recomp::store_w(rdram, m + 4u * k, (a & 0xFFFF0000u) | (b >> 16));
        recomp::store_w(rdram, m + 32u + 4u * k, (a << 16) | (b & 0xFFFFu));
    }
}

HOST_FUNC(guMtxL2F) {
    auto [mf, m] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    for (int k = 0; k < 8; k++) {
        uint32_t whole = recomp::mem_wu(rdram, m + 4u * k), frac = recomp::mem_wu(rdram, m + 32u + 4u * k);
        // Joins each integer half with its fraction before the signed conversion; 0x0001FFFF and
        // 0x00008000 give back 1.0 and -0.5.
        int32_t a = (int32_t)((whole & 0xFFFF0000u) | (frac >> 16));
        int32_t b = (int32_t)((whole << 16) | (frac & 0xFFFFu));
        recomp::store_f(rdram, mf + 8u * k, (float)a / 65536.0f);
        recomp::store_f(rdram, mf + 8u * k + 4, (float)b / 65536.0f);
    }
}

HOST_FUNC(guMtxIdent) {
    auto [m] = recomp::args<GameAddr>(rdram, ctx);
    // Sixteen floats of scratch on the game stack hold the float matrix until it is packed into m.
    recomp::StackFrame frame(rdram, ctx, 64);
    recomp::call(rdram, ctx, guMtxIdentF, frame.addr());
    recomp::call(rdram, ctx, guMtxF2L, frame.addr(), m);
}

HOST_FUNC(guPerspectiveF) {
    auto [mf, norm, fovy, aspect, near, far, scale] =
        recomp::args<GameAddr, GameAddr, float, float, float, float, float>(rdram, ctx);
    // Supplies the zeros for the elements that are not set below.
    recomp::call(rdram, ctx, guMtxIdentF, mf);
    float angle = (float)((double)fovy * recomp::mem_d(rdram, degrees_to_radians)) / 2.0f;
    // Cotangent of half the field of view, about 1 for a fovy of 90 degrees. A fovy of 0 would
    // divide by zero, as would an aspect of 0 or equal near and far below.
    float cot =
        recomp::call_float(rdram, ctx, __cosf_recomp, angle) / recomp::call_float(rdram, ctx, __sinf_recomp, angle);
    auto set = [&](int r, int c, float v) { recomp::store_f(rdram, float_element(mf, r, c), v); };
    set(0, 0, cot / aspect);
    set(1, 1, cot);
    set(2, 2, (near + far) / (near - far));
    set(2, 3, -1.0f);
    set(3, 2, (2.0f * near * far) / (near - far));
    set(3, 3, 0.0f);
    // The scale covers all sixteen elements, the -1 included, so it has to follow the last set.
    for (int i = 0; i < 16; i++) {
        GameAddr e = mf + 4u * (uint32_t)i;
        recomp::store_f(rdram, e, recomp::mem_f(rdram, e) * scale);
    }
    // The normalisation factor is optional; a norm address of 0 skips it. It is 131072 / (near +
    // far) cut to an integer, so near 10 and far 1000 give 129. Sums up to 2 would reach 65536 or
    // more and are held at 0xFFFF, and a quotient that cuts to 0 is raised to 1.
    if (norm != 0) {
        uint32_t v;
        if ((double)(near + far) <= 2.0) {
            v = 0xFFFF;
        } else {
            v = (uint32_t)trunc_w(131072.0 / (double)(near + far)) & 0xFFFFu;
            if (v == 0) v = 1;
        }
        recomp::store_h(rdram, norm, (uint16_t)v);
    }
}

HOST_FUNC(guPerspective) {
    auto [m, norm, fovy, aspect, near, far, scale] =
        recomp::args<GameAddr, GameAddr, float, float, float, float, float>(rdram, ctx);
    recomp::StackFrame frame(rdram, ctx, 64);
    GameAddr mf = frame.addr();
    recomp::call(rdram, ctx, guPerspectiveF, mf, norm, fovy, aspect, near, far, scale);
    recomp::call(rdram, ctx, guMtxF2L, mf, m);
}

HOST_FUNC(__sinf_recomp) {
    auto [x] = recomp::args<float>(rdram, ctx);
    uint32_t k = exponent_key(x);
    // Below 2^-12 in magnitude the cubic term is too small to matter, so x is its own sine.
    if (k < 230) {
        recomp::ret(ctx, x);
        return;
    }
    // Below 1.5 in magnitude the polynomial takes x directly, without reduction.
    if (k < 255) {
        recomp::ret(ctx, (float)polynomial(rdram, sine_coefficients, (double)x));
        return;
    }
    // From 2^28 in magnitude on, infinities and NaN included, the result is a constant from game
    // data.
    if (k >= 310) {
        recomp::ret(ctx, recomp::mem_f(rdram, std::isnan(x) ? nan_result : sine_large_result));
        return;
    }
    double dx = x;
    // Takes off the nearest multiple of pi and flips the sign when that multiple is odd. For x =
    // 4, n is 1 and r about 0.858, whose sine 0.757 is negated to -0.757.
    int32_t n = round_half_away(dx * recomp::mem_d(rdram, sine_inv_pi));
    double dn = n;
    // Pi is subtracted in a high and a low part, which keeps digits that a single rounded product
    // would lose.
    double r = (dx - dn * recomp::mem_d(rdram, sine_pi_high)) - dn * recomp::mem_d(rdram, sine_pi_low);
    double result = polynomial(rdram, sine_coefficients, r);
    recomp::ret(ctx, (float)((n & 1) ? -result : result));
}

HOST_FUNC(__cosf_recomp) {
    auto [x] = recomp::args<float>(rdram, ctx);
    if (exponent_key(x) >= 310) {
        recomp::ret(ctx, recomp::mem_f(rdram, std::isnan(x) ? nan_result : cosine_large_result));
        return;
    }
    // Cosine is even, so the sign can be dropped.
    double dx = std::fabs((double)x);
    // Reduces by an odd multiple of half pi, which turns the cosine into a sine of r. For x = 0, n
    // is 1, dn is 0.5 and r is -pi/2; the sine of that is -1, and the odd n negates it to 1.
    int32_t n = round_half_away(dx * recomp::mem_d(rdram, sine_inv_pi) + 0.5);
    double dn = (double)n - 0.5;
    double r = (dx - dn * recomp::mem_d(rdram, sine_pi_high)) - dn * recomp::mem_d(rdram, sine_pi_low);
    double result = polynomial(rdram, cosine_coefficients, r);
    recomp::ret(ctx, (float)((n & 1) ? -result : result));
}
