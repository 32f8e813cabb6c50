// The sound manager's requests as game code posts them: the sound-effect
// ring and the music command word (`SoundManagerState`, 0x80121850..).
// The sound manager applies them once per game frame.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::sound {

// Music: the pending command and its argument, and the last bank requested.
constexpr recomp::Global<int32_t> music_command{0x80121850u};        // `musicCommand`
constexpr recomp::Global<int32_t> music_command_arg{0x80121854u};    // `musicCommandArg`: bank or stop speed
constexpr recomp::Global<int32_t> requested_music_bank{0x80121974u}; // `requestedMusicBank`, -1 for none
constexpr int32_t music_none = 0;
constexpr int32_t music_start = 1;
constexpr int32_t music_stop = 2;
constexpr recomp::Global<uint32_t> song_handle{0x80121858u}; // `songHandle`, 0 when none
constexpr recomp::Global<int32_t> song_stopped{0x8012185Cu}; // `songStopped`: 1 when no song plays or its stop went out
// Game data: {u32 ROM start, u32 ROM end} per music bank; a u16 bank per course.
constexpr recomp::GameAddr music_bank_table = 0x800DBC5Cu;
constexpr recomp::GameAddr course_music_table = 0x800DBCF4u;
constexpr int32_t bank_change_stop_speed = 4;
constexpr int32_t fade_out_speed = 20;
constexpr int32_t loud_music_bank = 10;
constexpr uint16_t loud_song_volume = 0x7FFF;
constexpr uint16_t song_volume = 0x60FF;

// SoundEffectHandleNode: 16 bytes, 13 of them; each is on the free stack or
// on the active list (highest priority first, the newest first among equals).
struct handle_node : recomp::Record<16> {
    static constexpr auto prev = field<uint32_t>(0x0);
    static constexpr auto next = field<uint32_t>(0x4);
    static constexpr auto handle = field<uint32_t>(0x8);
    static constexpr auto priority = field<uint16_t>(0xC);
    static constexpr auto stoppable = field<uint8_t>(0xE); // 0 once the manager stopped it to make room
    static constexpr auto tag = field<uint8_t>(0xF);
};
constexpr uint32_t handle_nodes = 0x80121860u;
constexpr uint32_t handle_node_count = 13;
constexpr uint32_t handle_node_address(uint32_t i) { return handle_nodes + handle_node::size * i; }
constexpr recomp::Global<uint32_t> active_node_head{0x80121930u};
constexpr recomp::Global<uint32_t> active_node_tail{0x80121934u};
constexpr recomp::Global<int32_t> free_node_count{0x8012193Cu};
constexpr recomp::GlobalArray<uint32_t, 13> free_node_stack{0x80121940u};

// SoundEffectRequest: 6 bytes, in the ring.
struct effect_request : recomp::Record<6> {
    static constexpr auto kind = field<uint8_t>(0x0); // kind_start, the only kind written
    static constexpr auto sound_id = field<uint8_t>(0x1);
    static constexpr auto volume = field<uint8_t>(0x2);
    static constexpr auto pan = field<uint8_t>(0x3);
    static constexpr auto priority = field<uint8_t>(0x4);
    static constexpr auto tag = field<uint8_t>(0x5);
    static constexpr uint8_t kind_start = 1;
};

// `SoundEffectQueue`: 64 requests; empty when the indices are equal, full
// when the write index is one behind the read index.
constexpr uint32_t effect_ring = 0x80121978u;
constexpr uint32_t effect_ring_count = 64;
constexpr recomp::Global<int32_t> effect_write_index{0x80121AF8u};
constexpr recomp::Global<int32_t> effect_read_index{0x80121AFCu};
constexpr uint32_t effect_request_address(uint32_t i) { return effect_ring + effect_request::size * i; }
// `currentEffectRequest`: taken from the ring and not yet started (kind 0: none).
constexpr uint32_t current_effect_request = 0x80121B00u;
constexpr uint8_t effect_pan_centre = 128;
constexpr uint8_t effect_sound_limit = 112; // numbers from here on play sound 0

// Handles of the positional sounds kept across frames, per racer.
constexpr uint32_t racer_sound_count = 4;
constexpr recomp::GlobalArray<uint32_t, 4> player_voice_handles{0x80121B08u};
constexpr recomp::GlobalArray<uint32_t, 4> player_loop_handles{0x80121B18u};
constexpr recomp::GlobalArray<int16_t, 4> player_loop_sounds{0x80121B28u};
constexpr recomp::Global<uint32_t> ambient_loop_handle{0x80121B30u};

// PositionalSoundRequest: 32 bytes of the render scratch, pushed at the head
// of this frame's list (`positionalSoundRequestHead`).
struct positional_request : recomp::Record<32> {
    static constexpr auto next = field<uint32_t>(0x00);
    static constexpr auto position = array<int32_t, 3>(0x04); // copied when queued
    static constexpr auto sound_id = field<int16_t>(0x10);
    static constexpr auto volume = field<int16_t>(0x12);
    static constexpr auto minimum_volume = field<int16_t>(0x14);
    static constexpr auto priority = field<int16_t>(0x16);
    // -1 a one-shot at a place, 0..3 a racer's loop, 4..7 a racer's one-shot,
    // 10 the course's looping sound.
    static constexpr auto kind = field<int16_t>(0x18);
    static constexpr auto pitch_offset = field<float>(0x1C);
    static constexpr int16_t kind_place = -1;
    static constexpr int16_t kind_racer_one_shot = 4; // + racer index
    static constexpr int16_t kind_ambient_loop = 10;
};
// Sounds are heard from cameras whose active byte is exactly this, up to
// 1024 units away on every axis.
constexpr uint32_t camera_count = 4;
constexpr uint8_t listening_camera = 1;
constexpr uint32_t hearing_range = 0x4000000u;
constexpr float max_pitch_offset = 6.0f;
constexpr int32_t title_demo_loop_factor = 39;
constexpr int32_t racer_loop_priority = 70;
constexpr int32_t racer_one_shot_priority = 90;
constexpr int32_t ambient_priority = 50;
constexpr recomp::Global<uint32_t> positional_request_head{0x80121938u};

// What initSoundManager sets up: the music library's heap (slot 3), the
// sample bank (slot 4, compressed in the ROM) and the song buffer a music
// bank is copied into (slot 5), and the game data the configuration names.
constexpr int32_t music_heap_slot = 3;
constexpr int32_t sample_bank_slot = 4;
constexpr int32_t song_buffer_slot = 5;
constexpr uint32_t music_heap_bytes = 0x80000;
constexpr uint32_t song_buffer_bytes = 0x10000;
constexpr uint32_t sample_bank_rom_start = 0x275A90u;
constexpr uint32_t sample_bank_rom_end = 0x27E290u;
constexpr uint32_t wave_data_rom_address = 0x27E290u;
constexpr uint32_t note_offset_table = 0x800DABB0u;
constexpr uint32_t tuning_table = 0x800DACACu;
constexpr uint32_t effect_stream_table = 0x800DB8FCu;
constexpr uint32_t effect_priority_table = 0x800DBAACu;
constexpr int32_t music_channel_count = 24;
constexpr int32_t audio_thread_priority = 110;
constexpr int32_t synth_update_count = 256;
constexpr int32_t output_rate = 22050;
constexpr int32_t max_audio_commands = 8192;
constexpr int32_t retraces_per_frame = 1;
constexpr int32_t dma_buffer_count = 32;
constexpr int32_t dma_buffer_size = 4096;

} // namespace drimzel::sound

extern "C" {
void initSoundManager(uint8_t* rdram, recomp_context* ctx);
void updateSoundManager(uint8_t* rdram, recomp_context* ctx);
void stopSoundEffects(uint8_t* rdram, recomp_context* ctx);
void fadeOutAllMusicSequences(uint8_t* rdram, recomp_context* ctx);
void enqueueSoundEffectWithVolume(uint8_t* rdram, recomp_context* ctx);
void requestCourseMusicSequence(uint8_t* rdram, recomp_context* ctx);
void countActiveSoundPlayers(uint8_t* rdram, recomp_context* ctx);
void reserveSoundEffectQueueWriteIndex(uint8_t* rdram, recomp_context* ctx);
void reserveSoundEffectQueueReadIndex(uint8_t* rdram, recomp_context* ctx);
void acquireSoundEffectHandleNode(uint8_t* rdram, recomp_context* ctx);
void releaseSoundEffectHandleNode(uint8_t* rdram, recomp_context* ctx);
void startCurrentQueuedSoundEffect(uint8_t* rdram, recomp_context* ctx);
void loadMusicSequenceBank(uint8_t* rdram, recomp_context* ctx);
void stopCurrentMusicSequence(uint8_t* rdram, recomp_context* ctx);
void enqueuePositionalSoundRequest(uint8_t* rdram, recomp_context* ctx);
void clearPendingPositionalSoundRequests(uint8_t* rdram, recomp_context* ctx);
void playPendingPositionalSoundRequests(uint8_t* rdram, recomp_context* ctx);
void calculatePositionalSoundVolume(uint8_t* rdram, recomp_context* ctx);
void updatePlayerLoopingPositionalSound(uint8_t* rdram, recomp_context* ctx);
void playPlayerPositionalSound(uint8_t* rdram, recomp_context* ctx);
void updateSingleLoopingPositionalSound(uint8_t* rdram, recomp_context* ctx);
void enqueueSoundEffect(uint8_t* rdram, recomp_context* ctx);
void enqueuePositionalSoundEffect(uint8_t* rdram, recomp_context* ctx);
void enqueuePlayerPositionalSoundEffect(uint8_t* rdram, recomp_context* ctx);
void enqueuePlayerLoopingPositionalSoundRequest(uint8_t* rdram, recomp_context* ctx);
void requestMusicSequenceBank(uint8_t* rdram, recomp_context* ctx);
void requestMusicSequenceStop(uint8_t* rdram, recomp_context* ctx);
void countActiveMusicSequences(uint8_t* rdram, recomp_context* ctx);
}
