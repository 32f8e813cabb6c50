// The race's prompt actors: the start overlay above the course, the
// countdown's ready and go prompts (the go prompt releases the race), the
// final-lap prompt, the four popups that slide in from the right, hold and
// slide out, and the board reverse prompt.
#include "game/race/race_prompts.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using namespace drimzel::race::prompts;
using recomp::GameAddr;
namespace racers = drimzel::racers;
namespace vds = drimzel::render::viewport_draw_state;
namespace gbi = drimzel::gbi;
namespace ct = drimzel::callback_tasks;
using racers::race_player;

namespace {

void remove(uint8_t* rdram, recomp_context* ctx, GameAddr node) { recomp::call(rdram, ctx, removeCallbackTask, node); }
void queue(uint8_t* rdram, recomp_context* ctx, uint32_t on, uint32_t draw, GameAddr node) {
    recomp::call(rdram, ctx, addRenderCallback, on, draw, node);
}
void sound(uint8_t* rdram, recomp_context* ctx, int32_t id) {
    recomp::call(rdram, ctx, enqueueSoundEffect, id, sound_priority);
}
// Draw functions compare this with their racer or with 0 so that a prompt shows in one viewport
// and not in the others.
uint32_t viewport_drawn(uint8_t* rdram) { return recomp::get(rdram, vds::viewport_index); }
// Mended: the game draws from an empty slot's base 0; every draw here
// that finds its slot empty draws nothing.
GameAddr slot_table(uint8_t* rdram, recomp_context* ctx, int32_t slot) {
    return drimzel::assets::slot_base(rdram, ctx, slot);
}

// A slot-28 prompt sprite, shrunk by `shrink` (0: full size).
void prompt_sprite(uint8_t* rdram, recomp_context* ctx, int32_t sprite, int32_t x, int32_t y, int32_t shrink) {
    const GameAddr table = slot_table(rdram, ctx, hud::effect_sprite_slot);
    if (table == 0) return;
    if (shrink == 0) recomp::call(rdram, ctx, drawAssetTableSprite, x, y, table, sprite);
    else recomp::call(rdram, ctx, drawScaledAssetTableSprite, x, y, table, sprite, shrink);
}

// ---- The countdown ----

constexpr int16_t full_shrink = 4;

int16_t shrink_of(uint8_t* rdram, GameAddr node) { return recomp::get(rdram, node, countdown::shrink); }
void set_shrink(uint8_t* rdram, GameAddr node, int32_t s) { recomp::set(rdram, node, countdown::shrink, (int16_t)s); }
// One frame less on the timer; true when it ran out.
bool count_down(uint8_t* rdram, GameAddr node) {
    // The timer is 16-bit and unsigned and is decremented before the test, so it must be set to at
    // least 1: a value of 20 returns true on the twentieth call, while 0 would wrap to 65535.
    const uint16_t t = (uint16_t)(recomp::get(rdram, node, countdown::timer) - 1);
    recomp::set(rdram, node, countdown::timer, t);
    return t == 0;
}
// Moves one step a frame towards full size and then stays there. Callers run it before queueing
// the draw, so a prompt set to full_shrink is first drawn at 3, then 2, 1 and 0.
void grow_in(uint8_t* rdram, GameAddr node) {
    const int16_t s = shrink_of(rdram, node);
    if (s != 0) set_shrink(rdram, node, s - 1);
}

// ---- The popups ----

constexpr int32_t popup_start_x = 420;
// The start position, speed and slow-down belong together. Steps of 56, 52, down to 4 add up to
// 420 over 14 frames, so a popup starting at x = 420 stops exactly at 0. The speed must also stay
// a multiple of the slow-down, because both slides end on an equality test.
constexpr int32_t popup_speed = 56;
constexpr int32_t popup_slow_down = 4;
constexpr int32_t digit_palette = 14;

// The three popup_* updates are shared by all the popups; a kind supplies the states to move to,
// the draw function to queue, the hold time and the exit side. The slide-in, hold and slide-out
// functions of a popup must pass the same kind.
struct popup_kind {
    uint32_t slide_in, hold, slide_out, draw;
    uint16_t hold_frames;
    int32_t out_direction; // +1 leaves to the right, -1 to the left
};
constexpr popup_kind trick_popup = {vram::updateRaceUiTrickScorePopupSlideIn,
                                    vram::updateRaceUiTrickScorePopupHold,
                                    vram::updateRaceUiTrickScorePopupSlideOut,
                                    vram::drawRaceUiTrickScorePopup,
                                    45,
                                    1};
constexpr popup_kind crash_popup = {vram::updateRaceUiCrashScorePopupSlideIn,
                                    vram::updateRaceUiCrashScorePopupHold,
                                    vram::updateRaceUiCrashScorePopupSlideOut,
                                    vram::drawRaceUiCrashScorePopup,
                                    45,
                                    1};
constexpr popup_kind score_popup = {vram::updateRaceUiScorePopupSlideIn,
                                    vram::updateRaceUiScorePopupHold,
                                    vram::updateRaceUiScorePopupSlideOut,
                                    vram::drawRaceUiScorePopup,
                                    45,
                                    1};
// Differs from the other kinds in holding twice as long, 90 frames, and in leaving to the left.
constexpr popup_kind delta_popup = {vram::updateTimeTrialRecordDeltaPopupSlideIn,
                                    vram::updateTimeTrialRecordDeltaPopupHold,
                                    vram::updateTimeTrialRecordDeltaPopupSlideOut,
                                    vram::drawTimeTrialRecordDeltaPopup,
                                    90,
                                    -1};

// Sets the motion fields and the next state but leaves value and flag alone, since those carry the
// data that the spawner or the popup's own init stores.
void popup_init(uint8_t* rdram, recomp_context* ctx, GameAddr node, const popup_kind& k, int32_t y) {
    recomp::set(rdram, node, popup::x, popup_start_x);
    recomp::set(rdram, node, popup::step, popup_speed);
    recomp::set(rdram, node, popup::y, y);
    ct::set_state(rdram, ctx, node, k.slide_in);
}
void popup_slide_in(uint8_t* rdram, recomp_context* ctx, const popup_kind& k) {
    // The first call moves x from 420 to 364. The speed is lowered after the move, so the last
    // step of 4 is taken before the popup comes to rest.
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t step = recomp::get(rdram, node, popup::step);
    recomp::set(rdram, node, popup::x, recomp::get(rdram, node, popup::x) - step);
    recomp::set(rdram, node, popup::step, step - popup_slow_down);
    // The step is left at 0 here and the hold does not touch it; popup_slide_out relies on that to
    // accelerate from rest.
    if (step - popup_slow_down == 0) {
        recomp::set(rdram, node, popup::hold, k.hold_frames);
        ct::set_state(rdram, ctx, node, k.hold);
    }
    // Also queued on the frame that changes the state, so no frame is left without the popup
    // between slide and hold.
    queue(rdram, ctx, popup_queue, k.draw, node);
}
void popup_hold(uint8_t* rdram, recomp_context* ctx, const popup_kind& k) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // The same 16-bit rule as the countdown timer: hold_frames must not be 0, or the count wraps.
    // With 45 the popup is drawn on 45 frames, the last of which switches to the slide-out.
    const uint16_t left = (uint16_t)(recomp::get(rdram, node, popup::hold) - 1);
    recomp::set(rdram, node, popup::hold, left);
    if (left == 0) ct::set_state(rdram, ctx, node, k.slide_out);
    queue(rdram, ctx, popup_queue, k.draw, node);
}
void popup_slide_out(uint8_t* rdram, recomp_context* ctx, const popup_kind& k) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t step = recomp::get(rdram, node, popup::step);
    // Runs the slide-in backwards, with steps 0, 4, 8 and so on. The popup is last drawn 312
    // pixels from the centre, after the step of 48.
    recomp::set(rdram, node, popup::x, recomp::get(rdram, node, popup::x) + k.out_direction * step);
    recomp::set(rdram, node, popup::step, step + popup_slow_down);
    // The fourteenth call, with step 52, reaches the starting speed and ends the popup. It returns
    // before queueing because a removed node must not be handed to a draw function.
    if (step + popup_slow_down == popup_speed) {
        remove(rdram, ctx, node);
        return;
    }
    queue(rdram, ctx, popup_queue, k.draw, node);
}

struct anchor {
    int32_t x, y;
};
anchor anchor_of(uint8_t* rdram, GameAddr node) {
    return {recomp::get(rdram, node, popup::x), recomp::get(rdram, node, popup::y_drawn)};
}

// The first `count` characters of a number, spaces skipped, in palette 14.
void popup_number(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint32_t format, int32_t value, uint32_t count,
                  int32_t x, int32_t y) {
    hud::NumberText text(rdram, ctx);
    text.format(format, value);
    // Blanks from the number's padding are skipped but keep their columns, so short values stay
    // aligned to the right.
    hud::draw_characters(rdram, ctx, table, text.addr(), count, x, y, digit_palette, true);
}

// A result of 0 means that no node was made; both spawners test for it before writing their
// fields.
GameAddr popup_new(uint8_t* rdram, recomp_context* ctx, uint32_t init) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, init, (uint16_t)0, (uint16_t)100);
}

// ---- The start overlay ----

constexpr int32_t overlay_distance = 0x700000;
constexpr int32_t overlay_rest_height = 0x200000;
constexpr int32_t overlay_descent_frames = 64;
constexpr int32_t overlay_gravity = 0x2000;
constexpr int32_t overlay_drift = 0xC00;
constexpr int16_t overlay_hang_frames = 20;
constexpr int16_t overlay_climb_frames = 60;
constexpr int16_t overlay_last_frame = 10;
constexpr int32_t overlay_sprite_a = 58, overlay_sprite_b = 59;

// Moves by the current speed first and changes the speed afterwards. That order matters: the
// rise-in has to undo the moves made in initRaceStartOverlay step by step.
void overlay_move(uint8_t* rdram, GameAddr node, int32_t direction, int32_t acceleration) {
    const int32_t speed = recomp::get(rdram, node, start_overlay::speed_y);
    recomp::set(rdram, node, start_overlay::y, recomp::get(rdram, node, start_overlay::y) + direction * speed);
    recomp::set(rdram, node, start_overlay::speed_y, speed + acceleration);
}

// Layer B's image and palette from sprite n of the HUD table.
void overlay_layer(uint8_t* rdram, recomp_context* ctx, GameAddr node, int32_t sprite,
                   const decltype(start_overlay::image_a)& image, const decltype(start_overlay::palette_a)& palette) {
    // Serves both layers; the caller picks which pair of fields is filled.
    const GameAddr table = slot_table(rdram, ctx, hud::sprite_slot);
    if (table == 0) {
        // Zero marks the layer as missing, which renderRaceStartOverlay checks before it draws.
        // Without it the node could keep a stale address.
        recomp::set(rdram, node, image, 0u);
        recomp::set(rdram, node, palette, 0u);
        return;
    }
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, table, sprite, image.address(node), palette.address(node));
}

// A 48 × 40 4-bit texture with a 24-byte line, loaded as 8-bit texels, and
// its 16 colours at TMEM 0x100.
void append_overlay_texture(uint8_t* rdram, uint32_t image, uint32_t palette) {
    using namespace gbi;
    using drimzel::render::append_dl;
    // The same 24 bytes are one row of 48 four-bit texels, so the load tile and the render tile
    // share this line length.
    constexpr uint32_t line = 3; // 24 bytes in 64-bit words
    // The row is declared as 24 texels of 8 bits, each of which carries two 4-bit texels.
    append_dl(rdram, set_texture_image(G_IM_FMT_CI, G_IM_SIZ_8b, 24, image));
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_CI,
                               .siz = G_IM_SIZ_8b,
                               .line = line,
                               .tile = G_TX_LOADTILE,
                               .cmt = G_TX_CLAMP,
                               .cms = G_TX_CLAMP}));
    // Makes the load wait for earlier texture memory work, such as the other layer's texture still
    // being in use.
    append_dl(rdram, load_sync());
    // Tile coordinates have two fraction bits and name the last texel, so 24 bytes by 40 rows end
    // at 4 * 23 and 4 * 39. That is 960 bytes, which fits in the lower half of texture memory and
    // leaves the upper half for the palette.
    append_dl(rdram, load_tile(G_TX_LOADTILE, 0, 0, 4 * 23, 4 * 39));
    // The tile settings change next, so primitives still in the pipeline have to finish first.
    append_dl(rdram, pipe_sync());
    // Describes the loaded bytes again as 4-bit texels, which is why the tile size below spans 48
    // columns and not 24.
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_CI,
                               .siz = G_IM_SIZ_4b,
                               .line = line,
                               .tile = G_TX_RENDERTILE,
                               .cmt = G_TX_CLAMP,
                               .cms = G_TX_CLAMP}));
    append_dl(rdram, set_tile_size(G_TX_RENDERTILE, 0, 0, 4 * 47, 4 * 39));
    drimzel::sprites::append_palette_load(rdram, palette, false);
}

} // namespace

// ---- The countdown prompt ----

HOST_FUNC(initRaceCountdownPrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // Twenty updates pass before anything shows. From here to the release of the race it takes 20
    // + 60 + 4 + 20 = 104 updates.
    recomp::set(rdram, node, countdown::timer, 20);
    ct::set_state(rdram, ctx, node, vram::updateRaceCountdownInitialDelay);
}

HOST_FUNC(updateRaceCountdownInitialDelay) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // Nothing is queued in this state. On the last update the shrink is set before the state
    // changes, so that the ready prompt starts small.
    if (!count_down(rdram, node)) return;
    sound(rdram, ctx, ready_sound);
    set_shrink(rdram, node, full_shrink);
    recomp::set(rdram, node, countdown::timer, 60);
    ct::set_state(rdram, ctx, node, vram::updateRaceCountdownReadyPromptHold);
}

HOST_FUNC(updateRaceCountdownReadyPromptHold) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // The prompt grows during the first four of the 60 updates and stands at full size for the
    // rest.
    grow_in(rdram, node);
    if (count_down(rdram, node)) ct::set_state(rdram, ctx, node, vram::updateRaceCountdownReadyPromptIn);
    queue(rdram, ctx, screen_queue, vram::drawRaceCountdownReadyPrompt, node);
}

HOST_FUNC(updateRaceCountdownReadyPromptIn) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // Despite the state's name this shrinks the ready prompt away, from 1 up to full_shrink.
    set_shrink(rdram, node, shrink_of(rdram, node) + 1);
    // The shrink is left at full_shrink on purpose for the next state, whose grow_in brings the go
    // prompt up from there.
    if (shrink_of(rdram, node) == full_shrink) {
        sound(rdram, ctx, go_sound);
        recomp::set(rdram, node, countdown::timer, 20);
        ct::set_state(rdram, ctx, node, vram::updateRaceCountdownGoPromptHold);
    }
    queue(rdram, ctx, screen_queue, vram::drawRaceCountdownReadyPrompt, node);
}

HOST_FUNC(updateRaceCountdownGoPromptHold) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    grow_in(rdram, node);
    if (count_down(rdram, node)) {
        // Clears just the countdown bit and keeps the other flow bits. The race is therefore
        // released on the twentieth update of the go prompt, not when its sound plays.
        recomp::set(rdram, flow_result_word, recomp::get(rdram, flow_result_word) & ~0x01u);
        ct::set_state(rdram, ctx, node, vram::updateRaceCountdownGoPromptOut);
    }
    queue(rdram, ctx, screen_queue, vram::drawRaceCountdownGoPrompt, node);
}

HOST_FUNC(updateRaceCountdownGoPromptOut) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    set_shrink(rdram, node, shrink_of(rdram, node) + 1);
    // The prompt is drawn at shrink 1, 2 and 3; at 4 the node is removed and must not be queued
    // again.
    if (shrink_of(rdram, node) == full_shrink) {
        remove(rdram, ctx, node);
        return;
    }
    queue(rdram, ctx, screen_queue, vram::drawRaceCountdownGoPrompt, node);
}

HOST_FUNC(drawRaceCountdownReadyPrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    prompt_sprite(rdram, ctx, 63, -52, -12, shrink_of(rdram, node));
}

HOST_FUNC(drawRaceCountdownGoPrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    prompt_sprite(rdram, ctx, 64, -32, -12, shrink_of(rdram, node));
}

// ---- The final-lap prompt ----

HOST_FUNC(initFinalLapPrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // Played in the init so that it sounds once, while the update below runs every frame.
    sound(rdram, ctx, final_lap_sound);
    ct::set_state(rdram, ctx, node, vram::updateFinalLapPrompt);
}

HOST_FUNC(updateFinalLapPrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // The prompt has no timer of its own: it is queued on each update until this flow bit is set.
    if ((recomp::get(rdram, flow_result_word) & flow_finish_wait_over) != 0) {
        remove(rdram, ctx, node);
        return;
    }
    queue(rdram, ctx, popup_queue, vram::drawFinalLapPromptForViewport, node);
}

HOST_FUNC(drawFinalLapPromptForViewport) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // The task's user id names the viewport that the prompt belongs to, so several players can
    // have their own prompts at once.
    if (viewport_drawn(rdram) != recomp::get(rdram, node, ct::task::user_id)) return;
    prompt_sprite(rdram, ctx, 65, -48, -12, 0);
}

// ---- The board reverse prompt ----

HOST_FUNC(initRaceUiBoardReversePrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // With several players the text sits nearer the centre line, at -8 instead of -16.
    recomp::set(rdram, node, reverse_prompt::y, (int16_t)(recomp::get(rdram, player_count) == 1 ? -16 : -8));
    ct::set_state(rdram, ctx, node, vram::updateRaceUiBoardReversePrompt);
}

HOST_FUNC(updateRaceUiBoardReversePrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    constexpr uint32_t shown_after = 30;
    const GameAddr racer = racers::racer_address(recomp::get(rdram, node, ct::task::user_id));
    const uint32_t flags = recomp::get(rdram, racer, race_player::state_flags);
    uint32_t frames = recomp::get(rdram, node, reverse_prompt::frames);
    // Counts consecutive updates with the switch-stance bit set. One update without it starts the
    // count again, so a short switch never shows the prompt.
    if ((flags & racers::state_flag::switch_stance) != 0) {
        // The count stops at 30, which lets the equality test below stay true for as long as the
        // stance is held.
        if (frames != shown_after) frames++;
    } else {
        frames = 0;
    }
    // Comes after the counting so that a racer who has finished, or will not finish, loses the
    // prompt at once whatever the stance.
    if ((flags & (racers::state_flag::finished | racers::state_flag::no_finish)) != 0) frames = 0;
    recomp::set(rdram, node, reverse_prompt::frames, frames);
    if (frames == shown_after) queue(rdram, ctx, hud_queue, vram::drawRaceUiBoardReversePrompt, node);
}

HOST_FUNC(drawRaceUiBoardReversePrompt) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (viewport_drawn(rdram) != recomp::get(rdram, node, ct::task::user_id)) return;
    // The low bit of the build counter picks one of two texts and the matching last argument, so
    // the prompt alternates as the counter advances.
    const bool odd = (recomp::get(rdram, vds::build_counter) & 1u) != 0;
    recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, -52, (int32_t)recomp::get(rdram, node, reverse_prompt::y),
                 odd ? reverse_text_odd : reverse_text_even, odd ? 0u : 1u);
}

// ---- The popups ----

GAME_FUNC(0x80057C08, spawnRaceUiTrickScorePopup) {
    auto [points, bonus] = recomp::args<int32_t, int32_t>(rdram, ctx);
    const GameAddr node = popup_new(rdram, ctx, vram::initRaceUiTrickScorePopup);
    if (node == 0) return;
    recomp::set(rdram, node, popup::value, points);
    // Stored as one byte; any nonzero value adds the second row in drawRaceUiTrickScorePopup. The
    // amount shown there is fixed and does not come from this argument.
    recomp::set(rdram, node, popup::flag, (uint8_t)bonus);
}

GAME_FUNC(0x80061034, spawnRaceUiScorePopup) {
    auto [value, racer] = recomp::args<int32_t, int32_t>(rdram, ctx);
    const GameAddr node = popup_new(rdram, ctx, vram::initRaceUiScorePopup);
    if (node == 0) return;
    recomp::set(rdram, node, popup::value, value);
    // Here the flag field holds a racer index, not a yes or no. The init and the draw function
    // both use it to find the viewport.
    recomp::set(rdram, node, popup::flag, (uint8_t)racer);
}

HOST_FUNC(initRaceUiTrickScorePopup) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    popup_init(rdram, ctx, node, trick_popup, -44);
}
HOST_FUNC(updateRaceUiTrickScorePopupSlideIn) { popup_slide_in(rdram, ctx, trick_popup); }
HOST_FUNC(updateRaceUiTrickScorePopupHold) { popup_hold(rdram, ctx, trick_popup); }
HOST_FUNC(updateRaceUiTrickScorePopupSlideOut) { popup_slide_out(rdram, ctx, trick_popup); }
HOST_FUNC(drawRaceUiTrickScorePopup) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (viewport_drawn(rdram) != 0) return;
    const GameAddr table = slot_table(rdram, ctx, hud::sprite_slot);
    if (table == 0) return;
    const anchor a = anchor_of(rdram, node);
    recomp::call(rdram, ctx, drawAssetTableSprite, a.x - 60, a.y, table, 139);
    recomp::call(rdram, ctx, drawAssetTableSprite, a.x + 20, a.y, table, 142);
    // Two 8-pixel characters from x + 4 end at x + 20, where the closing sprite above starts. A
    // change of the character count has to move that sprite too.
    popup_number(rdram, ctx, table, trick_points_format, recomp::get(rdram, node, popup::value), 2, a.x + 4, a.y);
    if (recomp::get(rdram, node, popup::flag) != 0) {
        recomp::call(rdram, ctx, drawAssetTableSprite, a.x - 72, a.y + 18, table, 141);
        recomp::call(rdram, ctx, drawAssetTableSprite, a.x + 32, a.y + 18, table, 142);
        // The bonus row follows the same rule: three characters from x + 8 end at x + 32, 18
        // pixels below the first row.
        popup_number(rdram, ctx, table, trick_bonus_format, 300, 3, a.x + 8, a.y + 18);
    }
}

GAME_FUNC(0x80057DD4, initRaceUiCrashScorePopup) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    popup_init(rdram, ctx, node, crash_popup, 12);
}
HOST_FUNC(updateRaceUiCrashScorePopupSlideIn) { popup_slide_in(rdram, ctx, crash_popup); }
HOST_FUNC(updateRaceUiCrashScorePopupHold) { popup_hold(rdram, ctx, crash_popup); }
HOST_FUNC(updateRaceUiCrashScorePopupSlideOut) { popup_slide_out(rdram, ctx, crash_popup); }
HOST_FUNC(drawRaceUiCrashScorePopup) {
    // Drawn at a fixed place without reading the node, so the slide states only set how long it is
    // visible: 14 + 45 + 13 = 72 updates.
    if (viewport_drawn(rdram) != 0) return;
    if (const GameAddr table = slot_table(rdram, ctx, hud::sprite_slot); table != 0)
        recomp::call(rdram, ctx, drawAssetTableSprite, -60, 12, table, 143);
}

// A score popup whose racer's viewport is not enabled removes its node and
// writes nothing more to it.
HOST_FUNC(initRaceUiScorePopup) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // Reads the racer that spawnRaceUiScorePopup stores after createCallbackTask has returned, so
    // this init has to run later than the spawn call.
    const uint32_t racer = recomp::get(rdram, node, popup::flag);
    // The mask keeps the viewport number within 0 to 3 whatever byte the flag holds.
    if (recomp::get(rdram, viewport_address(racer & 3u), game_viewport::enabled) == 0) {
        remove(rdram, ctx, node);
        return;
    }
    popup_init(rdram, ctx, node, score_popup, recomp::get(rdram, player_count) == 1 ? -36 : -22);
}
HOST_FUNC(updateRaceUiScorePopupSlideIn) { popup_slide_in(rdram, ctx, score_popup); }
HOST_FUNC(updateRaceUiScorePopupHold) { popup_hold(rdram, ctx, score_popup); }
HOST_FUNC(updateRaceUiScorePopupSlideOut) { popup_slide_out(rdram, ctx, score_popup); }
HOST_FUNC(drawRaceUiScorePopup) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (viewport_drawn(rdram) != recomp::get(rdram, node, popup::flag)) return;
    const GameAddr table = slot_table(rdram, ctx, hud::sprite_slot);
    if (table == 0) return;
    const anchor a = anchor_of(rdram, node);
    recomp::call(rdram, ctx, drawAssetTableSprite, a.x - 52, a.y - 8, table, 139);
    // Four characters from x + 4 end at x + 36, where the sprite that follows them is placed.
    popup_number(rdram, ctx, table, score_format, recomp::get(rdram, node, popup::value), 4, a.x + 4, a.y - 8);
    recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, a.x + 36, a.y - 8, table, 55, digit_palette);
}

HOST_FUNC(initTimeTrialRecordDeltaPopup) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // The split records are packed times of four bytes, one per course.
    const GameAddr record = split_records + 4u * (uint32_t)(int32_t)recomp::get(rdram, course_id);
    // The elapsed time goes first and the record second, so 1 means that the record is the later
    // time and has been beaten. With 0:45 against a record of 0:47 the flag becomes 1 and 0:02 is
    // stored; an equal time counts as not beaten.
    const int32_t beaten =
        recomp::call(rdram, ctx, calculateRaceTimerDelta, race_elapsed_time, record, popup::value.address(node));
    recomp::set(rdram, node, popup::flag, (uint8_t)beaten);
    popup_init(rdram, ctx, node, delta_popup, -44);
}
HOST_FUNC(updateTimeTrialRecordDeltaPopupSlideIn) { popup_slide_in(rdram, ctx, delta_popup); }
HOST_FUNC(updateTimeTrialRecordDeltaPopupHold) { popup_hold(rdram, ctx, delta_popup); }
HOST_FUNC(updateTimeTrialRecordDeltaPopupSlideOut) { popup_slide_out(rdram, ctx, delta_popup); }
HOST_FUNC(drawTimeTrialRecordDeltaPopup) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (viewport_drawn(rdram) != 0) return;
    const GameAddr table = slot_table(rdram, ctx, hud::sprite_slot);
    if (table == 0) return;
    const anchor a = anchor_of(rdram, node);
    // For this popup the value field holds a packed time, not a plain number, and is passed on by
    // address.
    const bool beaten = recomp::get(rdram, node, popup::flag) != 0;
    // The offsets keep the row centred on x. The time is 64 pixels wide, so a beaten record spans
    // -102 to 38 + 64 = 102, and the other case spans -98 to 98.
    recomp::call(rdram, ctx, drawAssetTableSprite, a.x - (beaten ? 102 : 98), a.y, table, beaten ? 152 : 151);
    recomp::call(rdram, ctx, drawRaceUiPackedTime, popup::value.address(node), a.x + (beaten ? 38 : 34), a.y,
                 beaten ? 12 : 16);
}

// ---- The start overlay ----

HOST_FUNC(initRaceStartOverlay) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    // The overlay is placed at a fixed distance in z from racer 0's position at this moment and
    // does not follow the racer afterwards.
    const int32_t z = recomp::get(rdram, racers::racer_address(0), race_player::position[2]) - overlay_distance;
    recomp::set(rdram, node, start_overlay::x, 0);
    recomp::set(rdram, node, start_overlay::z, z);
    recomp::set(rdram, node, start_overlay::speed_y, 0);
    // The surface is looked up first because the height routine needs it; both use x = 0 and the
    // overlay's own z.
    const int32_t surface = recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint, 0, 0, z);
    const int32_t height = recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, surface, 0, z);
    recomp::set(rdram, node, start_overlay::y, height + overlay_rest_height);
    // Plays the descent backwards from the resting height to find the starting height and speed.
    // The speed grows before each move, giving steps of 1 to 64 times the gravity. With the
    // counter starting at 0 it ends at 64, the number of moves needed to come back down.
    for (int32_t k = 0; k < overlay_descent_frames; k++) {
        recomp::set(rdram, node, start_overlay::counter,
                    (int16_t)(recomp::get(rdram, node, start_overlay::counter) + 1));
        recomp::set(rdram, node, start_overlay::speed_y,
                    recomp::get(rdram, node, start_overlay::speed_y) + overlay_gravity);
        // The acceleration is 0 because the speed has already been raised for this step.
        overlay_move(rdram, node, 1, 0);
    }
    overlay_layer(rdram, ctx, node, overlay_sprite_a, start_overlay::image_a, start_overlay::palette_a);
    overlay_layer(rdram, ctx, node, overlay_sprite_b, start_overlay::image_b, start_overlay::palette_b);
    ct::set_state(rdram, ctx, node, vram::updateRaceStartOverlayRiseIn);
}

HOST_FUNC(updateRaceStartOverlayRiseIn) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t counter = recomp::get(rdram, node, start_overlay::counter);
    // The 64 moves are done, and the overlay is back at its resting height with a speed of 0, so
    // the drift in the next state starts from rest.
    if (counter == 0) {
        recomp::set(rdram, node, start_overlay::counter, overlay_hang_frames);
        recomp::set(rdram, node, start_overlay::frame, 0);
        ct::set_state(rdram, ctx, node, vram::updateRaceStartOverlayAnimate);
    } else {
        // Despite the state's name y goes down here. The steps shrink from 64 to 1 times the
        // gravity, the reverse of the loop in initRaceStartOverlay, which is why the overlay slows
        // to a stop exactly at rest.
        overlay_move(rdram, node, -1, -overlay_gravity);
        recomp::set(rdram, node, start_overlay::counter, (int16_t)(counter - 1));
    }
    queue(rdram, ctx, overlay_queue, vram::renderRaceStartOverlay, node);
}

HOST_FUNC(updateRaceStartOverlayAnimate) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t counter = recomp::get(rdram, node, start_overlay::counter);
    // The counter stays at 0 once the 20 hang updates are over, so this branch then runs on each
    // update and steps the animation by one frame.
    if (counter == 0) {
        const int16_t frame = recomp::get(rdram, node, start_overlay::frame);
        // Plays the sound once, at the start of the animation, from the overlay's own position in
        // the node.
        if (frame == 0)
            recomp::call(rdram, ctx, enqueuePositionalSoundEffect, overlay_sound, start_overlay::x.address(node), 127,
                         50);
        // Each image lasts two frames: frames 0 and 1 use sprite 59, frames 2 and 3 sprite 60, and
        // frame 10 sprite 64. Layer A keeps its first image throughout.
        overlay_layer(rdram, ctx, node, overlay_sprite_b + frame / 2, start_overlay::image_b, start_overlay::palette_b);
        recomp::set(rdram, node, start_overlay::frame, (int16_t)(frame + 1));
        // Frames 0 to 10 make 11 updates, which with the hang gives 31 in this state. The counter
        // is loaded here because the next state counts it down.
        if (frame + 1 > overlay_last_frame) {
            recomp::set(rdram, node, start_overlay::counter, overlay_climb_frames);
            ct::set_state(rdram, ctx, node, vram::updateRaceStartOverlayFallOut);
        }
    } else {
        recomp::set(rdram, node, start_overlay::counter, (int16_t)(counter - 1));
    }
    // Outside the branches, so the slow upward drift runs during both the hang and the animation.
    overlay_move(rdram, node, 1, overlay_drift);
    queue(rdram, ctx, overlay_queue, vram::renderRaceStartOverlay, node);
}

HOST_FUNC(updateRaceStartOverlayFallOut) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t counter = recomp::get(rdram, node, start_overlay::counter);
    if (counter == 0) {
        remove(rdram, ctx, node);
        return;
    }
    // Continues from the speed built up by the drift but with the stronger acceleration, and y
    // still increases: the overlay climbs away for 60 updates before it is removed.
    overlay_move(rdram, node, 1, overlay_gravity);
    recomp::set(rdram, node, start_overlay::counter, (int16_t)(counter - 1));
    queue(rdram, ctx, overlay_queue, vram::renderRaceStartOverlay, node);
}

// One matrix a frame, built in the first viewport pass and shared by the
// later viewports; when the frame scratch is full it stays 0 (nothing drawn)
// and is tried again in the next frame's first pass.
HOST_FUNC(renderRaceStartOverlay) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (drimzel::courses::first_viewport_pass(rdram)) recomp::set(rdram, node, start_overlay::matrix_dirty, 1);
    if (recomp::get(rdram, node, start_overlay::matrix_dirty) != 0) {
        // Cleared before the allocation, so a failed one is not repeated by the later viewports of
        // the same frame.
        recomp::set(rdram, node, start_overlay::matrix_dirty, 0);
        namespace fx = drimzel::fixed;
        recomp::StackFrame frame(rdram, ctx, fx::transform::size);
        // The template is copied word by word to the guest stack, so that writing the position
        // into it leaves the shared original unchanged.
        for (uint32_t i = 0; i < fx::transform::size; i += 4)
            recomp::store_w(rdram, frame.addr(i), recomp::mem_w(rdram, overlay_transform + i));
        recomp::set(rdram, frame.addr(), fx::transform::t[0], recomp::get(rdram, node, start_overlay::x));
        recomp::set(rdram, frame.addr(), fx::transform::t[1], recomp::get(rdram, node, start_overlay::y));
        recomp::set(rdram, frame.addr(), fx::transform::t[2], recomp::get(rdram, node, start_overlay::z));
        recomp::set(rdram, node, start_overlay::matrix,
                    (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, frame.addr()));
    }
    // Read again from the node because later viewports skip the block above and reuse the matrix
    // made in the first pass.
    const uint32_t m = recomp::get(rdram, node, start_overlay::matrix);
    // Layers taken from an empty slot have no image: nothing is drawn.
    if (m == 0 || recomp::get(rdram, node, start_overlay::image_a) == 0 ||
        recomp::get(rdram, node, start_overlay::image_b) == 0)
        return;
    using drimzel::render::append_dl;
    append_dl(rdram, gbi::call_display_list(overlay_render_state));
    append_overlay_texture(rdram, recomp::get(rdram, node, start_overlay::image_a),
                           recomp::get(rdram, node, start_overlay::palette_a));
    // Must come before the vertices, which are transformed by the current matrix as they are
    // loaded.
    drimzel::courses::append_camera_facing(rdram, m);
    // All eight vertices are loaded at once: 0 to 3 form layer A's quad and 4 to 7 layer B's, so
    // the second texture can follow without another vertex load.
    append_dl(rdram, gbi::vertex(overlay_vertices, 8, 0));
    append_dl(rdram, gbi::two_triangles({3, 2, 1}, {3, 1, 0}));
    // The texture is replaced only after layer A's triangles have been issued, since both layers
    // use the same render tile.
    append_overlay_texture(rdram, recomp::get(rdram, node, start_overlay::image_b),
                           recomp::get(rdram, node, start_overlay::palette_b));
    append_dl(rdram, gbi::two_triangles({7, 6, 5}, {7, 5, 4}));
}
