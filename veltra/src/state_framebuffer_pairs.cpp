// Closing a framebuffer pair: what it does to the display-list side's
// framebuffer records (sizes, write stamps, the bytes it owns) and the
// framebuffer operations that must run before it.

#include <algorithm>

#include "drimzel/log.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace {

constexpr uint8_t DepthSiz = 2;
constexpr uint8_t DepthFmt = 5;

// Pixels of each drawn row: the whole image width, or only up to the
// rectangle's right edge when it covers less than two rows.
uint32_t drawnRowWidth(const FixedRect& rect, uint32_t width) {
    if (rect.bottom(true) < 2) {
        return uint32_t(std::clamp<int32_t>(rect.right(true), 0, int32_t(width)));
    }
    return width;
}

// The write bookkeeping of a framebuffer the pair drew rowWidth x height
// pixels of.
void recordWrite(FramebufferManager& manager, Framebuffer& fb, uint32_t address, uint32_t rowWidth, uint32_t height,
                 uint8_t fmt, uint64_t timestamp) {
    const uint32_t written = fb.imageRowBytes(rowWidth) * height;
    fb.modifiedBytes = std::max(fb.modifiedBytes, written);
    fb.rdramChangedBytes = int32_t(std::max<int64_t>(int64_t(fb.rdramChangedBytes) - int64_t(written), 0));
    fb.lastWriteFmt = fmt;
    fb.lastWriteTimestamp = timestamp;
    manager.changeRAM(&fb, address, address + written);
}

} // namespace

void State::flushFramebufferOperations(FramebufferPair& pair) {
    pair.startOperations.insert(pair.startOperations.end(), pendingOperations.begin(), pendingOperations.end());
    pair.discards.insert(pair.discards.end(), pendingDiscards.begin(), pendingDiscards.end());
    pendingOperations.clear();
    pendingDiscards.clear();
}

void State::submitFramebufferPair(FramebufferPair::FlushReason reason) {
    Workload& w = workload();
    if (w.fbPairsSubmitted >= w.fbPairCount) {
        return;
    }
    const uint32_t pairIndex = w.fbPairCount - 1;
    FramebufferPair& pair = w.fbPairs[pairIndex];
    pair.flushReason = reason;
    flushFramebufferOperations(pair);

    // No video mode shows rows below its tallest picture: a pair drawn
    // past them (a list of garbage) has them cut off.
    constexpr int32_t Bottom = int32_t(RDP::TallestFramebuffer) * 4;
    if (!pair.drawColorRect.isEmpty() && pair.drawColorRect.bottom(true) > int32_t(RDP::TallestFramebuffer)) {
        if (!tallFramebufferReported) {
            tallFramebufferReported = true;
            drimzel::log::warning(drimzel::log::render,
                                  "Framebuffer at 0x%08X refused below line %u: drawn %d lines high, taller than any "
                                  "video mode (later ones are not reported).",
                                  pair.colorImage.address, RDP::TallestFramebuffer, pair.drawColorRect.bottom(true));
        }
        for (FixedRect* rect : {&pair.drawColorRect, &pair.drawDepthRect}) {
            rect->lry = std::min(rect->lry, Bottom);
            rect->uly = std::min(rect->uly, Bottom);
        }
    }
    if (!pair.drawColorRect.isEmpty()) {
        const uint32_t width = pair.colorImage.width;
        const uint32_t height = uint32_t(std::max(pair.drawColorRect.bottom(true), 0));
        const uint32_t rowWidth = drawnRowWidth(pair.drawColorRect, width);
        const uint32_t address = pair.colorImage.address;
        Framebuffer& color = framebufferManager.get(address, pair.colorImage.siz, width, height);
        pair.colorImage.reloadFromRam = (color.widthChanged || color.sizChanged) ? true : color.rdramChanged;
        color.clearChanged();
        color.addDitherPatterns(pair.ditherPatternCalls);

        Framebuffer* depth = nullptr;
        uint32_t depthRowWidth = 0;
        if (pair.depthRead || pair.depthWrite) {
            depthRowWidth = pair.drawDepthRect.isEmpty() ? 0 : drawnRowWidth(pair.drawDepthRect, width);
            depth = &framebufferManager.get(pair.depthImage.address, DepthSiz, width, height);
            pair.depthImage.reloadFromRam = (depth->widthChanged || depth->sizChanged) ? true : depth->rdramChanged;
            depth->clearChanged();
            if (pairIndex > 0) {
                // The previous pair's fill rectangles cleared this depth buffer.
                FramebufferPair& previous = w.fbPairs[pairIndex - 1];
                if (previous.fillRectsOnly && previous.colorImage.siz == 2 &&
                    previous.colorImage.address == pair.depthImage.address) {
                    previous.depthFromColor = true;
                }
            }
        }
        if (pair.colorImage.reloadFromRam || pair.depthImage.reloadFromRam) {
            pair.syncRequired = true;
        }

        // Colour and depth share the write stamp of the pair.
        const uint64_t timestamp = framebufferManager.nextWriteTimestamp();
        recordWrite(framebufferManager, color, address, rowWidth, height, pair.colorImage.fmt, timestamp);
        if (depth != nullptr && pair.depthWrite && depthRowWidth != 0) {
            recordWrite(framebufferManager, *depth, pair.depthImage.address, depthRowWidth, height, DepthFmt,
                        timestamp);
        }
        if (pair.syncRequired) {
            framebufferManager.synchronizeRegionsTMEM();
        }
    }

    pair.displayListAddress = displayListAddress;
    pair.displayListCounter = displayListCounter;
    rdp->colorImageChanged = true;
    rdp->depthImageChanged = true;
    w.fbPairsSubmitted++;
}

} // namespace Veltra
