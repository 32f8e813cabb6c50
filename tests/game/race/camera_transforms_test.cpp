// The camera view transforms: the look-at builder's worked cases (eye above
// the look-at point, eye on it, the raise along the up axis), the angle
// builder's orbit, and a double-precision model over random eye and look-at
// pairs: the rotation orthonormal within Q12 rounding and turning the
// eye-to-look-at direction onto the view axis.
#include <cmath>
#include <random>

#include "game/engine/packed_matrix.hpp"
#include "testkit/race.hpp"

namespace {

using testkit::GameAddr;
using testkit::race::camera_at;
using testkit::race::read_array;
using testkit::race::Rotation;
using testkit::race::Vec3;
using testkit::race::write_array;
using rc = drimzel::race::race_camera;

constexpr int32_t unit = 0x10000;
constexpr Rotation identity = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

class CameraTransformTest : public testkit::GameTest {
protected:
    void SetUp() override {
        testkit::load_fixed_math_tables(rdram);
        rdram.w32(drimzel::race::current_race_camera, cam);
    }
    void look_at(Vec3 eye, Vec3 target, int32_t raise = 0, recomp_func_t builder = updateRaceCameraLookAtTransform) {
        write_array(rdram, cam, rc::eye, eye);
        write_array(rdram, cam, rc::look_at, target);
        rdram.w32(cam, rc::eye_raise, (uint32_t)raise);
        call(builder);
        expect_stack_balanced();
    }
    Rotation rotation() const { return read_array(rdram, cam, rc::view_rotation); }
    Vec3 translation() const { return read_array(rdram, cam, rc::view_translation); }
    int16_t pitch() const { return rdram.s16(cam, rc::pitch); }
    int16_t yaw() const { return rdram.s16(cam, rc::yaw); }
    // The packed matrix of a rotation (transposed when asked) with no
    // translation, as packFixedTransformMatrix makes it.
    std::vector<uint8_t> packed(const Rotation& r, bool transposed) {
        constexpr GameAddr t = 0x80300000u, m = 0x80300040u;
        for (uint32_t i = 0; i < 32; i += 4) rdram.w32(t + i, 0);
        for (uint32_t i = 0; i < 3; i++)
            for (uint32_t j = 0; j < 3; j++)
                rdram.w16(t + 2 * (3 * i + j), (uint16_t)(transposed ? r[3 * j + i] : r[3 * i + j]));
        call(packFixedTransformMatrix, t, m);
        return rdram.read_bytes(m, 64);
    }
    std::vector<uint8_t> view_matrix() const { return rdram.read_bytes(rc::view_matrix.address(cam), 64); }

    const GameAddr cam = camera_at(1);
};

// Eye straight above the look-at point: no horizontal distance, so the yaw
// rotation stays identity and the pitch rotation looks straight down.
TEST_F(CameraTransformTest, EyeAboveTheLookAtPoint) {
    look_at({5 * unit, 20 * unit, -7 * unit}, {5 * unit, 10 * unit, -7 * unit});
    EXPECT_EQ(yaw(), 0);
    EXPECT_EQ(pitch(), call(calculateFixedAngleFromDeltaXZ, 0, -14 * unit));
    EXPECT_EQ(rotation(), (Rotation{4096, 0, 0, 0, 0, 4096, 0, -4096, 0}));
    EXPECT_EQ(translation(), (Vec3{-5 * unit, -20 * unit, 7 * unit}));
    EXPECT_EQ(view_matrix(), packed(rotation(), true));
}

// Eye 4 units below the stored look-at point: the distance is 0 and both
// rotations stay identity.
TEST_F(CameraTransformTest, EyeOnTheLookAtPoint) {
    rdram.w16(cam, rc::pitch, 0x123);
    rdram.w16(cam, rc::yaw, 0x456);
    look_at({3 * unit, 6 * unit, 9 * unit}, {3 * unit, 10 * unit, 9 * unit});
    EXPECT_EQ(pitch(), 0);
    EXPECT_EQ(yaw(), 0);
    EXPECT_EQ(rotation(), identity);
    EXPECT_EQ(translation(), (Vec3{-3 * unit, -6 * unit, -9 * unit}));
    EXPECT_EQ(view_matrix(), packed(identity, false));
}

// A level view toward negative z: identity rotations; the raise lifts the
// view along the up axis by raise / 16, and a raise of 0 leaves the
// translation the negated eye. Both entry points compute the same.
TEST_F(CameraTransformTest, RaiseAlongTheUpAxis) {
    const Vec3 eye = {unit, 2 * unit, 3 * unit}, target = {unit, 6 * unit, -7 * unit};
    for (recomp_func_t builder : {updateRaceCameraLookAtTransform, updateRaceCameraAlternateLookAtTransform}) {
        look_at(eye, target, 0, builder);
        EXPECT_EQ(rotation(), identity);
        EXPECT_EQ(translation(), (Vec3{-unit, -2 * unit, -3 * unit}));
        look_at(eye, target, 0x12C0000, builder);
        EXPECT_EQ(translation(), (Vec3{-unit, -2 * unit - 0x12C000, -3 * unit})); // 18.75 units
        EXPECT_EQ(pitch(), call(calculateFixedAngleFromDeltaXZ, 10 * unit, 0));
    }
    // Looking down at 45 degrees the lift leans with the up axis, each
    // product divided by 65536 toward zero.
    look_at({0, 10 * unit, 10 * unit}, {0, 4 * unit, 0}, -0x12C0000);
    const Rotation r = rotation();
    EXPECT_EQ(translation(), (Vec3{0, -(10 * unit + (int32_t)((int64_t)r[4] * -0x12C0000 / 65536)),
                                   -(10 * unit + (int32_t)((int64_t)r[7] * -0x12C0000 / 65536))}));
}

// The angle builder orbits the eye at the orbit distance.
TEST_F(CameraTransformTest, AngleBuilderOrbit) {
    write_array(rdram, cam, rc::eye, Vec3{2 * unit, -3 * unit, 4 * unit});
    rdram.w16(cam, rc::pitch, 0);
    rdram.w16(cam, rc::yaw, 0);
    rdram.w32(cam, rc::orbit_distance, 0x670000);
    call(updateRaceCameraTransformFromAngles);
    expect_stack_balanced();
    EXPECT_EQ(rotation(), identity);
    EXPECT_EQ(translation(), (Vec3{-2 * unit, 3 * unit, -0x670000 - 4 * unit}));
    EXPECT_EQ(view_matrix(), packed(identity, false));

    // A quarter turn of yaw swings the orbit point onto the x axis.
    rdram.w16(cam, rc::yaw, 1024);
    call(updateRaceCameraTransformFromAngles);
    Vec3 t = translation();
    EXPECT_EQ(t[1], 3 * unit);
    EXPECT_EQ(std::abs(t[0] + 2 * unit), 0x670000);
    EXPECT_EQ(t[2], -4 * unit);
}

// Random eye and look-at pairs against a double-precision model.
TEST_F(CameraTransformTest, LookAtMatchesTheModel) {
    std::mt19937 rng(31);
    auto coord = [&](int32_t range) { return (int32_t)(rng() % (2u * (uint32_t)range + 1)) - range; };
    for (int i = 0; i < 500; i++) {
        const int32_t range = i < 400 ? 0x4000000 : 0x20000000; // 1024 units, then 8192
        Vec3 eye = {coord(range), coord(range), coord(range)}, target = {coord(range), coord(range), coord(range)};
        const int32_t raise = i % 3 == 0 ? 0 : coord(0x2000000);
        look_at(eye, target, raise);
        SCOPED_TRACE(i);

        const double d[3] = {(double)eye[0] - target[0], (double)eye[1] - target[1] + 0x40000,
                             (double)eye[2] - target[2]};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (length < 16 * unit) continue;
        const Rotation r = rotation();
        // Orthonormal within Q12 rounding.
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) {
                double dot = 0;
                for (int k = 0; k < 3; k++) dot += (double)r[3 * a + k] * r[3 * b + k];
                EXPECT_NEAR(dot / 4096.0, a == b ? 4096.0 : 0.0, 8.0) << a << "," << b;
            }
        // The direction from the look-at point to the eye, as a row vector
        // times the rotation, lies on +z: the view looks down -z.
        double w[3] = {0, 0, 0};
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) w[j] += d[k] / length * r[3 * k + j] / 4096.0;
        EXPECT_NEAR(w[0], 0.0, 3e-3);
        EXPECT_NEAR(w[1], 0.0, 3e-3);
        EXPECT_NEAR(w[2], 1.0, 3e-3);
        // The packed matrix is the transpose; the translation is the negated
        // eye lifted along the up axis (column 1 of the rotation).
        EXPECT_EQ(view_matrix(), packed(r, true));
        const Vec3 t = translation();
        for (uint32_t k = 0; k < 3; k++)
            EXPECT_EQ(t[k], (int32_t)(-(eye[k] + (int32_t)((int64_t)r[3 * k + 1] * raise / 65536)))) << k;
    }
}

} // namespace
