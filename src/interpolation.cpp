// Hooks for game code. They read and write game memory at fixed addresses:
// the viewport records, the render-task globals and the display list being
// built.
#include "interpolation.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "drimzel/log.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rdram.hpp"
#include "settings.hpp"

using recomp::GameAddr;
namespace gbi = drimzel::gbi;

namespace {

// Game memory the hooks use.
using drimzel::frame::free_render_task_count;
using drimzel::frame::menu_fade_alpha;
using drimzel::race::viewport_address;
using drimzel::race::viewport_count;
using drimzel::render::display_list_cursor;
using drimzel::render::display_list_offset;
using drimzel::render::display_list_start;
using viewport = drimzel::race::game_viewport;
// Keeps the low 26 bits, so 0x80200000 and 0x00200000 give the same key.
constexpr uint32_t address_mask = 0x3FFFFFF;

// Gameplay-mod state printed by the diagnostics.
constexpr GameAddr ninja_unlocked = 0x800ECA3Bu;
constexpr GameAddr courses_unlocked = 0x800ECA3Cu;
constexpr GameAddr board_bytes = 0x800ECA2Fu; // 12 bytes, below 0x80 = unlocked
constexpr uint32_t board_count = 12;
constexpr GameAddr special_byte = 0x800F42C7u;
constexpr GameAddr save_money = 0x800EC9F4u;   // s32
constexpr GameAddr player_money = 0x80121D8Cu; // s32
constexpr uint32_t diagnostics_period = 120;

// The screen fade's textured rectangle as the builder appends it last,
// (16, 16) - (304, 224), and the whole screen it is widened to.
constexpr gbi::Command fade_rect = gbi::texture_rectangle(gbi::G_TX_RENDERTILE, 4 * 16, 4 * 16, 4 * 304, 4 * 224);
// Coordinates are in quarter pixels, hence the factor 4: 320 is passed as 1280.
constexpr gbi::Command full_rect = gbi::texture_rectangle(gbi::G_TX_RENDERTILE, 0, 0, 4 * 320, 4 * 240);

std::atomic<bool> g_intro{false};
std::mutex g_policy_mutex;
// Keyed by masked display list address and guarded by g_policy_mutex. Entries are overwritten when
// a list starts at the same address again, and are not erased.
std::unordered_map<uint32_t, bool> g_frame_policy;
uint32_t g_diagnostics_calls = 0;

// Saved by normalize, restored by finish; both run on the thread that builds
// the frame.
bool g_modified = false;
// Holds raw halfwords in the order of rect_fields; the cast back to int16_t on restore returns
// negative values unchanged.
std::array<std::array<uint16_t, 4>, viewport_count> g_saved{};

constexpr std::array<recomp::Field<int16_t>, 4> rect_fields = {viewport::clip_left, viewport::clip_top,
                                                               viewport::clip_right, viewport::clip_bottom};

void print_mod_state(uint8_t* rdram) {
    unsigned boards = 0;
    for (uint32_t i = 0; i < board_count; i++) boards += recomp::mem_bu(rdram, board_bytes + i) < 0x80 ? 1 : 0;
    drimzel::log::info(
        drimzel::log::mods, "Mod state: ninja=%u courses=%u boards=%u special=%02x save-money=%d player-money=%d",
        (unsigned)recomp::mem_bu(rdram, ninja_unlocked), (unsigned)recomp::mem_bu(rdram, courses_unlocked), boards,
        (unsigned)recomp::mem_bu(rdram, special_byte), recomp::mem_w(rdram, save_money),
        recomp::mem_w(rdram, player_money));
}

// A full-width viewport letterboxed inside the 4:3 picture. The rectangle
// bounds are compared unsigned.
bool is_letterboxed_full_width(uint8_t* rdram, GameAddr vp) {
    // Viewport scale and translate are in quarter pixels: 640 is a half width of 160 and a centre
    // at x = 160, so the view spans 0 to 320. A negative clip edge turns into a large unsigned
    // value and fails the upper bounds.
    return recomp::get(rdram, vp, viewport::enabled) != 0 && recomp::get(rdram, vp, viewport::vp_scale[0]) == 640 &&
           recomp::get(rdram, vp, viewport::vp_translate[0]) == 640 &&
           recomp::get(rdram, vp, viewport::vp_scale[1]) >= 280 &&
           (uint16_t)recomp::get(rdram, vp, viewport::clip_left) <= 28 &&
           (uint16_t)recomp::get(rdram, vp, viewport::clip_right) >= 292 &&
           (uint16_t)recomp::get(rdram, vp, viewport::clip_right) <= 320;
}

} // namespace

// A nonzero flag takes effect at once. A zero clears the state only while free_render_task_count
// is 2; otherwise it is dropped, not remembered, and a later call has to bring it again.
HOST_FUNC(dzl_intro_state) {
    auto [flag] = recomp::args<int32_t>(rdram, ctx);
    if (flag != 0 || recomp::get(rdram, free_render_task_count) == 2) g_intro = flag != 0;
}

HOST_FUNC(dzl_interpolation_frame) {
    (void)ctx;
    // The counter advances only while the variable is set, so the first print comes on the 120th
    // such call.
    if (std::getenv("DZL_MOD_DIAGNOSTICS") != nullptr && ++g_diagnostics_calls % diagnostics_period == 0)
        print_mod_state(rdram);
    uint32_t key = (recomp::get(rdram, display_list_start) + display_list_offset) & address_mask;
    std::lock_guard lock(g_policy_mutex);
    // Stores the intro state as it is now, so a later change of g_intro does not alter the answer
    // for this list.
    g_frame_policy[key] = g_intro.load();
}

// Looks up what dzl_interpolation_frame stored for the list at `address`; an address it has not
// recorded yields `fallback`. The entry stays, so repeated lookups agree.
bool dzl_frame_is_intro(uint32_t address, bool fallback) {
    std::lock_guard lock(g_policy_mutex);
    auto it = g_frame_policy.find(address & address_mask);
    return it != g_frame_policy.end() ? it->second : fallback;
}

// Must be paired with dzl_finish_viewports: a second call before it would save the widened
// rectangles as the originals.
HOST_FUNC(dzl_normalize_viewports) {
    (void)ctx;
    // The decision is kept in g_modified, so the restore still happens if the aspect setting
    // changes before the finish.
    g_modified = drimzel::game_settings.aspect != 0;
    if (!g_modified) return;
    for (uint32_t k = 0; k < viewport_count; k++) {
        GameAddr vp = viewport_address(k);
        // Saved before the letterbox test, because the finish restores every viewport, widened or
        // not.
        for (size_t f = 0; f < rect_fields.size(); f++)
            g_saved[k][f] = (uint16_t)recomp::get(rdram, vp, rect_fields[f]);
        if (!is_letterboxed_full_width(rdram, vp)) continue;
        recomp::set(rdram, vp, viewport::clip_left, 0);
        recomp::set(rdram, vp, viewport::clip_right, 320);
        // Only the exact 16 to 224 band grows to full height; other vertical bounds, such as those
        // of a split view, stay.
        if (recomp::get(rdram, vp, viewport::clip_top) == 16 && recomp::get(rdram, vp, viewport::clip_bottom) == 224) {
            recomp::set(rdram, vp, viewport::clip_top, 0);
            recomp::set(rdram, vp, viewport::clip_bottom, 240);
        }
        // A bottom edge given as the last row, 239, is moved to 240 to cover the full height.
        if (recomp::get(rdram, vp, viewport::clip_top) == 0 && recomp::get(rdram, vp, viewport::clip_bottom) == 239)
            recomp::set(rdram, vp, viewport::clip_bottom, 240);
    }
}

HOST_FUNC(dzl_finish_viewports) {
    (void)ctx;
    // Also skips the fade below, so the rectangle is widened only in frames whose viewports were
    // normalized.
    if (!g_modified) return;
    for (uint32_t k = 0; k < viewport_count; k++) {
        GameAddr vp = viewport_address(k);
        // Overwrites whatever the four clip fields hold by now, including values written since the
        // save.
        for (size_t f = 0; f < rect_fields.size(); f++) recomp::set(rdram, vp, rect_fields[f], (int16_t)g_saved[k][f]);
    }
    g_modified = false;

    if (recomp::get(rdram, menu_fade_alpha) == 0) return;
    // The cursor is read as a physical address and reached through KSEG0.
    uint32_t physical = recomp::get(rdram, display_list_cursor) & address_mask;
    // The cursor points just past the last command. The 24 bytes before it must exist, and it may
    // equal 0x800000, the end of 8 MB of memory.
    if (physical < 24 || physical > 0x800000) return;
    GameAddr e = recomp::kseg0_address(physical);
    // A textured rectangle takes three 8-byte commands: the rectangle at e - 24, then the two RDP
    // halves at e - 16 and e - 8. Unless all of them match, the list ends in something else and is
    // left untouched.
    if (recomp::mem_wu(rdram, e - 24) != fade_rect.w0 || recomp::mem_wu(rdram, e - 20) != fade_rect.w1 ||
        recomp::mem_wu(rdram, e - 16) != gbi::command(gbi::op::rdp_half_1).w0 ||
        recomp::mem_wu(rdram, e - 8) != gbi::command(gbi::op::rdp_half_2).w0)
        return;
    // Only the corners change; the two halves keep their texture coordinates and steps.
    recomp::store_w(rdram, e - 24, full_rect.w0);
    recomp::store_w(rdram, e - 20, full_rect.w1);
}
