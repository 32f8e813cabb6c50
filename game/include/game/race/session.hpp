// RaceSessionState, the record of the race being set up or run (bytes
// 0x80121B50..0x80121B81, written by the setup menus and the race flow): the
// bytes the race cameras read.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

constexpr recomp::Global<uint8_t> racer_count{0x80121B54u}; // racers updated and ranked
constexpr recomp::Global<uint8_t> pause_flag{0x80121B56u};  // `raceFreezeFlag`, `racePaused`
constexpr recomp::Global<uint8_t> camera_lock{0x80121B58u}; // setRaceCameraMode ignores requests

} // namespace drimzel::race
