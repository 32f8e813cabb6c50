// New-game save data: the first state of the router's task writes the
// default records into port 0's save record, resets the race choices and
// opens the race setup. The best places and the two flag bytes are left as
// they are.
#include "game/engine/controller.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
namespace pak = drimzel::controller_pak;
using rec = pak::save_record;
using racer = drimzel::racers::race_player;

namespace {
constexpr pak::time_value time_trial_default{3, 59, 0};
constexpr pak::time_value split_default{1, 24, 0};
constexpr pak::time_value target_time_default{3, 0, 0};
} // namespace

HOST_FUNC(initNewGameSaveData) {
    const recomp::GameAddr r = pak::save_data(0);
    for (uint32_t c = 0; c < rec::course_slots; c++) {
        for (uint32_t p = 0; p < rec::places; p++) {
            const uint32_t e = rec::places * c + p;
            // The default holder of place p: character p on board 0.
            const uint8_t holder = (uint8_t)p;
            pak::write_time(rdram, rec::time_trial_records[e].address(r), time_trial_default);
            pak::write_time(rdram, rec::target_time_records[e].address(r), target_time_default);
            recomp::set(rdram, r, rec::trick_attack_records[e], 0);
            recomp::set(rdram, r, rec::score_attack_records[e], 0);
            recomp::set(rdram, r, rec::trick_attack_holders[e], holder);
            recomp::set(rdram, r, rec::time_trial_holders[e], holder);
            recomp::set(rdram, r, rec::score_attack_holders[e], holder);
            recomp::set(rdram, r, rec::target_time_holders[e], holder);
        }
        pak::write_time(rdram, rec::split_records[c].address(r), split_default);
        recomp::set(rdram, r, rec::best_totals[c], 0);
    }
    for (uint32_t s = 0; s < rec::replay_slot_count; s++)
        recomp::set(rdram, rec::replay_slots[s].address(r), pak::replay_slot::size_words, 0);

    recomp::set(rdram, player_count, 1);
    recomp::set(rdram, race_type, 0);
    for (uint32_t i = 0; i < drimzel::racers::racer_count; i++) {
        const recomp::GameAddr p = drimzel::racers::racer_address(i);
        for (uint32_t k = 0; k < racer::menu_choices.count; k++) recomp::set(rdram, p, racer::menu_choices[k], 0);
        recomp::set(rdram, p, racer::money, 0);
        recomp::set(rdram, p, racer::win_count, 0);
    }
    recomp::set(rdram, course_id, 0);
    recomp::set(rdram, game_mode, mode_race);
    recomp::set(rdram, camera_lock, 0);
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, vram::openRaceSetupMenuFlow, 0u);
}
