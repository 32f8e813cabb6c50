#include "frame_driver_stand_ins.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/scheduler.hpp"

namespace testkit::stand_ins {

namespace {

constexpr GameAddr graphics_messages = graphics_queue + 0x20;
constexpr int32_t graphics_capacity = 8;

void do_nothing(uint8_t*, recomp_context*) {}

} // namespace

void leave_out_game_threads() {
    fake(initScheduler, do_nothing);
    fake(addSchedulerClient, do_nothing);
    // No audio thread runs: the sound manager's frame entries, which stop
    // and start it, do nothing.
    fake(initSoundManager, do_nothing);
    fake(updateSoundManager, do_nothing);
    fake(playPendingPositionalSoundRequests, do_nothing);
    fake(getSchedulerGraphicsTaskQueue, [](uint8_t*, recomp_context* c) { recomp::ret(c, graphics_queue); });
}

void create_graphics_queue(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, graphics_queue, graphics_messages, graphics_capacity);
}

} // namespace testkit::stand_ins
