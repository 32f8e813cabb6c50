// The pass award celebration: the pass check, the flow's four states, and
// its widgets (podium and backdrop, winner, rivals, the flying banner with
// its afterimages, the shining banner sprite and the pass label).
#include "game/menus/pass_award.hpp"

#include <iterator>
#include <utility>

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/menus/race_overlays.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"

namespace ct = drimzel::callback_tasks;

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::pass_award;
namespace pa = drimzel::menus::pass_award::vram;
namespace race = drimzel::race;
namespace render = drimzel::render;
namespace fx = drimzel::fixed;
namespace gbi = drimzel::gbi;
using save = drimzel::controller_pak::save_record;

namespace {

// Draw callbacks ask this before they append anything, so that a queued draw adds its commands
// only while its own viewport is the current one. Without it the same model or banner could also
// land in the other viewports' display lists.
bool drawing_viewport(uint8_t* rdram, uint8_t viewport) {
    return recomp::get(rdram, render::viewport_draw_state::viewport_index) == viewport;
}

int32_t user_id(uint8_t* rdram, GameAddr task) { return recomp::get(rdram, task, ct::task::user_id); }

// What every flow state runs after its own step.
void run_frame(uint8_t* rdram, recomp_context* ctx, uint32_t cameras) {
    // One new flake is created in each frame a state calls this. The last argument is its user id,
    // and the flake's draw compares that id with the viewport index, so these flakes show in
    // viewport 0 only.
    recomp::call(rdram, ctx, createCallbackTaskWithUserId, drimzel::menus::vram::initFallingMenuSnowflake,
                 race_overlays::snowflake_category, snowflake_priority, 0);
    // The caller picks how many cameras move, counted from 0: the intro delay passes 3, and both
    // fades pass 2, which leaves camera 2 where it was.
    for (uint32_t n = 0; n < cameras; n++) recomp::call(rdram, ctx, updateRaceCamera, n);
    // The tasks run last, after the calling state has stored this frame's fade alpha. The winner's
    // task reads that alpha to decide when to start, so it sees the new value and not the one from
    // the frame before.
    recomp::call(rdram, ctx, updateCallbackTasks);
}

} // namespace

namespace drimzel::menus::pass_award {

// Returns the pass level just reached, 1 to 3, or 0 when nothing was earned. It also writes the
// new level to the save record, so it must run once per race result: a second call sees the raised
// level and tests the next condition.
int32_t award_pass(uint8_t* rdram) {
    if (recomp::get(rdram, race::game_mode) != race::mode_race) return 0;
    if (recomp::get(rdram, race::player_count) != award_players) return 0;
    const GameAddr record = controller_pak::save_data(0);
    auto won = [&](uint32_t course) { return recomp::get(rdram, record, save::best_places[course]) == win; };
    // The level is read once and each branch tests for one exact value, so a call can raise it by
    // one step at most. A record at level 0 with every course already won goes to 1 here, and
    // needs further calls to reach 2 and 3.
    const uint8_t level = recomp::get(rdram, record, save::pass_level);
    if (level == 2 && won(final_course)) {
        recomp::set(rdram, record, save::pass_level, (uint8_t)3);
        // Only the last step, from 2 to 3, also asks for the ending credits. The request is just a
        // flag in game memory; the celebration still runs first because 3 is returned like the
        // other levels.
        recomp::set(rdram, race::ending_credits_request, (uint8_t)1);
        return 3;
    }
    if (level == 1 && won(second_course)) {
        recomp::set(rdram, record, save::pass_level, (uint8_t)2);
        return 2;
    }
    // The first pass needs more than one win: first_course is tested here, and then every course
    // from 0 to opening_courses - 1. One best place other than win among them leaves the level at
    // 0.
    if (level != 0 || !won(first_course)) return 0;
    for (uint32_t c = 0; c < opening_courses; c++)
        if (!won(c)) return 0;
    recomp::set(rdram, record, save::pass_level, (uint8_t)1);
    return 1;
}

} // namespace drimzel::menus::pass_award

// ---- The flow ----

GAME_FUNC_ALTERED(0x8003DFD0, initPassAwardCelebration) {
    // The check comes before any loading, so a race that earns nothing costs no assets: the router
    // is resumed and this flow removed in the same frame. From here on pass is 1, 2 or 3.
    const int32_t pass = award_pass(rdram);
    if (pass == 0) {
        recomp::call(rdram, ctx, resumeGameTask, race::group::router);
        recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
        return;
    }
    recomp::call(rdram, ctx, loadMainMenuSceneModelAnimationBank);
    for (const AssetLoad& a : assets) {
        if (a.compressed) load_compressed(rdram, ctx, a.range);
        else load_raw(rdram, ctx, a.range);
    }
    // Everything shown below is a callback task, so the scheduler has to be set up before the
    // first widget is created.
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 2);
    recomp::call(rdram, ctx, resetRaceCameras);
    for (uint32_t n = 0; n < 3; n++) recomp::call(rdram, ctx, setRaceCameraModeForced, n, camera_mode);
    recomp::call(rdram, ctx, resetAllViewports);
    // The three viewports get the same numbers and differ only in their projection word. The words
    // are 4 bytes apart, so viewport 2 reads projection_words + 8.
    for (uint32_t n = 0; n < 3; n++)
        recomp::call(rdram, ctx, configureViewport, n, 160, 120, 288, 192, 320, 240,
                     recomp::mem_wu(rdram, projection_words + 4 * n));
    recomp::call(rdram, ctx, enableViewportClear, 2);
    // The scene starts fully covered. The alpha stays at this value through the intro delay, and
    // the winner holds still until the fade-in has brought it to 0.
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);
    set_flow_local(rdram, counter, intro_frames);
    // The pass becomes a table index from 0, so pass 3 gives user id 2. The podium picks its
    // display list by it, and the label below its two sprites and their places.
    create_widget_with_user_id(rdram, ctx, pa::initPassAwardPodium, pass - 1);
    recomp::call(rdram, ctx, createCallbackTask, pa::initCongratulationsBannerModel, widget_category, widget_priority);
    create_widget_with_user_id(rdram, ctx, pa::initPassAwardLabelFadeIn, pass - 1);
    // Mended: the winner and the rivals the table gives are checked against
    // the character tables (race::checked_character).
    const uint8_t character =
        race::checked_character(recomp::mem_bu(rdram, winner_character), "the pass award's winner");
    create_widget_with_user_id(rdram, ctx, pa::initPassAwardWinner, character);
    // Model 0 is the winner's, so the rivals take models from 1 up. The rival table has 4 bytes
    // for each winner, one rival to a byte: for winner 2, rival 3 is read at offset 4 * 2 + 2 =
    // 10.
    for (int32_t m = 1; m <= rival_count; m++)
        recomp::call(
            rdram, ctx, createPassAwardOpponent, m,
            race::checked_character(recomp::mem_bu(rdram, rival_characters + 4 * character + (uint32_t)(m - 1)),
                                    "the pass award's rivals"));
    set_flow_state(rdram, ctx, pa::updatePassAwardCelebrationIntroDelay);
}

// Counts down under full cover while the widgets already run. The counter is lowered before the
// test, so a start value of n gives n frames in this state; it must be above 0, or the test for
// exactly 0 is stepped over.
GAME_FUNC(0x8003E3AC, updatePassAwardCelebrationIntroDelay) {
    const int32_t left = flow_local(rdram, counter) - 1;
    set_flow_local(rdram, counter, left);
    if (left == 0) {
        recomp::call(rdram, ctx, requestMusicSequenceBank, music_bank);
        // The same counter is loaded again for the next state, so this must happen before the
        // fade-in first runs and lowers it.
        set_flow_local(rdram, counter, music_frames);
        set_flow_state(rdram, ctx, pa::updatePassAwardCelebrationFadeIn);
    }
    run_frame(rdram, ctx, 3);
}

// The fade and the countdown run side by side: the alpha reaches 0 and rests there, while the
// counter alone decides when the state ends. music_frames is therefore the whole time up to the
// music stop, with the fade-in included.
GAME_FUNC(0x8003E45C, updatePassAwardCelebrationFadeIn) {
    const int16_t alpha = (int16_t)(recomp::get(rdram, menu_fade_alpha) - fade_in_step);
    // The alpha is held at 0 because the winner waits for exactly 0. A step that went below would
    // leave a nonzero alpha, and the winner would neither move nor speak.
    recomp::set(rdram, menu_fade_alpha, alpha < 0 ? (int16_t)0 : alpha);
    const int32_t left = flow_local(rdram, counter) - 1;
    set_flow_local(rdram, counter, left);
    if (left == 0) {
        recomp::call(rdram, ctx, requestMusicSequenceStop, music_stop);
        set_flow_state(rdram, ctx, pa::updatePassAwardCelebrationFadeOut);
    }
    run_frame(rdram, ctx, 2);
}

// Not clamped: the fade ends at 256.
GAME_FUNC(0x8003E514, updatePassAwardCelebrationFadeOut) {
    const int16_t alpha = (int16_t)(recomp::get(rdram, menu_fade_alpha) + fade_out_step);
    recomp::set(rdram, menu_fade_alpha, alpha);
    // The last frame of the fade still runs the tasks below. The hold is set in the same step that
    // selects the finishing state, so it is in place before that state first runs.
    if (alpha >= fade_covered) {
        set_flow_local(rdram, counter, fade_covered);
        recomp::set(rdram, render_hold, 1);
        set_flow_state(rdram, ctx, pa::finishPassAwardCelebration);
    }
    run_frame(rdram, ctx, 2);
}

// Repeats every frame until finish_exit reports that it is done. No cameras or widgets are updated
// meanwhile, as this state does not call run_frame. Then it leaves by the same two calls as a race
// without an award.
GAME_FUNC(0x8003E5A8, finishPassAwardCelebration) {
    if (!finish_exit(rdram, ctx)) return;
    recomp::call(rdram, ctx, resumeGameTask, race::group::router);
    recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
}

// ---- The podium and the course backdrop ----

GAME_FUNC(0x80053DD8, initPassAwardPodium) {
    // Nothing is drawn on the first run; it only switches state. The user id set at creation stays
    // in the task and is read later by the podium's draw.
    ct::set_state(rdram, ctx, task_argument(rdram, ctx), pa::renderPassAwardPodium);
}

// Runs every frame, since a queued draw has to be queued again each time. Backdrop and podium go
// to separate queues, which lets each have its own place in the drawing order.
GAME_FUNC(0x80053D8C, renderPassAwardPodium) {
    const GameAddr task = task_argument(rdram, ctx);
    queue_draw(rdram, ctx, backdrop_queue, pa::drawPassAwardCourseBackdrop, task);
    queue_draw(rdram, ctx, podium_queue, pa::drawPassAwardPodiumModels, task);
}

GAME_FUNC(0x80053C90, drawPassAwardCourseBackdrop) {
    if (!drawing_viewport(rdram, podium_viewport)) return;
    drimzel::courses::append_model(rdram, ctx, backdrop_lists_slot, backdrop_textures_slot, scene_matrix,
                                   backdrop_list);
}

GAME_FUNC(0x80053B28, drawPassAwardPodiumModels) {
    const GameAddr task = task_argument(rdram, ctx);
    if (!drawing_viewport(rdram, podium_viewport)) return;
    const int32_t id = user_id(rdram, task);
    // The id indexes a plain C++ array, so it is kept within the array's size. An id out of range
    // draws no podium, while the backdrop is still drawn.
    if (id < 0 || id >= (int32_t)std::size(podium_lists)) return;
    drimzel::courses::append_model(rdram, ctx, podium_lists_slot, podium_textures_slot, scene_matrix, podium_lists[id]);
}

// ---- The winner ----

GAME_FUNC(0x80053EBC, initPassAwardWinner) {
    // The user id is the character, and the model is always 0. The character selects the model's
    // look, its animation from a byte table, and later its voice. The voice flag is raised here so
    // that the update plays the voice once.
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t c = user_id(rdram, task);
    recomp::set(rdram, task, winner::voice_pending, (uint8_t)1);
    recomp::call(rdram, ctx, initMainMenuSceneModel, 0, c);
    recomp::call(rdram, ctx, setMainMenuSceneModelAnimation, 0, recomp::mem_bu(rdram, winner_animations + c));
    recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, 0);
    recomp::call(rdram, ctx, setMainMenuSceneModelPosition, 0, 0, 0, 0);
    recomp::call(rdram, ctx, setMainMenuSceneModelRotation, 0, 0, 0, 0);
    ct::set_state(rdram, ctx, task, pa::updatePassAwardWinner);
}

// Stands still under the fade; the first clear frame plays the voice.
GAME_FUNC(0x80053E28, updatePassAwardWinner) {
    // While the fade is not 0 the model is only queued for drawing and its animation is not
    // advanced. In the first frame with alpha 0 the voice plays, the animation moves on, and the
    // task passes to its lasting state.
    const GameAddr task = task_argument(rdram, ctx);
    if (recomp::get(rdram, menu_fade_alpha) != 0) {
        recomp::call(rdram, ctx, addMainMenuSceneModelDrawCallback, 0);
        return;
    }
    if (recomp::get(rdram, task, winner::voice_pending) != 0) {
        // The voices are 2-byte entries by character, so character 3 reads at offset 6. Clearing
        // the flag afterwards keeps the voice to a single play.
        play_sound(rdram, ctx, recomp::mem_h(rdram, winner_voices + 2 * (uint32_t)user_id(rdram, task)));
        recomp::set(rdram, task, winner::voice_pending, (uint8_t)0);
    }
    recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, 0);
    ct::set_state(rdram, ctx, task, pa::stopPassAwardWinner);
    recomp::call(rdram, ctx, addMainMenuSceneModelDrawCallbackForViewport0, 0);
}

// The winner's lasting state: it keeps the animation looping and queues the model for viewport 0
// every frame. It never switches state or removes itself, so the winner stays until the flow ends.
GAME_FUNC(0x80053DFC, stopPassAwardWinner) {
    recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, 0);
    recomp::call(rdram, ctx, addMainMenuSceneModelDrawCallbackForViewport0, 0);
}

// ---- The rivals ----

GAME_FUNC(0x80054044, createPassAwardOpponent) {
    // The user id is taken by the character, so the model number goes into a field of its own
    // after creation. The rival's first run reads that field, so it has to be filled before the
    // scheduler reaches the task. When no task could be created the rival is left out.
    auto [model, character] = recomp::args<int32_t, int32_t>(rdram, ctx);
    const GameAddr task = (GameAddr)recomp::call(rdram, ctx, createCallbackTaskWithUserId, pa::initPassAwardOpponent,
                                                 widget_category, widget_priority, character);
    if (task != 0) recomp::set(rdram, task, rival::model, model);
}

GAME_FUNC(0x80053FA0, initPassAwardOpponent) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t m = recomp::get(rdram, task, rival::model);
    const int32_t c = user_id(rdram, task);
    // The wait grows with the model number, so the rivals start moving one after another: rival 2
    // waits twice as long as rival 1.
    recomp::set(rdram, task, rival::delay, (int16_t)(rival_delay_step * m));
    recomp::call(rdram, ctx, initMainMenuSceneModel, m, c);
    recomp::call(rdram, ctx, setMainMenuSceneModelAnimation, m, recomp::mem_bu(rdram, rival_animations + c));
    recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, m);
    // The x table holds 4-byte values indexed by the model number itself, so rival 1 reads at
    // offset 4 and entry 0 is not read here. Height, depth and yaw are shared by the rivals.
    recomp::call(rdram, ctx, setMainMenuSceneModelPosition, m, recomp::mem_w(rdram, rival_x + 4 * (uint32_t)m), rival_y,
                 rival_z);
    recomp::call(rdram, ctx, setMainMenuSceneModelRotation, m, 0, rival_yaw, 0);
    ct::set_state(rdram, ctx, task, pa::updatePassAwardOpponent);
}

// The rival is drawn from its first update but holds its pose until the delay is used up. With a
// delay of 10, ten frames pass still and the eleventh advances the animation. The count starts
// with the task and does not wait for the fade.
GAME_FUNC(0x80053F50, updatePassAwardOpponent) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t m = recomp::get(rdram, task, rival::model);
    const int16_t delay = recomp::get(rdram, task, rival::delay);
    if (delay != 0) recomp::set(rdram, task, rival::delay, (int16_t)(delay - 1));
    else recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, m);
    recomp::call(rdram, ctx, addMainMenuSceneModelDrawCallbackForViewport, m, rival_viewport);
}

// ---- The congratulations banner ----

GAME_FUNC(0x8005502C, initCongratulationsBannerModel) {
    // Sets the start of the flight and leaves the drawing to the update. The first update works
    // out y, z and roll again from t, while x stays 0 for the whole flight.
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, banner::alpha, (int16_t)255);
    recomp::set(rdram, task, banner::t, 0);
    recomp::set(rdram, task, banner::x, 0);
    recomp::set(rdram, task, banner::y, banner_start_y);
    recomp::set(rdram, task, banner::z, banner_start_z);
    recomp::set(rdram, task, banner::roll, (int16_t)0);
    ct::set_state(rdram, ctx, task, pa::updateCongratulationsBannerModel);
}

// 63 frames of flight, each leaving an afterimage; the 64th hands over to
// the banner sprite.
GAME_FUNC(0x80054EC4, updateCongratulationsBannerModel) {
    const GameAddr task = task_argument(rdram, ctx);
    const int32_t t = recomp::get(rdram, task, banner::t);
    // A full turn is 4096 steps and a sine of 1 is 4096, so adding 1024, a quarter turn, gives the
    // cosine. At t = 0 it is 4096 and y lies the full banner_swing_y away from rest; near t = 1024
    // it approaches 0 and y settles.
    const int32_t cosine = recomp::call(rdram, ctx, fixedSine, t + 1024);
    recomp::set(rdram, task, banner::y,
                banner_rest_y - drimzel::fixed::mul_div64(rdram, ctx, banner_swing_y, cosine, 4096));
    // Depth moves evenly with t, unlike y. At t = 512 half of banner_travel_z is covered, while
    // the cosine is still about 2896, which leaves about 71 percent of the height swing.
    recomp::set(rdram, task, banner::z,
                banner_start_z - drimzel::fixed::mul_div64(rdram, ctx, banner_travel_z, t, 1024));
    const int32_t sine = recomp::call(rdram, ctx, fixedSine, t);
    recomp::set(rdram, task, banner::roll, (int16_t)drimzel::fixed::mul_div64(rdram, ctx, banner_spin, sine, 4096));
    // The sprite is created before this task removes itself, so the banner has a successor. The
    // return matters: below, the removed task would be written to and queued for drawing.
    if (t >= flight_end) {
        recomp::call(rdram, ctx, createCallbackTask, pa::updateCongratulationsBannerSprite, widget_category,
                     banner_sprite_priority);
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    const GameAddr image =
        (GameAddr)recomp::call(rdram, ctx, createCallbackTask, pa::updateCongratulationsBannerAfterimage,
                               widget_category, afterimage_priority);
    // An afterimage has no init state, so its fields are filled here before its first update. It
    // copies this frame's place and roll and then stays put. If no task is free, only this one
    // afterimage is missing and the flight goes on.
    if (image != 0) {
        recomp::set(rdram, image, banner::x, recomp::get(rdram, task, banner::x));
        recomp::set(rdram, image, banner::y, recomp::get(rdram, task, banner::y));
        recomp::set(rdram, image, banner::z, recomp::get(rdram, task, banner::z));
        recomp::set(rdram, image, banner::roll, recomp::get(rdram, task, banner::roll));
        recomp::set(rdram, image, banner::alpha, afterimage_alpha);
    }
    recomp::set(rdram, task, banner::t, t + flight_step);
    queue_draw(rdram, ctx, banner_queue, pa::drawCongratulationsBannerModel, task);
}

// The test is for exactly 0, so afterimage_alpha has to be a multiple of afterimage_fade, or the
// alpha would step past 0. The first update already lowers it, so an afterimage is never drawn at
// its full starting alpha.
GAME_FUNC(0x80054E70, updateCongratulationsBannerAfterimage) {
    const GameAddr task = task_argument(rdram, ctx);
    const int16_t alpha = (int16_t)(recomp::get(rdram, task, banner::alpha) - afterimage_fade);
    recomp::set(rdram, task, banner::alpha, alpha);
    if (alpha == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    queue_draw(rdram, ctx, banner_queue, pa::drawCongratulationsBannerModel, task);
}

// The quad turned by the roll and placed at (x, y, z), seen through the
// viewport's view matrix, with the banner's 8-bit image read as 4-bit texels
// of a 16-colour palette.
GAME_FUNC(0x80054B98, drawCongratulationsBannerModel) {
    // The flying banner and its afterimages share this draw: both keep place, roll and alpha in
    // the same fields, and only the alpha sets them apart.
    const GameAddr task = task_argument(rdram, ctx);
    if (!drawing_viewport(rdram, banner_viewport)) return;
    const GameAddr table = asset_slot_base(rdram, ctx, banner_slot);
    if (table == 0) return;
    // The scratch space holds two 4-byte addresses, the image at 0 and the palette at 4, followed
    // by the transform at 8. The frame size must cover all three.
    recomp::StackFrame scratch(rdram, ctx, 8 + fx::transform::size);
    const GameAddr found = scratch.addr(), placement = scratch.addr(8);
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, table, 0, found, found + 4);
    recomp::call(rdram, ctx, makeFixedRotationZ, placement, (int32_t)recomp::get(rdram, task, banner::roll));
    recomp::set(rdram, placement, fx::transform::t[0], recomp::get(rdram, task, banner::x));
    recomp::set(rdram, placement, fx::transform::t[1], recomp::get(rdram, task, banner::y));
    recomp::set(rdram, placement, fx::transform::t[2], recomp::get(rdram, task, banner::z));
    const uint32_t m = (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, placement);
    // Everything that can fail comes before the first command, so giving up here leaves the
    // display list untouched instead of half set up.
    if (m == 0) return;
    using render::append_dl;
    // The alpha fills the low byte of the colour word, under white. The mask keeps a sign-extended
    // value from spilling into the colour bytes.
    const uint32_t alpha = (uint32_t)recomp::get(rdram, task, banner::alpha) & 0xFF;
    append_dl(rdram, gbi::call_display_list(banner_setup_list));
    append_dl(rdram, gbi::set_prim_color(0xFFFFFF00u | alpha));
    // The texture words as the game writes them (its 0xF4 is a load tile).
    append_dl(rdram, {0xFD48006Bu, recomp::mem_wu(rdram, found)});
    append_dl(rdram, {0xF5481C00u, 0x07080200u});
    append_dl(rdram, {0xF4000000u, 0x071B0040u});
    append_dl(rdram, {0xF5401C00u, 0x00080200u});
    append_dl(rdram, {0xF2000000u, 0x00360040u});
    // The image address above comes from the first scratch word and the palette address here from
    // the second. The image is loaded first, and the palette follows through the same pair of
    // set-image and set-tile commands.
    append_dl(rdram, {0xFD100000u, recomp::mem_wu(rdram, found + 4)});
    append_dl(rdram, {0xF5000100u, 0x07000000u});
    append_dl(rdram, {0xF0000000u, 0x0703C000u});
    append_dl(rdram, gbi::pipe_sync());
    // The first matrix replaces the modelview and the second is multiplied into it. Neither
    // pushes, so nothing has to be popped afterwards. The second belongs to the viewport being
    // drawn, so it has to be read at draw time.
    append_dl(rdram, gbi::matrix(gbi::G_MTX_MODELVIEW | gbi::G_MTX_LOAD | gbi::G_MTX_NOPUSH, m));
    append_dl(rdram, gbi::matrix(gbi::G_MTX_MODELVIEW | gbi::G_MTX_MUL | gbi::G_MTX_NOPUSH,
                                 recomp::get(rdram, render::viewport_draw_state::camera_rotation)));
    append_dl(rdram, gbi::vertex(banner_quad, 4, 0));
    // Two triangles share the edge from vertex 3 to vertex 1 and make up the four-vertex quad.
    append_dl(rdram, gbi::two_triangles({3, 2, 1}, {3, 1, 0}));
}

// ---- The banner sprite ----

GAME_FUNC(0x800550E0, updateCongratulationsBannerSprite) {
    const GameAddr task = task_argument(rdram, ctx);
    // The counter runs from 0 to shine_period - 1 and wraps. For the first shine_frames values it
    // is also the palette step; for the rest of the period the step is 0, so the banner rests on
    // its first palette between two shines.
    int16_t shine = (int16_t)(recomp::get(rdram, task, banner_sprite::shine) + 1);
    if (shine >= shine_period) shine = 0;
    recomp::set(rdram, task, banner_sprite::shine, shine);
    recomp::set(rdram, task, banner_sprite::palette_step, shine < shine_frames ? shine : (int16_t)0);
    queue_draw(rdram, ctx, queue::popups, pa::drawCongratulationsBannerSprite, task);
}

GAME_FUNC(0x80055074, drawCongratulationsBannerSprite) {
    const GameAddr task = task_argument(rdram, ctx);
    if (!drawing_viewport(rdram, banner_viewport)) return;
    const GameAddr table = asset_slot_base(rdram, ctx, banner_slot);
    if (table == 0) return;
    const uint32_t step = (uint32_t)recomp::get(rdram, task, banner_sprite::palette_step);
    // Draws image 0 of the same table the flying banner uses, so the picture stays the same at the
    // handover. Only the palette changes: entries are 2 bytes, so step 3 reads at offset 6.
    recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, banner_sprite_x, banner_sprite_y, table, 0,
                 recomp::mem_h(rdram, shine_palettes + 2 * step));
}

// ---- The pass label ----

GAME_FUNC(0x800553E0, initPassAwardLabelFadeIn) {
    // The user id already holds the pass index, so only the wait and the alpha are set. The label
    // stays undrawn until the wait is over.
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, label::delay, label_delay);
    recomp::set(rdram, task, label::alpha, (int16_t)0);
    ct::set_state(rdram, ctx, task, pa::updatePassAwardLabelFadeIn);
}

GAME_FUNC(0x8005537C, updatePassAwardLabelFadeIn) {
    const GameAddr task = task_argument(rdram, ctx);
    const int16_t delay = recomp::get(rdram, task, label::delay);
    if (delay != 0) {
        recomp::set(rdram, task, label::delay, (int16_t)(delay - 1));
        return;
    }
    int16_t alpha = (int16_t)(recomp::get(rdram, task, label::alpha) + label_fade_step);
    // The draw keeps only the low 8 bits of the alpha, so 256 would become 0 and the label would
    // vanish. Held at 255 it stays fully visible, and this state goes on queueing it every frame.
    if (alpha >= 256) alpha = 255;
    recomp::set(rdram, task, label::alpha, alpha);
    queue_draw(rdram, ctx, queue::menu_layer, pa::drawPassAwardLabel, task);
}

// Drawn once a frame over all viewports, around the screen centre.
GAME_FUNC(0x80055148, drawPassAwardLabel) {
    const GameAddr task = task_argument(rdram, ctx);
    using render::append_dl;
    // Earlier primitives must be finished before the combiner and the render mode change, hence
    // the sync first.
    append_dl(rdram, gbi::pipe_sync());
    append_dl(rdram, drimzel::sprites::combine_texel_times_primitive);
    append_dl(rdram, gbi::set_other_mode_l(gbi::other_mode_l::render_mode, 0x00504240u >> 3));
    append_dl(rdram, gbi::set_prim_color(0xFFFFFF00u | ((uint32_t)recomp::get(rdram, task, label::alpha) & 0xFF)));
    const int32_t id = user_id(rdram, task);
    const GameAddr table = asset_slot_base(rdram, ctx, banner_slot);
    // The table and the id are checked only around the sprites. The mode changes above are already
    // in the list by then, so the closing list must be appended in either case.
    if (table != 0 && id >= 0 && id < (int32_t)std::size(label_places)) {
        const LabelPlace& at = label_places[id];
        recomp::call(rdram, ctx, drawAssetTableSprite, at.first_x, label_y, table, 1);
        // The low two bits of the frame counter step through four palettes, a new one each frame,
        // so the second sprite flickers while the first keeps its colours. Counter 7 gives 3 and
        // reads at offset 6.
        const uint32_t k = recomp::get(rdram, game_frame_counter) & 3u;
        recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, at.second_x, label_y, table, at.second_sprite,
                     recomp::mem_h(rdram, label_palettes + 2 * k));
    }
    append_dl(rdram, gbi::call_display_list(drimzel::frame::sprite_mode_display_list));
}
