// Computer racer pacing: every frame in a normal race the racers are ordered
// by rank and each computer racer gets a pace behaviour, a target racer and
// from those the pace state the racer update turns into a speed change. The
// checkpoint events: a computer racer passing one of the course's event
// checkpoints takes that checkpoint's direction mask for its stick.
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/race_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using racers::race_player;

namespace {

using pacing::behaviour_follow;
using pacing::behaviour_hold_back;
using pacing::checkpoint_event;
using pacing::checkpoint_event_lists;
using pacing::pace_rows;
// These are the values updateRacePlayerRankDisplay stores in computer_speed_state.
constexpr uint8_t state_none = 0, state_catch_up = 1, state_fall_back = 2, state_ease_off = 3;
// The limit is applied to axes 0 and 2 separately, so the zone round a target is a square and not
// a circle.
constexpr int32_t follow_distance = 0x3800000;
constexpr int64_t event_depth = 0x600000;
constexpr uint8_t unpaced_character = 5;
constexpr int32_t events_window = 3; // the checkpoints leading up to an event's, and its own

// The mask folds any index into the four records, a stored pace target included.
GameAddr racer_at(int32_t i) { return racers::racer_address((uint32_t)i & 3u); }
int8_t rank_of(uint8_t* rdram, int32_t i) { return (int8_t)recomp::get(rdram, racer_at(i), race_player::rank); }
bool computer(uint8_t* rdram, int32_t i) {
    return recomp::get(rdram, racer_at(i), race_player::is_computer_controlled) != 0;
}
// This only records the choice; the speed state is worked out from it later in the same update.
void assign(uint8_t* rdram, int32_t i, int8_t behaviour, int32_t target) {
    recomp::set(rdram, racer_at(i), race_player::pace_behaviour, behaviour);
    recomp::set(rdram, racer_at(i), race_player::pace_target, (int8_t)target);
}
int32_t coordinate(uint8_t* rdram, int32_t i, uint32_t axis) {
    return recomp::get(rdram, racer_at(i), race_player::position[axis]);
}
// The 32-bit difference, as the game subtracts positions.
int32_t difference(int32_t a, int32_t b) { return recomp::sub32(a, b); }
// Both ends are excluded: a difference of exactly follow_distance is already too far.
bool near(int32_t d) { return -follow_distance < d && d < follow_distance; }

// With one player the behaviours come from a table, with two or three from the ranks. Any other
// player count leaves the stored behaviours as they are.
void assign_behaviours(uint8_t* rdram, uint8_t players, const int32_t (&order)[4]) {
    if (players == 1) {
        // The player's rank picks the row, and its entries go to the computer racers from the best
        // placed down. With the player at rank 1, the racers at ranks 0, 2 and 3 take entries 0, 1
        // and 2 of row 1.
        const GameAddr row = pace_rows + pacing::pace_row_bytes * (uint32_t)(int32_t)rank_of(rdram, 0);
        uint32_t next = 0;
        for (int32_t i : order)
            if (computer(rdram, i)) assign(rdram, i, (int8_t)recomp::mem_b(rdram, row + next++), 0);
    } else if (players == 2) {
        // The player with the higher rank number is the target of both computer racers, 2 and 3.
        const int32_t trailing = rank_of(rdram, 1) < rank_of(rdram, 0) ? 0 : 1;
        const int32_t ahead = rank_of(rdram, 3) < rank_of(rdram, 2) ? 3 : 2;
        const int32_t other = ahead == 2 ? 3 : 2;
        // Ranks count from 0, so 3 is last place. If racers 0 to 3 have ranks 0, 3, 1 and 2, racer
        // 1 trails in last place: racer 2, the better placed computer racer, holds back and racer
        // 3 follows. When the trailing player is not last, the two roles are swapped.
        const bool trailing_last = rank_of(rdram, trailing) == 3;
        assign(rdram, ahead, trailing_last ? behaviour_hold_back : behaviour_follow, trailing);
        assign(rdram, other, trailing_last ? behaviour_follow : behaviour_hold_back, trailing);
    } else if (players == 3) {
        // The target is the worst placed of the three players.
        int32_t target = 0;
        for (int32_t i = 1; i < 3; i++)
            if (rank_of(rdram, i) > rank_of(rdram, target)) target = i;
        assign(rdram, 3, behaviour_follow, target);
    }
}

} // namespace

HOST_FUNC(updateRacePlayerRankDisplay) {
    (void)ctx;
    if (recomp::get(rdram, game_mode) != mode_race) return;
    // Sorted into racer indices by ascending rank, best placed first. This has to come before the
    // behaviours are assigned, since the table row is dealt out in this order.
    int32_t order[4] = {0, 1, 2, 3};
    for (int32_t i = 0; i < 3; i++)
        for (int32_t j = i + 1; j < 4; j++)
            if (rank_of(rdram, order[j]) < rank_of(rdram, order[i])) std::swap(order[i], order[j]);
    const uint8_t players = recomp::get(rdram, player_count);
    assign_behaviours(rdram, players, order);

    for (int32_t i = 0; i < 4; i++) {
        if (!computer(rdram, i)) continue;
        const GameAddr racer = racer_at(i);
        // Starting from the stored state means that a behaviour with no case below leaves it
        // unchanged.
        uint8_t state = recomp::get(rdram, racer, race_player::computer_speed_state);
        switch (recomp::get(rdram, racer, race_player::pace_behaviour)) {
        case 0:
            state = state_none;
            break;
        case behaviour_follow: {
            const int32_t target = recomp::get(rdram, racer, race_player::pace_target);
            // Close on both axes, the racer needs no correction. Further away, ranks decide: a
            // target at rank 1 makes a racer at rank 2 catch up, and one at rank 0 fall back.
            if (near(difference(coordinate(rdram, target, 0), coordinate(rdram, i, 0))) &&
                near(difference(coordinate(rdram, target, 2), coordinate(rdram, i, 2))))
                state = state_none;
            else state = rank_of(rdram, target) < rank_of(rdram, i) ? state_catch_up : state_fall_back;
            break;
        }
        case behaviour_hold_back:
            // With one player, a computer racer already behind the player is not slowed; one ahead
            // of the player eases off. With more players it eases off whatever the ranks are.
            state = players == 1 && rank_of(rdram, 0) < rank_of(rdram, i) ? state_none : state_ease_off;
            break;
        default:
            break;
        }
        // This comes after the switch so that it overrides whatever the behaviour chose.
        if (recomp::get(rdram, racer, race_player::character_index) == unpaced_character) state = state_none;
        recomp::set(rdram, racer, race_player::computer_speed_state, state);
    }
}

HOST_FUNC(updateRacePlayerCheckpointEvents) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // Each entry of the event list has a bit here that is set once the event has fired. The
    // no_finish flag clears them all, which lets every event fire again.
    uint32_t fired = recomp::get(rdram, racer, race_player::checkpoint_bits);
    if ((recomp::get(rdram, racer, race_player::state_flags) & racers::state_flag::no_finish) != 0) fired = 0;
    recomp::set(rdram, racer, race_player::checkpoint_bits, fired);
    // The hint is cleared on each call, so it reads 1 only after a call in which an event fired.
    // The trick mask keeps its last value.
    recomp::set(rdram, racer, race_player::jump_hint, 0);

    // Mended: a course without an event list (its word 0) read the list at
    // game address 0; here it has no events (race::course_table_entry).
    const GameAddr list = course_table_entry(rdram, checkpoint_event_lists, "updateRacePlayerCheckpointEvents");
    if (list == 0) return;
    const int16_t current = recomp::get(rdram, racer, race_player::surface_index);
    // Only the end marker or a fired event stops the loop, so a list must have its marker.
    for (uint32_t k = 0;; k++) {
        const GameAddr entry = list + checkpoint_event::size * k;
        const int16_t checkpoint = recomp::get(rdram, entry, checkpoint_event::checkpoint);
        if (checkpoint == checkpoint_event::end) break;
        // The word has 32 bits, so entries 32 apart in the list share one.
        const uint32_t bit = 1u << (k & 31u);
        if ((fired & bit) != 0) continue;
        // For an event at checkpoint 10 this lets through racers at 8, 9 and 10, and skips the
        // distance work for the rest.
        if (!(checkpoint - events_window < current && current <= checkpoint)) continue;

        recomp::StackFrame frame(rdram, ctx, 16);
        recomp::call(rdram, ctx, getRaceCourseSurfaceSpawnTransform, (int32_t)checkpoint, frame.addr(0), frame.addr(4),
                     frame.addr(8), frame.addr(12));
        const int32_t heading = (int16_t)recomp::mem_hu(rdram, frame.addr(12));
        const int64_t sine = recomp::call(rdram, ctx, fixedSine, heading);
        const int64_t cosine = recomp::call(rdram, ctx, fixedCosine, heading);
        const int64_t dx = difference(recomp::get(rdram, racer, race_player::position[0]),
                                      (int32_t)recomp::mem_w(rdram, frame.addr(0)));
        const int64_t dz = difference(recomp::get(rdram, racer, race_player::position[2]),
                                      (int32_t)recomp::mem_w(rdram, frame.addr(8)));
        // This is the distance past the checkpoint along its heading, with 4096 as 1.0 for sine
        // and cosine: at sine 0 and cosine 4096 it is just dz. The products are 64-bit because
        // positions times 4096 can exceed 32 bits.
        const int64_t past = (dx * sine + dz * cosine) / 4096;
        if (0 < past && past < event_depth) {
            // Storing the bit keeps the event from firing again on the next call, while the racer
            // is still within the depth.
            recomp::set(rdram, racer, race_player::checkpoint_bits, fired | bit);
            recomp::set(rdram, racer, race_player::jump_hint, 1);
            recomp::set(rdram, racer, race_player::computer_trick_mask,
                        (int8_t)recomp::get(rdram, entry, checkpoint_event::value));
            // At most one event fires in a call; a later entry has to wait for the next.
            break;
        }
    }
}
