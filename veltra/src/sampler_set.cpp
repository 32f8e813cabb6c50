/*
 * Creates the samplers for one filter, one for each supported pair of U and V address modes. setup
 * fixes the device and the filter and calls description per pair, so the samplers of a set differ
 * in addressing alone.
 */
#include "veltra/sampler_set.hpp"

#include <cfloat>

namespace Veltra {

using pelvrin::RenderTextureAddressMode;

pelvrin::RenderSamplerDesc SamplerSet::description(pelvrin::RenderFilter filter, RenderTextureAddressMode addressU,
                                                   RenderTextureAddressMode addressV) {
    pelvrin::RenderSamplerDesc desc;
    desc.minFilter = filter;
    desc.magFilter = filter;
    desc.mipmapMode = pelvrin::RenderMipmapMode::LINEAR;
    desc.addressU = addressU;
    desc.addressV = addressV;
    // W does not follow the arguments: a third texture coordinate is clamped in each sampler.
    desc.addressW = RenderTextureAddressMode::CLAMP;
    desc.mipLODBias = -0.25f;
    desc.maxAnisotropy = 16;
    // Anisotropy is on for LINEAR alone; with NEAREST the ratio of 16 is set but has no effect.
    desc.anisotropyEnabled = filter == pelvrin::RenderFilter::LINEAR;
    desc.comparisonFunc = pelvrin::RenderComparisonFunction::NEVER;
    desc.comparisonEnabled = false;
    desc.borderColor = pelvrin::RenderBorderColor::OPAQUE_BLACK;
    desc.minLOD = 0.0f;
    desc.maxLOD = FLT_MAX;
    desc.shaderVisibility = 1;
    return desc;
}

void SamplerSet::setup(pelvrin::RenderDevice* device, pelvrin::RenderFilter filter) {
    constexpr RenderTextureAddressMode wrap = RenderTextureAddressMode::WRAP;
    constexpr RenderTextureAddressMode mirror = RenderTextureAddressMode::MIRROR;
    constexpr RenderTextureAddressMode clamp = RenderTextureAddressMode::CLAMP;
    constexpr RenderTextureAddressMode border = RenderTextureAddressMode::BORDER;
    auto make = [&](RenderTextureAddressMode u, RenderTextureAddressMode v) {
        return device->createSampler(description(filter, u, v));
    };
    wrapWrap = make(wrap, wrap);
    wrapMirror = make(wrap, mirror);
    wrapClamp = make(wrap, clamp);
    mirrorWrap = make(mirror, wrap);
    mirrorMirror = make(mirror, mirror);
    mirrorClamp = make(mirror, clamp);
    clampWrap = make(clamp, wrap);
    clampMirror = make(clamp, mirror);
    clampClamp = make(clamp, clamp);
    // Border is paired with itself only, so three modes squared plus this one make ten samplers.
    borderBorder = make(border, border);
}

} // namespace Veltra
