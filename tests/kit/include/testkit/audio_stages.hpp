// The synthesis library's stage functions by the game addresses their
// constructors store, for tests and benchmarks that register them.
#pragma once

#include <array>
#include <utility>

#include "game/audio/synthesis.hpp"
#include "game/audio/voice_pulls.hpp"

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

} // namespace testkit
