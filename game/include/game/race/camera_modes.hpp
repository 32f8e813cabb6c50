// The race camera modes: the entry and per-frame functions the camera mode
// table selects (follow-player, chase and finish orbit, the scripted
// cameras, the two transition families), the game data they read and the
// steps they share.
#pragma once

#include <cstdint>

#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

// The chase's angle offsets (nine s16) and its sector preference list (eight
// bytes), in the game data.
constexpr uint32_t chase_angle_offsets = 0x800DA900u;
constexpr uint32_t chase_sector_preferences = 0x800DA914u;
constexpr uint32_t chase_sector_count = 8;

// The replay camera's stored eye, written by the replay course grid.
constexpr recomp::GlobalArray<int32_t, 3> replay_camera_eye{0x80121B40u};

// Rotation transitions: one row for each of modes 8..15.
struct rotation_transition : recomp::Record<36> {
    static constexpr auto duration = field<int16_t>(0x00); // frames, at least 1
    static constexpr auto start_eye = array<int32_t, 3>(0x04);
    static constexpr auto start_pitch = field<int16_t>(0x10);
    static constexpr auto start_yaw = field<int16_t>(0x12);
    static constexpr auto end_eye = array<int32_t, 3>(0x14);
    static constexpr auto end_pitch = field<int16_t>(0x20);
    static constexpr auto end_yaw = field<int16_t>(0x22);

    static constexpr uint32_t table = 0x800DA91Cu;
    static constexpr uint16_t first_mode = 8;
    static constexpr uint32_t row(uint16_t mode) { return table + size * (uint32_t)(mode - first_mode); }
};

// Position transitions: one row for each mode from 16 on, directly after
// the rotation rows.
struct position_transition : recomp::Record<28> {
    static constexpr auto racer = field<int16_t>(0x00);    // whose projected position is looked at
    static constexpr auto duration = field<int16_t>(0x02); // frames, at least 1
    static constexpr auto start_eye = array<int32_t, 3>(0x04);
    static constexpr auto end_eye = array<int32_t, 3>(0x10);

    static constexpr uint32_t table = 0x800DAA3Cu;
    static constexpr uint16_t first_mode = 16;
    static constexpr uint32_t row(uint16_t mode) { return table + size * (uint32_t)(mode - first_mode); }
};

// The game addresses of the mode functions, as the mode table and a
// camera's `updateFunction` hold them (game/host-function-addresses.tsv).
namespace vram {
constexpr uint32_t initRaceCameraFollowPlayer = 0x80F65000u;
constexpr uint32_t updateRaceCameraFollowPlayer = 0x80F65010u;
constexpr uint32_t initRaceCameraChase = 0x80F65020u;
constexpr uint32_t updateRaceCameraChase = 0x80F65030u;
constexpr uint32_t updateRaceCameraFinishOrbit = 0x80F65040u;
constexpr uint32_t initRaceCameraCourseStart = 0x80F65050u;
constexpr uint32_t updateRaceCameraCourseStart = 0x80F65060u;
constexpr uint32_t initRaceCameraFixedPositionFollow = 0x80F65070u;
constexpr uint32_t updateRaceCameraFixedPositionFollow = 0x80F65080u;
constexpr uint32_t initRaceCameraReplayPosition = 0x80F65090u;
constexpr uint32_t updateRaceCameraReplayPosition = 0x80F650A0u;
constexpr uint32_t initRaceCameraStaticFollow = 0x80F650B0u;
constexpr uint32_t updateRaceCameraStaticFollow = 0x80F650C0u;
constexpr uint32_t initRaceCameraMenuPreview = 0x80F650D0u;
constexpr uint32_t updateRaceCameraMenuPreview = 0x80F650E0u;
constexpr uint32_t initRaceCameraIntroPan = 0x80F650F0u;
constexpr uint32_t updateRaceCameraIntroPan = 0x80F65100u;
constexpr uint32_t initRaceCameraRotationTransition = 0x80F65110u;
constexpr uint32_t updateRaceCameraRotationTransition = 0x80F65120u;
constexpr uint32_t initRaceCameraPositionTransition = 0x80F65130u;
constexpr uint32_t updateRaceCameraPositionTransition = 0x80F65140u;
} // namespace vram

// ---- Steps the modes share ----

namespace camera_steps {

inline recomp::GameAddr current(uint8_t* rdram) { return recomp::get(rdram, current_race_camera); }

// The racer whose index is the camera's.
inline recomp::GameAddr followed_racer(uint8_t* rdram, recomp::GameAddr cam) {
    return racers::racer_address(recomp::get(rdram, cam, race_camera::camera_index));
}

inline bool frozen(uint8_t* rdram) { return recomp::get(rdram, pause_flag) != 0; }

// lookAt += (projected − lookAt) >> 1 per axis, the difference in 32 bits.
inline void smooth_look_at(uint8_t* rdram, recomp::GameAddr cam, recomp::GameAddr racer) {
    for (uint32_t k = 0; k < 3; k++) {
        int32_t a = recomp::get(rdram, cam, race_camera::look_at[k]);
        int32_t p = recomp::get(rdram, racer, racers::race_player::projected_position[k]);
        recomp::set(rdram, cam, race_camera::look_at[k], a + (recomp::sub32(p, a) >> 1));
    }
}

inline void listen_at_racer(uint8_t* rdram, recomp::GameAddr cam, recomp::GameAddr racer) {
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, cam, race_camera::listener_position[k],
                    recomp::get(rdram, racer, racers::race_player::position[k]));
}

inline void install(uint8_t* rdram, recomp::GameAddr cam, uint32_t update) {
    recomp::set(rdram, cam, race_camera::update_function, update);
}

// a · b / c with the product in 64 bits and the division truncating, as the
// game's 64-bit division does (never trapping).
inline int32_t scale(int64_t a, int64_t b, int64_t c) {
    uint64_t q, r;
    DDIV(a * b, c, &q, &r);
    return (int32_t)q;
}

} // namespace camera_steps

} // namespace drimzel::race

extern "C" {
void initRaceCameraFollowPlayer(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraFollowPlayer(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraChase(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraChase(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraFinishOrbit(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraCourseStart(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraCourseStart(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraFixedPositionFollow(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraFixedPositionFollow(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraReplayPosition(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraReplayPosition(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraStaticFollow(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraStaticFollow(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraMenuPreview(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraMenuPreview(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraIntroPan(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraIntroPan(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraRotationTransition(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraRotationTransition(uint8_t* rdram, recomp_context* ctx);
void initRaceCameraPositionTransition(uint8_t* rdram, recomp_context* ctx);
void updateRaceCameraPositionTransition(uint8_t* rdram, recomp_context* ctx);
}
