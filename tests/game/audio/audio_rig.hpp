// The hardware around the audio thread for tests on the real OS layer: the
// scheduler's threads and thread 3 with what they reach through stored
// addresses, the game data of the synthesis library (time constants, voice
// data, the microcode's data segment, one silent effect line), a recording
// audio output behind osAiSetNextBuffer and osAiGetLength, and the RSP,
// which the driver plays: each retrace, then each audio task it started run
// through the audio microcode and ended.
#pragma once

#include <mutex>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sample_dma.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scheduler.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os.hpp"
#include "recomp/rom.hpp"
#include "recomp/rsp.hpp"
#include "synth_fixture.hpp"
#include "testkit/audio_stages.hpp"
#include "testkit/game_threads_fixture.hpp"
#include "testkit/roms.hpp"

namespace audiotest {

using namespace gamethreads;
namespace sc = drimzel::scheduler;

constexpr GameAddr S = sc::state_address;
constexpr GameAddr message_cells = 0x80E50000u; // u16 message types, 4 bytes apart
constexpr GameAddr rom_dma_messages = 0x80124000u;

// The host's audio output: what was queued, and how many frames it still
// holds when the game asks.
inline std::mutex g_output_mutex;
inline std::vector<std::vector<int16_t>> g_buffers;
inline size_t g_queued_frames = 0;

inline void submit_samples(int16_t* samples, size_t count) {
    std::lock_guard lock(g_output_mutex);
    g_buffers.emplace_back(samples, samples + count);
}
inline size_t count_queued_frames() {
    std::lock_guard lock(g_output_mutex);
    return g_queued_frames;
}
// Frames the host must hold for osAiGetLength to give queued samples: it
// subtracts a safety offset of half a video frame's bytes (367 at 22050 Hz).
inline size_t frames_for(uint32_t queued_samples) { return queued_samples == 0 ? 0 : queued_samples + 92; }

inline recomp::rsp::microcode_t audio_microcode(const kelvarn::OSTask*) { return aspMain; }

// The driver's view: the hardware it plays and what it reads.
struct Rig {
    uint8_t* rdram;
    recomp_context* ctx;
    // Data pointers of the audio tasks the RSP ran, in order.
    std::vector<uint32_t> task_lists;

    GameAddr record(uint32_t k) const { return recomp::get(rdram, drimzel::audio::audioFrameRecords[k]); }
    uint32_t flags() const { return recomp::get(rdram, sc::rsp_task_flags); }

    // One retrace, and every audio task it started run and ended.
    void retrace(uint32_t queued_samples = 0) {
        {
            std::lock_guard lock(g_output_mutex);
            g_queued_frames = frames_for(queued_samples);
        }
        send(rdram, ctx, sc::state::event_queue.address(S), sc::event_retrace);
        for (int guard = 0; (flags() & sc::rsp_audio) != 0; guard++) {
            ASSERT_LT(guard, 4) << "the RSP never became idle";
            GameAddr task = sc::sched_task::os_task.address(recomp::get(rdram, S, sc::state::current_audio));
            task_lists.push_back(recomp::get(rdram, task, sc::os_task::data_ptr));
            ASSERT_TRUE(recomp::rsp::run_task(
                rdram, reinterpret_cast<const kelvarn::OSTask*>(rdram + (task - recomp::rdram_base_address))));
            send(rdram, ctx, sc::state::event_queue.address(S), sc::event_rsp_done);
        }
    }
    // The sound manager started as the boot starts it: the scheduler, the
    // relocatable heap, the asset slots, then initSoundManager.
    void start_sound_manager() {
        recomp::call(rdram, ctx, initScheduler, S, 2u, 1u);
        recomp::call(rdram, ctx, initRelocatableHeap);
        recomp::call(rdram, ctx, initMenuAssetHandles);
        recomp::call(rdram, ctx, initSoundManager);
    }
    // A message of the type straight to the audio thread.
    void message(uint16_t type) {
        GameAddr cell = message_cells + 4u * type;
        recomp::store_h(rdram, cell, type);
        send(rdram, ctx, drimzel::audio::audioMessageQueue, cell);
    }
};

class AudioRigTest : public GameThreadsTest {
protected:
    AudioRigTest() {
        namespace au = drimzel::audio;
        testkit::register_function(sc::scheduler_thread_entry, schedulerThreadMain);
        testkit::register_function(sc::swap_thread_entry, schedulerSwapBufferThreadMain);
        testkit::register_audio_thread_functions();
        plant_time_constants(rdram);
        plant_voice_data(rdram);
        plant_data_segment(rdram, au::aspmain_data);
        testkit::silent_effect_line_bytes([&](uint32_t a, const std::vector<uint8_t>& b) { rdram.bytes(a, b); });
        rdram.w32(drimzel::music::tvType, 1);
        kelvarn::set_audio_callbacks({submit_samples, count_queued_frames, nullptr});
        recomp::rsp::set_callbacks({audio_microcode});
        std::lock_guard lock(g_output_mutex);
        g_buffers.clear();
        g_queued_frames = 0;
    }
    ~AudioRigTest() override {
        shut_down();
        kelvarn::set_audio_callbacks({});
        recomp::rsp::set_callbacks({});
    }

    // A cartridge behind the ROM DMA (with the DMA's queue) and its game
    // image in game memory, as the boot copies it.
    void insert_cartridge(std::vector<uint8_t> bytes) {
        using testkit::synthetic_rom;
        rdram.bytes(synthetic_rom::image_vram,
                    std::span<const uint8_t>(bytes.data() + synthetic_rom::image_rom, synthetic_rom::image_bytes));
        recomp::set_rom_contents(std::move(bytes));
        kelvarn::discard_external_messages();
        kelvarn::osCreateMesgQueue(rdram.get(), (int32_t)drimzel::dma::rom_dma_queue, (int32_t)rom_dma_messages, 1);
    }

    static std::vector<std::vector<int16_t>> buffers() {
        std::lock_guard lock(g_output_mutex);
        return g_buffers;
    }
};

} // namespace audiotest
