// Rankings, progress keys, the finish and the score; the lateral path
// offsets of the course lines.
#include "game/racers/rankings.hpp"

#include <algorithm>

#include "game/courses/race_course_info.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;
namespace race = drimzel::race;
namespace courses = drimzel::courses;
namespace ct = drimzel::callback_tasks;

namespace {

// The stretches of each course whose surfaces are not numbered in course
// order, by c = surfaceHint * 8. A negated stretch runs against the
// numbering: major = base - c and the minor changes sign; the others become
// (c - first) * mul / div + base.
struct Stretch {
    // The fields first and last hold c values, which are multiples of 8, so the steps of 8 between
    // neighbouring stretches leave no gap.
    int16_t course;
    int32_t first, last; // c range, inclusive
    int32_t base, mul, div;
    bool negated;
};
constexpr int32_t open_end = INT32_MAX;
// The stretches of a course do not overlap, so the order of the rows does not affect the result.
// Negated rows carry mul 0 and div 1 as fillers, which remap does not read.
constexpr Stretch stretches[] = {
    {0, 1408, open_end, 1432, 0, 1, true}, {1, 1192, open_end, 1192, 0, 1, true}, {2, 1168, 1208, 1168, 0, 1, true},
    {2, 1216, 1232, 128, 56, 16, false},   {2, 1240, 1472, 392, 288, 232, false}, {2, 1480, 1568, 656, 1, 1, false},
    {3, 1576, 1608, 1576, 0, 1, true},     {3, 1616, 2000, 96, 312, 384, false},  {3, 2008, 2272, 752, 184, 264, false},
    {3, 2280, 2336, 1312, 104, 56, false}, {4, 1560, 1600, 1560, 0, 1, true},     {4, 1608, 1688, 896, 112, 80, false},
    {5, 1744, 1784, 1784, 0, 1, true},     {5, 1792, 2024, 416, 208, 232, false}, {5, 2032, 2560, 712, 640, 528, false},
    {5, 2568, 2616, 1360, 72, 48, false},  {6, 1976, 2016, 2040, 0, 1, true},     {8, 496, 536, 496, 0, 1, true},
};

// Compared major first, then minor, and for both the larger value is further ahead.
struct Keys {
    int32_t major, minor;
};

Keys remap(int16_t course, int32_t c, int32_t minor) {
    for (const Stretch& s : stretches) {
        if (s.course != course || c < s.first || c > s.last) continue;
        // On course 0, c = 1408 gives 24 and c = 1416 gives 16, so progress falls as the surface
        // number rises. The minor key must flip along with it.
        if (s.negated) return {s.base - c, -minor};
        // The multiplication comes first to keep the fraction: on course 2, c = 1224 gives 8 * 56
        // / 16 + 128 = 156, whereas 56 / 16 alone would be cut to 3.
        return {(c - s.first) * s.mul / s.div + s.base, minor};
    }
    return {c, minor};
}

bool has_flag(uint8_t* rdram, GameAddr racer, uint32_t flag) {
    return (recomp::get(rdram, racer, rp::state_flags) & flag) != 0;
}

} // namespace

HOST_FUNC(getRacePlayerRankingProgress) {
    auto [index, major_out, minor_out] = recomp::args<int32_t, GameAddr, GameAddr>(rdram, ctx);
    const GameAddr racer = racer_address((uint32_t)index);
    const Keys keys = remap(recomp::get(rdram, race::course_id), recomp::get(rdram, racer, rp::surface_index) * 8,
                            recomp::get(rdram, racer, rp::surface_progress));
    recomp::store_w(rdram, major_out, (uint32_t)keys.major);
    recomp::store_w(rdram, minor_out, (uint32_t)keys.minor);
}

// Mended: the game takes the racer count as it stands, so a count above 4
// ranked records past the four and wrote past the four order bytes; here
// such a count counts as 4.
HOST_FUNC(updateRacePlayerRankings) {
    // A time trial leaves ranks and order as they are. During the countdown only the order bytes
    // are reset to 0, 1, 2, 3, and the ranks in the racer records stay.
    if (recomp::get(rdram, race::game_mode) == race::mode_time_trial) return;
    if (recomp::get(rdram, race::flow_result_word) & race::flow_countdown) {
        for (uint8_t k = 0; k < racer_count; k++) recomp::set(rdram, rank_order[k], k);
        return;
    }
    const uint32_t n = std::min<uint32_t>(recomp::get(rdram, race::racer_count), racer_count);
    uint32_t order[racer_count] = {0, 1, 2, 3};
    Keys keys[racer_count] = {};
    {
        // Two words of game stack receive the keys, since the called function writes its results
        // through game addresses.
        recomp::StackFrame frame(rdram, ctx, 8);
        for (uint32_t i = 0; i < n; i++) {
            recomp::call(rdram, ctx, getRacePlayerRankingProgress, (int32_t)i, frame.addr(), frame.addr() + 4);
            keys[i] = {(int32_t)recomp::mem_w(rdram, frame.addr()), (int32_t)recomp::mem_w(rdram, frame.addr() + 4)};
            const GameAddr racer = racer_address(i);
            // The bonus shifts only the major key, so it cannot make up for a missing lap.
            if (has_flag(rdram, racer, state_flag::progress_bonus))
                keys[i].major += recomp::get(rdram, racer, rp::progress_bonus);
        }
    }
    auto exchange_pass = [&](auto ahead) {
        // Written as p + 1 < n because n is unsigned and may be 0, where n - 1 would wrap. A swap
        // needs a strict lead, so a tied pair is left as it stands.
        for (uint32_t p = 0; p + 1 < n; p++) {
            for (uint32_t q = p + 1; q < n; q++) {
                if (ahead(order[q], order[p])) std::swap(order[p], order[q]);
            }
        }
    };
    // By previous place.
    exchange_pass([&](uint32_t b, uint32_t a) {
        return recomp::get(rdram, racer_address(b), rp::rank) < recomp::get(rdram, racer_address(a), rp::rank);
    });
    // By progress; a finished racer is never compared.
    exchange_pass([&](uint32_t b, uint32_t a) {
        const GameAddr ra = racer_address(a), rb = racer_address(b);
        // Refusing the comparison pins the finished racer, as no swap can touch its slot. A racer
        // that finished in place 0 stays there whatever progress the others make, and they are
        // sorted around it.
        if (has_flag(rdram, ra, state_flag::finished) || has_flag(rdram, rb, state_flag::finished)) return false;
        const int8_t lap_a = recomp::get(rdram, ra, rp::lap_count), lap_b = recomp::get(rdram, rb, rp::lap_count);
        if (lap_a != lap_b) return lap_a < lap_b;
        if (keys[a].major != keys[b].major) return keys[a].major < keys[b].major;
        return keys[a].minor < keys[b].minor;
    });
    // Writes both directions of the result: the place into the racer and the racer's index into
    // the order byte of that place. The rank set here is the starting order of the next call and
    // the catch-up index of the next frame.
    for (uint32_t k = 0; k < n; k++) {
        const GameAddr racer = racer_address(order[k]);
        recomp::set(rdram, racer, rp::rank, (uint8_t)k);
        recomp::set(rdram, rank_order[k], (uint8_t)recomp::get(rdram, racer, rp::racer_index));
    }
}

// Marks the racer finished once it is on its last lap, on the finish surface and not barred by
// no_finish. The test at the top makes this happen once, so the prompt is not created again on
// later calls.
GAME_FUNC(0x80087E14, updateRacePlayerFinalLapStatus) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (has_flag(rdram, racer, state_flag::finished)) return;
    const int16_t course = recomp::get(rdram, race::course_id);
    const int16_t finish_surface = recomp::get(rdram, courses::course_race_info_address((uint32_t)course),
                                               courses::race_course_info::fixed_point_surface);
    // Laps count from 0: with three laps the racer needs lap_count 2 or more.
    if (recomp::get(rdram, racer, rp::lap_count) < recomp::get(rdram, race::lap_count) - 1 ||
        recomp::get(rdram, racer, rp::surface_index) != finish_surface || has_flag(rdram, racer, state_flag::no_finish))
        return;
    recomp::set(rdram, racer, rp::state_flags, recomp::get(rdram, racer, rp::state_flags) | state_flag::finished);
    const uint16_t index = recomp::get(rdram, racer, rp::racer_index);
    // The finish has already been stored at this point; a locked or inactive camera only leaves
    // out the prompt.
    if (recomp::get(rdram, race::camera_lock) != 0 ||
        recomp::get(rdram, race::camera_address(index), race::race_camera::active) == 0)
        return;
    const GameAddr node =
        (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry::initFinalLapPrompt, (uint16_t)6, (uint16_t)100);
    // Creation can yield 0, in which case the racer is still finished but has no prompt. Otherwise
    // the index tells the task whose prompt it is.
    if (node != 0) recomp::set(rdram, node, ct::task::user_id, index);
}

GAME_FUNC(0x8008BB5C, addRacePlayerScore) {
    auto [racer, points] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::is_active) == 0) return;
    // Only the upper end is capped, for the score and the total alike.
    const int32_t score = recomp::get(rdram, racer, rp::score) + points;
    recomp::set(rdram, racer, rp::score, std::min(score, max_score));
    const int32_t total = recomp::get(rdram, racer, rp::total_score) + points;
    recomp::set(rdram, racer, rp::total_score, total >= max_score + 1 ? max_score : total);
}

namespace {

// Course 7's lines keep fixed offsets whatever the path point.
constexpr int16_t fixed_line_course = 7;
// In the scale of path_offset these are the table bytes -3, 3, -9 and 9.
constexpr int32_t fixed_line_offsets[path_line_count] = {-0xC0000, 0xC0000, -0x240000, 0x240000};
constexpr int32_t max_offset_step = 0x60000;

// On this course a line outside 0..3 is not fixed and goes through the table instead.
bool fixed_line(uint8_t* rdram, int32_t line) {
    return recomp::get(rdram, race::course_id) == fixed_line_course && line >= 0 && line < (int32_t)path_line_count;
}

int32_t path_offset(uint8_t* rdram, int32_t line, int32_t point) {
    if (fixed_line(rdram, line)) return fixed_line_offsets[line];
    const uint32_t course = (uint32_t)recomp::get(rdram, race::course_id);
    // The table holds four pointers per course, 16 bytes in all, and each leads to one signed byte
    // per path point.
    const GameAddr offsets = recomp::mem_wu(rdram, path_offset_table + 16 * course + 4 * (uint32_t)line);
    // The byte is scaled by 2^18, so 3 becomes 0xC0000 and -3 becomes -0xC0000. Going through
    // unsigned keeps the shift of a negative value well defined.
    return (int32_t)((uint32_t)(int32_t)recomp::mem_b(rdram, offsets + (uint32_t)point) << 18);
}

} // namespace

// Each call moves the racer's stored offset one step, so calling it twice in a frame doubles the
// rate. getRacePlayerPathOffset gives the unsmoothed target and changes nothing.
GAME_FUNC(0x8007BCFC, updateRacePlayerSmoothedPathOffset) {
    auto [line, point, index] = recomp::args<int32_t, int32_t, int32_t>(rdram, ctx);
    const int32_t target = path_offset(rdram, line, point);
    // A fixed line is returned directly and the stored offset is left untouched.
    if (fixed_line(rdram, line)) {
        recomp::ret(ctx, target);
        return;
    }
    const GameAddr racer = racer_address((uint32_t)index);
    const int32_t smoothed = recomp::get(rdram, racer, rp::smoothed_path_offset);
    // From 0 to a target of 0x240000 takes six calls of 0x60000; the last step is shortened when
    // less remains, so the offset does not overshoot.
    const int32_t next = smoothed + std::clamp(target - smoothed, -max_offset_step, max_offset_step);
    recomp::set(rdram, racer, rp::smoothed_path_offset, next);
    recomp::ret(ctx, next);
}

GAME_FUNC(0x8007BDE4, getRacePlayerPathOffset) {
    auto [line, point] = recomp::args<int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, path_offset(rdram, line, point));
}
