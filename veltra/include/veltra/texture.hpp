#pragma once

// A texture of the texture cache and a queued TMEM upload. A TMEM texture
// keeps the raw TMEM bytes it was made from, as a one-dimensional R8_UINT
// texture (tmem) and, when decoded, as an R8G8B8A8 texture the shaders
// sample (texture); a replacement keeps only texture. Deleting a Texture
// releases its TMEM bytes and both render-interface textures.

#include <cstdint>
#include <memory>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/load_tile.hpp"

namespace Veltra {

struct Texture {
    // Workload id of the full sync that queued it; 0 for replacements.
    uint64_t creationFrame = 0;
    // Decoded RGBA pixels or the replacement image; null for an undecoded
    // TMEM texture.
    std::unique_ptr<pelvrin::RenderTexture> texture;
    // The raw TMEM bytes; null for replacements.
    std::unique_ptr<pelvrin::RenderTexture> tmem;
    pelvrin::RenderFormat format = pelvrin::RenderFormat::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    LoadTile loadTile;
    // Mip levels of a replacement; 0 for TMEM textures.
    uint32_t mipmaps = 0;
    // GPU bytes a replacement counts in the replacement pool.
    uint64_t memorySize = 0;
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

struct TextureUpload {
    uint64_t hash = 0;
    uint64_t creationFrame = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t tlut = 0;
    LoadTile loadTile;
    // A copy of the caller's bytes: 4096 of TMEM, or none.
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

} // namespace Veltra
