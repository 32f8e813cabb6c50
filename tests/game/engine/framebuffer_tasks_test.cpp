// Framebuffer render tasks: boot set-up, the per-frame decision to build, the
// render and clear task records and lists word for word, what reaches the
// scheduler, and the rotation of the three framebuffers.
#include <algorithm>

#include "frame_fixture.hpp"

namespace frametest {
namespace {

// The two render records lie 0x18620 bytes apart and the clear records follow directly, 0x860
// apart. A render list starts at +0x620 and a clear list at +0x60, which leaves 0x18000 and 0x800
// bytes for commands. The framebuffers are 0x25800 bytes apart, which is 320 * 240 pixels of two
// bytes.
constexpr GameAddr task0 = 0x80124908u, task1 = 0x8013CF28u;
constexpr GameAddr clear0 = 0x80155548u, clear1 = 0x80155DA8u;
constexpr GameAddr fb0 = 0x8038E800u, fb1 = 0x803B4000u, fb2 = 0x803D9800u;

// The left side is taken by value, so joining the shared constant lists below leaves them
// unchanged.
Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Commands state_reset = {
    {0xBC000006, 0},      {0xED000000, 0x005003C0}, {0xB6000000, 0x00033205}, {0xBC000404, 1},          {0xBC000C04, 1},
    {0xBC001404, 0xFFFF}, {0xBC001C04, 0xFFFF},     {0xBA001701, 0},          {0xFD10013F, 0x00369000},
};
// Switches to fill mode, points the color image at the depth buffer and fills it. Rectangle
// corners are in quarter pixels and inclusive: 0x4FC / 4 = 319 and 0x3BC / 4 = 239. The closing
// pipe sync lets the fill finish before the color image changes again.
const Commands depth_clear = {
    {0xBA001402, 0x00300000}, {0xB900031D, 0},          {0xFF10013F, 0x80369000}, {0xF7000000, 0xFFFCFFFC},
    {0xF64FC3BC, 0},          {0xFE000000, 0x80369000}, {0xE7000000, 0},
};
// Sets no cycle type of its own, so it works only after depth_clear, which leaves fill mode on.
Commands color_clear(GameAddr fb) { return {{0xFF10013F, fb}, {0xF7000000, 0x00010001}, {0xF64FC3BC, 0}}; }
// Must follow the clears, because its 0xF7 command sets the fill color back to 0. The 0xF2 and
// 0xF5 runs go through the eight tile descriptors, with the tile number in the low bits of the top
// byte of w1.
const Commands full_state_reset = {
    {0xFB000000, 0},          {0xFA000000, 0},          {0xF9000000, 0},          {0xF8000000, 0},
    {0xF7000000, 0},          {0xEE000000, 0},          {0xEC000000, 0},          {0xEB000000, 0},
    {0xEA000000, 0},          {0xBA000801, 0},          {0xC0000000, 0},          {0xF2000000, 0x00000000},
    {0xF2000000, 0x01000000}, {0xF2000000, 0x02000000}, {0xF2000000, 0x03000000}, {0xF2000000, 0x04000000},
    {0xF2000000, 0x05000000}, {0xF2000000, 0x06000000}, {0xF2000000, 0x07000000}, {0xF5000000, 0x00000000},
    {0xF5000000, 0x01000000}, {0xF5000000, 0x02000000}, {0xF5000000, 0x03000000}, {0xF5000000, 0x04000000},
    {0xF5000000, 0x05000000}, {0xF5000000, 0x06000000}, {0xF5000000, 0x07000000},
};
// The viewport body with no viewport drawn and the title fog.
const Commands empty_body = {
    {0xB9000002, 0},          {0xE7000000, 0},          {0xED000000, 0x005003C0}, {0x03800010, 0x800DEF18},
    {0xBC000008, 0x0A00F700}, {0xF8000000, 0x000000FF}, {0xE7000000, 0},          {0xED000000, 0x005003C0},
};
// The full sync has to come first, since nothing after the end command is read.
const Commands list_end = {{0xE9000000, 0}, {0xB8000000, 0}};

// Starts each test with both render tasks free and no skip or hold in force, so the first frame()
// builds at once.
class RenderTaskTest : public FrameTest {
protected:
    // The matrix template is filled before the boot call, which copies it into both task records;
    // a different value in every word shows a misplaced copy. The fade flag starts at 1 so that
    // BootSetUp can see it cleared.
    void SetUp() override {
        FrameTest::SetUp();
        for (uint32_t off = 0; off < 64; off += 4) rdram.w32(fr::matrix_template + off, 0x7E000000u + off);
        rdram.w8(fr::menu_fade_white, 1);
        rdram.w8(fr::render_skip_countdown, 0);
        rdram.w8(fr::render_skip_frames, 0);
        call(initFramebufferRenderTaskState);
        // What the game-task start-up sets.
        rdram.w8(fr::free_render_task_count, 2);
        rdram.w8(fr::render_hold, 0);
        rdram.w8(fr::next_render_task_index, 0);
        call(setTitleFadeColor, 0, 0, 0);
    }
    // Returns 1 when the frame was built, skipped or held, and 0 when it found no usable task, so
    // 1 alone does not prove that anything was sent.
    int32_t frame() { return call(updateFramebufferRenderScheduler); }
    // The game thread's handling of a done message.
    void finish(GameAddr task) {
        // The busy bit and the free count are separate conditions for building, so both are given
        // back. Call this only for a task in flight, or the count rises above the two tasks that
        // exist.
        rdram.w8(task + 0x66, rdram.r8(task + 0x66) & ~1u);
        rdram.w8(fr::free_render_task_count, rdram.r8(fr::free_render_task_count) + 1);
    }
    // The OSTask starts at +0x10; its words at +0x30 and +0x34 hold the list address and the
    // length in bytes, not in commands.
    Commands task_list(GameAddr task) {
        GameAddr start = rdram.r32(task + 0x10 + 0x30);
        return testkit::read_dl(rdram, start, start + rdram.r32(task + 0x10 + 0x34));
    }
    void expect_os_task(GameAddr t, GameAddr list, uint32_t length) {
        // Word 11 is the end address of the output buffer, not its size. The buffers touch: output
        // ends at 0x80368000, the 3072-byte yield area at 0x80368C00, and the 1024-byte stack at
        // 0x80369000, where the depth buffer begins.
        const uint32_t words[16] = {1,          0,    0x800B0DD0, 208,        0x800B1CC0, 0,      0x800E21C0, 2048,
                                    0x80368C00, 1024, 0x80360000, 0x80368000, list,       length, 0x80368000, 3072};
        for (uint32_t k = 0; k < 16; k++) EXPECT_EQ(rdram.r32(t + 0x10 + 4 * k), words[k]) << "OSTask word " << k;
    }
};

TEST_F(RenderTaskTest, BootSetUp) {
    EXPECT_EQ(rdram.r16(task0 + 0x64), 5);
    EXPECT_EQ(rdram.r16(task1 + 0x64), 6);
    EXPECT_EQ(rdram.r32(task0 + 0x60), fb0);
    EXPECT_EQ(rdram.r32(task1 + 0x60), fb1);
    EXPECT_EQ(rdram.r8(task0 + 0x66), 0);
    EXPECT_EQ(rdram.r8(task1 + 0x66), 0);
    EXPECT_EQ(rdram.r8(fr::framebuffer_index), 0);
    EXPECT_EQ(rdram.r8(fr::menu_fade_white), 0);
    for (GameAddr t : {task0, task1}) {
        // 0x200 bytes hold eight copies of the 64-byte template.
        for (uint32_t off = 0; off < 0x200; off += 4)
            EXPECT_EQ(rdram.r32(t + 0x320 + off), 0x7E000000u + off % 64) << std::hex << t << "+" << off;
        // The words just before and after the copies must still be zero, which catches a copy that
        // runs past either end.
        EXPECT_EQ(rdram.r32(t + 0x31C), 0u);
        EXPECT_EQ(rdram.r32(t + 0x520), 0u);
    }
}

// The first build after boot, with a full clear pending: task 0, framebuffer
// 1, cleared in its own list; clear record 1 prepares framebuffer 2.
TEST_F(RenderTaskTest, FirstSubmissionWordForWord) {
    rdram.w32(fr::full_clear_pending, 1);
    rdram.w16(drimzel::boot::last_retrace_count, 4094);
    rdram.w8(fr::render_skip_frames, 3);
    EXPECT_EQ(frame(), 1);
    // The render task is queued ahead of the clear task.
    EXPECT_EQ(sent_tasks(), (std::vector<GameAddr>{task0, clear1}));

    // 9 + 7 + 3 + 27 + 8 + 2 = 56 commands, so the length word must read 448.
    const Commands render = state_reset + depth_clear + color_clear(fb1) + full_state_reset + empty_body + list_end;
    EXPECT_EQ(task_list(task0), render);
    expect_os_task(task0, task0 + 0x620, (uint32_t)render.size() * 8);
    EXPECT_EQ(rdram.r32(render::display_list_start), task0 + 0x68);
    EXPECT_EQ(rdram.r32(task0 + 0x00), 0u);
    EXPECT_EQ(rdram.r32(task0 + 0x08), 0x40u);
    EXPECT_EQ(rdram.r32(task0 + 0x0C), fb1);
    EXPECT_EQ(rdram.r32(task0 + 0x60), fb1);
    EXPECT_EQ(rdram.r32(task0 + 0x50), 0x80124018u);
    // Points at the record's own halfword, set at boot to 5 or 6. The clear record holds 0 here.
    EXPECT_EQ(rdram.r32(task0 + 0x54), task0 + 0x64);
    EXPECT_EQ(rdram.r16(task0 + 0x58), 1); // (4094 + 3) mod 4096
    EXPECT_EQ(rdram.r8(task0 + 0x66) & 1, 1);
    EXPECT_EQ(rdram.r32(fr::full_clear_pending), 0u);

    // 9 + 7 + 3 + 2 = 21 commands of 8 bytes give the 168 checked below.
    const Commands clear = state_reset + depth_clear + color_clear(fb2) + list_end;
    ASSERT_EQ(clear.size(), 21u);
    EXPECT_EQ(task_list(clear1), clear);
    expect_os_task(clear1, clear1 + 0x60, 168);
    EXPECT_EQ(rdram.r32(clear1 + 0x08), 0u);
    EXPECT_EQ(rdram.r32(clear1 + 0x0C), fb2);
    EXPECT_EQ(rdram.r32(clear1 + 0x50), 0x80124018u);
    EXPECT_EQ(rdram.r32(clear1 + 0x54), 0u);
    // The clear list is built after the render list, so the shared cursor is left at its end.
    EXPECT_EQ(rdram.r32(render::display_list_cursor), clear1 + 0x60 + 168);

    EXPECT_EQ(rdram.r8(fr::free_render_task_count), 1);
    EXPECT_EQ(rdram.r8(fr::next_render_task_index), 1);
    // A build reloads the countdown from render_skip_frames.
    EXPECT_EQ(rdram.r8(fr::render_skip_countdown), 3);
    expect_stack_balanced();
}

// Tasks alternate, framebuffers rotate 1, 2, 0, 1, ... and each clear task
// prepares the framebuffer of the following frame.
TEST_F(RenderTaskTest, TasksAlternateAndFramebuffersRotate) {
    struct Step {
        GameAddr task, clear, fb, next_fb;
    };
    // Two tasks and three framebuffers repeat their pairing only after six frames, so a task's
    // framebuffer changes from one use to the next. The clear record has the opposite index to the
    // render task.
    const Step steps[] = {{task0, clear1, fb1, fb2},
                          {task1, clear0, fb2, fb0},
                          {task0, clear1, fb0, fb1},
                          {task1, clear0, fb1, fb2},
                          {task0, clear1, fb2, fb0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << s.fb);
        ASSERT_EQ(frame(), 1);
        EXPECT_EQ(sent_tasks(), (std::vector<GameAddr>{s.task, s.clear}));
        // With no full clear pending, the render list only selects the depth and color images; the
        // clearing is left to the separate clear task.
        const Commands render =
            state_reset + Commands{{0xFE000000, 0x80369000}, {0xFF10013F, s.fb}} + empty_body + list_end;
        EXPECT_EQ(task_list(s.task), render);
        EXPECT_EQ(rdram.r32(s.task + 0x0C), s.fb);
        EXPECT_EQ(rdram.r32(s.task + 0x60), s.fb);
        EXPECT_EQ(task_list(s.clear), state_reset + depth_clear + color_clear(s.next_fb) + list_end);
        EXPECT_EQ(rdram.r32(s.clear + 0x0C), s.next_fb);
        // Without this the third step would find task 0 still busy and no task free, and frame()
        // would return 0.
        finish(s.task);
    }
}

// Frames that build nothing change nothing but what they must.
TEST_F(RenderTaskTest, FramesThatBuildNothing) {
    struct Case {
        const char* name;
        uint8_t countdown, hold, busy0, free_count;
        int32_t result;
        uint8_t countdown_after;
    };
    // The second row fixes the order of the checks: with a hold also set, the countdown still
    // drops from 1 to 0. The last two rows show that a busy next task and a zero free count each
    // stop a build alone.
    const Case cases[] = {
        {"skip countdown runs", 2, 0, 0, 2, 1, 1}, {"skip countdown before hold", 1, 1, 0, 2, 1, 0},
        {"render hold", 0, 1, 0, 2, 1, 0},         {"next task busy", 0, 0, 1, 2, 0, 0},
        {"no task free", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdram.w8(fr::render_skip_countdown, c.countdown);
        // A nonzero reload value would show up in the countdown if a frame that builds nothing
        // reloaded it.
        rdram.w8(fr::render_skip_frames, 5);
        rdram.w8(fr::render_hold, c.hold);
        rdram.w8(task0 + 0x66, c.busy0);
        rdram.w8(fr::free_render_task_count, c.free_count);
        rdram.w8(fr::next_render_task_index, 0);
        EXPECT_EQ(frame(), c.result);
        EXPECT_TRUE(sent_tasks().empty());
        EXPECT_EQ(rdram.r8(fr::render_skip_countdown), c.countdown_after);
        EXPECT_EQ(rdram.r8(fr::free_render_task_count), c.free_count);
        EXPECT_EQ(rdram.r8(fr::next_render_task_index), 0);
        EXPECT_EQ(rdram.r8(fr::framebuffer_index), 0);
    }
}

// A build sets the countdown to 1, the next frame uses it up, and the one after builds again. Each
// build sends two tasks, render and clear.
TEST_F(RenderTaskTest, SkipFramesOneBuildsEverySecondFrame) {
    rdram.w8(fr::render_skip_frames, 1);
    std::vector<size_t> sent;
    for (int f = 0; f < 6; f++) {
        EXPECT_EQ(frame(), 1);
        sent.push_back(sent_tasks().size());
        // Skipped frames leave nothing in flight, so the busy bit is tested first to keep the free
        // count right.
        if (rdram.r8(task0 + 0x66) & 1) finish(task0);
        if (rdram.r8(task1 + 0x66) & 1) finish(task1);
    }
    EXPECT_EQ(sent, (std::vector<size_t>{2, 0, 2, 0, 2, 0}));
}

// A drawn viewport's commands land between the preamble and the full sync,
// and the list length still counts every command up to the end of the list.
TEST_F(RenderTaskTest, ViewportBodyAndListLength) {
    viewport(0, 0, 0, 320, 240);
    rdram.w8(drimzel::race::viewport_address(0), gv::clear_depth, 1);
    queue_draw(render::queue_2d(1));
    ASSERT_EQ(frame(), 1);
    Commands dl = task_list(task0);
    // Stops the test before back() is called on an empty list.
    ASSERT_GE(dl.size(), 2u);
    EXPECT_EQ(dl.back(), std::make_pair(0xB8000000u, 0u));
    EXPECT_EQ(rdram.r32(task0 + 0x10 + 0x34) % 8, 0u);
    // The draw function advances the shared cursor itself, so finding its marker within the
    // recorded length shows that the length was taken after the draws ran.
    EXPECT_NE(std::find(dl.begin(), dl.end(), std::make_pair(marker, render::queue_2d(1))), dl.end());
    EXPECT_EQ(draws().size(), 1u);
}

} // namespace
} // namespace frametest
