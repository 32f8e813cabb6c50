#include "veltra/render_target.hpp"

namespace Veltra {

pelvrin::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    return usesHDR ? pelvrin::RenderFormat::R16G16B16A16_UNORM : pelvrin::RenderFormat::R8G8B8A8_UNORM;
}

pelvrin::RenderFormat RenderTarget::depthBufferFormat() { return pelvrin::RenderFormat::D32_FLOAT; }

} // namespace Veltra
