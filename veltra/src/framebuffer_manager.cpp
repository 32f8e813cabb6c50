/*
 * Keeps one record per framebuffer start address and finds the records whose RAM no longer matches
 * their stored hash. storeRAM and checkRAM list such records; uploadRAM turns a list into pooled
 * changes with WriteChanges operations, or into addresses to discard, which performDiscards
 * erases. The lists hold pointers into the record map, so they must be used before their records
 * are erased.
 */
#include "veltra/framebuffer_manager.hpp"

#include <algorithm>
#include <atomic>

#include "veltra/shader_library.hpp"

namespace Veltra {

namespace {

constexpr uint8_t DepthFmt = 5;

// A record without bytes has nothing to hash or upload.
bool isEmpty(const Framebuffer& fb) { return fb.modifiedBytes == 0 || fb.width == 0 || fb.height == 0; }

} // namespace

// Members go in reverse declaration order: the change pool, the regions, the
// reinterpretation sets, the dummy palette, the ids, the tile copies (each
// its RHI framebuffer before its texture), then the records.
FramebufferManager::FramebufferManager(uint64_t rdramSize) : rdramSize(rdramSize) {}

// Finds or creates the record and lets its height only grow while width and siz stay the same.
// Heights 100, 240 and 50 give 240; if the width changes with the last call, the height restarts
// at 50.
Framebuffer& FramebufferManager::get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height) {
    Framebuffer& fb = framebuffers.try_emplace(address).first->second;
    // Both flags compare against the previous values, so they must be set before siz and width are
    // overwritten below.
    fb.sizChanged = fb.siz != siz;
    fb.widthChanged = fb.width != width;
    if (fb.sizChanged || fb.widthChanged) {
        fb.maxHeight = height;
        fb.readHeight = 0;
    } else {
        fb.maxHeight = std::max(fb.maxHeight, height);
    }
    fb.height = fb.maxHeight;
    fb.siz = siz;
    fb.width = width;
    fb.addressStart = address;
    fb.addressEnd = address + fb.imageRowBytes(width) * fb.height;
    return fb;
}

Framebuffer* FramebufferManager::find(uint32_t address) {
    auto it = framebuffers.find(address);
    return it != framebuffers.end() ? &it->second : nullptr;
}

const Framebuffer* FramebufferManager::find(uint32_t address) const {
    auto it = framebuffers.find(address);
    return it != framebuffers.end() ? &it->second : nullptr;
}

// Any overlap counts; the range need not lie wholly inside. Among equal timestamps the record
// visited last wins.
Framebuffer* FramebufferManager::findMostRecentContaining(uint32_t start, uint32_t end) {
    Framebuffer* found = nullptr;
    for (auto& [address, fb] : framebuffers) {
        if (fb.overlaps(start, end) && (found == nullptr || fb.lastWriteTimestamp >= found->lastWriteTimestamp)) {
            found = &fb;
        }
    }
    return found;
}

// Advancing the timestamp also changes the dither seed in reinterpretTileRecord.
uint64_t FramebufferManager::nextWriteTimestamp() { return ++writeTimestamp; }

// The writer is left out, since its own write is no outside change; a null writer marks each
// overlapping record.
void FramebufferManager::changeRAM(const Framebuffer* writer, uint32_t start, uint32_t end) {
    for (auto& [address, fb] : framebuffers) {
        if (&fb != writer && fb.overlaps(start, end)) {
            fb.rdramChanged = true;
        }
    }
}

// Shortens size to what fits in the memory: with 0x800000 bytes, address 0x7FFF00 and size 0x200
// leave 0x100. An address at or past the end fails and leaves size as it was.
bool FramebufferManager::clip(uint32_t address, uint32_t& size) const {
    if (address >= rdramSize) {
        return false;
    }
    size = uint32_t(std::min<uint64_t>(size, rdramSize - address));
    return true;
}

// hash is written only on success, and covers only the bytes inside the memory.
bool FramebufferManager::hashRAM(const Framebuffer& fb, const uint8_t* rdram, uint64_t& hash) const {
    uint32_t size = fb.modifiedBytes;
    if (!clip(fb.addressStart, size)) {
        return false;
    }
    hash = Framebuffer::hashBytes(rdram + fb.addressStart, size);
    return true;
}

// Gives the storage a snapshot of each record's RAM and, with the same hash, finds the changed
// records. Without a changed list rdramHash is left alone, so a later check can still find the
// change.
void FramebufferManager::storeRAM(FramebufferStorage& storage, const uint8_t* rdram, uint32_t pairIndex,
                                  std::vector<Framebuffer*>* changed) {
    if (changed != nullptr) {
        changed->clear();
    }
    for (auto& [address, fb] : framebuffers) {
        uint32_t size = fb.modifiedBytes;
        if (!clip(fb.addressStart, size)) {
            continue;
        }
        const uint8_t* bytes = rdram + fb.addressStart;
        const uint64_t hash = Framebuffer::hashBytes(bytes, size);
        RAMSnapshot& snapshot = ramSnapshots[fb.addressStart];
        // Unchanged contents of the same size share the earlier snapshot instead of being copied
        // again.
        if (snapshot.bytes == nullptr || snapshot.hash != hash || snapshot.bytes->size() != size) {
            // Only this thread adds holders, so a count of one stays one:
            // the storages that held the snapshot have let it go, and the
            // fence orders their last reads before the bytes written here.
            if (snapshot.bytes == nullptr || snapshot.bytes.use_count() != 1) {
                // A new vector, because storages still holding the old one must keep seeing its
                // bytes.
                snapshot.bytes = std::make_shared<std::vector<uint8_t>>();
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            snapshot.bytes->assign(bytes, bytes + size);
            snapshot.hash = hash;
        }
        storage.storeShared(pairIndex, fb.addressStart, snapshot.bytes);
        if (changed != nullptr && !isEmpty(fb) && hash != fb.rdramHash) {
            changed->push_back(&fb);
            fb.rdramHash = hash;
        }
    }
}

// With storeHashes false the stored hash stays, so the same change is listed again at the next
// check.
void FramebufferManager::checkRAM(const uint8_t* rdram, std::vector<Framebuffer*>& changed, bool storeHashes) {
    changed.clear();
    for (auto& [address, fb] : framebuffers) {
        uint64_t hash = 0;
        if (isEmpty(fb) || !hashRAM(fb, rdram, hash) || hash == fb.rdramHash) {
            continue;
        }
        changed.push_back(&fb);
        if (storeHashes) {
            fb.rdramHash = hash;
        }
    }
}

// operations is emptied first, whereas discards is only appended to.
void FramebufferManager::uploadRAM(RenderWorker* worker, Framebuffer* const* list, uint64_t count,
                                   FramebufferChangePool& pool, const uint8_t* rdram, bool allowDiscards,
                                   std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& discards,
                                   ShaderLibrary* library) {
    operations.clear();
    for (uint64_t i = 0; i < count; i++) {
        Framebuffer& fb = *list[i];
        if (isEmpty(fb)) {
            continue;
        }
        // Only the whole rows inside the memory are uploaded.
        const uint32_t rowBytes = fb.imageRowBytes(fb.width);
        uint32_t size = rowBytes * fb.height;
        // clip shortens size before the last test, which then rejects a record without one whole
        // row left in memory.
        if (rowBytes == 0 || !clip(fb.addressStart, size) || size < rowBytes) {
            continue;
        }
        // With 640-byte rows, height 240 and 100000 bytes left, 156 rows are uploaded.
        const uint32_t rows = std::min(fb.height, size / rowBytes);
        const FramebufferChange::Type type =
            fb.lastWriteFmt == DepthFmt ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;
        FramebufferChange* change = pool.use(worker, type, fb.width, rows, library->usesHDR);
        const uint32_t pixels = fb.copyRAMToNativeAndChanges(worker, *change, rdram + fb.addressStart, 0, rows,
                                                             fb.lastWriteFmt, false, library);
        // Turns pixels into bytes: 100 pixels are 50 bytes at siz 0, 200 at siz 2 and 400 at siz
        // 3. The sum grows over successive uploads.
        fb.rdramChangedBytes += int32_t((pixels << fb.siz) >> 1);
        // Once a quarter of the modified bytes has changed, the record is listed for discarding
        // and gets no operation. For 153600 modified bytes that is 38400, or 19200 pixels at siz
        // 2.
        if (allowDiscards && int64_t(fb.rdramChangedBytes) >= int64_t(fb.modifiedBytes / 4)) {
            discards.push_back(fb.addressStart);
            continue;
        }
        FramebufferOperation operation;
        operation.type = FramebufferOperation::Type::WriteChanges;
        operation.writeChanges.address = fb.addressStart;
        operation.writeChanges.changeId = change->id;
        operations.push_back(operation);
    }
}

void FramebufferManager::resetTracking() {
    for (auto& [address, fb] : framebuffers) {
        // Zero marks the record as not yet requested again: get() raises it, and hashTracking
        // passes over records still at zero.
        fb.maxHeight = 0;
        std::fill(std::begin(fb.ditherPatterns), std::end(fb.ditherPatterns), 0u);
    }
}

void FramebufferManager::hashTracking(const uint8_t* rdram) {
    for (auto& [address, fb] : framebuffers) {
        uint64_t hash = 0;
        if (fb.maxHeight != 0 && fb.modifiedBytes != 0 && hashRAM(fb, rdram, hash)) {
            fb.rdramHash = hash;
        }
    }
}

// Erasing destroys the records, so pointers from earlier lists dangle. Snapshot bytes live on
// while a storage shares them.
void FramebufferManager::performDiscards(const std::vector<uint32_t>& addresses) {
    for (uint32_t address : addresses) {
        framebuffers.erase(address);
        ramSnapshots.erase(address);
    }
}

void FramebufferManager::destroyAllTileCopies() {
    for (auto& [id, copy] : tileCopies) {
        // The framebuffer refers to the texture, so it goes first.
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    tileCopies.clear();
}

// The next recording rewrites the existing descriptor sets from the first one instead of adding
// more.
void FramebufferManager::resetOperations() { reinterpretSetCursor = 0; }

} // namespace Veltra
