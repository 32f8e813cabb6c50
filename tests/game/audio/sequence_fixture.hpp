// The sequence player over the real music library and synthesis driver:
// the library started with the game's configuration over a test heap and a
// bank of three waves, the tests' command table planted with the handlers
// at their addresses, plausible game data for the note shaping, and readers
// of what the player sends each voice: the updates queued on the voice's
// envelope mixer, taken off (and back to the pool) as they are read.
#pragma once

#include <bit>
#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sample_dma.hpp"
#include "game/audio/sound_manager.hpp"
#include "music_fixture.hpp"
#include "recomp/ultra_calls.hpp"
#include "synth_fixture.hpp"
#include "testkit/audio_data.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/sample_bank.hpp"
#include "testkit/song_assembler.hpp"

namespace audiotest {

namespace mus = drimzel::music;
using mus::channel;
using testkit::Cmd;
using testkit::Song;
using testkit::Stream;

constexpr GameAddr library_config_at = 0x80480000u;
constexpr GameAddr library_heap = 0x80500000u;
constexpr GameAddr library_bank = 0x80590000u;
constexpr GameAddr song_buffer = 0x805A0000u;
constexpr GameAddr effect_streams = 0x80470000u;
constexpr GameAddr effect_priorities = 0x80470100u;
constexpr GameAddr effect_stream_data = 0x805C0000u; // effect n's stream at + 0x100 n
constexpr uint32_t bank_waves = 3;
// The waves' note offsets and tuning: wave 1 sounds an octave and a half
// semitone up.
constexpr uint8_t note_offsets[bank_waves] = {5, 17, 5};
constexpr float tunings[bank_waves] = {0.0f, 0.5f, -0.25f};
constexpr float pitch_sentinel = testkit::initial_pitch_sentinel;

// One update the player queued on a voice.
struct Sent {
    FilterMsg type;
    uint32_t value;
    bool operator==(const Sent&) const = default;
};
inline Sent started(GameAddr wave) { return {FilterMsgStartVoice, wave}; }
inline Sent stopped() { return {FilterMsgStopVoice, 0}; }
inline Sent pitch(float ratio) { return {FilterMsgSetPitch, std::bit_cast<uint32_t>(ratio)}; }
inline Sent volume(int16_t v) { return {FilterMsgSetVolume, (uint32_t)(int32_t)v}; }
inline Sent pan(uint8_t p) { return {FilterMsgSetPan, p}; }
inline Sent fx_mix(uint8_t m) { return {FilterMsgSetFxMix, m}; }
inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
    os << "{type " << (int)s.type << " value 0x" << std::hex << s.value << std::dec;
    if (s.type == FilterMsgSetPitch) os << " (" << std::bit_cast<float>(s.value) << ")";
    return os << "}";
}
inline std::vector<FilterMsg> types(const std::vector<Sent>& sent) {
    std::vector<FilterMsg> out;
    for (const Sent& s : sent) out.push_back(s.type);
    return out;
}

// The power series' coefficients for 2^x: (ln 2)^k / k!, for both signs.
inline double series_coefficient(uint32_t k) { return testkit::power_of_two_coefficient(k); }

// What the player and the note shaping read, at the game's addresses: the
// tests' command table, the velocity table (volume = velocity up to 127),
// the waves' note offsets and tuning, 1/12 as the exponent scale, pi as the
// vibrato's angle scale, the series of 2^x, the reset pitch sum and the
// game's sine's constants.
inline void plant_sequence_data(testkit::Rdram& rdram) {
    testkit::plant_music_command_table(rdram.get());
    testkit::note_shaping_bytes([&](uint32_t a, const std::vector<uint8_t>& b) { rdram.bytes(a, b); });
    for (uint32_t w = 0; w < bank_waves; w++) {
        rdram.w8(drimzel::sound::note_offset_table + w, note_offsets[w]);
        rdram.wf(drimzel::sound::tuning_table + 4 * w, tunings[w]);
    }
    testkit::load_sine_constants(rdram.get());
}

// The command handlers at their game addresses, and the player at its own.
inline void register_music_commands() {
    for (const testkit::MusicCommand& c : testkit::music_commands) testkit::register_function(c.address, c.func);
    testkit::register_function(mus::vram::musIntMain, __MusIntMain);
}

class SequenceTest : public SynthTest {
protected:
    SequenceTest() {
        audiotest::stand_in_audio_output();
        register_music_commands();
        plant_sequence_data(rdram);

        testkit::SampleBankBuilder builder;
        for (uint32_t w = 0; w < bank_waves; w++) builder.raw(std::vector<int16_t>(64, (int16_t)(100 * w)));
        rdram.bytes(library_bank, builder.bank());
        write_library_config(rdram, library_config_at,
                             {library_heap, library_bank, 0x100000u, effect_streams, effect_priorities});
        rdram.w32(library_config_at, mus::library_config::note_offset_table, drimzel::sound::note_offset_table);
        rdram.w32(library_config_at, mus::library_config::tuning_table, drimzel::sound::tuning_table);
        rdram.w32(mus::tvType, 1);
        rdram.w32(drimzel::audio::audioThreadCreated, 1); // no thread starts
        call(MusInitialize, library_config_at);
    }

    GameAddr ch(int32_t i) const { return mus::channel_address(rdram, i); }
    GameAddr wave(uint32_t w) const { return rdram.r32(rdram.r32(mus::wavePointers) + 4 * w); }

    // Copies the song into the song buffer and starts it; its handle.
    int32_t start_song(const Song& song) {
        rdram.bytes(song_buffer, song.bytes());
        return call(MusStartSong, song_buffer);
    }
    // Effect number's stream and priority, then the effect started.
    int32_t start_effect(int32_t number, const Stream& stream, int32_t priority = 10) {
        plant_effect(number, stream, priority);
        return call(MusStartEffect2, number, 128, 128, 0, -1);
    }
    void plant_effect(int32_t number, const Stream& stream, int32_t priority = 10) {
        GameAddr at = effect_stream_data + 0x100 * (uint32_t)number;
        rdram.bytes(at, stream.bytes());
        rdram.w32(effect_streams + 4 * (uint32_t)number, at);
        rdram.w32(effect_priorities + 4 * (uint32_t)number, (uint32_t)priority);
    }
    // The game address of a byte of the song buffer's track t stream k.
    GameAddr in_song(const Song& song, uint32_t t, uint32_t k, uint32_t offset = 0) const {
        return song_buffer + song.stream_offsets()[t][k] + offset;
    }

    // n player calls.
    void play(int n = 1) {
        for (int k = 0; k < n; k++) EXPECT_EQ(call(__MusIntMain, mus::player), 16666);
        expect_stack_balanced();
    }

    // The updates queued on voice i's envelope mixer since the last look,
    // taken off and given back to the pool.
    std::vector<Sent> sent(int32_t i) {
        GameAddr pv = rdram.r32(mus::voice_address(rdram, i), synth_voice::physical_voice);
        GameAddr mixer = rdram.r32(pv, physical_voice::update_stage);
        std::vector<Sent> out;
        for (GameAddr u = rdram.r32(mixer, envelope_mixer::update_head); u != 0;) {
            GameAddr next = rdram.r32(u, synth_param_update::next);
            out.push_back({(FilterMsg)rdram.r16(u, synth_param_update::type), rdram.r32(u, synth_param_update::value)});
            call(__freeParam, u);
            u = next;
        }
        rdram.w32(mixer, envelope_mixer::update_head, 0);
        rdram.w32(mixer, envelope_mixer::update_tail, 0);
        return out;
    }
    // The updates of one type among them.
    static std::vector<Sent> of_type(const std::vector<Sent>& all, FilterMsg type) {
        std::vector<Sent> out;
        for (const Sent& s : all)
            if (s.type == type) out.push_back(s);
        return out;
    }
};

} // namespace audiotest
