#pragma once

// The render targets of the emulated framebuffers by key, made on first use
// with the current multisampling and HDR setting, and the overrides the
// renderer core sets to redirect a key to a target owned elsewhere for a
// frame. Used by one thread (its owner's).

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "veltra/render_target.hpp"

namespace Veltra {

// Hashed as its 16 bytes.
struct RenderTargetKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    Framebuffer::Type type = Framebuffer::Type::None;

    RenderTargetKey() = default;
    RenderTargetKey(uint32_t address, uint32_t width, uint32_t siz, Framebuffer::Type type)
        : address(address), width(width), siz(siz), type(type) {}

    // XXH3-64 of the 16 bytes.
    uint64_t hash() const;
    bool isEmpty() const { return type == Framebuffer::Type::None || width == 0; }
};
static_assert(sizeof(RenderTargetKey) == 16);

class RenderTargetManager {
public:
    RenderTargetManager() = default;

    // For targets made from now on; callers follow a multisampling change
    // with destroyAll.
    void setMultisampling(const pelvrin::RenderMultisampling& newMultisampling) { multisampling = newMultisampling; }
    void setUsesHDR(bool newUsesHDR) { usesHDR = newUsesHDR; }
    // The override of the key unless ignoreOverrides, else the key's own
    // target, made without textures when missing. Never null.
    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides);
    // Every owned target; the overrides stay.
    void destroyAll() { targets.clear(); }
    void setOverride(const RenderTargetKey& key, RenderTarget* target) { overrides[key.hash()] = target; }
    void removeOverride(const RenderTargetKey& key) { overrides.erase(key.hash()); }

    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<uint64_t, RenderTarget*> overrides; // not owned
    pelvrin::RenderMultisampling multisampling;
    bool usesHDR = false;
};

} // namespace Veltra
