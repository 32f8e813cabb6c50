// Mix and PoleFilter: the gain formula with its saturation, group sizes, and
// the filter against a double-precision two-pole filter.
#include <cmath>

#include "dsp_fixture.hpp"

namespace {

using namespace dsptest;

AudioCommand mix(int16_t gain, uint32_t src, uint32_t dst) {
    return {audio_w0(AudioOpMix, 0, (uint16_t)gain), ((src - dmem_at::buffers) << 16) | (dst - dmem_at::buffers)};
}
AudioCommand pole(uint32_t flags, int16_t gain) {
    return {audio_w0(AudioOpPoleFilter, flags, (uint16_t)gain), state_phys};
}

using MixTest = DspTest;

TEST_F(MixTest, AddsTheScaledSourceWithRoundingAndSaturation) {
    struct Case {
        int16_t unity, gain, d, s, want;
    };
    const std::vector<Case> cases = {
        {0x7FFF, 0, 0, 1234, 0},
        {0x7FFF, 0, 1000, 1234, 1000},
        {0x7FFF, 0, -1, 1234, -1},
        {0x7FFF, 0x4000, 1000, 2000, 2000},       // 1000·(1 − 2^−15) + 2000/2, rounded
        {0x7FFF, 0x7FFF, 30000, 30000, 32767},    // saturates up
        {0x7FFF, 0x7FFF, -30000, -30000, -32768}, // and down
        {0x7FFF, 0x7FFF, 0, -1, -1},
        {0x4000, 0, 100, 0, 50},
        {0x0000, -0x8000, 123, 4000, -4000},
        {0x7FFF, -0x8000, -32768, -32768, 1}, // the 48-bit sum holds both extremes
    };
    for (const auto& c : cases) {
        constexpr uint32_t src = 0x600, dst = 0x700;
        put(0x0C, {c.unity});
        put(src, std::vector<int16_t>(16, c.s));
        put(dst, std::vector<int16_t>(16, c.d));
        run({set_buffer(0x5C0, 0x5C0, 32), mix(c.gain, src, dst)});
        EXPECT_EQ(get(dst, 16), std::vector<int16_t>(16, c.want))
            << "unity " << c.unity << " gain " << c.gain << " d " << c.d << " s " << c.s;
        EXPECT_EQ(get(src, 16), std::vector<int16_t>(16, c.s));
    }
}

TEST_F(MixTest, ByteCountIsTakenUpToWholeGroupsOf32Bytes) {
    struct Case {
        uint32_t count, changed;
    };
    for (const Case c : {Case{0, 0}, Case{1, 32}, Case{32, 32}, Case{33, 64}}) {
        constexpr uint32_t src = 0x600, dst = 0x700;
        put(0x0C, {0x7FFF});
        put(src, std::vector<int16_t>(48, 1000));
        put(dst, std::vector<int16_t>(48, 0));
        run({set_buffer(0x5C0, 0x5C0, c.count), mix(0x4000, src, dst)});
        for (uint32_t i = 0; i < 48; i++) {
            EXPECT_EQ(get(dst + 2 * i, 1)[0], 2 * i < c.changed ? 500 : 0) << c.count << " sample " << i;
        }
    }
}

class PoleFilterTest : public DspTest {
protected:
    // Loads H1 and H2 into rdram for LoadAdpcmBook.
    void put_coefficients(const std::array<int16_t, 8>& h1, const std::array<int16_t, 8>& h2) {
        for (uint32_t i = 0; i < 8; i++) {
            rdram.w16(game(book_phys) + 2 * i, (uint16_t)h1[i]);
            rdram.w16(game(book_phys) + 16 + 2 * i, (uint16_t)h2[i]);
        }
    }
    std::vector<AudioCommand> filter(uint32_t in, uint32_t out, uint32_t count, uint32_t flags, int16_t gain) {
        return {load_book(32, book_phys), set_buffer(in, out, count), pole(flags, gain)};
    }
};

// The rows of y[n] = gain·x[n] + c1·y[n−1] + c2·y[n−2] in Q14: H1 is the
// response of a group to the sample two before it, H2 to the sample before it.
void pole_rows(double c1, double c2, std::array<int16_t, 8>& h1, std::array<int16_t, 8>& h2) {
    for (int which = 0; which < 2; which++) {
        double y2 = which == 0 ? 1.0 : 0.0, y1 = which == 0 ? 0.0 : 1.0;
        for (int k = 0; k < 8; k++) {
            const double y = c1 * y1 + c2 * y2;
            (which == 0 ? h1 : h2)[k] = (int16_t)std::lround(y * 16384.0);
            y2 = y1;
            y1 = y;
        }
    }
}

// The impulse response over two calls (the second continuing from the
// saved state) follows the double-precision filter within the rounding of
// the Q14 rows and of each output.
TEST_F(PoleFilterTest, ImpulseResponseFollowsTheTwoPoleFilter) {
    struct Case {
        double c1, c2;
        int16_t gain;
    };
    for (const Case c : {Case{1.6, -0.7, 0x1000}, Case{0.9, 0.0, 0x3000}, Case{1.2, -0.45, 0x2000}}) {
        std::array<int16_t, 8> h1, h2;
        pole_rows(c.c1, c.c2, h1, h2);
        put_coefficients(h1, h2);

        constexpr uint32_t n = 96;
        std::vector<int16_t> x(n, 0);
        x[0] = 20000;
        x[51] = -12000; // a second impulse, in the second call
        std::vector<double> want(n);
        double y1 = 0, y2 = 0;
        for (uint32_t i = 0; i < n; i++) {
            want[i] = c.gain / 16384.0 * x[i] + c.c1 * y1 + c.c2 * y2;
            y2 = y1;
            y1 = want[i];
        }

        constexpr uint32_t in = 0x600, out = 0x800;
        put(in, x);
        std::vector<AudioCommand> list = filter(in, out, n, AudioFlagInit, c.gain);
        const auto second = filter(in + n, out + n, n, 0, c.gain);
        list.insert(list.end(), second.begin(), second.end());
        run(list);

        const std::vector<int16_t> got = get(out, n);
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_NEAR(got[i], want[i], 2.5) << "c1 " << c.c1 << " gain " << c.gain << " sample " << i;
        }
        EXPECT_EQ(get_rdram(state_phys, 4), std::vector<int16_t>(got.end() - 4, got.end()));
    }
}

// Plain gain 0x4000 with zero coefficients passes every sample through; the
// next group's input is read before a group is stored, so the output may
// lie on the input or one group above it.
TEST_F(PoleFilterTest, UnityGainWithZeroRowsPassesSamplesThroughEvenInPlace) {
    put_coefficients({}, {});
    std::vector<int16_t> x;
    for (int i = 0; i < 48; i++) x.push_back((int16_t)(i * 1499 - 32768));
    x[5] = 32767;
    for (uint32_t out : {0x800u, 0x600u, 0x610u}) {
        put(0x600, x);
        put_rdram(state_phys, {9, 9, 9, 9});
        run(filter(0x600, out, 96, AudioFlagInit, 0x4000));
        EXPECT_EQ(get(out, 48), x) << std::hex << out;
        EXPECT_EQ(get_rdram(state_phys, 4), std::vector<int16_t>(x.end() - 4, x.end()));
    }
}

// The history's last two samples weigh the first group through H1 and H2.
TEST_F(PoleFilterTest, StateHistoryFeedsTheFirstGroup) {
    put_coefficients({0x4000, 0, 0, 0, 0, 0, 0, 0x2000}, {0, 0x4000, 0, 0, 0, 0, 0, -0x4000});
    put_rdram(state_phys, {111, 222, 300, -500});
    put(0x600, std::vector<int16_t>(8, 0));
    run(filter(0x600, 0x800, 16, 0, 0x1000));
    EXPECT_EQ(get(0x800, 8), (std::vector<int16_t>{300, -500, 0, 0, 0, 0, 0, 150 + 500}));
}

TEST_F(PoleFilterTest, GainScalesTheRecursionRowAndIsWrittenBack) {
    const std::array<int16_t, 8> h2 = {1000, -1001, 7, -7, 32767, -32768, 1, -1};
    struct Case {
        int16_t gain;
        std::array<int16_t, 8> want;
    };
    const std::vector<Case> cases = {
        {0x4000, {0, 0, 0, 0, 0, 0, 0, 0}},                  // u = 0
        {0x2000, {500, -501, 3, -4, 16383, -16384, 0, -1}},  // floor(H2 / 2)
        {0x1000, {250, -251, 1, -2, 8191, -8192, 0, -1}},    // floor(H2 / 4)
        {-0x1000, {750, -751, 5, -6, 24575, -24576, 0, -1}}, // u = 0xC000: floor(H2 × 3 / 4)
    };
    for (const auto& c : cases) {
        put_coefficients({1, 2, 3, 4, 5, 6, 7, 8}, h2);
        run(filter(0x600, 0x800, 16, AudioFlagInit, c.gain));
        EXPECT_EQ(get(dmem_at::codebook, 8), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8})) << c.gain;
        EXPECT_EQ(get(dmem_at::codebook + 16, 8), std::vector<int16_t>(c.want.begin(), c.want.end())) << c.gain;
    }
}

TEST_F(PoleFilterTest, ByteCountsZeroAndSeventeen) {
    const std::vector<int16_t> x = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    put(0x600, x);

    // 0: output, coefficients (H2 not replaced) and state unchanged.
    put_coefficients({}, {5, 5, 5, 5, 5, 5, 5, 5});
    fill(0x800, 48, 0x55);
    put_rdram(state_phys, {9, 9, 9, 9});
    run(filter(0x600, 0x800, 0, AudioFlagInit, 0x2000));
    EXPECT_EQ(get(0x800, 24), std::vector<int16_t>(24, 0x5555));
    EXPECT_EQ(get(dmem_at::codebook + 16, 8), std::vector<int16_t>(8, 5));
    EXPECT_EQ(get_rdram(state_phys, 4), (std::vector<int16_t>{9, 9, 9, 9}));

    // 17: two groups; the state holds the last four outputs of the second.
    put_coefficients({}, {});
    run(filter(0x600, 0x800, 17, AudioFlagInit, 0x4000));
    EXPECT_EQ(get(0x800, 16), std::vector<int16_t>(x.begin(), x.begin() + 16));
    EXPECT_EQ(get(0x820, 8), std::vector<int16_t>(8, 0x5555));
    EXPECT_EQ(get_rdram(state_phys, 4), (std::vector<int16_t>{13, 14, 15, 16}));
}

} // namespace
