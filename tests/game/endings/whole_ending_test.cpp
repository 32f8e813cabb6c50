// The whole ending on the real code: a group-2 task opens the group-4 flow
// as the router does, and the flow runs every actor, effect and layer over
// the synthetic animation bank until it hands back to group 2. Every
// callback is watched: each change of `creditsPhase` is noted with the
// state that made it, and checked against the cue schedule. A test of a
// few thousand frames (the count is printed).
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <utility>

#include "drimzel/log.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/racer_draw.hpp"
#include "script_fixture.hpp"

extern "C" {
void initEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void fadeInEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void updateEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutEndingCreditsFlow(uint8_t* rdram, recomp_context* ctx);
void updateMenuCameraObjectWithTargetOffsetCallback(uint8_t* rdram, recomp_context* ctx);
}

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
namespace gt = drimzel::game_tasks;
namespace fb = drimzel::frame;

constexpr GameAddr router_state = 0x80EF0000u; // the test group-2 task

// A watched function: the real one, called through a trampoline that notes
// the phase it leaves behind.
struct Watched {
    uint32_t address;
    recomp_func_t function;
    const char* name;
};
std::vector<Watched>& watched() {
    static std::vector<Watched> w;
    return w;
}
struct Store {
    uint16_t phase;
    std::string by;
    int frame;
};
std::vector<Store>& stores() {
    static std::vector<Store> s;
    return s;
}
int& frame_now() {
    static int f = 0;
    return f;
}

template <size_t I>
void trampoline(uint8_t* r, recomp_context* c) {
    const Watched& w = watched().at(I);
    uint16_t before = recomp::get(r, en::creditsPhase);
    size_t noted = stores().size();
    w.function(r, c);
    uint16_t after = recomp::get(r, en::creditsPhase);
    // A flow state runs the callbacks; their own changes are noted by them.
    if (after != before && stores().size() == noted) stores().push_back({after, w.name, frame_now()});
}
template <size_t... I>
constexpr std::array<recomp_func_t, sizeof...(I)> make_trampolines(std::index_sequence<I...>) {
    return {&trampoline<I>...};
}
constexpr auto trampolines = make_trampolines(std::make_index_sequence<400>{});

class WholeEndingTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        watched().clear();
        stores().clear();
        frame_now() = 0;
#define WATCH(address, name) watched().push_back({address, name, #name});
        CHARACTER_FUNCTIONS(WATCH)
        ENDING_FUNCTIONS(WATCH)
        WATCH(v::initEndingCreditsFlow, initEndingCreditsFlow)
        WATCH(v::fadeInEndingCreditsFlow, fadeInEndingCreditsFlow)
        WATCH(v::updateEndingCreditsFlow, updateEndingCreditsFlow)
        WATCH(v::fadeOutEndingCreditsFlow, fadeOutEndingCreditsFlow)
#undef WATCH
        ASSERT_LE(watched().size(), trampolines.size());
        for (size_t k = 0; k < watched().size(); k++) testkit::register_function(watched()[k].address, trampolines[k]);
        testkit::register_function(drimzel::menus::menu_camera::vram::updateMenuCameraObjectWithTargetOffsetCallback,
                                   [](uint8_t*, recomp_context*) {});
        testkit::register_function(router_state, [](uint8_t* r, recomp_context* c) {
            // The router's side: the ending opened as group 4, the router
            // suspended until the flow resumes it.
            uint32_t& runs = router_runs();
            if (runs++ == 0) {
                recomp::call(r, c, createGameTask, 4, v::initEndingCreditsFlow, 100);
                recomp::call(r, c, suspendGameTask, 2);
            }
        });
        router_runs() = 0;

        // Outside the ending: the positional sounds' player stops and starts
        // the audio thread, which this test does not run; the cameras and
        // the viewport belong to the race code; the ROM loads only hand out
        // the slots' handles; the board draw runs on the 3D queues, which
        // this test resets unread.
        testkit::fake(playPendingPositionalSoundRequests, [](uint8_t*, recomp_context*) {});
        testkit::fake(resetRaceCameras, [](uint8_t*, recomp_context*) {});
        testkit::fake(configureViewportWithFovAndFarClip, [](uint8_t*, recomp_context*) {});
        testkit::fake(loadCompressedRomAsset, [](uint8_t* r, recomp_context* c) {
            auto [start, end, slot] = recomp::args<uint32_t, uint32_t, int32_t>(r, c);
            (void)start;
            (void)end;
            int16_t handle = slot == en::effect_sheet_slot                       ? sheet_handle
                             : slot == en::icon_picture_slot                     ? icon_handle
                             : slot == en::logo_picture_slot                     ? logo_handle
                             : slot == drimzel::scene_model::animation_bank_slot ? bank_handle
                                                                                 : (int16_t)(0x40 + slot);
            recomp::store_h(r, drimzel::assets::slot_address(slot), (uint16_t)handle);
        });
        testkit::fake(dmaReadRom, [](uint8_t*, recomp_context*) {});
        testkit::fake(releaseMenuAssetHandles, [this](uint8_t*, recomp_context*) { released++; });

        set_phase(0x55); // so that the flow's own 0x00 shows
        call(initGameTaskScheduler);
        call(createGameTask, 2, router_state, 100);
        rdram.w8(fb::free_render_task_count.address(), 2);
        rdram.wf(en::endingAspectRatio.address(), 1.333f);
    }
    static uint32_t& router_runs() {
        static uint32_t n = 0;
        return n;
    }

    void frame() override {
        frame_now()++;
        // No renderer runs here: both framebuffer render tasks are idle again
        // at the start of every frame.
        rdram.w8(fb::free_render_task_count.address(), 2);
        sprites.clear();
        tilemaps.clear();
        call(updateGameTaskScheduler);
        rdram.w32(drimzel::render::display_list_start, dl_block);
        rdram.w32(drimzel::render::display_list_cursor, dl_block + drimzel::render::display_list_offset);
        call(runRenderCallbacks, en::icon_queue);
        call(runRenderCallbacks, en::menu_queue);
        call(resetRenderCallbackQueues);
        call(resetRenderScratchAllocator);
        expect_stack_balanced();
    }
    GameAddr group_task(uint8_t g) const {
        for (GameAddr t = rdram.r32(gt::list_head, gt::task::next); t != 0; t = rdram.r32(t, gt::task::next))
            if (rdram.r8(t, gt::task::group) == g) return t;
        return 0;
    }
    // Every callback task's state by name, and the phase: what a stall shows.
    std::string situation() const {
        std::map<uint32_t, std::string> names;
        for (const auto& w : watched()) names[w.address] = w.name;
        std::ostringstream o;
        GameAddr flow = group_task(4);
        o << "flow state 0x" << std::hex << (flow ? rdram.r32(flow, gt::task::slots[0]) : 0) << std::dec << ", fade "
          << (flow ? rdram.s32(flow, gt::task::data[0]) : 0) << ", hold " << (int)rdram.r8(fb::render_hold.address())
          << ", free " << (int)rdram.r8(fb::free_render_task_count.address()) << ", ";
        o << "frame " << frame_now() << ", phase 0x" << std::hex << phase() << ", turn "
          << (int)rdram.r8(en::handshakeTurn.address()) << ":";
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head + 4); t != 0; t = rdram.r32(t, task::next)) {
            uint32_t f = rdram.r32(t, task::function);
            o << "\n  " << (names.count(f) ? names[f] : "?") << " (0x" << f << ")";
        }
        return o.str();
    }
    int released = 0;
};

// The animation lengths of the run. Away from the documented traps:
// Korvel's row 20 counts the icon down by twos from an even start (an odd
// one never meets 10) and row 11 plays animation 23 ten less row 8's count
// times; the snowboard icon's spins are multiples of 8 pixels; the late
// phase-advance sparkles store 0x03 about 20 frames after their spawn, which
// must not fall on the frames that hold 0x3F or 0x40 while an actor waits.
const std::map<int, int> working_lengths = {{14, 6}, {24, 40}};

TEST_F(WholeEndingTest, EveryCueInOrderAndBackToGroup2) {
    lengths(working_lengths);
    int limit = 20000, at_final = -1;
    while (group_task(4) == 0 && frame_now() < 5) frame();
    ASSERT_NE(group_task(4), 0u);
    while (group_task(4) != 0 && frame_now() < limit) {
        frame();
        if (at_final < 0 && phase() == 0x43) at_final = frame_now();
        if (!stores().empty() && frame_now() - stores().back().frame > 3000 && phase() != 0x43) {
            FAIL() << "stalled: " << situation();
        }
    }
    ASSERT_EQ(group_task(4), 0u) << "no hand-back: " << situation();

    // 0x00 to 0x43 in order, the late sparkles' 0x03 aside, each stored by a
    // state the schedule names.
    std::vector<uint16_t> order;
    bool late = false;
    for (const Store& s : stores()) {
        if (s.phase >= 0x3E) late = true;
        if (late && s.phase == 0x03) continue;
        order.push_back(s.phase);
        ASSERT_LT(s.phase, phase_schedule().size());
        bool listed = false;
        for (const char* n : phase_schedule()[s.phase].set_by) listed |= s.by == n;
        EXPECT_TRUE(listed) << s.by << " stored 0x" << std::hex << s.phase << " in frame " << std::dec << s.frame;
    }
    // 0x25 to 0x27, which nobody waits for, are stored by Korvel and by
    // Wuldo on their own clocks after 0x24: Korvel's 0x26 and 0x27 come 36
    // and 37 frames after it, Wuldo's three from 62 frames on.
    std::vector<uint16_t> want;
    for (uint16_t p = 0; p <= 0x24; p++) want.push_back(p);
    for (uint16_t p : {0x26, 0x27, 0x25, 0x26, 0x27}) want.push_back(p);
    for (uint16_t p = 0x28; p <= 0x43; p++) want.push_back(p);
    std::ostringstream all;
    for (const Store& s : stores())
        all << std::hex << " 0x" << s.phase << " (" << s.by << ", " << std::dec << s.frame << ")";
    EXPECT_EQ(order, want) << all.str();

    // 300 frames at 0x43, the fade-out of 16 frames, then the hand-back.
    ASSERT_GT(at_final, 0);
    EXPECT_EQ(released, 1);
    EXPECT_NE(group_task(2), 0u);
    EXPECT_EQ(rdram.r16(group_task(2), gt::task::state), gt::state_starting);
    EXPECT_EQ(frame_now() - at_final, 300 + 16 + 1);
    std::cout << "whole ending: " << frame_now() << " frames, 0x43 from frame " << at_final << "\n";
}

// Mended: with no heap room for the effect sheet and the two pictures their
// slots stay empty. The ending runs to its hand-back all the same, draws no
// sprite and no layer (where the game read the tables at game address 0),
// and each slot is reported once.
TEST_F(WholeEndingTest, WithItsPictureSlotsEmptyTheEndingDrawsNoneOfThem) {
    testkit::fake(loadCompressedRomAsset, [](uint8_t* r, recomp_context* c) {
        auto [start, end, slot] = recomp::args<uint32_t, uint32_t, int32_t>(r, c);
        (void)start;
        (void)end;
        const bool empty =
            slot == en::effect_sheet_slot || slot == en::icon_picture_slot || slot == en::logo_picture_slot;
        const int16_t handle = empty                                               ? -1
                               : slot == drimzel::scene_model::animation_bank_slot ? bank_handle
                                                                                   : 0x40 + slot;
        recomp::store_h(r, drimzel::assets::slot_address(slot), (uint16_t)handle);
    });
    lengths(working_lengths);
    drimzel::log::Capture log;
    size_t drawn = 0;
    while (group_task(4) == 0 && frame_now() < 5) frame();
    ASSERT_NE(group_task(4), 0u);
    while (group_task(4) != 0 && frame_now() < 20000) {
        frame();
        drawn += sprites.size() + tilemaps.size() + drawn_words().size();
    }
    ASSERT_EQ(group_task(4), 0u) << "no hand-back: " << situation();
    EXPECT_EQ(phase(), 0x43);
    EXPECT_EQ(drawn, 0u);
    // Each emptied slot once (the fixture loads no render scratch either,
    // whose slots are reported too).
    for (int slot : {en::effect_sheet_slot, en::icon_picture_slot, en::logo_picture_slot}) {
        const std::string said = "asset slot " + std::to_string(slot) + " is empty";
        size_t times = 0;
        for (const auto& line : log.lines()) times += line.text.find(said) != std::string::npos;
        EXPECT_EQ(times, 1u) << slot << log.text();
    }
}

} // namespace
