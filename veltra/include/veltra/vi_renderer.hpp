#pragma once

// The final picture of a frame on the swap-chain image: one full-screen
// triangle sampling the shown framebuffer's (resolved or downsampled)
// target, placed and scaled as the video interface shows it, letterboxed or
// pillarboxed to keep its aspect, with the VI's gamma. The present queue
// owns one; the inspector maps the screen to the framebuffer through the
// same placement.

#include <cstdint>
#include <memory>

#include "pelvrin/render_interface.h"
#include "veltra/math_types.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/vi.hpp"
#include "veltra/video_interface_descriptor_set.hpp"

namespace Veltra {

class ShaderLibrary;

class VIRenderer {
public:
    struct RenderParams {
        pelvrin::RenderDevice* device = nullptr;
        pelvrin::RenderCommandList* commandList = nullptr;
        const pelvrin::RenderTexture* texture = nullptr;
        pelvrin::RenderSwapChain* swapChain = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        math::float2 resolutionScale{1.0f, 1.0f};
        // 1 when the texture is not downsampled.
        uint32_t downsamplingScale = 1;
        uint32_t textureWidth = 0;
        uint32_t textureHeight = 0;
        UserConfiguration::Filtering filtering = UserConfiguration::Filtering::AntiAliasedPixelScaling;
        const VI* vi = nullptr;
        // The native size is the VI framebuffer's instead of 320 x 240.
        bool useFramebufferSize = false;
    };

    VIRenderer() = default;

    // Records the picture. The caller has begun the list, set the
    // swap-chain framebuffer, cleared it and moved the texture to the
    // shader-read layout.
    void render(const RenderParams& params);

    // The placement alone.
    static void getViewportAndScissor(const pelvrin::RenderSwapChain* swapChain, const VI& vi,
                                      math::float2 resolutionScale, uint32_t downsamplingScale, bool useFramebufferSize,
                                      pelvrin::RenderViewport& viewport, pelvrin::RenderRect& scissor);

    // Built on the first render and again whenever the sampler changes.
    std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet;
    const pelvrin::RenderSampler* sampler = nullptr;
};

} // namespace Veltra
