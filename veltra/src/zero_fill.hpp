#pragma once

// The first contents of a texture that nothing draws into (the renderer's
// blank texture, the dummy palette): zeros copied from an upload buffer
// before the texture goes to the shader-read layout, so that nothing samples
// undefined contents.

#include <cstdint>
#include <memory>

#include "pelvrin/render_interface.h"

namespace Veltra {

// Bytes of the upload buffer: one row at the copy's row pitch.
constexpr uint64_t ZeroUploadSize = 256;

// An upload buffer of ZeroUploadSize zero bytes; null when it cannot be made
// (the back end says why) or mapped ("<what>'s upload buffer could not be
// mapped.").
std::unique_ptr<pelvrin::RenderBuffer> makeZeroUpload(pelvrin::RenderDevice* device, const char* what);

// Copies the upload's zeros into level 0 of the texture (width x height
// texels of the format, at most ZeroUploadSize bytes), then moves it to the
// shader-read layout for the stages.
void recordZeroFill(pelvrin::RenderCommandList& list, pelvrin::RenderTexture* texture, pelvrin::RenderBuffer* upload,
                    pelvrin::RenderFormat format, uint32_t width, uint32_t height, uint32_t readStages);

} // namespace Veltra
