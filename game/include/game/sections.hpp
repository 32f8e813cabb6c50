// The generated section table of the recompiled game.
#pragma once

namespace drimzel {
// Hands the section table, the host functions and the list of altered
// functions to the runtime.
void register_game_sections();
// Hands the cartridge's tables of code addresses to the runtime, which binds
// them at the game start; register_game_sections calls it.
void register_cartridge_code_tables();
} // namespace drimzel
