// The music library's configuration with the game's values, over a test
// heap and bank.
#pragma once

#include "game/audio/music_library.hpp"
#include "game/audio/sample_dma.hpp"
#include "game/engine/scheduler.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace audiotest {

struct LibraryPlaces {
    recomp::GameAddr heap, bank;
    uint32_t wave_rom;
    recomp::GameAddr effect_streams, effect_priorities;
};

inline void write_library_config(testkit::Rdram& rdram, recomp::GameAddr config, const LibraryPlaces& at) {
    using cfg = drimzel::music::library_config;
    const std::pair<recomp::Field<int32_t>, int32_t> ints[] = {
        {cfg::channel_count, 24},       {cfg::priority, 110},        {cfg::heap_bytes, 0x80000},
        {cfg::synth_update_count, 256}, {cfg::output_rate, 22050},   {cfg::max_audio_commands, 8192},
        {cfg::retraces_per_frame, 1},   {cfg::dma_buffer_count, 32}, {cfg::dma_buffer_size, 4096},
    };
    for (auto [f, v] : ints) rdram.w32(config, f, (uint32_t)v);
    rdram.w32(config, cfg::scheduler, drimzel::scheduler::state_address);
    rdram.w32(config, cfg::heap_base, at.heap);
    rdram.w32(config, cfg::sample_bank, at.bank);
    rdram.w32(config, cfg::wave_data_rom_address, at.wave_rom);
    rdram.w32(config, cfg::effect_stream_table, at.effect_streams);
    rdram.w32(config, cfg::effect_priority_table, at.effect_priorities);
}

// What MusInitialize reaches when no audio hardware runs: the sample DMA
// set-up at its game address, and an output that takes any rate.
inline void stand_in_audio_output() {
    testkit::register_function(drimzel::audio::vram::initAudioDmaCallback, initAudioDmaCallback);
    testkit::fake(osAiSetFrequency_recomp, [](uint8_t* rdram, recomp_context* ctx) {
        auto [rate] = recomp::args<uint32_t>(rdram, ctx);
        recomp::ret(ctx, rate);
    });
}

} // namespace audiotest
