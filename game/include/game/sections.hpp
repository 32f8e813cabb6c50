// The generated section table of the recompiled game.
#pragma once

namespace drimzel {
// Hands the section table, the host functions and the list of altered
// functions to the runtime.
void register_game_sections();
} // namespace drimzel
