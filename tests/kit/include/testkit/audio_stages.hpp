// The synthesis library's stage functions by the game addresses their
// constructors store, for tests and benchmarks that register them.
#pragma once

#include <array>
#include <utility>

#include "game/audio/audio_thread.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sample_dma.hpp"
#include "game/audio/synthesis.hpp"
#include "game/audio/voice_pulls.hpp"
#include "testkit/game_test.hpp"

extern "C" void __MusIntMain(uint8_t* rdram, recomp_context* ctx);

namespace testkit {

inline const std::array<std::pair<recomp::GameAddr, recomp_func_t>, 16> audio_stage_functions = {{
    {drimzel::audio::vram::alMainBusParam, alMainBusParam},
    {drimzel::audio::vram::alMainBusPull, alMainBusPull},
    {drimzel::audio::vram::alLoadParam, alLoadParam},
    {drimzel::audio::vram::alAdpcmPull, alAdpcmPull},
    {drimzel::audio::vram::alRaw16Pull, alRaw16Pull},
    {drimzel::audio::vram::alResampleParam, alResampleParam},
    {drimzel::audio::vram::alResamplePull, alResamplePull},
    {drimzel::audio::vram::alEnvmixerParam, alEnvmixerParam},
    {drimzel::audio::vram::alEnvmixerPull, alEnvmixerPull},
    {drimzel::audio::vram::alAuxBusParam, alAuxBusParam},
    {drimzel::audio::vram::alAuxBusPull, alAuxBusPull},
    {drimzel::audio::vram::alSaveParam, alSaveParam},
    {drimzel::audio::vram::alSavePull, alSavePull},
    {drimzel::audio::vram::alFxParam, alFxParam},
    {drimzel::audio::vram::alFxPull, alFxPull},
    {drimzel::audio::vram::alFxParamHdl, alFxParamHdl},
}};

// Everything the audio thread reaches through a stored address: the thread
// itself, the stages, the sample DMA callbacks and the music library's
// player.
inline void register_audio_thread_functions() {
    for (auto [address, func] : audio_stage_functions) register_function(address, func);
    register_function(drimzel::audio::audioThreadEntry, audioThreadMain);
    register_function(drimzel::audio::vram::initAudioDmaCallback, initAudioDmaCallback);
    register_function(drimzel::audio::vram::audioDmaCallback, audioDmaCallback);
    register_function(drimzel::music::vram::musIntMain, __MusIntMain);
}

} // namespace testkit
