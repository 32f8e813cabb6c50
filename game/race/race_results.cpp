// The results flow: four group-2 states close the race. The first classifies
// the result and starts the victory jingle; the second waits for the finish
// poses and the jingle, opens the game mode's result screen and, in the frame
// the screen was created, writes the new records into port 0's save record;
// the third plays the results music until the screen is confirmed; the last
// fades to black, stores a new time-trial ghost and hands over to the ghost
// replay or the race exit. While a winner is marked a falling snowflake is
// spawned in the winner's viewport every frame.
#include "game/race/race_results.hpp"

#include <cstdint>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/race_replay.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using drimzel::race::scene::next_state;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
using rec = drimzel::controller_pak::save_record;
using drimzel::racers::racer_address;
using results::Table;
namespace cp = drimzel::controller_pak;
namespace ct = drimzel::callback_tasks;
namespace frame = drimzel::frame;
namespace menus = drimzel::menus;
namespace replay = drimzel::replay;

namespace {

// The group-2 task's words.
constexpr uint32_t delay_word = scene::word::first;
constexpr uint32_t pose_word = scene::word::second;

GameAddr save(void) { return cp::save_data(0); }
uint32_t entry_index(int16_t course, uint32_t place) { return rec::places * (uint32_t)course + place; }
bool winner_marked(uint8_t* rdram) { return recomp::get(rdram, winner_mark) != 0; }
void raise_flow_bits(uint8_t* rdram, uint32_t bits) {
    recomp::set(rdram, flow_result_word, recomp::get(rdram, flow_result_word) | bits);
}

// ---- The record tables ----

// A time as the flow compares it: minutes x 1536000 + seconds x 25600 + the
// fraction (signed bytes and a signed halfword).
int32_t comparable(cp::time_value t) {
    return (int32_t)(int8_t)t.minutes * 1536000 + (int32_t)(int8_t)t.seconds * hud::second + (int16_t)t.fraction;
}

bool lower_is_better(Table t) { return t == Table::time_trial || t == Table::target_time; }

GameAddr time_entry(Table t, uint32_t e) {
    return (t == Table::time_trial ? rec::time_trial_records[e] : rec::target_time_records[e]).address(save());
}

auto holders(Table t) {
    switch (t) {
    case Table::time_trial:
        return rec::time_trial_holders;
    case Table::target_time:
        return rec::target_time_holders;
    case Table::trick_attack:
        return rec::trick_attack_holders;
    case Table::score_attack:
        break;
    }
    return rec::score_attack_holders;
}

int32_t entry_value(uint8_t* rdram, Table t, uint32_t e) {
    switch (t) {
    case Table::time_trial:
    case Table::target_time:
        return comparable(cp::read_time(rdram, time_entry(t, e)));
    case Table::trick_attack:
        return (int16_t)recomp::get(rdram, save(), rec::trick_attack_records[e]);
    case Table::score_attack:
        break;
    }
    return recomp::get(rdram, save(), rec::score_attack_records[e]);
}

// A new entry: its comparable value, the time itself for the time tables.
struct Entry {
    int32_t value;
    cp::time_value time;
};

// The place of a value in the course's table: the number of leading entries
// it does not beat (a time beats an entry only when strictly smaller, a
// score only when strictly larger); 5 is no place.
uint32_t place_of(uint8_t* rdram, Table t, int16_t course, int32_t value) {
    uint32_t p = 0;
    for (; p < rec::places; p++) {
        const int32_t e = entry_value(rdram, t, entry_index(course, p));
        if (lower_is_better(t) ? value < e : value > e) break;
    }
    return p;
}

void move_entry(uint8_t* rdram, Table t, uint32_t from, uint32_t to) {
    const GameAddr r = save();
    switch (t) {
    case Table::time_trial:
    case Table::target_time:
        cp::copy_time(rdram, time_entry(t, from), time_entry(t, to));
        break;
    case Table::trick_attack:
        recomp::set(rdram, r, rec::trick_attack_records[to], recomp::get(rdram, r, rec::trick_attack_records[from]));
        break;
    case Table::score_attack:
        recomp::set(rdram, r, rec::score_attack_records[to], recomp::get(rdram, r, rec::score_attack_records[from]));
        break;
    }
    recomp::set(rdram, r, holders(t)[to], recomp::get(rdram, r, holders(t)[from]));
}

// Racer 0's holder byte: character + 8 x board.
uint8_t holder_byte(uint8_t* rdram) {
    const GameAddr r = racer_address(0);
    return (uint8_t)(recomp::get(rdram, r, rp::character_index) + 8 * recomp::get(rdram, r, rp::board_index));
}

// Entries p..3 move down a place (entry 4 drops out) with their holders;
// the new entry and racer 0 as its holder take place p. A score is stored
// in the table's width: the low 16 bits of trick points, the low 8 bits of
// score-attack points.
void insert(uint8_t* rdram, Table t, int16_t course, uint32_t p, const Entry& entry) {
    if (p >= rec::places) return;
    for (uint32_t i = rec::places - 1; i > p; i--)
        move_entry(rdram, t, entry_index(course, i - 1), entry_index(course, i));
    const uint32_t e = entry_index(course, p);
    const GameAddr r = save();
    switch (t) {
    case Table::time_trial:
    case Table::target_time:
        cp::write_time(rdram, time_entry(t, e), entry.time);
        break;
    case Table::trick_attack:
        recomp::set(rdram, r, rec::trick_attack_records[e], (uint16_t)entry.value);
        break;
    case Table::score_attack:
        recomp::set(rdram, r, rec::score_attack_records[e], (uint8_t)entry.value);
        break;
    }
    recomp::set(rdram, r, holders(t)[e], holder_byte(rdram));
}

Entry race_time_entry(uint8_t* rdram) {
    const cp::time_value t = cp::read_time(rdram, race_elapsed_time);
    return {comparable(t), t};
}

// The challenge's table and racer 0's entry for it, by race type; false for
// a race type without one.
bool challenge_entry(uint8_t* rdram, Table* table, Entry* entry) {
    const GameAddr r = racer_address(0);
    switch (recomp::get(rdram, race_type)) {
    case results::target_time:
        *table = Table::target_time;
        *entry = race_time_entry(rdram);
        return true;
    case results::score_attack:
        *table = Table::score_attack;
        *entry = {recomp::get(rdram, r, rp::score_attack_hits), {}};
        return true;
    case results::trick_attack:
        *table = Table::trick_attack;
        *entry = {recomp::get(rdram, r, rp::trick_attack_points), {}};
        return true;
    default:
        return false;
    }
}

// ---- Actors ----

void spawn_snowflake(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, createCallbackTaskWithUserId, menus::vram::initFallingMenuSnowflake,
                 results::snowflake_category, results::screen_priority,
                 (uint16_t)(recomp::get(rdram, winner_mark) - 1));
}

GameAddr create_screen(uint8_t* rdram, recomp_context* ctx, uint32_t entry) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, results::screen_category,
                                  results::screen_priority);
}

void set_place(uint8_t* rdram, GameAddr screen, uint32_t p) {
    recomp::set(rdram, screen, ct::task::user_id, (uint16_t)p);
}

// ---- The result screens and their records ----

// Opens the result screen of the game mode and, once it was created, writes
// the new records; false while it could not be created (tried again the
// next frame).
bool open_challenge_screen(uint8_t* rdram, recomp_context* ctx) {
    static constexpr uint32_t screens[] = {vram::initRaceUiCourseRecordPayout, vram::initRaceUiHitPrizePayout,
                                           vram::initRaceUiTrickPrizePayout};
    Table table;
    Entry entry;
    if (!challenge_entry(rdram, &table, &entry)) return false;
    const GameAddr screen = create_screen(rdram, ctx, screens[recomp::get(rdram, race_type)]);
    if (screen == 0) return false;
    const int16_t course = recomp::get(rdram, course_id);
    const uint32_t p = place_of(rdram, table, course, entry.value);
    const bool placed = recomp::get(rdram, challenge_time_over) == 0 && p < rec::places;
    set_place(rdram, screen, placed ? p : results::no_place);
    if (placed) insert(rdram, table, course, p, entry);
    if (table == Table::trick_attack && entry.value >= results::trick_award_points)
        recomp::set(rdram, save(), rec::award_flags,
                    (uint8_t)(recomp::get(rdram, save(), rec::award_flags) | results::trick_award_flag));
    recomp::set(rdram, result_class, placed ? results::result_counts : results::result_none);
    return true;
}

bool open_prize_payout(uint8_t* rdram, recomp_context* ctx) {
    if (create_screen(rdram, ctx, vram::initRaceUiPrizePayout) == 0) return false;
    const GameAddr r = racer_address(0);
    const uint8_t rank = recomp::get(rdram, r, rp::rank);
    const int16_t course = recomp::get(rdram, course_id);
    const GameAddr s = save();
    if (rank != results::last_of_four) {
        const uint8_t place = (uint8_t)(rank + 1);
        const uint8_t best = recomp::get(rdram, s, rec::best_places[(uint32_t)course]);
        if (best == 0 || best > place) recomp::set(rdram, s, rec::best_places[(uint32_t)course], place);
        const int32_t total = recomp::get(rdram, r, rp::total_score);
        if (total > recomp::get(rdram, s, rec::best_totals[(uint32_t)course]))
            recomp::set(rdram, s, rec::best_totals[(uint32_t)course], total);
    }
    if (rank == 0 && course == results::credits_course) {
        recomp::set(rdram, ending_credits_request, 1);
        recomp::set(rdram, s, rec::award_flags,
                    (uint8_t)(recomp::get(rdram, s, rec::award_flags) | results::course8_win_flag));
        recomp::set(rdram, s, rec::flags, (uint8_t)(recomp::get(rdram, s, rec::flags) | results::course8_win_flag));
    }
    return true;
}

bool open_results_banner(uint8_t* rdram, recomp_context* ctx) {
    if (create_screen(rdram, ctx, vram::initRaceUiResultsBanner) == 0) return false;
    for (uint32_t k = 0; k < drimzel::racers::racer_count; k++) {
        const GameAddr r = racer_address(k);
        if (recomp::get(rdram, r, rp::rank) != 0) continue;
        const uint16_t wins = recomp::get(rdram, r, rp::win_count);
        if (wins < results::max_wins) recomp::set(rdram, r, rp::win_count, (uint16_t)(wins + 1));
    }
    return true;
}

bool open_course_stats(uint8_t* rdram, recomp_context* ctx) {
    const GameAddr screen = create_screen(rdram, ctx, vram::initRaceUiCourseStats);
    if (screen == 0) return false;
    const int16_t course = recomp::get(rdram, course_id);
    const Entry entry = race_time_entry(rdram);
    const uint32_t p = place_of(rdram, Table::time_trial, course, entry.value);
    set_place(rdram, screen, p);
    insert(rdram, Table::time_trial, course, p, entry);
    if (p == 0) cp::copy_time(rdram, time_trial_split_time, rec::split_records[(uint32_t)course].address(save()));
    recomp::set(rdram, result_class, p < rec::places ? results::result_counts : results::result_none);
    return true;
}

bool open_result_screen(uint8_t* rdram, recomp_context* ctx) {
    switch (recomp::get(rdram, game_mode)) {
    case mode_challenge:
        return open_challenge_screen(rdram, ctx);
    case mode_race:
        return recomp::get(rdram, player_count) == 1 ? open_prize_payout(rdram, ctx) : open_results_banner(rdram, ctx);
    case mode_time_trial:
        return open_course_stats(rdram, ctx);
    default:
        return false;
    }
}

// ---- Classification ----

void classify(uint8_t* rdram) {
    const int16_t course = recomp::get(rdram, course_id);
    switch (recomp::get(rdram, game_mode)) {
    case mode_race: {
        recomp::set(rdram, result_class, results::result_counts);
        const uint32_t players = recomp::get(rdram, player_count);
        for (uint32_t k = 0; k < players; k++)
            if (recomp::get(rdram, racer_address(k), rp::rank) == 0) recomp::set(rdram, winner_mark, (uint8_t)(k + 1));
        break;
    }
    case mode_time_trial: {
        const uint32_t p = place_of(rdram, Table::time_trial, course, race_time_entry(rdram).value);
        if (p == rec::places) {
            recomp::set(rdram, result_class, results::result_none);
            break;
        }
        recomp::set(rdram, result_class, results::result_counts);
        recomp::set(rdram, winner_mark, 1);
        if (p == 0) recomp::set(rdram, new_best_mark, 1);
        break;
    }
    case mode_challenge: {
        Table table;
        Entry entry;
        if (!challenge_entry(rdram, &table, &entry)) break;
        const uint32_t p = place_of(rdram, table, course, entry.value);
        if (recomp::get(rdram, challenge_time_over) != 0 || p == rec::places) {
            recomp::set(rdram, result_class, results::result_none);
        } else {
            recomp::set(rdram, result_class, results::result_counts);
            recomp::set(rdram, winner_mark, 1);
        }
        break;
    }
    default:
        break;
    }
}

// Every human racer's finish pose is over.
bool poses_over(uint8_t* rdram) {
    const uint32_t players = recomp::get(rdram, player_count);
    for (uint32_t k = 0; k < players; k++)
        if ((recomp::get(rdram, racer_address(k), rp::state_flags) & drimzel::racers::state_flag::finish_pose) == 0)
            return false;
    return true;
}

} // namespace

HOST_FUNC(prepareRaceResultsFlow) {
    recomp::set(rdram, ending_credits_request, 0);
    recomp::set(rdram, frame::render_skip_frames, 0);
    recomp::set(rdram, winner_mark, 0);
    recomp::set(rdram, new_best_mark, 0);
    classify(rdram);
    menus::set_flow_local(rdram, pose_word, results::pose_wait_frames);
    next_state(rdram, ctx, vram::updateRaceResultsFlow);
    if (winner_marked(rdram)) {
        recomp::call(rdram, ctx, requestMusicSequenceBank, results::victory_music_bank);
        if (recomp::get(rdram, game_mode) == mode_race && recomp::get(rdram, player_count) == 1)
            recomp::call(rdram, ctx, createCallbackTaskWithUserId, vram::updateRaceUiResultAwardBadgeDelay,
                         results::screen_category, results::screen_priority, results::award_badge_delay);
        spawn_snowflake(rdram, ctx);
    }
    recomp::call(rdram, ctx, updateRaceFlowFrame);
}

// Records are written only in the frame the result screen is created, so a
// screen that cannot be created yet (its pool used up) is tried again each
// frame and the records are written once.
GAME_FUNC(0x80076490, updateRaceResultsFlow) {
    recomp::set(rdram, ending_credits_request, 0);
    recomp::set(rdram, frame::render_skip_frames, 0);
    bool ready = poses_over(rdram);
    const int32_t wait = menus::flow_local(rdram, pose_word);
    if (wait == 0) ready = true;
    else menus::set_flow_local(rdram, pose_word, wait - 1);
    if (ready && winner_marked(rdram)) ready = recomp::call(rdram, ctx, countActiveMusicSequences) == 0;
    if (ready) {
        if (!winner_marked(rdram)) recomp::call(rdram, ctx, requestMusicSequenceStop, results::no_winner_music_stop);
        raise_flow_bits(rdram, flow_results_shown);
        if (open_result_screen(rdram, ctx)) {
            menus::set_flow_local(rdram, delay_word, results::confirm_delay);
            next_state(rdram, ctx, vram::updateRaceResultsMusicFlow);
        }
    }
    if (winner_marked(rdram)) spawn_snowflake(rdram, ctx);
    recomp::call(rdram, ctx, updateRaceFlowFrame);
}

HOST_FUNC(updateRaceResultsMusicFlow) {
    if (recomp::call(rdram, ctx, countActiveMusicSequences) == 0) {
        recomp::call(rdram, ctx, requestMusicSequenceBank, results::results_music_bank);
        raise_flow_bits(rdram, flow_results_shown);
    }
    if (winner_marked(rdram)) spawn_snowflake(rdram, ctx);
    recomp::call(rdram, ctx, updateRaceFlowFrame);
    if ((recomp::get(rdram, flow_result_word) & flow_screen_confirmed) == 0) return;
    const int32_t left = menus::flow_local(rdram, delay_word) - 1;
    menus::set_flow_local(rdram, delay_word, left);
    if (left != 0) return;
    menus::set_flow_local(rdram, delay_word, results::black_hold);
    next_state(rdram, ctx, vram::fadeOutRaceResultsFlow);
    recomp::call(rdram, ctx, requestMusicSequenceStop, results::fade_music_stop);
}

// A new fastest time trial's ghost is stored only from a recording that is
// still valid; a store that fails marks the ghost as not stored for the
// replay's message.
// Mended: the game reads the recording's valid byte through slot 43 unchecked;
// a slot left empty by a failed allocation (handle -1) counts as no recording.
HOST_FUNC(fadeOutRaceResultsFlow) {
    recomp::set(rdram, frame::render_skip_frames, 0);
    if (winner_marked(rdram)) spawn_snowflake(rdram, ctx);
    recomp::call(rdram, ctx, updateRaceFlowFrame);
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    if (!scene::raise_fade(rdram, results::fade_step)) return;
    const int32_t left = menus::flow_local(rdram, delay_word) - 1;
    menus::set_flow_local(rdram, delay_word, left);
    if (left != 0) return;
    recomp::call(rdram, ctx, stopSoundEffects);
    if (recomp::get(rdram, game_mode) == mode_time_trial) {
        const GameAddr recording = menus::asset_slot_base(rdram, ctx, replay::recording_slot);
        if (recording != 0 && recomp::get(rdram, recording, replay::block::valid) != 0 &&
            recomp::get(rdram, new_best_mark) != 0 && recomp::call(rdram, ctx, saveRaceRecordReplayData) != 0)
            recomp::set(rdram, new_best_mark, results::ghost_not_stored);
        next_state(rdram, ctx, vram::initRaceGhostReplayFlow);
        return;
    }
    recomp::set(rdram, frame::render_hold, 1);
    next_state(rdram, ctx, vram::finalizeRaceExitFlow);
}
