// Hooks that game code calls directly: the title demo's intro state, the
// per-frame interpolation policy, and the widening of letterboxed viewports
// around each display-list build.
#pragma once

#include <cstdint>

#include "recomp.h"

extern "C" {
// (flag): 1 when the title demo's race intro starts, 0 when it ends.
void dzl_intro_state(uint8_t* rdram, recomp_context* ctx);
// Once per display-list build: records whether that frame is an intro frame.
void dzl_interpolation_frame(uint8_t* rdram, recomp_context* ctx);
// Start and end of a display-list build: widen and then restore letterboxed
// full-width viewports when the aspect setting is not the game's own.
void dzl_normalize_viewports(uint8_t* rdram, recomp_context* ctx);
void dzl_finish_viewports(uint8_t* rdram, recomp_context* ctx);
}

// The intro flag recorded for the frame whose display list lies at the
// address (26 bits are compared), or the fallback when none was recorded.
bool dzl_frame_is_intro(uint32_t address, bool fallback);
