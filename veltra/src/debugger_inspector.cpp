/*
 * Finds the draw calls under the cursor, lists them in a popup and moves a free camera for the
 * debugger. rightClick sorts its hits near to far into popupCalls and opens the popup; checkPopup
 * then draws that list, highlights the hovered entry and stores the clicked one in selectedCall.
 * It also sets popupSelected, which makes revealedTree open the selection. The camera functions
 * keep viewMatrix and invViewMatrix as inverses of each other: whichever is changed, the other is
 * recomputed at once.
 */
#include "veltra/debugger_inspector.hpp"

#include <SDL_scancode.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "veltra/math.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

// ---------------------------------------------------------------------------
// Picking
// ---------------------------------------------------------------------------

namespace {

// The x, y and depth of vertex `k` of triangle `t` of a call: screen-space
// positions through the face indices for viewport projections, raw triangle
// vertices for the others.
float3 callVertex(const DrawData& drawData, const Projection& projection, const GameCall& call, uint32_t t,
                  uint32_t k) {
    // Vertices lie three to a triangle, so corner 1 of triangle 2 is entry 7.
    const uint32_t n = 3 * t + k;
    if (projection.usesViewport()) {
        const interop::float4& p = drawData.posScreen[drawData.faceIndices[call.triIndexStart + n]];
        return {p.x, p.y, p.z};
    }
    const float* p = &drawData.rdpPositions[4 * size_t(call.rectIndexStart + n)];
    return {p[0], p[1], p[2]};
}

// The depth under the cursor of the call's first triangle that contains it
// (depth within [0, 1] included), if any.
std::optional<float> triangleHit(const DrawData& drawData, const Projection& projection, const GameCall& call,
                                 float2 cursor) {
    // Triangles are tried in draw order and the first hit ends the search, even if a later one
    // lies nearer.
    for (uint32_t t = 0; t < call.callDesc.triangleCount; t++) {
        const float3 a = callVertex(drawData, projection, call, t, 0);
        const float3 b = callVertex(drawData, projection, call, t, 1);
        const float3 c = callVertex(drawData, projection, call, t, 2);
        // A triangle without area gives infinite or undefined weights,
        // which fail these comparisons.
        const float2 uv = barycentricCoordinates(cursor, {a.x, a.y}, {b.x, b.y}, {c.x, c.y});
        if (!(uv.x >= 0.0f && uv.y >= 0.0f && uv.x + uv.y <= 1.0f)) {
            continue;
        }
        // uv.x weighs corner b and uv.y corner c. Depths 0.2, 0.6 and 0.4 with uv (0.5, 0.25) give
        // 0.2 + 0.2 + 0.05 = 0.45.
        const float z = a.z + (b.z - a.z) * uv.x + (c.z - a.z) * uv.y;
        if (z >= 0.0f && z <= 1.0f) {
            return z;
        }
    }
    return std::nullopt;
}

} // namespace

// The cursor must be in the same space as the stored screen positions. When nothing is hit,
// popupCalls stays as it was and no popup is opened.
void DebuggerInspector::rightClick(const Workload& workload, float2 cursor) {
    // Rectangles are kept in quarter pixels, so the cursor is scaled by 4 and rounded: 100.3
    // becomes 401.
    const int32_t x4 = int32_t(std::lroundf(cursor.x * 4.0f));
    const int32_t y4 = int32_t(std::lroundf(cursor.y * 4.0f));
    if (workload.fbPairCount == 0) {
        return;
    }

    struct Hit {
        CallIndices call;
        float depth;
    };
    std::vector<Hit> hits;
    const float total = float(workload.gameCallCount);
    uint32_t counter = 0;
    for (uint32_t f = 0; f < workload.fbPairCount; f++) {
        const FramebufferPair& pair = workload.fbPairs[f];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            const Projection& projection = pair.projections[p];
            // counter runs on across pairs and projections and includes calls that are not hit,
            // which gives each call its place in the whole workload.
            for (uint32_t c = 0; c < projection.gameCallCount; c++, counter++) {
                const GameCall& call = projection.gameCalls[c];
                if (projection.type == Projection::Type::Rectangle) {
                    // The later a rectangle is drawn, the nearer it lies.
                    if (call.callDesc.rect.contains(x4, y4)) {
                        // With 10 calls the first gets depth 1.0 and the last 0.1, so rectangles
                        // can be sorted among triangle depths.
                        hits.push_back({{f, p, c}, 1.0f - float(counter) / total});
                    }
                } else if (call.callDesc.triangleCount > 0) {
                    if (std::optional<float> z = triangleHit(workload.drawData, projection, call, cursor)) {
                        hits.push_back({{f, p, c}, *z});
                    }
                }
            }
        }
    }
    if (hits.empty()) {
        return;
    }

    popupCalls.clear();
    // Nearest first. Calls of equal depth have no fixed order, since std::sort is not stable.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.depth < b.depth; });
    std::set<CallIndices> listed;
    for (const Hit& hit : hits) {
        if (listed.insert(hit.call).second) {
            popupCalls.push_back(hit.call);
        }
    }
    // ImGui derives popup ids from its id stack, so this call and checkPopup must run in the same
    // id scope.
    ImGui::OpenPopup(PopupId);
}

// hoveredCall is rebuilt on every call, so it empties as soon as no entry is under the cursor. The
// result is popupSelected itself, so it stays true on later frames until that member is cleared.
bool DebuggerInspector::checkPopup(Workload& workload) {
    hoveredCall.reset();
    if (ImGui::BeginPopup(PopupId)) {
        for (const CallIndices& entry : popupCalls) {
            // Entries of an earlier workload stay listed but are not shown.
            if (entry.fbPairIndex >= workload.fbPairCount) {
                continue;
            }
            const FramebufferPair& pair = workload.fbPairs[entry.fbPairIndex];
            if (entry.projectionIndex >= pair.projectionCount ||
                entry.callIndex >= pair.projections[entry.projectionIndex].gameCallCount) {
                continue;
            }
            const std::string text = framebufferPairName(workload, entry.fbPairIndex) + " - " +
                                     projectionName(workload, entry.fbPairIndex, entry.projectionIndex) + " - Call #" +
                                     std::to_string(entry.callIndex);
            const bool clicked = ImGui::Selectable(text.c_str(), false);
            if (ImGui::IsItemHovered()) {
                highlightDrawCall(workload, entry);
                hoveredCall = entry;
            }
            if (clicked) {
                selectedCall = entry;
                // The choice names a call only, so an earlier load or tile selection must not
                // stay.
                selectedLoadIndex = None;
                selectedTileIndex = None;
                popupSelected = true;
                ImGui::CloseCurrentPopup();
                // Leaves the loop but not the function, so that EndPopup still pairs with
                // BeginPopup.
                break;
            }
        }
        ImGui::EndPopup();
    } else if (!popupCalls.empty()) {
        popupCalls.clear();
    }
    return popupSelected;
}

// Indexes without checks; checkPopup validates the entry first.
void DebuggerInspector::highlightDrawCall(Workload& workload, CallIndices call) {
    workload.fbPairs[call.fbPairIndex].projections[call.projectionIndex].gameCalls[call.callIndex].highlightColor =
        HoverHighlightColor;
}

std::string DebuggerInspector::framebufferPairName(const Workload&, uint32_t pairIndex) {
    return "Framebuffers #" + std::to_string(pairIndex);
}

std::string DebuggerInspector::projectionName(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex) {
    const char* type = "Unknown";
    switch (workload.fbPairs[pairIndex].projections[projectionIndex].type) {
    case Projection::Type::Perspective:
        type = "Perspective";
        break;
    case Projection::Type::Orthographic:
        type = "Orthographic";
        break;
    case Projection::Type::Rectangle:
        type = "Rectangle";
        break;
    case Projection::Type::Triangle:
        type = "Triangle";
        break;
    default:
        break;
    }
    return std::string(type) + " #" + std::to_string(projectionIndex);
}

// ---------------------------------------------------------------------------
// Free camera
// ---------------------------------------------------------------------------

void DebuggerInspector::enableFreeCamera(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex) {
    // View and projection share one transform index. The near and far planes are taken from the
    // projection matrix because moveCursor scales its speed by the distance between them.
    const uint32_t i = workload.fbPairs[pairIndex].projections[projectionIndex].transformsIndex;
    camera.enabled = true;
    camera.sceneIndex = 0;
    camera.viewMatrix = workload.drawData.viewTransforms[i];
    camera.invViewMatrix = inverse(camera.viewMatrix);
    camera.projMatrix = workload.drawData.projTransforms[i];
    camera.nearPlane = nearPlaneFromProj(camera.projMatrix);
    camera.farPlane = farPlaneFromProj(camera.projMatrix);
}

void CameraController::moveCursor(DebuggerCamera& camera, int2 cursor, int2 displaySize) {
    const bool middle = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    // Without a display there is no fraction of it to drag by.
    const bool hasDisplay = displaySize.x != 0 && displaySize.y != 0;
    if (camera.enabled && hasDisplay && !ImGui::GetIO().WantCaptureMouse && middle) {
        // Speed follows the depth range: planes at 10 and 1010 give 200, so a drag over a tenth of
        // the width shifts the view by 20.
        const float speed = (camera.farPlane - camera.nearPlane) / 5.0f;
        // Only the left-hand keys count.
        const bool alt = ImGui::IsKeyDown(ImGuiKey_LeftAlt);
        const bool ctrl = ImGui::IsKeyDown(ImGuiKey_LeftCtrl);
        const float dx = float(cursor.x - lastCursor.x) / float(displaySize.x);
        const float dy = float(cursor.y - lastCursor.y) / float(displaySize.y);
        if (ctrl) {
            movePerspective(camera, {0.0f, 0.0f, speed * (dx + dy)});
        } else if (alt) {
            rotatePerspective(camera, 5.0f * dx, 5.0f * dy);
        } else {
            movePerspective(camera, {speed * dx, -speed * dy, 0.0f});
        }
    }
    // Updated on every call, dragging or not. Otherwise the first frame of a drag would jump by
    // all the movement since the last one.
    lastCursor = cursor;
}

// The shift multiplies on the right of the view matrix, so it works along the camera's axes and
// not the world's.
void CameraController::movePerspective(DebuggerCamera& camera, const float3& t) {
    camera.viewMatrix = mul(camera.viewMatrix, matrixTranslation(t));
    camera.invViewMatrix = inverse(camera.viewMatrix);
}

// Replaces only the upper 3x3 part of the inverse view. Its fourth row, the eye position, stays,
// so the camera turns on the spot.
void CameraController::rotatePerspective(DebuggerCamera& camera, float yaw, float pitch) {
    const float3x3 m = extract3x3(camera.invViewMatrix);
    const float3x3 r = mul(mul(extract3x3(matrixRotationZ(pitch)), m), extract3x3(matrixRotationY(yaw)));
    for (int i = 0; i < 3; i++) {
        camera.invViewMatrix[i][0] = r[i].x;
        camera.invViewMatrix[i][1] = r[i].y;
        camera.invViewMatrix[i][2] = r[i].z;
    }
    camera.viewMatrix = inverse(camera.invViewMatrix);
}

// The z axis points from target to eye. The two must differ and must not lie on one vertical line,
// or a vector to normalize has no length.
void CameraController::lookAtPerspective(DebuggerCamera& camera, const float3& eye, const float3& target) {
    const float3 z = normalize(eye - target);
    const float3 x = normalize(cross(float3(0.0f, 1.0f, 0.0f), z));
    const float3 y = normalize(cross(z, x));
    // The first three rows are the axes and the fourth is the eye, the layout that
    // rotatePerspective relies on.
    camera.invViewMatrix = {float4(x.x, x.y, x.z, 0.0f), float4(y.x, y.y, y.z, 0.0f), float4(z.x, z.y, z.z, 0.0f),
                            float4(eye.x, eye.y, eye.z, 1.0f)};
    camera.viewMatrix = inverse(camera.invViewMatrix);
}

} // namespace Veltra
