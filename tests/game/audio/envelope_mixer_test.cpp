// The resampler's input counts and commands, the envelope mixer's frame
// split at its update times, and the ramp arithmetic against references.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "game/audio/voice_pulls.hpp"
#include "synth_fixture.hpp"

namespace {

using namespace audiotest;

// Test functions (0x80E4F000-0x80E4F0FF).
constexpr GameAddr counting_pull = 0x80E4F000u; // records the pull, emits a marker

// Base of the queued update records, which lie back to back. Each queue() call takes the next one,
// so several can be linked on one mixer without overlapping.
constexpr GameAddr updates = 0x80411000u;

// Fixture that runs one stage at a time over a source that records how many samples it was asked
// for. A test reads the input counts from pull() and the emitted commands from commands().
class EnvelopeMixerTest : public SynthTest {
protected:
    EnvelopeMixerTest() {
        testkit::register_function(counting_pull, marker_source);
        plant_voice_data();
    }

    GameAddr source_stage() {
        GameAddr s = alloc(1, 24);
        test_stage(s, counting_pull);
        return s;
    }
    // The ratio is written after alResampleNew because the constructor sets pitch_ratio to 1.0 and
    // would overwrite it.
    GameAddr new_resampler(float ratio) {
        GameAddr r = alloc(1, resampler::size);
        call(alResampleNew, r, heap);
        rdram.w32(r, synth_filter::source, source_stage());
        rdram.wf(r, resampler::pitch_ratio, ratio);
        return r;
    }
    // A constructed mixer is not playing yet, so the flag is set by hand instead of sending a
    // start message.
    GameAddr new_mixer() {
        GameAddr m = alloc(1, envelope_mixer::size);
        call(alEnvmixerNew, m, heap);
        rdram.w32(m, synth_filter::source, source_stage());
        rdram.w32(m, envelope_mixer::playing, 1);
        return m;
    }
    // An update queued on the mixer.
    GameAddr queue(GameAddr m, FilterMsg type, int32_t time, uint32_t value, int32_t ramp = 0) {
        GameAddr u = updates + next_update++ * synth_param_update::size;
        // Clearing the record first leaves its next link null until another update is queued
        // behind it.
        for (uint32_t k = 0; k < synth_param_update::size; k += 4) rdram.w32(u + k, 0);
        rdram.w32(u, synth_param_update::time, (uint32_t)time);
        rdram.w16(u, synth_param_update::type, (uint16_t)type);
        rdram.w32(u, synth_param_update::value, value);
        rdram.w32(u, synth_param_update::ramp_samples, (uint32_t)ramp);
        call(alEnvmixerParam, m, FilterMsgAddUpdate, u);
        return u;
    }
    // One pull; the counts the source was asked for.
    std::vector<int32_t> pull(GameAddr stage, int32_t count, int32_t time = 0) {
        pulls.clear();
        begin_command_list(command_list);
        GameAddr outp = alloc(1, 16);
        rdram.w16(outp, 0);
        // The stage's pull function returns the address where its commands end. commands() reads
        // from command_list up to there, so it shows the latest pull only.
        end = (GameAddr)call_address(rdram.r32(stage, synth_filter::pull_function), stage, outp, count, time,
                                     command_list);
        std::vector<int32_t> counts;
        for (auto& p : pulls) counts.push_back(p.count);
        return counts;
    }
    std::vector<std::pair<uint32_t, uint32_t>> commands() const { return testkit::read_dl(rdram, command_list, end); }

    uint32_t next_update = 0;
    GameAddr end = command_list;
};

TEST_F(EnvelopeMixerTest, ResamplerAsksForTheInputThePitchNeeds) {
    struct Case {
        float ratio, carry;
        int32_t count;
        int32_t unity;
        int32_t asked;
        float carry_after, ratio_after;
    };
    // The input needed is ratio * count + carry: the whole part is pulled and the fraction is
    // carried over. 1.25 * 1 + 0.75 = 2 leaves no carry. A ratio of 3.0 is cut to 65208 / 32768 =
    // 1.98999, so 160 outputs need 318.398 inputs: 318 are asked for and 0.398 is kept.
    const Case cases[] = {
        {3.0f, 0.0f, 160, 1, 160, 0.0f, 3.0f},           // unity pitch ignores the ratio
        {1.5f, 0.0f, 160, 0, 240, 0.0f, 1.5f},           //
        {1.25f, 0.75f, 1, 0, 2, 0.0f, 1.25f},            //
        {3.0f, 0.0f, 160, 0, 318, 0.3984375f, 1.98999f}, // the limit, quantised to Q15
    };
    for (auto c : cases) {
        GameAddr r = new_resampler(c.ratio);
        rdram.wf(r, resampler::fraction_carry, c.carry);
        rdram.w32(r, resampler::unity_pitch, (uint32_t)c.unity);
        EXPECT_EQ(pull(r, c.count), std::vector<int32_t>{c.asked}) << c.ratio;
        EXPECT_NEAR(rdram.rf(r, resampler::fraction_carry), c.carry_after, 1e-3) << c.ratio;
        EXPECT_NEAR(rdram.rf(r, resampler::pitch_ratio), c.ratio_after, 1e-4) << c.ratio;
        auto cmds = commands();
        // cmds[0] is the source's marker. At unity pitch a single command follows it, whose second
        // word is two bytes per sample, 320 for 160.
        if (c.unity) {
            ASSERT_EQ(cmds.size(), 2u);
            EXPECT_EQ(cmds[1], std::make_pair(0x0A000140u, (uint32_t)c.count * 2));
        } else {
            ASSERT_EQ(cmds.size(), 3u);
            EXPECT_EQ(cmds[1].first, 0x08000140u);
            // The stored ratio as Q15: 1.5 gives 0xC000. Held below 2.0, it fits the low 16 bits
            // and cannot disturb the command bits it is OR-ed with.
            auto step = (uint32_t)std::trunc(rdram.rf(r, resampler::pitch_ratio) * 32768.0f);
            EXPECT_EQ(cmds[2], std::make_pair(0x05010000u | step, physical(rdram.r32(r, resampler::resample_state))));
            EXPECT_EQ(rdram.r32(r, resampler::first_pull), 0u);
        }
    }
    // A count of zero neither pulls the source nor emits a command.
    GameAddr r = new_resampler(1.0f);
    EXPECT_TRUE(pull(r, 0).empty());
    EXPECT_TRUE(commands().empty());
}

TEST_F(EnvelopeMixerTest, UpdatesSplitTheFrame) {
    GameAddr m = new_mixer();
    queue(m, FilterMsgSetPan, 50, 10);
    queue(m, FilterMsgSetPan, 50, 20); // same time: an empty sub-frame
    GameAddr late = queue(m, FilterMsgSetPan, 200, 30);
    // Samples 0 to 49 precede both early updates and 160 - 50 = 110 follow them. The gap between
    // the two updates is zero samples long and causes no pull.
    EXPECT_EQ(pull(m, 160), (std::vector<int32_t>{50, 110}));
    EXPECT_EQ(rdram.s16(m, envelope_mixer::pan), 20);
    // Time 200 lies beyond this frame, which ends at 160, so the update stays queued as the new
    // head.
    EXPECT_EQ(rdram.r32(m, envelope_mixer::update_head), late);
    // This frame starts at time 160, so the update falls 200 - 160 = 40 samples into it.
    EXPECT_EQ(pull(m, 160, 160), (std::vector<int32_t>{40, 120}));
    EXPECT_EQ(rdram.r32(m, envelope_mixer::update_head), 0u);
    EXPECT_EQ(rdram.r32(m, envelope_mixer::update_tail), 0u);
    EXPECT_EQ(rdram.r32(driver_record, synth_driver::free_updates), late); // returned to the pool
}

TEST_F(EnvelopeMixerTest, StopMixesUpToItsTimeThenNothing) {
    GameAddr m = new_mixer();
    queue(m, FilterMsgStopVoice, 60, 0);
    queue(m, FilterMsgSetPan, 100, 5);
    // The stop at 60 ends the pulling: the remaining 100 samples are not asked for, and the later
    // pan update opens no sub-frame.
    EXPECT_EQ(pull(m, 160), std::vector<int32_t>{60});
    EXPECT_EQ(rdram.s32(m, envelope_mixer::playing), 0);
    EXPECT_EQ(messages.back().message, FilterMsgReset);
}

TEST_F(EnvelopeMixerTest, StartVoiceFullSetsGainsByAttack) {
    for (int32_t attack : {0, 100}) {
        GameAddr m = new_mixer();
        rdram.w32(m, envelope_mixer::playing, 0);
        GameAddr u = queue(m, FilterMsgStartVoiceFull, 0, std::bit_cast<uint32_t>(1.0f));
        // These fields can be filled after queueing because the queue holds the record's address
        // and the mixer reads it during the pull.
        rdram.w16(u, start_voice_full_update::volume, 0x7FFF);
        rdram.w8(u, start_voice_full_update::pan, 32);
        rdram.w8(u, start_voice_full_update::fx_mix, 100);
        rdram.w32(u, start_voice_full_update::attack_samples, (uint32_t)attack);
        pull(m, 160);
        // Products of Q15 values are shifted back by 15, which truncates: the volume becomes
        // 32766. Pan 32 weighs the left side by 32 and the right by 127 - 32 = 95, giving gains of
        // 8255 and 24508.
        int16_t volume = (int16_t)((0x7FFF * 0x7FFF) >> 15);
        int16_t left = (int16_t)((32 * 258 * volume) >> 15), right = (int16_t)((95 * 258 * volume) >> 15);
        auto cmds = commands();
        ASSERT_GE(cmds.size(), 9u) << attack;
        // The first two SetVolume commands carry the starting gains.
        EXPECT_EQ(cmds[3].first & 0xFFFF, attack ? 1u : (uint16_t)left);
        // Without an attack the gains start at their targets; with one they start at 1 and climb.
        // The left target in cmds[5] is the same either way.
        EXPECT_EQ(cmds[4].first & 0xFFFF, attack ? 1u : (uint16_t)right);
        EXPECT_EQ(cmds[5].first, 0x09020000u | (uint16_t)left);
        EXPECT_EQ(cmds[7], std::make_pair(0x09080000u | 100u * 258u, 27u * 258u));
        EXPECT_EQ(cmds[8].first, 0x03090000u);
        // The position stops at the attack length of 100 although the pull covers 160 samples.
        EXPECT_EQ(rdram.s32(m, envelope_mixer::segment_position), attack ? 100 : 0);
    }
}

TEST_F(EnvelopeMixerTest, RampOfZeroJumpsAndPanKeepsTheSegment) {
    GameAddr m = new_mixer();
    rdram.w16(m, envelope_mixer::pan, 64);
    queue(m, FilterMsgSetVolume, 0, 0x4000, 0);
    pull(m, 160);
    auto cmds = commands();
    ASSERT_EQ(cmds.size(), 9u);
    // The word packs a whole part of 0x7FFF and a fraction of 0xFFFF, the pair computeRampRate
    // gives for a rising ramp of length 0.
    EXPECT_EQ(cmds[5].second, 0x7FFFFFFFu); // rising at once
    pull(m, 160, 160);
    // With no update pending, the second pull continues the stored mix state and its last command
    // differs from a first pull's 0x03090000.
    EXPECT_EQ(commands().back().first, 0x03080000u);

    GameAddr n = new_mixer();
    queue(n, FilterMsgSetVolume, 0, 0x7FFF, 1000);
    queue(n, FilterMsgSetPan, 80, 64);
    pull(n, 160);
    // The pan change at 80 splits the frame but does not restart the ramp: 80 + 80 samples are
    // counted against the same length of 1000.
    EXPECT_EQ(rdram.s32(n, envelope_mixer::segment_position), 160);
    EXPECT_EQ(rdram.s32(n, envelope_mixer::segment_length), 1000);
}

// computeRampRate's 16.16 factor per 8 samples against long double.
TEST_F(EnvelopeMixerTest, RampRateMatchesItsQuantisedRatio) {
    recomp::StackFrame frame(rdram.get(), &ctx, 8);
    for (double start : {1.0, 37.0, 1000.0, 20000.0})
        for (double target : {1.0, 300.0, 8000.0, 32767.0})
            for (int32_t length : {8, 64, 100, 1000, 5000}) {
                auto whole =
                    (int16_t)recomp::call(rdram.get(), &ctx, computeRampRate, start, target, length, frame.addr());
                // The whole part is the return value and the fraction is written through the
                // pointer as unsigned 16 bits, so 2 and 0x8000 mean 2.5.
                double got = whole + rdram.r16(frame.addr()) / 65536.0;
                int e;
                double mant = std::frexp(target / start, &e);
                // The reference repeats the coarse logarithm: the mantissa is cut to sixteenths.
                // For 300 / 37 = 8.108 it is 0.5068 with exponent 4, cut to 8 / 16, so the
                // logarithm is -1 + 4 = 3 and the ratio counts as 8.
                long double a = std::log2l((int)(mant * 16.0) / 16.0L) + e;
                auto steps = (int32_t)((1.0 / length) * 1073741824.0);
                long double b = 1.0L + a * std::log(2.0L) / 1073741824.0L;
                // steps is 1 / length in Q30 and b the growth for one such step. At length 64, 8 *
                // steps is 2^27, so a ratio of 8 gives 2^(3 / 8), about 1.297 per 8 samples.
                long double want = std::pow(b, 8.0L * steps);
                // Factors this large do not fit the signed 16-bit whole part and are left out of
                // the comparison.
                if (want >= 32767.0L) continue;
                // Rounding error grows with the number of multiplications, hence the term in
                // steps; the last term allows one and a half units of the 16-bit fraction.
                double tol = (double)want * (8.0 * steps * 0x1p-52 + 1e-12) + 1.5 / 65536.0;
                EXPECT_NEAR(got, (double)want, tol) << start << " " << target << " " << length;
            }
    struct Zero {
        double start, target;
        int32_t whole;
        uint16_t fraction;
    };
    // At length 0 an equal target counts as rising and gives the largest factor; only a falling
    // one gives 0.
    for (auto z : {Zero{10, 10, 0x7FFF, 0xFFFF}, Zero{10, 20, 0x7FFF, 0xFFFF}, Zero{20, 10, 0, 0}}) {
        EXPECT_EQ(recomp::call(rdram.get(), &ctx, computeRampRate, z.start, z.target, 0, frame.addr()), z.whole);
        EXPECT_EQ(rdram.r16(frame.addr()), z.fraction);
    }
    // A negative length ends.
    recomp::call(rdram.get(), &ctx, computeRampRate, 1.0, 32767.0, -5, frame.addr());
}

TEST_F(EnvelopeMixerTest, FrexpAndEstimateMatchTheLibrary) {
    recomp::StackFrame frame(rdram.get(), &ctx, 8);
    std::mt19937 rng(79);
    for (int i = 0; i < 500; i++) {
        // The added 1 keeps the value away from zero; exponents run from -100 to 99, and odd
        // rounds test negative numbers.
        double x = std::ldexp((double)(rng() % 1000000 + 1) / 1000000.0, (int)(rng() % 200) - 100);
        if (i & 1) x = -x;
        int e;
        double want = std::frexp(x, &e);
        EXPECT_EQ(recomp::call_double(rdram.get(), &ctx, _frexpf, x, frame.addr()), want) << x;
        EXPECT_EQ((int32_t)rdram.r32(frame.addr()), e) << x;
    }
    for (int32_t samples : {0, 7, 8, 100, 1000})
        for (auto [whole, fraction] : {std::pair{1, 0x1000}, std::pair{0, 0xF000}}) {
            float got = recomp::call_float(rdram.get(), &ctx, estimateRampVolume, 1000.0f, samples, whole, fraction);
            // The factor applies once per whole 8 samples: 0 and 7 leave 1000 unchanged, 8 gives
            // 1062.5 with the factor 1.0625, and 100 applies it 12 times.
            double want = 1000.0 * std::pow(whole + fraction / 65536.0, samples >> 3);
            EXPECT_NEAR(got, want, want * 1e-5) << samples;
        }
    EXPECT_EQ(recomp::call_double(rdram.get(), &ctx, _ldexpf, 1.5, 4), 24.0);
}

} // namespace
