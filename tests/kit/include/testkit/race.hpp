// Race test kit: the viewport, camera, race-session and racer records by
// their named fields, the camera mode table, and fakes of the
// racers and the course ground built on the call seam (testkit::fake). The
// race, item and menu tests share it; include it in tests that link
// drimzel_game.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"

extern "C" {
void findRaceCourseSurfaceFromHint(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseSurfaceHeight(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseSurfaceSpawnTransform(uint8_t* rdram, recomp_context* ctx);
void resolveRaceCourseSurfaceCollision(uint8_t* rdram, recomp_context* ctx);
void resolveRaceCourseSurfaceCollisionWithVelocity(uint8_t* rdram, recomp_context* ctx);
void initRacePlayers(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayers(uint8_t* rdram, recomp_context* ctx);
}

namespace testkit::race {

using viewport = drimzel::race::game_viewport;
using camera = drimzel::race::race_camera;
using racer = drimzel::racers::race_player;
using Vec3 = std::array<int32_t, 3>;
using Rotation = std::array<int16_t, 9>;

inline GameAddr viewport_at(uint32_t n) { return drimzel::race::viewport_address(n); }
inline GameAddr camera_at(uint32_t n) { return drimzel::race::camera_address(n); }
inline GameAddr racer_at(uint32_t n) { return drimzel::racers::racer_address(n); }

// ---- Fields that are arrays ----

// The s32 and s16 arrays of the records (positions, rotations, transforms).
template <typename E, uint32_t N>
void write_array(Rdram& rdram, GameAddr base, recomp::Array<E, N> a, const std::type_identity_t<std::array<E, N>>& v) {
    static_assert(std::is_same_v<E, int32_t> || std::is_same_v<E, int16_t>);
    for (uint32_t k = 0; k < N; k++) {
        if constexpr (sizeof(E) == 4) rdram.w32(base, a[k], (uint32_t)v[k]);
        else rdram.w16(base, a[k], (uint16_t)v[k]);
    }
}
template <typename E, uint32_t N>
std::array<E, N> read_array(const Rdram& rdram, GameAddr base, recomp::Array<E, N> a) {
    static_assert(std::is_same_v<E, int32_t> || std::is_same_v<E, int16_t>);
    std::array<E, N> v{};
    for (uint32_t k = 0; k < N; k++) {
        if constexpr (sizeof(E) == 4) v[k] = rdram.s32(base, a[k]);
        else v[k] = rdram.s16(base, a[k]);
    }
    return v;
}

// ---- Viewports ----

struct ClipRect {
    int16_t left, top, right, bottom;
    bool operator==(const ClipRect&) const = default;
};
inline ClipRect read_clip(const Rdram& rdram, uint32_t n) {
    GameAddr vp = viewport_at(n);
    return {rdram.s16(vp, viewport::clip_left), rdram.s16(vp, viewport::clip_top), rdram.s16(vp, viewport::clip_right),
            rdram.s16(vp, viewport::clip_bottom)};
}
inline void write_clip(Rdram& rdram, uint32_t n, ClipRect r) {
    GameAddr vp = viewport_at(n);
    rdram.w16(vp, viewport::clip_left, (uint16_t)r.left);
    rdram.w16(vp, viewport::clip_top, (uint16_t)r.top);
    rdram.w16(vp, viewport::clip_right, (uint16_t)r.right);
    rdram.w16(vp, viewport::clip_bottom, (uint16_t)r.bottom);
}

// ---- Cameras ----

// The camera mode table of the game data: entry m is mode m's function.
inline void write_camera_modes(Rdram& rdram, const std::array<GameAddr, drimzel::race::camera_mode_count>& modes) {
    for (uint32_t m = 0; m < modes.size(); m++) rdram.w32(drimzel::race::camera_mode_table + 4 * m, modes[m]);
}

// ---- Racers ----

// Racers standing in for the racer code: placed records (index, active,
// position, heading) that move by the motion convention, a speed stored
// negated moving a racer of heading h by (sin h, cos h) × speed / 4096 per
// frame. fake_updates makes a racers' per-frame function step them instead
// (one frame of every active racer, nothing while the pause flag is set),
// counting the frames.
class FakeRacers {
public:
    explicit FakeRacers(Rdram& rdram) : rdram_(rdram) {}

    // Racer n at a position with a heading and a speed in 16.16 per frame,
    // stored negated: heading 0 and a negative speed move toward negative z.
    void place(uint32_t n, Vec3 position, int16_t heading, int32_t speed) {
        GameAddr r = racer_at(n);
        rdram_.w16(r, racer::racer_index, (uint16_t)n);
        rdram_.w8(r, racer::is_active, 1);
        write_array(rdram_, r, racer::position, position);
        rdram_.w16(r, racer::yaw, (uint16_t)heading);
        speeds_[n] = speed;
    }
    Vec3 position(uint32_t n) const { return read_array(rdram_, racer_at(n), racer::position); }

    void step() {
        if (rdram_.r8(drimzel::race::pause_flag) != 0) return;
        for (uint32_t n = 0; n < drimzel::racers::racer_count; n++) {
            GameAddr r = racer_at(n);
            if (rdram_.r8(r, racer::is_active) == 0) continue;
            double h = 2.0 * M_PI * rdram_.s16(r, racer::yaw) / 4096.0;
            Vec3 p = position(n);
            p[0] += (int32_t)std::lround(std::sin(h) * speeds_[n]);
            p[2] += (int32_t)std::lround(std::cos(h) * speeds_[n]);
            write_array(rdram_, r, racer::position, p);
        }
        frames_++;
    }
    void fake_updates(recomp_func_t update_racers) {
        fake(update_racers, [this](uint8_t*, recomp_context*) { step(); });
    }
    uint32_t frames() const { return frames_; }

private:
    Rdram& rdram_;
    std::array<int32_t, drimzel::racers::racer_count> speeds_{};
    uint32_t frames_ = 0;
};

// Racers scripted through the call seam for the race flow: initRacePlayers
// numbers the four records (what the flow relies on; the set-up's bytes
// +0x00..+0x1B are kept), and updateRacePlayers counts the frames the race
// runs (none while the pause flag is set), writes the scripted ranks and
// gives racer k the finished flag once it has run finish_after(k) frames.
// Each call is logged as "initRacePlayers" / "updateRacePlayers" when a log
// is given; the post-update pass is faked to do nothing.
class ScriptedRacers {
public:
    explicit ScriptedRacers(Rdram& rdram, std::vector<std::string>* log = nullptr) : rdram_(rdram), log_(log) {
        fake(initRacePlayers, [this](uint8_t*, recomp_context*) {
            if (log_ != nullptr) log_->push_back("initRacePlayers");
            inits_++;
            frames_ = 0;
            for (uint32_t n = 0; n < drimzel::racers::racer_count; n++)
                rdram_.w16(racer_at(n), racer::racer_index, (uint16_t)n);
        });
        // Scripted racers have no modes, draws or board sounds: their
        // post-update pass does nothing (a fixture may log it instead).
        fake(updateRacePlayersPostUpdate, [](uint8_t*, recomp_context*) {});
        fake(updateRacePlayers, [this](uint8_t*, recomp_context*) {
            if (log_ != nullptr) log_->push_back("updateRacePlayers");
            if (rdram_.r8(drimzel::race::pause_flag) != 0) return;
            frames_++;
            for (uint32_t n = 0; n < drimzel::racers::racer_count; n++) {
                GameAddr r = racer_at(n);
                rdram_.w8(r, racer::rank, ranks_[n]);
                if (finish_after_[n] >= 0 && frames_ >= finish_after_[n])
                    rdram_.w32(r, racer::state_flags,
                               rdram_.r32(r, racer::state_flags) | drimzel::racers::state_flag::finished);
            }
        });
    }
    // -1: never (the default).
    void finish_after(uint32_t n, int frames) { finish_after_[n] = frames; }
    void set_ranks(std::array<uint8_t, drimzel::racers::racer_count> ranks) { ranks_ = ranks; }
    int frames() const { return frames_; }
    int inits() const { return inits_; }

private:
    Rdram& rdram_;
    std::vector<std::string>* log_;
    std::array<int, drimzel::racers::racer_count> finish_after_{-1, -1, -1, -1};
    std::array<uint8_t, drimzel::racers::racer_count> ranks_{0, 1, 2, 3};
    int frames_ = 0, inits_ = 0;
};

// ---- Ground ----

// A course ground standing in for the course surface code
// (findRaceCourseSurfaceFromHint, getRaceCourseSurfaceHeight): flat, a step
// along x, a slope along z, or a crest: a ridge along x at crest_z, the
// ground falling away from it on both sides. Surfaces: 0, and 1 beyond the
// step.
class FakeGround {
public:
    static FakeGround flat(int32_t height) { return FakeGround(height, 0, 0, 0); }
    // height below step_x, height + rise from step_x on.
    static FakeGround step(int32_t height, int32_t step_x, int32_t rise) { return FakeGround(height, step_x, rise, 0); }
    // height + z × grade / 65536 (grade in 16.16 per unit).
    static FakeGround slope(int32_t height, int32_t grade) { return FakeGround(height, 0, 0, grade); }
    // height − |z − crest_z| × grade / 65536: the top at crest_z.
    static FakeGround crest(int32_t height, int32_t crest_z, int32_t grade) {
        FakeGround g(height, 0, 0, grade);
        g.crest_ = true;
        g.crest_z_ = crest_z;
        return g;
    }

    int16_t surface_at(int32_t x) const { return rise_ != 0 && x >= step_x_ ? 1 : 0; }
    int32_t height_at(int16_t surface, int32_t z) const {
        if (crest_) {
            const int64_t off = (int64_t)z - crest_z_;
            return height_ - (int32_t)((off < 0 ? -off : off) * grade_ / 65536);
        }
        return height_ + (surface == 1 ? rise_ : 0) + (int32_t)((int64_t)z * grade_ / 65536);
    }

    // Installs both fakes for the running test; the ground must outlive it.
    void install() {
        fake(findRaceCourseSurfaceFromHint, [this](uint8_t* rdram, recomp_context* ctx) {
            auto [hint, x, z] = recomp::args<int16_t, int32_t, int32_t>(rdram, ctx);
            (void)hint;
            (void)z;
            lookups++;
            recomp::ret(ctx, (int32_t)surface_at(x));
        });
        fake(getRaceCourseSurfaceHeight, [this](uint8_t* rdram, recomp_context* ctx) {
            auto [surface, x, z] = recomp::args<int16_t, int32_t, int32_t>(rdram, ctx);
            (void)x;
            heights++;
            recomp::ret(ctx, height_at(surface, z));
        });
    }
    uint32_t lookups = 0, heights = 0;

private:
    FakeGround(int32_t height, int32_t step_x, int32_t rise, int32_t grade)
        : height_(height), step_x_(step_x), rise_(rise), grade_(grade) {}
    int32_t height_, step_x_, rise_, grade_;
    bool crest_ = false;
    int32_t crest_z_ = 0;
};

// A course boundary standing in for the course's circle collision
// (resolveRaceCourseSurfaceCollision and
// resolveRaceCourseSurfaceCollisionWithVelocity): a wall across z at wall_z,
// solid on its low side. A circle reaching past it is pushed back to touch
// it; both corrections are always written (0 when clear), and the velocity
// form reflects the pair's z off the wall when it pushes. Each push is
// logged as (x, z, radius).
class FakeWall {
public:
    explicit FakeWall(int32_t wall_z) : wall_z(wall_z) {}

    // Installs both fakes for the running test; the wall must outlive it.
    void install() {
        fake(resolveRaceCourseSurfaceCollision, [this](uint8_t* rdram, recomp_context* ctx) {
            auto [surface, x, z, radius, out_x, out_z] =
                recomp::args<int16_t, int32_t, int32_t, int32_t, GameAddr, GameAddr>(rdram, ctx);
            (void)surface;
            recomp::store_w(rdram, out_x, 0);
            recomp::store_w(rdram, out_z, (uint32_t)push(x, z, radius));
        });
        fake(resolveRaceCourseSurfaceCollisionWithVelocity, [this](uint8_t* rdram, recomp_context* ctx) {
            auto [surface, x, z, radius, out_x, out_z, vel_x, vel_z] =
                recomp::args<int16_t, int32_t, int32_t, int32_t, GameAddr, GameAddr, GameAddr, GameAddr>(rdram, ctx);
            (void)surface;
            (void)vel_x;
            const int32_t p = push(x, z, radius);
            recomp::store_w(rdram, out_x, 0);
            recomp::store_w(rdram, out_z, (uint32_t)p);
            if (p != 0) recomp::store_w(rdram, vel_z, 0u - recomp::mem_wu(rdram, vel_z));
        });
    }
    int32_t push(int32_t x, int32_t z, int32_t radius) {
        const int64_t reach = (int64_t)z - radius;
        if (reach >= wall_z) return 0;
        pushes.push_back({x, z, radius});
        return (int32_t)(wall_z - reach);
    }
    int32_t wall_z;
    std::vector<Vec3> pushes;
};

// The course's spawn transforms as a table: checkpoint -> position and
// heading (zeros for a checkpoint not in it), through the call seam; the
// checkpoints asked for are logged.
class FakeSpawnTransforms {
public:
    struct Transform {
        Vec3 position;
        int16_t heading;
    };
    FakeSpawnTransforms() {
        fake(getRaceCourseSurfaceSpawnTransform, [this](uint8_t* rdram, recomp_context* ctx) {
            auto [surface, x, y, z, heading] =
                recomp::args<int16_t, GameAddr, GameAddr, GameAddr, GameAddr>(rdram, ctx);
            asked.push_back(surface);
            const auto it = points.find(surface);
            const Transform t = it == points.end() ? Transform{} : it->second;
            recomp::store_w(rdram, x, (uint32_t)t.position[0]);
            recomp::store_w(rdram, y, (uint32_t)t.position[1]);
            recomp::store_w(rdram, z, (uint32_t)t.position[2]);
            recomp::store_h(rdram, heading, (uint16_t)t.heading);
        });
    }
    std::map<int16_t, Transform> points;
    std::vector<int16_t> asked;
};

} // namespace testkit::race
