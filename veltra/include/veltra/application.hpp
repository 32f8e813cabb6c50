// The top object of the renderer. The host fills a Core record and an
// ApplicationConfiguration, constructs the Application, sets user
// configuration fields, calls setup once on its graphics thread and then,
// from that same thread, processDisplayLists for every graphics task,
// updateScreen for every VI retrace and end at shut-down.
//
// The Application owns every long-lived renderer object (window, render
// interface, device, swap chain, workers, uploaders, shader library and
// caches, the two queues, their shared resources, the interpreter and the
// display-list state) and the three configurations; the queue threads see
// the configurations only through the copies in the shared resources.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "pelvrin/render_interface.h"
#include "veltra/application_window.hpp"
#include "veltra/options.hpp"
#include "veltra/timers.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/user_paths.hpp"
#include "veltra/vi.hpp"

namespace Veltra {

class BufferUploader;
class Interpreter;
class PresentQueue;
class RasterShaderCache;
class ShaderLibrary;
class SharedQueueResources;
class State;
class TextureCache;
class WorkloadQueue;
struct RenderWorker;

struct ApplicationConfiguration {
    std::filesystem::path appId = "veltra";
    std::filesystem::path dataPath;
    bool detectDataPath = true;
    // Off: the user configuration file is neither read nor written.
    bool useConfigurationFile = true;
};

class Application : public ApplicationWindow::Listener {
public:
    // Filled by the host. Only rdram, miIntrReg, viRegs and checkInterrupts
    // are used; the other pointers are kept as the host gave them.
    struct Core {
        SDL_Window* window = nullptr; // null: the renderer makes its own
        const uint8_t* romHeader = nullptr;
        uint8_t* rdram = nullptr;
        uint8_t* dmem = nullptr;
        uint8_t* imem = nullptr;
        uint32_t* miIntrReg = nullptr;
        // DPC_START, DPC_END, DPC_CURRENT, DPC_STATUS, DPC_CLOCK,
        // DPC_BUFBUSY, DPC_PIPEBUSY, DPC_TMEM.
        std::array<uint32_t*, 8> dpcRegs{};
        // status, origin, width, intr, current, burst, vSync, hSync, leap,
        // hStart, vStart, vBurst, xScale, yScale.
        std::array<uint32_t*, 14> viRegs{};
        void (*checkInterrupts)() = nullptr;

        // The registers as the VI reads them: origin to 24 bits, width to
        // 12, intr, current and vSync to 10; the rest as they stand.
        VI decodeVI() const;
    };

    enum class DeveloperShortcut : int32_t { Inspector, WorkloadDeveloperFlag, PresentFromRDRAM, ReplacementTextures };

    // The results of setup.
    static constexpr uint32_t SetupSuccess = 0;
    static constexpr uint32_t SetupGraphicsAPINotSupported = 2;
    static constexpr uint32_t SetupGraphicsAPIFailed = 3;
    static constexpr uint32_t SetupNoDevice = 4;

    // The bytes the replacement pool may hold: two thirds of the dedicated
    // video memory, but never less than 512 MiB.
    static constexpr uint64_t MinimumReplacementPool = 0x20000000;
    static uint64_t replacementPoolLimit(uint64_t dedicatedVideoMemory);
    // Replacement stream threads: a quarter of the hardware threads from 4
    // on, else 1.
    static uint32_t streamThreadCount(uint32_t hardwareThreads);
    // The antialiasing that survives the sample counts both render-target
    // formats support: the configured one when its count is among them,
    // else None.
    static UserConfiguration::Antialiasing supportedAntialiasing(UserConfiguration::Antialiasing configured,
                                                                 pelvrin::RenderSampleCounts colorCounts,
                                                                 pelvrin::RenderSampleCounts depthCounts);

    Application(const Core& core, const ApplicationConfiguration& appConfig);
    // Runs end when it has not run, so that every renderer object goes
    // before the device and the interface it was made from.
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The argument is handed to the window adoption and changes nothing.
    // Returns one of the Setup results; on failure the objects made so far
    // stay owned until destruction.
    uint32_t setup(unsigned threadId);
    bool loadConfiguration();
    bool saveConfiguration();
    void processDisplayLists(uint8_t* memory, uint32_t startAddress, uint32_t endAddress, bool hle);
    void updateScreen();
    void destroyShaderCache();
    void updateMultisampling();
    // Hand the configurations to the queue threads.
    void updateUserConfig(bool discardFramebuffers);
    void updateEmulatorConfig();
    void updateEnhancementConfig();
    void setFullScreen(bool fullScreen);
    void processDeveloperShortcut(DeveloperShortcut shortcut);
    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(SDL_Event* event) override;
    // Stops the threads and releases the renderer objects; the window and
    // the interpreter stay until destruction.
    void end();
    // True when the path is a directory, or could be made one.
    static bool checkDirectoryCreated(const std::filesystem::path& path);

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    // Raised when the inspector is made; the display-list state's inspector
    // clears it.
    bool inspectorOpened = false;
    UserPaths userPaths;
    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<pelvrin::RenderDevice> device;
    std::unique_ptr<pelvrin::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::array<std::unique_ptr<BufferUploader>, 6> bufferUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<SharedQueueResources> sharedQueueResources;
    std::unique_ptr<pelvrin::RenderInterface> renderInterface;
    uint32_t threadsAvailable = 1;
    ProfilingTimer displayListApiTimer{120};  // "Display List (API)"
    ProfilingTimer screenUpdateApiTimer{120}; // "Update Screen (API)"

private:
    // What set-up takes from the configuration and the device for the steps
    // after the device: the internal colour format and the resolve.
    struct SetupChoices {
        bool usesHDR = false;
        bool usesHardwareResolve = false;
    };

    // The steps of setup, in order. createRenderDevice returns one of the
    // Setup results.
    void createInterpreterAndState();
    void createWindow(unsigned threadId);
    uint32_t createRenderDevice();
    void logDeviceDescription() const;
    SetupChoices setupChoices() const;
    void createWorkers();
    void createSwapChain();
    void chooseMultisampling(const SetupChoices& choices);
    void createShaders(const SetupChoices& choices);
    void createTextureCache();
    void createSharedResources(const SetupChoices& choices);
    void startWorkloadQueue();
    void startPresentQueue();
    void setupState();

    void waitForQueues();
    pelvrin::RenderMultisampling multisampling;
    bool ended = false;
};

} // namespace Veltra
