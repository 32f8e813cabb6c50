// The debugger window: the pause, the view choices, the pass that colours
// the calls and counts the frame, the statistics, the free camera's check
// box, the VI registers, the warnings, the sprite commands, the RSP lists
// and the tree of framebuffer pairs and projections; and the replacement
// block with its dialog and popups, and the dumps.

#include <SDL_scancode.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "veltra/debugger_inspector.hpp"
#include "veltra/file_dialog.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/math.hpp"
#include "veltra/preset.hpp"
#include "veltra/raster_shader.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/vi.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

// Walks the lines once and moves the ImGui indent only by the difference between neighbours.
// Indents of 0, 2, 1 give two Indent calls before the second line and one Unindent before the
// third. A line whose text is empty becomes a blank row, and its sameLine part, if there is one,
// is still drawn beside it.
void showLines(const DebuggerLines& lines) {
    uint32_t indent = 0;
    for (const DebuggerLine& line : lines) {
        for (; indent < line.indent; indent++) ImGui::Indent();
        for (; indent > line.indent; indent--) ImGui::Unindent();
        if (line.text.empty()) {
            ImGui::NewLine();
        } else {
            // TextUnformatted prints the string as it is, so a percent sign in the text isn't read
            // as a format specifier.
            ImGui::TextUnformatted(line.text.c_str());
        }
        if (!line.sameLine.empty()) {
            ImGui::SameLine();
            ImGui::TextUnformatted(line.sameLine.c_str());
        }
    }
    // Undoes whatever indent the last line left, so the caller continues at the indent it had
    // before; without this, a list ending at indent 1 would shift everything drawn after it.
    for (; indent > 0; indent--) ImGui::Unindent();
}

namespace {

// Every call of a projection, or of a pair, blended toward the hover colour.
void highlightProjection(Projection& projection) {
    for (uint32_t c = 0; c < projection.gameCallCount; c++) {
        projection.gameCalls[c].highlightColor = HoverHighlightColor;
    }
}

void highlightPair(FramebufferPair& pair) {
    for (uint32_t p = 0; p < pair.projectionCount; p++) {
        highlightProjection(pair.projections[p]);
    }
}

// The calls a sprite command made, those the workload still holds.
void highlightSpriteCommand(Workload& workload, const SpriteCommand& command) {
    // The command stores plain indices, so the pair and the projection are both checked against
    // the current counts before anything is dereferenced; an index past the end highlights
    // nothing.
    if (command.fbPairIndex >= workload.fbPairCount) {
        return;
    }
    FramebufferPair& pair = workload.fbPairs[command.fbPairIndex];
    if (command.projectionIndex >= pair.projectionCount) {
        return;
    }
    Projection& projection = pair.projections[command.projectionIndex];
    // Counts in 64 bits so that callIndex + callCount can't wrap. Calls past the projection's end
    // are skipped one by one: with callIndex 5, callCount 3 and gameCallCount 7, calls 5 and 6 are
    // coloured and 7 is passed over.
    for (uint64_t c = command.callIndex; c < uint64_t(command.callIndex) + command.callCount; c++) {
        if (c < projection.gameCallCount) {
            projection.gameCalls[c].highlightColor = HoverHighlightColor;
        }
    }
}

// An index past the end of the array leaves the label and an empty row, without reading a matrix.
void showMatrix(const char* label, const DrawArray<float4x4>& matrices, uint32_t t) {
    ImGui::TextUnformatted(label);
    if (t < matrices.size()) {
        showLines(debugger::matrixRows(matrices[t], 1));
    }
    ImGui::NewLine();
}

} // namespace

// ---------------------------------------------------------------------------
// What the window decides
// ---------------------------------------------------------------------------

void DebuggerInspector::clampViewChoices(uint32_t pairCount, uint32_t drawCallCount) {
    // With no pairs the upper bound is 0 - 1 = -1, the slider's lowest value, so the index never
    // points at a missing pair. The casts to int32_t come first because the same subtraction on an
    // unsigned count would wrap.
    debuggerRenderer.framebufferIndex = std::min(debuggerRenderer.framebufferIndex, int32_t(pairCount) - 1);
    // The upper bound here is the count itself, not count - 1, which matches the range of the draw
    // call slider: with 40 calls, the values -1 to 40 are accepted.
    debuggerRenderer.drawCallIndex = std::min(debuggerRenderer.drawCallIndex, int32_t(drawCallCount));
}

// Picks the colour updateFrame stores for a call that isn't hovered. The native sampler view is
// tested first and returns in every branch, so it wins when both views are ticked. A result of 0
// means that neither view applies.
uint32_t DebuggerInspector::callHighlightColor(const Workload& workload, const Projection& projection,
                                               const GameCall& call) const {
    const DrawData& d = workload.drawData;
    if (viewNativeSamplers) {
        const uint32_t n = call.callDesc.tileCount;
        uint32_t k = 0;
        for (uint32_t t = 0; t < n; t++) {
            // The sum is made in 64 bits and compared with the array size before the read. A tile
            // out of range still belongs to n but never to k, so such a call can't get the "all"
            // colour.
            const uint64_t index = uint64_t(call.callDesc.tileIndex) + t;
            if (index < d.rdpTiles.size() && d.rdpTiles[index].nativeSampler != 0) {
                k++;
            }
        }
        // The test for n == 0 must come before k == n, since a call without tiles has both at 0
        // and would otherwise be coloured as if all its tiles were native. With n = 3, k = 3 gives
        // the "all" colour, 1 or 2 the "any" colour and 0 the "none" colour.
        if (n == 0) return NativeSamplerIgnoredColor;
        if (k == n) return NativeSamplerAllColor;
        if (k > 0) return NativeSamplerAnyColor;
        return NativeSamplerNoneColor;
    }
    if (viewTransformGroups && projection.usesViewport()) {
        // The call's lowest world matrix stands for the whole call, so a call that spans several
        // matrices is coloured by the group of the first one.
        const uint32_t m = call.callDesc.minWorldMatrix;
        const uint32_t id = worldTransformGroup(d, m).id;
        if (id == 0) {
            return MatrixGroupIgnoredColor;
        }
        // The same group (or, without one, the same matrix) always gets the
        // same colour.
        uint32_t seed = id == 0xFFFFFFFFu ? m : id;
        const float r1 = pseudoRandom(seed);
        const float r2 = pseudoRandom(seed);
        // The two kinds vary in different channels: green and blue are added to the automatic
        // base, red and green to the assigned one.
        if (id == 0xFFFFFFFFu) {
            return ColorConverter::RGBA32::toRGBA(MatrixGroupAutoColorBase +
                                                  float4(0.0f, 0.25f * r1, 0.75f * r2, 0.0f));
        }
        return ColorConverter::RGBA32::toRGBA(MatrixGroupAssignedColorBase +
                                              float4(0.75f * r1, 0.25f * r2, 0.0f, 0.0f));
    }
    return 0;
}

// Counts the frame and resets every call's highlight in a single pass over pairs, projections and
// calls. It has to run before the hover highlights of the same frame, which inspect and
// inspectPairs write over these colours.
debugger::FrameStats DebuggerInspector::updateFrame(Workload& workload) {
    debugger::FrameStats stats;
    stats.pairs = workload.fbPairCount;
    for (uint32_t i = 0; i < workload.fbPairCount; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        // An index of -1 becomes 0xFFFFFFFF in the cast and matches no pair, so the stored address
        // is then left as it was.
        if (i == uint32_t(debuggerRenderer.framebufferIndex)) {
            debuggerRenderer.framebufferAddress =
                debuggerRenderer.framebufferDepth ? pair.depthImage.address : pair.colorImage.address;
        }
        // The last pair counts as a synchronization even when it doesn't ask for one. Three pairs
        // of which only the first has syncRequired give 2.
        if (pair.syncRequired || i + 1 == workload.fbPairCount) {
            stats.rdramSynchronizations++;
        }
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            Projection& projection = pair.projections[p];
            stats.drawCalls += projection.gameCallCount;
            for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                GameCall& call = projection.gameCalls[c];
                stats.triangles += call.callDesc.triangleCount;
                // The hovered call keeps the colour it already has, so this pass doesn't wipe a
                // highlight set elsewhere. Its triangles are added before the skip and still
                // count.
                if (hoveredCall == CallIndices{i, p, c}) {
                    continue;
                }
                call.highlightColor = callHighlightColor(workload, projection, call);
            }
        }
    }
    return stats;
}

// Runs after the check box has already changed camera.enabled, so the flag holds the new state
// here: false means it was just switched off and there is nothing to set up.
void DebuggerInspector::freeCameraClicked(const Workload& workload) {
    if (!camera.enabled) {
        return;
    }
    bool found = false;
    for (uint32_t i = 0; i < workload.fbPairCount; i++) {
        const FramebufferPair& pair = workload.fbPairs[i];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            if (pair.projections[p].type == Projection::Type::Perspective) {
                enableFreeCamera(workload, i, p);
                found = true;
                // Ends the search within this pair only. The later pairs are still visited, so
                // when several have a perspective projection, the call made for the last of them
                // comes last.
                break;
            }
        }
    }
    // Without a perspective projection in the frame the box is cleared again, so the camera can't
    // stay enabled with no projection to start from.
    camera.enabled = found;
}

// Turns a warning into a selection and raises popupSelected, which makes inspectPairs open the
// tree at that call during the same frame. It returns false, with the selection untouched, when no
// call matches or the kind is not handled.
bool DebuggerInspector::selectWarning(const Workload& workload, const CommandWarning& warning) {
    switch (warning.indexKind) {
    case CommandWarning::GameCall:
        selectedCall = {warning.framebufferPairIndex, warning.projectionIndex, warning.callIndex};
        // A warning about a whole call points at no load or tile, so both indices left by an
        // earlier selection are cleared.
        selectedLoadIndex = None;
        selectedTileIndex = None;
        popupSelected = true;
        return true;
    case CommandWarning::LoadOperation:
    case CommandWarning::TextureTile: {
        const bool load = warning.indexKind == CommandWarning::LoadOperation;
        // These warnings carry only an index into the workload's loads or tiles, so the owning
        // call has to be searched for, and the first whose range holds the index is taken. A call
        // with tileIndex 10 and tileCount 3 owns tiles 10 to 12; index 13 goes on to the next
        // call.
        for (uint32_t i = 0; i < workload.fbPairCount; i++) {
            const FramebufferPair& pair = workload.fbPairs[i];
            for (uint32_t p = 0; p < pair.projectionCount; p++) {
                const Projection& projection = pair.projections[p];
                for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                    const DrawCall& call = projection.gameCalls[c].callDesc;
                    const uint64_t first = load ? call.loadIndex : call.tileIndex;
                    const uint64_t count = load ? call.loadCount : call.tileCount;
                    if (warning.index >= first && warning.index < first + count) {
                        selectedCall = {i, p, c};
                        (load ? selectedLoadIndex : selectedTileIndex) = warning.index;
                        popupSelected = true;
                        return true;
                    }
                }
            }
        }
        return false;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

void DebuggerInspector::inspect(RenderWorker*, const VI& vi, Workload& workload, FramebufferManager& framebufferManager,
                                TextureCache& textureCache, DrawCallKey& drawCallKey, bool& createDrawCallKey,
                                SDL_Window*) {
    // Lowered at the start of each frame and then passed by reference down to inspectCall, so a
    // request lasts for one frame at most.
    createDrawCallKey = false;
    ImGui::BeginChild("##debugger", ImVec2(0.0f, 0.0f), false, 0);

    // F4 reads the same while a text field has the keyboard.
    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || ImGui::IsKeyPressed(ImGuiKey_F4, true)) {
        paused = !paused;
    }

    const uint32_t pairCount = workload.fbPairCount;
    const uint32_t drawCallCount = workload.gameCallCount;
    DebuggerRenderer& view = debuggerRenderer;
    ImGui::SliderInt("View Framebuffer", &view.framebufferIndex, -1, int(pairCount) - 1, "%d");
    // Repeated after each slider because the counts belong to the current workload: an index
    // chosen in a longer frame may be too high for this one. It must happen before updateFrame
    // reads framebufferIndex.
    clampViewChoices(pairCount, drawCallCount);
    ImGui::SameLine();
    // The depth choice only has a meaning with a framebuffer selected; at -1 the box is greyed out
    // but keeps its value.
    ImGui::BeginDisabled(view.framebufferIndex < 0);
    ImGui::Checkbox("View Depth Buffer", &view.framebufferDepth);
    ImGui::EndDisabled();
    ImGui::SliderInt("View Draw Call", &view.drawCallIndex, -1, int(drawCallCount), "%d");
    clampViewChoices(pairCount, drawCallCount);
    ImGui::SliderFloat("Interpolation Weight", &view.interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
    ImGui::NewLine();

    // The base colours are written here, after this frame's view check boxes and before any header
    // below is tested for hovering. Moved further down, this call would erase those hover colours.
    showLines(debugger::frameStatsLines(updateFrame(workload)));

    if (ImGui::Checkbox("Free Camera Enabled", &camera.enabled)) {
        freeCameraClicked(workload);
    }

    if (ImGui::CollapsingHeader("VI")) {
        ImGui::Indent();
        showLines(debugger::viLines(vi));
        ImGui::Unindent();
    }

    // The emptiness test comes first, so a frame without warnings draws no header at all.
    if (!workload.commandWarnings.empty() && ImGui::CollapsingHeader("Warnings")) {
        ImGui::Indent();
        for (size_t w = 0; w < workload.commandWarnings.size(); w++) {
            // Two warnings can have the same message, and ImGui derives an item's identity from
            // its label; the pushed index keeps them apart.
            ImGui::PushID(int(w));
            if (ImGui::Selectable(workload.commandWarnings[w].message.c_str())) {
                // Has to come before inspectPairs in this function, since popupSelected is read
                // there and lowered at the end.
                selectWarning(workload, workload.commandWarnings[w]);
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
    }

    if (!workload.spriteCommands.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        // IsItemHovered speaks of the item drawn last, so it is asked right after the header and
        // before its contents. Hovering the outer header colours the calls of all commands, while
        // hovering an inner one colours just its own.
        if (ImGui::IsItemHovered()) {
            for (const SpriteCommand& command : workload.spriteCommands) {
                highlightSpriteCommand(workload, command);
            }
        }
        if (open) {
            ImGui::Indent();
            for (size_t r = 0; r < workload.spriteCommands.size(); r++) {
                ImGui::PushID(int(r));
                const SpriteCommand& command = workload.spriteCommands[r];
                const bool commandOpen = ImGui::CollapsingHeader(("Command #" + std::to_string(r)).c_str());
                if (ImGui::IsItemHovered()) {
                    highlightSpriteCommand(workload, command);
                }
                if (commandOpen) {
                    // The command's own value is passed where a texture's hash would go, so sprite
                    // commands share the replacement block, with Auto as the shift for a new
                    // entry.
                    inspectReplacement(textureCache, command.command, ReplacementShift::Auto);
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
    }

    // Each list's lines are made only while its header is open.
    const DrawData& d = workload.drawData;
    struct RSPList {
        const char* header;
        bool empty;
        // A plain function pointer, so building the table calls none of the formatting functions;
        // only the emptiness flags are computed for every frame.
        DebuggerLines (*lines)(const DrawData&);
    };
    const RSPList lists[] = {{"Fog", d.rspFogVector.empty(), debugger::fogLines},
                             {"Lights", d.rspLightVector.empty(), debugger::lightLines},
                             {"LookAt", d.rspLookAtVector.empty(), debugger::lookAtLines},
                             {"Modify", d.modifyPos.empty(), debugger::modifyLines}};
    for (const RSPList& list : lists) {
        if (!list.empty && ImGui::CollapsingHeader(list.header)) {
            ImGui::Indent();
            showLines(list.lines(d));
            ImGui::Unindent();
        }
    }
    ImGui::NewLine();

    inspectPairs(workload, framebufferManager, textureCache, drawCallKey, createDrawCallKey);

    // EndChild must be called whatever BeginChild returned, which is why the function has no early
    // return between the two.
    ImGui::EndChild();
    // The selection steers the tree for a single pass. If the flag stayed raised, the forced open
    // states would be applied each frame and the user couldn't open or close a header.
    popupSelected = false;
}

// Draws the pairs, their projections and their calls as nested headers, and hands hovering and
// selection down from level to level. Each level pushes its index as an ID, because labels such as
// "Call #0" repeat under different parents.
void DebuggerInspector::inspectPairs(Workload& workload, FramebufferManager& framebufferManager,
                                     TextureCache& textureCache, DrawCallKey& drawCallKey, bool& createDrawCallKey) {
    const DrawData& d = workload.drawData;
    for (uint32_t i = 0; i < workload.fbPairCount; i++) {
        FramebufferPair& pair = workload.fbPairs[i];
        ImGui::PushID(int(i));
        const bool pairSelected = popupSelected && i == selectedCall.fbPairIndex;
        if (popupSelected) {
            // While a selection is pending, each pair header is forced: the chosen one open, the
            // others closed. The same is done for projections and calls, so just the path to the
            // selected call remains open.
            ImGui::SetNextItemOpen(pairSelected, ImGuiCond_Always);
        }
        const bool pairOpen = ImGui::CollapsingHeader(framebufferPairName(workload, i).c_str());
        // Read before anything else is drawn, as the next item would replace the header as the one
        // being asked about.
        const bool pairHovered = ImGui::IsItemHovered();
        if (!pairOpen) {
            // A closed pair never reaches the loop over its projections, so its calls are coloured
            // here. An open pair passes pairHovered down instead.
            if (pairHovered) {
                highlightPair(pair);
            }
            // Every path out of an iteration has to pop the ID it pushed, this early continue
            // included, or the ID stack would be unbalanced.
            ImGui::PopID();
            continue;
        }

        ImGui::Indent();
        showLines(debugger::pairLines(pair));
        ImGui::Unindent();
        ImGui::NewLine();

        const std::pair<const char*, const std::vector<FramebufferOperation>*> operationLists[] = {
            {"Framebuffer Operations(Start)", &pair.startOperations},
            {"Framebuffer Operations(End)", &pair.endOperations}};
        for (int l = 0; l < 2; l++) {
            ImGui::PushID(l);
            const std::vector<FramebufferOperation>& operations = *operationLists[l].second;
            if (!operations.empty() && ImGui::TreeNode(operationLists[l].first)) {
                for (size_t k = 0; k < operations.size(); k++) {
                    const std::string label = "Operation #" + std::to_string(k);
                    if (ImGui::TreeNode(label.c_str())) {
                        // Puts the operation's type on the same row as its node, which happens
                        // only while the node is open.
                        ImGui::SameLine();
                        ImGui::TextUnformatted(debugger::operationTypeName(operations[k]).c_str());
                        showLines(debugger::operationLines(operations[k]));
                        ImGui::TreePop();
                    }
                }
                ImGui::TreePop();
            }
            ImGui::PopID();
        }

        ImGui::Indent();
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            Projection& projection = pair.projections[p];
            ImGui::PushID(int(p));
            const bool projectionSelected = pairSelected && p == selectedCall.projectionIndex;
            if (popupSelected) {
                ImGui::SetNextItemOpen(projectionSelected, ImGuiCond_Always);
            }
            const bool projectionOpen = ImGui::CollapsingHeader(projectionName(workload, i, p).c_str());
            // Hovering the pair counts as hovering each of its projections, and through the test
            // further down each of their calls.
            const bool projectionHovered = pairHovered || ImGui::IsItemHovered();
            if (!projectionOpen) {
                if (projectionHovered) {
                    highlightProjection(projection);
                }
                ImGui::PopID();
                continue;
            }

            ImGui::Indent();
            const FixedRect& s = projection.scissorRect;
            ImGui::Text("Scissor: %d %d %d %d", s.ulx, s.uly, s.lrx, s.lry);
            ImGui::NewLine();
            // transformsIndex is used only for projections with a viewport; the others show the
            // scissor and go straight to their calls.
            if (projection.usesViewport()) {
                const uint32_t t = projection.transformsIndex;
                showLines(debugger::viewportLines(d, t));
                ImGui::TextUnformatted("Matrix group:");
                ImGui::Indent();
                ImGui::TextUnformatted(debugger::transformGroupLine(viewProjTransformGroup(d, t)).c_str());
                ImGui::Unindent();
                showMatrix("View (estimate):", d.viewTransforms, t);
                showMatrix("Projection (estimate):", d.projTransforms, t);
                showMatrix("Merged projection (RSP):", d.viewProjTransforms, t);
                ImGui::NewLine();
            }

            for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                ImGui::PushID(int(c));
                const bool callSelected = projectionSelected && c == selectedCall.callIndex;
                if (popupSelected) {
                    ImGui::SetNextItemOpen(callSelected, ImGuiCond_Always);
                }
                const bool callOpen = ImGui::CollapsingHeader(("Call #" + std::to_string(c)).c_str());
                if (popupSelected && callSelected) {
                    // Scrolls so that the header just drawn sits at the top of the window. It must
                    // follow the header directly, because the position is taken from the current
                    // cursor.
                    ImGui::SetScrollHereY(0.0f);
                }
                if (projectionHovered || ImGui::IsItemHovered()) {
                    // Replaces the colour updateFrame gave the call earlier in this frame; once
                    // the mouse leaves, the next updateFrame restores it.
                    projection.gameCalls[c].highlightColor = HoverHighlightColor;
                }
                if (callOpen) {
                    ImGui::Indent();
                    inspectCall(workload, i, p, c, framebufferManager, textureCache, drawCallKey, createDrawCallKey);
                    ImGui::Unindent();
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::PopID();
    }
}

// ---------------------------------------------------------------------------
// Replacements and dumps
// ---------------------------------------------------------------------------

namespace {

// Each name is used both to open a popup and to draw it, and ImGui pairs the two by that string,
// so they are kept as shared constants.
constexpr const char* ReplaceErrorPopup = "Replace error";
constexpr const char* ReplaceOutdatedPopup = "Replace outdated";
constexpr const char* ReplaceDirectoryOnlyPopup = "Replace directory only";

// A path inside the folder, relative to it; empty for one outside it.
std::filesystem::path pathInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path relative = std::filesystem::relative(file, folder, error);
    if (error || relative.empty() || *relative.begin() == "..") {
        return {};
    }
    return relative;
}

// Has to be called in every frame: it draws nothing until OpenPopup was called with the same name,
// and then keeps the dialog up until its button closes it.
void modalMessage(const char* name, const char* text, const char* closeLabel) {
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(text);
        if (ImGui::Button(closeLabel)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// Writes the bytes through a file of the chosen name; false when it cannot.
bool writeFile(const std::filesystem::path& path, const char* bytes, size_t size, std::ios::openmode mode) {
    std::ofstream file(path, mode | std::ios::out | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(bytes, std::streamsize(size));
    return bool(file);
}

} // namespace

// Tests the pack before it opens the dialog, so the user isn't asked for a file that couldn't be
// used. The cache is changed only on the way to Added; every other outcome leaves it as it was.
DebuggerInspector::ReplaceOutcome DebuggerInspector::replaceTexture(TextureCache& textureCache, uint64_t hash,
                                                                    ReplacementShift shift) {
    if (!textureCache.isSingleDirectoryLoaded()) {
        return ReplaceOutcome::DirectoryOnly;
    }
    // Hash versions up to 4 are refused, so 5 is the first that accepts a manual replacement.
    if (textureCache.getReplacementHashVersion() <= 4) {
        return ReplaceOutcome::Outdated;
    }
    const std::filesystem::path chosen = FileDialog::getOpenFilename({{"Image Files", "dds,png"}});
    if (chosen.empty()) {
        return ReplaceOutcome::Cancelled;
    }
    const std::vector<std::filesystem::path> folders = textureCache.getReplacementDirectoryPaths();
    // A file outside the pack's folder would be recorded under a path that
    // leaves the pack: refused like one no relative path reaches.
    const std::filesystem::path relative = folders.empty() ? std::filesystem::path() : pathInside(chosen, folders[0]);
    if (relative.empty()) {
        return ReplaceOutcome::Error;
    }
    textureCache.addReplacement(hash, relative.string(), shift);
    return ReplaceOutcome::Added;
}

// Draws the hash row, the popups and, when the hash already has a replacement, its settings. The
// texture's inspection and the sprite commands can differ in defaultShift, which is used only when
// a new replacement is added.
void DebuggerInspector::inspectReplacement(TextureCache& textureCache, uint64_t hash, ReplacementShift defaultShift) {
    const std::string h = debugger::hashText(hash);
    ImGui::Text("Hash: 0x%s", h.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Replace")) {
        // OpenPopup and the modalMessage calls below run at the same level of the ID stack, which
        // ImGui needs to match them; wrapping either in its own PushID would keep the popup from
        // appearing.
        switch (replaceTexture(textureCache, hash, defaultShift)) {
        case ReplaceOutcome::DirectoryOnly:
            ImGui::OpenPopup(ReplaceDirectoryOnlyPopup);
            break;
        case ReplaceOutcome::Outdated:
            ImGui::OpenPopup(ReplaceOutdatedPopup);
            break;
        case ReplaceOutcome::Error:
            ImGui::OpenPopup(ReplaceErrorPopup);
            break;
        case ReplaceOutcome::Added:
        case ReplaceOutcome::Cancelled:
            break;
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        ImGui::SetClipboardText(h.c_str());
    }

    // These stand outside the button's branch because the button is true only in the frame of the
    // click, while an open popup must be drawn in each frame.
    modalMessage(ReplaceErrorPopup, "The texture must be relative to the current texture pack's directory.",
                 "Close##replaceError");
    modalMessage(ReplaceOutdatedPopup,
                 "The texture database must be upgraded before being able to do manual replacements (use the "
                 "texture hasher tool).",
                 "Close##replaceOutdated");
    modalMessage(ReplaceDirectoryOnlyPopup,
                 "Textures can only be replaced when loading a texture pack as a single directory.",
                 "Close##replaceDirectoryOnly");

    ReplacementResolvedPath resolved;
    if (!textureCache.getResolvedReplacement(hash, resolved)) {
        return;
    }
    const bool editable = textureCache.isSingleDirectoryLoaded();
    // Disabled widgets report no change, so the two setters below are reached only for a pack
    // loaded as a single directory.
    ImGui::BeginDisabled(!editable);
    ImGui::Text("Replacement: %s", resolved.relativePath.c_str());
    int shift = int(resolved.requestedShift);
    // The items are separated by zero characters, and the chosen position is cast straight to the
    // enum. Their order must therefore follow the enum's values; Operation below works the same
    // way.
    if (ImGui::Combo("Shift", &shift, "None\0Half\0Auto\0")) {
        textureCache.setReplacementShift(hash, ReplacementShift(shift));
    }
    int operation = int(resolved.requestedOperation);
    if (ImGui::Combo("Operation", &operation, "Preload\0Stream\0Stall\0Auto\0")) {
        textureCache.setReplacementOperation(hash, ReplacementOperation(operation));
    }
    ImGui::EndDisabled();
    if (!editable) {
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    }
}

// Returns false alike for a hash the cache can't supply, a cancelled dialog and a failed write, so
// a caller can't tell these apart.
bool DebuggerInspector::dumpTMEM(TextureCache& textureCache, uint64_t hash, uint64_t sequenceNumber) {
    uint32_t slot = 0;
    if (!textureCache.useTexture(hash, sequenceNumber, slot)) {
        return false;
    }
    const Texture* texture = textureCache.getTexture(slot);
    if (texture == nullptr) {
        return false;
    }
    // Taken before the dialog, which keeps the thread for as long as it is
    // open.
    const std::vector<uint8_t> bytes = texture->bytesTMEM;
    const std::filesystem::path path = FileDialog::getSaveFilename({{"BIN Files", "bin"}});
    if (path.empty()) {
        return false;
    }
    return writeFile(path, reinterpret_cast<const char*>(bytes.data()), bytes.size(), std::ios::binary);
}

// Generates the text from the description for both stages and saves the one asked for. The source
// is complete before the dialog opens, so nothing is read from the description afterwards.
bool DebuggerInspector::dumpShader(const ShaderDescription& description, bool pixelShader) {
    const RasterShaderText text = generateShaderText(description, true);
    const std::filesystem::path path = FileDialog::getSaveFilename({{"HLSL", "hlsl"}});
    if (path.empty()) {
        return false;
    }
    const std::string& source = pixelShader ? text.pixelShaderText : text.vertexShaderText;
    // The empty mode adds no binary flag, so the shader source is written as text, unlike the TMEM
    // dump.
    return writeFile(path, source.data(), source.size(), std::ios::openmode());
}

} // namespace Veltra
