// The replay course grid on planted lists: what the clear allocates, what is
// captured and when, the replay's order and consumption, and a time trial's
// set-up and capture when one of its three allocations finds no room.
#include <string>
#include <vector>

#include "race_scene_fixture.hpp"

namespace {

using namespace scenefix;
namespace grid = drimzel::race::grid;
using testkit::race::GridEntry;

class GridTest : public RaceSceneTest {
protected:
    static constexpr int16_t course = 4;

    // A time trial set up on the course with the given list; the recording
    // at frame 0.
    void trial(std::vector<GridEntry> list) {
        tables.grids[course] = std::move(list);
        SetUp();
        choose(course, 1, 2, {0, 1, 2, 3});
        frame();
        ASSERT_EQ(state(), rv::startRaceGameplayFlow);
    }
    int16_t entry_state(uint32_t i) const { return rdram.s16(tables.grid_entry(course, i), grid::entry::state); }
    // Racer 0 on a section at a recording frame, its record marked.
    void ride(int16_t section, int32_t f, uint8_t mark) {
        rdram.w16(racer_at(0), racer::surface_index, (uint16_t)section);
        rdram.w32(racer_at(0), racer::score, mark);
        rdram.w32(slot_base(replay::recording_slot), replay::block::position, (uint32_t)f);
        call(saveRaceReplayCourseGridEntry);
    }
    std::vector<uint8_t> racer_bytes() const { return rdram.read_bytes(racer_at(0), racer::size); }
    std::vector<uint8_t> snapshot(uint32_t i) {
        return rdram.read_bytes(slot_base(grid::snapshot_slot) + racer::size * i, racer::size);
    }
    uint32_t heap_blocks() const { return rdram.r16(drimzel::heap::taken); }
};

TEST_F(GridTest, TerminatorOnlyList) {
    trial({{3, {}}});
    const uint32_t with_one_entry = heap_blocks();
    trial({});
    EXPECT_EQ(heap_blocks(), with_one_entry - 1);
    EXPECT_EQ(slot(grid::snapshot_slot), -1);
    EXPECT_EQ(entry_state(0), grid::end);
    ride(0, 10, 1);
    EXPECT_EQ(entry_state(0), grid::end);
    const std::vector<uint8_t> record = racer_bytes();
    EXPECT_EQ(call(hasPendingRaceReplayCourseGridEntry), 0);
    EXPECT_EQ(call(loadNextRaceReplayCourseGridEntry), 0);
    EXPECT_EQ(racer_bytes(), record);
}

// The clear marks every entry pending and allocates one record per entry.
TEST_F(GridTest, ClearAllocatesASnapshotPerEntry) {
    trial({{3, {}}, {5, {}}, {5, {}}, {7, {}}});
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(entry_state(i), grid::pending) << i;
    ASSERT_GE(slot(grid::snapshot_slot), 0);
    const GameAddr record = drimzel::heap::record_address((uint32_t)slot(grid::snapshot_slot));
    EXPECT_EQ(rdram.r32(record, drimzel::heap::block::bytes), (4 * racer::size + 15) / 16 * 16);
}

// Several pending entries with one trigger are taken in the same frame; a
// captured entry is not taken again; at 4500 frames nothing more is taken.
TEST_F(GridTest, CaptureByTriggerAndTheFrameLimit) {
    trial({{3, {}}, {5, {}}, {5, {}}, {7, {}}, {9, {}}});
    ride(4, 10, 1);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(entry_state(i), grid::pending) << i;
    ride(5, 20, 2);
    const std::vector<uint8_t> at_five = racer_bytes();
    EXPECT_EQ(entry_state(1), 20);
    EXPECT_EQ(entry_state(2), 20);
    EXPECT_EQ(snapshot(1), at_five);
    EXPECT_EQ(snapshot(2), at_five);
    ride(5, 30, 3);
    EXPECT_EQ(entry_state(1), 20);
    EXPECT_EQ(snapshot(1), at_five);
    ride(7, 4499, 4);
    EXPECT_EQ(entry_state(3), 4499);
    ride(9, 4500, 5);
    EXPECT_EQ(entry_state(4), grid::pending);
    ride(9, 5000, 5);
    EXPECT_EQ(entry_state(4), grid::pending);
    EXPECT_EQ(entry_state(0), grid::pending);
}

// The replay restores the captured entries in list order, each once,
// rewinding the recording and placing the replay camera; pending entries
// are skipped.
TEST_F(GridTest, ReplayOrderAndConsumption) {
    trial({{3, {1, 2, 3}}, {5, {4, 5, 6}}, {7, {7, 8, 9}}, {9, {10, 11, 12}}});
    ride(7, 200, 7);
    const std::vector<uint8_t> at_seven = racer_bytes();
    ride(3, 100, 3);
    const std::vector<uint8_t> at_three = racer_bytes();
    ride(6, 300, 6); // no entry there
    const GameAddr recording = slot_base(replay::recording_slot);

    struct Step {
        std::vector<uint8_t> record;
        int32_t frame;
        std::array<int32_t, 3> eye;
    };
    for (const Step& s : {Step{at_three, 100, {1, 2, 3}}, Step{at_seven, 200, {7, 8, 9}}}) {
        EXPECT_EQ(call(hasPendingRaceReplayCourseGridEntry), 1);
        rdram.w16(testkit::race::camera_at(0), testkit::race::camera::mode, 0);
        EXPECT_EQ(call(loadNextRaceReplayCourseGridEntry), 1);
        EXPECT_EQ(racer_bytes(), s.record);
        EXPECT_EQ(rdram.s32(recording, replay::block::position), s.frame);
        for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(rdram.s32(race::replay_camera_eye[k]), s.eye[k]) << k;
        EXPECT_EQ(rdram.r16(testkit::race::camera_at(0), testkit::race::camera::mode), 7);
    }
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(entry_state(i), grid::pending) << i;
    EXPECT_EQ(call(hasPendingRaceReplayCourseGridEntry), 0);
    EXPECT_EQ(call(loadNextRaceReplayCourseGridEntry), 0);
}

// A time trial with a stored valid ghost whose k-th allocation (the
// snapshots, the recording, the ghost) finds no room: no snapshots, no
// recording or no ghost, and the capture and replay write nothing anywhere.
TEST_F(GridTest, AllocationFailures) {
    for (int failing : {0, 1, 2}) {
        SCOPED_TRACE(failing);
        tables.grids[course] = {{3, {}}, {5, {}}};
        SetUp();
        ghost_loads = 0;
        int calls = 0;
        testkit::fake(allocRelocatableHeapBlock, [&](uint8_t* r, recomp_context* c) {
            if (calls++ == failing) recomp::ret(c, -1);
            else allocRelocatableHeapBlock(r, c);
        });
        choose(course, 1, 2, {0, 1, 2, 3});
        store_ghost((uint32_t)replay::slot_for_course(course));
        ghost_valid = 1;
        frame();
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(slot(grid::snapshot_slot) == -1, failing == 0);
        EXPECT_EQ(slot(replay::recording_slot) == -1, failing == 1);
        EXPECT_EQ(slot(replay::loaded_slot) == -1, failing == 2);
        EXPECT_EQ(rdram.r8(race::racer_count), failing == 2 ? 1 : 2);
        EXPECT_EQ(rdram.r8(racer_at(1), racer::is_active), failing == 2 ? 0 : 1);
        EXPECT_EQ(ghost_loads, failing == 2 ? 0 : 1);

        // Racer 0 reaches both triggers during the race.
        rdram.w32(gt::task::slots[0].address(flow), rv::updateRaceGameplayFlow);
        for (int16_t section : {3, 5}) {
            rdram.w16(racer_at(0), racer::surface_index, (uint16_t)section);
            frame();
        }
        const bool captures = failing == 2;
        EXPECT_EQ(entry_state(0), captures ? 0 : grid::pending);
        EXPECT_EQ(call(hasPendingRaceReplayCourseGridEntry), captures ? 1 : 0);
        EXPECT_EQ(call(loadNextRaceReplayCourseGridEntry), captures ? 1 : 0);
    }
}

} // namespace
