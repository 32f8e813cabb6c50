// The viewport records: the configure arithmetic as a table of layouts and
// edge rectangles, what the four variants hand guPerspective, reset and the
// draw options, and the race layouts drawn through the real display-list
// builder (scissor, fills, projections), decoded by the published encoding.
#include <algorithm>
#include <string>
#include <vector>

#include "../engine/frame_fixture.hpp"
#include "game/engine/libultra.hpp"
#include "testkit/race.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using testkit::GameAddr;
using testkit::race::ClipRect;
using testkit::race::read_clip;
using testkit::race::viewport_at;
using gv = drimzel::race::game_viewport;

// Far planes placed in the game data.
constexpr float viewport_second_far = 3000.0f;
constexpr float fov_second_far = 3100.0f;
constexpr float race_second_far = 1100.0f;
constexpr float menu_first_far = 900.0f;
constexpr float menu_second_far = 950.0f;

// The five values differ from one another and from the literal 1000 and 2800 far planes used
// below, so a variant that reads the wrong slot builds a different matrix and fails the
// comparison.
void place_far_planes(testkit::Rdram& rdram) {
    rdram.wf(drimzel::race::viewport_second_far.address(), viewport_second_far);
    rdram.wf(drimzel::race::fov_viewport_second_far.address(), fov_second_far);
    rdram.wf(drimzel::race::race_viewport_second_far.address(), race_second_far);
    rdram.wf(drimzel::race::menu_viewport_first_far.address(), menu_first_far);
    rdram.wf(drimzel::race::menu_viewport_second_far.address(), menu_second_far);
}

// One set of arguments for the configure calls, in pixels. The centre is signed because some cases
// lie off the screen; clip_w and clip_h are full extents that get halved around it, and scale_w
// and scale_h feed the transform, not the rectangle.
struct Placement {
    uint32_t n;
    int32_t cx, cy;
    uint16_t clip_w, clip_h, scale_w, scale_h;
};

class ViewportTest : public testkit::GameTest {
protected:
    void SetUp() override { place_far_planes(rdram); }
    // The default aspect serves tests that never look at projection values. The stack check after
    // the call covers the arguments that go beyond the registers.
    void configure(const Placement& p, float aspect = 1.25f) {
        call(configureViewport, p.n, p.cx, p.cy, p.clip_w, p.clip_h, p.scale_w, p.scale_h, aspect);
        expect_stack_balanced();
    }
    // guPerspective's own output for these values, at a scratch address.
    std::vector<uint8_t> perspective(float fov, float aspect, float far, uint16_t* norm) {
        // The 64-byte matrix fills 0x80300000 to 0x8030003F, so the normalisation halfword goes
        // directly after it without overlapping.
        constexpr GameAddr m = 0x80300000u, norm_at = 0x80300040u;
        // The near plane of 10 and the scale of 0.5 are fixed here, so matching this output also
        // proves that every variant uses those two values; only field of view, aspect and far
        // plane vary.
        call(guPerspective, m, norm_at, fov, aspect, 10.0f, far, 0.5f);
        *norm = rdram.r16(norm_at);
        return rdram.read_bytes(m, 64);
    }
};

// Layouts of the race and the edges of the arithmetic: the rectangle, its
// flags and the viewport transform.
TEST_F(ViewportTest, ConfigurePlacesTheRectangleAndTheTransform) {
    struct Case {
        const char* what;
        Placement p;
        ClipRect clip;
        uint8_t on_screen;
    };
    // Each edge is the centre minus or plus half the extent: 160 with width 288 gives 16 and 304.
    // Left and top are only raised to 0, right and bottom only lowered to 319 and 239. A rectangle
    // wholly outside therefore comes out inverted: centre -100 with width 100 spans -150 to -50
    // and is stored as left 0, right -50.
    const Case cases[] = {
        {"one player", {0, 160, 120, 288, 208, 320, 240}, {16, 16, 304, 224}, 1},
        {"two players, top", {0, 160, 67, 288, 104, 320, 120}, {16, 15, 304, 119}, 1},
        {"two players, bottom", {1, 160, 173, 288, 104, 320, 120}, {16, 121, 304, 225}, 1},
        {"four players, top left", {0, 87, 67, 144, 104, 160, 120}, {15, 15, 159, 119}, 1},
        {"four players, bottom left", {1, 87, 173, 144, 104, 160, 120}, {15, 121, 159, 225}, 1},
        {"four players, top right", {2, 233, 67, 144, 104, 160, 120}, {161, 15, 305, 119}, 1},
        {"four players, bottom right", {3, 233, 173, 144, 104, 160, 120}, {161, 121, 305, 225}, 1},
        {"odd width and height drop the remainder", {2, 87, 67, 145, 105, 160, 120}, {15, 15, 159, 119}, 1},
        {"zero width and height", {1, 100, 50, 0, 0, 10, 10}, {100, 50, 100, 50}, 1},
        {"crossing every edge is clamped", {0, 160, 120, 400, 300, 320, 240}, {0, 0, 319, 239}, 1},
        {"wholly left of the screen", {0, -100, 120, 100, 50, 100, 50}, {0, 95, -50, 145}, 0},
        {"wholly above the screen", {0, 160, -40, 100, 50, 100, 50}, {110, 0, 210, -15}, 0},
        {"wholly right of the screen", {0, 400, 120, 100, 50, 100, 50}, {350, 95, 319, 145}, 0},
        {"wholly below the screen", {0, 160, 300, 100, 50, 100, 50}, {110, 275, 210, 239}, 0},
        {"left edge on 320 is off", {0, 330, 120, 20, 20, 20, 20}, {320, 110, 319, 130}, 0},
        {"right edge on 0 stays on", {0, -10, 120, 20, 20, 20, 20}, {0, 110, 0, 130}, 1},
    };
    // Nothing is reset between cases and most reuse viewport 0, so the on-screen flag must be
    // written both ways: the last case expects 1 straight after one that left 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(c.p);
        GameAddr vp = viewport_at(c.p.n);
        EXPECT_EQ(read_clip(rdram, c.p.n), c.clip);
        // Enabled is expected for off-screen rectangles too; only on_screen tells the two apart.
        EXPECT_EQ(rdram.r8(vp, gv::enabled), 1);
        EXPECT_EQ(rdram.r8(vp, gv::on_screen), c.on_screen);
        // The transform holds quarter pixels, and the scale is half the size: 320 / 2 * 4 = 640,
        // hence the factor of 2. The translation is the whole centre, hence 4, so 160 also gives
        // 640. Neither is affected by the clamping of the clip rectangle.
        EXPECT_EQ(rdram.s16(vp, gv::vp_scale[0]), 2 * c.p.scale_w);
        EXPECT_EQ(rdram.s16(vp, gv::vp_scale[1]), 2 * c.p.scale_h);
        EXPECT_EQ(rdram.s16(vp, gv::vp_translate[0]), (int16_t)(4 * c.p.cx));
        EXPECT_EQ(rdram.s16(vp, gv::vp_translate[1]), (int16_t)(4 * c.p.cy));
    }
}

// Each variant's field of view and far planes, compared with guPerspective's
// own matrices; the aspect comes from the eighth argument slot.
TEST_F(ViewportTest, VariantsBuildBothProjections) {
    struct Case {
        const char* what;
        recomp_func_t fn;
        float fov, first_far, second_far;
    };
    // Only the last variant takes its field of view and first far plane from the caller; the
    // others use a fixed 70 degrees. The menu variant reads both far planes from game data, the
    // rest only the second.
    const Case cases[] = {
        {"configureViewport", configureViewport, 70.0f, 2800.0f, viewport_second_far},
        {"configureRaceViewport", configureRaceViewport, 70.0f, 1000.0f, race_second_far},
        {"configureMenuViewport", configureMenuViewport, 70.0f, menu_first_far, menu_second_far},
        {"configureViewportWithFovAndFarClip", configureViewportWithFovAndFarClip, 20.0f, 2800.0f, fov_second_far},
    };
    // Differs from the fixture's default of 1.25.
    const float aspect = 1.6f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four variants write to the same viewport, so each must overwrite both projections
        // left by the one before it.
        GameAddr vp = viewport_at(3);
        // This variant takes two further arguments after the aspect, the field of view and the far
        // plane, so it needs a call of its own.
        if (c.fn == configureViewportWithFovAndFarClip)
            call(c.fn, 3u, 160, 120, (uint16_t)288, (uint16_t)208, (uint16_t)320, (uint16_t)240, aspect, (int16_t)20,
                 2800);
        else call(c.fn, 3u, 160, 120, (uint16_t)288, (uint16_t)208, (uint16_t)320, (uint16_t)240, aspect);
        expect_stack_balanced();
        uint16_t norm = 0, second_norm = 0;
        // The perspective call fills norm as a side effect, so the normalisation check has to come
        // after this one.
        EXPECT_EQ(rdram.read_bytes(gv::projection.address(vp), 64), perspective(c.fov, aspect, c.first_far, &norm));
        EXPECT_EQ(rdram.r16(vp, gv::persp_norm), norm);
        EXPECT_EQ(rdram.read_bytes(gv::secondary_projection.address(vp), 64),
                  perspective(c.fov, aspect, c.second_far, &second_norm));
        EXPECT_EQ(rdram.r16(vp, gv::secondary_persp_norm), second_norm);
        EXPECT_EQ(read_clip(rdram, 3), (ClipRect{16, 16, 304, 224}));
    }
}

// Reset clears the flags, the fill and the dim alpha and sets the z and
// fourth transform entries; the x and y entries, the projections and the
// clip rectangle stay. Configure then leaves the draw options alone.
TEST_F(ViewportTest, ResetKeepsProjectionsAndRectangle) {
    // Gives reset something to keep: the transform becomes scale 2 * 160 = 320 and 2 * 120 = 240,
    // translation 4 * 87 = 348 and 4 * 173 = 692, the numbers expected further down.
    configure({1, 87, 173, 144, 104, 160, 120});
    call(enableViewportClear, 1u);
    call(setViewportOverlayColor, 1u, (uint8_t)10, (uint8_t)20, (uint8_t)30);
    GameAddr vp = viewport_at(1);
    // These fields are written directly with values reset must replace; without them the later
    // checks could pass on memory that already held the result.
    rdram.w16(vp, gv::dim_alpha, 128);
    rdram.w16(vp, gv::vp_scale[3], 7);
    rdram.w16(vp, gv::vp_translate[2], 5);
    // Snapshot of 0x88 bytes from persp_norm onward, taken before the reset so that the same span
    // can be compared byte for byte after it.
    const auto projections = rdram.read_bytes(gv::persp_norm.address(vp), 0xA8 - 0x20);

    call(resetViewport, 1u);
    for (auto f :
         {gv::enabled, gv::on_screen, gv::clear_depth, gv::fill_enabled, gv::fill_red, gv::fill_green, gv::fill_blue})
        EXPECT_EQ(rdram.r8(vp, f), 0);
    // Checked apart from the loop because the dim alpha is a halfword, while the flags and fill
    // colours are single bytes.
    EXPECT_EQ(rdram.s16(vp, gv::dim_alpha), 0);
    EXPECT_EQ(testkit::race::read_array(rdram, vp, gv::vp_scale), (std::array<int16_t, 4>{320, 240, 0x1FF, 0}));
    EXPECT_EQ(testkit::race::read_array(rdram, vp, gv::vp_translate), (std::array<int16_t, 4>{348, 692, 0x1FF, 0}));
    EXPECT_EQ(rdram.read_bytes(gv::persp_norm.address(vp), 0xA8 - 0x20), projections);
    EXPECT_EQ(read_clip(rdram, 1), (ClipRect{15, 121, 159, 225}));

    // Configure after the setters keeps them.
    call(enableViewportClear, 1u);
    call(setViewportOverlayColor, 1u, (uint8_t)10, (uint8_t)20, (uint8_t)30);
    rdram.w16(vp, gv::dim_alpha, 128);
    // The placement differs from the first one, so the viewport is really reconfigured while the
    // draw options set just above must survive.
    configure({1, 160, 120, 288, 208, 320, 240});
    EXPECT_EQ(rdram.r8(vp, gv::clear_depth), 1);
    EXPECT_EQ(rdram.r8(vp, gv::fill_enabled), 1);
    // One read of three bytes covers red, green and blue, which lie next to each other in that
    // order.
    EXPECT_EQ(rdram.read_bytes(gv::fill_red.address(vp), 3), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(rdram.s16(vp, gv::dim_alpha), 128);
}

TEST_F(ViewportTest, ResetAllResetsEveryViewport) {
    for (uint32_t n = 0; n < 4; n++) {
        // Every viewport gets non-zero flags first, so a viewport that the reset skipped would
        // show up as a 1.
        configure({n, 87, 67, 144, 104, 160, 120});
        call(enableViewportClear, n);
    }
    call(resetAllViewports);
    for (uint32_t n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rdram.r8(viewport_at(n), gv::enabled), 0);
        EXPECT_EQ(rdram.r8(viewport_at(n), gv::on_screen), 0);
        EXPECT_EQ(rdram.r8(viewport_at(n), gv::clear_depth), 0);
        EXPECT_EQ(read_clip(rdram, n), (ClipRect{15, 15, 159, 119}));
    }
}

// ---- Through the display-list builder ----

constexpr GameAddr task = frametest::fr::render_task0;
// The builder's output goes into render task 0: matrices and viewports into its graphics block,
// commands into its display list.
constexpr GameAddr block = frametest::fr::render_task::graphics_block.address(task);
constexpr GameAddr list = frametest::fr::render_task::display_list.address(task);
constexpr GameAddr fb = 0x803B4000u;
using gb = drimzel::frame::graphics_block;

class RaceLayoutListTest : public frametest::FrameTest {
protected:
    void SetUp() override {
        // The base fixture is set up first; the far planes and the framebuffer address are then
        // written on top of its state.
        FrameTest::SetUp();
        place_far_planes(rdram);
        rdram.w32(task, frametest::fr::render_task::framebuffer, fb);
    }
    // Rewinds the start and cursor globals before each build, so one test can build repeatedly.
    // The builder moves the cursor forward, and the commands decoded are those between the list's
    // start and the cursor's final position.
    std::vector<std::string> build() {
        rdram.w32(frametest::render::display_list_start, block);
        rdram.w32(frametest::render::display_list_cursor, list);
        call(appendViewportDisplayLists, 0);
        expect_stack_balanced();
        return rdp::decode_all(testkit::read_dl(rdram, list, rdram.r32(frametest::render::display_list_cursor)));
    }
};

std::string scissor(const ClipRect& r) {
    return "SCISSOR mode=0 ul=(" + std::to_string(r.left) + "," + std::to_string(r.top) + ") lr=(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}
// A one-player rectangle of 16,16 to 304,224 gives lr=(303,223) here, while the scissor text for
// it keeps 304,224.
std::string fill(const ClipRect& r) {
    return "FILLRECT ul=(" + std::to_string(r.left) + "," + std::to_string(r.top) + ") lr=(" +
           std::to_string(r.right - 1) + "," + std::to_string(r.bottom - 1) + ")";
}
// Keeps the lines in list order, so comparing the result checks the sequence and number of
// commands as well as their content. A prefix counts only at the start of a line.
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return out;
}

// Each race layout configured with the real functions, a depth clear and a
// colour fill on every viewport and a 3D request: the builder's scissor ends
// at the inclusive right and bottom bounds, its fills a pixel before them,
// and it loads each viewport's own projection and normalisation.
TEST_F(RaceLayoutListTest, EachRaceLayoutDrawsItsViewports) {
    struct Layout {
        const char* what;
        std::vector<Placement> viewports;
    };
    // Numbers run down the left column and then the right: 0 top left, 1 bottom left, 2 top right,
    // 3 bottom right. Three players leave the last quarter unused.
    const Layout layouts[] = {
        {"one player", {{0, 160, 120, 288, 208, 320, 240}}},
        {"two players", {{0, 160, 67, 288, 104, 320, 120}, {1, 160, 173, 288, 104, 320, 120}}},
        {"three players",
         {{0, 87, 67, 144, 104, 160, 120}, {1, 87, 173, 144, 104, 160, 120}, {2, 233, 67, 144, 104, 160, 120}}},
        {"four players",
         {{0, 87, 67, 144, 104, 160, 120},
          {1, 87, 173, 144, 104, 160, 120},
          {2, 233, 67, 144, 104, 160, 120},
          {3, 233, 173, 144, 104, 160, 120}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        // Viewports and queued requests persist in the fixture's memory, so both are cleared to
        // keep each layout independent of the one before.
        call(resetAllViewports);
        call(resetRenderCallbackQueues);
        queue_draw(frametest::render::queue_3d(0));
        // The list opens with a full-screen scissor and closes with another, so one player yields
        // three scissors and four players six.
        std::vector<std::string> scissors = {scissor({0, 0, 320, 240})}, fills, norms;
        for (const Placement& p : layout.viewports) {
            call(configureViewport, p.n, p.cx, p.cy, p.clip_w, p.clip_h, p.scale_w, p.scale_h, 1.5f);
            call(enableViewportClear, p.n);
            call(setViewportOverlayColor, p.n, (uint8_t)255, (uint8_t)0, (uint8_t)0);
            ClipRect r = read_clip(rdram, p.n);
            scissors.push_back(scissor(r));
            // The same rectangle is expected twice in a row, once for the depth clear and once for
            // the colour fill.
            fills.push_back(fill(r));
            fills.push_back(fill(r));
            norms.push_back("MOVEWORD index=14 offset=0 value=" +
                            rdp::hex(rdram.r16(viewport_at(p.n), gv::persp_norm)));
        }
        scissors.push_back(scissor({0, 0, 320, 240}));
        const auto lines = build();
        EXPECT_EQ(starting(lines, "SCISSOR"), scissors);
        EXPECT_EQ(starting(lines, "FILLRECT"), fills);
        EXPECT_EQ(starting(lines, "MOVEWORD index=14"), norms);
        for (const Placement& p : layout.viewports) {
            GameAddr vp = viewport_at(p.n);
            // The builder copies the matrix and the transform into the graphics block, and the
            // display list refers to that copy, not to the viewport record.
            EXPECT_EQ(rdram.read_bytes(gb::projection_3d[p.n].address(block), 64),
                      rdram.read_bytes(gv::projection.address(vp), 64));
            EXPECT_EQ(rdram.read_bytes(gb::viewports[p.n].address(block), 16),
                      rdram.read_bytes(gv::viewport.address(vp), 16));
            // All viewports share one aspect and far plane, so their matrices are alike; the
            // address in this line is what ties a load to its viewport. Each must be loaded
            // exactly once.
            const std::string load =
                "MTX params=" + std::to_string(drimzel::gbi::G_MTX_PROJECTION | drimzel::gbi::G_MTX_LOAD) +
                " len=64 addr=" + rdp::hex(gb::projection_3d[p.n].address(block));
            EXPECT_EQ(std::count(lines.begin(), lines.end(), load), 1) << load;
        }
    }
}

// A viewport off the screen stays enabled for culling but is not drawn.
TEST_F(RaceLayoutListTest, OffScreenViewportIsNotDrawn) {
    call(configureViewport, 0u, 160, 120, (uint16_t)288, (uint16_t)208, (uint16_t)320, (uint16_t)240, 1.5f);
    // Centre -200 with width 100 spans -250 to -150, wholly left of the screen.
    call(configureViewport, 1u, -200, 120, (uint16_t)100, (uint16_t)50, (uint16_t)100, (uint16_t)50, 1.5f);
    EXPECT_EQ(rdram.r8(viewport_at(1), gv::enabled), 1);
    // Viewport 1 would add a fourth scissor if it were drawn; only the two full-screen ones and
    // viewport 0's remain.
    EXPECT_EQ(
        starting(build(), "SCISSOR"),
        (std::vector<std::string>{scissor({0, 0, 320, 240}), scissor({16, 16, 304, 224}), scissor({0, 0, 320, 240})}));
}

} // namespace
