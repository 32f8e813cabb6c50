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
#include "game/items/projectiles.hpp"
#include "game/racers/racer_actions.hpp"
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

const ListObject rings{"rings",
                       v::initRaceScoreAttackRings,
                       v::updateRaceScoreAttackRings,
                       courses::score_attack_ring_lists,
                       1,
                       ring::size,
                       0,
                       2,
                       write_ring};
const ListObject props{"props",
                       v::initRaceCoursePropModels,
                       v::updateRaceCoursePropModels,
                       courses::course_prop_lists,
                       0,
                       courses::course_prop_entry::size,
                       0,
                       2,
                       write_model};
const ListObject scenery{"scenery",
                         v::initRaceCourseSceneryObjects,
                         v::updateRaceCourseSceneryObjects,
                         courses::course_scenery_lists,
                         1,
                         courses::course_scenery_entry::size,
                         0,
                         2,
                         write_model};
const ListObject collectibles{"collectibles",
                              v::initCourseCollectibleSprites,
                              v::updateCourseCollectibleSprites,
                              courses::course_collectible_lists,
                              1,
                              item::size,
                              2,
                              2,
                              write_collectible};
const ListObject coins{"coins",
                       v::initRaceCourseCoinMarkers,
                       v::updateRaceCourseCoinMarkers,
                       courses::course_coin_lists,
                       1,
                       coin::size,
                       2,
                       2,
                       write_coin};
const ListObject texture_markers{"texture markers",
                                 v::initCourseTextureMarkers,
                                 v::updateCourseTextureMarkers,
                                 courses::texture_marker_lists,
                                 1,
                                 16,
                                 0,
                                 1,
                                 write_texture_marker};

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
        // Cases of a table run in one test: the racers start again empty.
        for (uint32_t off = 0; off < 4 * rp::size; off += 4) rdram.w32(drimzel::racers::racers + off, 0);
        coin_table = sprite_table(drimzel::race::slot::coin_sprites, 21);
        for (int16_t k = 0; k < 8; k++) rdram.w32(courses::course_object_models + 4u * (uint32_t)k, model_of(k));
        // Texture marker sprites 3, 4 and 5 are 32 × 16, 8 × 8 and 64 × 64.
        shared =
            sprite_table(drimzel::race::slot::common_b, 70, {{16, 16}, {16, 16}, {16, 16}, {32, 16}, {8, 8}, {64, 64}});
    }

    // The object with its entries (x, key) planted, its first state and one
    // update run: the frame's draws queued.
    GameAddr start(const ListObject& o, const std::vector<std::pair<int32_t, int16_t>>& entries) {
        plant_list(
            o.table, o.table_index, list_area, o.stride, entries.size(),
            [&](GameAddr e, uint32_t i) { o.write(rdram, e, entries[i].first, entries[i].second); }, o.marker_offset,
            o.marker_bytes);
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
                Commands load = &o == &coins ? sprite_load(coin_table.image(20), coin_table.palette(20), 32, 32)
                                : &o == &collectibles
                                    ? sprite_load(shared.image((uint32_t)n), shared.palette((uint32_t)n), 16, 16)
                                    : sprite_load(shared.image((uint32_t)n), shared.palette((uint32_t)n),
                                                  n == 3   ? 32
                                                  : n == 4 ? 8
                                                           : 64,
                                                  n == 3   ? 16
                                                  : n == 4 ? 8
                                                           : 64);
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
    const char* first;  // what viewport 0 draws
    const char* second; // and viewport 1
};

// Keys 3 and 4 of a sprite list, or models 3 and 4.
const std::vector<Layout> layouts = {
    {"one entry", {{seen_by_both, 3}}, "P L3 Q0", "P L3 Q0"},
    {"a run of equal keys",
     {{seen_by_both, 3}, {seen_by_both, 3}, {seen_by_both, 3}},
     "P L3 Q0 Q1 Q2",
     "P L3 Q0 Q1 Q2"},
    {"different keys",
     {{seen_by_both, 3}, {seen_by_both, 4}, {seen_by_both, 3}},
     "P L3 Q0 L4 Q1 L3 Q2",
     "P L3 Q0 L4 Q1 L3 Q2"},
    {"culled between equal keys",
     {{seen_by_both, 3}, {seen_by_second, 3}, {seen_by_both, 3}},
     "P L3 Q0 Q2",
     "P L3 Q0 Q1 Q2"},
    {"culled between different keys",
     {{seen_by_both, 3}, {seen_by_second, 4}, {seen_by_both, 3}},
     "P L3 Q0 Q2",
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
                EXPECT_EQ(d[0], is_sprite_list(*o) || *l.first
                                    ? expected(*o, t, for_object(*o, l.first), drawn[0].camera_rotation)
                                    : Lines{});
                if (n == 2) {
                    EXPECT_EQ(d[1], expected(*o, t, for_object(*o, l.second), drawn[1].camera_rotation));
                }
            }
        }
    }
}

// ---- First states ----

// Empty lists: rings and coins store 0 in racer 0's totals every frame and
// stay in their first state, as do the collectibles; no block is taken and
// no draw queued. Texture markers, props and scenery go on to their update:
// the markers draw only the framing, the others nothing.
TEST_F(ListsTest, EmptyListsKeepOrRepeatTheirFirstStates) {
    const GameAddr racer0 = drimzel::racers::racer_address(0);
    struct Case {
        const ListObject* o;
        bool stays;
        int32_t slot;
    };
    for (const Case& c : {Case{&rings, true, drimzel::race::slot::ring_matrices},
                          Case{&coins, true, drimzel::race::slot::coin_matrices},
                          Case{&collectibles, true, drimzel::race::slot::collectible_matrices},
                          Case{&texture_markers, false, drimzel::race::slot::texture_marker_matrices},
                          Case{&props, false, drimzel::race::slot::prop_matrices},
                          Case{&scenery, false, drimzel::race::slot::scenery_matrices}}) {
        SCOPED_TRACE(c.o->name);
        SetUp();
        rdram.w16(drimzel::assets::slot_address(c.slot), 0xFFFF);
        rdram.w16(racer0, rp::score_attack_ring_total, 9);
        rdram.w16(racer0, rp::coin_total, 9);
        const GameAddr t = start(*c.o, {});
        EXPECT_EQ(rdram.r32(t, ctask::function), c.stays ? c.o->init : c.o->update);
        rdram.w16(racer0, rp::score_attack_ring_total, 9);
        rdram.w16(racer0, rp::coin_total, 9);
        update({t});
        EXPECT_EQ(rdram.s16(racer0, rp::score_attack_ring_total), c.o == &rings ? 0 : 9);
        EXPECT_EQ(rdram.s16(racer0, rp::coin_total), c.o == &coins ? 0 : 9);
        EXPECT_EQ(rdram.r16(drimzel::assets::slot_address(c.slot)), 0xFFFF);
        const std::vector<Lines> d = build_drawn();
        if (c.stays) {
            EXPECT_TRUE(d.empty());
        } else {
            ASSERT_EQ(d.size(), 2u);
            for (const Lines& l : d)
                EXPECT_EQ(l, c.o == &texture_markers ? lines({{0x06000000, 0x800D9D00}, {0x06000000, 0x800D9D40}})
                                                     : Lines{});
        }
    }
}

// The totals of a course with entries, and the flags the set-ups raise.
TEST_F(ListsTest, FirstStatesCountEveryEntryAndRaiseTheFlags) {
    const GameAddr racer0 = drimzel::racers::racer_address(0);
    start(rings, {{seen_by_both, 0}, {seen_by_both, 0}, {seen_by_second, 0}});
    EXPECT_EQ(rdram.s16(racer0, rp::score_attack_ring_total), 3);
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(rdram.s16(list_area + ring::size * i, ring::active), 1);
    SetUp();
    plant_list(
        coins.table, 1, list_area, coin::size, 2, [&](GameAddr e, uint32_t) { rdram.w16(e, coin::kind, 0); }, 2, 2);
    update({task(coins.init)});
    EXPECT_EQ(rdram.s16(racer0, rp::coin_total), 2);
    EXPECT_EQ(rdram.s16(list_area, coin::present), 1);
    EXPECT_EQ(rdram.s16(list_area + coin::size, coin::present), 1);
}

// The placements: the ring's turn about Y with every element divided by 12,
// the props' and the scenery's turns, the sprites' template with only its
// translation replaced; each at its entry's index.
TEST_F(ListsTest, PlacementsAgainstDoublePrecisionTurns) {
    auto placed = [&](const ListObject& o, int16_t yaw) {
        SetUp();
        plant_list(
            o.table, o.table_index, list_area, o.stride, 2,
            [&](GameAddr e, uint32_t i) {
                o.write(rdram, e, (int32_t)(i + 1) * 37 * unit + 5, 2);
                if (!is_sprite_list(o)) rdram.w16(e + 0x10, (uint16_t)(yaw * (int16_t)(i + 1)));
            },
            o.marker_offset, o.marker_bytes);
        const GameAddr t = task(o.init);
        update({t});
        return rdram.r32(t, courses::score_attack_ring_task::matrices);
    };
    for (const ListObject* o : {&rings, &props, &scenery}) {
        SCOPED_TRACE(o->name);
        const int16_t yaw = 700;
        const GameAddr base = placed(*o, yaw);
        const double scale = o == &rings ? 1.0 / 12.0 : 1.0;
        for (uint32_t i = 0; i < 2; i++) {
            // Each element truncated to Q12 first, then (rings) divided by 12.
            expect_rotation_y(base + 64 * i, yaw * (double)(i + 1), scale, scale, 3.0 / 4096.0);
            expect_translation(base + 64 * i, (i + 1) * 37.0 * unit + 5, o == &rings ? 5 * unit : 3 * unit,
                               o == &rings ? 5 * unit : 0, 0.5);
        }
    }
    // The sprite placements keep the template's rotation rows.
    for (const ListObject* o : {&collectibles, &coins, &texture_markers}) {
        SCOPED_TRACE(o->name);
        SetUp();
        for (uint32_t k = 0; k < 16; k++) rdram.w32(drimzel::frame::matrix_template + 4 * k, 0x01010101u * (k + 1));
        const GameAddr base = placed(*o, 0);
        for (uint32_t i = 0; i < 2; i++) {
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 4; c++)
                    EXPECT_EQ(matrix_element(rdram, base + 64 * i, r, c),
                              matrix_element(rdram, drimzel::frame::matrix_template, r, c));
            EXPECT_EQ(matrix_element(rdram, base + 64 * i, 3, 0), (int32_t)(i + 1) * 37 * unit + 5);
        }
    }
}

// ---- Contact ----

using node = drimzel::items::item_sphere_node;

class ContactTest : public ListsTest {
protected:
    void SetUp() override {
        heap_full = false;
        ListsTest::SetUp();
        pushes.clear();
        bursts.clear();
        testkit::fake(pushRacePlayersOutOfCylinderAndApplyItemHit, [this](uint8_t* r, recomp_context* c) {
            auto [centre, radius, height, bits] = recomp::args<GameAddr, int32_t, int32_t, uint16_t>(r, c);
            pushes.push_back({centre, radius, height, 0, bits});
        });
        testkit::fake(pushRacePlayersOutOfCylinderOrApplyItemHit, [this](uint8_t* r, recomp_context* c) {
            auto [centre, radius, height, speed, bits] =
                recomp::args<GameAddr, int32_t, int32_t, int32_t, uint16_t>(r, c);
            pushes.push_back({centre, radius, height, speed, bits});
        });
        testkit::fake(spawnRaceUiAltBurstTextParticle, [this](uint8_t* r, recomp_context* c) {
            auto [x, y, z, k] = recomp::args<int32_t, int32_t, int32_t, int16_t>(r, c);
            bursts.push_back({x, y, z, k});
        });
        testkit::fake(allocRelocatableHeapBlock, [this](uint8_t* r, recomp_context* c) {
            if (heap_full) recomp::ret(c, -1);
            else ::allocRelocatableHeapBlock(r, c);
        });
        testkit::fake(startSpeedFanEffect, [this](uint8_t* r, recomp_context* c) {
            auto [racer] = recomp::args<GameAddr>(r, c);
            fan_starts.push_back(racer);
        });
    }

    // Rings at base points, all standing.
    GameAddr rings_at(const std::vector<std::array<int32_t, 3>>& points) {
        plant_list(
            rings.table, 1, list_area, ring::size, points.size(),
            [&](GameAddr e, uint32_t i) {
                rdram.w16(e, ring::active, 1);
                for (uint32_t k = 0; k < 3; k++) rdram.w32(e, ring::position[k], (uint32_t)points[i][k]);
            },
            0, 2);
        const GameAddr t = task(rings.init);
        update({t});
        return t;
    }
    // Sphere nodes of racer 0's list, linked in order (`next` overrides the
    // last node's link).
    static constexpr GameAddr nodes = 0x80610000u;
    void spheres(const std::vector<std::array<int32_t, 4>>& s, std::vector<uint8_t> struck = {},
                 GameAddr last_next = 0) {
        rdram.w32(drimzel::racers::racer_address(0), rp::projectile_hit_list, s.empty() ? 0 : nodes);
        for (uint32_t i = 0; i < s.size(); i++) {
            const GameAddr n = nodes + 0x20 * i;
            rdram.w32(n, node::next, i + 1 < s.size() ? n + 0x20 : last_next);
            for (uint32_t k = 0; k < 3; k++) rdram.w32(n, node::centre[k], (uint32_t)s[i][k]);
            rdram.w32(n, node::radius, (uint32_t)s[i][3]);
            rdram.w8(n, node::struck, i < struck.size() ? struck[i] : 0);
        }
    }
    uint8_t struck(uint32_t i) const { return rdram.r8(nodes + 0x20 * i, node::struck); }
    int16_t hits() const { return rdram.s16(drimzel::racers::racer_address(0), rp::score_attack_hits); }

    struct Push {
        GameAddr centre;
        int32_t radius, height, speed;
        uint16_t bits;
        bool operator==(const Push&) const = default;
    };
    struct Burst {
        int32_t x, y, z;
        int16_t k;
        bool operator==(const Burst&) const = default;
    };
    std::vector<Push> pushes;
    std::vector<Burst> bursts;
    std::vector<GameAddr> fan_starts;
    bool heap_full = false; // every block asked for is refused
};

// The sphere reaches R = r + 14.0 from the ring's centre, 14.0 above its
// base point: hits below R by the integer square root, against the distance
// in double precision, along several directions at R - 1 and R.
TEST_F(ContactTest, RingSphereTestAtItsReach) {
    const std::array<int32_t, 3> base = {10 * unit, 20 * unit, -30 * unit};
    const int32_t r = 3 * unit, reach = r + 14 * unit;
    const std::array<double, 3> directions[] = {
        {1, 0, 0}, {0, -1, 0}, {3.0 / 13, 4.0 / 13, 12.0 / 13}, {-2.0 / 3, -1.0 / 3, 2.0 / 3}, {0.6, 0, -0.8}};
    for (const auto& d : directions) {
        for (int32_t distance : {reach - 1, reach, reach - 0x100, reach + 1}) {
            SCOPED_TRACE(std::to_string(distance - reach) + " along " + std::to_string(d[0]) + "," +
                         std::to_string(d[1]) + "," + std::to_string(d[2]));
            SetUp();
            const GameAddr t = rings_at({base});
            std::array<int32_t, 3> c;
            double squares = 0;
            for (uint32_t k = 0; k < 3; k++) {
                const int32_t offset = (int32_t)std::lround(d[k] * distance);
                c[k] = base[k] + (k == 1 ? 14 * unit : 0) + offset;
                squares += (double)offset * offset;
            }
            spheres({{c[0], c[1], c[2], r}});
            update({t});
            const bool expected = std::floor(std::sqrt(squares)) < reach;
            EXPECT_EQ(struck(0), expected ? 1 : 0);
            EXPECT_EQ(hits(), expected ? 1 : 0);
            EXPECT_EQ(rdram.s16(list_area, ring::active), expected ? 0 : 1);
        }
    }
}

// One sphere touching two rings strikes the first in list order only; a
// struck node is skipped; the struck ring bursts into eight particles 7.0
// above its base point.
TEST_F(ContactTest, ASphereCountsOnceAndStruckNodesAreSkipped) {
    const GameAddr t = rings_at({{0, 0, 0}, {unit, 0, 0}});
    spheres({{0, 14 * unit, 0, 3 * unit}, {unit, 14 * unit, 0, 3 * unit}}, {1, 0});
    update({t});
    EXPECT_EQ(hits(), 1);
    EXPECT_EQ(rdram.s16(list_area, ring::active), 0);
    EXPECT_EQ(rdram.s16(list_area + ring::size, ring::active), 1);
    EXPECT_EQ(struck(1), 1);
    std::vector<Burst> eight;
    for (int16_t k = 0; k < 8; k++) eight.push_back({0, 7 * unit, 0, k});
    EXPECT_EQ(bursts, eight);
    // Both rings pushed in the frame of the hit, each before its test.
    EXPECT_EQ(pushes.size(), 2u);
    // The next frame the second ring is struck by a fresh sphere.
    pushes.clear();
    spheres({{unit, 14 * unit, 0, 3 * unit}});
    update({t});
    EXPECT_EQ(hits(), 2);
    EXPECT_EQ(pushes.size(), 1u); // the second ring, before its test
}

// A struck ring neither pushes nor draws; the rings after it keep their
// matrix index.
TEST_F(ContactTest, StruckRingsNeitherPushNorDraw) {
    const GameAddr t = rings_at({{seen_by_both, 0, 0}, {seen_by_both, 0, 200 * unit}, {seen_by_both, 0, 400 * unit}});
    spheres({{seen_by_both, 14 * unit, 200 * unit, unit}});
    update({t});
    pushes.clear();
    spheres({});
    update({t});
    const GameAddr e0 = list_area, e2 = list_area + 2 * ring::size;
    EXPECT_EQ(pushes, (std::vector<Push>{{ring::position.address(e0), 14 * unit, 16 * unit, 0, 2},
                                         {ring::position.address(e2), 14 * unit, 16 * unit, 0, 2}}));
    const std::vector<Lines> d = build_drawn();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], expected(rings, t, "P0 Q0 Q2", drawn[0].camera_rotation));
    EXPECT_EQ(d[1], expected(rings, t, "P0 Q0 Q2", drawn[1].camera_rotation));
}

// Mended: a sphere list whose last node links back to the first ends after
// as many nodes as the task pool holds, with one diagnostic line.
TEST_F(ContactTest, ALoopedSphereListEnds) {
    const GameAddr t = rings_at({{0, 0, 0}});
    spheres({{far_x, 0, 0, unit}, {far_x, 0, 0, unit}, {far_x, 0, 0, unit}}, {}, nodes);
    drimzel::log::Capture logged;
    update({t});
    EXPECT_EQ(hits(), 0);
    ASSERT_EQ(logged.lines().size(), 1u);
    EXPECT_NE(logged.lines()[0].text.find("sphere list"), std::string::npos);
    EXPECT_EQ(rdram.r32(t, ctask::function), v::updateRaceScoreAttackRings);
}

// Racers 0 and 3 inside an armed collectible: racer 0 takes the 100 points;
// the collectible stays taken while a focus is near and is armed again on
// the first frame none is.
TEST_F(ContactTest, CollectiblesGoToTheFirstRacerAndReArmFarFromEveryFocus) {
    plant_list(
        collectibles.table, 1, list_area, item::size, 1,
        [&](GameAddr e, uint32_t) {
            rdram.w16(e, item::first_sprite, 3);
            rdram.w32(e, item::position[0], (uint32_t)(100 * unit));
        },
        2, 2);
    const GameAddr t = task(collectibles.init);
    update({t});
    place_racer(3, 100 * unit, 0, 0);
    place_racer(0, 100 * unit + unit, 0, 0);
    update({t});
    EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(0), rp::score), 100);
    EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(3), rp::score), 0);
    EXPECT_EQ(sounds, (std::vector<Sound>{{26, item::position.address(list_area), 127, 50}}));
    EXPECT_EQ(rdram.s16(list_area, item::armed), 0);
    // Still near: no points, not drawn.
    update({t});
    EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(3), rp::score), 0);
    EXPECT_EQ(build_drawn()[0], lines({{0x06000000, 0x800D9D00}, {0x06000000, 0x800D9D40}}));
    // Every focus away: armed again that frame, and racer 3 is not paid.
    focus(0, far_x, 0);
    focus(1, far_x, 0);
    update({t});
    EXPECT_EQ(rdram.s16(list_area, item::armed), 1);
    EXPECT_EQ(sounds.size(), 1u);
    // Back near: racer 0 has moved away, racer 3 takes it.
    focus(0, 0, 0);
    place_racer(0, far_x, 0, 0);
    update({t});
    EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(3), rp::score), 100);
}

// Two coins in one frame: two sounds and two more coins; the running speed
// fan renewed to 240 without a start; a stopped fan started once a coin.
// Only racer 0 collects, and only near a focus.
TEST_F(ContactTest, CoinsGoToRacerZeroAndRenewOrStartTheFan) {
    struct Case {
        const char* what;
        int16_t fan;
        uint32_t racer;
        bool near;
        int collected;
        int starts;
        int16_t fan_after;
    };
    for (const Case& c :
         {Case{"two coins, fan running", 5, 0, true, 2, 0, 240}, Case{"two coins, fan stopped", 0, 0, true, 2, 2, 0},
          Case{"racer 1 rides through", 0, 1, true, 0, 0, 0}, Case{"no focus near", 0, 0, false, 0, 0, 0}}) {
        SCOPED_TRACE(c.what);
        SetUp();
        sounds.clear();
        fan_starts.clear();
        plant_list(
            coins.table, 1, list_area, coin::size, 2,
            [&](GameAddr e, uint32_t i) {
                rdram.w16(e, coin::kind, 1);
                rdram.w32(e, coin::position[0], (uint32_t)(100 * unit + (int32_t)i * unit));
            },
            2, 2);
        const GameAddr t = task(coins.init);
        update({t});
        const GameAddr r0 = drimzel::racers::racer_address(0);
        rdram.w16(r0, rp::speed_fan_frames, (uint16_t)c.fan);
        place_racer(c.racer, 100 * unit, 0, 0, 4 * unit);
        if (!c.near) {
            focus(0, far_x, 0);
            focus(1, far_x, 0);
        }
        update({t});
        EXPECT_EQ(rdram.s16(r0, rp::coins_collected), c.collected);
        EXPECT_EQ(sounds.size(), (size_t)c.collected);
        for (const Sound& s : sounds) EXPECT_EQ(s.id, 24);
        EXPECT_EQ(fan_starts, std::vector<GameAddr>((size_t)c.starts, r0));
        EXPECT_EQ(rdram.s16(r0, rp::speed_fan_frames), c.fan_after);
        EXPECT_EQ(rdram.s16(list_area, coin::present), c.collected ? 0 : 1);
    }
}

// Texture markers by kind, near a focus or not: kinds 0 and 1 push with a
// hit, kind 2 pushes or hits by speed, the others touch nobody. Props push
// only near a focus.
TEST_F(ContactTest, TextureMarkersByKindAndPropsNearAFocus) {
    plant_list(
        texture_markers.table, 1, list_area, 16, 5,
        [&](GameAddr e, uint32_t i) {
            rdram.w8(e, (uint8_t)i);
            rdram.w32(e + 4, (uint32_t)(far_x * (i % 2)));
        },
        0, 1);
    const GameAddr t = task(texture_markers.init);
    update({t});
    pushes.clear();
    update({t});
    EXPECT_EQ(pushes, (std::vector<Push>{{list_area + 4, 12 * unit, 96 * unit, 0, 2},
                                         {list_area + 16 + 4, 12 * unit, 96 * unit, 0, 2},
                                         {list_area + 32 + 4, 2 * unit, 4 * unit, 3 * unit, 4}}));
    SetUp();
    plant_list(
        props.table, 0, list_area, courses::course_prop_entry::size, 2,
        [&](GameAddr e, uint32_t i) { write_model(rdram, e, i == 0 ? 0 : far_x, 1); }, 0, 2);
    const GameAddr p = task(props.init);
    update({p});
    update({p});
    EXPECT_EQ(pushes, (std::vector<Push>{{list_area + 4, 28 * unit, 72 * unit, 0, 2}}));
}

// ---- Mends ----

// Mended: a set-up whose block the heap cannot give stores the empty handle,
// writes one diagnostic line and draws nothing; the list still pushes, takes
// hits and is collected.
TEST_F(ContactTest, AFullHeapDrawsNothingButStillPushes) {
    struct Case {
        const ListObject* o;
        int32_t slot;
        bool pushes;
    };
    for (const Case& c : {Case{&rings, drimzel::race::slot::ring_matrices, true},
                          Case{&props, drimzel::race::slot::prop_matrices, true},
                          Case{&scenery, drimzel::race::slot::scenery_matrices, false},
                          Case{&collectibles, drimzel::race::slot::collectible_matrices, false},
                          Case{&coins, drimzel::race::slot::coin_matrices, false},
                          Case{&texture_markers, drimzel::race::slot::texture_marker_matrices, true}}) {
        SCOPED_TRACE(c.o->name);
        SetUp();
        pushes.clear();
        heap_full = true;
        drimzel::log::Capture logged;
        const GameAddr t = start(*c.o, {{seen_by_both, 1}, {seen_by_both, 1}});
        EXPECT_EQ(rdram.r32(t, ctask::function), c.o->update);
        EXPECT_EQ(rdram.r32(t, courses::score_attack_ring_task::matrices), 0u);
        EXPECT_EQ(rdram.r16(drimzel::assets::slot_address(c.slot)), 0xFFFF);
        ASSERT_EQ(logged.lines().size(), 1u);
        EXPECT_NE(logged.lines()[0].text.find("no heap space"), std::string::npos);
        EXPECT_EQ(pushes.empty(), !c.pushes);
        for (const Lines& d : build_drawn()) EXPECT_EQ(d, Lines{});
    }
    // The coins are still collected, the rings still struck.
    SetUp();
    heap_full = true;
    start(coins, {{seen_by_both, 1}});
    place_racer(0, seen_by_both, 0, 0);
    focus(0, seen_by_both, 0);
    update({rdram.r32(drimzel::callback_tasks::list_head, ctask::next)});
    EXPECT_EQ(rdram.s16(drimzel::racers::racer_address(0), rp::coins_collected), 1);
    SetUp();
    heap_full = true;
    const GameAddr t = rings_at({{0, 0, 0}});
    spheres({{0, 14 * unit, 0, unit}});
    update({t});
    EXPECT_EQ(hits(), 1);
}

// Mended: a list draw checks the builder's limit before each entry and stops
// there (the sprite lists still close), with one diagnostic line; with room
// left the same draw runs to its end.
TEST_F(ContactTest, AListDrawStopsAtTheBuildersLimit) {
    struct Case {
        const ListObject* o;
        recomp_func_t draw;
        uint32_t left; // bytes below the limit when the draw starts
        const char* whole;
        const char* stopped;
    };
    for (const Case& c : {Case{&rings, renderRaceScoreAttackRings, 8, "P0 Q0 Q1 Q2", "P0 Q0"},
                          Case{&scenery, renderRaceCourseSceneryObjects, 8, "P0 Q0 Q1 Q2", "P0 Q0"},
                          Case{&coins, renderRaceCourseCoinMarkers, 16, "L1 Q0 Q1 Q2", "L1 Q0"},
                          Case{&texture_markers, renderCourseTextureMarkers, 16, "L3 Q0 Q1 Q2", "L3 Q0"}}) {
        SCOPED_TRACE(c.o->name);
        for (bool full : {false, true}) {
            SetUp();
            const int16_t key = c.o == &texture_markers ? 3 : 1;
            const GameAddr t = start(*c.o, {{0, key}, {0, key}, {0, key}});
            rdram.w8(vds::viewport_index, 0);
            rdram.w8(vds::first_viewport, 1);
            rdram.w32(vds::camera_rotation, 0x80450000u);
            rdram.w32(render::display_list_start, graphics_block);
            const GameAddr from =
                graphics_block + render::display_list_offset + (full ? render::display_list_draw_limit - c.left : 0);
            rdram.w32(render::display_list_cursor, from);
            drimzel::log::Capture logged;
            call(c.draw, t);
            EXPECT_EQ(lines(testkit::read_dl(rdram, from, rdram.r32(render::display_list_cursor))),
                      expected(*c.o, t, full ? c.stopped : c.whole, 0x80450000u));
            EXPECT_EQ(logged.lines().size(), full ? 1u : 0u);
        }
    }
}

} // namespace
} // namespace coursetest
