// The sound manager over the real music library: its start-up from a
// synthetic ROM, the effect ring and slots over frames, the music machine,
// and the positional sounds' volume and players. Thread 3 is not running
// here: its stops and starts are recorded. A song or an effect ends when the
// test ends its channels in rdram, as the sequence player would.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <string>

#include "drimzel/log.hpp"
#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/threads.hpp"
#include "music_fixture.hpp"
#include "recomp/rom.hpp"
#include "synth_fixture.hpp"
#include "testkit/roms.hpp"
#include "testkit/sample_bank.hpp"

namespace {

using recomp::GameAddr;
namespace snd = drimzel::sound;
namespace mus = drimzel::music;
using mus::channel;
using snd::handle_node;

constexpr uint32_t effect_streams = 0x800DB8FCu;
constexpr uint32_t song_rom = 0x300000u; // bank b's song at song_rom + 0x100 x b
constexpr GameAddr rom_dma_messages = 0x80124000u;
constexpr GameAddr scratch = 0x80700000u; // the render scratch the positional requests take
constexpr uint32_t scratch_bytes = 0x1000;
uint32_t g_scratch_used = 0;
std::vector<std::string> g_thread_calls;

// A song of one track as MusStartSong takes it, its header in offset form.
std::vector<uint8_t> one_track_song() {
    std::vector<uint8_t> song(0x40, 0);
    auto put = [&](uint32_t at, uint32_t v) {
        for (uint32_t k = 0; k < 4; k++) song[at + k] = (uint8_t)(v >> (24 - 8 * k));
    };
    put(0x00, 1);    // tracks
    put(0x04, 0x18); // command table
    put(0x08, 0x1C); // volume table
    put(0x0C, 0x20); // bend table
    put(0x18, 0x30); // track 0's commands
    return song;
}

class SoundManagerTest : public audiotest::SynthTest {
protected:
    SoundManagerTest() {
        audiotest::stand_in_audio_output();
        g_thread_calls.clear();
        const std::pair<recomp_func_t, const char*> thread_calls[] = {{osStopThread_recomp, "stop"},
                                                                      {osStartThread_recomp, "start"}};
        for (auto [fn, name] : thread_calls) {
            testkit::fake(fn, [name](uint8_t* rdram, recomp_context* ctx) {
                auto [thread] = recomp::args<GameAddr>(rdram, ctx);
                EXPECT_EQ(thread, drimzel::audio::audioThread);
                g_thread_calls.push_back(name);
            });
        }
        g_scratch_used = 0;
        testkit::fake(allocRenderCallbackScratch, [](uint8_t* rdram, recomp_context* ctx) {
            auto [size] = recomp::args<uint32_t>(rdram, ctx);
            if (g_scratch_used + size > scratch_bytes) {
                recomp::ret(ctx, 0u);
                return;
            }
            recomp::ret(ctx, scratch + g_scratch_used);
            g_scratch_used += size;
        });
        rdram.w32(drimzel::audio::audioThreadCreated, 1);
        rdram.w32(mus::tvType, 1);
        rdram.w32(drimzel::audio::fx_params::type2, 1);
        rdram.w32(drimzel::audio::fx_params::type2 + 4, 2048);
        for (uint32_t n = 0; n < 120; n++) rdram.w32(effect_streams + 4 * n, 0x80470000u + 4 * n);
        for (uint32_t b = 0; b < 12; b++) set_bank(b, song_rom + 0x100 * b, song_rom + 0x100 * b + 0x40);

        testkit::synthetic_rom rom(4u << 20, 7);
        rom.plant_asset(snd::sample_bank_rom_start, snd::sample_bank_rom_end, testkit::SampleBankBuilder().bank());
        std::vector<uint8_t> bytes = rom;
        for (uint32_t b = 0; b < 12; b++) {
            std::vector<uint8_t> song = one_track_song();
            std::copy(song.begin(), song.end(), bytes.begin() + song_rom + 0x100 * b);
        }
        recomp::set_rom_contents(std::move(bytes));
        // The ROM DMA queue, as the game's start-up creates it.
        kelvarn::discard_external_messages();
        kelvarn::osCreateMesgQueue(rdram.get(), (int32_t)drimzel::dma::rom_dma_queue, (int32_t)rom_dma_messages, 1);
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
    }

    void set_bank(uint32_t bank, uint32_t start, uint32_t end) {
        rdram.w32(snd::music_bank_table + 8 * bank, start);
        rdram.w32(snd::music_bank_table + 8 * bank + 4, end);
    }
    void start_up() {
        call(initSoundManager);
        g_thread_calls.clear();
    }
    void frame() { call(updateSoundManager); }

    GameAddr ch(int32_t i) { return mus::channel_address(rdram.get(), i); }
    // Ends every channel of the handle, as the player does when it finishes.
    void end(uint32_t handle) {
        for (int32_t i = 0; i < 24; i++) {
            if (rdram.r32(ch(i), channel::handle) != handle) continue;
            rdram.w32(ch(i), channel::handle, 0);
            rdram.w32(ch(i), channel::command_pointer, 0);
        }
    }
    // The first channel of a handle, or 0.
    GameAddr channel_of(uint32_t handle) {
        for (int32_t i = 0; i < 24; i++)
            if (handle != 0 && rdram.r32(ch(i), channel::handle) == handle) return ch(i);
        return 0;
    }
    // The active list, head first: {priority, effect number}.
    std::vector<std::pair<uint16_t, uint16_t>> active() {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (GameAddr n = rdram.r32(snd::active_node_head); n != 0; n = rdram.r32(n, handle_node::next))
            out.push_back({rdram.r16(n, handle_node::priority),
                           rdram.r16(channel_of(rdram.r32(n, handle_node::handle)), channel::effect_number)});
        return out;
    }
    int32_t enqueue(int32_t sound, int32_t priority) { return call(enqueueSoundEffect, sound, priority); }
    uint8_t current_kind() { return rdram.r8(snd::current_effect_request); }
};

TEST_F(SoundManagerTest, StartUpReservesTheSlotsAndConfiguresTheLibrary) {
    static std::vector<uint32_t> words;
    words.clear();
    testkit::fake(MusInitialize, [](uint8_t* rdram, recomp_context* ctx) {
        auto [config] = recomp::args<GameAddr>(rdram, ctx);
        for (uint32_t k = 0; k < 17; k++) words.push_back(recomp::mem_wu(rdram, config + 4 * k));
        MusInitialize(rdram, ctx);
    });
    rdram.w32(snd::song_stopped, 0);
    rdram.w32(snd::requested_music_bank, 5);
    call(initSoundManager);
    auto base = [&](int32_t slot) {
        return (uint32_t)call(getRelocatableHeapBlockBase, (int32_t)rdram.s16(drimzel::assets::slot_address(slot)));
    };
    for (int32_t slot : {3, 4, 5}) EXPECT_GE(rdram.s16(drimzel::assets::slot_address(slot)), 0) << slot;
    const std::vector<uint32_t> expected = {24,        0x801240A8u, 110,         base(3),     0x80000,     base(4),
                                            0x27E290u, 0x800DABB0u, 0x800DACACu, 0x800DB8FCu, 0x800DBAACu, 256,
                                            22050,     8192,        1,           32,          4096};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(rdram.r32(snd::song_stopped), 1u);
    EXPECT_EQ(rdram.s32(snd::requested_music_bank), -1);
    EXPECT_EQ(rdram.s32(snd::free_node_count), 13);
    for (uint32_t i = 0; i < 13; i++) EXPECT_EQ(rdram.r32(snd::free_node_stack[i]), snd::handle_node_address(i));
    EXPECT_EQ(rdram.r16(mus::effectMasterVolume), 0x7FFF);
}

// Mended: a sample bank whose header asks for more than the heap holds (as
// an image of random bytes gives) leaves slot 4 empty; the set-up then gives
// the library no waves instead of reading a bank at game address 0, and the
// slot is reported once after the loader's line.
TEST_F(SoundManagerTest, ASampleBankWithoutHeapRoomLeavesTheLibraryWithoutWaves) {
    std::vector<uint8_t> bytes(4u << 20, 0);
    bytes[snd::sample_bank_rom_start] = 0x7F; // 0x7F000000 bytes once decoded
    recomp::set_rom_contents(std::move(bytes));
    drimzel::assets::forget_reported_empty_slots(); // a run of its own: the slot is reported here
    drimzel::log::Capture capture;
    call(initSoundManager);
    EXPECT_EQ(rdram.s16(drimzel::assets::slot_address(snd::sample_bank_slot)), -1);
    EXPECT_GE(rdram.s16(drimzel::assets::slot_address(snd::music_heap_slot)), 0);
    EXPECT_EQ(rdram.r32(mus::sampleBank), 0u);
    EXPECT_EQ(rdram.s32(mus::waveCount), 0);
    EXPECT_EQ(rdram.r32(mus::wavePointers), 0u);
    EXPECT_EQ(rdram.r16(mus::effectMasterVolume), 0x7FFF); // the rest of the set-up ran
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find("loadCompressedRomAsset: ROM 0x00275A90-0x0027E290 gives a decompressed size of "
                                 "0x7F000000, more than the heap holds"),
              std::string::npos)
        << lines[0].text;
    EXPECT_NE(lines[1].text.find("asset slot 4 is empty"), std::string::npos) << lines[1].text;
}

TEST_F(SoundManagerTest, RequestsStartOneAFrameInRingOrder) {
    start_up();
    for (int32_t i = 0; i < 63; i++) EXPECT_EQ(enqueue(i + 1, 10), 0) << i;
    EXPECT_EQ(enqueue(64, 10), 1); // the 64th: the ring is full
    for (int32_t f = 1; f <= 3; f++) {
        frame();
        ASSERT_EQ(active().size(), (size_t)f);
        EXPECT_EQ(active().front().second, f); // newest first among equals
    }
    EXPECT_EQ(g_thread_calls, (std::vector<std::string>{"stop", "start", "stop", "start", "stop", "start"}));
    // Volume and the sound-number limit.
    call(stopSoundEffects);
    EXPECT_EQ(call(enqueueSoundEffectWithVolume, 5, 0, 10), 0);
    EXPECT_EQ(call(enqueueSoundEffectWithVolume, 5, -3, 10), 0);
    EXPECT_EQ(rdram.s32(snd::effect_write_index), 0);
    EXPECT_EQ(call(enqueueSoundEffectWithVolume, 112, 300, 10), 0);
    EXPECT_EQ(rdram.r8(snd::effect_request_address(0), snd::effect_request::volume), 255);
    for (uint32_t h : {1u, 2u, 3u}) end(h);
    frame();
    ASSERT_EQ(active().size(), 1u);
    GameAddr c = channel_of(rdram.r32(rdram.r32(snd::active_node_head), handle_node::handle));
    EXPECT_EQ(rdram.r32(c, channel::command_start), 0x80470000u); // sound 0's stream
    EXPECT_EQ(rdram.r16(c, channel::handle_volume), 255);
}

TEST_F(SoundManagerTest, ThirteenBusySlotsDropOrMakeRoom) {
    start_up();
    for (int32_t i = 0; i < 13; i++) {
        enqueue(i + 1, 50);
        frame();
    }
    ASSERT_EQ(active().size(), 13u);
    GameAddr tail = rdram.r32(snd::active_node_tail);
    const uint32_t tail_handle = rdram.r32(tail, handle_node::handle);

    enqueue(20, 40); // lower than every slot: dropped
    frame();
    EXPECT_EQ(current_kind(), 0);
    EXPECT_EQ(rdram.s32(channel_of(tail_handle), channel::stop_countdown), -1);

    enqueue(21, 50); // equal to the tail: the tail is stopped, once
    enqueue(22, 90); // waits behind it
    frame();
    EXPECT_EQ(current_kind(), 1);
    EXPECT_EQ(rdram.s32(channel_of(tail_handle), channel::stop_countdown), 0);
    EXPECT_EQ(rdram.r8(tail, handle_node::stoppable), 0);
    rdram.w32(channel_of(tail_handle), channel::stop_countdown, (uint32_t)-1);
    frame();
    EXPECT_EQ(rdram.s32(channel_of(tail_handle), channel::stop_countdown), -1); // not stopped again
    EXPECT_EQ(rdram.r8(snd::current_effect_request, snd::effect_request::sound_id), 21);

    end(tail_handle);
    frame(); // reclaimed, and the request takes the node
    EXPECT_EQ(current_kind(), 0);
    ASSERT_EQ(active().size(), 13u);
    EXPECT_EQ(active().front(), (std::pair<uint16_t, uint16_t>{50, 21}));
    frame(); // the next request waits: 13 busy, the new tail is stoppable
    EXPECT_EQ(rdram.r8(snd::current_effect_request, snd::effect_request::sound_id), 22);
}

// The music machine: requests made during a frame, then the frame.
TEST_F(SoundManagerTest, MusicCommandsAcrossFrames) {
    start_up();
    auto song_channel = [&] { return channel_of(rdram.r32(snd::song_handle)); };
    call(requestMusicSequenceBank, 3);
    call(requestMusicSequenceBank, 3);
    frame();
    const uint32_t first = rdram.r32(snd::song_handle);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(rdram.s32(snd::requested_music_bank), 3);
    EXPECT_EQ(rdram.r16(mus::songMasterVolume), 0x60FF);
    EXPECT_EQ(rdram.r32(snd::song_stopped), 0u);
    call(requestMusicSequenceBank, 3); // already requested
    EXPECT_EQ(rdram.s32(snd::music_command), snd::music_none);

    // Stop, then another bank: the bank wins and the old song stops at 4.
    call(requestMusicSequenceStop, 9);
    call(requestMusicSequenceBank, 10);
    frame();
    EXPECT_EQ(rdram.s32(song_channel(), channel::stop_countdown), 4);
    EXPECT_EQ(rdram.s32(snd::music_command), snd::music_start);
    frame(); // still playing: retried, not stopped again
    EXPECT_EQ(rdram.r32(snd::song_handle), first);
    end(first);
    frame(); // ended: the new song starts in the same frame
    EXPECT_NE(rdram.r32(snd::song_handle), first);
    EXPECT_EQ(rdram.s32(snd::requested_music_bank), 10);
    EXPECT_EQ(rdram.r16(mus::songMasterVolume), 0x7FFF);

    // A bank, then a stop: the stop wins at its speed.
    call(requestMusicSequenceBank, 4);
    call(requestMusicSequenceStop, 7);
    frame();
    EXPECT_EQ(rdram.s32(song_channel(), channel::stop_countdown), 7);
    EXPECT_EQ(rdram.s32(snd::requested_music_bank), -1);
    EXPECT_EQ(rdram.s32(snd::music_command), snd::music_none);
    end(rdram.r32(snd::song_handle));
    frame();
    EXPECT_EQ(rdram.r32(snd::song_handle), 0u);

    // No free channel: the start is tried again every frame.
    for (int32_t i = 0; i < 24; i++) rdram.w32(ch(i), channel::command_pointer, 0x80470000u);
    call(requestMusicSequenceBank, 5);
    frame();
    frame();
    EXPECT_EQ(rdram.s32(snd::music_command), snd::music_start);
    EXPECT_EQ(rdram.r32(snd::song_handle), 0u);
    rdram.w32(ch(7), channel::command_pointer, 0);
    frame();
    EXPECT_NE(rdram.r32(snd::song_handle), 0u);
    EXPECT_EQ(rdram.s32(snd::music_command), snd::music_none);
}

// Mended: at shut-down a game thread that waits to be resumed unwinds by
// throwing. Starting thread 3 again can be that wait; the throw used to leave
// a destructor, which ends the program. It now unwinds the caller, and a
// scope the unwinding leaves does not start thread 3 again.
TEST_F(SoundManagerTest, ShutDownUnwindsThroughTheStoppedAudioThread) {
    start_up();
    struct Case {
        const char* what;
        recomp_func_t thrower; // throws as the shut-down does
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"the body waits for the game", MusStop, {"stop"}},
        {"the start hands the game over", osStartThread_recomp, {"stop", "start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_thread_calls.clear();
        const bool records = c.thrower == osStartThread_recomp;
        testkit::fake(MusStop, [](uint8_t* rdram, recomp_context* ctx) { MusStop(rdram, ctx); });
        testkit::fake(c.thrower, [records](uint8_t*, recomp_context*) {
            if (records) g_thread_calls.push_back("start");
            throw kelvarn::thread_terminated();
        });
        EXPECT_THROW(call(stopSoundEffects), kelvarn::thread_terminated);
        EXPECT_EQ(g_thread_calls, c.calls);
    }
}

// Mended: a bank entry that would not fit the song buffer is not copied,
// and one shorter than a song header (an empty one, as a cartridge without
// music has) does not start what the buffer last held. Before each request
// the buffer holds stale bytes whose header words point outside game memory,
// as the unattended run's buffer did.
TEST_F(SoundManagerTest, ABankThatCannotBeASongInTheBufferIsRefused) {
    start_up();
    const auto buffer = (GameAddr)call(getRelocatableHeapBlockBase,
                                       (int32_t)rdram.s16(drimzel::assets::slot_address(snd::song_buffer_slot)));
    struct Case {
        uint32_t start, end;
        bool plays;
    };
    for (Case c : {Case{song_rom, song_rom + 0x10001, false}, Case{song_rom + 0x40, song_rom, false},
                   Case{song_rom, song_rom, false}, Case{song_rom, song_rom + 0x17, false},
                   Case{song_rom, song_rom + 0x10000, true}}) {
        SCOPED_TRACE(c.end - c.start);
        set_bank(6, c.start, c.end);
        call(requestMusicSequenceStop, 0);
        end(rdram.r32(snd::song_handle));
        frame();
        rdram.words(buffer, {0x14u, 0x010001FFu, 0xFF40407Fu, 0xF0F07F00u});
        call(requestMusicSequenceBank, 6);
        frame();
        EXPECT_EQ(rdram.s32(snd::music_command), snd::music_none);
        EXPECT_EQ(rdram.r32(snd::song_handle) != 0, c.plays);
    }
}

// ---- Positional sounds ----

class PositionalTest : public SoundManagerTest {
protected:
    PositionalTest() {
        for (uint32_t a = 0; a < 4096; a++)
            rdram.w16(drimzel::fixed::sine_table + 2 * a,
                      (uint16_t)(int16_t)std::lround(32767.0 * std::sin(2 * std::numbers::pi * a / 4096.0)));
        for (uint32_t n = 0; n < 4; n++)
            rdram.w8(drimzel::race::camera_address(n), drimzel::race::race_camera::active, 0);
        start_up();
    }
    void camera(uint32_t n, uint8_t active, int32_t x, int32_t y, int32_t z) {
        GameAddr c = drimzel::race::camera_address(n);
        rdram.w8(c, drimzel::race::race_camera::active, active);
        const int32_t p[3] = {x, y, z};
        for (uint32_t k = 0; k < 3; k++) rdram.w32(c, drimzel::race::race_camera::listener_position[k], (uint32_t)p[k]);
    }
    void place(GameAddr at, int32_t x, int32_t y, int32_t z) {
        rdram.w32(at, (uint32_t)x);
        rdram.w32(at + 4, (uint32_t)y);
        rdram.w32(at + 8, (uint32_t)z);
    }
    GameAddr racer_position(uint32_t r) {
        return drimzel::racers::race_player::position.address(drimzel::racers::racer_address(r));
    }
    // One frame of positional sounds: the requests, then their playing.
    template <typename Fn>
    void positional_frame(Fn requests) {
        call(clearPendingPositionalSoundRequests);
        g_scratch_used = 0;
        requests();
        call(playPendingPositionalSoundRequests);
    }
    void loop(int16_t sound, uint32_t racer, int16_t volume, float pitch) {
        call(enqueuePlayerLoopingPositionalSoundRequest, (int32_t)sound, racer_position(racer), (int32_t)volume, 0,
             pitch, (int32_t)racer);
    }
};

constexpr GameAddr source = 0x80710000u;
constexpr int32_t unit = 0x10000;

// Against the quarter sine in double precision: full at the source, none at
// 1024 units, the nearest listening camera deciding.
TEST_F(PositionalTest, VolumeFallsAlongAQuarterSine) {
    place(source, 100 * unit, 5 * unit, -40 * unit);
    auto volume = [&](int32_t base) { return call(calculatePositionalSoundVolume, source, base); };
    auto expected = [](int32_t base, double units) {
        const double v = (base > 127 ? 127 : base) * (1.0 - std::sin(std::numbers::pi / 2 * units / 1024.0));
        return v;
    };
    EXPECT_EQ(volume(100), 0); // no camera listens
    camera(0, 1, 100 * unit, 5 * unit, -40 * unit);
    EXPECT_EQ(volume(100), 100);
    EXPECT_EQ(volume(200), 127);
    EXPECT_EQ(volume(0), 0);
    camera(0, 1, 100 * unit + 1024 * unit, 5 * unit, -40 * unit);
    EXPECT_EQ(volume(100), 0);
    for (int32_t d : {1, 100, 300, 512, 777, 1000}) {
        camera(0, 1, 100 * unit, 5 * unit + d * unit, -40 * unit);
        EXPECT_NEAR(volume(120), expected(120, d), 1.0) << d;
    }
    // Two viewports: the nearer one; an active byte of 2 does not listen.
    camera(1, 1, 100 * unit + 200 * unit, 5 * unit, -40 * unit);
    EXPECT_NEAR(volume(120), expected(120, 200), 1.0);
    camera(1, 2, 100 * unit, 5 * unit, -40 * unit);
    EXPECT_NEAR(volume(120), expected(120, 1000), 1.0);
    // Far on one axis only: that camera is not heard.
    camera(0, 1, 100 * unit, 5 * unit, -40 * unit - 1025 * unit);
    EXPECT_EQ(volume(120), 0);
}

TEST_F(PositionalTest, RacerLoopKeepsOneHandleAndFollowsItsRequests) {
    camera(0, 1, 0, 0, 0);
    place(racer_position(1), 0, 0, 0);
    positional_frame([&] { loop(30, 1, 100, 9.5f); });
    const uint32_t handle = rdram.r32(snd::player_loop_handles[1]);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(rdram.s16(channel_of(handle), channel::handle_volume), 100 - 100 * 9 / 100);
    EXPECT_FLOAT_EQ(rdram.rf(channel_of(handle), channel::freq_offset), 6.0f);
    EXPECT_EQ(g_thread_calls, (std::vector<std::string>{"stop", "start"}));

    camera(1, 2, 0, 0, 0); // two viewports in use: factor 19
    positional_frame([&] { loop(30, 1, 100, -7.0f); });
    EXPECT_EQ(rdram.r32(snd::player_loop_handles[1]), handle);
    EXPECT_EQ(rdram.s16(channel_of(handle), channel::handle_volume), 100 - 100 * 19 / 100);
    EXPECT_FLOAT_EQ(rdram.rf(channel_of(handle), channel::freq_offset), -6.0f);

    rdram.w8(drimzel::race::title_demo_race_flag, 1);
    positional_frame([&] { loop(31, 1, 100, 0.5f); }); // another sound: restarted
    const uint32_t second = rdram.r32(snd::player_loop_handles[1]);
    EXPECT_NE(second, handle);
    EXPECT_EQ(rdram.s32(channel_of(handle), channel::stop_countdown), 0);
    EXPECT_EQ(rdram.s16(snd::player_loop_sounds[1]), 31);
    EXPECT_EQ(rdram.s16(channel_of(second), channel::handle_volume), 100 - 100 * 39 / 100);

    place(racer_position(1), 2000 * unit, 0, 0); // out of hearing: stopped
    positional_frame([&] { loop(31, 1, 100, 0.5f); });
    EXPECT_EQ(rdram.r32(snd::player_loop_handles[1]), 0u);
    EXPECT_EQ(rdram.s32(channel_of(second), channel::stop_countdown), 0);
}

TEST_F(PositionalTest, OneShotsAmbientLoopAndOrder) {
    camera(0, 1, 0, 0, 0);
    place(racer_position(2), 2000 * unit, 0, 0);
    place(source, 0, 0, 0);
    positional_frame([&] {
        // A racer far away at its minimum volume; two ambient requests, the
        // older one handled last; a one-shot at a place into the ring.
        call(enqueuePlayerPositionalSoundEffect, 40, racer_position(2), 100, 0, 2, 25);
        call(enqueuePlayerLoopingPositionalSoundRequest, 50, source, 60, 0, 0.0f, 10);
        call(enqueuePlayerLoopingPositionalSoundRequest, 51, source, 90, 0, 0.0f, 10);
        call(enqueuePositionalSoundEffect, 60, source, 80, 33);
        call(enqueuePositionalSoundEffect, 61, source, 0, 33); // volume 0: nothing queued
    });
    const uint32_t voice = rdram.r32(snd::player_voice_handles[2]);
    ASSERT_NE(voice, 0u);
    EXPECT_EQ(rdram.s16(channel_of(voice), channel::handle_volume), 25);
    EXPECT_EQ(rdram.r16(channel_of(voice), channel::effect_number), 40);
    const uint32_t ambient = rdram.r32(snd::ambient_loop_handle);
    EXPECT_EQ(rdram.r16(channel_of(ambient), channel::effect_number), 51);
    EXPECT_EQ(rdram.s16(channel_of(ambient), channel::handle_volume), 60);
    ASSERT_EQ(rdram.s32(snd::effect_write_index), 1);
    const GameAddr r = snd::effect_request_address(0);
    EXPECT_EQ(rdram.r8(r, snd::effect_request::sound_id), 60);
    EXPECT_EQ(rdram.r8(r, snd::effect_request::volume), 80);
    EXPECT_EQ(rdram.r8(r, snd::effect_request::priority), 33);

    // A new one-shot of the racer cuts the last one off.
    place(racer_position(2), 0, 0, 0);
    positional_frame([&] { call(enqueuePlayerPositionalSoundEffect, 41, racer_position(2), 100, 0, 2, 0); });
    EXPECT_EQ(rdram.s32(channel_of(voice), channel::stop_countdown), 0);
    EXPECT_EQ(rdram.s16(channel_of(rdram.r32(snd::player_voice_handles[2])), channel::handle_volume), 100);

    // A full scratch drops the request.
    positional_frame([&] {
        g_scratch_used = scratch_bytes;
        call(enqueuePositionalSoundEffect, 62, source, 80, 33);
    });
    EXPECT_EQ(rdram.r32(snd::positional_request_head), 0u);
}

} // namespace
