// The steps every front-end screen shares: fades, the exit hand-shake with
// the framebuffer render scheduler, the hold-to-repeat counter, the flow's
// locals and the asset slots its widgets draw from.
#include "game/engine/menu_screen.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"

namespace drimzel::menus {

namespace gt = game_tasks;

// Read afresh on each call, so the helpers below act on whichever task is current at that moment.
GameAddr current_flow(uint8_t* rdram) { return recomp::get(rdram, gt::current_task); }

// k picks one of the task's data entries and is not checked here, so the caller must keep it in
// range.
int32_t flow_local(uint8_t* rdram, uint32_t k) { return recomp::get(rdram, current_flow(rdram), gt::task::data[k]); }

void set_flow_local(uint8_t* rdram, uint32_t k, int32_t value) {
    recomp::set(rdram, current_flow(rdram), gt::task::data[k], value);
}

// Returns true while the fade still runs. With 16 left and a step of 16, the call stores 0 and
// still returns true; the next one finds 0, changes nothing and returns false.
bool step_fade_in(uint8_t* rdram, recomp_context* ctx, uint32_t alpha_local, int32_t step) {
    const int32_t alpha = flow_local(rdram, alpha_local);
    if (alpha == 0) return false;
    set_flow_local(rdram, alpha_local, recomp::call(rdram, ctx, stepMenuFadeAlpha, alpha, step, 0));
    return true;
}

// Here true means finished, the reverse of step_fade_in. The new alpha goes back into the flow's
// local, which the next call starts from.
bool step_fade_out(uint8_t* rdram, recomp_context* ctx, uint32_t alpha_local, int32_t step) {
    const int32_t alpha = recomp::call(rdram, ctx, stepMenuFadeAlpha, flow_local(rdram, alpha_local), step, 1);
    set_flow_local(rdram, alpha_local, alpha);
    if (alpha != fade_covered) return false;
    // Raised only once the screen is fully covered; finish_exit lowers it again.
    recomp::set(rdram, render_hold, 1);
    return true;
}

// The "below 0" test is signed.
bool step_direct_fade_in(uint8_t* rdram) {
    // No flow local is involved: the shared alpha is itself the state. From 20 the calls store 4,
    // then 0 with true, as 4 - 16 is negative.
    const int16_t alpha = (int16_t)(recomp::get(rdram, menu_fade_alpha) - 16);
    if (alpha >= 0) {
        recomp::set(rdram, menu_fade_alpha, alpha);
        return false;
    }
    recomp::set(rdram, menu_fade_alpha, 0);
    return true;
}

bool step_direct_fade_out(uint8_t* rdram) {
    int16_t alpha = (int16_t)(recomp::get(rdram, menu_fade_alpha) + 16);
    // The sum can pass the top: 250 + 16 is 266, which becomes the covered value and ends the
    // fade.
    if (alpha >= 256) alpha = fade_covered;
    recomp::set(rdram, menu_fade_alpha, alpha);
    if (alpha != fade_covered) return false;
    recomp::set(rdram, render_hold, 1);
    return true;
}

// Meant to be called again until it returns true. The assets are released only when every render
// task is free, so that no pending frame still draws from them.
bool finish_exit(uint8_t* rdram, recomp_context* ctx) {
    if (recomp::get(rdram, free_render_task_count) != render_tasks) return false;
    recomp::call(rdram, ctx, releaseMenuAssetHandles);
    recomp::set(rdram, render_hold, 0);
    recomp::set(rdram, render_skip_frames, 0);
    return true;
}

void tick_repeat_counter(uint8_t* rdram, uint32_t counter, bool held, bool taken, const RepeatRule& rule) {
    uint16_t c = recomp::mem_hu(rdram, counter);
    if (!held) c = 0;
    // A count of 0 means idle. A step taken from idle sets 1, and the next line makes it 2 in the
    // same call; holding without a step stays at 0.
    if (taken && c == 0) c = 1;
    if (c != 0) c = (uint16_t)(c + 1);
    // Without this the next increment would wrap to 0 and read as idle while the button is still
    // held.
    if (c == 0xFFFF) c = rule.restart;
    recomp::store_h(rdram, counter, c);
}

// With minimum 20, modulus 4 and remainder 0, counts 20, 24 and 28 are due. The modulus must not
// be 0.
bool repeat_due(uint8_t* rdram, uint32_t counter, const RepeatRule& rule) {
    const uint16_t c = recomp::mem_hu(rdram, counter);
    return c >= rule.minimum && c % rule.modulus == rule.remainder;
}

int32_t step_up_down(uint8_t* rdram, uint32_t counter, const RepeatRule& rule, uint32_t port) {
    const uint32_t held = recomp::mem_wu(rdram, held_word(port)), pressed = recomp::mem_wu(rdram, pressed_word(port));
    const bool up_held = (held & mask::up) != 0, down_held = (held & mask::down) != 0;
    if (!up_held && !down_held) recomp::store_h(rdram, counter, 0);
    // Judged on the count the previous call left, before tick_repeat_counter moves it on.
    const bool due = repeat_due(rdram, counter, rule);
    // A fresh press steps at once; a held button waits for the count. Up wins when both directions
    // ask.
    const bool up = (pressed & mask::up) != 0 || (up_held && due);
    const bool down = !up && ((pressed & mask::down) != 0 || (down_held && due));
    // Either direction keeps the count alive, so rolling from up to down without a gap does not
    // restart it.
    tick_repeat_counter(rdram, counter, up_held || down_held, up || down, rule);
    return up ? -1 : down ? 1 : 0;
}

void play_sound(uint8_t* rdram, recomp_context* ctx, int32_t id) {
    recomp::call(rdram, ctx, enqueueSoundEffect, id, sound_argument);
}

void load_compressed(uint8_t* rdram, recomp_context* ctx, const AssetRange& a) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, a.start, a.end, a.slot);
}

void load_raw(uint8_t* rdram, recomp_context* ctx, const AssetRange& a) {
    recomp::call(rdram, ctx, loadRawRomAsset, a.start, a.end, a.slot);
}

void set_flow_state(uint8_t* rdram, recomp_context* ctx, uint32_t state) {
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, state, 0);
}

void create_widget_with_user_id(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t user_id) {
    recomp::call(rdram, ctx, createCallbackTaskWithUserId, entry, widget_category, widget_priority, user_id);
}

void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t queue_head, uint32_t draw, GameAddr argument) {
    recomp::call(rdram, ctx, addRenderCallback, queue_head, draw, argument);
}

// Reads port 0 only, unlike step_up_down, which takes the port as an argument.
uint32_t pressed_buttons(uint8_t* rdram) { return recomp::mem_wu(rdram, pressed_word(0)); }

} // namespace drimzel::menus
