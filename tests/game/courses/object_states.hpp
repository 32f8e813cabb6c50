// The states and draw callbacks of course objects, registered at their game
// addresses for tests that run the objects' tasks (the course object tests
// and the racers' rides). Needs only the game library.
#pragma once

#include <utility>

#include "game/courses/ride_objects.hpp"
#include "game/courses/trigger_volume.hpp"
#include "testkit/game_test.hpp"

namespace coursefix {

inline void register_states(std::initializer_list<std::pair<uint32_t, recomp_func_t>> states) {
    for (const auto& [address, fn] : states) testkit::register_function(address, fn);
}

// The launch ramp and the lift exit.
inline void register_ride_object_states() {
    namespace v = drimzel::courses::vram;
    register_states({
        {v::initLaunchRampCourseObject, initLaunchRampCourseObject},
        {v::updateLaunchRampCourseObjectArc, updateLaunchRampCourseObjectArc},
        {v::updateLaunchRampCourseObjectExit, updateLaunchRampCourseObjectExit},
        {v::renderLaunchRampCourseObject, renderLaunchRampCourseObject},
        {v::initLiftExitCourseObject, initLiftExitCourseObject},
        {v::updateLiftExitCourseObjectLaunch, updateLiftExitCourseObjectLaunch},
        {v::updateLiftExitCourseObjectTurn, updateLiftExitCourseObjectTurn},
        {v::updateLiftExitCourseObjectExit, updateLiftExitCourseObjectExit},
        {v::renderLiftExitCourseObject, renderLiftExitCourseObject},
    });
}

// The course trigger volume.
inline void register_trigger_volume_states() {
    namespace v = drimzel::courses::vram;
    register_states({
        {v::initCourseTriggerVolume, initCourseTriggerVolume},
        {v::updateCourseTriggerVolume, updateCourseTriggerVolume},
        {v::collidePlayerWithCourseTriggerVolume, collidePlayerWithCourseTriggerVolume},
        {v::renderCourseTriggerVolume, renderCourseTriggerVolume},
    });
}

} // namespace coursefix
