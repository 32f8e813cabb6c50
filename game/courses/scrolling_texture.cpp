// The course's scrolling textures. The update advances the t origin and
// requests the looping sound before it queues the draw, so the first drawn
// frame already shows offset 2; the draw loads the texture with wrapping
// and moves the render tile's t range by the offset.
#include "game/courses/scrolling_texture.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"

using namespace drimzel::courses;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace slot = drimzel::race::slot;
using task_fields = drimzel::courses::scrolling_texture_task;
using entry = drimzel::courses::scrolling_texture_entry;

// The sound manager's looping positional request.
extern "C" void enqueuePlayerLoopingPositionalSoundRequest(uint8_t* rdram, recomp_context* ctx);

// Altered: draws nothing while a block of its model is missing (an empty
// slot; append_model_prologue).
GAME_FUNC_ALTERED(0x800572A0, renderRaceCourseScrollingTexture) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!append_model_prologue(rdram, ctx, slot::course_raw, slot::course_model)) return;
    append_load_modelview(rdram, course_model_matrix);
    append_ci4_image_load(rdram, recomp::get(rdram, task, task_fields::image), scrolling_texture_width,
                          scrolling_texture_height, wrap_32x64);
    // The render tile again, its t range moved down by the offset.
    const uint32_t t0 = 4u * (uint32_t)recomp::get(rdram, task, task_fields::offset);
    append_dl(rdram, gbi::set_tile_size(gbi::G_TX_RENDERTILE, 0, t0 & 0xFFC, 0, (t0 + 4u * 64u) & 0xFFC));
    append_ci4_palette_load(rdram, recomp::get(rdram, task, task_fields::palette));
    append_dl(rdram, gbi::call_display_list(recomp::get(rdram, task, task_fields::display_list)));
}

GAME_FUNC(0x80057548, updateRaceCourseScrollingTexture) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t offset = (int16_t)((recomp::get(rdram, task, task_fields::offset) + scroll_step) & 0x3F);
    recomp::set(rdram, task, task_fields::offset, offset);
    const uint32_t sound_position = recomp::get(rdram, task, task_fields::sound_position);
    if (sound_position != 0)
        recomp::call(rdram, ctx, enqueuePlayerLoopingPositionalSoundRequest, scrolling_sound,
                     scrolling_sound_positions + scrolling_sound_position_size * sound_position, scrolling_sound_volume,
                     scrolling_sound_priority, 0.0f, course_loop_channel);
    recomp::call(rdram, ctx, addRenderCallback, layer_queue(recomp::get(rdram, task, task_fields::layer)),
                 vram::renderRaceCourseScrollingTexture, task);
}

GAME_FUNC(0x80057600, initRaceCourseScrollingTexture) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t user_id = recomp::get(rdram, task, drimzel::callback_tasks::task::user_id);
    const GameAddr e = scrolling_texture_entry_address(user_id);
    recomp::set(rdram, task, task_fields::offset, 0);
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, slot_base(rdram, ctx, slot::common_b),
                 recomp::get(rdram, e, entry::sprite_index), task_fields::image.address(task),
                 task_fields::palette.address(task));
    recomp::set(rdram, task, task_fields::display_list, recomp::get(rdram, e, entry::display_list));
    recomp::set(rdram, task, task_fields::layer, recomp::get(rdram, e, entry::layer));
    recomp::set(rdram, task, task_fields::sound_position, recomp::get(rdram, e, entry::sound_position));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceCourseScrollingTexture);
}
