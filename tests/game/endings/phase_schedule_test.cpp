// The cue schedule of the test kit against the project's address index:
// every cue once and in order, and every state it names a known game
// function, so the oracle cannot name a state that does not exist.
#include <gtest/gtest.h>

#include <set>

#include "phase_schedule.hpp"

namespace {

TEST(PhaseSchedule, NamesEveryCueOnceInOrderAndOnlyKnownStates) {
    const auto& schedule = endingtest::phase_schedule();
    ASSERT_EQ(schedule.size(), 0x44u);
    std::set<std::string> known;
    for (const auto& [name, address] : endingtest::indexed_functions()) known.insert(name);
    ASSERT_FALSE(known.empty());
    for (size_t i = 0; i < schedule.size(); i++) {
        EXPECT_EQ(schedule[i].phase, i);
        EXPECT_FALSE(schedule[i].set_by.empty()) << i;
        for (const char* n : schedule[i].set_by) EXPECT_TRUE(known.count(n)) << n;
        for (const char* n : schedule[i].awaited_by) EXPECT_TRUE(known.count(n)) << n;
    }
}

} // namespace
