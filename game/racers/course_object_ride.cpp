// The ramp ride that carries a racer from the end of a lap back onto the
// course (mode 7): the test that starts it from the post-update passes.
#include "game/courses/race_course_info.hpp"
#include "game/race/session.hpp"
#include "game/racers/airborne.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;
namespace race = drimzel::race;
using ci = drimzel::courses::race_course_info;

namespace {

// |a - b| of the 32-bit difference, as an unsigned distance.
uint32_t distance(int32_t a, int32_t b) {
    const int32_t d = sub32(a, b);
    return d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
}

} // namespace

// 1 when the racer may start the ride (it is then marked and takes a ride
// order number), 0 with nothing changed.
GAME_FUNC(0x80095F90, tryStartRacePlayerCourseObjectMode) {
    auto [index] = recomp::args<int16_t>(rdram, ctx);
    const GameAddr racer = racer_address((uint32_t)(uint16_t)index);
    if (flags(rdram, racer) & flag::finished) {
        recomp::ret(ctx, 0);
        return;
    }
    for (uint32_t k = 0; k < racer_count; k++) {
        const GameAddr other = racer_address(k);
        if (recomp::get(rdram, other, rp::is_active) != 0 &&
            recomp::get(rdram, other, rp::racer_index) != (uint16_t)index &&
            (flags(rdram, other) & flag::ramp_takeoff) != 0) {
            recomp::ret(ctx, 0);
            return;
        }
    }
    const GameAddr info = drimzel::courses::current_course_info(rdram);
    if (distance(recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, info, ci::fixed_target_x)) >
            (uint32_t)ride_start::reach ||
        distance(recomp::get(rdram, racer, rp::position[2]), recomp::get(rdram, info, ci::fixed_target_z)) >
            (uint32_t)ride_start::reach) {
        recomp::ret(ctx, 0);
        return;
    }
    set_flags(rdram, racer, flags(rdram, racer) | ride_start::start_flags);
    const int16_t c = recomp::get(rdram, race::ramp_ride_counter);
    if (c != 0) {
        recomp::set(rdram, racer, rp::progress_bonus, c);
        recomp::set(rdram, race::ramp_ride_counter, (int16_t)(c - 1));
    } else {
        recomp::set(rdram, racer, rp::progress_bonus, (int16_t)0);
    }
    recomp::ret(ctx, 1);
}
