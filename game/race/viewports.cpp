// The four screen viewports: reset, the configure variants that place a
// viewport's clip rectangle and viewport transform and build its two
// perspective projections, and the per-viewport draw options.
#include "game/race/viewports.hpp"

#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
using gv = drimzel::race::game_viewport;
namespace race = drimzel::race;

namespace {

constexpr float default_fov = 70.0f;
constexpr float near_plane = 10.0f;
// guPerspective multiplies the whole matrix by this, w included, so projected positions do not
// change.
constexpr float projection_scale = 0.5f;
constexpr float viewport_first_far = 2800.0f;
constexpr float race_viewport_first_far = 1000.0f;

GameAddr viewport(uint32_t n) { return race::viewport_address(n); }

// Leaves the clip rectangle, the projections and the x and y of the viewport transform as they
// were. A configure call must fill those in and set `enabled` before the viewport is used again.
void reset(uint8_t* rdram, uint32_t n) {
    GameAddr vp = viewport(n);
    for (auto f :
         {gv::enabled, gv::on_screen, gv::clear_depth, gv::fill_enabled, gv::fill_red, gv::fill_green, gv::fill_blue})
        recomp::set(rdram, vp, f, 0);
    recomp::set(rdram, vp, gv::dim_alpha, 0);
    recomp::set(rdram, vp, gv::vp_scale[2], gv::vp_depth);
    recomp::set(rdram, vp, gv::vp_translate[2], gv::vp_depth);
    recomp::set(rdram, vp, gv::vp_scale[3], 0);
    recomp::set(rdram, vp, gv::vp_translate[3], 0);
}

// What every configure variant takes before its own arguments.
struct Placement {
    uint32_t n;
    // Signed, because a centre may lie off the screen, as when the winner zoom slides a loser's
    // viewport away.
    int32_t centre_x, centre_y;
    // The clip sizes bound the visible rectangle and the scale sizes stretch the picture, so the
    // two can differ.
    uint16_t clip_width, clip_height, scale_width, scale_height;
    float aspect;
};

Placement read_placement(uint8_t* rdram, recomp_context* ctx) {
    auto [n, cx, cy, cw, ch, sw, sh, aspect] =
        recomp::args<uint32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t, uint16_t, float>(rdram, ctx);
    return Placement{n, cx, cy, cw, ch, sw, sh, aspect};
}

// Sets geometry and projections only. The fill colour, dim alpha and depth clear keep their
// values, so a viewport can be reconfigured every frame without losing its draw options.
void configure(uint8_t* rdram, recomp_context* ctx, const Placement& p, float fov, float first_far, float second_far) {
    GameAddr vp = viewport(p.n);
    // The transform holds quarter pixels: centre 80 is stored as 320. Centres outside -8192 to
    // 8191 do not fit the 16-bit field.
    recomp::set(rdram, vp, gv::vp_translate[0], (int16_t)(4 * p.centre_x));
    recomp::set(rdram, vp, gv::vp_translate[1], (int16_t)(4 * p.centre_y));
    recomp::set(rdram, vp, gv::enabled, 1);
    // The scale is half the size in quarter pixels, hence twice the full size: width 160 gives 80
    // x 4 = 320.
    recomp::set(rdram, vp, gv::vp_scale[0], (int16_t)(2 * p.scale_width));
    recomp::set(rdram, vp, gv::vp_scale[1], (int16_t)(2 * p.scale_height));

    // Halving drops the odd pixel: widths 160 and 161 around centre 80 both span 0 to 160.
    int32_t half_width = p.clip_width / 2, half_height = p.clip_height / 2;
    int32_t right = p.centre_x + half_width, left = p.centre_x - half_width;
    int32_t top = p.centre_y - half_height, bottom = p.centre_y + half_height;
    // A rectangle whose right edge is exactly 0 still counts as on screen, while one whose left
    // edge equals the screen width does not.
    bool on_screen = !(right < 0 || bottom < 0 || left >= gv::screen_width || top >= gv::screen_height);
    recomp::set(rdram, vp, gv::on_screen, (uint8_t)(on_screen ? 1 : 0));
    // Each edge is clamped on its own side only. With centre -100 and width 100, left goes from
    // -150 to 0 but right stays -50, an inverted rectangle; `on_screen` is 0 in that case.
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right >= gv::screen_width) right = gv::screen_width - 1;
    if (bottom >= gv::screen_height) bottom = gv::screen_height - 1;
    recomp::set(rdram, vp, gv::clip_left, (int16_t)left);
    recomp::set(rdram, vp, gv::clip_top, (int16_t)top);
    recomp::set(rdram, vp, gv::clip_right, (int16_t)right);
    recomp::set(rdram, vp, gv::clip_bottom, (int16_t)bottom);

    // The two projections differ only in their far plane, and each has its own perspective
    // normalisation value, which must be used with its matrix.
    recomp::call(rdram, ctx, guPerspective, gv::projection.address(vp), gv::persp_norm.address(vp), fov, p.aspect,
                 near_plane, first_far, projection_scale);
    recomp::call(rdram, ctx, guPerspective, gv::secondary_projection.address(vp), gv::secondary_persp_norm.address(vp),
                 fov, p.aspect, near_plane, second_far, projection_scale);
}

} // namespace

HOST_FUNC(resetViewport) {
    auto [n] = recomp::args<uint32_t>(rdram, ctx);
    reset(rdram, n);
}

HOST_FUNC(resetAllViewports) {
    (void)ctx;
    for (uint32_t n = 0; n < race::viewport_count; n++) reset(rdram, n);
}

HOST_FUNC(configureViewport) {
    Placement p = read_placement(rdram, ctx);
    // The second far distance is read from game memory on each call, so a change there takes
    // effect at the next configure.
    configure(rdram, ctx, p, default_fov, viewport_first_far, recomp::get(rdram, race::viewport_second_far));
}

HOST_FUNC(configureRaceViewport) {
    Placement p = read_placement(rdram, ctx);
    configure(rdram, ctx, p, default_fov, race_viewport_first_far, recomp::get(rdram, race::race_viewport_second_far));
}

HOST_FUNC(configureMenuViewport) {
    Placement p = read_placement(rdram, ctx);
    configure(rdram, ctx, p, default_fov, recomp::get(rdram, race::menu_viewport_first_far),
              recomp::get(rdram, race::menu_viewport_second_far));
}

HOST_FUNC(configureViewportWithFovAndFarClip) {
    // The field of view arrives as whole degrees and the far clip as an integer; both become
    // floats for guPerspective.
    auto [n, cx, cy, cw, ch, sw, sh, aspect, fov, far_clip] =
        recomp::args<uint32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t, uint16_t, float, int16_t, int32_t>(rdram,
                                                                                                                  ctx);
    // The caller's far clip applies to the first projection only.
    configure(rdram, ctx, Placement{n, cx, cy, cw, ch, sw, sh, aspect}, (float)fov, (float)far_clip,
              recomp::get(rdram, race::fov_viewport_second_far));
}

HOST_FUNC(setViewportOverlayColor) {
    auto [n, red, green, blue] = recomp::args<uint32_t, uint8_t, uint8_t, uint8_t>(rdram, ctx);
    GameAddr vp = viewport(n);
    // Stays on through later configure calls until a reset clears it.
    recomp::set(rdram, vp, gv::fill_enabled, 1);
    recomp::set(rdram, vp, gv::fill_red, red);
    recomp::set(rdram, vp, gv::fill_green, green);
    recomp::set(rdram, vp, gv::fill_blue, blue);
}

HOST_FUNC(enableViewportClear) {
    auto [n] = recomp::args<uint32_t>(rdram, ctx);
    recomp::set(rdram, viewport(n), gv::clear_depth, 1);
}
