// The debugger: its window over one workload (the pause, the view choices,
// the statistics, the VI registers, the warnings, the RSP lists and the tree
// of framebuffer pairs, projections and draw calls with each call's detail
// view), picking the draw calls under a right click and the popup that lists
// them, and the free camera moved with the mouse. The display-list state
// owns one inspector and one camera controller; everything here runs on the
// graphics thread inside an overlay UI pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veltra/color_converter.hpp"
#include "veltra/debugger_records.hpp"
#include "veltra/debugger_text.hpp"
#include "veltra/math_types.hpp"
#include "veltra/veltra_replacement_database.hpp"

struct SDL_Window;

namespace Veltra {

struct CommandWarning;
struct DrawCallKey;
struct GameCall;
struct Projection;
struct ShaderDescription;
struct VI;
struct Workload;
class FramebufferManager;
struct RenderWorker;
class TextureCache;

// The colour a hovered popup entry's call is blended toward.
inline const uint32_t HoverHighlightColor = ColorConverter::RGBA32::toRGBA({1.0f, 0.0f, 1.0f, 0.5f});

// The colour codes of "View Transform Groups" and "View Native Samplers".
inline const uint32_t MatrixGroupIgnoredColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.25f, 0.5f});
inline const float4 MatrixGroupAutoColorBase = {0.0f, 0.0f, 0.25f, 0.5f};
inline const float4 MatrixGroupAssignedColorBase = {0.25f, 0.0f, 0.0f, 0.5f};
inline const uint32_t NativeSamplerNoneColor = ColorConverter::RGBA32::toRGBA({0.75f, 0.25f, 0.25f, 0.5f});
inline const uint32_t NativeSamplerAnyColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.75f, 0.5f});
inline const uint32_t NativeSamplerAllColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.75f, 0.25f, 0.5f});
inline const uint32_t NativeSamplerIgnoredColor = ColorConverter::RGBA32::toRGBA({0.25f, 0.25f, 0.25f, 0.5f});

class DebuggerInspector {
public:
    // One game call of a workload.
    struct CallIndices {
        uint32_t fbPairIndex = 0;
        uint32_t projectionIndex = 0;
        uint32_t callIndex = 0;

        friend constexpr bool operator==(const CallIndices&, const CallIndices&) = default;
        friend constexpr bool operator<(const CallIndices& a, const CallIndices& b) {
            if (a.fbPairIndex != b.fbPairIndex) return a.fbPairIndex < b.fbPairIndex;
            if (a.projectionIndex != b.projectionIndex) return a.projectionIndex < b.projectionIndex;
            return a.callIndex < b.callIndex;
        }
    };

    static constexpr uint32_t None = 0xFFFFFFFFu;
    static constexpr const char* PopupId = "##popupCallindices";

    uint32_t selectedLoadIndex = None;
    uint32_t selectedTileIndex = None;
    CallIndices selectedCall;
    // The popup entry under the mouse in this UI pass; empty when none is,
    // so that call 0 of the first projection of the first pair can be the
    // hovered one.
    std::optional<CallIndices> hoveredCall;
    // A popup entry was clicked: the window reveals selectedCall and clears
    // this at the end of its pass.
    bool popupSelected = false;
    // The popup's entries, nearest first.
    std::vector<CallIndices> popupCalls;
    bool paused = false;
    DebuggerRenderer debuggerRenderer;
    DebuggerCamera camera;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;

    // Collects the calls under the cursor (framebuffer pixels, origin at the
    // top-left corner) into popupCalls and opens the popup. A click that
    // hits nothing changes nothing.
    void rightClick(const Workload& workload, float2 cursor);
    // Draws the popup while it is open: hovering an entry highlights its
    // call, clicking one selects it and closes the popup. Returns
    // popupSelected.
    bool checkPopup(Workload& workload);
    // The indices must name an existing call.
    static void highlightDrawCall(Workload& workload, CallIndices call);
    static std::string framebufferPairName(const Workload& workload, uint32_t pairIndex);
    static std::string projectionName(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex);

    // Turns the free camera on from the view and projection of a projection
    // of the workload (an existing one; the caller passes a perspective one).
    void enableFreeCamera(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex);

    // The debugger window over the workload, inside an open ImGui window of
    // a UI pass. It writes the highlight colours of the workload's calls and
    // sets createDrawCallKey (false first) with drawCallKey filled when
    // "Create draw call mod" is clicked. The worker and the window are not
    // used.
    void inspect(RenderWorker* worker, const VI& vi, Workload& workload, FramebufferManager& framebufferManager,
                 TextureCache& textureCache, DrawCallKey& drawCallKey, bool& createDrawCallKey, SDL_Window* window);

    // The parts of the window that decide something, callable without ImGui.
    //
    // Holds the view choices inside the workload's pairs and draw calls.
    void clampViewChoices(uint32_t pairCount, uint32_t drawCallCount);
    // The pass over every call: the viewed image's address, the statistics
    // and every call's highlight colour (the hovered one keeps its own).
    debugger::FrameStats updateFrame(Workload& workload);
    // The colour code of a call under the two view switches; 0 for none.
    uint32_t callHighlightColor(const Workload& workload, const Projection& projection, const GameCall& call) const;
    // "Free Camera Enabled" was clicked: when it turned the camera on, the
    // view comes from the last pair's first perspective projection. A
    // workload without one leaves the camera off: a camera with no view
    // taken would draw its scene through zero matrices.
    void freeCameraClicked(const Workload& workload);
    // A warning was clicked: selects the call, load operation or tile it
    // names and asks the tree to reveal it. False when it names nothing.
    bool selectWarning(const Workload& workload, const CommandWarning& warning);

    // Why "Replace" did not add a replacement, by the modal popup it opens.
    enum class ReplaceOutcome {
        Added,         // the texture cache was asked to add it
        Cancelled,     // the dialog was cancelled: nothing happens
        DirectoryOnly, // "Replace directory only": the pack is not a single folder
        Outdated,      // "Replace outdated": the database's hashes are version 4 or older
        Error,         // "Replace error": the file lies outside the pack's folder
    };
    // "Replace" of a hash: the checks, the file dialog and the addition.
    static ReplaceOutcome replaceTexture(TextureCache& textureCache, uint64_t hash, ReplacementShift shift);
    // The replacement block of a hash: its line, "Replace", "Copy hash", the
    // three modal popups and the current replacement's settings.
    static void inspectReplacement(TextureCache& textureCache, uint64_t hash, ReplacementShift defaultShift);
    // "Dump TMEM": the stored TMEM bytes of the hash's texture into the file
    // a save dialog names. False when nothing was written (the cache lacks
    // the hash, the dialog was cancelled, the file cannot be written).
    static bool dumpTMEM(TextureCache& textureCache, uint64_t hash, uint64_t sequenceNumber);
    // "Dump Pixel Shader" and "Dump Vertex Shader": the description's shader
    // text into the file a save dialog names; false when nothing was written.
    static bool dumpShader(const ShaderDescription& description, bool pixelShader);

private:
    // A load-operation or texture-tile tree of the detail view, its id and
    // label; true when open (the caller pops it).
    bool revealedTree(bool selected, const char* id, const std::string& label);
    void inspectPairs(Workload& workload, FramebufferManager& framebufferManager, TextureCache& textureCache,
                      DrawCallKey& drawCallKey, bool& createDrawCallKey);
    void inspectCall(Workload& workload, uint32_t pairIndex, uint32_t projectionIndex, uint32_t callIndex,
                     FramebufferManager& framebufferManager, TextureCache& textureCache, DrawCallKey& drawCallKey,
                     bool& createDrawCallKey);
};

// Lays text lines out in the current ImGui window: each indentation step is
// one ImGui indent, an empty text is an empty line, a second text follows on
// the same line.
void showLines(const DebuggerLines& lines);

// Mouse drags to free-camera moves: with the middle button down, a pan, with
// left Ctrl a dolly, with left Alt (and no Ctrl) a turn in place.
class CameraController {
public:
    int2 lastCursor{0, 0};

    // One UI pass: the cursor and the display size in whole pixels. The
    // cursor is remembered in every case, so the next drag starts from it.
    void moveCursor(DebuggerCamera& camera, int2 cursor, int2 displaySize);
    // Moves the camera by t in view space.
    static void movePerspective(DebuggerCamera& camera, const float3& t);
    // Turns the camera in place: yaw about the world's Y axis, pitch about
    // the camera's own X axis (radians).
    static void rotatePerspective(DebuggerCamera& camera, float yaw, float pitch);
    static void lookAtPerspective(DebuggerCamera& camera, const float3& eye, const float3& target);
};

} // namespace Veltra
