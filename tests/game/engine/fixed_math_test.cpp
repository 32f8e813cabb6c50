// Fixed-point math over synthetic sine and arctangent tables, checked against
// a reference model written here from the rules: Q12 rescale truncated toward
// zero, row vectors, products left to right.
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "game/engine/fixed_math.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::fixed;
using testkit::GameAddr;
using M3 = std::array<int32_t, 9>;

// A decoy for the quarter turns. Code that looked these angles up would return 0x1234 >> 3 = 582
// in place of ±4096, so a missing special case shows at once.
constexpr int16_t unread_entry = 0x1234; // at angles 1024 and 3072

// The peak of 32767 shifted right by 3 is only 4095, so the table alone can't give an exact 4096
// at a quarter turn.
int16_t sine_entry(uint32_t a) {
    if (a == 1024 || a == 3072) return unread_entry;
    return (int16_t)std::lround(std::sin(2.0 * M_PI * a / 4096.0) * 32767.0);
}
// Entry h holds atan(h / 640) with 4096 units to the turn: 0 for h = 0, and 512, an eighth of a
// turn, for h = 640.
int16_t arctangent_entry(uint32_t h) { return (int16_t)std::lround(std::atan(h / 640.0) * 4096.0 / (2.0 * M_PI)); }

// ---- Reference model ----
int32_t q(int64_t x) { return (int32_t)(x < 0 ? -((-x) / 4096) : x / 4096); }
// The mask folds negative angles and angles past a full turn into 0..4095. Floor, not truncation,
// matches an arithmetic right shift by 3 for negative entries.
int32_t ref_sin(int32_t angle) {
    uint32_t a = (uint32_t)angle & 0xFFF;
    if (a == 1024) return 4096;
    if (a == 3072) return -4096;
    return (int32_t)std::floor(sine_entry(a) / 8.0);
}
// Cosine is sine a quarter turn ahead, so its exact values fall at 0 (4096) and 2048 (-4096).
int32_t ref_cos(int32_t angle) { return ref_sin(angle + 1024); }
// Matrices are stored row by row and multiply row vectors from the right. At 1024 the middle row
// becomes {0, 0, 4096}, so +Y turns to +Z.
M3 ref_x(int32_t a) {
    int32_t s = ref_sin(a), c = ref_cos(a);
    return {4096, 0, 0, 0, c, s, 0, -s, c};
}
M3 ref_y(int32_t a) {
    int32_t s = ref_sin(a), c = ref_cos(a);
    return {c, 0, -s, 0, 4096, 0, s, 0, c};
}
M3 ref_z(int32_t a) {
    int32_t s = ref_sin(a), c = ref_cos(a);
    return {c, s, 0, -s, c, 0, 0, 0, 4096};
}
// Each term is rescaled before the sum, and the order shows in the result: three products of 2048
// give 0 here, while rescaling their sum of 6144 would give 1. The sum is then narrowed to the 16
// bits of a stored entry.
M3 ref_mul(const M3& a, const M3& b) {
    M3 out{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int32_t sum = 0;
            for (int k = 0; k < 3; k++) sum += q((int64_t)a[3 * i + k] * b[3 * k + j]);
            out[3 * i + j] = (int16_t)sum;
        }
    return out;
}

class FixedMathTest : public testkit::GameTest {
protected:
    void SetUp() override {
        // Both tables are filled before each test, as halfwords: 4096 sine entries, and 641
        // arctangent entries because the ratio 640 / 640 is included.
        for (uint32_t a = 0; a < 4096; a++) rdram.w16(sine_table + 2 * a, (uint16_t)sine_entry(a));
        for (uint32_t h = 0; h <= 640; h++) rdram.w16(arctangent_table + 2 * h, (uint16_t)arctangent_entry(h));
    }
    M3 read_m3(GameAddr m) const {
        M3 out;
        // Entries are nine consecutive signed halfwords, widened here so that they compare
        // directly with the model's 32-bit values.
        for (uint32_t i = 0; i < 9; i++) out[i] = rdram.s16(m + 2 * i);
        return out;
    }
    void write_m3(GameAddr m, const M3& e) {
        for (uint32_t i = 0; i < 9; i++) rdram.w16(m + 2 * i, (uint16_t)e[i]);
    }
    // The slots lie 0x100 apart, more than the 32 bytes of a whole transform, so operands and
    // results don't overlap.
    static constexpr GameAddr out = 0x80200000u, a_at = 0x80200100u, b_at = 0x80200200u, v_at = 0x80200300u;
};

TEST_F(FixedMathTest, SineAndCosineFollowTheTableWithExactQuarterTurns) {
    // The range covers negative angles and more than one full turn. Steps of 7 miss some quarter
    // turns, 0 and 1024 among them, so those are checked one by one below.
    for (int32_t angle = -4096; angle < 8192; angle += 7) {
        EXPECT_EQ(call(fixedSine, angle), ref_sin(angle)) << angle;
        EXPECT_EQ(call(fixedCosine, angle), ref_cos(angle)) << angle;
    }
    EXPECT_EQ(call(fixedSine, 1024), 4096);
    EXPECT_EQ(call(fixedSine, 3072), -4096);
    EXPECT_EQ(call(fixedSine, -1024), -4096);
    // The sum is 0x12400, whose low 12 bits are 0x400 = 1024.
    EXPECT_EQ(call(fixedSine, 0x12345 + 1024 - 0x345), 4096); // only the low 12 bits count
    EXPECT_EQ(call(fixedCosine, 0), 4096);
    EXPECT_EQ(call(fixedCosine, 2048), -4096);
    // A negative entry shifts toward minus infinity: -1 >> 3 is -1.
    rdram.w16(sine_table + 2 * 5, (uint16_t)-1);
    EXPECT_EQ(call(fixedSine, 5), -1);
    expect_stack_balanced();
}

TEST_F(FixedMathTest, EveryRotationBuilderMatchesTheModel) {
    // The fixed seed gives the same angles on each run, so a failure can be repeated.
    std::mt19937 rng(14);
    std::vector<std::array<int32_t, 3>> angles = {
        {0, 0, 0}, {1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}, {-1, 4097, 2048}};
    for (int i = 0; i < 300; i++)
        angles.push_back({(int32_t)(rng() % 20000) - 10000, (int32_t)(rng() & 0xFFFF), (int32_t)(rng() % 4096)});

    for (const auto& [x, y, z] : angles) {
        // Builds into the shared output slot and reads the matrix back at once, before the next
        // builder overwrites it.
        auto built = [&](recomp_func_t f, auto... a) {
            call(f, out, a...);
            return read_m3(out);
        };
        int32_t sx = ref_sin(x), cx = ref_cos(x), sy = ref_sin(y), cy = ref_cos(y), sz = ref_sin(z), cz = ref_cos(z);
        EXPECT_EQ(built(makeFixedRotationX, x), ref_x(x));
        EXPECT_EQ(built(makeFixedRotationY, y), ref_y(y));
        EXPECT_EQ(built(makeFixedRotationZ, z), ref_z(z));
        // The letters of the name give the product from left to right, but the arguments stay in
        // x, y, z order: YX takes (x, y) and equals Y times X.
        EXPECT_EQ(built(makeFixedRotationYX, x, y), ref_mul(ref_y(y), ref_x(x)));
        EXPECT_EQ(built(makeFixedRotationXZ, x, z), ref_mul(ref_x(x), ref_z(z)));
        EXPECT_EQ(built(makeFixedRotationZX, x, z), ref_mul(ref_z(z), ref_x(x)));
        EXPECT_EQ(built(makeFixedRotationZY, y, z), ref_mul(ref_z(z), ref_y(y)));
        EXPECT_EQ(built(makeFixedRotationYZX, x, y, z), ref_mul(ref_mul(ref_y(y), ref_z(z)), ref_x(x)));
        EXPECT_EQ(built(makeFixedRotationZYX, x, y, z), ref_mul(ref_mul(ref_z(z), ref_y(y)), ref_x(x)));
        EXPECT_EQ(built(makeFixedRotationXZY, x, y, z), ref_mul(ref_mul(ref_x(x), ref_z(z)), ref_y(y)));
        // The expanded forms: the same products, with their own rounding.
        EXPECT_EQ(built(makeFixedRotationXY, x, y),
                  (M3{cy, 0, -sy, q(sx * sy), cx, q(sx * cy), q(cx * sy), -sx, q(cx * cy)}));
        // Products of three factors are truncated twice, first after the inner pair and again
        // after the third factor. The expected values must nest q the same way to match bit for
        // bit.
        EXPECT_EQ(built(makeFixedRotationXYZ, x, y, z),
                  (M3{q(cy * cz), q(cy * sz), -sy, q(q(sx * sy) * cz) + q(cx * -sz), q(q(sx * sy) * sz) + q(cx * cz),
                      q(sx * cy), q(q(cx * sy) * cz) + q(sx * sz), q(q(cx * sy) * sz) + q(-sx * cz), q(cx * cy)}));
        // Here the two products of an entry are added first and truncated once, unlike in the XYZ
        // form, so the position of q differs.
        EXPECT_EQ(
            built(makeFixedRotationZXY, x, y, z),
            (M3{q(cy * cz + sy * q(sx * sz)), q(cx * sz), q(cz * -sy + cy * q(sx * sz)), q(cy * -sz + sy * q(sx * cz)),
                q(cx * cz), q(cy * q(sx * cz) + -sy * -sz), q(cx * sy), -sx, q(cx * cy)}));
        // Both expanded forms equal their product forms to within rounding.
        M3 product = ref_mul(ref_mul(ref_x(x), ref_y(y)), ref_z(z));
        M3 expanded = built(makeFixedRotationXYZ, x, y, z);
        // Three units of 4096 allow for the different truncation points; a wrong sign or order
        // would differ by far more at most angles.
        for (int i = 0; i < 9; i++) EXPECT_NEAR(expanded[i], product[i], 3);
    }
    expect_stack_balanced();
}

TEST_F(FixedMathTest, ProductsTruncateEachTermTowardZero) {
    // Row 0 of a against column 0 of b: products -100, -4096 and -4097.
    write_m3(a_at, {-100, -4096, -4097, 4096, 0, 0, 0, 0, 4096});
    write_m3(b_at, {1, 0, 0, 1, 4096, 0, 1, 0, 4096});
    call(multiplyFixedMatrix3s, a_at, b_at, out);
    M3 m = read_m3(out);
    // Truncation gives 0, -1 and -1, so -2. An arithmetic shift would round down to -1, -1 and -2,
    // so -4.
    EXPECT_EQ(m[0], 0 + -1 + -1);
    EXPECT_EQ(m, ref_mul({-100, -4096, -4097, 4096, 0, 0, 0, 0, 4096}, {1, 0, 0, 1, 4096, 0, 1, 0, 4096}));
    // The identity is neutral.
    const M3 id = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    write_m3(a_at, id);
    write_m3(b_at, id);
    call(multiplyFixedMatrix3s, a_at, b_at, out);
    EXPECT_EQ(read_m3(out), id);
}

TEST_F(FixedMathTest, VectorsAndTransformsUse64BitProducts) {
    std::mt19937 rng(3);
    for (int n = 0; n < 200; n++) {
        M3 m;
        for (auto& e : m) e = (int32_t)(rng() % 8193) - 4096;
        // Vector components span all 32 bits, so a product with a matrix entry of up to 4096 can
        // need about 44 bits.
        std::array<int32_t, 3> v = {(int32_t)rng(), (int32_t)rng(), (int32_t)rng()};
        write_m3(a_at, m);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(v_at + 4 * k, (uint32_t)v[k]);
        call(transformVec3iByFixedMatrix, a_at, v_at, out);
        for (int j = 0; j < 3; j++) {
            // The sum is unsigned because three large terms can pass 32 bits; the expected result
            // wraps modulo 2^32 without signed overflow.
            uint32_t want = 0;
            for (int k = 0; k < 3; k++) want += (uint32_t)q((int64_t)v[k] * m[3 * k + j]);
            EXPECT_EQ(rdram.r32(out + 4 * j), want);
        }

        // Transforms: a followed by b.
        M3 mb;
        for (auto& e : mb) e = (int32_t)(rng() % 8193) - 4096;
        write_m3(transform::m.address(a_at), m);
        write_m3(transform::m.address(b_at), mb);
        std::array<int32_t, 3> ta = {(int32_t)rng(), (int32_t)rng(), (int32_t)rng()}, tb = {(int32_t)rng(), 5, -5};
        for (uint32_t k = 0; k < 3; k++) {
            rdram.w32(a_at, transform::t[k], (uint32_t)ta[k]);
            rdram.w32(b_at, transform::t[k], (uint32_t)tb[k]);
        }
        // A filler pattern in the rotation shows whether the translation-only call writes there.
        write_m3(out, {7, 7, 7, 7, 7, 7, 7, 7, 7});
        call(composeFixedTransformTranslation, a_at, b_at, out);
        EXPECT_EQ(read_m3(out), (M3{7, 7, 7, 7, 7, 7, 7, 7, 7})); // rotation untouched
        // The full composition goes to a second slot so that one loop can compare both
        // translations.
        call(composeFixedTransforms, a_at, b_at, out + 0x40);
        for (int j = 0; j < 3; j++) {
            // With row vectors, a's translation is turned by b's rotation and b's translation is
            // added after it.
            uint32_t want = (uint32_t)tb[j];
            for (int k = 0; k < 3; k++) want += (uint32_t)q((int64_t)ta[k] * mb[3 * k + j]);
            EXPECT_EQ(rdram.r32(out, transform::t[j]), want);
            EXPECT_EQ(rdram.r32(out + 0x40, transform::t[j]), want);
        }
        EXPECT_EQ(read_m3(out + 0x40), ref_mul(m, mb));
    }
}

TEST_F(FixedMathTest, InitCopiesTheWholeTemplate) {
    // Each of the 32 bytes gets its own value, so a skipped or swapped byte is caught; the 0x77
    // placed after the target catches a copy that runs too long.
    for (uint32_t i = 0; i < 32; i++) rdram.w8(identity_transform + i, (uint8_t)(0xA0 + i));
    rdram.w8(out + 32, 0x77);
    call(initFixedTransform, out);
    EXPECT_EQ(rdram.read_bytes(out, 32), rdram.read_bytes(identity_transform, 32));
    EXPECT_EQ(rdram.r8(out + 32), 0x77);
}

uint64_t exact_isqrt(uint64_t x) {
    // The floating-point root is only a first guess that the loops correct. They need 128 bits:
    // for the largest x, r + 1 is 2^32 and its square would wrap to 0 in 64 bits, so the second
    // loop would not stop there.
    uint64_t r = (uint64_t)std::sqrt((long double)x);
    while ((unsigned __int128)r * r > x) r--;
    while ((unsigned __int128)(r + 1) * (r + 1) <= x) r++;
    return r;
}

TEST_F(FixedMathTest, SquareRootIsExactOverThe64BitRange) {
    // The last two values are the square of 0xFFFFFFFF and the number just below it, where the
    // root drops by one.
    std::vector<uint64_t> xs = {
        0, 1, 2, 3, 4, 8, 9, 15, 16, ~0ull, 1ull << 62, (1ull << 62) - 1, 0xFFFFFFFE00000001ull, 0xFFFFFFFE00000000ull};
    std::mt19937_64 rng(64);
    for (int i = 0; i < 3000; i++) {
        // The random shift varies the bit length, so small inputs are tried as well as large ones.
        uint64_t r = rng() >> (rng() % 64);
        xs.push_back(r);
        uint64_t s = r >> 32;
        xs.push_back(s * s);
        // One below a square is where a root that rounds up would fail. For s = 0 this wraps to
        // the largest 64-bit value, which is a valid input too.
        xs.push_back(s * s - 1);
    }
    for (uint64_t x : xs) EXPECT_EQ((uint32_t)call(integerSquareRoot64, x), exact_isqrt(x)) << x;
    EXPECT_EQ((uint32_t)call(integerSquareRoot64, ~0ull), 0xFFFFFFFFu);
    EXPECT_EQ((uint32_t)call(integerSquareRoot64, 1ull << 62), 1u << 31);
}

TEST_F(FixedMathTest, XZAngleOctantsAndAxes) {
    auto angle = [&](int32_t dx, int32_t dz) { return call(calculateFixedAngleFromDeltaXZ, dx, dz); };
    // T(0) is 0 and T(640) is 512, so the axes below give 0, -1024, -2048 and -3072, and the
    // diagonals -1536 and -3584.
    auto T = [](uint32_t h) { return (int32_t)arctangent_entry(h); };
    EXPECT_EQ(angle(0, 0), 0);
    EXPECT_EQ(angle(0, -5), -T(0));
    EXPECT_EQ(angle(5, 0), T(0) - 1024);
    EXPECT_EQ(angle(0, 5), T(0) - 2048);
    EXPECT_EQ(angle(-5, 0), -T(0) - 3072);
    EXPECT_EQ(angle(7, 7), T(640) - 2048);
    EXPECT_EQ(angle(-7, -7), T(640) - 4096);
    // A magnitude of 2^31 wraps negative; the division by the other (zero)
    // magnitude must not trap.
    for (auto [dx, dz] : {std::pair{INT32_MIN, 0}, std::pair{0, INT32_MIN}}) {
        // Only the range is checked for these inputs, not an exact angle.
        int32_t a = angle(dx, dz);
        EXPECT_TRUE(a >= -4096 && a <= 0) << a;
    }
    // Against the true angle from -Z toward +X, negated.
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; i++) {
        int32_t dx = (int32_t)(rng() % 200001) - 100000, dz = (int32_t)(rng() % 200001) - 100000;
        if (dx == 0 && dz == 0) continue;
        double truth = -std::atan2((double)dx, (double)-dz) * 4096.0 / (2.0 * M_PI);
        // The result runs from 0 down to -4096, so a positive angle from atan2 is moved down by
        // one full turn.
        if (truth > 0) truth -= 4096.0;
        int32_t got = angle(dx, dz);
        EXPECT_GE(got, -4096);
        EXPECT_LE(got, 0);
        double diff = std::fabs(got - truth);
        // 0 and -4096 are the same direction, so close to -Z the two values may differ by almost a
        // full turn and still agree.
        EXPECT_TRUE(diff <= 2.0 || std::fabs(diff - 4096.0) <= 2.0)
            << dx << ", " << dz << ": " << got << " vs " << truth;
    }
    // The delta is the second point less the first, here (7, 7), which gives 512 - 2048 = -1536 as
    // above.
    EXPECT_EQ(call(calculateFixedAngleBetweenXZPoints, 100, 200, 107, 207), T(640) - 2048);
    EXPECT_EQ(call(calculateFixedAngleBetweenXZPoints, 10, 10, 10, 10), 0);
    expect_stack_balanced();
}

} // namespace
