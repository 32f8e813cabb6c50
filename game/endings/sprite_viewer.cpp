// A developer's viewer of the ending's effect sheet: switched on with Z, it
// draws one sprite moved with the stick or the D-pad, stepped with A and B,
// mirrored with C-up, names it in ASCII and reports each new position.
#include "game/endings/credits.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/libultra.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/ultra_calls.hpp"

using namespace drimzel::endings;
using drimzel::endings::actor::node_arg;
using recomp::GameAddr;
using sv = drimzel::endings::sprite_viewer;
namespace input = drimzel::game_tasks::input;
namespace button = drimzel::menus::button;
namespace mask = drimzel::menus::mask;

namespace {

constexpr int16_t sprite_count = 53;
constexpr uint32_t text_bytes = 32;
// The sprite's number is printed at (64, -102); the sprite moves within
// x -104..104 and y -116..104 (each limit tested before the step).
constexpr int16_t text_x = 64, text_y = -102;
constexpr int16_t lowest_x = -103, highest_x = 104, lowest_y = -115, highest_y = 104;
constexpr uint16_t text_brightness = 256;

} // namespace

// Mended: with the effect sheet's slot empty (reported once) the viewer shows
// its text without the sprite; the game read the sheet's table at address 0.
GAME_FUNC_ALTERED(0x8003BC00, drawEndingObjectSpriteDebugViewer) {
    GameAddr node = node_arg(rdram, ctx);
    if (recomp::get(rdram, node, sv::on) != 1) return;
    GameAddr sheet = actor::slot_base(rdram, ctx, effect_sheet_slot);
    int16_t sprite = recomp::get(rdram, node, sv::sprite);
    if (sheet != 0)
        recomp::call(rdram, ctx, drawMenuSprite, recomp::get(rdram, node, sv::x), recomp::get(rdram, node, sv::y),
                     sheet, (uint16_t)sprite, 32, 32, recomp::get(rdram, node, sv::mirror), 0);
    recomp::StackFrame frame(rdram, ctx, text_bytes);
    recomp::call(rdram, ctx, sprintf_recomp, frame.addr(), viewer_sprite_format, sprite);
    recomp::call(rdram, ctx, drawMenuAsciiText, text_x, text_y, frame.addr(), 0, text_brightness);
}

GAME_FUNC(0x8003BC9C, updateEndingObjectSpriteDebugViewer) {
    GameAddr node = node_arg(rdram, ctx);
    uint32_t held = recomp::mem_wu(rdram, input::held), pressed = recomp::mem_wu(rdram, input::pressed);
    if (pressed & button::z) recomp::set(rdram, node, sv::on, (uint8_t)(recomp::get(rdram, node, sv::on) == 1 ? 0 : 1));
    if (recomp::get(rdram, node, sv::on) == 1) {
        const int16_t x0 = recomp::get(rdram, node, sv::x), y0 = recomp::get(rdram, node, sv::y);
        int16_t x = x0, y = y0;
        // Each limit is tested before its step; up and down (and left and right) may both apply.
        if ((held & mask::up) && y >= lowest_y) y--;
        if ((held & mask::down) && y < highest_y) y++;
        if ((held & mask::left) && x >= lowest_x) x--;
        if ((held & mask::right) && x < highest_x) x++;
        recomp::set(rdram, node, sv::x, x);
        recomp::set(rdram, node, sv::y, y);
        int16_t sprite = recomp::get(rdram, node, sv::sprite);
        if (pressed & button::a) sprite = (int16_t)(sprite + 1 == sprite_count ? 0 : sprite + 1);
        if (pressed & button::b) sprite = (int16_t)(sprite - 1 == -1 ? sprite_count - 1 : sprite - 1);
        recomp::set(rdram, node, sv::sprite, sprite);
        if (pressed & button::c_up)
            recomp::set(rdram, node, sv::mirror, (uint8_t)((recomp::get(rdram, node, sv::mirror) + 1) & 1));
        if (x != x0 || y != y0) recomp::call(rdram, ctx, rmonPrintf_recomp, viewer_position_format, x, y);
    }
    recomp::call(rdram, ctx, addRenderCallback, menu_queue, vram::drawEndingObjectSpriteDebugViewer, node);
}

GAME_FUNC(0x8003BEB4, initEndingObjectSpriteDebugViewerActor) {
    GameAddr node = node_arg(rdram, ctx);
    recomp::set(rdram, node, sv::x, 0);
    recomp::set(rdram, node, sv::y, 0);
    recomp::set(rdram, node, sv::sprite, 0);
    recomp::set(rdram, node, sv::on, 0);
    recomp::set(rdram, node, sv::mirror, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateEndingObjectSpriteDebugViewer);
}
