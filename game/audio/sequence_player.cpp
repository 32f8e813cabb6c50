// The music library's player, called by the synthesis driver once per
// video frame on the audio thread: it advances every playing channel's
// clock, reads its command stream up to the current time (notes start the
// channel's voice, commands change the channel), reads its volume and bend
// streams, runs a stop fade and shapes the sounding voice.
#include <atomic>

#include "drimzel/log.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/synthesis.hpp"

using namespace drimzel::music;
using drimzel::audio::synthDriver;
using recomp::get;
using recomp::set;

namespace {

std::atomic<bool> reported_bad_command{false};

void stop_voice(uint8_t* rdram, recomp_context* ctx, GameAddr ch, int32_t index) {
    if (get(rdram, ch, channel::voice_active) == 0) return;
    set(rdram, ch, channel::voice_active, 0);
    recomp::call(rdram, ctx, alSynStopVoice, synthDriver, voice_address(rdram, index));
}

// The end of a channel: free, and its voice stopped.
void end_channel(uint8_t* rdram, recomp_context* ctx, GameAddr ch, int32_t index) {
    set(rdram, ch, channel::command_pointer, 0u);
    stop_voice(rdram, ctx, ch, index);
}

// Runs the command at at (a byte of 0x80 or more) through musicCommandTable
// and returns where the stream goes on, 0 to end the channel.
// Mended: the game indexes the table with any command byte, so a byte above
// 0xA8 called a word read from past the table's 41 entries; here such a
// byte ends the channel as Fstop does, reported once.
GameAddr run_command(uint8_t* rdram, recomp_context* ctx, GameAddr ch, GameAddr at) {
    uint8_t command = recomp::mem_bu(rdram, at);
    if (command > last_command_byte) {
        if (!reported_bad_command.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] __MusIntGetNewNote: command byte 0x%02X at 0x%08X has no handler; the "
                                  "channel ends (reported once)",
                                  command, at);
        return (GameAddr)recomp::call(rdram, ctx, Fstop, ch, at + 1);
    }
    GameAddr handler = recomp::mem_wu(rdram, musicCommandTable + 4u * (uint32_t)(command - first_command_byte));
    return (GameAddr)recomp::call_address(rdram, ctx, handler, ch, at + 1);
}

// A volume or bend stream read up to the channel's clock: one value a tick,
// a value with a count holding for count + 2 ticks.
struct Stream {
    recomp::Field<uint32_t> stream_clock, pointer;
    recomp::Field<uint16_t> countdown;
    recomp::Field<uint8_t> value;
};
void read_stream(uint8_t* rdram, GameAddr ch, const Stream& s) {
    uint32_t clock = get(rdram, ch, channel::clock);
    while (get(rdram, ch, s.stream_clock) < clock) {
        set(rdram, ch, s.stream_clock, get(rdram, ch, s.stream_clock) + clock_units_per_tick);
        auto left = (uint16_t)(get(rdram, ch, s.countdown) - 1);
        set(rdram, ch, s.countdown, left);
        if (left != 0) continue;
        GameAddr at = get(rdram, ch, s.pointer);
        uint8_t v = recomp::mem_bu(rdram, at++);
        set(rdram, ch, s.value, (uint8_t)(v & 0x7F));
        uint16_t ticks = 1;
        if (v >= 0x80) ticks = (uint16_t)(read_short_number(rdram, at) + 2);
        set(rdram, ch, s.countdown, ticks);
        set(rdram, ch, s.pointer, at);
    }
}

} // namespace

HOST_FUNC(__MusIntProcessContinuousVolume) {
    auto [ch] = recomp::args<GameAddr>(rdram, ctx);
    read_stream(rdram, ch,
                {channel::volume_clock, channel::volume_pointer, channel::volume_countdown, channel::channel_volume});
}

HOST_FUNC(__MusIntProcessContinuousPitchBend) {
    auto [ch] = recomp::args<GameAddr>(rdram, ctx);
    read_stream(rdram, ch, {channel::bend_clock, channel::bend_pointer, channel::bend_countdown, channel::pitch_bend});
}

// Reads the command stream through the next note event: the commands before
// it, then a rest (which releases the sounding note) or a note (which starts
// the voice, the envelope, and sends pitch, volume, pan and effect send).
HOST_FUNC(__MusIntGetNewNote) {
    auto [ch, index] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    GameAddr at = get(rdram, ch, channel::command_pointer);
    if (at == 0) {
        end_channel(rdram, ctx, ch, index);
        return;
    }
    while (recomp::mem_bu(rdram, at) >= first_command_byte) {
        at = run_command(rdram, ctx, ch, at);
        if (at == 0) {
            end_channel(rdram, ctx, ch, index);
            return;
        }
    }

    set(rdram, ch, channel::glide_from_pitch, get(rdram, ch, channel::note_pitch));
    uint8_t note = recomp::mem_bu(rdram, at++);
    set(rdram, ch, channel::note, note);
    uint8_t velocity = get(rdram, ch, channel::default_velocity);
    if (get(rdram, ch, channel::velocity_in_stream) != 0) velocity = recomp::mem_bu(rdram, at++);
    set(rdram, ch, channel::velocity_volume, recomp::mem_bu(rdram, velocityVolumeTable + velocity));

    uint16_t fixed = get(rdram, ch, channel::fixed_length);
    if (fixed != 0) set(rdram, ch, channel::note_length, fixed);
    if (get(rdram, ch, channel::ignore_fixed_length) != 0 || fixed == 0) {
        set(rdram, ch, channel::ignore_fixed_length, 0);
        set(rdram, ch, channel::note_length, (uint16_t)read_short_number(rdram, at));
    }
    uint16_t length = get(rdram, ch, channel::note_length);
    set(rdram, ch, channel::note_length_float, (float)length);
    set(rdram, ch, channel::command_pointer, at);

    uint32_t start = get(rdram, ch, channel::next_event_time);
    set(rdram, ch, channel::note_start_time, start);
    set(rdram, ch, channel::next_event_time, start + clock_units_per_tick * length);
    set(rdram, ch, channel::note_age_ticks, 0);
    set(rdram, ch, channel::note_age, 0.0f);
    set(rdram, ch, channel::wobble_offset, 0);
    set(rdram, ch, channel::wobble_countdown, get(rdram, ch, channel::wobble_off_time));

    // Mended: without a sample bank (its slot was empty at the set-up) the
    // game read the wave pointers at address 0; here every note rests.
    if (note == rest_note || get(rdram, wavePointers) == 0) {
        if (get(rdram, ch, channel::envelope_phase) < EnvelopePhaseRelease) {
            set(rdram, ch, channel::release_time, get(rdram, ch, channel::clock));
            set(rdram, ch, channel::envelope_phase, (uint8_t)EnvelopePhaseRelease);
            set(rdram, ch, channel::envelope_countdown, 1);
            set(rdram, ch, channel::release_volume, get(rdram, ch, channel::envelope_volume));
        }
        return;
    }

    if (GameAddr drums = get(rdram, ch, channel::drum_set); drums != 0) {
        GameAddr entry = drums + drum_entry::size * (uint32_t)((int32_t)note - drum_first_note);
        set(rdram, ch, channel::wave, (uint16_t)get(rdram, entry, drum_entry::wave));
        set(rdram, ch, channel::channel_pan, (uint8_t)(get(rdram, entry, drum_entry::pan) >> 1));
        GameAddr envelopes = get(rdram, get(rdram, ch, channel::song_header), song_header::envelope_table);
        apply_envelope(rdram, ch, envelopes + envelope_definition::size * get(rdram, entry, drum_entry::envelope));
        set(rdram, ch, channel::note, get(rdram, entry, drum_entry::note));
    }
    uint32_t w = played_wave(rdram, ch);
    GameAddr voice = voice_address(rdram, index);
    if (get(rdram, ch, channel::retrigger_off) == 0) {
        stop_voice(rdram, ctx, ch, index);
        set(rdram, ch, channel::voice_active, 1);
        set(rdram, ch, channel::sent_volume, 0xFFFF);
        set(rdram, ch, channel::sent_pan, 0xFF);
        recomp::call(rdram, ctx, alSynStartVoice, synthDriver, voice,
                     recomp::mem_wu(rdram, get(rdram, wavePointers) + 4 * w));
    }
    int32_t offset = recomp::mem_bu(rdram, get(rdram, noteOffsetTable) + w);
    set(rdram, ch, channel::played_note, (uint8_t)(get(rdram, ch, channel::note) + offset + played_note_bias));
    if (get(rdram, ch, channel::envelope_off) == 0) recomp::call(rdram, ctx, __MusIntInitEnvelope, ch);
    recomp::call(rdram, ctx, __MusIntSetPitch, ch, index);
    recomp::call(rdram, ctx, __MusIntSetVolumeAndPan, ch, index);
    uint8_t mix = get(rdram, ch, channel::fx_mix);
    if (mix != get(rdram, ch, channel::sent_fx_mix)) {
        set(rdram, ch, channel::sent_fx_mix, mix);
        recomp::call(rdram, ctx, alSynSetFXMix, synthDriver, voice, mix);
    }
}

GAME_FUNC(0x8009E0D4, __MusIntMain) {
    for (int32_t i = 0; i < get(rdram, channelCount); i++) {
        GameAddr ch = channel_address(rdram, i);
        if (get(rdram, ch, channel::command_pointer) == 0) continue;
        uint32_t clock = get(rdram, ch, channel::clock) + get(rdram, ch, channel::clock_step);
        set(rdram, ch, channel::clock, clock);
        if (get(rdram, ch, channel::note_length) != channel::note_held) {
            while (get(rdram, ch, channel::next_event_time) < clock && get(rdram, ch, channel::command_pointer) != 0)
                recomp::call(rdram, ctx, __MusIntGetNewNote, ch, i);
        }
        if (get(rdram, ch, channel::command_pointer) == 0) continue;

        if (get(rdram, ch, channel::volume_pointer) != 0) recomp::call(rdram, ctx, __MusIntProcessContinuousVolume, ch);
        if (get(rdram, ch, channel::bend_pointer) != 0)
            recomp::call(rdram, ctx, __MusIntProcessContinuousPitchBend, ch);

        if (int32_t countdown = get(rdram, ch, channel::stop_countdown); countdown != channel::stop_none) {
            set(rdram, ch, channel::stop_countdown, countdown - 1);
            if (countdown - 1 == channel::stop_none) {
                set(rdram, ch, channel::command_pointer,
                    (GameAddr)recomp::call(rdram, ctx, Fstop, ch, get(rdram, ch, channel::command_pointer)));
                stop_voice(rdram, ctx, ch, i);
            }
        }
        if (get(rdram, ch, channel::voice_active) != 0) {
            recomp::call(rdram, ctx, __MusIntProcessEnvelope, ch);
            recomp::call(rdram, ctx, __MusIntProcessVibrato, ch);
            recomp::call(rdram, ctx, __MusIntProcessWobble, ch);
            recomp::call(rdram, ctx, __MusIntSetPitch, ch, i);
            recomp::call(rdram, ctx, __MusIntSetVolumeAndPan, ch, i);
        }
        auto age = (uint16_t)((get(rdram, ch, channel::clock) - get(rdram, ch, channel::note_start_time)) >> 8);
        set(rdram, ch, channel::note_age_ticks, age);
        set(rdram, ch, channel::note_age, (float)age);
    }
    set(rdram, playerCallCount, get(rdram, playerCallCount) + 1);
    recomp::ret(ctx, recomp::div_s32(1000000, get(rdram, updateRate)));
}
