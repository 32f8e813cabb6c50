// The time trial's replay course grid: at each of a few marked course
// sections racer 0's whole record is copied, with the recording's frame at
// that moment; the ghost replay later restores the snapshots in course order,
// rewinds the playback to each captured frame and puts the replay camera at
// the entry's fixed eye.
#include <array>

#include "game/engine/menu_screen.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/camera_modes.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
using drimzel::racers::racer_address;
namespace menus = drimzel::menus;
namespace replay = drimzel::replay;

namespace {

GameAddr course_list(uint8_t* rdram) {
    return recomp::mem_wu(rdram, grid::lists + 4u * (uint32_t)(int32_t)recomp::get(rdram, course_id));
}
GameAddr entry_at(GameAddr list, uint32_t i) { return list + grid::entry::size * i; }
int16_t state_of(uint8_t* rdram, GameAddr e) { return recomp::get(rdram, e, grid::entry::state); }

void copy_record(uint8_t* rdram, GameAddr to, GameAddr from) {
    std::array<uint8_t, rp::size> bytes;
    recomp::copy_from_game(rdram, bytes.data(), from, bytes.size());
    recomp::copy_to_game(rdram, to, bytes.data(), bytes.size());
}

// The first entry from i on that is not pending: a captured one or the end.
uint32_t next_captured(uint8_t* rdram, GameAddr list, uint32_t i) {
    while (state_of(rdram, entry_at(list, i)) == grid::pending) i++;
    return i;
}

} // namespace

HOST_FUNC(clearRaceReplayCourseGrid) {
    const GameAddr list = course_list(rdram);
    uint32_t n = 0;
    for (; state_of(rdram, entry_at(list, n)) != grid::end; n++)
        recomp::set(rdram, entry_at(list, n), grid::entry::state, grid::pending);
    if (n == 0) return;
    const int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, n * rp::size);
    recomp::store_h(rdram, drimzel::assets::slot_address(grid::snapshot_slot), (uint16_t)handle);
}

// Mended (here and in the replay): the game writes through the bases of
// slots 44 and 43 unchecked, so after a failed allocation it wrote at
// address 0. An empty slot (handle -1) is no snapshot block or no recording:
// nothing is captured, and the replay finds nothing.
HOST_FUNC(saveRaceReplayCourseGridEntry) {
    const GameAddr snapshots = menus::asset_slot_base(rdram, ctx, grid::snapshot_slot);
    const GameAddr recording = menus::asset_slot_base(rdram, ctx, replay::recording_slot);
    if (snapshots == 0 || recording == 0) return;
    const GameAddr list = course_list(rdram);
    const GameAddr racer = racer_address(0);
    for (uint32_t i = 0; state_of(rdram, entry_at(list, i)) != grid::end; i++) {
        const GameAddr e = entry_at(list, i);
        if (state_of(rdram, e) != grid::pending ||
            recomp::get(rdram, e, grid::entry::trigger) != recomp::get(rdram, racer, rp::surface_index))
            continue;
        const uint32_t f = (uint32_t)recomp::get(rdram, recording, replay::block::position);
        if (f >= (uint32_t)grid::frame_limit) continue;
        recomp::set(rdram, e, grid::entry::state, (int16_t)f);
        copy_record(rdram, snapshots + rp::size * i, racer);
    }
}

HOST_FUNC(loadNextRaceReplayCourseGridEntry) {
    const GameAddr snapshots = menus::asset_slot_base(rdram, ctx, grid::snapshot_slot);
    const GameAddr recording = menus::asset_slot_base(rdram, ctx, replay::recording_slot);
    const GameAddr list = course_list(rdram);
    const uint32_t i = next_captured(rdram, list, 0);
    const GameAddr e = entry_at(list, i);
    if (state_of(rdram, e) == grid::end || snapshots == 0 || recording == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    copy_record(rdram, racer_address(0), snapshots + rp::size * i);
    recomp::set(rdram, recording, replay::block::position, (int32_t)state_of(rdram, e));
    recomp::set(rdram, e, grid::entry::state, grid::pending);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, replay_camera_eye[k], recomp::get(rdram, e, grid::entry::camera[k]));
    recomp::call(rdram, ctx, setRaceCameraModeForced, 0, grid::replay_camera_mode);
    recomp::ret(ctx, 1);
}

HOST_FUNC(hasPendingRaceReplayCourseGridEntry) {
    const GameAddr list = course_list(rdram);
    recomp::ret(ctx, state_of(rdram, entry_at(list, next_captured(rdram, list, 0))) == grid::end ? 0 : 1);
}
