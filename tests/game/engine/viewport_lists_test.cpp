// The viewport display-list builder: whole lists word for word, the order in
// which the render queues are drained and what the draw functions see, the
// camera matrices of the frame graphics block, fog and the screen fade.
#include "frame_fixture.hpp"
#include "settings.hpp"

namespace frametest {
namespace {

// The first render task supplies both the graphics block, which receives the matrices, and the
// display list being built. The lists hold absolute addresses, so the expected commands are
// written relative to block.
constexpr GameAddr task = fr::render_task0;
constexpr GameAddr block = fr::render_task::graphics_block.address(task); // 0x80124970
constexpr GameAddr list = fr::render_task::display_list.address(task);
constexpr GameAddr fb = 0x803B4000u;

// Each test sets up viewports, queues and fades in game memory, builds one list and compares its
// commands. Queued requests append a marker command with their queue's address and record the
// state they saw, so draining order can be checked in the list and through draws().
class ViewportListTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The builder points the colour image at this address, also when it switches back after
        // clearing depth.
        rdram.w32(task, fr::render_task::framebuffer, fb);
        // Fixes fog and fog colour to known values, which appear as commands 3 and 4 of a list
        // that has no requests in the first queue.
        call(setTitleFadeColor, 0, 0, 0);
    }
    Commands build() { return build_viewport_lists(block, list); }
};

// The smallest list is seven commands: five of set-up, then a sync and the full-screen scissor for
// the closing 2D stage. Many index sums below start from this number. The scissor word 0x5003C0 is
// (320, 240) in quarter pixels.
TEST_F(ViewportListTest, NoViewportNoQueues) {
    const Commands expected = {
        {0xE7000000, 0},          {0xED000000, 0x005003C0}, {0x03800010, 0x800DEF18}, {0xBC000008, 0x0A00F700},
        {0xF8000000, 0x000000FF}, {0xE7000000, 0},          {0xED000000, 0x005003C0},
    };
    EXPECT_EQ(build(), expected);
    // Index 4 is one past the four viewports and marks the full-screen stages, as the draw records
    // in QueueOrderAndDrawStateWithTwoViewports show.
    EXPECT_EQ(rdram.r8(vds::viewport_index), 4);
    EXPECT_EQ(rdram.r16(vds::build_counter), 1);
    build();
    EXPECT_EQ(rdram.r16(vds::build_counter), 2);
}

// One full-screen viewport with both clears and a fade, every queue holding
// one request, and a white screen fade.
TEST_F(ViewportListTest, FullFrameWordForWord) {
    viewport(0, 0, 0, 320, 240);
    GameAddr vp = drimzel::race::viewport_address(0);
    rdram.w8(vp, gv::clear_depth, 1);
    rdram.w8(vp, gv::fill_enabled, 1);
    rdram.w8(vp, gv::fill_red, 255);
    rdram.w16(vp, gv::dim_alpha, 0x1240); // low byte only
    // Two distinct values show which projection each layer gets: the scene layer must use the
    // secondary one, the eight layers after it the main one.
    rdram.w16(vp, gv::persp_norm, 0x1111);
    rdram.w16(vp, gv::secondary_persp_norm, 0x2222);
    rdram.w16(fr::menu_fade_alpha, 0x80);
    rdram.w8(fr::menu_fade_white, 1);
    for (GameAddr q : all_queues()) queue_draw(q);

    // Depth is cleared by making the depth buffer the colour image and filling it, so the
    // framebuffer has to be set again before the colour fill. Each layer group loads a projection
    // and multiplies rotation and translation into it; the camera matrix is loaded as model matrix
    // ahead of the last three 3D layers. The viewport fade covers the viewport's 320 by 240, the
    // screen fade the area from (16, 16) to (304, 224).
    const Commands expected = {
        {0xE7000000, 0},
        {0xED000000, 0x005003C0},
        {0x03800010, 0x800DEF18},
        {0x06000000, 0x800DEFF8},
        {marker, 0x80124838},
        {0xBC000008, 0x0A00F700},
        {0xF8000000, 0x000000FF},
        // viewport 0: scissor, depth clear, colour fill
        {0xE7000000, 0},
        {0xED000000, 0x005003C0},
        {0xE7000000, 0},
        {0xBA001402, 0x00300000},
        {0xB900031D, 0},
        {0xFF10013F, 0x80369000},
        {0xF7000000, 0xFFFCFFFC},
        {0xF64FC3BC, 0},
        {0xE7000000, 0},
        {0xFF10013F, fb},
        {0xE7000000, 0},
        {0xBA001402, 0x00300000},
        {0xB900031D, 0},
        {0xFF10013F, fb},
        {0xF7000000, 0xF801F801},
        {0xF64FC3BC, 0},
        {0x06000000, 0x800DEFF8},
        {marker, 0x80124848},
        // scene layer
        {0xBC00000E, 0x2222},
        {0x01030040, block + 0x1B8},
        {0x03800010, block + 0x078},
        {0x01010040, block + 0x2B8},
        {0x01010040, block + 0x3B8},
        {0x06000000, 0x800DEF90},
        {marker, 0x801248F8},
        // the eight 3D layers
        {0xBC00000E, 0x1111},
        {0x01030040, block + 0x0B8},
        {0x03800010, block + 0x078},
        {0x01010040, block + 0x2B8},
        {0x01010040, block + 0x3B8},
        {0x06000000, 0x800DEF28},
        {marker, 0x80124898},
        {marker, 0x801248A4},
        {marker, 0x801248B0},
        {marker, 0x801248BC},
        {marker, 0x801248C8},
        {0x01020040, block + 0x4B8},
        {marker, 0x801248D4},
        {marker, 0x801248E0},
        {marker, 0x801248EC},
        // 2D over the viewport, its fade
        {0x06000000, 0x800DEFF8},
        {marker, 0x80124878},
        {marker, 0x80124888},
        {0x06000000, 0x800DF098},
        {0xFA000000, 0x40},
        {0xE45003C0, 0},
        {0xB4000000, 0},
        {0xB3000000, 0x04000400},
        // full-screen 2D, then the screen fade
        {0xED000000, 0x005003C0},
        {0x06000000, 0x800DEFF8},
        {marker, 0x80124868},
        {marker, 0x80124858},
        {0xE7000000, 0},
        {0xED000000, 0x005003C0},
        {0x06000000, 0x800DF098},
        {0xFA000000, 0xFFFFFF80},
        {0xE44C0380, 0x00040040},
        {0xB4000000, 0},
        {0xB3000000, 0x04000400},
    };
    EXPECT_EQ(build(), expected);
    EXPECT_EQ(rdram.r32(vds::camera_rotation), block + 0x4B8);
}

TEST_F(ViewportListTest, ViewportRectangleCommands) {
    struct Case {
        int16_t x0, y0, x1, y1;
        uint8_t r, g, b;
        uint32_t scissor0, scissor1, fill0, fill1, color;
    };
    // The scissor takes the far edge as it is, the fill rectangle one pixel less, because fill
    // mode includes its last row and column: 304 becomes 0x4C0 in the scissor and 303, or 0x4BC,
    // in the fill. Colours drop to five bits, so 0x10, 0x20, 0x30 become 2, 4, 6 and pack to
    // 0x110D.
    const Case cases[] = {
        {0, 0, 320, 240, 255, 0, 0, 0xED000000, 0x005003C0, 0xF64FC3BC, 0, 0xF801F801},
        {160, 120, 320, 240, 0, 255, 0, 0xED2801E0, 0x005003C0, 0xF64FC3BC, 0x002801E0, 0x07C107C1},
        {16, 8, 304, 232, 0x10, 0x20, 0x30, 0xED040020, 0x004C03A0, 0xF64BC39C, 0x00040020, 0x110D110D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1);
        viewport(0, c.x0, c.y0, c.x1, c.y1);
        GameAddr vp = drimzel::race::viewport_address(0);
        rdram.w8(vp, gv::fill_enabled, 1);
        rdram.w8(vp, gv::fill_red, c.r);
        rdram.w8(vp, gv::fill_green, c.g);
        rdram.w8(vp, gv::fill_blue, c.b);
        Commands dl = build();
        // Seven basic commands, two for the viewport's sync and scissor, and six for the fill.
        ASSERT_EQ(dl.size(), 7u + 2 + 6);
        EXPECT_EQ(dl[6], std::make_pair(c.scissor0, c.scissor1));
        EXPECT_EQ(dl[11], std::make_pair(0xF7000000u, c.color));
        EXPECT_EQ(dl[12], std::make_pair(c.fill0, c.fill1));
    }
}

// Viewports 1 and 3 drawn, 0 and 2 off; last frame left the first-viewport
// flag at 0.
TEST_F(ViewportListTest, QueueOrderAndDrawStateWithTwoViewports) {
    viewport(1, 0, 0, 160, 120);
    viewport(3, 160, 120, 320, 240);
    // This viewport must leave no draws: the expected sequence goes from viewport 1 straight to
    // viewport 3.
    rdram.w8(drimzel::race::viewport_address(2), gv::enabled, 1); // enabled but not drawn
    // The build has to set the flag to 1 itself, or the first queue and viewport 1 would see the
    // leftover 0.
    rdram.w8(vds::first_viewport, 0);
    for (GameAddr q : all_queues()) queue_draw(q);
    build();

    // Lists what the twelve queues of one viewport should see, in draining order: size and centre
    // of that viewport, and the flag that is 1 for the first drawn viewport and 0 afterwards.
    auto pass = [](uint8_t v, uint8_t first, int16_t w, int16_t h, int16_t cx, int16_t cy) {
        std::vector<Draw> d;
        for (GameAddr q : {0x80124848u, 0x801248F8u, 0x80124898u, 0x801248A4u, 0x801248B0u, 0x801248BCu, 0x801248C8u,
                           0x801248D4u, 0x801248E0u, 0x801248ECu, 0x80124878u, 0x80124888u})
            d.push_back({q, v, first, w, h, cx, cy, q == 0x80124888u});
        return d;
    };
    std::vector<Draw> expected = {{0x80124838u, 4, 1, 288, 208, 160, 120, false}};
    for (const Draw& d : pass(1, 1, 160, 120, 80, 60)) expected.push_back(d);
    for (const Draw& d : pass(3, 0, 160, 120, 240, 180)) expected.push_back(d);
    expected.push_back({0x80124868u, 4, 0, 288, 208, 160, 120, false});
    expected.push_back({0x80124858u, 4, 0, 288, 208, 160, 120, true});
    ASSERT_EQ(draws().size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_TRUE(draws()[i] == expected[i]) << "draw " << i;
    // The pointer keeps the matrix of the last drawn viewport, number 3, at 64 bytes per matrix.
    EXPECT_EQ(rdram.r32(vds::camera_rotation), block + 0x4B8 + 3 * 64);
}

// Odd sizes: the centre is x0 + w/2 truncated, and the fade rectangle is
// built from the clip rectangle.
TEST_F(ViewportListTest, ViewportFadeUsesTheClipRectangle) {
    // Halving 159 and 103 gives 79 and 51, so the rebuilt clip rectangle ends at (169, 123), one
    // pixel short of the edges passed in.
    viewport(2, 11, 21, 170, 124); // w 159, h 103, centre (90, 72)
    rdram.w16(drimzel::race::viewport_address(2), gv::dim_alpha, 0xFF);
    Commands dl = build();
    ASSERT_EQ(dl.size(), 7u + 2 + 5);
    EXPECT_EQ(dl[7], std::make_pair(0x06000000u, 0x800DF098u));
    EXPECT_EQ(dl[8], std::make_pair(0xFA000000u, 0xFFu));
    // (90 + 79, 72 + 51) = (169, 123), (90 - 79, 72 - 51) = (11, 21), 10.2 with the fraction cleared.
    EXPECT_EQ(dl[9], std::make_pair(0xE42A41ECu, 0x0002C054u));
}

TEST_F(ViewportListTest, CameraMatricesOfTheFrameGraphicsBlock) {
    // What boot leaves in the rotation and translation matrices.
    for (uint32_t off = 0; off < 2 * 4 * 64; off += 4) rdram.w32(block + 0x2B8 + off, 0xA0000000u + off);
    viewport(1, 0, 0, 320, 240);
    GameAddr vp = drimzel::race::viewport_address(1), cam = drimzel::race::camera_address(1);
    for (uint32_t off = 0; off < 16; off += 4) rdram.w32(gv::viewport.address(vp) + off, 0x11110000u + off);
    for (uint32_t off = 0; off < 64; off += 4) {
        rdram.w32(gv::projection.address(vp) + off, 0x33330000u + off);
        rdram.w32(gv::secondary_projection.address(vp) + off, 0x44440000u + off);
        rdram.w32(cam + 0x50 + off, 0x55550000u + off);
    }
    // The values cover one, zero, negative, smallest and just-below-one cases. With 4096 as 1.0,
    // -2048 is -0.5, which is 0xFFFF8000 in 16.16.
    const int16_t rot[9] = {4096, 0, -2048, 0x123, 4096, 1, -1, 0, 4095};
    for (int i = 0; i < 9; i++) rdram.w16(cam + 0x30 + 2u * (uint32_t)i, (uint16_t)rot[i]);
    rdram.w32(cam + 0x44, 0x00012345u);
    rdram.w32(cam + 0x48, 0xFFFF0000u);
    rdram.w32(cam + 0x4C, 0x7FFF8000u);
    build();

    for (uint32_t off = 0; off < 64; off += 4) {
        if (off < 16) {
            EXPECT_EQ(rdram.r32(block + 0x078 + 16 + off), 0x11110000u + off);
        }
        EXPECT_EQ(rdram.r32(block + 0x0B8 + 64 + off), 0x33330000u + off);
        EXPECT_EQ(rdram.r32(block + 0x1B8 + 64 + off), 0x44440000u + off);
    }
    // Rotation: rows 0-2 from the camera (q/4096 as s15.16), row 3 untouched.
    const GameAddr r = block + 0x2B8 + 64;
    // A matrix stores the whole halves of its 16 elements in words 0 to 7 and the fractions in
    // words 8 to 15, two elements per word. So -0.5 appears as 0xFFFF in word 1 and 0x8000 in word
    // 9, and row 3 is words 6, 7, 14 and 15.
    const uint32_t rotation[16] = {0x00010000, 0xFFFF0000, 0x00000001, 0x00000000, 0xFFFF0000, 0x00000000, 0, 0,
                                   0x00000000, 0x80000000, 0x12300000, 0x00100000, 0xFFF00000, 0xFFF00000, 0, 0};
    for (uint32_t k = 0; k < 16; k++) {
        bool row3 = k == 6 || k == 7 || k == 14 || k == 15;
        EXPECT_EQ(rdram.r32(r + 4 * k), row3 ? 0xA0000000u + 64 + 4 * k : rotation[k]) << "rotation word " << k;
    }
    // Translation: only row 3, from the camera's 16.16 values, then 1.
    const GameAddr t = block + 0x3B8 + 64;
    for (uint32_t k = 0; k < 16; k++) {
        uint32_t kept = 0xA0000000u + 256 + 64 + 4 * k;
        // The x value 0x00012345 splits into 0x0001 at the top of word 6 and 0x2345 at the top of
        // word 14. The closing 1 is the low half of word 7.
        uint32_t want = k == 6    ? 0x0001FFFFu
                        : k == 7  ? 0x7FFF0001u
                        : k == 14 ? 0x23450000u
                        : k == 15 ? 0x80000000u
                                  : kept;
        EXPECT_EQ(rdram.r32(t + 4 * k), want) << "translation word " << k;
    }
    // The camera's matrix with row 3 made 0, 0, 0, 1.
    const GameAddr m = block + 0x4B8 + 64;
    for (uint32_t k = 0; k < 16; k++) {
        uint32_t want = k == 6 ? 0u : k == 7 ? 1u : (k == 14 || k == 15) ? 0u : 0x55550000u + 4 * k;
        EXPECT_EQ(rdram.r32(m + 4 * k), want) << "camera word " << k;
    }
    EXPECT_EQ(rdram.r32(vds::camera_rotation), m);
}

TEST_F(ViewportListTest, FogAndScreenFade) {
    struct Case {
        const char* name;
        void (*set_fog)(uint8_t*, recomp_context*);
        uint8_t r, g, b;
        int16_t alpha;
        uint8_t white;
        uint32_t fog, fog_color;
        uint32_t prim; // 0: no fade
    };
    // The fog words fit a range ending at 1000: a start of 950 gives a multiplier of 128000 / 50 =
    // 0x0A00 and an offset of (500 - 950) * 256 / 50 = 0xF700. A start of 996 gives 0x7D00 and
    // 0x8400 in the same way. An alpha of 0x1FF counts as 0xFF.
    const Case cases[] = {
        {"title black, no fade", setTitleFadeColor, 0, 0, 0, 0, 1, 0x0A00F700, 0x000000FF, 0},
        {"boot, fade to black", setBootFadeColor, 0x80, 0xC0, 0xFF, 128, 0, 0x7D008400, 0x80C0FFFF, 0x00000080},
        {"boot, fade to white", setBootFadeColor, 32, 64, 80, 128, 1, 0x7D008400, 0x204050FF, 0xFFFFFF80},
        {"title white, alpha low byte", setTitleFadeColor, 0xFF, 0xFF, 0xFF, 0x1FF, 0, 0x0A00F700, 0xFFFFFFFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(c.set_fog, c.r, c.g, c.b);
        rdram.w16(fr::menu_fade_alpha, (uint16_t)c.alpha);
        rdram.w8(fr::menu_fade_white, c.white);
        Commands dl = build();
        ASSERT_GE(dl.size(), 7u);
        EXPECT_EQ(dl[3], std::make_pair(0xBC000008u, c.fog));
        EXPECT_EQ(dl[4], std::make_pair(0xF8000000u, c.fog_color));
        // With alpha 0 the fade adds no commands, so the list stays at its seven.
        if (c.prim == 0) {
            EXPECT_EQ(dl.size(), 7u);
            continue;
        }
        const Commands fade = {{0x06000000, 0x800DF098},
                               {0xFA000000, c.prim},
                               {0xE44C0380, 0x00040040},
                               {0xB4000000, 0},
                               {0xB3000000, 0x04000400}};
        ASSERT_EQ(dl.size(), 12u);
        EXPECT_EQ(Commands(dl.begin() + 7, dl.end()), fade);
    }
}

// A start at the fixed end divides by zero; the build still completes.
TEST_F(ViewportListTest, FogStartAtTheEndDoesNotTrap) {
    rdram.w16(fr::fog_start, 1000);
    Commands dl = build();
    ASSERT_EQ(dl.size(), 7u);
    // The fog word in command 3 comes from that division and is left unchecked; the command after
    // it shows that building went on.
    EXPECT_EQ(dl[4], std::make_pair(0xF8000000u, 0x000000FFu));
}

// With a wide aspect the host hooks draw a letterboxed full-width viewport
// and the screen fade over the whole picture, then give the game its
// rectangle back.
TEST_F(ViewportListTest, WideAspectBuildWidensTheLetterbox) {
    drimzel::game_settings.aspect = 1;
    viewport(0, 16, 16, 304, 224);
    GameAddr vp = drimzel::race::viewport_address(0);
    // Scale and translation are in quarter pixels, so 640 is a half width, or a centre, of 160
    // pixels and 480 a half height of 120.
    rdram.w16(vp, gv::vp_scale[0], 640);
    rdram.w16(vp, gv::vp_translate[0], 640);
    rdram.w16(vp, gv::vp_scale[1], 480);
    rdram.w16(fr::menu_fade_alpha, 0x80);
    queue_draw(render::queue_2d(1));
    Commands dl = build();
    // The settings are global, so they are put back before the first ASSERT, which could leave the
    // test early and pass the wide aspect on to later tests.
    drimzel::game_settings = drimzel::GameSettings{};

    ASSERT_EQ(draws().size(), 1u);
    // While drawing, the viewport must look like 320 by 240 around (160, 120), although it was set
    // up as 288 by 208.
    EXPECT_TRUE(draws()[0] == (Draw{render::queue_2d(1), 0, 1, 320, 240, 160, 120, false}));
    ASSERT_GE(dl.size(), 7u + 5);
    EXPECT_EQ(dl[6], std::make_pair(0xED000000u, 0x005003C0u));
    // The last three commands are the fade rectangle, here (0, 0) to (320, 240) instead of the
    // inset area used in FogAndScreenFade.
    EXPECT_EQ(dl[dl.size() - 3], std::make_pair(0xE45003C0u, 0u));
    EXPECT_EQ(dl[dl.size() - 2], std::make_pair(0xB4000000u, 0u));
    // The widened rectangle holds during the build alone; game code that reads the clip edges
    // afterwards must find its own values.
    EXPECT_EQ(rdram.r16(vp, gv::clip_left), 16);
    EXPECT_EQ(rdram.r16(vp, gv::clip_top), 16);
    EXPECT_EQ(rdram.r16(vp, gv::clip_right), 304);
    EXPECT_EQ(rdram.r16(vp, gv::clip_bottom), 224);
}

} // namespace
} // namespace frametest
