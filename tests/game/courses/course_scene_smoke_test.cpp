// The course scene end to end (course_scene_fixture.hpp): for each course
// id and each race mode and rule that changes its task list, the course's
// assets loaded from a synthetic cartridge through loadRaceCourseAssets, its
// tasks spawned through initRaceCourseSceneTasks with the game's own
// section table, four racers planted, and 200 frames of the real callback
// tasks and the real display-list builder in 1 and 4 viewports: every task
// state and queued draw resolves through the function table, and each
// frame's lists decode cleanly and stay inside the render task's list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../engine/frame_fixture.hpp"
#include "course_scene_fixture.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using coursescene::Race;
using testkit::GameAddr;
namespace ct = drimzel::callback_tasks;

class CourseSceneSmokeTest : public frametest::FrameTest {
protected:
    static constexpr int frames = 200;

    void SetUp() override {
        FrameTest::SetUp();
        coursescene::prepare(rdram.get(), &ctx);
    }

    void run_race(const Race& r, uint32_t views) {
        coursescene::start_race(rdram.get(), &ctx, r, views);
        size_t most = 0;
        for (int f = 0; f < frames; f++) {
            coursescene::update(rdram.get(), &ctx, f);
            expect_stack_balanced();
            if (!stored_functions_resolve(f)) return;
            const GameAddr end = coursescene::build(rdram.get(), &ctx);
            expect_stack_balanced();
            ASSERT_LE(end, coursescene::list_start + coursescene::list_bytes) << "frame " << f;
            const std::vector<std::string> dl = rdp::decode_all(testkit::read_dl(rdram, coursescene::list_start, end));
            most = std::max(most, dl.size());
            for (const std::string& line : dl) ASSERT_FALSE(line.starts_with("?")) << "frame " << f << ": " << line;
        }
        EXPECT_GT(most, 40u); // the objects drew, beyond the viewports' own set-up
    }

    // Every task's state and every queued draw is a function of the table.
    bool stored_functions_resolve(int f) {
        std::vector<GameAddr> words;
        for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next))
            words.push_back(rdram.r32(t, ct::task::function));
        for (GameAddr q : frametest::all_queues())
            for (GameAddr n = rdram.r32(q); n != 0; n = rdram.r32(n, drimzel::render::callback_node::next))
                words.push_back(rdram.r32(n, drimzel::render::callback_node::function));
        for (GameAddr w : words) {
            if (recomp::overlays::find_function((int32_t)w) != nullptr) continue;
            ADD_FAILURE() << "frame " << f << ": " << std::hex << w << " is not a function";
            return false;
        }
        return true;
    }
};

TEST_F(CourseSceneSmokeTest, EveryCourseRunsInOneAndFourViewports) {
    std::vector<Race> races;
    for (int16_t c = 0; c < 10; c++) races.push_back({c});
    for (int16_t c : {3, 6}) races.push_back({.course = c, .player = 1}); // one player: the flyover
    for (int16_t c : {0, 1, 9})
        for (uint8_t type : {0, 1}) races.push_back({.course = c, .mode = 1, .race_type = type}); // coins or rings
    races.push_back({.course = 0, .mode = 2});                                                    // record mode
    races.push_back({.course = 1, .pickups_off = 1});                                             // pickups off
    for (const Race& r : races) {
        for (uint32_t views : {1u, 4u}) {
            SCOPED_TRACE(testing::Message()
                         << "course " << r.course << " mode " << (int)r.mode << " player " << (int)r.player << " type "
                         << (int)r.race_type << " pickups off " << (int)r.pickups_off << ", " << views << " viewports");
            run_race(r, views);
        }
    }
}

} // namespace
