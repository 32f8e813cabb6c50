// Packing of fixed-point rotations and transforms into the display list's
// s15.16 matrix format, the allocating forms over the frame scratch, and
// small helpers around them.
#include "game/engine/packed_matrix.hpp"

#include "game/engine/fixed_math.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::packed;
namespace race = drimzel::race;
namespace fixed = drimzel::fixed;
using recomp::GameAddr;

namespace {

// The 16 elements of a matrix as s15.16 values, row-major.
using Elements = int32_t[16];

// The format keeps all high halves in words 0 to 7 and all low halves in words 8 to 15, two
// elements to a word. An element of 0x18000 (1.5) is split into 0x0001 and 0x8000.
void store_elements(uint8_t* rdram, GameAddr dst, const Elements& e) {
    for (int k = 0; k < 8; k++) {
        uint32_t a = (uint32_t)e[2 * k], b = (uint32_t)e[2 * k + 1];
        recomp::set(rdram, dst, matrix::words[k], (a & 0xFFFF0000u) | (b >> 16));
        recomp::set(rdram, dst, matrix::words[8 + k], (a << 16) | (b & 0xFFFFu));
    }
}

// Rotation rows from a FixedMatrix3 (Q12 to s15.16), or the identity.
void rotation_elements(uint8_t* rdram, GameAddr m, Elements& e) {
    // Fills elements 0 to 11 only; the caller must set the last row before storing.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) e[4 * r + c] = recomp::get(rdram, m, fixed::matrix3::element(r, c)) * 16;
        e[4 * r + 3] = 0;
    }
}
void identity_elements(Elements& e) {
    // The diagonal elements are 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; i++) e[i] = (i % 5 == 0) ? 0x10000 : 0;
}
// Fills the last row. The three words are copied as they are, with none of the scaling the
// rotation needs, and element 15 is 1.0.
void translation_elements(uint8_t* rdram, GameAddr t, Elements& e) {
    for (int c = 0; c < 3; c++) e[12 + c] = recomp::mem_w(rdram, t + 4u * c);
    e[15] = 0x10000;
}

void pack_transform(uint8_t* rdram, GameAddr src, GameAddr dst) {
    Elements e;
    rotation_elements(rdram, fixed::transform::m.address(src), e);
    translation_elements(rdram, fixed::transform::t.address(src), e);
    store_elements(rdram, dst, e);
}

// Rewrites only the last row of a packed matrix, leaving its rotation as it was. With x 0x00123456
// and y 0x00078000, word 6 becomes 0x00120007 and word 14 becomes 0x34568000.
void set_translation(uint8_t* rdram, GameAddr dst, GameAddr t) {
    uint32_t x = recomp::mem_wu(rdram, t), y = recomp::mem_wu(rdram, t + 4), z = recomp::mem_wu(rdram, t + 8);
    recomp::set(rdram, dst, matrix::words[6], (x & 0xFFFF0000u) | (y >> 16));
    // The 1 is the high half of element 15, 1.0; its low half is the zero left in word 15.
    recomp::set(rdram, dst, matrix::words[7], (z & 0xFFFF0000u) | 1u);
    recomp::set(rdram, dst, matrix::words[14], (x << 16) | (y & 0xFFFFu));
    recomp::set(rdram, dst, matrix::words[15], z << 16);
}

// Gives 0 when the scratch has no room. Each caller then skips the packing and returns the 0, so
// its own callers must test for it.
GameAddr alloc_matrix(uint8_t* rdram, recomp_context* ctx) {
    return (GameAddr)recomp::call(rdram, ctx, allocMenuRenderScratch, matrix_size);
}

// Both ends count as inside.
bool within(int32_t d, int32_t window) { return d >= -window && d <= window; }

} // namespace

GAME_FUNC(0x800486BC, packFixedTransformMatrix) {
    auto [src, dst] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    pack_transform(rdram, src, dst);
}

GAME_FUNC(0x8004885C, allocFixedTransformMatrix) {
    auto [src] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr p = alloc_matrix(rdram, ctx);
    if (p != 0) pack_transform(rdram, src, p);
    recomp::ret(ctx, p);
}

HOST_FUNC(allocFixedRotationMatrix) {
    auto [src] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr p = alloc_matrix(rdram, ctx);
    if (p != 0) {
        Elements e;
        rotation_elements(rdram, src, e);
        // rotation_elements leaves the last row unset, so it is filled here with no translation.
        e[12] = e[13] = e[14] = 0;
        e[15] = 0x10000;
        store_elements(rdram, p, e);
    }
    recomp::ret(ctx, p);
}

// src is a whole transform, but only its translation is read; the identity takes the place of its
// rotation.
HOST_FUNC(allocTranslationOnlyFixedMatrix) {
    auto [src] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr p = alloc_matrix(rdram, ctx);
    if (p != 0) {
        Elements e;
        identity_elements(e);
        translation_elements(rdram, fixed::transform::t.address(src), e);
        store_elements(rdram, p, e);
    }
    recomp::ret(ctx, p);
}

// t points straight at the three words, while copyPackedMatrixTranslation takes a transform, finds
// the words inside it, and has its source first.
GAME_FUNC(0x80048C90, setPackedMatrixTranslation) {
    auto [dst, t] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    set_translation(rdram, dst, t);
}

HOST_FUNC(copyPackedMatrixTranslation) {
    auto [src, dst] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    set_translation(rdram, dst, fixed::transform::t.address(src));
}

GAME_FUNC(0x80048D60, scaleFixedMatrix3sByQuarter) {
    auto [m] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t i = 0; i < 9; i++) {
        int32_t v = recomp::mem_h(rdram, m + 2u * i);
        // Adding 3 to negative values makes the shift round toward zero as a division would: -5
        // gives -1, where a plain shift gives -2. The nine halfwords are changed in place.
        recomp::store_h(rdram, m + 2u * i, (uint16_t)((v < 0 ? v + 3 : v) >> 2));
    }
}

HOST_FUNC(noopThreeArgs) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(noopFourArgs) {
    (void)rdram;
    (void)ctx;
}

// Near when within the square window around the eye of any enabled race
// viewport; always near in the session mode that turns culling off.
GAME_FUNC(0x80048E60, isPositionNearAnyRaceViewportFocus) {
    auto [pos] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, race::game_mode) == race::mode_time_trial) {
        recomp::ret(ctx, 1);
        return;
    }
    // Only the first and third words are read, so height plays no part in the test.
    int32_t px = recomp::mem_w(rdram, pos), pz = recomp::mem_w(rdram, pos + 8);
    for (uint32_t v = 0; v < race::viewport_count; v++) {
        if (recomp::get(rdram, race::viewport_address(v), race::game_viewport::enabled) == 0) continue;
        GameAddr camera = race::camera_address(v);
        int32_t dx = recomp::get(rdram, camera, race::race_camera::eye[0]) - px;
        int32_t dz = recomp::get(rdram, camera, race::race_camera::eye[2]) - pz;
        // Each axis is tested on its own, which makes the window a square. The first viewport that
        // matches settles the answer.
        if (within(dx, focus_window) && within(dz, focus_window)) {
            recomp::ret(ctx, 1);
            return;
        }
    }
    recomp::ret(ctx, 0);
}

// Near when within the square window around the eye of the camera whose
// viewport is being drawn.
GAME_FUNC(0x80049000, isPositionNearCurrentRaceViewportCamera) {
    auto [pos] = recomp::args<GameAddr>(rdram, ctx);
    // Depends on the viewport index set for the current drawing, so the answer holds only while
    // that viewport is drawn.
    GameAddr camera = race::camera_address(recomp::get(rdram, draw_viewport_index));
    // The view translation is the eye position negated, so it is turned back before the difference
    // is taken: -500 stands for an eye at 500.
    int32_t dx = -recomp::get(rdram, camera, race::race_camera::view_translation[0]) - recomp::mem_w(rdram, pos);
    int32_t dz = -recomp::get(rdram, camera, race::race_camera::view_translation[2]) - recomp::mem_w(rdram, pos + 8);
    recomp::ret(ctx, within(dx, camera_window) && within(dz, camera_window) ? 1 : 0);
}

// Only the bound in the direction of travel is applied.
HOST_FUNC(stepMenuFadeAlpha) {
    auto [alpha, step, raise] = recomp::args<int32_t, int16_t, uint8_t>(rdram, ctx);
    int32_t v;
    // Raising from 250 by 16 stops at 255; lowering from 10 by 16 stops at 0.
    if (raise != 0) {
        v = alpha + step;
        if (v > 255) v = 255;
    } else {
        v = alpha - step;
        if (v < 0) v = 0;
    }
    // The result is both published as the shared fade alpha and returned; step_fade_in and
    // step_fade_out store the returned value in the flow's local, which keeps the two equal.
    recomp::set(rdram, menu_fade_alpha, (int16_t)v);
    recomp::ret(ctx, v);
}
