// The test cartridge's sound: what the audio start-up, every audio frame,
// the music banks and the sound effects read, all made up here.
//
// The sample bank (slot 4's compressed asset) holds two looped ADPCM waves,
// sines of cartridge_wave_periods samples a period at the 22050 Hz output
// rate: wave 0 (344.53 Hz) plays the music, wave 1 (689.06 Hz) the sound
// effects. Both waves' note offset is 5 and their tuning 0, so a note n of
// a wave sounds at the wave's frequency times 2^(n/12) (cartridge_note_hz).
//
// The title music (music bank 0, which the title screen and the main menu
// request) loops for ever over title_music_notes, each note
// title_music_note_ticks long (40 player calls of 1/60 s: two thirds of a
// second), on wave 0 at full volume and all dry:
//   note  1  365.02 Hz
//   note  5  459.89 Hz
//   note  8  546.91 Hz
//   note 11  650.39 Hz
// Every other music bank (the menus', the races' through the course music
// table, the results') loops over other_music_notes the same way:
//   note  3  409.72 Hz, note 10  613.88 Hz
// Every sound effect (numbers 0..cartridge_sound_effects - 1) is one note
// (effect_note, 1032.43 Hz on wave 1) of effect_note_ticks. Every note
// keeps its pitch ratio under the voice pulls' limit of 1.99 (a ratio above
// it would not sound at the note's frequency).
//
// Where the data lies: the bank at the game's sample bank range, the waves'
// samples from the wave data's ROM address, the songs from
// cartridge_song_rom on, the one effect stream every effect number names at
// cartridge_effect_stream (inside the image, past the two tuning entries).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "testkit/roms.hpp"

namespace testkit {

constexpr double cartridge_output_rate = 22050.0;
constexpr std::array<uint32_t, 2> cartridge_wave_periods = {64, 32};
constexpr uint8_t cartridge_note_offset = 5;
constexpr uint32_t title_music_bank_number = 0;
constexpr std::array<uint8_t, 4> title_music_notes = {1, 5, 8, 11};
constexpr uint32_t title_music_note_ticks = 64;
constexpr std::array<uint8_t, 2> other_music_notes = {3, 10};
constexpr uint8_t effect_note = 7;
constexpr uint32_t effect_note_ticks = 24;
constexpr uint32_t cartridge_music_banks = 19;
constexpr uint32_t cartridge_sound_effects = 108;
constexpr uint32_t cartridge_song_rom = 0x27F800u;
constexpr uint32_t cartridge_effect_stream = 0x800DB400u;

// The frequency a note of a wave of the cartridge sounds at.
inline double cartridge_note_hz(uint32_t wave, uint8_t note) {
    return cartridge_output_rate / cartridge_wave_periods[wave] * std::exp2(note / 12.0);
}

// All of the above, with the audio microcode's data segment
// (testkit/audio.hpp), the music library's command table, its note shaping
// and voice data (testkit/audio_data.hpp), one line
// in the effect list the library asks for (a delay of 2048 samples, taps 0
// and 1024, every gain 0: it adds nothing) and both time constants.
void plant_audio_startup(synthetic_rom& rom);

} // namespace testkit
