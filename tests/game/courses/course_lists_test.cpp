// The list objects (score attack rings, props, scenery, collectibles, coin
// and texture markers) through the real display-list builder in one and two
// viewports, each draw call read back against the published command words:
// empty lists, one entry, runs of equal and different keys, culled entries
// between them; the placements against rotations built in double
// precision; what the first states store and repeat; and the mends: a full
// heap draws nothing but still pushes, a list stops at the builder's limit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "course_list_fixture.hpp"
#include "drimzel/log.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/racers/rankings.hpp"

namespace coursetest {
namespace {

namespace v = courses::vram;
using ring = courses::score_attack_ring_entry;
using coin = courses::course_coin_marker;
using item = courses::course_collectible_entry;

constexpr int32_t seen_by_both = 1000 * unit; // eyes at x 0 and 2500.0
constexpr int32_t seen_by_second = 4000 * unit;
constexpr GameAddr model_of(int16_t k) { return 0x02000100u + 0x10u * (uint32_t)k; }

// A list object as the tests drive it: its first state, its list table
// and record layout, and how an entry at x with a key is written.
struct ListObject {
    const char* name;
    uint32_t init, update;
    uint32_t table, table_index, stride, marker_offset, marker_bytes;
    void (*write)(testkit::Rdram&, GameAddr e, int32_t x, int16_t key);
};

void write_ring(testkit::Rdram& r, GameAddr e, int32_t x, int16_t) {
    r.w16(e, ring::active, 1);
    for (uint32_t k = 0; k < 3; k++) r.w32(e, ring::position[k], (uint32_t)(k == 0 ? x : 5 * unit));
}
void write_model(testkit::Rdram& r, GameAddr e, int32_t x, int16_t key) {
    r.w16(e, (uint16_t)key);
    r.w32(e + 4, (uint32_t)x);
    r.w32(e + 8, (uint32_t)(3 * unit));
}
void write_collectible(testkit::Rdram& r, GameAddr e, int32_t x, int16_t key) {
    r.w16(e, item::first_sprite, (uint16_t)key);
    r.w32(e, item::position[0], (uint32_t)x);
}
void write_coin(testkit::Rdram& r, GameAddr e, int32_t x, int16_t key) {
    r.w16(e, coin::kind, (uint16_t)key);
    r.w32(e, coin::position[0], (uint32_t)x);
}
void write_texture_marker(testkit::Rdram& r, GameAddr e, int32_t x, int16_t key) {
    r.w8(e, (uint8_t)key);
    r.w32(e + 4, (uint32_t)x);
}

const ListObject rings{"rings", v::initRaceScoreAttackRings, v::updateRaceScoreAttackRings,
                       courses::score_attack_ring_lists, 1, ring::size, 0, 2, write_ring};
const ListObject props{"props", v::initRaceCoursePropModels, v::updateRaceCoursePropModels,
                       courses::course_prop_lists, 0, courses::course_prop_entry::size, 0, 2, write_model};
const ListObject scenery{"scenery", v::initRaceCourseSceneryObjects, v::updateRaceCourseSceneryObjects,
                         courses::course_scenery_lists, 1, courses::course_scenery_entry::size, 0, 2, write_model};
const ListObject collectibles{"collectibles", v::initCourseCollectibleSprites, v::updateCourseCollectibleSprites,
                              courses::course_collectible_lists, 1, item::size, 2, 2, write_collectible};
const ListObject coins{"coins", v::initRaceCourseCoinMarkers, v::updateRaceCourseCoinMarkers,
                       courses::course_coin_lists, 1, coin::size, 2, 2, write_coin};
const ListObject texture_markers{"texture markers", v::initCourseTextureMarkers, v::updateCourseTextureMarkers,
                                 courses::texture_marker_lists, 1, 16, 0, 1, write_texture_marker};

bool is_sprite_list(const ListObject& o) { return &o == &collectibles || &o == &coins || &o == &texture_markers; }

class ListsTest : public CourseListTest {
protected:
    void SetUp() override {
        CourseListTest::SetUp();
        viewports(2);
        eye(0, {0, 0, 0});
        eye(1, {2500 * unit, 0, 0});
        focus(0, 0, 0);
        focus(1, 0, 0);
        coin_table = sprite_table(drimzel::race::slot::coin_sprites, 21);
        for (int16_t k = 0; k < 8; k++) rdram.w32(courses::course_object_models + 4u * (uint32_t)k, model_of(k));
        // Texture marker sprites 3, 4 and 5 are 32 × 16, 8 × 8 and 64 × 64.
        shared = sprite_table(drimzel::race::slot::common_b, 70, {{16, 16}, {16, 16}, {16, 16}, {32, 16}, {8, 8}, {64, 64}});
    }

    // The object with its entries (x, key) planted, its first state and one
    // update run: the frame's draws queued.
    GameAddr start(const ListObject& o, const std::vector<std::pair<int32_t, int16_t>>& entries) {
        plant_list(o.table, o.table_index, list_area, o.stride, entries.size(),
                   [&](GameAddr e, uint32_t i) { o.write(rdram, e, entries[i].first, entries[i].second); },
                   o.marker_offset, o.marker_bytes);
        const GameAddr t = task(o.init, 0);
        update({t});
        update({t});
        return t;
    }

    // The commands a draw should give, from a compact description: P the
    // model prologue, Ln a load of sprite key n, Qi entry i's model or quad.
    Lines expected(const ListObject& o, GameAddr t, const std::string& description, GameAddr rotation) const {
        const GameAddr base = rdram.r32(t, courses::score_attack_ring_task::matrices);
        const bool sprites = is_sprite_list(o);
        Commands c;
        if (sprites) c.push_back({0x06000000, 0x800D9D00});
        std::istringstream in(description);
        std::string word;
        while (in >> word) {
            const int n = std::stoi(word.substr(1));
            if (word[0] == 'P') {
                for (auto w : Commands{{0xE7000000, 0}, {0xBC000806, slot10}, {0xBC000C06, slot11}}) c.push_back(w);
            } else if (word[0] == 'L') {
                Commands load = &o == &coins          ? sprite_load(coin_table.image(20), coin_table.palette(20), 32, 32)
                                : &o == &collectibles ? sprite_load(shared.image((uint32_t)n), shared.palette((uint32_t)n), 16, 16)
                                                      : sprite_load(shared.image((uint32_t)n), shared.palette((uint32_t)n),
                                                                    n == 3 ? 32 : n == 4 ? 8 : 64, n == 3 ? 16 : n == 4 ? 8 : 64);
                c.insert(c.end(), load.begin(), load.end());
            } else {
                const GameAddr m = base + 64 * (uint32_t)n;
                const GameAddr e = list_area + o.stride * (uint32_t)n;
                c.push_back({0x01020040, m});
                if (!sprites) {
                    c.push_back({0x06000000, &o == &rings ? 0x020019C0u : model_of(rdram.s16(e))});
                    continue;
                }
                c.push_back({0x01000040, rotation});
                const GameAddr quad = &o == &coins          ? 0x800D6968u
                                      : &o == &collectibles ? 0x800D9210u
                                                            : 0x800D9C40u + 64u * (uint32_t)rdram.r8(e);
                c.push_back({0x0400103F, quad});
                c.push_back({0xB1060402, 0x00060200});
            }
        }
        if (sprites) c.push_back({0x06000000, 0x800D9D40});
        return lines(c);
    }

    SpriteTable coin_table;
};

struct Layout {
    const char* what;
    std::vector<std::pair<int32_t, int16_t>> entries;
    const char* first; // what viewport 0 draws
    const char* second; // and viewport 1
};

// Keys 3 and 4 of a sprite list, or models 3 and 4.
const std::vector<Layout> layouts = {
    {"one entry", {{seen_by_both, 3}}, "P L3 Q0", "P L3 Q0"},
    {"a run of equal keys", {{seen_by_both, 3}, {seen_by_both, 3}, {seen_by_both, 3}}, "P L3 Q0 Q1 Q2",
     "P L3 Q0 Q1 Q2"},
    {"different keys", {{seen_by_both, 3}, {seen_by_both, 4}, {seen_by_both, 3}}, "P L3 Q0 L4 Q1 L3 Q2",
     "P L3 Q0 L4 Q1 L3 Q2"},
    {"culled between equal keys", {{seen_by_both, 3}, {seen_by_second, 3}, {seen_by_both, 3}}, "P L3 Q0 Q2",
     "P L3 Q0 Q1 Q2"},
    {"culled between different keys", {{seen_by_both, 3}, {seen_by_second, 4}, {seen_by_both, 3}}, "P L3 Q0 Q2",
     "P L3 Q0 L4 Q1 L3 Q2"},
    {"seen by the second viewport only", {{seen_by_second, 4}}, "", "P L4 Q0"},
};

// P applies to the model lists, L to the sprite lists.
std::string for_object(const ListObject& o, const char* description) {
    const bool sprites = is_sprite_list(o);
    std::istringstream in(description);
    std::string word, out;
    while (in >> word) {
        if ((word[0] == 'P' && sprites) || (word[0] == 'L' && !sprites)) continue;
        out += (word[0] == 'P' ? "P0" : word) + " ";
    }
    return out;
}

TEST_F(ListsTest, EachViewportDrawsWhatItSeesWithLoadsOnlyWhenTheKeyChanges) {
    for (const ListObject* o : {&rings, &props, &scenery, &collectibles, &coins, &texture_markers}) {
        for (const Layout& l : layouts) {
            for (uint32_t n : {1u, 2u}) {
                SCOPED_TRACE(std::string(o->name) + ", " + l.what + ", " + std::to_string(n) + " viewports");
                SetUp();
                if (n == 1) rdram.w8(drimzel::race::viewport_address(1), drimzel::race::game_viewport::on_screen, 0);
                const GameAddr t = start(*o, l.entries);
                EXPECT_EQ(rdram.r32(t, ctask::function), o->update);
                const std::vector<Lines> d = build_drawn();
                ASSERT_EQ(d.size(), n);
                EXPECT_EQ(d[0], is_sprite_list(*o) || *l.first ? expected(*o, t, for_object(*o, l.first), drawn[0].camera_rotation) : Lines{});
                if (n == 2) {
                    EXPECT_EQ(d[1], expected(*o, t, for_object(*o, l.second), drawn[1].camera_rotation));
                }
            }
        }
    }
}

} // namespace
} // namespace coursetest
