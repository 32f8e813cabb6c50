// The race type select: its flow states (set-up, return from the course
// menu, update, selection, fade-out) and its widgets, the option-card
// family over this screen's description. Card 3 bounces as it lands and
// leads back to the split-screen select; the money panel is blank while it
// is chosen.
#include "game/menus/race_type_select.hpp"

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::option_cards;
namespace rt = drimzel::menus::race_type_select;
namespace tv = drimzel::menus::race_type_select::vram;
namespace rtr = drimzel::menus::option_cards::race_type_records;
namespace race = drimzel::race;

namespace {

uint8_t chosen(uint8_t* rdram) { return recomp::get(rdram, rt::option); }

uint32_t description_text(uint8_t* rdram) { return rt::descriptions + description_bytes * chosen(rdram); }
bool money_hidden(uint8_t* rdram) { return chosen(rdram) == rt::back_card; }

// Every change of the race type sets the course id back to 9.
void course_reset(uint8_t* rdram) { recomp::set(rdram, race::course_id, rt::chosen_course); }

// A card of the four: none runs first of the cards.
constexpr CardLook card(int32_t slot, uint32_t k, bool clipped, int32_t priority, WidgetStates states) {
    return {
        .slot = slot, .row = k, .clipped = clipped, .clears_rest_count = false, .priority = priority, .states = states};
}

constexpr Screen screen{
    .option = rt::option,
    .options = rt::options,
    .cursor_phase = rt::cursor_phase,
    .cursor_alpha = rt::cursor_alpha,
    .description_alpha = nullptr,
    .label_y = rt::label_y,
    .label_spacing = rt::label_spacing,
    .label_sprite = rt::label_sprite,
    .arrow_sprite = rt::arrow_sprite,
    .card_tiles = rt::card_tiles,
    .descriptions = rt::descriptions,
    .money_format = rt::money_format,
    .labels = {tv::initRaceTypeSelectOptionIcons, tv::updateRaceTypeSelectOptionIcons,
               tv::drawRaceTypeSelectOptionIcons},
    .picture = {tv::initRaceTypeSelectCornerSprites, tv::updateRaceTypeSelectCornerSprites,
                tv::drawRaceTypeSelectCornerSprites},
    .cursor = {tv::initRaceTypeSelectCursor, tv::updateRaceTypeSelectCursor, tv::drawRaceTypeSelectCursor},
    .description = {tv::initRaceTypeSelectPortrait, tv::updateRaceTypeSelectPortrait, tv::drawRaceTypeSelectPortrait},
    .arrow = {tv::initRaceTypeSelectArrowPrompt, tv::updateRaceTypeSelectArrowPrompt,
              tv::drawRaceTypeSelectArrowPrompt},
    .money = {tv::initRaceTypeSelectEntryFee, tv::updateRaceTypeSelectEntryFee, tv::drawRaceTypeSelectEntryFee},
    .card = {card(card_pictures.slot, 0, false, 95,
                  {tv::initRaceTypeSelectOption0Frame, tv::updateRaceTypeSelectOption0Frame,
                   tv::drawRaceTypeSelectOption0Frame}),
             card(card_pictures.slot, 1, true, 96,
                  {tv::initRaceTypeSelectOption1Frame, tv::updateRaceTypeSelectOption1Frame,
                   tv::drawRaceTypeSelectOption1Frame}),
             card(card_pictures.slot, 2, true, 97,
                  {tv::initRaceTypeSelectOption2Frame, tv::updateRaceTypeSelectOption2Frame,
                   tv::drawRaceTypeSelectOption2Frame}),
             card(card_sprites.slot, 3, true, 99,
                  {tv::initRaceTypeSelectOption3Frame, tv::updateRaceTypeSelectOption3Frame,
                   tv::drawRaceTypeSelectOption3Frame}),
             {}},
    .description_text = description_text,
    .money_hidden = money_hidden,
};

// Held up or down moves again 8 frames after the press, then every third
// frame. No card is refused.
constexpr FlowRules rules{
    .labels_init = tv::initRaceTypeSelectOptionIcons,
    .labels_priority = 98,
    .repeat = {.minimum = 9, .modulus = 3, .remainder = 0, .restart = 12},
    .leave_at = rt::leave_at,
    .back_sound = sound::option_taken,
    .music_stop_after_back = true,
    .selection_state = tv::handleRaceTypeSelectMenuSelection,
    .changed = course_reset,
    .refused = nullptr,
};

// What the set-up and the return share at their end: a remembered 7 as
// the course id and card 3 as the race type are not kept.
void enter_update(uint8_t* rdram, recomp_context* ctx, int16_t alpha) {
    clear_leave_state(rdram);
    if (recomp::get(rdram, race::course_id) == rt::replaced_course) course_reset(rdram);
    recomp::set(rdram, menu_fade_alpha, alpha);
    if (chosen(rdram) == rt::back_card) recomp::set(rdram, rt::option, 0);
    set_flow_state(rdram, ctx, tv::updateRaceTypeSelectMenu);
    recomp::call(rdram, ctx, updateCallbackTasks);
    recomp::set(rdram, rt::cursor_phase, cursor_phase::fading_in);
    recomp::set(rdram, rt::cursor_alpha, 0);
}

} // namespace

// ---- The flow ----

GAME_FUNC(0x800086EC, initRaceTypeSelectMenu) {
    recomp::call(rdram, ctx, requestMusicSequenceBank, rt::music_bank);
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240,
                 recomp::mem_wu(rdram, rt::viewport_word));
    recomp::set(rdram, render_skip_frames, 0);
    set_flow_local(rdram, fade_local, fade_covered);
    for (const main_menu::AssetRange& a :
         {card_sprites, wide_font, narrow_font, small_sprites, background, card_pictures, pictures})
        load_compressed(rdram, ctx, a);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, createCallbackTask, vram::initMenuIconTilemapSpriteActor, widget_category,
                 background_priority);
    enter_update(rdram, ctx, (int16_t)fade_covered);
}

// From the course menu: its assets, viewport and widgets stay, and the
// screen fades in within one frame. menuCursor and 0x800EC9DD are left as
// they are.
GAME_FUNC(0x80008620, returnToRaceTypeSelectMenu) {
    recomp::call(rdram, ctx, requestMusicSequenceBank, rt::music_bank);
    set_flow_local(rdram, fade_local, 1);
    enter_update(rdram, ctx, 1);
}

GAME_FUNC(0x800088C8, updateRaceTypeSelectMenu) { update_flow(rdram, ctx, screen, rules); }

// Race types 0..2 go on with the course menu in this task; card 3 and B
// fade out.
GAME_FUNC(0x80008C04, handleRaceTypeSelectMenuSelection) {
    if (chosen(rdram) != rt::back_card && recomp::get(rdram, back_flag) == 0) {
        set_flow_state(rdram, ctx, tv::initCharacterSelectCourseMenuFromRaceTypeSelect);
    } else {
        set_flow_state(rdram, ctx, tv::fadeOutRaceTypeSelectMenu);
        recomp::call(rdram, ctx, requestMusicSequenceStop, music::fade_out_stop);
    }
    recomp::set(rdram, course_menu_path, 1);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The router always reopens the split-screen select from here.
GAME_FUNC(0x80008C84, fadeOutRaceTypeSelectMenu) { fade_out(rdram, ctx, 1u); }

// ---- The widgets ----

GAME_FUNC(0x80029548, initRaceTypeSelectOptionIcons) { init_labels<rtr::labels>(rdram, ctx, screen); }
GAME_FUNC(0x80029344, updateRaceTypeSelectOptionIcons) { update_labels<rtr::labels>(rdram, ctx, screen); }
GAME_FUNC(0x80029200, drawRaceTypeSelectOptionIcons) { draw_labels<rtr::labels>(rdram, ctx, screen); }

GAME_FUNC(0x80029FB8, initRaceTypeSelectOption0Frame) { init_card<rtr::first_card>(rdram, ctx, screen, 0); }
GAME_FUNC(0x80029CE4, updateRaceTypeSelectOption0Frame) { update_card<rtr::first_card>(rdram, ctx, screen, 0); }
GAME_FUNC(0x8002980C, drawRaceTypeSelectOption0Frame) { draw_card(rdram, ctx, screen, 0); }
GAME_FUNC(0x8002A458, initRaceTypeSelectOption1Frame) { init_card<rtr::card>(rdram, ctx, screen, 1); }
GAME_FUNC(0x8002A27C, updateRaceTypeSelectOption1Frame) { update_card<rtr::card>(rdram, ctx, screen, 1); }
GAME_FUNC(0x8002A008, drawRaceTypeSelectOption1Frame) { draw_card(rdram, ctx, screen, 1); }
GAME_FUNC(0x8002A8EC, initRaceTypeSelectOption2Frame) { init_card<rtr::card>(rdram, ctx, screen, 2); }
GAME_FUNC(0x8002A710, updateRaceTypeSelectOption2Frame) { update_card<rtr::card>(rdram, ctx, screen, 2); }
GAME_FUNC(0x8002A49C, drawRaceTypeSelectOption2Frame) { draw_card(rdram, ctx, screen, 2); }
GAME_FUNC(0x8002AD74, initRaceTypeSelectOption3Frame) { init_card<rtr::bouncing_card>(rdram, ctx, screen, 3); }
GAME_FUNC(0x8002AB24, updateRaceTypeSelectOption3Frame) { update_card<rtr::bouncing_card>(rdram, ctx, screen, 3); }
GAME_FUNC(0x8002A930, drawRaceTypeSelectOption3Frame) { draw_card(rdram, ctx, screen, 3); }

GAME_FUNC(0x800297D8, initRaceTypeSelectCornerSprites) { init_picture(rdram, ctx, screen); }
GAME_FUNC(0x800296D8, updateRaceTypeSelectCornerSprites) { update_picture(rdram, ctx, screen); }
GAME_FUNC(0x80029598, drawRaceTypeSelectCornerSprites) { draw_picture(rdram, ctx); }

GAME_FUNC(0x8002AFB8, initRaceTypeSelectCursor) { init_cursor(rdram, ctx, screen); }
GAME_FUNC(0x8002AE3C, updateRaceTypeSelectCursor) { update_cursor(rdram, ctx, screen); }
GAME_FUNC(0x8002ADB8, drawRaceTypeSelectCursor) { draw_cursor(rdram, ctx, screen); }

GAME_FUNC(0x8002B15C, initRaceTypeSelectPortrait) { init_description(rdram, ctx, screen); }
GAME_FUNC(0x8002B05C, updateRaceTypeSelectPortrait) { update_description(rdram, ctx, screen); }
GAME_FUNC(0x8002AFF8, drawRaceTypeSelectPortrait) { draw_description(rdram, ctx, screen); }

GAME_FUNC(0x8002B2FC, initRaceTypeSelectArrowPrompt) { init_arrow(rdram, ctx, screen); }
GAME_FUNC(0x8002B1FC, updateRaceTypeSelectArrowPrompt) { update_arrow(rdram, ctx, screen); }
GAME_FUNC(0x8002B198, drawRaceTypeSelectArrowPrompt) { draw_arrow(rdram, ctx, screen); }

// The money panel shows the first player's money only: no fee is taken.
GAME_FUNC(0x8002B524, initRaceTypeSelectEntryFee) { init_money(rdram, ctx, screen); }
GAME_FUNC(0x8002B424, updateRaceTypeSelectEntryFee) { update_money(rdram, ctx, screen); }
GAME_FUNC(0x8002B338, drawRaceTypeSelectEntryFee) { draw_money(rdram, ctx, screen); }
