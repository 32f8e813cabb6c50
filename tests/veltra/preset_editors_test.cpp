// The preset editors: the decisions they make without ImGui (names, the
// prompt's checks, create, rename, delete, the draw-call template, new
// lights) and headless ImGui runs of every panel, with scripted dialogs.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "scripted_dialog_fixture.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/file_dialog.hpp"
#include "veltra/preset_editors.hpp"

using namespace Veltra;

namespace {

// Tests the preset editors on two levels. The earlier tests call the decision functions directly
// on small in-memory presets and libraries and need no ImGui context. The EditorFrames tests draw
// real panels in a headless context, feed mouse state by hand, and then look at what the panels
// did to the library. A panel's answer usually arrives a frame or more after its cause, so those
// tests run frames in a fixed order: fill the cache or set a request, draw, then check. The load
// and save tests put a path into the scripted dialogs and work on real files in a temporary
// directory.
PresetLights lightsNamed(std::initializer_list<const char*> names) {
    PresetLights preset;
    for (const char* name : names) {
        preset.lights[name] = PresetLights::Light{};
    }
    return preset;
}

// ---------------------------------------------------------------------------
// Light names
// ---------------------------------------------------------------------------

TEST(MakeUniqueLightName, CountsUpOrAppendsACounter) {
    struct Case {
        std::vector<const char*> existing;
        const char* base;
        const char* expected;
    };
    // Trailing digits count up until a free name is found: with a_1 to a_3 taken, a_1 gives a_4.
    // The width grows when a prefix stands before the digits (a9 to a10), but a name of digits
    // alone wraps within its width (99 to 00). When that is taken too, or there are no digits, a
    // three-digit counter from _000 is appended. The first row shows that the base is not handed
    // back even when it is free.
    const Case cases[] = {
        {{}, "point_00", "point_01"},
        {{"point_01"}, "point_00", "point_02"},
        {{"point_02"}, "point_00", "point_01"}, // a deleted point_01 is reused
        {{"a9"}, "a9", "a10"},
        {{"x_99"}, "x_99", "x_100"},
        {{"99"}, "99", "00"},
        {{"99", "00"}, "99", "99_000"},
        {{"lamp"}, "lamp", "lamp_000"},
        {{"lamp", "lamp_000"}, "lamp", "lamp_001"},
        {{"a_1", "a_2", "a_3"}, "a_1", "a_4"},
        {{}, "", "_000"},
    };
    for (const Case& c : cases) {
        PresetLights preset;
        // Just the map keys matter to the search, so default lights are enough.
        for (const char* name : c.existing) {
            preset.lights[name] = PresetLights::Light{};
        }
        EXPECT_EQ(makeUniqueLightName(preset, c.base), c.expected) << c.base;
    }
}

TEST(RenameLight, RefusesTakenAndEmptyNamesAndKeepsContents) {
    PresetLights preset = lightsNamed({"a", "b"});
    preset.lights["a"].description.attenuationRadius = 42.0f;
    preset.lights["a"].enabled = true;

    // renameLight returns null on success and otherwise the message to show. Comparing with the
    // shared message constants ties the result to the text the prompt displays.
    EXPECT_STREQ(renameLight(preset, "a", "b"), nameTakenMessage);
    EXPECT_STREQ(renameLight(preset, "a", ""), nameInvalidMessage);
    // A refused rename must leave the source entry under its old name.
    EXPECT_EQ(preset.lights.count("a"), 1u);

    // Names are compared with case, so "A" is free while "a" exists and this is a real rename, not
    // a no-op.
    EXPECT_EQ(renameLight(preset, "a", "A"), nullptr);
    // Asserted before the lookups below, because operator[] would quietly insert a default light
    // if "A" were absent.
    ASSERT_EQ(preset.lights.count("A"), 1u);
    EXPECT_EQ(preset.lights.count("a"), 0u);
    EXPECT_EQ(preset.lights["A"].description.attenuationRadius, 42.0f);
    EXPECT_TRUE(preset.lights["A"].enabled);
}

TEST(NewLight, PlacedBeforeTheViewWithTheDefaults) {
    Im3d::AppData app;
    // A default AppData has neither a view origin nor a direction, so the offset along the view is
    // zero and the light lands on the world origin. The remaining fields are the fixed defaults of
    // a new light.
    PresetLights::Light atOrigin = makeNewLight(app);
    EXPECT_EQ(atOrigin.description.position.x, 0.0f);
    EXPECT_EQ(atOrigin.description.position.y, 0.0f);
    EXPECT_EQ(atOrigin.description.position.z, 0.0f);
    EXPECT_TRUE(atOrigin.enabled);
    EXPECT_EQ(atOrigin.description.direction.y, -1.0f);
    EXPECT_EQ(atOrigin.description.attenuationRadius, 500.0f);
    EXPECT_EQ(atOrigin.description.pointRadius, 15.0f);
    EXPECT_EQ(atOrigin.description.spotMaxCosine, 1.0f);
    EXPECT_EQ(atOrigin.description.specularColor.x, 0.5f);
    EXPECT_EQ(atOrigin.description.shadowOffset, 5.0f);
    EXPECT_EQ(atOrigin.description.groupBits, 1u);

    app.m_viewOrigin = {10.0f, 20.0f, 30.0f};
    // A unit vector along one axis, so the placement distance can be read straight off z.
    app.m_viewDirection = {0.0f, 0.0f, 1.0f};
    PresetLights::Light fed = makeNewLight(app);
    EXPECT_EQ(fed.description.position.x, 10.0f);
    EXPECT_EQ(fed.description.position.y, 20.0f);
    // The light is offset by 150 units against m_viewDirection: 30 - 150 x 1 = -120. With the
    // opposite sign it would land at 180, on the other side of the origin.
    EXPECT_EQ(fed.description.position.z, 30.0f - 150.0f);
}

TEST(LightSphere, PickedByAFedCursorRay) {
    Im3d::Context context;
    interop::float3 position{0.0f, 0.0f, -100.0f};
    // Im3d's defaults: no viewport, no size, nothing is hit.
    EXPECT_FALSE(lightSphereHit(context, position));

    // A reference into the context, so what is fed here also holds for the calls below.
    Im3d::AppData& app = context.getAppData();
    app.m_viewportSize = {1280.0f, 720.0f};
    // Scales the pick radius, which also grows with distance and shrinks with viewport height. The
    // light therefore keeps about the same size on screen however far away it is.
    app.m_projScaleY = 1.0f;
    app.m_cursorRayDirection = {0.0f, 0.0f, -1.0f};
    // Radius = 1 x 100 x (7.2 / 720) = 1 world unit at 100 units away.
    EXPECT_TRUE(lightSphereHit(context, position));
    // The ray runs down the z axis, so the sideways offset is the miss distance: 0.9 lies within
    // the radius of about 1, while 1.2 on the next line lies outside it.
    EXPECT_TRUE(lightSphereHit(context, interop::float3{0.9f, 0.0f, -100.0f}));
    EXPECT_FALSE(lightSphereHit(context, interop::float3{1.2f, 0.0f, -100.0f}));
    EXPECT_FALSE(lightSphereHit(context, interop::float3{0.0f, 0.0f, 100.0f})); // behind the ray
}

TEST(SpotFalloff, ClampedToTheMaximumCosine) {
    interop::PointLight light;
    light.spotMaxCosine = 0.25f;
    // Above the maximum of 0.25, so the falloff is pulled down to it. The second value, -0.5, is
    // already below the maximum and must pass through unchanged: the clamp has no lower end at
    // zero.
    light.spotFalloffCosine = 0.75f;
    clampSpotFalloff(light);
    EXPECT_EQ(light.spotFalloffCosine, 0.25f);
    light.spotFalloffCosine = -0.5f;
    clampSpotFalloff(light);
    EXPECT_EQ(light.spotFalloffCosine, -0.5f);
}

// ---------------------------------------------------------------------------
// The name prompt
// ---------------------------------------------------------------------------

TEST(NamePrompt, ChecksCreatesAndRenames) {
    struct Case {
        // Empty means the prompt creates a preset; otherwise it renames this one.
        const char* selected;
        const char* text;
        const char* message; // null: OK enabled
        // What applyPresetName must return. Confirming the name a preset already has is accepted
        // but counts as no change.
        bool changes;
        // A key that must exist afterwards; for a refused name this is the untouched "Sky".
        const char* presentAfter;
        // Creating leaves the selection empty, while a rename moves it along to the new name.
        const char* selectedAfter;
    };
    const Case cases[] = {
        {"", "", nameInvalidMessage, false, "Sky", ""},
        {"", "Sky", nameTakenMessage, false, "Sky", ""},
        {"", "sky", nullptr, true, "sky", ""},        // case differs: a new preset
        {"Sky", "Sky", nullptr, false, "Sky", "Sky"}, // keeping the selected name
        {"Sky", "Sea", nameTakenMessage, false, "Sky", "Sky"},
        {"Sky", "Night", nullptr, true, "Night", "Night"},
    };
    for (const Case& c : cases) {
        PresetSceneLibrary library;
        // The values 7 here and 3 in the template below tell a moved record from a fresh copy. The
        // cleared flag shows that a rename does not switch the preset back on.
        library.presets["Sky"].tonemapWhite = 7.0f;
        library.presets["Sky"].enabled = false;
        library.presets["Sea"];
        std::string selected = c.selected;
        // Checked before the name is applied, since afterwards the new name would itself be in the
        // library and count as taken.
        PresetNameCheck check = checkPresetName(library, selected, c.text);
        if (c.message == nullptr) {
            EXPECT_EQ(check.message(), nullptr) << c.text;
        } else {
            EXPECT_STREQ(check.message(), c.message) << c.text;
        }
        EXPECT_EQ(check.okEnabled(), c.message == nullptr);
        PresetScene templ;
        templ.tonemapWhite = 3.0f;
        // Called for the refused names as well: the function has to turn them down itself and not
        // rely on the OK button being disabled.
        EXPECT_EQ(applyPresetName(library, selected, c.text, templ), c.changes) << c.text;
        EXPECT_EQ(library.presets.count(c.presentAfter), 1u) << c.text;
        EXPECT_EQ(selected, c.selectedAfter) << c.text;
        if (std::string(c.presentAfter) == "Night") {
            // A rename must not leave the record behind under its old key.
            EXPECT_EQ(library.presets.count("Sky"), 0u);
            EXPECT_EQ(library.presets["Night"].tonemapWhite, 7.0f); // contents and flag kept
            EXPECT_FALSE(library.presets["Night"].enabled);
        }
        if (std::string(c.presentAfter) == "sky") {
            EXPECT_EQ(library.presets["sky"].tonemapWhite, 3.0f); // a copy of the template
            EXPECT_EQ(library.presets["Sky"].tonemapWhite, 7.0f);
        }
    }
}

TEST(NamePrompt, LongNamesAreCutTo255Characters) {
    // One element more than the limit, for the terminating zero.
    std::array<char, presetNameLimit + 1> buffer;
    // Filled with non-zero bytes so that a terminator the copy did not write cannot be there by
    // luck.
    buffer.fill('x');
    // 256 characters is one more than fits, so the last is dropped and the terminator takes the
    // final element.
    copyToNameBuffer(buffer, std::string(256, 'n'));
    EXPECT_EQ(std::strlen(buffer.data()), 255u);
    // A short name over a long one: without its own terminator the old n characters would still
    // follow "ab".
    copyToNameBuffer(buffer, "ab");
    EXPECT_STREQ(buffer.data(), "ab");
}

TEST(RemovePreset, EmptiesTheSelectionOnlyForTheSelectedPreset) {
    PresetMaterialLibrary library;
    library.presets["a"];
    library.presets["b"];
    std::string selected = "a";
    // Removing a preset that is not selected must leave the selection alone.
    removePreset(library, selected, "b");
    EXPECT_EQ(selected, "a");
    EXPECT_EQ(library.presets.count("b"), 0u);
    removePreset(library, selected, "a");
    EXPECT_EQ(selected, "");
    EXPECT_TRUE(library.presets.empty());
    // A name the library does not hold is accepted and ignored, here on a library that is already
    // empty.
    removePreset(library, selected, "missing");
}

// ---------------------------------------------------------------------------
// The draw-call template and duplicates
// ---------------------------------------------------------------------------

TEST(DrawCallTemplate, PromptTakesTheKeyAndAFullMaskAndTheKeyResets) {
    PresetDrawCallLibraryInspector editor;
    EXPECT_TRUE(editor.newPresetTemplate.enabled);
    // A fresh template compares nothing. The full mask checked further down therefore has to come
    // from promptForNew.
    EXPECT_EQ(editor.newPresetTemplate.mask.attribute, 0u);
    DrawCallKey key;
    // The first and last hash slots and words on both sides of the combiner are set, so a key
    // copied in part would show in the comparison.
    key.tmemHashes[0] = 0x1234;
    key.tmemHashes[7] = 0x99;
    key.combineL = 5;
    key.geometryMode = 0x40;
    // Set before the prompt to show that promptForNew replaces key and mask but leaves the chosen
    // material.
    editor.newPresetTemplate.materialPresetName = "metal";
    editor.promptForNew(key);
    EXPECT_TRUE(editor.promptNewRequested);
    // Compares the field bytes alone, because the padding after them has no defined value.
    EXPECT_EQ(std::memcmp(&editor.newPresetTemplate.key, &key, drawCallKeyBytes), 0);
    EXPECT_EQ(editor.newPresetTemplate.mask.attribute, ~uint64_t(0));
    EXPECT_EQ(editor.newPresetTemplate.mask.otherModeL, ~uint32_t(0));
    EXPECT_EQ(editor.newPresetTemplate.mask.otherModeH, ~uint32_t(0));
    EXPECT_EQ(editor.newPresetTemplate.mask.geometryMode, ~uint32_t(0));
    EXPECT_EQ(editor.newPresetTemplate.materialPresetName, "metal");

    editor.resetTemplateKey();
    DrawCallKey zero;
    EXPECT_EQ(std::memcmp(&editor.newPresetTemplate.key, &zero, drawCallKeyBytes), 0);
    // The reset zeroes the key but does not bring back the empty mask of a fresh editor.
    EXPECT_EQ(editor.newPresetTemplate.mask.attribute, ~uint64_t(0));
}

TEST(DrawCallDuplicates, ListsOtherPresetsOfTheSameKey) {
    PresetDrawCallLibrary library;
    library.presets["b"].key.combineL = 1;
    library.presets["a"].key.combineL = 1;
    library.presets["c"].key.combineL = 1;
    library.presets["c"].key.tmemHashes[7] = 2; // differs in the last hash
    library.presets["d"].key.combineL = 1;
    library.presets["d"].mask.attribute = 7; // the mask is not part of the key
    // The answer comes in name order and leaves out the preset asked about. "b" and "d" share a's
    // key, while "c" drops out on its eighth hash although its combiner agrees.
    EXPECT_EQ(findDuplicateCalls(library, "a"), (std::vector<std::string>{"b", "d"}));
    EXPECT_TRUE(findDuplicateCalls(library, "c").empty());
    EXPECT_TRUE(findDuplicateCalls(library, "missing").empty());
}

// ---------------------------------------------------------------------------
// Headless ImGui runs
// ---------------------------------------------------------------------------

// An ImGui context with a display and a built font atlas, frames driven by
// hand; the file dialogs are scripted.
class EditorFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        // Without a file name ImGui neither reads nor writes its settings file, so no window state
        // carries over between runs.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asked for its side effect: this call builds the atlas, which a frame needs before text
        // can be laid out. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    template <typename F>
    void frame(F&& body) {
        // ImGui needs a positive time step, and no platform backend is here to supply one.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        // Position and size are pinned for each frame so that a coordinate measured in one frame
        // still hits the same widget in the next.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("Editors");
        body();
        ImGui::End();
        // Closes the ImGui frame so the next NewFrame may start; the draw data it produces is
        // ignored.
        ImGui::Render();
    }

    // A left click at `at`: one frame hovering, one pressed, one released
    // (a checkbox toggles on release). `body` draws the same widgets each time.
    template <typename F>
    void click(ImVec2 at, F&& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        for (bool down : {false, true, false}) {
            // ImGui derives clicks from the change of button state between frames, so each state
            // needs a drawn frame of its own. The body therefore runs three times per click.
            io.MouseDown[0] = down;
            frame(body);
        }
        // ImGui's value for no mouse position, so later frames do not go on hovering the widget.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    // Where the first widget of the next frame's panel starts, and how far
    // down the panel ends, both in screen coordinates.
    struct Extent {
        ImVec2 start;
        float end = 0.0f;
    };
    template <typename F>
    Extent measure(F&& body) {
        Extent extent;
        frame([&] {
            extent.start = ImGui::GetCursorScreenPos();
            body();
            // The cursor already stands on the next row here, so the extent includes the spacing
            // after the last widget. Differences between two extents are therefore whole rows with
            // spacing.
            extent.end = ImGui::GetCursorScreenPos().y;
        });
        return extent;
    }

    // Inside the square of a checkbox drawn at `start`.
    static ImVec2 checkboxAt(ImVec2 start) {
        // A checkbox square is as high as a framed row, so half of that height in both directions
        // is its centre.
        const float half = ImGui::GetFrameHeight() / 2.0f;
        return ImVec2(start.x + half, start.y + half);
    }

    // With no path set the dialog acts as cancelled; setting dialogs.path makes it answer with
    // that file. It also records the calls and filters it was given.
    veltra_test::ScriptedDialogs dialogs;
};

TEST_F(EditorFrames, DrawCallEditorRunsAndPromptsForNew) {
    PresetDrawCallLibraryInspector editor;
    PresetDrawCallLibrary library;
    PresetMaterialLibrary materials;
    materials.presets["metal"];
    // "a" and "b" share a key, so the panel is drawn for a selection that has a duplicate.
    library.presets["a"].key.combineL = 1;
    library.presets["b"].key.combineL = 1;
    library.presets["a"].mask.attribute = ~uint64_t(0);
    editor.selectedPresetName = "a";
    DrawCallKey key;
    key.combineH = 9;
    editor.promptForNew(key);
    // The first frame takes up the request and empties the selection. inspectSelection then runs
    // in the same frame with nothing selected and has to cope with that.
    frame([&] {
        editor.inspectLibrary(library);
        editor.inspectSelection(library, materials);
    });
    EXPECT_FALSE(editor.promptNewRequested);
    EXPECT_EQ(editor.selectedPresetName, ""); // the prompt empties the selection
    // Nothing confirms the prompt in these frames, so no preset may be added by drawing alone.
    for (int i = 0; i < 3; i++) {
        frame([&] { editor.inspectLibrary(library); });
    }
    EXPECT_EQ(library.presets.size(), 2u);
}

TEST_F(EditorFrames, AConfirmedDeletionClearsTheCacheAndResetsTheTemplateKey) {
    PresetDrawCallLibraryInspector editor;
    PresetDrawCallLibrary library;
    PresetMaterialLibrary materials;
    materials.presets["metal"];
    library.presets["a"].materialPresetName = "metal";
    library.presets["b"];
    library.presets["a"].mask.attribute = 0; // matches every key
    (void)library.findMaterialsInCache(DrawCallKey(), materials);
    // The cache has to hold something first, or finding it empty after the deletion would prove
    // nothing.
    ASSERT_FALSE(library.keyProcessedMap.empty());

    DrawCallKey key;
    key.combineL = 3;
    editor.promptForNew(key);
    editor.selectedPresetName = "a";
    // The panel carries out the deletion on its next draw, so setting the name stands for the
    // confirmed popup without any clicks.
    editor.pendingDeleteName = "a"; // as the row's "OK##deletePopup" leaves it
    frame([&] { editor.inspectLibrary(library); });
    EXPECT_EQ(library.presets.count("a"), 0u);
    EXPECT_EQ(library.presets.count("b"), 1u);
    EXPECT_TRUE(library.keyProcessedMap.empty());
    EXPECT_TRUE(library.materialCache.empty());
    // The template held combineL 3 from the prompt above. The deletion zeroes the key and leaves
    // the mask full, as resetTemplateKey does.
    EXPECT_EQ(editor.newPresetTemplate.key.combineL, 0u);
    EXPECT_EQ(editor.newPresetTemplate.mask.attribute, ~uint64_t(0));

    // Deleting another preset keeps the selection.
    editor.selectedPresetName = "b";
    library.presets["c"];
    editor.pendingDeleteName = "c";
    frame([&] { editor.inspectLibrary(library); });
    EXPECT_EQ(editor.selectedPresetName, "b");
    EXPECT_EQ(library.presets.count("c"), 0u);
}

TEST_F(EditorFrames, MaterialAndSceneEditorsRun) {
    PresetMaterialLibraryInspector material;
    PresetMaterialLibrary materials;
    PresetLightsLibrary lights;
    lights.presets["sun"];
    materials.presets["m"].lightPresetName = "sun";
    materials.presets["m"].description.enabledAttributes = 0x1;
    materials.presets["m"].description.uvDetailScale = 3.0f; // gated off, kept
    material.selectedPresetName = "m";

    PresetSceneLibraryInspector scene;
    PresetSceneLibrary scenes;
    scenes.presets["s"].estimateAmbientLight = false;
    scene.selectedPresetName = "s";
    // Several untouched frames, because a widget that writes back a rounded or default value might
    // do so after the first one. Neither editor may report a change.
    for (int i = 0; i < 3; i++) {
        frame([&] {
            material.inspectLibrary(materials);
            EXPECT_FALSE(material.inspectSelection(materials, lights));
            EXPECT_FALSE(scene.inspectLibrary(scenes));
            scene.inspectSelection(scenes);
        });
    }
    EXPECT_EQ(materials.presets["m"].description.uvDetailScale, 3.0f);
    EXPECT_EQ(materials.presets["m"].description.enabledAttributes, 0x1u);
}

TEST_F(EditorFrames, TickingAMaskGroupClearsTheMaterialCache) {
    PresetDrawCallLibraryInspector editor;
    PresetDrawCallLibrary library;
    PresetMaterialLibrary materials;
    materials.presets["metal"];
    library.presets["a"].materialPresetName = "metal";
    library.presets["a"].mask.attribute = 0; // matches every key
    editor.selectedPresetName = "a";
    // One body serves both measuring and clicking, so the measured position is valid for the
    // click.
    auto panel = [&] { editor.inspectSelection(library, materials); };

    // Drawing alone changes nothing and keeps the cache.
    (void)library.findMaterialsInCache(DrawCallKey(), materials);
    ASSERT_FALSE(library.keyProcessedMap.empty());
    const Extent extent = measure(panel);
    EXPECT_FALSE(library.keyProcessedMap.empty());

    // The panel's first row is the texture hashes' group box.
    click(checkboxAt(extent.start), panel);
    // Ticking the group box fills in mask bits. Cached answers were worked out with the old mask,
    // so they have to go with it.
    EXPECT_NE(library.presets["a"].mask.attribute, 0u);
    EXPECT_TRUE(library.keyProcessedMap.empty());
    EXPECT_TRUE(library.materialCache.empty());

    // Unticking it again is a change too.
    (void)library.findMaterialsInCache(DrawCallKey(), materials);
    // Refilled so that the second click has something to clear. The key is recorded as processed
    // whether or not the changed mask still matches it.
    ASSERT_FALSE(library.keyProcessedMap.empty());
    click(checkboxAt(extent.start), panel);
    EXPECT_EQ(library.presets["a"].mask.attribute, 0u);
    EXPECT_TRUE(library.keyProcessedMap.empty());
}

TEST_F(EditorFrames, AnUntickedMaterialRowKeepsItsValue) {
    PresetMaterialLibraryInspector editor;
    PresetMaterialLibrary materials;
    PresetLightsLibrary lights;
    materials.presets["m"].description.enabledAttributes = 0x1;
    materials.presets["m"].description.ignoreNormalFactor = 0.25f;
    editor.selectedPresetName = "m";
    bool changed = false;
    // Collected with |= because a click draws three frames and the change is reported in just one
    // of them; plain assignment would lose it to the frame after.
    auto panel = [&] { changed |= editor.inspectSelection(materials, lights); };

    // The first row is "Ignore normal factor", ticked.
    const Extent extent = measure(panel);
    EXPECT_FALSE(changed);
    click(checkboxAt(extent.start), panel);
    EXPECT_TRUE(changed);
    // Unticking clears the row's bit and nothing else. The value stays in the record, so ticking
    // the row again brings 0.25 back.
    EXPECT_EQ(materials.presets["m"].description.enabledAttributes, 0u);
    EXPECT_EQ(materials.presets["m"].description.ignoreNormalFactor, 0.25f);

    // Needed because the panel body never sets the flag back to false.
    changed = false;
    click(checkboxAt(extent.start), panel);
    EXPECT_TRUE(changed);
    EXPECT_EQ(materials.presets["m"].description.enabledAttributes, 0x1u);
    EXPECT_EQ(materials.presets["m"].description.ignoreNormalFactor, 0.25f);
}

TEST_F(EditorFrames, EstimateAmbientSwapsTheTwoColoursForTheIntensity) {
    PresetSceneLibraryInspector editor;
    PresetSceneLibrary scenes;
    scenes.presets["s"].estimateAmbientLight = false;
    editor.selectedPresetName = "s";
    auto panel = [&] { editor.inspectSelection(scenes); };

    // Measured with the estimate off, when the panel shows the two colour rows. The checkbox is
    // the first row in both layouts.
    const Extent colours = measure(panel);
    click(checkboxAt(colours.start), panel);
    ASSERT_TRUE(scenes.presets["s"].estimateAmbientLight);
    const Extent intensity = measure(panel);
    // Two colour rows gave way to one intensity row.
    EXPECT_FLOAT_EQ(colours.end - intensity.end, ImGui::GetFrameHeightWithSpacing());

    click(checkboxAt(intensity.start), panel);
    EXPECT_FALSE(scenes.presets["s"].estimateAmbientLight);
    // Back in the first layout the panel has to end exactly where it did before.
    EXPECT_FLOAT_EQ(measure(panel).end, colours.end);
}

TEST_F(EditorFrames, LightsEditorRunsWithADeletedSelection) {
    PresetLightsLibraryInspector editor;
    PresetLightsLibrary library;
    library.presets["room"].lights["point_01"] = makeNewLight(Im3d::AppData{});
    // Below the new light's falloff, so the panel has to pull the falloff down to -0.5.
    library.presets["room"].lights["point_01"].description.spotMaxCosine = -0.5f;
    editor.selectedPresetName = "room";
    editor.selectedLightName = "point_01";
    // Im3d keeps a frame of its own, apart from ImGui's. It is opened here and closed by endFrame
    // after the last panel.
    Im3d::GetContext().reset();
    for (int i = 0; i < 3; i++) {
        frame([&] {
            editor.inspectLibrary(library);
            editor.inspectSelection(library);
        });
    }
    // The falloff follows the maximum in the same frame.
    EXPECT_EQ(library.presets["room"].lights["point_01"].description.spotFalloffCosine, -0.5f);
    // The editor still names "point_01" as selected, so the next frame looks up a light that is
    // gone and must draw without it.
    library.presets["room"].lights.clear();
    frame([&] { editor.inspectSelection(library); });
    Im3d::GetContext().endFrame();
}
// The one line a failed load or save logs: an error of the render channel
// that starts with `start`.
void expectOneError(const drimzel::log::Capture& capture, const std::string& start) {
    const std::vector<drimzel::log::Capture::Line> lines = capture.lines();
    // Leaves the helper before lines[0] could be read from an empty list.
    ASSERT_EQ(lines.size(), 1u) << capture.text();
    EXPECT_EQ(lines[0].level, drimzel::log::Level::Error);
    EXPECT_EQ(lines[0].channel, "render");
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // starts-with test.
    EXPECT_EQ(lines[0].text.rfind(start, 0), 0u) << lines[0].text;
}

TEST_F(EditorFrames, LoadReplacesTheLibraryAndCancelKeepsIt) {
    testkit::TempDir dir("editors");
    PresetSceneLibraryInspector editor;
    PresetSceneLibrary library;
    library.presets["kept"];
    library.presets["other"];

    // Cancelled: every preset stays, no change reported.
    EXPECT_FALSE(editor.loadLibrary(library));
    EXPECT_EQ(library.presets.size(), 2u);
    EXPECT_TRUE(editor.libraryPath.empty());
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "JSON");

    // A file that names one preset replaces the whole library.
    const auto file = dir.path / "scenes.json";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(file) << R"({"presets": [{"name": "loaded", "enabled": true}]})";
    dialogs.path = file.string();
    EXPECT_TRUE(editor.loadLibrary(library));
    EXPECT_EQ(editor.libraryPath, file);
    ASSERT_EQ(library.presets.size(), 1u);
    EXPECT_EQ(library.presets.count("loaded"), 1u);

    // A failed read keeps what it stored before failing, and logs why.
    std::ofstream(file, std::ios::trunc)
        << R"({"presets": [{"name": "first", "enabled": true}, {"name": "bad", "tonemapWhite": "x"}]})";
    // Started after the good load, so it holds the lines of the failing ones alone.
    drimzel::log::Capture capture;
    // True although the read fails: the result says that a file was chosen and the library
    // touched, and the error goes to the log.
    EXPECT_TRUE(editor.loadLibrary(library));
    EXPECT_EQ(library.presets.count("first"), 1u);
    // The old contents were dropped before reading began, so a failed read does not restore them.
    EXPECT_EQ(library.presets.count("loaded"), 0u);
    expectOneError(capture, "Unable to read presets from " + file.string() + ": ");

    // A file that cannot be opened leaves the library empty.
    capture.clear();
    const auto missing = dir.path / "missing.json";
    dialogs.path = missing.string();
    EXPECT_TRUE(editor.loadLibrary(library));
    EXPECT_TRUE(library.presets.empty());
    expectOneError(capture, "Unable to open file at " + missing.string() + ".");
}

TEST_F(EditorFrames, SaveWritesThroughTheDialogsPath) {
    testkit::TempDir dir("editors");
    PresetLightsLibraryInspector editor;
    PresetLightsLibrary library;
    library.presets["room"].lights["point_01"] = makeNewLight(Im3d::AppData{});

    EXPECT_FALSE(editor.saveLibrary(library));
    EXPECT_EQ(dialogs.calls, 1);

    drimzel::log::Capture capture;
    dialogs.path = (dir.path / "lights.json").string();
    EXPECT_TRUE(editor.saveLibrary(library));
    // A successful save logs nothing.
    EXPECT_EQ(capture.text(), "");
    PresetLightsLibrary reread;
    // Read back with the library's own load, so this checks the written file and not the editor's
    // state.
    ASSERT_TRUE(reread.load(dialogs.path).ok());
    ASSERT_EQ(reread.presets.count("room"), 1u);
    EXPECT_EQ(reread.presets["room"].lights["point_01"].description.attenuationRadius, 500.0f);

    // A folder that does not exist: the failure is logged.
    const auto unwritable = dir.path / "none" / "lights.json";
    dialogs.path = unwritable.string();
    // As with loading, a chosen path gives true even when nothing could be written.
    EXPECT_TRUE(editor.saveLibrary(library));
    expectOneError(capture, "Unable to save file to " + unwritable.string() + ".");
}

} // namespace
