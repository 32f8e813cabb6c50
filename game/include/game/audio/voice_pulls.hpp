// The three pulls of a physical voice: sample loading (ADPCM and raw 16-bit
// waves through the sample DMA function), the resampler and the envelope
// mixer with its ramp arithmetic, and the game data they read.
#pragma once

#include <cstdint>

#include "game/audio/synthesis.hpp"

namespace drimzel::audio {

// A FilterMsgStartVoiceFull update (synth_param_update's other codes keep
// its own view).
struct start_voice_full_update : recomp::Record<28> {
    static constexpr auto unity_pitch = field<int16_t>(0x0A);
    static constexpr auto pitch = field<float>(0x0C);
    static constexpr auto volume = field<int16_t>(0x10);
    static constexpr auto pan = field<uint8_t>(0x12);
    static constexpr auto fx_mix = field<uint8_t>(0x13);
    static constexpr auto attack_samples = field<int32_t>(0x14);
    static constexpr auto wave = field<uint32_t>(0x18);
};

// Game data (read-only, from the ROM image).
constexpr recomp::GlobalArray<int16_t, 128> panGainTable{0x800E0340u}; // Q15; pan p: left [p], right [127 - p]
constexpr recomp::GlobalArray<double, 8> rampLogTable{0x800E0440u};    // by mantissa x 16 - 8
constexpr recomp::Global<double> pitchLimit{0x800E1DF8u};              // a larger ratio becomes ...
constexpr recomp::Global<float> pitchLimitRatio{0x800E1E00u};          // ... this one
constexpr recomp::Global<double> rampRateConstant{0x800E1E10u};
constexpr recomp::Global<double> rampFractionScale{0x800E1E18u};

// The local offset the resampler has its source fill.
constexpr int16_t resampler_input = 320;

} // namespace drimzel::audio

extern "C" {
void alAdpcmPull(uint8_t* rdram, recomp_context* ctx);
void alRaw16Pull(uint8_t* rdram, recomp_context* ctx);
void decodeAdpcmChunk(uint8_t* rdram, recomp_context* ctx);
void alResamplePull(uint8_t* rdram, recomp_context* ctx);
void alEnvmixerPull(uint8_t* rdram, recomp_context* ctx);
void pullEnvelopeSubFrame(uint8_t* rdram, recomp_context* ctx);
void computeRampRate(uint8_t* rdram, recomp_context* ctx);
void estimateRampVolume(uint8_t* rdram, recomp_context* ctx);
void _frexpf(uint8_t* rdram, recomp_context* ctx);
void _ldexpf(uint8_t* rdram, recomp_context* ctx);
}
