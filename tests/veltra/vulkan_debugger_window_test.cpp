// The debugger window in headless ImGui frames with the renderer's own
// texture cache on the machine's Vulkan driver and a framebuffer manager:
// runs over workloads of no, one and many pairs, the pause by F4, clicks on
// "Free Camera Enabled" and on "Replace", hovering a pair; the replacement
// block against folder packs made at test time, and the TMEM and shader
// dumps, with the file dialogs scripted.

#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "debugger_fixture.hpp"
#include "scripted_dialog_fixture.hpp"
#include "testkit/temp_dir.hpp"
#include "texture_pack_fixture.hpp"
#include "veltra/debugger_inspector.hpp"
#include "veltra/file_dialog.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/preset.hpp"
#include "veltra/raster_shader.hpp"
#include "veltra/vi.hpp"
#include "veltra/warning.hpp"
#include "veltra/workload.hpp"
#include "vulkan_texture_cache_fixture.hpp"

using namespace Veltra;
using namespace pack_test;
using veltra_test::WorkloadBuilder;

namespace {

using Type = Projection::Type;
using Outcome = DebuggerInspector::ReplaceOutcome;

// The editor window is given exactly this size, so it covers the whole display and hoverItem can
// walk the full height without leaving it.
constexpr float DisplayWidth = 640.0f, DisplayHeight = 480.0f;

// Gives each test its own ImGui context beside the base class's texture cache. Input is written
// straight into ImGuiIO and results are read back from ImGui's internal state and from the
// inspector's fields, as nothing is drawn to a screen.
class DebuggerWindowTest : public veltra_test::VulkanTextureCacheTest {
protected:
    void SetUp() override {
        VulkanTextureCacheTest::SetUp();
        // A skip in the base set-up only returns from that function, so it has to be asked for
        // here; without this the rest would run on a fixture that is not set up.
        if (IsSkipped()) {
            return;
        }
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(DisplayWidth, DisplayHeight);
        // No settings file: window and tree state neither comes from an earlier run nor is left
        // behind for the next.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // The call is made for its side effect, building the font atlas. NewFrame needs a built
        // atlas, and there is no render backend here to do it; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // ImGui reads -FLT_MAX as "no mouse", so nothing is hovered until a test moves it.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    void TearDown() override {
        // After a skipped set-up there is no context to destroy.
        if (ImGui::GetCurrentContext() != nullptr) {
            ImGui::DestroyContext();
        }
        VulkanTextureCacheTest::TearDown();
    }

    // One UI frame with the body inside the window "Game editor", which it
    // must leave as it found it: no ID, indentation or tree level left over.
    void frame(const std::function<void()>& body) {
        // ImGui wants a time step above zero; a fixed one also keeps frames independent of how
        // fast the machine runs.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(DisplayWidth, DisplayHeight));
        ImGui::Begin("Game editor");
        // Taken before the body and compared after it: a missing PopID, Unindent or TreePop shows
        // up as a differing stack size, indentation or depth.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const int ids = window->IDStack.Size;
        const float indent = window->DC.Indent.x;
        const int depth = window->DC.TreeDepth;
        body();
        // A child window or popup begun but not ended in the body would still be the current one
        // here.
        EXPECT_EQ(ImGui::GetCurrentWindow(), window);
        EXPECT_EQ(window->IDStack.Size, ids);
        EXPECT_EQ(window->DC.Indent.x, indent);
        EXPECT_EQ(window->DC.TreeDepth, depth);
        ImGui::End();
        ImGui::Render();
    }

    // One frame with only the inspector in it. Tests look at createKey afterwards to see whether
    // the inspector asked for a key.
    void inspectFrame(Workload& workload) {
        frame([&] { inspector.inspect(nullptr, vi, workload, framebufferManager, *cache, key, createKey, nullptr); });
    }

    // The debugger's child region, as the last frame left it.
    static ImGuiWindow* debuggerRegion() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            // ImGui names a child window after its parent, a slash, its own name and a hash of its
            // ID. Comparing the first 22 characters, the length of the literal, leaves that hash
            // out.
            if (std::strncmp(window->Name, "Game editor/##debugger", 22) == 0) {
                return window;
            }
        }
        return nullptr;
    }

    // Moves the mouse down the column at x, a frame at each step, until the
    // item of that id is hovered; false when no step hovers it.
    bool hoverItem(ImGuiID id, float x, const std::function<void()>& draw) {
        // Steps of 3 pixels are smaller than a line of text, so no row is jumped over. The mouse
        // stays where the item was found, which is what clickHere relies on.
        for (float y = 2.0f; y < DisplayHeight; y += 3.0f) {
            ImGui::GetIO().MousePos = ImVec2(x, y);
            frame(draw);
            // HoveredId is cleared at the start of a frame and set while items are submitted, so
            // after the frame it names the item under the mouse.
            if (ImGui::GetCurrentContext()->HoveredId == id) {
                return true;
            }
        }
        return false;
    }

    // A left click where the mouse is: pressed one frame, released the next.
    void clickHere(const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        // Two frames are needed because ImGui compares the button with the frame before: buttons
        // and check boxes act on the release, and both changes in one frame would be seen as no
        // click.
        for (bool down : {true, false}) {
            io.MouseDown[0] = down;
            frame(draw);
        }
    }

    // Finds an item at the top level of the debugger region by its label and clicks it. A failed
    // assertion leaves only this helper, so callers still check the effect of the click
    // themselves.
    void clickInDebugger(const char* label, Workload& workload) {
        auto draw = [&] {
            inspector.inspect(nullptr, vi, workload, framebufferManager, *cache, key, createKey, nullptr);
        };
        // The region exists only once a frame has drawn it, and its ID is the seed for the
        // label's.
        frame(draw);
        ImGuiWindow* region = debuggerRegion();
        ASSERT_NE(region, nullptr);
        ASSERT_TRUE(hoverItem(region->GetID(label), 14.0f, draw)) << label;
        clickHere(draw);
        // Takes the mouse away, so later frames do not hover or highlight what was clicked.
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    // The open state ImGui keeps for the tree or header `label` of the
    // debugger region under the pushed integer ids; -1 when it keeps none.
    static int treeState(std::initializer_list<int> ids, const char* label) {
        // Rebuilds the ID as ImGui does: each PushID(int) hashes the number with the ID above it,
        // and the label is hashed last. For {2, 1} and "Rectangle #1" that is region, 2, 1, label.
        // A frame must have drawn the region before, and the ids must follow the inspector's own
        // pushes.
        ImGuiWindow* region = debuggerRegion();
        ImGuiID seed = region->IDStack.back();
        for (int n : ids) seed = ImHashData(&n, sizeof(n), seed);
        // ImGui stores a state only when a node is toggled or forced. So 0 means closed
        // explicitly, while a node merely closed by default gives -1.
        return region->DC.StateStorage->GetInt(ImHashStr(label, 0, seed), -1);
    }

    // One key press over two frames, down and then up, with the inspector run in both; a pause
    // that reacted to the held state or to the release as well would end up flipped back. The
    // optional callback draws other widgets ahead of the inspector in the same frames.
    void pressF4(Workload& workload, const std::function<void()>& before = {}) {
        ImGuiIO& io = ImGui::GetIO();
        for (bool down : {true, false}) {
            io.AddKeyEvent(ImGuiKey_F4, down);
            frame([&] {
                if (before) before();
                inspector.inspect(nullptr, vi, workload, framebufferManager, *cache, key, createKey, nullptr);
            });
        }
    }

    DebuggerInspector inspector;
    VI vi;
    // 8 << 20 is 8388608 bytes, 8 MiB.
    FramebufferManager framebufferManager{uint64_t(8) << 20};
    DrawCallKey key;
    bool createKey = false;
    // Answers the file dialogs: the path set here is what the user "picks", an empty one counts as
    // cancelling. It also records the number of calls and the filters asked for.
    veltra_test::ScriptedDialogs dialogs;
    testkit::TempDir dir{"vulkan-debugger-window"};
};

// A workload of many pairs, each with every kind of projection, calls with
// tiles (one sampling a tile copy the manager knows, one one it does not),
// loads, warnings, sprite commands, operations and RSP lists.
WorkloadBuilder busyWorkload(FramebufferManager& framebufferManager, uint32_t pairs) {
    WorkloadBuilder b;
    DrawData& d = b.workload.drawData;
    for (uint32_t i = 0; i < pairs; i++) {
        // The builder starts with a first pair, so one is added only from the second round on.
        if (i > 0) b.pair();
        FramebufferPair& pair = b.workload.fbPairs[i];
        FramebufferOperation operation;
        operation.type = FramebufferOperation::Type::TileCopy;
        pair.startOperations.push_back(operation);
        operation.type = FramebufferOperation::Type(9);
        pair.endOperations.push_back(operation);
        // The order of the projections is what the tests index by: 0 perspective, 1 rectangle, 2
        // triangle, 3 orthographic. The call with tiles and loads is therefore always {pair, 1,
        // 0}.
        b.projection(Type::Perspective, 0);
        b.screenTriangles({{0, 0, 0.5f}, {40, 0, 0.5f}, {0, 40, 0.5f}});
        b.projection(Type::Rectangle, 0);
        GameCall call = veltra_test::rectangle(0, 0, 40, 40);
        // The sizes are read before the tiles and loads are appended, so the ranges start at this
        // call's own entries: with n tiles already there it owns n, n + 1 and n + 2.
        call.callDesc.tileIndex = uint32_t(d.callTiles.size());
        call.callDesc.tileCount = 3;
        call.callDesc.loadIndex = uint32_t(d.loadOperations.size());
        call.callDesc.loadCount = 2;
        call.callDesc.otherMode.H = 0x2000;
        call.callDesc.drawStatus.setChanged(DrawAttribute::Texture);
        for (uint64_t t = 0; t < 3; t++) {
            DrawCallTile tile;
            // The field is a TMEM hash or a copy id depending on tileCopyUsed. Tile 0 carries a
            // hash that differs per pair, tile 1 the copy 5 registered below, tile 2 the copy 6
            // that is left unregistered.
            tile.tmemHashOrCopyId = t == 0 ? 0x1000 + i : (t == 1 ? 5 : 6);
            tile.tileCopyUsed = t > 0;
            d.callTiles.push_back(tile);
            // Grows in step with callTiles, so one index serves both vectors.
            d.rdpTiles.push_back(interop::RDPTile());
        }
        d.loadOperations.push_back(LoadOperation());
        d.loadOperations.push_back(LoadOperation());
        b.add(call);
        b.projection(Type::Triangle, 0);
        b.rawTriangles({{0, 0, 0.5f}, {40, 0, 0.5f}, {0, 40, 0.5f}});
        b.projection(Type::Orthographic, 1);
        b.add(GameCall());
    }
    framebufferManager.tileCopies[5].id = 5;
    CommandWarning warning = CommandWarning::format("Load %d", 1);
    b.workload.commandWarnings.push_back(warning);
    b.workload.spriteCommands.push_back({0, 1, 0, 1, 0xAB});
    d.rspFogVector.push_back({1.0f, 2.0f});
    d.rspLightVector.push_back(RSPLight());
    d.rspLookAtVector.push_back(interop::RSPLookAt());
    d.modifyPos.push_back(5);
    d.modifyPos.push_back(7);
    // Two sets of transforms, because the orthographic projections refer to index 1 and the others
    // to index 0. Each viewport gets four clip ratios, eight in all.
    for (int i = 0; i < 2; i++) {
        d.viewTransforms.push_back(float4x4::identity());
        d.projTransforms.push_back(float4x4::identity());
        d.viewProjTransforms.push_back(float4x4::identity());
        d.rspViewportVector.push_back(RSPViewport());
        for (int16_t r : {1, 1, -1, -1}) d.clipRatios.push_back(r);
    }
    return b;
}

// ---------------------------------------------------------------------------
// Whole frames
// ---------------------------------------------------------------------------

TEST_F(DebuggerWindowTest, RunsOverNoOneAndManyPairs) {
    Workload empty;
    // An index left over from a larger workload: with no pairs it points at nothing, and the
    // inspector has to reset it to -1.
    inspector.debuggerRenderer.framebufferIndex = 3;
    inspector.debuggerRenderer.framebufferDepth = true;
    for (int i = 0; i < 2; i++) inspectFrame(empty);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferIndex, -1);
    EXPECT_FALSE(createKey);

    // With one pair the last is also the first, index 0; with six it is index 5 and the closed
    // pairs before it can be checked too.
    for (uint32_t pairs : {1u, 6u}) {
        SCOPED_TRACE(pairs);
        WorkloadBuilder b = busyWorkload(framebufferManager, pairs);
        // The selection reveals the last pair's rectangle call and its
        // second load and third tile, building its detail view.
        inspector.selectedCall = {pairs - 1, 1, 0};
        const DrawCall& call = b.call(pairs - 1, 1, 0).callDesc;
        // One run reveals the tile with the replacement block, the other
        // the tile of the copy the manager knows.
        const int tile = pairs == 1 ? 0 : 1;
        // Load and tile selections are positions in the draw data's shared vectors, not within the
        // call, so the call's first index is added.
        inspector.selectedLoadIndex = call.loadIndex + 1;
        inspector.selectedTileIndex = call.tileIndex + tile;
        // Asks the next frame to force the tree open along the selection.
        inspector.popupSelected = true;
        inspector.viewNativeSamplers = true;
        inspectFrame(b.workload);
        EXPECT_FALSE(inspector.popupSelected); // the reveal lasts one frame
        // Checked on pair 0, which stays closed in the run with six pairs: the sampler colouring
        // must reach calls whose tree nodes are not open.
        EXPECT_EQ(b.call(0, 1, 0).highlightColor, NativeSamplerNoneColor);
        // Frames without forcing. The states read below are then the ones ImGui kept, not ones set
        // again in the same frame.
        for (int i = 0; i < 2; i++) inspectFrame(b.workload);

        // The path to the call is open, everything else closed, and the
        // headers keep that state once the forcing is over.
        const int last = int(pairs - 1);
        EXPECT_EQ(treeState({last}, ("Framebuffers #" + std::to_string(last)).c_str()), 1);
        if (pairs > 1) {
            // 0 and not -1: the reveal closed this pair explicitly.
            EXPECT_EQ(treeState({0}, "Framebuffers #0"), 0);
        }
        EXPECT_EQ(treeState({last, 1}, "Rectangle #1"), 1);
        EXPECT_EQ(treeState({last, 0}, "Perspective #0"), 0);
        EXPECT_EQ(treeState({last, 1, 0}, "Call #0"), 1);
        // Loads and tiles both count k from 0 under the call; the label in the hash keeps their
        // IDs apart.
        for (int k = 0; k < 2; k++) EXPECT_EQ(treeState({last, 1, 0, k}, "Load operation"), k == 1 ? 1 : 0) << k;
        for (int k = 0; k < 3; k++) EXPECT_EQ(treeState({last, 1, 0, k}, "Texture tile"), k == tile ? 1 : 0) << k;
        EXPECT_EQ(framebufferManager.tileCopies.count(6), 0u); // an unknown copy is only looked up
        EXPECT_FALSE(createKey);
    }
}

TEST_F(DebuggerWindowTest, AWarningClickRevealsItsLoadInTheSameFrame) {
    WorkloadBuilder b = busyWorkload(framebufferManager, 3);
    CommandWarning& warning = b.workload.commandWarnings[0];
    warning.indexKind = CommandWarning::LoadOperation;
    // The second load of pair 2's rectangle call. The inspector has to work back from this
    // position in the shared vector to the pair, projection and call that own it.
    warning.index = b.call(2, 1, 0).callDesc.loadIndex + 1;
    auto draw = [&] {
        inspector.inspect(nullptr, vi, b.workload, framebufferManager, *cache, key, createKey, nullptr);
    };
    frame(draw);
    ImGuiWindow* region = debuggerRegion();
    ASSERT_NE(region, nullptr);
    // The warnings sit under a header that starts closed, so it is opened by a click before its
    // lines can be hovered.
    ASSERT_TRUE(hoverItem(region->GetID("Warnings"), 14.0f, draw));
    clickHere(draw);
    const int first = 0;
    // The line's ID is its row, 0 for the first warning, pushed as an integer, then its message as
    // the label.
    const ImGuiID line =
        ImHashStr(warning.message.c_str(), 0, ImHashData(&first, sizeof(first), region->IDStack.back()));
    ASSERT_TRUE(hoverItem(line, 60.0f, draw));
    clickHere(draw);
    // The tree opened in the frame of the click.
    EXPECT_EQ(inspector.selectedCall, (DebuggerInspector::CallIndices{2, 1, 0}));
    EXPECT_EQ(treeState({2}, "Framebuffers #2"), 1);
    EXPECT_EQ(treeState({2, 1}, "Rectangle #1"), 1);
    EXPECT_EQ(treeState({2, 1, 0}, "Call #0"), 1);
    EXPECT_EQ(treeState({2, 1, 0, 1}, "Load operation"), 1);
    EXPECT_EQ(treeState({2, 1, 0, 0}, "Load operation"), 0);
    EXPECT_EQ(treeState({0}, "Framebuffers #0"), 0);
    EXPECT_FALSE(inspector.popupSelected);
}

TEST_F(DebuggerWindowTest, F4TogglesThePauseAlsoWhileATextFieldHasTheKeyboard) {
    WorkloadBuilder b;
    pressF4(b.workload);
    EXPECT_TRUE(inspector.paused);
    inspectFrame(b.workload); // a held or released key does not flip it again
    EXPECT_TRUE(inspector.paused);
    pressF4(b.workload);
    EXPECT_FALSE(inspector.paused);

    char text[16] = {};
    bool focus = true;
    auto field = [&] {
        // Focus is requested once, on the first frame. ImGui hands it over in a following frame,
        // hence the three frames before the checks.
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##field", text, sizeof(text));
    };
    for (int i = 0; i < 3; i++) {
        frame([&] {
            field();
            inspector.inspect(nullptr, vi, b.workload, framebufferManager, *cache, key, createKey, nullptr);
        });
    }
    // Without these the last part would prove nothing: F4 has to be pressed while ImGui really
    // claims the keyboard for the field.
    ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    // The field is submitted in these frames too; ImGui drops the active state of an item that is
    // no longer drawn, and the field would lose the keyboard.
    pressF4(b.workload, field);
    EXPECT_TRUE(inspector.paused);
    EXPECT_TRUE(ImGui::GetIO().WantTextInput); // the field kept the keyboard
}

// Every transform has its own number, so a wrong choice is visible: the last pair's first
// perspective projection uses index 2 and gives 3, its second would give 1, and the first pair's
// would give 2.
TEST_F(DebuggerWindowTest, FreeCameraTakesTheLastPairsFirstPerspectiveView) {
    WorkloadBuilder b;
    DrawData& d = b.workload.drawData;
    for (float v : {1.0f, 2.0f, 3.0f}) {
        float4x4 view = float4x4::identity();
        view[3][0] = v; // a translation in row 3
        d.viewTransforms.push_back(view);
        float4x4 projection;
        projection[0][0] = projection[1][1] = 1.0f;
        // A perspective projection for row vectors with the near plane at v and no far plane. For
        // v = 3, a point at z = -3 gets clip z 3 - 6 = -3 and w 3, a depth of -1.
        projection[2][2] = projection[2][3] = -1.0f;
        projection[3][2] = -2.0f * v;
        d.projTransforms.push_back(projection);
    }
    b.projection(Type::Orthographic, 0);
    b.add(GameCall());
    b.projection(Type::Perspective, 1);
    b.add(GameCall());
    b.pair();
    b.projection(Type::Rectangle, 0);
    b.add(GameCall());
    b.projection(Type::Perspective, 2);
    b.add(GameCall());
    b.projection(Type::Perspective, 0);
    b.add(GameCall());

    clickInDebugger("Free Camera Enabled", b.workload);
    ASSERT_TRUE(inspector.camera.enabled);
    EXPECT_EQ(inspector.camera.viewMatrix[3][0], 3.0f);
    EXPECT_EQ(inspector.camera.projMatrix[3][2], -6.0f);
    // The projection taken stands at position 1 in its pair, after the rectangle, so the scene
    // index is not that position.
    EXPECT_EQ(inspector.camera.sceneIndex, 0u);

    // The same check box turns the camera off again.
    clickInDebugger("Free Camera Enabled", b.workload);
    EXPECT_FALSE(inspector.camera.enabled);
}

TEST_F(DebuggerWindowTest, FreeCameraStaysOffWithoutAPerspectiveProjection) {
    WorkloadBuilder b;
    b.projection(Type::Orthographic, 0);
    b.add(GameCall());
    b.projection(Type::Rectangle, 0);
    b.add(GameCall());
    // The helper fails when it cannot hover the check box, so the camera staying off below comes
    // from the inspector turning the click down, not from a missed click.
    clickInDebugger("Free Camera Enabled", b.workload);
    EXPECT_FALSE(inspector.camera.enabled);
    EXPECT_EQ(inspector.camera.projMatrix, float4x4()); // no view taken
}

TEST_F(DebuggerWindowTest, AHoveredClosedPairHighlightsEveryCallOfIt) {
    WorkloadBuilder b;
    b.projection(Type::Rectangle);
    b.add(GameCall());
    b.projection(Type::Triangle);
    b.add(GameCall());
    b.pair();
    b.projection(Type::Rectangle);
    b.add(GameCall());
    auto draw = [&] {
        inspector.inspect(nullptr, vi, b.workload, framebufferManager, *cache, key, createKey, nullptr);
    };
    frame(draw);
    ImGuiWindow* region = debuggerRegion();
    ASSERT_NE(region, nullptr);
    const int pair = 1;
    // The pair's number is pushed before its header is drawn, so the header's ID is the label
    // hashed under that scope.
    const ImGuiID pairScope = ImHashData(&pair, sizeof(pair), region->IDStack.back());
    ASSERT_TRUE(hoverItem(ImHashStr("Framebuffers #1", 0, pairScope), 100.0f, draw));
    EXPECT_EQ(b.call(1, 0, 0).highlightColor, HoverHighlightColor);
    // The walk down the column may have crossed pair 0's header on the way. Its calls must be back
    // at 0 once the mouse is elsewhere.
    EXPECT_EQ(b.call(0, 0, 0).highlightColor, 0u);
    EXPECT_EQ(b.call(0, 1, 0).highlightColor, 0u);
}

// ---------------------------------------------------------------------------
// The replacement block
// ---------------------------------------------------------------------------

constexpr uint64_t Hash = 0x0123456789abcdefull;

// The pack is judged in steps: no pack and two packs are both refused as not being a single
// folder, and a single one is then refused for its old hash version.
TEST_F(DebuggerWindowTest, ReplaceRefusesWithoutASingleFolderPackOrWithOldHashes) {
    EXPECT_EQ(DebuggerInspector::replaceTexture(*cache, Hash, ReplacementShift::Auto), Outcome::DirectoryOnly);

    const fs::path a = make_pack(dir.path / "a", database({}));
    const fs::path b = make_pack(dir.path / "b", database({}));
    ASSERT_TRUE(cache->loadReplacementDirectories({a, b}));
    EXPECT_EQ(DebuggerInspector::replaceTexture(*cache, Hash, ReplacementShift::Auto), Outcome::DirectoryOnly);

    const fs::path old = make_pack(dir.path / "old", database({}, ReplacementOperation::Stall, 4));
    ASSERT_TRUE(cache->loadReplacementDirectory(old));
    EXPECT_EQ(DebuggerInspector::replaceTexture(*cache, Hash, ReplacementShift::Auto), Outcome::Outdated);
    // Every refusal came before a dialog was opened, so the user is not asked for a file that
    // could not be used.
    EXPECT_EQ(dialogs.calls, 0);
}

TEST_F(DebuggerWindowTest, ReplaceAddsAFileInsideThePackWithTheGivenShift) {
    // The image lies in the pack's folder, but the database starts without an entry for it.
    const fs::path pack = make_pack(dir.path / "pack", database({}), {{"sub/new.png", png_bytes(8, 8)}});
    write_file(dir.path / "outside.png", png_bytes(8, 8));
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));

    // Cancelled: nothing.
    EXPECT_EQ(DebuggerInspector::replaceTexture(*cache, Hash, ReplacementShift::Half), Outcome::Cancelled);
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "Image Files");
    EXPECT_EQ(dialogs.filters[0].extensions, "dds,png");

    // A file beside the pack would be recorded under a path leaving it.
    ReplacementResolvedPath resolved;
    dialogs.path = (dir.path / "outside.png").string();
    EXPECT_EQ(DebuggerInspector::replaceTexture(*cache, Hash, ReplacementShift::Half), Outcome::Error);
    // This path begins with the pack's own, so comparing the leading text would let it through; it
    // leaves the pack only once ".." is resolved.
    dialogs.path = (pack / ".." / "outside.png").string();
    EXPECT_EQ(DebuggerInspector::replaceTexture(*cache, Hash, ReplacementShift::Half), Outcome::Error);
    // The refused attempts left no entry behind.
    EXPECT_FALSE(cache->getResolvedReplacement(Hash, resolved));

    dialogs.path = (pack / "sub" / "new.png").string();
    EXPECT_EQ(DebuggerInspector::replaceTexture(*cache, Hash, ReplacementShift::Half), Outcome::Added);
    ASSERT_TRUE(cache->getResolvedReplacement(Hash, resolved));
    // Recorded relative to the pack and with a forward slash.
    EXPECT_EQ(resolved.relativePath, "sub/new.png");
    EXPECT_EQ(resolved.requestedShift, ReplacementShift::Half);
}

TEST_F(DebuggerWindowTest, EachRefusalOpensItsPopup) {
    struct Case {
        const char* popup;
        std::function<void()> prepare;
    };
    const fs::path old = make_pack(dir.path / "old", database({}, ReplacementOperation::Stall, 4));
    const fs::path pack = make_pack(dir.path / "pack", database({}));
    write_file(dir.path / "outside.png", png_bytes(8, 8));
    // The cases share one cache and run in this order: the first needs it still without a pack,
    // and each later one loads the pack that its refusal depends on.
    const Case cases[] = {
        {"Replace directory only", [] {}},
        {"Replace outdated", [&] { ASSERT_TRUE(cache->loadReplacementDirectory(old)); }},
        {"Replace error",
         [&] {
             ASSERT_TRUE(cache->loadReplacementDirectory(pack));
             dialogs.path = (dir.path / "outside.png").string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.popup);
        c.prepare();
        ImVec2 start;
        auto draw = [&] {
            // Where the block starts, taken anew each frame; the button's position is worked out
            // from it, so a first frame has to run before the mouse is placed.
            start = ImGui::GetCursorScreenPos();
            DebuggerInspector::inspectReplacement(*cache, Hash, ReplacementShift::Auto);
        };
        frame(draw);
        const ImGuiStyle& style = ImGui::GetStyle();
        // The button follows the hash text on the same line. With ImGui's default style this is 8
        // + 4 + 2 = 14 pixels past the text, 6 pixels inside the button.
        const float x = start.x + ImGui::CalcTextSize(("Hash: 0x" + debugger::hashText(Hash)).c_str()).x +
                        style.ItemSpacing.x + style.FramePadding.x + 2.0f;
        ImGui::GetIO().MousePos = ImVec2(x, start.y + ImGui::GetFrameHeight() / 2.0f);
        // Lets the button become hovered before it is pressed.
        frame(draw);
        clickHere(draw);
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        // One more frame, so the popup is found whether it is first drawn in the frame of the
        // click or in the next.
        frame(draw);
        // ImGui uses the plain title as window name only for modal popups; ordinary ones get a
        // name made from their ID and would not be found this way.
        ImGuiWindow* popup = ImGui::FindWindowByName(c.popup);
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->Active);
        // An open modal blocks the mouse for everything beneath it, so it is closed before the
        // next case clicks.
        ImGui::ClosePopupsOverWindow(nullptr, false);
        frame(draw);
    }
}

// ---------------------------------------------------------------------------
// Dumps
// ---------------------------------------------------------------------------

std::string fileText(const fs::path& path) { return read_file(path); }

TEST_F(DebuggerWindowTest, DumpTMEMWritesTheStoredBytesWhole) {
    std::vector<uint8_t> tmem(TextureCache::TMEMBytes);
    // As 7 is odd, any 256 bytes in a row are all different, so shifted or swapped bytes show in
    // the comparison.
    for (size_t i = 0; i < tmem.size(); i++) tmem[i] = uint8_t(i * 7 + 3);
    upload(*cache, 0xAB, 8, 8, tmem);
    // The dump looks the texture up in the cache, so the upload has to be finished first.
    cache->waitForGPUUploads();

    const fs::path file = dir.path / "tmem.bin";
    write_file(file, std::string(8000, 'x')); // longer than the dump
    dialogs.path = file.string();
    // A hash that is not cached is refused before the dialog opens, and the file already there
    // keeps its contents.
    EXPECT_FALSE(DebuggerInspector::dumpTMEM(*cache, 0xCD, 1)); // not in the cache
    EXPECT_EQ(dialogs.calls, 0);
    EXPECT_EQ(fileText(file), std::string(8000, 'x'));

    EXPECT_TRUE(DebuggerInspector::dumpTMEM(*cache, 0xAB, 1));
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "BIN Files");
    EXPECT_EQ(dialogs.filters[0].extensions, "bin");
    // Comparing the whole file also catches a tail of the old x's, which would remain if the file
    // were not truncated on opening.
    EXPECT_EQ(fileText(file), std::string(tmem.begin(), tmem.end()));

    const fs::path other = dir.path / "other.bin";
    dialogs.path.clear();
    EXPECT_FALSE(DebuggerInspector::dumpTMEM(*cache, 0xAB, 1)); // cancelled
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(DebuggerWindowTest, ShaderDumpsWriteTheGeneratedTexts) {
    const ShaderDescription description{0x00FC1FFF, 0xFFFFFE38, 0x00552048, 0x00000000, 0x8};
    // The same description goes through the generator directly; the dump has to match this text
    // exactly.
    const RasterShaderText text = generateShaderText(description, true);
    const fs::path file = dir.path / "shader.hlsl";
    for (bool pixel : {true, false}) {
        // The filler is as long as both texts together, longer than either alone, so a file that
        // was not truncated would differ.
        write_file(file, std::string(text.pixelShaderText.size() + text.vertexShaderText.size(), 'x'));
        dialogs.path = file.string();
        EXPECT_TRUE(DebuggerInspector::dumpShader(description, pixel));
        EXPECT_EQ(fileText(file), pixel ? text.pixelShaderText : text.vertexShaderText);
        // The entry point's name tells the two apart, in case the generator returned the texts the
        // wrong way round.
        EXPECT_NE(fileText(file).find(pixel ? "PSMain" : "VSMain"), std::string::npos);
    }
    // Two dialogs have been answered, yet there is one filter: the recorded list is that of the
    // last dialog.
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "HLSL");
    EXPECT_EQ(dialogs.filters[0].extensions, "hlsl");

    dialogs.path.clear();
    // The file still holds the vertex shader from the last round; a cancelled dump must not touch
    // it.
    const uint64_t before = fs::file_size(file);
    EXPECT_FALSE(DebuggerInspector::dumpShader(description, true));
    EXPECT_EQ(fs::file_size(file), before);
}

} // namespace
