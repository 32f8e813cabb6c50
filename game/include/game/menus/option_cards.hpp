// The option-card screens: the split-screen select (five options) and the
// race type select (four race types) are one screen design. A column of
// option labels flies in; a stack of illustrated cards follows them, the
// card of the chosen option the highest one standing on the stack and the
// cards above it hanging off the top edge; the first card brings a picture,
// a cursor over the chosen label, a description, an arrow prompt and the
// first player's money panel. The flow reads port 0, moves the option and
// takes a choice; the widgets report through the rest count (each card
// standing still adds 1 to menuCursor) and the first player's menu byte
// (RacePlayer 0 +8: 0 choosing, 1 the widgets leave, 2 the first card has
// gone). This header holds what both screens share: the flow's rules, the
// widgets' records and numbers, and the steps of every widget, each taking
// its screen's description.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/race_setup.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::option_cards {

using recomp::GameAddr;
namespace ct = drimzel::callback_tasks;

// ---- The flow's locals ----
constexpr uint32_t fade_local = local::first;     // the fade alpha
constexpr uint32_t cleared_local = local::second; // cleared at set-up and on return

// ---- Shared bytes ----
constexpr recomp::Global<uint8_t> leave_countdown{0x800EC9C1u}; // `menuConfirmCounter`: 0 choosing, then +1 a frame
constexpr recomp::Global<uint8_t> course_menu_path{
    0x800EC9DDu};                                            // 1: the course menu was reached from the race type select
constexpr recomp::Global<uint32_t> cursor_task{0x8010ADDCu}; // the cursor widget, kept by card 0
constexpr recomp::Global<uint16_t> repeat_counter{0x8010ADF0u}; // hold-to-repeat of up and down
constexpr recomp::Global<uint8_t> back_flag{0x8010ADF8u};       // `courseMenuBackFlag`: 1 after B
constexpr auto rest_count = menu_cursor;                        // `FlowResultWord`: cards standing still
constexpr auto leave_state = racers::race_player::menu_phase;   // RacePlayer 0 +8
constexpr GameAddr first_player = racers::racer_address(0);

namespace leaving {
constexpr uint8_t choosing = 0, widgets_leave = 1, gone = 2;
} // namespace leaving

// The cursor's phases, which it writes back to its screen's phase byte.
namespace cursor_phase {
constexpr uint8_t fading_in = 0, ready = 1, taken = 2, leaving = 3, gone = 4;
} // namespace cursor_phase

// A card's phases.
namespace card_phase {
constexpr uint8_t arriving = 0, rising = 1, dropping = 2, standing = 3, leaving = 4, gone = 5, bounce_up = 6,
                  bounce_down = 7;
} // namespace card_phase

constexpr int32_t fade_step = 36;
constexpr int16_t fully_shown = 256;
constexpr int16_t fade_in_step = 38;
constexpr uint32_t description_bytes = 140; // one glyph string per option

// ---- Assets ----
constexpr main_menu::AssetRange card_sprites{0x5A1ED0u, 0x5C5320u, 33}; // labels, cursor, frames, tiles
constexpr main_menu::AssetRange wide_font = race_setup::wide_font;      // slot 34
constexpr main_menu::AssetRange narrow_font = race_setup::narrow_font;  // slot 35
constexpr main_menu::AssetRange small_sprites{0x59AAA0u, 0x59DFE0u, 36};
constexpr main_menu::AssetRange background{0x59DFE0u, 0x59E7F0u, 38};    // the scrolling tilemap
constexpr main_menu::AssetRange card_pictures{0x5CCD40u, 0x5D4280u, 37}; // the race type cards' tiles
constexpr main_menu::AssetRange pictures = race_setup::pictures;         // slot 31

// ---- Widget records shared by both screens ----
struct picture : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto phase = field<uint8_t>(0x1C);
    static constexpr int16_t start_x = -264, start_y = 8, rest_x = -136, gone_below = -269;
};
struct cursor : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto phase = field<uint8_t>(0x1E);
    static constexpr auto pulse = field<uint8_t>(0x1F);
    static constexpr int16_t start_x = -124, gone_below = -239;
    static constexpr int32_t sprite = 7, pulse_step = 9;
};
// The description, the arrow prompt and the money panel: they fade in,
// wait, and slide out.
struct fader : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto phase = field<uint8_t>(0x1E);
};
namespace description {
constexpr int16_t start_x = -132, start_y = 12, gone_below = -255;
} // namespace description
namespace arrow_prompt {
constexpr int16_t start_x = -8, start_y = -92, gone_from = 160;
} // namespace arrow_prompt
namespace money_panel {
constexpr int16_t start_x = 48, start_y = 64, gone_from = 160;
constexpr int32_t backdrop_width = 0x5000, backdrop_height = 0x4000; // 80 × 32 pixels
constexpr int32_t sprite = 17;
} // namespace money_panel

// The labels fly in from x = -260, 16 a frame, to -124; one more starts
// every second frame.
namespace labels {
constexpr int16_t start_x = -260, rest_x = -124, step = 16, leave_step = 32, gone_below = -259;
constexpr int32_t flash_palette = 255;
} // namespace labels

// The cards: card 0 slides in from the right; the others hang at -320
// above the window and drop to -72 when the option is at least theirs.
namespace cards {
constexpr uint32_t tiles_per_card = 21;
constexpr uint32_t row_bytes = 2 * tiles_per_card;
constexpr int16_t first_x = 148, stack_x = -8, stack_y = -72, hanging_y = -320;
constexpr int16_t slide_step = 32, drop_step = 36, gone_from = 160;
constexpr int16_t first_bounce = 8;
constexpr int16_t clip_half_width = 160, clip_half_height = 73;
} // namespace cards
struct card_base : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
};

// ---- The records that differ between the two screens ----
namespace splitscreen_records {
struct labels : ct::task {
    static constexpr auto x = array<int16_t, 5>(0x18);
    static constexpr auto y = field<int16_t>(0x22);
    static constexpr auto phase = field<uint8_t>(0x24);
    static constexpr auto counter = field<uint8_t>(0x25);
    static constexpr auto shown = field<uint8_t>(0x26);
};
struct first_card : card_base {
    static constexpr auto option = field<uint16_t>(0x20);
    static constexpr auto phase = field<uint8_t>(0x22);
    static constexpr auto counter = field<uint8_t>(0x23);
};
struct card : card_base {
    static constexpr auto option = field<uint16_t>(0x1C);
    static constexpr auto phase = field<uint8_t>(0x1E);
};
} // namespace splitscreen_records
namespace race_type_records {
struct labels : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = field<int16_t>(0x20);
    static constexpr auto phase = field<uint8_t>(0x22);
    static constexpr auto counter = field<uint8_t>(0x23);
    static constexpr auto shown = field<uint8_t>(0x24);
};
struct first_card : card_base {
    static constexpr auto option = field<uint16_t>(0x1C);
    static constexpr auto phase = field<uint8_t>(0x1E);
    static constexpr auto counter = field<uint8_t>(0x1F);
};
using card = splitscreen_records::card;
// Card 3 keeps its bounce where the others keep their number.
struct bouncing_card : card_base {
    static constexpr auto bounce = field<uint16_t>(0x1C);
    static constexpr auto phase = field<uint8_t>(0x1E);
};
} // namespace race_type_records

// ---- A screen's description ----
struct WidgetStates {
    uint32_t init, update, draw;
};
struct CardLook {
    int32_t slot;           // the asset slot of its tiles
    uint32_t row;           // its row of the tile table
    bool clipped;           // clipped to the window, or unclipped with a border
    bool clears_rest_count; // runs first of the cards and clears menuCursor
    int32_t priority;
    WidgetStates states;
};
struct Screen {
    recomp::Global<uint8_t> option; // the chosen option
    uint8_t options;
    recomp::Global<uint8_t> cursor_phase;
    recomp::Global<int16_t> cursor_alpha;
    const recomp::Global<int16_t>* description_alpha; // where the description publishes its alpha, or none
    int16_t label_y, label_spacing;
    int32_t label_sprite, arrow_sprite;
    uint32_t card_tiles, descriptions, money_format;
    WidgetStates labels, picture, cursor, description, arrow, money;
    CardLook card[5];
    // The description shown for the current option (the split-screen
    // select shows another text while its option 3 is refused).
    uint32_t (*description_text)(uint8_t* rdram);
    // Whether the money panel draws nothing for the current option.
    bool (*money_hidden)(uint8_t* rdram);
};

// ---- The flow's rules ----
struct FlowRules {
    uint32_t labels_init;
    int32_t labels_priority;
    RepeatRule repeat;
    uint8_t leave_at; // the countdown value at which the widgets leave
    int32_t back_sound;
    bool music_stop_after_back;
    uint32_t selection_state;
    // Called when the option changed, after its sound.
    void (*changed)(uint8_t* rdram);
    // Whether the chosen option is refused (sound 70, nothing changes).
    bool (*refused)(uint8_t* rdram);
};

namespace sound {
constexpr int32_t option_changed = 25, option_taken = 24, refused = 70, back = 1;
} // namespace sound
namespace music {
constexpr int32_t widgets_gone_stop = 4, fade_out_stop = 8;
} // namespace music

// ---- The flow's steps ----
// What both set-ups and both returns clear: the countdown, the leave state,
// the cursor task word, the second local, the back flag and the repeat
// counter.
void clear_leave_state(uint8_t* rdram);
// One frame of the update state.
void update_flow(uint8_t* rdram, recomp_context* ctx, const Screen& s, const FlowRules& rules);
// One frame of the fade-out; `result` is menuCursor at the exit.
void fade_out(uint8_t* rdram, recomp_context* ctx, uint32_t result);
// Its two steps: one frame of the fade (36 a frame; renderHold on the
// frame it covers, then the exit hand-shake), true once the screen may go;
// and the end of the sub-flow (menuCursor, group 2 resumed, group 4
// removed).
bool fade_out_covered(uint8_t* rdram, recomp_context* ctx);
void end_sub_flow(uint8_t* rdram, recomp_context* ctx, uint32_t result);

// ---- The widgets' steps (the task is the state's argument) ----
template <typename Labels>
void init_labels(uint8_t* rdram, recomp_context* ctx, const Screen& s);
template <typename Labels>
void update_labels(uint8_t* rdram, recomp_context* ctx, const Screen& s);
template <typename Labels>
void draw_labels(uint8_t* rdram, recomp_context* ctx, const Screen& s);
template <typename Card>
void init_card(uint8_t* rdram, recomp_context* ctx, const Screen& s, uint32_t k);
template <typename Card>
void update_card(uint8_t* rdram, recomp_context* ctx, const Screen& s, uint32_t k);
void draw_card(uint8_t* rdram, recomp_context* ctx, const Screen& s, uint32_t k);

void init_picture(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void update_picture(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void draw_picture(uint8_t* rdram, recomp_context* ctx);
void init_cursor(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void update_cursor(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void draw_cursor(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void init_description(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void update_description(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void draw_description(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void init_arrow(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void update_arrow(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void draw_arrow(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void init_money(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void update_money(uint8_t* rdram, recomp_context* ctx, const Screen& s);
void draw_money(uint8_t* rdram, recomp_context* ctx, const Screen& s);

} // namespace drimzel::menus::option_cards
