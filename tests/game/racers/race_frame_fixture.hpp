// A whole race frame of four racers on a generated course, as the race's
// frame state runs it: updateRacePlayers, then updateRacePlayersPostUpdate,
// with the real motion modes 0, 2, 1 and 22, their post-updates and the
// services they call. The course is a grid sloping down the direction of
// travel with a drop half-way, so the racers ride, jump (the humans on a
// scripted A button, the computers when slow), land and ride off the drop.
// No GoogleTest: the race frame benchmark uses it too.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "course_surface_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/random.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "surface_contact_fixture.hpp"
#include "testkit/fixed_tables.hpp"

extern "C" {
void updateRacePlayerMode00Grounded(uint8_t* rdram, recomp_context* ctx);
void dispatchRacePlayerAirborneMode(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerAirborneLaunch(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerAirborneCruise(uint8_t* rdram, recomp_context* ctx);
}

namespace racefix {

using recomp::GameAddr;
using rp = drimzel::racers::race_player;
namespace racers = drimzel::racers;
namespace race = drimzel::race;

// The functions the frame reaches through game-data tables, at their game
// addresses (a test registers them; a benchmark has the whole section table).
struct Dispatched {
    uint32_t address;
    recomp_func_t fn;
};
inline const std::vector<Dispatched>& dispatched() {
    static const std::vector<Dispatched> list = {
        {0x8008D09Cu, updateRacePlayerMode00Grounded},           {0x8008DC2Cu, updateRacePlayerMode01JumpStart},
        {0x8008DFD0u, dispatchRacePlayerAirborneMode},           {0x8008DE1Cu, updateRacePlayerMode22Airborne},
        {0x8008E008u, updateRacePlayerAirborneLaunch},           {0x8008E350u, updateRacePlayerAirborneCruise},
        {0x800971B8u, updateRacePlayerPostUpdateMode00},         {0x8009762Cu, updateRacePlayerPostUpdateMode22},
        {0x8009782Cu, updateRacePlayerPostUpdateAirborneLaunch}, {0x8008F204u, updateRacePlayerTrickSubstateStart},
        {0x8008F3C8u, updateRacePlayerTrickSubstateHold},        {0x8008F514u, updateRacePlayerTrickSubstateFinish},
        {0x8008F560u, updateRacePlayerTrickSubstateNoop},
    };
    return list;
}

constexpr int32_t unit = 0x10000;
constexpr uint32_t drop_row = 4;            // rows from here on lie lower
constexpr int16_t drop_height = -100;       // asset units (200.0 over one row)
constexpr int16_t slope_per_row = -3;       // asset units a row (6.0 over 200.0)
constexpr GameAddr free_data = 0x80400000u; // planted lists: path offsets, checkpoint events, effect types
constexpr uint32_t racers_in_race = 4;

class RaceFrame {
public:
    RaceFrame(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), ctx_(ctx) {}

    // Everything the frame reads, from a memory image of zeros (the caller
    // clears it) and a context with a stack.
    void set_up() {
        testkit::load_fixed_math_tables(rdram_);
        for (uint32_t i = 0; i < 256; i++) recomp::store_b(rdram_, drimzel::rng::table + i, (uint8_t)(i * 167 + 29));
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
        call(initCallbackTaskScheduler, 1);
        call(allocRenderCallbackScratchBuffer);
        call(resetRenderScratchAllocator);

        grid_ = std::make_unique<coursefix::GridCourse>(
            coursefix::GridLayout{.x0 = -1000,
                                  .z0 = 1000,
                                  .cell_width = 100,
                                  .cell_length = 100,
                                  .columns = 8,
                                  .rows = 70,
                                  .height = [](uint32_t, uint32_t r) {
                                      return (int16_t)(slope_per_row * (int32_t)r + (r >= drop_row ? drop_height : 0));
                                  }});
        // The fixed points far off the course: no ramp ride starts.
        coursefix::plant(rdram_, ctx_, grid_->asset(),
                         {.fixed_point_surface = 0x7FFF, .fixed_target_x = 0x40000000, .fixed_target_z = 0x40000000});
        contactfix::plant_probe_table(rdram_);
        // Course 0's path lines, its empty checkpoint event list and its
        // effect types (all 0).
        for (uint32_t line = 0; line < racers::path_line_count; line++)
            recomp::store_w(rdram_, racers::path_offset_table + 4 * line, free_data);
        for (uint32_t k = 0; k < 0x200; k++) recomp::store_b(rdram_, free_data + k, 25);
        recomp::store_w(rdram_, checkpoint_event_lists, free_data + 0x200);
        recomp::store_h(rdram_, free_data + 0x200, 0xFFFF);
        recomp::store_w(rdram_, effect_type_tables, free_data + 0x300);
        for (uint32_t k = 0; k < 32; k++) recomp::store_b(rdram_, free_data + 0x300 + k, 0);

        const auto address_of = [](recomp_func_t fn) {
            for (const Dispatched& d : dispatched())
                if (d.fn == fn) return d.address;
            return 0u;
        };
        recomp::store_w(rdram_, racers::mode_handlers[0].address(), address_of(updateRacePlayerMode00Grounded));
        recomp::store_w(rdram_, racers::mode_handlers[1].address(), address_of(updateRacePlayerMode01JumpStart));
        recomp::store_w(rdram_, racers::mode_handlers[2].address(), address_of(dispatchRacePlayerAirborneMode));
        recomp::store_w(rdram_, racers::mode_handlers[22].address(), address_of(updateRacePlayerMode22Airborne));
        recomp::store_w(rdram_, racers::jump_steps[0].address(), address_of(updateRacePlayerAirborneLaunch));
        recomp::store_w(rdram_, racers::jump_steps[1].address(), address_of(updateRacePlayerAirborneCruise));
        recomp::store_w(rdram_, racers::post_updates[0].address(), address_of(updateRacePlayerPostUpdateMode00));
        recomp::store_w(rdram_, racers::post_updates[1].address(), address_of(updateRacePlayerPostUpdateMode22));
        recomp::store_w(rdram_, racers::post_updates[2].address(),
                        address_of(updateRacePlayerPostUpdateAirborneLaunch));
        recomp::store_w(rdram_, racers::post_updates[22].address(), address_of(updateRacePlayerPostUpdateMode22));
        const recomp_func_t substates[] = {updateRacePlayerTrickSubstateStart, updateRacePlayerTrickSubstateHold,
                                           updateRacePlayerTrickSubstateFinish, updateRacePlayerTrickSubstateNoop};
        for (uint32_t k = 0; k < 4; k++)
            recomp::store_w(rdram_, racers::trick_substates[k].address(), address_of(substates[k]));

        recomp::set(rdram_, race::racer_count, (uint8_t)racers_in_race);
        recomp::set(rdram_, race::lap_count, (uint16_t)3);
        recomp::set(rdram_, race::ramp_ride_counter, (int16_t)100);
        for (uint32_t i = 0; i < racers_in_race; i++) place(i);
    }

    // Racer i in column 2i at the start, riding, computers for odd i.
    void place(uint32_t i) {
        const GameAddr r = racers::racer_address(i);
        const auto k = grid_->corners(2 * i);
        const int32_t x = (int32_t)((k[0].x + k[1].x) / 2), z = (int32_t)(k[0].z - 20 * unit);
        const int32_t y = (int32_t)*grid_->plane_height(x, z) + 3 * unit;
        contactfix::place_racer(rdram_, r, x, y, z, 0);
        for (uint32_t a = 0; a < 3; a++)
            recomp::set(rdram_, r, rp::previous_position[a], recomp::get(rdram_, r, rp::position[a]));
        recomp::set(rdram_, r, rp::racer_index, (uint16_t)i);
        recomp::set(rdram_, r, rp::is_active, (uint8_t)1);
        recomp::set(rdram_, r, rp::is_computer_controlled, (uint8_t)(i & 1));
        recomp::set(rdram_, r, rp::path_lane, (uint8_t)i);
        recomp::set(rdram_, r, rp::surface_index, (int16_t)(2 * i));
        recomp::set(rdram_, r, rp::mode, (int16_t)0);
        recomp::set(rdram_, r, rp::mode_step, (int16_t)1);
        recomp::set(rdram_, r, rp::mode_sub_step, (int16_t)0);
        recomp::set(rdram_, r, rp::trick_gravity, 0x4000);
        recomp::set(rdram_, r, rp::steer_gain, 48);
        recomp::set(rdram_, r, rp::turn_factor_back, 40);
        recomp::set(rdram_, r, rp::turn_factor_forward, 90);
        recomp::set(rdram_, r, rp::lateral_friction, 0x800);
        recomp::set(rdram_, r, rp::forward_drag, 0x200);
        recomp::set(rdram_, r, rp::backward_drag, 0x200);
        recomp::set(rdram_, r, rp::base_max_speed, 0xC0000);
        recomp::set(rdram_, r, rp::max_speed, 0xC0000);
        recomp::set(rdram_, r, rp::collision_radius, 3 * unit);
        recomp::set(rdram_, r, rp::collision_height, 14 * unit);
        recomp::set(rdram_, r, rp::frame_speed_xz, 0x80000);
        recomp::set(rdram_, r, rp::computer_trick_mask, (int8_t)0); // computers take off plainly
    }

    // One game frame; frame n of the run decides the humans' buttons: A
    // held for 12 frames of every 50, each human at its own phase.
    void frame(uint32_t n) {
        namespace gi = drimzel::game_tasks::input;
        for (uint32_t i = 0; i < racers_in_race; i++) {
            const uint32_t phase = (n + 17 * i) % 50;
            recomp::store_w(rdram_, gi::held + 4 * i, phase >= 20 && phase < 32 ? racers::input::button_a : 0u);
        }
        call(resetRenderScratchAllocator);
        call(clearPendingPositionalSoundRequests);
        for (uint32_t q = 0; q < drimzel::render::queue_3d_count; q++)
            recomp::store_w(rdram_, drimzel::render::queue_3d(q), 0);
        call(updateRacePlayers);
        call(updateRacePlayersPostUpdate);
    }

    int16_t mode(uint32_t i) const { return recomp::get(rdram_, racers::racer_address(i), rp::mode); }

private:
    // Game data of the race flow's pacing and of the race items.
    static constexpr uint32_t checkpoint_event_lists = race::pacing::checkpoint_event_lists;
    static constexpr uint32_t effect_type_tables = 0x800D46D0u;

    template <typename... Args>
    int32_t call(recomp_func_t fn, Args... args) {
        return recomp::call(rdram_, ctx_, fn, args...);
    }

    uint8_t* rdram_;
    recomp_context* ctx_;
    std::unique_ptr<coursefix::GridCourse> grid_;
};

} // namespace racefix
