// The developer inspector's window "Game editor": the three configurations
// edited live, the texture packs and texture dumping, the debugger, and the
// frame times and device facts. It is one UI frame of the overlay, built on
// the graphics thread under the present queue's inspector mutex (the present
// thread draws the finished frame under the same mutex); what it changed
// reaches the queue threads only through the shared resources, after the
// mutex is released.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "veltra/application.hpp"
#include "veltra/application_window.hpp"
#include "veltra/debugger_text.hpp"
#include "veltra/file_dialog.hpp"
#include "veltra/inspector.hpp"
#include "veltra/options.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/render_target.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/vi_renderer.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

namespace {

using Config = UserConfiguration;

// These name tables are indexed by the integer value of the matching enumeration, so their order
// has to follow the enumerators. Inserting an enumerator in the middle without moving the strings
// would make a combo store a different value than the one it shows.
constexpr const char* graphicsAPINames[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
constexpr const char* resolutionNames[] = {"Original", "Window Integer Scale", "Manual"};
constexpr const char* antialiasingNames[] = {"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
constexpr const char* filteringNames[] = {"Nearest", "Linear", "Pixel Scaling"};
constexpr const char* aspectRatioNames[] = {"Original", "Expand", "Manual"};
constexpr const char* upscale2DNames[] = {"Original", "Scaled Only", "All"};
constexpr const char* refreshRateNames[] = {"Original", "Display", "Manual"};
constexpr const char* colorFormatNames[] = {"Standard", "High", "Automatic"};
constexpr const char* hardwareResolveNames[] = {"Disabled", "Enabled", "Automatic"};
constexpr const char* presentationNames[] = {"Console", "Skip Buffering", "Present Early"};
constexpr const char* shiftNames[] = {"None", "Half"};
constexpr const char* operationNames[] = {"Preload", "Stream", "Stall"};

// Shown beside the graphics API and the colour format, the two user settings whose new value is
// compared with what the running application started with.
constexpr const char* restartText = "You must restart the application for this change to be applied.";

// The average lines of the Render tab, in the plot's series order.
constexpr const char* averageFormats[State::FrametimeSeriesCount] = {
    "Average Present (OS): %fms (%.1f FPS)\n",
    "Average Renderer (CPU): %fms (%.1f FPS)\n",
    "Average Renderer (GPU): %fms (%.1f FPS)\n",
    "Average Matching (CPU): %fms (%.1f FPS)\n",
    "Average Workload: %fms (%.1f FPS)\n",
    "Average Display List (API): %fms (%.1f FPS)\n",
    "Average Display List (CPU): %fms (%.1f FPS)\n",
    "Average Update Screen (API): %fms (%.1f FPS)\n",
    "Average Update Screen (VI Changed): %fms (%.1f FPS)\n",
    "Average Update Screen (CPU): %fms (%.1f FPS)\n",
};

// The plot's line colours, in series order.
constexpr ImU32 seriesColors[State::FrametimeSeriesCount] = {
    IM_COL32(76, 114, 176, 255),  IM_COL32(221, 132, 82, 255),  IM_COL32(85, 168, 104, 255),
    IM_COL32(196, 78, 82, 255),   IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255),
    IM_COL32(218, 139, 195, 255), IM_COL32(140, 140, 140, 255), IM_COL32(204, 185, 116, 255),
    IM_COL32(100, 181, 205, 255),
};

// The preview text for a value that may lie outside its table. The sign is tested before the cast
// to size_t, so -1 and, for a table of four, 4 both give an empty string instead of a read past
// the end.
template <size_t N>
const char* itemName(const char* const (&items)[N], int index) {
    return index >= 0 && size_t(index) < N ? items[index] : "";
}

// A combo over an enumeration whose values are the item indices; true only
// when another item than the current one was picked.
template <typename E, size_t N>
bool enumCombo(const char* label, E& value, const char* const (&items)[N]) {
    // ImGui edits a plain int, so the enumeration is copied out and written back only after a real
    // change. Picking the item that is already current leaves the value alone and returns false,
    // which keeps the change flags of the callers clear.
    int current = int(value);
    if (ImGui::Combo(label, &current, items, int(N)) && current != int(value)) {
        value = E(current);
        return true;
    }
    return false;
}

// The list is built on the first call and then handed out by reference, so "Load pack" and "Load
// packs" share one filter.
const std::vector<FileFilter>& packFilters() {
    static const std::vector<FileFilter> filters = {{"VXP Files", "vxp"}};
    return filters;
}

} // namespace

// Runs one overlay frame in two phases: the window is built under the inspector mutex, and the
// edits are published once that lock is gone. Without a present queue or an inspector there is no
// frame and nothing is published.
void State::inspect() {
    PresentQueue* queue = external.presentQueue;
    if (queue == nullptr) {
        return;
    }
    // Declared outside the locked block so that the result outlives the lock and can be handed
    // over afterwards.
    InspectorChanges changes;
    {
        // While this lock is held, buildInspectorWindow briefly takes the configuration mutex as
        // well. The order is therefore inspector mutex first, configuration mutex second; code
        // that needs both must keep it or risk a deadlock.
        std::lock_guard lock(queue->inspectorMutex);
        Inspector* inspector = queue->inspector.get();
        if (inspector == nullptr) {
            return;
        }
        // Every ImGui call of the build functions has to fall between newFrame and endFrame. An
        // early return inside buildInspectorWindow is harmless to this pairing, because endFrame
        // is called here.
        inspector->newFrame();
        changes = buildInspectorWindow();
        inspector->endFrame();
    }
    handOverInspectorChanges(changes);
}

// Draws the window and reports what was edited. User settings are detected by comparing with a
// snapshot taken at the start, while the emulator and enhancement settings are reported by their
// own widgets through flags.
State::InspectorChanges State::buildInspectorWindow() {
    InspectorChanges changes;
    // inspectConfiguration dereferences all three configurations without a check, so the window is
    // not built unless each of them is present.
    if (external.userConfig == nullptr || external.emulatorConfig == nullptr || external.enhancementConfig == nullptr) {
        return changes;
    }
    UserConfiguration& user = *external.userConfig;
    // The widgets write straight into the live configuration, so this copy is the only record of
    // the values before the frame.
    const UserConfiguration before = user;
    // Kept as a count rather than a mode, for handOverInspectorChanges to decide whether
    // multisampling must be rebuilt.
    changes.sampleCountBefore = user.msaaSampleCount();
    // Captured once, on the first build of the window, before any widget can alter the format.
    // Later frames compare against it to decide whether the restart notice is due.
    if (!startColorFormat.has_value()) {
        startColorFormat = user.internalColorFormat;
    }

    // The workload the debugger shows: the one being completed, which the
    // queue's slot at lastWorkloadCursor holds (also while paused).
    Workload* shown =
        external.workloadQueue != nullptr ? &external.workloadQueue->workloads[lastWorkloadCursor] : currentWorkload;
    const ImGuiIO& io = ImGui::GetIO();

    // A newly opened overlay starts with the free camera off.
    DebuggerCamera& camera = debuggerInspector.camera;
    // inspectorOpened is a one-shot signal that is consumed here. In the frame that consumes it
    // the cursor is not passed to the camera, since the other branch is skipped.
    if (external.app != nullptr && external.app->inspectorOpened) {
        camera.enabled = false;
        external.app->inspectorOpened = false;
    } else if (camera.enabled && ImGui::IsMousePosValid()) {
        // ImGui marks a missing mouse with a huge negative position, which does not fit an
        // int32_t; the validity test in the condition keeps it out of these casts.
        cameraController.moveCursor(camera, int2(int32_t(io.MousePos.x), int32_t(io.MousePos.y)),
                                    int2(int32_t(io.DisplaySize.x), int32_t(io.DisplaySize.y)));
    }

    // A right click on the picture (outside ImGui's windows) picks the calls
    // under it, in pixels of the framebuffer the VI shows.
    if (shown != nullptr && external.swapChain != nullptr && ImGui::IsMouseClicked(ImGuiMouseButton_Right) &&
        !io.WantCaptureMouse && ImGui::IsMousePosValid()) {
        // Without shared resources the picture counts as unscaled. Otherwise the scale is copied
        // under the configuration mutex, which is released again before the viewport is computed.
        math::float2 scale{1.0f, 1.0f};
        if (external.sharedResources != nullptr) {
            std::lock_guard lock(external.sharedResources->configurationMutex);
            scale = external.sharedResources->resolutionScale;
        }
        pelvrin::RenderViewport viewport;
        pelvrin::RenderRect scissor;
        // Asks the VI renderer where the picture lies in the swap chain, using the current
        // downsampling and border settings, so that the cursor can be mapped back through the same
        // rectangle.
        VIRenderer::getViewportAndScissor(external.swapChain, lastVI, scale,
                                          uint32_t(std::max(user.downsampleMultiplier, 1)),
                                          external.enhancementConfig->removeBlackBorders, viewport, scissor);
        // Guards the two divisions below against an empty viewport.
        if (viewport.width > 0.0f && viewport.height > 0.0f) {
            const VI::Size size = lastVI.fbSize();
            // Takes the cursor relative to the viewport, normalises it and scales it to the
            // framebuffer. With a viewport at x = 240 that is 1440 wide and a framebuffer 320
            // wide, a click at x = 960 gives (960 - 240) / 1440 * 320 = 160. A click beside the
            // picture gives a value below 0 or beyond the size, as nothing is clamped here.
            const float2 cursor{(io.MousePos.x - viewport.x) / viewport.width * float(size.x),
                                (io.MousePos.y - viewport.y) / viewport.height * float(size.y)};
            debuggerInspector.rightClick(*shown, cursor);
        }
    }
    // Evaluated before the window so that a choice made in the popup can bring the Debugger tab to
    // the front in this same frame.
    const bool selectDebugger = shown != nullptr && debuggerInspector.checkPopup(*shown);

    // FirstUseEver applies the size only when ImGui has no stored one, so a window the user has
    // resized keeps its size.
    ImGui::SetNextWindowSize(ImVec2(720.0f, 640.0f), ImGuiCond_FirstUseEver);
    // Begin returns false for a collapsed window, yet End must be called either way, which is why
    // it stands outside the block. EndTabBar and EndTabItem follow the opposite rule and are
    // called only after a successful begin.
    if (ImGui::Begin("Game editor")) {
        if (ImGui::BeginTabBar("##tabs")) {
            if (ImGui::BeginTabItem("Configuration")) {
                inspectConfiguration(changes);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Textures")) {
                inspectTextures();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Debugger", nullptr, selectDebugger ? ImGuiTabItemFlags_SetSelected : 0)) {
                if (shown != nullptr) {
                    inspectDebugger(*shown);
                }
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Render")) {
                inspectRender();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    ImGui::End();

    // Compared after all tabs have run, and before validate() adjusts anything, so both flags
    // describe the values exactly as they were entered.
    changes.userConfig = !(user == before);
    // Only these four settings ask for the framebuffers to be discarded. A change of the
    // filtering, for example, sets userConfig but leaves this flag false.
    changes.discardFramebuffers = user.resolution != before.resolution ||
                                  user.resolutionMultiplier != before.resolutionMultiplier ||
                                  user.aspectRatio != before.aspectRatio || user.aspectTarget != before.aspectTarget;
    return changes;
}

// Publishes the edits to the queue threads. It runs without the inspector mutex and takes the
// configuration mutex separately for each configuration that changed.
void State::handOverInspectorChanges(const InspectorChanges& changes) {
    UserConfiguration* user = external.userConfig;
    if (user == nullptr) {
        return;
    }
    // Compares the resulting sample counts, so an edit that leaves the count the same does not
    // trigger the update.
    if (user->msaaSampleCount() != changes.sampleCountBefore && external.app != nullptr) {
        external.app->updateMultisampling();
    }
    SharedQueueResources* shared = external.sharedResources;
    if (changes.userConfig) {
        // Set even when there are no shared resources, so that State itself still learns of the
        // change.
        configurationChanged = true;
        // The number fields accept whatever is typed, so validation has to come before the copy
        // below; otherwise the queue threads would receive the raw input.
        user->validate();
        if (shared != nullptr) {
            // The configuration and its flags are written under one lock, so a thread that takes
            // the same mutex cannot see the changed flag together with the old values.
            std::lock_guard lock(shared->configurationMutex);
            shared->userConfig = *user;
            shared->userConfigChanged = true;
            // The workload thread clears the flag when it discards; a later
            // edit before that must not take the discard back.
            shared->discardFramebuffers = shared->discardFramebuffers || changes.discardFramebuffers;
            shared->configurationApplied = false;
        }
    }
    if (shared == nullptr) {
        return;
    }
    // These two configurations are copied over whole, with no changed flag beside them and no
    // validation.
    if (changes.enhancementConfig && external.enhancementConfig != nullptr) {
        std::lock_guard lock(shared->configurationMutex);
        shared->enhancementConfig = *external.enhancementConfig;
    }
    if (changes.emulatorConfig && external.emulatorConfig != nullptr) {
        std::lock_guard lock(shared->configurationMutex);
        shared->emulatorConfig = *external.emulatorConfig;
    }
}

// Draws the three groups of settings. It relies on buildInspectorWindow having checked the
// configuration pointers and filled startColorFormat. Edits in the user group are not recorded in
// changes, because the caller finds them by comparison.
void State::inspectConfiguration(InspectorChanges& changes) {
    UserConfiguration& user = *external.userConfig;
    ImGui::TextUnformatted("User Configuration (persistent)");
    ImGui::Separator();

    enumCombo("Graphics API", user.graphicsAPI, graphicsAPINames);
    // Support is tested first, so an unavailable API gets that message rather than the restart
    // notice. For the rest the choice is resolved before comparing: "Automatic" shows no notice
    // when it resolves to the API already running.
    if (!Config::isGraphicsAPISupported(user.graphicsAPI)) {
        ImGui::TextUnformatted("This API is not available on this platform!");
    } else if (Config::resolveGraphicsAPI(user.graphicsAPI) != external.graphicsAPI) {
        ImGui::TextUnformatted(restartText);
    }

    enumCombo("Resolution Mode", user.resolution, resolutionNames);
    if (user.resolution == Config::Resolution::Manual) {
        // The two zero steps remove the plus and minus buttons, leaving a plain number field.
        ImGui::InputDouble("Resolution Multiplier", &user.resolutionMultiplier, 0.0, 0.0, "%.6f");
    }
    ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100);

    // Only the counts both target formats support are offered.
    pelvrin::RenderDevice* device = external.device;
    const bool sampleLocations = device != nullptr && device->getCapabilities().sampleLocations;
    // Stays 0 without a device, in which case the list below offers no entry at all.
    pelvrin::RenderSampleCounts offered = 0;
    if (device != nullptr) {
        const bool hdr = external.shaderLibrary != nullptr && external.shaderLibrary->usesHDR;
        // The supported counts are bit masks, so the AND keeps the common ones. If the colour
        // format reports 1|2|4|8 = 15 and the depth format 1|2|4 = 7, the result is 7, and a mode
        // with a count of 8 is skipped in the loop.
        offered = device->getSampleCountsSupported(RenderTarget::colorBufferFormat(hdr)) &
                  device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
    }
    // Without sample locations the combo still shows the current mode but cannot be opened.
    ImGui::BeginDisabled(!sampleLocations);
    const int antialiasing = int(user.antialiasing);
    if (ImGui::BeginCombo("Antialiasing", itemName(antialiasingNames, antialiasing))) {
        for (int i = 0; i < int(std::size(antialiasingNames)); i++) {
            if ((offered & Config::msaaSampleCount(Config::Antialiasing(i))) == 0) {
                continue;
            }
            ImGui::PushID(i);
            if (ImGui::Selectable(antialiasingNames[i], i == antialiasing)) {
                user.antialiasing = Config::Antialiasing(i);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    enumCombo("Filtering", user.filtering, filteringNames);
    enumCombo("Aspect Ratio Mode", user.aspectRatio, aspectRatioNames);
    if (user.aspectRatio == Config::AspectRatio::Manual) {
        ImGui::InputDouble("Aspect Ratio", &user.aspectTarget);
    }
    enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, aspectRatioNames);
    if (user.extAspectRatio == Config::AspectRatio::Manual) {
        ImGui::InputDouble("Extended GBI Aspect Ratio", &user.extAspectTarget);
    }
    enumCombo("Upscale 2D Mode", user.upscale2D, upscale2DNames);
    enumCombo("Refresh Rate Mode", user.refreshRate, refreshRateNames);
    if (user.refreshRate == Config::RefreshRate::Manual) {
        ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100);
    }
    enumCombo("Color Format", user.internalColorFormat, colorFormatNames);
    // The dereference depends on the capture in buildInspectorWindow. Choosing the starting format
    // again makes the notice disappear.
    if (user.internalColorFormat != *startColorFormat) {
        ImGui::TextUnformatted(restartText);
    }
    // The combo has to be the first operand: with the null test in front, a missing shader library
    // would hide the widget.
    if (enumCombo("Hardware Resolve", user.hardwareResolve, hardwareResolveNames) &&
        external.shaderLibrary != nullptr) {
        // Takes effect at once instead of waiting for the hand-over. "Automatic" counts as in use
        // here, just like "Enabled"; only "Disabled" turns it off.
        external.shaderLibrary->usesHardwareResolve = user.hardwareResolve != Config::HardwareResolve::Disabled;
    }
    ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering);
    ImGui::Checkbox("High Performance State", &user.idleWorkActive);

    ImGui::NewLine();
    ImGui::TextUnformatted("Emulator Configuration (not persistent)");
    ImGui::Separator();
    EmulatorConfiguration& emulator = *external.emulatorConfig;
    ImGui::TextUnformatted("Dither");
    // The |= evaluates its right side every time, so each checkbox is drawn even after an earlier
    // one has set the flag. A short-circuiting || would make the remaining widgets vanish for that
    // frame.
    changes.emulatorConfig |= ImGui::Checkbox("Post Blend Noise", &emulator.postBlendNoise);
    changes.emulatorConfig |= ImGui::Checkbox("Post Blend Noise Negative", &emulator.postBlendNoiseNegative);
    ImGui::TextUnformatted("Framebuffer");
    changes.emulatorConfig |= ImGui::Checkbox("Render to RAM", &emulator.renderToRAM);
    changes.emulatorConfig |= ImGui::Checkbox("Copy with GPU", &emulator.copyWithGPU);

    ImGui::NewLine();
    ImGui::TextUnformatted("Enhancement Configuration (not persistent)");
    ImGui::Separator();
    EnhancementConfiguration& enhancement = *external.enhancementConfig;
    ImGui::TextUnformatted("Framebuffer");
    changes.enhancementConfig |= ImGui::Checkbox("Reinterpretation Fix ULS", &enhancement.reinterpretationFixULS);
    ImGui::TextUnformatted("Presentation");
    // ImGui shows only the part before "##"; the rest just makes the widget's ID distinct.
    changes.enhancementConfig |= enumCombo("Mode##Presentation", enhancement.presentationMode, presentationNames);
    changes.enhancementConfig |= ImGui::Checkbox("Remove Black Borders", &enhancement.removeBlackBorders);
    ImGui::TextUnformatted("Rect");
    changes.enhancementConfig |= ImGui::Checkbox("Fix LR with Scissor", &enhancement.fixRectLR);
    ImGui::TextUnformatted("F3DEX");
    changes.enhancementConfig |= ImGui::Checkbox("Force Branch", &enhancement.forceBranch);
    ImGui::TextUnformatted("S2DEX");
    changes.enhancementConfig |= ImGui::Checkbox("Fix Bilerp Mismatch", &enhancement.fixBilerpMismatch);
    changes.enhancementConfig |= ImGui::Checkbox("Framebuffer Fast Path", &enhancement.framebufferFastPath);
    ImGui::TextUnformatted("Textures");
    changes.enhancementConfig |= ImGui::Checkbox("Scale LOD", &enhancement.scaleLOD);
}

void State::inspectTextures() {
    TextureCache* cache = external.textureCache;
    if (cache == nullptr) {
        return;
    }
    // Both facts are read once, before the buttons. A pack loaded or unloaded further down
    // therefore shows in the list and in the conditions from the next frame on.
    const std::vector<std::filesystem::path> paths = cache->getReplacementDirectoryPaths();
    const bool single = cache->isSingleDirectoryLoaded();

    // The loaded packs, a line each.
    const float listHeight = ImGui::GetTextLineHeightWithSpacing() * 4.0f + ImGui::GetStyle().WindowPadding.y * 2.0f;
    ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, listHeight), true);
    for (const std::filesystem::path& path : paths) {
        ImGui::Text("Texture replacement path: %s", path.string().c_str());
    }
    ImGui::EndChild();

    if (!paths.empty()) {
        ReplacementShift shift = ReplacementShift::None;
        ReplacementOperation operation = ReplacementOperation::Stream;
        cache->getReplacementDefaults(shift, operation);
        // With anything but a single directory the two defaults remain visible but cannot be
        // edited, and the text below gives the reason.
        ImGui::BeginDisabled(!single);
        if (enumCombo("Default Shift", shift, shiftNames)) {
            cache->setReplacementDefaultShift(shift);
        }
        if (enumCombo("Default Operation", operation, operationNames)) {
            cache->setReplacementDefaultOperation(operation);
        }
        ImGui::EndDisabled();
        if (!single) {
            ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
        }
        // Tests the local value, which the combo above may just have changed, so the warning
        // appears in the same frame as the choice.
        if (operation != ReplacementOperation::Stream) {
            ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
            ImGui::TextUnformatted("Only set this if you know what you're doing!");
        }
    }

    if (ImGui::Button("Load pack")) {
        const std::filesystem::path path = FileDialog::getOpenFilename(packFilters());
        // An empty path means that nothing was chosen, and the loaded packs are left as they are.
        if (!path.empty()) {
            cache->loadReplacementDirectory(ReplacementDirectory(path));
        }
    }
    if (ImGui::Button("Load directory")) {
        const std::filesystem::path path = FileDialog::getDirectoryPath();
        if (!path.empty()) {
            cache->loadReplacementDirectory(ReplacementDirectory(path));
        }
    }
    if (ImGui::Button("Save directory")) {
        cache->saveReplacementDatabase();
    }
    // The path doubles as the on/off state of dumping: empty means off. That is why a cancelled
    // dialog leaves it untouched and stopping merely clears it.
    if (textureDumpPath.empty()) {
        if (ImGui::Button("Start dumping textures")) {
            const std::filesystem::path path = FileDialog::getDirectoryPath();
            if (!path.empty()) {
                textureDumpPath = path;
                // Every texture is dumped again into the new folder.
                textureManager.dumpedHashSet.clear();
            }
        }
    } else if (ImGui::Button("Stop dumping textures")) {
        textureDumpPath.clear();
    }
    // The condition comes before the button, so the button is not drawn at all unless a single
    // directory is loaded. "Unload textures" hides in the same way when no pack is loaded.
    if (single && ImGui::Button("Remove unused entries")) {
        cache->removeUnusedEntriesFromDatabase();
    }
    if (!paths.empty() && ImGui::Button("Unload textures")) {
        cache->clearReplacementDirectories();
    }

    // The dialog comes back until it is cancelled; the chosen packs load in
    // one go (none chosen: what is loaded stays).
    auto loadSeveral = [cache](auto choose) {
        std::vector<ReplacementDirectory> directories;
        // The chooser runs once to start the loop and again after each pick. Two picks followed by
        // a cancel leave two directories, which are then loaded with a single call.
        for (std::filesystem::path path = choose(); !path.empty(); path = choose()) {
            directories.emplace_back(path);
        }
        if (!directories.empty()) {
            cache->loadReplacementDirectories(directories);
        }
    };
    if (ImGui::Button("Load packs")) {
        loadSeveral([] { return FileDialog::getOpenFilename(packFilters()); });
    }
    if (ImGui::Button("Load directories")) {
        loadSeveral([] { return FileDialog::getDirectoryPath(); });
    }
}

// Lets the debugger inspector draw the workload and report back through key and createKey. The key
// is used only when createKey comes back true, and then opens the prompt for a new draw call
// preset.
void State::inspectDebugger(Workload& shown) {
    if (external.textureCache == nullptr) {
        return;
    }
    DrawCallKey key;
    bool createKey = false;
    SDL_Window* window = external.appWindow != nullptr ? external.appWindow->sdlWindow : nullptr;
    debuggerInspector.inspect(external.framebufferGraphicsWorker, lastVI, shown, framebufferManager,
                              *external.textureCache, key, createKey, window);
    if (createKey) {
        presetDrawCallInspector.promptForNew(key);
    }
}

// Pairs each plot name with its live timer. The order is shared with averageFormats, seriesColors
// and frametimeVisible, all indexed by the same number, so a new series needs an entry at the same
// place in each. A null timer means that its source is absent; the plot skips it and the averages
// print 0 ms for it.
std::array<State::FrametimeSeries, State::FrametimeSeriesCount> State::frametimeSeries() const {
    const WorkloadQueue* workloads = external.workloadQueue;
    const PresentQueue* presents = external.presentQueue;
    return {{
        {"Present", presents != nullptr ? &presents->presentProfiler : nullptr},
        {"Renderer (CPU)", workloads != nullptr ? &workloads->rendererTimer : nullptr},
        {"Renderer (GPU)", workloads != nullptr ? &workloads->gpuTimer : nullptr},
        {"Matching", workloads != nullptr ? &workloads->matchingTimer : nullptr},
        {"Workload", workloads != nullptr ? &workloads->workloadTimer : nullptr},
        {"Display List (API)", external.displayListApiTimer},
        {"Display List (CPU)", &displayListTimer},
        {"Update Screen (API)", external.screenUpdateApiTimer},
        {"Update Screen (VI Changed)", &screenUpdateVIChangedTimer},
        {"Update Screen (CPU)", &screenUpdateTimer},
    }};
}

// Converts a timer's samples into screen points inside the given rectangle. The samples sit in a
// ring, so reading starts at index() and wraps: with 4 samples and an index of 1 the order is 1,
// 2, 3, 0. An empty timer gives no points, and the loop with its modulo is not entered.
void State::frametimePoints(const ProfilingTimer& timer, float2 minimum, float2 maximum, std::vector<float2>& points) {
    const uint32_t count = timer.size();
    points.resize(count);
    const double* samples = timer.data();
    const float width = maximum.x - minimum.x;
    const float height = maximum.y - minimum.y;
    for (uint32_t i = 0; i < count; i++) {
        const double ms = samples[(timer.index() + i) % count];
        // A lone sample is placed at the left edge, as count - 1 would be a division by zero. Five
        // samples across 400 pixels lie 100 apart, the last exactly on the right edge.
        const float x = count > 1 ? minimum.x + width * float(i) / float(count - 1) : minimum.x;
        // Screen y grows downwards, so the value is subtracted from the bottom. On the 20 ms axis,
        // with a height of 160 and the bottom at 200, 5 ms lands at 200 - 160 * 5 / 20 = 160.
        // Longer times rise above the rectangle and are left to the caller's clipping.
        points[i] = {x, maximum.y - height * float(ms) / FrametimeAxisMs};
    }
}

void State::inspectFrametimes() {
    ImGui::TextUnformatted("Frametimes");
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 gridColor = ImGui::GetColorU32(ImGuiCol_Border);
    const float lineHeight = ImGui::GetTextLineHeight();
    // Sized by "20", the widest label on the axis, plus a gap before the plot.
    const float axisWidth = ImGui::CalcTextSize("20").x + 8.0f;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The minimum of 160 pixels keeps the plot from collapsing in a very narrow window.
    const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 160.0f), 180.0f);
    // Drawing through the draw list does not advance ImGui's layout, so this reserves the area.
    // The origin has to be read before it, because the cursor moves past the plot here.
    ImGui::Dummy(size);

    // The axis from 0 to 20 ms, its label "ms" above it.
    const ImVec2 plotMin(origin.x + axisWidth, origin.y + lineHeight);
    // Half a line stays free at the bottom because the labels are centred on their grid lines.
    // With a line height of 14 the "0" label reaches 7 pixels below the plot and ends exactly at
    // the reserved area's edge.
    const ImVec2 plotMax(origin.x + size.x, origin.y + size.y - lineHeight * 0.5f);
    drawList->AddRectFilled(plotMin, plotMax, ImGui::GetColorU32(ImGuiCol_FrameBg));
    drawList->AddText(origin, textColor, "ms");
    for (int ms = 0; ms <= int(FrametimeAxisMs); ms += 5) {
        const float y = plotMax.y - (plotMax.y - plotMin.y) * float(ms) / FrametimeAxisMs;
        drawList->AddLine(ImVec2(plotMin.x, y), ImVec2(plotMax.x, y), gridColor);
        drawList->AddText(ImVec2(origin.x, y - lineHeight * 0.5f), textColor, std::to_string(ms).c_str());
    }

    const std::array<FrametimeSeries, FrametimeSeriesCount> series = frametimeSeries();
    std::vector<float2> points;
    std::vector<ImVec2> line;
    // Cuts off samples beyond the axis. It must be popped before the legend, which draws into the
    // same list outside this rectangle.
    drawList->PushClipRect(plotMin, plotMax, true);
    for (size_t i = 0; i < series.size(); i++) {
        if (!frametimeVisible[i] || series[i].timer == nullptr) {
            continue;
        }
        frametimePoints(*series[i].timer, {plotMin.x, plotMin.y}, {plotMax.x, plotMax.y}, points);
        line.resize(points.size());
        std::transform(points.begin(), points.end(), line.begin(), [](float2 p) { return ImVec2(p.x, p.y); });
        // The flags value 0 leaves the line open, so the last sample is not joined to the first.
        // ImGui draws nothing for fewer than two points.
        drawList->AddPolyline(line.data(), int(line.size()), seriesColors[i], 0, 1.5f);
    }
    drawList->PopClipRect();

    // The legend: a click shows or hides a line.
    ImGui::PushID("##legend");
    for (size_t i = 0; i < series.size(); i++) {
        // Read before the Selectable moves the cursor, so that the colour square lies on the same
        // row as its name.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImU32 color = frametimeVisible[i] ? seriesColors[i] : ImGui::GetColorU32(ImGuiCol_TextDisabled);
        drawList->AddRectFilled(ImVec2(at.x + 2.0f, at.y + 2.0f),
                                ImVec2(at.x + lineHeight - 2.0f, at.y + lineHeight - 2.0f), color);
        // Makes room for the colour square. The Unindent below must use the same amount, or each
        // row would drift sideways.
        ImGui::Indent(lineHeight + 4.0f);
        // This overload takes the state by value and merely reports the click, so the flip is done
        // by hand.
        if (ImGui::Selectable(series[i].name, frametimeVisible[i])) {
            frametimeVisible[i] = !frametimeVisible[i];
        }
        ImGui::Unindent(lineHeight + 4.0f);
    }
    ImGui::PopID();
}

void State::inspectRender() {
    inspectFrametimes();

    const std::array<FrametimeSeries, FrametimeSeriesCount> series = frametimeSeries();
    std::string text;
    for (size_t i = 0; i < series.size(); i++) {
        const double ms = series[i].timer != nullptr ? series[i].timer->average() : 0.0;
        // The rate is the reciprocal of the average: 20 ms prints as 50.0 FPS.
        text += formatText(averageFormats[i], ms, 1000.0 / ms);
    }
    uint64_t used = 0;
    uint64_t cached = 0;
    uint64_t limit = 0;
    double streamMs = 0.0;
    if (TextureCache* cache = external.textureCache) {
        cache->getReplacementPoolStats(used, cached, limit);
        // Divided by 1000 for the line in milliseconds, so a returned 2500 is shown as 2.5.
        // Without a cache the four figures stay 0 and their lines are still printed.
        streamMs = double(cache->getAverageStreamLoadTime()) / 1000.0;
    }
    constexpr double MiB = 1024.0 * 1024.0;
    // The amounts are counted in units of 1024 * 1024 bytes: 536870912 bytes appear as 512.0 MB.
    text += formatText("Texture Pool Used: %.1f MB\n", double(used) / MiB);
    text += formatText("Texture Pool Cached: %.1f MB\n", double(cached) / MiB);
    text += formatText("Texture Pool Limit: %1.f MB\n", double(limit) / MiB);
    text += formatText("Average Texture Stream: %fms\n", streamMs);
    ImGui::TextUnformatted(text.c_str());

    const uint32_t shaders = external.rasterShaderCache != nullptr ? external.rasterShaderCache->shaderCount() : 0;
    ImGui::Text("Specialized Shaders: %u", shaders);
    if (WorkloadQueue* queue = external.workloadQueue) {
        // The checkbox needs an ordinary bool, so the flag is loaded into a copy and stored only
        // after a click. These two switches reach the workload queue directly and take no part in
        // InspectorChanges.
        bool only = queue->ubershadersOnly.load();
        if (ImGui::Checkbox("Ubershaders Only", &only)) {
            queue->ubershadersOnly.store(only);
        }
        bool visible = queue->ubershadersVisible.load();
        if (ImGui::Checkbox("Ubershaders Visible", &visible)) {
            queue->ubershadersVisible.store(visible);
        }
    }

    switch (external.graphicsAPI) {
    case Config::GraphicsAPI::D3D12:
    case Config::GraphicsAPI::Vulkan:
    case Config::GraphicsAPI::Metal:
        // Only the three concrete APIs index the name table; "Automatic" or any other value falls
        // through to the unknown text.
        ImGui::TextUnformatted(graphicsAPINames[int(external.graphicsAPI)]);
        break;
    default:
        ImGui::TextUnformatted("Graphics API: Unknown");
        break;
    }
    pelvrin::RenderDevice* device = external.device;
    const int windowRate = external.appWindow != nullptr ? int(external.appWindow->refreshRate.load()) : 0;
    std::string rates = formatText("Display Refresh Rate (OS): %d\n", windowRate);
    // The second rate appears only when the device reports display timing and there is a swap
    // chain to ask.
    if (device != nullptr && device->getCapabilities().displayTiming && external.swapChain != nullptr) {
        rates += formatText("Display Refresh Rate (RHI): %d\n", int(external.swapChain->getRefreshRate()));
    }
    ImGui::TextUnformatted(rates.c_str());
    // Everything below reads the device, whereas the refresh rate above can be shown without one.
    if (device == nullptr) {
        return;
    }
    const pelvrin::RenderDeviceDescription& description = device->getDescription();
    const pelvrin::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    ImGui::Text("Vendor ID: 0x%08x", description.vendor);
    ImGui::Text("Driver Version: 0x%016lx", static_cast<unsigned long>(description.driverVersion));
    ImGui::Text("Raytracing: %d", int(capabilities.raytracing));
    // The render interface reports no separate state-update capability.
    ImGui::Text("Raytracing State Update: %d", 0);
    ImGui::Text("Sample Locations: %d", int(capabilities.sampleLocations));
    ImGui::Text("Descriptor Indexing: %d", int(capabilities.descriptorIndexing));
    ImGui::Text("Scalar Block Layout: %d", int(capabilities.scalarBlockLayout));
    ImGui::Text("Sampler Mirror Clamp To Edge: %d", int(capabilities.samplerMirrorClampToEdge));
    ImGui::Text("Present Wait: %d", int(capabilities.presentWait));
    ImGui::Text("Display Timing: %d", int(capabilities.displayTiming));
    // The value printed under this label is the highVideoMemory capability.
    ImGui::Text("Prefer HDR: %d", int(capabilities.highVideoMemory));
}

} // namespace Veltra
