// The sprites the race's effects and course objects draw on the road
// cartridge's quads, as their draws append them to the frame's display list:
// each quad's triangles cover an area, its texture coordinates span the tile
// the draw loads, and a sprite loaded from a table by its block load reads
// no further than that sprite's image. The race start overlay on course 0,
// the target-time challenge's coins and course 6's intro billboards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drimzel/display_list.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace op = drimzel::gbi::op;

// A draw's commands as it appended them, its vertices read as it loaded
// them.
struct Vertex {
    int16_t x, y, z, s, t;
};
struct Triangle {
    std::array<Vertex, 3> v;
    uint32_t tile_width, tile_height; // render tile 0's size in texels
};
struct BlockLoad {
    GameAddr image;
    uint32_t bytes;
};
struct Drawn {
    std::vector<Triangle> triangles;
    std::vector<BlockLoad> loads;
};

// Walks the commands w0, w1 the draw appended (F3DEX 1.23: G_VTX, G_TRI1,
// G_TRI2, the texture image, block load and tile size commands).
void read_commands(const testkit::Rdram& m, GameAddr from, GameAddr to, Drawn& out) {
    std::array<Vertex, 32> buffer{};
    GameAddr image = 0;
    uint32_t width = 0, height = 0;
    const auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
        out.triangles.push_back({{buffer[a / 2 % 32], buffer[b / 2 % 32], buffer[c / 2 % 32]}, width, height});
    };
    for (GameAddr at = from; at + 8 <= to; at += 8) {
        const uint32_t w0 = m.r32(at), w1 = m.r32(at + 4);
        switch (w0 >> 24) {
        case op::vertex: {
            const uint32_t first = ((w0 >> 16) & 0xFF) / 2, count = (w0 >> 10) & 0x3F;
            for (uint32_t k = 0; k < count && first + k < 32; k++) {
                const GameAddr v = w1 + 16 * k;
                buffer[first + k] = {m.s16(v), m.s16(v + 2), m.s16(v + 4), m.s16(v + 8), m.s16(v + 10)};
            }
            break;
        }
        case op::triangle:
            triangle((w1 >> 16) & 0xFF, (w1 >> 8) & 0xFF, w1 & 0xFF);
            break;
        case op::triangles:
            triangle((w0 >> 16) & 0xFF, (w0 >> 8) & 0xFF, w0 & 0xFF);
            triangle((w1 >> 16) & 0xFF, (w1 >> 8) & 0xFF, w1 & 0xFF);
            break;
        case op::set_texture_image:
            image = w1;
            break;
        case op::load_block:
            out.loads.push_back({image, 2 * (((w1 >> 12) & 0xFFF) + 1)});
            break;
        case op::set_tile_size:
            if (((w1 >> 24) & 7) == 0) {
                width = ((w1 >> 12) & 0xFFF) / 4 + 1;
                height = (w1 & 0xFFF) / 4 + 1;
            }
            break;
        default:
            break;
        }
    }
}

// One draw of the road and where it is met: the course, the game mode and
// race type, its draw function, and the asset slot whose sprite table its
// block loads take their sprites from (none: the draw loads by tile).
struct EffectCase {
    const char* name;
    int16_t course;
    uint8_t mode, race_type;
    recomp_func_t draw;
    std::optional<int32_t> sprite_slot;
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

class RoadEffectsTest : public testkit::FrameDriverTest, public testing::WithParamInterface<EffectCase> {
protected:
    RoadEffectsTest() { use_game_sections(); }
};

TEST_P(RoadEffectsTest, ItsQuadsCoverTheirTileAndItsLoadsStayInTheirSprite) {
    const EffectCase& c = GetParam();
    Drawn drawn;
    uint32_t draws = 0;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        testkit::fake(enqueuePositionalSoundEffect, [](uint8_t*, recomp_context*) {});
        testkit::fake(c.draw, [&](uint8_t* r, recomp_context* ctx) {
            const GameAddr before = recomp::get(r, drimzel::render::display_list_cursor);
            c.draw(r, ctx);
            const GameAddr after = recomp::get(r, drimzel::render::display_list_cursor);
            if (after > before) draws++;
            read_commands(rdram, before, after, drawn);
        });
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        recomp::set(rdram.get(), race::course_id, c.course);
        recomp::set(rdram.get(), race::player_count, (uint8_t)1);
        recomp::set(rdram.get(), race::game_mode, c.mode);
        recomp::set(rdram.get(), race::race_type, c.race_type);
        d.set_pads([](uint32_t, int) { return (uint16_t)drimzel::racers::input::button_a; });
        d.set_sticks([](uint32_t, int) { return std::pair<float, float>{0.0f, 1.0f}; });
        d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
        ASSERT_TRUE(d.run_until([&] { return draws >= 8; }, 3000)) << "drawn " << draws << " times";
        ASSERT_FALSE(drawn.triangles.empty()) << "no triangle drawn";
        for (const Triangle& t : drawn.triangles) {
            const auto& [a, b, v] = t.v;
            const int64_t ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = v.x - a.x, vy = v.y - a.y,
                          vz = v.z - a.z;
            const int64_t nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            ASSERT_NE(nx * nx + ny * ny + nz * nz, 0) << "a triangle of no area at " << a.x << ", " << a.y;
        }
        // Two triangles a quad: its texture coordinates (S10.5) from one
        // corner of the tile to the other.
        for (size_t q = 0; q + 1 < drawn.triangles.size(); q += 2) {
            int32_t s0 = INT32_MAX, s1 = INT32_MIN, t0 = INT32_MAX, t1 = INT32_MIN;
            for (const Triangle* t : {&drawn.triangles[q], &drawn.triangles[q + 1]})
                for (const Vertex& v : t->v) {
                    s0 = std::min<int32_t>(s0, v.s), s1 = std::max<int32_t>(s1, v.s);
                    t0 = std::min<int32_t>(t0, v.t), t1 = std::max<int32_t>(t1, v.t);
                }
            const Triangle& t = drawn.triangles[q];
            ASSERT_EQ(s1 - s0, 32 * (int32_t)t.tile_width) << "quad " << q / 2 << "'s texture across its tile";
            ASSERT_EQ(t1 - t0, 32 * (int32_t)t.tile_height) << "quad " << q / 2 << "'s texture down its tile";
        }
        if (!c.sprite_slot) return;
        const int16_t handle = rdram.s16(drimzel::assets::slot_address(*c.sprite_slot));
        const GameAddr table = (GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle);
        ASSERT_FALSE(drawn.loads.empty());
        for (const BlockLoad& l : drawn.loads) {
            // The table's entries (8 bytes after its 8-byte head): the
            // image's offset, the palette, the width and the height.
            std::optional<uint32_t> image_bytes;
            const uint32_t count = rdram.r32(table + 4);
            for (uint32_t i = 0; i < count && !image_bytes; i++) {
                const GameAddr e = table + 8 + 8 * i;
                if (table + (rdram.r32(e) & 0xFFFFFF) == l.image) image_bytes = rdram.r8(e + 6) * rdram.r8(e + 7) / 2;
            }
            ASSERT_TRUE(image_bytes) << "a load of no sprite's image";
            ASSERT_LE(l.bytes, *image_bytes) << "the load reads past its sprite's image";
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(TheRoadsDraws, RoadEffectsTest,
                         testing::Values(EffectCase{"RaceStartOverlay", 0, race::mode_race, 0, renderRaceStartOverlay,
                                                    std::nullopt},
                                         EffectCase{"TargetTimeCoins", 0, race::mode_challenge, 0,
                                                    renderRaceCourseCoinMarkers, race::slot::coin_sprites},
                                         EffectCase{"CourseSixsIntroBillboards", 6, race::mode_race, 0,
                                                    drawRaceIntroBillboard, race::slot::course_extra}),
                         [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

} // namespace
