// The effect unit: a circular delay memory in rdram and the delay lines run
// over it each pull. The aux buffers are mixed to mono and written at the
// write position; every line reads its input and output taps behind it,
// mixes them with its feed-forward and feedback gains, may low-pass or
// (chorus) resample its output tap, writes back and adds its output into
// aux right, which ends up in both aux buffers for the main bus.
#include <algorithm>
#include <cmath>

#include "game/audio/synthesis.hpp"
#include "recomp/ultra_calls.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using aspmain::AudioOpClearBuffer;
using aspmain::AudioOpLoadAdpcmBook;
using aspmain::AudioOpLoadBuffer;
using aspmain::AudioOpMix;
using aspmain::AudioOpMoveDmem;
using aspmain::AudioOpPoleFilter;
using aspmain::AudioOpResample;
using aspmain::AudioOpSaveBuffer;
using aspmain::AudioOpSetBuffer;
using recomp::call;
using recomp::get;
using recomp::set;

namespace {

// Mix gains of the mono mix: left x (1 - 9597/32768) + right x 23170/32768,
// about 0.707 x (left + right).
constexpr int16_t mono_left_trim = (int16_t)0xDA83;
constexpr int16_t mono_right_gain = 0x5A82;

uint32_t pair(uint16_t high, uint16_t low) { return ((uint32_t)high << 16) | low; }

GameAddr emit(uint8_t* rdram, GameAddr cmd, aspmain::AudioOp op, uint16_t field, uint32_t w1) {
    return append_command(rdram, cmd, command_w0(op, 0, field), w1);
}
GameAddr mix(uint8_t* rdram, GameAddr cmd, int16_t gain, uint16_t from, uint16_t to) {
    return emit(rdram, cmd, AudioOpMix, (uint16_t)gain, pair(from, to));
}

GameAddr line_address(uint8_t* rdram, GameAddr fx, uint32_t d) {
    return get(rdram, fx, fx_unit::delay_lines) + delay_line::size * d;
}

// A position of the memory wrapped once from below (and back inside from
// above), the memory's end and the end of a block of count samples from it.
struct Span {
    GameAddr pos, end, after;
};
Span span(uint8_t* rdram, GameAddr fx, GameAddr pos, int32_t count) {
    GameAddr base = get(rdram, fx, fx_unit::delay_base);
    uint32_t bytes = 2 * get(rdram, fx, fx_unit::delay_length);
    if (pos < base) pos += bytes;
    // Mended: the game takes a position past the end as it is (a chorus tap
    // whose drift outran its output tap), and its counts wrapped there too;
    // here it is taken back inside.
    while (bytes != 0 && pos > base + bytes) pos -= bytes;
    return {pos, base + bytes, pos + 2 * (uint32_t)count};
}

// Mended: the game splits a block that crosses the memory's end into two
// pieces only, so a memory shorter than the block (a list a mod supplies)
// made the second piece longer than the memory and the counts wrapped,
// which stopped the microcode. Here the pieces go round the memory as often
// as the block needs: the piece up to the end, then from the base. Calls
// piece(position, offset in the block, bytes); true when the block took
// more than its one piece (or an empty memory held none of it).
template <typename Piece>
bool around_memory(uint8_t* rdram, GameAddr fx, const Span& s, Piece piece) {
    const GameAddr base = get(rdram, fx, fx_unit::delay_base);
    const uint32_t total = s.after - s.pos;
    uint32_t done = 0;
    bool split = false;
    for (GameAddr pos = s.pos;; pos = base) {
        const uint32_t n = std::min(total - done, s.end - pos);
        piece(pos, done, n);
        split = split || n != total;
        done += n;
        if (done >= total || s.end == base) return split;
    }
}

// The step of a chorus's phase per sample for a rate in Hz, in the
// precision the game computes it in.
float modulation_step(int32_t rate, int32_t per_mille) {
    float hz = (float)per_mille / 1000.0f;
    return (float)(((double)hz * 2.0) / (double)rate);
}
float modulation_depth(int32_t depth, double scale, uint32_t input_offset, uint32_t output_offset) {
    return (float)(((double)(float)depth / scale) * (double)(uint32_t)(output_offset - input_offset));
}

uint32_t limit_tap(uint32_t offset, uint32_t length) { return offset < length ? offset : length; }

GameAddr parameter_list(uint8_t* rdram, GameAddr config) {
    switch (get(rdram, config, synth_config::effect_type)) {
    case 1:
        return fx_params::type1;
    case 2:
        return fx_params::type2;
    case 3:
        return fx_params::type3;
    case 4:
        return fx_params::type4;
    case 5:
        return fx_params::type5;
    case fx_params::custom_type:
        return get(rdram, config, synth_config::custom_effects);
    default:
        return fx_params::fallback;
    }
}

} // namespace

// Mended: the game zeroes the delay memory with a 16-bit counter, so a
// length of 65536 samples or more never finished; here the counter is 32-bit.
// The game also takes tap offsets as the list gives them, so a tap longer
// than the memory read and wrote before it; here they are limited to
// delayLength.
HOST_FUNC(alFxNew) {
    auto [fx, config, heap] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    call(rdram, ctx, alFilterNew, fx, vram::alFxPull, vram::alFxParam, FilterKindEffect);
    set(rdram, fx, synth_filter::pull_function, vram::alFxPull);
    set(rdram, fx, fx_unit::param_handler, vram::alFxParamHdl);

    GameAddr list = parameter_list(rdram, config);
    uint16_t j = 0;
    auto next = [&]() { return recomp::mem_w(rdram, list + 4u * j++); };
    auto count = (uint8_t)next();
    auto length = (uint32_t)next();
    set(rdram, fx, fx_unit::delay_line_count, count);
    set(rdram, fx, fx_unit::delay_length, length);
    GameAddr lines = build_alloc(rdram, ctx, heap, count, delay_line::size, "effect's delay lines");
    set(rdram, fx, fx_unit::delay_lines, lines);
    GameAddr base = build_alloc(rdram, ctx, heap, (int32_t)length, 2, "effect's delay memory");
    set(rdram, fx, fx_unit::delay_base, base);
    set(rdram, fx, fx_unit::delay_input, base);
    for (uint32_t i = 0; i < length; i++) recomp::store_h(rdram, base + 2 * i, 0);

    int32_t rate = get(rdram, config, synth_config::output_rate);
    for (uint16_t i = 0; i < count; i++) {
        GameAddr d = lines + delay_line::size * i;
        uint32_t in = limit_tap((uint32_t)next(), length);
        uint32_t out = limit_tap((uint32_t)next(), length);
        set(rdram, d, delay_line::input_offset, in);
        set(rdram, d, delay_line::output_offset, out);
        set(rdram, d, delay_line::feedback_gain, (int16_t)next());
        set(rdram, d, delay_line::feed_forward_gain, (int16_t)next());
        set(rdram, d, delay_line::output_gain, (int16_t)next());
        int32_t chorus_rate = next();
        if (chorus_rate != 0) {
            set(rdram, d, delay_line::modulation_step, modulation_step(rate, chorus_rate));
            set(rdram, d, delay_line::modulation_depth,
                modulation_depth(next(), get(rdram, fxChorusDepthScale), in, out));
            set(rdram, d, delay_line::modulation_phase, 1.0f);
            set(rdram, d, delay_line::modulation_offset, 0);
            GameAddr rs = build_alloc(rdram, ctx, heap, 1, resampler::size, "chorus resampler");
            set(rdram, d, delay_line::modulation_resampler, rs);
            set(rdram, rs, resampler::resample_state,
                build_alloc(rdram, ctx, heap, 1, resampler::state_bytes, "chorus resampler state"));
            set(rdram, rs, resampler::fraction_carry, 0.0f);
            set(rdram, rs, resampler::first_pull, 1);
        } else {
            set(rdram, d, delay_line::modulation_resampler, 0u);
            j++;
        }
        int32_t cutoff = next();
        if (cutoff != 0) {
            GameAddr lp = build_alloc(rdram, ctx, heap, 1, low_pass_filter::size, "effect's low-pass filter");
            set(rdram, d, delay_line::low_pass, lp);
            set(rdram, lp, low_pass_filter::pole_state,
                build_alloc(rdram, ctx, heap, 1, low_pass_filter::pole_state_bytes, "low-pass state"));
            set(rdram, lp, low_pass_filter::cutoff, (int16_t)cutoff);
            call(rdram, ctx, init_lpfilter, lp);
        } else {
            set(rdram, d, delay_line::low_pass, 0u);
        }
    }
}

HOST_FUNC(init_lpfilter) {
    auto [lp] = recomp::args<GameAddr>(rdram, ctx);
    auto c = (int16_t)(get(rdram, lp, low_pass_filter::cutoff) >> 1);
    set(rdram, lp, low_pass_filter::input_gain, (int16_t)(16384 - c));
    set(rdram, lp, low_pass_filter::first_pull, 1);
    for (uint32_t i = 0; i < 8; i++) set(rdram, lp, low_pass_filter::coefficients[i], 0);
    set(rdram, lp, low_pass_filter::coefficients[8], c);
    double f = c / 16384.0;
    double v = f;
    for (uint32_t i = 9; i < 16; i++) {
        v *= f;
        set(rdram, lp, low_pass_filter::coefficients[i], (int16_t)TRUNC_W_D(v * 16384.0));
    }
}

HOST_FUNC(_saveBuffer) {
    auto [fx, at, buf, count, cmd] = recomp::args<GameAddr, GameAddr, uint16_t, int32_t, GameAddr>(rdram, ctx);
    const Span s = span(rdram, fx, at, count);
    const bool split = around_memory(rdram, fx, s, [&](GameAddr pos, uint32_t offset, uint32_t n) {
        cmd = emit(rdram, cmd, AudioOpSetBuffer, 0, pair((uint16_t)(buf + offset), (uint16_t)(n & 0xFFFE)));
        cmd = emit(rdram, cmd, AudioOpSaveBuffer, 0, physical(rdram, ctx, pos));
    });
    if (split) cmd = emit(rdram, cmd, AudioOpSetBuffer, 0, (uint16_t)(count * 2));
    recomp::ret(ctx, cmd);
}

HOST_FUNC(_loadBuffer) {
    auto [fx, at, buf, count, cmd] = recomp::args<GameAddr, GameAddr, uint16_t, int32_t, GameAddr>(rdram, ctx);
    const Span s = span(rdram, fx, at, count);
    around_memory(rdram, fx, s, [&](GameAddr pos, uint32_t offset, uint32_t n) {
        cmd = emit(rdram, cmd, AudioOpSetBuffer, (uint16_t)(buf + offset), n & 0xFFFE);
        cmd = emit(rdram, cmd, AudioOpLoadBuffer, 0, physical(rdram, ctx, pos));
    });
    cmd = emit(rdram, cmd, AudioOpSetBuffer, 0, (uint16_t)(count * 2));
    recomp::ret(ctx, cmd);
}

HOST_FUNC(_doModFunc) {
    auto [d, count] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    float phase =
        get(rdram, d, delay_line::modulation_phase) + get(rdram, d, delay_line::modulation_step) * (float)count;
    if (phase > 2.0f) phase = (float)(phase - 4.0);
    set(rdram, d, delay_line::modulation_phase, phase);
    auto v = (float)(std::fabs(phase) - 1.0);
    recomp::ret(ctx, get(rdram, d, delay_line::modulation_depth) * v);
}

// Mended: the game divides the modulation by the line's length, so a chorus
// line whose output tap is its input tap divided by zero; here such a line
// gets no modulation.
HOST_FUNC(_loadOutputBuffer) {
    auto [fx, d, buf, count, cmd] = recomp::args<GameAddr, GameAddr, uint16_t, int32_t, GameAddr>(rdram, ctx);
    GameAddr input = get(rdram, fx, fx_unit::delay_input);
    uint32_t out = get(rdram, d, delay_line::output_offset);
    GameAddr rs = get(rdram, d, delay_line::modulation_resampler);
    if (rs == 0) {
        recomp::ret(ctx, (GameAddr)call(rdram, ctx, _loadBuffer, fx, input - 2 * out, buf, count, cmd));
        return;
    }
    auto length = (int32_t)(out - get(rdram, d, delay_line::input_offset));
    float m = 0.0f;
    float offset = recomp::call_float(rdram, ctx, _doModFunc, d, count);
    if (length != 0) {
        m = offset / (float)length;
        m = (float)TRUNC_W_D(m * 32768.0) / 32768.0f;
    }
    auto ratio = (float)(1.0 - (double)m);
    float need = get(rdram, rs, resampler::fraction_carry) + ratio * (float)count;
    int32_t n = TRUNC_W_S(need);
    set(rdram, rs, resampler::fraction_carry, need - (float)n);
    GameAddr tap = input - 2 * (out - (uint32_t)get(rdram, d, delay_line::modulation_offset));
    uint32_t k = (tap & 7) >> 1;
    cmd = (GameAddr)call(rdram, ctx, _loadBuffer, fx, tap - 2 * k, dmem::effect_scratch_c, n + (int32_t)k, cmd);
    int32_t step = TRUNC_W_D(ratio * 32768.0);
    cmd = emit(rdram, cmd, AudioOpSetBuffer, (uint16_t)(dmem::effect_scratch_c + 2 * k),
               pair(buf, (uint16_t)(count * 2)));
    cmd = append_command(rdram, cmd,
                         command_w0(AudioOpResample, (uint8_t)get(rdram, rs, resampler::first_pull), (uint16_t)step),
                         physical(rdram, ctx, get(rdram, rs, resampler::resample_state)));
    set(rdram, rs, resampler::first_pull, 0);
    set(rdram, d, delay_line::modulation_offset, get(rdram, d, delay_line::modulation_offset) + n - count);
    recomp::ret(ctx, cmd);
}

HOST_FUNC(_filterBuffer) {
    auto [lp, buf, count, cmd] = recomp::args<GameAddr, uint16_t, int32_t, GameAddr>(rdram, ctx);
    cmd = emit(rdram, cmd, AudioOpSetBuffer, buf, pair(buf, (uint16_t)(count * 2)));
    cmd = emit(rdram, cmd, AudioOpLoadAdpcmBook, (uint16_t)low_pass_filter::coefficient_bytes,
               physical(rdram, ctx, lp + low_pass_filter::coefficients[0].offset()));
    cmd = append_command(rdram, cmd,
                         command_w0(AudioOpPoleFilter, (uint8_t)get(rdram, lp, low_pass_filter::first_pull),
                                    (uint16_t)get(rdram, lp, low_pass_filter::input_gain)),
                         physical(rdram, ctx, get(rdram, lp, low_pass_filter::pole_state)));
    set(rdram, lp, low_pass_filter::first_pull, 0);
    recomp::ret(ctx, cmd);
}

GAME_FUNC_ALTERED(0x800B087C, alFxPull) {
    auto [fx, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    cmd = pull_stage(rdram, ctx, get(rdram, fx, synth_filter::source), outp, count, time, cmd);
    cmd = emit(rdram, cmd, AudioOpSetBuffer, 0, (uint16_t)(count * 2));
    cmd = mix(rdram, cmd, mono_left_trim, dmem::aux_left, dmem::aux_left);
    cmd = mix(rdram, cmd, mono_right_gain, dmem::aux_right, dmem::aux_left);
    GameAddr input = get(rdram, fx, fx_unit::delay_input);
    cmd = (GameAddr)call(rdram, ctx, _saveBuffer, fx, input, dmem::aux_left, count, cmd);
    cmd = emit(rdram, cmd, AudioOpClearBuffer, dmem::aux_right, (uint16_t)(count * 2));

    uint16_t a = dmem::effect_scratch_a, b = dmem::effect_scratch_b;
    GameAddr previous = 0;
    for (uint32_t i = 0; i < get(rdram, fx, fx_unit::delay_line_count); i++) {
        GameAddr d = line_address(rdram, fx, i);
        GameAddr in_pos = input - 2 * get(rdram, d, delay_line::input_offset);
        GameAddr out_pos = input - 2 * get(rdram, d, delay_line::output_offset);
        GameAddr rs = get(rdram, d, delay_line::modulation_resampler);
        GameAddr lp = get(rdram, d, delay_line::low_pass);
        if (in_pos == previous) std::swap(a, b);
        else cmd = (GameAddr)call(rdram, ctx, _loadBuffer, fx, in_pos, a, count, cmd);
        cmd = (GameAddr)call(rdram, ctx, _loadOutputBuffer, fx, d, b, count, cmd);
        if (int16_t ff = get(rdram, d, delay_line::feed_forward_gain); ff != 0) {
            cmd = mix(rdram, cmd, ff, a, b);
            if (rs == 0 && lp == 0) cmd = (GameAddr)call(rdram, ctx, _saveBuffer, fx, out_pos, b, count, cmd);
        }
        if (int16_t fb = get(rdram, d, delay_line::feedback_gain); fb != 0) {
            cmd = mix(rdram, cmd, fb, b, a);
            cmd = (GameAddr)call(rdram, ctx, _saveBuffer, fx, in_pos, a, count, cmd);
        }
        if (lp != 0) cmd = (GameAddr)call(rdram, ctx, _filterBuffer, lp, b, count, cmd);
        if (rs == 0) cmd = (GameAddr)call(rdram, ctx, _saveBuffer, fx, out_pos, b, count, cmd);
        if (int16_t gain = get(rdram, d, delay_line::output_gain); gain != 0)
            cmd = mix(rdram, cmd, gain, b, dmem::aux_right);
        previous = out_pos;
    }

    // Mended: the game wraps the write position once, which leaves it past
    // the end when the pull is longer than the memory; here it wraps until
    // it is inside.
    input += 2 * (uint32_t)count;
    uint32_t bytes = 2 * get(rdram, fx, fx_unit::delay_length);
    const GameAddr end = get(rdram, fx, fx_unit::delay_base) + bytes;
    while (bytes != 0 && input > end) input -= bytes;
    set(rdram, fx, fx_unit::delay_input, input);
    cmd = emit(rdram, cmd, AudioOpMoveDmem, dmem::aux_right, pair(dmem::aux_left, (uint16_t)(count * 2)));
    recomp::ret(ctx, cmd);
}

// Mended: the game takes any parameter number, so a number below 2 or one
// past the unit's lines wrote outside its delay_line array, and a tap offset
// longer than the memory; here such numbers are ignored and taps limited to
// delayLength.
GAME_FUNC_ALTERED(0x800B0608, alFxParamHdl) {
    auto [fx, number, value_at] = recomp::args<GameAddr, int32_t, GameAddr>(rdram, ctx);
    recomp::ret(ctx, 0);
    if (number < 2) return;
    int32_t p = (number - 2) & 7;
    int32_t s = (number - 2) / 8;
    if (s >= get(rdram, fx, fx_unit::delay_line_count)) return;
    int32_t v = recomp::mem_w(rdram, value_at);
    GameAddr d = line_address(rdram, fx, (uint32_t)s);
    uint32_t length = get(rdram, fx, fx_unit::delay_length);
    switch (p) {
    case 0:
        set(rdram, d, delay_line::input_offset, limit_tap((uint32_t)v & ~7u, length));
        break;
    case 1:
        set(rdram, d, delay_line::output_offset, limit_tap((uint32_t)v & ~7u, length));
        break;
    case 2:
        set(rdram, d, delay_line::feedback_gain, (int16_t)v);
        break;
    case 3:
        set(rdram, d, delay_line::feed_forward_gain, (int16_t)v);
        break;
    case 4:
        set(rdram, d, delay_line::output_gain, (int16_t)v);
        break;
    case 5:
        set(rdram, d, delay_line::modulation_step,
            modulation_step(get(rdram, get(rdram, synthDriverPointer), synth_driver::output_rate), v));
        break;
    case 6:
        set(rdram, d, delay_line::modulation_depth,
            modulation_depth(v, get(rdram, fxParamChorusDepthScale), get(rdram, d, delay_line::input_offset),
                             get(rdram, d, delay_line::output_offset)));
        break;
    default:
        if (GameAddr lp = get(rdram, d, delay_line::low_pass); lp != 0) {
            set(rdram, lp, low_pass_filter::cutoff, (int16_t)v);
            call(rdram, ctx, init_lpfilter, lp);
        }
        break;
    }
}

HOST_FUNC(alSynAllocFX) {
    auto [driver, index, config, heap] = recomp::args<GameAddr, int16_t, GameAddr, GameAddr>(rdram, ctx);
    GameAddr bus = get(rdram, driver, synth_driver::aux_buses) + aux_mix_bus::size * (uint32_t)(int32_t)index;
    GameAddr fx = bus + aux_mix_bus::fx_unit;
    call(rdram, ctx, alFxNew, fx, config, heap);
    call(rdram, ctx, alFxParam, fx, FilterMsgSetSource, bus);
    call(rdram, ctx, alMainBusParam, get(rdram, driver, synth_driver::main_bus), FilterMsgAddSource, fx);
    recomp::ret(ctx, fx);
}
