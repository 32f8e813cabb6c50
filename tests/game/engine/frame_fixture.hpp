// A game image ready to build frames: the heap with the render scratch and
// both frame scratch blocks, empty render queues, the scheduler's graphics
// task queue, and a test draw function that records what it saw and appends
// one marker command.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "game/engine/boot.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/scheduler.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/race/viewports.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace frametest {

using testkit::GameAddr;
using Commands = std::vector<std::pair<uint32_t, uint32_t>>;
namespace fr = drimzel::frame;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;
using gv = drimzel::race::game_viewport;

constexpr GameAddr draw_fn = 0x80E02000u;
constexpr uint32_t marker = 0xC0000000u; // a no-op whose w1 names the queue drawn
constexpr GameAddr graphics_queue =
    drimzel::scheduler::state::graphics_queue.address(drimzel::scheduler::state_address);

// What one draw call saw.
struct Draw {
    GameAddr queue;
    uint8_t viewport;
    uint8_t first;
    int16_t clip_w, clip_h, clip_cx, clip_cy;
    bool font_reset; // the menu font state was reset since the last draw
    bool operator==(const Draw&) const = default;
};

inline std::vector<Draw>& draws() {
    static std::vector<Draw> d;
    return d;
}

// The draw function of every queued request; its argument is its queue.
inline void record_draw(uint8_t* rdram, recomp_context* ctx) {
    GameAddr q = (GameAddr)ctx->r4;
    draws().push_back({q, recomp::get(rdram, vds::viewport_index), recomp::get(rdram, vds::first_viewport),
                       recomp::get(rdram, vds::clip_width), recomp::get(rdram, vds::clip_height),
                       recomp::get(rdram, vds::clip_center_x), recomp::get(rdram, vds::clip_center_y),
                       recomp::get(rdram, drimzel::menu_font::texture_stale) == 0xFFFF});
    recomp::set(rdram, drimzel::menu_font::texture_stale, 0);
    recomp::append_dl(rdram, render::display_list_cursor, {marker, q});
}

// Every queue head, in address order.
inline std::vector<GameAddr> all_queues() {
    std::vector<GameAddr> q;
    for (uint32_t k = 0; k < render::queue_2d_count; k++) q.push_back(render::queue_2d(k));
    for (uint32_t k = 0; k < render::queue_3d_count; k++) q.push_back(render::queue_3d(k));
    q.push_back(render::queue_3d_own_projection);
    return q;
}

class FrameTest : public testkit::GameTest {
protected:
    void SetUp() override {
        draws().clear();
        kelvarn::discard_external_messages();
        testkit::register_function(draw_fn, record_draw);
        call(initRelocatableHeap);
        call(allocRenderCallbackScratchBuffer);
        call(allocMenuRenderScratchBuffers);
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        call(resetAllViewports);
        call(osCreateMesgQueue_recomp, graphics_queue, graphics_queue + 0x18, 16);
        rdram.w8(vds::viewport_index, 4);
    }
    void TearDown() override { kelvarn::discard_external_messages(); }

    void queue_draw(GameAddr queue) { call(addRenderCallback, queue, draw_fn, queue); }

    // A drawn viewport with rectangle (x0, y0) – (x1, y1).
    void viewport(uint32_t v, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
        GameAddr vp = drimzel::race::viewport_address(v);
        rdram.w8(vp, gv::enabled, 1);
        rdram.w8(vp, gv::on_screen, 1);
        rdram.w16(vp, gv::clip_left, (uint16_t)x0);
        rdram.w16(vp, gv::clip_top, (uint16_t)y0);
        rdram.w16(vp, gv::clip_right, (uint16_t)x1);
        rdram.w16(vp, gv::clip_bottom, (uint16_t)y1);
    }

    // The viewport display lists built at list, the frame graphics block at block.
    Commands build_viewport_lists(GameAddr block, GameAddr list) {
        rdram.w32(render::display_list_start, block);
        rdram.w32(render::display_list_cursor, list);
        call(appendViewportDisplayLists, 0);
        expect_stack_balanced();
        return testkit::read_dl(rdram, list, rdram.r32(render::display_list_cursor));
    }

    // The tasks the scheduler's graphics queue received, oldest first.
    std::vector<GameAddr> sent_tasks() {
        kelvarn::dequeue_external_messages(rdram);
        using mq = kelvarn::mesg_queue;
        std::vector<GameAddr> out;
        int32_t n = rdram.s32(graphics_queue, mq::valid_count), first = rdram.s32(graphics_queue, mq::first);
        for (int32_t i = 0; i < n; i++)
            out.push_back(rdram.r32(graphics_queue + 0x18 + 4u * (uint32_t)((first + i) % 16)));
        rdram.w32(graphics_queue, mq::valid_count, 0);
        rdram.w32(graphics_queue, mq::first, 0);
        return out;
    }
};

} // namespace frametest
