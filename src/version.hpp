#pragma once

#include "recomp/game.hpp"

namespace drimzel {
// The project version handed to the runtime.
const recomp::Version& project_version();
} // namespace drimzel
