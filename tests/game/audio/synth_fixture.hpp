// Game code of the synthesis library under test: the stage functions at
// their game addresses (testkit/audio_stages.hpp), the game data the driver reads (both time constants
// 1e6, the command-list capacity), an audio heap, and test stages at chosen
// addresses that record their pulls and messages.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_command_decoder.hpp"
#include "game/audio/synthesis.hpp"
#include "game/audio/voice_pulls.hpp"
#include "recomp/rdram.hpp"
#include "recomp/rsp.hpp"
#include "testkit/audio.hpp"
#include "testkit/audio_data.hpp"
#include "testkit/audio_stages.hpp"
#include "testkit/game_test.hpp"

namespace audiotest {

using namespace drimzel::audio;
using recomp::GameAddr;

// Test functions (0x80E20000-0x80E200FF).
constexpr GameAddr marker_source_pull = 0x80E20000u; // emits one marker command
constexpr GameAddr ramp_source_pull = 0x80E20010u;   // loads its ramps into the mix buffers
constexpr GameAddr pass_stage_pull = 0x80E20020u;    // pulls its source, then a marker
constexpr GameAddr recording_param = 0x80E20030u;    // records messages
constexpr GameAddr dma_setup = 0x80E20040u;          // a loader's DMA set-up function
constexpr GameAddr dma_function = 0x80E20050u;       // what dma_setup returns
constexpr uint32_t dma_state_word = 0xD5D5D5D5u;     // what dma_setup stores

// The audio heap of the tests: record and block.
constexpr GameAddr heap = 0x80400000u;
constexpr GameAddr heap_block = 0x80400100u;
constexpr int32_t heap_bytes = 0x40000;

// A zeroed driver record for the update pool of the voice pulls' tests.
constexpr GameAddr driver_record = 0x80410000u;

// Where rom_dma copies what it is asked for.
constexpr GameAddr dma_staging = 0x80600000u;
constexpr uint32_t dma_staging_bytes = 0x10000;

constexpr GameAddr command_list = 0x80300000u;
constexpr int32_t command_capacity = 400;

// A test stage: a synth_filter, then the game address of four ramps of
// samples (dry left, dry right, wet left, wet right, 160 samples each).
struct TestStage : recomp::Record<24> {
    static constexpr auto ramps = field<uint32_t>(0x14);
};
constexpr uint32_t ramp_bytes = 320;

struct Pull {
    GameAddr stage, outp;
    int32_t count, time;
    GameAddr cmd;
    bool operator==(const Pull&) const = default;
};
struct Message {
    GameAddr stage;
    int32_t message;
    uint32_t argument;
    bool operator==(const Message&) const = default;
};
inline std::vector<Pull> pulls;
inline std::vector<Message> messages;

// The marker a test stage writes: NoOp with its own address in word 1.
inline std::string marker(GameAddr stage) { return describe(0, stage); }

inline GameAddr physical(GameAddr a) { return recomp::physical_address(a); }

inline void record_pull(uint8_t* rdram, recomp_context* ctx, bool ramps) {
    auto [stage, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    pulls.push_back({stage, outp, count, time, cmd});
    if (!ramps) {
        cmd = append_command(rdram, cmd, 0, stage);
    } else {
        // Each ramp goes into scratch offset 0 and is mixed into its buffer.
        const uint16_t targets[4] = {dmem::main_left, dmem::main_right, dmem::aux_left, dmem::aux_right};
        GameAddr base = recomp::get(rdram, stage, TestStage::ramps);
        for (uint32_t k = 0; k < 4; k++) {
            cmd = append_command(rdram, cmd, command_w0(AudioOpSetBuffer, 0, 0), (uint16_t)(count * 2));
            cmd = append_command(rdram, cmd, command_w0(AudioOpLoadBuffer, 0, 0), physical(base + k * ramp_bytes));
            cmd = append_command(rdram, cmd, command_w0(AudioOpMix, 0, 0x7FFF), targets[k]);
        }
    }
    recomp::ret(ctx, cmd);
}
inline void marker_source(uint8_t* rdram, recomp_context* ctx) { record_pull(rdram, ctx, false); }
inline void ramp_source(uint8_t* rdram, recomp_context* ctx) { record_pull(rdram, ctx, true); }
inline void pass_stage(uint8_t* rdram, recomp_context* ctx) {
    auto [stage, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    pulls.push_back({stage, outp, count, time, cmd});
    GameAddr source = recomp::get(rdram, stage, synth_filter::source);
    cmd = (GameAddr)recomp::call_address(rdram, ctx, recomp::get(rdram, source, synth_filter::pull_function), source,
                                         outp, count, time, cmd);
    recomp::ret(ctx, append_command(rdram, cmd, 0, stage));
}
inline void record_param(uint8_t* rdram, recomp_context* ctx) {
    auto [stage, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    messages.push_back({stage, message, argument});
    recomp::ret(ctx, 0);
}
// A sample DMA function over a ROM image in rdram (ROM address = physical
// address): copies the bytes asked for into the staging area, behind bytes
// that hold nothing of the request, at an alignment that goes round the four
// of the address's parity (as the DMA cache keeps it), and returns the
// copy's physical address. A list's copies stay until rom_dma_next is reset.
inline uint32_t rom_dma_next = 0;
inline uint32_t rom_dma_alignment = 0;
inline void rom_dma(uint8_t* rdram, recomp_context* ctx) {
    auto [address, bytes, state] = recomp::args<uint32_t, int32_t, uint32_t>(rdram, ctx);
    (void)state;
    uint32_t at = rom_dma_next + ((2 * rom_dma_alignment++ + (address & 1)) & 7);
    if (at + (uint32_t)bytes + 16 > dma_staging_bytes) std::abort();
    for (uint32_t i = rom_dma_next; i < at + (uint32_t)bytes + 16; i++)
        recomp::store_b(rdram, dma_staging + i, (uint8_t)(0xA5 ^ i));
    for (int32_t i = 0; i < bytes; i++)
        recomp::store_b(rdram, dma_staging + at + (uint32_t)i,
                        recomp::mem_bu(rdram, 0x80000000u | (address + (uint32_t)i)));
    rom_dma_next = (at + (uint32_t)bytes + 16 + 7) & ~7u;
    recomp::ret(ctx, physical(dma_staging + at));
}

inline void test_dma_setup(uint8_t* rdram, recomp_context* ctx) {
    auto [state] = recomp::args<GameAddr>(rdram, ctx);
    recomp::store_w(rdram, state, dma_state_word);
    recomp::ret(ctx, dma_function);
}

// Both time constants of the driver: a million units a second.
inline void plant_time_constants(testkit::Rdram& rdram) {
    testkit::time_constant_bytes([&](uint32_t a, const std::vector<uint8_t>& b) { rdram.bytes(a, b); });
}

// Plausible game data of the voice pulls: ramps in log2 steps, a linear pan
// law (gain 258 per pan step), a pitch limit of 1.99.
inline void plant_voice_data(testkit::Rdram& rdram) {
    testkit::voice_data_bytes([&](uint32_t a, const std::vector<uint8_t>& b) { rdram.bytes(a, b); });
}

// The audio microcode's data segment as the task names it (testkit/audio.hpp).
inline void plant_data_segment(testkit::Rdram& rdram, GameAddr at) {
    testkit::audio_data_segment_bytes([&](uint32_t a, const std::vector<uint8_t>& b) { rdram.bytes(a, b); }, at);
}

class SynthTest : public testkit::GameTest {
protected:
    SynthTest() {
        const std::pair<GameAddr, recomp_func_t> stages[] = {
            {marker_source_pull, marker_source}, {ramp_source_pull, ramp_source}, {pass_stage_pull, pass_stage},
            {recording_param, record_param},     {dma_setup, test_dma_setup},     {dma_function, rom_dma},
        };
        for (auto [address, func] : testkit::audio_stage_functions) testkit::register_function(address, func);
        for (auto [address, func] : stages) testkit::register_function(address, func);
        plant_time_constants(rdram);
        rdram.w32(maxAudioCommands, (uint32_t)command_capacity);
        reset_heap();
        pulls.clear();
        messages.clear();
        rom_dma_next = 0;
        rom_dma_alignment = 0;
    }

    static uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

    // Plausible game data of the voice pulls (ramps in log2 steps, a linear
    // pan law, a pitch limit of 1.99) and the driver record whose pool takes
    // the updates back.
    void plant_voice_data() {
        audiotest::plant_voice_data(rdram);
        for (GameAddr a = driver_record; a < driver_record + synth_driver::size; a += 4) rdram.w32(a, 0);
        rdram.w32(synthDriverPointer, driver_record);
    }

    // A zeroed heap block under a fresh heap, as the music library gives
    // it, and no driver open.
    void reset_heap() {
        for (GameAddr a = heap_block; a < heap_block + (uint32_t)heap_bytes; a += 4) rdram.w32(a, 0);
        call(alHeapInit, heap, heap_block, heap_bytes);
        rdram.w32(synthDriverPointer, 0);
    }

    // A test stage at stage with the pull function and recording messages.
    void test_stage(GameAddr stage, GameAddr pull, GameAddr ramps = 0) {
        call(alFilterNew, stage, pull, recording_param, 0);
        rdram.w32(stage, TestStage::ramps, ramps);
    }

    GameAddr alloc(int32_t count, int32_t size) { return (GameAddr)call(alHeapDBAlloc, 0, 0, heap, count, size); }

    // Runs the command list from command_list to end through the audio
    // microcode, from a cleared DMEM with the synthetic data segment
    // (testkit/audio.hpp).
    void run_command_list(GameAddr end) {
        using namespace aspmain;
        for (uint32_t a = 0; a < recomp::rsp::dmem_size; a++) dmem_store8(a, 0);
        for (const auto& piece : testkit::audio_data_segment())
            for (size_t i = 0; i < piece.halfwords.size(); i++)
                dmem_store16(piece.offset + 2 * (uint32_t)i, (uint16_t)piece.halfwords[i]);
        dmem_store32(dmem_at::task_data_ptr, physical(command_list));
        dmem_store32(dmem_at::task_data_size, end - command_list);
        ASSERT_EQ(aspMain(rdram.get(), 0), aspMainDone);
    }

    // count samples of DMEM from the buffer offset at.
    static std::vector<int16_t> dmem_samples(uint32_t at, int32_t count) {
        std::vector<int16_t> v((size_t)count);
        for (int32_t i = 0; i < count; i++)
            v[(size_t)i] = (int16_t)aspmain::dmem_u16(aspmain::dmem_at::buffers + at + 2 * (uint32_t)i);
        return v;
    }
};

} // namespace audiotest
