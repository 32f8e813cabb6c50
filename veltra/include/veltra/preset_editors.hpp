// The developer panels that edit the preset libraries: one editor per kind,
// each listing its library's presets (enable, select, rename, delete, a name
// prompt for new presets, the library's file through the dialogs) and a
// panel of the selected preset's fields. The lights editor also lists the
// lights of each preset and edits one of them, with Im3d gizmos.
//
// An editor keeps only UI state; the library is passed to every call. The
// drawing operations run between the Inspector's newFrame and endFrame, on
// the thread that builds the UI. The decisions they make (the name checks,
// creating, renaming and deleting presets, light names, the draw-call
// template) are the free functions below, which need no ImGui.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "veltra/im3d.hpp"
#include "veltra/preset.hpp"
#include "veltra/preset_library.hpp"

namespace Veltra {

// Longest name the 256-character name fields hold.
constexpr size_t presetNameLimit = 255;

inline constexpr const char* nameTakenMessage = "That name is already being used.";
inline constexpr const char* nameInvalidMessage = "Please enter a valid name.";

// The name prompt's checks of one frame: valid = not empty; differs = not
// byte-wise the selected name; taken = differs and a preset of exactly that
// name (case-sensitive) exists.
struct PresetNameCheck {
    bool valid = false;
    bool differs = false;
    bool taken = false;

    bool okEnabled() const { return valid && !taken; }
    // The text under the prompt's buttons, or null.
    const char* message() const;
};

template <typename T>
PresetNameCheck checkPresetName(const PresetLibrary<T>& library, const std::string& selected, const std::string& text) {
    PresetNameCheck check;
    check.valid = !text.empty();
    check.differs = text != selected;
    check.taken = check.differs && library.presets.count(text) != 0;
    return check;
}

// What "OK" of the name prompt does with text: renames the selected preset
// (its contents and flag move to the new name, which stays selected) when
// there is a selection and the text differs; adds a copy of the template
// under that name when nothing is selected; otherwise nothing. Refuses
// (false, no change) what the checks refuse. True when the library changed.
template <typename T>
bool applyPresetName(PresetLibrary<T>& library, std::string& selected, const std::string& text, const T& templ) {
    PresetNameCheck check = checkPresetName(library, selected, text);
    if (!check.okEnabled()) {
        return false;
    }
    if (selected.empty()) {
        library.presets.insert_or_assign(text, templ);
        return true;
    }
    if (!check.differs) {
        return false;
    }
    auto node = library.presets.extract(selected);
    if (node.empty()) {
        // The selection names no preset (a library loaded over it): nothing
        // to rename.
        return false;
    }
    node.key() = text;
    library.presets.insert(std::move(node));
    selected = text;
    return true;
}

// Removes the named preset (nothing when there is none); a removed selected
// preset empties the selection.
template <typename T>
void removePreset(PresetLibrary<T>& library, std::string& selected, const std::string& name) {
    library.presets.erase(name);
    if (selected == name) {
        selected.clear();
    }
}

// Copies a name into a 256-character field, cut to 255 characters and
// terminated.
void copyToNameBuffer(std::array<char, presetNameLimit + 1>& buffer, const std::string& name);

// A light name no light of the preset has, made from base: a trailing
// number is counted up (point_00 gives point_01, a9 a10, x_99 x_100; an
// all-nines name wraps, 99 to 00); without one, or when the wrapped name is
// taken, "_" and a three-digit counter are appended (lamp_000, lamp_001).
std::string makeUniqueLightName(const PresetLights& preset, const std::string& base);

// Renames a light of the preset. Returns null on success (the light's
// contents move to the new name), otherwise the message to show: the name
// is used by another light, or empty. Keeping the name is no change.
const char* renameLight(PresetLights& preset, const std::string& from, const std::string& to);

// A new light: Im3d's view origin minus 150 times its view direction, the
// other fields the editor's defaults, enabled.
PresetLights::Light makeNewLight(const Im3d::AppData& appData);

// Whether Im3d's cursor ray meets the sphere the lights editor draws for a
// light at position (its radius one hundredth of the viewport's height).
bool lightSphereHit(const Im3d::Context& context, const interop::float3& position);

// The falloff cosine never above the maximum cosine.
void clampSpotFalloff(interop::PointLight& light);

template <typename T, typename L>
class PresetLibraryInspector {
public:
    std::array<char, 32> newPresetPopupId{"New preset name"};
    std::array<char, 32> deletePresetPopupId{"Delete preset"};
    std::string selectedPresetName;
    std::string pendingDeleteName;
    std::array<char, presetNameLimit + 1> nameBuffer{};
    bool renameRequested = false;
    std::filesystem::path libraryPath;

    // The row's rename and delete controls; true when "Rename##preset" was
    // pressed or a deletion was confirmed.
    bool inspectPresetEnd(L& library, typename decltype(L::presets)::iterator it);
    // Applies a pending deletion and draws the bottom area with the name
    // prompt; true when the library changed, or was loaded or saved.
    bool inspectBottom(L& library, const T& templ);
    // "Load library" and "Save library": the dialog's path replaces
    // libraryPath; a cancelled dialog changes nothing and answers false.
    // Loading empties the library first (the user asked to replace it). A
    // failed load or save is logged as an error on the render channel.
    bool loadLibrary(L& library);
    bool saveLibrary(const L& library);

protected:
    // The rows of the draw-call, material and scene editors; true when a
    // checkbox or a row end reported something.
    bool inspectRows(L& library, const char* childId, bool* scrollToSelected);
    // Opens the name prompt for a new preset.
    void openNamePromptForNew();
};

class PresetDrawCallLibraryInspector : public PresetLibraryInspector<PresetDrawCall, PresetDrawCallLibrary> {
public:
    std::array<char, 32> windowName{"Draw call library"};
    PresetDrawCall newPresetTemplate;
    bool promptNewRequested = false;
    bool scrollToSelected = false;

    PresetDrawCallLibraryInspector();
    // The template takes the key and a full mask; the next inspectLibrary
    // opens the name prompt.
    void promptForNew(const DrawCallKey& key);
    // After a bottom-area change the template's key goes back to zero (its
    // mask and material name stay).
    void resetTemplateKey() { newPresetTemplate.key = DrawCallKey(); }

    void inspectLibrary(PresetDrawCallLibrary& library);
    void inspectSelection(PresetDrawCallLibrary& library, const PresetMaterialLibrary& materialLibrary);
};

// The other presets of the library whose key equals the named one's field
// for field, in name order.
std::vector<std::string> findDuplicateCalls(const PresetDrawCallLibrary& library, const std::string& name);

class PresetMaterialLibraryInspector : public PresetLibraryInspector<PresetMaterial, PresetMaterialLibrary> {
public:
    void inspectLibrary(PresetMaterialLibrary& library);
    // True when a field of the selected preset changed this frame.
    bool inspectSelection(PresetMaterialLibrary& library, const PresetLightsLibrary& lightsLibrary);
};

class PresetSceneLibraryInspector : public PresetLibraryInspector<PresetScene, PresetSceneLibrary> {
public:
    bool inspectLibrary(PresetSceneLibrary& library);
    void inspectSelection(PresetSceneLibrary& library);
};

class PresetLightsLibraryInspector : public PresetLibraryInspector<PresetLights, PresetLightsLibrary> {
public:
    std::string selectedLightName;
    bool lightPickedByCursor = false;

    void inspectLibrary(PresetLightsLibrary& library);
    void inspectSelection(PresetLightsLibrary& library);
    // The cone gizmo of the selected light for one spot cosine.
    void drawSpotCone(const interop::PointLight& light, float cosine);
};

} // namespace Veltra
