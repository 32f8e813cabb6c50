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

} // namespace drimzel::sound

extern "C" {
void enqueueSoundEffect(uint8_t* rdram, recomp_context* ctx);
void requestMusicSequenceBank(uint8_t* rdram, recomp_context* ctx);
void requestMusicSequenceStop(uint8_t* rdram, recomp_context* ctx);
void countActiveMusicSequences(uint8_t* rdram, recomp_context* ctx);
}
