// The list objects and the animated models on the course object fixture:
// their states and draw callbacks registered at their addresses, each draw
// callback recorded per viewport pass (what one call appended), lists
// planted in game memory behind their per-course or per-user-id tables,
// sprite tables in their slots, and the published command words of the
// sprite loads the draws must give.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "course_object_fixture.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/course_props.hpp"
#include "game/courses/course_scenery.hpp"
#include "game/courses/score_attack_rings.hpp"
#include "game/courses/start_finish_snow.hpp"
#include "game/engine/asset_sprites.hpp"

namespace coursetest {

// What one call of a draw callback appended, and in which viewport.
struct Drawn {
    uint32_t viewport;
    GameAddr camera_rotation; // the viewport's billboard matrix
    Commands commands;
};

// The planted sprite table of a slot: entry i's image and palette.
struct SpriteTable {
    GameAddr base = 0;
    uint32_t count = 0;
    GameAddr image(uint32_t i) const { return base + 0x800 + 0x100 * i; }
    GameAddr palette(uint32_t i) const {
        return base + drimzel::sprites::asset_table::entries + 8 * count + 32 * ((i * 7) % count);
    }
};

// The 16 × 16, 32 × 32 and w × h clamped sprite loads as published (image
// part, then the palette part).
inline Commands sprite_load(GameAddr image, GameAddr palette, uint32_t w, uint32_t h) {
    const uint32_t texels = w * h / 4 - 1, line = (w / 2 + 7) / 8, words = w >= 16 ? w / 16 : 1;
    const uint32_t dxt = (0x800 + words - 1) / words;
    return joined({{{0xFD500000, image},
                    {0xF5500000, 0x07080200},
                    {0xE6000000, 0},
                    {0xF3000000, 0x07000000 | (std::min(texels, 0x7FFu) << 12) | dxt},
                    {0xE7000000, 0},
                    {0xF5400000 | (line << 9), 0x00080200},
                    {0xF2000000, ((4 * (w - 1)) << 12) | (4 * (h - 1))}},
                   palette16_load(palette)});
}

class CourseListTest : public CourseObjectTest {
protected:
    static constexpr GameAddr list_area = 0x80600000u;

    void SetUp() override {
        CourseObjectTest::SetUp();
        namespace v = courses::vram;
        register_functions({{v::initRaceScoreAttackRings, initRaceScoreAttackRings},
                            {v::initRaceScoreAttackRingMatrices, initRaceScoreAttackRingMatrices},
                            {v::updateRaceScoreAttackRings, updateRaceScoreAttackRings},
                            {v::renderRaceScoreAttackRings, renderRaceScoreAttackRings},
                            {v::initRaceCoursePropModels, initRaceCoursePropModels},
                            {v::updateRaceCoursePropModels, updateRaceCoursePropModels},
                            {v::renderRaceCoursePropModels, renderRaceCoursePropModels},
                            {v::initCourseCollectibleSprites, initCourseCollectibleSprites},
                            {v::initCourseCollectibleSpriteMatrices, initCourseCollectibleSpriteMatrices},
                            {v::updateCourseCollectibleSprites, updateCourseCollectibleSprites},
                            {v::renderCourseCollectibleSprites, renderCourseCollectibleSprites},
                            {v::initRaceCourseCoinMarkers, initRaceCourseCoinMarkers},
                            {v::initRaceCourseCoinMarkerMatrices, initRaceCourseCoinMarkerMatrices},
                            {v::updateRaceCourseCoinMarkers, updateRaceCourseCoinMarkers},
                            {v::renderRaceCourseCoinMarkers, renderRaceCourseCoinMarkers},
                            {v::initCourseTextureMarkers, initCourseTextureMarkers},
                            {v::updateCourseTextureMarkers, updateCourseTextureMarkers},
                            {v::renderCourseTextureMarkers, renderCourseTextureMarkers},
                            {v::initRaceCourseSceneryObjects, initRaceCourseSceneryObjects},
                            {v::updateRaceCourseSceneryObjects, updateRaceCourseSceneryObjects},
                            {v::renderRaceCourseSceneryObjects, renderRaceCourseSceneryObjects},
                            {v::initRaceCourseRankModel, initRaceCourseRankModel},
                            {v::updateRaceCourseRankModel, updateRaceCourseRankModel},
                            {v::renderRaceCourseRankModel, renderRaceCourseRankModel},
                            {v::initRaceCourseTripleParticle, initRaceCourseTripleParticle},
                            {v::updateRaceCourseTripleParticle, updateRaceCourseTripleParticle},
                            {v::renderRaceCourseTripleParticle, renderRaceCourseTripleParticle},
                            {v::initWhirlbayTrailingParticle, initWhirlbayTrailingParticle},
                            {v::updateWhirlbayTrailingParticle, updateWhirlbayTrailingParticle},
                            {v::renderWhirlbayTrailingParticle, renderWhirlbayTrailingParticle},
                            {v::initRaceCourseSpinningObject, initRaceCourseSpinningObject},
                            {v::updateRaceCourseSpinningObject, updateRaceCourseSpinningObject},
                            {v::renderRaceCourseSpinningObject, renderRaceCourseSpinningObject},
                            {v::initCourseStartFinishSprite, initCourseStartFinishSprite},
                            {v::updateCourseStartFinishSprite, updateCourseStartFinishSprite},
                            {v::renderCourseStartFinishSprite, renderCourseStartFinishSprite},
                            {v::initFrostvaleSnowParticles, initFrostvaleSnowParticles},
                            {v::updateFrostvaleSnowParticles, updateFrostvaleSnowParticles},
                            {v::renderFrostvaleSnowParticles, renderFrostvaleSnowParticles}});
        for (recomp_func_t draw :
             {renderRaceScoreAttackRings, renderRaceCoursePropModels, renderCourseCollectibleSprites,
              renderRaceCourseCoinMarkers, renderCourseTextureMarkers, renderRaceCourseSceneryObjects,
              renderRaceCourseRankModel, renderRaceCourseTripleParticle, renderWhirlbayTrailingParticle,
              renderRaceCourseSpinningObject, renderCourseStartFinishSprite, renderFrostvaleSnowParticles})
            record_draws(draw);
        shared = sprite_table(race::slot::common_b, 70);
        rdram.w16(race::course_id, 1);
    }

    // Every call of `draw` recorded with what it appended.
    void record_draws(recomp_func_t draw) {
        testkit::fake(draw, [this, draw](uint8_t* r, recomp_context* c) {
            const GameAddr from = rdram.r32(render::display_list_cursor);
            draw(r, c);
            drawn.push_back({rdram.r8(vds::viewport_index), rdram.r32(vds::camera_rotation),
                             testkit::read_dl(rdram, from, rdram.r32(render::display_list_cursor))});
        });
    }
    // The frame's build, then what each draw call appended, decoded.
    std::vector<Lines> build_drawn() {
        drawn.clear();
        build();
        std::vector<Lines> out;
        for (const Drawn& d : drawn) out.push_back(lines(d.commands));
        return out;
    }

    // A sprite table of `count` entries in a new block of `slot`: entry i's
    // image 0x800 + 0x100 i into the table, palette (7 i) mod count, w × h
    // of 16 × 16 but for the sizes given.
    SpriteTable sprite_table(int32_t slot, uint32_t count, std::vector<std::pair<uint8_t, uint8_t>> sizes = {}) {
        SpriteTable t{block_in_slot(slot, 0x800 + 0x100 * count), count};
        rdram.w32(t.base, drimzel::sprites::asset_table::entry_count, count);
        for (uint32_t i = 0; i < count; i++) {
            const GameAddr e = t.base + drimzel::sprites::asset_table::entries + 8 * i;
            rdram.w32(e, drimzel::sprites::entry::image_offset, 0x800 + 0x100 * i);
            rdram.w16(e, drimzel::sprites::entry::palette_index, (uint16_t)((i * 7) % count));
            const auto wh = i < sizes.size() ? sizes[i] : std::pair<uint8_t, uint8_t>{16, 16};
            rdram.w8(e, drimzel::sprites::entry::width, wh.first);
            rdram.w8(e, drimzel::sprites::entry::height, wh.second);
        }
        return t;
    }

    // A list at `at`, its address in the table word `table + 4 index`;
    // `write(entry, i)` fills entry i of `stride` bytes, then the terminator
    // (marker -1 at `marker_offset`, of `marker_bytes`).
    template <typename Write>
    GameAddr plant_list(uint32_t table, uint32_t index, GameAddr at, uint32_t stride, size_t n, Write write,
                        uint32_t marker_offset, uint32_t marker_bytes) {
        rdram.w32(table + 4 * index, at);
        for (uint32_t off = 0; off < stride * (n + 1); off += 4) rdram.w32(at + off, 0);
        for (size_t i = 0; i < n; i++) write(at + stride * (uint32_t)i, (uint32_t)i);
        const GameAddr end = at + stride * (uint32_t)n + marker_offset;
        if (marker_bytes == 1) rdram.w8(end, 0xFF);
        else rdram.w16(end, 0xFFFF);
        return at;
    }
    static void put_position(testkit::Rdram& r, GameAddr e, std::array<int32_t, 3> p) {
        for (uint32_t k = 0; k < 3; k++) r.w32(e + 4 + 4 * k, (uint32_t)p[k]);
    }

    // A point no viewport of the fixture's eyes sees (and no focus is near).
    static constexpr int32_t far_x = 0x10000000;

    // Fills the frame's display list up to `left` bytes below the builder's
    // draw limit: the next draw starts `left` bytes before it.
    void fill_display_list(uint32_t left) {
        const uint32_t start = rdram.r32(render::display_list_start);
        rdram.w32(render::display_list_cursor,
                  start + render::display_list_offset + render::display_list_draw_limit - left);
    }

    SpriteTable shared;
    std::vector<Drawn> drawn;
};

} // namespace coursetest
