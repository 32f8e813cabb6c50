// What every front-end screen shares: the shared bytes of the screens (under
// the names their owners give them), the screens' work area, the button bits
// and masks, the render queues and priorities of the widgets, a flow's four
// locals, and the host helpers of the fades, the exit hand-shake and the
// hold-to-repeat counter. Each flow state stays a game function of its own;
// the helpers are one frame's step of a state.
#pragma once

#include <cstdint>

#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/race/session.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus {

using recomp::GameAddr;

// ---- Shared bytes ----
using controller::controller_count;   // u8 `connectedControllerCount`
using frame::free_render_task_count;  // u8 `freeRenderTaskCount` (`idleRenderTaskCount`)
using frame::menu_fade_white;         // u8 `menuFadeWhite`: the fade covers in white
using frame::render_hold;             // u8 `renderHold` (`renderHoldFlag`)
using frame::render_skip_frames;      // u8 `renderSkipFrames` (`renderFrameSkip`)
using game_tasks::game_frame_counter; // u16 `gameFrameCounter`
using packed::menu_fade_alpha;        // s16 `menuFadeAlpha`: 0 clear, 255 covered
// The screens' cursor is the flow result word the router reads.
constexpr auto menu_cursor = race::flow_result_word;             // `menuCursor`
constexpr recomp::Global<uint8_t> menu_choice_made{0x8010B1F0u}; // 1 once the confirming button was taken
constexpr uint8_t render_tasks = 2;                              // both render tasks idle
constexpr int32_t fade_covered = 255;

// ---- MenuSharedState (0x8010ADD0..0x8010B1FF) ----
// Screens reuse its words for different things, so each screen names its
// own sub-block in a namespace of its own.
namespace shared_state {
constexpr uint32_t start = 0x8010ADD0u;
constexpr uint32_t end = 0x8010B200u;
// Each sub-block's base is its first byte.
namespace race_setup {
constexpr uint32_t base = 0x8010ADD2u; // `rumbleCheckPromptState` (menus/race_setup.hpp)
} // namespace race_setup
namespace character_select {
constexpr uint32_t base = 0x8010AE50u;
} // namespace character_select
namespace splitscreen_select {
constexpr uint32_t base = 0x8010AE70u;
} // namespace splitscreen_select
namespace course_menu {
constexpr uint32_t base = 0x8010AE80u;
} // namespace course_menu
namespace course_select {
constexpr uint32_t base = 0x8010AEA0u;
} // namespace course_select
namespace main_menu {
using menus::menu_choice_made;
} // namespace main_menu
} // namespace shared_state

// ---- Controller words of port p ----
constexpr uint32_t held_word(uint32_t port) { return game_tasks::input::held + 4 * port; }
constexpr uint32_t pressed_word(uint32_t port) { return game_tasks::input::pressed + 4 * port; }
constexpr uint32_t repeat_word(uint32_t port) { return game_tasks::input::repeat + 4 * port; }

namespace button {
constexpr uint32_t a = 0x8000, b = 0x4000, z = 0x2000, start = 0x1000;
constexpr uint32_t d_up = 0x0800, d_down = 0x0400, d_left = 0x0200, d_right = 0x0100;
constexpr uint32_t l = 0x0020, r = 0x0010;
constexpr uint32_t c_up = 0x0008, c_down = 0x0004, c_left = 0x0002, c_right = 0x0001;
constexpr uint32_t stick_up = game_tasks::input::dir_up, stick_down = game_tasks::input::dir_down;
constexpr uint32_t stick_right = game_tasks::input::dir_right, stick_left = game_tasks::input::dir_left;
} // namespace button

// A D-pad bit or'ed with its stick bit, and the action masks.
namespace mask {
constexpr uint32_t up = button::d_up | button::stick_up;
constexpr uint32_t down = button::d_down | button::stick_down;
constexpr uint32_t right = button::d_right | button::stick_right;
constexpr uint32_t left = button::d_left | button::stick_left;
constexpr uint32_t confirm = button::a | button::start;
constexpr uint32_t back = button::b;
constexpr uint32_t confirm_or_back = confirm | back;
} // namespace mask

// ---- Render queues and priorities ----
namespace queue {
constexpr uint32_t background = render::queue_2d(0);                    // 0x80124838, under every other layer
constexpr uint32_t second_layer = render::queue_2d(2);                  // 0x80124858, after the menu layer
constexpr uint32_t menu_layer = render::queue_2d(3);                    // 0x80124868
constexpr uint32_t popups = render::queue_2d(4);                        // 0x80124878, per viewport
constexpr uint32_t own_projection_3d = render::queue_3d_own_projection; // 0x801248F8
constexpr uint32_t layer_3d_1 = render::queue_3d(1);                    // 0x801248A4
constexpr uint32_t scene_models = render::queue_3d(2);                  // 0x801248B0
} // namespace queue

constexpr int32_t widget_priority = 100;
constexpr int32_t background_priority = 94;
constexpr int32_t widget_category = 0;
constexpr int32_t sound_argument = 50; // the second argument of every front-end sound request

// ---- A flow's locals: the four data words of its own GameTask ----
namespace local {
constexpr uint32_t first = 0, second = 1, third = 2, fourth = 3;
} // namespace local
GameAddr current_flow(uint8_t* rdram);
int32_t flow_local(uint8_t* rdram, uint32_t k);
void set_flow_local(uint8_t* rdram, uint32_t k, int32_t value);

// ---- Host helpers: one frame of a state ----

// The stepped fade-in: the local alpha becomes stepMenuFadeAlpha(alpha, 16,
// 0). True while the fade was still running this frame (no input read).
bool step_fade_in(uint8_t* rdram, recomp_context* ctx, uint32_t alpha_local, int32_t step = 16);
// The stepped fade-out: stepMenuFadeAlpha(alpha, step, 1); true on the frame
// it reaches 255 (renderHold is then set).
bool step_fade_out(uint8_t* rdram, recomp_context* ctx, uint32_t alpha_local, int32_t step);
// The direct fade-in: menuFadeAlpha lowered by 16; true (read input) on a
// frame on which it went below 0, which sets it to 0.
bool step_direct_fade_in(uint8_t* rdram);
// The direct fade-out: menuFadeAlpha raised by 16 and 255 from 256 on; true
// on the frame it reaches 255 (renderHold is then set).
bool step_direct_fade_out(uint8_t* rdram);
// The exit hand-shake: false while a render task is in flight; else frees
// asset slots 7..63, clears renderHold and renderSkipFrames and returns true.
bool finish_exit(uint8_t* rdram, recomp_context* ctx);

// Hold-to-repeat: per screen, a held direction steps again while the
// counter passes the screen's test; the counter restarts at 0xFFFF.
struct RepeatRule {
    uint16_t minimum; // the counter must be at least this
    uint16_t modulus; // and counter % modulus == remainder (1 and 0: any)
    uint16_t remainder;
    uint16_t restart; // the value taken on reaching 0xFFFF
};
// One frame of the counter at `counter` (a u16 of the screen's sub-block):
// 0 when none of `directions` is held; a press or repeat (`taken`) makes a
// 0 counter 1; afterwards a non-zero counter grows by 1.
void tick_repeat_counter(uint8_t* rdram, uint32_t counter, bool held, bool taken, const RepeatRule& rule);
bool repeat_due(uint8_t* rdram, uint32_t counter, const RepeatRule& rule);
// Up or down on a port (port 0 unless a screen serves several players)
// with a screen's hold-to-repeat: -1 for up (newly pressed, or held while
// the repeat is due), 1 for down, up first; 0 for neither. The counter ticks.
int32_t step_up_down(uint8_t* rdram, uint32_t counter, const RepeatRule& rule, uint32_t port = 0);

// The base of an asset slot's block, or 0 while the slot is empty (-1):
// a widget drawing from an empty slot draws nothing (assets::slot_base).
inline constexpr auto& asset_slot_base = assets::slot_base;

// A widget state's argument: its task.
inline GameAddr task_argument(uint8_t* rdram, recomp_context* ctx) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    return task;
}

// One front-end sound request: enqueueSoundEffect(id, 50).
void play_sound(uint8_t* rdram, recomp_context* ctx, int32_t id);

// A ROM asset a screen loads into a slot.
struct AssetRange {
    uint32_t start, end;
    int32_t slot;
};
void load_compressed(uint8_t* rdram, recomp_context* ctx, const AssetRange& a);
void load_raw(uint8_t* rdram, recomp_context* ctx, const AssetRange& a);

// The flow's next state (callback slot 0 of the running game task).
void set_flow_state(uint8_t* rdram, recomp_context* ctx, uint32_t state);
// A widget of the screen: category 0, priority 100, with a user id.
void create_widget_with_user_id(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t user_id = 0);
void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t queue_head, uint32_t draw, GameAddr argument);
// Port 0's newly pressed word.
uint32_t pressed_buttons(uint8_t* rdram);

} // namespace drimzel::menus
