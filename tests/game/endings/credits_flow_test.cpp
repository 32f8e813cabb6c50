// The ending-credits flow as a group-4 game task on the real game-task and
// callback-task schedulers: its set-up, the delay and fade-in, the actors
// and music of frame 23, the 300 frames counted at phase 0x43, the fade-out
// with the actors running until it is complete, and the exit held until
// both render tasks are idle. A test actor in Korvel's place stores what
// each frame shows it.
#include <gtest/gtest.h>

#include <algorithm>

#include "ending_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/race/viewports.hpp"

extern "C" {
void initEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void fadeInEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void updateEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void initEndingCreditsKorvel(uint8_t* rdram, recomp_context* ctx);
void initEndingCreditsPimra(uint8_t* rdram, recomp_context* ctx);
void initEndingCreditsBrasko(uint8_t* rdram, recomp_context* ctx);
void initEndingCreditsWuldo(uint8_t* rdram, recomp_context* ctx);
void initEndingCreditsQuenna(uint8_t* rdram, recomp_context* ctx);
void updateMenuCameraObjectWithTargetOffsetCallback(uint8_t* rdram, recomp_context* ctx);
void requestMusicSequenceBank(uint8_t* rdram, recomp_context* ctx);
}

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
namespace mcv = drimzel::menus::menu_camera::vram;
namespace gt = drimzel::game_tasks;
namespace fb = drimzel::frame;
using rc = drimzel::race::race_camera;

// Stands for the state function of the group 2 task. SetUp registers it with a body that does
// nothing, so the group 2 task can be created, suspended and later restarted with no effect of its
// own.
constexpr GameAddr router_state = 0x80E80200u;
constexpr GameAddr camera0 = drimzel::race::camera_address(0);

void idle(uint8_t*, recomp_context*) {}

// Runs the credits flow on the real schedulers, with faked calls that write what they see to
// `events`, `loads` and `viewport`. Each event carries the frame number, so the tests can check in
// which frame something ran as well as whether it ran.
class CreditsFlowTest : public EndingTest {
protected:
    void SetUp() override {
        EndingTest::SetUp();
        // Tasks keep their functions as addresses, so each state that the flow or the schedulers
        // reach by address is tied to its native function here, before the first frame runs.
        testkit::register_function(v::initEndingCreditsFlow, initEndingCreditsFlow);
        testkit::register_function(v::fadeInEndingCreditsFlow, fadeInEndingCreditsFlow);
        testkit::register_function(v::updateEndingCreditsFlow, updateEndingCreditsFlow);
        testkit::register_function(v::fadeOutEndingCreditsFlow, fadeOutEndingCreditsFlow);
        testkit::register_function(v::initEndingCreditsKorvel, initEndingCreditsKorvel);
        testkit::register_function(v::initEndingCreditsPimra, initEndingCreditsPimra);
        testkit::register_function(v::initEndingCreditsBrasko, initEndingCreditsBrasko);
        testkit::register_function(v::initEndingCreditsWuldo, initEndingCreditsWuldo);
        testkit::register_function(v::initEndingCreditsQuenna, initEndingCreditsQuenna);
        testkit::register_function(mcv::updateMenuCameraObjectWithTargetOffsetCallback,
                                   updateMenuCameraObjectWithTargetOffsetCallback);
        testkit::register_function(router_state, idle);

        // The positional sounds' player stops and starts the audio thread,
        // which these tests do not run.
        testkit::fake(playPendingPositionalSoundRequests, [](uint8_t*, recomp_context*) {});
        testkit::fake(resetRaceCameras, [this](uint8_t*, recomp_context*) { log("cameras reset"); });
        testkit::fake(configureViewportWithFovAndFarClip, [this](uint8_t* r, recomp_context* c) {
            auto [n, cx, cy, w, h, pw, ph, aspect, fov, far_clip] =
                recomp::args<uint32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t, uint16_t, float, int16_t,
                             int32_t>(r, c);
            // The float aspect ratio is stored as thousandths so that all ten arguments fit one
            // integer vector: the 1.333 set at the end of SetUp is compared as 1333.
            viewport = {(int32_t)n, cx, cy, w, h, pw, ph, (int32_t)(aspect * 1000), fov, far_clip};
            log("viewport");
        });
        testkit::fake(loadCompressedRomAsset, [this](uint8_t* r, recomp_context* c) {
            auto [start, end, slot] = recomp::args<uint32_t, uint32_t, int32_t>(r, c);
            loads.push_back({slot, start, end});
            // Three slots get the handles the fixture already knows; any other slot gets 0x40 plus
            // its number, so two such slots never share a handle.
            int16_t handle = slot == en::effect_sheet_slot   ? sheet_handle
                             : slot == en::icon_picture_slot ? icon_handle
                             : slot == en::logo_picture_slot ? logo_handle
                                                             : (int16_t)(0x40 + slot);
            recomp::store_h(r, drimzel::assets::slot_address(slot), (uint16_t)handle);
        });
        // The only direct ROM read expected is the one for slot 12. The target must be the base of
        // the block whose handle is already in that slot, so the flow has to store the handle
        // before it copies. The end is computed from the count, which lets the copy be compared
        // like the other loads: 0x14B450 + 0x4E50 = 0x1502A0.
        testkit::fake(dmaReadRom, [this](uint8_t* r, recomp_context* c) {
            auto [start, dest, count] = recomp::args<uint32_t, GameAddr, uint32_t>(r, c);
            int16_t handle = (int16_t)rdram.r16(drimzel::assets::slot_address(12));
            EXPECT_EQ(dest, (GameAddr)recomp::call(r, c, getRelocatableHeapBlockBase, (int32_t)handle));
            loads.push_back({12, start, start + count});
        });
        testkit::fake(releaseMenuAssetHandles, [this](uint8_t*, recomp_context*) { log("assets released"); });
        // Logs the requested bank, taken from the first argument register, and then passes the
        // call on.
        testkit::fake(requestMusicSequenceBank, [this](uint8_t* r, recomp_context* c) {
            log("music " + std::to_string((int32_t)c->r4));
            requestMusicSequenceBank(r, c);
        });
        // The camera callback works on the object named by a global, so the flow must have pointed
        // that global at camera 0 before each call.
        testkit::fake(updateMenuCameraObjectWithTargetOffsetCallback, [this](uint8_t* r, recomp_context*) {
            EXPECT_EQ(recomp::get(r, drimzel::menus::menu_camera::object), camera0);
            log("camera");
        });
        // Korvel's entry is the test actor: it logs its runs with the phase and fade.
        testkit::fake(initEndingCreditsKorvel, [this](uint8_t*, recomp_context*) { log("actor"); });
        // The other characters stand still (their scripts are tested alone).
        testkit::fake(initEndingCreditsPimra, [](uint8_t*, recomp_context*) {});
        testkit::fake(initEndingCreditsBrasko, [](uint8_t*, recomp_context*) {});
        testkit::fake(initEndingCreditsWuldo, [](uint8_t*, recomp_context*) {});
        testkit::fake(initEndingCreditsQuenna, [](uint8_t*, recomp_context*) {});

        call(initGameTaskScheduler);
        // The group 2 task is suspended before the flow exists, so a starting state seen on it
        // later can only come from the flow's exit.
        call(createGameTask, 2, router_state, 100);
        call(suspendGameTask, 2);
        call(createGameTask, 4, v::initEndingCreditsFlow, 100);
        // Two free render tasks mean that both are idle. The fade-out test lowers this to 1 to
        // hold the exit back.
        rdram.w8(fb::free_render_task_count.address(), 2);
        rdram.wf(en::endingAspectRatio.address(), 1.333f);
    }

    void log(const std::string& what) { events.push_back({frame_number, what}); }
    // One game frame of the game-task scheduler, then the queued draws.
    void frame() override {
        // Counted before the scheduler runs, so events of the first frame carry 1 and the numbers
        // in the tests are counted from 1.
        frame_number++;
        sprites.clear();
        tilemaps.clear();
        call(updateGameTaskScheduler);
        // The display list is rewound each frame, so the queued draws write over the last frame's
        // words instead of growing through long runs.
        rdram.w32(drimzel::render::display_list_start, dl_block);
        rdram.w32(drimzel::render::display_list_cursor, dl_block + drimzel::render::display_list_offset);
        call(runRenderCallbacks, en::icon_queue);
        call(runRenderCallbacks, en::menu_queue);
        expect_stack_balanced();
    }
    // Walks the task list from the head's next link and gives 0 when no task has the group.
    // `flow_state` and `fade` read through the result unchecked, so they may be used only while
    // the group 4 task exists.
    GameAddr group_task(uint8_t g) const {
        for (GameAddr t = rdram.r32(gt::list_head, gt::task::next); t != 0; t = rdram.r32(t, gt::task::next))
            if (rdram.r8(t, gt::task::group) == g) return t;
        return 0;
    }
    // The first slot of the task holds its current state function, so a change of state shows as a
    // change of this address.
    uint32_t flow_state() const { return rdram.r32(group_task(4), gt::task::slots[0]); }
    int32_t fade() const { return rdram.s32(group_task(4), gt::task::data[0]); }
    // Counts log entries, not distinct frames; the two agree as long as the event is logged at
    // most once a frame.
    int frames_with(const std::string& what) const {
        int n = 0;
        for (const auto& e : events) n += e.second == what;
        return n;
    }
    // Gives -1 if the event was never logged, which no real frame number can equal.
    int first_frame_with(const std::string& what) const {
        for (const auto& e : events)
            if (e.second == what) return e.first;
        return -1;
    }
    // The functions of the callback tasks in list order.
    std::vector<uint32_t> task_functions() const {
        std::vector<uint32_t> out;
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head + 4); t != 0;
             t = rdram.r32(t, drimzel::callback_tasks::task::next))
            out.push_back(rdram.r32(t, drimzel::callback_tasks::task::function));
        return out;
    }
    // Runs to the frame that switches to the update state.
    void run_to_scene() {
        while (frame_number < 23) frame();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(flow_state(), v::updateEndingCreditsFlow);
    }

    struct Load {
        int32_t slot;
        uint32_t start, end;
        bool operator==(const Load&) const = default;
    };
    int frame_number = 0;
    std::vector<std::pair<int, std::string>> events;
    std::vector<Load> loads;
    std::vector<int32_t> viewport;
};

TEST_F(CreditsFlowTest, InitSetsUpTheSceneInOneFrame) {
    // Stale values are planted in the phase, one aura flag and the icon step, so that the zeros
    // checked below show that the set-up clears them.
    rdram.w16(en::creditsPhase.address(), 0x22);
    rdram.w8(en::auraOffFlags[4].address(), 1);
    rdram.w8(en::iconSpinStep.address(), 9);
    frame();
    EXPECT_EQ(flow_state(), v::fadeInEndingCreditsFlow);
    EXPECT_EQ(rdram.r32(camera0, rc::update_function), mcv::updateMenuCameraObjectWithTargetOffsetCallback);
    EXPECT_EQ(rdram.s32(camera0, rc::orbit_distance), 0x5D24000);
    EXPECT_EQ(rdram.s16(camera0, rc::pitch), 0xFC0);
    EXPECT_EQ(viewport, (std::vector<int32_t>{0, 160, 56, 288, 80, 320, 240, 1333, 20, 2800}));
    // Compared as a whole vector, so the order of the loads counts too: the direct copy into slot
    // 12 has to fall between slots 39 and 13.
    EXPECT_EQ(loads, (std::vector<Load>{{33, 0x608560, 0x609AA0},
                                        {34, 0x593D10, 0x598A70},
                                        {38, 0x609AA0, 0x60ECB0},
                                        {39, 0x60ECB0, 0x60F1A0},
                                        {12, 0x14B450, 0x1502A0},
                                        {13, 0x1EF530, 0x1F1A90},
                                        {63, 0x5E34A0, 0x608560}}));
    EXPECT_EQ(phase(), 0);
    EXPECT_EQ(rdram.r8(en::auraOffFlags[4].address()), 0);
    EXPECT_EQ(rdram.r8(en::iconSpinStep.address()), 0);
    EXPECT_EQ(rdram.s32(en::cameraTargetOffset[1].address()), -0x4A0000);
    // All three still show their init functions because they have been created but not yet run,
    // and the exact list also proves that no actor exists this early.
    EXPECT_EQ(task_functions(), (std::vector<uint32_t>{v::initEndingCreditsTransitionSnowboardIcon,
                                                       v::initEndingCreditsTransitionLogoWipe,
                                                       v::initEndingCreditsTransitionSnowflakeIcon}));
    EXPECT_EQ(fade(), 255);
    EXPECT_EQ(rdram.s16(drimzel::packed::menu_fade_alpha.address()), 255);
    EXPECT_EQ(events.front().second, "cameras reset");
}

// With no heap room for the board models their slot stays empty and
// nothing is copied (the game copied them to address 0).
TEST_F(CreditsFlowTest, BoardModelsWithoutHeapRoomAreNotCopied) {
    testkit::fake(allocRelocatableHeapBlock, [](uint8_t* r, recomp_context* c) {
        auto [bytes] = recomp::args<uint32_t>(r, c);
        // Only the request of the board models' exact size fails, 0x1502A0 - 0x14B450 = 0x4E50;
        // other blocks are still allocated, so the rest of the set-up can finish.
        if (bytes == 0x4E50u) recomp::ret(c, -1);
        else allocRelocatableHeapBlock(r, c);
    });
    // A pattern at the start of RAM that any copy to that address would overwrite.
    rdram.w32(0x80000000u, 0x5A5A5A5Au);
    frame();
    EXPECT_EQ(flow_state(), v::fadeInEndingCreditsFlow);
    EXPECT_EQ(rdram.s16(drimzel::assets::slot_address(12)), -1);
    EXPECT_EQ(std::count_if(loads.begin(), loads.end(), [](const Load& l) { return l.slot == 12; }), 0);
    EXPECT_EQ(rdram.r32(0x80000000u), 0x5A5A5A5Au);
}

// Frames 2-6 the delay, 7-22 the fade (239 ... 15, 0), frame 23 the actors
// and music bank 10; the icons run from frame 2, the camera from frame 24.
TEST_F(CreditsFlowTest, DelayFadeInThenActorsAndMusicInFrame23) {
    std::vector<int32_t> alphas;
    for (int f = 1; f <= 22; f++) {
        frame();
        alphas.push_back(fade());
        if (f == 2) {
            EXPECT_EQ(task_functions().at(0), v::updateEndingCreditsTransitionSnowboardIconWaitStart);
        }
    }
    // Six frames at 255, then 239 down to 15 in steps of 16, which is 15 values for frames 7 to
    // 21. The next step would give -1 and is held at 0 in frame 22, making 22 entries in all.
    std::vector<int32_t> expected(6, 255);
    for (int a = 239; a >= 15; a -= 16) expected.push_back(a);
    expected.push_back(0);
    EXPECT_EQ(alphas, expected);
    EXPECT_EQ(rdram.s16(drimzel::packed::menu_fade_alpha.address()), 0);
    EXPECT_TRUE(events.size() == 2u); // the cameras and the viewport only
    frame();
    EXPECT_EQ(first_frame_with("music 10"), 23);
    EXPECT_EQ(first_frame_with("actor"), 23); // its init runs in the frame that creates it
    auto tasks = task_functions();
    // The three transition tasks from the set-up plus the six created in this frame; the
    // comparison below skips the first three. The actors still show their init functions because
    // the fakes never move them on to another state.
    ASSERT_EQ(tasks.size(), 9u);
    EXPECT_EQ(
        std::vector<uint32_t>(tasks.begin() + 3, tasks.end()),
        (std::vector<uint32_t>{v::updateEndingCreditsPageText, v::initEndingCreditsKorvel, v::initEndingCreditsPimra,
                               v::initEndingCreditsBrasko, v::initEndingCreditsWuldo, v::initEndingCreditsQuenna}));
    // Frame 23 only switches to the update state; the camera is first called when that state runs,
    // one frame later.
    EXPECT_EQ(frames_with("camera"), 0);
    frame();
    EXPECT_EQ(first_frame_with("camera"), 24);
}

// 300 frames counted only while the phase is exactly 0x43.
TEST_F(CreditsFlowTest, FadeOutStartsAfter300FramesAtTheLastCue) {
    run_to_scene();
    set_phase(0x41);
    frames(10);
    set_phase(0x43);
    // 120 frames here and 179 below make 299, so the flow must still be waiting. The 40 frames at
    // phase 0x03 between them neither add to the count nor reset it, and the next frame is the
    // 300th.
    for (int i = 0; i < 120; i++) frame();
    set_phase(0x03);
    frames(40);
    set_phase(0x43);
    for (int i = 0; i < 179; i++) frame();
    EXPECT_EQ(flow_state(), v::updateEndingCreditsFlow);
    frame();
    EXPECT_EQ(flow_state(), v::fadeOutEndingCreditsFlow);
    // The frame counter is back at 0 once the fade-out state has been entered.
    EXPECT_EQ(rdram.s32(group_task(4), gt::task::data[1]), 0);
}

// The actors run until the frame in which the alpha reaches 255; then the
// render hold is set and nothing runs until both render tasks are idle.
TEST_F(CreditsFlowTest, FadeOutHoldsTheExitUntilBothRenderTasksAreIdle) {
    run_to_scene();
    set_phase(0x43);
    while (flow_state() != v::fadeOutEndingCreditsFlow) frame();
    // The frame that switched to the fade-out, in which the alpha has not moved yet. Clearing the
    // log makes the counts below cover the fade alone.
    int start = frame_number;
    events.clear();
    for (int i = 1; i <= 16; i++) {
        frame();
        // The alpha climbs by 16 a frame: 240 after 15 frames, then 256 is held at 255 in the
        // 16th.
        EXPECT_EQ(fade(), std::min(255, 16 * i)) << i;
        if (i < 16) {
            EXPECT_EQ(rdram.r8(fb::render_hold.address()), 0) << i;
        }
        // The actors run in every frame of the fade but the last.
        EXPECT_EQ(frames_with("actor"), std::min(i, 15)) << i;
    }
    EXPECT_EQ(rdram.r8(fb::render_hold.address()), 1);
    EXPECT_EQ(frames_with("camera"), 0);
    // One idle render task is not enough: the flow stays in its state for all 20 frames, releases
    // nothing, and the actor count stays at 15.
    rdram.w8(fb::free_render_task_count.address(), 1);
    frames(20);
    EXPECT_EQ(flow_state(), v::fadeOutEndingCreditsFlow);
    EXPECT_EQ(frames_with("assets released"), 0);
    EXPECT_EQ(frames_with("actor"), 15);
    // A leftover skip count is planted so that the 0 checked below shows that the exit clears it.
    rdram.w8(fb::render_skip_frames.address(), 3);
    rdram.w8(fb::free_render_task_count.address(), 2);
    frame();
    // 16 frames of fade, 20 of waiting and the one in which both render tasks are idle: 16 + 20 +
    // 1 = 37.
    EXPECT_EQ(first_frame_with("assets released"), start + 37);
    EXPECT_EQ(rdram.r8(fb::render_hold.address()), 0);
    EXPECT_EQ(rdram.r8(fb::render_skip_frames.address()), 0);
    // The flow's task has left the list, so the state helpers can no longer be used; the suspended
    // group 2 task has been set to start again in the same frame.
    EXPECT_EQ(group_task(4), 0u);
    EXPECT_EQ(rdram.r16(group_task(2), gt::task::state), gt::state_starting);
}

} // namespace
