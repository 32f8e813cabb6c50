// The menu camera object: the orbit of the record named in
// `menuCameraObject` against a double-precision rotation built from the two
// single-axis rotations, over a table of angles, distances, orbit points and
// target offsets; the untouched identity case exactly; and a wrapper
// installed in one camera record, called through its address, recomputing
// only the record the word names.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "game/endings/ending_state.hpp"
#include "game/menus/menu_camera.hpp"
#include "game/race/viewports.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::GameAddr;
using rc = drimzel::race::race_camera;
namespace mc = drimzel::menus::menu_camera;
using drimzel::race::camera_address;
using Mat = std::array<std::array<double, 3>, 3>;

Mat rotation_x(double t) { return {{{1, 0, 0}, {0, std::cos(t), std::sin(t)}, {0, -std::sin(t), std::cos(t)}}}; }
Mat rotation_y(double t) { return {{{std::cos(t), 0, -std::sin(t)}, {0, 1, 0}, {std::sin(t), 0, std::cos(t)}}}; }
Mat product(const Mat& a, const Mat& b) {
    Mat m{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) m[i][j] += a[i][k] * b[k][j];
    return m;
}
double turn(int32_t angle) { return 2.0 * M_PI * angle / 4096.0; }

struct Orbit {
    int16_t pitch, yaw;
    int32_t distance;
    std::array<int32_t, 3> centre;
    std::array<int32_t, 2> offset; // the ending's target offset (the second variant only)
    bool with_offset;
};
void PrintTo(const Orbit& o, std::ostream* os) {
    *os << "pitch " << o.pitch << " yaw " << o.yaw << " distance " << o.distance << (o.with_offset ? " offset" : "");
}

class MenuCameraTest : public testkit::GameTest, public testing::WithParamInterface<Orbit> {
protected:
    void SetUp() override { testkit::load_fixed_math_tables(rdram.get()); }
    void place(GameAddr camera, const Orbit& o) {
        rdram.w16(camera, rc::pitch, (uint16_t)o.pitch);
        rdram.w16(camera, rc::yaw, (uint16_t)o.yaw);
        rdram.w32(camera, rc::orbit_distance, (uint32_t)o.distance);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(camera, rc::eye[k], (uint32_t)o.centre[k]);
        rdram.w32(drimzel::endings::cameraTargetOffset[0], (uint32_t)o.offset[0]);
        rdram.w32(drimzel::endings::cameraTargetOffset[1], (uint32_t)o.offset[1]);
    }
    std::array<int32_t, 3> eye_of(GameAddr camera) const {
        return {rdram.s32(camera, rc::view_translation[0]), rdram.s32(camera, rc::view_translation[1]),
                rdram.s32(camera, rc::view_translation[2])};
    }
};

// The eye is the offset (x, y, -distance) turned by Rx(pitch) Ry(yaw) as a
// row vector, less the orbit point; the view rotation is the inverse turn
// Ry(-yaw) Rx(-pitch). Each Q12 element is within a few units of the exact
// value (the sine table's rounding and each product's truncation), so the
// eye is within those units times the offset's size.
TEST_P(MenuCameraTest, TheOrbitFollowsTheExactRotationWithinTheQ12Truncation) {
    const Orbit& o = GetParam();
    const GameAddr camera = camera_address(1);
    place(camera, o);
    rdram.w32(mc::object, camera);
    call(o.with_offset ? updateMenuCameraObjectWithTargetOffset : updateMenuCameraObjectLookAtOrigin);
    expect_stack_balanced();

    const Mat m = product(rotation_x(turn(o.pitch)), rotation_y(turn(o.yaw)));
    const double v[3] = {o.with_offset ? (double)o.offset[0] : 0.0, o.with_offset ? (double)o.offset[1] : 0.0,
                         -(double)o.distance};
    const double size = std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]);
    const auto eye = eye_of(camera);
    for (int j = 0; j < 3; j++) {
        double p = 0;
        for (int k = 0; k < 3; k++) p += v[k] * m[k][j];
        EXPECT_NEAR(eye[(size_t)j], p - o.centre[(size_t)j], size * 4.0 / 4096.0 + 4.0) << "component " << j;
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(rdram.s16(camera, rc::view_rotation[(uint32_t)(3 * i + j)]), 4096.0 * m[j][i], 6.0)
                << "view rotation " << i << ", " << j;
}

INSTANTIATE_TEST_SUITE_P(
    Orbits, MenuCameraTest,
    testing::Values(Orbit{0, 0, 0xA40000, {0, 0, 0}, {0, 0}, false},
                    Orbit{0x100, 0, 0x894000, {0x10000, -0x20000, 0x30000}, {0, 0}, false},
                    Orbit{0, 0x400, 0xA40000, {0, 0, 0}, {0, 0}, false},
                    Orbit{-0x180, 0x9A0, 0x1230000, {-0x500000, 0x40000, 0x7FF000}, {0, 0}, false},
                    Orbit{0x7FF, -0x7FF, 0x10000, {0, 0, 0}, {0, 0}, false},
                    Orbit{0x0C0, 0xC00, 0x2000000, {0x123456, 0, -0x654321}, {0, 0}, false},
                    Orbit{0x0C0, 0xC00, 0x2000000, {0x123456, 0, -0x654321}, {0, 0}, true},
                    Orbit{0, 0, 0x800000, {0, 0, 0}, {0, -0x4A0000}, true},
                    Orbit{-0x40, 0x555, 0x640000, {0x80000, 0x100000, -0x20000}, {0x300000, -0x4A0000}, true}));

class MenuCameraIdentityTest : public MenuCameraTest {};

// Both angles 0: the turn is the identity, so nothing is truncated and the
// eye is exactly (offset x - x, offset y - y, -distance - z), the rotation
// the identity.
TEST_F(MenuCameraIdentityTest, NoTurnGivesTheEyeExactly) {
    for (const bool with_offset : {false, true}) {
        const GameAddr camera = camera_address(3);
        const Orbit o{0, 0, 0x894000, {0x12345, -0x6789A, 0x111111}, {0x20000, -0x4A0000}, with_offset};
        place(camera, o);
        rdram.w32(mc::object, camera);
        call(with_offset ? updateMenuCameraObjectWithTargetOffset : updateMenuCameraObjectLookAtOrigin);
        const int32_t x = with_offset ? o.offset[0] : 0, y = with_offset ? o.offset[1] : 0;
        const std::array<int32_t, 3> want{x - 0x12345, y + 0x6789A, -0x894000 - 0x111111};
        EXPECT_EQ(eye_of(camera), want) << (with_offset ? "with the target offset" : "at the origin");
        for (uint32_t i = 0; i < 9; i++)
            EXPECT_EQ(rdram.s16(camera, rc::view_rotation[i]), i % 4 == 0 ? 4096 : 0) << "element " << i;
    }
}

// The course selects install the first wrapper in every camera and call
// each camera's update through its address, the camera named in the word.
TEST_F(MenuCameraIdentityTest, AWrapperRecomputesTheRecordTheWordNames) {
    for (const bool with_offset : {false, true}) {
        const uint32_t wrapper = with_offset ? mc::vram::updateMenuCameraObjectWithTargetOffsetCallback
                                             : mc::vram::updateMenuCameraObjectLookAtOriginCallback;
        testkit::register_function(wrapper, with_offset ? updateMenuCameraObjectWithTargetOffsetCallback
                                                        : updateMenuCameraObjectLookAtOriginCallback);
        const Orbit o{0, 0, 0x100000, {0x10000, 0x20000, 0x30000}, {0x40000, 0x50000}, with_offset};
        for (uint32_t n = 0; n < 4; n++) {
            place(camera_address(n), o);
            for (uint32_t k = 0; k < 3; k++) rdram.w32(camera_address(n), rc::view_translation[k], 0xDEADBEEFu);
            rdram.w32(camera_address(n), rc::update_function, wrapper);
        }
        // The race's current camera is another word and stays as it was.
        rdram.w32(drimzel::race::current_race_camera, camera_address(0));
        rdram.w32(mc::object, camera_address(2));
        call_address(rdram.r32(camera_address(2), rc::update_function));
        expect_stack_balanced();
        const int32_t x = with_offset ? 0x40000 : 0, y = with_offset ? 0x50000 : 0;
        EXPECT_EQ(eye_of(camera_address(2)), (std::array<int32_t, 3>{x - 0x10000, y - 0x20000, -0x100000 - 0x30000}));
        for (uint32_t n : {0u, 1u, 3u})
            EXPECT_EQ(rdram.r32(camera_address(n), rc::view_translation[0]), 0xDEADBEEFu) << "camera " << n;
        EXPECT_EQ(rdram.r32(drimzel::race::current_race_camera), camera_address(0));
    }
}

} // namespace
