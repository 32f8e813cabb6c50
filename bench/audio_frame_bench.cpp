// One audio frame of 368 samples through alAudioFrame: 24 voices playing a
// looped ADPCM wave at pitch ratio 1.5, started by a test player on the first
// frame, over the effect unit of type 2. BuildList times building the list
// (target: at most 0.5 ms, an audio frame lasting 16.7 ms); RunList times
// that list through the audio microcode, beside aspmain_bench's figure.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <ctime>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "game/audio/synthesis.hpp"
#include "game/audio/voice_pulls.hpp"
#include "game/sections.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"
#include "recomp/rsp.hpp"
#include "testkit/adpcm.hpp"
#include "testkit/audio.hpp"
#include "testkit/audio_stages.hpp"

namespace {

using namespace drimzel::audio;
namespace adpcm = testkit::adpcm;

// Benchmark functions (0x80E4F200-0x80E4F2FF).
constexpr GameAddr player_handler = 0x80E4F200u;
constexpr GameAddr dma_setup = 0x80E4F210u;
constexpr GameAddr direct_dma = 0x80E4F220u;

// The fixture plants its objects at fixed KSEG0 addresses. Masking one with 0x1FFFFFFF gives the
// physical address, so wave_data at 0x80490000 becomes 0x00490000.
constexpr GameAddr heap = 0x80400000u, heap_block = 0x80400100u;
constexpr int32_t heap_bytes = 0x80000;
constexpr GameAddr config = 0x80480000u, player = 0x80480100u, voice_cfg = 0x80480200u;
constexpr GameAddr voices = 0x80481000u;
constexpr GameAddr wave = 0x80482000u, wave_loop = 0x80482100u, wave_book = 0x80482200u;
constexpr GameAddr wave_data = 0x80490000u;
// A list of capacity commands takes 4096 × 8 = 0x8000 bytes, so it ends below count_out, 0x10000
// above its start.
constexpr GameAddr command_list = 0x80300000u, count_out = 0x80310000u;
constexpr uint32_t output_phys = 0x00320000u;
constexpr int32_t voice_count = 24, capacity = 4096;

// The player starts every voice on its first call.
void start_voices(uint8_t* rdram, recomp_context* ctx) {
    auto [p] = recomp::args<GameAddr>(rdram, ctx);
    // client_data serves as the started flag: zero on the first call, one afterwards. Later frames
    // skip the block and only ask for their next call.
    if (recomp::get(rdram, p, synth_player::client_data) == 0) {
        recomp::set(rdram, p, synth_player::client_data, 1u);
        for (uint32_t v = 0; v < voice_count; v++) {
            GameAddr voice = voices + synth_voice::size * v;
            // Allocation comes first because the calls below act through the physical voice it
            // assigns. The config has as many physical voices as this loop asks for.
            recomp::call(rdram, ctx, alSynAllocVoice, synthDriver, voice, voice_cfg);
            recomp::call(rdram, ctx, alSynStartVoice, synthDriver, voice, wave);
            // The float travels as its bit pattern, 0x3FC00000 for 1.5, because this argument is
            // passed in an integer register.
            recomp::call(rdram, ctx, alSynSetPitch, synthDriver, voice, std::bit_cast<uint32_t>(1.5f));
            recomp::call(rdram, ctx, alSynSetVol, synthDriver, voice, (int16_t)0x5000, 0);
            // Pans run from 0 to 23 × 5 = 115, inside the 128 entries of panGainTable.
            recomp::call(rdram, ctx, alSynSetPan, synthDriver, voice, (uint8_t)(v * 5));
            recomp::call(rdram, ctx, alSynSetFXMix, synthDriver, voice, (uint8_t)100);
        }
    }
    // The delay until the next call, in the microseconds set by timeUnitsPerSecond. It is about
    // one frame: 368 samples at 22050 Hz last 16690 µs.
    recomp::ret(ctx, 16666);
}
// Returns the address of the function that fetches wave data. That address is looked up like any
// game function, so direct_dma has to be registered too. No state is written, and bench_dma
// ignores the one it gets.
void bench_dma_setup(uint8_t*, recomp_context* ctx) { recomp::ret(ctx, direct_dma); }
// The wave lies in rdram at its ROM address.
void bench_dma(uint8_t* rdram, recomp_context* ctx) {
    auto [address, bytes, state] = recomp::args<uint32_t, int32_t, uint32_t>(rdram, ctx);
    (void)bytes;
    (void)state;
    // Handing the address back unchanged means no copy is made. It works because the wave's base
    // is planted as a physical address, which is what the audio commands load from.
    recomp::ret(ctx, address);
}

// Sets up the synthesizer once and keeps the memory and context that build and run share. Both
// benchmarks create their own, so neither sees the other's voice positions.
struct Fixture {
    Fixture() : rdram(recomp::reserve_rdram()) {
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        const std::pair<GameAddr, recomp_func_t> functions[] = {
            {player_handler, start_voices},
            {dma_setup, bench_dma_setup},
            {direct_dma, bench_dma},
        };
        // The audio library reaches its stages and callbacks through addresses stored in game
        // memory, so each needs a registered function before alInit and the first frame.
        for (auto [address, func] : testkit::audio_stage_functions)
            recomp::overlays::add_loaded_function((int32_t)address, func);
        for (auto [address, func] : functions) recomp::overlays::add_loaded_function((int32_t)address, func);
        recomp_init_context(&ctx);
        // The casts sign-extend the 32-bit address into the 64-bit register, giving
        // 0xFFFFFFFF80780000, as the CPU holds a KSEG0 address.
        ctx.r29 = (gpr)(int64_t)(int32_t)0x80780000u;
        plant_game_data();
        plant_wave();
        // The heap must be ready before alInit, which allocates the synthesizer's voices and
        // buffers from it.
        recomp::call(rdram, &ctx, alHeapInit, heap, heap_block, heap_bytes);
        recomp::set(rdram, config, synth_config::voice_count, voice_count);
        recomp::set(rdram, config, synth_config::physical_voice_count, voice_count);
        // The size of the pool of pending parameter changes. The first frame queues five for each
        // voice, 24 × 5 = 120, which fits.
        recomp::set(rdram, config, synth_config::update_count, 256);
        recomp::set(rdram, config, synth_config::dma_initialiser, dma_setup);
        recomp::set(rdram, config, synth_config::heap, heap);
        recomp::set(rdram, config, synth_config::output_rate, 22050);
        recomp::set(rdram, config, synth_config::effect_type, (uint8_t)2);
        recomp::call(rdram, &ctx, alInit, synthDriver, config);
        recomp::set(rdram, voice_cfg, voice_config::priority, (int16_t)5);
        recomp::call(rdram, &ctx, alSynAddPlayer, synthDriver, player);
        // The handler can be filled in after the player is linked because nothing calls it before
        // the build below.
        recomp::set(rdram, player, synth_player::handler, player_handler);
        // Done here so that allocating and starting voices stays out of the timed loops.
        build(); // the voices start
    }
    ~Fixture() { recomp::release_rdram(rdram); }

    // Plausible game data: the time constants, ramps in log2 steps, a linear
    // pan law, the pitch limit, a one-line type-2 effect with a low-pass.
    void plant_game_data() {
        recomp::set(rdram, timeUnitsPerSecond, 1e6);
        recomp::set(rdram, intervalUnitsPerSecond, 1e6);
        recomp::set(rdram, maxAudioCommands, capacity);
        // Logarithms of the mantissas 8/16 to 15/16: entry 0 is -1 and entry 7 about -0.093.
        for (uint32_t i = 0; i < 8; i++) recomp::set(rdram, rampLogTable[i], std::log2((i + 8) / 16.0));
        recomp::set(rdram, rampRateConstant, std::log(2.0));
        recomp::set(rdram, rampFractionScale, 65536.0);
        // Both limits lie above the voices' ratio of 1.5, so the pitch is not clamped.
        recomp::set(rdram, pitchLimit, 1.99);
        recomp::set(rdram, pitchLimitRatio, 1.99f);
        // 258 is the largest whole step that fits a signed halfword: 127 × 258 = 32766, while 259
        // would give 32893.
        for (uint32_t p = 0; p < 128; p++) recomp::set(rdram, panGainTable[p], (int16_t)(p * 258));
        const uint32_t fx[] = {1, 1200, 0, 480, 0x2000, 0, 0x3000, 0, 0, 0x4000};
        // alInit reads these words when it builds the effect, so they have to be planted before
        // it.
        for (uint32_t i = 0; i < 10; i++) recomp::store_w(rdram, fx_params::type2 + 4 * i, fx[i]);
    }

    void plant_wave() {
        const adpcm::Book book = adpcm::test_book();
        const std::vector<uint8_t> data = adpcm::encode(adpcm::test_wave(4096), book);
        const std::vector<int16_t> decoded = adpcm::reference_decode(data, book);
        for (size_t i = 0; i < data.size(); i++) recomp::store_b(rdram, wave_data + (uint32_t)i, data[i]);
        recomp::set(rdram, wave, wave_table::base, wave_data & 0x1FFFFFFFu);
        recomp::set(rdram, wave, wave_table::length, (int32_t)data.size());
        recomp::set(rdram, wave, wave_table::encoding, wave_table::encoding_adpcm);
        recomp::set(rdram, wave, wave_table::loop, wave_loop);
        recomp::set(rdram, wave, wave_table::book, wave_book);
        // At ratio 1.5 a frame consumes 368 × 1.5 = 552 source samples, so the 3000-sample loop
        // wraps about every 5.4 frames. Lists built in different frames can therefore differ in
        // length.
        recomp::set(rdram, wave_loop, wave_loop::start, 1000u);
        recomp::set(rdram, wave_loop, wave_loop::end, 4000u);
        // A count of -1 loops forever, so no voice runs out however many iterations are timed.
        recomp::set(rdram, wave_loop, wave_loop::count, -1);
        // The decoder predicts from earlier output, so a jump back needs the decoded samples of
        // the 16-sample frame holding the loop start: 1000 / 16 = 62, and 62 × 16 = 992. Changing
        // the start means changing this index.
        for (uint32_t i = 0; i < 16; i++)
            recomp::store_h(rdram, wave_loop + wave_loop::state + 2 * i, (uint16_t)decoded[992 + i]);
        recomp::set(rdram, wave_book, adpcm_book::order, 2);
        recomp::set(rdram, wave_book, adpcm_book::predictors, (int32_t)book.entries.size());
        const std::vector<int16_t> words = book.words();
        // The coefficients follow two 32-bit header words, order and predictor count, hence the
        // offset of 8.
        for (size_t i = 0; i < words.size(); i++)
            recomp::store_h(rdram, wave_book + 8 + 2 * (uint32_t)i, (uint16_t)words[i]);
    }

    // Overwrites the same list on each call and returns the address just past its last command.
    // The voices move on through the wave, so successive calls build successive frames.
    GameAddr build() {
        return (GameAddr)recomp::call(rdram, &ctx, alAudioFrame, command_list, count_out, output_phys, 368);
    }

    void run(GameAddr end) {
        using namespace aspmain;
        // Clearing DMEM first keeps one run's leftovers out of the next. The data segment and then
        // the task fields go on top, so this order matters.
        for (uint32_t a = 0; a < recomp::rsp::dmem_size; a += 4) dmem_store32(a, 0);
        for (const auto& piece : testkit::audio_data_segment())
            for (size_t i = 0; i < piece.halfwords.size(); i++)
                dmem_store16(piece.offset + 2 * (uint32_t)i, (uint16_t)piece.halfwords[i]);
        dmem_store32(dmem_at::task_data_ptr, command_list & 0x1FFFFFFFu);
        // The size is in bytes, and the pointer above it is physical.
        dmem_store32(dmem_at::task_data_size, end - command_list);
        aspMain(rdram, 0);
    }

    uint8_t* rdram;
    recomp_context ctx{};
};

void BuildList(benchmark::State& state) {
    Fixture f;
    GameAddr end = 0;
    for (auto _ : state) {
        end = f.build();
        benchmark::DoNotOptimize(end);
    }
    // Commands are 8 bytes long. The figure describes the last list built, not an average.
    state.counters["commands"] = (double)(end - command_list) / 8;
}
BENCHMARK(BuildList)->Unit(benchmark::kMicrosecond);

void RunList(benchmark::State& state) {
    Fixture f;
    // The constructor built the first frame, so this is the second, without the voices' start. The
    // same list is replayed in each iteration.
    GameAddr end = f.build();
    for (auto _ : state) f.run(end);
    state.counters["commands"] = (double)(end - command_list) / 8;
}
BENCHMARK(RunList)->Unit(benchmark::kMicrosecond);

} // namespace
