// The cue schedule of the test kit against the project's address index:
// every cue once and in order, and every state it names a known game
// function, so the oracle cannot name a state that does not exist.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "phase_schedule.hpp"

namespace {

std::set<std::string> indexed_functions() {
    std::set<std::string> names;
    std::ifstream in(DRIMZEL_ADDRESS_INDEX);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream cells(line);
        std::string name, address, kind;
        std::getline(cells, name, '\t');
        std::getline(cells, address, '\t');
        std::getline(cells, kind, '\t');
        if (kind == "function") names.insert(name);
    }
    return names;
}

TEST(PhaseSchedule, NamesEveryCueOnceInOrderAndOnlyKnownStates) {
    const auto& schedule = endingtest::phase_schedule();
    ASSERT_EQ(schedule.size(), 0x44u);
    const std::set<std::string> known = indexed_functions();
    ASSERT_FALSE(known.empty());
    for (size_t i = 0; i < schedule.size(); i++) {
        EXPECT_EQ(schedule[i].phase, i);
        EXPECT_FALSE(schedule[i].set_by.empty()) << i;
        for (const char* n : schedule[i].set_by) EXPECT_TRUE(known.count(n)) << n;
        for (const char* n : schedule[i].awaited_by) EXPECT_TRUE(known.count(n)) << n;
    }
}

} // namespace
