// The SDK's C library and graphics utilities linked into the game: formatted
// output, memory and string primitives, long division, 4x4 matrix utilities,
// the perspective projection and single-precision sine and cosine.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::libultra {

// Game-data constants of the formatted output.
constexpr uint32_t pad_spaces = 0x800E00D0u;      // 32 spaces, 0
constexpr uint32_t pad_zeros = 0x800E00F4u;       // 32 '0', 0
constexpr uint32_t digits_lower = 0x800E0480u;    // "0123456789abcdef"
constexpr uint32_t digits_upper = 0x800E0494u;    // "0123456789ABCDEF"
constexpr uint32_t qualifier_chars = 0x800E1C30u; // "hlL"
constexpr uint32_t flag_chars = 0x800E1C34u;      // " +-#0"
constexpr uint32_t flag_bits = 0x800E1C3Cu;       // u8 1, 2, 4, 8, 16 (one per flag character)
constexpr uint32_t powers_of_ten = 0x800E1E70u;   // doubles 1e1, 1e2, 1e4, 1e8, ...
constexpr uint32_t nan_text = 0x800E1EB8u;        // 3 characters
constexpr uint32_t inf_text = 0x800E1EBCu;        // 3 characters
constexpr uint32_t zero_digit = 0x800E1EC0u;      // "0"
constexpr uint32_t ten_to_eighth = 0x800E1EC8u;   // double 1e8

// Game-data constants of the matrix utilities and the trigonometry.
constexpr uint32_t degrees_to_radians = 0x800E1AF0u; // double
// Sine: four polynomial coefficients, 1/pi, pi in two parts (doubles), the
// large-argument result (float).
constexpr uint32_t sine_coefficients = 0x800E1B88u;
constexpr uint32_t sine_inv_pi = 0x800E1BA8u;
constexpr uint32_t sine_pi_high = 0x800E1BB0u;
constexpr uint32_t sine_pi_low = 0x800E1BB8u;
constexpr uint32_t sine_large_result = 0x800E1BC0u;
// Cosine: four polynomial coefficients (doubles) and its large-argument
// result (float); it reduces with the same 1/pi and pi as the sine.
constexpr uint32_t cosine_coefficients = 0x800E1D30u;
constexpr uint32_t cosine_large_result = 0x800E1D50u;
constexpr uint32_t nan_result = 0x800E1DA0u; // float, both routines

// The output routine of sprintf_recomp (called through the function table).
constexpr uint32_t prout_sprintf_address = 0x800A3500u;

// One conversion's field, on _Printf's stack frame.
struct print_field : recomp::Record<0x38> {
    static constexpr auto value = field<uint64_t>(0x00); // integer or double bits
    static constexpr auto text = field<uint32_t>(0x08);  // address of the digits or text
    static constexpr auto n0 = field<int32_t>(0x0C);     // prefix characters
    static constexpr auto nz0 = field<int32_t>(0x10);    // leading zeros
    static constexpr auto n1 = field<int32_t>(0x14);     // digits or text
    static constexpr auto nz1 = field<int32_t>(0x18);    // inner zeros
    static constexpr auto n2 = field<int32_t>(0x1C);     // trailing part
    static constexpr auto nz2 = field<int32_t>(0x20);    // trailing zeros
    static constexpr auto precision = field<int32_t>(0x24);
    static constexpr auto width = field<int32_t>(0x28);
    static constexpr auto count = field<int32_t>(0x2C); // characters output so far
    static constexpr auto flags = field<uint32_t>(0x30);
    static constexpr auto qualifier = field<uint8_t>(0x34);
};

constexpr uint32_t flag_space = 1, flag_plus = 2, flag_minus = 4, flag_hash = 8, flag_zero = 16;

} // namespace drimzel::libultra

extern "C" {
void sprintf_recomp(uint8_t* rdram, recomp_context* ctx);
void proutSprintf(uint8_t* rdram, recomp_context* ctx);
void _Printf(uint8_t* rdram, recomp_context* ctx);
void static_1_800A92B0(uint8_t* rdram, recomp_context* ctx);
void _Litob(uint8_t* rdram, recomp_context* ctx);
void _Ldtob(uint8_t* rdram, recomp_context* ctx);
void static_1_800AF2E0(uint8_t* rdram, recomp_context* ctx);
void osSyncPrintf(uint8_t* rdram, recomp_context* ctx);
void strchr_recomp(uint8_t* rdram, recomp_context* ctx);
void strlen_recomp(uint8_t* rdram, recomp_context* ctx);
void memcpy_recomp(uint8_t* rdram, recomp_context* ctx);
void _bcopy(uint8_t* rdram, recomp_context* ctx);
void _bzero(uint8_t* rdram, recomp_context* ctx);
void ldiv_recomp(uint8_t* rdram, recomp_context* ctx);
void lldiv_recomp(uint8_t* rdram, recomp_context* ctx);
void guMtxIdentF(uint8_t* rdram, recomp_context* ctx);
void guMtxIdent(uint8_t* rdram, recomp_context* ctx);
void guMtxF2L(uint8_t* rdram, recomp_context* ctx);
void guMtxL2F(uint8_t* rdram, recomp_context* ctx);
void guPerspectiveF(uint8_t* rdram, recomp_context* ctx);
void guPerspective(uint8_t* rdram, recomp_context* ctx);
void __sinf_recomp(uint8_t* rdram, recomp_context* ctx);
void __cosf_recomp(uint8_t* rdram, recomp_context* ctx);
}
