#pragma once

// The RHI framebuffers that bind a colour target and a depth target
// together, cached by the pair. A storage keeps the targets' texture
// revisions it was made under; whoever re-creates a target's textures
// destroys the storages over it (destroyAllWithRenderTarget) before the
// framebuffers are used again. Used by one thread (its owner's).

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "veltra/render_target_manager.hpp"

namespace Veltra {

// Hashed as its 36 bytes; a zero key where there is no such target.
struct RenderFramebufferKey {
    RenderTargetKey colorTargetKey;
    RenderTargetKey depthTargetKey;
    // 0 unless the caller tells apart several framebuffers over the same
    // targets (the renderer core's for its override target).
    uint32_t variant = 0;

    uint64_t hash() const;
};
static_assert(sizeof(RenderFramebufferKey) == 36);

struct RenderFramebufferStorage {
    // Stores the key, the targets and their revisions and makes the
    // framebuffers over the targets' textures: a read-only depth one only
    // with a depth target. Earlier framebuffers are released. Without a
    // colour target the framebuffers take standInColor as their colour
    // attachment.
    void setup(pelvrin::RenderDevice* device, const RenderFramebufferKey& newKey, RenderTarget* newColorTarget,
               RenderTarget* newDepthTarget);

    RenderFramebufferKey key;
    RenderTarget* colorTarget = nullptr; // not owned
    RenderTarget* depthTarget = nullptr; // not owned
    // A depth-only pair's colour attachment: the raster pipelines are made
    // for one colour target and one depth target, so its draws and vertex
    // tests need one. The depth target's size, sample count and the colour
    // format; nothing reads what is drawn into it. None with a colour target,
    // without a depth texture, or when it could not be made.
    std::unique_ptr<pelvrin::RenderTexture> standInColor;
    std::unique_ptr<pelvrin::RenderFramebuffer> framebuffer;
    std::unique_ptr<pelvrin::RenderFramebuffer> readOnlyDepthFramebuffer;
    uint64_t colorTargetRevision = 0;
    uint64_t depthTargetRevision = 0;
};

class RenderFramebufferManager {
public:
    explicit RenderFramebufferManager(pelvrin::RenderDevice* device) : device(device) {}

    // The storage of the key, set up over the targets when it has none yet;
    // an existing one comes back unchanged, whatever targets are passed.
    RenderFramebufferStorage& get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                  RenderTarget* depthTarget);
    void destroyAll() { storages.clear(); }
    // Every storage over the target.
    void destroyAllWithRenderTarget(const RenderTarget* target);

    pelvrin::RenderDevice* device; // not owned
    std::unordered_map<uint64_t, RenderFramebufferStorage> storages;
};

} // namespace Veltra
