// The sequence commands a command stream mixes with its notes, reached
// through musicCommandTable: each takes the channel and the address of its
// first argument byte and returns where the stream goes on (0 ends the
// channel). Also the envelope set-up they share with the drum entries and
// the music library's random generator.
#include <atomic>

#include "drimzel/log.hpp"
#include "game/audio/music_library.hpp"

using namespace drimzel::music;
using recomp::get;
using recomp::set;

namespace {

// The handler's two arguments.
struct Command {
    GameAddr ch, at;
};
Command command_args(uint8_t* rdram, recomp_context* ctx) {
    auto [ch, at] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    return {ch, at};
}

uint8_t byte_at(uint8_t* rdram, GameAddr at) { return recomp::mem_bu(rdram, at); }
int8_t signed_byte_at(uint8_t* rdram, GameAddr at) { return (int8_t)recomp::mem_bu(rdram, at); }
// A u16 argument, high byte first.
uint16_t u16_at(uint8_t* rdram, GameAddr at) { return (uint16_t)(byte_at(rdram, at) << 8 | byte_at(rdram, at + 1)); }

void ret_address(recomp_context* ctx, GameAddr at) { recomp::ret(ctx, at); }

// A handler that stores its one byte argument in a byte field.
void set_byte(uint8_t* rdram, recomp_context* ctx, recomp::Field<uint8_t> field) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, field, byte_at(rdram, at));
    ret_address(ctx, at + 1);
}

// A handler without arguments that stores a value in a byte field.
void set_flag(uint8_t* rdram, recomp_context* ctx, recomp::Field<uint8_t> field, uint8_t value) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, field, value);
    ret_address(ctx, at);
}

// A u16 field from a short number.
void set_short(uint8_t* rdram, recomp_context* ctx, recomp::Field<uint16_t> field) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, field, (uint16_t)read_short_number(rdram, at));
    ret_address(ctx, at);
}

// Vibrato from delay, rate and depth; the depth is depth / 50 in f64, with
// the sign given.
void set_vibrato(uint8_t* rdram, recomp_context* ctx, double sign) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::vibrato_delay, byte_at(rdram, at));
    set(rdram, ch, channel::vibrato_rate, byte_at(rdram, at + 1));
    set(rdram, ch, channel::vibrato_depth, (float)(sign * (double)byte_at(rdram, at + 2) / 50.0));
    ret_address(ctx, at + 3);
}

int32_t random(uint8_t* rdram, recomp_context* ctx, uint8_t range) {
    return recomp::call(rdram, ctx, __MusIntRandom, (int32_t)range);
}

// random(range) + base, kept to the low eight bits.
uint8_t random_byte(uint8_t* rdram, recomp_context* ctx, GameAddr at) {
    int32_t value = random(rdram, ctx, byte_at(rdram, at));
    return (uint8_t)(value + byte_at(rdram, at + 1));
}

std::atomic<bool> reported_deep_loop{false};

} // namespace

namespace drimzel::music {

void apply_envelope(uint8_t* rdram, GameAddr ch, GameAddr def) {
    using env = envelope_definition;
    auto at_least_one = [](uint8_t v) { return v == 0 ? (uint8_t)1 : v; };
    set(rdram, ch, channel::envelope_speed, at_least_one(get(rdram, def, env::speed)));
    set(rdram, ch, channel::envelope_initial, get(rdram, def, env::initial));
    set(rdram, ch, channel::envelope_peak, get(rdram, def, env::peak));
    set(rdram, ch, channel::envelope_sustain, get(rdram, def, env::sustain));
    const std::pair<recomp::Field<uint8_t>, recomp::Field<uint8_t>> steps[] = {
        {env::attack_steps, channel::attack_steps},
        {env::decay_steps, channel::decay_steps},
        {env::release_steps, channel::release_steps},
    };
    const recomp::Field<float> scales[] = {channel::attack_scale, channel::decay_scale, channel::release_scale};
    for (uint32_t k = 0; k < 3; k++) {
        uint8_t n = at_least_one(get(rdram, def, steps[k].first));
        set(rdram, ch, steps[k].second, n);
        set(rdram, ch, scales[k], (float)(1.0 / (double)n));
    }
}

} // namespace drimzel::music

GAME_FUNC(0x8009CCA0, Fstop) {
    auto [ch, at] = command_args(rdram, ctx);
    (void)at;
    set(rdram, ch, channel::volume_pointer, 0u);
    set(rdram, ch, channel::bend_pointer, 0u);
    set(rdram, ch, channel::song_header, 0u);
    set(rdram, ch, channel::effect_number, 0);
    set(rdram, ch, channel::handle, 0);
    ret_address(ctx, 0);
}

GAME_FUNC(0x8009CCC0, Fwave) { set_short(rdram, ctx, channel::wave); }
GAME_FUNC(0x8009CCFC, Fport) { set_byte(rdram, ctx, channel::glide_time); }
GAME_FUNC(0x8009CD0C, Fportoff) { set_flag(rdram, ctx, channel::glide_time, 0); }

GAME_FUNC(0x8009CD18, Fdefa) {
    auto [ch, at] = command_args(rdram, ctx);
    apply_envelope(rdram, ch, at);
    ret_address(ctx, at + envelope_definition::size);
}

// The step of a tempo: floor(floor(tempo x 24576 / 120) / updateRate), 409 at
// tempo 120 and 60 calls a second.
GAME_FUNC(0x8009CE3C, Ftempo) {
    auto [ch, at] = command_args(rdram, ctx);
    int32_t tempo = byte_at(rdram, at);
    auto step = (uint16_t)recomp::div_s32(tempo * clock_units_per_second / tempo_unity, get(rdram, updateRate));
    if (get(rdram, ch, channel::effect_number) != 0) {
        set(rdram, ch, channel::clock_step, step);
    } else {
        // Every track of the song, this one included, at this track's scale.
        GameAddr song = get(rdram, ch, channel::song_header);
        auto scaled = (uint16_t)(((int32_t)get(rdram, ch, channel::tempo_scale) * step) >> 7);
        for (int32_t i = 0; i < get(rdram, channelCount); i++) {
            GameAddr other = channel_address(rdram, i);
            if (get(rdram, other, channel::song_header) != song) continue;
            set(rdram, other, channel::base_clock_step, step);
            set(rdram, other, channel::clock_step, scaled);
        }
    }
    ret_address(ctx, at + 1);
}

GAME_FUNC(0x8009CF1C, Fendit) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::end_offset, (uint16_t)byte_at(rdram, at));
    set(rdram, ch, channel::cutoff_ticks, 0);
    ret_address(ctx, at + 1);
}

GAME_FUNC(0x8009CF30, Fcutoff) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::cutoff_ticks, u16_at(rdram, at));
    set(rdram, ch, channel::end_offset, 0);
    ret_address(ctx, at + 2);
}

GAME_FUNC(0x8009CF50, Fvibup) { set_vibrato(rdram, ctx, 1.0); }
GAME_FUNC(0x8009CFAC, Fvibdown) { set_vibrato(rdram, ctx, -1.0); }

GAME_FUNC(0x8009D00C, Fviboff) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::vibrato_offset, 0.0f);
    set(rdram, ch, channel::vibrato_rate, 0);
    ret_address(ctx, at);
}

GAME_FUNC(0x8009D020, Flength) { set_short(rdram, ctx, channel::fixed_length); }
GAME_FUNC(0x8009D064, Fignore) { set_flag(rdram, ctx, channel::ignore_fixed_length, 1); }

GAME_FUNC(0x8009D074, Ftrans) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::transpose, signed_byte_at(rdram, at));
    ret_address(ctx, at + 1);
}

GAME_FUNC(0x8009D084, Fignore_trans) { set_flag(rdram, ctx, channel::ignore_transpose, 1); }

GAME_FUNC(0x8009D094, Fdistort) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::detune, (float)((double)signed_byte_at(rdram, at) / 100.0));
    ret_address(ctx, at + 1);
}

// Mended: the game reads the envelope table through the song header
// whatever it is, so on an effect channel (header 0) it read from game
// address 0 upwards; here a channel without a song keeps its envelope.
GAME_FUNC_ALTERED(0x8009D0E0, Fenvelope) {
    auto [ch, at] = command_args(rdram, ctx);
    auto number = (uint32_t)read_short_number(rdram, at);
    if (GameAddr song = get(rdram, ch, channel::song_header); song != 0)
        apply_envelope(rdram, ch, get(rdram, song, song_header::envelope_table) + envelope_definition::size * number);
    ret_address(ctx, at);
}

GAME_FUNC(0x8009D138, Fenvoff) { set_flag(rdram, ctx, channel::envelope_off, 1); }
GAME_FUNC(0x8009D148, Fenvon) { set_flag(rdram, ctx, channel::envelope_off, 0); }
GAME_FUNC(0x8009D154, Ftroff) { set_flag(rdram, ctx, channel::retrigger_off, 1); }
GAME_FUNC(0x8009D164, Ftron) { set_flag(rdram, ctx, channel::retrigger_off, 0); }

// Mended: the game opens a loop at any depth, so a sixth nested Ffor wrote
// its entries past the five-entry loop stack, into the channel's other
// fields and the next channel; here a loop that deep is not opened (its
// count is consumed and its Fnext closes the loop around it), reported once.
GAME_FUNC_ALTERED(0x8009D170, Ffor) {
    auto [ch, at] = command_args(rdram, ctx);
    uint8_t d = get(rdram, ch, channel::loop_depth);
    if (d >= loop_depth_limit) {
        if (!reported_deep_loop.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] Ffor: a loop nested deeper than %u levels at 0x%08X is not opened "
                                  "(reported once)",
                                  (unsigned)loop_depth_limit, at - 1);
        ret_address(ctx, at + 1);
        return;
    }
    set(rdram, ch, channel::loop_repeats[d], byte_at(rdram, at));
    set(rdram, ch, channel::loop_return[d], at + 1);
    set(rdram, ch, channel::loop_volume_pointer[d], get(rdram, ch, channel::volume_pointer));
    set(rdram, ch, channel::loop_bend_pointer[d], get(rdram, ch, channel::bend_pointer));
    set(rdram, ch, channel::loop_volume[d], get(rdram, ch, channel::channel_volume));
    set(rdram, ch, channel::loop_bend[d], get(rdram, ch, channel::pitch_bend));
    set(rdram, ch, channel::loop_volume_countdown[d], get(rdram, ch, channel::volume_countdown));
    set(rdram, ch, channel::loop_bend_countdown[d], get(rdram, ch, channel::bend_countdown));
    set(rdram, ch, channel::loop_depth, (uint8_t)(d + 1));
    ret_address(ctx, at + 1);
}

// A count of 1 closes the loop; any other count but 255 goes down by one
// (0 becomes 255, for ever) and the body plays again with the volume and
// bend streams rewound.
GAME_FUNC(0x8009D1EC, Fnext) {
    auto [ch, at] = command_args(rdram, ctx);
    uint8_t depth = get(rdram, ch, channel::loop_depth);
    if (depth == 0) {
        ret_address(ctx, at);
        return;
    }
    uint32_t d = depth - 1u;
    uint8_t count = get(rdram, ch, channel::loop_repeats[d]);
    if (count == 1) {
        set(rdram, ch, channel::loop_repeats[d], 0);
        set(rdram, ch, channel::loop_depth, (uint8_t)d);
        ret_address(ctx, at);
        return;
    }
    if (count != loop_forever) set(rdram, ch, channel::loop_repeats[d], (uint8_t)(count - 1));
    set(rdram, ch, channel::volume_pointer, get(rdram, ch, channel::loop_volume_pointer[d]));
    set(rdram, ch, channel::bend_pointer, get(rdram, ch, channel::loop_bend_pointer[d]));
    set(rdram, ch, channel::channel_volume, get(rdram, ch, channel::loop_volume[d]));
    set(rdram, ch, channel::pitch_bend, get(rdram, ch, channel::loop_bend[d]));
    set(rdram, ch, channel::volume_countdown, get(rdram, ch, channel::loop_volume_countdown[d]));
    set(rdram, ch, channel::bend_countdown, get(rdram, ch, channel::loop_bend_countdown[d]));
    ret_address(ctx, get(rdram, ch, channel::loop_return[d]));
}

GAME_FUNC(0x8009D27C, Fwobble) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::wobble_amount, signed_byte_at(rdram, at));
    set(rdram, ch, channel::wobble_on_time, byte_at(rdram, at + 1));
    set(rdram, ch, channel::wobble_off_time, byte_at(rdram, at + 2));
    ret_address(ctx, at + 3);
}

GAME_FUNC(0x8009D2A0, Fwobbleoff) { set_flag(rdram, ctx, channel::wobble_on_time, 0); }
GAME_FUNC(0x8009D2AC, Fvelon) { set_flag(rdram, ctx, channel::velocity_in_stream, 1); }
GAME_FUNC(0x8009D2BC, Fveloff) { set_flag(rdram, ctx, channel::velocity_in_stream, 0); }

GAME_FUNC(0x8009D2C8, Fvelocity) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::velocity_in_stream, 0);
    set(rdram, ch, channel::default_velocity, byte_at(rdram, at));
    ret_address(ctx, at + 1);
}

GAME_FUNC(0x8009D2DC, Fpan) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::channel_pan, (uint8_t)(byte_at(rdram, at) >> 1));
    ret_address(ctx, at + 1);
}

GAME_FUNC(0x8009D2FC, Fstereo) {
    auto [ch, at] = command_args(rdram, ctx);
    (void)ch;
    ret_address(ctx, at + 2);
}

// Mended: the game reads the drum-set table through the song header
// whatever it is, so on an effect channel it read from game address 0 and
// turned what it found into a drum set; here a channel without a song keeps
// its drum set.
GAME_FUNC_ALTERED(0x8009D308, Fdrums) {
    auto [ch, at] = command_args(rdram, ctx);
    if (GameAddr song = get(rdram, ch, channel::song_header); song != 0) {
        GameAddr offsets = get(rdram, song, song_header::drum_set_table);
        set(rdram, ch, channel::drum_set, song + recomp::mem_wu(rdram, offsets + 4 * (uint32_t)byte_at(rdram, at)));
    }
    ret_address(ctx, at + 1);
}

GAME_FUNC(0x8009D330, Fdrumsoff) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::drum_set, 0u);
    ret_address(ctx, at);
}

GAME_FUNC(0x8009D33C, Fprint) {
    auto [ch, at] = command_args(rdram, ctx);
    (void)ch;
    ret_address(ctx, at);
}

// Jumps in all three streams to their starts plus the three offsets; the
// volume and bend streams are read again at the next tick.
// Mended: the game adds an offset to a stream's start even when the start
// is 0 (an effect has no volume or bend stream), so the stream then read
// from game address 0 upwards; here a stream whose start is 0 keeps its
// pointer (the command stream goes on after the arguments).
GAME_FUNC_ALTERED(0x8009D348, Fgoto) {
    auto [ch, at] = command_args(rdram, ctx);
    const uint16_t offsets[3] = {u16_at(rdram, at), u16_at(rdram, at + 2), u16_at(rdram, at + 4)};
    if (GameAddr start = get(rdram, ch, channel::volume_start); start != 0)
        set(rdram, ch, channel::volume_pointer, start + offsets[1]);
    if (GameAddr start = get(rdram, ch, channel::bend_start); start != 0)
        set(rdram, ch, channel::bend_pointer, start + offsets[2]);
    set(rdram, ch, channel::volume_countdown, 1);
    set(rdram, ch, channel::bend_countdown, 1);
    GameAddr start = get(rdram, ch, channel::command_start);
    ret_address(ctx, start != 0 ? start + offsets[0] : at + 6);
}

GAME_FUNC(0x8009D3AC, Freverb) { set_byte(rdram, ctx, channel::fx_mix); }

GAME_FUNC(0x8009D3BC, FrandNote) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::transpose, (int8_t)random_byte(rdram, ctx, at));
    ret_address(ctx, at + 2);
}

GAME_FUNC(0x8009D40C, FrandVolume) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::channel_volume, random_byte(rdram, ctx, at));
    ret_address(ctx, at + 2);
}

GAME_FUNC(0x8009D45C, FrandPan) {
    auto [ch, at] = command_args(rdram, ctx);
    set(rdram, ch, channel::channel_pan, random_byte(rdram, ctx, at));
    ret_address(ctx, at + 2);
}

GAME_FUNC(0x8009D4AC, Fvolume) { set_byte(rdram, ctx, channel::channel_volume); }

// Starts the effect with this channel's volume, pan and priority; the
// channel it gets carries this channel's handle from then on, so what stops
// or changes the starting song or effect reaches it too.
GAME_FUNC(0x8009D4BC, Fstartfx) {
    auto [ch, at] = command_args(rdram, ctx);
    int32_t number = read_short_number(rdram, at);
    int32_t started =
        recomp::call(rdram, ctx, MusStartEffect2, number, (int32_t)get(rdram, ch, channel::channel_volume),
                     (int32_t)get(rdram, ch, channel::channel_pan), 0, get(rdram, ch, channel::priority));
    if (started != 0) {
        int32_t handle = get(rdram, ch, channel::handle);
        for (int32_t i = 0; i < get(rdram, channelCount); i++) {
            GameAddr other = channel_address(rdram, i);
            if (get(rdram, other, channel::handle) == started) set(rdram, other, channel::handle, handle);
        }
    }
    ret_address(ctx, at);
}

GAME_FUNC(0x8009D598, Fbendrange) { set_byte(rdram, ctx, channel::bend_range); }

// Eight shifts of the seed, each feeding bit 27 back into bit 0, then the
// seed as a signed fraction of 2^32 times the range, truncated: about
// -range/2 .. range/2.
HOST_FUNC(__MusIntRandom) {
    auto [range] = recomp::args<int32_t>(rdram, ctx);
    uint32_t seed = get(rdram, randomSeed);
    for (int k = 0; k < 8; k++) {
        uint32_t taps = seed & 0x48000000u;
        seed <<= 1;
        if (taps == 0x48000000u || taps == 0x08000000u) seed |= 1;
    }
    set(rdram, randomSeed, seed);
    constexpr float two_to_minus_16 = 1.0f / 65536.0f;
    float value = (float)(int32_t)seed * two_to_minus_16 * two_to_minus_16 * (float)range;
    recomp::ret(ctx, TRUNC_W_S(value));
}
