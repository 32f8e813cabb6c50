// Screen updates: every VI update of the host (and every early present of a
// full sync) keeps the VI history, keeps the GPU copy of a framebuffer the
// CPU drew into in step with RDRAM and queues a present whenever the picture
// may have changed. While the debugger pauses, the last workload and present
// are published again under new ids so that the paused frame keeps being
// drawn.
#include <mutex>

#include "drimzel/log.hpp"
#include "veltra/options.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/state.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

namespace {

// Why a VI names no picture that can be shown, or null when it names one or
// when its black is the game's own: the register block before anything was
// latched (all zero) and a picture blanked by a horizontal start of 0
// (osViBlack).
const char* unshownReason(const VI& vi, bool inMemory) {
    if (vi == VI{}) {
        return nullptr;
    }
    if ((vi.status & VI::ColorTypeMask) != VI::ColorType16 && (vi.status & VI::ColorTypeMask) != VI::ColorType32) {
        return "no pixel size";
    }
    if (vi.width == 0) {
        return "a width of 0";
    }
    if (((vi.hStart >> 16) & 0x3FF) == 0) {
        return nullptr;
    }
    const VI::Size size = vi.fbSize();
    if (size.x == 0 || size.y == 0) {
        return "no lines";
    }
    return inMemory ? nullptr : "an origin outside game memory";
}

// The displayed bytes (`count` of them at `bytes`) copied for the present,
// up to 64 MiB from a VI-controlled origin and size: only a range inside the
// memory is copied (`bytes` null outside it), and outside it the picture is
// black. Whether their hash differs from the last screen's; `knownHash`,
// when given, is the hash of exactly these bytes, taken already.
bool keepShownBytes(const uint8_t* bytes, uint64_t count, std::vector<uint8_t>& shown, uint64_t& lastHash,
                    const uint64_t* knownHash) {
    if (bytes != nullptr) {
        shown.assign(bytes, bytes + count);
    }
    const uint64_t hash =
        bytes != nullptr && knownHash != nullptr ? *knownHash : Framebuffer::hashBytes(shown.data(), shown.size());
    const bool changed = hash != lastHash;
    lastHash = hash;
    return changed;
}

// Says once a run that the VI names no picture, with its registers.
void reportUnshownVI(const VI& vi, bool inMemory, bool& reported) {
    const char* reason = reported ? nullptr : unshownReason(vi, inMemory);
    if (reason == nullptr) {
        return;
    }
    reported = true;
    drimzel::log::warning(drimzel::log::render,
                          "The VI registers name no picture (%s): the screen shows black. Status 0x%08X, "
                          "origin 0x%08X, width %u, horizontal start 0x%08X, vertical start 0x%08X, "
                          "x scale 0x%08X, y scale 0x%08X.",
                          reason, vi.status, vi.origin, vi.width, vi.hStart, vi.vStart, vi.xScale, vi.yScale);
}

} // namespace

const uint8_t* State::mappedRDRAM(uint32_t address, uint64_t length) const {
    return recomp::in_memory(address, length, rdramSize) ? rdram + address : nullptr;
}

void State::advancePresent(Present& present, bool paused) {
    presentCounter++;
    present.presentId = presentCounter;
    present.workloadId = workloadCounter;
    present.paused = paused;
    present.debuggerFramebufferAddress = debuggerInspector.debuggerRenderer.framebufferAddress;
    present.useDebuggerFramebuffer = debuggerInspector.debuggerRenderer.framebufferIndex >= 0;
}

void State::updateScreen(const VI& vi, bool early) {
    WorkloadQueue* workloadQueue = external.workloadQueue;
    PresentQueue* presentQueue = external.presentQueue;
    if (workloadQueue == nullptr || presentQueue == nullptr) {
        return;
    }
    if (debuggerInspector.paused && !early) {
        workloadQueue->waitForWorkloadId(workloadCounter);
        presentQueue->waitForPresentId(presentCounter);
        workloadQueue->waitForIdle();
        presentQueue->waitForIdle();
        // The inspector keeps working while paused (its resume included),
        // while no other thread reads the last workload.
        if (developerMode()) {
            inspect();
        }
        Workload& lastWorkload = workloadQueue->workloads[workloadQueue->previousWriteCursor()];
        Present& lastPresent = presentQueue->presents[presentQueue->previousWriteCursor()];
        advanceWorkload(lastWorkload, true);
        advancePresent(lastPresent, true);
        workloadQueue->repeatLastWorkload();
        presentQueue->repeatLastPresent();
        if (debuggerInspector.paused) {
            return;
        }
    }

    Present& present = presentQueue->presents[presentQueue->writeCursor];
    present.framebufferOperations.clear();
    present.framebufferBytes.clear();
    const bool presentEarlyMode = !presentQueue->presentFromRDRAM &&
                                  enhancementConfig().presentationMode == EnhancementConfiguration::PresentEarly;
    const uint32_t address = vi.fbAddress();
    const VI::Size size = vi.fbSize();
    const uint8_t siz = vi.fbSiz();
    const bool visible = vi.visible();

    const uint64_t shownBytes = (siz == 2 || siz == 3) ? (uint64_t(size.x) * size.y) << (siz - 1) : 0;
    const bool inMemory = visible && (siz == 2 || siz == 3) && mappedRDRAM(address, shownBytes) != nullptr;
    const bool showable = visible && size.x != 0 && size.y != 0 && inMemory;
    if (!showable) {
        reportUnshownVI(vi, inMemory, unshownVIReported);
    }

    bool viChanged = false;
    if (!early) {
        viChanged = !(vi == lastVI);
        lastVI = vi;
        if (visible && viChanged) {
            screenUpdateVIChangedTimer.logAndRestart();
            viHistory.pushVI(vi, size.x);
            viHistory.pushFactor(viCountSincePictureChange + 1);
            viCountSincePictureChange = 0;
        } else if (visible) {
            viCountSincePictureChange++;
        }
        // Early presents come only from full syncs of a framebuffer the VI
        // shows: a VI that shows none presents its black here, as the
        // console would show it.
        if (presentEarlyMode && (showable || !viChanged)) {
            return;
        }
    }

    screenUpdateTimer.start();
    bool framebufferUploaded = false;
    bool screenChanged = false;
    if (visible) {
        // The record's hash, when it covers just the shown bytes, is theirs
        // too: nothing here writes RDRAM.
        uint64_t recordHash = 0;
        bool recordHashIsShown = false;
        Framebuffer* fb = framebufferManager.find(address);
        if (fb != nullptr && fb->width == size.x && fb->siz == siz) {
            // Read through the checked access: a record reaching past the
            // memory is not hashed (nor uploaded).
            const uint8_t* bytes = mappedRDRAM(fb->addressStart, fb->modifiedBytes);
            const uint64_t hash = bytes != nullptr ? Framebuffer::hashBytes(bytes, fb->modifiedBytes) : fb->rdramHash;
            recordHash = hash;
            recordHashIsShown = bytes != nullptr && fb->addressStart == address && fb->modifiedBytes == shownBytes;
            RenderWorker* worker = external.framebufferGraphicsWorker;
            if (hash != fb->rdramHash && worker != nullptr) {
                std::lock_guard lock(presentQueue->framebufferOperationMutex);
                {
                    RenderWorkerExecution execution(worker);
                    Framebuffer* list[] = {fb};
                    framebufferManager.uploadRAM(worker, list, 1, presentQueue->ramChangePool, rdram, false,
                                                 present.framebufferOperations, screenDiscards, external.shaderLibrary);
                    screenDiscards.clear();
                    framebufferManager.performOperations(worker, &presentQueue->ramChangePool, nullptr,
                                                         external.shaderLibrary, external.textureCache,
                                                         present.framebufferOperations, renderTargetManager,
                                                         math::float2{1.0f, 1.0f}, 0, fullSyncCounter, nullptr);
                }
                if (!present.framebufferOperations.empty() &&
                    present.framebufferOperations.front().type == FramebufferOperation::Type::WriteChanges) {
                    fb->rdramHash = hash;
                    framebufferUploaded = true;
                } else {
                    present.framebufferOperations.clear();
                }
            }
        }
        if (siz == 2 || siz == 3) {
            screenChanged = keepShownBytes(mappedRDRAM(address, shownBytes), shownBytes, present.framebufferBytes,
                                           lastScreenHash, recordHashIsShown ? &recordHash : nullptr);
        }
    }

    if (viChanged || framebufferUploaded || early || screenChanged) {
        present.vi = vi;
        advancePresent(present, false);
        presentQueue->advanceToNextPresent();
        if (!viChanged && !framebufferUploaded && !early) {
            // A new picture without a VI change is a frame of the game too.
            viHistory.pushFactor(viCountSincePictureChange);
            viCountSincePictureChange = 0;
        }
    }
    screenUpdateTimer.end();
}

} // namespace Veltra
