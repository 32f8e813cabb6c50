// The debugger's picking, call popup and free camera: right clicks over
// hand-built workloads, the popup in a headless ImGui context with the mouse
// written into its io, and the camera against a double-precision reference.

#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "debugger_fixture.hpp"
#include "veltra/debugger_inspector.hpp"
#include "veltra/math.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace Veltra {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of CallIndices. Moved into the unnamed namespace below, it would be ignored and failures would
// show raw bytes.
void PrintTo(const DebuggerInspector::CallIndices& c, std::ostream* os) {
    *os << "{" << c.fbPairIndex << ", " << c.projectionIndex << ", " << c.callIndex << "}";
}
} // namespace Veltra

namespace {

using Call = DebuggerInspector::CallIndices;
using veltra_test::rectangle;
using veltra_test::Vertex;
using veltra_test::WorkloadBuilder;

// ---------------------------------------------------------------------------
// Workloads built by hand
// ---------------------------------------------------------------------------

// A triangle around (10, 10) with the given depth at every corner.
std::vector<Vertex> flatTriangle(float z) { return {{0, 0, z}, {40, 0, z}, {0, 40, z}}; }

// ---------------------------------------------------------------------------
// rightClick
// ---------------------------------------------------------------------------

// The popup needs a frame to open in; nothing here is drawn.
class ImGuiFrames : public ::testing::Test {
protected:
    // Sets up the least that NewFrame accepts without a window or renderer: a display size and a
    // built font atlas. Fetching the texture data is what builds the atlas; the pixels belong to
    // it and are not used. A null IniFilename keeps ImGui from reading or writing a settings file,
    // which could carry window positions from one run to the next.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(640.0f, 480.0f);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    // Each test ends with its context, so open popups, held buttons and queued input do not reach
    // the next one.
    void TearDown() override { ImGui::DestroyContext(); }

    // Runs the body between NewFrame and Render, the only span in which windows and popups may be
    // submitted. Input written to the io beforehand is what the body sees.
    template <typename F>
    void frame(F&& body) {
        // ImGui requires a positive time step, and no platform backend is there to supply one.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }
    // Reads ImGui's internal stack, which gains an entry as soon as a popup is opened, even if
    // nothing has drawn it yet. That lets rightClick be tested without checkPopup.
    static bool popupOpen() { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }
};

using RightClick = ImGuiFrames;

// Each case builds a workload, clicks once and compares the whole list, so a call that is missing,
// extra or out of order fails.
TEST_F(RightClick, ListsTheCallsUnderTheCursorNearestFirst) {
    struct Case {
        const char* name;
        // A plain function pointer, so the builders must be lambdas without captures.
        void (*build)(WorkloadBuilder&);
        float2 cursor;
        // Indices are pair, projection, call, in the order in which the popup should list them.
        std::vector<Call> expected;
    };
    // The cases cover the edges of a rectangle, the order among rectangles, depth order among
    // mixed calls, interpolated depth, several pairs and several triangles in one call.
    const std::vector<Case> cases = {
        {"on the right and bottom edges, in 10.2",
         [](WorkloadBuilder& b) {
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(0, 0, 40, 40)); // (0, 0) to (10, 10) in pixels
         },
         {10.0f, 10.0f},
         {{0, 0, 0}}},
        {"a quarter pixel past the edge rounds onto it",
         [](WorkloadBuilder& b) {
             // 10.1 pixels are 40.4 quarter pixels, which becomes 40, the rectangle's last
             // coordinate. The miss at 10.5 pixels in the next test is 42 and lies outside.
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(0, 0, 40, 40));
         },
         {10.1f, 10.0f},
         {{0, 0, 0}}},
        {"a zero-width rectangle on its edge",
         [](WorkloadBuilder& b) {
             // Left and right are both 20, that is 5 pixels. As both edges count as inside, the
             // cursor's 5.0 hits it.
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(20, 0, 20, 40));
         },
         {5.0f, 3.0f},
         {{0, 0, 0}}},
        {"the rectangles drawn later first",
         [](WorkloadBuilder& b) {
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(0, 0, 80, 80));
             // Not under the cursor, but it still takes index 1, so the next rectangle must be
             // listed as call 2. Indices follow the workload, not the hits.
             b.add(rectangle(100, 100, 120, 120)); // elsewhere
             b.add(rectangle(20, 20, 60, 60));
             b.projection(Projection::Type::Rectangle);
             // In a later projection, so it is drawn last and comes first in the list although its
             // own call index is 0.
             b.add(rectangle(0, 0, 400, 400));
         },
         {10.0f, 10.0f},
         {{0, 1, 0}, {0, 0, 2}, {0, 0, 0}}},
        {"triangles by their depth, among rectangles",
         [](WorkloadBuilder& b) {
             // Resulting order by depth: 0.25, the rectangle at 0.5, the raw triangle at 0.6, then
             // 0.75. Neither the order of adding nor the projection type gives this sequence.
             b.projection(Projection::Type::Perspective);
             b.screenTriangles(flatTriangle(0.75f));
             b.screenTriangles(flatTriangle(0.25f));
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(0, 0, 80, 80)); // the third of four calls: depth 1/2
             b.projection(Projection::Type::Triangle);
             b.rawTriangles(flatTriangle(0.6f));
         },
         {10.0f, 10.0f},
         {{0, 0, 1}, {0, 1, 0}, {0, 2, 0}, {0, 0, 0}}},
        {"depth interpolated across the triangle, both ends kept",
         [](WorkloadBuilder& b) {
             // On the last triangle the cursor is halfway along the edge from depth -0.5 to 0.5,
             // so its depth there is 0 and it comes first. A corner outside the range does not
             // matter, only the depth at the cursor. With the flat triangle at 1.0, this shows
             // that both limits are included.
             b.projection(Projection::Type::Orthographic);
             b.screenTriangles(flatTriangle(0.25f));
             b.screenTriangles(flatTriangle(1.0f));
             b.screenTriangles({{0, 0, -0.5f}, {40, 0, 0.5f}, {0, 40, 0.5f}}); // 0 at (20, 0)
         },
         {20.0f, 0.0f},
         {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}}},
        {"calls in a second pair",
         [](WorkloadBuilder& b) {
             // The two rectangles are identical, so only the later pair puts {1, 0, 0} ahead.
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(0, 0, 40, 40));
             b.pair();
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(0, 0, 40, 40));
         },
         {4.0f, 4.0f},
         {{1, 0, 0}, {0, 0, 0}}},
        {"a call with several triangles under the cursor listed once",
         [](WorkloadBuilder& b) {
             // The second triangle, at 0.1, is nearer than the other call's 0.5, yet the call is
             // sorted by its first triangle's 0.9 and comes last.
             b.projection(Projection::Type::Perspective);
             std::vector<Vertex> two = flatTriangle(0.9f);
             for (const Vertex& v : flatTriangle(0.1f)) two.push_back(v);
             b.screenTriangles(two); // its first triangle's depth: 0.9
             b.screenTriangles(flatTriangle(0.5f));
         },
         {10.0f, 10.0f},
         {{0, 0, 1}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        // A new builder and inspector for each case, so that neither calls nor list entries carry
        // over.
        WorkloadBuilder b;
        c.build(b);
        DebuggerInspector inspector;
        // The click has to happen inside a frame because a hit opens a popup.
        frame([&] { inspector.rightClick(b.workload, c.cursor); });
        EXPECT_EQ(inspector.popupCalls, c.expected) << c.name;
        EXPECT_TRUE(popupOpen()) << c.name;
        // The ImGui context is shared by the cases, so the popup must be closed before the next
        // one. Passing no window closes all popups; without this, the next check would find the
        // old popup still open.
        frame([] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    }
}

// A click that hits nothing must leave both the list and the popup state as they were. Each case
// sets the cursor close to something that would be hit under a slightly looser rule.
TEST_F(RightClick, MissesKeepTheListAndOpenNothing) {
    struct Case {
        const char* name;
        void (*build)(WorkloadBuilder&);
        float2 cursor;
    };
    const std::vector<Case> cases = {
        {"outside every rectangle",
         [](WorkloadBuilder& b) {
             // The edge is at 40 quarter pixels and the cursor at 42, the near miss that matches
             // the edge cases above.
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(0, 0, 40, 40));
         },
         {10.5f, 5.0f}},
        {"beside a zero-width rectangle",
         [](WorkloadBuilder& b) {
             // 5.25 pixels are 21 quarter pixels, one unit off the rectangle at 20: no width means
             // no tolerance either.
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(20, 0, 20, 40));
         },
         {5.25f, 3.0f}},
        {"a null rectangle",
         [](WorkloadBuilder& b) {
             // The first has left and right exchanged, the second top and bottom. The cursor lies
             // between the coordinates both ways, so a test that sorted them first would report a
             // hit.
             b.projection(Projection::Type::Rectangle);
             b.add(rectangle(40, 0, 0, 40));
             b.add(rectangle(0, 40, 40, 0));
         },
         {5.0f, 5.0f}},
        {"depth just below 0 and just above 1",
         [](WorkloadBuilder& b) {
             // Counterparts of the depths 0 and 1 accepted above: the range is closed but has no
             // margin.
             b.projection(Projection::Type::Perspective);
             b.screenTriangles(flatTriangle(-1e-6f));
             b.screenTriangles(flatTriangle(1.000001f));
         },
         {10.0f, 10.0f}},
        {"a triangle without area",
         [](WorkloadBuilder& b) {
             // The three corners lie on one line that runs through the cursor, and in the raw
             // triangle below they coincide with it. Without area there are no weights to
             // interpolate a depth from, so neither may be listed.
             b.projection(Projection::Type::Perspective);
             b.screenTriangles({{0, 0, 0.5f}, {40, 40, 0.5f}, {20, 20, 0.5f}});
             b.projection(Projection::Type::Triangle);
             b.rawTriangles({{10, 10, 0.5f}, {10, 10, 0.5f}, {10, 10, 0.5f}});
         },
         {10.0f, 10.0f}},
        {"a call without triangles",
         [](WorkloadBuilder& b) {
             // No vertices were added to the draw data, so there is nothing to read for this call;
             // it has to be passed over.
             b.projection(Projection::Type::Perspective);
             b.add(GameCall());
         },
         {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        WorkloadBuilder b;
        c.build(b);
        DebuggerInspector inspector;
        // A made-up entry that matches no call in these workloads. It survives only if a miss
        // leaves the list alone rather than clearing or refilling it.
        inspector.popupCalls = {{7, 8, 9}};
        frame([&] { inspector.rightClick(b.workload, c.cursor); });
        EXPECT_EQ(inspector.popupCalls, (std::vector<Call>{{7, 8, 9}})) << c.name;
        EXPECT_FALSE(popupOpen()) << c.name;
    }

    // A workload without pairs.
    DebuggerInspector inspector;
    // The builder's constructor already adds a pair, so a bare workload is needed to test the case
    // of none.
    Workload empty;
    frame([&] { inspector.rightClick(empty, {0.0f, 0.0f}); });
    EXPECT_TRUE(inspector.popupCalls.empty());
    EXPECT_FALSE(popupOpen());
}

// Names consist of a kind and the index. Types 0 and 5 have no name of their own and must give
// "Unknown" rather than read past the named ones.
TEST(DebuggerNames, PairsAndProjections) {
    WorkloadBuilder b;
    // Added in the order of their values, so projection p has type p and one index serves both in
    // the check below.
    for (uint32_t type = 0; type <= 5; type++) b.projection(Projection::Type(type));
    // The workload has a single pair, so the name must come from the index alone, without looking
    // up pair 12.
    EXPECT_EQ(DebuggerInspector::framebufferPairName(b.workload, 12), "Framebuffers #12");
    const char* names[] = {"Unknown #0",   "Perspective #1", "Orthographic #2",
                           "Rectangle #3", "Triangle #4",    "Unknown #5"};
    for (uint32_t p = 0; p <= 5; p++) EXPECT_EQ(DebuggerInspector::projectionName(b.workload, 0, p), names[p]);
    EXPECT_EQ(HoverHighlightColor, 0xFF00FF7Fu);
}

// ---------------------------------------------------------------------------
// checkPopup
// ---------------------------------------------------------------------------

class CallPopup : public ImGuiFrames {
protected:
    // Three identical rectangles of 100 by 100 pixels, so drawing order alone decides the list:
    // calls 2, 1, 0 from the top line down.
    CallPopup() {
        b.projection(Projection::Type::Rectangle);
        b.add(rectangle(0, 0, 400, 400));
        b.add(rectangle(0, 0, 400, 400));
        b.add(rectangle(0, 0, 400, 400));
    }

    // Right-clicks at (20, 20) and lets the popup lay itself out.
    void open() {
        // The pointer is set as well as the cursor argument, because ImGui places a new popup at
        // the pointer.
        ImGui::GetIO().MousePos = ImVec2(20.0f, 20.0f);
        frame([&] {
            // Click and popup share one frame, so the popup opened by the first call is submitted
            // by the second right away.
            inspector.rightClick(b.workload, {20.0f, 20.0f});
            inspector.checkPopup(b.workload);
        });
        // ImGui sizes a popup from the contents of the frame before, so its lines have their final
        // places only after another pass.
        pass();
        ASSERT_TRUE(popupOpen());
    }
    // One UI frame with the popup alone. The result is checkPopup's own, true when a call has been
    // selected.
    bool pass() {
        bool selected = false;
        frame([&] { selected = inspector.checkPopup(b.workload); });
        return selected;
    }
    // The middle of the popup's line `row`.
    static ImVec2 entry(int row) {
        // The window pointer is set once the popup has been submitted, so open() must have run
        // first.
        const ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
        const ImGuiStyle& style = ImGui::GetStyle();
        // Half a line is added to land in the middle rather than on a border: row 1 is 1.5 line
        // heights below the padding. This holds only while the popup contains nothing but entries
        // of one text line.
        return ImVec2(popup->Pos.x + style.WindowPadding.x + 4.0f,
                      popup->Pos.y + style.WindowPadding.y +
                          (float(row) + 0.5f) * ImGui::GetTextLineHeightWithSpacing());
    }
    // The colour is read from the workload itself, since that is where hovering leaves its mark.
    uint32_t highlight(uint32_t call) const {
        return b.workload.fbPairs[0].projections[0].gameCalls[call].highlightColor;
    }

    WorkloadBuilder b;
    DebuggerInspector inspector;
};

// Follows one use of the popup from opening to closing. The steps build on one another, as ImGui
// derives hovering and clicks from the state of earlier frames.
TEST_F(CallPopup, HoveringHighlightsAndAClickSelects) {
    open();
    // The nearest (last drawn) call first.
    ASSERT_EQ(inspector.popupCalls, (std::vector<Call>{{0, 0, 2}, {0, 0, 1}, {0, 0, 0}}));
    // The pointer has not moved since the click that opened the popup, and that alone must not
    // count as hovering a line.
    EXPECT_FALSE(inspector.hoveredCall.has_value());

    // The third line is call 0: hovering it names it, not "none".
    ImGui::GetIO().MousePos = entry(2);
    pass();
    ASSERT_TRUE(inspector.hoveredCall.has_value());
    EXPECT_EQ(*inspector.hoveredCall, (Call{0, 0, 0}));
    EXPECT_EQ(highlight(0), HoverHighlightColor);
    EXPECT_EQ(highlight(1), 0u);

    // The second line is the middle call; the hover has to follow the pointer without the popup
    // being opened again.
    ImGui::GetIO().MousePos = entry(1);
    pass();
    EXPECT_EQ(*inspector.hoveredCall, (Call{0, 0, 1}));
    EXPECT_EQ(highlight(1), HoverHighlightColor);

    // Any values other than None, so that the reset on selection can be seen. A load or tile index
    // belongs to the call it was chosen in and means nothing for another.
    inspector.selectedLoadIndex = 3;
    inspector.selectedTileIndex = 4;
    // A line is chosen when the button is released, so the pass with the button down returns false
    // and the one after it returns true. Both need the pointer to stay on the line.
    ImGui::GetIO().MouseDown[0] = true;
    EXPECT_FALSE(pass());
    ImGui::GetIO().MouseDown[0] = false;
    EXPECT_TRUE(pass());
    EXPECT_EQ(inspector.selectedCall, (Call{0, 0, 1}));
    EXPECT_EQ(inspector.selectedLoadIndex, DebuggerInspector::None);
    EXPECT_EQ(inspector.selectedTileIndex, DebuggerInspector::None);

    // Closed: the next pass empties the list; the selection waits for the
    // window to show it.
    EXPECT_TRUE(pass());
    EXPECT_FALSE(popupOpen());
    EXPECT_TRUE(inspector.popupCalls.empty());
    EXPECT_FALSE(inspector.hoveredCall.has_value());
}

// A list can outlive the workload it was made from, so its indices are checked against the present
// one when drawn. The first three entries fail on the pair, the projection and the call in turn;
// only the last exists.
TEST_F(CallPopup, EntriesOfAnEarlierWorkloadAreSkippedButKept) {
    open();
    // Calls of another workload: a pair, a projection and a call it lacks.
    inspector.popupCalls = {{1, 0, 0}, {0, 1, 0}, {0, 0, 5}, {0, 0, 1}};
    ImGui::GetIO().MousePos = entry(0);
    pass();
    // The one entry shown is the first line.
    ASSERT_TRUE(inspector.hoveredCall.has_value());
    EXPECT_EQ(*inspector.hoveredCall, (Call{0, 0, 1}));
    EXPECT_EQ(inspector.popupCalls.size(), 4u);

    // Below the only line nothing is hovered.
    ImGui::GetIO().MousePos = entry(3);
    // With one line drawn, the middle of row 3 lies below it. The skipped entries must not leave
    // empty lines that could be hovered.
    pass();
    EXPECT_FALSE(inspector.hoveredCall.has_value());
    EXPECT_EQ(inspector.popupCalls.size(), 4u);
}

// ---------------------------------------------------------------------------
// The free camera
// ---------------------------------------------------------------------------

// Double-precision matrices, row vectors on the left as in the renderer.
using D4 = std::array<std::array<double, 4>, 4>;

// Every float converts to double exactly, so differences found later come from the arithmetic
// under test and not from this step.
D4 toD(const float4x4& m) {
    D4 r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r[i][j] = m[i][j];
    return r;
}
// With row vectors, a is applied before b. The result starts at zero because the products are
// summed into it.
D4 mulD(const D4& a, const D4& b) {
    D4 r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++) r[i][j] += a[i][k] * b[k][j];
    return r;
}
D4 identityD() {
    D4 r{};
    for (int i = 0; i < 4; i++) r[i][i] = 1.0;
    return r;
}
// Gauss-Jordan elimination: the steps that turn a into the identity turn r, which starts as the
// identity, into the inverse. The matrix is taken by value because it is used up. It must be
// invertible.
D4 inverseD(D4 a) {
    D4 r = identityD();
    for (int c = 0; c < 4; c++) {
        // Takes the row with the largest absolute value in this column as pivot, which avoids
        // dividing by zero or by a tiny number when a better row exists.
        int p = c;
        for (int i = c + 1; i < 4; i++)
            if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
        std::swap(a[c], a[p]);
        std::swap(r[c], r[p]);
        // Kept in a variable because the loop overwrites a[c][c] itself; reading it again for
        // later columns would divide by 1.
        const double d = a[c][c];
        for (int j = 0; j < 4; j++) {
            a[c][j] /= d;
            r[c][j] /= d;
        }
        // Clears the column above the pivot as well as below, so no back substitution is needed
        // afterwards.
        for (int i = 0; i < 4; i++) {
            if (i == c) continue;
            // Saved for the same reason as the pivot: a[i][c] becomes zero when j reaches c, while
            // later columns still need the factor.
            const double f = a[i][c];
            for (int j = 0; j < 4; j++) {
                a[i][j] -= f * a[c][j];
                r[i][j] -= f * r[c][j];
            }
        }
    }
    return r;
}
// The offset goes into row 3, where row vectors expect it.
D4 translationD(double x, double y, double z) {
    D4 r = identityD();
    r[3] = {x, y, z, 1.0};
    return r;
}
// Compares cell by cell and goes on after a mismatch, so one failure shows which part of the
// matrix is off: the axes in rows 0 to 2 or the position in row 3.
void expectNear(const float4x4& got, const D4& expected, double tolerance, const char* what) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(got[i][j], expected[i][j], tolerance) << what << " [" << i << "][" << j << "]";
}

// A perspective projection of near 2 and far 500 (the game's form), and a
// view that turns and moves the scene.
float4x4 perspective() {
    // Maps view depth -2 to -1 and -500 to 1. The depth cells are 502 / -498 = -1.00803 and 2000 /
    // -498 = -4.01606, from which both planes can be recovered: -4.01606 / (-1.00803 - 1) = 2 and
    // -4.01606 / (-1.00803 + 1) = 500.
    const float n = 2.0f, f = 500.0f;
    return {{1.5f, 0, 0, 0}, {0, 2.0f, 0, 0}, {0, 0, (f + n) / (n - f), -1.0f}, {0, 0, 2 * n * f / (n - f), 0}};
}
// Turns first and moves second, so row 3 is exactly (3, -2, -40).
float4x4 view() { return mul(matrixRotationY(0.4f), matrixTranslation({3.0f, -2.0f, -40.0f})); }

// The projection refers to its matrices through a transforms index. Identities sit at index 0 and
// the real matrices at 1, so a lookup that ignores the index gives identities and fails.
TEST(FreeCamera, EnablesFromTheProjectionsMatrices) {
    WorkloadBuilder b;
    b.projection(Projection::Type::Rectangle);
    b.projection(Projection::Type::Perspective, 1);
    b.workload.drawData.viewTransforms.push_back(float4x4::identity());
    b.workload.drawData.viewTransforms.push_back(view());
    b.workload.drawData.projTransforms.push_back(float4x4::identity());
    b.workload.drawData.projTransforms.push_back(perspective());

    DebuggerInspector inspector;
    EXPECT_FALSE(inspector.camera.enabled);
    // A leftover value, to show that enabling the camera starts again from scene 0.
    inspector.camera.sceneIndex = 3;
    inspector.enableFreeCamera(b.workload, 0, 1);
    EXPECT_TRUE(inspector.camera.enabled);
    EXPECT_EQ(inspector.camera.sceneIndex, 0u);
    // Exact comparison, because the matrices are to be taken over as they are; only the inverse
    // and the planes are computed.
    EXPECT_EQ(inspector.camera.viewMatrix, view());
    EXPECT_EQ(inspector.camera.projMatrix, perspective());
    expectNear(mul(inspector.camera.viewMatrix, inspector.camera.invViewMatrix), identityD(), 1e-5, "V * V^-1");
    // The far plane gets a wider tolerance because recovering it divides by -1.00803 + 1, about
    // -0.008, which magnifies the rounding of the float cell. The near plane divides by about -2.
    EXPECT_NEAR(inspector.camera.nearPlane, 2.0f, 1e-4);
    EXPECT_NEAR(inspector.camera.farPlane, 500.0f, 0.05);
}

// Applies a move, a turn and a look-at to the same camera and checks the view and its inverse
// after each, since the controller has to keep the two in step.
TEST(FreeCamera, MovesTurnsAndLooksAgainstTheReference) {
    DebuggerCamera camera;
    camera.viewMatrix = view();
    // The controller functions work on both matrices, so a camera set up by hand needs a matching
    // inverse from the start.
    camera.invViewMatrix = inverse(camera.viewMatrix);

    // A move in view space: V · T(t).
    D4 v = mulD(toD(camera.viewMatrix), translationD(1.5, -2.0, 7.0));
    // The view is affine, so the move simply adds to row 3: (3, -2, -40) + (1.5, -2, 7) = (4.5,
    // -4, -33), while the axes stay as they were.
    CameraController::movePerspective(camera, {1.5f, -2.0f, 7.0f});
    expectNear(camera.viewMatrix, v, 1e-4, "moved view");
    expectNear(camera.invViewMatrix, inverseD(v), 1e-4, "moved inverse");

    // A turn: Rz(pitch) · M · Ry(yaw) on the axes, the position kept.
    const double yaw = 0.7, pitch = -0.3;
    // rz mixes the second and third axes, ry the first and third. One stands to the left of the
    // camera's axes and acts in the camera's own frame; the other stands to the right and acts in
    // the world's.
    D4 rz = identityD(), ry = identityD();
    rz[1][1] = std::cos(pitch), rz[1][2] = -std::sin(pitch), rz[2][1] = std::sin(pitch), rz[2][2] = std::cos(pitch);
    ry[0][0] = std::cos(yaw), ry[0][2] = std::sin(yaw), ry[2][0] = -std::sin(yaw), ry[2][2] = std::cos(yaw);
    // The inverse view holds the camera in world space: its axes in rows 0 to 2 and its position
    // in row 3.
    D4 axes = toD(camera.invViewMatrix);
    const std::array<double, 4> position = axes[3];
    D4 m = axes;
    // Strips the position before turning. Otherwise the multiplication by ry would swing the
    // camera around the world's origin instead of turning it on the spot.
    for (int i = 0; i < 4; i++) m[i][3] = m[3][i] = (i == 3);
    const D4 turned = mulD(mulD(rz, m), ry);
    // Copies back the axes only, so the reference keeps its original position in row 3.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) axes[i][j] = turned[i][j];
    CameraController::rotatePerspective(camera, float(yaw), float(pitch));
    expectNear(camera.invViewMatrix, axes, 1e-5, "turned inverse");
    // Exact, unlike the axes: the position passed from float to double and back unchanged, so any
    // difference means that the turn has touched it.
    for (int j = 0; j < 4; j++) EXPECT_EQ(camera.invViewMatrix[3][j], float(position[j])) << "position " << j;
    expectNear(camera.viewMatrix, inverseD(axes), 1e-4, "turned view");

    // Looking from (10, 5, 10) at the origin: the backward axis points at
    // the eye, the right axis is level, the eye is row 3.
    CameraController::lookAtPerspective(camera, {10.0f, 5.0f, 10.0f}, {0.0f, 0.0f, 0.0f});
    // The distance is sqrt(100 + 25 + 100) = 15, so the backward axis is (2/3, 1/3, 2/3). The
    // right axis needs only the horizontal length sqrt(200), which gives about (0.707, 0, -0.707).
    const double len = std::sqrt(225.0), flat = std::sqrt(200.0);
    const double zx = 10 / len, zy = 5 / len, zz = 10 / len;
    const double xx = 10 / flat, xz = -10 / flat; // (0, 1, 0) x z, normalised
    D4 look = identityD();
    look[0] = {xx, 0.0, xz, 0.0};
    look[2] = {zx, zy, zz, 0.0};
    // With the numbers above the up axis is about (-0.236, 0.943, -0.236): mostly upwards and
    // tilted away from the eye's side, as expected when looking down.
    look[1] = {zy * xz - zz * 0.0, zz * xx - zx * xz, zx * 0.0 - zy * xx, 0.0}; // z x x
    look[3] = {10.0, 5.0, 10.0, 1.0};
    expectNear(camera.invViewMatrix, look, 1e-6, "look-at basis");
    expectNear(mul(camera.viewMatrix, camera.invViewMatrix), identityD(), 1e-5, "look-at V * V^-1");
}

// moveCursor with the mouse and keys written into ImGui's io, each call in
// its own frame as the UI pass makes it.
class CameraDrags : public ImGuiFrames {
protected:
    // moveCursor leaves a disabled camera alone, so the tests start with it switched on.
    CameraDrags() { camera.enabled = true; }

    // Moves the cursor to a place rather than by a distance: the controller measures the drag from
    // the lastCursor of the call before. The pointer in the io is set too, because ImGui decides
    // from it whether a window takes the mouse.
    void drag(int2 cursor, int2 display = {640, 480}) {
        ImGui::GetIO().MousePos = ImVec2(float(cursor.x), float(cursor.y));
        frame([&] { controller.moveCursor(camera, cursor, display); });
    }
    // These events are queued and take effect at the next NewFrame, that is, in the drag that
    // follows.
    void keys(bool middle, bool ctrl, bool alt) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMouseButtonEvent(ImGuiMouseButton_Middle, middle);
        io.AddKeyEvent(ImGuiKey_LeftCtrl, ctrl);
        io.AddKeyEvent(ImGuiKey_LeftAlt, alt);
    }
    // The camera's position moved since `before`, in view space.
    float3 viewShift(const float4x4& before) const {
        // A move multiplies the view by T on the right, so before^-1 * now leaves T itself, and
        // its row 3 is the shift.
        const float4x4 d = mul(inverse(before), camera.viewMatrix);
        return {d[3][0], d[3][1], d[3][2]};
    }

    DebuggerCamera camera;
    // Lives through the whole test because it remembers the last cursor between drags.
    CameraController controller;
};

TEST_F(CameraDrags, PansDolliesAndTurns) {
    // A full-width drag pans by (1000 - 1) / 5 units.
    keys(true, false, false);
    // Only sets the starting point. The view is saved after it, so whatever this first drag does
    // is not measured.
    drag({0, 100});
    float4x4 before = camera.viewMatrix;
    drag({640, 100});
    float3 shift = viewShift(before);
    EXPECT_NEAR(shift.x, 199.8f, 1e-3);
    EXPECT_NEAR(shift.y, 0.0f, 1e-4);
    EXPECT_NEAR(shift.z, 0.0f, 1e-4);
    // Down the screen moves the picture down.
    before = camera.viewMatrix;
    // 240 of 480 pixels is half the height, so the shift is -99.9; the fraction is taken of the
    // height here, not of the width.
    drag({640, 340});
    EXPECT_NEAR(viewShift(before).y, -199.8f * 0.5f, 1e-3);

    // Ctrl over Alt: a dolly by speed · (dx + dy) diagonally down and right.
    keys(true, true, true);
    before = camera.viewMatrix;
    // From (640, 340) this is 64 of 640 and 48 of 480 pixels, so the dolly is 199.8 * (0.1 + 0.1)
    // = 39.96.
    drag({704, 388}); // 0.1 of the width and of the height
    shift = viewShift(before);
    EXPECT_NEAR(shift.z, 199.8f * 0.2f, 1e-3);
    EXPECT_NEAR(shift.x, 0.0f, 1e-4);
    // Up and right by the same fractions: no dolly.
    before = camera.viewMatrix;
    // The fractions are +0.1 and -0.1 and cancel. The pixel distances, 64 and -48, would not, so
    // this also shows that each is divided by its own side of the display.
    drag({768, 340});
    EXPECT_NEAR(viewShift(before).z, 0.0f, 1e-4);

    // Alt alone turns in place by 5 radians a display.
    keys(true, false, true);
    const float3 position{camera.invViewMatrix[3].x, camera.invViewMatrix[3].y, camera.invViewMatrix[3].z};
    // The expected camera is a copy turned directly through the controller's own function, already
    // checked against the reference. Only the conversion from drag to angle is tested here: 64 of
    // 640 pixels gives 0.5 radians.
    DebuggerCamera expected = camera;
    CameraController::rotatePerspective(expected, 5.0f * 0.1f, 0.0f);
    drag({832, 340});
    EXPECT_EQ(camera.invViewMatrix, expected.invViewMatrix);
    EXPECT_EQ(camera.invViewMatrix[3].xyz(), position);
}

// Goes through the conditions that must stop a drag. In each the cursor is still followed, or the
// next permitted drag would jump by the distance covered meanwhile.
TEST_F(CameraDrags, OnlyMiddleDragsOutsideImGuiMoveTheCamera) {
    // Without the middle button, or with the camera off, the cursor is only
    // followed.
    keys(false, true, false);
    // Ctrl is held without the middle button: a modifier alone must not start a dolly.
    drag({100, 100});
    drag({300, 200});
    EXPECT_EQ(camera.viewMatrix, float4x4::identity());
    EXPECT_EQ(controller.lastCursor, int2(300, 200));
    keys(true, false, false);
    // Now the button is down and only the camera is off, so this condition is tested by itself.
    camera.enabled = false;
    drag({400, 200});
    EXPECT_EQ(camera.viewMatrix, float4x4::identity());
    camera.enabled = true;

    // A window under the cursor takes the mouse: that drag is ignored, and
    // the next one starts from where the ignored one ended.
    keys(false, false, false);
    ImGui::GetIO().MousePos = ImVec2(50, 50);
    // ImGui decides at the start of a frame who gets the mouse, using the windows it already
    // knows. The window therefore has to be shown before the frame that tests it, and with the
    // buttons up, so that the press lands on it.
    for (int i = 0; i < 2; i++) {
        frame([] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(200, 200));
            ImGui::Begin("over the picture");
            ImGui::End();
        });
    }
    keys(true, false, false);
    ImGui::GetIO().MousePos = ImVec2(150, 50);
    frame([&] {
        // Confirms the precondition: if ImGui had not claimed the mouse, the checks below would
        // not be about a captured drag.
        ASSERT_TRUE(ImGui::GetIO().WantCaptureMouse);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("over the picture");
        ImGui::End();
        controller.moveCursor(camera, {150, 50}, {640, 480});
    });
    EXPECT_EQ(camera.viewMatrix, float4x4::identity());
    EXPECT_EQ(controller.lastCursor, int2(150, 50));
    keys(false, false, false);
    // Several frames without the window and without a button let ImGui release the mouse, and
    // bring the last cursor to (400, 300).
    for (int i = 0; i < 3; i++) drag({400, 300}); // away from the window, no button
    keys(true, false, false);
    // 64 of 640 pixels from (400, 300) gives 19.98. The shift is measured from the identity, so it
    // also proves that no earlier step had moved the camera.
    drag({464, 300});
    EXPECT_NEAR(viewShift(float4x4::identity()).x, 199.8f * 0.1f, 1e-3);

    // A display of no size: the cursor is followed, nothing moves and no NaN
    // reaches the camera.
    const float4x4 before = camera.viewMatrix;
    // Width and height are zero in turn, because each divides its own part of the drag. The middle
    // button is still down, so the size is the only thing that can stop the movement.
    drag({500, 300}, {0, 480});
    drag({600, 350}, {640, 0});
    EXPECT_EQ(camera.viewMatrix, before);
    EXPECT_EQ(controller.lastCursor, int2(600, 350));
    // The comparison above covers the view matrix only; the inverse is stored separately and has
    // to be checked for itself.
    EXPECT_FALSE(matrixIsNaN(camera.invViewMatrix));
}

} // namespace
