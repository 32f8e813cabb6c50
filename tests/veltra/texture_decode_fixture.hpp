// The decode program a TextureCache needs, made on the recording back end.
#pragma once

#include "pelvrin_fake/fake_render.h"
#include "veltra/shader_library.hpp"

namespace veltra_test {

// Textures up to 16384 texels a side, and an (empty) decode pipeline and
// layout in the library, so uploads queue and decode as on a driver.
inline void prepareTextureDecode(pelvrin::fake::FakeDevice& device, Veltra::ShaderLibrary& library) {
    device.capabilities.maxTextureSize = 16384;
    library.textureDecode.pipelineLayout = device.createPipelineLayout({});
    library.textureDecode.pipeline = device.createComputePipeline({});
}

} // namespace veltra_test
