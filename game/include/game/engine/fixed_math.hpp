// Fixed-point 3D arithmetic: table sines in Q12 (4096 = 1.0), rotation
// matrices, products, vector transforms, rigid transforms, a 64-bit integer
// square root and the XZ angle of a direction.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::fixed {

constexpr uint32_t sine_table = 0x800B9810u;         // s16 x 4096, sine in 1/32768
constexpr uint32_t arctangent_table = 0x800D40D0u;   // s16 x 641, angle of tan h/640
constexpr uint32_t identity_transform = 0x800DEE30u; // FixedTransform template

// FixedMatrix3: nine s16 Q12 elements, row-major.
struct matrix3 : recomp::Record<18> {
    static constexpr auto elements = array<int16_t, 9>(0x00);
    static constexpr recomp::Field<int16_t> element(int r, int c) { return elements[(uint32_t)(3 * r + c)]; }
};

// FixedTransform: rotation, two bytes of padding, s32 16.16 translation.
struct transform : recomp::Record<0x20> {
    static constexpr auto m = field<matrix3>(0x00);
    static constexpr auto t = array<int32_t, 3>(0x14);
};

// The Q12 rescale: division by 4096 truncated toward zero.
constexpr int32_t q12(int32_t x) { return x < 0 ? (x + 4095) >> 12 : x >> 12; }
constexpr int64_t q12_64(int64_t x) { return x < 0 ? (x + 4095) >> 12 : x >> 12; }

// (a × b) / d as the game forms it through the compiler's 64-bit routines
// (__ll_mul_recomp, then __ll_div_recomp, truncating toward zero): the low
// 32 bits of the quotient.
int32_t mul_div64(uint8_t* rdram, recomp_context* ctx, int64_t a, int64_t b, int64_t d);

} // namespace drimzel::fixed

extern "C" {
void fixedSine(uint8_t* rdram, recomp_context* ctx);
void fixedCosine(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationX(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationY(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationZ(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationXY(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationYX(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationXZ(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationZX(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationZY(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationXYZ(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationZXY(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationYZX(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationZYX(uint8_t* rdram, recomp_context* ctx);
void makeFixedRotationXZY(uint8_t* rdram, recomp_context* ctx);
void multiplyFixedMatrix3s(uint8_t* rdram, recomp_context* ctx);
void transformVec3iByFixedMatrix(uint8_t* rdram, recomp_context* ctx);
void composeFixedTransforms(uint8_t* rdram, recomp_context* ctx);
void composeFixedTransformTranslation(uint8_t* rdram, recomp_context* ctx);
void initFixedTransform(uint8_t* rdram, recomp_context* ctx);
void integerSquareRoot64(uint8_t* rdram, recomp_context* ctx);
void calculateFixedAngleFromDeltaXZ(uint8_t* rdram, recomp_context* ctx);
void calculateFixedAngleBetweenXZPoints(uint8_t* rdram, recomp_context* ctx);
// The compiler's 64-bit multiply and divide (operands as register pairs).
void __ll_mul_recomp(uint8_t* rdram, recomp_context* ctx);
void __ll_div_recomp(uint8_t* rdram, recomp_context* ctx);
}
