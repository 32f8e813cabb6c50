// The course flyover on the road's cartridge: a one-player race on course 3
// (of two laps, the cartridge's for it) with the game's own course scene
// tasks, racers and cameras, the player holding A and the stick forward.
// The flight's placements are the game's own; the course's description
// brings the player to the surface that starts the flight and, on the
// second lap, to where its return passes: its body is drawn inside the
// player's view.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "game/audio/sound_manager.hpp"
#include "game/courses/flyover.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/race_scene.hpp"
#include "testkit/road_course.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace cs = drimzel::courses;
using rp = drimzel::racers::race_player;
using Point = std::array<double, 3>;

// Element (row, column) of a packed matrix: 16 integer halves, then 16
// fraction halves, row by row.
double element(const testkit::Rdram& m, GameAddr matrix, uint32_t row, uint32_t column) {
    const uint32_t k = 4 * row + column;
    return (double)(int16_t)m.r16(matrix + 2 * k) + m.r16(matrix + 32 + 2 * k) / 65536.0;
}
// A point of a model taken into the world by its packed matrix.
Point transformed(const testkit::Rdram& m, GameAddr matrix, const Point& p) {
    Point out{};
    for (uint32_t c = 0; c < 3; c++) {
        out[c] = element(m, matrix, 3, c);
        for (uint32_t r = 0; r < 3; r++) out[c] += p[r] * element(m, matrix, r, c);
    }
    return out;
}

// Whether a world point lies inside viewport `v`'s view volume (its sides,
// near and far planes), taken there as the frame's list takes it: the
// camera's translation and rotation, then the viewport's projection.
bool in_view(const testkit::Rdram& m, uint32_t v, const Point& world) {
    using rc = race::race_camera;
    const GameAddr camera = race::camera_address(v);
    std::array<double, 4> eye{0, 0, 0, 1};
    for (uint32_t c = 0; c < 3; c++)
        for (uint32_t r = 0; r < 3; r++)
            eye[c] += (world[r] + m.s32(rc::view_translation[r].address(camera)) / 65536.0) *
                      m.s16(rc::view_rotation[3 * r + c].address(camera)) / 4096.0;
    const GameAddr projection = race::game_viewport::projection.address(race::viewport_address(v));
    std::array<double, 4> clip{};
    for (uint32_t c = 0; c < 4; c++)
        for (uint32_t r = 0; r < 4; r++) clip[c] += eye[r] * element(m, projection, r, c);
    const double w = clip[3];
    return w > 0 && std::fabs(clip[0]) <= w && std::fabs(clip[1]) <= w && std::fabs(clip[2]) <= w;
}

class RoadFlyoverTest : public testkit::FrameDriverTest {
protected:
    RoadFlyoverTest() { use_game_sections(); }
};

// The long flight leaves its hover as the player reaches surface 53; its
// return, once the player's first lap is done, passes ahead of him: the
// body's middle (20 units above its origin) drawn inside his view.
TEST_F(RoadFlyoverTest, CourseThreesFlightStartsAtItsSurfaceAndItsReturnPassesInThePlayersView) {
    const testkit::RoadCourse& course = testkit::road_courses()[cs::flyover::long_flight_course];
    GameAddr flyover = 0;
    uint32_t drawn = 0, seen = 0;
    bool second_lap = false;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        testkit::fake(drawRaceIntroFlyoverActor, [&](uint8_t* r, recomp_context* c) {
            flyover = std::get<0>(recomp::args<GameAddr>(r, c));
            const uint32_t before = recomp::get(r, drimzel::render::display_list_cursor);
            drawRaceIntroFlyoverActor(r, c);
            if (!second_lap || recomp::get(r, drimzel::render::display_list_cursor) == before) return;
            drawn++;
            const Point middle = transformed(rdram, rdram.r32(flyover, cs::flyover_task::body_matrix), {0, 20, 0});
            if (in_view(rdram, recomp::get(r, drimzel::packed::draw_viewport_index), middle)) seen++;
        });
        d.boot(testkit::road_rom());
        // The race's cameras follow their racers: the cartridge's camera
        // mode words run the game's own modes, which the driver leaves
        // standing.
        const auto modes = race::camera_mode_functions();
        for (uint32_t m = 0; m < race::camera_mode_count; m++)
            testkit::register_function(testkit::race::cartridge_camera_mode_word(m), modes[m]);
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        recomp::set(rdram.get(), race::course_id, (int16_t)course.id);
        recomp::set(rdram.get(), race::player_count, (uint8_t)1);
        recomp::set(rdram.get(), race::game_mode, race::mode_race);
        d.set_pads([](uint32_t, int) { return (uint16_t)drimzel::racers::input::button_a; });
        d.set_sticks([](uint32_t, int) { return std::pair<float, float>{0.0f, 1.0f}; });
        d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
        // The race's laps, as the record settings take them from the course.
        recomp::set(rdram.get(), race::lap_count, course.laps);
        const GameAddr player = drimzel::racers::racer_address(0);
        const auto state = [&] {
            return flyover == 0 ? 0u : rdram.r32(flyover, drimzel::callback_tasks::task::function);
        };

        ASSERT_TRUE(
            d.run_until([&] { return rdram.s16(player, rp::surface_index) >= cs::flyover::trigger_surface; }, 3000))
            << "the player never reached surface " << cs::flyover::trigger_surface;
        EXPECT_EQ(state(), cs::vram::waitRaceIntroFlyoverLongPanTrigger) << "the flight left its hover early";
        d.run(2);
        EXPECT_EQ(state(), cs::vram::updateRaceIntroFlyoverLongPanRise) << "the flight did not start";

        ASSERT_TRUE(d.run_until([&] { return (int8_t)rdram.r8(player, rp::lap_count) == 1; }, 1500))
            << "the player never finished his first lap";
        second_lap = true;
        ASSERT_TRUE(d.run_until([&] { return state() == cs::vram::initRaceIntroFlyoverIdle; }, 600))
            << "the return flight never ended";
    }));
    EXPECT_GE(seen, 20u) << "of the return flight's " << drawn << " frames drawn, " << seen << " in the player's view";
}

} // namespace
