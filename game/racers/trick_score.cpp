// The trick landing score: what a racer did in the air (the aerial trick's
// class from the take-off, the grab and how long it was held) turned into
// race points with a popup and a sound, and in the trick attack mode into
// trick points with the tricks-in-a-row count and the bonus for landing
// every class once.
#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/rankings.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace race = drimzel::race;
namespace ts = trick_score;

namespace {

int32_t points_of(uint8_t* rdram, uint32_t table, int16_t index) {
    return recomp::mem_hu(rdram, table + 2 * (uint32_t)(int32_t)index);
}

} // namespace

GAME_FUNC(0x8009724C, updateRacePlayerVoiceSounds) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t c = recomp::get(rdram, racer, rp::trick_class);
    const int16_t g = recomp::get(rdram, racer, rp::grab_score);
    const int16_t h = recomp::get(rdram, racer, rp::grab_hold_frames);
    int32_t points = 0, tally = 0;

    if (c >= ts::big_class) recomp::set(rdram, racer, rp::big_trick_landed, (uint8_t)1);
    if (c != 0) {
        if (g != 0) recomp::set(rdram, racer, rp::big_trick_landed, (uint8_t)1);
        points = points_of(rdram, ts::class_points, c);
        tally = c < ts::big_class ? 10 : 40;
        // The shift takes the low five bits of the class, as the game's does.
        const uint32_t bit = (uint32_t)std::min<int32_t>(c, ts::big_class) & 31;
        recomp::set(rdram, racer, rp::trick_class_mask,
                    (uint16_t)(recomp::get(rdram, racer, rp::trick_class_mask) | (1u << bit)));
    }
    if (g != 0) {
        if (c != 0) {
            points += points_of(rdram, ts::grab_trick_points, g);
            tally += (g & 1) != 0 ? 5 : 10;
        } else {
            points += points_of(rdram, ts::grab_only_points, g);
            tally += 1;
        }
        points += h;
    }

    const uint16_t index = recomp::get(rdram, racer, rp::racer_index);
    if (points != 0 && recomp::get(rdram, race::game_mode) == race::mode_race &&
        recomp::get(rdram, race::title_demo_race_flag) == 0) {
        recomp::call(rdram, ctx, addRacePlayerScore, racer, points);
        if (recomp::get(rdram, race::camera_address(index), race::race_camera::active) != 0) {
            recomp::call(rdram, ctx, spawnRaceUiScorePopup, points, (int32_t)index);
            recomp::call(rdram, ctx, enqueueSoundEffect, ts::sound_for(ts::race_sounds, points), ts::sound_priority);
        }
    }

    const bool trick_attack = recomp::get(rdram, race::game_mode) == race::mode_challenge &&
                              recomp::get(rdram, race::race_type) == ts::trick_attack_race_type;
    if (!trick_attack || tally == 0) return;
    tally = std::min(tally, ts::max_points);
    const int8_t count = recomp::get(rdram, racer, rp::trick_attack_count);
    recomp::set(rdram, racer, rp::trick_attack_count, (int8_t)std::min<int32_t>(count + 1, ts::max_count));
    int32_t attack = recomp::get(rdram, racer, rp::trick_attack_points) + tally;
    int16_t sound = ts::sound_for(ts::tally_sounds, tally);
    if (recomp::get(rdram, racer, rp::trick_class_mask) == ts::all_classes) {
        recomp::set(rdram, racer, rp::trick_class_mask, ts::bonus_paid);
        attack += ts::all_classes_bonus;
        sound = ts::bonus_sound;
        recomp::call(rdram, ctx, spawnRaceUiTrickScorePopup, tally, 1);
    } else {
        recomp::call(rdram, ctx, spawnRaceUiTrickScorePopup, tally, 0);
    }
    recomp::call(rdram, ctx, enqueueSoundEffect, sound, ts::sound_priority);
    recomp::set(rdram, racer, rp::trick_attack_points, (int16_t)std::min(attack, ts::max_points));
}
