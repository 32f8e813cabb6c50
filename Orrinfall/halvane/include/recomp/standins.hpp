// Set-up calls of the stand-ins in standins.cpp (used by tests until the
// owning subsystems land).
#pragma once

#include "recomp/game.hpp"

namespace recomp {
// Makes entry (copied) the started game, or clears it with null.
void standin_set_current_game(const GameEntry* entry);
// Clears the shut-down flag so a test can start the OS layer again.
void standin_reset_exited();
} // namespace recomp
