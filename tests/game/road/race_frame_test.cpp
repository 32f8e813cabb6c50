// The race frame on the road's cartridge in 3D: a one-player race on course
// 0 (four racers, the computers filling in) with the game's own course and
// character loaders, course scene tasks and racers, run to mid-race; the
// frame's display list is walked as the F3DEX 1.23 microcode walks it
// (segments, list calls and branches, G_VTX, G_TRI1, G_TRI2) and the
// triangles it draws are counted, each with the render state it is drawn
// under and the textures loaded before it. On course 4 the frame draws its
// animated models' every part.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/billboard_marker.hpp"
#include "game/courses/course_draw.hpp"
#include "game/courses/course_gate.hpp"
#include "game/courses/course_scenery.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scheduler.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/game.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace g = drimzel::gbi;
namespace race = drimzel::race;
using rp = drimzel::racers::race_player;

// The render state a triangle is drawn under.
struct DrawState {
    uint32_t geometry = 0, mode_h = 0, mode_l = 0;
    uint32_t texture_levels = 0;
    bool texture_on = false;
    uint32_t tile0_fmt = 0, tile0_siz = 0;
    uint64_t combiner = 0;
    auto operator<=>(const DrawState&) const = default;
};
// A texture load: its command and the image's format and pixel size.
struct Load {
    uint8_t command;
    uint32_t fmt, siz;
    auto operator<=>(const Load&) const = default;
};

uint32_t cycle_type(const DrawState& s) { return (s.mode_h >> g::other_mode_h::cycle_type.shift) & 3; }
uint32_t z_mode(const DrawState& s) { return (s.mode_l >> 10) & 3; }   // opaque, interpenetrating, translucent, decal
bool fog_blender(const DrawState& s) { return (s.mode_l >> 30) == 3; } // the first cycle blends the fog colour
bool lod_on(const DrawState& s) { return ((s.mode_h >> g::other_mode_h::texture_lod.shift) & 1) != 0; }
bool force_blend(const DrawState& s) { return (s.mode_l & 0x4000) != 0; }
bool z_compare(const DrawState& s) { return (s.mode_l & 0x10) != 0; }
bool z_update(const DrawState& s) { return (s.mode_l & 0x20) != 0; }
// The racers' ground shadow: untextured, unlit, culled, blended over the
// ground and depth-compared as a decal, the depth left as it was.
bool ground_shadow(const DrawState& s) {
    return z_mode(s) == 3 && force_blend(s) && z_compare(s) && !z_update(s) && !s.texture_on &&
           (s.geometry & (g::G_ZBUFFER | g::G_CULL_BACK | g::G_LIGHTING)) == (g::G_ZBUFFER | g::G_CULL_BACK);
}
// A ghost's translucent body and board: lit and blended, depth-compared.
bool ghost_body(const DrawState& s) {
    return force_blend(s) && z_compare(s) && z_mode(s) != 3 && (s.geometry & g::G_LIGHTING) && s.texture_on;
}
// The frame's list as the microcode reads it: a failure names a list that
// runs off memory or nests deeper than the microcode's ten levels.
class ListWalk {
public:
    ListWalk(const testkit::Rdram& rdram, GameAddr list) : rdram_(rdram) { walk(list); }

    uint32_t triangles = 0;
    std::map<DrawState, uint32_t> drawn;       // triangles by state
    std::map<uint32_t, uint32_t> by_segment_2; // triangles by the base of segment 2 they are drawn under
    // By the address of a list called: the times it is called and the
    // triangles drawn within it.
    std::map<GameAddr, uint32_t> calls, within;
    std::set<Load> loads;
    std::set<GameAddr> images; // the texture images loaded
    // Each triangle pair in the ground shadow's state: its four vertices in
    // the world.
    std::vector<std::array<std::array<double, 3>, 4>> shadows;

private:
    static constexpr uint32_t depth_limit = 10, command_limit = 1u << 20;
    static constexpr uint32_t memory_bytes = 8u << 20;

    GameAddr physical(uint32_t a) const {
        const uint32_t offset = (segments_[(a >> 24) & 0xF] + (a & 0xFFFFFF)) & 0x00FFFFFF;
        return 0x80000000u | offset;
    }
    static void put_other_mode(uint32_t& word, g::Command c) {
        namespace f = g::other_mode_fields;
        const uint32_t shift = f::shift.get(c), length = f::length.get(c);
        const uint32_t mask = (length >= 32 ? 0xFFFFFFFFu : ((1u << length) - 1u)) << shift;
        word = (word & ~mask) | (c.w1 & mask);
    }
    void walk(GameAddr start) {
        std::vector<GameAddr> stack;
        GameAddr pc = physical(start);
        for (uint32_t n = 0; n < command_limit; n++, pc += 8) {
            if ((pc & 0x00FFFFFF) + 8 > memory_bytes) {
                ADD_FAILURE() << "the list runs off memory at 0x" << std::hex << pc;
                return;
            }
            const g::Command c{rdram_.r32(pc), rdram_.r32(pc + 4)};
            switch (g::opcode(c)) {
            case g::op::display_list:
                if (g::display_list_fields::branch.get(c) == 0) {
                    if (stack.size() + 1 >= depth_limit) {
                        ADD_FAILURE() << "lists nest deeper than " << depth_limit << " at 0x" << std::hex << pc;
                        return;
                    }
                    stack.push_back(pc);
                    open_.push_back(physical(c.w1));
                    calls[open_.back()]++;
                }
                pc = physical(c.w1) - 8;
                break;
            case g::op::end_display_list:
                if (stack.empty()) return;
                pc = stack.back();
                stack.pop_back();
                open_.pop_back();
                break;
            case g::op::move_word:
                if (g::move_word_fields::index.get(c) == g::G_MW_SEGMENT)
                    segments_[(g::move_word_fields::offset.get(c) / 4) & 0xF] = c.w1;
                break;
            case g::op::set_geometry_mode:
                state_.geometry |= c.w1;
                break;
            case g::op::clear_geometry_mode:
                state_.geometry &= ~c.w1;
                break;
            case g::op::set_other_mode_h:
                put_other_mode(state_.mode_h, c);
                break;
            case g::op::set_other_mode_l:
                put_other_mode(state_.mode_l, c);
                break;
            case g::op::set_combine:
                state_.combiner = (uint64_t)(c.w0 & 0xFFFFFF) << 32 | c.w1;
                break;
            case g::op::texture:
                state_.texture_on = g::texture_fields::on.get(c) != 0;
                state_.texture_levels = g::texture_fields::level.get(c) + 1;
                break;
            case g::op::set_texture_image:
                image_fmt_ = g::image_fields::fmt.get(c);
                image_siz_ = g::image_fields::siz.get(c);
                image_ = physical(c.w1);
                break;
            case g::op::set_tile:
                if (g::tile_fields::tile.get(c) == g::G_TX_RENDERTILE) {
                    state_.tile0_fmt = g::tile_fields::fmt.get(c);
                    state_.tile0_siz = g::tile_fields::siz.get(c);
                }
                break;
            case g::op::load_block:
            case g::op::load_tile:
            case g::op::load_tlut:
                loads.insert({g::opcode(c), image_fmt_, image_siz_});
                images.insert(image_);
                break;
            case g::op::vertex: {
                const uint32_t count = g::vertex_fields::count.get(c), first = g::vertex_fields::first.get(c) / 2;
                if (first + count > 32) ADD_FAILURE() << "vertices past the buffer at 0x" << std::hex << pc;
                vertices_ = physical(c.w1);
                break;
            }
            case g::op::matrix: {
                const uint32_t params = g::matrix_fields::params.get(c);
                if ((params & (g::G_MTX_PROJECTION | g::G_MTX_LOAD)) == g::G_MTX_LOAD) modelview_ = physical(c.w1);
                break;
            }
            case g::op::triangle:
                draw(1);
                break;
            case g::op::triangles:
                draw(2);
                break;
            default:
                break;
            }
        }
        ADD_FAILURE() << "the list does not end";
    }
    // The world position of vertex `i` of the last G_VTX under the last
    // loaded modelview matrix (16 integer halves, 16 fraction halves).
    std::array<double, 3> world(uint32_t i) const {
        std::array<double, 3> out{};
        const auto element = [&](uint32_t row, uint32_t column) {
            const uint32_t k = 4 * row + column;
            return (double)(int16_t)rdram_.r16(modelview_ + 2 * k) + rdram_.r16(modelview_ + 32 + 2 * k) / 65536.0;
        };
        for (uint32_t column = 0; column < 3; column++) {
            out[column] = element(3, column);
            for (uint32_t row = 0; row < 3; row++)
                out[column] += (int16_t)rdram_.r16(vertices_ + g::vertex_size * i + 2 * row) * element(row, column);
        }
        return out;
    }
    void draw(uint32_t n) {
        if (ground_shadow(state_)) shadows.push_back({world(0), world(1), world(2), world(3)});
        triangles += n;
        drawn[state_] += n;
        by_segment_2[segments_[2]] += n;
        for (GameAddr list : open_) within[list] += n;
    }

    const testkit::Rdram& rdram_;
    std::vector<GameAddr> open_; // the lists called and not yet ended
    uint32_t segments_[16] = {};
    DrawState state_;
    uint32_t image_fmt_ = 0, image_siz_ = 0;
    GameAddr image_ = 0, vertices_ = 0, modelview_ = 0;
};

uint32_t triangles_drawn(const ListWalk& w, bool (*holds)(const DrawState&)) {
    uint32_t n = 0;
    for (const auto& [state, count] : w.drawn)
        if (holds(state)) n += count;
    return n;
}

class RaceFrameTest : public testkit::FrameDriverTest {
protected:
    RaceFrameTest() { use_game_sections(); }

    // A one-player race on `course` with the game's own loaders and scene.
    void start(FrameDriver& d, int16_t course) {
        // No audio thread: the race's stop of the sound effects has nothing
        // to wait on.
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        recomp::set(rdram.get(), race::course_id, course);
        recomp::set(rdram.get(), race::player_count, (uint8_t)1);
        recomp::set(rdram.get(), race::game_mode, race::mode_race);
        d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
    }
    // The next frame's list, walked before the frame after it reuses its
    // memory.
    void walk_frame(FrameDriver& d, std::optional<ListWalk>& into) {
        d.run(1);
        const GameAddr task = d.last_render_task();
        ASSERT_NE(task, 0u);
        namespace sc = drimzel::scheduler;
        into.emplace(rdram, rdram.r32(sc::sched_task::os_task.address(task) + sc::os_task::data_ptr.offset()));
    }
    GameAddr block(FrameDriver& d, int32_t slot) const {
        const int16_t handle = rdram.s16(drimzel::assets::slot_address(slot));
        return (GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle);
    }
};

TEST_F(RaceFrameTest, TheMidRaceFrameDrawsTheCourseAndTheRacersInThreeDimensions) {
    std::optional<ListWalk> frame, ghost_frame;
    std::vector<GameAddr> bodies, board_images;
    std::vector<std::array<std::array<double, 3>, 4>> shadow_corners; // each racer's, world units
    std::map<int32_t, GameAddr> blocks; // the course's and the shared model blocks, by asset slot
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 0);
        // Mid-race: the leader a quarter of the way down the run.
        const bool reached = d.run_until(
            [&] {
                for (uint32_t i = 0; i < 4; i++)
                    if (rdram.s16(drimzel::racers::racer_address(i), rp::surface_index) >= 16) return true;
                return false;
            },
            4000);
        ASSERT_TRUE(reached) << "no racer reached surface 16";
        // The motion bank moves the parts: some racer's limbs turn within
        // the clip's stride.
        const auto arms = [&] {
            std::vector<int16_t> v;
            for (uint32_t i = 0; i < 4; i++)
                for (uint32_t part = 4; part < 12; part++)
                    for (uint32_t e = 0; e < 9; e++)
                        v.push_back(
                            rdram.s16(rp::part_transforms[part].address(drimzel::racers::racer_address(i)) + 2 * e));
            return v;
        };
        const std::vector<int16_t> before = arms();
        d.run(4);
        EXPECT_NE(arms(), before) << "no racer's limb moved in 4 frames";
        walk_frame(d, frame);
        for (int32_t slot : {race::slot::course_raw, race::slot::course_model, race::slot::common_raw,
                             race::slot::common_a, race::slot::character_a})
            blocks[slot] = block(d, slot);
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_EQ(rdram.r8(drimzel::racers::racer_address(i), rp::is_active), 1) << "racer " << i;
            const int16_t handle = rdram.s16(drimzel::assets::slot_address(race::slot::racer_raw + (int32_t)i));
            bodies.push_back((GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle));
            // The board's texture: the image the board texture table gives
            // for the racer's index.
            const GameAddr table = blocks[race::slot::character_a];
            const uint8_t index = rdram.r8(drimzel::racers::racer_address(i), rp::board_texture_index);
            board_images.push_back(table + rdram.r32(table + 8 + 8 * index));
            std::array<std::array<double, 3>, 4> corners{};
            for (uint32_t k = 0; k < 4; k++)
                for (uint32_t a = 0; a < 3; a++)
                    corners[k][a] =
                        rdram.s32(rp::corner_ground_points[3 * k + a].address(drimzel::racers::racer_address(i))) /
                        65536.0;
            shadow_corners.push_back(corners);
        }
        // Racer 3 as a ghost: its body and board in their translucent
        // variants, drawn with the shadows.
        rdram.w8(drimzel::racers::racer_address(3) + rp::is_ghost.offset(), 1);
        walk_frame(d, ghost_frame);
    }));
    ASSERT_TRUE(frame && ghost_frame);
    const ListWalk& walk = *frame;

    EXPECT_GE(walk.triangles, 1500u);
    // Every racer's body: a box of 12 triangles for each of its 13 parts.
    for (uint32_t i = 0; i < bodies.size(); i++) {
        const auto it = walk.by_segment_2.find(bodies[i]);
        EXPECT_EQ(it == walk.by_segment_2.end() ? 0 : it->second, 13u * 12) << "racer " << i;
    }
    // Each state the course's and the racers' lists set is met by some
    // triangle: depth-buffered, culled, smooth-shaded and lit; fogged through
    // the blender; in one cycle and in two; mip-mapped; a decal and a
    // translucent surface.
    const auto some = [&](const char* what, auto&& holds) {
        for (const auto& [state, n] : walk.drawn)
            if (holds(state)) return;
        ADD_FAILURE() << "no triangle is drawn " << what;
    };
    constexpr uint32_t solid = g::G_ZBUFFER | g::G_CULL_BACK | g::G_SHADING_SMOOTH | g::G_SHADE;
    some("depth-buffered, culled, smooth-shaded and lit",
         [](const DrawState& s) { return (s.geometry & (solid | g::G_LIGHTING)) == (solid | g::G_LIGHTING); });
    some("fogged", [](const DrawState& s) { return (s.geometry & g::G_FOG) && fog_blender(s) && cycle_type(s) == 1; });
    some("in one cycle, textured", [](const DrawState& s) { return cycle_type(s) == g::G_CYC_1CYCLE && s.texture_on; });
    some("in two cycles, textured",
         [](const DrawState& s) { return cycle_type(s) == g::G_CYC_2CYCLE && s.texture_on; });
    some("mip-mapped", [](const DrawState& s) { return s.texture_on && s.texture_levels > 1 && lod_on(s); });
    some("as a decal", [](const DrawState& s) { return z_mode(s) == 3; });
    some("translucent", [](const DrawState& s) { return force_blend(s) && (s.mode_l & 0x40) != 0; });
    some("in RGBA16", [](const DrawState& s) {
        return s.texture_on && s.tile0_fmt == g::G_IM_FMT_RGBA && s.tile0_siz == g::G_IM_SIZ_16b;
    });
    some("colour-indexed", [](const DrawState& s) { return s.texture_on && s.tile0_fmt == g::G_IM_FMT_CI; });
    some("in intensity", [](const DrawState& s) {
        return s.texture_on && (s.tile0_fmt == g::G_IM_FMT_I || s.tile0_fmt == g::G_IM_FMT_IA);
    });
    // Textures arrive by block and by tile, palettes by their own load.
    const auto loaded = [&](uint8_t command, uint32_t fmt) {
        for (const Load& l : walk.loads)
            if (l.command == command && l.fmt == fmt) return true;
        return false;
    };
    EXPECT_TRUE(loaded(g::op::load_block, g::G_IM_FMT_RGBA)) << "no RGBA texture loaded by block";
    EXPECT_TRUE(loaded(g::op::load_tile, g::G_IM_FMT_CI) || loaded(g::op::load_tile, g::G_IM_FMT_I))
        << "no texture loaded by tile";
    EXPECT_TRUE(loaded(g::op::load_tlut, g::G_IM_FMT_RGBA)) << "no palette loaded";

    // The course's objects, each a model of its own drawn by its task where
    // the object lists place it: the scenery's kinds (firs, rocks, flag
    // poles) near the viewer, the gate's frame, arm and shut lamp, the rank
    // sign at the start (its final-lap variant: the race is of one lap) and
    // the billboard marker's two-sided sign.
    const auto in_block = [&](int32_t slot, uint32_t address) { return blocks[slot] + (address & 0xFFFFFF); };
    const auto drawn_by = [&](GameAddr list, const char* what) {
        const auto n = walk.calls.find(list);
        const uint32_t times = n == walk.calls.end() ? 0 : n->second;
        const uint32_t triangles = times == 0 ? 0 : walk.within.at(list);
        EXPECT_GT(triangles, 0u) << what << " (the list at 0x" << std::hex << list << ") draws nothing";
        return std::pair{times, triangles};
    };
    uint32_t scenery = 0;
    for (uint32_t kind = 0; kind < 3; kind++) {
        const GameAddr list =
            in_block(race::slot::common_a, rdram.r32(drimzel::courses::course_object_models + 4 * kind));
        const auto [times, triangles] = drawn_by(list, ("scenery kind " + std::to_string(kind)).c_str());
        if (times > 0) {
            EXPECT_EQ(triangles % times, 0u) << "scenery kind " << kind << " differs between its objects";
        }
        scenery += times;
    }
    EXPECT_GE(scenery, 6u) << "the viewer sees too few of the scenery's objects";
    namespace cs = drimzel::courses;
    for (uint32_t part : {cs::gate_base_model, cs::gate_swing_model, cs::gate_indicator_shut_model})
        drawn_by(in_block(race::slot::common_raw, part), "the gate");
    EXPECT_EQ(walk.calls.count(in_block(race::slot::common_raw, cs::gate_indicator_open_model)), 0u)
        << "the shut gate shows its open lamp";
    drawn_by(in_block(race::slot::course_model, rdram.r32(cs::rank_model_lists_address(0, 0) + 4)), "the rank sign");
    const GameAddr marker = in_block(race::slot::course_raw, rdram.r32(cs::billboard_marker_entry_address(0) +
                                                                       cs::billboard_marker_entry::mesh_list.offset()));
    EXPECT_EQ(drawn_by(marker, "the billboard marker").second, 4u);

    // Every racer's ground shadow, its quad in both windings; each board
    // with the 64 x 64 image the board texture table gives for its index.
    EXPECT_EQ(triangles_drawn(walk, ground_shadow), 4u * 4);
    // Each shadow lies on its racer's corner ground points, lifted 0.625
    // units (a vertex unit is a quarter of a world unit).
    ASSERT_EQ(shadow_corners.size(), 4u);
    for (const auto& quad : walk.shadows) {
        double nearest = 1e9;
        for (const auto& corners : shadow_corners) {
            double worst = 0;
            for (uint32_t k = 0; k < 4; k++)
                for (uint32_t a = 0; a < 3; a++)
                    worst = std::max(worst, std::fabs(quad[k][a] - corners[k][a] - (a == 1 ? 0.625 : 0.0)));
            nearest = std::min(nearest, worst);
        }
        EXPECT_LT(nearest, 0.5) << "a shadow lies off every racer's corners";
    }
    const GameAddr boards = blocks[race::slot::character_a];
    for (uint32_t i = 0; i < board_images.size(); i++) {
        const uint8_t index = rdram.r8(drimzel::racers::racer_address(i), rp::board_texture_index);
        EXPECT_EQ(rdram.r8(boards + 8 + 8 * index + 6), 64) << "racer " << i << "'s board texture";
        EXPECT_EQ(rdram.r8(boards + 8 + 8 * index + 7), 64) << "racer " << i << "'s board texture";
        EXPECT_EQ(walk.images.count(board_images[i]), 1u) << "racer " << i << "'s board texture is not loaded";
    }
    EXPECT_EQ(triangles_drawn(walk, ghost_body), 0u);

    // With racer 3 a ghost: its body and board drawn translucent, and no
    // shadow under it.
    const ListWalk& ghost = *ghost_frame;
    EXPECT_EQ(triangles_drawn(ghost, ghost_body), 13u * 12 + 12) << "the ghost's body and board";
    EXPECT_EQ(triangles_drawn(ghost, ground_shadow), 3u * 4);
}

// Course 4's animated models, drawn every frame wherever the viewer is:
// each part's list of the course's own block (the triple particle's three,
// the trailing particle's post and vane, the spinning object's mast and
// wheel) draws triangles, and each part once.
TEST_F(RaceFrameTest, CourseFoursAnimatedModelsDrawEveryPart) {
    std::optional<ListWalk> frame;
    GameAddr course_block = 0;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 4);
        ASSERT_TRUE(
            d.run_until([&] { return rdram.s16(drimzel::racers::racer_address(0), rp::surface_index) >= 2; }, 4000))
            << "the player never rode";
        walk_frame(d, frame);
        course_block = block(d, race::slot::course_raw);
    }));
    ASSERT_TRUE(frame);
    namespace cs = drimzel::courses;
    const std::pair<uint32_t, const char*> parts[] = {
        {cs::triplet_models[0], "the triple particle's first part"},
        {cs::triplet_models[1], "the triple particle's second part"},
        {cs::triplet_models[2], "the triple particle's third part"},
        {cs::trailing_base_model, "the trailing particle's base"},
        {cs::trailing_spin_model, "the trailing particle's spinning part"},
        {cs::spinner_base_model, "the spinning object's base"},
        {cs::spinner_part_model, "the spinning object's spinning part"}};
    for (const auto& [model, what] : parts) {
        SCOPED_TRACE(what);
        const GameAddr list = course_block + (model & 0xFFFFFF);
        const auto calls = frame->calls.find(list);
        ASSERT_NE(calls, frame->calls.end()) << "not drawn";
        EXPECT_EQ(calls->second, 1u);
        const auto within = frame->within.find(list);
        EXPECT_GT(within == frame->within.end() ? 0 : within->second, 0u) << "its list draws no triangle";
    }
}

} // namespace
