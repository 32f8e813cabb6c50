// The hit cues and reactions as one decision table over the racer's state,
// the cone test against a double-precision angle difference, the voice
// sounds from planted tables and the respawn check over a fixture course
// with planted surface types.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "../courses/course_surface_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/random.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/items/effects.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/hit_reactions.hpp"
#include "racer_fixture.hpp"
#include "testkit/race.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using testkit::race::camera_at;
using testkit::race::racer_at;
namespace snd = drimzel::sound;

// The fields of one queued positional sound that the tests care about, in the order a braced
// initializer must give them. The defaulted comparison lets a test check a whole list of requests
// with one EXPECT_EQ.
struct SoundRequest {
    int16_t sound, volume, minimum, priority, kind;
    std::array<int32_t, 3> position;
    bool operator==(const SoundRequest&) const = default;
};
// The arguments of one spawnRacePlayerHitEffect call. The first three arrive as 16-bit values and
// are sign-extended here, so an expected angle must also be given as a signed 16-bit number.
struct Effect {
    int32_t racer, angle, variant, height, radius;
    bool operator==(const Effect&) const = default;
};

// A flat course of 25 cells in one row, cell c of surface type c, height 0.
coursefix::GridLayout typed_course() {
    // The 25 columns of 100 span x from -1250 to 1250, which puts the middle of column 12 at x 0;
    // z 0 lies inside the single row.
    return {.x0 = -1250, .z0 = 100, .cell_width = 100, .cell_length = 200, .columns = 25, .rows = 1};
}
// The x of the middle of a cell, with one course unit equal to 131072 (2^17). Column 0 gives -1200
// units, column 12 gives 0 and column 24 gives 1200, which is 157286400 and still fits in 32 bits.
int32_t cell_x(uint32_t column) { return (int32_t)((-1250 + 100 * (int32_t)column + 50) * 131072); }
constexpr int32_t cell_z = 0;
constexpr GameAddr effect_type_table = 0x80300000u;

// Fixture for the tests that run the real surface lookup and the real positional sound queue.
// Tests put a racer on a surface type with place() and read back what was queued with
// positional_requests().
class HitTest : public racerfix::RacerTest {
protected:
    void SetUp() override {
        RacerTest::SetUp();
        // The scratch buffer has to exist before its allocator can be reset, and the request list
        // must start empty because positional_requests() follows it until it meets a null link.
        call(allocRenderCallbackScratchBuffer);
        call(resetRenderScratchAllocator);
        rdram.w32(snd::positional_request_head.address(), 0);
        coursefix::GridCourse grid(typed_course());
        auto& tris = grid.asset().triangles;
        // Each cell is made of two triangles, so triangles 2c and 2c + 1 carry type c. Triangles
        // 24 and 25, for example, make up cell 12.
        for (uint32_t i = 0; i < tris.size(); i++) tris[i].terrain = (int8_t)(i / 2);
        coursefix::plant(rdram, &ctx, grid.asset(), {}, 2);
        // Course 2's effect types: only type 12 has one.
        rdram.w32(0x800D46D0u + 4 * 2, effect_type_table);
        // One byte per surface type. The single nonzero entry is what lets the table below tell
        // type 12 (mode 28) from type 6 (mode 6), although both give cue 18.
        for (uint32_t t = 0; t < 25; t++) rdram.w8(effect_type_table + t, t == 12 ? 1 : 0);
    }

    // The racer over cell `type`, the surface type as the surface lookup
    // gives it there.
    void place(GameAddr racer, uint8_t type) {
        // Only x, z and the surface fields are written, so a test that needs a height or a
        // previous surface type sets it itself. The cell number doubles as the surface index and
        // as the expected type, because the course was built with type c in cell c.
        rdram.w32(racer, rp::position[0], cell_x(type));
        rdram.w32(racer, rp::position[2], cell_z);
        rdram.w16(racer, rp::surface_index, type);
        rdram.w8(racer, rp::surface_type, (uint8_t)call(getRaceCourseSurfaceType, (int16_t)type, cell_x(type), cell_z));
    }

    // Walks the linked list from its head and inserts each entry at the front, so the result is in
    // reverse link order: a list linked B, then A comes back as {A, B}.
    std::vector<SoundRequest> positional_requests() const {
        using r = snd::positional_request;
        std::vector<SoundRequest> out;
        for (GameAddr q = rdram.r32(snd::positional_request_head.address()); q != 0; q = rdram.r32(q, r::next))
            out.insert(out.begin(),
                       {rdram.s16(q, r::sound_id),
                        rdram.s16(q, r::volume),
                        rdram.s16(q, r::minimum_volume),
                        rdram.s16(q, r::priority),
                        rdram.s16(q, r::kind),
                        {rdram.s32(q, r::position[0]), rdram.s32(q, r::position[1]), rdram.s32(q, r::position[2])}});
        return out;
    }
};

// ---- The resolver: one decision table ----

struct Row {
    // Each row names only what differs from these defaults. The rows use designated initializers,
    // which must follow the order of declaration, so moving a field here means reordering the rows
    // that use it.
    const char* name;
    // Written to the racer's pending hit flags. Several bits may be set at once, as in 0x21 or
    // 0x401, and such rows fix which request wins.
    uint16_t bits = 0;
    uint32_t flags = 0;
    int32_t impulse_x = 0, impulse_z = 0; // collision velocity; velocity is (0, ., 0) unless set
    int32_t velocity_x = 0, velocity_z = 0;
    int32_t rel = 0x800; // ((impulseAngle - yaw) & 0xFFF) ^ 0x800 without the stance
    uint8_t surface = 0, previous = 0;
    int16_t protection = 0, cooldown = 0;
    int8_t ghost = 0;
    // Decides the voice of an attack: the same stun request gives voice 2 when the attacker is a
    // computer and voice 3 when it is a player.
    uint8_t attacker_computer = 1;
    uint8_t camera_active = 0;
    int32_t base_height = 0x100000; // over a course of height 0
    // Expected:
    int32_t cue = 0;
    // 99 is also the mode planted before the call, so a row that keeps the default checks that the
    // mode and both of its step counters were left alone.
    int16_t mode = 99; // 99: unchanged
    int16_t voice = -1;
    bool hit_sound = false;
    int32_t effect = -1;       // variant, -1 none
    bool effect_at_hit = true; // angle and radius of the hit, else 0 and 0
    // Whether the impulse is copied into the racer's hit angle and hit velocity. When false, those
    // three fields must still hold the values planted before the call.
    bool stored = false;
    bool attacker_marked = false;
    bool camera_sound = false;
};

// The resolver works with half the length of the impulse, so speed(0x30000) is an impulse of
// 0x60000 whose computed speed is exactly 0x30000.
constexpr int32_t speed(int32_t s) { return 2 * s; } // an impulse along z of length 2s
// The one 32-bit value whose negation does not fit in 32 bits, used to check that squaring and
// adding the impulse components keeps the full range.
constexpr int32_t min_s32 = (int32_t)0x80000000u;

// Neighbouring rows pin each limit from both sides. With bit 0x1 and rel 0, speed 0x30000 gives
// the spinout (cue 5) and 0x2FFFF only the nudge (cue 2). At speed 0x14000 the nudge still holds
// at rel 0x400 and 0xC00, while 0x401 falls through to the slowdown (cue 1). With bit 0x200 a base
// height of 0xB0000 does nothing and 0xAFFFF gives the wall's slowdown. Rows with two bits fix the
// order of precedence, such as the steal in 0x21 over the wall.
const Row rows[] = {
    {.name = "nothing", .surface = 11},
    {.name = "refused by every wall cue", .bits = 0x1, .flags = 0x40000, .impulse_z = speed(0x30000)},
    {.name = "wall spinout",
     .bits = 0x1,
     .impulse_z = speed(0x30000),
     .rel = 0,
     .cue = 5,
     .mode = 4,
     .voice = 2,
     .hit_sound = true,
     .effect = 0,
     .stored = true},
    {.name = "wall nudge below spinout speed",
     .bits = 0x1,
     .impulse_z = speed(0x2FFFF),
     .rel = 0,
     .cue = 2,
     .mode = 3,
     .voice = 2,
     .hit_sound = true,
     .effect = 1,
     .stored = true},
    {.name = "nudge at its speed, cone edge 0x400",
     .bits = 0x1,
     .impulse_z = speed(0x14000),
     .rel = 0x400,
     .cue = 2,
     .mode = 3,
     .voice = 2,
     .hit_sound = true,
     .effect = 1,
     .stored = true},
    {.name = "nudge at cone edge 0xC00",
     .bits = 0x1,
     .impulse_z = speed(0x14000),
     .rel = 0xC00,
     .cue = 2,
     .mode = 3,
     .voice = 2,
     .hit_sound = true,
     .effect = 1,
     .stored = true},
    {.name = "outside the cone: slowdown", .bits = 0x1, .impulse_z = speed(0x14000), .rel = 0x401, .cue = 1},
    {.name = "switch stance turns the cone",
     .bits = 0x1,
     .flags = 0x400,
     .impulse_z = speed(0x30000),
     .rel = 0x800,
     .cue = 5,
     .mode = 4,
     .voice = 2,
     .hit_sound = true,
     .effect = 0,
     .stored = true},
    {.name = "spinout while the body is hidden needs no speed",
     .bits = 0x2,
     .flags = 0x400000,
     .cue = 5,
     .mode = 4,
     .voice = 2,
     .hit_sound = true,
     .effect = 0,
     .stored = true},
    {.name = "push forward in a trick pose",
     .bits = 0x1,
     .flags = 0x800,
     .impulse_z = speed(0x30000),
     .rel = 0,
     .cue = 8,
     .mode = 14,
     .voice = 2,
     .hit_sound = true,
     .effect = 0},
    {.name = "item steal beats the wall",
     .bits = 0x21,
     .impulse_z = speed(0x30000),
     .rel = 0,
     .cue = 16,
     .mode = 24,
     .voice = 2,
     .effect = 3,
     .effect_at_hit = false},
    {.name = "protected: no steal, the nudge holds",
     .bits = 0x21,
     .impulse_z = speed(0x14000),
     .rel = 0,
     .protection = 3,
     .cue = 2,
     .mode = 3,
     .voice = 2,
     .hit_sound = true,
     .effect = 1,
     .stored = true},
    {.name = "steal cooldown refuses", .bits = 0x20, .cooldown = 1},
    {.name = "ghost spinout, camera in use, ghost racer",
     .bits = 0x800,
     .impulse_z = speed(0x30000),
     .rel = 0,
     .ghost = 1,
     .camera_active = 1,
     .cue = 6,
     .mode = 4,
     .stored = true,
     .camera_sound = true},
    {.name = "ghost spinout, no camera",
     .bits = 0x800,
     .impulse_z = speed(0x30000),
     .rel = 0,
     .cue = 6,
     .mode = 4,
     .hit_sound = true,
     .effect = 0,
     .stored = true},
    {.name = "a ghost racer's spinout",
     .bits = 0x1,
     .impulse_z = speed(0x30000),
     .rel = 0,
     .ghost = 1,
     .cue = 5,
     .mode = 4,
     .voice = 2,
     .stored = true},
    {.name = "impulse components of -0x80000000",
     .bits = 0x1,
     .impulse_x = min_s32,
     .impulse_z = min_s32,
     .rel = 0,
     .cue = 5,
     .mode = 4,
     .voice = 2,
     .hit_sound = true,
     .effect = 0,
     .stored = true},
    {.name = "launch without a trick pose",
     .bits = 0x4,
     .cue = 7,
     .mode = 11,
     .voice = 2,
     .hit_sound = true,
     .effect = 1,
     .effect_at_hit = false},
    {.name = "launch of a ghost", .bits = 0x4, .ghost = 1, .cue = 7, .mode = 11, .voice = 2},
    {.name = "push back", .bits = 0x4, .flags = 0x800, .cue = 9, .mode = 14, .voice = 2, .stored = true},
    {.name = "trip", .bits = 0x400, .cue = 10, .mode = 11, .voice = 2},
    {.name = "trip outranks the wall",
     .bits = 0x401,
     .impulse_z = speed(0x30000),
     .rel = 0,
     .cue = 10,
     .mode = 11,
     .voice = 2},
    {.name = "stun by a computer racer", .bits = 0x8, .cue = 11, .mode = 40, .voice = 2, .attacker_marked = true},
    {.name = "stun by a player",
     .bits = 0x8,
     .attacker_computer = 0,
     .cue = 11,
     .mode = 40,
     .voice = 3,
     .attacker_marked = true},
    {.name = "heavy knockdown, then a lower spin",
     .bits = 0x50,
     .attacker_computer = 0,
     .cue = 15,
     .mode = 23,
     .voice = 3,
     .attacker_marked = true},
    {.name = "spin", .bits = 0x40, .cue = 3, .mode = 25, .voice = 2, .attacker_marked = true},
    {.name = "reverse spin", .bits = 0x2000, .cue = 4, .mode = 25, .voice = 2},
    {.name = "tumble",
     .bits = 0x80,
     .attacker_computer = 0,
     .cue = 12,
     .mode = 26,
     .voice = 3,
     .attacker_marked = true},
    {.name = "slide", .bits = 0x100, .cue = 13, .mode = 27, .voice = 2, .attacker_marked = true},
    {.name = "ghost slowdown",
     .bits = 0x1000,
     .attacker_computer = 0,
     .cue = 17,
     .mode = 24,
     .voice = 3,
     .effect = 3,
     .effect_at_hit = false},
    {.name = "ghost slowdown while protected", .bits = 0x1000, .protection = 1},
    {.name = "type 3 on the first frame", .surface = 3},
    {.name = "type 3 twice running", .surface = 3, .previous = 3, .cue = 14, .mode = 10, .voice = 4},
    {.name = "type 8", .surface = 8, .cue = 14, .mode = 10, .voice = 4},
    {.name = "type 8 while no ground contact", .flags = 0x1, .surface = 8},
    {.name = "type 6 falls", .surface = 6, .cue = 18, .mode = 6},
    {.name = "type 12 falls with an item effect", .surface = 12, .cue = 18, .mode = 28},
    {.name = "type 7 crashes", .surface = 7, .cue = 19, .mode = 9},
    {.name = "terrain after the requests", .bits = 0x8, .surface = 15, .cue = 19, .mode = 9},
    {.name = "0x200 just above the ground", .bits = 0x200, .base_height = 0xB0000},
    {.name = "0x200 near the ground becomes the wall", .bits = 0x200, .base_height = 0xAFFFF, .cue = 1},
};

// Adds nothing to the fixture; it only gives the resolver's tests a suite name of their own, so
// they can be filtered separately.
class HitReactionTable : public HitTest {};

// Runs the rows one after another in the same emulated memory. Everything a row reads or may
// change is therefore planted again at the top of the loop; a field added to the checks needs a
// planted value there too.
TEST_F(HitReactionTable, ResolvesEachRow) {
    const GameAddr racer = racer_at(1), attacker = racer_at(2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both records are zeroed whole, so a mode, mark or timer written by one row cannot decide
        // the next one.
        rdram.bytes(racer, std::vector<uint8_t>(rp::size));
        rdram.bytes(attacker, std::vector<uint8_t>(rp::size));
        // The list head is cleared together with the scratch allocator, so that no request of the
        // previous row stays linked while its memory is handed out again.
        rdram.w32(snd::positional_request_head.address(), 0);
        call(resetRenderScratchAllocator);
        // Equal indices mean an empty effect queue, and starting at 0 puts a new request in slot
        // 0, which is where the camera sound is looked up at the end of the row.
        rdram.w32(snd::effect_write_index.address(), 0);
        rdram.w32(snd::effect_read_index.address(), 0);
        std::vector<int16_t> voices;
        std::vector<Effect> effects;
        // Replaces the voice function, so the row sees which event was asked for rather than the
        // sound it turns into; the mapping from event to sound has its own test further down. The
        // fake holds a reference to this row's vector.
        testkit::fake(enqueueRacePlayerVoiceSound, [&](uint8_t* rd, recomp_context* c) {
            auto [who, event] = recomp::args<GameAddr, int16_t>(rd, c);
            EXPECT_EQ(who, racer);
            voices.push_back(event);
        });
        // Records the call instead of creating an effect. The order of the five types in args must
        // match the order in which the game function receives its arguments.
        testkit::fake(spawnRacePlayerHitEffect, [&](uint8_t* rd, recomp_context* c) {
            auto [who, angle, variant, height, radius] =
                recomp::args<int16_t, int16_t, int16_t, int32_t, int32_t>(rd, c);
            effects.push_back({who, angle, variant, height, radius});
        });

        // The index returns as the first argument of the hit effect, and it is the reason camera 1
        // is the one set up below.
        rdram.w16(racer, rp::racer_index, 1);
        place(racer, row.surface);
        rdram.w8(racer, rp::previous_surface_type, row.previous);
        rdram.w32(racer, rp::position[1], 0x123456);
        rdram.w32(racer, rp::velocity[0], (uint32_t)row.velocity_x);
        rdram.w32(racer, rp::velocity[2], (uint32_t)row.velocity_z);
        rdram.w32(racer, rp::collision_velocity_x, (uint32_t)row.impulse_x);
        rdram.w32(racer, rp::collision_velocity_z, (uint32_t)row.impulse_z);
        // The impulse is measured relative to the racer's own velocity, and the game's own
        // function gives its angle. The subtraction is plain signed arithmetic, so a row with a
        // component of -0x80000000 must keep the matching velocity at 0 or below.
        const int32_t angle =
            call(calculateFixedAngleFromDeltaXZ, row.impulse_x - row.velocity_x, row.impulse_z - row.velocity_z);
        // Solves the definition of rel for the yaw. For rel 0 the yaw is angle - 0x800, so angle -
        // yaw is 0x800 and the exclusive or brings it back to 0; rel 0x400 makes angle - yaw
        // 0xC00. In switch stance the facing is turned by another 0x800, which is why that row
        // reaches the middle of the cone with rel 0x800.
        rdram.w16(racer, rp::yaw, (uint16_t)(angle - (row.rel ^ 0x800)));
        rdram.w32(racer, rp::state_flags, row.flags);
        rdram.w16(racer, rp::pending_hit_flags, row.bits);
        rdram.w16(racer, rp::protection_frames, (uint16_t)row.protection);
        rdram.w16(racer, rp::item_steal_cooldown_frames, (uint16_t)row.cooldown);
        rdram.w8(racer, rp::is_ghost, (uint8_t)row.ghost);
        rdram.w16(racer, rp::last_attacker_index, 6); // & 3: racer 2
        rdram.w8(attacker, rp::is_computer_controlled, row.attacker_computer);
        rdram.w8(camera_at(1), drimzel::race::race_camera::active, row.camera_active);
        rdram.w32(racer, rp::base_height, (uint32_t)row.base_height);
        // An odd negative height shows how it is halved: -0x50003 / 2 is -0x28001 when rounded
        // toward zero, as the expected effect has it, whereas an arithmetic shift would give
        // -0x28002.
        rdram.w32(racer, rp::collision_height, (uint32_t)-0x50003);
        rdram.w32(racer, rp::collision_radius, 0x1234);
        // From here on the values are markers that no expected result shares, so a field that was
        // written can be told from one that was left alone.
        rdram.w16(racer, rp::mode, 99);
        rdram.w16(racer, rp::mode_step, 5);
        rdram.w16(racer, rp::mode_sub_step, 6);
        rdram.w32(racer, rp::target_max_speed, 0x50000);
        rdram.w16(racer, rp::hit_angle, 0x111);
        rdram.w32(racer, rp::hit_velocity_x, 0x222);
        rdram.w32(racer, rp::hit_velocity_z, 0x333);
        rdram.w8(racer, rp::trick_attack_count, 7);
        rdram.w8(racer, rp::landing_recovery, 5);

        call(resolveRacePlayerHitReactions, racer);

        EXPECT_EQ(rdram.s32(hit::pending_cue.address()), row.cue);
        // The requests are consumed in each row, including those where every cue was refused, so a
        // refused hit does not come back on the next call.
        EXPECT_EQ(rdram.r16(racer, rp::pending_hit_flags), 0);
        EXPECT_EQ(rdram.s16(racer, rp::mode), row.mode);
        // A new mode starts with both step counters at 0. The slowdown (cue 1) sets no mode, so
        // the planted 5 and 6 survive it.
        EXPECT_EQ(rdram.s16(racer, rp::mode_step), row.mode == 99 ? 5 : 0);
        EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), row.mode == 99 ? 6 : 0);
        // The slowdown is the only cue of the table that lowers the target speed.
        EXPECT_EQ(rdram.s32(racer, rp::target_max_speed), row.cue == hit::cue::slowdown ? 0xC000 : 0x50000);
        EXPECT_EQ(voices, row.voice < 0 ? std::vector<int16_t>{} : std::vector<int16_t>{row.voice});
        const std::vector<SoundRequest> sound_list = positional_requests();
        if (row.hit_sound) {
            // The sound is placed at the racer's own position. The planted height 0x123456 appears
            // here unchanged, which shows that y is taken from the position and not from the base
            // height.
            const SoundRequest at_racer{20, 127, 0, 50, -1, {cell_x(row.surface), 0x123456, cell_z}};
            EXPECT_EQ(sound_list, std::vector<SoundRequest>{at_racer});
        } else {
            EXPECT_TRUE(sound_list.empty());
        }
        // The hit angle field and the effect argument are 16 bits wide, so the expected angle is
        // cut to the same width before it is compared.
        const int16_t impulse_angle = (int16_t)angle;
        if (row.effect >= 0) {
            // The 1 is the racer's index. The height is passed on for each effect, while angle and
            // radius are both 0 for the launch, the steal and the ghost slowdown.
            const Effect e{1, row.effect_at_hit ? impulse_angle : 0, row.effect, -0x28001,
                           row.effect_at_hit ? 0x1234 : 0};
            EXPECT_EQ(effects, std::vector<Effect>{e});
        } else {
            EXPECT_TRUE(effects.empty());
        }
        EXPECT_EQ(rdram.s16(racer, rp::hit_angle), row.stored ? impulse_angle : 0x111);
        EXPECT_EQ(rdram.s32(racer, rp::hit_velocity_x), row.stored ? row.impulse_x : 0x222);
        EXPECT_EQ(rdram.s32(racer, rp::hit_velocity_z), row.stored ? row.impulse_z : 0x333);
        // The mark goes to the racer that hit, not to the one that was hit; the next check makes
        // sure that the two are not mixed up.
        EXPECT_EQ(rdram.r8(attacker, rp::voice_cue_request), row.attacker_marked ? 1 : 0);
        EXPECT_EQ(rdram.r8(racer, rp::voice_cue_request), 0);
        // Two conditions must meet: a cue was accepted and flag 0x800 was set. The landing
        // recovery below is cleared by any accepted cue, whatever the flags.
        EXPECT_EQ(rdram.r8(racer, rp::trick_attack_count), row.cue != 0 && (row.flags & 0x800) ? 0 : 7);
        EXPECT_EQ(rdram.r8(racer, rp::landing_recovery), row.cue != 0 ? 0 : 5);
        // With a write index that started at 0, a value of 1 means exactly one effect sound was
        // queued, in slot 0.
        const int32_t written = rdram.s32(snd::effect_write_index.address());
        EXPECT_EQ(written, row.camera_sound ? 1 : 0);
        if (row.camera_sound) {
            EXPECT_EQ(rdram.r8(snd::effect_request_address(0), snd::effect_request::sound_id), 71);
            EXPECT_EQ(rdram.r8(snd::effect_request_address(0), snd::effect_request::priority), 50);
        }
        // The fakes refer to vectors that end with this pass of the loop, so they must be gone
        // before the next pass makes new ones.
        testkit::remove_fakes();
    }
}

// Checks that the shared impulse words are computed only when hit flags are pending: one call with
// a flag fills them, and a second call without flags must leave them as they were, although the
// velocity has changed.
TEST_F(HitReactionTable, ImpulseWordsOnlyWithRequests) {
    const GameAddr racer = racer_at(0);
    place(racer, 0);
    rdram.w32(racer, rp::collision_velocity_x, (uint32_t)min_s32);
    rdram.w32(racer, rp::collision_velocity_z, (uint32_t)min_s32);
    rdram.w32(racer, rp::state_flags, 0x40000); // every wall cue refused
    rdram.w16(racer, rp::pending_hit_flags, 0x1);
    call(resolveRacePlayerHitReactions, racer);
    // The sum of squares is 2^63; its root 0xB504F333, halved unsigned.
    EXPECT_EQ(rdram.s32(hit::impulse_x.address()), min_s32);
    EXPECT_EQ(rdram.s32(hit::impulse_z.address()), min_s32);
    // The root, 3037000499, is above the signed 32-bit range. Halving it as unsigned gives
    // 0x5A827999; as a signed value it would come out negative.
    EXPECT_EQ(rdram.r32(hit::impulse_speed.address()), 0x5A827999u);
    const uint32_t angle = rdram.r32(hit::impulse_angle.address());
    EXPECT_EQ(angle, (uint32_t)call(calculateFixedAngleFromDeltaXZ, min_s32, min_s32));

    // No flag is set again here: the first call consumed them, so the second one runs with none
    // pending. Had it recomputed the words, x would now be 0.
    rdram.w32(racer, rp::collision_velocity_x, 0);
    rdram.w32(racer, rp::collision_velocity_z, 0x1000);
    call(resolveRacePlayerHitReactions, racer);
    EXPECT_EQ(rdram.s32(hit::impulse_x.address()), min_s32);
    EXPECT_EQ(rdram.r32(hit::impulse_speed.address()), 0x5A827999u);
    EXPECT_EQ(rdram.r32(hit::impulse_angle.address()), angle);
}

// ---- The cone test ----

TEST_F(HitTest, ConeMatchesTheAngleDifference) {
    const GameAddr racer = racer_at(0);
    struct Width {
        recomp_func_t gate;
        int32_t w;
    };
    // The widths are half angles in units of 4096 to the turn: 0x400 is 90 degrees to either side
    // for the nudge and 0x200 is 45 degrees for the spinout.
    for (const Width& g :
         {Width{tryQueueRacePlayerHitCueNudge, 0x400}, Width{tryQueueRacePlayerHitCueSpinout, 0x200}}) {
        for (uint32_t stance : {0u, (uint32_t)state_flag::switch_stance}) {
            for (int32_t rel = 0; rel < 0x1000; rel++) {
                // A yaw other than 0 makes the angle wrap inside the loop: at rel 0xEDD the sum
                // reaches 0x1000 and is masked to 0.
                const int16_t yaw = 0x123;
                const int32_t angle = (yaw + rel) & 0xFFF;
                rdram.w32(racer, rp::state_flags, stance);
                rdram.w16(racer, rp::yaw, (uint16_t)yaw);
                // The gates read the angle and speed from the shared words, so the test writes
                // them directly and needs no resolver call. 0x30000 meets the speed limit of both
                // gates, which leaves the cone as the only thing that varies.
                rdram.w32(hit::impulse_angle.address(), (uint32_t)angle);
                rdram.w32(hit::impulse_speed.address(), 0x30000);
                rdram.w32(hit::pending_cue.address(), 0);
                // The impulse from behind the rider: the riding direction is
                // the yaw, turned half a turn in switch stance.
                const double facing = yaw + (stance ? 2048.0 : 0.0);
                // fmod keeps the sign of its first operand, so a negative remainder is moved up
                // into 0 to 360. The conversion is exact in binary, as 360 / 4096 is 45 / 512, so
                // the comparison at the cone's edge needs no tolerance.
                double diff = std::fmod((angle - facing) * 360.0 / 4096.0, 360.0);
                if (diff < 0) diff += 360.0;
                const bool from_behind = std::fabs(diff - 180.0) <= g.w * 360.0 / 4096.0;
                // A gate returns 0 when it takes the cue and 1 when it refuses. For the nudge in
                // normal stance, rel 0x400 is 90 degrees, exactly 90 away from 180, and is taken;
                // rel 0x3FF is refused.
                EXPECT_EQ(call(g.gate, racer), from_behind ? 0 : 1)
                    << "rel " << rel << " w " << g.w << " stance " << stance;
            }
        }
    }
}

// ---- Voice sounds ----

TEST_F(HitTest, VoiceSoundFromTheCharactersTable) {
    const GameAddr racer = racer_at(3);
    // The planted values name their own place, so a wrong table or index shows in the failure
    // message: pair table 2, entry 11 holds 0x30B, and single table 3, character 5 holds 0x4005.
    auto pair_value = [](uint32_t table, uint32_t i) { return (int16_t)(0x100 * (table + 1) + i); };
    auto single_value = [](uint32_t table, uint32_t c) { return (int16_t)(0x1000 * (table + 1) + c); };
    for (uint32_t t = 0; t < 3; t++)
        for (uint32_t i = 0; i < 12; i++) rdram.w16(hit::voice_pairs[t][i].address(), (uint16_t)pair_value(t, i));
    for (uint32_t t = 0; t < 4; t++)
        for (uint32_t c = 0; c < 6; c++) rdram.w16(hit::voice_singles[t][c].address(), (uint16_t)single_value(t, c));
    // Reads one entry through its absolute address, which ties the layout behind voice_singles to
    // the real memory and not just to itself.
    EXPECT_EQ(rdram.s16(0x800DE8C2u), single_value(3, 5)); // character 5, event 7

    uint32_t draws = 0;
    // The draws count up from 0x40, an even number, so the low bit of a draw equals the low bit of
    // the number of draws made before it. Both entries of a pair come up in turn.
    testkit::fake(randomNextMain, [&](uint8_t*, recomp_context* c) { recomp::ret(c, (int32_t)(0x40 + draws++)); });
    for (int8_t ghost : {0, 1}) {
        for (uint8_t character = 0; character < 6; character++) {
            // -1 and 8 lie just outside the valid events 0 to 7 and must neither queue a sound nor
            // take a draw.
            for (int16_t event = -1; event <= 8; event++) {
                SCOPED_TRACE(testing::Message()
                             << "ghost " << (int)ghost << " character " << (int)character << " event " << event);
                rdram.w32(snd::positional_request_head.address(), 0);
                call(resetRenderScratchAllocator);
                rdram.w16(racer, rp::racer_index, 3);
                rdram.w8(racer, rp::character_index, character);
                rdram.w8(racer, rp::is_ghost, (uint8_t)ghost);
                for (uint32_t k = 0; k < 3; k++) rdram.w32(racer, rp::position[k], 0x10000 * (k + 1));
                const uint32_t before = draws;
                call(enqueueRacePlayerVoiceSound, racer, event);
                const bool heard = ghost == 0 && event >= 0 && event <= 7;
                // Events 0 to 3 choose between two sounds and cost one random draw. Events 4 to 7
                // have a single sound and take none, so the random sequence is not disturbed.
                EXPECT_EQ(draws - before, heard && event <= 3 ? 1u : 0u);
                const auto list = positional_requests();
                if (!heard) {
                    EXPECT_TRUE(list.empty());
                    continue;
                }
                // Event 3 shares pair table 2 with event 2. Character 4 with event 3 and an odd
                // draw gives index 4 * 2 + 1 = 9 and so the value 0x309; event 6 reads single
                // table 2.
                const int16_t sound = event <= 3
                                          ? pair_value(event == 3 ? 2 : (uint32_t)event, character * 2u + (before & 1))
                                          : single_value((uint32_t)event - 4, character);
                // Event 3 differs from event 2 only in its minimum volume of 96. The kind is 4
                // plus the racer's index, here 7.
                const SoundRequest expected{sound, 127,   (int16_t)(event == 3 ? 96 : 0),
                                            90,    4 + 3, {0x10000, 0x20000, 0x30000}};
                EXPECT_EQ(list, std::vector<SoundRequest>{expected});
            }
        }
    }
}

// ---- Respawn check ----

TEST_F(HitTest, RespawnSurfaceByType) {
    const GameAddr racer = racer_at(0);
    for (uint8_t type = 0; type < 25; type++) {
        place(racer, type);
        // Checks the planted course first: if the lookup gave another type, the verdict below
        // would be about the wrong surface, so the test stops here.
        ASSERT_EQ(rdram.r8(racer, rp::surface_type), type);
        const bool hazard =
            type == 3 || type == 6 || type == 7 || type == 8 || type == 12 || type == 14 || type == 15 || type == 16;
        // 1 means the racer may respawn on this surface. The loop covers each planted type, so a
        // type that changes sides fails under its own number.
        EXPECT_EQ(call(isRacePlayerRespawnSurfaceValid, racer), hazard ? 0 : 1) << "type " << (int)type;
    }
}

} // namespace
