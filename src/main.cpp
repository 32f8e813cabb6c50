// Program start-up. The launcher, ROM validation and the runtime's start
// sequence plug in here as they land; today the program registers the
// game's code and reports what it holds.
#include <cstdio>

#include "game/sections.hpp"
#include "recomp/overlays.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    drimzel::register_game_sections();
    recomp::overlays::init_overlays();
    load_overlays(0x1000, (int32_t)0x80000400, 0x100000);
    const recomp::Version& v = drimzel::project_version();
    std::printf("Drimzel %d.%d.%d\n", v.major, v.minor, v.patch);
    std::printf("Game code: entry at 0x%08X, main section at 0x%08X\n", recomp::overlays::get_section_ram_addr(0),
                recomp::overlays::get_section_ram_addr(1));
    return 0;
}
