#pragma once

// The GPU side of one framebuffer's pixels in the console's own encoding
// (native bytes: RDRAM with every 32-bit word back in big-endian order).
// copyFromRAM uploads native bytes and decodes them into a framebuffer
// change, comparing against the latest native image when there is one;
// copyToNative encodes rows of a render target into native bytes and copies
// them into a read-back buffer, which copyToRAM reads after the GPU ran.
//
// A cycle runs from one resetBufferHistory to the next: every copyToNative
// is recorded, the worker's list is executed and waited for, then copyToRAM
// is called once per copyToNative, in the same order, with the same rows,
// width and pixel size. The latest native image of a cycle is what the next
// upload compares against, so a CPU write counts as a change only where the
// bytes differ from what the GPU last produced or received.

#include <cstdint>
#include <memory>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/framebuffer_clear_changes_descriptor_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_write_descriptor_buffer_set.hpp"

namespace Veltra {

struct RenderWorker;
struct FramebufferChange;
class RenderTarget;
class ShaderLibrary;

class NativeTarget {
public:
    struct ReadBuffer {
        std::unique_ptr<pelvrin::RenderBuffer> buffer;       // the native image, default heap
        std::unique_ptr<pelvrin::RenderBuffer> uploadBuffer; // staging of RDRAM bytes, same size
        std::unique_ptr<pelvrin::RenderBufferFormattedView> readView;
        std::unique_ptr<pelvrin::RenderBufferFormattedView> previousView;
        std::unique_ptr<pelvrin::RenderBufferFormattedView> writeView;
        std::unique_ptr<FramebufferReadChangesDescriptorBufferSet> readChangesSet;
        uint32_t size = 0;
        uint8_t readViewSiz = 0;
        uint8_t previousViewSiz = 0;
        uint8_t writeViewSiz = 0;
    };

    struct WriteBuffer {
        std::unique_ptr<FramebufferWriteDescriptorBufferSet> writeSet;
        std::unique_ptr<pelvrin::RenderBuffer> readbackBuffer;
        uint32_t size = 0;
        // The byte range of the image the last encode copied in.
        uint32_t writtenStart = 0;
        uint32_t writtenEnd = 0;
    };

    NativeTarget() = default;
    ~NativeTarget();
    NativeTarget(const NativeTarget&) = delete;
    NativeTarget& operator=(const NativeTarget&) = delete;

    // R8_UINT for 4- and 8-bit images (a 4-bit image viewed as bytes of two
    // pixels), R16_UINT, R32_UINT; UNKNOWN for any other code.
    pelvrin::RenderFormat getBufferFormat(uint8_t siz) const;
    static uint32_t getNativeSize(uint32_t width, uint32_t rows, uint8_t siz);

    // Drops the entry's views, set and staging buffer and gives it a new
    // default-heap image of size bytes.
    void createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size);

    // Decodes width x rows native pixels into the change's textures from
    // their top row (rowStart is the caller's: the change is drawn at its
    // row). Returns width x rows for a first image of the cycle or with
    // full, else the count of pixels that differ from the latest image; the
    // comparison executes and waits on the worker to read the count. An
    // empty image records nothing and returns 0.
    uint32_t copyFromRAM(RenderWorker* worker, FramebufferChange& change, uint32_t width, uint32_t rows,
                         uint32_t rowStart, uint8_t siz, uint8_t fmt, const uint8_t* nativeBytes, bool full,
                         ShaderLibrary* library);
    // Records the encode of rows [rowStart, rowEnd) of the target; the rows
    // outside keep the latest image's contents. Takes one write buffer, also
    // for no rows (then it records nothing).
    void copyToNative(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart, uint32_t rowEnd,
                      uint8_t siz, uint8_t fmt, uint32_t ditherPattern, uint32_t ditherRandomSeed,
                      ShaderLibrary* library);
    // Copies the rows of the next unread write buffer to destination and
    // consumes it. Past the cycle's encodes, or for more bytes than the
    // buffer holds, copies nothing, logs one line and answers false.
    bool copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination);
    // The same rows handed to read(context, bytes, count) while the buffer
    // is mapped, in place of the copy (not called for no rows).
    using RowsReader = void (*)(void* context, const uint8_t* bytes, uint32_t count);
    bool readRows(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, RowsReader read, void* context);
    // A new cycle: the latest image becomes entry 0, the write buffers are
    // handed out again from the first.
    void resetBufferHistory();

    std::unique_ptr<pelvrin::RenderBuffer> changeCountBuffer;
    std::unique_ptr<pelvrin::RenderBuffer> changeCountReadback;
    std::unique_ptr<FramebufferClearChangesDescriptorSet> clearChangesSet;
    std::vector<ReadBuffer> readBuffers;
    std::vector<WriteBuffer> writeBuffers;
    uint32_t readBuffersUsed = 0;
    uint32_t writeBuffersUsed = 0;
    uint32_t writeBuffersRead = 0;

private:
    // The size and format of an image being read in.
    struct NativeImage {
        uint32_t width = 0;
        uint32_t rows = 0;
        uint8_t siz = 0;
        uint8_t fmt = 0;
    };

    // Creates the change counter, its readback and the set that clears it,
    // once.
    void ensureChangeCounter(pelvrin::RenderDevice* device);
    // Sizes the current entry for bytes, makes its staging buffer and views
    // and binds it and the previous entry (none for a first image) to its
    // set. False, after one logged line, when a buffer could not be made.
    bool prepareReadBuffers(RenderWorker* worker, ReadBuffer& current, ReadBuffer* previous, uint32_t bytes,
                            uint8_t siz);
    // Records the copy of the staged bytes and the decode into the change's
    // textures, counting the differences from the previous image unless
    // first.
    void recordReadChanges(pelvrin::RenderCommandList& list, FramebufferChange& change, ReadBuffer& current,
                           uint32_t bytes, bool first, const NativeImage& image, ShaderLibrary* library);
    // Executes what was recorded, waits for it and reads the count back.
    uint32_t readChangeCount(RenderWorker* worker);
};

} // namespace Veltra
