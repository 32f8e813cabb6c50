// Racer body-part transforms: the stance cases worked by hand, the part
// count mend, and random poses against a double-precision composition of the
// same rotations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "game/engine/fixed_math.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::GameAddr;
using rp = drimzel::racers::race_player;
using mp = drimzel::racers::motion_part;
using tr = drimzel::fixed::transform;
namespace flag = drimzel::racers::state_flag;

// All the body-part tests plant into racer 1's record, and this address is the one argument the
// function under test receives.
constexpr GameAddr racer = drimzel::racers::racer_address(1);

// Input for one motion part. Angles count 4096 to the turn and offsets are 16.16. In the expected
// results, link picks the parent from part 2 up, and second_link picks whose angles are used in
// switch stance.
struct Part {
    uint8_t link = 0, second_link = 0;
    std::array<int16_t, 3> angles{};
    std::array<int32_t, 3> offset{};
};

// With these defaults, part 0's base height is 0x200000 - 0x18000 + 0x4000 + 0xA000 = 0x1F6000
// before its own offset is added.
struct Pose {
    std::array<int32_t, 3> position{0x100000, 0x200000, 0x300000};
    int32_t ground_clearance = 0x18000, corner_lift = 0x4000, body_height = 0x20000;
    std::array<int16_t, 3> body_rotation{};
    int16_t pitch = 0, yaw = 0, lean = 0;
    uint32_t flags = 0;
    // Counted in eighths, so 8 leaves the y column unchanged. It only matters when the flattened
    // flag is set.
    int16_t scale_y = 8;
    std::vector<Part> parts;
};

class BodyPartsTest : public testkit::GameTest {
protected:
    void SetUp() override { testkit::load_fixed_math_tables(rdram.get()); }

    // Writes the whole pose, so a test can plant again in a loop without inheriting flags or
    // angles. Part entries past parts.size() keep their old contents, and the result transforms
    // are not cleared. Pass at most 14 parts, which is all the record holds.
    void plant(const Pose& p) {
        for (uint32_t k = 0; k < 3; k++) {
            rdram.w32(racer, rp::position[k], (uint32_t)p.position[k]);
            rdram.w16(racer, rp::body_rotation[k], (uint16_t)p.body_rotation[k]);
        }
        rdram.w32(racer, rp::ground_clearance, (uint32_t)p.ground_clearance);
        rdram.w32(racer, rp::corner_lift, (uint32_t)p.corner_lift);
        rdram.w32(racer, rp::body_height, (uint32_t)p.body_height);
        rdram.w16(racer, rp::pitch, (uint16_t)p.pitch);
        rdram.w16(racer, rp::yaw, (uint16_t)p.yaw);
        rdram.w16(racer, rp::lean, (uint16_t)p.lean);
        rdram.w32(racer, rp::state_flags, p.flags);
        rdram.w16(racer, rp::part_scale_y, (uint16_t)p.scale_y);
        rdram.w16(racer, rp::motion_part_count, (uint16_t)p.parts.size());
        for (uint32_t i = 0; i < p.parts.size(); i++) {
            GameAddr a = rp::motion_parts[i].address(racer);
            rdram.w8(a, mp::link, p.parts[i].link);
            rdram.w8(a, mp::second_link, p.parts[i].second_link);
            for (uint32_t k = 0; k < 3; k++) {
                rdram.w16(a, mp::rotation[k], (uint16_t)p.parts[i].angles[k]);
                rdram.w32(a, mp::position[k], (uint32_t)p.parts[i].offset[k]);
            }
        }
    }
    void resolve() {
        call(resolveRacePlayerCollisionVolumes, racer);
        expect_stack_balanced();
    }
    // Elements of a built part come back with 1024 standing for 1.0, a quarter of the 4096 used
    // while positions are worked out.
    int16_t rotation(uint32_t i, int r, int c) const {
        return rdram.s16(tr::m.address(rp::part_transforms[i].address(racer)), drimzel::fixed::matrix3::element(r, c));
    }
    std::array<int32_t, 3> translation(uint32_t i) const {
        GameAddr t = rp::part_transforms[i].address(racer);
        return {rdram.s32(t, tr::t[0]), rdram.s32(t, tr::t[1]), rdram.s32(t, tr::t[2])};
    }
};

using V3 = std::array<int32_t, 3>;
V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Zero angles: D is the half turn about y (or, mirrored, the identity), so
// each part's offset is turned by flipping x and z (or only part 0 and 1's x).
TEST_F(BodyPartsTest, StraightPoseInBothStances) {
    // The magnitudes all differ, so a swapped axis or an offset taken from the wrong part cannot
    // give the expected sums.
    const V3 o0{0x1000, 0x30000, 0x2000}, o1{0x3000, 0x8000, 0x5000}, o2{0x7000, -0x9000, 0x11000};
    struct Case {
        const char* name;
        uint32_t flags;
        int16_t diagonal[3];
        V3 p0, q1, q2; // the offsets as turned into world axes
    } cases[] = {
        {"normal", 0, {-1024, 1024, -1024}, {-o0[0], o0[1], -o0[2]}, {-o1[0], o1[1], -o1[2]}, {-o2[0], o2[1], -o2[2]}},
        {"switch", flag::switch_stance, {1024, 1024, 1024}, {-o0[0], o0[1], o0[2]}, {-o1[0], o1[1], o1[2]}, o2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pose p;
        p.flags = c.flags;
        // Part 1 names part 2 as its parent and is still placed from part 0.
        p.parts = {{0, 0, {}, o0}, {2, 1, {}, o1}, {1, 2, {}, o2}};
        plant(p);
        resolve();
        // Zero part angles make each local rotation the identity, so all three parts must show D
        // itself.
        for (uint32_t i = 0; i < 3; i++) {
            for (int r = 0; r < 3; r++)
                for (int col = 0; col < 3; col++)
                    EXPECT_EQ(rotation(i, r, col), r == col ? c.diagonal[r] : 0) << i << " " << r << col;
        }
        // The lift vector is (0, bodyHeight, 0); part 0's y carries the 0xA000.
        const V3 base{p.position[0], p.position[1] - p.ground_clearance + p.corner_lift + 0xA000, p.position[2]};
        // The body height is taken off the offset before the turn and put back by the lift. A turn
        // about y leaves y alone, so the two cancel here. In the normal stance t0 is (0xFF000,
        // 0x226000, 0x2FE000).
        const V3 t0 = add(base, {c.p0[0], c.p0[1] - p.body_height + p.body_height, c.p0[2]});
        EXPECT_EQ(translation(0), t0);
        EXPECT_EQ(translation(1), add(t0, c.q1));
        // Part 2 hangs from part 1, so offsets add up along the chain. In the normal stance part 1
        // is at (0xFC000, 0x22E000, 0x2F9000) and part 2 at (0xF5000, 0x225000, 0x2E8000).
        EXPECT_EQ(translation(2), add(translation(1), c.q2));
        EXPECT_EQ(rdram.s16(racer, rp::part_frame_angles[0]), 0);
    }
}

// The y column of each local rotation scaled by partScaleY / 8.
TEST_F(BodyPartsTest, ScaledVolumesHalveTheYColumn) {
    Pose p;
    p.flags = flag::flattened;
    // 4 / 8 halves the column, so the 1024 on the y diagonal becomes 512, while x and z keep the
    // full -1024 of the half turn.
    p.scale_y = 4;
    p.parts = {{}, {}};
    plant(p);
    resolve();
    EXPECT_EQ(rotation(0, 0, 0), -1024);
    EXPECT_EQ(rotation(0, 1, 1), 512);
    EXPECT_EQ(rotation(1, 2, 2), -1024);
}

// With no parts, parts 0 and 1 are still placed from the rotations their
// entries hold.
TEST_F(BodyPartsTest, NoPartsStillPlacePartsZeroAndOne) {
    Pose p;
    plant(p);
    for (int d = 0; d < 3; d++) {
        // A 4096 diagonal is the identity at the scale used for placing parts, so part 1's offset
        // should pass through unturned.
        rdram.w16(tr::m.address(rp::part_transforms[0].address(racer)), drimzel::fixed::matrix3::element(d, d), 4096);
    }
    GameAddr m1 = rp::motion_parts[1].address(racer);
    // Gives 0x10000, 0x20000 and 0x40000, a different value on each axis, so mixed-up axes would
    // show.
    for (uint32_t k = 0; k < 3; k++) rdram.w32(m1, mp::position[k], 0x10000u << k);
    resolve();
    const V3 t0 = translation(0);
    // No offset is planted for part 0, so this relies on its entry being zero in a fresh fixture.
    EXPECT_EQ(t0, (V3{p.position[0], p.position[1] - p.ground_clearance + p.corner_lift + 0xA000, p.position[2]}));
    EXPECT_EQ(translation(1), add(t0, {0x10000, 0x20000, 0x40000}));
    EXPECT_EQ(rotation(0, 0, 0), 4096); // not divided: no part was built
}

// Mended: a count above 14 builds the record's 14 parts and writes nothing
// beyond partTransforms.
TEST_F(BodyPartsTest, PartCountAboveFourteenStaysInTheRecord) {
    Pose p;
    p.parts.assign(14, Part{0, 0, {0x100, 0x200, 0x300}, {0x1000, 0x2000, 0x3000}});
    plant(p);
    // Must follow plant, which writes the true count of 14. Planting 40 parts instead would make
    // the test itself write past the record's entries.
    rdram.w16(racer, rp::motion_part_count, 40);
    // The first byte after the fourteenth transform, where a fifteenth would begin.
    const GameAddr after = rp::part_transforms.address(racer) + 14 * tr::size;
    // Up to partFrameAngles, which the function writes itself.
    for (uint32_t off = 0; off < 0x34; off += 4) rdram.w32(after + off, 0xA5A5A5A5u);
    resolve();
    for (uint32_t off = 0; off < 0x34; off += 4) EXPECT_EQ(rdram.r32(after + off), 0xA5A5A5A5u) << off;
    // Shows that the last of the 14 parts really was built, so the clamp does not stop early.
    EXPECT_NE(rotation(13, 0, 0), 0);
}

// ---- Against a double-precision composition ----

using M3 = std::array<std::array<double, 3>, 3>;
// Vectors are rows here, so mul(a, b) is the rotation that applies a first and then b.
M3 mul(const M3& a, const M3& b) {
    M3 o{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) o[r][c] += a[r][k] * b[k][c];
    return o;
}
// 4096 angle units make a full turn, so sn(1024) is 1 and cs(2048) is -1.
double sn(int32_t a) { return std::sin(2.0 * M_PI * a / 4096.0); }
double cs(int32_t a) { return std::cos(2.0 * M_PI * a / 4096.0); }
// The single-axis rotations of the fixed-point library, row vectors.
M3 rot_x(int32_t a) { return {{{1, 0, 0}, {0, cs(a), sn(a)}, {0, -sn(a), cs(a)}}}; }
// At 0x800 this is the diagonal (-1, 1, -1), the half turn that compose puts into the normal
// stance.
M3 rot_y(int32_t a) { return {{{cs(a), 0, -sn(a)}, {0, 1, 0}, {sn(a), 0, cs(a)}}}; }
M3 rot_z(int32_t a) { return {{{cs(a), sn(a), 0}, {-sn(a), cs(a), 0}, {0, 0, 1}}}; }

// The three vectors run parallel to the pose's parts, one entry per part.
struct Expected {
    std::vector<M3> rotations;
    std::vector<std::array<double, 3>> positions; // 16.16 units
    std::vector<double> bounds;                   // position bound per part
};

// Needs at least two parts, since parts 0 and 1 are read unconditionally, and from part 2 up each
// link must name an earlier part, whose position has to be in the list already.
Expected compose(const Pose& p) {
    const bool mirrored = p.flags & flag::switch_stance;
    const size_t n = p.parts.size();
    const M3 am = mul(mul(rot_z(p.body_rotation[2]), rot_y(p.body_rotation[1])), rot_x(p.body_rotation[0]));
    const M3 bm = mul(mul(rot_z(p.lean), rot_x(p.pitch)), rot_y(p.yaw));
    // The half turn sits between the body rotation and the lean, pitch and yaw rotation. Rotations
    // do not commute, so it cannot be moved to either end.
    const M3 d = mirrored ? mul(am, bm) : mul(am, mul(rot_y(0x800), bm));
    Expected e;
    for (size_t i = 0; i < n; i++) {
        // In switch stance a part borrows the angles of the part its second_link names, but keeps
        // its own offset and link.
        const Part& src = mirrored ? p.parts[p.parts[i].second_link] : p.parts[i];
        // Mirroring in x keeps a rotation about x and reverses those about y and z, so only the
        // last two angles change sign.
        const double sign = mirrored ? -1 : 1;
        const int32_t ax = src.angles[0], ay = (int32_t)(sign * src.angles[1]), az = (int32_t)(sign * src.angles[2]);
        const double sx = sn(ax), cx = cs(ax), sy = sn(ay), cy = cs(ay), sz = sn(az), cz = cs(az);
        // The product rot_x(ax) * rot_y(ay) * rot_z(az) written out.
        M3 l = {{{cy * cz, cy * sz, -sy},
                 {sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy},
                 {cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy}}};
        // Scaled before D is applied, so the squash follows the part's local y axis and not the
        // world's.
        if (p.flags & flag::flattened)
            for (int r = 0; r < 3; r++) l[r][1] *= p.scale_y / 8.0;
        e.rotations.push_back(mul(l, d));
    }
    auto turn = [](const M3& m, std::array<double, 3> o) {
        std::array<double, 3> out{};
        for (int c = 0; c < 3; c++) out[c] = o[0] * m[0][c] + o[1] * m[1][c] + o[2] * m[2][c];
        return out;
    };
    // Each truncated Q12 rotation element is off by a few 1/4096; a turned
    // offset by that much of its size, plus a unit per truncated product.
    auto bound = [](std::array<double, 3> o) {
        // For example, an offset of 0x10000 along one axis may be off by 65536 * 48 / 4096 + 4 =
        // 772.
        return (std::fabs(o[0]) + std::fabs(o[1]) + std::fabs(o[2])) * 48.0 / 4096.0 + 4;
    };
    const double m = mirrored ? -1 : 1;
    const auto& o0 = p.parts[0].offset;
    const auto& o1 = p.parts[1].offset;
    // The offset is measured from a point body_height up, so D turns part 0 about that point.
    std::array<double, 3> po = {m * o0[0], (double)o0[1] - p.body_height, (double)o0[2]};
    const auto pv = turn(d, po);
    // The lift is turned by lean, pitch and yaw alone, without the body rotation or the half turn,
    // so it cancels the subtracted height only in simple poses.
    const auto lift = turn(bm, {0, (double)p.body_height, 0});
    std::array<double, 3> t0 = {p.position[0] + pv[0] + lift[0],
                                p.position[1] + pv[1] - p.ground_clearance + p.corner_lift + lift[1] + 0xA000,
                                p.position[2] + pv[2] + lift[2]};
    e.positions.push_back(t0);
    e.bounds.push_back(bound(po) + bound({0, (double)p.body_height, 0}));
    std::array<double, 3> q1o = {m * o1[0], (double)o1[1], (double)o1[2]};
    // Part 1 always hangs from part 0, whatever its link says.
    const auto q = turn(e.rotations[0], q1o);
    e.positions.push_back({t0[0] + q[0], t0[1] + q[1], t0[2] + q[2]});
    e.bounds.push_back(e.bounds[0] + bound(q1o));
    // From here on the link decides the parent, and x is not negated even in switch stance.
    for (size_t i = 2; i < n; i++) {
        const uint32_t k = p.parts[i].link;
        std::array<double, 3> o = {(double)p.parts[i].offset[0], (double)p.parts[i].offset[1],
                                   (double)p.parts[i].offset[2]};
        const auto v = turn(e.rotations[k], o);
        e.positions.push_back({e.positions[k][0] + v[0], e.positions[k][1] + v[1], e.positions[k][2] + v[2]});
        // A part inherits its parent's error, so the allowance grows along the chain.
        e.bounds.push_back(e.bounds[k] + bound(o));
    }
    return e;
}

TEST_F(BodyPartsTest, RandomPosesMatchTheComposedRotations) {
    std::mt19937 rng(85);
    // Spans two full turns and includes negative angles, so wrapping is exercised too.
    auto angle = [&] { return (int16_t)std::uniform_int_distribution<int>(-4096, 4095)(rng); };
    auto off = [&] { return std::uniform_int_distribution<int32_t>(-0x200000, 0x200000)(rng); };
    for (int trial = 0; trial < 200; trial++) {
        Pose p;
        // The two low bits of the trial number run through all four flag combinations, 50 trials
        // each.
        p.flags = (trial & 1 ? flag::switch_stance : 0) | (trial & 2 ? flag::flattened : 0);
        // Drawn even when the flattened flag is clear, so a scale applied without the flag would
        // show up as a mismatch.
        p.scale_y = (int16_t)std::uniform_int_distribution<int>(2, 12)(rng);
        p.body_rotation = {angle(), angle(), angle()};
        p.pitch = angle();
        p.yaw = angle();
        p.lean = angle();
        p.body_height = std::uniform_int_distribution<int32_t>(0, 0x40000)(rng);
        p.position = {off() * 64, off() * 64, off() * 64};
        const size_t n = std::uniform_int_distribution<size_t>(2, 14)(rng);
        for (size_t i = 0; i < n; i++) {
            Part part;
            // A parent always comes before its child, as compose requires. Parts 0 and 1 do not
            // use their link.
            part.link = i < 2 ? 0 : (uint8_t)std::uniform_int_distribution<size_t>(0, i - 1)(rng);
            // May name any part, even itself or a later one, because only the planted angles are
            // read through it.
            part.second_link = (uint8_t)std::uniform_int_distribution<size_t>(0, n - 1)(rng);
            part.angles = {angle(), angle(), angle()};
            part.offset = {off(), off(), off()};
            p.parts.push_back(part);
        }
        plant(p);
        resolve();
        const Expected e = compose(p);
        // Scaling up to 12 / 8 = 1.5 magnifies rounding errors, so the tolerance grows with it. It
        // is never tightened below 1.
        const double scale = (p.flags & flag::flattened) ? std::max(1.0, p.scale_y / 8.0) : 1.0;
        for (uint32_t i = 0; i < n; i++) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " part " + std::to_string(i));
            // Multiplying by 4 brings the stored 1/1024 steps to 1/4096 steps. The tolerance of 40
            // such steps is just under 0.01.
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(4.0 * rotation(i, r, c), 4096.0 * e.rotations[i][r][c], 40.0 * scale) << r << c;
            const auto t = translation(i);
            for (int c = 0; c < 3; c++) EXPECT_NEAR((double)t[c], e.positions[i][c], e.bounds[i] * scale) << c;
        }
    }
}

} // namespace
