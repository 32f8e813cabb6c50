// The effects that follow one racer, on the projectile fixture: their
// states registered, four racers with anchor points apart, the random byte
// chosen by the test, and logs of the one-shot sounds, the cylinder pushes
// and the layers the draws were queued on.
#pragma once

#include <string>
#include <vector>

#include "game/engine/random.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/racers/hit_modes.hpp"
#include "projectile_fixture.hpp"

namespace itemtest {

using Lines = std::vector<std::string>;

// Racer n's anchor point: 100.0 apart along x, 20.0 up.
constexpr Vec3 anchor_of(uint32_t n) { return {(int32_t)(0x640000 * (n + 1)), 0x140000, -0x300000}; }

// Runs the effects bound to a racer against four racers at known anchor points. SetUp maps the
// effects' addresses to their functions and replaces the random, sound, cylinder and render
// request calls with versions the test controls or logs. A test then advances with tick() for the
// tasks alone or next_frame() for a drawn frame, and reads the results from the logs. Both clear
// the render request log first, while the push log keeps growing until the test clears it.
class RacerBoundTest : public ProjectileTest {
protected:
    void SetUp() override {
        ProjectileTest::SetUp();
        namespace v = items::vram;
        namespace entry = drimzel::racers::reaction_entry;
        // A task stores its state as an address (ctask::function) and a render request carries the
        // address of its draw, so each one needs its function registered before a task can run it.
        // The last three inits take their addresses from reaction_entry, not from items::vram.
        const std::pair<GameAddr, recomp_func_t> functions[] = {
            {v::initRacePlayerSparkleEffect, initRacePlayerSparkleEffect},
            {v::updateRacePlayerSparkleRise, updateRacePlayerSparkleRise},
            {v::updateRacePlayerSparkleRetarget, updateRacePlayerSparkleRetarget},
            {v::updateRacePlayerSparkleOrbit, updateRacePlayerSparkleOrbit},
            {v::renderRacePlayerSparkleEffect, renderRacePlayerSparkleEffect},
            {v::initGhostSlowdownActor, initGhostSlowdownActor},
            {v::updateGhostSlowdownRise, updateGhostSlowdownRise},
            {v::updateGhostSlowdownImpact, updateGhostSlowdownImpact},
            {v::updateGhostSlowdownDriftAway, updateGhostSlowdownDriftAway},
            {v::renderGhostSlowdownActor, renderGhostSlowdownActor},
            {v::updateRaceUiItemStealTrailEffect, updateRaceUiItemStealTrailEffect},
            {v::renderRaceUiItemStealTrailEffect, renderRaceUiItemStealTrailEffect},
            {v::initRaceUiBurstTextParticle, initRaceUiBurstTextParticle},
            {v::updateRaceUiBurstTextParticle, updateRaceUiBurstTextParticle},
            {v::renderRaceUiBurstTextParticle, renderRaceUiBurstTextParticle},
            {v::renderRaceUiAltBurstTextParticle, renderRaceUiAltBurstTextParticle},
            {v::initRaceUiExpiredSpeedFanEffect, initRaceUiExpiredSpeedFanEffect},
            {v::updateRaceUiExpiredSpeedFanEffect, updateRaceUiExpiredSpeedFanEffect},
            {v::renderRaceUiExpiredSpeedFanEffect, renderRaceUiExpiredSpeedFanEffect},
            {v::updateRaceUiHeavyKnockdownTrailEffect, updateRaceUiHeavyKnockdownTrailEffect},
            {v::renderRaceUiHeavyKnockdownTrailEffect, renderRaceUiHeavyKnockdownTrailEffect},
            {v::initRaceUiSingleTrailEffect, initRaceUiSingleTrailEffect},
            {v::updateRaceUiSingleTrailEffect, updateRaceUiSingleTrailEffect},
            {v::renderRaceUiSingleTrailEffect, renderRaceUiSingleTrailEffect},
            {v::updateRaceUiSpinHitTransitionEffect, updateRaceUiSpinHitTransitionEffect},
            {v::renderRaceUiSpinHitTransitionEffect, renderRaceUiSpinHitTransitionEffect},
            {entry::initRaceUiItemStealTrailEffect, initRaceUiItemStealTrailEffect},
            {entry::initRaceUiHeavyKnockdownTrailEffect, initRaceUiHeavyKnockdownTrailEffect},
            {entry::initRaceUiSpinHitTransitionEffect, initRaceUiSpinHitTransitionEffect},
        };
        for (const auto& [address, f] : functions) testkit::register_function(address, f);

        // Racers 0 to 3 stand at x 100.0, 200.0, 300.0 and 400.0, so a position alone tells which
        // racer an effect follows. The draw position is written separately and starts out equal to
        // the anchor.
        for (uint32_t n = 0; n < 4; n++) {
            racer(n, anchor_of(n));
            race_kit::write_array(rdram, race_kit::racer_at(n), rp::draw_position, anchor_of(n));
        }
        racer_count(4);
        rank_order({0, 1, 2, 3});

        // The byte is read at the time of each call, so a test can change random_byte between
        // frames.
        testkit::fake(randomNextMain, [this](uint8_t*, recomp_context* c) { recomp::ret(c, (int32_t)random_byte); });
        // A sound without a position is logged as its id and priority: id 9 at priority 50 gives
        // "sound 9 50".
        testkit::fake(enqueueSoundEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [id, priority] = recomp::args<int16_t, int16_t>(rd, c);
            sounds.push_back("sound " + std::to_string(id) + " " + std::to_string(priority));
        });
        // Only logs: no racer is moved or hit. The centre arrives as an address, so its three
        // words are copied now, before the caller can reuse that memory.
        testkit::fake(pushRacePlayerOutOfCylinderAndApplyItemHit, [this](uint8_t* rd, recomp_context* c) {
            auto [centre, radius, height, bits, index] =
                recomp::args<GameAddr, int32_t, int32_t, uint16_t, int16_t>(rd, c);
            pushes.push_back({{recomp::mem_w(rd, centre), recomp::mem_w(rd, centre + 4), recomp::mem_w(rd, centre + 8)},
                              radius,
                              height,
                              bits,
                              index});
        });
        // Logs the request and then forwards it with the same context, so the draw is still queued
        // and shows up in the frame's display list.
        testkit::fake(addRenderCallback, [this](uint8_t* rd, recomp_context* c) {
            auto [queue, function, argument] = recomp::args<GameAddr, GameAddr, GameAddr>(rd, c);
            queued.push_back({queue, function, argument});
            addRenderCallback(rd, c);
        });
    }

    // One game frame's task pass only (no display list): queues emptied.
    void tick() {
        // The scratch allocator, the queues and the buffer are made ready before the tasks run,
        // because their updates may request draws.
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        call(selectMenuRenderScratchBuffer, 0);
        queued.clear();
        call(updateCallbackTasks);
        expect_stack_balanced();
    }
    // Advances the frame counter the animations read, then one frame.
    Lines next_frame() {
        // The counter moves before the frame, so the tasks and draws of this frame see the new
        // value. It wraps from 0xFFFF to 0.
        const GameAddr counter = drimzel::game_tasks::game_frame_counter.address();
        rdram.w16(counter, (uint16_t)(rdram.r16(counter) + 1));
        queued.clear();
        return frame();
    }

    // The layers this frame's draws of the node went to.
    std::vector<GameAddr> layers_of(GameAddr node) const {
        // One entry for each request in the order made, so a node queued twice on a layer lists it
        // twice. Empty if the node asked for no draw.
        std::vector<GameAddr> out;
        for (const Queued& q : queued)
            if (q.argument == node) out.push_back(q.queue);
        return out;
    }
    // The tasks now in one of the given states, in task list order. A state named twice would
    // return its tasks twice.
    std::vector<GameAddr> in_state(std::initializer_list<GameAddr> states) const {
        std::vector<GameAddr> out;
        for (GameAddr t : task_list())
            for (GameAddr s : states)
                if (rdram.r32(t, ctask::function) == s) out.push_back(t);
        return out;
    }
    void racer_count(uint8_t n) { recomp::set(rdram.get(), drimzel::race::racer_count, n); }
    void rank_order(const std::array<uint8_t, 4>& order) {
        for (uint32_t k = 0; k < 4; k++) recomp::set(rdram.get(), drimzel::racers::rank_order[k], order[k]);
    }
    // Replaces the whole flag word: bits set earlier are lost unless passed again, and 0 clears
    // them all.
    void flags(uint32_t n, uint32_t bits) { rdram.w32(race_kit::racer_at(n), rp::state_flags, bits); }

    struct Push {
        Vec3 centre;
        int32_t radius, height;
        uint16_t bits;
        int16_t racer;
    };
    struct Queued {
        GameAddr queue, function, argument;
    };
    uint8_t random_byte = 200;
    std::vector<Push> pushes;
    std::vector<Queued> queued;
};

// The N64 model draw: pipe sync, the two item model segments, the matrix
// loaded, the list.
inline Commands model_draw(GameAddr models2, GameAddr models3, GameAddr matrix, GameAddr list) {
    // In the second and third commands the offset in the first word is four times the segment
    // number: 0x0008 sets segment 2 and 0x000C segment 3. The matrix command loads 0x40 bytes, one
    // 4 × 4 matrix, over the current modelview without pushing it.
    return {{0xE7000000, 0}, {0xBC000806, models2}, {0xBC000C06, models3}, {0x01020040, matrix}, {0x06000000, list}};
}

} // namespace itemtest
