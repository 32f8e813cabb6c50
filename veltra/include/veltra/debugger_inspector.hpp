// The debugger's state and the parts of it that act outside its window:
// picking the draw calls under a right click and the popup that lists them,
// and the free camera moved with the mouse. The display-list state owns one
// inspector and one camera controller; everything here runs on the graphics
// thread inside an overlay UI pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veltra/color_converter.hpp"
#include "veltra/debugger_records.hpp"
#include "veltra/math_types.hpp"

namespace Veltra {

struct Workload;

// The colour a hovered popup entry's call is blended toward.
inline const uint32_t HoverHighlightColor = ColorConverter::RGBA32::toRGBA({1.0f, 0.0f, 1.0f, 0.5f});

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
};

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
