// The scrolling textures: the entry read at the start, the offset sequence,
// the queue by layer byte, the course's looping sound request and the draw
// in 1, 2 and 4 viewports, word for word.
#include "course_draw_fixture.hpp"

namespace coursetest {
namespace {

using st = courses::scrolling_texture_task;
using se = courses::scrolling_texture_entry;

class ScrollingTextureTest : public CourseDrawTest {
protected:
    // Entry `user` with the given layer and sound position index.
    void entry(uint16_t user, uint32_t list, uint16_t sprite, uint8_t layer, uint8_t sound) {
        GameAddr e = courses::scrolling_texture_entry_address(user);
        rdram.w32(e, se::display_list, list);
        rdram.w16(e, se::sprite_index, sprite);
        rdram.w8(e, se::layer, layer);
        rdram.w8(e, se::sound_position, sound);
    }
    Commands part_draw(GameAddr t) const {
        const uint32_t off = (uint32_t)rdram.s16(t, st::offset);
        return joined({{{0xE7000000, 0}, {0xBC000806, slot8}, {0xBC000C06, slot9}, {0x01020040, 0x800DEE50}},
                       wrap_32x64_load(rdram.r32(t, st::image)),
                       {{0xF2000000 | ((off << 2) & 0xFFC), ((off + 64) << 2) & 0xFFC}},
                       palette16_load(rdram.r32(t, st::palette)),
                       {{0x06000000, rdram.r32(t, st::display_list)}}});
    }
};

TEST_F(ScrollingTextureTest, StartReadsTheEntryOfItsUserId) {
    entry(4, 0x02001230, 0, 0, 0);
    entry(5, 0x02004560, 2, 7, 3);
    GameAddr t = task(race::entry::initRaceCourseScrollingTexture, 5);
    rdram.w16(t, st::offset, 40); // whatever the node held
    update({t});
    EXPECT_EQ(rdram.r32(t, ctask::function), courses::vram::updateRaceCourseScrollingTexture);
    EXPECT_EQ(rdram.s16(t, st::offset), 0);
    EXPECT_EQ(rdram.r32(t, st::image), sprite_image(2));
    EXPECT_EQ(rdram.r32(t, st::palette), sprite_palette(2));
    EXPECT_EQ(rdram.r32(t, st::display_list), 0x02004560u);
    EXPECT_EQ(rdram.r32(t, st::layer), 7u);
    EXPECT_EQ(rdram.r32(t, st::sound_position), 3u);
    EXPECT_EQ(rdram.r32(courses::queue_course_geometry), 0u); // nothing queued on the first frame
    EXPECT_EQ(rdram.r32(courses::queue_last_3d), 0u);
}

// The offset advances before the draw is queued: 2, 4, ..., 62, then 0 on
// the 32nd update; each frame draws with that frame's offset.
TEST_F(ScrollingTextureTest, OffsetCyclesEveryThirtyTwoFramesAndEveryViewportDrawsIt) {
    entry(0, 0x02000100, 1, 0, 0);
    GameAddr t = task(race::entry::initRaceCourseScrollingTexture, 0);
    update({t});
    for (uint32_t n : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << n << " viewports");
        call(resetAllViewports);
        viewports(n);
        rdram.w16(t, st::offset, 0);
        for (int frame = 1; frame <= 32; frame++) {
            update({t});
            EXPECT_EQ(rdram.s16(t, st::offset), (2 * frame) & 0x3F) << "frame " << frame;
            if (frame != 1 && frame != 5 && frame != 31 && frame != 32) continue;
            const Lines expected = lines(part_draw(t));
            std::vector<Lines> runs = runs_from(lines(build()), prologue(), expected.size());
            ASSERT_EQ(runs.size(), n) << "frame " << frame;
            for (const Lines& run : runs) EXPECT_EQ(run, expected) << "frame " << frame;
        }
    }
}

TEST_F(ScrollingTextureTest, LayerByteChoosesTheQueue) {
    const std::pair<uint8_t, GameAddr> cases[] = {
        {0, courses::queue_course_geometry}, {1, courses::queue_last_3d}, {255, courses::queue_last_3d}};
    for (const auto& [layer, queue] : cases) {
        SCOPED_TRACE(+layer);
        entry(2, 0x02000100, 0, layer, 0);
        GameAddr t = task(race::entry::initRaceCourseScrollingTexture, 2);
        update({t});
        update({t});
        const GameAddr other =
            queue == courses::queue_course_geometry ? courses::queue_last_3d : courses::queue_course_geometry;
        ASSERT_NE(rdram.r32(queue), 0u);
        EXPECT_EQ(rdram.r32(rdram.r32(queue), render::callback_node::function),
                  courses::vram::renderRaceCourseScrollingTexture);
        EXPECT_EQ(rdram.r32(rdram.r32(queue), render::callback_node::argument), t);
        EXPECT_EQ(rdram.r32(other), 0u);
        call(removeCallbackTask, t);
    }
}

// With a sound position the course's looping sound is requested every
// frame at that position; without one nothing is requested. The request is
// the positional request of the sound manager: next, position copy, sound,
// volume, minimum volume, priority, kind, pitch offset.
TEST_F(ScrollingTextureTest, LoopingSoundOnlyWithASoundPosition) {
    const GameAddr position = courses::scrolling_sound_positions + 12 * 3;
    rdram.w32(position, 0x00120000u);
    rdram.w32(position + 4, 0xFFF80000u);
    rdram.w32(position + 8, 0x7FFF0001u);
    entry(0, 0x02000100, 0, 0, 0);
    entry(1, 0x02000200, 0, 0, 3);
    GameAddr silent = task(race::entry::initRaceCourseScrollingTexture, 0);
    GameAddr sounding = task(race::entry::initRaceCourseScrollingTexture, 1);
    update({silent, sounding});
    EXPECT_EQ(rdram.r32(positional_request_head), 0u);
    for (int frame = 0; frame < 2; frame++) {
        update({silent});
        EXPECT_EQ(rdram.r32(positional_request_head), 0u);
        update({sounding});
        GameAddr r = rdram.r32(positional_request_head);
        ASSERT_NE(r, 0u);
        EXPECT_EQ(rdram.r32(r + 0x00), 0u);
        EXPECT_EQ(rdram.read_bytes(r + 0x04, 12), rdram.read_bytes(position, 12));
        EXPECT_EQ(rdram.s16(r + 0x10), 14);
        EXPECT_EQ(rdram.s16(r + 0x12), 127);
        EXPECT_EQ(rdram.s16(r + 0x14), 0);
        EXPECT_EQ(rdram.s16(r + 0x16), 50);
        EXPECT_EQ(rdram.s16(r + 0x18), 10);
        EXPECT_EQ(rdram.rf(r + 0x1C), 0.0f);
    }
}

// An exhausted render scratch drops the frame's request and draw, and the
// offset still advances.
TEST_F(ScrollingTextureTest, ExhaustedRenderScratchDropsSoundAndDraw) {
    entry(1, 0x02000200, 0, 0, 3);
    GameAddr t = task(race::entry::initRaceCourseScrollingTexture, 1);
    update({t});
    call(resetRenderScratchAllocator);
    call(resetRenderCallbackQueues);
    rdram.w32(positional_request_head, 0);
    while (call(allocRenderCallbackScratch, 4) != 0) {}
    call_address(rdram.r32(t, ctask::function), t);
    EXPECT_EQ(rdram.s16(t, st::offset), 2);
    EXPECT_EQ(rdram.r32(positional_request_head), 0u);
    EXPECT_EQ(rdram.r32(courses::queue_course_geometry), 0u);
}

} // namespace
} // namespace coursetest
