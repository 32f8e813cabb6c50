#include "testkit/cartridge_audio.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "game/audio/audio_thread.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/audio/synthesis.hpp"
#include "testkit/adpcm.hpp"
#include "testkit/audio_data.hpp"
#include "testkit/sample_bank.hpp"
#include "testkit/song_assembler.hpp"

namespace testkit {

namespace {

namespace snd = drimzel::sound;
namespace au = drimzel::audio;

// Samples of each wave: whole periods, so the loop over all of them joins.
constexpr uint32_t wave_samples = 4096;
constexpr double wave_amplitude = 12000.0;

std::vector<int16_t> sine_wave(uint32_t period) {
    std::vector<int16_t> s(wave_samples);
    for (uint32_t i = 0; i < wave_samples; i++)
        s[i] = (int16_t)std::lround(wave_amplitude * std::sin(2 * std::numbers::pi * i / period));
    return s;
}

// A codebook whose second predictor follows a sine of the period exactly;
// the first predicts nothing (the start of the wave).
adpcm::Book sine_book(uint32_t period) {
    return {{adpcm::predictor_rows(0, 0), adpcm::predictor_rows(2 * std::cos(2 * std::numbers::pi / period), -1)}};
}

// A flat envelope at full volume, all dry; then the wave.
Stream voice(uint32_t wave) {
    return Stream().cmd(Cmd::defa, {1, 127, 1, 127, 1, 127, 1}).cmd(Cmd::reverb, {127}).cmd_short(Cmd::wave, wave);
}

// A song of one track that loops over the notes for ever.
std::vector<uint8_t> looping_song(std::span<const uint8_t> notes) {
    Stream s = voice(0).cmd(Cmd::for_, {255});
    for (uint8_t n : notes) s.note(n, title_music_note_ticks);
    s.cmd(Cmd::next).cmd(Cmd::stop);
    return Song().track(s).bytes();
}

} // namespace

void plant_audio_startup(synthetic_rom& rom) {
    auto put = [&rom](uint32_t a, const std::vector<uint8_t>& b) { rom.plant(a, b); };
    auto w = game_data_writer(put);

    SampleBankBuilder bank;
    for (uint32_t wave = 0; wave < cartridge_wave_periods.size(); wave++) {
        const uint32_t period = cartridge_wave_periods[wave];
        bank.adpcm(sine_wave(period), sine_book(period), WaveLoop{0, wave_samples, -1});
        w.u8(snd::note_offset_table + wave, cartridge_note_offset);
        w.f32(snd::tuning_table + 4 * wave, 0.0f);
    }
    rom.plant_asset(snd::sample_bank_rom_start, snd::sample_bank_rom_end, bank.bank());
    const std::vector<uint8_t>& waves = bank.wave_data();
    if (snd::wave_data_rom_address + waves.size() > cartridge_song_rom) ADD_FAILURE() << "the waves reach the songs";
    rom.plant_rom(snd::wave_data_rom_address, waves);

    // The songs, and every music bank naming one.
    const std::vector<uint8_t> title = looping_song(title_music_notes);
    const std::vector<uint8_t> other = looping_song(other_music_notes);
    const uint32_t other_rom = (cartridge_song_rom + (uint32_t)title.size() + 15) & ~15u;
    rom.plant_rom(cartridge_song_rom, title);
    rom.plant_rom(other_rom, other);
    for (uint32_t b = 0; b < cartridge_music_banks; b++) {
        const bool is_title = b == title_music_bank_number;
        const uint32_t start = is_title ? cartridge_song_rom : other_rom;
        w.u32(snd::music_bank_table + 8 * b, start);
        w.u32(snd::music_bank_table + 8 * b + 4, start + (uint32_t)(is_title ? title.size() : other.size()));
    }
    // Every course's music (course numbers up to 15): bank 1.
    for (uint32_t c = 0; c < 16; c++) w.u16(snd::course_music_table + 2 * c, 1);

    // The sound effects: one stream, each number's priority 10.
    rom.plant(cartridge_effect_stream, voice(1).note(effect_note, effect_note_ticks).cmd(Cmd::stop).bytes());
    for (uint32_t e = 0; e < cartridge_sound_effects; e++) {
        w.u32(snd::effect_stream_table + 4 * e, cartridge_effect_stream);
        w.u32(snd::effect_priority_table + 4 * e, 10);
    }

    audio_data_segment_bytes(put, au::aspmain_data);
    put(drimzel::music::musicCommandTable, music_command_table_bytes());
    note_shaping_bytes(put);
    voice_data_bytes(put);
    time_constant_bytes(put);
    silent_effect_line_bytes(put);
}

} // namespace testkit
