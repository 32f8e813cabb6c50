// The detail view of one draw call inside the debugger window's tree: its
// state, geometry, loads and tiles, combiner, modes and colours, and the
// actions "Create draw call mod", the dumps and the tiles' replacements.

#include <imgui.h>

#include "veltra/debugger_inspector.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/preset.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

// Returns whether the node is open, and the caller must then call ImGui::TreePop. The id stays
// fixed while the label may change, and the label goes through "%s" so that a percent sign in it
// is not read as a format.
bool DebuggerInspector::revealedTree(bool selected, const char* id, const std::string& label) {
    // While the tree reveals a selection, the selected tree is opened and
    // scrolled to the top of the region, every other one closed.
    if (popupSelected) {
        ImGui::SetNextItemOpen(selected, ImGuiCond_Always);
    }
    const bool open = ImGui::TreeNodeEx(id, 0, "%s", label.c_str());
    // The scroll target is ImGui's current position, so this has to come right after the selected
    // node.
    if (popupSelected && selected) {
        ImGui::SetScrollHereY(0.0f);
    }
    return open;
}

// Submits one call's details as ImGui items. The three indices are used unchecked and must be in
// range for the workload. The last two parameters are outputs of the mod button and stay untouched
// unless it is pressed.
void DebuggerInspector::inspectCall(Workload& workload, uint32_t pairIndex, uint32_t projectionIndex,
                                    uint32_t callIndex, FramebufferManager& framebufferManager,
                                    TextureCache& textureCache, DrawCallKey& drawCallKey, bool& createDrawCallKey) {
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    const Projection& projection = pair.projections[projectionIndex];
    const GameCall& gameCall = projection.gameCalls[callIndex];
    const DrawCall& call = gameCall.callDesc;
    const DrawData& d = workload.drawData;

    if (ImGui::Button("Create draw call mod")) {
        drawCallKey = debugger::drawCallModKey(call, d);
        // Only true is ever written here; clearing the request is left to the caller.
        createDrawCallKey = true;
    }

    showLines(debugger::drawAttributeLines(call.drawStatus));
    if (projection.type == Projection::Type::Rectangle) {
        showLines(debugger::rectangleLines(call));
    }
    ImGui::NewLine();
    ImGui::Text("Triangle count: %u", call.triangleCount);

    // Three entries per triangle, in 64 bits so that a large count cannot wrap. A start of 30 with
    // 2 triangles lists entries 30 to 35.
    const uint64_t vertexCount = 3 * uint64_t(call.triangleCount);
    if (projection.usesViewport()) {
        ImGui::Text("Face Indices Start: %u", gameCall.triIndexStart);
        if (ImGui::TreeNode("Vertex contents")) {
            for (uint64_t j = gameCall.triIndexStart; j < gameCall.triIndexStart + vertexCount; j++) {
                const std::string line = debugger::vertexLine(d, uint32_t(j));
                // An empty line means that the index lies outside the recorded arrays, so short
                // data skips entries instead of being read past its end.
                if (!line.empty()) {
                    ImGui::TextUnformatted(line.c_str());
                }
            }
            ImGui::TreePop();
        }
        if (ImGui::TreeNodeEx("Min/Max model matrix", 0, "Min/Max model matrix: %u/%u", uint32_t(call.minWorldMatrix),
                              uint32_t(call.maxWorldMatrix))) {
            showLines(debugger::modelMatrixLines(d, call.minWorldMatrix, "Min"));
            showLines(debugger::modelMatrixLines(d, call.maxWorldMatrix, "Max"));
            ImGui::TreePop();
        }
        ImGui::NewLine();
    } else if (ImGui::TreeNode("Triangle contents")) {
        // These calls do not go through face indices: rectIndexStart counts straight into the raw
        // triangle vertices.
        for (uint64_t j = gameCall.rectIndexStart; j < gameCall.rectIndexStart + vertexCount; j++) {
            const std::string line = debugger::triangleVertexLine(d, uint32_t(j));
            if (!line.empty()) {
                ImGui::TextUnformatted(line.c_str());
            }
        }
        ImGui::TreePop();
    }

    for (uint32_t k = 0; k < call.loadCount; k++) {
        const uint64_t x = uint64_t(call.loadIndex) + k;
        // The load nodes share one id, so the pushed index keeps their open states apart. PopID
        // must run whether or not the node is open.
        ImGui::PushID(int(k));
        if (revealedTree(x == selectedLoadIndex, "Load operation", formatText("Load operation #%d:", int(k)))) {
            // The call's range may run past the stored loads; such a node opens empty.
            if (x < d.loadOperations.size()) {
                showLines(debugger::loadOperationLines(d.loadOperations[x]));
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }

    // Depends only on the call's other mode, so it is worked out once for all its tiles.
    const ReplacementShift defaultShift = debugger::defaultReplacementShift(call.otherMode);
    for (uint32_t k = 0; k < call.tileCount; k++) {
        const uint64_t x = uint64_t(call.tileIndex) + k;
        ImGui::PushID(int(k));
        if (revealedTree(x == selectedTileIndex, "Texture tile", formatText("Texture tile #%d:", int(k)))) {
            if (x < d.callTiles.size()) {
                const DrawCallTile& tile = d.callTiles[x];
                showLines(debugger::textureTileLines(tile));
                // The flag decides how the shared field is read: as the id of a tile copy, or as
                // the TMEM hash handed to the replacement controls.
                if (tile.tileCopyUsed) {
                    const auto copy = framebufferManager.tileCopies.find(tile.tmemHashOrCopyId);
                    // An id that is not in the map shows no node.
                    if (copy != framebufferManager.tileCopies.end() &&
                        ImGui::TreeNodeEx("Tile Copy", 0, "Tile Copy ID %lu",
                                          static_cast<unsigned long>(copy->second.id))) {
                        showLines(debugger::tileCopyLines(copy->second));
                        ImGui::TreePop();
                    }
                } else {
                    inspectReplacement(textureCache, tile.tmemHashOrCopyId, defaultShift);
                }
                if (ImGui::Button("Dump TMEM")) {
                    dumpTMEM(textureCache, tile.tmemHashOrCopyId, workload.fullSyncIndex);
                }
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }

    if (ImGui::TreeNodeEx("Combine", 0, "Combine: %u %u", call.colorCombiner.L, call.colorCombiner.H)) {
        showLines(debugger::combineLines(call.colorCombiner));
        ImGui::TreePop();
    }
    if (ImGui::TreeNodeEx("Other mode low", 0, "Other mode low: %u", call.otherMode.L)) {
        showLines(debugger::otherModeLowLines(call.otherMode));
        ImGui::TreePop();
    }
    if (ImGui::TreeNodeEx("Other mode high", 0, "Other mode high: %u", call.otherMode.H)) {
        showLines(debugger::otherModeHighLines(call.otherMode.H));
        ImGui::TreePop();
    }
    if (ImGui::TreeNodeEx("Geometry mode", 0, "Geometry mode: %u", call.geometryMode)) {
        showLines(debugger::geometryModeLines(call));
        ImGui::TreePop();
    }
    // The pair's pixel size tells colorLines how to unpack the fill colour.
    showLines(debugger::colorLines(call, pair.colorImage.siz));

    // Both buttons are submitted before either result is tested. Joined by || in one condition,
    // the second would vanish from the frame in which the first is clicked.
    const bool pixel = ImGui::Button("Dump Pixel Shader");
    const bool vertex = ImGui::Button("Dump Vertex Shader");
    if (pixel || vertex) {
        dumpShader(gameCall.shaderDesc, pixel);
    }
}

} // namespace Veltra
