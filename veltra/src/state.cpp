/*
 * Ties the RSP and RDP state to the workload being recorded and to the host's render objects. The
 * constructor needs only memory and the interrupt hooks; setup then binds the external queue,
 * device and workers and builds what depends on them. While a display list is processed, RDRAM
 * changes are uploaded into framebuffers, warnings are attached to the current call, and sprite
 * commands group the calls that flush produces. Most optional externals may be null, in which case
 * the dependent objects are not built or defaults apply.
 */
#include "veltra/state.hpp"

#include <algorithm>
#include <span>

#include "drimzel/durable_file.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/options.hpp"
#include "veltra/raster_shader.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/warning.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

namespace {

// Without a user configuration the pattern falls back to one sample, and without a device it
// assumes that custom sample locations are unsupported.
pelvrin::RenderMultisampling multisamplingFor(const State::External& external) {
    const uint32_t sampleCount = external.userConfig != nullptr ? external.userConfig->msaaSampleCount() : 1;
    const bool sampleLocations = external.device != nullptr && external.device->getCapabilities().sampleLocations;
    return generateMultisamplingPattern(sampleCount, sampleLocations);
}

} // namespace

State::State(uint8_t* rdramBase, uint32_t* miIntr, void (*interrupts)(), uint64_t memorySize)
    : rdram(rdramBase), miIntrRegister(miIntr), checkInterrupts(interrupts), rdramSize(memorySize),
      rsp(std::make_unique<RSP>(this)), rdp(std::make_unique<RDP>(this)), framebufferManager(memorySize) {
    // reset dereferences rsp and rdp, so it can run only after both have been constructed.
    reset();
}

State::~State() = default;

void State::reset() {
    displayListAddress = 0;
    displayListCounter = 0;
    rdramCheckPending = true;
    fullSyncCounter = 0;
    lastScreenHash = 0;
    viCountSincePictureChange = 0;
    lastWorkloadCursor = 0;
    // Zeroing the command directly drops an open sprite command without flushing or recording it,
    // unlike endSpriteCommand.
    spriteCommand.command = 0;
    drawCallUsesLights = false;
    rsp->reset();
    rdp->reset();
    resetDrawCall();
}

void State::setup(const External& newExternal) {
    external = newExternal;
    if (external.workloadQueue != nullptr) {
        // Recording goes to the workload at the queue's write cursor as it stands now; the pointer
        // does not follow later cursor moves by itself.
        currentWorkload = &external.workloadQueue->workloads[external.workloadQueue->writeCursor];
    }
    if (external.device != nullptr) {
        rspProcessor = std::make_unique<RSPProcessor>(external.device);
        renderFramebufferManager = std::make_unique<RenderFramebufferManager>(external.device);
    }
    if (external.framebufferGraphicsWorker != nullptr && external.shaderLibrary != nullptr) {
        framebufferRenderer = std::make_unique<FramebufferRenderer>(external.framebufferGraphicsWorker, false,
                                                                    external.graphicsAPI, external.shaderLibrary);
    }
    renderTargetManager.setMultisampling(multisamplingFor(external));
    renderTargetManager.setUsesHDR(external.shaderLibrary != nullptr && external.shaderLibrary->usesHDR);
    // Must follow setMultisampling, because the flag value is derived from the sample count stored
    // in renderTargetManager.
    updateRenderFlagSampleCount();
}

void State::listProcessBegin() { displayListTimer.start(); }

void State::listProcessEnd() { displayListTimer.end(); }

// Brings framebuffers up to date with what was written to RDRAM directly. The pending flag makes
// it run once until something raises the flag again, so repeated calls cost only the test.
void State::checkRDRAM() {
    if (!rdramCheckPending) {
        return;
    }
    Workload& w = workload();
    framebufferManager.storeRAM(w.fbStorage, rdram, uint32_t(w.currentFramebufferPairIndex()), &changedFramebuffers);
    // The worker is used only when storeRAM reported changes, so an unchanged memory needs no
    // execution on it.
    if (!changedFramebuffers.empty()) {
        RenderWorkerExecution execution(external.framebufferGraphicsWorker);
        framebufferManager.uploadRAM(external.framebufferGraphicsWorker, changedFramebuffers.data(),
                                     changedFramebuffers.size(), w.fbChangePool, rdram, true, uploadOperations,
                                     pendingDiscards, external.shaderLibrary);
        // The uploads are appended after operations already pending, which keeps their relative
        // order.
        pendingOperations.insert(pendingOperations.end(), uploadOperations.begin(), uploadOperations.end());
    }
    // Runs even when nothing changed, so discards queued earlier are still carried out.
    framebufferManager.performDiscards(pendingDiscards);
    rdramCheckPending = false;
}

void State::dpInterrupt() {
    *miIntrRegister |= MIInterruptDP;
    // The callback comes after the register bit is set, so it can see the interrupt as pending.
    checkInterrupts();
}

void State::spInterrupt() {
    *miIntrRegister |= MIInterruptSP;
    checkInterrupts();
}

void State::pushReturnAddress(DisplayList* displayList) { returnAddressStack.push_back(displayList); }

// Returns null on an empty stack, which callers must tell apart from a real return address.
DisplayList* State::popReturnAddress() {
    if (returnAddressStack.empty()) {
        return nullptr;
    }
    DisplayList* displayList = returnAddressStack.back();
    returnAddressStack.pop_back();
    return displayList;
}

// Turns an emulated address into a host pointer only if the range passes the bounds check against
// rdramSize. Callers must handle null, which means the access is to be skipped.
uint8_t* State::fromRDRAM(uint32_t address, uint32_t length) {
    if (recomp::in_memory(address, length, rdramSize)) {
        return rdram + address;
    }
    // addCommandWarning dereferences the current workload, so the null test must stay in front of
    // it.
    if (developerMode() && currentWorkload != nullptr) {
        addCommandWarning(
            CommandWarning::format("RDRAM access of 0x%X bytes at 0x%08X skipped: the memory ends at 0x%llX.", length,
                                   address, static_cast<unsigned long long>(rdramSize)));
    }
    return nullptr;
}

void State::addCommandWarning(CommandWarning warning) {
    warning.indexKind = CommandWarning::GameCall;
    warning.framebufferPairIndex = uint32_t(currentWorkload->currentFramebufferPairIndex());
    const FramebufferPair& pair = currentFramebufferPair();
    // Before the first projection exists the count is zero, and subtracting one would wrap to a
    // huge unsigned index.
    warning.projectionIndex = pair.projectionCount > 0 ? pair.projectionCount - 1 : 0;
    // This is the index the next flushed call will receive, since flush assigns gameCallCount
    // before raising it.
    warning.callIndex = currentWorkload->gameCallCount;
    currentWorkload->commandWarnings.push_back(std::move(warning));
}

drimzel::Status State::dumpRDRAM(const std::string& path) const {
    // The smaller of the two sizes keeps the span inside the allocated memory when RDRAM is
    // smaller than the dump size.
    const size_t size = size_t(std::min<uint64_t>(RDRAMDumpSize, rdramSize));
    return drimzel::replace_file(path, std::span<const uint8_t>(rdram, size), drimzel::ReplaceOptions());
}

// The interpreter must have been bound by setup; it is dereferenced without a test here and in
// disableExtendedGBI.
void State::enableExtendedGBI(uint8_t opcode) { external.interpreter->extendedOpCode = opcode; }

void State::disableExtendedGBI() { external.interpreter->extendedOpCode = 0; }

// The inputs are in quarter units: s = 6 is stored as 1.5.
void State::setTexcoordWrapPoint(int16_t s, int16_t t) { texcoordWrapPoint = {float(s) / 4.0f, float(t) / 4.0f}; }

// Returns the extended settings to their defaults here and in both processors. It is separate from
// reset, which does not call it.
void State::clearExtended() {
    texcoordWrapPoint = {8092.0f, 8092.0f};
    refreshRate = 0xFFFF;
    renderToRAM = 0xFF;
    extendedVertexCounting = false;
    ditherNoiseStrength = 1.0f;
    extendedRDRAM = false;
    rsp->clearExtended();
    rdp->clearExtended();
}

void State::startSpriteCommand(uint64_t command) {
    if (command == spriteCommand.command) {
        return;
    }
    // Triangles gathered so far belong to the previous command, so they are closed before the
    // command and its count are replaced. Repeating the same command returns earlier and keeps
    // extending the group.
    flush();
    spriteCommand.callCount = 0;
    spriteCommand.command = command;
}

void State::endSpriteCommand() {
    if (spriteCommand.command == 0) {
        return;
    }
    // The last open call must be flushed while the command is still set, because flush is what
    // counts it. Testing callCount earlier would lose a command whose only call was still open.
    flush();
    if (spriteCommand.callCount > 0) {
        workload().spriteCommands.push_back(spriteCommand);
    }
    spriteCommand.command = 0;
}

// Rebuilds everything that depends on the sample count. Framebuffers go first, then the render
// targets, and the new pattern is set only once the old targets are destroyed; the renderer and
// the flag value follow from it.
void State::updateMultisampling() {
    const pelvrin::RenderMultisampling multisampling = multisamplingFor(external);
    if (renderFramebufferManager != nullptr) {
        renderFramebufferManager->destroyAll();
    }
    renderTargetManager.destroyAll();
    renderTargetManager.setMultisampling(multisampling);
    dummyDepthTarget.reset();
    if (framebufferRenderer != nullptr) {
        framebufferRenderer->updateMultisampling();
    }
    updateRenderFlagSampleCount();
}

void State::updateRenderFlagSampleCount() {
    // The flag stores the base-two logarithm of the sample count, so 8 samples become 3. Any other
    // count leaves the previous value in place.
    switch (renderTargetManager.multisampling.sampleCount) {
    case pelvrin::RenderSampleCount::COUNT_1:
        renderFlagSampleCount = 0;
        break;
    case pelvrin::RenderSampleCount::COUNT_2:
        renderFlagSampleCount = 1;
        break;
    case pelvrin::RenderSampleCount::COUNT_4:
        renderFlagSampleCount = 2;
        break;
    case pelvrin::RenderSampleCount::COUNT_8:
        renderFlagSampleCount = 3;
        break;
    default:
        break;
    }
}

const EmulatorConfiguration& State::emulatorConfig() const {
    // The static object outlives every caller, so returning a reference to it is valid when no
    // configuration was supplied.
    static const EmulatorConfiguration defaults;
    return external.emulatorConfig != nullptr ? *external.emulatorConfig : defaults;
}

const EnhancementConfiguration& State::enhancementConfig() const {
    static const EnhancementConfiguration defaults;
    return external.enhancementConfig != nullptr ? *external.enhancementConfig : defaults;
}

} // namespace Veltra
