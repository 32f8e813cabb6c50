// Records of the emulated RSP that the workload's draw data holds: a
// viewport, the fog factors, a light and the interpolation settings of a
// matrix group. GPU layouts (the first three); sizes and offsets checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltra/interop_types.hpp"

namespace Veltra {

struct RSPViewport {
    interop::float3 scale;
    interop::float3 translate;
};

static_assert(sizeof(RSPViewport) == 24);
static_assert(offsetof(RSPViewport, translate) == 12);

struct RSPFog {
    float mul = 0.0f;
    float offset = 0.0f;
};

static_assert(sizeof(RSPFog) == 8);
static_assert(offsetof(RSPFog, offset) == 4);

struct RSPLight {
    interop::float3 posDir; // direction, or a point light's position
    interop::float3 col;
    interop::float3 colc; // copy colour
    uint32_t kc = 0;      // attenuation terms
    uint32_t kl = 0;
    uint32_t kq = 0;
};

static_assert(sizeof(RSPLight) == 48);
static_assert(offsetof(RSPLight, col) == 12);
static_assert(offsetof(RSPLight, colc) == 24);
static_assert(offsetof(RSPLight, kc) == 36);
static_assert(offsetof(RSPLight, kl) == 40);
static_assert(offsetof(RSPLight, kq) == 44);

// How the frames between two game frames interpolate one matrix group of the
// extended command set. The defaults are those of a group nobody named.
struct TransformGroup {
    // 0: never interpolated; 0xFFFFFFFF: matched by order inside matched
    // draw calls (an unnamed group); any other value names the group.
    uint32_t id = 0xFFFFFFFFu;
    bool decompose = true;
    // Component settings.
    uint8_t position = 2;
    uint8_t rotation = 2;
    uint8_t scale = 2;
    uint8_t skew = 2;
    uint8_t perspective = 2;
    uint8_t vertices = 0;
    uint8_t texcoords = 0;
    uint8_t tile = 2;
    uint8_t lookAt = 2;
    uint8_t ordering = 1;
    uint8_t aspect = 0;
    uint8_t edit = 0;

    friend constexpr bool operator==(const TransformGroup&, const TransformGroup&) = default;
};

static_assert(sizeof(TransformGroup) == 20);
static_assert(offsetof(TransformGroup, decompose) == 4);
static_assert(offsetof(TransformGroup, position) == 5);
static_assert(offsetof(TransformGroup, edit) == 16);

} // namespace Veltra
