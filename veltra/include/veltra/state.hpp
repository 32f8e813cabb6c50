// Everything the emulation of one display-list stream keeps between two full
// syncs: the emulated RSP and RDP, the draw call being gathered, the
// display-list side of framebuffer tracking, the ids that pair workloads with
// presents and the extended-command state. The Interpreter hands every
// decoder a State; setters of the RSP and RDP only mark draw attributes as
// changed, and the next primitive closes the open draw call and loads the
// changes (flush, loadDrawState). Everything runs on the graphics thread; the
// State takes no lock.
//
// The workload being filled is reached through workload(): the workload
// queue's write slot once setup was given a queue (it follows the slot at
// every full sync), else any workload its owner hands over with setWorkload
// (tests and tools), which each full sync publishes and begins again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "drimzel/result.hpp"
#include "recomp/address_space.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/debugger_inspector.hpp"
#include "veltra/display_list.hpp"
#include "veltra/draw_call.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/framebuffer_operation.hpp"
#include "veltra/framebuffer_pair.hpp"
#include "veltra/preset_editors.hpp"
#include "veltra/preset_library.hpp"
#include "veltra/rdp.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_target_manager.hpp"
#include "veltra/rsp.hpp"
#include "veltra/texture_manager.hpp"
#include "veltra/timers.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/vi.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

class Application;
class ApplicationWindow;
class BufferUploader;
class FramebufferRenderer;
class Interpreter;
class PresentQueue;
struct Present;
class RasterShaderCache;
class RSPProcessor;
class ShaderLibrary;
class TextureCache;
class WorkloadQueue;
struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct RenderWorker;
struct SharedQueueResources;

class State {
public:
    // What setup is given; every pointer is borrowed.
    struct External {
        Application* app = nullptr;
        ApplicationWindow* appWindow = nullptr;
        Interpreter* interpreter = nullptr;
        pelvrin::RenderDevice* device = nullptr;
        pelvrin::RenderSwapChain* swapChain = nullptr;
        RenderWorker* framebufferGraphicsWorker = nullptr; // the State's own GPU work
        ShaderLibrary* shaderLibrary = nullptr;
        BufferUploader* drawDataUploader = nullptr;
        BufferUploader* extraDataUploader = nullptr;
        BufferUploader* tilesUploader = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        PresentQueue* presentQueue = nullptr;
        SharedQueueResources* sharedResources = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        EmulatorConfiguration* emulatorConfig = nullptr;
        EnhancementConfiguration* enhancementConfig = nullptr;
        UserConfiguration* userConfig = nullptr;
        ProfilingTimer* displayListApiTimer = nullptr;
        ProfilingTimer* screenUpdateApiTimer = nullptr;
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    };

    // The MI interrupt register bits the State raises.
    static constexpr uint32_t MIInterruptSP = 0x01;
    static constexpr uint32_t MIInterruptDP = 0x20;
    // The bytes dumpRDRAM writes: the console's 8 MiB.
    static constexpr uint32_t RDRAMDumpSize = 0x800000;

    // rdramSize: the bytes behind rdram; every checked access stays inside
    // them.
    State(uint8_t* rdram, uint32_t* miIntrRegister, void (*checkInterrupts)(),
          uint64_t rdramSize = recomp::rdram_writable_size);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void reset();
    // Copies the external record, creates the State's own RSP processor,
    // framebuffer renderer and render framebuffer manager (replacing earlier
    // ones) and sets up multisampling for the render targets.
    void setup(const External& external);
    void listProcessBegin();
    void listProcessEnd();
    // Once per list while armed: snapshots the tracked framebuffers, uploads
    // the ones the CPU rewrote and performs the discards.
    void checkRDRAM();
    void dpInterrupt();
    // The end of a frame of display lists: the open call and pair are
    // closed, the workload is finished (textures, shader descriptions,
    // parameters, uploads; rendered into RDRAM when asked), handed to the
    // workload queue and the next one begun; the extended command set ends.
    void fullSync();
    // Replays the workload's loads into TMEM call by call and uploads (or
    // reinterprets) the textures of the pair's tiles. The cursors run across
    // the pairs of the workload.
    void fullSyncFramebufferPairTiles(Workload& workload, FramebufferPair& pair, uint32_t& loadCursor,
                                      uint32_t& tileCursor);
    // The shader flags word of a call drawn under a projection of the type;
    // its tiles are read from the workload.
    uint32_t shaderFlags(const Workload& workload, const DrawCall& call, Projection::Type type) const;
    // The extra parameters a call starts with under its other mode, before
    // material presets.
    static interop::ExtraParams defaultExtraParams(const interop::OtherMode& otherMode);
    // Replaces the slots the material's enabledAttributes select.
    static void applyMaterial(interop::ExtraParams& params, const interop::ExtraParams& material);
    void advanceFramebufferRenderer();
    // Gives the workload the next workload id, the present id and the
    // debugger's records.
    void advanceWorkload(Workload& workload, bool paused);
    // Gives the present the next present id, the id of the last published
    // workload and the debugger's framebuffer choice.
    void advancePresent(Present& present, bool paused);
    // A VI update (or, with early, a full sync's picture shown at once):
    // keeps the VI history and the CPU-written framebuffers in step and
    // queues a present when the picture may have changed. While the
    // debugger pauses, the last workload and present are shown again.
    // Nothing happens before setup was given both queues.
    void updateScreen(const VI& vi, bool early);
    void spInterrupt();
    void pushReturnAddress(DisplayList* displayList);
    // Null when the stack is empty.
    DisplayList* popReturnAddress();

    // rdram plus the address, unchecked.
    uint8_t* fromRDRAM(uint32_t address) const { return rdram + address; }
    // The same for length bytes that must lie inside the memory behind
    // rdram; null when they do not (with a warning in developer mode), and
    // the caller skips the access.
    uint8_t* fromRDRAM(uint32_t address, uint32_t length);
    // The same without a warning, for the screen update (no call is being
    // gathered then).
    const uint8_t* mappedRDRAM(uint32_t address, uint64_t length) const;
    // A warning about the draw call being gathered (its pair, projection and
    // call); the caller checks developerMode() first.
    void addCommandWarning(CommandWarning warning);
    // The console's 8 MiB of RDRAM (as much of it as the memory holds) in
    // host order, written through a temporary file and a rename.
    drimzel::Status dumpRDRAM(const std::string& path) const;

    // Extended state.
    void setRefreshRate(uint16_t rate) { refreshRate = rate; }
    void setRenderToRAM(uint8_t value) { renderToRAM = value; }
    void setDitherNoiseStrength(float strength) { ditherNoiseStrength = strength; }
    void setExtendedRDRAM(bool enabled) { extendedRDRAM = enabled; }
    // The opcode that selects the extended command set, in the interpreter;
    // disabling stores 0.
    void enableExtendedGBI(uint8_t opcode);
    void disableExtendedGBI();
    // 10.2 fixed point.
    void setTexcoordWrapPoint(int16_t s, int16_t t);
    void clearExtended();

    // The draw calls of one S2DEX sprite command.
    void startSpriteCommand(uint64_t command);
    void endSpriteCommand();

    // The developer inspector's window "Game editor", with developer mode
    // on: one UI frame of the open overlay, under the present queue's
    // inspector mutex (only the lock when the overlay is closed); the edited
    // settings are handed over once the mutex is released.
    void inspect();

    // What one frame of the window changed.
    struct InspectorChanges {
        uint32_t sampleCountBefore = 1; // the MSAA sample count the frame began with
        bool userConfig = false;        // a persistent setting
        bool discardFramebuffers = false;
        bool emulatorConfig = false;
        bool enhancementConfig = false;
    };
    // The window, between the overlay's newFrame and endFrame: the free
    // camera, the right click on the picture, the call popup and the four
    // tabs.
    InspectorChanges buildInspectorWindow();
    // After the frame: multisampling rebuilt when the sample count changed
    // (through the application), the configurations handed to the queue
    // threads. A discard still pending from an earlier hand-over is kept.
    void handOverInspectorChanges(const InspectorChanges& changes);

    // One line of the "Frametimes" plot: its legend text and the ring it
    // draws (null when that timer's owner is missing).
    struct FrametimeSeries {
        const char* name = nullptr;
        const ProfilingTimer* timer = nullptr;
    };
    static constexpr size_t FrametimeSeriesCount = 10;
    static constexpr float FrametimeAxisMs = 20.0f;
    std::array<FrametimeSeries, FrametimeSeriesCount> frametimeSeries() const;
    // The ring's samples, oldest first, across [minimum.x, maximum.x], the
    // axis running from 0 ms at maximum.y up to FrametimeAxisMs at minimum.y.
    static void frametimePoints(const ProfilingTimer& timer, float2 minimum, float2 maximum,
                                std::vector<float2>& points);

    // After the sample-count setting changed, with both queues idle.
    void updateMultisampling();
    void updateRenderFlagSampleCount();
    bool hasFramebufferOperationsPending() const { return !pendingOperations.empty() || !pendingDiscards.empty(); }

    // Draw calls.
    void updateDrawStatusAttribute(DrawAttribute attribute) { drawStatus.setChanged(attribute); }
    // flush when an attribute changed; whether one had.
    bool checkDrawState();
    // Closes the open call when it has triangles.
    void flush();
    // Loads every changed attribute into the open call.
    void loadDrawState();
    void resetDrawCall();

    // Closes the workload's last pair: its reason, the pending operations
    // and the write bookkeeping of its framebuffers. Nothing when every pair
    // is submitted.
    void submitFramebufferPair(FramebufferPair::FlushReason reason);
    void flushFramebufferOperations(FramebufferPair& pair);

    Workload& workload() { return *currentWorkload; }
    void setWorkload(Workload* workloadToFill) { currentWorkload = workloadToFill; }
    FramebufferPair& currentFramebufferPair() {
        Workload& w = workload();
        return w.fbPairs[w.currentFramebufferPairIndex()];
    }
    bool developerMode() const { return external.userConfig != nullptr && external.userConfig->developerMode; }
    const EmulatorConfiguration& emulatorConfig() const;
    const EnhancementConfiguration& enhancementConfig() const;

    uint8_t* rdram = nullptr;
    uint32_t* miIntrRegister = nullptr;
    void (*checkInterrupts)() = nullptr;
    uint64_t rdramSize = 0;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    FramebufferManager framebufferManager;
    FramebufferChangePool framebufferChangePool;
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    RenderTargetManager renderTargetManager;
    std::unique_ptr<RenderFramebufferManager> renderFramebufferManager;
    std::unique_ptr<RSPProcessor> rspProcessor;
    uint64_t fullSyncCounter = 0;
    std::vector<uint64_t> evictedHashes;
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    DrawCall drawCall;
    DrawStatus drawStatus;
    SpriteCommand spriteCommand; // command 0: none in progress
    bool drawCallUsesLights = false;
    std::vector<FramebufferOperation> pendingOperations;
    std::vector<uint32_t> pendingDiscards;
    std::vector<DisplayList*> returnAddressStack;
    std::vector<Framebuffer*> changedFramebuffers;
    // The RDP-half words: operands the commands after them read (the
    // texture rectangle's, the conditional branches' target, the microcode
    // load's data address).
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    bool rdramCheckPending = true;
    uint32_t lastWorkloadCursor = 0;
    VI lastVI;
    // Whether a VI that names no picture has been reported (once a run).
    bool unshownVIReported = false;
    // A pair drawn below the tallest video mode's last line was cut (said once).
    bool tallFramebufferReported = false;
    uint64_t lastScreenHash = 0;
    uint32_t viCountSincePictureChange = 0;
    VIHistory viHistory;
    PresetDrawCallLibrary presetDrawCallLibrary;
    PresetLightsLibrary presetLightsLibrary;
    PresetMaterialLibrary presetMaterialLibrary;
    PresetSceneLibrary presetSceneLibrary;
    DebuggerInspector debuggerInspector;
    CameraController cameraController;
    PresetDrawCallLibraryInspector presetDrawCallInspector;
    PresetLightsLibraryInspector presetLightsInspector;
    PresetMaterialLibraryInspector presetMaterialInspector;
    PresetSceneLibraryInspector presetSceneInspector;
    // The legend's choices, in frametimeSeries order; "Update Screen (API)"
    // starts hidden.
    std::array<bool, FrametimeSeriesCount> frametimeVisible{true, true, true,  true, true,
                                                            true, true, false, true, true};
    // The colour format the inspector first saw: a change from it needs a
    // restart.
    std::optional<UserConfiguration::InternalColorFormat> startColorFormat;
    std::stringstream textStream;
    ProfilingTimer displayListTimer{120};           // "Display List (CPU)"
    ProfilingTimer screenUpdateTimer{120};          // "Update Screen (CPU)"
    ProfilingTimer screenUpdateVIChangedTimer{120}; // "Update Screen (VI Changed)"
    std::filesystem::path textureDumpPath;          // empty: no dumps
    TextureManager textureManager;
    bool configurationChanged = false;
    uint64_t workloadCounter = 0; // id of the last published workload
    uint64_t presentCounter = 0;  // id of the last published present
    // Workloads the early present queued no present for: their picture is in
    // a framebuffer no VI of the history shows (or they drew none).
    uint64_t framesWithoutPresent = 0;
    uint32_t copyCounter = 0;
    uint32_t renderFlagSampleCount = 0; // log2 of the sample count
    External external;

    // Extended state.
    interop::float2 texcoordWrapPoint{8092.0f, 8092.0f};
    uint16_t refreshRate = 0xFFFF; // 0xFFFF: the game's rate from the VI history
    uint8_t renderToRAM = 0xFF;    // 0xFF: as the emulator configuration says
    bool extendedVertexCounting = false;
    float ditherNoiseStrength = 1.0f;
    bool extendedRDRAM = false;

private:
    // The tabs of the inspector window.
    void inspectConfiguration(InspectorChanges& changes);
    void inspectTextures();
    void inspectDebugger(Workload& shown);
    void inspectRender();
    void inspectFrametimes();

    // The tile part of loadDrawState.
    void loadDrawTiles();
    // The steps of fullSync.
    void checkFullSyncTiles(Workload& w);
    // Returns the descriptions it submitted to the shader cache, those the
    // workload draws with (a run of calls sharing one, once).
    std::vector<ShaderDescription> prepareGameCalls(Workload& w);
    void applyPresets(Workload& w);
    void addMaterialLights(const Workload& w, Projection& projection, const DrawCall& call,
                           const PresetMaterial& material);
    void publishWorkload(Workload& w);
    void presentEarly(const Workload& w);
    void beginNextWorkload();
    // Renders the workload's pairs into their RDRAM images, in batches that
    // end before every pair that must see the previous pairs' pixels; the
    // pairs' tiles are replayed on the way (from the load and tile cursors).
    void renderPairsToRAM(Workload& w, uint32_t loadCursor, uint32_t tileCursor);
    void uploadFullSyncData(Workload& w, RenderWorker* worker, bool renderingToRAM);
    void drawPairsInPlace(Workload& w, RenderWorker* worker, bool gpu, uint32_t loadStart, uint32_t tileStart);
    // One batch of renderPairsToRAM: the pairs [first, end) and the GPU
    // tiles [tileStart, tileEnd) they replayed; the first batch also records
    // the draw data's uploads and the RSP pass.
    struct RenderBatch {
        Workload& workload;
        uint32_t first = 0;
        uint32_t end = 0;
        uint32_t tileStart = 0;
        uint32_t tileEnd = 0;
        bool firstBatch = false;
    };
    // A target to load before its pair draws, with the rows of RDRAM it
    // holds up to height.
    struct TargetLoad {
        Framebuffer& framebuffer;
        RenderTarget* target = nullptr;
        Framebuffer::Type type = Framebuffer::Type::Color;
        uint8_t fmt = 0;
        bool reloadFromRam = false;
        uint32_t height = 0;
    };
    void renderToRAMBatch(const RenderBatch& batch);
    // The steps of renderToRAMBatch, in order.
    void setUpBatchTargets(const RenderBatch& batch);
    void addBatchFramebuffers(const RenderBatch& batch);
    void recordBatchSetup(const RenderBatch& batch);
    void recordBatchPair(Workload& w, uint32_t pairIndex, uint32_t& recorded);
    void loadTargetForDraw(Workload& w, uint32_t pairIndex, const TargetLoad& load);
    bool copyOtherTargetWrite(const Framebuffer& fb, RenderTarget* target, Framebuffer::Type type);
    void copyBatchToRAM(Workload& w);
    // What one pair draws: its rows and records and the targets it draws
    // into; drawn is false for an empty drawn rectangle.
    struct PairExtent {
        bool drawn = false;
        uint32_t colorWidth = 0;
        uint32_t colorHeight = 0;
        uint32_t colorTop = 0;
        uint32_t colorBottom = 0;
        uint32_t depthWidth = 0;
        uint32_t depthTop = 0;
        uint32_t depthBottom = 0;
        Framebuffer* color = nullptr;
        Framebuffer* depth = nullptr;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        uint32_t targetWidth = 0;
        uint32_t targetHeight = 0;
    };
    PairExtent pairExtent(Workload& w, uint32_t pairIndex);
    // Grows the targets of the pairs [first, end) (a pair without depth
    // draws with the dummy depth target) and drops every render framebuffer
    // over a target that grew.
    void prepareRenderTargets(Workload& w, uint32_t first, uint32_t end, std::unordered_set<RenderTarget*>& resized);

    Workload* currentWorkload = nullptr;
    // Scratch of checkRDRAM.
    std::vector<FramebufferOperation> uploadOperations;
    // Scratch of the early present: the colour images walked.
    std::vector<uint32_t> earlyPresentSeen;
    // Scratch of updateScreen.
    std::vector<uint32_t> screenDiscards;
    // Scratch of fullSync: the transforms' uploads.
    std::vector<BufferUploader::Upload> extraUploads;
    // Scratch of a render-to-RAM batch.
    std::vector<uint32_t> batchPairs;
    std::vector<BufferUploader*> batchUploaders;
};

} // namespace Veltra
