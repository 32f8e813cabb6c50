// The resampler and the envelope mixer of a physical voice: the pitch step
// and its carried fraction, the frame split at the update times, the volume
// ramps and their rates (16.16 factors per 8 samples).
#include <cstdint>

#include "game/audio/synthesis.hpp"
#include "game/audio/voice_pulls.hpp"
#include "recomp/ultra_calls.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using aspmain::AudioFlagAux;
using aspmain::AudioFlagInit;
using aspmain::AudioFlagLeft;
using aspmain::AudioFlagVolume;
using recomp::call;
using recomp::get;
using recomp::set;

namespace {

using mix = envelope_mixer;

// The index is not checked here. Callers look up both x and 127 - x, so a pan or mix has to lie in
// 0 to 127 for both indices to stay non-negative.
int16_t pan_gain(uint8_t* rdram, int32_t index) { return get(rdram, panGainTable[(uint32_t)index]); }

// (gain x volume) >> 15 for a pan or mix index.
int16_t scaled_gain(uint8_t* rdram, int32_t index, int16_t volume) {
    // The product is formed in 32 bits before the shift, so two full 16-bit factors fit: a gain of
    // 16384 with a volume of 20000 gives 10000.
    return (int16_t)((pan_gain(rdram, index) * volume) >> 15);
}

// Half the volume gives a quarter of the gain: 16384 becomes 8192, and 32767 becomes 32766. The
// mixer's volume field holds this squared value, so nothing after it may square again.
int16_t squared_volume(int32_t v) { return (int16_t)((v * v) >> 15); }

} // namespace

// With the unity flag set, the samples are only moved within DMEM. Otherwise the source is asked
// for as many samples as the pitch ratio consumes for count outputs, and a resample command turns
// them into exactly count.
GAME_FUNC(0x800AD64C, alResamplePull) {
    auto [r, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    recomp::StackFrame frame(rdram, ctx, 8);
    GameAddr in = frame.addr();
    // The offset lives in game memory because the source receives its address and may change it.
    // It is therefore read again after each pull rather than taken from resampler_input.
    recomp::store_h(rdram, in, (uint16_t)resampler_input);
    if (count == 0) {
        recomp::ret(ctx, cmd);
        return;
    }
    GameAddr source = get(rdram, r, synth_filter::source);
    auto out_offset = [&] { return (uint32_t)(uint16_t)recomp::mem_h(rdram, outp) << 16; };
    if (get(rdram, r, resampler::unity_pitch) != 0) {
        cmd = pull_stage(rdram, ctx, source, in, count, time, cmd);
        // Sign extension turns an offset of 0x8000 into 0xFFFF8000. The 24-bit mask below keeps
        // those upper ones out of the command's top byte, where the operation sits.
        auto in_offset = (uint32_t)(int32_t)(int16_t)recomp::mem_h(rdram, in);
        cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpMoveDmem, 0, 0) | (in_offset & 0xFFFFFF),
                             out_offset() | ((uint32_t)(count * 2) & 0xFFFF));
        recomp::ret(ctx, cmd);
        return;
    }
    float ratio = get(rdram, r, resampler::pitch_ratio);
    // The resample command holds the step in 16 bits, where a ratio of 2.0 (65536) would wrap to
    // 0, so a ratio over the limit is replaced before it is used.
    if ((double)ratio > get(rdram, pitchLimit)) ratio = get(rdram, pitchLimitRatio);
    // Cut down to a multiple of 1/32768, the precision of the step in the command. The sample
    // count below and the step then come from the same ratio and cannot drift apart. The cut value
    // is stored and used by later pulls too.
    ratio = (float)TRUNC_W_S(ratio * 32768.0f) / 32768.0f;
    set(rdram, r, resampler::pitch_ratio, ratio);
    // The carry keeps the average rate exact. With count 6 and ratio 1.25 the first pull needs 7.5
    // samples, takes 7 and carries 0.5; the next needs 8.0, takes 8 and carries 0. That is 15
    // samples for 12 outputs.
    float need = (float)count * ratio + get(rdram, r, resampler::fraction_carry);
    int32_t in_count = TRUNC_W_S(need);
    set(rdram, r, resampler::fraction_carry, need - (float)in_count);

    cmd = pull_stage(rdram, ctx, source, in, in_count, time, cmd);
    int32_t step = TRUNC_W_S(ratio * 32768.0f);
    cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpSetBuffer, 0, recomp::mem_hu(rdram, in)),
                         out_offset() | ((uint32_t)(count * 2) & 0xFFFF));
    // first_pull serves as the command's init flag and is cleared right after, so later commands
    // continue from the filter history kept in resample_state.
    cmd = append_command(
        rdram, cmd, command_w0(aspmain::AudioOpResample, (uint8_t)get(rdram, r, resampler::first_pull), (uint16_t)step),
        physical(rdram, ctx, get(rdram, r, resampler::resample_state)));
    set(rdram, r, resampler::first_pull, 0);
    recomp::ret(ctx, cmd);
}

// Mixes one stretch of samples with steady settings into the main and aux buffers, left and right.
// It advances the input offset and the ramp position itself; moving the output offset is left to
// alEnvmixerPull.
HOST_FUNC(pullEnvelopeSubFrame) {
    auto [m, inp, outp, samples, time, cmd] =
        recomp::args<GameAddr, GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    // Nothing moves on this exit: volume_dirty stays set and segment_position stands still, so a
    // ramp begins with the first samples really mixed.
    if (get(rdram, m, mix::playing) != 1 || samples == 0) {
        recomp::ret(ctx, cmd);
        return;
    }
    cmd = pull_stage(rdram, ctx, get(rdram, m, synth_filter::source), inp, samples, time, cmd);
    uint16_t in = recomp::mem_hu(rdram, inp);
    auto out = (uint32_t)(int32_t)(int16_t)recomp::mem_h(rdram, outp);
    auto byte_count = (uint32_t)(samples * 2) & 0xFFFF;
    // Two buffer commands are needed for the five addresses. The first sets input, main left and
    // byte count, the one with AudioFlagAux sets main right and both aux buffers. Both must come
    // before the envelope mix.
    cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpSetBuffer, 0, in),
                         (dmem::main_left + out) << 16 | byte_count);
    cmd = append_command(rdram, cmd,
                         command_w0(aspmain::AudioOpSetBuffer, AudioFlagAux, (uint16_t)(dmem::main_right + out)),
                         (dmem::aux_left + out) << 16 | ((dmem::aux_right + out) & 0xFFFF));
    uint32_t state = physical(rdram, ctx, get(rdram, m, mix::mix_state));
    // Only a change of volume, pan or mix costs new rates and volume commands. Otherwise the
    // microcode carries its ramp on from mix_state.
    if (get(rdram, m, mix::volume_dirty) != 0) {
        set(rdram, m, mix::volume_dirty, 0);
        int16_t pan = get(rdram, m, mix::pan);
        int16_t volume = get(rdram, m, mix::volume);
        int32_t length = get(rdram, m, mix::segment_length);
        int16_t left_target = scaled_gain(rdram, pan, volume);
        set(rdram, m, mix::left_target, left_target);
        // The call returns the whole part of the rate and writes the fraction straight into the
        // mixer's field, so the fraction may be read from there only after the call.
        auto left_whole = (int16_t)call(rdram, ctx, computeRampRate, (double)get(rdram, m, mix::current_left),
                                        (double)left_target, length, mix::left_rate_fraction.address(m));
        set(rdram, m, mix::left_rate_whole, left_whole);
        int16_t right_target = scaled_gain(rdram, 127 - pan, volume);
        set(rdram, m, mix::right_target, right_target);
        auto right_whole = (int16_t)call(rdram, ctx, computeRampRate, (double)get(rdram, m, mix::current_right),
                                         (double)right_target, length, mix::right_rate_fraction.address(m));
        set(rdram, m, mix::right_rate_whole, right_whole);

        // Joins the parts into a 16.16 factor: whole 1 and fraction 0x8000 give 0x00018000, which
        // is 1.5.
        auto rate = [](int16_t whole, uint16_t fraction) { return (uint32_t)(uint16_t)whole << 16 | fraction; };
        // AudioFlagVolume marks a starting gain, its absence a target with its rate, and
        // AudioFlagAux the dry and wet gains.
        const std::pair<uint32_t, uint32_t> volumes[] = {
            {command_w0(aspmain::AudioOpSetVolume, AudioFlagLeft | AudioFlagVolume,
                        (uint16_t)get(rdram, m, mix::current_left)),
             0},
            {command_w0(aspmain::AudioOpSetVolume, AudioFlagVolume, (uint16_t)get(rdram, m, mix::current_right)), 0},
            {command_w0(aspmain::AudioOpSetVolume, AudioFlagLeft, (uint16_t)left_target),
             rate(left_whole, get(rdram, m, mix::left_rate_fraction))},
            {command_w0(aspmain::AudioOpSetVolume, 0, (uint16_t)right_target),
             rate(right_whole, get(rdram, m, mix::right_rate_fraction))},
            {command_w0(aspmain::AudioOpSetVolume, AudioFlagAux, (uint16_t)get(rdram, m, mix::dry_gain)),
             (uint16_t)get(rdram, m, mix::wet_gain)},
        };
        for (auto [w0, w1] : volumes) cmd = append_command(rdram, cmd, w0, w1);
        // AudioFlagInit makes the microcode start from the volumes just sent instead of the saved
        // state, so it has to follow all of them.
        cmd =
            append_command(rdram, cmd, command_w0(aspmain::AudioOpEnvelopeMix, AudioFlagAux | AudioFlagInit, 0), state);
    } else {
        cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpEnvelopeMix, AudioFlagAux, 0), state);
    }
    recomp::store_h(rdram, inp, (uint16_t)(in + samples * 2));
    set(rdram, m, mix::segment_position, get(rdram, m, mix::segment_position) + samples);
    recomp::ret(ctx, cmd);
}

namespace {

// The gains a volume, pan or mix update starts from: the ramp's estimate
// while the segment lasts, the targets once it is complete.
void settle_gains(uint8_t* rdram, recomp_context* ctx, GameAddr m) {
    int32_t position = get(rdram, m, mix::segment_position);
    // Whichever branch sets them, a 0 is stored as 1 below. Ramps multiply the gain, so one
    // starting at 0 could never rise.
    int16_t left, right;
    if (position < get(rdram, m, mix::segment_length)) {
        auto estimate = [&](auto current, auto whole, auto fraction) {
            float v = recomp::call_float(rdram, ctx, estimateRampVolume, (float)get(rdram, m, current), position,
                                         (int32_t)get(rdram, m, whole), (int32_t)get(rdram, m, fraction));
            return (int16_t)TRUNC_W_S(v);
        };
        left = estimate(mix::current_left, mix::left_rate_whole, mix::left_rate_fraction);
        right = estimate(mix::current_right, mix::right_rate_whole, mix::right_rate_fraction);
    } else {
        // These are still the old pan and volume, because the caller stores the new ones only
        // after this function returns.
        int16_t pan = get(rdram, m, mix::pan);
        int16_t volume = get(rdram, m, mix::volume);
        set(rdram, m, mix::left_target, scaled_gain(rdram, pan, volume));
        set(rdram, m, mix::right_target, scaled_gain(rdram, 127 - pan, volume));
        set(rdram, m, mix::segment_position, get(rdram, m, mix::segment_length));
        left = get(rdram, m, mix::left_target);
        right = get(rdram, m, mix::right_target);
    }
    set(rdram, m, mix::current_left, left == 0 ? (int16_t)1 : left);
    set(rdram, m, mix::current_right, right == 0 ? (int16_t)1 : right);
}

// The two gains read the same table from opposite ends, so raising fx_mix moves along it one way
// for dry and the other way for wet.
void set_fx_mix(uint8_t* rdram, GameAddr m, int32_t fx_mix) {
    set(rdram, m, mix::dry_gain, pan_gain(rdram, fx_mix));
    set(rdram, m, mix::wet_gain, pan_gain(rdram, 127 - fx_mix));
}

// The unity flag, the wave and the start, down the voice's chain.
void start_chain(uint8_t* rdram, recomp_context* ctx, GameAddr m, int16_t unity, GameAddr wave) {
    // The message can only switch unity on; the resampler's reset switches it off. A zero flag
    // therefore needs no message.
    if (unity != 0) send_message(rdram, ctx, m, FilterMsgUnityPitch, 0);
    send_message(rdram, ctx, m, FilterMsgSetWaveTable, wave);
    send_message(rdram, ctx, m, FilterMsgStart, 0);
}

} // namespace

// Cuts the pull at the time of each queued update, so that a change takes effect at its own sample
// and not at the frame's edge. Applied updates are unlinked and freed; the rest of the frame is
// mixed after the loop.
GAME_FUNC(0x800ADF6C, alEnvmixerPull) {
    auto [m, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    (void)outp;
    recomp::StackFrame frame(rdram, ctx, 8);
    GameAddr in = frame.addr(0), out = frame.addr(4);
    // Both offsets start at 0 and advance separately: the input by what was pulled, the output by
    // the time that passed.
    recomp::store_h(rdram, in, 0);
    recomp::store_h(rdram, out, 0);
    int32_t now = time;
    auto sub_frame = [&](int32_t samples) {
        cmd = (GameAddr)call(rdram, ctx, pullEnvelopeSubFrame, m, in, out, samples, now, cmd);
    };
    using update = synth_param_update;
    // Example: a pull of 184 samples at time 1000 with updates at 1050 and 1200. The first gives
    // 50 samples and leaves 134; the second lies 150 ahead, so the loop ends and the last 134 are
    // mixed.
    while (GameAddr u = get(rdram, m, mix::update_head)) {
        int32_t samples = get(rdram, u, update::time) - now;
        now = get(rdram, u, update::time);
        // The update stays at the head of the queue for a later pull. One exactly at the end of
        // the frame is still applied now, leaving 0 samples for the last sub-frame.
        if (samples > count) break;
        auto type = (int32_t)(int16_t)get(rdram, u, update::type);
        uint32_t value = get(rdram, u, update::value);
        switch (type) {
        // Here value is the address of the physical voice to give back.
        case FilterMsgFreeVoice: {
            set(rdram, value, physical_voice::delay, 0);
            call(rdram, ctx, _freePVoice, get(rdram, synthDriverPointer), value);
            break;
        }
        case FilterMsgSetVolume:
        case FilterMsgSetPan:
        case FilterMsgSetFxMix:
            // The order matters: the samples before the update are mixed with the old settings,
            // then the gains reached are settled from the old pan and volume, and only then is the
            // new value stored.
            sub_frame(samples);
            settle_gains(rdram, ctx, m);
            // Only a volume update brings a ramp length and restarts the segment; pan and mix
            // leave its position and length alone.
            if (type == FilterMsgSetPan) {
                set(rdram, m, mix::pan, (int16_t)value);
            } else if (type == FilterMsgSetVolume) {
                set(rdram, m, mix::segment_position, 0);
                set(rdram, m, mix::volume, squared_volume((int32_t)value));
                set(rdram, m, mix::segment_length, get(rdram, u, update::ramp_samples));
            } else {
                set_fx_mix(rdram, m, (int32_t)value);
            }
            set(rdram, m, mix::volume_dirty, 1);
            break;
        // No sub-frame is mixed for the time before the start, but the output offset still moves
        // past it. A start 50 samples into the frame thus puts its first sample at byte 100.
        case FilterMsgStartVoiceFull: {
            using full = start_voice_full_update;
            start_chain(rdram, ctx, m, get(rdram, u, full::unity_pitch), get(rdram, u, full::wave));
            // With an attack the gains climb from 1 to their targets over that many samples; with
            // 0 they begin at the targets.
            int32_t attack = get(rdram, u, full::attack_samples);
            int16_t volume = squared_volume(get(rdram, u, full::volume));
            int16_t pan = get(rdram, u, full::pan);
            set(rdram, m, mix::volume_dirty, 1);
            set(rdram, m, mix::segment_position, 0);
            set(rdram, m, mix::segment_length, attack);
            set(rdram, m, mix::volume, volume);
            set(rdram, m, mix::pan, pan);
            set_fx_mix(rdram, m, get(rdram, u, full::fx_mix));
            set(rdram, m, mix::current_left, attack != 0 ? (int16_t)1 : scaled_gain(rdram, pan, volume));
            set(rdram, m, mix::current_right, attack != 0 ? (int16_t)1 : scaled_gain(rdram, 127 - pan, volume));
            // value holds the pitch ratio as float bits. It goes directly to the source, as the
            // mixer would only forward it.
            if (GameAddr source = get(rdram, m, synth_filter::source))
                send_message(rdram, ctx, source, FilterMsgSetPitch, value);
            break;
        }
        case FilterMsgStartVoice:
            start_chain(rdram, ctx, m, (int16_t)get(rdram, u, update::unity_pitch), value);
            break;
        case FilterMsgStopVoice:
            // The voice sounds up to the stop time before the reset clears playing and travels
            // down the chain.
            sub_frame(samples);
            send_message(rdram, ctx, m, FilterMsgReset, 0);
            break;
        default:
            sub_frame(samples);
            send_message(rdram, ctx, m, (FilterMsg)type, value);
            break;
        }
        // Done for every applied update, even one that mixed nothing, so that later samples land
        // at their place in time.
        recomp::store_h(rdram, out, (uint16_t)(recomp::mem_hu(rdram, out) + samples * 2));
        count -= samples;
        GameAddr next = get(rdram, u, update::next);
        set(rdram, m, mix::update_head, next);
        // A tail left pointing at the freed update would make the next FilterMsgAddUpdate link
        // behind it instead of setting the head.
        if (next == 0) set(rdram, m, mix::update_tail, 0u);
        call(rdram, ctx, __freeParam, u);
    }
    sub_frame(count);
    // Keeps the position from growing on while a finished volume is held.
    if (get(rdram, m, mix::segment_position) > get(rdram, m, mix::segment_length))
        set(rdram, m, mix::segment_position, get(rdram, m, mix::segment_length));
    recomp::ret(ctx, cmd);
}

// Mended: the game shifts steps arithmetically while a higher bit is set, so
// a negative length (a mod's volume call) never ends the powering; here the
// 32 bits are walked as unsigned and no further.
HOST_FUNC(computeRampRate) {
    // Finds the factor that, applied once per 8 samples, takes the gain from start to target in
    // length samples. It takes a logarithm of target / start, spreads it over the length and
    // raises the result to a power by repeated squaring.
    auto [start, target, length, fraction_out] = recomp::args<double, double, int32_t, GameAddr>(rdram, ctx);
    if (length == 0) {
        // Without a ramp the gain should arrive at once, so the rate is the largest factor,
        // 0x7FFF.FFFF, or 0 when falling.
        bool rising = target >= start;
        recomp::store_h(rdram, fraction_out, rising ? 0xFFFF : 0);
        recomp::ret(ctx, rising ? 0x7FFF : 0);
        return;
    }
    // Both floors keep target / start positive and finite, which the split into mantissa and
    // exponent needs.
    if (target < 1.0) target = 1.0;
    if (start <= 0.0) start = 1.0;
    // A length of 1000 gives 1073741 steps. A length above 2^30 gives 0, and the rate then stays
    // 1.0.
    int32_t steps = TRUNC_W_D((1.0 / length) * 1073741824.0);
    int32_t e;
    double mant;
    {
        recomp::StackFrame frame(rdram, ctx, 8);
        mant = recomp::call_double(rdram, ctx, _frexpf, target / start, frame.addr());
        e = (int32_t)recomp::mem_w(rdram, frame.addr());
    }
    // The mantissa lies in 0.5 to below 1, so k is 8 to 15 and the table index 0 to 7. A ratio of
    // 3 is 0.75 x 2^2: k is 12, the index 4, and the exponent 2 is added to the table's value.
    int32_t k = TRUNC_W_D(mant * 16.0);
    double a = get(rdram, rampLogTable[(uint32_t)(k - 8)]) + e;
    double r = 1.0;
    if (steps != 0) {
        double b = 1.0 + a * get(rdram, rampRateConstant) / 1073741824.0;
        // Raises b to the power of steps, one bit at a time: for 5 (binary 101) r collects b and
        // b^4.
        for (auto bits = (uint32_t)steps;;) {
            if (bits & 1) r *= b;
            bits >>= 1;
            if (bits == 0) break;
            b *= b;
        }
    }
    // Three squarings turn the factor per sample into the factor per 8 samples.
    double r2 = r * r;
    double r4 = r2 * r2;
    double r8 = r4 * r4;
    auto whole = (int16_t)TRUNC_W_D(r8);
    double w = (double)(float)whole;
    recomp::store_h(rdram, fraction_out, (uint16_t)TRUNC_W_D(get(rdram, rampFractionScale) * (r8 - w)));
    recomp::ret(ctx, (int32_t)whole);
}

HOST_FUNC(estimateRampVolume) {
    auto [start, samples, whole, fraction] = recomp::args<float, int32_t, int32_t, int32_t>(rdram, ctx);
    // The ramp moves in steps of 8 samples, so 20 samples count as 2 steps: a start of 1000 at
    // rate 1.5 gives 2250. Below 8 samples the start is returned as it is.
    int32_t n = samples >> 3;
    if (n == 0) {
        recomp::ret(ctx, start);
        return;
    }
    float r = ((float)(int32_t)((uint32_t)whole << 16) + (float)fraction) * (1.0f / 65536.0f);
    float a = 1.0f;
    // The same squaring as in computeRampRate. A negative n never shifts down to 0, and the bound
    // of 32 rounds ends the loop for it.
    for (int i = 0; i < 32; i++) {
        if (n & 1) a *= r;
        n >>= 1;
        if (n == 0) break;
        r *= r;
    }
    recomp::ret(ctx, a * start);
}

// Splits x into a mantissa of 0.5 to below 1 in size, with the sign of x, and a power of two: 6
// gives 0.75 and 3. Zero gives 0 and 0. x must be finite, as halving never brings an infinity
// below 1.0.
HOST_FUNC(_frexpf) {
    auto [x, exponent_out] = recomp::args<double, GameAddr>(rdram, ctx);
    int32_t e = 0;
    double result = x;
    if (x != 0.0) {
        double a = x < 0.0 ? -x : x;
        while (a >= 1.0) {
            a *= 0.5;
            e += 1;
        }
        while (a < 0.5) {
            a *= 2.0;
            e -= 1;
        }
        result = x > 0.0 ? a : -a;
    }
    recomp::store_w(rdram, exponent_out, (uint32_t)e);
    recomp::ret(ctx, result);
}

// Multiplies x by 2^n for n from 0 to 30, the reverse of _frexpf over that range: 0.75 and 3 give
// 6.
HOST_FUNC(_ldexpf) {
    auto [x, n] = recomp::args<double, int32_t>(rdram, ctx);
    recomp::ret(ctx, x * (double)(int32_t)(1u << (n & 31)));
}
