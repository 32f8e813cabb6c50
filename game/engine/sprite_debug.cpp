// A debug actor that scrolls the tile-map sprite in its task data with the
// C buttons of controller 1 and queues it for drawing every frame.
#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
namespace dbg = drimzel::sprite_debug;
using ts = drimzel::tilemap_sprite;

// The only setup is to make dbg::update_function the task's callback; the scroll values are left
// as they are.
HOST_FUNC(initMenuSpriteActorDebugControls) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, dbg::update_function);
}

HOST_FUNC(updateMenuSpriteActorDebugControls) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr sprite = dbg::actor::sprite.address(task);
    auto held = [&](uint32_t button) { return (recomp::mem_wu(rdram, dbg::held_buttons) & button) != 0; };
    int32_t sx = recomp::get(rdram, sprite, ts::scroll_x);
    int32_t sy = recomp::get(rdram, sprite, ts::scroll_y);
    if (held(dbg::c_up)) sy++;
    if (held(dbg::c_down)) sy--;
    if (held(dbg::c_right)) sx++;
    if (held(dbg::c_left)) sx--;
    // Narrowed to 16 bits before the range tests, so the values tested are the values stored. A
    // step down from 0 gives -1, which becomes 319 across or 2495 down.
    sx = (int16_t)sx;
    sy = (int16_t)sy;
    if (sx > 320) sx = 0;
    if (sx < 0) sx = 319;
    if (sy > 2496) sy = 0;
    if (sy < 0) sy = 2495;
    recomp::set(rdram, sprite, ts::scroll_x, (int16_t)sx);
    recomp::set(rdram, sprite, ts::scroll_y, (int16_t)sy);
    // Queued after the new scroll is stored, and on every call, whether or not a button is held.
    recomp::call(rdram, ctx, addRenderCallback, dbg::draw_queue, dbg::tilemap_callback, sprite);
}
