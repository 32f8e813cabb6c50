// Calls served by the stand-ins in standins.cpp until the owning subsystems
// land (the start sequence's exit flag, the mod system's game registry).
#pragma once

#include <string>

namespace recomp {
bool is_exited();
void standin_set_exited(bool exited);
void standin_register_mod_game(const std::string& mod_game_id);
} // namespace recomp
