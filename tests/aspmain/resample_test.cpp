// Resample on a data segment that sets up linear interpolation at 1/64
// steps: the outputs against the positions a pitch gives, state carried
// between calls in both continuation modes, and the command's edge cases.
#include <algorithm>
#include <cmath>

#include "dsp_fixture.hpp"

namespace {

using namespace dsptest;

constexpr uint32_t flag_saved_quad = 0x02;

class ResampleTest : public DspTest {
protected:
    ResampleTest() {
        put(testkit::resample_segment()); // linear interpolation at 1/64 steps
    }
    static AudioCommand resample(uint32_t flags, uint16_t pitch) {
        return {audio_w0(AudioOpResample, flags, pitch), state_phys};
    }
};

std::vector<int16_t> signal(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++) {
        s[i] = (int16_t)std::lround(20000 * std::sin(0.05 * (double)i) + 5000 * std::sin(0.31 * (double)i));
    }
    return s;
}

// Output n lies at 2·n·pitch in 16.16 input samples after the window that
// starts four samples before the input; it interpolates taps 2 and 3 of its
// window with the row its fraction's top six bits choose.
int16_t sat16_test(int32_t v) { return (int16_t)std::clamp(v, -32768, 32767); }

double expected_output(const std::vector<int16_t>& s, uint32_t n, uint32_t pitch) {
    const uint64_t pos = 2ull * n * pitch;
    const int64_t whole = (int64_t)(pos >> 16);
    const double f = (double)((pos & 0xFFFF) >> 10) / 64.0;
    auto at = [&](int64_t i) { return i < 0 ? 0.0 : (double)s[(size_t)i]; };
    return (1 - f) * at(whole - 2) + f * at(whole - 1);
}

TEST_F(ResampleTest, OutputsFollowThePositionsOfThePitch) {
    const std::vector<int16_t> s = signal(400);
    for (uint16_t pitch : {0x8000, 0x4000, 0xC000, 0x6543, 0x2001, 0xFFFF}) {
        constexpr uint32_t in = 0x600, out = 0xC00;
        put(in, s);
        run({set_buffer(in, out, 320), resample(AudioFlagInit, pitch)});
        const std::vector<int16_t> got = get(out, 160);
        for (uint32_t n = 0; n < 160; n++) {
            EXPECT_NEAR(got[n], expected_output(s, n, pitch), 2.0) << "pitch " << std::hex << pitch << " output " << n;
        }
        // The state: the fraction and the window of the next output.
        const uint64_t next = 2ull * 160 * pitch;
        EXPECT_EQ(rdram.r16(game(state_phys) + 8), (uint16_t)next) << std::hex << pitch;
        const int64_t whole = (int64_t)(next >> 16);
        EXPECT_EQ(get_rdram(state_phys, 4), std::vector<int16_t>(s.begin() + whole - 4, s.begin() + whole));
    }
}

TEST_F(ResampleTest, UnityPitchKeepsTheLevel) {
    const std::vector<int16_t> s = signal(200);
    put(0x600, s);
    run({set_buffer(0x600, 0xC00, 320), resample(AudioFlagInit, 0x8000)});
    const std::vector<int16_t> got = get(0xC00, 160);
    double in_power = 0, out_power = 0;
    for (uint32_t n = 2; n < 160; n++) {
        EXPECT_NEAR(got[n], s[n - 2], 1.0) << n;
        in_power += (double)s[n - 2] * s[n - 2];
        out_power += (double)got[n] * got[n];
    }
    EXPECT_NEAR(std::sqrt(out_power / in_power), 1.0, 1e-4);
}

// One long call equals two calls, the second continuing from the saved
// state with the input that follows what the first consumed: from the next
// unread sample, or with flag 0x02 from the next 16-byte boundary after it.
TEST_F(ResampleTest, OneLongCallEqualsTwoShorterCalls) {
    const std::vector<int16_t> s = signal(400);
    for (uint16_t pitch : {0x8000, 0x5A3C, 0xC123, 0xFFFF, 0x1234}) {
        for (uint32_t groups1 : {1u, 7u}) {
            constexpr uint32_t groups2 = 9;
            put(0x600, s);
            run({set_buffer(0x600, 0xC00, 16 * (groups1 + groups2)), resample(AudioFlagInit, pitch)});
            const std::vector<int16_t> whole = get(0xC00, 8 * (groups1 + groups2));
            const std::vector<uint8_t> whole_state = rdram.read_bytes(game(state_phys), 32);

            const uint32_t consumed = (16u * groups1 * pitch) >> 16;
            for (uint32_t flags : {0u, flag_saved_quad}) {
                const uint32_t from = flags ? (consumed + 7) / 8 * 8 : consumed;
                fill(0xC00, 0x300, 0x55);
                put(0x600, s);
                put(0x900, std::vector<int16_t>(s.begin() + from, s.end() - 100));
                run({set_buffer(0x600, 0xC00, 16 * groups1), resample(AudioFlagInit, pitch),
                     set_buffer(0x900, 0xC00 + 16 * groups1, 16 * groups2), resample(flags, pitch)});
                EXPECT_EQ(get(0xC00, whole.size()), whole)
                    << "pitch " << std::hex << pitch << " first groups " << groups1 << " flags " << flags;
                // The fraction and history match; the remainder and quad
                // describe a different buffer.
                EXPECT_TRUE(rdram.read_bytes(game(state_phys), 10) ==
                            std::vector<uint8_t>(whole_state.begin(), whole_state.begin() + 10));
            }
        }
    }
}

TEST_F(ResampleTest, ByteCountsZeroAndSeventeenMakeOneAndTwoGroups) {
    const std::vector<int16_t> s = signal(64);
    struct Case {
        uint32_t count, written;
    };
    for (const Case c : {Case{0, 16}, Case{16, 16}, Case{17, 32}}) {
        put(0x600, s);
        fill(0xC00, 64, 0x55);
        run({set_buffer(0x600, 0xC00, c.count), resample(AudioFlagInit, 0x4321)});
        for (uint32_t n = 0; n < 32; n++) {
            if (2 * n < c.written) {
                EXPECT_NEAR(get(0xC00 + 2 * n, 1)[0], expected_output(s, n, 0x4321), 2.0) << c.count << " " << n;
            } else {
                EXPECT_EQ(get(0xC00 + 2 * n, 1)[0], 0x5555) << c.count << " " << n;
            }
        }
        const uint64_t next = 16ull * (c.written / 16) * 0x4321;
        EXPECT_EQ(rdram.r16(game(state_phys) + 8), (uint16_t)next) << c.count;
        const int64_t whole = (int64_t)(next >> 16);
        EXPECT_EQ(get_rdram(state_phys, 4), std::vector<int16_t>(s.begin() + whole - 4, s.begin() + whole));
    }
}

// The samples before the start: zero with AudioFlagInit, the saved history
// otherwise; with flag 0x02 and remainder 0 the saved quad lands at
// inBuffer − 16 and the history after it, just before inBuffer.
TEST_F(ResampleTest, HistoryBeforeTheStart) {
    const std::vector<int16_t> quad = {-1, -2, -3, -4, -5, -6, -7, -8};
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<int16_t> before; // the 8 samples at inBuffer − 16
    };
    const std::vector<Case> cases = {
        {"init", AudioFlagInit, {0x5555, 0x5555, 0x5555, 0x5555, 0, 0, 0, 0}},
        {"state", 0, {0x5555, 0x5555, 0x5555, 0x5555, 11, 22, 33, 44}},
        {"saved quad, remainder 0", flag_saved_quad, {-1, -2, -3, -4, 11, 22, 33, 44}},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> record = {11, 22, 33, 44, 0, 0, 0, 0};
        record.insert(record.end(), quad.begin(), quad.end());
        put_rdram(state_phys, record);
        fill(0x5F0, 16, 0x55);
        put(0x600, signal(32));
        run({set_buffer(0x600, 0xC00, 16), resample(c.flags, 0x8000)});
        EXPECT_EQ(get(0x5F0, 8), c.before) << c.name;
        // At unity pitch the window of output n starts at sample n − 4.
        EXPECT_EQ(get(0xC00, 2), std::vector<int16_t>(c.before.begin() + 6, c.before.end())) << c.name;
    }
}

// The state's bytes at +0x0C are written back as the scratch held them.
TEST_F(ResampleTest, UnsetStateBytesAreWrittenBackFromTheScratch) {
    put(0x600, signal(32));
    rdram.w32(game(state_phys) + 0x0C, 0xDEADBEEFu);
    run({set_buffer(0x600, 0xC00, 16), resample(0, 0x8000)});
    EXPECT_EQ(rdram.r32(game(state_phys) + 0x0C), 0xDEADBEEFu);

    dmem_store32(0xF9C, 0x01020304u);
    run({set_buffer(0x600, 0xC00, 16), resample(AudioFlagInit, 0x8000)});
    EXPECT_EQ(rdram.r32(game(state_phys) + 0x0C), 0x01020304u);
}

// The outputs do not depend on where the buffers lie: windows at odd
// addresses and an output across the end of DMEM resample alike.
// A group reads all its windows and rows before it stores its eight
// outputs, so a voice pitched up far enough reads the outputs that earlier
// groups of the same command wrote, and outputs stored over the coefficient
// rows change the rows later groups use. The model keeps a copy of DMEM,
// computes each group from it as the segment's linear interpolation does
// (every tap a rounded fractional product, the taps summed in saturated
// pairs) and stores the group into the copy before the next: bit for bit.
TEST_F(ResampleTest, GroupsReadWhatEarlierGroupsOfTheCommandStored) {
    struct Case {
        const char* name;
        uint32_t in, out;
        uint16_t pitch;
        uint32_t groups;
    };
    const Case cases[] = {
        {"windows reach into the outputs", 0x600, 0x640, 0xC000, 20},
        {"windows reach into the outputs, the whole pitch", 0x600, 0x620, 0xFFFF, 20},
        {"outputs over the coefficient rows", 0x600, 0x1C0, 0x6543, 4},
        {"no overlap", 0x600, 0xC00, 0xC000, 20},
    };
    const std::vector<int16_t> s = signal(400);
    for (const Case& c : cases) {
        put(testkit::resample_segment());
        fill(c.in - 8, 8, 0x11); // the history an initial call clears
        put(c.in, s);
        std::vector<uint16_t> model(recomp::rsp::dmem_size / 2);
        for (uint32_t a = 0; a < recomp::rsp::dmem_size; a += 2) model[a / 2] = dmem_u16(a);
        for (uint32_t a = c.in - 8; a < c.in; a += 2) model[a / 2] = 0;
        auto at = [&](uint32_t address) { return (int16_t)model[(address & 0xFFFu) / 2]; };
        auto fractional = [](int16_t sample, int16_t tap) {
            return sat16_test(((int32_t)sample * tap + 0x4000) >> 15);
        };

        run({set_buffer(c.in, c.out, 16 * c.groups), resample(AudioFlagInit, c.pitch)});
        for (uint32_t g = 0; g < c.groups; g++) {
            int16_t outputs[8];
            for (uint32_t i = 0; i < 8; i++) {
                const uint64_t pos = 2ull * (8 * g + i) * c.pitch;
                const uint32_t window = c.in + 2 * (uint32_t)((pos >> 16) - 4);
                const uint32_t row = 0xC0 + 8 * (uint32_t)((pos & 0xFFFF) >> 10);
                int16_t p[4];
                for (uint32_t t = 0; t < 4; t++) p[t] = fractional(at(window + 2 * t), at(row + 2 * t));
                outputs[i] = sat16_test((int32_t)sat16_test(p[0] + p[1]) + sat16_test(p[2] + p[3]));
            }
            for (uint32_t i = 0; i < 8; i++) model[((c.out + 16 * g + 2 * i) & 0xFFFu) / 2] = (uint16_t)outputs[i];
        }
        std::vector<int16_t> expected(8 * c.groups);
        for (uint32_t n = 0; n < 8 * c.groups; n++) expected[n] = at(c.out + 2 * n);
        EXPECT_EQ(get(c.out, 8 * c.groups), expected) << c.name;
    }
}

TEST_F(ResampleTest, TheBuffersPlacesDoNotChangeTheOutputs) {
    const std::vector<int16_t> s = signal(64);
    struct Place {
        const char* name;
        uint32_t in, out;
    };
    const std::vector<Place> places = {
        {"even", 0x600, 0xC00},
        {"odd input", 0x601, 0xC00},
        {"output across the end of DMEM", 0x600, 0xFF0},
    };
    std::vector<int16_t> first;
    std::vector<uint8_t> first_state;
    for (const Place& p : places) {
        put(p.in, s);
        run({set_buffer(p.in, p.out, 32), resample(AudioFlagInit, 0x6543)});
        const std::vector<int16_t> got = get(p.out, 16);
        const std::vector<uint8_t> state = rdram.read_bytes(game(state_phys), 32);
        if (first.empty()) {
            first = got;
            first_state = state;
        }
        EXPECT_EQ(got, first) << p.name;
        EXPECT_TRUE(state == first_state) << p.name;
    }
}

} // namespace
