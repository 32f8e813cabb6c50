// The course draw helpers (the 4-bit texture loads against an encoder of
// the published texture-memory rules, the camera-facing step and the
// first-viewport rule) and the course model and backdrop in 1, 2 and 4
// viewports.
#include "course_draw_fixture.hpp"

namespace coursetest {
namespace {

namespace gbi = drimzel::gbi;

// ---- The 4-bit load, written from the published rules ----

// A colour-indexed 4-bit image is loaded as 16-bit texels (four texels
// each) with one block load; its render tile takes a line of (w / 2 bytes,
// rounded up to 64-bit words), and the load steps its line counter by
// 2048 / (64-bit words a line) with the fraction rounded up, one word a line
// for images narrower than 16 texels. A block load moves at most 2048
// texels. Tile corners are 10.2.
struct Addressing {
    uint32_t cms, masks, cmt, maskt;
};
Commands published_ci4_load(uint32_t image, uint32_t w, uint32_t h, Addressing a) {
    const uint32_t addressing = (a.cmt << 18) | (a.maskt << 14) | (a.cms << 8) | (a.masks << 4);
    const uint32_t line_words = ((w >> 1) + 7) >> 3;
    const uint32_t texels16 = std::min((w * h + 3) / 4 - 1, 2047u);
    const uint32_t words = std::max(1u, w / 16);
    const uint32_t dxt = ((1u << 11) + words - 1) / words;
    const uint32_t ci = 2u << 21, siz16 = 2u << 19, siz4 = 0u << 19;
    return {
        {0xFD000000u | ci | siz16, image},
        {0xF5000000u | ci | siz16, (7u << 24) | addressing},
        {0xE6000000u, 0},
        {0xF3000000u, (7u << 24) | (texels16 << 12) | dxt},
        {0xE7000000u, 0},
        {0xF5000000u | ci | siz4 | (line_words << 9), addressing},
        {0xF2000000u, ((((w - 1) << 2) & 0xFFF) << 12) | (((h - 1) << 2) & 0xFFF)},
    };
}
constexpr Addressing clamp{2, 0, 2, 0};

Commands helper_ci4_load(testkit::Rdram& rdram, uint32_t image, int32_t w, int32_t h, courses::TextureAddressing a) {
    constexpr GameAddr list = 0x80300000u;
    rdram.w32(render::display_list_cursor, list);
    courses::append_ci4_image_load(rdram, image, w, h, a);
    return testkit::read_dl(rdram, list, rdram.r32(render::display_list_cursor));
}

class Ci4LoadTest : public testkit::GameTest {};

// The Parts' fixed words: the w × h sprites (32 × 32, 16 × 16), the
// scrolling textures (32 × 64, wrapping) and the banner (64 × 16, wrapping
// in s).
TEST_F(Ci4LoadTest, FixedWordsOfTheParts) {
    struct Case {
        int32_t w, h;
        courses::TextureAddressing helper;
        Addressing encoder;
        uint32_t load_tile, block, render_tile0, render_tile1, size;
    };
    const Case cases[] = {
        {32, 32, courses::clamp_both, clamp, 0x07080200, 0x070FF400, 0xF5400400, 0x00080200, 0x0007C07C},
        {16, 16, courses::clamp_both, clamp, 0x07080200, 0x0703F800, 0xF5400200, 0x00080200, 0x0003C03C},
        {32, 64, courses::wrap_32x64, {0, 5, 0, 6}, 0x07018050, 0x071FF400, 0xF5400400, 0x00018050, 0x0007C0FC},
        {64, 16, courses::wrap_s_64, {0, 6, 2, 0}, 0x07080060, 0x070FF200, 0xF5400800, 0x00080060, 0x000FC03C},
    };
    constexpr uint32_t image = 0x80345670u;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const Commands part = {{0xFD500000, image},   {0xF5500000, c.load_tile}, {0xE6000000, 0},
                               {0xF3000000, c.block}, {0xE7000000, 0},           {c.render_tile0, c.render_tile1},
                               {0xF2000000, c.size}};
        EXPECT_EQ(lines(published_ci4_load(image, (uint32_t)c.w, (uint32_t)c.h, c.encoder)), lines(part));
        EXPECT_EQ(lines(helper_ci4_load(rdram, image, c.w, c.h, c.helper)), lines(part));
    }
}

// Other sizes, among them narrow images (one word a line), odd widths and
// images past the 2048-texel block limit.
TEST_F(Ci4LoadTest, HelperAgreesWithThePublishedRules) {
    for (int32_t w : {1, 2, 3, 8, 15, 16, 17, 24, 31, 48, 64, 100, 128, 256})
        for (int32_t h : {1, 3, 16, 33, 64, 128, 255}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            EXPECT_EQ(helper_ci4_load(rdram, 0x80200000u, w, h, courses::clamp_both),
                      published_ci4_load(0x80200000u, (uint32_t)w, (uint32_t)h, clamp));
        }
}

// The sprite form with its palette load, word for word.
TEST_F(Ci4LoadTest, SpriteLoadWithPalette) {
    constexpr GameAddr list = 0x80300000u, image = 0x80212340u, palette = 0x80212000u;
    rdram.w32(render::display_list_cursor, list);
    courses::append_ci4_sprite_load(rdram, image, palette, 32, 32);
    const Commands part = {
        {0xFD500000, image}, {0xF5500000, 0x07080200}, {0xE6000000, 0},          {0xF3000000, 0x070FF400},
        {0xE7000000, 0},     {0xF5400400, 0x00080200}, {0xF2000000, 0x0007C07C}, {0xFD100000, palette},
        {0xE8000000, 0},     {0xF5000100, 0x07000000}, {0xE6000000, 0},          {0xF0000000, 0x0703C000},
        {0xE7000000, 0},
    };
    EXPECT_EQ(lines(testkit::read_dl(rdram, list, rdram.r32(render::display_list_cursor))), lines(part));
}

// ---- Camera-facing step and the first-viewport rule ----

constexpr GameAddr facing_draw = 0x80E03000u;
constexpr GameAddr placement = 0x80300040u;
std::vector<uint8_t>& first_flags() {
    static std::vector<uint8_t> f;
    return f;
}
void draw_facing(uint8_t* rdram, recomp_context*) {
    first_flags().push_back(courses::first_viewport_pass(rdram));
    courses::append_camera_facing(rdram, placement);
}

TEST_F(CourseDrawTest, CameraFacingUsesEachViewportsRotation) {
    for (uint32_t n : {1u, 2u, 4u}) {
        SCOPED_TRACE(n);
        first_flags().clear();
        call(resetAllViewports);
        viewports(n);
        testkit::register_function(facing_draw, draw_facing);
        update({});
        call(addRenderCallback, courses::queue_course_geometry, facing_draw, 0);
        const Lines dl = lines(build());
        const Lines start = lines({{0x01020040, placement}});
        std::vector<Lines> runs = runs_from(dl, start, 2);
        ASSERT_EQ(runs.size(), n);
        for (uint32_t v = 0; v < n; v++)
            EXPECT_EQ(runs[v],
                      lines({{0x01020040, placement},
                             {0x01000040,
                              drimzel::frame::graphics_block::camera_without_translation[v].address(graphics_block)}}));
        std::vector<uint8_t> expected(n, 0);
        expected[0] = 1;
        EXPECT_EQ(first_flags(), expected);
    }
}

// ---- Course model and backdrop ----

// The course's lists, model and backdrop, word for word.
struct CourseLists {
    uint16_t course;
    uint32_t model;
    std::vector<uint32_t> backdrop;
};
const CourseLists course_cases[] = {
    {0, 0x02008900, {0x020089E0, 0x02008D50}},
    {3, 0x0200B400, {0x0200B4E0}},
    {5, 0x0200C060, {0x0200C238, 0x0200C7A8}},
    {9, 0x020057D8, {0x020058A8}},
    {10, 0, {}},
    {0xFFFF, 0, {}},
};

class CourseModelTest : public CourseDrawTest {
protected:
    // The matrix the backdrop should carry for viewport v.
    std::vector<uint8_t> backdrop_matrix_of(uint32_t v) {
        constexpr GameAddr transform = 0x80301000u, out = 0x80301040u;
        using tr = drimzel::fixed::transform;
        for (uint32_t off = 0; off < tr::size; off += 4)
            rdram.w32(transform + off, rdram.r32(drimzel::fixed::identity_transform + off));
        for (uint32_t k = 0; k < 3; k++) rdram.w32(transform, tr::t[k], (uint32_t)eyes[v][k]);
        call(packFixedTransformMatrix, transform, out);
        return rdram.read_bytes(out, 64);
    }
};

TEST_F(CourseModelTest, ModelAndBackdropInEveryViewport) {
    for (const CourseLists& c : course_cases)
        for (uint32_t n : {1u, 2u, 4u}) {
            SCOPED_TRACE(testing::Message() << "course " << c.course << ", " << n << " viewports");
            rdram.w16(race::course_id, c.course);
            call(resetAllViewports);
            viewports(n);
            call(resetRenderCallbackQueues);
            GameAddr t = task(race::entry::initRaceCourseModelRenderTask);
            update({t}); // the first state only switches
            EXPECT_EQ(rdram.r32(t, ctask::function), courses::vram::updateRaceCourseModelRenderTask);
            EXPECT_EQ(rdram.r32(courses::queue_course_geometry), 0u);
            update({t});
            const Lines dl = lines(build());

            // Per viewport: the backdrop first (its own queue), then the model.
            Lines model = prologue();
            model.push_back(rdp::decode(0x01020040, courses::course_model_matrix));
            if (c.model != 0) model.push_back(rdp::decode(0x06000000, c.model));
            const size_t backdrop_length = c.backdrop.empty() ? 0 : 4 + c.backdrop.size();
            std::vector<Lines> runs = runs_from(dl, prologue(), std::max(model.size(), backdrop_length));
            ASSERT_EQ(runs.size(), n * (c.backdrop.empty() ? 1 : 2));
            size_t r = 0;
            for (uint32_t v = 0; v < n; v++) {
                if (!c.backdrop.empty()) {
                    Lines& got = runs[r++];
                    ASSERT_GE(got.size(), backdrop_length);
                    got.resize(backdrop_length);
                    ASSERT_EQ(got[3].substr(0, 4), "MTX ");
                    GameAddr m = (GameAddr)std::stoul(got[3].substr(got[3].size() - 8), nullptr, 16);
                    EXPECT_EQ(rdram.read_bytes(m, 64), backdrop_matrix_of(v)) << "viewport " << v;
                    Lines expected = prologue();
                    expected.push_back(rdp::decode(0x01020040, m));
                    for (uint32_t list : c.backdrop) expected.push_back(rdp::decode(0x06000000, list));
                    EXPECT_EQ(got, expected) << "viewport " << v;
                    if (v + 1 == n) {
                        EXPECT_EQ(rdram.r32(t, courses::course_model_task::backdrop_matrix), m);
                    }
                }
                Lines& got = runs[r++];
                got.resize(model.size());
                EXPECT_EQ(got, model) << "viewport " << v;
            }
            size_t course_lists = 0;
            for (const std::string& l : dl) course_lists += l.rfind("DL 06000000 02", 0) == 0;
            EXPECT_EQ(course_lists, n * ((c.model != 0) + c.backdrop.size()));
            // The backdrop matrix is taken even where nothing is drawn.
            EXPECT_NE(rdram.r32(t, courses::course_model_task::backdrop_matrix), 0u);
            call(removeCallbackTask, t);
        }
}

// Mended: with either of the course's blocks missing (slot 8 or 9 empty)
// neither the model nor the backdrop is drawn, where the game set the
// segment to base 0 and called the course's lists from the start of memory.
TEST_F(CourseModelTest, AMissingBlockDrawsNeitherTheModelNorTheBackdrop) {
    for (int32_t slot : {race::slot::course_raw, race::slot::course_model}) {
        SCOPED_TRACE(slot);
        const uint16_t handle = rdram.r16(drimzel::assets::slot_address(slot));
        rdram.w16(drimzel::assets::slot_address(slot), 0xFFFF);
        rdram.w16(race::course_id, 0);
        call(resetAllViewports);
        viewports(2);
        call(resetRenderCallbackQueues);
        GameAddr t = task(race::entry::initRaceCourseModelRenderTask);
        update({t});
        update({t});
        const Lines dl = lines(build());
        for (const std::string& l : dl) EXPECT_NE(l.rfind("DL 06000000 02", 0), 0u) << l;
        EXPECT_TRUE(runs_from(dl, prologue(), 1).empty());
        call(removeCallbackTask, t);
        rdram.w16(drimzel::assets::slot_address(slot), handle);
    }
}

// With the frame scratch exhausted the backdrop is left out and its matrix
// word is 0; the course model needs no scratch.
TEST_F(CourseModelTest, ExhaustedScratchDropsOnlyTheBackdrop) {
    rdram.w16(race::course_id, 0);
    viewports(2);
    GameAddr t = task(race::entry::initRaceCourseModelRenderTask);
    update({t});
    update({t});
    ASSERT_NE(call(allocMenuRenderScratch, 0x8000 - 64), 0);
    rdram.w32(t, courses::course_model_task::backdrop_matrix, 0xDEADBEEF);
    const Lines dl = lines(build());
    std::vector<Lines> runs = runs_from(dl, prologue(), 5);
    ASSERT_EQ(runs.size(), 2u);
    for (const Lines& run : runs) EXPECT_EQ(run[4], rdp::decode(0x06000000, 0x02008900));
    EXPECT_EQ(rdram.r32(t, courses::course_model_task::backdrop_matrix), 0u);
}

// The function words the course code stores are where its functions are.
TEST(CourseAddresses, StoredFunctionAddressesAreRegistered) {
    const std::map<std::string, GameAddr> address = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    ASSERT_FALSE(address.empty()) << DRIMZEL_GAME_MANIFEST;
    namespace v = courses::vram;
    const std::pair<const char*, uint32_t> stored[] = {
        {"updateRaceCourseModelRenderTask", v::updateRaceCourseModelRenderTask},
        {"renderRaceCourseModel", v::renderRaceCourseModel},
        {"renderRaceCourseBackdrop", v::renderRaceCourseBackdrop},
        {"updateRaceCourseScrollingTexture", v::updateRaceCourseScrollingTexture},
        {"renderRaceCourseScrollingTexture", v::renderRaceCourseScrollingTexture},
        {"updateCourseBillboardMarker", v::updateCourseBillboardMarker},
        {"renderCourseBillboardMarker", v::renderCourseBillboardMarker},
        {"initRaceCourseModelRenderTask", race::entry::initRaceCourseModelRenderTask},
        {"initRaceCourseScrollingTexture", race::entry::initRaceCourseScrollingTexture},
        {"initCourseBillboardMarker", race::entry::initCourseBillboardMarker},
    };
    for (const auto& [name, a] : stored) EXPECT_EQ(address.at(name), a) << name;
}

} // namespace
} // namespace coursetest
