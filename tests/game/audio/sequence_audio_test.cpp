// The sequence player heard, on the real OS layer: the sound manager started
// from a synthetic cartridge holding a bank of one tone and a song bank of a
// scale, the bank requested and game frames run (each retrace, then the
// sound manager's frame), the audio queued to the host's output recorded.
// Each note starts in the frame of the player call whose clock first passes
// its time and sounds at the tone's frequency times 2^(n/12) (a DFT here);
// an effect queued by enqueueSoundEffect after the song is heard too.
#include <gtest/gtest.h>

#include <complex>

#include "audio_rig.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/rom.hpp"
#include "sequence_fixture.hpp"
#include "testkit/cartridge_audio.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/roms.hpp"

namespace {

using namespace audiotest;
namespace snd = drimzel::sound;

constexpr uint32_t song_rom = 0x300000u;
constexpr int32_t song_bank = 3;
constexpr int32_t effect_sound = 9;
constexpr GameAddr effect_stream = 0x80460000u;

// The tone: a raw sine of 64 samples a period, looped; with wave 0's note
// offset of 5 a note n sounds n semitones above it.
constexpr double tone_period = 64.0;
constexpr double tone_amplitude = 12000.0;
constexpr double tone_hz = 22050.0 / tone_period;
constexpr uint8_t scale[] = {1, 3, 5, 6, 8, 10};
constexpr uint32_t note_ticks = 64;
constexpr uint8_t effect_note = 11;
constexpr uint32_t effect_ticks = 48;
// The sound manager's frames leave the host 104 samples queued: 368-sample
// audio frames, about one player call each.
constexpr uint32_t queued_samples = 104;

// A flat envelope at full volume, all dry (the test's effect line is silent).
Stream flat_envelope() { return Stream().cmd(Cmd::defa, {1, 127, 1, 127, 1, 127, 1}).cmd(Cmd::reverb, {127}); }

// The strongest frequency of a Hann-windowed signal between lo and hi Hz,
// to a hundredth of a hertz.
double peak_frequency(const std::vector<int16_t>& x, double lo, double hi) {
    const size_t n = x.size();
    std::vector<double> w(n);
    for (size_t i = 0; i < n; i++) w[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double)i / (double)n));
    auto power = [&](double f) {
        std::complex<double> sum = 0;
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / 22050.0);
        std::complex<double> turn = 1;
        for (size_t i = 0; i < n; i++) {
            sum += w[i] * turn;
            turn *= step;
        }
        return std::norm(sum);
    };
    double best = lo;
    for (double step : {0.5, 0.01}) {
        const double from = step == 0.5 ? lo : best - 0.5, to = step == 0.5 ? hi : best + 0.5;
        double best_power = -1;
        for (double f = from; f <= to; f += step)
            if (double p = power(f); p > best_power) {
                best_power = p;
                best = f;
            }
    }
    return best;
}

// The power of one frequency in a signal.
double tone_power(const std::vector<int16_t>& x, double f) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < x.size(); i++)
        sum += (double)x[i] * std::polar(1.0, -2 * std::numbers::pi * f * (double)i / 22050.0);
    return std::norm(sum) / (double)x.size();
}

double rms(const std::vector<int16_t>& x) {
    double sum = 0;
    for (int16_t v : x) sum += (double)v * v;
    return std::sqrt(sum / (double)x.size());
}

class SequenceAudioTest : public AudioRigTest {
protected:
    SequenceAudioTest() {
        std::vector<int16_t> sine(4096);
        for (size_t i = 0; i < sine.size(); i++)
            sine[i] = (int16_t)std::lround(tone_amplitude * std::sin(2 * std::numbers::pi * (double)i / tone_period));
        testkit::SampleBankBuilder builder;
        builder.raw(sine, testkit::WaveLoop{0, 4096, -1});

        testkit::synthetic_rom rom(8u << 20, 0x5E9u);
        rom.clear();
        testkit::plant_audio_startup(rom);
        rom.plant_asset(snd::sample_bank_rom_start, snd::sample_bank_rom_end, builder.bank());
        std::vector<uint8_t> bytes = rom;
        std::copy(builder.wave_data().begin(), builder.wave_data().end(), bytes.begin() + snd::wave_data_rom_address);
        Stream notes = flat_envelope();
        for (uint8_t n : scale) notes.note(n, note_ticks);
        notes.cmd(Cmd::stop);
        const std::vector<uint8_t> song = Song().track(notes).bytes();
        std::copy(song.begin(), song.end(), bytes.begin() + song_rom);
        // The game's image as the boot copies it, then the game data the
        // synthesis and the player read.
        insert_cartridge(std::move(bytes));
        plant_voice_data(rdram);
        plant_sequence_data(rdram);
        register_music_commands();
        rdram.w32(snd::music_bank_table + 8 * song_bank, song_rom);
        rdram.w32(snd::music_bank_table + 8 * song_bank + 4, song_rom + (uint32_t)song.size());
        const Stream effect = flat_envelope().note(effect_note, effect_ticks).cmd(Cmd::stop);
        rdram.bytes(effect_stream, effect.bytes());
        rdram.w32(snd::effect_stream_table + 4 * effect_sound, effect_stream);
        rdram.w32(snd::effect_priority_table + 4 * effect_sound, 10);
    }
};

// What one game frame left: the player's calls so far and channel 0's note.
struct FrameState {
    int32_t calls;
    uint8_t note;
    uint32_t command_pointer;
};
// Frames of silence between the song's end and the effect's request.
constexpr int gap_frames = 10;

TEST_F(SequenceAudioTest, ScaleAndEffectSoundAtTheirFramesAndPitches) {
    std::vector<FrameState> frames;
    int32_t song_calls = -1, effect_calls = -1; // the player's calls before each started
    auto game = [&](uint8_t* rd, recomp_context* c) {
        Rig r{rd, c, {}};
        r.start_sound_manager();
        recomp::call(rd, c, requestMusicSequenceBank, song_bank);
        const GameAddr ch0 = mus::channel_address(rd, 0);
        bool effect_queued = false;
        int song_ended = -1;
        for (int k = 0; k < 320; k++) {
            r.retrace(queued_samples);
            recomp::call(rd, c, updateSoundManager);
            const int32_t calls = recomp::get(rd, mus::playerCallCount);

            if (song_calls < 0 && recomp::get(rd, snd::song_handle) != 0) song_calls = calls;
            if (song_calls >= 0 && song_ended < 0 && recomp::get(rd, ch0, channel::command_pointer) == 0)
                song_ended = k;
            if (song_ended >= 0 && k == song_ended + gap_frames) {
                recomp::call(rd, c, enqueueSoundEffect, effect_sound, 20);
                effect_queued = true;
            } else if (effect_queued && effect_calls < 0 && recomp::get(rd, ch0, channel::effect_number) != 0) {
                effect_calls = calls; // started by this frame's sound manager, after its calls
            }
            frames.push_back(
                {calls, recomp::get(rd, ch0, channel::note), recomp::get(rd, ch0, channel::command_pointer)});
        }
    };
    ASSERT_TRUE(run_driver(50, game));
    ASSERT_GE(song_calls, 0) << "the song never started";
    ASSERT_GE(effect_calls, 0) << "the effect never started";

    // The frame whose player calls include call number q (counted from 1).
    auto frame_of_call = [&](int32_t q) {
        for (size_t k = 0; k < frames.size(); k++)
            if (frames[k].calls >= q) return (int)k;
        return -1;
    };
    // Note i is read in the first call whose clock, 409 a call, passes
    // i x 64 ticks.
    std::vector<int> starts;
    for (uint32_t i = 0; i < std::size(scale); i++) {
        const int32_t call = song_calls + (int32_t)(i * note_ticks * 256 / 409) + 1;
        const int f = frame_of_call(call);
        ASSERT_GT(f, 0) << i;
        starts.push_back(f);
        EXPECT_EQ(frames[(size_t)f].note, scale[i]) << "note " << i;
        EXPECT_NE(frames[(size_t)f - 1].note, scale[i]) << "note " << i;
    }
    const int song_end = frame_of_call(song_calls + (int32_t)(std::size(scale) * note_ticks * 256 / 409) + 1);
    ASSERT_GT(song_end, 0);
    EXPECT_EQ(frames[(size_t)song_end].command_pointer, 0u);
    EXPECT_NE(frames[(size_t)song_end - 1].command_pointer, 0u);
    const int effect_start = frame_of_call(effect_calls + 1);
    const int effect_end = frame_of_call(effect_calls + (int32_t)(effect_ticks * 256 / 409) + 1);
    ASSERT_GT(effect_end, effect_start);

    // Frame k's samples are the k-th buffer queued. Each note from its
    // start to the next, two frames kept off the start and one off the end.
    const std::vector<std::vector<int16_t>> queued = buffers();
    ASSERT_GT(queued.size(), (size_t)effect_end);
    auto left = [&](int from, int to) {
        std::vector<int16_t> out;
        for (int k = from; k < to; k++)
            for (size_t i = 0; i < queued[(size_t)k].size(); i += 2) out.push_back(queued[(size_t)k][i]);
        return out;
    };
    struct Window {
        int from, to;
        double semitones;
    };
    std::vector<Window> windows;
    for (size_t i = 0; i < std::size(scale); i++)
        windows.push_back({starts[i], i + 1 < std::size(scale) ? starts[i + 1] : song_end, (double)scale[i]});
    windows.push_back({effect_start, effect_end, (double)effect_note});
    for (const Window& w : windows) {
        SCOPED_TRACE(w.semitones);
        const std::vector<int16_t> x = left(w.from + 2, w.to - 1);
        ASSERT_GT(x.size(), 2000u);
        const double expected = tone_hz * std::exp2(w.semitones / 12.0);
        EXPECT_GT(rms(x), 1000.0);
        EXPECT_NEAR(peak_frequency(x, expected * 0.9, expected * 1.1), expected, expected * 0.002);
    }
    // Between the song and the effect: silence.
    EXPECT_LT(rms(left(song_end + 2, effect_start)), 50.0);
}

// The test cartridge's own sound, as its kit header documents it: the
// title music (bank 0) plays each of its notes on its ADPCM wave at the
// note's frequency and loops back to the first, and a sound effect asked for
// meanwhile sounds at its note.
class CartridgeAudioTest : public AudioRigTest {
protected:
    CartridgeAudioTest() {
        insert_cartridge(testkit::road_rom());
        register_music_commands();
    }
};

TEST_F(CartridgeAudioTest, TheTitleMusicPlaysItsNotesAndAnEffectSoundsOverIt) {
    constexpr int frames = 240, effect_frame = 200;
    std::vector<uint8_t> notes; // channel 0's note after each frame
    ASSERT_TRUE(run_driver(50, [&](uint8_t* rd, recomp_context* c) {
        Rig r{rd, c, {}};
        r.start_sound_manager();
        recomp::call(rd, c, requestMusicSequenceBank, (int32_t)testkit::title_music_bank_number);
        for (int k = 0; k < frames; k++) {
            if (k == effect_frame) recomp::call(rd, c, enqueueSoundEffect, 7, 20);
            r.retrace(queued_samples);
            recomp::call(rd, c, updateSoundManager);
            notes.push_back(recomp::get(rd, mus::channel_address(rd, 0), channel::note));
        }
    }));
    const std::vector<std::vector<int16_t>> queued = buffers();
    ASSERT_GT(queued.size(), (size_t)effect_frame + 12);
    auto left = [&](int from, int to) {
        std::vector<int16_t> out;
        for (int k = from; k < to; k++)
            for (size_t i = 0; i < queued[(size_t)k].size(); i += 2) out.push_back(queued[(size_t)k][i]);
        return out;
    };

    // The runs of one note, in order: the tune, then its first note again.
    struct Run {
        uint8_t note;
        int from, to;
    };
    std::vector<Run> runs;
    for (int k = 0; k < effect_frame; k++) {
        if (notes[(size_t)k] == 0) continue;
        if (runs.empty() || runs.back().note != notes[(size_t)k] || runs.back().to != k)
            runs.push_back({notes[(size_t)k], k, k});
        runs.back().to = k + 1;
    }
    ASSERT_GT(runs.size(), testkit::title_music_notes.size());
    for (size_t i = 0; i <= testkit::title_music_notes.size(); i++) {
        const Run& run = runs[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(run.note, testkit::title_music_notes[i % testkit::title_music_notes.size()]);
        const std::vector<int16_t> x = left(run.from + 2, run.to - 1);
        ASSERT_GT(x.size(), 2000u);
        const double expected = testkit::cartridge_note_hz(0, run.note);
        EXPECT_GT(rms(x), 1000.0);
        EXPECT_NEAR(peak_frequency(x, expected * 0.9, expected * 1.1), expected, expected * 0.002);
    }

    // The effect's note, far above the tune's, where the tune alone has
    // next to nothing.
    const double effect_hz = testkit::cartridge_note_hz(1, testkit::effect_note);
    const std::vector<int16_t> with = left(effect_frame + 3, effect_frame + 12),
                               without = left(effect_frame - 12, effect_frame - 3);
    EXPECT_GT(tone_power(with, effect_hz), 100 * tone_power(without, effect_hz));
    EXPECT_NEAR(peak_frequency(with, effect_hz * 0.9, effect_hz * 1.1), effect_hz, effect_hz * 0.002);
}

} // namespace
