/*
 * Brings the renderer up, feeds it display lists and screen updates, and takes it down again.
 * setup goes from the configuration to the window, the device and the objects built on it, then
 * starts the workload queue, the present queue and last the display-list state; a device failure
 * ends it early with a result code. Most of these objects borrow one another through raw pointers,
 * so their order of creation matters, and end releases them in an order that respects it. The
 * configurations kept here are the originals: the queue threads see only what the update functions
 * hand to the shared resources. Changes that replace pipelines or render targets first wait for
 * both queues to drain.
 */
#include "veltra/application.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "drimzel/log.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/file_dialog.hpp"
#include "veltra/inspector.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/raster_shader.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/raster_shader_uber.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/timer.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

// Takes a snapshot of the fourteen VI registers through the host's pointers. The address, width
// and line-counter fields are cut to the bits they use, so an origin of 0x80200000 becomes
// 0x200000; the others are stored whole.
VI Application::Core::decodeVI() const {
    // A register the host gave no pointer for reads as 0.
    auto reg = [this](size_t index) { return viRegs[index] != nullptr ? *viRegs[index] : 0u; };
    VI vi;
    vi.status = reg(0);
    vi.origin = reg(1) & 0xFFFFFF;
    vi.width = reg(2) & 0xFFF;
    vi.intr = reg(3) & 0x3FF;
    vi.vCurrent = reg(4) & 0x3FF;
    vi.burst = reg(5);
    vi.vSync = reg(6) & 0x3FF;
    vi.hSync = reg(7);
    vi.leap = reg(8);
    vi.hStart = reg(9);
    vi.vStart = reg(10);
    vi.vBurst = reg(11);
    vi.xScale = reg(12);
    vi.yScale = reg(13);
    return vi;
}

// Two thirds of the dedicated memory, rounded down, but at least MinimumReplacementPool, which is
// also the result for a device that reports 0.
uint64_t Application::replacementPoolLimit(uint64_t dedicatedVideoMemory) {
    // Dividing before multiplying keeps the product from overflowing for very large sizes, and the
    // second term restores what the division dropped. For 8: 8 / 3 * 2 = 4, the remainder 2 adds 2
    // * 2 / 3 = 1, and the sum 5 is 16 / 3 rounded down.
    const uint64_t twoThirds = (dedicatedVideoMemory / 3) * 2 + ((dedicatedVideoMemory % 3) * 2) / 3;
    return std::max(twoThirds, MinimumReplacementPool);
}

// A quarter of the hardware threads, rounded down and never 0: 3 gives 1, 7 gives 1, 8 gives 2, 16
// gives 4.
uint32_t Application::streamThreadCount(uint32_t hardwareThreads) {
    return hardwareThreads >= 4 ? hardwareThreads / 4 : 1;
}

// Keeps the configured mode only if colour and depth targets both support its sample count. There
// is no step down to a smaller count: with 8 samples configured, colour supporting 8 and depth at
// most 4, the result is None and not 4.
UserConfiguration::Antialiasing Application::supportedAntialiasing(UserConfiguration::Antialiasing configured,
                                                                   pelvrin::RenderSampleCounts colorCounts,
                                                                   pelvrin::RenderSampleCounts depthCounts) {
    const pelvrin::RenderSampleCounts common = colorCounts & depthCounts;
    if ((common & UserConfiguration::msaaSampleCount(configured)) == 0) {
        return UserConfiguration::Antialiasing::None;
    }
    return configured;
}

Application::Application(const Core& coreIn, const ApplicationConfiguration& appConfigIn) {
    Timer::initialize();
    FileDialog::initialize();
    core = coreIn;
    appConfig = appConfigIn;
    // hardware_concurrency may return 0 when the count is unknown; the thread counts derived from
    // this value need at least 1.
    threadsAvailable = std::max(std::thread::hardware_concurrency(), 1u);
    inspectorOpened = false;
    // Detection overwrites the data path the host passed in, and has to come before setupPaths,
    // which works from that path.
    if (appConfig.detectDataPath) {
        appConfig.dataPath = UserPaths::detectDataPath(appConfig.appId.string());
    }
    userPaths.setupPaths(appConfig.dataPath);
    if (!userPaths.isEmpty()) {
        checkDirectoryCreated(userPaths.dataPath);
    }
}

// A host may call end itself; the flag keeps the teardown from running a second time here.
Application::~Application() {
    if (!ended) {
        end();
    }
}

// Returns SetupSuccess or the reason no device could be made. After a failure the window, the
// interpreter and the state already exist and stay until end, which copes with the queues still
// being null.
uint32_t Application::setup(unsigned threadId) {
    // When nothing was loaded, the configuration in memory is written out so that a file is there
    // for the next start. With configuration files turned off, both calls return false and touch
    // nothing.
    if (!loadConfiguration()) {
        saveConfiguration();
    }
    createInterpreterAndState();
    createWindow(threadId);
    const uint32_t deviceResult = createRenderDevice();
    if (deviceResult != SetupSuccess) {
        return deviceResult;
    }
    logDeviceDescription();
    const SetupChoices choices = setupChoices();
    // The host's hook gets the device before any worker, swap chain or shader is created from it;
    // its counterpart runs in end once both queues are gone.
    if (PresentQueue::GetRenderHookInit() != nullptr) {
        PresentQueue::GetRenderHookInit()(renderInterface.get(), device.get());
    }
    // The order of these steps is fixed by what each one uses: the swap chain comes from the
    // present worker's command queue, the shader library takes the swap chain's format and the
    // sample pattern, and the texture cache takes two workers and the shader library.
    createWorkers();
    createSwapChain();
    chooseMultisampling(choices);
    createShaders(choices);
    createTextureCache();
    createSharedResources(choices);
    startWorkloadQueue();
    startPresentQueue();
    setupState();
    return SetupSuccess;
}

// The state is only constructed here, because the interpreter needs its address; it receives the
// device, queues and caches in setupState, so no list may be processed before setup has finished.
void Application::createInterpreterAndState() {
    interpreter = std::make_unique<Interpreter>();
    state = std::make_unique<State>(core.rdram, core.miIntrReg, core.checkInterrupts);
    interpreter->setup(state.get());
}

// The host's window when it gave one, else a window of our own.
void Application::createWindow(unsigned threadId) {
    appWindow = std::make_unique<ApplicationWindow>();
    if (core.window != nullptr) {
        appWindow->setup(core.window, this, threadId);
    } else {
        appWindow->setup("Veltra", this);
    }
    appWindow->detectRefreshRate();
}

// The render interface and device of the configured graphics API.
uint32_t Application::createRenderDevice() {
    // The resolved choice is kept, since the swap chain's latency, both queues, the state and the
    // inspector use it later instead of the configured value.
    chosenGraphicsAPI = UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI);
    if (device == nullptr) {
        switch (chosenGraphicsAPI) {
        case UserConfiguration::GraphicsAPI::Vulkan:
            renderInterface = pelvrin::CreateVulkanInterface(appWindow->sdlWindow);
            if (renderInterface != nullptr) {
                device = renderInterface->createDevice("");
            }
            break;
        case UserConfiguration::GraphicsAPI::D3D12:
            drimzel::log::error(drimzel::log::render,
                                "D3D12 is not supported on this platform. Please select a different Graphics API.");
            return SetupGraphicsAPINotSupported;
        case UserConfiguration::GraphicsAPI::Metal:
            drimzel::log::error(drimzel::log::render,
                                "Metal is not supported on this platform. Please select a different Graphics API.");
            return SetupGraphicsAPINotSupported;
        default:
            drimzel::log::error(drimzel::log::render, "Unknown Graphics API specified in configuration.");
            return SetupGraphicsAPINotSupported;
        }
    }
    // The interface is tested before the device: without an interface no device is created either,
    // and this order reports the more exact of the two failures.
    if (renderInterface == nullptr) {
        drimzel::log::error(drimzel::log::render, "Unable to initialize graphics API.");
        return SetupGraphicsAPIFailed;
    }
    if (device == nullptr) {
        drimzel::log::error(drimzel::log::render, "Unable to find compatible graphics device.");
        return SetupNoDevice;
    }
    return SetupSuccess;
}

void Application::logDeviceDescription() const {
    const pelvrin::RenderDeviceDescription& description = device->getDescription();
    drimzel::log::info(drimzel::log::render, "Device Name: %s", description.name.c_str());
    drimzel::log::info(drimzel::log::render, "Device Vendor: 0x%X", description.vendor);
    drimzel::log::info(drimzel::log::render, "Driver Version: 0x%lx",
                       static_cast<unsigned long>(description.driverVersion));
}

// Decides once, from configuration and device, what several later steps must agree on: the sample
// count query, the shader library and the render target manager all take the same usesHDR.
// Automatic follows the device's highVideoMemory capability, and any hardware resolve setting
// except Disabled counts as use.
Application::SetupChoices Application::setupChoices() const {
    SetupChoices choices;
    switch (userConfig.internalColorFormat) {
    case UserConfiguration::InternalColorFormat::High:
        choices.usesHDR = true;
        break;
    case UserConfiguration::InternalColorFormat::Automatic:
        choices.usesHDR = device->getCapabilities().highVideoMemory;
        break;
    default:
        choices.usesHDR = false;
        break;
    }
    choices.usesHardwareResolve = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
    return choices;
}

// The six buffer uploaders and the five render workers.
void Application::createWorkers() {
    // The positions have fixed owners: 0 to 2 go to the display-list state in setupState, 3 to 5
    // to the workload queue in startWorkloadQueue. The two sides run on different threads and
    // share no uploader.
    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        uploader = std::make_unique<BufferUploader>(device.get());
    }
    using pelvrin::RenderCommandListType;
    framebufferGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);
}

void Application::createSwapChain() {
    pelvrin::RenderSwapChainDesc swapChainDesc;
    swapChainDesc.window = appWindow->sdlWindow;
    swapChainDesc.format = pelvrin::RenderFormat::B8G8R8A8_UNORM;
    // A displayBuffering of 1 asks for three images, any other value for two.
    swapChainDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
    // Waiting on presents is requested only where the device reports it; the latency limit is set
    // along with it, 2 frames on Vulkan and 1 elsewhere.
    if (device->getCapabilities().presentWait) {
        swapChainDesc.enablePresentWait = true;
        swapChainDesc.maxFrameLatency = chosenGraphicsAPI == UserConfiguration::GraphicsAPI::Vulkan ? 2 : 1;
    }
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);
}

// The configured antialiasing where the device supports it for the colour
// and depth targets, and its sample pattern.
void Application::chooseMultisampling(const SetupChoices& choices) {
    // The result is written back to userConfig, so the pattern generated below and the copy handed
    // to the queues use the supported mode and not the requested one. The colour format depends on
    // usesHDR, so the choices must be made first.
    userConfig.antialiasing = supportedAntialiasing(
        userConfig.antialiasing, device->getSampleCountsSupported(RenderTarget::colorBufferFormat(choices.usesHDR)),
        device->getSampleCountsSupported(RenderTarget::depthBufferFormat()));
    multisampling =
        generateMultisamplingPattern(userConfig.msaaSampleCount(), device->getCapabilities().sampleLocations);
}

// The shader library and the raster shader cache built on it.
void Application::createShaders(const SetupChoices& choices) {
    shaderLibrary = std::make_unique<ShaderLibrary>(choices.usesHDR, choices.usesHardwareResolve);
    // Read back from the swap chain instead of repeating the requested format, and set before the
    // common shaders are created.
    shaderLibrary->swapChainFormat = swapChain->getFormat();
    shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);

    rasterShaderCache = std::make_unique<RasterShaderCache>(
        RasterShaderCache::compilationThreadCount(threadsAvailable),
        RasterShaderCache::pipelineThreadCountFor(threadsAvailable, device->getDescription().type));
    // The cache borrows the shader library, which is why end destroys the cache first.
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                             multisampling);
}

void Application::createTextureCache() {
    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  streamThreadCount(threadsAvailable), shaderLibrary.get());
    textureCache->setReplacementPoolMaxSize(replacementPoolLimit(device->getDescription().dedicatedVideoMemory));
}

// The two queues and the resources they share, which take the
// configurations, the swap chain's size, the refresh rate and the targets'
// multisampling and format.
void Application::createSharedResources(const SetupChoices& choices) {
    // Both queues are constructed before either is set up, because each receives a pointer to the
    // other. Their threads start only in setup, after the shared resources have been filled here.
    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedQueueResources = std::make_unique<SharedQueueResources>(recomp::rdram_writable_size);

    // Nothing has been drawn yet, so there are no framebuffers to discard.
    updateUserConfig(false);
    updateEmulatorConfig();
    updateEnhancementConfig();
    sharedQueueResources->storeSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
    {
        std::lock_guard lock(sharedQueueResources->configurationMutex);
        sharedQueueResources->displayRefreshRate = appWindow->getRefreshRate();
    }

    // Set without renderTargetMutex, as no queue thread exists yet; updateMultisampling, which
    // runs later, takes the lock for the same call.
    sharedQueueResources->renderTargetManager.setMultisampling(multisampling);
    sharedQueueResources->renderTargetManager.setUsesHDR(choices.usesHDR);
}

// Starts the workload queue's threads.
void Application::startWorkloadQueue() {
    WorkloadQueue::External workloadExternal;
    workloadExternal.device = device.get();
    workloadExternal.deviceType = device->getDescription().type;
    workloadExternal.workloadGraphicsWorker = workloadGraphicsWorker.get();
    workloadExternal.workloadExtraUploader = bufferUploaders[3].get();
    workloadExternal.workloadVelocityUploader = bufferUploaders[4].get();
    workloadExternal.workloadTilesUploader = bufferUploaders[5].get();
    // The present queue is passed on before its own setup. The workload thread has nothing to take
    // until the display-list state publishes a workload, and the state is set up after both
    // queues.
    workloadExternal.presentQueue = presentQueue.get();
    workloadExternal.sharedResources = sharedQueueResources.get();
    workloadExternal.rasterShaderCache = rasterShaderCache.get();
    workloadExternal.textureCache = textureCache.get();
    workloadExternal.shaderLibrary = shaderLibrary.get();
    workloadExternal.graphicsAPI = chosenGraphicsAPI;
    workloadQueue->setup(workloadExternal);
}

// Starts the present thread.
void Application::startPresentQueue() {
    PresentQueue::External presentExternal;
    presentExternal.appWindow = appWindow.get();
    presentExternal.device = device.get();
    presentExternal.swapChain = swapChain.get();
    presentExternal.presentGraphicsWorker = presentGraphicsWorker.get();
    presentExternal.workloadQueue = workloadQueue.get();
    presentExternal.sharedResources = sharedQueueResources.get();
    presentExternal.shaderLibrary = shaderLibrary.get();
    presentExternal.graphicsAPI = chosenGraphicsAPI;
    presentQueue->setup(presentExternal);
}

// The display-list state takes what it draws with; then the RDP its
// command table.
void Application::setupState() {
    State::External stateExternal;
    stateExternal.app = this;
    stateExternal.appWindow = appWindow.get();
    stateExternal.interpreter = interpreter.get();
    stateExternal.device = device.get();
    stateExternal.swapChain = swapChain.get();
    stateExternal.framebufferGraphicsWorker = framebufferGraphicsWorker.get();
    stateExternal.shaderLibrary = shaderLibrary.get();
    stateExternal.drawDataUploader = bufferUploaders[0].get();
    stateExternal.extraDataUploader = bufferUploaders[1].get();
    stateExternal.tilesUploader = bufferUploaders[2].get();
    stateExternal.workloadQueue = workloadQueue.get();
    stateExternal.presentQueue = presentQueue.get();
    stateExternal.sharedResources = sharedQueueResources.get();
    stateExternal.rasterShaderCache = rasterShaderCache.get();
    stateExternal.textureCache = textureCache.get();
    // The state gets pointers to the three configurations, not copies, so it sees edits made here
    // directly. The queue threads work from the shared copies and see an edit only after the
    // matching update function has run.
    stateExternal.emulatorConfig = &emulatorConfig;
    stateExternal.enhancementConfig = &enhancementConfig;
    stateExternal.userConfig = &userConfig;
    stateExternal.displayListApiTimer = &displayListApiTimer;
    stateExternal.screenUpdateApiTimer = &screenUpdateApiTimer;
    stateExternal.graphicsAPI = chosenGraphicsAPI;
    state->setup(stateExternal);
    state->rdp->setGBI();
}

bool Application::loadConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.isEmpty()) {
        return false;
    }
    return ConfigurationJSON::load(userConfig, userPaths.configurationPath);
}

// The tests run from left to right, so the data directory is created only when a file is really
// going to be written.
bool Application::saveConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.isEmpty() || !checkDirectoryCreated(userPaths.dataPath)) {
        return false;
    }
    return ConfigurationJSON::save(userConfig, userPaths.configurationPath);
}

// Handles one task from the game. Addresses are byte offsets into memory. With hle the interpreter
// walks the game's display list and the SP interrupt follows; otherwise the range holds RDP
// commands and no SP interrupt is raised here.
void Application::processDisplayLists(uint8_t* memory, uint32_t startAddress, uint32_t endAddress, bool hle) {
    // While the inspector holds the picture the list is dropped, but its interrupts are still
    // raised, so a game waiting for the task to finish can go on.
    if (state->debuggerInspector.paused) {
        state->dpInterrupt();
        if (hle) {
            state->spInterrupt();
        }
        return;
    }

    if (hle) {
        displayListApiTimer.logAndRestart();
        interpreter->processDisplayLists(startAddress, reinterpret_cast<DisplayList*>(memory + startAddress));
        state->spInterrupt();
    } else {
        // An endAddress of 0 means that no end is known and is passed as null. A start of 0x1000
        // and an end of 0x1040 give a range of 0x40 bytes.
        DisplayList* end = endAddress != 0 ? reinterpret_cast<DisplayList*>(memory + endAddress) : nullptr;
        interpreter->processRDPLists(startAddress, reinterpret_cast<DisplayList*>(memory + startAddress), end);
    }

    // A configuration edited in the inspector is written once the workload
    // thread has taken it over.
    if (state->configurationChanged) {
        // The flag is copied out under the lock and the file is written after its release, so disk
        // access never holds up a thread that needs the configuration. If it is not applied yet,
        // configurationChanged stays set and the next call tries again.
        bool applied = false;
        {
            std::lock_guard lock(sharedQueueResources->configurationMutex);
            applied = sharedQueueResources->configurationApplied;
        }
        if (applied) {
            saveConfiguration();
            state->configurationChanged = false;
        }
    }
}

void Application::updateScreen() {
    appWindow->sdlCheckFilterInstallation();
    screenUpdateApiTimer.logAndRestart();
    // The registers are decoded afresh at each update and passed on as a copy, so later writes by
    // the game do not alter the picture being queued.
    state->updateScreen(core.decodeVI(), false);
}

// Drains the pipeline in the direction work flows: workloads first, then the presents that show
// them. Reaching a workload id only means its first frame was drawn, and interpolated frames may
// still follow, hence the two idle waits. The result holds only as long as nobody publishes new
// work.
void Application::waitForQueues() {
    workloadQueue->waitForWorkloadId(state->workloadCounter);
    presentQueue->waitForPresentId(state->presentCounter);
    workloadQueue->waitForIdle();
    presentQueue->waitForIdle();
}

void Application::destroyShaderCache() {
    waitForQueues();
    // Compilation has to finish before the shaders are destroyed, or a compile thread could still
    // be working on one of them.
    rasterShaderCache->waitForAll();
    rasterShaderCache->destroyAll();
}

// Rebuilds everything that depends on the sample count or pattern: shaders, pipelines, render
// targets and framebuffers. On a device without the sampleLocations capability it returns at once,
// and the pattern chosen in setup stays in force.
void Application::updateMultisampling() {
    if (!device->getCapabilities().sampleLocations) {
        return;
    }
    // The old pipelines and targets may be in use by either queue, so both must be drained before
    // anything is destroyed.
    waitForQueues();
    rasterShaderCache->waitForAll();
    rasterShaderCache->destroyAll();
    multisampling =
        generateMultisamplingPattern(userConfig.msaaSampleCount(), device->getCapabilities().sampleLocations);
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                             multisampling);
    sharedQueueResources->closeInterpolationEntries();
    {
        // The old targets go and the new pattern is set under one lock, so no thread taking the
        // mutex can find targets of the old sample count beside the new setting.
        std::lock_guard lock(sharedQueueResources->renderTargetMutex);
        sharedQueueResources->renderTargetManager.destroyAll();
        sharedQueueResources->renderTargetManager.setMultisampling(multisampling);
    }
    // The queue and the state drop what they built for the old sample count. The queue's part
    // relies on the wait at the top, as it does not wait itself.
    workloadQueue->updateMultisampling();
    state->updateMultisampling();
    // Holds the caller until the pipelines of the recreated ubershader exist, so that drawing does
    // not resume without them.
    rasterShaderCache->getGPUShaderUber()->waitForPipelineCreation();
}

void Application::updateUserConfig(bool discardFramebuffers) {
    sharedQueueResources->handOverUserConfiguration(userConfig, discardFramebuffers);
}

// The whole structure is copied under the lock, so a thread reading it under the same mutex gets
// the old or the new configuration, never a mixture.
void Application::updateEmulatorConfig() {
    std::lock_guard lock(sharedQueueResources->configurationMutex);
    sharedQueueResources->emulatorConfig = emulatorConfig;
}

void Application::updateEnhancementConfig() {
    std::lock_guard lock(sharedQueueResources->configurationMutex);
    sharedQueueResources->enhancementConfig = enhancementConfig;
}

void Application::setFullScreen(bool fullScreen) { appWindow->setFullScreen(fullScreen); }

void Application::processDeveloperShortcut(DeveloperShortcut shortcut) {
    switch (shortcut) {
    case DeveloperShortcut::Inspector: {
        if (!userConfig.developerMode) {
            drimzel::log::info(drimzel::log::render,
                               "Inspector is not available: developer mode is not enabled in the configuration.");
            return;
        }
        // Held while the inspector is created or destroyed, because the event filter uses the same
        // pointer under this mutex.
        std::lock_guard lock(presentQueue->inspectorMutex);
        if (presentQueue->inspector != nullptr) {
            presentQueue->inspector.reset();
        } else {
            presentQueue->inspector =
                std::make_unique<Inspector>(device.get(), swapChain.get(), chosenGraphicsAPI, appWindow->eventWindow);
            if (!userPaths.isEmpty()) {
                presentQueue->inspector->setIniPath(userPaths.imguiPath);
            }
            // Stays true after the inspector is closed: it records that one was opened at some
            // point, not that one is open now.
            inspectorOpened = true;
        }
        break;
    }
    case DeveloperShortcut::WorkloadDeveloperFlag:
        // developerFlag is atomic, so the workload thread can read it without a lock. The texture
        // replacement switch below is ordinary shared data and needs textureMapMutex.
        workloadQueue->developerFlag.exchange(!workloadQueue->developerFlag.load());
        break;
    case DeveloperShortcut::PresentFromRDRAM:
        presentQueue->presentFromRDRAM.exchange(!presentQueue->presentFromRDRAM.load());
        break;
    case DeveloperShortcut::ReplacementTextures: {
        std::lock_guard lock(textureCache->textureMapMutex);
        textureCache->textureMap.replacementsEnabled = !textureCache->textureMap.replacementsEnabled;
        break;
    }
    }
}

bool Application::usesWindowMessageFilter() { return userConfig.developerMode; }

// Returns true when the event was consumed. The inspector is asked first, so a function key it
// handles does not trigger a shortcut as well.
bool Application::sdlEventFilter(SDL_Event* event) {
    // The window exists before the present queue does, so the pointers are tested first. While a
    // file dialog is open the inspector gets no events, but the shortcuts below still work.
    if (userConfig.developerMode && presentQueue != nullptr && state != nullptr && !FileDialog::isOpen) {
        // The lock ends with this block, before the switch below: the F1 shortcut takes the same
        // mutex itself.
        std::lock_guard lock(presentQueue->inspectorMutex);
        if (presentQueue->inspector != nullptr && presentQueue->inspector->handleSdlEvent(event)) {
            return true;
        }
    }
    if (event->type != SDL_KEYDOWN) {
        return false;
    }
    // Scancodes name the physical key, so the shortcuts do not depend on the keyboard layout.
    switch (event->key.keysym.scancode) {
    case SDL_SCANCODE_F1:
        processDeveloperShortcut(DeveloperShortcut::Inspector);
        return true;
    case SDL_SCANCODE_F2:
        processDeveloperShortcut(DeveloperShortcut::WorkloadDeveloperFlag);
        return true;
    case SDL_SCANCODE_F3:
        processDeveloperShortcut(DeveloperShortcut::PresentFromRDRAM);
        return true;
    case SDL_SCANCODE_F4:
        processDeveloperShortcut(DeveloperShortcut::ReplacementTextures);
        return true;
    default:
        return false;
    }
}

// Stops the threads first and then releases objects from users to providers, ending with the
// device and its interface. It also works after a setup that failed early, when many of these
// pointers are still null.
void Application::end() {
    ended = true;
    // No event reaches the shortcuts or the overlay while their objects go.
    if (appWindow != nullptr) {
        appWindow->removeEventFilter();
    }
    // The state goes first because it borrows nearly everything released below.
    state.reset();
    // The present thread leaves its loop before the workload queue goes, and
    // is joined when the present queue goes after it.
    if (presentQueue != nullptr) {
        presentQueue->running = false;
        // Notifying under the mutex ensures that a thread which tested running while holding it,
        // and is about to wait, cannot miss the wake-up. The lock ends with this block, before the
        // queue that owns the mutex is destroyed.
        std::lock_guard lock(presentQueue->cursorMutex);
        presentQueue->cursorCondition.notify_all();
    }
    workloadQueue.reset();
    presentQueue.reset();
    // Both queues' threads have ended by now, while the device the host's hook may have used is
    // still alive.
    if (PresentQueue::GetRenderHookDeinit() != nullptr) {
        PresentQueue::GetRenderHookDeinit()();
    }
    for (std::unique_ptr<BufferUploader>& uploader : bufferUploaders) {
        uploader.reset();
    }
    sharedQueueResources.reset();
    rasterShaderCache.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    // The swap chain was created from the present worker's command queue and therefore has to go
    // before that worker.
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    device.reset();
    renderInterface.reset();
    FileDialog::finish();
}

// True when the directory exists afterwards. Errors come back through the error code and not as
// exceptions, so a path that cannot be created gives false.
bool Application::checkDirectoryCreated(const std::filesystem::path& path) {
    std::error_code error;
    // Tested first because create_directories returns false for a directory that already exists,
    // which would look like a failure.
    if (std::filesystem::is_directory(path, error)) {
        return true;
    }
    return std::filesystem::create_directories(path, error);
}

} // namespace Veltra
