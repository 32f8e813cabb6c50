// Racers' hit cues and hit reactions: the gatekeepers, one per cue, and the
// resolver that turns a frame's hit requests and the terrain into at most one
// reaction; the voice sounds and the respawn surface check. Angles are 12-bit
// (4096 a turn), positions and speeds 16.16.
#include "game/racers/hit_reactions.hpp"

#include <array>

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/random.hpp"
#include "game/items/effects.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;

namespace {

// What a gatekeeper checks beyond its refusal mask.
enum class Extra { none, nudge, spinout, trick_pose, item_steal, unprotected };

// One shared bit between the racer's state flags and the mask is enough to refuse. The extra check
// is a second condition, looked at when the mask lets the cue through.
struct Gate {
    uint32_t refusal_mask;
    Extra extra;
};

// By cue number - 1.
constexpr std::array<Gate, hit::cue::count> gates = {{
    {0x43000, Extra::none},         // Slowdown
    {0x43000, Extra::nudge},        // Nudge
    {0x775000, Extra::none},        // Spin
    {0x775000, Extra::none},        // ReverseSpin
    {0x379000, Extra::spinout},     // Spinout
    {0x379000, Extra::spinout},     // GhostSpinout
    {0x37D000, Extra::none},        // Launch
    {0x43000, Extra::trick_pose},   // PushForward
    {0x43000, Extra::trick_pose},   // PushBack
    {0x77D000, Extra::none},        // Trip
    {0x77D000, Extra::none},        // Stun
    {0x77D000, Extra::none},        // Tumble
    {0x77D000, Extra::none},        // Slide
    {0x345001, Extra::none},        // Obstacle
    {0x775000, Extra::none},        // HeavyKnockdown
    {0x375000, Extra::item_steal},  // ItemSteal
    {0x375000, Extra::unprotected}, // GhostSlowdown
    {0x41001, Extra::none},         // TerrainFall
    {0x41001, Extra::none},         // TerrainCrash
}};

// Both speeds are compared with the impulse speed, which compute_impulse stores as half the length
// of the relative velocity. 0x14000 (1.25) therefore needs a relative speed of 2.5 units a frame,
// and 0x30000 one of 6.
constexpr int32_t nudge_speed = 0x14000;
constexpr int32_t spinout_speed = 0x30000;
constexpr int32_t nudge_half_width = 0x400;   // plus or minus 90 degrees
constexpr int32_t spinout_half_width = 0x200; // plus or minus 45 degrees

// The impulse comes from behind the racer within w either side (the yaw
// turned half a turn, and once more in switch stance); both bounds inclusive.
bool in_cone(uint8_t* rdram, GameAddr racer, int32_t w) {
    const int32_t yaw = recomp::get(rdram, racer, rp::yaw);
    // On a 12-bit angle flipping bit 0x800 is the same as adding half a turn. With yaw 0x100 and
    // impulse angle 0xA80 the difference is 0x980, which becomes 0x180: about 34 degrees from
    // straight behind.
    int32_t rel = ((recomp::get(rdram, hit::impulse_angle) - yaw) & 0xFFF) ^ 0x800;
    if (recomp::get(rdram, racer, rp::state_flags) & state_flag::switch_stance) rel += 0x800;
    // Adding w moves the range -w..w to 0..2w, so one comparison also covers angles just below
    // zero. With w = 0x200, 0xF00 (a sixteenth of a turn to the other side) becomes 0x100 after
    // the mask and is inside. The mask also takes care of the half turn added for switch stance.
    return ((rel + w) & 0xFFF) <= 2 * w;
}

bool extra_holds(uint8_t* rdram, GameAddr racer, Extra extra) {
    const uint32_t flags = recomp::get(rdram, racer, rp::state_flags);
    // A shared word that holds this racer's value after compute_impulse has run for it. The
    // terrain cues come without that step, which is harmless as their gates have no extra check.
    const int32_t speed = recomp::get(rdram, hit::impulse_speed);
    switch (extra) {
    case Extra::none:
        return true;
    case Extra::nudge:
        return speed >= nudge_speed && in_cone(rdram, racer, nudge_half_width);
    case Extra::spinout:
        // A weakened racer is spun out by a touch of whatever strength and direction. Mode 25 sets
        // that flag.
        return (flags & state_flag::weakened) != 0 ||
               (speed >= spinout_speed && in_cone(rdram, racer, spinout_half_width));
    case Extra::trick_pose:
        // Lets the two push cues through for a racer in a trick pose. Others are refused, and the
        // request walk goes on to the next cue in the row.
        return (flags & state_flag::trick_pose) != 0;
    case Extra::item_steal:
        return recomp::get(rdram, racer, rp::item_steal_cooldown_frames) == 0 &&
               recomp::get(rdram, racer, rp::protection_frames) == 0;
    case Extra::unprotected:
        return recomp::get(rdram, racer, rp::protection_frames) == 0;
    }
    return false;
}

// 0 when the cue is queued (pendingCue raised to it), 1 when refused.
void try_queue(uint8_t* rdram, recomp_context* ctx, int32_t cue) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const Gate& gate = gates[(uint32_t)(cue - 1)];
    if ((recomp::get(rdram, racer, rp::state_flags) & gate.refusal_mask) != 0 ||
        !extra_holds(rdram, racer, gate.extra)) {
        recomp::ret(ctx, 1);
        return;
    }
    // The highest cue number wins, whatever the order of arrival. The result is 0 even when a
    // higher cue is already waiting: with 10 pending, an accepted 1 changes nothing but still
    // counts as queued, so the walk does not try the weaker cues of that row.
    if (recomp::get(rdram, hit::pending_cue) < cue) recomp::set(rdram, hit::pending_cue, cue);
    recomp::ret(ctx, 0);
}

} // namespace

// These wrappers give the cues one common signature, so request_walk can store them as pointers
// and call them with the racer as the argument.
HOST_FUNC(tryQueueRacePlayerHitCueSlowdown) { try_queue(rdram, ctx, hit::cue::slowdown); }
HOST_FUNC(tryQueueRacePlayerHitCueNudge) { try_queue(rdram, ctx, hit::cue::nudge); }
HOST_FUNC(tryQueueRacePlayerHitCueSpin) { try_queue(rdram, ctx, hit::cue::spin); }
HOST_FUNC(tryQueueRacePlayerHitCueReverseSpin) { try_queue(rdram, ctx, hit::cue::reverse_spin); }
GAME_FUNC(0x80084F50, tryQueueRacePlayerHitCueSpinout) { try_queue(rdram, ctx, hit::cue::spinout); }
HOST_FUNC(tryQueueRacePlayerHitCueGhostSpinout) { try_queue(rdram, ctx, hit::cue::ghost_spinout); }
HOST_FUNC(tryQueueRacePlayerHitCueLaunch) { try_queue(rdram, ctx, hit::cue::launch); }
HOST_FUNC(tryQueueRacePlayerHitCuePushForward) { try_queue(rdram, ctx, hit::cue::push_forward); }
HOST_FUNC(tryQueueRacePlayerHitCuePushBack) { try_queue(rdram, ctx, hit::cue::push_back); }
HOST_FUNC(tryQueueRacePlayerHitCueTrip) { try_queue(rdram, ctx, hit::cue::trip); }
HOST_FUNC(tryQueueRacePlayerHitCueStun) { try_queue(rdram, ctx, hit::cue::stun); }
HOST_FUNC(tryQueueRacePlayerHitCueTumble) { try_queue(rdram, ctx, hit::cue::tumble); }
HOST_FUNC(tryQueueRacePlayerHitCueSlide) { try_queue(rdram, ctx, hit::cue::slide); }
HOST_FUNC(tryQueueRacePlayerHitCueObstacle) { try_queue(rdram, ctx, hit::cue::obstacle); }
HOST_FUNC(tryQueueRacePlayerHitCueHeavyKnockdown) { try_queue(rdram, ctx, hit::cue::heavy_knockdown); }
HOST_FUNC(tryQueueRacePlayerHitCueItemSteal) { try_queue(rdram, ctx, hit::cue::item_steal); }
HOST_FUNC(tryQueueRacePlayerHitCueGhostSlowdown) { try_queue(rdram, ctx, hit::cue::ghost_slowdown); }
HOST_FUNC(tryQueueRacePlayerHitCueTerrainFall) { try_queue(rdram, ctx, hit::cue::terrain_fall); }
GAME_FUNC(0x8008561C, tryQueueRacePlayerHitCueTerrainCrash) { try_queue(rdram, ctx, hit::cue::terrain_crash); }

namespace {

// The request bits in the order walked, each with its cues in the order
// tried (the first cue not refused is queued).
struct RequestCues {
    // Rows with fewer than four cues are filled up with null pointers, which queue_requests takes
    // as the end of the row.
    uint16_t bit;
    std::array<recomp_func_t, 4> cues;
};
// The order inside a row matters: it is a fallback from the strongest cue down. A wall hit from
// straight behind at impulse speed 0x20000, on a racer that is neither posing nor weakened, is too
// slow for the spin-out and becomes a nudge. The order of the rows does not pick the winner,
// because try_queue keeps the highest cue.
const std::array<RequestCues, 13> request_walk = {{
    {hit::request::wall,
     {tryQueueRacePlayerHitCuePushForward, tryQueueRacePlayerHitCueSpinout, tryQueueRacePlayerHitCueNudge,
      tryQueueRacePlayerHitCueSlowdown}},
    {hit::request::obstacle, {tryQueueRacePlayerHitCuePushForward, tryQueueRacePlayerHitCueSpinout}},
    {hit::request::ghost_spinout, {tryQueueRacePlayerHitCueGhostSpinout}},
    {hit::request::trip, {tryQueueRacePlayerHitCueTrip}},
    {hit::request::push_back, {tryQueueRacePlayerHitCuePushBack, tryQueueRacePlayerHitCueLaunch}},
    {hit::request::stun, {tryQueueRacePlayerHitCueStun}},
    {hit::request::slide, {tryQueueRacePlayerHitCueSlide}},
    {hit::request::heavy_knockdown, {tryQueueRacePlayerHitCueHeavyKnockdown}},
    {hit::request::item_steal, {tryQueueRacePlayerHitCueItemSteal}},
    {hit::request::ghost_slowdown, {tryQueueRacePlayerHitCueGhostSlowdown}},
    {hit::request::spin, {tryQueueRacePlayerHitCueSpin}},
    {hit::request::reverse_spin, {tryQueueRacePlayerHitCueReverseSpin}},
    {hit::request::tumble, {tryQueueRacePlayerHitCueTumble}},
}};

constexpr int16_t hit_sound_id = 20;
constexpr int16_t hit_sound_volume = 127;
constexpr int16_t hit_sound_priority = 50;
constexpr int32_t camera_sound = 71;
constexpr int32_t camera_sound_priority = 50;
constexpr int32_t slowdown_max_speed = 0xC000;

// The impulse words from the frame's collision velocity.
void compute_impulse(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    // The collision's velocity less the racer's own, so a racer moving along with what hit it
    // feels little.
    const int32_t x =
        recomp::sub32(recomp::get(rdram, racer, rp::collision_velocity_x), recomp::get(rdram, racer, rp::velocity[0]));
    const int32_t z =
        recomp::sub32(recomp::get(rdram, racer, rp::collision_velocity_z), recomp::get(rdram, racer, rp::velocity[2]));
    // Each square is at most 2 to the 62nd, so the unsigned sum of both fits in 64 bits. The root
    // of 16.16 values squared is again 16.16.
    const uint64_t squares = (uint64_t)((int64_t)x * x) + (uint64_t)((int64_t)z * z);
    const uint32_t root = (uint32_t)recomp::call(rdram, ctx, integerSquareRoot64, squares);
    recomp::set(rdram, hit::impulse_x, x);
    recomp::set(rdram, hit::impulse_z, z);
    // Half the length: differences of 3 and 4 units give a root of 5 and a stored speed of 2.5,
    // enough for a nudge but short of the 3.0 a spin-out asks for.
    recomp::set(rdram, hit::impulse_speed, (int32_t)(root >> 1));
    recomp::set(rdram, hit::impulse_angle, recomp::call(rdram, ctx, calculateFixedAngleFromDeltaXZ, x, z));
}

void queue_requests(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if (recomp::get(rdram, racer, rp::pending_hit_flags) & hit::request::wall_near_ground) {
        const int32_t h =
            recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, recomp::get(rdram, racer, rp::surface_index),
                         recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::position[2]));
        // A near-ground wall request counts as a wall hit when the racer's base is strictly below
        // the surface height plus the margin. The bit is added before the walk so that the wall
        // row picks it up.
        if (recomp::get(rdram, racer, rp::base_height) < recomp::add32(h, hit::near_ground_height))
            recomp::set(rdram, racer, rp::pending_hit_flags,
                        (uint16_t)(recomp::get(rdram, racer, rp::pending_hit_flags) | hit::request::wall));
    }
    // Has to come before the walk, as the nudge and spin-out gates read the impulse words.
    compute_impulse(rdram, ctx, racer);
    for (const RequestCues& r : request_walk) {
        if ((recomp::get(rdram, racer, rp::pending_hit_flags) & r.bit) == 0) continue;
        for (recomp_func_t gate : r.cues) {
            if (gate == nullptr) break;
            // A return of 0 means queued and ends this row; the later rows are still walked, so
            // several requests in one frame compete.
            if (recomp::call(rdram, ctx, gate, racer) == 0) break;
        }
    }
}

void queue_terrain(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const uint8_t t = recomp::get(rdram, racer, rp::surface_type);
    // Uses up the frame's requests, so they are not answered again in the next. This has to follow
    // queue_requests, which reads them.
    recomp::set(rdram, racer, rp::pending_hit_flags, 0);
    // Type 3 must have been the surface in the previous reading too, so brushing it does not
    // count, while type 8 acts at once. By cue number the obstacle outranks a slide but not a
    // heavy knockdown, and the fall and the crash outrank every hit cue.
    if ((t == 3 && recomp::get(rdram, racer, rp::previous_surface_type) == 3) || t == 8)
        recomp::call(rdram, ctx, tryQueueRacePlayerHitCueObstacle, racer);
    else if (t == 6 || t == 12 || t == 16) recomp::call(rdram, ctx, tryQueueRacePlayerHitCueTerrainFall, racer);
    else if (t == 7 || t == 14 || t == 15) recomp::call(rdram, ctx, tryQueueRacePlayerHitCueTerrainCrash, racer);
}

// The steps of the reactions.
class Reaction {
public:
    Reaction(uint8_t* rdram, recomp_context* ctx, GameAddr racer) : rdram_(rdram), ctx_(ctx), racer_(racer) {}

    bool ghost() const { return recomp::get(rdram_, racer_, rp::is_ghost) != 0; }
    GameAddr attacker() const {
        // The mask keeps the index within the four racers; an index of -1 would give racer 3.
        return racer_address((uint32_t)recomp::get(rdram_, racer_, rp::last_attacker_index) & 3u);
    }
    // The request goes into the record of the racer that made the hit, not of the one that took
    // it.
    void mark_attacker() const { recomp::set(rdram_, attacker(), rp::voice_cue_request, 1); }
    void voice(int16_t event) const { recomp::call(rdram_, ctx_, enqueueRacePlayerVoiceSound, racer_, event); }
    // Voice 2 from a computer racer's hit, 3 from a player's.
    void voice_by_attacker() const { voice(recomp::get(rdram_, attacker(), rp::is_computer_controlled) != 0 ? 2 : 3); }
    void mode(int16_t m) const {
        recomp::set(rdram_, racer_, rp::mode, m);
        // A step of 0 is what makes the mode's function run its entry frame. The sub-step is
        // cleared with it so that nothing is left over from the previous mode.
        recomp::set(rdram_, racer_, rp::mode_step, 0);
        recomp::set(rdram_, racer_, rp::mode_sub_step, 0);
    }
    void store_hit() const {
        // The angle is that of the relative impulse, while the velocities are the collision's own.
        // The nudge and the spin-out read them on their entry frame, so the cases for modes 3 and
        // 4 must call this.
        recomp::set(rdram_, racer_, rp::hit_angle, (int16_t)recomp::get(rdram_, hit::impulse_angle));
        recomp::set(rdram_, racer_, rp::hit_velocity_x, recomp::get(rdram_, racer_, rp::collision_velocity_x));
        recomp::set(rdram_, racer_, rp::hit_velocity_z, recomp::get(rdram_, racer_, rp::collision_velocity_z));
    }
    void hit_sound() const {
        recomp::call(rdram_, ctx_, enqueuePositionalSoundEffect, hit_sound_id, rp::position.address(racer_),
                     hit_sound_volume, hit_sound_priority);
    }
    void effect(int16_t angle, int16_t variant, int32_t radius) const {
        const int32_t height = recomp::div_s32(recomp::get(rdram_, racer_, rp::collision_height), 2);
        recomp::call(rdram_, ctx_, spawnRacePlayerHitEffect, (int16_t)recomp::get(rdram_, racer_, rp::racer_index),
                     angle, variant, height, radius);
    }
    // The hit sound and an effect at the stored hit angle, for a racer that
    // is not a ghost.
    void sound_and_effect(int16_t angle, int16_t variant) const {
        if (ghost()) return;
        hit_sound();
        // Uses the racer's collision radius, where the launch, item-steal and ghost-slowdown cases
        // call effect themselves with radius 0.
        effect(angle, variant, recomp::get(rdram_, racer_, rp::collision_radius));
    }
    int16_t hit_angle() const { return recomp::get(rdram_, racer_, rp::hit_angle); }

    void run(int32_t cue) const {
        namespace c = hit::cue;
        switch (cue) {
        case c::slowdown:
            // The one cue that changes no mode: the racer rides on with a target top speed of 0.75
            // units a frame.
            recomp::set(rdram_, racer_, rp::target_max_speed, slowdown_max_speed);
            break;
        case c::nudge:
            // store_hit comes before the effect, which takes its angle from the stored hit; in the
            // other order it would use the previous one.
            voice(2), mode(3), store_hit();
            sound_and_effect(hit_angle(), 1);
            break;
        case c::spin:
            mark_attacker(), voice_by_attacker(), mode(25);
            break;
        case c::reverse_spin:
            voice(2), mode(25);
            break;
        case c::spinout:
            voice(2), mode(4), store_hit();
            sound_and_effect(hit_angle(), 0);
            break;
        case c::ghost_spinout: {
            const GameAddr camera = drimzel::race::camera_address(recomp::get(rdram_, racer_, rp::racer_index));
            // In place of a voice line this cue plays a sound when the racer's camera is active.
            if (recomp::get(rdram_, camera, drimzel::race::race_camera::active) != 0)
                recomp::call(rdram_, ctx_, enqueueSoundEffect, camera_sound, camera_sound_priority);
            mode(4), store_hit();
            sound_and_effect(hit_angle(), 0);
            break;
        }
        case c::launch:
            if (!ghost()) hit_sound(), effect(0, 1, 0);
            // Launch and trip share mode 11, which does not read the stored hit, so neither saves
            // one. The trip leaves out the hit sound and the effect.
            voice(2), mode(11);
            break;
        case c::push_forward:
            voice(2), mode(14);
            // This case stores no hit, so the angle comes straight from the impulse; the racer's
            // hit angle would still be that of an earlier hit.
            sound_and_effect((int16_t)recomp::get(rdram_, hit::impulse_angle), 0);
            break;
        case c::push_back:
            voice(2), mode(14), store_hit();
            break;
        case c::trip:
            voice(2), mode(11);
            break;
        case c::stun:
            mark_attacker(), voice_by_attacker(), mode(40);
            break;
        case c::tumble:
            mark_attacker(), voice_by_attacker(), mode(26);
            break;
        case c::slide:
            mark_attacker(), voice_by_attacker(), mode(27);
            break;
        case c::obstacle:
            voice(4), mode(10);
            break;
        case c::heavy_knockdown:
            // The mode number decides, not the name: this cue starts mode 23, whose function is
            // named for the item steal, and the item-steal cue below starts mode 24, whose
            // function is named for the heavy knockdown.
            mark_attacker(), voice_by_attacker(), mode(23);
            break;
        case c::item_steal:
            voice(2);
            if (!ghost()) effect(0, 3, 0);
            mode(24);
            break;
        case c::ghost_slowdown:
            voice_by_attacker();
            if (!ghost()) effect(0, 3, 0);
            mode(24);
            break;
        case c::terrain_fall:
            mode(6);
            if (recomp::call(rdram_, ctx_, getRaceItemEffectType,
                             (int32_t)recomp::get(rdram_, racer_, rp::surface_type)) != 0)
                recomp::set(rdram_, racer_, rp::mode, 28);
            break;
        case c::terrain_crash:
            mode(9);
            break;
        default:
            break;
        }
    }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    GameAddr racer_;
};

} // namespace

GAME_FUNC(0x80085664, resolveRacePlayerHitReactions) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // The pending cue is shared by the racers, so it is emptied before each one; otherwise one
    // racer's hit would be acted out by the next.
    recomp::set(rdram, hit::pending_cue, hit::cue::none);
    if (recomp::get(rdram, racer, rp::pending_hit_flags) != 0) queue_requests(rdram, ctx, racer);
    // Runs even without a hit request, because the surface alone can set off a reaction.
    queue_terrain(rdram, ctx, racer);
    const int32_t cue = recomp::get(rdram, hit::pending_cue);
    if (cue == hit::cue::none) return;
    // From here on a cue has been accepted. A racer caught in a trick pose loses its trick attack
    // count, and landing recovery is dropped whichever cue it was, the slowdown included.
    if (recomp::get(rdram, racer, rp::state_flags) & state_flag::trick_pose)
        recomp::set(rdram, racer, rp::trick_attack_count, 0);
    recomp::set(rdram, racer, rp::landing_recovery, 0);
    Reaction(rdram, ctx, racer).run(cue);
}

GAME_FUNC(0x8008BBB8, enqueueRacePlayerVoiceSound) {
    auto [racer, event] = recomp::args<GameAddr, int16_t>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::is_ghost) != 0) return;
    // The event and the character index the sound tables, so an event outside the range is dropped
    // without a sound.
    if (event < 0 || event >= hit::voice_event_count) return;
    const uint32_t character = recomp::get(rdram, racer, rp::character_index);
    int16_t sound;
    if (event <= hit::voice_event_loud) {
        const uint32_t r = (uint32_t)recomp::call(rdram, ctx, randomNextMain) & 1u;
        // The loud event borrows the lines of event 2; what sets it apart is the minimum volume
        // passed below.
        const auto& table = hit::voice_pairs[event == hit::voice_event_loud ? 2 : event];
        // Two sounds per character lie side by side and the random bit picks one: character 3 with
        // bit 1 reads entry 7.
        sound = recomp::get(rdram, table[character * 2 + r]);
    } else {
        sound = recomp::get(rdram, hit::voice_singles[event - 4][character]);
    }
    recomp::call(rdram, ctx, enqueuePlayerPositionalSoundEffect, sound, rp::position.address(racer), hit::voice_volume,
                 hit::voice_priority, (int16_t)recomp::get(rdram, racer, rp::racer_index),
                 (int16_t)(event == hit::voice_event_loud ? hit::voice_minimum_volume : 0));
}

GAME_FUNC(0x800860A0, isRacePlayerRespawnSurfaceValid) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // Looks the type up at the racer's present position instead of using the surface type kept in
    // its record.
    const int32_t t =
        recomp::call(rdram, ctx, getRaceCourseSurfaceType, recomp::get(rdram, racer, rp::surface_index),
                     recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::position[2]));
    // The same eight types that queue_terrain answers with a cue, so a racer put back on one of
    // them would be knocked about again. Type 3 is ruled out at once here, without the second
    // reading. A type added there belongs here too.
    const bool hazard = t == 3 || t == 6 || t == 7 || t == 8 || t == 12 || t == 14 || t == 15 || t == 16;
    recomp::ret(ctx, hazard ? 0 : 1);
}
