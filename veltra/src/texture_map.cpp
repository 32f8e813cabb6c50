/*
 * Keeps textures in numbered slots found by hash, with each property of a slot in its own array
 * under the same index. A list ordered by last use runs beside the arrays: add and use put a
 * slot's node at the front, and evict walks from the back to free slots that have idled too long.
 * A slot can also carry a replacement, which use reports instead of the slot's own texture while
 * replacements are enabled. Evicted textures are not deleted at once but move to evictedTextures.
 */
#include "veltra/texture_map.hpp"

#include <algorithm>
#include <cassert>

namespace Veltra {

namespace {

// A texture seen for one frame stays 8 frames after its last use; one in
// use for longer stays as many frames as it was in use, at most 128.
constexpr uint64_t minimumAge = 8;
constexpr uint64_t maximumAge = 128;

} // namespace

TextureMap::~TextureMap() {
    // Freed slots hold null here, so a texture that evict moved to the other list is not deleted
    // twice. Replacement textures are not deleted by this class's destructor body.
    for (Texture* texture : textures) {
        delete texture;
    }
    for (Texture* texture : evictedTextures) {
        delete texture;
    }
}

void TextureMap::add(uint64_t hash, uint64_t creationFrame, Texture* texture) {
    assert(texture != nullptr);
    uint32_t slot;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        // All per-slot arrays grow together, so one index is valid in each of them. A new per-slot
        // property needs a line here and a reset below for reused slots.
        slot = getMaxIndex();
        textures.push_back(nullptr);
        textureDimensions.emplace_back();
        replacements.push_back(nullptr);
        replacementDimensions.emplace_back();
        shiftedByHalf.push_back(false);
        referenceCounted.push_back(false);
        textureScales.emplace_back(1.0f, 1.0f);
        hashes.push_back(0);
        versions.push_back(0);
        creationFrames.push_back(0);
        useListPositions.push_back(useList.end());
    }

    hashMap[hash] = slot;
    textures[slot] = texture;
    textureDimensions[slot] = {float(texture->width), float(texture->height), 1.0f};
    replacements[slot] = nullptr;
    shiftedByHalf[slot] = false;
    referenceCounted[slot] = false;
    textureScales[slot] = {1.0f, 1.0f};
    hashes[slot] = hash;
    // Counts on across reuse instead of restarting, so a slot that gets another texture also gets
    // another version.
    versions[slot]++;
    creationFrames[slot] = creationFrame;
    listVersion++;

    // Creation counts as the first use, so a texture that is never used again has an age of 0 and
    // gets the minimum of 8 frames.
    useList.emplace_front(slot, creationFrame);
    useListPositions[slot] = useList.begin();
}

void TextureMap::replace(uint64_t hash, Texture* texture, bool shifted, bool counted) {
    assert(texture != nullptr);
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        return;
    }
    const uint32_t slot = found->second;
    // With the same texture the reference already held stays as it is; counting again would need a
    // second release.
    if (replacements[slot] == texture) {
        shiftedByHalf[slot] = shifted;
        return;
    }

    if (replacements[slot] != nullptr && referenceCounted[slot]) {
        replacementMap.decrementReference(replacements[slot]);
    }
    const Texture* own = textures[slot];
    replacements[slot] = texture;
    shiftedByHalf[slot] = shifted;
    referenceCounted[slot] = counted;
    if (own->width == 0 || own->height == 0) {
        textureScales[slot] = {1.0f, 1.0f};
    } else {
        // A 64x32 texture replaced by a 256x128 one gets a scale of 4 on both axes.
        textureScales[slot] = {float(texture->width) / float(own->width), float(texture->height) / float(own->height)};
    }
    replacementDimensions[slot] = {float(texture->width), float(texture->height), float(texture->mipmaps)};
    versions[slot]++;
    listVersion++;
    if (counted) {
        replacementMap.incrementReference(texture);
    }
}

bool TextureMap::use(uint64_t hash, uint64_t frame, uint32_t& textureIndex, interop::float2& textureScale,
                     interop::float3& dimensions, bool& textureReplaced, bool& hasMipmaps, bool& shifted) {
    textureScale = {1.0f, 1.0f};
    hasMipmaps = false;
    shifted = false;
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        // Slot 0 can hold a real texture, so a miss shows only in the return value. dimensions and
        // textureReplaced are left as the caller had them.
        textureIndex = 0;
        return false;
    }

    const uint32_t slot = found->second;
    textureIndex = slot;
    const Texture* replacement = replacements[slot];
    if (replacementsEnabled && replacement != nullptr) {
        textureReplaced = true;
        textureScale = textureScales[slot];
        dimensions = replacementDimensions[slot];
        hasMipmaps = replacement->mipmaps >= 2;
        shifted = shiftedByHalf[slot];
    } else {
        textureReplaced = false;
        dimensions = textureDimensions[slot];
    }

    // The node moves to the front: the same as removing it and putting a new
    // one there, without an allocation.
    auto node = useListPositions[slot];
    node->second = frame;
    useList.splice(useList.begin(), useList, node);
    return true;
}

bool TextureMap::evict(uint64_t frame, std::vector<uint64_t>& evictedHashes) {
    evictedHashes.clear();
    auto next = useList.end();
    while (next != useList.begin()) {
        const auto node = std::prev(next);
        // A copy, not a reference: slot is still read after the node has been erased.
        const auto [slot, lastUse] = *node;
        // Created at frame 100 and last used at 150, a texture idles 50 frames and goes at frame
        // 200. Last used at 103 instead, its age of 3 is raised to 8 and it goes at 111.
        const uint64_t threshold = std::clamp(lastUse - creationFrames[slot], minimumAge, maximumAge);
        if (frame - lastUse >= threshold) {
            evictedTextures.push_back(textures[slot]);
            evictedHashes.push_back(hashes[slot]);
            hashMap.erase(hashes[slot]);
            textures[slot] = nullptr;
            textureScales[slot] = {1.0f, 1.0f};
            hashes[slot] = 0;
            creationFrames[slot] = 0;
            freeSlots.push_back(slot);
            useListPositions[slot] = useList.end();
            useList.erase(node);
            // Must come before clearReplacement, which wipes both the pointer and the flag this
            // test needs.
            if (referenceCounted[slot] && replacements[slot] != nullptr) {
                replacementMap.decrementReference(replacements[slot]);
            }
            clearReplacement(slot);
        } else if (lastUse == frame) {
            // Every node closer to the front was used in this frame too.
            break;
        } else {
            next = node;
        }
    }
    return !evictedHashes.empty();
}

void TextureMap::clearReplacements() {
    for (uint32_t slot = 0; slot < getMaxIndex(); slot++) {
        if (replacements[slot] != nullptr) {
            clearReplacement(slot);
            versions[slot]++;
        }
    }
    listVersion++;
}

Texture* TextureMap::get(uint32_t index) const { return index < textures.size() ? textures[index] : nullptr; }

uint32_t TextureMap::getMaxIndex() const { return static_cast<uint32_t>(textures.size()); }

void TextureMap::clearReplacement(uint32_t slot) {
    // The scale and dimensions of the replacement may stay behind: use reads them only with a
    // replacement set, and replace writes both first.
    replacements[slot] = nullptr;
    shiftedByHalf[slot] = false;
    referenceCounted[slot] = false;
}

} // namespace Veltra
