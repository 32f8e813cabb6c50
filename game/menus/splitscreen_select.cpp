// The split-screen select: its flow states (set-up, return from the course
// menu, update, selection, fade-out) and its widgets, the option-card
// family over this screen's description.
#include "game/menus/splitscreen_select.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::option_cards;
namespace ss = drimzel::menus::splitscreen_select;
namespace sv = drimzel::menus::splitscreen_select::vram;
namespace ssr = drimzel::menus::option_cards::splitscreen_records;
using racer = drimzel::racers::race_player;

namespace {

// Reads the highlighted option afresh from game memory on each call, so the description and the
// refusal test below follow a cursor move without a copy of their own.
uint8_t chosen(uint8_t* rdram) { return recomp::get(rdram, ss::option); }

// Both halves must hold: the shop option is highlighted and the first player's stored character is
// the refused one. The test is used twice, as the refusal rule given to the flow and in the choice
// of description text, so the words on screen and the refusal can't disagree.
bool shop_refused(uint8_t* rdram) {
    return chosen(rdram) == ss::shop_option &&
           recomp::get(rdram, first_player, racer::menu_choices[0]) == ss::refused_character;
}

// The texts lie in one table with a fixed stride, and the refusal text is one more entry of it.
// Option 2 reads at descriptions + 2 * description_bytes; a refused shop swaps its own index for
// refused_text. The index isn't range-checked here, so the stored option has to be a valid one.
uint32_t description_text(uint8_t* rdram) {
    const uint32_t n = shop_refused(rdram) ? ss::refused_text : chosen(rdram);
    return ss::descriptions + description_bytes * n;
}

// Builds the table entry for card k from its three task addresses. Two cards differ from the rest:
// card 0 is not clipped, and card 4 alone clears the rest count. Priorities follow the row, 95 for
// card 0 up to 99 for card 4, which is also the priority given to the labels in the rules.
constexpr CardLook card(uint32_t k, uint32_t init, uint32_t update, uint32_t draw) {
    return {.slot = card_sprites.slot,
            .row = k,
            .clipped = k != 0,
            .clears_rest_count = k == 4,
            .priority = 95 + (int32_t)k,
            .states = {init, update, draw}};
}

// Describes this screen to the shared option-card code. Each widget entry lists its init, update
// and draw addresses in that order. The cards must stay in row order, because the card functions
// at the end of the file pass the same numbers 0 to 4 as their index.
constexpr Screen screen{
    .option = ss::option,
    .options = ss::options,
    .cursor_phase = ss::cursor_phase,
    .cursor_alpha = ss::cursor_alpha,
    .description_alpha = &ss::description_alpha,
    .label_y = ss::label_y,
    .label_spacing = ss::label_spacing,
    .label_sprite = ss::label_sprite,
    .arrow_sprite = ss::arrow_sprite,
    .card_tiles = ss::card_tiles,
    .descriptions = ss::descriptions,
    .money_format = ss::money_format,
    .labels = {sv::initRaceSplitscreenSelectPlayerCountIcons, sv::updateRaceSplitscreenSelectPlayerCountIcons,
               sv::drawRaceSplitscreenSelectPlayerCountIcons},
    .picture = {sv::initRaceSplitscreenSelectCornerSprites, sv::updateRaceSplitscreenSelectCornerSprites,
                sv::drawRaceSplitscreenSelectCornerSprites},
    .cursor = {sv::initRaceSplitscreenSelectCursor, sv::updateRaceSplitscreenSelectCursor,
               sv::drawRaceSplitscreenSelectCursor},
    .description = {sv::initRaceSplitscreenSelectPortrait, sv::updateRaceSplitscreenSelectPortrait,
                    sv::drawRaceSplitscreenSelectPortrait},
    .arrow = {sv::initRaceSplitscreenSelectArrowPrompt, sv::updateRaceSplitscreenSelectArrowPrompt,
              sv::drawRaceSplitscreenSelectArrowPrompt},
    .money = {sv::initRaceSplitscreenSelectEntryFee, sv::updateRaceSplitscreenSelectEntryFee,
              sv::drawRaceSplitscreenSelectEntryFee},
    .card = {card(0, sv::initRaceSplitscreenSelectOption0Frame, sv::updateRaceSplitscreenSelectOption0Frame,
                  sv::drawRaceSplitscreenSelectOption0Frame),
             card(1, sv::initRaceSplitscreenSelectOption1Frame, sv::updateRaceSplitscreenSelectOption1Frame,
                  sv::drawRaceSplitscreenSelectOption1Frame),
             card(2, sv::initRaceSplitscreenSelectOption2Frame, sv::updateRaceSplitscreenSelectOption2Frame,
                  sv::drawRaceSplitscreenSelectOption2Frame),
             card(3, sv::initRaceSplitscreenSelectOption3Frame, sv::updateRaceSplitscreenSelectOption3Frame,
                  sv::drawRaceSplitscreenSelectOption3Frame),
             card(4, sv::initRaceSplitscreenSelectOption4Frame, sv::updateRaceSplitscreenSelectOption4Frame,
                  sv::drawRaceSplitscreenSelectOption4Frame)},
    .description_text = description_text,
    .money_hidden = nullptr,
};

// Held up or down moves again 11 frames after the press, then every third
// frame.
constexpr FlowRules rules{
    .labels_init = sv::initRaceSplitscreenSelectPlayerCountIcons,
    .labels_priority = 99,
    .repeat = {.minimum = 11, .modulus = 3, .remainder = 0, .restart = 12},
    .leave_at = ss::leave_at,
    .back_sound = sound::back,
    .music_stop_after_back = false,
    .selection_state = sv::handleRaceSplitscreenSelectMenuSelection,
    .changed = nullptr,
    .refused = shop_refused,
};

// What the set-up and the return share after their first steps.
void enter_update(uint8_t* rdram, recomp_context* ctx) {
    // The next state is chosen before the widgets run, so the entry frame still runs the callback
    // tasks once and the update state takes over afterwards.
    set_flow_state(rdram, ctx, sv::updateRaceSplitscreenSelectMenu);
    // Phase and alpha are reset together, and before the tasks run, so that the widgets of this
    // very frame already find an invisible cursor that is about to fade in.
    recomp::set(rdram, ss::cursor_phase, cursor_phase::fading_in);
    recomp::set(rdram, ss::cursor_alpha, 0);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

} // namespace

// ---- The flow ----

GAME_FUNC(0x800055EC, initRaceSplitscreenSelectMenu) {
    recomp::call(rdram, ctx, requestMusicSequenceBank, ss::music_bank);
    recomp::set(rdram, ss::cleared_option_byte, 0);
    recomp::set(rdram, course_menu_path, 0);
    // The reset has to precede the set-up of viewport 0, which would otherwise be lost.
    recomp::call(rdram, ctx, resetAllViewports);
    // The last argument is the raw 32-bit word from game memory, handed on without conversion.
    recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240,
                 recomp::mem_wu(rdram, ss::viewport_word));
    recomp::set(rdram, render_skip_frames, 0);
    // The fade counter and menu_fade_alpha further down start from the same value, so the loading
    // happens behind a covered picture. The return state starts both from 1 instead.
    set_flow_local(rdram, fade_local, fade_covered);
    for (const main_menu::AssetRange& a : {card_sprites, wide_font, narrow_font, background, pictures, small_sprites})
        load_compressed(rdram, ctx, a);
    // The scheduler is initialised after the assets are loaded and before the first task is
    // created on it.
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    // The background is the one widget created directly here; its priority is separate from the 95
    // to 99 range of the cards and labels.
    recomp::call(rdram, ctx, createCallbackTask, vram::initMenuIconTilemapSpriteActor, widget_category,
                 background_priority);
    clear_leave_state(rdram);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    enter_update(rdram, ctx);
}

// From the course menu: its assets, viewport and widgets stay; the stack
// reopens on the option kept from before, fading in within one frame.
GAME_FUNC(0x80005540, returnToRaceSplitscreenSelectMenu) {
    // This counter and menu_fade_alpha must agree, as in the set-up; both are 1 here, where the
    // set-up uses fade_covered.
    set_flow_local(rdram, fade_local, 1);
    recomp::call(rdram, ctx, requestMusicSequenceBank, ss::music_bank);
    clear_leave_state(rdram);
    recomp::set(rdram, menu_cursor, 0u);
    recomp::set(rdram, course_menu_path, 0);
    recomp::set(rdram, menu_fade_alpha, 1);
    enter_update(rdram, ctx);
}

// The per-frame work is done by the shared flow; what is particular to this screen reaches it
// through the two tables. A change to the key repeat, the sounds or the next state therefore
// belongs in the rules, not here.
GAME_FUNC(0x80005788, updateRaceSplitscreenSelectMenu) { update_flow(rdram, ctx, screen, rules); }

// Options 0 and 2 go on with the course menu in this task.
GAME_FUNC(0x80005B14, handleRaceSplitscreenSelectMenuSelection) {
    const uint8_t o = chosen(rdram);
    // The back flag has to be tested too, because leaving with back while option 0 or 2 is
    // highlighted must not open the course menu. Option 2 with the flag at 0 goes on to it; option
    // 2 with the flag set fades out, as options 1, 3 and 4 do either way.
    if ((o == 0 || o == 2) && recomp::get(rdram, back_flag) == 0) {
        set_flow_state(rdram, ctx, sv::initCharacterSelectCourseMenuFromPlayerSelect);
        recomp::set(rdram, menu_cursor, 0u);
    } else {
        set_flow_state(rdram, ctx, sv::fadeOutRaceSplitscreenSelectMenu);
    }
    // Runs on both branches, so the widgets don't miss a frame during the change of state.
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The last argument tells the shared fade which way the screen is being left: 1 when the back flag
// is exactly 1, and 0 for any other value.
GAME_FUNC(0x80005B80, fadeOutRaceSplitscreenSelectMenu) {
    fade_out(rdram, ctx, recomp::get(rdram, back_flag) == 1 ? 1u : 0u);
}

// ---- The widgets ----

GAME_FUNC(0x8001952C, initRaceSplitscreenSelectPlayerCountIcons) { init_labels<ssr::labels>(rdram, ctx, screen); }
GAME_FUNC(0x80019314, updateRaceSplitscreenSelectPlayerCountIcons) { update_labels<ssr::labels>(rdram, ctx, screen); }
GAME_FUNC(0x800191D0, drawRaceSplitscreenSelectPlayerCountIcons) { draw_labels<ssr::labels>(rdram, ctx, screen); }

// Card 0 keeps its task data in a record type of its own, while cards 1 to 4 share another. Init
// and update of one card must name the same type, since both work on the same task.
GAME_FUNC(0x80019FAC, initRaceSplitscreenSelectOption0Frame) { init_card<ssr::first_card>(rdram, ctx, screen, 0); }
GAME_FUNC(0x80019CD8, updateRaceSplitscreenSelectOption0Frame) { update_card<ssr::first_card>(rdram, ctx, screen, 0); }
GAME_FUNC(0x80019800, drawRaceSplitscreenSelectOption0Frame) { draw_card(rdram, ctx, screen, 0); }
GAME_FUNC(0x8001A44C, initRaceSplitscreenSelectOption1Frame) { init_card<ssr::card>(rdram, ctx, screen, 1); }
GAME_FUNC(0x8001A270, updateRaceSplitscreenSelectOption1Frame) { update_card<ssr::card>(rdram, ctx, screen, 1); }
GAME_FUNC(0x80019FFC, drawRaceSplitscreenSelectOption1Frame) { draw_card(rdram, ctx, screen, 1); }
GAME_FUNC(0x8001A8E0, initRaceSplitscreenSelectOption2Frame) { init_card<ssr::card>(rdram, ctx, screen, 2); }
GAME_FUNC(0x8001A704, updateRaceSplitscreenSelectOption2Frame) { update_card<ssr::card>(rdram, ctx, screen, 2); }
GAME_FUNC(0x8001A490, drawRaceSplitscreenSelectOption2Frame) { draw_card(rdram, ctx, screen, 2); }
GAME_FUNC(0x8001AD74, initRaceSplitscreenSelectOption3Frame) { init_card<ssr::card>(rdram, ctx, screen, 3); }
GAME_FUNC(0x8001AB98, updateRaceSplitscreenSelectOption3Frame) { update_card<ssr::card>(rdram, ctx, screen, 3); }
GAME_FUNC(0x8001A924, drawRaceSplitscreenSelectOption3Frame) { draw_card(rdram, ctx, screen, 3); }
// Same record and same code as cards 1 to 3; what sets this card apart comes from its table entry.
GAME_FUNC(0x8001B210, initRaceSplitscreenSelectOption4Frame) { init_card<ssr::card>(rdram, ctx, screen, 4); }
GAME_FUNC(0x8001B02C, updateRaceSplitscreenSelectOption4Frame) { update_card<ssr::card>(rdram, ctx, screen, 4); }
GAME_FUNC(0x8001ADB8, drawRaceSplitscreenSelectOption4Frame) { draw_card(rdram, ctx, screen, 4); }

GAME_FUNC(0x800197CC, initRaceSplitscreenSelectCornerSprites) { init_picture(rdram, ctx, screen); }
GAME_FUNC(0x800196CC, updateRaceSplitscreenSelectCornerSprites) { update_picture(rdram, ctx, screen); }
// The picture's draw gets no screen table, so a changed table entry can affect it only through
// what init or update leave in memory.
GAME_FUNC(0x8001958C, drawRaceSplitscreenSelectCornerSprites) { draw_picture(rdram, ctx); }

// The cursor's phase and alpha live in game memory named by the screen table, not in this task
// alone, which is how enter_update can restart the fade from outside.
GAME_FUNC(0x8001B454, initRaceSplitscreenSelectCursor) { init_cursor(rdram, ctx, screen); }
GAME_FUNC(0x8001B2D8, updateRaceSplitscreenSelectCursor) { update_cursor(rdram, ctx, screen); }
GAME_FUNC(0x8001B254, drawRaceSplitscreenSelectCursor) { draw_cursor(rdram, ctx, screen); }

// Despite the name, these three drive the description text. Which text it is comes from
// description_text above, through the screen table.
GAME_FUNC(0x8001B638, initRaceSplitscreenSelectPortrait) { init_description(rdram, ctx, screen); }
GAME_FUNC(0x8001B520, updateRaceSplitscreenSelectPortrait) { update_description(rdram, ctx, screen); }
GAME_FUNC(0x8001B494, drawRaceSplitscreenSelectPortrait) { draw_description(rdram, ctx, screen); }

GAME_FUNC(0x8001B7D8, initRaceSplitscreenSelectArrowPrompt) { init_arrow(rdram, ctx, screen); }
GAME_FUNC(0x8001B6D8, updateRaceSplitscreenSelectArrowPrompt) { update_arrow(rdram, ctx, screen); }
GAME_FUNC(0x8001B674, drawRaceSplitscreenSelectArrowPrompt) { draw_arrow(rdram, ctx, screen); }

// The money panel shows the first player's money only: no fee is taken.
GAME_FUNC(0x8001B9F0, initRaceSplitscreenSelectEntryFee) { init_money(rdram, ctx, screen); }
GAME_FUNC(0x8001B8F0, updateRaceSplitscreenSelectEntryFee) { update_money(rdram, ctx, screen); }
GAME_FUNC(0x8001B814, drawRaceSplitscreenSelectEntryFee) { draw_money(rdram, ctx, screen); }
