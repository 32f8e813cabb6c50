// Host replacements of the compiler's 64-bit integer support routines.
// Operands come as register pairs (a0:a1 and a2:a3, upper half first);
// integer results go to v0:v1, float results to f0.
#include "recomp/gamecode.hpp"

namespace {

uint64_t operand_a(const recomp_context* ctx) { return ((uint64_t)(uint32_t)ctx->r4 << 32) | (uint32_t)ctx->r5; }
uint64_t operand_b(const recomp_context* ctx) { return ((uint64_t)(uint32_t)ctx->r6 << 32) | (uint32_t)ctx->r7; }

void unsigned_quotient(recomp_context* ctx) {
    uint64_t q = 0, r = 0;
    DDIVU(operand_a(ctx), operand_b(ctx), &q, &r);
    recomp::ret64(ctx, q);
}
void signed_quotient(recomp_context* ctx) {
    uint64_t q = 0, r = 0;
    DDIV((int64_t)operand_a(ctx), (int64_t)operand_b(ctx), &q, &r);
    recomp::ret64(ctx, q);
}
void unsigned_remainder(recomp_context* ctx) {
    uint64_t q = 0, r = 0;
    DDIVU(operand_a(ctx), operand_b(ctx), &q, &r);
    recomp::ret64(ctx, r);
}

} // namespace

HOST_FUNC(__udivdi3_recomp) {
    (void)rdram;
    unsigned_quotient(ctx);
}
RUNTIME_FUNC(0x800A3628, __ull_div_recomp) {
    (void)rdram;
    unsigned_quotient(ctx);
}
HOST_FUNC(__divdi3_recomp) {
    (void)rdram;
    signed_quotient(ctx);
}
RUNTIME_FUNC(0x800A36CC, __ll_div_recomp) {
    (void)rdram;
    signed_quotient(ctx);
}
HOST_FUNC(__umoddi3_recomp) {
    (void)rdram;
    unsigned_remainder(ctx);
}
RUNTIME_FUNC(0x800A35EC, __ull_rem_recomp) {
    (void)rdram;
    unsigned_remainder(ctx);
}

RUNTIME_FUNC(0x800A3728, __ll_mul_recomp) {
    (void)rdram;
    recomp::ret64(ctx, operand_a(ctx) * operand_b(ctx));
}

HOST_FUNC(__ull_rshift_recomp) {
    (void)rdram;
    recomp::ret64(ctx, operand_a(ctx) >> ((uint32_t)ctx->r7 & 63u));
}

HOST_FUNC(__ll_lshift_recomp) {
    (void)rdram;
    recomp::ret64(ctx, operand_a(ctx) << ((uint32_t)ctx->r7 & 63u));
}

HOST_FUNC(__ull_to_d_recomp) {
    (void)rdram;
    ctx->f0.d = (double)operand_a(ctx);
}

HOST_FUNC(__ull_to_f_recomp) {
    (void)rdram;
    ctx->f0.fl = (float)operand_a(ctx);
}

HOST_FUNC(__ll_to_f_recomp) {
    (void)rdram;
    ctx->f0.fl = (float)(int64_t)operand_a(ctx);
}

HOST_FUNC(__f_to_ll_recomp) {
    (void)rdram;
    float value = ctx->f12.fl;
    int64_t result;
    // Outside the signed 64-bit range (and for NaN) the result saturates,
    // NaN giving the most negative value like the host conversion.
    if (value != value || value <= -9223372036854775808.0f) result = INT64_MIN;
    else if (value >= 9223372036854775808.0f) result = INT64_MAX;
    else result = (int64_t)value;
    recomp::ret64(ctx, (uint64_t)result);
}
