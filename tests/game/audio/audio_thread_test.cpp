// The audio thread on the real OS layer: the scheduler's threads, thread 3
// and a driver game thread that plays the hardware (retraces, the end of each
// RSP task, whose command list it runs through the audio microcode as the
// RSP would), with a recording audio output behind osAiSetNextBuffer and
// osAiGetLength. Every step waits on the OS layer's priorities alone.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

#include "aspmain/aspmain.hpp"
#include "audio_rig.hpp"
#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sample_dma.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/boot.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scheduler.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os.hpp"
#include "music_fixture.hpp"
#include "recomp/rom.hpp"
#include "recomp/rsp.hpp"
#include "synth_fixture.hpp"
#include "testkit/audio_stages.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/game_threads_fixture.hpp"
#include "testkit/sample_bank.hpp"

namespace {

using namespace gamethreads;
using namespace audiotest;
namespace au = drimzel::audio;
namespace mus = drimzel::music;
namespace sc = drimzel::scheduler;
using au::audio_frame_record;

constexpr GameAddr config = 0x80480000u;
constexpr GameAddr library_heap = 0x80500000u;
constexpr GameAddr bank = 0x80590000u;
constexpr uint32_t wave_rom = drimzel::sound::wave_data_rom_address;

// Test functions (0x80E21000-0x80E21FFF).
constexpr GameAddr tone_player = 0x80E21000u;

// A raw sine of 64 samples a period, looped for ever.
constexpr double tone_amplitude = 12000.0;
constexpr double tone_period = 64.0;
constexpr uint8_t tone_pan = 40;
bool g_tone_started = false;

// A player that starts voice 0 on wave 0 at its first call: unity pitch,
// full volume, pan 40, all dry.
void play_tone(uint8_t* rdram, recomp_context* ctx) {
    if (!g_tone_started) {
        g_tone_started = true;
        GameAddr voice = mus::voice_address(rdram, 0);
        GameAddr wave = recomp::mem_wu(rdram, recomp::get(rdram, mus::wavePointers));
        recomp::call(rdram, ctx, alSynStartVoice, au::synthDriver, voice, wave);
        recomp::call(rdram, ctx, alSynSetPitch, au::synthDriver, voice, std::bit_cast<uint32_t>(1.0f));
        recomp::call(rdram, ctx, alSynSetVol, au::synthDriver, voice, 0x7FFF, 0);
        recomp::call(rdram, ctx, alSynSetPan, au::synthDriver, voice, (uint32_t)tone_pan);
        recomp::call(rdram, ctx, alSynSetFXMix, au::synthDriver, voice, 127u);
    }
    recomp::ret(ctx, 1000000 / 60);
}

class AudioThreadTest : public audiotest::AudioRigTest {
protected:
    AudioThreadTest() {
        testkit::register_function(tone_player, play_tone);
        std::vector<int16_t> sine(4096);
        for (size_t i = 0; i < sine.size(); i++)
            sine[i] = (int16_t)std::lround(tone_amplitude * std::sin(2 * std::numbers::pi * (double)i / tone_period));
        testkit::SampleBankBuilder builder;
        builder.raw(sine, testkit::WaveLoop{0, 4096, -1});
        const std::vector<uint8_t> bytes = builder.bank();
        for (size_t i = 0; i < bytes.size(); i++) rdram.w8(bank + (uint32_t)i, bytes[i]);
        std::vector<uint8_t> rom(wave_rom + builder.wave_data().size() + 0x2000, 0);
        std::copy(builder.wave_data().begin(), builder.wave_data().end(), rom.begin() + wave_rom);
        recomp::set_rom_contents(std::move(rom));
        audiotest::write_library_config(rdram, config, {library_heap, bank, wave_rom, 0x80470000u, 0x80470100u});
        g_tone_started = false;
    }

    // Starts the scheduler and the music library (which starts thread 3),
    // then runs the scenario on the driver.
    void run(const std::function<void(Rig&)>& scenario) {
        ASSERT_TRUE(run_driver(50, [&](uint8_t* rd, recomp_context* c) {
            Rig rig{rd, c, {}};
            recomp::call(rd, c, initScheduler, S, 2u, 1u);
            recomp::call(rd, c, MusInitialize, config);
            scenario(rig);
        }));
    }
};

TEST_F(AudioThreadTest, FramesRotateAndEachBufferPlaysAFrameAfterItsTask) {
    run([&](Rig& r) {
        // Thread 3 is the scheduler's client, its record on its own stack.
        GameAddr node = recomp::get(r.rdram, S, sc::state::client_list);
        EXPECT_EQ(recomp::get(r.rdram, node, sc::client::queue), au::audioMessageQueue);
        EXPECT_GT(node, au::audioThreadStackTop - 0x1000);
        EXPECT_LT(node, au::audioThreadStackTop);

        // The first frame: its task goes out, nothing plays yet.
        r.retrace();
        EXPECT_EQ(recomp::get(r.rdram, au::frameToPlay), 0u);
        EXPECT_TRUE(buffers().empty());
        EXPECT_GT(recomp::get(r.rdram, mus::playerCallCount), 0);

        // Each later retrace runs the task before and builds the next frame,
        // whose sample count follows the host's queue.
        struct Step {
            uint32_t queued;
            int16_t count;
        };
        const Step steps[] = {{0, 464}, {80, 384}, {1000, 352}, {40000, 352}, {0, 464}, {0, 464}};
        int16_t counts[std::size(steps) + 1] = {464};
        for (uint32_t k = 1; k <= std::size(steps); k++) {
            SCOPED_TRACE(k);
            r.retrace(steps[k - 1].queued);
            EXPECT_EQ(recomp::get(r.rdram, au::frameToPlay), r.record((k - 1) % 3));
            EXPECT_EQ((int16_t)recomp::get(r.rdram, r.record(k % 3), audio_frame_record::sample_count),
                      steps[k - 1].count);
            counts[k] = steps[k - 1].count;
        }
        // Records in turn, lists alternating, and frame k's buffer queued
        // whole once its task has run, as frame k + 1 is built.
        ASSERT_EQ(r.task_lists.size(), std::size(steps));
        for (uint32_t k = 0; k < r.task_lists.size(); k++)
            EXPECT_EQ(r.task_lists[k], recomp::get(r.rdram, au::audioCommandLists[k % 2])) << k;
        const std::vector<std::vector<int16_t>> queued = buffers();
        ASSERT_EQ(queued.size(), std::size(steps));
        for (uint32_t k = 0; k < queued.size(); k++) EXPECT_EQ(queued[k].size(), 2u * (uint32_t)counts[k]) << k;

        // A frame without commands (no player): no task, and the frame that
        // played is queued again.
        GameAddr players = recomp::get(r.rdram, au::synthDriver, au::synth_driver::players);
        recomp::set(r.rdram, au::synthDriver, au::synth_driver::players, 0u);
        const size_t lists = r.task_lists.size();
        r.retrace();
        r.retrace();
        EXPECT_EQ(r.task_lists.size(), lists + 1); // the last frame's task only
        EXPECT_EQ(buffers().size(), queued.size() + 2);
        const GameAddr played = recomp::get(r.rdram, au::frameToPlay);
        r.retrace();
        EXPECT_EQ(r.task_lists.size(), lists + 1);
        EXPECT_EQ(recomp::get(r.rdram, au::frameToPlay), played);
        EXPECT_EQ(buffers().size(), queued.size() + 3);
        EXPECT_EQ(buffers().back(), buffers()[buffers().size() - 2]);
        recomp::set(r.rdram, au::synthDriver, au::synth_driver::players, players);

        // Pre-NMI builds nothing; type 10 closes the driver and ends the thread.
        const uint32_t frames = recomp::get(r.rdram, au::audioFrameCounter);
        r.message(drimzel::boot::message_pre_nmi);
        EXPECT_EQ(recomp::get(r.rdram, au::audioFrameCounter), frames);
        EXPECT_EQ(buffers().size(), queued.size() + 3);
        EXPECT_NE(recomp::get(r.rdram, au::synthDriverPointer), 0u);
        r.message(au::audio_thread_end_message);
        EXPECT_EQ(recomp::get(r.rdram, au::synthDriverPointer), 0u);
    });
}

// A tone through the real stages and the microcode: the queued output holds
// the sine at its frequency and level on both sides, with nothing stepping
// where one frame ends and the next begins (frames of 464 and 384 samples).
TEST_F(AudioThreadTest, ToneComesOutWholeAcrossFrames) {
    run([&](Rig& r) {
        recomp::set(r.rdram, mus::player, au::synth_player::handler, tone_player);
        for (int k = 0; k < 24; k++) r.retrace(k % 2 == 0 ? 0 : 80);
    });
    std::vector<int16_t> side[2];
    for (const std::vector<int16_t>& b : buffers())
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
            side[0].push_back(b[i]);
            side[1].push_back(b[i + 1]);
        }
    // Past the first frames (the voice starting, the resampler's history),
    // 6400 samples: 100 periods.
    constexpr size_t skip = 1000, n = 6400;
    ASSERT_GE(side[0].size(), skip + n);
    const size_t bin = (size_t)std::lround((double)n / tone_period);
    const int16_t volume = (int16_t)((0x7FFF * 0x7FFF) >> 15);
    const double dry = 127 * 258 / 32768.0;
    double levels[2];
    std::vector<std::complex<double>> twiddle(n);
    for (size_t m = 0; m < n; m++) twiddle[m] = std::polar(1.0, -2 * std::numbers::pi * (double)m / (double)n);
    for (int s = 0; s < 2; s++) {
        std::vector<std::complex<double>> spectrum(n / 2);
        for (size_t k = 1; k < n / 2; k++)
            for (size_t i = 0; i < n; i++) spectrum[k] += (double)side[s][skip + i] * twiddle[(k * i) % n];
        size_t peak = 1;
        for (size_t k = 1; k < n / 2; k++)
            if (std::abs(spectrum[k]) > std::abs(spectrum[peak])) peak = k;
        EXPECT_EQ(peak, bin) << "side " << s;
        levels[s] = 2 * std::abs(spectrum[bin]) / (double)n;
        double rms = 0;
        for (size_t i = 0; i < n; i++) rms += std::pow((double)side[s][skip + i], 2);
        rms = std::sqrt(rms / (double)n);
        EXPECT_NEAR(rms, levels[s] / std::sqrt(2.0), levels[s] * 0.01) << "side " << s;
        const double phase = std::arg(spectrum[bin]);
        double worst = 0;
        for (size_t i = 0; i < n; i++) {
            const double fit = levels[s] * std::cos(2 * std::numbers::pi * (double)(bin * i) / (double)n + phase);
            worst = std::max(worst, std::abs(side[s][skip + i] - fit));
        }
        EXPECT_LT(worst, 0.01 * levels[s] + 4) << "side " << s;
    }
    // The pan gains: one side (127 - pan) steps, the other pan steps.
    const double low = (double)((tone_pan * 258 * volume) >> 15) / 32768.0 * dry * tone_amplitude;
    const double high = (double)(((127 - tone_pan) * 258 * volume) >> 15) / 32768.0 * dry * tone_amplitude;
    EXPECT_NEAR(std::min(levels[0], levels[1]), low, low * 0.02);
    EXPECT_NEAR(std::max(levels[0], levels[1]), high, high * 0.02);
}

// The sound manager's start-up from the road's cartridge starts thread 3;
// a retrace that comes while the game thread keeps it stopped is handled
// once, after it is started again.
TEST_F(AudioThreadTest, StartUpRunsTheThreadAndAStoppedThreadCatchesUpOnce) {
    insert_cartridge(testkit::road_rom());
    ASSERT_TRUE(run_driver(50, [&](uint8_t* rd, recomp_context* c) {
        Rig r{rd, c, {}};
        r.start_sound_manager();
        for (int32_t slot : {3, 4, 5}) EXPECT_GE(recomp::mem_h(rd, drimzel::assets::slot_address(slot)), 0) << slot;
        EXPECT_EQ(recomp::get(rd, au::audioThreadCreated), 1);
        EXPECT_EQ(recomp::get(rd, S, sc::state::client_list) != 0, true);

        r.retrace();
        EXPECT_EQ(recomp::get(rd, au::audioFrameCounter), 1u);
        recomp::call(rd, c, osStopThread_recomp, au::audioThread);
        r.retrace(); // runs the first frame's task; the thread is stopped
        EXPECT_EQ(recomp::get(rd, au::audioFrameCounter), 1u);
        EXPECT_EQ(count(rd, au::audioDoneQueue), 1);
        recomp::call(rd, c, osStartThread_recomp, au::audioThread);
        EXPECT_EQ(recomp::get(rd, au::audioFrameCounter), 2u);
        EXPECT_EQ(recomp::get(rd, au::frameToPlay), r.record(0));
        EXPECT_EQ(count(rd, au::audioMessageQueue), 0);
        EXPECT_EQ(count(rd, sc::state::audio_queue.address(S)), 1);
    }));
}

} // namespace
