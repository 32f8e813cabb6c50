// The ending's picture layers. They never move on screen: their states only
// scroll a tilemap sprite, in step with the credits phase.
#include "game/endings/transition_layers.hpp"

#include "game/engine/callback_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/menu_tilemap_actor.hpp"

namespace ct = drimzel::callback_tasks;

using namespace drimzel::endings;
using drimzel::endings::actor::node_arg;
using recomp::GameAddr;
using tl = drimzel::endings::transition_layer;
using ts = drimzel::tilemap_sprite;

namespace {

GameAddr record(GameAddr node) { return tl::sprite.address(node); }

int16_t scroll_x(uint8_t* rdram, GameAddr node) { return recomp::get(rdram, record(node), ts::scroll_x); }
// The value comes in as 32 bits and is stored as 16, so callers can let a sum run below 0 or past
// 320 and correct it before or after storing.
void set_scroll_x(uint8_t* rdram, GameAddr node, int32_t x) {
    recomp::set(rdram, record(node), ts::scroll_x, (int16_t)x);
}
int16_t scroll_y(uint8_t* rdram, GameAddr node) { return recomp::get(rdram, record(node), ts::scroll_y); }
void set_scroll_y(uint8_t* rdram, GameAddr node, int32_t y) {
    recomp::set(rdram, record(node), ts::scroll_y, (int16_t)y);
}
// Publishes the snowboard's scroll in the shared iconScrollCopy. It copies whatever is stored at
// that moment, so its place before or after a wrap decides which value is seen there. The
// snowflake and logo states don't call it.
void copy_scroll_x(uint8_t* rdram, GameAddr node) { recomp::set(rdram, iconScrollCopy, scroll_x(rdram, node)); }

// Mended: with the picture's slot empty (reported once) the record describes
// no map (initMenuTilemapSprite of 0) and the layer is not drawn; the game
// read the picture's header at game address 0. The layer's states still run.
void set_up(uint8_t* rdram, recomp_context* ctx, GameAddr node, int32_t slot) {
    GameAddr picture = actor::slot_base(rdram, ctx, slot);
    recomp::call(rdram, ctx, initMenuTilemapSprite, record(node), picture);
}

// Only the node is handed over, so the draw reads scroll and wrap size from it when it runs. Each
// update state below queues its layer on every run, including the run that switches state; the
// init functions queue nothing.
void queue(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t queue_head, uint32_t draw) {
    recomp::call(rdram, ctx, addRenderCallback, queue_head, draw, node);
}
void queue_snowboard(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    queue(rdram, ctx, node, icon_queue, vram::drawEndingCreditsTransitionSnowboardIcon);
}
void queue_snowflake(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    queue(rdram, ctx, node, icon_queue, vram::drawEndingCreditsTransitionSnowflakeIcon);
}
void queue_logo(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    queue(rdram, ctx, node, menu_queue, vram::drawEndingCreditsTransitionLogoWipe);
}

// Shared by the three draw callbacks, which differ only in the flag. The wrap size comes from the
// node and not from the map, because the snowboard states change it between 20 and 40 as they go.
void draw_layer(uint8_t* rdram, recomp_context* ctx, uint8_t flag) {
    GameAddr node = node_arg(rdram, ctx);
    if (recomp::get(rdram, record(node), ts::tile_table) == 0) return; // no picture
    recomp::call(rdram, ctx, drawMenuTilemapSprite, record(node), flag, recomp::get(rdram, node, tl::wrap_width),
                 recomp::get(rdram, node, tl::wrap_height));
}

bool phase(uint8_t* rdram, uint16_t p) { return actor::phase_is(rdram, p); }

// Rows 7 and 8: backwards at iconSpinStep, an overshoot below 0 reflected to 320 plus it.
void spin_back_reflecting(uint8_t* rdram, GameAddr node) {
    int32_t x = scroll_x(rdram, node);
    // A scroll of 0 or less stays put, so the state before must hand over a positive one. Once
    // running, the reflection below keeps it positive.
    if (x <= 0) return;
    x -= recomp::get(rdram, iconSpinStep);
    set_scroll_x(rdram, node, x);
    // The copy is taken before the reflection, so it shows the raw end value. With a step of 8, a
    // scroll of 8 gives a copy of 0 and a stored 320; a scroll of 4 gives a copy of -4 and a
    // stored 324.
    copy_scroll_x(rdram, node);
    if (x <= 0) set_scroll_x(rdram, node, 320 - x);
}

} // namespace

// The snowboard icon.
GAME_FUNC_ALTERED(0x8003D3C0, drawEndingCreditsTransitionSnowboardIcon) { draw_layer(rdram, ctx, 1); }
// The snowboard's last state: it has no exit and keeps drawing the scroll where FinalSpin stopped.
// The states stand here in reverse, the first to run, WaitStart, just above the init function.
GAME_FUNC(0x8003D3F4, updateEndingCreditsTransitionSnowboardIconIdle) {
    queue_snowboard(rdram, ctx, node_arg(rdram, ctx));
}
GAME_FUNC(0x8003D424, updateEndingCreditsTransitionSnowboardIconFinalSpin) {
    GameAddr node = node_arg(rdram, ctx);
    spin_back_reflecting(rdram, node);
    queue_snowboard(rdram, ctx, node);
    if (phase(rdram, 0x3A)) ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconIdle);
}
GAME_FUNC(0x8003D4C0, updateEndingCreditsTransitionSnowboardIconSecondSpin) {
    GameAddr node = node_arg(rdram, ctx);
    spin_back_reflecting(rdram, node);
    queue_snowboard(rdram, ctx, node);
    // Scroll x and iconSpinStep carry over, so the final spin goes on from the same position; only
    // the wrap width and the row of the picture change.
    if (phase(rdram, 0x39)) {
        recomp::set(rdram, node, tl::wrap_width, 40);
        set_scroll_y(rdram, node, 16);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconFinalSpin);
    }
}
GAME_FUNC(0x8003D580, updateEndingCreditsTransitionSnowboardIconWaitSecondSpin) {
    GameAddr node = node_arg(rdram, ctx);
    queue_snowboard(rdram, ctx, node);
    if (phase(rdram, 0x33)) {
        // Replaces the 20 that the forward spins used. SecondSpin and FinalSpin both read this
        // step through spin_back_reflecting.
        recomp::set(rdram, iconSpinStep, 8);
        // spin_back_reflecting does nothing at 0, so a scroll left there would hold the icon still
        // through both later spins.
        if (scroll_x(rdram, node) == 0) set_scroll_x(rdram, node, 320);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconSecondSpin);
    }
}
// Loops backwards from 320 to 0 in 40 runs of 8. Both the entry value and the restart are
// multiples of 8, so the test for exactly 0 can't be stepped over.
GAME_FUNC(0x8003D5F8, updateEndingCreditsTransitionSnowboardIconSlowSpin) {
    GameAddr node = node_arg(rdram, ctx);
    if (scroll_x(rdram, node) > 0) {
        set_scroll_x(rdram, node, scroll_x(rdram, node) - 8);
        copy_scroll_x(rdram, node);
        // Comes after the copy, so iconScrollCopy reads 0 on this run while the layer is already
        // back at 320.
        if (scroll_x(rdram, node) == 0) set_scroll_x(rdram, node, 320);
    }
    queue_snowboard(rdram, ctx, node);
    if (phase(rdram, 0x2A))
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconWaitSecondSpin);
}
// Winds the scroll back down in steps of 8, whatever iconSpinStep holds. From the full 320 of
// ExpandSpin this takes 40 runs, and the last of them also switches state.
GAME_FUNC(0x8003D68C, updateEndingCreditsTransitionSnowboardIconResetSpin) {
    GameAddr node = node_arg(rdram, ctx);
    if (scroll_x(rdram, node) > 0) {
        set_scroll_x(rdram, node, scroll_x(rdram, node) - 8);
        copy_scroll_x(rdram, node);
    }
    queue_snowboard(rdram, ctx, node);
    // Only an exact 0 leaves: a stop of the row before that is no multiple of
    // 8 leaves the icon here, just below 0, for the rest of the ending.
    if (scroll_x(rdram, node) == 0) {
        recomp::set(rdram, node, tl::wrap_width, 20);
        set_scroll_x(rdram, node, 320);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconSlowSpin);
    }
}
// Goes once from 0 to 320 and then holds there until the phase moves on. With the step of 20 set
// in WaitStart, that is 16 runs.
GAME_FUNC(0x8003D720, updateEndingCreditsTransitionSnowboardIconExpandSpin) {
    GameAddr node = node_arg(rdram, ctx);
    if (scroll_x(rdram, node) < 320) {
        set_scroll_x(rdram, node, scroll_x(rdram, node) + recomp::get(rdram, iconSpinStep));
        copy_scroll_x(rdram, node);
    }
    queue_snowboard(rdram, ctx, node);
    if (phase(rdram, 0x20)) ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconResetSpin);
}
GAME_FUNC(0x8003D7C0, updateEndingCreditsTransitionSnowboardIconFastSpin) {
    GameAddr node = node_arg(rdram, ctx);
    int32_t x = scroll_x(rdram, node) + recomp::get(rdram, iconSpinStep);
    // Subtracting 320 keeps any excess, so the speed stays even over the seam: 300 plus 20 becomes
    // 0. Here the copy is taken after the wrap, unlike in the backward spins.
    if (x >= 320) x -= 320;
    set_scroll_x(rdram, node, x);
    copy_scroll_x(rdram, node);
    queue_snowboard(rdram, ctx, node);
    if (phase(rdram, 0x13)) {
        recomp::set(rdram, node, tl::wrap_width, 40);
        // ExpandSpin counts up from 0 and stops at 320, so it needs a fresh start, wherever the
        // fast spin was in its loop.
        set_scroll_x(rdram, node, 0);
        copy_scroll_x(rdram, node);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconExpandSpin);
    }
}
GAME_FUNC(0x8003D88C, updateEndingCreditsTransitionSnowboardIconWaitStart) {
    GameAddr node = node_arg(rdram, ctx);
    queue_snowboard(rdram, ctx, node);
    if (phase(rdram, 0x10)) {
        recomp::set(rdram, node, tl::wrap_width, 20);
        set_scroll_x(rdram, node, 0);
        set_scroll_y(rdram, node, 256);
        // This step serves both FastSpin and ExpandSpin, and stays in force until WaitSecondSpin
        // changes it.
        recomp::set(rdram, iconSpinStep, 20);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconFastSpin);
    }
}
GAME_FUNC(0x8003D908, initEndingCreditsTransitionSnowboardIcon) {
    GameAddr node = node_arg(rdram, ctx);
    // Must come first: the wrap size below is read from the record that this call sets up.
    set_up(rdram, ctx, node, icon_picture_slot);
    set_scroll_y(rdram, node, 16);
    recomp::set(rdram, node, tl::wrap_width, recomp::get(rdram, record(node), ts::map_width));
    recomp::set(rdram, node, tl::wrap_height, recomp::get(rdram, record(node), ts::map_height));
    ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowboardIconWaitStart);
}

// The snowflake icon.
GAME_FUNC_ALTERED(0x8003D974, drawEndingCreditsTransitionSnowflakeIcon) { draw_layer(rdram, ctx, 1); }
// Runs down to 0 and then jumps to 320, so both ends are shown and a loop takes 321 runs. It
// serves two stretches, which end at phases 0x2A and 0x3A.
GAME_FUNC(0x8003D9A8, updateEndingCreditsTransitionSnowflakeIconReverseSpin) {
    GameAddr node = node_arg(rdram, ctx);
    int32_t x = scroll_x(rdram, node) - 1;
    set_scroll_x(rdram, node, x < 0 ? 320 : x);
    queue_snowflake(rdram, ctx, node);
    if (phase(rdram, 0x2A) || phase(rdram, 0x3A))
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowflakeIconIdle);
}
GAME_FUNC(0x8003DA24, updateEndingCreditsTransitionSnowflakeIconForwardSpin) {
    GameAddr node = node_arg(rdram, ctx);
    int32_t x = scroll_x(rdram, node) + 1;
    // The wrap tests for exactly 320, so it relies on starting below that; the init function
    // starts at 0. A loop is 320 runs, 0 to 319.
    set_scroll_x(rdram, node, x == 320 ? 0 : x);
    queue_snowflake(rdram, ctx, node);
    if (phase(rdram, 0x14)) ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowflakeIconIdle);
}
// The hub between the snowflake's spins: forward from phase 0x10 to 0x14, then in reverse from
// 0x20 to 0x2A and from 0x33 to 0x3A. The scroll isn't touched here, so each spin goes on from
// where the last one stopped.
GAME_FUNC(0x8003DA98, updateEndingCreditsTransitionSnowflakeIconIdle) {
    GameAddr node = node_arg(rdram, ctx);
    queue_snowflake(rdram, ctx, node);
    if (phase(rdram, 0x10))
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowflakeIconForwardSpin);
    if (phase(rdram, 0x20) || phase(rdram, 0x33))
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowflakeIconReverseSpin);
}
GAME_FUNC(0x8003DB1C, initEndingCreditsTransitionSnowflakeIcon) {
    GameAddr node = node_arg(rdram, ctx);
    set_up(rdram, ctx, node, icon_picture_slot);
    set_scroll_x(rdram, node, 0);
    // Both icons use the picture in icon_picture_slot, and scroll y selects the part shown: 496
    // here, 16 or 256 for the snowboard.
    set_scroll_y(rdram, node, 496);
    recomp::set(rdram, node, tl::wrap_width, 20);
    recomp::set(rdram, node, tl::wrap_height, recomp::get(rdram, record(node), ts::map_height));
    ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionSnowflakeIconIdle);
}

// The logo wipe.
GAME_FUNC_ALTERED(0x8003DB84, drawEndingCreditsTransitionLogoWipe) { draw_layer(rdram, ctx, 0); }
GAME_FUNC(0x8003DBB8, updateEndingCreditsTransitionLogoWipeIdle) { queue_logo(rdram, ctx, node_arg(rdram, ctx)); }
GAME_FUNC(0x8003DBE8, updateEndingCreditsTransitionLogoWipeClose) {
    GameAddr node = node_arg(rdram, ctx);
    // The counter only flips between 1 and 0, which moves the picture on every second run. From 96
    // down to 16 that is 80 steps in 160 runs.
    uint16_t c = (uint16_t)(recomp::get(rdram, node, tl::counter) + 1);
    if (c % 2 != 0) {
        recomp::set(rdram, node, tl::counter, 1);
    } else {
        recomp::set(rdram, node, tl::counter, 0);
        set_scroll_y(rdram, node, scroll_y(rdram, node) - 1);
    }
    queue_logo(rdram, ctx, node);
    // The scroll moves by one at a time, so it can't skip 16. Reaching it is what sets phase 0x43;
    // the other states here only wait for phases.
    if (scroll_y(rdram, node) == 16) {
        actor::set_phase(rdram, 0x43);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionLogoWipeIdle);
    }
}
GAME_FUNC(0x8003DC70, updateEndingCreditsTransitionLogoWipeWaitClose) {
    GameAddr node = node_arg(rdram, ctx);
    queue_logo(rdram, ctx, node);
    if (phase(rdram, 0x42)) {
        // Starting from 0 puts the first step of the close on its second run.
        recomp::set(rdram, node, tl::counter, 0);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionLogoWipeClose);
    }
}
GAME_FUNC(0x8003DCCC, updateEndingCreditsTransitionLogoWipeOpen) {
    GameAddr node = node_arg(rdram, ctx);
    // The delay counts only frames without any fade cover.
    if (recomp::get(rdram, menu_fade_alpha) == 0)
        recomp::set(rdram, node, tl::counter, (uint16_t)(recomp::get(rdram, node, tl::counter) + 1));
    uint16_t c = recomp::get(rdram, node, tl::counter);
    // Waits for a count of 120, then steps on even counts. With no fade in the way, the 80 steps
    // from 16 to 96 fall on counts 120, 122 and so on up to 278.
    if (c >= 120 && c % 2 == 0) set_scroll_y(rdram, node, scroll_y(rdram, node) + 1);
    queue_logo(rdram, ctx, node);
    if (scroll_y(rdram, node) == 96) {
        recomp::set(rdram, node, tl::counter, 0);
        ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionLogoWipeWaitClose);
    }
}
GAME_FUNC(0x8003DD64, initEndingCreditsTransitionLogoWipe) {
    GameAddr node = node_arg(rdram, ctx);
    set_up(rdram, ctx, node, logo_picture_slot);
    set_scroll_x(rdram, node, 0);
    // The wipe opens from 16 to 96 and closes back to 16; both end tests are for equality, so a
    // new start value must stay below 96.
    set_scroll_y(rdram, node, 16);
    recomp::set(rdram, node, tl::wrap_width, recomp::get(rdram, record(node), ts::map_width));
    recomp::set(rdram, node, tl::wrap_height, recomp::get(rdram, record(node), ts::map_height));
    ct::set_state(rdram, ctx, node, vram::updateEndingCreditsTransitionLogoWipeOpen);
}
