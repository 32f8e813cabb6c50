// The music library: its globals (`MusicLibraryState`), the channel record,
// the configuration the sound manager fills, the formats of its data (short
// numbers, song headers, sample banks, envelope definitions and drum
// entries), the song, effect and handle calls, and the sequence player with
// its command handlers and note shaping. Every record lies in rdram.
#pragma once

#include <cstdint>

#include "game/audio/synthesis.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::music {

using recomp::GameAddr;

// MusicLibraryConfig: 17 words on the sound manager's stack.
struct library_config : recomp::Record<0x44> {
    static constexpr auto channel_count = field<int32_t>(0x00);
    static constexpr auto scheduler = field<uint32_t>(0x04);
    static constexpr auto priority = field<int32_t>(0x08);
    static constexpr auto heap_base = field<uint32_t>(0x0C);
    static constexpr auto heap_bytes = field<int32_t>(0x10); // heapSize
    static constexpr auto sample_bank = field<uint32_t>(0x14);
    static constexpr auto wave_data_rom_address = field<uint32_t>(0x18);
    static constexpr auto note_offset_table = field<uint32_t>(0x1C);
    static constexpr auto tuning_table = field<uint32_t>(0x20);
    static constexpr auto effect_stream_table = field<uint32_t>(0x24);
    static constexpr auto effect_priority_table = field<uint32_t>(0x28);
    static constexpr auto synth_update_count = field<int32_t>(0x2C);
    static constexpr auto output_rate = field<int32_t>(0x30);
    static constexpr auto max_audio_commands = field<int32_t>(0x34);
    static constexpr auto retraces_per_frame = field<int32_t>(0x38);
    static constexpr auto dma_buffer_count = field<int32_t>(0x3C);
    static constexpr auto dma_buffer_size = field<int32_t>(0x40);
};

// MusicLibraryState, 0x8015A630..0x8015A693.
constexpr GameAddr player = 0x8015A630u; // synth_player
constexpr GameAddr heap = 0x8015A648u;   // audio_library_heap
constexpr recomp::Global<int32_t> channelCount{0x8015A658u};
constexpr recomp::Global<uint32_t> voices{0x8015A65Cu};   // channelCount synth_voice records
constexpr recomp::Global<uint32_t> channels{0x8015A660u}; // channelCount channel records
constexpr recomp::Global<uint32_t> noteOffsetTable{0x8015A664u};
constexpr recomp::Global<uint32_t> tuningTable{0x8015A668u};
constexpr recomp::Global<uint32_t> effectStreamTable{0x8015A66Cu};
constexpr recomp::Global<uint32_t> effectPriorityTable{0x8015A670u};
constexpr recomp::Global<uint32_t> wavePointers{0x8015A674u};
constexpr recomp::Global<int32_t> updateRate{0x8015A678u};
constexpr recomp::Global<uint16_t> effectMasterVolume{0x8015A67Cu};
constexpr recomp::Global<uint16_t> songMasterVolume{0x8015A67Eu};
constexpr recomp::Global<int32_t> nextHandle{0x8015A680u};
constexpr recomp::Global<uint32_t> randomSeed{0x8015A684u};
constexpr recomp::Global<int32_t> waveCount{0x8015A688u};
constexpr recomp::Global<int32_t> playerCallCount{0x8015A68Cu};
constexpr recomp::Global<uint32_t> sampleBank{0x8015A690u};

// The TV-type word of the OS (0 = PAL).
constexpr recomp::Global<uint32_t> tvType{0x80000300u};
// Game data: the pitch sum a reset channel starts from.
constexpr recomp::Global<float> initialPitchSentinel{0x800E1AE0u};
// Game data: handler addresses by command byte - 0x80.
constexpr GameAddr musicCommandTable = 0x800DF160u;
constexpr uint32_t music_command_count = 41;
constexpr uint8_t first_command_byte = 0x80;

constexpr int32_t random_seed_start = 0x12345678;
constexpr uint16_t master_volume_full = 0x7FFF;
constexpr uint32_t flag_effects = 1; // MusStop, MusAsk, MusSetMasterVolume
constexpr uint32_t flag_songs = 2;
// Clock units per tick at the default tempo of 120 and one player call a
// retrace: 24576 / updateRate per call.
constexpr int32_t clock_units_per_second = 24576;
constexpr uint32_t effect_bus_type = 2; // the SynthConfig effect type the library asks for

namespace vram {
constexpr GameAddr musIntMain = 0x8009E0D4u; // __MusIntMain, the player's handler
// The sequence commands, the addresses musicCommandTable holds.
constexpr GameAddr Fstop = 0x8009CCA0u;
constexpr GameAddr Fwave = 0x8009CCC0u;
constexpr GameAddr Fport = 0x8009CCFCu;
constexpr GameAddr Fportoff = 0x8009CD0Cu;
constexpr GameAddr Fdefa = 0x8009CD18u;
constexpr GameAddr Ftempo = 0x8009CE3Cu;
constexpr GameAddr Fendit = 0x8009CF1Cu;
constexpr GameAddr Fcutoff = 0x8009CF30u;
constexpr GameAddr Fvibup = 0x8009CF50u;
constexpr GameAddr Fvibdown = 0x8009CFACu;
constexpr GameAddr Fviboff = 0x8009D00Cu;
constexpr GameAddr Flength = 0x8009D020u;
constexpr GameAddr Fignore = 0x8009D064u;
constexpr GameAddr Ftrans = 0x8009D074u;
constexpr GameAddr Fignore_trans = 0x8009D084u;
constexpr GameAddr Fdistort = 0x8009D094u;
constexpr GameAddr Fenvelope = 0x8009D0E0u;
constexpr GameAddr Fenvoff = 0x8009D138u;
constexpr GameAddr Fenvon = 0x8009D148u;
constexpr GameAddr Ftroff = 0x8009D154u;
constexpr GameAddr Ftron = 0x8009D164u;
constexpr GameAddr Ffor = 0x8009D170u;
constexpr GameAddr Fnext = 0x8009D1ECu;
constexpr GameAddr Fwobble = 0x8009D27Cu;
constexpr GameAddr Fwobbleoff = 0x8009D2A0u;
constexpr GameAddr Fvelon = 0x8009D2ACu;
constexpr GameAddr Fveloff = 0x8009D2BCu;
constexpr GameAddr Fvelocity = 0x8009D2C8u;
constexpr GameAddr Fpan = 0x8009D2DCu;
constexpr GameAddr Fstereo = 0x8009D2FCu;
constexpr GameAddr Fdrums = 0x8009D308u;
constexpr GameAddr Fdrumsoff = 0x8009D330u;
constexpr GameAddr Fprint = 0x8009D33Cu;
constexpr GameAddr Fgoto = 0x8009D348u;
constexpr GameAddr Freverb = 0x8009D3ACu;
constexpr GameAddr FrandNote = 0x8009D3BCu;
constexpr GameAddr FrandVolume = 0x8009D40Cu;
constexpr GameAddr FrandPan = 0x8009D45Cu;
constexpr GameAddr Fvolume = 0x8009D4ACu;
constexpr GameAddr Fstartfx = 0x8009D4BCu;
constexpr GameAddr Fbendrange = 0x8009D598u;
} // namespace vram

// ---- The sequence player and note shaping ----

// Game data: the volume of each velocity byte (u8 by velocity).
constexpr GameAddr velocityVolumeTable = 0x800DF204u;
// Game data: semitones to the power-of-two argument, the vibrato's angle per
// half period, and the power series' coefficients c1..c6 for positive
// arguments followed by c1..c6 for negative ones.
constexpr recomp::Global<double> pitchExponentScale{0x800E1A70u};
constexpr recomp::Global<double> vibratoAngleScale{0x800E1A78u};
constexpr uint32_t power_of_two_terms = 6;
constexpr recomp::GlobalArray<double, 2 * power_of_two_terms> powerOfTwoCoefficients{0x800E1A80u};

// Clock units in a tick; note lengths, envelope cut points and stream
// counts are in ticks.
constexpr uint32_t clock_units_per_tick = 256;
// The highest command byte musicCommandTable has a handler for.
constexpr uint8_t last_command_byte = first_command_byte + music_command_count - 1;
constexpr uint8_t loop_depth_limit = 5;
constexpr uint8_t loop_forever = 255;
constexpr uint8_t rest_note = 0;
constexpr uint8_t drum_first_note = 12;  // drum note 12 plays the set's first entry
constexpr int32_t played_note_bias = -5; // playedNote = note + the wave's note offset - 5
constexpr int32_t tempo_unity = 120;     // the tempo of a reset channel's step
constexpr uint32_t release_never = 0x7FFFFFFF;
constexpr float max_pitch_ratio = 2.0f;

// envelopePhase.
enum EnvelopePhase : uint8_t {
    EnvelopePhaseNone = 0,
    EnvelopePhaseAttack = 1,
    EnvelopePhaseDecay = 2,
    EnvelopePhaseSustain = 3,
    EnvelopePhaseRelease = 4,
    EnvelopePhaseDone = 5,
};

// EnvelopeDefinition: 7 bytes, inline after Fdefa or one of a song's
// envelopeTable.
struct envelope_definition : recomp::Record<7> {
    static constexpr auto speed = field<uint8_t>(0);
    static constexpr auto initial = field<uint8_t>(1);
    static constexpr auto attack_steps = field<uint8_t>(2);
    static constexpr auto peak = field<uint8_t>(3);
    static constexpr auto decay_steps = field<uint8_t>(4);
    static constexpr auto sustain = field<uint8_t>(5);
    static constexpr auto release_steps = field<uint8_t>(6);
};

// DrumEntry: 4 bytes; a drum set is an array of them by note - 12.
struct drum_entry : recomp::Record<4> {
    static constexpr auto wave = field<uint8_t>(0);
    static constexpr auto envelope = field<uint8_t>(1); // index into the song's envelopeTable
    static constexpr auto pan = field<uint8_t>(2);      // 0..255, halved when applied
    static constexpr auto note = field<uint8_t>(3);
};

// MusicChannel, 284 bytes.
struct channel : recomp::Record<0x11C> {
    static constexpr auto clock = field<uint32_t>(0x00);
    static constexpr auto volume_clock = field<uint32_t>(0x04);
    static constexpr auto bend_clock = field<uint32_t>(0x08);
    static constexpr auto next_event_time = field<uint32_t>(0x0C);
    static constexpr auto note_start_time = field<uint32_t>(0x10);
    static constexpr auto handle = field<int32_t>(0x14);
    static constexpr auto stop_countdown = field<int32_t>(0x18);
    static constexpr auto stop_length = field<int32_t>(0x1C);
    static constexpr auto priority = field<int32_t>(0x20);
    static constexpr auto last_pitch_sum = field<float>(0x24);
    static constexpr auto note_length_float = field<float>(0x28);
    static constexpr auto detune = field<float>(0x2C);
    static constexpr auto attack_scale = field<float>(0x30);
    static constexpr auto decay_scale = field<float>(0x34);
    static constexpr auto release_scale = field<float>(0x38);
    static constexpr auto glide_from_pitch = field<float>(0x3C);
    static constexpr auto note_age = field<float>(0x40);
    static constexpr auto vibrato_depth = field<float>(0x44);
    static constexpr auto vibrato_offset = field<float>(0x48);
    static constexpr auto note_pitch = field<float>(0x4C);
    static constexpr auto freq_offset = field<float>(0x50);
    static constexpr auto song_header = field<uint32_t>(0x54);
    static constexpr auto command_pointer = field<uint32_t>(0x58); // 0 = channel free
    static constexpr auto command_start = field<uint32_t>(0x5C);
    static constexpr auto volume_pointer = field<uint32_t>(0x60);
    static constexpr auto volume_start = field<uint32_t>(0x64);
    static constexpr auto bend_pointer = field<uint32_t>(0x68);
    static constexpr auto bend_start = field<uint32_t>(0x6C);
    static constexpr auto drum_set = field<uint32_t>(0x70);
    static constexpr auto loop_return = array<uint32_t, 5>(0x74);
    static constexpr auto loop_volume_pointer = array<uint32_t, 5>(0x88);
    static constexpr auto loop_bend_pointer = array<uint32_t, 5>(0x9C);
    static constexpr auto handle_volume = field<int16_t>(0xB0);
    static constexpr auto handle_pan = field<int16_t>(0xB2);
    static constexpr auto tempo_scale = field<int16_t>(0xB4);
    static constexpr auto sent_volume = field<uint16_t>(0xB6);
    static constexpr auto clock_step = field<uint16_t>(0xB8);
    static constexpr auto base_clock_step = field<uint16_t>(0xBA);
    static constexpr auto note_length = field<uint16_t>(0xBC);
    static constexpr auto effect_number = field<uint16_t>(0xBE);
    static constexpr auto fixed_length = field<uint16_t>(0xC0);
    static constexpr auto cutoff_ticks = field<uint16_t>(0xC2);
    static constexpr auto end_offset = field<uint16_t>(0xC4);
    static constexpr auto note_age_ticks = field<uint16_t>(0xC6);
    static constexpr auto volume_countdown = field<uint16_t>(0xC8);
    static constexpr auto bend_countdown = field<uint16_t>(0xCA);
    static constexpr auto wave = field<uint16_t>(0xCC);
    static constexpr auto loop_volume_countdown = array<uint16_t, 5>(0xCE);
    static constexpr auto loop_bend_countdown = array<uint16_t, 5>(0xD8);
    static constexpr auto sent_fx_mix = field<uint8_t>(0xE2);
    static constexpr auto sent_pan = field<uint8_t>(0xE3);
    static constexpr auto voice_active = field<uint8_t>(0xE4);
    static constexpr auto retrigger_off = field<uint8_t>(0xE5);
    static constexpr auto ignore_fixed_length = field<uint8_t>(0xE6);
    static constexpr auto ignore_transpose = field<uint8_t>(0xE7);
    static constexpr auto envelope_off = field<uint8_t>(0xE8);
    static constexpr auto vibrato_rate = field<uint8_t>(0xE9);
    static constexpr auto glide_time = field<uint8_t>(0xEA);
    static constexpr auto wobble_on_time = field<uint8_t>(0xEB);
    static constexpr auto loop_depth = field<uint8_t>(0xEC);
    static constexpr auto velocity_in_stream = field<uint8_t>(0xED);
    static constexpr auto default_velocity = field<uint8_t>(0xEE);
    static constexpr auto channel_volume = field<uint8_t>(0xEF);
    static constexpr auto pitch_bend = field<uint8_t>(0xF0);
    static constexpr auto bend_range = field<uint8_t>(0xF1);
    static constexpr auto channel_pan = field<uint8_t>(0xF2);
    static constexpr auto fx_mix = field<uint8_t>(0xF3);
    static constexpr auto envelope_speed = field<uint8_t>(0xF4);
    static constexpr auto envelope_initial = field<uint8_t>(0xF5);
    static constexpr auto envelope_peak = field<uint8_t>(0xF6);
    static constexpr auto envelope_sustain = field<uint8_t>(0xF7);
    static constexpr auto envelope_phase = field<uint8_t>(0xF8);
    static constexpr auto envelope_volume = field<uint8_t>(0xF9);
    static constexpr auto envelope_countdown = field<uint8_t>(0xFA);
    static constexpr auto attack_steps = field<uint8_t>(0xFB);
    static constexpr auto decay_steps = field<uint8_t>(0xFC);
    static constexpr auto release_steps = field<uint8_t>(0xFD);
    static constexpr auto note = field<uint8_t>(0xFE);
    static constexpr auto played_note = field<uint8_t>(0xFF);
    static constexpr auto release_time = field<uint32_t>(0x100);
    static constexpr auto release_volume = field<uint8_t>(0x104);
    static constexpr auto vibrato_delay = field<uint8_t>(0x105);
    static constexpr auto wobble_off_time = field<uint8_t>(0x106);
    static constexpr auto wobble_countdown = field<uint8_t>(0x107);
    static constexpr auto velocity_volume = field<uint8_t>(0x108);
    static constexpr auto loop_repeats = array<uint8_t, 5>(0x109);
    static constexpr auto loop_volume = array<uint8_t, 5>(0x10E);
    static constexpr auto loop_bend = array<uint8_t, 5>(0x113);
    static constexpr auto transpose = field<int8_t>(0x118);
    static constexpr auto wobble_amount = field<int8_t>(0x119);
    static constexpr auto wobble_offset = field<int8_t>(0x11A);
    static constexpr int32_t stop_none = -1;
    static constexpr int16_t unity = 128; // handle volume, pan and tempo
    static constexpr uint16_t note_held = 0x7FFF;
};

// SongHeader: track_count tracks; the three per-track tables follow it.
struct song_header : recomp::Record<0x18> {
    static constexpr auto track_count = field<uint32_t>(0x00);
    static constexpr auto command_table = field<uint32_t>(0x04);
    static constexpr auto volume_table = field<uint32_t>(0x08);
    static constexpr auto bend_table = field<uint32_t>(0x0C);
    static constexpr auto envelope_table = field<uint32_t>(0x10);
    static constexpr auto drum_set_table = field<uint32_t>(0x14); // offsets from the song, never converted
    // A command_table word below this is still an offset from the song.
    static constexpr uint32_t converted_threshold = 1024;
};

// SampleBank: 16 unread bytes, the wave count, the waves' offsets.
struct sample_bank : recomp::Record<0x14> {
    static constexpr auto wave_count = field<int32_t>(0x10);
    static constexpr uint32_t wave_offsets = 0x14; // wave_count u32 offsets from the bank
};

// Sets a channel's envelope from the EnvelopeDefinition at def (Fdefa, a
// song's envelope by Fenvelope or a drum entry): 0 counts as 1 for the speed
// and the step counts, and each scale is 1.0 / steps in f64 stored as f32.
void apply_envelope(uint8_t* rdram, GameAddr ch, GameAddr def);

// The wave a channel's note plays: its wave, or 0 when the bank has no such
// wave.
inline uint32_t played_wave(uint8_t* rdram, GameAddr ch) {
    uint16_t wave = recomp::get(rdram, ch, channel::wave);
    return (int32_t)wave < recomp::get(rdram, waveCount) ? wave : 0u;
}

// The game address of channel i and of its voice.
GameAddr channel_address(uint8_t* rdram, int32_t i);
GameAddr voice_address(uint8_t* rdram, int32_t i);

// Reads a short number at at and moves at past it: one byte below 0x80, or
// (b & 0x7F) x 256 + the next byte.
int32_t read_short_number(uint8_t* rdram, GameAddr& at);

} // namespace drimzel::music

extern "C" {
void MusInitialize(uint8_t* rdram, recomp_context* ctx);
void MusSetMasterVolume(uint8_t* rdram, recomp_context* ctx);
void __MusIntInitialiseChannel(uint8_t* rdram, recomp_context* ctx);
void __MusIntMemSet(uint8_t* rdram, recomp_context* ctx);
void __MusIntRemapPtrBank(uint8_t* rdram, recomp_context* ctx);
void MusStartSong(uint8_t* rdram, recomp_context* ctx);
void MusStartEffect(uint8_t* rdram, recomp_context* ctx);
void MusStartEffect2(uint8_t* rdram, recomp_context* ctx);
void __MusIntStartEffect(uint8_t* rdram, recomp_context* ctx);
void __MusIntFindChannel(uint8_t* rdram, recomp_context* ctx);
void MusStop(uint8_t* rdram, recomp_context* ctx);
void MusAsk(uint8_t* rdram, recomp_context* ctx);
void MusHandleStop(uint8_t* rdram, recomp_context* ctx);
void MusHandleAsk(uint8_t* rdram, recomp_context* ctx);
void MusHandleSetVolume(uint8_t* rdram, recomp_context* ctx);
void MusHandleSetPan(uint8_t* rdram, recomp_context* ctx);
void MusHandleSetFreqOffset(uint8_t* rdram, recomp_context* ctx);
void MusHandleSetTempo(uint8_t* rdram, recomp_context* ctx);

void __MusIntMain(uint8_t* rdram, recomp_context* ctx);
void __MusIntGetNewNote(uint8_t* rdram, recomp_context* ctx);
void __MusIntProcessContinuousVolume(uint8_t* rdram, recomp_context* ctx);
void __MusIntProcessContinuousPitchBend(uint8_t* rdram, recomp_context* ctx);
void __MusIntInitEnvelope(uint8_t* rdram, recomp_context* ctx);
void __MusIntProcessEnvelope(uint8_t* rdram, recomp_context* ctx);
void __MusIntProcessVibrato(uint8_t* rdram, recomp_context* ctx);
void __MusIntProcessWobble(uint8_t* rdram, recomp_context* ctx);
void __MusIntSetPitch(uint8_t* rdram, recomp_context* ctx);
void __MusIntPowerOf2(uint8_t* rdram, recomp_context* ctx);
void __MusIntSetVolumeAndPan(uint8_t* rdram, recomp_context* ctx);
void __MusIntRandom(uint8_t* rdram, recomp_context* ctx);

// The sequence commands: handler(channel, address of the first argument
// byte) -> the address the stream goes on at, or 0 to end the channel.
void Fstop(uint8_t* rdram, recomp_context* ctx);
void Fwave(uint8_t* rdram, recomp_context* ctx);
void Fport(uint8_t* rdram, recomp_context* ctx);
void Fportoff(uint8_t* rdram, recomp_context* ctx);
void Fdefa(uint8_t* rdram, recomp_context* ctx);
void Ftempo(uint8_t* rdram, recomp_context* ctx);
void Fendit(uint8_t* rdram, recomp_context* ctx);
void Fcutoff(uint8_t* rdram, recomp_context* ctx);
void Fvibup(uint8_t* rdram, recomp_context* ctx);
void Fvibdown(uint8_t* rdram, recomp_context* ctx);
void Fviboff(uint8_t* rdram, recomp_context* ctx);
void Flength(uint8_t* rdram, recomp_context* ctx);
void Fignore(uint8_t* rdram, recomp_context* ctx);
void Ftrans(uint8_t* rdram, recomp_context* ctx);
void Fignore_trans(uint8_t* rdram, recomp_context* ctx);
void Fdistort(uint8_t* rdram, recomp_context* ctx);
void Fenvelope(uint8_t* rdram, recomp_context* ctx);
void Fenvoff(uint8_t* rdram, recomp_context* ctx);
void Fenvon(uint8_t* rdram, recomp_context* ctx);
void Ftroff(uint8_t* rdram, recomp_context* ctx);
void Ftron(uint8_t* rdram, recomp_context* ctx);
void Ffor(uint8_t* rdram, recomp_context* ctx);
void Fnext(uint8_t* rdram, recomp_context* ctx);
void Fwobble(uint8_t* rdram, recomp_context* ctx);
void Fwobbleoff(uint8_t* rdram, recomp_context* ctx);
void Fvelon(uint8_t* rdram, recomp_context* ctx);
void Fveloff(uint8_t* rdram, recomp_context* ctx);
void Fvelocity(uint8_t* rdram, recomp_context* ctx);
void Fpan(uint8_t* rdram, recomp_context* ctx);
void Fstereo(uint8_t* rdram, recomp_context* ctx);
void Fdrums(uint8_t* rdram, recomp_context* ctx);
void Fdrumsoff(uint8_t* rdram, recomp_context* ctx);
void Fprint(uint8_t* rdram, recomp_context* ctx);
void Fgoto(uint8_t* rdram, recomp_context* ctx);
void Freverb(uint8_t* rdram, recomp_context* ctx);
void FrandNote(uint8_t* rdram, recomp_context* ctx);
void FrandVolume(uint8_t* rdram, recomp_context* ctx);
void FrandPan(uint8_t* rdram, recomp_context* ctx);
void Fvolume(uint8_t* rdram, recomp_context* ctx);
void Fstartfx(uint8_t* rdram, recomp_context* ctx);
void Fbendrange(uint8_t* rdram, recomp_context* ctx);
}
