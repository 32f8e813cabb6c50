// The replay save notice of the start-up (two pictures, each faded in, held
// and faded out, with covered frames between them; no input) and the
// continue prompt after a multiplayer race (a box with a title and two
// options, the choice left in `menuCursor`).
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::pak_screens;
namespace pv = drimzel::menus::pak_screens::vram;
namespace group = drimzel::race::group;

namespace {

// `word` is an address in game memory, not a value: its contents are read here at the call and
// passed on as the last viewport argument. The general reset comes first, so that it cannot undo
// the viewport configured after it.
void configure_viewport(uint8_t* rdram, recomp_context* ctx, uint32_t word) {
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240, recomp::mem_wu(rdram, word));
    recomp::set(rdram, render_skip_frames, 0);
}

// The last fade-out frame covers the picture without running the widgets;
// then the exit hand-shake hands back to the opener.
void fade_out_and_leave(uint8_t* rdram, recomp_context* ctx, uint32_t alpha_local, int32_t step, uint8_t opener,
                        void (*covered)(uint8_t*)) {
    // Called once a frame by a closing flow state, with the fade local choosing the stage. Below
    // `fade_covered` the call steps the fade. Once covered, each later call goes straight to the
    // exit part, so no flag is needed to remember the stage.
    if (flow_local(rdram, alpha_local) != fade_covered) {
        if (step_fade_out(rdram, ctx, alpha_local, step)) {
            // `covered` may be null, as the replay notice passes it. When given, it runs once, on
            // the frame where the step reports that the picture is covered.
            if (covered) covered(rdram);
        } else {
            recomp::call(rdram, ctx, updateCallbackTasks);
        }
        return;
    }
    // `finish_exit` is asked again each frame until it returns true. Neither task group is touched
    // before that, so the opener cannot start while the exit is still under way.
    if (!finish_exit(rdram, ctx)) return;
    recomp::call(rdram, ctx, resumeGameTask, opener);
    recomp::call(rdram, ctx, removeGameTask, group::sub_flow);
}

// A page's fade-in and hold; true on the frame the hold has lasted its 80
// frames (the counter is then 0 again).
bool fade_in_and_hold(uint8_t* rdram, recomp_context* ctx) {
    using namespace notice;
    // The step still returns true on the frame the fade reaches 0, so the hold starts counting on
    // the frame after it and the page is held at full brightness for its whole count.
    if (step_fade_in(rdram, ctx, fade_local, fade_step)) return false;
    const int32_t held = flow_local(rdram, counter_local) + 1;
    set_flow_local(rdram, counter_local, held);
    if (held < hold_frames) return false;
    // The counter is shared with the covered wait between the pages, which tests for equality and
    // expects to start from 0. Left at the end of the hold, it would spoil that wait.
    set_flow_local(rdram, counter_local, 0);
    return true;
}

} // namespace

// ---- The replay save notice ----

GAME_FUNC(0x8000CF70, initControllerPakReplaySaveMessageFlow) {
    using namespace notice;
    // Everything starts covered: the fade local, which the fade steps count with, and
    // `menu_fade_alpha` get the same value before any picture is loaded, so the first update fades
    // in from a hidden screen.
    configure_viewport(rdram, ctx, viewport_word);
    set_flow_local(rdram, fade_local, fade_covered);
    set_flow_local(rdram, counter_local, 0);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    load_compressed(rdram, ctx, first_page);
    // The scheduler is set up before the picture widget is created in it. The widget's address
    // stays in a flow local because the page change has to initialise that same widget again.
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    set_flow_local(rdram, picture_local,
                   recomp::call(rdram, ctx, createCallbackTask, pv::initControllerPakMessageIcon, widget_category,
                                picture_priority));
    set_flow_state(rdram, ctx, pv::updateControllerPakReplaySaveMessageFirstPageFadeIn);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The widgets run on every frame here, also on the one that ends the hold. The fade-out state then
// starts with the counter at 0 and the fade local at 0.
GAME_FUNC(0x8000D048, updateControllerPakReplaySaveMessageFirstPageFadeIn) {
    if (fade_in_and_hold(rdram, ctx))
        set_flow_state(rdram, ctx, pv::updateControllerPakReplaySaveMessageFirstPageFadeOut);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The page change frees every menu slot and loads the second page into
// slot 38; the page picture is then set up again from it, so it never
// draws through a record built from the first picture.
GAME_FUNC_ALTERED(0x8000D0D4, updateControllerPakReplaySaveMessageFirstPageFadeOut) {
    using namespace notice;
    // This branch is taken on the frame after the page swap: the fade local was left at
    // `fade_covered`, so nothing is loaded twice and only the state moves on.
    if (flow_local(rdram, fade_local) == fade_covered) {
        set_flow_state(rdram, ctx, pv::waitForControllerPakReplaySaveMessageSecondPage);
    } else {
        const int32_t alpha = recomp::call(rdram, ctx, stepMenuFadeAlpha, flow_local(rdram, fade_local), fade_step, 1);
        set_flow_local(rdram, fade_local, alpha);
        // The swap waits for full cover, so the player never sees the slots emptied or the new
        // picture appear. The old handles are released before the second page is loaded; the other
        // way round would free the new page too.
        if (alpha == fade_covered) {
            recomp::call(rdram, ctx, releaseMenuAssetHandles);
            load_compressed(rdram, ctx, second_page);
            const GameAddr picture = (GameAddr)flow_local(rdram, picture_local);
            // The widget's init function is called directly on the existing task instead of
            // creating a second one. A picture address of 0 means there is no widget to set up,
            // and the call is skipped.
            if (picture != 0) recomp::call(rdram, ctx, initControllerPakMessageIcon, picture);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Keeps the screen covered for `covered_frames` calls. The counter comes in as 0 from the first
// page's hold, so the first call counts 1 and the state changes on the call that reaches the
// limit.
GAME_FUNC(0x8000D17C, waitForControllerPakReplaySaveMessageSecondPage) {
    using namespace notice;
    const int32_t waited = flow_local(rdram, counter_local) + 1;
    set_flow_local(rdram, counter_local, waited);
    if (waited == covered_frames) {
        set_flow_local(rdram, fade_local, fade_covered);
        recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
        // Back to 0 because the second page's hold counts in the same local. Otherwise that page
        // would be held `covered_frames` frames too short.
        set_flow_local(rdram, counter_local, 0);
        set_flow_state(rdram, ctx, pv::updateControllerPakReplaySaveMessageSecondPageFadeIn);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Shares the fade and hold of the first page, and differs only in the state that follows: the end
// of the flow instead of a page change.
GAME_FUNC(0x8000D1F4, updateControllerPakReplaySaveMessageSecondPageFadeIn) {
    if (fade_in_and_hold(rdram, ctx)) set_flow_state(rdram, ctx, pv::fadeOutControllerPakReplaySaveMessageFlow);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Hands back to the boot group. No covered hook is passed, as the picture widget follows no shared
// state word that would have to change.
GAME_FUNC(0x8000D280, fadeOutControllerPakReplaySaveMessageFlow) {
    fade_out_and_leave(rdram, ctx, notice::fade_local, notice::fade_step, group::boot, nullptr);
}

// ---- The continue prompt ----

GAME_FUNC(0x8000C280, initControllerPakContinuePromptFlow) {
    using namespace resume;
    recomp::call(rdram, ctx, requestMusicSequenceBank, music_bank);
    configure_viewport(rdram, ctx, viewport_word);
    set_flow_local(rdram, fade_local, fade_covered);
    // The cursor starts on option 0, the upper one. `menu_cursor` is cleared as well, so a result
    // left by an earlier menu cannot be taken for this prompt's answer.
    set_flow_local(rdram, cursor_local, 0);
    recomp::set(rdram, menu_cursor, 0u);
    // `resume::state` and `resume::alpha` are the flow's line to the prompt widget: the flow
    // writes them, and the widget copies both when it sees that the state differs from its own.
    recomp::set(rdram, resume::state, states::fading_in);
    recomp::set(rdram, resume::alpha, 256);
    // All four assets are loaded before the widget exists, because its draw function looks up the
    // sheet by slot and prints text.
    for (const AssetRange& a : {wide_font, narrow_font, pak_sheet, panel_sprites}) load_compressed(rdram, ctx, a);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, createCallbackTask, pv::initControllerPakContinuePrompt, widget_category, widget_priority);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    set_flow_state(rdram, ctx, pv::updateControllerPakContinuePromptFlow);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Buttons are not looked at until the fade-in has ended. The widget is told `open` on the frame
// the fade local reaches 0, one frame before the first input is taken.
GAME_FUNC(0x8000C3C8, updateControllerPakContinuePromptFlow) {
    using namespace resume;
    if (step_fade_in(rdram, ctx, fade_local, fade_step)) {
        if (flow_local(rdram, fade_local) == 0) recomp::set(rdram, resume::state, states::open);
    } else {
        int32_t cursor = flow_local(rdram, cursor_local);
        // The move is made before confirm is tested, so pressing down and confirm on the same
        // frame takes option 1, not the option the cursor was on before.
        const uint32_t buttons = move_between_two(rdram, ctx, cursor, mask::up, 0, mask::down, 1);
        set_flow_local(rdram, cursor_local, cursor);
        if ((buttons & mask::confirm) != 0) {
            play_sound(rdram, ctx, sound::chosen);
            recomp::set(rdram, menu_cursor, (uint32_t)cursor);
            // Leaving `open` stops the cursor blinking, and the alpha of 256 sent with it makes
            // the widget show the cursor at full strength while the screen fades.
            recomp::set(rdram, resume::state, states::chosen);
            recomp::set(rdram, resume::alpha, 256);
            set_flow_state(rdram, ctx, pv::closeControllerPakContinuePromptFlow);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Hands back to the router group, and marks the shared state `covered` on the frame the picture is
// hidden.
GAME_FUNC(0x8000C52C, closeControllerPakContinuePromptFlow) {
    fade_out_and_leave(rdram, ctx, resume::fade_local, resume::fade_step, group::router,
                       [](uint8_t* rdram) { recomp::set(rdram, resume::state, resume::states::covered); });
}

GAME_FUNC(0x80030570, initControllerPakContinuePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using p = resume::prompt;
    recomp::set(rdram, task, p::x, p::start_x);
    recomp::set(rdram, task, p::y, p::start_y);
    recomp::set(rdram, task, p::cursor_alpha, 256);
    recomp::set(rdram, task, p::blink, 0);
    recomp::set(rdram, task, p::cursor, 0);
    // The same value the flow wrote to `resume::state`, so the first update sees no change and the
    // widget keeps the alpha set here.
    recomp::set(rdram, task, p::state, resume::states::fading_in);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateControllerPakContinuePrompt);
}

GAME_FUNC(0x8003048C, updateControllerPakContinuePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using p = resume::prompt;
    uint8_t state = recomp::get(rdram, task, p::state);
    // The alpha is taken over only on a change of state. Copying it on every frame would overwrite
    // the blink worked out below.
    if (state != recomp::get(rdram, resume::state)) {
        state = recomp::get(rdram, resume::state);
        recomp::set(rdram, task, p::state, state);
        recomp::set(rdram, task, p::cursor_alpha, recomp::get(rdram, resume::alpha));
    }
    // The return matters: no draw may be queued for a task that has just been removed.
    if (state == resume::states::covered) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    if (state == resume::states::open) {
        // The cursor is read from the flow's local, so the flow alone decides it and the widget
        // only mirrors it for drawing.
        recomp::set(rdram, task, p::cursor, flow_local(rdram, resume::cursor_local));
        const uint16_t blink = recomp::get(rdram, task, p::blink);
        recomp::set(rdram, task, p::cursor_alpha, blink_alpha(recomp::get(rdram, task, p::cursor_alpha), blink, 9));
        recomp::set(rdram, task, p::blink, (uint16_t)((blink + 1) & 31));
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakContinuePrompt, task);
}

GAME_FUNC_ALTERED(0x8002FFD0, drawControllerPakContinuePrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using p = resume::prompt;
    const int32_t x = recomp::get(rdram, task, p::x), y = recomp::get(rdram, task, p::y);
    race_setup::draw_prompt_box(rdram, ctx, x, y, 0, 256);
    recomp::call(rdram, ctx, drawMenuGlyphScript, x + 48, y, resume::title, 0, 256, 0);
    // A table address of 0 means the sheet is not available. The box and title are already drawn
    // by then; only the options and cursor are left out.
    const GameAddr table = asset_slot_base(rdram, ctx, resume::pak_sheet.slot);
    if (table == 0) return;
    draw_two_options(rdram, ctx, table, x + 76, y + 16, recomp::get(rdram, task, p::cursor),
                     recomp::get(rdram, task, p::cursor_alpha));
}
