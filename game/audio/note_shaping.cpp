// Note shaping: the envelope of each note, vibrato and wobble, and the
// pitch, volume and pan a sounding channel sends its voice when they
// change. Pitches are semitones in f32 until the power of two turns them
// into a frequency ratio.
#include <atomic>

#include "game/audio/music_library.hpp"
#include "game/audio/synthesis.hpp"
#include "game/engine/libultra.hpp"

using namespace drimzel::music;
using drimzel::audio::synthDriver;
using recomp::get;
using recomp::set;

namespace {

// The envelope's truncation of an f32 to a byte.
uint8_t envelope_byte(float v) { return (uint8_t)TRUNC_W_S(v); }

} // namespace

HOST_FUNC(__MusIntInitEnvelope) {
    auto [ch] = recomp::args<GameAddr>(rdram, ctx);
    uint32_t release;
    if (get(rdram, ch, channel::note_length) == channel::note_held) release = release_never;
    else if (uint16_t cutoff = get(rdram, ch, channel::cutoff_ticks); cutoff != 0)
        release = get(rdram, ch, channel::note_start_time) + clock_units_per_tick * cutoff;
    else
        release = get(rdram, ch, channel::next_event_time) - clock_units_per_tick * get(rdram, ch, channel::end_offset);
    set(rdram, ch, channel::release_time, release);
    set(rdram, ch, channel::envelope_phase, (uint8_t)EnvelopePhaseAttack);
    set(rdram, ch, channel::envelope_volume, get(rdram, ch, channel::envelope_initial));
    set(rdram, ch, channel::envelope_countdown, get(rdram, ch, channel::envelope_speed));
}

// Mended: a channel whose envelope was never defined since its reset has
// speed 0, by which the game divides at the envelope's first step; here the
// divisions count it as 1, as an envelope definition does.
HOST_FUNC(__MusIntProcessEnvelope) {
    auto [ch] = recomp::args<GameAddr>(rdram, ctx);
    uint8_t phase = get(rdram, ch, channel::envelope_phase);
    if (phase == EnvelopePhaseNone) return;
    uint32_t clock = get(rdram, ch, channel::clock);
    if (clock >= get(rdram, ch, channel::release_time) && phase >= EnvelopePhaseAttack &&
        phase <= EnvelopePhaseSustain) {
        phase = EnvelopePhaseRelease;
        set(rdram, ch, channel::envelope_phase, phase);
        set(rdram, ch, channel::envelope_countdown, 1);
        set(rdram, ch, channel::release_volume, get(rdram, ch, channel::envelope_volume));
    }
    auto countdown = (uint8_t)(get(rdram, ch, channel::envelope_countdown) - 1);
    if (countdown != 0) {
        set(rdram, ch, channel::envelope_countdown, countdown);
        return;
    }
    uint8_t speed = get(rdram, ch, channel::envelope_speed);
    set(rdram, ch, channel::envelope_countdown, speed);
    uint32_t divisor = speed != 0 ? speed : 1u;
    uint32_t ticks = (clock - get(rdram, ch, channel::note_start_time)) >> 8;

    // volume = scale x (to - from) x s + from, in f32.
    auto ramp = [&](recomp::Field<float> scale, uint8_t from, uint8_t to, uint32_t s) {
        float difference = (float)((int32_t)to - (int32_t)from);
        return envelope_byte(difference * get(rdram, ch, scale) * (float)s + (float)from);
    };
    auto enter = [&](EnvelopePhase next, uint8_t volume) {
        set(rdram, ch, channel::envelope_phase, (uint8_t)next);
        set(rdram, ch, channel::envelope_volume, volume);
    };
    switch (phase) {
    case EnvelopePhaseAttack: {
        uint32_t s = ticks / divisor;
        uint8_t initial = get(rdram, ch, channel::envelope_initial), peak = get(rdram, ch, channel::envelope_peak);
        if (s < get(rdram, ch, channel::attack_steps))
            set(rdram, ch, channel::envelope_volume, ramp(channel::attack_scale, initial, peak, s));
        else enter(EnvelopePhaseDecay, peak);
        break;
    }
    case EnvelopePhaseDecay: {
        // The attack's length comes off in ticks, not in steps.
        uint32_t s = (ticks - get(rdram, ch, channel::attack_steps)) / divisor;
        uint8_t peak = get(rdram, ch, channel::envelope_peak), sustain = get(rdram, ch, channel::envelope_sustain);
        if (s < get(rdram, ch, channel::decay_steps))
            set(rdram, ch, channel::envelope_volume, ramp(channel::decay_scale, peak, sustain, s));
        else enter(EnvelopePhaseSustain, sustain);
        break;
    }
    case EnvelopePhaseRelease: {
        uint32_t s = ((clock - get(rdram, ch, channel::release_time)) >> 8) / divisor;
        if (s < get(rdram, ch, channel::release_steps)) {
            float from = (float)get(rdram, ch, channel::release_volume);
            set(rdram, ch, channel::envelope_volume,
                envelope_byte(from - from * get(rdram, ch, channel::release_scale) * (float)s));
        } else {
            enter(EnvelopePhaseDone, 0);
        }
        break;
    }
    default: // sustain and done: nothing
        break;
    }
}

// After the vibrato's delay: depth x sin(ticks past the delay / rate x 2 x
// the angle scale), the game's single-precision sine.
HOST_FUNC(__MusIntProcessVibrato) {
    auto [ch] = recomp::args<GameAddr>(rdram, ctx);
    uint8_t rate = get(rdram, ch, channel::vibrato_rate);
    if (rate == 0) return;
    int32_t d = (int32_t)get(rdram, ch, channel::note_age_ticks) - (int32_t)get(rdram, ch, channel::vibrato_delay);
    if (d <= 0) return;
    float x = (float)d / (float)rate;
    auto angle = (float)((double)(x * 2.0f) * get(rdram, vibratoAngleScale));
    float sine = recomp::call_float(rdram, ctx, __sinf_recomp, angle);
    set(rdram, ch, channel::vibrato_offset, get(rdram, ch, channel::vibrato_depth) * sine);
}

// The wobble offset toggles between 0 (wobbleOffTime calls) and
// wobbleAmount (wobbleOnTime calls).
HOST_FUNC(__MusIntProcessWobble) {
    auto [ch] = recomp::args<GameAddr>(rdram, ctx);
    uint8_t countdown = get(rdram, ch, channel::wobble_countdown);
    if (countdown != 1) {
        set(rdram, ch, channel::wobble_countdown, (uint8_t)(countdown - 1));
        return;
    }
    set(rdram, ch, channel::wobble_countdown, 0);
    uint8_t on = get(rdram, ch, channel::wobble_on_time);
    if (on == 0) return;
    if (get(rdram, ch, channel::wobble_offset) != 0) {
        set(rdram, ch, channel::wobble_offset, 0);
        set(rdram, ch, channel::wobble_countdown, get(rdram, ch, channel::wobble_off_time));
    } else {
        set(rdram, ch, channel::wobble_offset, get(rdram, ch, channel::wobble_amount));
        set(rdram, ch, channel::wobble_countdown, on);
    }
}

HOST_FUNC(__MusIntSetPitch) {
    auto [ch, index] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    float p = (float)(int8_t)get(rdram, ch, channel::played_note);
    uint8_t glide = get(rdram, ch, channel::glide_time);
    if (glide != 0 && get(rdram, ch, channel::note_age_ticks) <= glide) {
        float from = get(rdram, ch, channel::glide_from_pitch);
        p = get(rdram, ch, channel::note_age) * ((p - from) / (float)glide) + from;
    }
    set(rdram, ch, channel::note_pitch, p);
    auto t =
        (float)((int32_t)get(rdram, ch, channel::transpose) * (1 - (int32_t)get(rdram, ch, channel::ignore_transpose)));
    set(rdram, ch, channel::ignore_transpose, 0);

    GameAddr tuning = get(rdram, tuningTable) + 4 * played_wave(rdram, ch);
    float s = recomp::mem_f(rdram, tuning) +
              ((((get(rdram, ch, channel::vibrato_offset) + t) + get(rdram, ch, channel::detune)) +
                (float)get(rdram, ch, channel::wobble_offset)) +
               p);
    double bend =
        ((double)get(rdram, ch, channel::pitch_bend) - 64.0) * ((double)get(rdram, ch, channel::bend_range) * 0.015625);
    float sum = get(rdram, ch, channel::freq_offset) + (float)((double)s + bend);
    if (sum == get(rdram, ch, channel::last_pitch_sum)) return;
    set(rdram, ch, channel::last_pitch_sum, sum);

    auto exponent = (float)((double)sum * get(rdram, pitchExponentScale));
    float ratio = recomp::call_float(rdram, ctx, __MusIntPowerOf2, exponent);
    if (ratio < 0.0f) ratio = 0.0f;
    if (ratio > max_pitch_ratio) {
        // Out of the voice's range: the note stays silent until the next one.
        ratio = max_pitch_ratio;
        set(rdram, ch, channel::velocity_volume, 0);
    }
    recomp::call(rdram, ctx, alSynSetPitch, synthDriver, voice_address(rdram, index), ratio);
}

// 2^x from a power series in x: 1 + c1 x + c2 x^2 + ... + c6 x^6, the powers
// formed in f32, each term and the sum in f64; a negative x takes the
// second set of coefficients and the reciprocal.
HOST_FUNC(__MusIntPowerOf2) {
    auto [x] = recomp::args<float>(rdram, ctx);
    if (x == 0.0f) {
        recomp::ret(ctx, 1.0f);
        return;
    }
    bool positive = x > 0.0f;
    float a = positive ? x : -x;
    float x2 = a * a;
    float x3 = x2 * a;
    float x4 = x2 * x2;
    float x5 = x4 * a;
    float x6 = x4 * x2;
    const float powers[power_of_two_terms] = {a, x2, x3, x4, x5, x6};
    uint32_t first = positive ? 0 : power_of_two_terms;
    double r = 1.0;
    for (uint32_t k = 0; k < power_of_two_terms; k++)
        r += get(rdram, powerOfTwoCoefficients[first + k]) * (double)powers[k];
    recomp::ret(ctx, positive ? (float)r : (float)(1.0 / r));
}

HOST_FUNC(__MusIntSetVolumeAndPan) {
    auto [ch, index] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    GameAddr voice = voice_address(rdram, index);
    uint32_t v = (uint32_t)get(rdram, ch, channel::envelope_volume) * get(rdram, ch, channel::channel_volume) *
                 get(rdram, ch, channel::velocity_volume) * (uint32_t)(int32_t)get(rdram, ch, channel::handle_volume);
    v >>= 13;
    if (v >= 0x8000) v = 0x7FFF;
    uint32_t master =
        get(rdram, ch, channel::effect_number) != 0 ? get(rdram, effectMasterVolume) : get(rdram, songMasterVolume);
    v = (v * master) >> 15;
    if (int32_t countdown = get(rdram, ch, channel::stop_countdown); countdown != channel::stop_none)
        v = recomp::div_u32((uint32_t)countdown * v, (uint32_t)get(rdram, ch, channel::stop_length));
    if (v != get(rdram, ch, channel::sent_volume)) {
        set(rdram, ch, channel::sent_volume, (uint16_t)v);
        recomp::call(rdram, ctx, alSynSetVol, synthDriver, voice, (int16_t)v,
                     recomp::div_s32(1000000, get(rdram, updateRate)));
    }
    auto pan =
        (uint8_t)(((int32_t)get(rdram, ch, channel::handle_pan) * get(rdram, ch, channel::channel_pan)) >> 7 & 0x7F);
    if (pan != get(rdram, ch, channel::sent_pan)) {
        set(rdram, ch, channel::sent_pan, pan);
        recomp::call(rdram, ctx, alSynSetPan, synthDriver, voice, pan);
    }
}
