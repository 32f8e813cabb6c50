// The game data the music library's note shaping and the synthesis' voice
// pulls read, made up with plausible values, as bytes at game addresses:
// `put(address, bytes)` for each piece (big-endian), so the same values go
// into a cartridge image (the test cartridge) and into a test's rdram (the
// audio fixtures). Depends on the game's headers only.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "game/audio/music_library.hpp"
#include "game/audio/synthesis.hpp"
#include "game/audio/voice_pulls.hpp"
#include "testkit/audio.hpp"

namespace testkit {

// Big-endian writers over a `put(address, bytes)`.
template <typename Put>
struct GameDataWriter {
    Put put;
    void u8(uint32_t a, uint8_t v) { put(a, std::vector<uint8_t>{v}); }
    void u16(uint32_t a, uint16_t v) { put(a, std::vector<uint8_t>{(uint8_t)(v >> 8), (uint8_t)v}); }
    void u32(uint32_t a, uint32_t v) {
        put(a, std::vector<uint8_t>{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
    }
    void u64(uint32_t a, uint64_t v) {
        u32(a, (uint32_t)(v >> 32));
        u32(a + 4, (uint32_t)v);
    }
    void f32(uint32_t a, float v) { u32(a, std::bit_cast<uint32_t>(v)); }
    void f64(uint32_t a, double v) { u64(a, std::bit_cast<uint64_t>(v)); }
};
template <typename Put>
GameDataWriter<Put> game_data_writer(Put put) {
    return GameDataWriter<Put>{put};
}

// The power series' coefficients for 2^x: (ln 2)^k / k!.
inline double power_of_two_coefficient(uint32_t k) {
    return std::pow(std::numbers::ln2, (double)k) / std::tgamma((double)k + 1.0);
}
// The pitch the player resets a channel's pitch sum to.
constexpr float initial_pitch_sentinel = -1000.0f;

// What the note shaping reads: the velocity table (volume = velocity up to
// 127), 1/12 as the exponent scale, pi as the vibrato's angle scale, the
// series of 2^x (for both signs) and the reset pitch sum.
template <typename Put>
void note_shaping_bytes(Put put) {
    namespace mus = drimzel::music;
    auto w = game_data_writer(put);
    for (uint32_t v = 0; v < 128; v++) w.u8(mus::velocityVolumeTable + v, (uint8_t)v);
    w.f64(mus::pitchExponentScale.address(), 1.0 / 12.0);
    w.f64(mus::vibratoAngleScale.address(), std::numbers::pi);
    for (uint32_t k = 0; k < mus::power_of_two_terms; k++) {
        const double c = power_of_two_coefficient(k + 1);
        w.f64(mus::powerOfTwoCoefficients[k].address(), c);
        w.f64(mus::powerOfTwoCoefficients[k + mus::power_of_two_terms].address(), c);
    }
    w.f32(mus::initialPitchSentinel.address(), initial_pitch_sentinel);
}

// What the voice pulls read: ramps in log2 steps, a linear pan law (gain
// 258 per pan step), a pitch limit of 1.99.
template <typename Put>
void voice_data_bytes(Put put) {
    namespace au = drimzel::audio;
    auto w = game_data_writer(put);
    for (uint32_t i = 0; i < 8; i++) w.f64(au::rampLogTable[i].address(), std::log2((i + 8) / 16.0));
    w.f64(au::rampRateConstant.address(), std::log(2.0));
    w.f64(au::rampFractionScale.address(), 65536.0);
    w.f64(au::pitchLimit.address(), 1.99);
    w.f32(au::pitchLimitRatio.address(), 1.99f);
    for (uint32_t p = 0; p < 128; p++) w.u16(au::panGainTable[p].address(), (uint16_t)(p * 258));
}

// Both time constants of the synthesis driver: a million units a second.
template <typename Put>
void time_constant_bytes(Put put) {
    namespace au = drimzel::audio;
    auto w = game_data_writer(put);
    w.f64(au::timeUnitsPerSecond.address(), 1e6);
    w.f64(au::intervalUnitsPerSecond.address(), 1e6);
}

// One line in the effect list the library asks for (type 2) that adds
// nothing: a delay of 2048 samples (longer than a pull), taps 0 and 1024,
// every gain 0.
template <typename Put>
void silent_effect_line_bytes(Put put) {
    namespace au = drimzel::audio;
    std::vector<uint8_t> line(4 * (2 + au::fx_params::words_per_line), 0);
    line[3] = 1;
    line[6] = 0x08;
    line[14] = 0x04;
    put(au::fx_params::type2, line);
}

// The audio microcode's data segment as the task names it
// (testkit/audio.hpp), from `at` on.
template <typename Put>
void audio_data_segment_bytes(Put put, uint32_t at) {
    auto w = game_data_writer(put);
    for (const SegmentPiece& piece : audio_data_segment())
        for (size_t i = 0; i < piece.halfwords.size(); i++)
            w.u16(at + piece.offset + 2 * (uint32_t)i, (uint16_t)piece.halfwords[i]);
}

} // namespace testkit
