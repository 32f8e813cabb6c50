// Packed display-list matrices (s15.16, integer halves then fraction halves),
// the allocators that pack into the frame scratch, the race-camera cull tests
// and the menu fade step.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::packed {

// A packed matrix: word k (k < 8) holds the integer halves of elements 2k
// and 2k+1, word 8+k their fraction halves.
struct matrix : recomp::Record<64> {
    static constexpr auto words = array<uint32_t, 16>(0x00);
};
constexpr uint32_t matrix_size = matrix::size;

constexpr recomp::Global<int16_t> menu_fade_alpha{0x800DEF14u}; // s16

// Cull tests (over the race flow's viewport and camera records).
constexpr recomp::Global<uint8_t> draw_viewport_index{0x80156608u}; // u8 in ViewportDrawState
constexpr int32_t focus_window = 0x5FFFFFF;
constexpr int32_t camera_window = 0xB9FFFFF;

} // namespace drimzel::packed

extern "C" {
void packFixedTransformMatrix(uint8_t* rdram, recomp_context* ctx);
void allocFixedTransformMatrix(uint8_t* rdram, recomp_context* ctx);
void allocFixedRotationMatrix(uint8_t* rdram, recomp_context* ctx);
void allocTranslationOnlyFixedMatrix(uint8_t* rdram, recomp_context* ctx);
void setPackedMatrixTranslation(uint8_t* rdram, recomp_context* ctx);
void copyPackedMatrixTranslation(uint8_t* rdram, recomp_context* ctx);
void scaleFixedMatrix3sByQuarter(uint8_t* rdram, recomp_context* ctx);
void noopThreeArgs(uint8_t* rdram, recomp_context* ctx);
void noopFourArgs(uint8_t* rdram, recomp_context* ctx);
void isPositionNearAnyRaceViewportFocus(uint8_t* rdram, recomp_context* ctx);
void isPositionNearCurrentRaceViewportCamera(uint8_t* rdram, recomp_context* ctx);
void stepMenuFadeAlpha(uint8_t* rdram, recomp_context* ctx);
}
