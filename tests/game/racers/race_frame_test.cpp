// Whole race frames of four racers on the generated course of
// race_frame_fixture.hpp: the racers ride, jump, fly and land through the
// real modes and post-updates, and a second run from the same start leaves
// the same memory image.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "race_frame_fixture.hpp"
#include "testkit/game_test.hpp"

namespace {

constexpr size_t image_bytes = 0x800000; // the game's 8 MiB
constexpr uint32_t frames = 360;

class RaceFrameTest : public testkit::GameTest {
protected:
    struct Run {
        std::vector<uint8_t> image;
        std::vector<std::set<std::pair<int16_t, int16_t>>> changes; // (from, to) mode changes by racer
    };

    Run run() {
        std::memset((uint8_t*)rdram, 0, image_bytes);
        ctx = {};
        ctx.r29 = (gpr)(int64_t)(int32_t)test_stack_top;
        for (const racefix::Dispatched& d : racefix::dispatched()) testkit::register_function(d.address, d.fn);
        racefix::RaceFrame race(rdram, &ctx);
        race.set_up();
        Run out;
        out.changes.resize(racefix::racers_in_race);
        std::vector<int16_t> last(racefix::racers_in_race, 0);
        for (uint32_t n = 0; n < frames; n++) {
            race.frame(n);
            expect_stack_balanced();
            for (uint32_t i = 0; i < racefix::racers_in_race; i++) {
                const int16_t m = race.mode(i);
                if (m != last[i]) out.changes[i].insert({last[i], m});
                last[i] = m;
            }
        }
        // Byte order does not matter to a comparison: the host bytes as they are.
        const uint8_t* host = rdram;
        out.image.assign(host, host + image_bytes);
        return out;
    }
};

TEST_F(RaceFrameTest, JumpAndLandRunIsRepeatable) {
    const Run first = run();
    // Every racer went through the jump and landed; some rode off the ground
    // into mode 22 and landed from it.
    using Change = std::pair<int16_t, int16_t>;
    bool off_the_ground = false;
    for (uint32_t i = 0; i < racefix::racers_in_race; i++) {
        SCOPED_TRACE(i);
        const auto& c = first.changes[i];
        for (const Change& want : {Change{0, 2}, Change{2, 1}, Change{1, 0}}) EXPECT_TRUE(c.count(want)) << want.first;
        for (const Change& got : c) {
            // Only the four modes of the run.
            for (int16_t m : {got.first, got.second}) EXPECT_TRUE(m == 0 || m == 1 || m == 2 || m == 22) << m;
        }
        off_the_ground = off_the_ground || (c.count({0, 22}) && c.count({22, 0}));
    }
    EXPECT_TRUE(off_the_ground);

    const Run second = run();
    ASSERT_EQ(first.image.size(), second.image.size());
    size_t differing = 0, first_at = 0;
    for (size_t k = 0; k < first.image.size(); k++) {
        if (first.image[k] == second.image[k]) continue;
        if (differing++ == 0) first_at = k;
    }
    EXPECT_EQ(differing, 0u) << "first difference at host offset 0x" << std::hex << first_at;
    EXPECT_EQ(first.changes, second.changes);
}

} // namespace
