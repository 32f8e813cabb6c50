// Note shaping as tables: the envelope tick by tick, its release points,
// the volume and pan rows, the pitch against exp2 through the planted series
// and a sweep of the power of two, the ratio limit, the one-call transpose
// switch, vibrato and wobble.
#include <gtest/gtest.h>

#include <cmath>

#include "sequence_fixture.hpp"

namespace {

using namespace audiotest;

class ShapingTest : public SequenceTest {
protected:
    ShapingTest() {
        EXPECT_EQ(start_song(Song().track(Stream().rest(10))), 1);
        c = ch(0);
    }

    // The envelope from seven bytes, a note from tick 0 of length ticks.
    void note_with_envelope(std::initializer_list<uint8_t> envelope, uint16_t length, uint16_t cutoff = 0,
                            uint16_t end_offset = 0) {
        rdram.bytes(0x80610000u, envelope);
        EXPECT_EQ((GameAddr)call(Fdefa, c, 0x80610000u), 0x80610007u);
        rdram.w32(c, channel::note_start_time, 0);
        rdram.w16(c, channel::note_length, length);
        rdram.w32(c, channel::next_event_time, 256u * length);
        rdram.w16(c, channel::cutoff_ticks, cutoff);
        rdram.w16(c, channel::end_offset, end_offset);
        call(__MusIntInitEnvelope, c);
    }
    // One envelope call at tick t (the clock at the tick's start).
    std::pair<uint8_t, uint8_t> envelope_at(uint32_t tick) {
        rdram.w32(c, channel::clock, 256 * tick);
        call(__MusIntProcessEnvelope, c);
        return {rdram.r8(c, channel::envelope_phase), rdram.r8(c, channel::envelope_volume)};
    }
    float pitch_ratio(int32_t index = 0) {
        call(__MusIntSetPitch, c, index);
        const std::vector<Sent> s = of_type(sent(index), FilterMsgSetPitch);
        EXPECT_EQ(s.size(), 1u);
        return s.empty() ? NAN : std::bit_cast<float>(s.back().value);
    }
    float power_of_2(float x) { return recomp::call_float(rdram, &ctx, __MusIntPowerOf2, x); }

    GameAddr c = 0;
};

// {1, 0, 10, 100, 10, 50, 10}: up by 10 a tick for 10 ticks, down by 5 a
// tick to 50, and after the release (the note's end at tick 40) down from
// the release volume by a tenth of it a tick.
TEST_F(ShapingTest, EnvelopeTickByTick) {
    note_with_envelope({1, 0, 10, 100, 10, 50, 10}, 40);
    EXPECT_EQ(rdram.r32(c, channel::release_time), 40u * 256);
    for (uint32_t t = 0; t <= 55; t++) {
        SCOPED_TRACE(t);
        std::pair<uint8_t, uint8_t> expected;
        if (t < 10) expected = {1, (uint8_t)(10 * t)};
        else if (t == 10) expected = {2, 100};
        else if (t < 20) expected = {2, (uint8_t)(100 - 5 * (t - 10))};
        else if (t < 40) expected = {3, 50};
        else if (t < 50) expected = {4, (uint8_t)(50 - 5 * (t - 40))};
        else expected = {5, 0};
        EXPECT_EQ(envelope_at(t), expected);
    }
}

// Speed 2 with 10 attack steps: a step every second call; the attack ends
// after 20 ticks and the decay's step count starts from the ticks less the
// 10 attack steps taken as ticks: at tick 23 it is 6, not 1.
TEST_F(ShapingTest, SlowEnvelopeTakesTheAttackOffInTicks) {
    note_with_envelope({2, 0, 10, 100, 10, 50, 10}, 200);
    std::vector<std::pair<uint8_t, uint8_t>> by_tick;
    for (uint32_t t = 0; t <= 25; t++) by_tick.push_back(envelope_at(t));
    EXPECT_EQ(by_tick[0], (std::pair<uint8_t, uint8_t>{1, 0})); // no step yet
    EXPECT_EQ(by_tick[3], (std::pair<uint8_t, uint8_t>{1, 10}));
    EXPECT_EQ(by_tick[19], (std::pair<uint8_t, uint8_t>{1, 90}));
    EXPECT_EQ(by_tick[20], (std::pair<uint8_t, uint8_t>{1, 90}));
    EXPECT_EQ(by_tick[21], (std::pair<uint8_t, uint8_t>{2, 100}));
    EXPECT_EQ(by_tick[23], (std::pair<uint8_t, uint8_t>{2, 70}));
    EXPECT_EQ(by_tick[25], (std::pair<uint8_t, uint8_t>{2, 65}));
}

TEST_F(ShapingTest, ReleasePoints) {
    struct Case {
        uint16_t length, cutoff, end_offset;
        uint32_t release;
    };
    const Case cases[] = {
        {40, 10, 0, 10 * 256},        // 10 ticks after the start, whatever the length
        {400, 10, 0, 10 * 256},       //
        {40, 0, 10, 30 * 256},        // 10 ticks before the end
        {40, 10, 10, 10 * 256},       // the cutoff wins
        {0x7FFF, 10, 0, 0x7FFFFFFFu}, // a held note: never
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.length);
        note_with_envelope({1, 100, 1, 100, 1, 100, 4}, k.length, k.cutoff, k.end_offset);
        EXPECT_EQ(rdram.r32(c, channel::release_time), k.release);
        if (k.release == 0x7FFFFFFFu) continue;
        const uint32_t r = k.release / 256;
        EXPECT_LT(envelope_at(r - 1).first, 4);
        EXPECT_EQ(envelope_at(r), (std::pair<uint8_t, uint8_t>{4, 100}));
        EXPECT_EQ(envelope_at(r + 1), (std::pair<uint8_t, uint8_t>{4, 75}));
    }
}

// A rest in any phase below the release starts it at once; a channel with
// no envelope defined (speed 0) steps its envelope without dividing by 0.
TEST_F(ShapingTest, RestsReleaseAndSpeedZeroCountsAsOne) {
    ASSERT_NE(start_effect(6, Stream().note(3, 2).rest(3).note(5, 600).rest(10)), 0);
    const GameAddr e = ch(1);
    EXPECT_EQ(rdram.r8(e, channel::envelope_speed), 0);
    play(2); // the note, then the rest at clock 818 (and no release steps: done)
    EXPECT_GE(rdram.r8(e, channel::envelope_phase), 4);
    EXPECT_EQ(rdram.r32(e, channel::release_time), 818u);
    play(300); // the envelope of the long note reaches its steps
    EXPECT_GE(rdram.r8(e, channel::envelope_phase), 2);
    EXPECT_EQ(rdram.r8(e, channel::envelope_volume), 0);
}

// v = envelope x channel x velocity x handle >> 13 (at most 0x7FFF), then x
// master >> 15, then the stop fade; pan = handle x channel >> 7 & 0x7F.
TEST_F(ShapingTest, VolumeAndPanRows) {
    struct Row {
        const char* name;
        uint8_t envelope, channel_volume, velocity;
        int16_t handle_volume;
        uint16_t effect;
        int32_t countdown, length;
        int16_t handle_pan;
        uint8_t channel_pan;
        int16_t volume;
        uint8_t pan;
    };
    const Row rows[] = {
        {"all full", 127, 127, 127, 128, 0, -1, 1, 128, 64, (int16_t)((((127 * 127 * 127 * 128) >> 13) * 0x7FFF) >> 15),
         64},
        {"handle 256 clamps first", 127, 127, 127, 256, 0, -1, 1, 0, 64, (int16_t)((0x7FFF * 0x7FFF) >> 15), 0},
        {"effect master", 127, 127, 127, 128, 9, -1, 1, 256, 100,
         (int16_t)((((127 * 127 * 127 * 128) >> 13) * 0x2000) >> 15), 72},
        {"stop fade", 100, 100, 100, 128, 0, 3, 8, 128, 30,
         (int16_t)(3 * ((((100 * 100 * 100 * 128) >> 13) * 0x7FFF) >> 15) / 8), 30},
        {"silent", 0, 127, 127, 128, 0, -1, 1, 128, 127, 0, 127},
    };
    call(MusSetMasterVolume, 1, 0x2000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rdram.w8(c, channel::envelope_volume, r.envelope);
        rdram.w8(c, channel::channel_volume, r.channel_volume);
        rdram.w8(c, channel::velocity_volume, r.velocity);
        rdram.w16(c, channel::handle_volume, (uint16_t)r.handle_volume);
        rdram.w16(c, channel::effect_number, r.effect);
        rdram.w32(c, channel::stop_countdown, (uint32_t)r.countdown);
        rdram.w32(c, channel::stop_length, (uint32_t)r.length);
        rdram.w16(c, channel::handle_pan, (uint16_t)r.handle_pan);
        rdram.w8(c, channel::channel_pan, r.channel_pan);
        rdram.w16(c, channel::sent_volume, 0xFFFF);
        rdram.w8(c, channel::sent_pan, 0xFF);
        call(__MusIntSetVolumeAndPan, c, 0);
        EXPECT_EQ(sent(0), (std::vector<Sent>{volume(r.volume), pan(r.pan)}));
        // Again with nothing changed: nothing sent.
        call(__MusIntSetVolumeAndPan, c, 0);
        EXPECT_EQ(sent(0), std::vector<Sent>{});
    }
}

// The volume ramps over one player interval: 16666 us, 352 samples at
// 22050 Hz in steps of 16.
TEST_F(ShapingTest, VolumeRampsOverOneCall) {
    rdram.w8(c, channel::envelope_volume, 50);
    call(__MusIntSetVolumeAndPan, c, 0);
    GameAddr pv = rdram.r32(mus::voice_address(rdram, 0), synth_voice::physical_voice);
    GameAddr u = rdram.r32(rdram.r32(pv, physical_voice::update_stage), envelope_mixer::update_head);
    ASSERT_NE(u, 0u);
    EXPECT_EQ(rdram.r16(u, synth_param_update::type), FilterMsgSetVolume);
    EXPECT_EQ(rdram.s32(u, synth_param_update::ramp_samples), 352);
}

// The ratio for a note n semitones up is 2^(n/12), within what the six
// terms of the series leave out.
TEST_F(ShapingTest, PitchFollowsExp2) {
    for (int n = -24; n <= 12; n++) {
        SCOPED_TRACE(n);
        rdram.w8(c, channel::played_note, (uint8_t)(int8_t)n);
        const float ratio = pitch_ratio();
        const double x = std::fabs(n / 12.0) * std::numbers::ln2;
        double tail = std::exp(x);
        for (uint32_t k = 0; k <= 6; k++) tail -= std::pow(x, k) / std::tgamma(k + 1.0);
        const double expected = std::exp2(n / 12.0);
        EXPECT_NEAR(ratio, expected, expected * (tail + 1e-6)) << "ratio " << ratio;
    }
    // The wave's tuning, transpose, detune, wobble, bend and handle offset
    // all add to the semitones.
    rdram.w8(c, channel::played_note, 2);
    rdram.w16(c, channel::wave, 1);                   // tuning +0.5
    rdram.w8(c, channel::transpose, 1);               // +1
    rdram.wf(c, channel::detune, 0.25f);              // +0.25
    rdram.w8(c, channel::wobble_offset, (uint8_t)-1); // -1
    rdram.w8(c, channel::pitch_bend, 96);             // +(32 x 2 / 64) = +1
    rdram.wf(c, channel::freq_offset, 1.25f);
    EXPECT_NEAR(pitch_ratio(), std::exp2(5.0 / 12.0), 1e-5);
    EXPECT_EQ(rdram.rf(c, channel::last_pitch_sum), 5.0f);
    // The same sum again sends nothing.
    call(__MusIntSetPitch, c, 0);
    EXPECT_EQ(sent(0), std::vector<Sent>{});
}

TEST_F(ShapingTest, PowerOfTwoSweep) {
    EXPECT_EQ(power_of_2(0.0f), 1.0f);
    for (int k = -200; k <= 200; k++) {
        const float x = (float)k / 100.0f;
        const double a = std::fabs((double)x) * std::numbers::ln2;
        double tail = std::exp(a);
        for (uint32_t j = 0; j <= 6; j++) tail -= std::pow(a, j) / std::tgamma(j + 1.0);
        const double expected = std::exp2((double)x);
        EXPECT_NEAR(power_of_2(x), expected, expected * (tail + 1e-6)) << x;
    }
    // Negative arguments take the second set of coefficients.
    for (uint32_t k = 0; k < mus::power_of_two_terms; k++)
        rdram.w64(mus::powerOfTwoCoefficients[k + mus::power_of_two_terms].address(), 0);
    EXPECT_EQ(power_of_2(-1.5f), 1.0f);
    EXPECT_NEAR(power_of_2(1.5f), std::exp2(1.5), 1e-3);
}

// A sum above 12 semitones sends 2.0 and mutes the note until the next one,
// even when the pitch comes back into range.
TEST_F(ShapingTest, RatioAboveTwoSendsTwoAndMutes) {
    ASSERT_NE(start_effect(6, Stream().cmd(Cmd::defa, {1, 127, 1, 127, 1, 127, 1}).note(18, 6).note(5, 3).rest(20)), 0);
    const GameAddr e = ch(1);
    play();
    std::vector<Sent> first = sent(1);
    EXPECT_EQ(of_type(first, FilterMsgSetPitch), std::vector<Sent>{pitch(2.0f)});
    EXPECT_EQ(of_type(first, FilterMsgSetVolume), std::vector<Sent>{volume(0)});
    EXPECT_EQ(rdram.r8(e, channel::velocity_volume), 0);
    rdram.w8(e, channel::pitch_bend, 0); // 18 - 12 semitones: back under 2.0
    rdram.w8(e, channel::bend_range, 12);
    play();
    first = sent(1);
    EXPECT_EQ(of_type(first, FilterMsgSetPitch).size(), 1u);
    EXPECT_LT(std::bit_cast<float>(of_type(first, FilterMsgSetPitch)[0].value), 2.0f);
    EXPECT_EQ(of_type(first, FilterMsgSetVolume), std::vector<Sent>{});
    play(2); // the next note: heard again
    EXPECT_EQ(rdram.r8(e, channel::velocity_volume), 127);
    EXPECT_NE(of_type(sent(1), FilterMsgSetVolume), std::vector<Sent>{volume(0)});
}

// ignoreTranspose leaves the transpose out of one pitch computation only.
TEST_F(ShapingTest, IgnoreTransposeForOneCall) {
    rdram.w8(c, channel::played_note, 0);
    rdram.w8(c, channel::transpose, 3);
    rdram.w8(c, channel::ignore_transpose, 1);
    EXPECT_EQ(pitch_ratio(), 1.0f);
    EXPECT_EQ(rdram.r8(c, channel::ignore_transpose), 0);
    EXPECT_NEAR(pitch_ratio(), std::exp2(3.0 / 12.0), 1e-5);
}

// Glide: from the last note's pitch to this one over glideTime ticks.
TEST_F(ShapingTest, GlideMovesFromTheLastPitch) {
    rdram.w8(c, channel::played_note, 8);
    rdram.wf(c, channel::glide_from_pitch, 4.0f);
    rdram.w8(c, channel::glide_time, 4);
    for (uint16_t age : {0, 1, 2, 4, 6}) {
        rdram.w16(c, channel::note_age_ticks, age);
        rdram.wf(c, channel::note_age, (float)age);
        call(__MusIntSetPitch, c, 0);
        sent(0);
        EXPECT_EQ(rdram.rf(c, channel::note_pitch), age <= 4 ? 4.0f + (float)age : 8.0f) << age;
    }
}

// The vibrato: nothing during its delay (the last offset still applies),
// then depth x sin(2 pi (age - delay) / rate) through the game's sine.
TEST_F(ShapingTest, VibratoAfterItsDelay) {
    rdram.wf(c, channel::vibrato_offset, 0.25f);
    rdram.w8(c, channel::vibrato_delay, 4);
    rdram.w8(c, channel::vibrato_rate, 8);
    rdram.wf(c, channel::vibrato_depth, 2.0f);
    for (uint16_t age : {0, 3, 4}) {
        rdram.w16(c, channel::note_age_ticks, age);
        call(__MusIntProcessVibrato, c);
        EXPECT_EQ(rdram.rf(c, channel::vibrato_offset), 0.25f) << age;
    }
    for (uint16_t age : {5, 6, 9, 11}) {
        rdram.w16(c, channel::note_age_ticks, age);
        call(__MusIntProcessVibrato, c);
        EXPECT_NEAR(rdram.rf(c, channel::vibrato_offset), 2.0 * std::sin(2 * std::numbers::pi * (age - 4) / 8.0), 1e-5)
            << age;
    }
    rdram.w8(c, channel::vibrato_rate, 0);
    rdram.w16(c, channel::note_age_ticks, 6);
    call(__MusIntProcessVibrato, c);
    EXPECT_NEAR(rdram.rf(c, channel::vibrato_offset), 2.0 * std::sin(2 * std::numbers::pi * 7 / 8.0), 1e-5);
}

// The wobble: the offset 0 for wobbleOffTime calls, wobbleAmount for
// wobbleOnTime calls; a countdown of 0 wraps to 255.
TEST_F(ShapingTest, WobbleToggles) {
    rdram.w8(c, channel::wobble_amount, (uint8_t)-3);
    rdram.w8(c, channel::wobble_on_time, 2);
    rdram.w8(c, channel::wobble_off_time, 3);
    rdram.w8(c, channel::wobble_countdown, 3); // a note's start
    std::vector<int> offsets;
    for (int k = 0; k < 10; k++) {
        call(__MusIntProcessWobble, c);
        offsets.push_back((int8_t)rdram.r8(c, channel::wobble_offset));
    }
    EXPECT_EQ(offsets, (std::vector<int>{0, 0, -3, -3, 0, 0, 0, -3, -3, 0}));
    rdram.w8(c, channel::wobble_countdown, 0);
    call(__MusIntProcessWobble, c);
    EXPECT_EQ(rdram.r8(c, channel::wobble_countdown), 255);
    // Off (on time 0): the countdown runs out and the offset stays.
    rdram.w8(c, channel::wobble_on_time, 0);
    rdram.w8(c, channel::wobble_countdown, 1);
    call(__MusIntProcessWobble, c);
    EXPECT_EQ(rdram.r8(c, channel::wobble_countdown), 0);
    EXPECT_EQ((int8_t)rdram.r8(c, channel::wobble_offset), 0);
}

} // namespace
