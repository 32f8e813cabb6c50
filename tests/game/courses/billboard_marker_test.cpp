// The billboard markers: the entry read at the start, the scroll sequence,
// the vertex copy made in the first viewport only, the draw in 1, 2 and 4
// viewports word for word, and what an exhausted frame scratch
// or an empty vertex list leaves out.
#include "course_draw_fixture.hpp"

namespace coursetest {
namespace {

using mt = courses::billboard_marker_task;
using me = courses::billboard_marker_entry;

constexpr uint32_t vertex_offset = 0x140;

class BillboardMarkerTest : public CourseDrawTest {
protected:
    // Entry `user` over n vertices at vertex_offset of the slot-8 asset,
    // whose t coordinates are 100 × i - 0x4000.
    GameAddr marker(uint16_t user, int16_t n, uint16_t flags = 0) {
        GameAddr e = courses::billboard_marker_entry_address(user);
        rdram.w32(e, me::setup_list, 0x02000010u + user);
        rdram.w32(e, me::mesh_list, 0x02000020u + user);
        rdram.w32(e, me::vertex_offset, 0x7F000000u | vertex_offset); // the top byte is not an offset
        rdram.w16(e, me::vertex_count, (uint16_t)n);
        rdram.w16(e, me::flags, flags);
        rdram.w16(e, me::sprite_index, 1);
        for (int i = 0; i < std::max<int>(n, 0); i++) {
            GameAddr v = source() + 16u * (uint32_t)i;
            for (uint32_t k = 0; k < 16; k++) rdram.w8(v + k, (uint8_t)(0x11 * k + i));
            rdram.w16(v, courses::marker_vertex::t, (uint16_t)(100 * i - 0x4000));
        }
        GameAddr t = task(race::entry::initCourseBillboardMarker, user);
        update({t});
        return t;
    }
    GameAddr source() const { return slot8 + vertex_offset; }

    Commands part_draw(GameAddr t, uint32_t n) const {
        return joined({{{0xE7000000, 0},
                        {0xBC000806, slot8},
                        {0x01020040, 0x800DEE50},
                        {0x06000000, rdram.r32(t, mt::setup_list)}},
                       wrap_32x64_load(rdram.r32(t, mt::image)),
                       palette16_load(rdram.r32(t, mt::palette)),
                       {{0x04000000 | (((n << 10) | (n * 16 - 1)) & 0xFFFF), rdram.r32(t, mt::vertices)},
                        {0x06000000, rdram.r32(t, mt::mesh_list)}}});
    }
    uint32_t scratch_cursor() const { return rdram.r32(render::frame_scratch_cursor); }
};

TEST_F(BillboardMarkerTest, StartReadsTheEntryOfItsUserId) {
    GameAddr t = marker(2, 5, 0xFFFF);
    EXPECT_EQ(rdram.r32(t, ctask::function), courses::vram::updateCourseBillboardMarker);
    EXPECT_EQ(rdram.r32(t, mt::image), sprite_image(1));
    EXPECT_EQ(rdram.r32(t, mt::palette), sprite_palette(1));
    EXPECT_EQ(rdram.r32(t, mt::source_vertices), source());
    EXPECT_EQ(rdram.s16(t, mt::vertex_count), 5);
    EXPECT_EQ(rdram.r32(t, mt::setup_list), 0x02000012u);
    EXPECT_EQ(rdram.r32(t, mt::mesh_list), 0x02000022u);
    EXPECT_EQ(rdram.r32(t, mt::layer), 1u);
    EXPECT_EQ(rdram.r32(t, mt::second_flag), 2u);
    EXPECT_EQ(rdram.s16(t, mt::scroll), 0);
}

// The scroll runs 0x7C0, 0x780, ..., 0 and is back at its start after 32
// updates; flag bit 0x1 picks the last 3D queue, bit 0x2 changes nothing.
TEST_F(BillboardMarkerTest, ScrollSequenceAndQueue) {
    const std::pair<uint16_t, GameAddr> cases[] = {{0, courses::queue_course_geometry},
                                                   {2, courses::queue_course_geometry},
                                                   {1, courses::queue_last_3d},
                                                   {3, courses::queue_last_3d}};
    for (const auto& [flags, queue] : cases) {
        SCOPED_TRACE(flags);
        GameAddr t = marker(0, 4, flags);
        for (int frame = 1; frame <= 32; frame++) {
            update({t});
            EXPECT_EQ(rdram.s16(t, mt::scroll), (0x800 - 64 * frame) & 0x7FF) << frame;
            ASSERT_NE(rdram.r32(queue), 0u);
            EXPECT_EQ(rdram.r32(rdram.r32(queue), render::callback_node::function),
                      courses::vram::renderCourseBillboardMarker);
        }
        EXPECT_EQ(rdram.r32(queue == courses::queue_last_3d ? courses::queue_course_geometry : courses::queue_last_3d),
                  0u);
        call(removeCallbackTask, t);
    }
}

// One copy a frame, made in the first viewport with the scroll added to t,
// drawn by every viewport; the source list is untouched.
TEST_F(BillboardMarkerTest, FirstViewportCopiesEveryViewportDraws) {
    for (uint32_t n : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << n << " viewports");
        call(resetAllViewports);
        viewports(n);
        GameAddr t = marker(1, 6);
        const std::vector<uint8_t> before = rdram.read_bytes(source(), 6 * 16);
        update({t});
        const uint32_t cursor = scratch_cursor();
        const Lines dl = lines(build());
        const GameAddr copy = rdram.r32(t, mt::vertices);
        EXPECT_EQ(copy, cursor);
        EXPECT_EQ(scratch_cursor(), cursor + 6 * 16); // nothing else takes frame scratch
        const Lines expected = lines(part_draw(t, 6));
        std::vector<Lines> runs = runs_from(dl, prologue(false), expected.size());
        ASSERT_EQ(runs.size(), n);
        for (const Lines& run : runs) EXPECT_EQ(run, expected);
        EXPECT_EQ(rdram.read_bytes(source(), 6 * 16), before);
        for (uint32_t i = 0; i < 6; i++) {
            GameAddr v = copy + 16 * i, s = source() + 16 * i;
            EXPECT_EQ(rdram.s16(v, courses::marker_vertex::t), (int16_t)(100 * i - 0x4000 + 0x7C0)) << i;
            for (uint32_t w : {0u, 4u, 12u}) EXPECT_EQ(rdram.r32(v + w), rdram.r32(s + w)) << i;
            EXPECT_EQ(rdram.r16(v + 8), rdram.r16(s + 8)) << i;
        }
        call(removeCallbackTask, t);
    }
}

// The vertex load word for n vertices, the game's way of forming it.
TEST_F(BillboardMarkerTest, VertexLoadWordForNVertices) {
    viewports(1);
    for (int16_t n : {1, 4, 16, 32, 64, 65, 66, 100}) {
        SCOPED_TRACE(n);
        GameAddr t = marker(0, n);
        update({t});
        const Lines dl = lines(build());
        const Lines expected = lines(part_draw(t, (uint32_t)n));
        std::vector<Lines> runs = runs_from(dl, prologue(false), expected.size());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0][17], expected[17]);
        call(removeCallbackTask, t);
    }
}

// A frame scratch that cannot hold the copy: no draw in any viewport, and
// the frame after draws again.
TEST_F(BillboardMarkerTest, ExhaustedFrameScratchDrawsNothing) {
    viewports(2);
    GameAddr t = marker(0, 8);
    update({t});
    ASSERT_NE(call(allocMenuRenderScratch, 0x8000 - 8 * 16), 0);
    EXPECT_TRUE(runs_from(lines(build()), prologue(false), 1).empty());
    EXPECT_EQ(rdram.r32(t, mt::vertices), 0u);
    update({t});
    EXPECT_EQ(runs_from(lines(build()), prologue(false), 1).size(), 2u);
}

// Mended: a vertex count below 1 takes no scratch and draws nothing.
TEST_F(BillboardMarkerTest, EmptyVertexListTakesNoScratch) {
    viewports(2);
    for (int16_t n : {0, -1, -32768}) {
        SCOPED_TRACE(n);
        GameAddr t = marker(0, n);
        update({t});
        const uint32_t cursor = scratch_cursor();
        EXPECT_TRUE(runs_from(lines(build()), prologue(false), 1).empty());
        EXPECT_EQ(scratch_cursor(), cursor);
        EXPECT_EQ(rdram.r32(t, mt::vertices), 0u);
        call(removeCallbackTask, t);
    }
}

} // namespace
} // namespace coursetest
