// The cartridge's tables of code addresses that game code calls through,
// each with the host function every entry runs. At the game start the
// runtime binds an entry that holds the game's own address of a function
// (on the user's cartridge, every entry) to the function of its index.
#include "game/race/viewports.hpp"
#include "game/sections.hpp"
#include "recomp/overlays.hpp"

void drimzel::register_cartridge_code_tables() {
    recomp::overlays::register_code_table(
        {"raceCameraModeTable", race::camera_mode_table, race::camera_mode_functions()});
}
