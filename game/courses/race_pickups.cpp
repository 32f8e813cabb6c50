// The race pickups and their shards. Nothing moves, tests racers or runs
// down while the race is paused; everything is still drawn. Matrices are
// built once a frame, in the first viewport that sees the object.
#include "game/courses/race_pickups.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/random.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

namespace ct = drimzel::callback_tasks;

using namespace drimzel::courses;
using namespace drimzel::gbi;
using drimzel::render::append_dl;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
namespace racers = drimzel::racers;
using pt = drimzel::courses::race_pickup_task;
using sh = drimzel::courses::pickup_shard_task;
using entry = drimzel::courses::race_pickup_entry;
using rp = drimzel::racers::race_player;
using tr = drimzel::fixed::transform;
using task_fields = drimzel::callback_tasks::task;

namespace {

// Read in two ways: initRacePickup compares it with lessons 7 and 8, while give_item takes any
// nonzero value as a lesson with a fixed item.
uint8_t training_lesson(uint8_t* rdram) { return recomp::get(rdram, race::training_course_flag); }

// A sprite of the course object table into an image and a palette word.
void load_sprite(uint8_t* rdram, recomp_context* ctx, int32_t sprite, GameAddr image, GameAddr palette) {
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, slot_base(rdram, ctx, slot::common_b), sprite, image,
                 palette);
}

// An update routine ends with this even while paused, because a draw is queued for one frame at a
// time. The state is changed in the update; the draw routine later reads it and rebuilds matrices.
void queue(uint8_t* rdram, recomp_context* ctx, uint32_t draw, GameAddr task) {
    recomp::call(rdram, ctx, addRenderCallback, pickup_queue, draw, task);
}

// Each racer pushed out of the not-waiting pickup's cylinder at `centre`.
void push_racers(uint8_t* rdram, recomp_context* ctx, GameAddr centre) {
    for (int32_t i = 0; i < (int32_t)racers::racer_count; i++)
        recomp::call(rdram, ctx, pushRacePlayerOutOfCylinder, centre, pickup_push_radius, pickup_push_height, i);
}

// One frame of the sprite hop into y, held at the base height when it
// falls below it; returns whether it landed.
bool hop(uint8_t* rdram, GameAddr task, int32_t& y) {
    // The sprite moves by the old speed before gravity is taken off: a speed of 10 with a gravity
    // of 3 moves it 10, 7, 4, 1, then -2. The new height is only returned, so the caller must
    // store it.
    const int32_t speed = recomp::get(rdram, task, pt::hop_speed);
    y = add32(recomp::get(rdram, task, pt::sprite_position[1]), speed);
    recomp::set(rdram, task, pt::hop_speed, speed - pickup_hop_gravity);
    // The floor is the pickup's base height, without the lift that initRacePickup adds to the
    // sprite. Reaching it exactly is not yet a landing; the sprite has to pass below it.
    const int32_t base = recomp::get(rdram, task, pt::base_position[1]);
    if (y >= base) return false;
    y = base;
    return true;
}

// The racer's item, by its rank and its own random number.
void give_item(uint8_t* rdram, recomp_context* ctx, GameAddr task, GameAddr r) {
    // Drawn before the lesson is looked at, so the racer's own random sequence advances by one for
    // each pickup, even when the lesson fixes the item.
    const uint32_t column = (uint32_t)recomp::call(rdram, ctx, randomNextObject, r) & 15;
    // The tables hold 16 cells for each rank: rank 2 with column 5 reads cell 37. The rank must
    // stay within the rows of the table.
    const uint32_t cell = 16 * recomp::get(rdram, r, rp::rank) + column;
    if (recomp::get(rdram, task, pt::kind) != 0) {
        uint8_t item = recomp::mem_bu(rdram, race_pickup_action_item_table + cell);
        if (training_lesson(rdram) != 0) item = pickup_lesson_item;
        // The order of the conditions matters: the main random number is drawn only when the first
        // three hold, so moving it forward would shift the sequence for its other users. A draw of
        // 0 keeps the item. The lesson item has already been put in place and goes through the
        // same test.
        if (recomp::get(rdram, race::course_id) == 8 && recomp::get(rdram, r, rp::is_computer_controlled) != 0 &&
            item == pickup_course8_swapped_item && recomp::call(rdram, ctx, randomNextMain) != 0)
            item = pickup_course8_item;
        recomp::set(rdram, r, rp::action_kind, item);
        recomp::set(rdram, r, rp::action_item_sparkle_timer, pickup_sparkle_frames);
    } else {
        uint8_t item = recomp::mem_bu(rdram, race_pickup_item_table + cell);
        if (training_lesson(rdram) != 0) item = pickup_lesson_item;
        recomp::set(rdram, r, rp::item_kind, item);
        // The count is set, not added to, so a new item replaces whatever the racer still held in
        // this slot.
        recomp::set(rdram, r, rp::item_count, pickup_item_uses);
        recomp::set(rdram, r, rp::item_sparkle_timer, pickup_sparkle_frames);
    }
}

// Starts the cycle that takes the pickup from idle through collected, bounce and respawn back to
// idle. The hop speed is set here because updateRacePickupCollected uses it on its first run.
void collect(uint8_t* rdram, recomp_context* ctx, GameAddr task, GameAddr r) {
    recomp::set(rdram, task, pt::hop_speed, pickup_first_hop);
    const int32_t score = recomp::get(rdram, r, rp::score);
    // A computer racer may get here with less than the price and then ends at 0: with a price of
    // 10, a score of 7 becomes 0 and a score of 25 becomes 15.
    recomp::set(rdram, r, rp::score, score < pickup_price ? 0 : score - pickup_price);
    give_item(rdram, ctx, task, r);
    ct::set_state(rdram, ctx, task, vram::updateRacePickupCollected);
    // The shards get the base position and yaw of the box, so they start where it stood and turned
    // as it was. Each index picks its own half face and launch velocity.
    for (int32_t k = 0; k < (int32_t)pickup_shard_count; k++)
        recomp::call(rdram, ctx, spawnPickupShardParticle, recomp::get(rdram, task, pt::base_position[0]),
                     recomp::get(rdram, task, pt::base_position[1]), recomp::get(rdram, task, pt::base_position[2]),
                     (int32_t)recomp::get(rdram, task, pt::yaw), k);
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, pickup_collect_sound, pt::base_position.address(task), 127,
                 50);
}

// A copy of `source` with translation `t`, allocated as this frame's matrix.
uint32_t placed_matrix(uint8_t* rdram, recomp_context* ctx, GameAddr source, const int32_t t[3]) {
    // The copy is made on the game's stack so that the source, which may be the shared identity
    // template, keeps its own translation. A result of 0 means no matrix, which the draw routines
    // test for.
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const GameAddr m = frame.addr();
    for (uint32_t k = 0; k < tr::size; k += 4) recomp::store_w(rdram, m + k, recomp::mem_wu(rdram, source + k));
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, m, tr::t[k], t[k]);
    return (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, m);
}

// The floating item: the box's rotation at half size, 48.0 up with a bob
// of 8.0 each way over 32 frames.
uint32_t model_matrix(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    const GameAddr box = pt::box_transform.address(task);
    // 32 steps of 128 make the full circle of 4096, and the mask drops whole turns: frame 5 gives
    // 640, and frame 33 gives 4224, masked to 128, the same as frame 1. The unsigned product may
    // wrap without harm.
    const int32_t frame_angle =
        (int32_t)(((uint32_t)recomp::get(rdram, drimzel::game_tasks::game_frame_counter) * 128) & 0xF80);
    // The peak is 128 * 4096 = 524288, which is 8.0 in 16.16.
    const int32_t bob = 128 * recomp::call(rdram, ctx, fixedSine, frame_angle);
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const GameAddr m = frame.addr();
    for (uint32_t k = 0; k < tr::size; k += 4) recomp::store_w(rdram, m + k, recomp::mem_wu(rdram, box + k));
    // Only the nine rotation elements are halved. The translation stays whole, or the item would
    // move towards the origin of the course instead of shrinking in place.
    for (uint32_t k = 0; k < 9; k++) {
        const auto e = drimzel::fixed::matrix3::elements[k];
        recomp::set(rdram, m, e, (int16_t)recomp::div_s32(recomp::get(rdram, m, e), 2));
    }
    recomp::set(rdram, m, tr::t[1], add32(recomp::get(rdram, m, tr::t[1]), add32(pickup_model_lift, bob)));
    return (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, m);
}

// Bits for prepare_pickup. A matrix that is not asked for keeps its address from an earlier frame,
// so a draw routine must name each one it uses.
enum Matrices : unsigned { sprite_matrix = 1, box_matrix = 2, item_matrix = 4 };

// The first-viewport rule and the camera test; false when nothing is drawn.
bool prepare_pickup(uint8_t* rdram, recomp_context* ctx, GameAddr task, unsigned which) {
    // Marked before the camera test, so that a pickup hidden from the first viewport is still
    // rebuilt for the next one that sees it.
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, pt::matrices_stale, (int16_t)1);
    if (recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, pt::base_position.address(task)) == 0)
        return false;
    // An earlier viewport has already built this frame's matrices. True does not promise that they
    // exist: an allocation may have given 0, so callers check the fields themselves.
    if (recomp::get(rdram, task, pt::matrices_stale) == 0) return true;
    // Cleared before the allocations, so a failed one is not tried again by the later viewports of
    // this frame.
    recomp::set(rdram, task, pt::matrices_stale, (int16_t)0);
    if (which & sprite_matrix) {
        const int32_t t[3] = {recomp::get(rdram, task, pt::sprite_position[0]),
                              recomp::get(rdram, task, pt::sprite_position[1]),
                              recomp::get(rdram, task, pt::sprite_position[2])};
        // Holds a position without any rotation, since the turn towards the camera differs between
        // viewports and is added in append_sprite.
        recomp::set(rdram, task, pt::sprite_matrix, placed_matrix(rdram, ctx, drimzel::fixed::identity_transform, t));
    }
    if (which & box_matrix)
        recomp::set(rdram, task, pt::box_matrix,
                    (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, pt::box_transform.address(task)));
    if (which & item_matrix) recomp::set(rdram, task, pt::model_matrix, model_matrix(rdram, ctx, task));
    return true;
}

void append_sprite_texture(uint8_t* rdram, uint32_t image, uint32_t palette) {
    append_ci4_sprite_load(rdram, image, palette, pickup_sprite_size, pickup_sprite_size);
}

// Triangles 3-2-1 and 3-1-0 of the quad from vertex 4 × face.
Command face(uint32_t f) { return two_triangles({4 * f + 3, 4 * f + 2, 4 * f + 1}, {4 * f + 3, 4 * f + 1, 4 * f}); }

// The set-up list, sprite 30 facing the camera (8 or 4 vertices loaded).
void append_sprite(uint8_t* rdram, GameAddr task, uint32_t vertices) {
    // Opens the drawing state that append_box also relies on, so the sprite has to come first.
    // Whoever calls this must see to the closing list, through append_box or directly.
    append_dl(rdram, call_display_list(pickup_draw_setup));
    append_sprite_texture(rdram, recomp::get(rdram, task, pt::sprite_image),
                          recomp::get(rdram, task, pt::sprite_palette));
    // The matrix must be loaded before the vertices, because the graphics processor transforms
    // vertices as it loads them. Face 0 uses only the first four, however many are loaded.
    append_camera_facing(rdram, recomp::get(rdram, task, pt::sprite_matrix));
    append_dl(rdram, vertex(pickup_sprite_vertices, vertices, 0));
    append_dl(rdram, face(0));
}

// The four faces, the cap, then the closing list.
void append_box(uint8_t* rdram, GameAddr task) {
    append_sprite_texture(rdram, recomp::get(rdram, task, pt::face_image), recomp::get(rdram, task, pt::face_palette));
    append_load_modelview(rdram, recomp::get(rdram, task, pt::box_matrix));
    // All five faces of four vertices are loaded in one go and stay loaded while the texture
    // changes for the cap. Face 1 draws 7-6-5 and 7-5-4; the cap is face 4, on vertices 16 to 19.
    append_dl(rdram, vertex(pickup_box_vertices, 20, 0));
    for (uint32_t f = 0; f < 4; f++) append_dl(rdram, face(f));
    append_sprite_texture(rdram, recomp::get(rdram, task, pt::cap_image), recomp::get(rdram, task, pt::cap_palette));
    append_dl(rdram, face(4));
    append_dl(rdram, call_display_list(pickup_draw_end));
}

} // namespace

GAME_FUNC(0x80067830, renderRacePickupIdle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!prepare_pickup(rdram, ctx, task, sprite_matrix | box_matrix | item_matrix)) return;
    // This one test stands for all three matrices. prepare_pickup allocates the item's matrix
    // last, after those of the sprite and the box, so that order matters here.
    const uint32_t model = recomp::get(rdram, task, pt::model_matrix);
    if (model == 0) return;
    // Drawn before append_sprite, which sets up the state for the sprite and box afresh. Any
    // nonzero kind selects the second model.
    append_model(rdram, ctx, slot::common_raw, slot::common_a, model,
                 pickup_item_models[recomp::get(rdram, task, pt::kind) != 0 ? 1 : 0]);
    append_sprite(rdram, task, 8);
    append_box(rdram, task);
}

GAME_FUNC(0x800681A4, renderRacePickupBase) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!prepare_pickup(rdram, ctx, task, sprite_matrix)) return;
    if (recomp::get(rdram, task, pt::sprite_matrix) == 0) return;
    append_sprite(rdram, task, 8);
    // With no box to follow, the closing list that append_box would have added is added here.
    append_dl(rdram, call_display_list(pickup_draw_end));
}

GAME_FUNC(0x800684E4, renderRacePickupRespawn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!prepare_pickup(rdram, ctx, task, sprite_matrix | box_matrix)) return;
    if (recomp::get(rdram, task, pt::sprite_matrix) == 0 || recomp::get(rdram, task, pt::box_matrix) == 0) return;
    // Four vertices are enough for the single sprite face. The floating item is left out until the
    // box is idle again.
    append_sprite(rdram, task, 4);
    append_box(rdram, task);
}

// The box rises back out of the ground, 1.25 a frame from 20.0 deep.
GAME_FUNC(0x80068BF0, updateRacePickupRespawn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        // Counted down before use, so the last step has t = 0 and puts the box exactly at its base
        // height. With t = 4 it is still 4 * 1.25 = 5.0 below.
        const int16_t t = (int16_t)(recomp::get(rdram, task, pt::respawn_timer) - 1);
        recomp::set(rdram, task, pt::respawn_timer, t);
        const int32_t y = sub32(recomp::get(rdram, task, pt::base_position[1]), pickup_respawn_step * t);
        recomp::set(rdram, task, pt::box_y, y);
        // The sprite rises with the box and regains the lift that the hops left out, ending at the
        // height initRacePickup gave it.
        recomp::set(rdram, task, pt::sprite_position[1], add32(y, pickup_sprite_lift));
        if (t == 0) ct::set_state(rdram, ctx, task, vram::updateRacePickupIdle);
        // Pushing goes on around the final place of the box while it rises, so that racers are
        // kept out of the spot where it will stand.
        push_racers(rdram, ctx, pt::base_position.address(task));
    }
    queue(rdram, ctx, vram::renderRacePickupRespawn, task);
}

// The second, smaller hop.
GAME_FUNC(0x80068CD4, updateRacePickupBounce) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        int32_t y = 0;
        if (hop(rdram, task, y)) {
            // The timer must be set before the respawn state runs, since that state counts down
            // from it at once. The sprite is left at the base height, and the box starts to rise
            // on the next run.
            recomp::set(rdram, task, pt::respawn_timer, pickup_respawn_frames);
            ct::set_state(rdram, ctx, task, vram::updateRacePickupRespawn);
        }
        recomp::set(rdram, task, pt::sprite_position[1], y);
        push_racers(rdram, ctx, pt::base_position.address(task));
    }
    queue(rdram, ctx, vram::renderRacePickupBase, task);
}

// The first hop. The game pushes racers here only while the sprite's height
// is below zero, and then around the sprite: kept as it is.
GAME_FUNC(0x80068DB4, updateRacePickupCollected) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        int32_t y = 0;
        if (hop(rdram, task, y)) {
            // Has to come after hop(), which has just stored a falling speed. Without the new
            // value the bounce would start downwards and land at once.
            recomp::set(rdram, task, pt::hop_speed, pickup_second_hop);
            ct::set_state(rdram, ctx, task, vram::updateRacePickupBounce);
        }
        recomp::set(rdram, task, pt::sprite_position[1], y);
        if (y < 0) push_racers(rdram, ctx, pt::sprite_position.address(task));
    }
    queue(rdram, ctx, vram::renderRacePickupBase, task);
}

// Racers 0 to 3 in turn: the first inside that can pay (or is a computer)
// buys it; racers inside that cannot are pushed out, unless one bought it.
GAME_FUNC(0x80068EA0, updateRacePickupIdle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        bool blocked = false, collected = false;
        // The loop ends at the first buyer, so one pickup serves one racer, and the lower index
        // wins when two are inside in the same frame.
        for (int32_t i = 0; i < (int32_t)racers::racer_count && !collected; i++) {
            if (recomp::call(rdram, ctx, isRacePlayerInsideCylinder, pt::base_position.address(task), pickup_radius,
                             pickup_height, i) == 0)
                continue;
            const GameAddr r = racers::racer_address((uint32_t)i);
            if (recomp::get(rdram, r, rp::score) >= pickup_price ||
                recomp::get(rdram, r, rp::is_computer_controlled) != 0) {
                // The idle draw below is still queued after a purchase, so the whole box shows for
                // this frame and the collected draw starts with the next update.
                collect(rdram, ctx, task, r);
                collected = true;
            } else {
                blocked = true;
            }
        }
        // Decided after the loop because a later racer may still buy. If racer 0 cannot pay but
        // racer 2 can, the box breaks and racer 0 is not pushed.
        if (!collected && blocked)
            recomp::call(rdram, ctx, pushRacePlayersOutOfCylinderAndApplyItemHit, pt::base_position.address(task),
                         pickup_radius, pickup_height, pickup_blocked_hit_bits);
    }
    queue(rdram, ctx, vram::renderRacePickupIdle, task);
}

// Runs once; queues no draw. Training lesson 7 makes every box an action
// item box, lesson 8 an item box.
GAME_FUNC(0x800691C8, initRacePickup) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr e = race_pickup_entries + entry::size * recomp::get(rdram, task, task_fields::user_id);
    int16_t kind = recomp::get(rdram, e, entry::kind);
    // Settled before the kind is stored and the face sprite chosen, so the look of the box, the
    // floating model and the item given all agree.
    if (training_lesson(rdram) == 7) kind = 1;
    if (training_lesson(rdram) == 8) kind = 0;
    const int16_t yaw = recomp::get(rdram, e, entry::yaw);
    recomp::set(rdram, task, pt::yaw, yaw);
    recomp::set(rdram, task, pt::kind, kind);
    const GameAddr box = pt::box_transform.address(task);
    // The box's rotation is built once and kept in the task; later states change only its height.
    recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(box), (int32_t)yaw);
    for (uint32_t k = 0; k < 3; k++) {
        const int32_t v = recomp::get(rdram, e, entry::position[k]);
        recomp::set(rdram, task, pt::base_position[k], v);
        // Only the sprite's height gets the lift. The base position stays untouched as the
        // reference for hops, respawn and collision.
        recomp::set(rdram, task, pt::sprite_position[k], k == 1 ? add32(v, pickup_sprite_lift) : v);
        recomp::set(rdram, box, tr::t[k], v);
    }
    load_sprite(rdram, ctx, pickup_sprite, pt::sprite_image.address(task), pt::sprite_palette.address(task));
    load_sprite(rdram, ctx, kind != 0 ? pickup_action_face_sprite : pickup_face_sprite, pt::face_image.address(task),
                pt::face_palette.address(task));
    load_sprite(rdram, ctx, pickup_cap_sprite, pt::cap_image.address(task), pt::cap_palette.address(task));
    ct::set_state(rdram, ctx, task, vram::updateRacePickupIdle);
}

// Half a face of the box, drawn from both sides: vertices 0, 2, 1 of face
// index / 2 for an even index, 0, 3, 2 for an odd one.
GAME_FUNC(0x8006935C, renderPickupShardParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, sh::matrix_stale, (uint8_t)1);
    if (recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, sh::position.address(task)) == 0) return;
    if (recomp::get(rdram, task, sh::matrix_stale) != 0) {
        recomp::set(rdram, task, sh::matrix_stale, (uint8_t)0);
        recomp::StackFrame frame(rdram, ctx, tr::size);
        const GameAddr m = frame.addr();
        recomp::call(rdram, ctx, makeFixedRotationXYZ, tr::m.address(m),
                     (int32_t)recomp::get(rdram, task, sh::angles[0]), (int32_t)recomp::get(rdram, task, sh::angles[1]),
                     (int32_t)recomp::get(rdram, task, sh::angles[2]));
        // The rotation call fills the 3x3 part only, so the translation is written separately
        // before the matrix is allocated.
        for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, m, tr::t[k], recomp::get(rdram, task, sh::position[k]));
        recomp::set(rdram, task, sh::matrix, (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, m));
    }
    const uint32_t matrix = recomp::get(rdram, task, sh::matrix);
    if (matrix == 0) return;
    const uint32_t index = recomp::get(rdram, task, task_fields::user_id);
    append_dl(rdram, call_display_list(pickup_draw_setup));
    append_sprite_texture(rdram, recomp::get(rdram, task, sh::image), recomp::get(rdram, task, sh::palette));
    append_load_modelview(rdram, matrix);
    // A face is four vertices of 16 bytes, 64 in all. Index 5 reads face 2 at offset 128 and,
    // being odd, draws the half with vertices 0, 3 and 2.
    append_dl(rdram, vertex(pickup_box_vertices + 64 * (index >> 1), 4, 0));
    if ((index & 1) == 0) {
        // The same triangle is added twice with opposite winding, so one of the two faces the
        // camera however the shard has turned. The even and odd halves share the edge from 0 to 2
        // and together make up the face.
        append_dl(rdram, triangle({0, 2, 1}));
        append_dl(rdram, triangle({0, 1, 2}));
    } else {
        append_dl(rdram, triangle({0, 3, 2}));
        append_dl(rdram, triangle({0, 2, 3}));
    }
    append_dl(rdram, call_display_list(pickup_draw_end));
}

// Ten unpaused frames of flight under gravity, spinning.
GAME_FUNC(0x80069678, updatePickupShardParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool paused = race::paused(rdram);
    // Counted down before the test: a life of 3 gives two frames of flight, and the third run
    // removes the shard. A paused frame leaves the life alone, so the shard hangs where it is.
    if (!paused) recomp::set(rdram, task, sh::life, (int16_t)(recomp::get(rdram, task, sh::life) - 1));
    if (recomp::get(rdram, task, sh::life) == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        // The return keeps a draw from being queued for a task that has just been removed.
        return;
    }
    if (!paused) {
        // The position moves by the velocity before gravity is applied, so the first step uses the
        // full launch speed. The angles may wrap at 16 bits, since 65536 is a whole number of
        // turns.
        for (uint32_t k = 0; k < 3; k++) {
            recomp::set(rdram, task, sh::position[k],
                        add32(recomp::get(rdram, task, sh::position[k]), recomp::get(rdram, task, sh::velocity[k])));
            recomp::set(rdram, task, sh::angles[k],
                        (int16_t)(recomp::get(rdram, task, sh::angles[k]) + recomp::get(rdram, task, sh::spin[k])));
        }
        recomp::set(rdram, task, sh::velocity[1], recomp::get(rdram, task, sh::velocity[1]) - pickup_shard_gravity);
    }
    queue(rdram, ctx, vram::renderPickupShardParticle, task);
}

// The spins from three random numbers (X, Y, Z), the launch velocity of
// the shard's index turned by the yaw, sprite 34.
GAME_FUNC(0x80069754, initPickupShardParticle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, sh::life, pickup_shard_life);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, task, sh::spin[k], (int16_t)(recomp::call(rdram, ctx, randomNextMain) - 128));
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const GameAddr m = frame.addr();
    // At this point the Y angle is still the yaw of the box, stored by the spawn. It has to be
    // read here, before the update starts to spin it.
    recomp::call(rdram, ctx, makeFixedRotationY, m, (int32_t)recomp::get(rdram, task, sh::angles[1]));
    const uint32_t index = recomp::get(rdram, task, task_fields::user_id);
    // Each table row is three 32-bit words, so index 3 starts at byte 36. Turning the row by the
    // yaw makes the burst follow the way the box faced.
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, pickup_shard_velocity_table + 12 * index,
                 sh::velocity.address(task));
    // Every shard uses the cap's sprite, including those whose vertices come from a side face.
    load_sprite(rdram, ctx, pickup_cap_sprite, sh::image.address(task), sh::palette.address(task));
    ct::set_state(rdram, ctx, task, vram::updatePickupShardParticle);
}

// The X and Z angles are left as the task node held them: the creation
// keeps the data area.
GAME_FUNC(0x80069808, spawnPickupShardParticle) {
    auto [x, y, z, yaw, index] = recomp::args<int32_t, int32_t, int32_t, int16_t, int16_t>(rdram, ctx);
    const GameAddr task =
        (GameAddr)recomp::call(rdram, ctx, createCallbackTaskPreservingArgs, vram::initPickupShardParticle, 5, 59);
    // When no task is to be had the shard is just left out; collect() does not look at the result
    // and goes on with the next index.
    if (task == 0) return;
    // The index serves twice: initPickupShardParticle picks the launch velocity by it, and
    // renderPickupShardParticle the half face.
    recomp::set(rdram, task, task_fields::user_id, (uint16_t)index);
    recomp::set(rdram, task, sh::position[0], x);
    recomp::set(rdram, task, sh::position[1], y);
    recomp::set(rdram, task, sh::position[2], z);
    recomp::set(rdram, task, sh::angles[1], yaw);
}
