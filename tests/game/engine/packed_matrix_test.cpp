// Packing into the display list's s15.16 matrices word for word, the
// allocating forms over a planted frame scratch, the cull windows and the
// menu fade step.
#include <array>
#include <vector>

#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::packed;
namespace fixed = drimzel::fixed;
using testkit::GameAddr;
using Words = std::array<uint32_t, 16>;

// The frame scratch globals: cursor, base, bytes used.
constexpr GameAddr scratch_cursor = 0x801121BCu, scratch_base = 0x801121C0u, scratch_used = 0x80123754u;
constexpr GameAddr scratch = 0x80250000u;

// Each test starts with an empty scratch, cursor at the base and zero bytes used, so the addresses
// and counts expected of the allocating forms can be worked out from scratch alone.
class PackedMatrixTest : public testkit::GameTest {
protected:
    void SetUp() override {
        rdram.w32(scratch_base, scratch);
        rdram.w32(scratch_cursor, scratch);
        rdram.w32(scratch_used, 0);
    }
    // Lays out a source transform: nine s3.12 halfwords, where 4096 is 1.0, one filler halfword,
    // then the three s15.16 translations. The filler is 0xBEEF so that a packer reading it as a
    // tenth element would spoil the expected words.
    void transform(GameAddr at, const std::array<int16_t, 9>& m, const std::array<int32_t, 3>& t) {
        for (uint32_t i = 0; i < 9; i++) rdram.w16(at + 2 * i, (uint16_t)m[i]);
        rdram.w16(at + 0x12, 0xBEEF);
        for (uint32_t i = 0; i < 3; i++) rdram.w32(at, fixed::transform::t[i], (uint32_t)t[i]);
    }
    Words words(GameAddr at) const {
        Words w;
        for (uint32_t i = 0; i < 16; i++) w[i] = rdram.r32(at + 4 * i);
        return w;
    }
    static constexpr GameAddr src = 0x80200000u, dst = 0x80200100u;
    static constexpr std::array<int16_t, 9> identity = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
};

// Words 0 to 7 hold the high halves of the sixteen elements, two to a word, and words 8 to 15 the
// low halves. Each matrix entry is shifted left by 4: 0x7FFF becomes 0x0007FFF0, which puts 0007
// in word 3 and FFF0 in word 11. The fourth column is 0, 0, 0, 1, hence the 0001 that ends word 7.
TEST_F(PackedMatrixTest, PacksWordForWord) {
    struct Case {
        std::array<int16_t, 9> m;
        std::array<int32_t, 3> t;
        Words want;
    };
    const std::vector<Case> cases = {
        {identity, {0, 0, 0}, {0x00010000, 0, 0x00000001, 0, 0, 0x00010000, 0, 0x00000001, 0, 0, 0, 0, 0, 0, 0, 0}},
        // -1 packs to FFFF.FFF0, 4096 to 0001.0000; translations 1.5 and -0.5.
        {{-1, 4096, 2048, -4096, 1, 0x7FFF, 3, -2048, -0x8000},
         {0x00018000, -0x00008000, 0x12345678},
         {0xFFFF0001, 0x00000000, 0xFFFF0000, 0x00070000, 0x0000FFFF, 0xFFF80000, 0x0001FFFF, 0x12340001, 0xFFF00000,
          0x80000000, 0x00000010, 0xFFF00000, 0x00308000, 0x00000000, 0x80008000, 0x56780000}},
    };
    for (const Case& c : cases) {
        transform(src, c.m, c.t);
        call(packFixedTransformMatrix, src, dst);
        EXPECT_EQ(words(dst), c.want);
        // The allocating form packs the same words into the scratch.
        GameAddr p = (GameAddr)call(allocFixedTransformMatrix, src);
        // Stops the test on a refused allocation, since words would otherwise read from address 0.
        ASSERT_NE(p, 0u);
        EXPECT_EQ(words(p), c.want);
    }
    // Two cases took one 64-byte matrix each; the form that is given dst must take nothing from
    // the scratch.
    EXPECT_EQ(rdram.r32(scratch_used), 128u);
    EXPECT_EQ(rdram.r32(scratch_cursor), scratch + 128);
    expect_stack_balanced();
}

// The rotation form must leave the last row as 0, 0, 0, 1 although the source has a translation,
// and the translation form must put an identity in place of the nine source entries. Words 6, 7,
// 14 and 15 are the ones that hold that row.
TEST_F(PackedMatrixTest, RotationOnlyAndTranslationOnlyForms) {
    transform(src, {-1, 4096, 2048, -4096, 1, 0x7FFF, 3, -2048, -0x8000}, {0x00018000, -0x00008000, 0x12345678});
    GameAddr r = (GameAddr)call(allocFixedRotationMatrix, src);
    EXPECT_EQ(words(r), (Words{0xFFFF0001, 0x00000000, 0xFFFF0000, 0x00070000, 0x0000FFFF, 0xFFF80000, 0, 1, 0xFFF00000,
                               0x80000000, 0x00000010, 0xFFF00000, 0x00308000, 0x00000000, 0, 0}));
    GameAddr t = (GameAddr)call(allocTranslationOnlyFixedMatrix, src);
    EXPECT_EQ(t, r + 64);
    EXPECT_EQ(words(t), (Words{0x00010000, 0, 0x00000001, 0, 0, 0x00010000, 0x0001FFFF, 0x12340001, 0, 0, 0, 0, 0, 0,
                               0x80008000, 0x56780000}));
}

TEST_F(PackedMatrixTest, ExhaustedScratchReturnsZeroAndWritesNothing) {
    // 64 more bytes would bring the used bytes to 32768.
    rdram.w32(scratch_cursor, scratch + 32768 - 64);
    rdram.w32(scratch_used, 32768 - 64);
    transform(src, identity, {1, 2, 3});
    for (recomp_func_t f : {allocFixedTransformMatrix, allocFixedRotationMatrix, allocTranslationOnlyFixedMatrix}) {
        // The pattern is planted afresh for each form, so a stray write is caught against the form
        // that made it.
        for (uint32_t i = 0; i < 64; i += 4) rdram.w32(scratch + 32768 - 64 + i, 0xA5A5A5A5);
        EXPECT_EQ(call(f, src), 0);
        for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(rdram.r32(scratch + 32768 - 64 + i), 0xA5A5A5A5u);
        EXPECT_EQ(rdram.r32(scratch_cursor), scratch + 32768 - 64);
    }
    // One word less in use and it fits, exactly.
    rdram.w32(scratch_cursor, scratch + 32768 - 68);
    EXPECT_EQ((GameAddr)call(allocFixedTransformMatrix, src), scratch + 32768 - 68);
    // The cursor stands 32700 bytes past the base, and 64 more make 32764, just under the limit.
    // The test leaves the counter alone after setting it to 32704, so the expected value has to
    // come from the cursor and not from adding 64 to that count.
    EXPECT_EQ(rdram.r32(scratch_used), 32764u);
}

TEST_F(PackedMatrixTest, TranslationWordsOnly) {
    // No halfword of this pattern is zero, and neighbouring words differ, so a write outside the
    // translation row shows up.
    for (uint32_t i = 0; i < 16; i++) rdram.w32(dst + 4 * i, 0x11111111u * (i % 15 + 1));
    Words before = words(dst);
    const GameAddr t = 0x80200200u;
    rdram.words(t, {0x00018000, 0xFFFF8000, 0xABCD1234});
    call(setPackedMatrixTranslation, dst, t);
    Words want = before;
    // An x of 0x00018000 splits into 0001 in word 6 and 8000 in word 14. The fourth-column halves
    // are rewritten as well: the low half of word 7 goes from 8888 to 0001, and that of word 15
    // becomes 0.
    want[6] = 0x0001FFFF;
    want[7] = 0xABCD0001;
    want[14] = 0x80008000;
    want[15] = 0x12340000;
    EXPECT_EQ(words(dst), want);
    transform(src, identity, {-1, 0x7FFF0000, 0});
    // The source comes first here, while setPackedMatrixTranslation takes the destination first.
    call(copyPackedMatrixTranslation, src, dst);
    want[6] = 0xFFFF7FFF;
    want[7] = 0x00000001;
    want[14] = 0xFFFF0000;
    want[15] = 0;
    EXPECT_EQ(words(dst), want);
}

// The negative inputs tell division from an arithmetic shift: -5 must give -1, where a shift right
// by 2 would give -2, and -1 must give 0 rather than -1.
TEST_F(PackedMatrixTest, QuarterScaleTruncatesTowardZero) {
    const std::array<int16_t, 9> in = {-1, -3, -4, -5, 3, 4, 7, -32768, 32767};
    const std::array<int16_t, 9> want = {0, 0, -1, -1, 0, 1, 1, -8192, 8191};
    for (uint32_t i = 0; i < 9; i++) rdram.w16(src + 2 * i, (uint16_t)in[i]);
    // Guards the halfword just after the nine entries, which must keep its value.
    rdram.w16(src + 18, 0x4444);
    call(scaleFixedMatrix3sByQuarter, src);
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(rdram.s16(src + 2 * i), want[i]) << i;
    EXPECT_EQ(rdram.r16(src + 18), 0x4444);
}

class ViewTest : public PackedMatrixTest {
protected:
    GameAddr camera(uint32_t v) const { return drimzel::race::camera_address(v); }
    void enable(uint32_t v, bool on) {
        rdram.w8(drimzel::race::viewport_address(v), drimzel::race::game_viewport::enabled, on ? 1 : 0);
    }
    void focus(uint32_t v, int32_t x, int32_t z) {
        rdram.w32(camera(v), drimzel::race::race_camera::eye[0], (uint32_t)x);
        rdram.w32(camera(v), drimzel::race::race_camera::eye[2], (uint32_t)z);
    }
    // Stores the negated position, because the camera keeps this point as a view translation; x =
    // 0x40000000 is written as -0x40000000.
    void eye(uint32_t v, int32_t x, int32_t z) {
        rdram.w32(camera(v), drimzel::race::race_camera::view_translation[0], (uint32_t)-x);
        rdram.w32(camera(v), drimzel::race::race_camera::view_translation[2], (uint32_t)-z);
    }
    // The height is set to the largest int32_t, so a result of 1 also shows that only x and z are
    // compared.
    int near_focus(int32_t x, int32_t z) {
        rdram.words(pos, {(uint32_t)x, 0x7FFFFFFF, (uint32_t)z});
        return call(isPositionNearAnyRaceViewportFocus, pos);
    }
    int near_eye(int32_t x, int32_t z) {
        rdram.words(pos, {(uint32_t)x, 0x7FFFFFFF, (uint32_t)z});
        return call(isPositionNearCurrentRaceViewportCamera, pos);
    }
    static constexpr GameAddr pos = 0x80200400u;
};

// Both axes must lie strictly within 0x6000000 of the focus: a distance of 0x5FFFFFF passes on
// either side and 0x6000000 fails, even when the other axis matches exactly.
TEST_F(ViewTest, FocusWindowOfEnabledViewports) {
    const int32_t fx = 0x10000000, fz = -0x20000000;
    focus(2, fx, fz);
    enable(2, true);
    struct Case {
        int32_t dx, dz;
        int near;
    };
    const std::vector<Case> cases = {{0, 0, 1},          {0x5FFFFFF, 0, 1},          {-0x5FFFFFF, 0x5FFFFFF, 1},
                                     {0x6000000, 0, 0},  {0, -0x6000000, 0},         {0x5FFFFFF, -0x5FFFFFF, 1},
                                     {-0x6000000, 0, 0}, {0x7FFFFFFF, 0x7FFFFFFF, 0}};
    for (const Case& c : cases) EXPECT_EQ(near_focus(fx - c.dx, fz - c.dz), c.near) << c.dx << ", " << c.dz;
    // A disabled viewport's camera is not consulted.
    enable(2, false);
    EXPECT_EQ(near_focus(fx, fz), 0);
    focus(3, 0, 0);
    EXPECT_EQ(near_focus(0, 0), 0);
    enable(3, true);
    EXPECT_EQ(near_focus(0x5FFFFFF, 0), 1);
    // The mode that turns culling off.
    enable(3, false);
    rdram.w8(drimzel::race::game_mode, 2);
    // Every viewport this test enabled is off again, so the 1 comes from the mode alone.
    EXPECT_EQ(near_focus(0x7FFFFFFF, 0), 1);
    rdram.w8(drimzel::race::game_mode, 1);
    EXPECT_EQ(near_focus(0, 0), 0);
}

// This window is wider, with 0xB9FFFFF inside and 0xBA00000 outside, and is measured from the one
// camera that draw_viewport_index selects. No viewport is enabled here, so the result must not
// hang on that flag.
TEST_F(ViewTest, EyeWindowOfTheViewportBeingDrawn) {
    eye(0, 0x40000000, 0x40000000);
    eye(1, -0x1000000, 0x2000000);
    rdram.w8(draw_viewport_index, 1);
    EXPECT_EQ(near_eye(-0x1000000, 0x2000000), 1);
    EXPECT_EQ(near_eye(-0x1000000 + 0xB9FFFFF, 0x2000000 - 0xB9FFFFF), 1);
    EXPECT_EQ(near_eye(-0x1000000 - 0xBA00000, 0x2000000), 0);
    EXPECT_EQ(near_eye(-0x1000000, 0x2000000 + 0xBA00000), 0);
    // This is exactly the eye of viewport 0, rejected while viewport 1 is drawn and accepted once
    // the index changes.
    EXPECT_EQ(near_eye(0x40000000, 0x40000000), 0);
    rdram.w8(draw_viewport_index, 0);
    EXPECT_EQ(near_eye(0x40000000, 0x40000000), 1);
}

// Raising is capped at 255 only and lowering stops at 0 only: -5 + 3 stays -2, and 300 - 16 stays
// 284. The direction comes from the low byte of raise, so 0x100 lowers, and the step acts as a
// signed 16-bit value, so 0x10010 counts as 16 and -20 while raising takes 100 down to 80.
TEST_F(PackedMatrixTest, FadeStepBoundsOnlyTheDirectionOfTravel) {
    struct Case {
        int32_t alpha;
        int32_t step;
        uint32_t raise;
        int32_t want;
    };
    const std::vector<Case> cases = {{250, 16, 1, 255},    {10, 16, 0, 0},         {-5, 3, 1, -2},    {300, 16, 0, 284},
                                     {100, 16, 0x100, 84}, {100, 0x10010, 1, 116}, {100, -20, 1, 80}, {0, 255, 1, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(call(stepMenuFadeAlpha, c.alpha, c.step, c.raise), c.want) << c.alpha << " " << c.step;
        // The new alpha is both returned and stored in the global as a signed halfword.
        EXPECT_EQ(rdram.s16(menu_fade_alpha), (int16_t)c.want);
    }
}

} // namespace
