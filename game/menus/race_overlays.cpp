// The falling snowflake, the course record banner and the race name plate:
// self-running widgets that read no controller and remove themselves.
#include "game/menus/race_overlays.hpp"

#include "game/engine/asset_sprites.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/random.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus::race_overlays;
namespace ov = drimzel::menus::race_overlays::vram;
namespace menus = drimzel::menus;
using drimzel::menus::queue_draw;
namespace ct = drimzel::callback_tasks;
namespace render = drimzel::render;

namespace {

// Gives 0 to 255. Each call moves the shared generator on by one, so adding, dropping or
// reordering calls changes every later draw from it.
int32_t random_byte(uint8_t* rdram, recomp_context* ctx) { return recomp::call(rdram, ctx, randomNextMain) & 0xFF; }

// Whether the viewport being drawn is the task's own.
bool own_viewport(uint8_t* rdram, GameAddr task) {
    // The user id of a flake or a name plate is a viewport number. Their draws return early in the
    // other viewports.
    return recomp::get(rdram, render::viewport_draw_state::viewport_index) ==
           recomp::get(rdram, task, ct::task::user_id);
}

// The flake's fall: it leaves at the bottom, or its draw is queued.
void fall_or_leave(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    // The update states call this last, after moving the flake, so the test sees the new height. A
    // removed flake must not be queued, hence the return. Only the height is tested: a flake that
    // drifts off sideways lives on until it has fallen.
    if (recomp::get(rdram, task, snowflake::y) > snowflake::gone_below) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, menus::queue::popups, ov::drawFallingMenuSnowflake, task);
}

void next_frame(uint8_t* rdram, GameAddr task) {
    // Cycles through 0, 1, 2, 3 and back to 0. The draw adds 2, so the images used are 2 to 5.
    recomp::set(rdram, task, snowflake::frame, (int16_t)((recomp::get(rdram, task, snowflake::frame) + 1) & 3));
}

// Scale and fall speed: the big flake falls faster.
void size_and_fall(uint8_t* rdram, recomp_context* ctx, GameAddr task, bool drifting) {
    // Takes two draws, first the size and then a variation of 0 to 7.
    const bool big = (random_byte(rdram, ctx) & 1) != 0;
    const int32_t r = random_byte(rdram, ctx) & 7;
    recomp::set(rdram, task, snowflake::scale, (int16_t)(big ? 32 : 27));
    // Speeds are sixteenths of a pixel per frame. A drifting flake gets 60 to 67 when big and 34
    // to 41 when small; a swaying one gets 64 to 71 or 32 to 39, where the or acts as a sum
    // because the bits do not overlap. A speed of 64 is 4 pixels a frame.
    const int32_t fall = drifting ? r + (big ? 60 : 34) : r | (big ? 64 : 32);
    recomp::set(rdram, task, snowflake::fall_speed, (int16_t)fall);
}

} // namespace

// ---- The falling snowflake ----

// Every value is a draw of the main random number, in this order (the same
// generator drives the race): the kind, x, then the kind's own values.
GAME_FUNC(0x8005393C, initFallingMenuSnowflake) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    // The low bit picks the kind once and for good, since the two update states never switch to
    // each other. Creating a drifting flake takes ten draws in all, a swaying one seven.
    const bool drifting = (random_byte(rdram, ctx) & 1) != 0;
    // Positions are kept in sixteenths of a pixel around the centre. A byte of 200 gives 72 * 16 =
    // 1152, which is drawn at x = 72; the whole range is -128 to 127 pixels.
    recomp::set(rdram, task, snowflake::x, (int16_t)((random_byte(rdram, ctx) - 128) * 16));
    recomp::set(rdram, task, snowflake::y, snowflake::start_y);
    recomp::set(rdram, task, snowflake::frame, 0);
    if (drifting) {
        random_byte(rdram, ctx); // two draws the drifting flake makes no use of
        random_byte(rdram, ctx);
        size_and_fall(rdram, ctx, task, true);
        recomp::set(rdram, task, snowflake::palette, (int16_t)(random_byte(rdram, ctx) % 5));
        // Gives -1 or 0. The drift state takes 0 as a push to the positive side, so both values
        // are real directions.
        recomp::set(rdram, task, snowflake::direction, (int16_t)((random_byte(rdram, ctx) & 1) - 1));
        recomp::set(rdram, task, snowflake::drift_speed, (int16_t)((random_byte(rdram, ctx) & 1) * 8));
        recomp::set(rdram, task, snowflake::push_frames, (int16_t)(random_byte(rdram, ctx) & 15));
        ct::set_state(rdram, ctx, task, ov::updateFallingMenuSnowflakeDrift);
    } else {
        recomp::set(rdram, task, snowflake::sway_offset, (int16_t)(random_byte(rdram, ctx) & 15));
        // For a swaying flake the direction field holds a phase from 0 to 4080 in steps of 16, not
        // a sign. The two update states read this field differently, so each kind must go to its
        // own state.
        recomp::set(rdram, task, snowflake::direction, (int16_t)(random_byte(rdram, ctx) * 16));
        size_and_fall(rdram, ctx, task, false);
        recomp::set(rdram, task, snowflake::palette, (int16_t)(random_byte(rdram, ctx) % 5));
        ct::set_state(rdram, ctx, task, ov::updateFallingMenuSnowflakeSway);
    }
}

// A push sideways with growing speed, easing back to a stop, then a push
// the other way for 16 to 47 frames.
GAME_FUNC(0x800536F4, updateFallingMenuSnowflakeDrift) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    next_frame(rdram, task);
    const int16_t direction = recomp::get(rdram, task, snowflake::direction);
    const int16_t sign = direction < 0 ? -1 : 1; // the way the push goes
    int16_t speed = recomp::get(rdram, task, snowflake::drift_speed);
    const int16_t push = recomp::get(rdram, task, snowflake::push_frames);
    if (push > 0) {
        // The push changes the speed and not the place, so the flake gathers pace while the push
        // lasts. The else branch takes the same step away again.
        speed = (int16_t)(speed + sign * snowflake::push_step);
        recomp::set(rdram, task, snowflake::push_frames, (int16_t)(push - 1));
    } else {
        speed = (int16_t)(speed - sign * snowflake::push_step);
        // From rest, braking takes as many frames as the push: 20 frames of push are undone by 20
        // frames of braking, which end at exactly 0. Only then does the flake turn round, with a
        // fresh random length.
        if (speed == 0) {
            recomp::set(rdram, task, snowflake::push_frames, (int16_t)((random_byte(rdram, ctx) & 31) + 16));
            // The sign is negated and not the stored direction, because a starting direction of 0
            // would stay 0 and the flake would never turn.
            recomp::set(rdram, task, snowflake::direction, (int16_t)-sign);
        }
    }
    recomp::set(rdram, task, snowflake::drift_speed, speed);
    recomp::set(rdram, task, snowflake::y,
                (int16_t)(recomp::get(rdram, task, snowflake::y) + recomp::get(rdram, task, snowflake::fall_speed)));
    recomp::set(rdram, task, snowflake::x, (int16_t)(recomp::get(rdram, task, snowflake::x) + speed));
    fall_or_leave(rdram, ctx, task);
}

GAME_FUNC(0x80053858, updateFallingMenuSnowflakeSway) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    next_frame(rdram, task);
    recomp::set(rdram, task, snowflake::y,
                (int16_t)(recomp::get(rdram, task, snowflake::y) + recomp::get(rdram, task, snowflake::fall_speed)));
    // The mask wraps the phase at a full turn of 4096, so it stays within 0 to 4095 and fits the
    // 16-bit field.
    const int32_t phase = (recomp::get(rdram, task, snowflake::direction) + snowflake::sway_step) & 4095;
    recomp::set(rdram, task, snowflake::direction, (int16_t)phase);
    const int32_t sine = recomp::call(rdram, ctx, fixedSine, phase);
    // This is the greatest sideways speed, not the width of the sway: the product is added to x
    // every frame. At phase 1024 the sine is 4096 and x moves by the whole amount, at phase 0 it
    // does not move.
    const int32_t amplitude = recomp::get(rdram, task, snowflake::sway_offset) + snowflake::sway_base;
    recomp::set(rdram, task, snowflake::x,
                (int16_t)(recomp::get(rdram, task, snowflake::x) + recomp::div_s32(sine * amplitude, 4096)));
    // At these two phases the sine is 0, so a new amplitude can be taken without a jump in speed.
    // The phase has to land on them exactly for a new value to be drawn.
    if (phase == 0 || phase == 2048)
        recomp::set(rdram, task, snowflake::sway_offset, (int16_t)(random_byte(rdram, ctx) & 15));
    fall_or_leave(rdram, ctx, task);
}

GAME_FUNC(0x80053660, drawFallingMenuSnowflake) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    if (!own_viewport(rdram, task)) return;
    const GameAddr table = menus::asset_slot_base(rdram, ctx, snowflake_slot);
    if (table == 0) return;
    const int32_t scale = recomp::get(rdram, task, snowflake::scale);
    // The shift by 4 turns sixteenths into pixels. Images and palettes both start at 2 in their
    // numbering here, so palettes 0 to 4 become 2 to 6.
    recomp::call(rdram, ctx, drawMenuSprite, recomp::get(rdram, task, snowflake::x) >> 4,
                 recomp::get(rdram, task, snowflake::y) >> 4, table, recomp::get(rdram, task, snowflake::frame) + 2,
                 scale, scale, 0, recomp::get(rdram, task, snowflake::palette) + 2);
}

// ---- The course record banner ----

GAME_FUNC(0x80054968, initCourseRecordBannerFadeOut) {
    // The alpha is set to full here and the update leaves it alone until the hold has run out.
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    recomp::set(rdram, task, banner::hold, banner::hold_frames);
    recomp::set(rdram, task, banner::alpha, 255);
    ct::set_state(rdram, ctx, task, ov::updateCourseRecordBannerFadeOut);
}

// 62 frames at full strength, then 223 down to 31.
GAME_FUNC(0x800548F4, updateCourseRecordBannerFadeOut) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    const int16_t hold = recomp::get(rdram, task, banner::hold);
    if (hold != 0) {
        recomp::set(rdram, task, banner::hold, (int16_t)(hold - 1));
    } else {
        const int16_t alpha = (int16_t)(recomp::get(rdram, task, banner::alpha) - banner::fade_step);
        recomp::set(rdram, task, banner::alpha, alpha);
        // The fade ends below zero: after 31 comes -1. The draw masks the alpha to 8 bits, so -1
        // would show as 255 for a frame; removing the task before the draw is queued prevents that
        // flash.
        if (alpha <= 0) {
            recomp::call(rdram, ctx, removeCallbackTask, task);
            return;
        }
    }
    queue_draw(rdram, ctx, menus::queue::menu_layer, ov::drawCourseRecordBanner, task);
}

// Drawn once a frame over all viewports, around the screen centre: the
// card's two halves, then the course's two sprites, white at the alpha.
GAME_FUNC(0x8005475C, drawCourseRecordBanner) {
    using namespace drimzel::gbi;
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    // The card and the course name come from separate asset slots and are checked one by one, so
    // either can be drawn while the other is not loaded.
    const GameAddr card = menus::asset_slot_base(rdram, ctx, banner_card_slot);
    const GameAddr course = menus::asset_slot_base(rdram, ctx, banner_course_slot);
    render::append_dl(rdram, pipe_sync());
    render::append_dl(rdram, set_combine(0x119623, 0xFF2FFFFF));
    render::append_dl(rdram, set_other_mode_l(other_mode_l::render_mode, 0x00504240u >> 3));
    render::append_dl(rdram, set_prim_color(0xFFFFFF00u | ((uint32_t)recomp::get(rdram, task, banner::alpha) & 0xFF)));
    if (card != 0) {
        recomp::call(rdram, ctx, drawAssetTableSprite, -84, -16, card, 93);
        recomp::call(rdram, ctx, drawAssetTableSprite, 4, -16, card, 94);
    }
    if (course != 0) {
        const int32_t id = recomp::get(rdram, drimzel::race::course_id);
        // The table has one 2-byte sprite number for each course, so course 3 reads at offset 6.
        // It names the left half, and the right half is the next sprite.
        const uint32_t s = recomp::mem_hu(rdram, banner_course_sprites + 2 * (uint32_t)id);
        recomp::call(rdram, ctx, drawAssetTableSprite, -76, -12, course, s);
        recomp::call(rdram, ctx, drawAssetTableSprite, 4, -12, course, s + 1);
    }
    // Appended even when neither slot is loaded, because the combiner and render mode were changed
    // above and later sprites expect the usual mode.
    render::append_dl(rdram, call_display_list(drimzel::frame::sprite_mode_display_list));
}

// ---- The race name plate ----

GAME_FUNC(0x80054B2C, waitForRaceSetupNamePlate) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    // The user id names the viewport this plate belongs to. One for a disabled viewport removes
    // itself at once; otherwise the slide starts on the next run, and nothing is drawn in this
    // one.
    const uint32_t viewport = recomp::get(rdram, task, ct::task::user_id);
    if (recomp::get(rdram, drimzel::race::viewport_address(viewport), drimzel::race::game_viewport::enabled) == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    recomp::set(rdram, task, name_plate::x, name_plate::start_x);
    recomp::set(rdram, task, name_plate::speed, name_plate::start_speed);
    ct::set_state(rdram, ctx, task, ov::updateRaceSetupNamePlateSlideIn);
}

// 56, 52, ..., 4 a frame: x stops at exactly 0 after 14 frames.
GAME_FUNC(0x80054AC0, updateRaceSetupNamePlateSlideIn) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    const int32_t speed = recomp::get(rdram, task, name_plate::speed);
    recomp::set(rdram, task, name_plate::x, recomp::get(rdram, task, name_plate::x) + speed);
    // The start place and the speeds belong together: 56 + 52 + ... + 4 is 420, so the plate has
    // to start at -420 to stop at 0. Changing the step or the start speed means changing start_x
    // as well.
    if (speed - name_plate::step == 0) {
        // The slide-out takes its first speed from this field, so it must be left at 0 for the
        // plate to start gently.
        recomp::set(rdram, task, name_plate::speed, 0);
        recomp::set(rdram, task, name_plate::hold, name_plate::hold_frames);
        ct::set_state(rdram, ctx, task, ov::holdRaceSetupNamePlate);
    } else {
        recomp::set(rdram, task, name_plate::speed, speed - name_plate::step);
    }
    queue_draw(rdram, ctx, menus::queue::popups, ov::drawRaceSetupNamePlate, task);
}

GAME_FUNC(0x80054A64, holdRaceSetupNamePlate) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    // The count is unsigned and lowered before the test, so hold_frames has to be at least 1; a 0
    // would wrap to 65535. The frame that reaches 0 still draws the plate, and the slide-out
    // begins on the next run.
    const uint16_t hold = (uint16_t)(recomp::get(rdram, task, name_plate::hold) - 1);
    recomp::set(rdram, task, name_plate::hold, hold);
    if (hold == 0) ct::set_state(rdram, ctx, task, ov::updateRaceSetupNamePlateSlideOut);
    queue_draw(rdram, ctx, menus::queue::popups, ov::drawRaceSetupNamePlate, task);
}

// 0, 4, ..., 52 a frame; removed undrawn when the speed reaches 56.
GAME_FUNC(0x80054A04, updateRaceSetupNamePlateSlideOut) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    const int32_t speed = recomp::get(rdram, task, name_plate::speed);
    // The plate moves before the end test. The last drawn frame has speed 48 and x = 312, which
    // puts the plate at 156 - 56 = 100; the next one, with speed 52, removes it.
    recomp::set(rdram, task, name_plate::x, recomp::get(rdram, task, name_plate::x) + speed);
    recomp::set(rdram, task, name_plate::speed, speed + name_plate::step);
    if (speed + name_plate::step == name_plate::start_speed) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, menus::queue::popups, ov::drawRaceSetupNamePlate, task);
}

GAME_FUNC(0x8005499C, drawRaceSetupNamePlate) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    if (!own_viewport(rdram, task)) return;
    const GameAddr table = menus::asset_slot_base(rdram, ctx, name_plate_slot);
    if (table == 0) return;
    // x counts half pixels, so the slide-in's 420 units are 210 pixels on screen. At rest x is 0
    // and the plate's sprite is placed at -56.
    recomp::call(rdram, ctx, drawAssetTableSprite, (recomp::get(rdram, task, name_plate::x) >> 1) - 56, -8, table,
                 name_plate_sprite);
}
