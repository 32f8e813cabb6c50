#pragma once

// RDRAM pixels of a framebuffer decoded on the GPU: a value texture (the
// colour-target format, or R32 float for depth) and an 8-bit mask of the
// pixels the change carries, both width x height (multiples of 32), with the
// set that draws the change into a target and the set the decoding passes
// write it through. Pooled by type and size; a pool's changes live as long
// as the pool.

#include <cstdint>
#include <map>
#include <memory>

#include "pelvrin/render_interface.h"
#include "veltra/framebuffer_draw_changes_descriptor_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_changes_set.hpp"

namespace Veltra {

struct RenderWorker;

struct FramebufferChange {
    enum class Type : uint32_t {
        Color = 0,
        Depth = 1,
    };

    uint64_t id = 0; // never 0, unique within its pool
    Type type = Type::Color;
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<pelvrin::RenderTexture> pixelTexture;
    std::unique_ptr<pelvrin::RenderTexture> booleanTexture;
    // Pixel texture, pixel texture again, boolean texture: the draw set in
    // the shader-read layout, the read set in the general layout.
    std::unique_ptr<FramebufferDrawChangesDescriptorSet> drawSet;
    std::unique_ptr<FramebufferReadChangesDescriptorChangesSet> readSet;
    bool used = false;
};

class FramebufferChangePool {
public:
    // The first free change of the type and of the size rounded up to
    // multiples of 32, else a new one under the next id; marked used.
    FramebufferChange* use(RenderWorker* worker, FramebufferChange::Type type, uint32_t width, uint32_t height,
                           bool usesHDR);
    FramebufferChange* get(uint64_t id);
    // An unknown id changes nothing.
    void release(uint64_t id);
    // Every change free again, its textures kept.
    void reset();

    uint64_t nextId = 1;
    std::map<uint64_t, FramebufferChange> changes;
};

} // namespace Veltra
