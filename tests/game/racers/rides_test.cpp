// The rides: one course-object ride through the real racers' frame and the
// real launch ramp and lift exit objects (each sub-state's length, the spin,
// the climb, the lift exit point, the lap, the name plate, the camera, the
// leaver offsets by rank, a fakie ride on the same path, a second racer
// held off until the spin), and the trigger-volume ride with a test task
// standing in for the volume's bit.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "../courses/object_states.hpp"
#include "drimzel/log.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/race_overlays.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/session.hpp"
#include "game/racers/rides.hpp"
#include "reaction_fixture.hpp"

namespace {

using namespace reactfix;
namespace race = drimzel::race;
namespace courses = drimzel::courses;
using ci = courses::race_course_info;
using rc = race::race_camera;

constexpr int32_t unit = 0x10000;
constexpr int32_t target_x = 40 * unit, target_z = -300 * unit;
constexpr int16_t ramp_heading = 0x140, exit_heading = 0x520, exit_surface = 3;
constexpr std::array<int32_t, 3> exit_position{-100 * unit, 20 * unit, 60 * unit};

// What one frame of the ride showed.
struct RideFrame {
    int16_t step; // the sub-state the frame ran
    int16_t heading;
    int32_t speed; // modeParam1 after the frame
    std::array<int32_t, 3> position;
    uint8_t camera_active;
    bool ramp, lift; // the launch ramp's task, the lift exit's launch state exist after the frame
    std::optional<std::array<int32_t, 3>> lift_position;
    std::vector<std::string> calls;
    std::vector<std::array<int32_t, 3>> progress; // surface, x, z asked in the frame
};

class RideTest : public FrameReactionTest {
protected:
    void SetUp() override {
        FrameReactionTest::SetUp();
        const char* steps[] = {"updateRacePlayerMode07AlignToLaunchRamp", "updateRacePlayerMode07StartLaunchRamp",
                               "updateRacePlayerMode07LaunchRampTakeoff", "updateRacePlayerMode07LaunchRampSpin",
                               "updateRacePlayerMode07LaunchRampPose",    "updateRacePlayerMode07LaunchRampDrift",
                               "updateRacePlayerMode07LaunchRampClimb",   "updateRacePlayerMode07SpiralExit"};
        const recomp_func_t fns[] = {updateRacePlayerMode07AlignToLaunchRamp, updateRacePlayerMode07StartLaunchRamp,
                                     updateRacePlayerMode07LaunchRampTakeoff, updateRacePlayerMode07LaunchRampSpin,
                                     updateRacePlayerMode07LaunchRampPose,    updateRacePlayerMode07LaunchRampDrift,
                                     updateRacePlayerMode07LaunchRampClimb,   updateRacePlayerMode07SpiralExit};
        for (uint32_t k = 0; k < 8; k++) {
            testkit::register_function(manifest.at(steps[k]), fns[k]);
            rdram.w32(ride_steps[k].address(), manifest.at(steps[k]));
        }
        const auto reg = [&](const char* name, recomp_func_t fn, int16_t mode) {
            testkit::register_function(manifest.at(name), fn);
            rdram.w32(mode_handlers[(uint32_t)mode].address(), manifest.at(name));
        };
        reg("dispatchRacePlayerMode07CourseObject", dispatchRacePlayerMode07CourseObject, ride::mode);
        reg("updateRacePlayerMode29Crash", updateRacePlayerMode29Crash, trigger_ride::mode);
        coursefix::register_ride_object_states();
        testkit::register_function(ride::name_plate, waitForRaceSetupNamePlate);
        call(allocRenderCallbackScratchBuffer);

        const GameAddr info = courses::course_race_info_address(0);
        rdram.w32(info, ci::fixed_target_x, (uint32_t)target_x);
        rdram.w32(info, ci::fixed_target_z, (uint32_t)target_z);
        rdram.w16(info, ci::launch_ramp_heading, (uint16_t)ramp_heading);
        rdram.w16(info, ci::lift_exit_heading, (uint16_t)exit_heading);
        rdram.w16(info, ci::lift_exit_surface, (uint16_t)exit_surface);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(info, ci::lift_exit_position[k], (uint32_t)exit_position[k]);
        rdram.w16(race::lap_count, 3);
        rdram.w16(race::ramp_ride_counter, 100);
        rdram.w8(drimzel::race::camera_address(0), rc::active, 1);
        clip_length[ride::clip_start] = 7;
        testkit::fake(projectRaceCourseSurfaceProgress, [this](uint8_t* rd, recomp_context* c) {
            auto [surface, x, z] = recomp::args<int16_t, int32_t, int32_t>(rd, c);
            progress_asked.push_back({surface, x, z});
            recomp::ret(c, 0x1234);
        });
    }

    std::vector<std::array<int32_t, 3>> progress_asked;

    std::optional<GameAddr> task_of(uint32_t entry) const {
        using namespace drimzel::callback_tasks;
        for (GameAddr t = rdram.r32(list_head, task::next); t != 0; t = rdram.r32(t, task::next))
            if (rdram.r32(t, task::function) == entry) return t;
        return std::nullopt;
    }
    bool task_exists(uint32_t entry) const {
        const std::string e = std::to_string(entry) + "(";
        for (const std::string& t : tasks())
            if (t.rfind(e, 0) == 0) return true;
        return false;
    }
    // Racer 0 near the alignment point, started as the post-update starts it.
    void start(int16_t heading, uint32_t f = 0, int32_t dx = 5 * unit) {
        testkit::race::write_array(rdram, racer, rp::position, {target_x + dx, 10 * unit, target_z - 3 * unit});
        testkit::race::write_array(rdram, racer, rp::previous_position,
                                   {target_x + dx, 10 * unit, target_z - 3 * unit});
        rdram.w16(racer, rp::yaw, (uint16_t)heading);
        rdram.w32(racer, rp::state_flags, f);
        ASSERT_EQ(call(tryStartRacePlayerCourseObjectMode, 0), 1);
        enter(ride::mode);
    }
    // Frames of the ride until the racer is in mode 1 (at most 400).
    std::vector<RideFrame> ride_frames(const std::function<void(int)>& after = nullptr) {
        std::vector<RideFrame> out;
        for (int f = 1; f <= 400 && mode() == ride::mode; f++) {
            const int16_t step_before = rdram.s16(racer, rp::mode_step);
            call(resetRenderScratchAllocator);
            progress_asked.clear();
            frame(true);
            const std::vector<std::string> frame_calls = calls;
            call(updateCallbackTasks);
            namespace v = courses::vram;
            const auto lift = task_of(v::updateLiftExitCourseObjectLaunch);
            std::optional<std::array<int32_t, 3>> lift_position;
            if (lift) lift_position = testkit::race::read_array(rdram, *lift, courses::ride_object_task::position);
            out.push_back({step_before, rdram.s16(racer, rp::yaw), rdram.s32(racer, rp::ride_speed),
                           testkit::race::read_array(rdram, racer, rp::position),
                           rdram.r8(drimzel::race::camera_address(0), rc::active),
                           task_of(v::initLaunchRampCourseObject) || task_of(v::updateLaunchRampCourseObjectArc) ||
                               task_of(v::updateLaunchRampCourseObjectExit),
                           lift.has_value(), lift_position, frame_calls, progress_asked});
            if (after) after(f);
        }
        return out;
    }
};

std::vector<int> lengths(const std::vector<RideFrame>& frames) {
    std::vector<int> n(8, 0);
    for (const RideFrame& f : frames) n[(size_t)f.step]++;
    return n;
}

TEST_F(RideTest, OneRideFrameByFrame) {
    start(0x100);
    const std::vector<RideFrame> frames = ride_frames();
    ASSERT_EQ(mode(), mode::jump);
    EXPECT_EQ(lengths(frames), (std::vector<int>{20, 7, 30, 32, 19, 19, 100, 40}));
    ASSERT_EQ(frames.size(), 267u);
    // Frame indices (from 0) where each sub-state begins.
    const size_t take_off = 27, spin = 57, pose = 89, drift = 108, climb = 127, lift = 227;

    // The gate opens on the first frame; the alignment ends on the point and
    // the start on the ramp's heading.
    EXPECT_EQ(frames[19].position[0], target_x);
    EXPECT_EQ(frames[19].position[2], target_z);
    EXPECT_EQ(frames[take_off - 1].heading, ramp_heading);
    EXPECT_NE(rdram.r32(race::flow_result_word.address()) & race::flow_gate_trigger, 0u);

    // The spin turns a quarter turn and keeps the height.
    EXPECT_EQ(frames[pose - 1].heading - frames[spin - 1].heading, 1024);
    EXPECT_EQ(frames[pose - 1].position[1], frames[spin - 1].position[1]);
    // The drift moves 4.0 a frame; the climb speeds up to 10.0 and rises.
    EXPECT_EQ(frames[drift].speed, -0x40000);
    for (size_t f = climb; f < lift; f++) {
        EXPECT_EQ(frames[f].speed, std::max(-0x40000 - 0x2000 * (int32_t)(f - climb + 1), -0xA0000)) << f;
        EXPECT_GT(frames[f].position[1], frames[f - 1].position[1]) << f;
    }

    // The camera: mode 3 at the alignment's end, 1 at the lift exit; in use
    // without a listener from the climb's 41st frame until the ride ends.
    for (size_t f = 0; f < frames.size(); f++) {
        const auto& c = frames[f].calls;
        EXPECT_EQ(std::count(c.begin(), c.end(), "camera 0 3"), f == 19 ? 1 : 0) << f;
        EXPECT_EQ(std::count(c.begin(), c.end(), "camera 0 1"), f == lift ? 1 : 0) << f;
        const bool dark = f >= climb + 40 && f + 1 < frames.size();
        EXPECT_EQ(frames[f].camera_active, dark ? 2 : 1) << f;
    }

    // The objects: the launch ramp from the take-off's last frame through
    // the end of the climb (the 170 frames of its arc and exit after the
    // frame it is made), the lift exit's launch state for the lift exit's
    // 40 frames, turning on the last, 4.0 under the racer all along.
    for (size_t f = 0; f < frames.size(); f++) {
        EXPECT_EQ(frames[f].ramp, f >= spin - 1 && f < lift) << f;
        EXPECT_EQ(frames[f].lift, f >= lift && f + 1 < frames.size()) << f;
        if (frames[f].lift_position) {
            const auto& o = *frames[f].lift_position;
            EXPECT_EQ(frames[f].position[1] - o[1], 4 * unit) << f;
            EXPECT_EQ(frames[f].position[0] - o[0], frames[lift].position[0] - (*frames[lift].lift_position)[0]) << f;
            EXPECT_EQ(frames[f].position[2] - o[2], frames[lift].position[2] - (*frames[lift].lift_position)[2]) << f;
        }
    }
    EXPECT_TRUE(task_of(courses::vram::updateLiftExitCourseObjectTurn).has_value());

    // The lift exit: -32.0 and 64.0 in the exit's frame, 8.0 up, then 4.0 a
    // frame along the exit heading; the lap and the surface.
    const int32_t s = call(fixedSine, (int32_t)exit_heading), c = call(fixedCosine, (int32_t)exit_heading);
    const auto q = [](int64_t v, int32_t m) { return (int32_t)(v * m / 4096); };
    const int32_t px = exit_position[0] + q(-0x200000, c) + q(0x400000, s);
    const int32_t pz = exit_position[2] + q(0x200000, s) + q(0x400000, c);
    EXPECT_EQ(frames[lift].position[0], px + q(-0x40000, s));
    EXPECT_EQ(frames[lift].position[1], exit_position[1] + 0x80000);
    EXPECT_EQ(frames[lift].position[2], pz + q(-0x40000, c));
    const double a = exit_heading * 2 * M_PI / 4096;
    EXPECT_NEAR(px - exit_position[0], (-32 * std::cos(a) + 64 * std::sin(a)) * unit, 2048); // the table's precision
    EXPECT_NEAR(pz - exit_position[2], (32 * std::sin(a) + 64 * std::cos(a)) * unit, 2048);
    EXPECT_EQ(frames[lift].progress.back(), (std::array<int32_t, 3>{exit_surface, px, pz}));
    EXPECT_EQ((int8_t)rdram.r8(racer, rp::lap_count), 1);
    EXPECT_EQ(rdram.s16(racer, rp::surface_index), exit_surface);
    EXPECT_EQ(rdram.s32(racer, rp::surface_progress), -0x1234);
    EXPECT_EQ(rdram.s16(racer, rp::yaw), exit_heading);
    EXPECT_EQ(flags(), 0u);
    EXPECT_EQ(rdram.s16(racer, rp::progress_bonus), 100);
    // Not the last lap: no name plate.
    EXPECT_FALSE(task_exists(ride::name_plate));
}

// The name plate comes with the lift exit that starts the last lap.
TEST_F(RideTest, NamePlateOnTheLastLapOnly) {
    std::vector<std::string> plates;
    testkit::fake(waitForRaceSetupNamePlate, [&](uint8_t* rd, recomp_context* c) {
        auto [task] = recomp::args<GameAddr>(rd, c);
        plates.push_back("plate " + std::to_string(recomp::get(rd, task, drimzel::callback_tasks::task::user_id)));
        recomp::call(rd, c, removeCallbackTask, task);
    });
    for (int8_t laps : {0, 1}) {
        SCOPED_TRACE(laps);
        call(initCallbackTaskScheduler, 1);
        plates.clear();
        rdram.w8(racer, rp::lap_count, (uint8_t)laps);
        start(0x100);
        int plate_frame = 0;
        ride_frames([&](int f) {
            if (!plates.empty() && plate_frame == 0) plate_frame = f;
        });
        EXPECT_EQ((int8_t)rdram.r8(racer, rp::lap_count), laps + 1);
        EXPECT_EQ(plates, laps == 1 ? std::vector<std::string>{"plate 0"} : std::vector<std::string>{});
        EXPECT_EQ(plate_frame, laps == 1 ? 228 : 0); // the lift exit's first frame
    }
}

// The racers behind the leader leave the lift 1, 2 or 4 frames of their
// velocity further on.
TEST_F(RideTest, LeaversByRank) {
    const int32_t s = call(fixedSine, (int32_t)exit_heading), c = call(fixedCosine, (int32_t)exit_heading);
    const auto q = [](int64_t v, int32_t m) { return (int32_t)(v * m / 4096); };
    const int32_t dx = q(-0x40000, s), dz = q(-0x40000, c); // a lift exit frame's move
    const int32_t extra[] = {0, 1, 2, 4};
    for (uint8_t rank = 0; rank < 4; rank++) {
        SCOPED_TRACE(rank);
        call(initCallbackTaskScheduler, 1);
        rdram.w8(racer, rp::rank, rank);
        start(0x100);
        const auto frames = ride_frames();
        const auto& last = frames[frames.size() - 1].position;
        const auto& before = frames[frames.size() - 2].position;
        EXPECT_EQ(last[0] - before[0], dx * (1 + extra[rank]));
        EXPECT_EQ(last[2] - before[2], dz * (1 + extra[rank]));
    }
}

// Riding backwards the racer turns to the ramp heading + 2048 and the speeds
// change sign: the world path is the same, to the rounding of the sine
// table's opposite angles (table >> 3 floors negative values: up to the
// speed / 4096 a step, under 1.0 over the whole ride).
TEST_F(RideTest, FakieRideTravelsTheSamePath) {
    start(0x100);
    const auto forwards = ride_frames();
    call(initCallbackTaskScheduler, 1);
    rdram.w16(race::ramp_ride_counter, 100);
    start(0x900, flag::switch_stance);
    const auto backwards = ride_frames();
    ASSERT_EQ(forwards.size(), backwards.size());
    for (size_t f = 0; f < forwards.size(); f++) {
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_NEAR(forwards[f].position[k], backwards[f].position[k], unit) << f << " axis " << k;
        if (f >= 26 && f < 227) {
            EXPECT_EQ((backwards[f].heading - forwards[f].heading) & 0xFFF, 0x800) << f;
            if (f >= 27) {
                EXPECT_EQ(backwards[f].speed, -forwards[f].speed) << f;
            }
        }
    }
    EXPECT_FALSE(has(flag::switch_stance)); // cleared at the lift exit
}

// A second racer at the alignment point is refused while the first is between
// its start and the end of its take-off.
TEST_F(RideTest, SecondRacerWaitsForTheSpin) {
    const GameAddr second = racer_address(1);
    rdram.w16(second, rp::racer_index, 1);
    rdram.w8(second, rp::is_active, 1);
    testkit::race::write_array(rdram, second, rp::position, {target_x, 0, target_z});
    start(0x100);
    int accepted = 0;
    ride_frames([&](int f) {
        if (accepted == 0 && call(tryStartRacePlayerCourseObjectMode, 1) == 1) accepted = f;
    });
    EXPECT_EQ(accepted, 57); // the take-off's last frame clears bit 0x20
    EXPECT_EQ(rdram.s16(second, rp::progress_bonus), 99);
}

// Mended: a ride sub-state outside 0..7 calls nothing and is reported once.
TEST_F(RideTest, SubStateOutsideTheTableCallsNothing) {
    drimzel::log::Capture capture;
    for (int16_t s : {8, -1}) {
        enter(ride::mode);
        rdram.w16(racer, rp::mode_step, (uint16_t)s);
        testkit::race::write_array(rdram, racer, rp::position, {1, 2, 3});
        calls.clear();
        call(dispatchRacePlayerMode07CourseObject, racer);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(testkit::race::read_array(rdram, racer, rp::position), (std::array<int32_t, 3>{1, 2, 3}));
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("sub-state 8 outside 0..7"), std::string::npos) << lines[0].text;
}

} // namespace

namespace {

// ---- The trigger-volume ride ----

// The real course trigger volume (priority 100) holds the racer; a test task
// after it (priority 50) clears the volume's bit from the frame `release`
// on, as if the racer had left the box.
class TriggerRideTest : public RideTest {
protected:
    static constexpr GameAddr releaser = 0x80E0B010u;
    static inline int release_frame = 0, frame_no = 0;
    std::vector<std::string> popups, sounds;

    void SetUp() override {
        RideTest::SetUp();
        testkit::fake(enqueueSoundEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [sound, priority] = recomp::args<int32_t, int32_t>(rd, c);
            sounds.push_back(std::to_string(sound) + " " + std::to_string(priority));
        });
        coursefix::register_trigger_volume_states();
        testkit::register_function(releaser, [](uint8_t* rd, recomp_context*) {
            if (release_frame == 0 || frame_no < release_frame) return;
            const GameAddr r = racer_address(0);
            recomp::set(rd, r, rp::state_flags, recomp::get(rd, r, rp::state_flags) & ~flag::trigger_volume);
        });
        using ve = courses::trigger_volume_entry;
        const GameAddr e = courses::trigger_volume_entry_address(1);
        rdram.w16(e, ve::half_width, 10);
        rdram.w16(e, ve::height, 4);
        rdram.w16(e, ve::half_length, 400);
        rdram.w16(e, ve::pitch, 100);
        rdram.w16(e, ve::yaw, 300);
        rdram.w32(e, ve::display_list, 0x02000ABCu);
        release_frame = 0;
        frame_no = 0;
        call(initCallbackTaskScheduler, 1);
        call(createCallbackTaskWithUserId, courses::vram::initCourseTriggerVolume, 0, 100, 1);
        call(createCallbackTask, releaser, 0, 50);
        call(resetRenderScratchAllocator);
        call(updateCallbackTasks); // the volume's set-up
        log_call(updateRacePlayerSurfaceContact, "contact");
        testkit::fake(spawnRaceUiScorePopup, [this](uint8_t* rd, recomp_context* c) {
            auto [value, index] = recomp::args<int32_t, int32_t>(rd, c);
            popups.push_back(std::to_string(value) + " " + std::to_string(index));
        });
        testkit::race::write_array(rdram, racer, rp::position, {0, 0, 0});
        testkit::race::write_array(rdram, racer, rp::previous_position, {0, 0, 0});
        rdram.w32(racer, rp::max_speed, 0x100000);
    }
    // Frames of the race: the racers, the tasks, the post-update of mode 29.
    void race_frame() {
        frame_no++;
        call(resetRenderScratchAllocator);
        const bool riding = mode() == trigger_ride::mode;
        frame(true);
        call(updateCallbackTasks);
        if (riding) call(updateRacePlayerPostUpdateMode29, racer);
    }
    // The volume takes the racer (frame 0), then it rides until `release`.
    void ride_until(int release, uint32_t f = 0) {
        frame_no = 0;
        release_frame = 0;
        rdram.w32(racer, rp::state_flags, f);
        call(resetRenderScratchAllocator);
        call(updateCallbackTasks);
        ASSERT_TRUE(has(flag::trigger_volume));
        enter(trigger_ride::mode);
        release_frame = release;
        for (int k = 0; k < release + 3; k++) race_frame();
    }
};

TEST_F(TriggerRideTest, FakieHeadingAndMirroredPitch) {
    for (bool fakie : {false, true}) {
        SCOPED_TRACE(fakie);
        enter(0);
        testkit::race::write_array(rdram, racer, rp::position, {0, 0, 0});
        rdram.w32(racer, rp::state_flags, fakie ? flag::switch_stance : 0u);
        call(resetRenderScratchAllocator);
        call(updateCallbackTasks);
        enter(trigger_ride::mode);
        clips.clear();
        for (int k = 0; k < 4; k++) {
            frame_no = 0;
            race_frame();
            EXPECT_EQ(mode(), trigger_ride::mode);
            EXPECT_EQ(rdram.s16(racer, rp::yaw), fakie ? 300 + 0x800 : 300);
            EXPECT_EQ(rdram.s16(racer, rp::pitch), fakie ? -100 : 100);
            EXPECT_EQ(rdram.s16(racer, rp::effect_countdown_578), 6); // counted down before the handler
        }
        EXPECT_EQ(clips.front(), trigger_ride::clip_enter);
        EXPECT_EQ(count("contact"), 1u);
    }
}

TEST_F(TriggerRideTest, BonusOnceOnTheExit) {
    rdram.w8(race::game_mode, race::mode_race);
    ride_until(5);
    EXPECT_EQ(mode(), mode::jump);
    EXPECT_EQ(rdram.s32(racer, rp::score), 300);
    EXPECT_EQ(popups, (std::vector<std::string>{"300 0"}));
    EXPECT_EQ(sounds, (std::vector<std::string>{"81 50"}));
    // No viewport of its own: the points but no pop-up and no sound.
    popups.clear();
    sounds.clear();
    rdram.w8(race::camera_address(0), rc::active, 0);
    ride_until(2);
    EXPECT_EQ(rdram.s32(racer, rp::score), 600);
    EXPECT_TRUE(popups.empty());
    EXPECT_TRUE(sounds.empty());
}

TEST_F(TriggerRideTest, TrickAttackDoublesCappedAt9999) {
    rdram.w8(race::game_mode, 1);
    rdram.w8(race::race_type, 2);
    for (auto [before, after] : {std::pair<int16_t, int16_t>{100, 200}, {6000, 9999}, {9999, 9999}}) {
        SCOPED_TRACE(before);
        rdram.w16(racer, rp::trick_attack_points, (uint16_t)before);
        rdram.w32(racer, rp::state_flags, 0);
        call(resetRenderScratchAllocator);
        call(updateCallbackTasks);
        enter(trigger_ride::mode);
        release_frame = 0;
        frame_no = 0;
        race_frame();
        ASSERT_EQ(mode(), trigger_ride::mode);
        // Released: the popup task is created by the post-update; it is not
        // run here.
        release_frame = 1;
        frame_no = 1;
        calls.clear();
        call(resetRenderScratchAllocator);
        frame(true);
        call(updateCallbackTasks);
        call(updateRacePlayerPostUpdateMode29, racer);
        EXPECT_EQ(mode(), mode::jump);
        EXPECT_EQ(rdram.s16(racer, rp::trick_attack_points), after);
        EXPECT_EQ(rdram.s32(racer, rp::score), 0);
        EXPECT_TRUE(task_exists(race::vram::initRaceUiCrashScorePopup));
        EXPECT_EQ(sounds, (std::vector<std::string>{"81 50"}));
        EXPECT_TRUE(popups.empty());
        sounds.clear();
        call(initCallbackTaskScheduler, 1);
        call(createCallbackTaskWithUserId, courses::vram::initCourseTriggerVolume, 0, 100, 1);
        call(createCallbackTask, releaser, 0, 50);
        call(resetRenderScratchAllocator);
        call(updateCallbackTasks);
        testkit::race::write_array(rdram, racer, rp::position, {0, 0, 0});
    }
}

} // namespace
