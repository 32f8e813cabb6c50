// One call of the music player, __MusIntMain, with all 24 channels playing a
// song whose tracks each have an envelope, vibrato, a glide, and volume and
// bend streams that change every tick, looped without end (target: at most
// 50 us a call; it runs once per audio frame on the audio thread). The
// library is started with the game's configuration over the real synthesis
// driver; the updates the voices are sent go back to the pool between calls,
// outside the timing.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sample_dma.hpp"
#include "game/audio/synthesis.hpp"
#include "game/sections.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"
#include "testkit/audio_stages.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/sample_bank.hpp"
#include "testkit/song_assembler.hpp"

namespace {

namespace mus = drimzel::music;
namespace au = drimzel::audio;
using recomp::GameAddr;
using testkit::Cmd;

constexpr GameAddr config = 0x80480000u;
constexpr GameAddr library_heap = 0x80500000u;
constexpr GameAddr bank = 0x80590000u;
constexpr GameAddr song = 0x805A0000u;
constexpr GameAddr note_offsets = 0x800DABB0u, tunings = 0x800DACACu;
constexpr int32_t channels = 24;

struct Fixture {
    Fixture() : rdram(recomp::reserve_rdram()) {
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        // What the driver and the player reach through stored addresses.
        for (auto [address, func] : testkit::audio_stage_functions)
            recomp::overlays::add_loaded_function((int32_t)address, func);
        recomp::overlays::add_loaded_function((int32_t)au::vram::initAudioDmaCallback, initAudioDmaCallback);
        recomp::overlays::add_loaded_function((int32_t)au::vram::audioDmaCallback, audioDmaCallback);
        for (const testkit::MusicCommand& c : testkit::music_commands)
            recomp::overlays::add_loaded_function((int32_t)c.address, c.func);
        recomp_init_context(&ctx);
        ctx.r29 = (gpr)(int64_t)(int32_t)0x80780000u;
        plant_game_data();
        start_library();
        recomp::copy_to_game(rdram, song, song_bytes().data(), song_bytes().size());
        if (recomp::call(rdram, &ctx, MusStartSong, song) != 1) std::abort();
        for (int k = 0; k < 120; k++) { // past the notes' attacks, into the loops
            call();
            drain();
        }
    }
    ~Fixture() { recomp::release_rdram(rdram); }

    // Plausible game data: the time constants, 1/12 as the pitch exponent
    // scale, pi for the vibrato, the series of 2^x, velocity = volume, two
    // waves with note offsets 5 and 17, the sine's constants.
    void plant_game_data() {
        recomp::set(rdram, au::timeUnitsPerSecond, 1e6);
        recomp::set(rdram, au::intervalUnitsPerSecond, 1e6);
        testkit::plant_music_command_table(rdram);
        testkit::load_sine_constants(rdram);
        for (uint32_t v = 0; v < 128; v++) recomp::store_b(rdram, mus::velocityVolumeTable + v, (uint8_t)v);
        recomp::store_b(rdram, note_offsets, 5);
        recomp::store_b(rdram, note_offsets + 1, 17);
        recomp::set(rdram, mus::pitchExponentScale, 1.0 / 12.0);
        recomp::set(rdram, mus::vibratoAngleScale, std::numbers::pi);
        for (uint32_t k = 0; k < mus::power_of_two_terms; k++) {
            const double c = std::pow(std::numbers::ln2, (double)(k + 1)) / std::tgamma((double)k + 2.0);
            recomp::set(rdram, mus::powerOfTwoCoefficients[k], c);
            recomp::set(rdram, mus::powerOfTwoCoefficients[k + mus::power_of_two_terms], c);
        }
        recomp::set(rdram, mus::initialPitchSentinel, -1000.0f);
        testkit::SampleBankBuilder builder;
        builder.raw(std::vector<int16_t>(64, 100));
        builder.raw(std::vector<int16_t>(64, 200));
        const std::vector<uint8_t> bytes = builder.bank();
        recomp::copy_to_game(rdram, bank, bytes.data(), bytes.size());
    }

    // The game's configuration; the audio thread counts as created, so none
    // starts.
    void start_library() {
        using cfg = mus::library_config;
        const std::pair<recomp::Field<int32_t>, int32_t> ints[] = {
            {cfg::channel_count, channels}, {cfg::priority, 110},        {cfg::heap_bytes, 0x80000},
            {cfg::synth_update_count, 256}, {cfg::output_rate, 22050},   {cfg::max_audio_commands, 8192},
            {cfg::retraces_per_frame, 1},   {cfg::dma_buffer_count, 32}, {cfg::dma_buffer_size, 4096},
        };
        for (auto [f, v] : ints) recomp::set(rdram, config, f, v);
        recomp::set(rdram, config, cfg::scheduler, 0x801240A8u);
        recomp::set(rdram, config, cfg::heap_base, library_heap);
        recomp::set(rdram, config, cfg::sample_bank, bank);
        recomp::set(rdram, config, cfg::wave_data_rom_address, 0x100000u);
        recomp::set(rdram, config, cfg::note_offset_table, note_offsets);
        recomp::set(rdram, config, cfg::tuning_table, tunings);
        recomp::set(rdram, mus::tvType, 1u);
        recomp::set(rdram, au::audioThreadCreated, 1);
        recomp::call(rdram, &ctx, MusInitialize, config);
    }

    // 24 tracks, each looping four notes under an envelope, vibrato and a
    // glide, with volume and bend streams that change every tick.
    static std::vector<uint8_t> song_bytes() {
        static const std::vector<uint8_t> bytes = [] {
            testkit::Song s;
            for (uint8_t t = 0; t < channels; t++) {
                testkit::Stream commands;
                commands.cmd(Cmd::defa, {2, 0, 8, 120, 12, 90, 6})
                    .cmd(Cmd::vibup, {2, (uint8_t)(5 + t % 4), 30})
                    .cmd(Cmd::port, {3})
                    .cmd_short(Cmd::wave, t % 2)
                    .cmd(Cmd::for_, {0})
                    .note((uint8_t)(1 + t % 5), 7)
                    .note((uint8_t)(4 + t % 3), 5)
                    .note((uint8_t)(2 + t % 7), 9)
                    .rest(3)
                    .cmd(Cmd::next);
                testkit::Stream volumes, bends;
                for (uint32_t k = 0; k < 64; k++) {
                    volumes.value((uint8_t)(90 + (k * 7 + t) % 37));
                    bends.value((uint8_t)(48 + (k * 5 + t) % 33));
                }
                s.track(commands, volumes, bends);
            }
            return s.bytes();
        }();
        return bytes;
    }

    void call() { recomp::call(rdram, &ctx, __MusIntMain, mus::player); }

    // The updates queued on every voice's envelope mixer back to the pool;
    // how many there were.
    int32_t drain() {
        int32_t n = 0;
        for (int32_t i = 0; i < channels; i++) {
            GameAddr pv = recomp::get(rdram, mus::voice_address(rdram, i), au::synth_voice::physical_voice);
            GameAddr mixer = recomp::get(rdram, pv, au::physical_voice::update_stage);
            for (GameAddr u = recomp::get(rdram, mixer, au::envelope_mixer::update_head); u != 0;) {
                GameAddr next = recomp::get(rdram, u, au::synth_param_update::next);
                recomp::call(rdram, &ctx, __freeParam, u);
                u = next;
                n++;
            }
            recomp::set(rdram, mixer, au::envelope_mixer::update_head, 0u);
            recomp::set(rdram, mixer, au::envelope_mixer::update_tail, 0u);
        }
        return n;
    }

    uint8_t* rdram;
    recomp_context ctx{};
};

void PlayerCall(benchmark::State& state) {
    Fixture f;
    f.drain();
    uint64_t calls = 0, updates = 0;
    for (auto _ : state) {
        f.call();
        calls++;
        state.PauseTiming();
        updates += (uint64_t)f.drain();
        state.ResumeTiming();
    }
    int32_t playing = 0;
    for (int32_t i = 0; i < channels; i++)
        playing += recomp::get(f.rdram, mus::channel_address(f.rdram, i), mus::channel::command_pointer) != 0;
    state.counters["playing"] = playing;
    state.counters["updates_per_call"] = (double)updates / (double)calls;
}
BENCHMARK(PlayerCall)->Unit(benchmark::kMicrosecond);

} // namespace
