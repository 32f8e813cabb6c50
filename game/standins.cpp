// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "recomp/gamecode.hpp"

// The game's entry (boot). Until the boot code lands it returns at once.
GAME_FUNC(0x80000400, recomp_entrypoint, 0x38) {
    (void)rdram;
    (void)ctx;
}
