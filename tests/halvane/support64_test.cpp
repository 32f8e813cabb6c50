// The 64-bit support routines against the same operations compiled by the
// MIPS cross compiler and run under qemu.
#include <bit>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support64_cases.h"
#include "testkit/game_test.hpp"

extern "C" {
// Checks the 64-bit arithmetic routines, called through the emulated registers, against results
// computed by the MIPS compiler's own code. The operands come from support64_cases.h, which the
// reference program also includes, so the rows of its output match the tables by position: first
// one row per pair, then one per float. read_reference loads the rows, and the fixture's binary
// makes each two-operand call and checks the form of the result registers. Two further tests pin
// down known values and the argument registers without the reference file.
void __udivdi3_recomp(uint8_t*, recomp_context*);
void __ull_div_recomp(uint8_t*, recomp_context*);
void __divdi3_recomp(uint8_t*, recomp_context*);
void __ll_div_recomp(uint8_t*, recomp_context*);
void __umoddi3_recomp(uint8_t*, recomp_context*);
void __ull_rem_recomp(uint8_t*, recomp_context*);
void __ll_mul_recomp(uint8_t*, recomp_context*);
void __ull_rshift_recomp(uint8_t*, recomp_context*);
void __ll_lshift_recomp(uint8_t*, recomp_context*);
void __ull_to_d_recomp(uint8_t*, recomp_context*);
void __ull_to_f_recomp(uint8_t*, recomp_context*);
void __ll_to_f_recomp(uint8_t*, recomp_context*);
void __f_to_ll_recomp(uint8_t*, recomp_context*);
}

namespace {

// Gives one row of hexadecimal fields per line. A file that cannot be opened yields no rows, which
// the row count check in the test reports.
std::vector<std::vector<uint64_t>> read_reference() {
    std::ifstream in(SUPPORT64_REFERENCE);
    std::vector<std::vector<uint64_t>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<uint64_t> row;
        std::string f;
        while (fields >> f) row.push_back(std::stoull(f, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

class Support64Test : public testkit::GameTest {
protected:
    // Returns the joined 64-bit result, whose high word is in r2 and low word in r3. Each register
    // is also compared with its own low 32 bits sign-extended.
    uint64_t binary(recomp_func_t f, uint64_t a, uint64_t b) {
        uint64_t r = recomp::call64(rdram.get(), &ctx, f, a, b);
        // Both halves are held sign-extended.
        EXPECT_EQ(ctx.r2, (gpr)(int64_t)(int32_t)ctx.r2);
        EXPECT_EQ(ctx.r3, (gpr)(int64_t)(int32_t)ctx.r3);
        return r;
    }
};

TEST_F(Support64Test, MatchesTheMipsCompilersRoutines) {
    auto rows = read_reference();
    constexpr size_t pairs = sizeof(support64_pairs) / sizeof(support64_pairs[0]);
    constexpr size_t floats = sizeof(support64_floats) / sizeof(support64_floats[0]);
    // Stops the test here, since the loops below index rows without checking: row i belongs to
    // pair i and row pairs + i to float i, 31 rows in all.
    ASSERT_EQ(rows.size(), pairs + floats) << "reference output incomplete";
    for (size_t i = 0; i < pairs; i++) {
        uint64_t a = support64_pairs[i][0], b = support64_pairs[i][1];
        const auto& e = rows[i];
        // Guards the accesses up to e[8].
        ASSERT_EQ(e.size(), 9u);
        SCOPED_TRACE(testing::Message() << std::hex << "a=" << a << " b=" << b);
        // The two names of each division routine must give the same quotient.
        EXPECT_EQ(binary(__udivdi3_recomp, a, b), e[0]);
        EXPECT_EQ(binary(__ull_div_recomp, a, b), e[0]);
        EXPECT_EQ(binary(__divdi3_recomp, a, b), e[1]);
        EXPECT_EQ(binary(__ll_div_recomp, a, b), e[1]);
        EXPECT_EQ(binary(__umoddi3_recomp, a, b), e[2]);
        EXPECT_EQ(binary(__ull_rem_recomp, a, b), e[2]);
        EXPECT_EQ(binary(__ll_mul_recomp, a, b), e[3]);
        // The reference masks the count with 63. For the pair with count 0x40 the value must come
        // back unshifted, so the routine has to wrap the count itself.
        EXPECT_EQ(binary(__ull_rshift_recomp, a, b), e[4]);
        EXPECT_EQ(binary(__ll_lshift_recomp, a, b), e[5]);
        // Comparing bits makes the rounding exact: 0x0020000000000001 does not fit a double and
        // becomes 2^53.
        EXPECT_EQ(std::bit_cast<uint64_t>(recomp::call_double(rdram.get(), &ctx, __ull_to_d_recomp, a)), e[6]);
        EXPECT_EQ(std::bit_cast<uint32_t>(recomp::call_float(rdram.get(), &ctx, __ull_to_f_recomp, a)), e[7]);
        // The same operand is read as signed here: 0xFFFFFFFFFFFFFFF9 gives -7, but about 1.8e19
        // in the line above.
        EXPECT_EQ(std::bit_cast<uint32_t>(recomp::call_float(rdram.get(), &ctx, __ll_to_f_recomp, a)), e[8]);
    }
    for (size_t i = 0; i < floats; i++) {
        SCOPED_TRACE(testing::Message() << "f=" << support64_floats[i]);
        // The conversion cuts towards zero, so -3.99 gives -3.
        EXPECT_EQ(recomp::call64(rdram.get(), &ctx, __f_to_ll_recomp, support64_floats[i]), rows[pairs + i][0]);
    }
    expect_stack_balanced();
}

TEST_F(Support64Test, DocumentedValues) {
    uint64_t minus7 = (uint64_t)-7;
    // Signed division cuts towards zero, so -7 / 2 is -3 and not -4. Below, the same bits taken as
    // unsigned give 0x7FFFFFFFFFFFFFFC.
    EXPECT_EQ(binary(__ll_div_recomp, minus7, 2), (uint64_t)-3);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFFFFFFFFFDull);
    EXPECT_EQ(binary(__ull_div_recomp, minus7, 2), 0x7FFFFFFFFFFFFFFCull);
    EXPECT_EQ(binary(__ull_rshift_recomp, 0x8000000000000000ull, 63), 1u);
}

TEST_F(Support64Test, OperandsComeFromTheArgumentRegisters) {
    ctx.r4 = 0;
    ctx.r5 = (gpr)(int64_t)(int32_t)0x80000000u; // low word sign-extended in its register
    ctx.r6 = 0;
    ctx.r7 = 2;
    // The first operand is r4:r5 and the second r6:r7, high word first. Using all 64 bits of r5
    // would make the dividend 0xFFFFFFFF80000000; only its low word counts, so 0x80000000 / 2
    // gives 0x40000000.
    __ull_div_recomp(rdram.get(), &ctx);
    EXPECT_EQ((uint32_t)ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0x40000000u);
}

} // namespace
