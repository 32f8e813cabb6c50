// The SDK's memory, string and division routines, the matrix utilities, the
// perspective projection and the single-precision sine and cosine (with
// constants chosen here and planted where the game keeps its own).
#include <cmath>
#include <vector>

#include "libultra_fixture.hpp"
#include "testkit/fixed_tables.hpp"

namespace {

using namespace libultra_test;

// Runs the SDK routines through the call helper on data planted in rdram and checks return values
// and the memory they leave behind. SetUp plants the printf tables and then the sine constants,
// since sinf_ and cosf_ read their coefficients and special results from game memory. The cases
// share a few fixed scratch addresses, so a case that expects a particular starting state writes
// it first.
class SdkTest : public LibultraTest {
protected:
    void SetUp() override {
        // The override replaces the fixture's SetUp, so the base version has to be called by name
        // or the printf tables would be missing.
        LibultraTest::SetUp();
        testkit::load_sine_constants(rdram.get());
    }
    float sinf_(float x) { return recomp::call_float(rdram.get(), &ctx, __sinf_recomp, x); }
    float cosf_(float x) { return recomp::call_float(rdram.get(), &ctx, __cosf_recomp, x); }
    static constexpr GameAddr a = 0x80200000u, mf = 0x80200100u, m = 0x80200200u, norm = 0x80200300u;
};

TEST_F(SdkTest, CopiesAndFills) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    rdram.bytes(a, bytes);
    // memcpy copies forward: an overlapping copy one byte up smears the first.
    EXPECT_EQ((GameAddr)call(memcpy_recomp, a + 1, a, 5u), a + 1);
    // Byte 0 is copied to byte 1 before byte 1 is read, so the value 1 travels through all five
    // copied bytes.
    EXPECT_EQ(rdram.read_bytes(a, 8), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 7, 8}));
    // bcopy (source first) copies overlapping ranges correctly both ways.
    rdram.bytes(a, bytes);
    // The destination lies above the source, so the copy has to run from the end; running forward
    // would repeat 1, 2 as memcpy does.
    EXPECT_EQ((GameAddr)call(_bcopy, a, a + 2, 5u), a + 2);
    EXPECT_EQ(rdram.read_bytes(a, 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
    rdram.bytes(a, bytes);
    call(_bcopy, a + 3, a + 1, 5u);
    EXPECT_EQ(rdram.read_bytes(a, 8), (std::vector<uint8_t>{1, 4, 5, 6, 7, 8, 7, 8}));
    // Byte a holds 1 here, so a zero-length copy that still moved one byte would show at a + 0x40.
    call(_bcopy, a, a + 0x40, 0u);
    EXPECT_EQ(rdram.r8(a + 0x40), 0);
    call(_bzero, a + 1, 6u);
    EXPECT_EQ(rdram.read_bytes(a, 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 8}));
    expect_stack_balanced();
}

TEST_F(SdkTest, StringSearchAndLength) {
    text(a, "racer");
    EXPECT_EQ((GameAddr)call(strchr_recomp, a, (uint32_t)'c'), a + 2);
    EXPECT_EQ((GameAddr)call(strchr_recomp, a, 0x100u + 'r'), a); // the low byte is compared
    // Searching for zero finds the terminator itself, at offset 5, while an absent character gives
    // a null result.
    EXPECT_EQ((GameAddr)call(strchr_recomp, a, 0u), a + 5);
    EXPECT_EQ(call(strchr_recomp, a, (uint32_t)'z'), 0);
    EXPECT_EQ(call(strlen_recomp, a), 5);
    EXPECT_EQ(call(strlen_recomp, a + 5), 0);
}

TEST_F(SdkTest, LongDivisionTruncatesTowardZero) {
    struct Case {
        int32_t n, d, q, r;
    };
    // In each row n = q * d + r and the remainder takes the sign of n: -7 / 2 gives -3 and -1,
    // because -3 * 2 - 1 = -7.
    for (const Case& c : std::vector<Case>{
             {7, -2, -3, 1}, {-7, 2, -3, -1}, {-7, -2, 3, -1}, {123, 10, 12, 3}, {INT32_MIN, 1, INT32_MIN, 0}}) {
        EXPECT_EQ((GameAddr)call(ldiv_recomp, a, c.n, c.d), a);
        EXPECT_EQ(rdram.s32(a), c.q) << c.n << "/" << c.d;
        EXPECT_EQ(rdram.s32(a + 4), c.r);
    }
    // The quotient does not fit in 32 bits, so this fails if either half of the 64-bit division is
    // dropped. The remainder follows the quotient at offset 8, not 4 as for ldiv.
    EXPECT_EQ((GameAddr)call(lldiv_recomp, a, (int64_t)-9000000000000000007LL, (int64_t)1000000000LL), a);
    EXPECT_EQ((int64_t)rdram.r64(a), -9000000000LL);
    EXPECT_EQ((int64_t)rdram.r64(a + 8), -7LL);
    call(lldiv_recomp, a, (int64_t)7, (int64_t)-2);
    EXPECT_EQ((int64_t)rdram.r64(a), -3);
    EXPECT_EQ((int64_t)rdram.r64(a + 8), 1);
    expect_stack_balanced();
}

TEST_F(SdkTest, LongDivisionByZeroTraps) {
    EXPECT_EXIT(call(ldiv_recomp, a, 5, 0), ::testing::ExitedWithCode(1), "");
    // The quotient would be 2^31, one more than an int32_t holds, so this division is expected to
    // end the process like a zero divisor.
    EXPECT_EXIT(call(ldiv_recomp, a, INT32_MIN, -1), ::testing::ExitedWithCode(1), "");
}

TEST_F(SdkTest, FloatAndPackedMatricesConvert) {
    const float in[16] = {-1.5f, 0.25f, -0.00001f, 1e10f, 1.0f / 65536, -1.0f / 65536, 32767.99998f, -32768.0f, 0, 0,
                          0,     0,     0,         0,     100.5f,       -0.75f};
    for (uint32_t i = 0; i < 16; i++) rdram.wf(mf + 4 * i, in[i]);
    call(guMtxF2L, mf, m);
    // The packed form keeps the sixteen integer halves in the first 32 bytes and the fractions in
    // the last 32. -1.5 is 0xFFFE8000 and 0.25 is 0x00004000 in 16.16, giving 0xFFFE0000 here and
    // 0x80004000 at m + 32.
    EXPECT_EQ(rdram.r32(m), 0xFFFE0000u);
    EXPECT_EQ(rdram.r32(m + 32), 0x80004000u);
    // Truncated toward zero; out of range gives the processor's 0x7FFFFFFF.
    EXPECT_EQ(rdram.r32(m + 4), 0x00007FFFu);
    EXPECT_EQ(rdram.r32(m + 36), 0x0000FFFFu);
    EXPECT_EQ(rdram.r32(m + 8), 0x0000FFFFu);
    EXPECT_EQ(rdram.r32(m + 40), 0x0001FFFFu);
    EXPECT_EQ(rdram.r32(m + 28), 0x0064FFFFu);
    EXPECT_EQ(rdram.r32(m + 60), 0x80004000u);
    const GameAddr back = 0x80200800u;
    call(guMtxL2F, back, m);
    // These elements are exact multiples of 1/65536 and so survive the round trip. Element 6 is
    // left out because its literal rounds to 32768 as a float, just beyond the 16.16 range.
    for (uint32_t i : {0u, 1u, 4u, 5u, 7u, 14u, 15u}) EXPECT_EQ(rdram.rf(back + 4 * i), in[i]) << i;
    EXPECT_EQ(rdram.rf(back + 8), 0.0f);
    EXPECT_EQ(rdram.rf(back + 12), (float)0x7FFFFFFF / 65536.0f);

    call(guMtxIdent, m);
    std::vector<uint32_t> want = {0x00010000, 0, 0x00000001, 0, 0, 0x00010000, 0, 0x00000001, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(rdram.r32(m + 4 * i), want[i]) << i;
    call(guMtxIdentF, mf);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(rdram.rf(mf + 4 * i), i % 5 == 0 ? 1.0f : 0.0f);
    expect_stack_balanced();
}

TEST_F(SdkTest, PerspectiveProjectionAndNormaliser) {
    call(guPerspectiveF, mf, norm, 60.0f, 4.0f / 3.0f, 10.0f, 1000.0f, 2.0f);
    const double cot = 1.0 / std::tan(M_PI / 6.0);
    std::vector<double> want(16, 0.0);
    want[0] = 2 * cot * 0.75;
    want[5] = 2 * cot;
    want[10] = 2 * 1010.0 / -990.0;
    want[11] = -2.0;
    want[14] = 2 * 20000.0 / -990.0;
    for (uint32_t i = 0; i < 16; i++) EXPECT_NEAR(rdram.rf(mf + 4 * i), want[i], 1e-4 * (1 + std::fabs(want[i]))) << i;
    // The normaliser is 131072 / (near + far) cut to an integer: 131072 / 1010 is 129.77, stored
    // as 129. A sum of 2 or less gives 0xFFFF, and a quotient below 1 is raised to 1.
    EXPECT_EQ(rdram.r16(norm), 129);

    struct Case {
        float near, far;
        uint16_t want;
    };
    for (const Case& c :
         std::vector<Case>{{1, 1, 0xFFFF}, {0.5f, 1.5f, 0xFFFF}, {1, 2, 43690}, {10, 1000, 129}, {1e6f, 1e6f, 1}}) {
        // The marker keeps the previous row's result from passing for this one if nothing is
        // stored.
        rdram.w16(norm, 0x5555);
        call(guPerspectiveF, mf, norm, 45.0f, 1.0f, c.near, c.far, 1.0f);
        EXPECT_EQ(rdram.r16(norm), c.want) << c.near << " " << c.far;
    }
    // A null normaliser address must be skipped; the pattern at the start of rdram would change if
    // the store went to offset 0.
    rdram.w32(0x80000000u, 0x12345678u);
    call(guPerspectiveF, mf, 0u, 45.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(rdram.r32(0x80000000u), 0x12345678u);

    // The packed form is the float form converted.
    call(guPerspective, m, norm, 70.0f, 1.5f, 2.0f, 500.0f, 1.0f);
    call(guPerspectiveF, mf, norm + 8, 70.0f, 1.5f, 2.0f, 500.0f, 1.0f);
    call(guMtxF2L, mf, m + 0x100);
    EXPECT_EQ(rdram.read_bytes(m, 64), rdram.read_bytes(m + 0x100, 64));
    EXPECT_EQ(rdram.r16(norm), rdram.r16(norm + 8));
    expect_stack_balanced();
}

TEST_F(SdkTest, SineAndCosine) {
    EXPECT_EQ(std::bit_cast<uint32_t>(sinf_(1.0e-5f)), std::bit_cast<uint32_t>(1.0e-5f));
    EXPECT_EQ(sinf_(-2.0e-4f), -2.0e-4f);
    // The range covers about 127 quarter turns on either side of zero. The reference takes the
    // same float x, so rounding gathered by the repeated addition does not count as error.
    for (float x = -200.0f; x <= 200.0f; x += 0.0137f) {
        EXPECT_NEAR(sinf_(x), std::sin((double)x), 5e-6) << x;
        EXPECT_NEAR(cosf_(x), std::cos((double)x), 5e-6) << x;
    }
    // From 2^28 on: the large-argument results; not-a-number gives its own.
    EXPECT_EQ(sinf_(268435456.0f), 0.25f);
    EXPECT_EQ(cosf_(-3e9f), 0.75f);
    // 2.6e8 is just under 2^28 and still has to go through the ordinary reduction.
    EXPECT_EQ(sinf_(2.6e8f) == 0.25f, false);
    // Compared as bits, since a not-a-number value is unequal even to itself.
    EXPECT_EQ(std::bit_cast<uint32_t>(sinf_(std::nanf(""))), 0x7FC01234u);
    EXPECT_EQ(std::bit_cast<uint32_t>(cosf_(-std::nanf(""))), 0x7FC01234u);
    EXPECT_EQ(sinf_(INFINITY), 0.25f);
    expect_stack_balanced();
}

} // namespace
