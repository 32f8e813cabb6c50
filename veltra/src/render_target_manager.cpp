/*
 * Hands out one render target per key hash, created on first request and owned by the map.
 */
#include "veltra/render_target_manager.hpp"

#include <xxhash.h>

namespace Veltra {

uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
    const uint64_t hash = key.hash();
    // An override takes precedence and is returned without creating a regular target for the key.
    if (!ignoreOverrides) {
        auto found = overrides.find(hash);
        if (found != overrides.end()) {
            return found->second;
        }
    }
    std::unique_ptr<RenderTarget>& target = targets[hash];
    if (target == nullptr) {
        target = std::make_unique<RenderTarget>(key.address, key.type, multisampling, usesHDR);
    }
    return target.get();
}

} // namespace Veltra
