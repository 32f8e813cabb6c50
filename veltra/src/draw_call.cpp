/*
 * Turns a draw attribute into fixed text, "Unknown" for a value outside the cases, and tests the
 * two steps of a rectangle for unit magnitude.
 */
#include "veltra/draw_call.hpp"

namespace Veltra {

const char* DrawCall::attributeName(DrawAttribute attribute) {
    switch (attribute) {
    case DrawAttribute::Zero:
        return "Zero";
    case DrawAttribute::UID:
        return "UID";
    case DrawAttribute::Tris:
        return "Tris";
    case DrawAttribute::Scissor:
        return "Scissor";
    case DrawAttribute::Combine:
        return "Combine";
    case DrawAttribute::Texture:
        return "Texture";
    case DrawAttribute::OtherMode:
        return "OtherMode";
    case DrawAttribute::GeometryMode:
        return "GeometryMode";
    case DrawAttribute::PrimColor:
        return "PrimColor";
    case DrawAttribute::EnvColor:
        return "EnvColor";
    case DrawAttribute::FogColor:
        return "FogColor";
    case DrawAttribute::FillColor:
        return "FillColor";
    case DrawAttribute::BlendColor:
        return "BlendColor";
    case DrawAttribute::Lights:
        return "Lights";
    case DrawAttribute::Extended:
        return "Extended";
    default:
        return "Unknown";
    }
}

bool DrawCall::identityRectScale() const {
    // Either sign passes, so 1024 and -1024 both count. The cast is needed: -1024 as int16_t would
    // widen to a negative int and never equal 0xFC00, while as uint16_t it is 64512, which is
    // 0xFC00.
    auto unit = [](int16_t step) { return uint16_t(step) == 0x0400 || uint16_t(step) == 0xFC00; };
    return unit(rectDsdx) && unit(rectDtdy);
}

} // namespace Veltra
