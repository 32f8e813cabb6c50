/*
 * Draws the ImGui editors for libraries of named presets (draw calls, materials, scenes and
 * lights) and edits the presets in place. A shared template supplies the row buttons, the delete
 * and name popups, and file load and save, while the editors add their own panels for the
 * selection. Lists and panels are linked by selectedPresetName rather than by pointers, so a panel
 * looks the name up again and draws nothing if it is gone. Row buttons leave requests in fields
 * such as pendingDeleteName and renameRequested, which inspectBottom carries out after the row
 * loop. The lights editor runs its own row loop and also draws and picks lights in the 3D view
 * through Im3d.
 */
#include "veltra/preset_editors.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "drimzel/log.hpp"
#include "veltra/draw_call.hpp"
#include "veltra/file_dialog.hpp"

namespace Veltra {

// An invalid name is reported ahead of a taken one, so at most one message shows. nullptr means
// there is nothing to report, and the name popup then prints no text.
const char* PresetNameCheck::message() const {
    if (!valid) {
        return nameInvalidMessage;
    }
    if (taken) {
        return nameTakenMessage;
    }
    return nullptr;
}

// Names longer than presetNameLimit bytes are cut there. The array has one byte more than the
// limit, so the terminator fits even after a cut. Bytes behind the terminator keep their old
// content.
void copyToNameBuffer(std::array<char, presetNameLimit + 1>& buffer, const std::string& name) {
    size_t length = std::min(name.size(), presetNameLimit);
    std::memcpy(buffer.data(), name.data(), length);
    buffer[length] = '\0';
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A checkbox (of the given ImGui id) on one bit of word, then the label on
// the same line, greyed while the bit is clear. True while the bit is set.
template <typename Word>
bool bitCheckbox(const char* id, const char* label, Word bit, Word& word, bool& changed) {
    // ImGui needs a bool to point at, so the bit is copied out and written back only on a click.
    // changed is set but never cleared here, which lets callers collect several widgets in one
    // flag.
    bool set = (word & bit) != 0;
    if (ImGui::Checkbox(id, &set)) {
        word = set ? (word | bit) : (word & ~bit);
        changed = true;
    }
    ImGui::SameLine();
    if (set) {
        ImGui::Text("%s", label);
    } else {
        ImGui::TextDisabled("%s", label);
    }
    return set;
}

// Counts the trailing number of name up by one; true when an all-nines
// name wrapped to all zeros.
bool incrementTrailingNumber(std::string& name) {
    // name must not be empty, or size() - 1 would wrap around. The scan runs from the last
    // character to the left, carrying past nines: "point_09" becomes "point_10".
    size_t i = name.size() - 1;
    while (true) {
        if (name[i] == '9') {
            name[i] = '0';
            // With no character left to carry into, the number cannot grow: "99" ends as "00" and
            // the caller is told it wrapped.
            if (i == 0) {
                return true;
            }
            i--;
        } else if (isDigit(name[i])) {
            name[i]++;
            return false;
        } else {
            // The carry ran into a non-digit, so the number gains a digit right after it. "a99"
            // has become "a00" by now, and inserting at index 1 gives "a100".
            name.insert(name.begin() + static_cast<std::ptrdiff_t>(i) + 1, '1');
            return false;
        }
    }
}

} // namespace

// Finds a free name in two stages. A base that ends in a digit is counted up until a name is free
// or the number wraps; otherwise, or if the wrapped name is taken too, a numbered suffix is added
// to the unchanged base. Thus "lamp" gives "lamp_000", and "99" gives "99_000" when "00" is taken
// after the wrap.
std::string makeUniqueLightName(const PresetLights& preset, const std::string& base) {
    auto taken = [&](const std::string& name) { return preset.lights.count(name) != 0; };
    if (!base.empty() && isDigit(base.back())) {
        std::string name = base;
        // The number is raised before the first test, so base "point_00" in an empty preset yields
        // "point_01". Stopping on the wrap keeps an all-digit name from cycling forever.
        while (!incrementTrailingNumber(name) && taken(name)) {}
        if (!taken(name)) {
            return name;
        }
    }
    for (uint64_t n = 0;; n++) {
        char digits[32];
        // %03llu pads to three digits but does not cut longer numbers, so "_999" is followed by
        // "_1000". The longest 64-bit value needs 20 digits, which fits the buffer with the
        // underscore and terminator.
        std::snprintf(digits, sizeof(digits), "_%03llu", static_cast<unsigned long long>(n));
        std::string candidate = base + digits;
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

// Returns nullptr on success and otherwise the message to show, leaving the preset unchanged. A
// from that is not in the preset also returns nullptr with nothing changed, so callers check first
// that the light exists.
const char* renameLight(PresetLights& preset, const std::string& from, const std::string& to) {
    // Must come before the lookup below, because an unchanged name would find the light itself and
    // be reported as taken.
    if (to == from) {
        return nullptr;
    }
    if (preset.lights.count(to) != 0) {
        return nameTakenMessage;
    }
    if (to.empty()) {
        return nameInvalidMessage;
    }
    // Extracting the node allows its key to be changed and moves the light to its new name without
    // copying it.
    auto node = preset.lights.extract(from);
    if (!node.empty()) {
        node.key() = to;
        preset.lights.insert(std::move(node));
    }
    return nullptr;
}

// Builds an enabled light 150 units from the view origin, against m_viewDirection. Both spot
// cosines start at 1, the value for which inspectSelection draws no spot direction or cone. The
// light is only returned; the caller picks the name and inserts it.
PresetLights::Light makeNewLight(const Im3d::AppData& appData) {
    PresetLights::Light light;
    Im3d::Vec3 position = appData.m_viewOrigin - appData.m_viewDirection * 150.0f;
    interop::PointLight& d = light.description;
    d.position = {position.x, position.y, position.z};
    d.direction = {0.0f, -1.0f, 0.0f};
    d.diffuseColor = {1.0f, 1.0f, 1.0f};
    d.attenuationRadius = 500.0f;
    d.pointRadius = 15.0f;
    d.spotFalloffCosine = 1.0f;
    d.spotMaxCosine = 1.0f;
    d.specularColor = {0.5f, 0.5f, 0.5f};
    d.shadowOffset = 5.0f;
    d.attenuationExponent = 1.0f;
    d.flickerIntensity = 0.0f;
    d.groupBits = 1;
    light.enabled = true;
    return light;
}

// Tests the cursor ray against a sphere whose radius is 1% of the viewport height, converted to
// world units at the light's position. On a 1080 pixel high viewport that is 10.8 pixels, near or
// far. inspectLibrary draws its marker with the same formula, so change both together or clicks
// will miss what is shown.
bool lightSphereHit(const Im3d::Context& context, const interop::float3& position) {
    const Im3d::AppData& app = context.getAppData();
    Im3d::Vec3 centre{position.x, position.y, position.z};
    float radius = context.pixelsToWorldSize(centre, app.m_viewportSize.y * 0.01f);
    return Im3d::Intersects(Im3d::Ray{app.m_cursorRayOrigin, app.m_cursorRayDirection}, Im3d::Sphere{centre, radius});
}

void clampSpotFalloff(interop::PointLight& light) {
    light.spotFalloffCosine = std::min(light.spotFalloffCosine, light.spotMaxCosine);
}

// Lists the other presets whose draw call key matches that of name, in library order. Only the
// first drawCallKeyBytes bytes of the key are compared, so presets that differ in mask, material
// or enabled state still count as duplicates. An unknown name gives an empty list.
std::vector<std::string> findDuplicateCalls(const PresetDrawCallLibrary& library, const std::string& name) {
    std::vector<std::string> names;
    auto self = library.presets.find(name);
    if (self == library.presets.end()) {
        return names;
    }
    for (const auto& [other, preset] : library.presets) {
        if (other != name && std::memcmp(&preset.key, &self->second.key, drawCallKeyBytes) == 0) {
            names.push_back(other);
        }
    }
    return names;
}

// ---------------------------------------------------------------------------
// The common editor
// ---------------------------------------------------------------------------

template <typename T, typename L>
bool PresetLibraryInspector<T, L>::inspectPresetEnd(L& library, typename decltype(L::presets)::iterator it) {
    (void)library;
    // Adds the Rename and Delete buttons to a row the caller has already drawn, and needs the
    // caller's per-row ImGui id so that equal labels do not collide. It never alters the library:
    // the caller is iterating over it, so both actions are stored for inspectBottom. True means
    // that a request was stored.
    bool result = false;
    ImGui::SameLine(ImGui::GetWindowWidth() - 130.0f);
    if (ImGui::Button("Rename##preset")) {
        // The name popup belongs to inspectBottom. ImGui ties a popup to the id stack where it is
        // opened, so opening it from inside this row would not match; a flag is left instead.
        renameRequested = true;
        selectedPresetName = it->first;
        copyToNameBuffer(nameBuffer, it->first);
        result = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete##preset")) {
        ImGui::OpenPopup(deletePresetPopupId.data());
    }
    // Opened and drawn under the same row id, so the popup is separate for each row and it->first
    // is the preset whose Delete was pressed.
    if (ImGui::BeginPopupModal(deletePresetPopupId.data())) {
        ImGui::Text("Are you sure you want to delete this preset?");
        if (ImGui::Button("OK##deletePopup")) {
            ImGui::CloseCurrentPopup();
            // Erasing here would invalidate the iterator the caller's loop still holds.
            pendingDeleteName = it->first;
            result = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel##deletePopup")) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return result;
}

// Call this at the same ImGui id level as inspectBottom, whose popup it opens. Clearing
// selectedPresetName matters as much as clearing the text: the popup passes that name on as the
// preset being named, and a rename leaves the row's name there.
template <typename T, typename L>
void PresetLibraryInspector<T, L>::openNamePromptForNew() {
    ImGui::OpenPopup(newPresetPopupId.data());
    selectedPresetName.clear();
    nameBuffer.fill('\0');
}

// Draws the button line and the name popup, and carries out what the rows requested. Run it after
// the row loop, when no iterator into the library is held. True means a delete, a load or save
// with a chosen path, or an accepted name; a save counts although it leaves the presets alone.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::inspectBottom(L& library, const T& templ) {
    bool result = false;
    // An empty string means no delete is pending. Clearing it afterwards makes the request run
    // once.
    if (!pendingDeleteName.empty()) {
        removePreset(library, selectedPresetName, pendingDeleteName);
        pendingDeleteName.clear();
        result = true;
    }

    ImGui::NewLine();
    bool newPressed = ImGui::Button("New preset");
    ImGui::SameLine();
    bool loadPressed = ImGui::Button("Load library");
    ImGui::SameLine();
    bool savePressed = ImGui::Button("Save library");
    // The buttons are acted on after all three are drawn, so the line is complete before a file
    // dialog opens.
    if (newPressed) {
        openNamePromptForNew();
    }
    // Renaming shares the popup with "New preset"; the row has already filled selectedPresetName
    // and nameBuffer.
    if (renameRequested) {
        ImGui::OpenPopup(newPresetPopupId.data());
        renameRequested = false;
    }

    if (loadPressed) {
        result |= loadLibrary(library);
    }
    if (savePressed) {
        result |= saveLibrary(library);
    }

    if (ImGui::BeginPopupModal(newPresetPopupId.data(), nullptr)) {
        ImGui::InputText("##newPresetName", nameBuffer.data(), nameBuffer.size());
        std::string text(nameBuffer.data());
        // The check is repeated on every frame the popup is open, so the OK button and the message
        // follow the typing.
        PresetNameCheck check = checkPresetName(library, selectedPresetName, text);
        ImGui::BeginDisabled(!check.okEnabled());
        if (ImGui::Button("OK")) {
            if (applyPresetName(library, selectedPresetName, text, templ)) {
                result = true;
            }
            // Closes even if applyPresetName refused the name; in that case result is not set by
            // it.
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) {
            ImGui::CloseCurrentPopup();
        }
        if (const char* message = check.message()) {
            ImGui::Text("%s", message);
        }
        ImGui::EndPopup();
    }
    return result;
}

namespace {

const std::vector<FileFilter>& libraryFilters() {
    static const std::vector<FileFilter> filters{{"JSON", "json"}};
    return filters;
}

// The editors are the layer that talks to the user: a failed load or save
// is logged with its reason.
void logLibraryFailure(const drimzel::Status& status) {
    if (!status.ok()) {
        drimzel::log::error(drimzel::log::render, "%s", status.error().message.c_str());
    }
}

} // namespace

// Replaces the library with the content of a chosen file. Cancelling the dialog returns false and
// leaves the presets alone, which is why they are cleared only after the path check. Once cleared,
// the result is true even if loading fails, because the library has changed either way.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::loadLibrary(L& library) {
    libraryPath = FileDialog::getOpenFilename(libraryFilters());
    if (libraryPath.empty()) {
        return false;
    }
    library.presets.clear();
    // A failed load keeps what it read before failing.
    logLibraryFailure(library.load(libraryPath));
    return true;
}

// False means the dialog was cancelled. True means a path was chosen, not that the file was
// written: a failed save is only logged.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::saveLibrary(const L& library) {
    libraryPath = FileDialog::getSaveFilename(libraryFilters());
    if (libraryPath.empty()) {
        return false;
    }
    logLibraryFailure(library.save(libraryPath));
    return true;
}

// Draws one row per preset inside a scrolling child window and returns true if an enabled box was
// toggled or a row button stored a request. scrollToSelected may be null; otherwise it is a
// one-time request, reset once the selected row has been scrolled to.
template <typename T, typename L>
bool PresetLibraryInspector<T, L>::inspectRows(L& library, const char* childId, bool* scrollToSelected) {
    bool changed = false;
    // The 64 pixels kept free at the bottom hold the button line of inspectBottom, which therefore
    // stays visible while the rows scroll.
    ImGui::BeginChild(childId, ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 64.0f), false);
    for (auto it = library.presets.begin(); it != library.presets.end(); ++it) {
        // The preset name goes on the id stack because "##enabled" and the button labels are the
        // same in each row.
        ImGui::PushID(it->first.c_str());
        changed |= ImGui::Checkbox("##enabled", &it->second.enabled);
        ImGui::SameLine();
        // The selectable spans the row, so overlap must be allowed for the Rename and Delete
        // buttons on top of it to receive clicks.
        if (ImGui::Selectable(it->first.c_str(), it->first == selectedPresetName,
                              ImGuiSelectableFlags_AllowItemOverlap)) {
            selectedPresetName = it->first;
        }
        if (scrollToSelected != nullptr && *scrollToSelected && it->first == selectedPresetName) {
            ImGui::SetScrollHereY(0.0f);
            *scrollToSelected = false;
        }
        changed |= inspectPresetEnd(library, it);
        ImGui::PopID();
    }
    ImGui::EndChild();
    return changed;
}

// The template's members are defined in this source file, so other translation units can link only
// against the types instantiated here. A new kind of preset library needs its own line.
template class PresetLibraryInspector<PresetDrawCall, PresetDrawCallLibrary>;
template class PresetLibraryInspector<PresetLights, PresetLightsLibrary>;
template class PresetLibraryInspector<PresetMaterial, PresetMaterialLibrary>;
template class PresetLibraryInspector<PresetScene, PresetSceneLibrary>;

// ---------------------------------------------------------------------------
// Draw-call editor
// ---------------------------------------------------------------------------

namespace {

// The enumerator is a bit index, so value 3 gives 8. The 64-bit one is needed because shifting a
// plain int by 32 or more is undefined; enumerators must stay below 64.
constexpr uint64_t attributeBit(DrawAttribute attribute) { return uint64_t(1) << static_cast<uint32_t>(attribute); }

constexpr uint64_t combineBit = attributeBit(DrawAttribute::Combine);
constexpr uint64_t textureBit = attributeBit(DrawAttribute::Texture);
constexpr uint64_t otherModeBit = attributeBit(DrawAttribute::OtherMode);
constexpr uint64_t geometryModeBit = attributeBit(DrawAttribute::GeometryMode);

bool dragU32(const char* label, uint32_t* value) { return ImGui::DragScalar(label, ImGuiDataType_U32, value, 1.0f); }

// A checkbox on one bit of the mask's attribute word and the group's label,
// greyed while the bit is clear. True while the bit is set.
bool maskGroup(const char* label, uint64_t bit, uint64_t& attribute, bool& changed) {
    // The checkbox id is the same for all groups, so the caller has to push an id of its own
    // around each call.
    return bitCheckbox("##Checkbox", label, bit, attribute, changed);
}

// The "Clear" item and every name of the library; true when a choice was
// made.
template <typename P>
bool presetNameCombo(const char* label, std::string& name, const PresetLibrary<P>& library) {
    // An empty name stands for no preset, which is what "Clear" sets. Otherwise the choice is
    // stored as a name, not as a reference into the library.
    bool changed = false;
    if (ImGui::BeginCombo(label, name.c_str())) {
        if (ImGui::Selectable("Clear")) {
            name.clear();
            changed = true;
        }
        for (const auto& [other, preset] : library.presets) {
            (void)preset;
            bool selected = !name.empty() && other == name;
            if (ImGui::Selectable(other.c_str(), selected)) {
                name = other;
                changed = true;
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

} // namespace

// Presets made from the template start out enabled.
PresetDrawCallLibraryInspector::PresetDrawCallLibraryInspector() { newPresetTemplate.enabled = true; }

// Stores the key and leaves a request that the next inspectLibrary turns into the name popup, so
// it can be called outside the editor window. An existing window is also expanded and focused;
// before its first appearance the lookup finds nothing and just the request remains.
void PresetDrawCallLibraryInspector::promptForNew(const DrawCallKey& key) {
    newPresetTemplate.key = key;
    newPresetTemplate.mask = DrawCallMask::defaultAll();
    promptNewRequested = true;
    // Without a current context (no overlay) there is no window to raise.
    if (ImGui::GetCurrentContext() != nullptr && ImGui::FindWindowByName(windowName.data()) != nullptr) {
        ImGui::SetWindowCollapsed(windowName.data(), false);
        ImGui::SetWindowFocus(windowName.data());
    }
}

// Runs rows, prompt and bottom in that order, so a prompt requested by promptForNew is opened at
// the id level of inspectBottom and drawn in the same frame.
void PresetDrawCallLibraryInspector::inspectLibrary(PresetDrawCallLibrary& library) {
    bool changed = inspectRows(library, "##drawCallPresets", &scrollToSelected);
    if (promptNewRequested) {
        openNamePromptForNew();
        promptNewRequested = false;
    }
    bool bottom = inspectBottom(library, newPresetTemplate);
    // The reset has to wait until inspectBottom has used the template to create the preset. Row
    // changes alone do not trigger it, so a key waiting for its name is kept.
    if (bottom) {
        resetTemplateKey();
    }
    if (bottom || changed) {
        library.clearCache();
    }
}

// Edits the selected draw call preset directly in the library. Each group shows its values only
// while its mask bit is set, and clearing the bit leaves the key values as they were, so ticking
// it again brings them back. Any edit clears the library's cache at the end.
void PresetDrawCallLibraryInspector::inspectSelection(PresetDrawCallLibrary& library,
                                                      const PresetMaterialLibrary& materialLibrary) {
    auto it = library.presets.find(selectedPresetName);
    if (it == library.presets.end()) {
        return;
    }
    PresetDrawCall& preset = it->second;
    bool changed = false;
    // With the preset name in the id, widgets of different presets are distinct to ImGui, so a
    // drag in progress does not carry over when the selection changes.
    ImGui::PushID(it->first.c_str());

    ImGui::PushID("Texture hashes");
    if (maskGroup("Texture hashes", textureBit, preset.mask.attribute, changed)) {
        ImGui::Indent();
        for (int i = 0; i < 2; i++) {
            ImGui::PushID(i);
            changed |= ImGui::DragScalar("Hash", ImGuiDataType_U64, &preset.key.tmemHashes[i], 1.0f);
            ImGui::PopID();
        }
        ImGui::Unindent();
    }
    ImGui::PopID();

    ImGui::PushID("Combine");
    if (maskGroup("Combine", combineBit, preset.mask.attribute, changed)) {
        ImGui::SameLine();
        changed |= dragU32("##colorCombinerL", &preset.key.combineL);
        ImGui::SameLine();
        changed |= dragU32("##colorCombinerH", &preset.key.combineH);
    }
    ImGui::PopID();

    ImGui::PushID("Other mode");
    if (maskGroup("Other mode", otherModeBit, preset.mask.attribute, changed)) {
        changed |= dragU32("##otherModeL", &preset.key.otherModeL);
        changed |= dragU32("##otherModeH", &preset.key.otherModeH);
    }
    ImGui::PopID();

    ImGui::PushID("Geometry mode");
    if (maskGroup("Geometry mode", geometryModeBit, preset.mask.attribute, changed)) {
        changed |= dragU32("##geometryMode", &preset.key.geometryMode);
    }
    ImGui::PopID();

    changed |= presetNameCombo("Material preset", preset.materialPresetName, materialLibrary);

    // Computed after the widgets above, so the list already reflects a key edited in this frame.
    std::vector<std::string> duplicates = findDuplicateCalls(library, it->first);
    if (!duplicates.empty()) {
        ImGui::NewLine();
        ImGui::Text("Duplicate calls:");
        ImGui::Indent();
        for (const std::string& name : duplicates) {
            if (ImGui::Selectable(name.c_str())) {
                // Only the selection moves; it and preset still refer to the old entry for the
                // rest of this call. The next inspectRows scrolls to the new row.
                selectedPresetName = name;
                scrollToSelected = true;
                break;
            }
        }
        ImGui::Unindent();
    }

    ImGui::PopID();
    if (changed) {
        library.clearCache();
    }
}

// ---------------------------------------------------------------------------
// Material editor
// ---------------------------------------------------------------------------

namespace {

// The checkbox of a gated row and its label; unticking keeps the value.
bool gate(const char* label, uint32_t bit, uint32_t& enabledAttributes, bool& changed) {
    // All gates use the same checkbox id, so callers push the row label first. SameLine is issued
    // only for a set bit, because a clear one has no value widget to its right.
    const bool set = bitCheckbox("", label, bit, enabledAttributes, changed);
    if (set) {
        ImGui::SameLine();
    }
    return set;
}

// One material row: a checkbox for the bit in mask and, while it is set, a drag field. Returns
// true for a change to either. The pushed label keeps the shared "##value" id apart between rows.
bool editAttributeFloat(const char* label, uint32_t bit, float* value, uint32_t& mask, float speed, float min,
                        float max) {
    bool changed = false;
    ImGui::PushID(label);
    if (gate(label, bit, mask, changed)) {
        changed |= ImGui::DragFloat("##value", value, speed, min, max, "%.3f");
    }
    ImGui::PopID();
    return changed;
}

// Three-component form of the row above, with one range for all components. It passes the address
// of x, so x, y and z must lie next to each other in memory as floats.
bool editAttributeFloat3(const char* label, uint32_t bit, interop::float3* value, uint32_t& mask, float speed,
                         float min, float max) {
    bool changed = false;
    ImGui::PushID(label);
    if (gate(label, bit, mask, changed)) {
        changed |= ImGui::DragFloat3("##value", &value->x, speed, min, max, "%.3f");
    }
    ImGui::PopID();
    return changed;
}

} // namespace

// New presets start from a default PresetMaterial. The results of both calls are dropped, so
// toggles, renames and deletes are not reported to the caller here.
void PresetMaterialLibraryInspector::inspectLibrary(PresetMaterialLibrary& library) {
    inspectRows(library, "##materialPresets", nullptr);
    inspectBottom(library, PresetMaterial());
}

// Edits the selected material in place and returns true if anything changed in this frame,
// including a mask bit; false also covers a selection that no longer exists.
bool PresetMaterialLibraryInspector::inspectSelection(PresetMaterialLibrary& library,
                                                      const PresetLightsLibrary& lightsLibrary) {
    auto it = library.presets.find(selectedPresetName);
    if (it == library.presets.end()) {
        return false;
    }
    PresetMaterial& preset = it->second;
    interop::ExtraParams& d = preset.description;
    // A reference into the description, so ticking a row writes straight to the preset.
    uint32_t& mask = d.enabledAttributes;
    bool changed = false;
    ImGui::PushID(it->first.c_str());

    // Each row owns one bit, and these literals must agree with the code that reads
    // enabledAttributes. Ticking roughness (0x10) and specular color (0x80) on an empty mask gives
    // 0x90. A toggle touches just its own bit, so bits without a row, such as 0x1000, stay as they
    // were. The order on screen is not the bit order: the decal bias uses 0x40000.
    changed |= editAttributeFloat("Ignore normal factor", 0x1, &d.ignoreNormalFactor, mask, 1.0f, 0.0f, 1.0f);
    changed |= editAttributeFloat("UV detail scale", 0x2, &d.uvDetailScale, mask, 0.01f, -50.0f, 50.0f);
    changed |= editAttributeFloat("Reflection factor", 0x4, &d.reflectionFactor, mask, 0.01f, 0.0f, 1.0f);
    changed |=
        editAttributeFloat("Reflection fresnel factor", 0x8, &d.reflectionFresnelFactor, mask, 0.01f, 0.0f, 1.0f);
    changed |= editAttributeFloat("Roughness factor", 0x10, &d.roughnessFactor, mask, 0.001f, 0.0f, 1.0f);
    changed |= editAttributeFloat("Refraction factor", 0x20, &d.refractionFactor, mask, 0.01f, 0.0f, 2.0f);
    changed |= editAttributeFloat("Shadow catcher factor", 0x40, &d.shadowCatcherFactor, mask, 0.01f, 0.0f, 1.0f);
    changed |= editAttributeFloat3("Specular color", 0x80, &d.specularColor, mask, 0.01f, 0.0f, 100.0f);
    changed |= editAttributeFloat("Specular exponent", 0x100, &d.specularExponent, mask, 0.1f, 0.0f, 1000.0f);
    changed |= editAttributeFloat("Solid alpha multiplier", 0x200, &d.solidAlphaMultiplier, mask, 0.01f, 0.0f, 10.0f);
    changed |= editAttributeFloat("Shadow alpha multiplier", 0x400, &d.shadowAlphaMultiplier, mask, 0.01f, 0.0f, 10.0f);
    changed |= editAttributeFloat("Depth order bias", 0x800, &d.depthOrderBias, mask, 0.01f, -10000.0f, 10000.0f);
    changed |= editAttributeFloat("Depth decal bias", 0x40000, &d.depthDecalBias, mask, 0.01f, 0.0f, 1000.0f);
    changed |= editAttributeFloat("Shadow ray bias", 0x2000, &d.shadowRayBias, mask, 1.0f, 0.0f, 1000.0f);
    changed |= editAttributeFloat3("Self light", 0x4000, &d.selfLight, mask, 0.01f, 0.0f, 10.0f);
    // Four components have no helper, so the push, gate and pop sequence is written out here.
    ImGui::PushID("Diffuse color mix");
    if (gate("Diffuse color mix", 0x10000, mask, changed)) {
        changed |= ImGui::DragFloat4("##value", &d.diffuseColorMix.x, 0.01f, 0.0f, 1.0f, "%.3f");
    }
    ImGui::PopID();
    ImGui::PushID("Light group mask bits");
    if (gate("Light group mask bits", 0x8000, mask, changed)) {
        // Null steps leave out the plus and minus buttons, which are of little use on a bit mask.
        changed |= ImGui::InputScalar("##value", ImGuiDataType_U32, &d.lightGroupMaskBits, nullptr, nullptr);
    }
    ImGui::PopID();

    ImGui::NewLine();
    changed |= presetNameCombo("Light preset", preset.lightPresetName, lightsLibrary);
    // These factors are shown only while a light preset is named; clearing the name hides them but
    // keeps their values.
    if (!preset.lightPresetName.empty()) {
        // One table entry per factor, pointing into the preset. The table is rebuilt on each call,
        // so the pointers do not outlive the lookup above. The minimum is 0 for all rows, and
        // FLT_MAX leaves the scale without a practical upper limit.
        struct Row {
            const char* text;
            const char* id;
            float* value;
            float speed;
            float max;
        };
        const Row rows[] = {
            {"Light scale", "##lightScale", &preset.lightScale, 0.5f, FLT_MAX},
            {"Light prim color tint", "##lightPrimColorTint", &preset.lightPrimColorTint, 0.01f, 1.0f},
            {"Light prim alpha attenuation", "##lightPrimAlphaAttenuation", &preset.lightPrimAlphaAttenuation, 0.01f,
             1.0f},
            {"Light env color tint", "##lightEnvColorTint", &preset.lightEnvColorTint, 0.01f, 1.0f},
            {"Light env alpha attenuation", "##lightEnvAlphaAttenuation", &preset.lightEnvAlphaAttenuation, 0.01f,
             1.0f},
        };
        for (const Row& row : rows) {
            ImGui::Text("%s", row.text);
            ImGui::SameLine();
            changed |= ImGui::DragFloat(row.id, row.value, row.speed, 0.0f, row.max, "%.3f");
        }
    }
    ImGui::Text("Interpolation");
    ImGui::SameLine();
    changed |= ImGui::Checkbox("##enabled", &preset.interpolationEnabled);

    ImGui::PopID();
    return changed;
}

// ---------------------------------------------------------------------------
// Scene editor
// ---------------------------------------------------------------------------

bool PresetSceneLibraryInspector::inspectLibrary(PresetSceneLibrary& library) {
    // The returned value comes from inspectBottom alone; toggling a preset in the rows is not part
    // of it.
    inspectRows(library, "##scenePresets", nullptr);
    return inspectBottom(library, PresetScene());
}

// Edits the selected scene in place and reports nothing back. If the selected name is not in the
// library, no widget is drawn.
void PresetSceneLibraryInspector::inspectSelection(PresetSceneLibrary& library) {
    auto it = library.presets.find(selectedPresetName);
    if (it == library.presets.end()) {
        return;
    }
    PresetScene& s = it->second;
    ImGui::PushID(it->first.c_str());
    ImGui::Checkbox("Estimate Ambient", &s.estimateAmbientLight);
    // Estimated ambient light is steered by an intensity, fixed ambient light by two colors. The
    // hidden values are kept, so switching back and forth loses nothing.
    if (s.estimateAmbientLight) {
        ImGui::DragFloat("Ambient Intensity", &s.ambientLightIntensity, 0.01f, 0.0f, FLT_MAX, "%.3f");
    } else {
        ImGui::DragFloat3("Ambient Base Color", &s.ambientBaseColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
        ImGui::DragFloat3("Ambient No GI Color", &s.ambientNoGIColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
    }
    ImGui::DragFloat3("Eye Light Diffuse Color", &s.eyeLightDiffuseColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat3("Eye Light Specular Color", &s.eyeLightSpecularColor.x, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("GI Diffuse Strength", &s.giDiffuseStrength, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("GI Background Strength", &s.giBackgroundStrength, 0.01f, 0.0f, 100.0f, "%.3f");
    ImGui::DragFloat("Exposure", &s.tonemapExposure, 0.01f, 0.0f, 20.0f, "%.3f");
    ImGui::DragFloat("White Point", &s.tonemapWhite, 0.01f, 0.0f, 10.0f, "%.3f");
    ImGui::DragFloat("Black Level", &s.tonemapBlack, 0.01f, 0.0f, 10.0f, "%.3f");
    ImGui::DragFloat("Eye Adaption Minimum", &s.minLuminance, 0.01f, -20.0f, 20.0f, "%.3f");
    ImGui::DragFloat("Eye Adaption Range", &s.luminanceRange, 0.01f, -20.0f, 20.0f, "%.3f");
    ImGui::DragFloat("Eye Adaption Update Time", &s.lumaUpdateTime, 0.01f, 0.0f, 4.0f, "%.3f");
    ImGui::PopID();
}

// ---------------------------------------------------------------------------
// Lights editor
// ---------------------------------------------------------------------------

namespace {

Im3d::Vec3 vec(const interop::float3& v) { return {v.x, v.y, v.z}; }

// Scales a color to length 1 so that bright lights can be drawn in their hue: (3, 4, 0) becomes
// (0.6, 0.8, 0). Black is returned as it is, since dividing by its zero length would give NaN.
Im3d::Color unitColor(const interop::float3& c) {
    float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    if (length == 0.0f) {
        return Im3d::Color(0.0f, 0.0f, 0.0f, 1.0f);
    }
    return Im3d::Color(c.x / length, c.y / length, c.z / length, 1.0f);
}

} // namespace

// Lists the presets with their lights nested below, and draws a marker sphere in the 3D view for
// each light of an expanded preset. Lights of a collapsed preset are neither drawn nor pickable.
// Selection needs two names here, selectedPresetName and selectedLightName.
void PresetLightsLibraryInspector::inspectLibrary(PresetLightsLibrary& library) {
    // The markers are translucent, so Im3d has to sort them by depth to blend them properly. The
    // matching pop is at the end of the method; an early return would leave the stack unbalanced.
    Im3d::PushEnableSorting(true);
    ImGui::BeginChild("##lightPresets", ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 64.0f), false);
    for (auto it = library.presets.begin(); it != library.presets.end(); ++it) {
        PresetLights& preset = it->second;
        ImGui::PushID(it->first.c_str());
        ImGui::Checkbox("##enabled", &preset.enabled);
        ImGui::SameLine();
        bool open = ImGui::CollapsingHeader(it->first.c_str(), ImGuiTreeNodeFlags_AllowItemOverlap);
        (void)inspectPresetEnd(library, it);
        if (open) {
            ImGui::Indent();
            const Im3d::AppData& app = Im3d::GetAppData();
            for (auto& [lightName, light] : preset.lights) {
                Im3d::Vec3 centre = vec(light.description.position);
                float radius = Im3d::GetContext().pixelsToWorldSize(centre, app.m_viewportSize.y * 0.01f);
                Im3d::PushColor(unitColor(light.description.diffuseColor));
                // A marker under the cursor turns opaque and can be clicked. If several overlap,
                // the last one in the loop ends up selected, whatever its distance.
                if (lightSphereHit(Im3d::GetContext(), light.description.position)) {
                    Im3d::SetAlpha(1.0f);
                    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                        selectedPresetName = it->first;
                        selectedLightName = lightName;
                        // Tells inspectSelection to leave out the gizmo once, so the click that
                        // picked the light does not also grab it.
                        lightPickedByCursor = true;
                    }
                } else {
                    Im3d::SetAlpha(0.5f);
                }
                Im3d::DrawSphereFilled(centre, radius, -1);
                // SetAlpha overwrites the current alpha instead of pushing one, and PopColor does
                // not restore it, so it is reset by hand.
                Im3d::SetAlpha(1.0f);
                Im3d::PopColor();

                ImGui::PushID(lightName.c_str());
                ImGui::Checkbox("##enabled", &light.enabled);
                ImGui::SameLine();
                // Both names are compared because different presets may hold lights of the same
                // name.
                bool selected = selectedPresetName == it->first && selectedLightName == lightName;
                if (ImGui::Selectable(lightName.c_str(), selected)) {
                    selectedPresetName = it->first;
                    selectedLightName = lightName;
                }
                ImGui::PopID();
            }
            if (ImGui::Button("New##light")) {
                std::string name = makeUniqueLightName(preset, "point_00");
                preset.lights.insert_or_assign(name, makeNewLight(Im3d::GetAppData()));
                selectedPresetName = it->first;
                selectedLightName = name;
            }
            // Looked up after the New button, so a light just created is already the one that
            // Duplicate and Delete refer to.
            auto selectedLight = preset.lights.find(selectedLightName);
            // The preset must match too, or a light of the same name in another preset would
            // enable these buttons. The iterator is dereferenced only when this is true.
            bool haveSelected = selectedPresetName == it->first && selectedLight != preset.lights.end();
            ImGui::BeginDisabled(!haveSelected);
            ImGui::SameLine();
            if (ImGui::Button("Duplicate##light") && haveSelected) {
                // Duplicating "point_03" gives "point_04", or the next free number after it.
                std::string name = makeUniqueLightName(preset, selectedLightName);
                PresetLights::Light copy = selectedLight->second;
                preset.lights.insert_or_assign(name, copy);
                selectedLightName = name;
            }
            ImGui::SameLine();
            if (ImGui::Button("Delete##light") && haveSelected) {
                preset.lights.erase(selectedLightName);
                // With both names empty, inspectSelection returns at once instead of looking for
                // the erased light.
                selectedLightName.clear();
                selectedPresetName.clear();
            }
            ImGui::EndDisabled();
            ImGui::Unindent();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // New light presets are enabled.
    PresetLights templ;
    templ.enabled = true;
    (void)inspectBottom(library, templ);
    Im3d::PopEnableSorting();
}

// Edits the selected light and draws its gizmo, spot cones and radius spheres in the 3D view. It
// returns early unless both the preset and the light still exist, which the lookups further down
// rely on.
void PresetLightsLibraryInspector::inspectSelection(PresetLightsLibrary& library) {
    if (selectedPresetName.empty() || selectedLightName.empty()) {
        return;
    }
    auto presetIt = library.presets.find(selectedPresetName);
    if (presetIt == library.presets.end()) {
        return;
    }
    PresetLights& preset = presetIt->second;
    if (preset.lights.count(selectedLightName) == 0) {
        return;
    }
    // Built before a possible rename, and pushed only after the name field. The field's id
    // therefore does not depend on the light's name; otherwise each accepted keystroke would
    // change the id and the field would lose focus.
    const std::string scope = selectedPresetName + "_" + selectedLightName;

    std::array<char, presetNameLimit + 1> buffer{};
    copyToNameBuffer(buffer, selectedLightName);
    // The typed text is compared with what was shown, not with the full name. A name over the
    // length limit is cut in the buffer, and comparing it with the original would rename the light
    // without any typing.
    const std::string shown(buffer.data());
    ImGui::InputText("Name", buffer.data(), buffer.size());
    std::string typed(buffer.data());
    if (typed != shown) {
        // The rename is tried as the text changes, without a confirm step. If the text is empty or
        // already taken, the message is shown and the light keeps its last accepted name.
        if (const char* message = renameLight(preset, selectedLightName, typed)) {
            ImGui::Text("%s", message);
        } else {
            selectedLightName = typed;
        }
    }

    // Fetched after the rename, when selectedLightName again matches a key in the map, so at()
    // finds it.
    interop::PointLight& d = preset.lights.at(selectedLightName).description;
    ImGui::PushID(scope.c_str());
    // Equal limits of 0 tell ImGui not to restrict the drag, so positions, directions and colors
    // may take any value.
    ImGui::DragFloat3("Position", &d.position.x, 1.0f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat3("Direction", &d.direction.x, 1.0f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat3("Diffuse color", &d.diffuseColor.x, 0.01f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat("Attenuation radius", &d.attenuationRadius, 1.0f, 0.0f, FLT_MAX, "%.3f");
    ImGui::DragFloat("Point radius", &d.pointRadius, 1.0f, 0.0f, FLT_MAX, "%.3f");
    ImGui::DragFloat("Spot maximum cosine", &d.spotMaxCosine, 0.005f, -1.0f, 1.0f, "%.3f");
    ImGui::DragFloat("Spot falloff cosine", &d.spotFalloffCosine, 0.005f, -1.0f, d.spotMaxCosine, "%.3f");
    ImGui::DragFloat3("Specular color", &d.specularColor.x, 0.01f, 0.0f, 0.0f, "%.3f");
    ImGui::DragFloat("Shadow offset", &d.shadowOffset, 1.0f, 0.0f, FLT_MAX, "%.3f");
    ImGui::DragFloat("Attenuation exponent", &d.attenuationExponent, 0.01f, 0.0f, 256.0f, "%.3f");
    ImGui::DragFloat("Flicker intensity", &d.flickerIntensity, 0.01f, 0.0f, 1.0f, "%.3f");
    // InputInt works on a signed int. The casts keep the bit pattern, so a mask with all 32 bits
    // set shows as -1 and converts back unchanged.
    int groupBits = static_cast<int>(d.groupBits);
    if (ImGui::InputInt("Group bits", &groupBits, 1, 100)) {
        d.groupBits = static_cast<uint32_t>(groupBits);
    }
    ImGui::PopID();
    // Runs after both cosine fields, so a maximum lowered in this frame pulls the falloff down
    // before anything is drawn.
    clampSpotFalloff(d);

    Im3d::Color color = unitColor(d.diffuseColor);
    // Set when the light was clicked in the 3D view. The gizmo and spot drawing are skipped for
    // this one call, while the spheres below are still drawn.
    if (lightPickedByCursor) {
        lightPickedByCursor = false;
    } else {
        Im3d::PushAlpha(1.0f);
        // Writes the dragged position straight into the light, so the drawing below already uses
        // the moved position.
        Im3d::GizmoTranslation("GizmoPosition", &d.position.x, false);
        // A cosine below 1 marks a spot light. Its direction is drawn as a line from the light to
        // position plus direction, so the length of the vector shows as well.
        if (d.spotFalloffCosine < 1.0f || d.spotMaxCosine < 1.0f) {
            Im3d::Vec3 tip = vec(d.position) + vec(d.direction);
            Im3d::DrawLine(vec(d.position), tip, 5.0f, Im3d::Color(0.6f, 0.75f, 0.9f, 1.0f));
            Im3d::PushColor(Im3d::Color(0.9f, 0.75f, 0.6f, 1.0f));
            Im3d::DrawSphereFilled(
                tip, Im3d::GetContext().pixelsToWorldSize(tip, Im3d::GetAppData().m_viewportSize.y * 0.01f));
            Im3d::PopColor();
            // drawSpotCone works only for negative cosines: its tangent has no finite value at 0
            // and turns negative above it. The maximum is drawn in red, the falloff in green.
            if (d.spotMaxCosine < 0.0f) {
                Im3d::PushColor(Im3d::Color(1.0f, 0.6f, 0.6f, 1.0f));
                drawSpotCone(d, d.spotMaxCosine);
                Im3d::PopColor();
            }
            if (d.spotFalloffCosine < 0.0f) {
                Im3d::PushColor(Im3d::Color(0.6f, 1.0f, 0.6f, 1.0f));
                drawSpotCone(d, d.spotFalloffCosine);
                Im3d::PopColor();
            }
        }
        Im3d::PopAlpha();
    }

    Im3d::PushColor(color);
    // One pushed alpha serves all three spheres: SetAlpha changes it in place and the single
    // PopAlpha restores the earlier value. The attenuation radius is opaque, the point radius 0.75
    // and the shadow offset 0.5.
    Im3d::PushAlpha(1.0f);
    Im3d::DrawSphere(vec(d.position), d.attenuationRadius, 64);
    Im3d::SetAlpha(0.75f);
    Im3d::DrawSphere(vec(d.position), d.pointRadius, 64);
    Im3d::SetAlpha(0.5f);
    Im3d::DrawSphere(vec(d.position), d.shadowOffset, 64);
    Im3d::PopAlpha();
    Im3d::PopColor();
}

void PresetLightsLibraryInspector::drawSpotCone(const interop::PointLight& light, float cosine) {
    Im3d::Vec3 direction = vec(light.direction);
    float r = std::tan(std::acos(-cosine)) * Im3d::Length(direction) * 0.15f;
    for (int i = 0; i < 20; i++) {
        Im3d::DrawCircle(vec(light.position) + direction * (0.15f * float(i)), direction, r * float(i), -1);
    }
}

} // namespace Veltra
