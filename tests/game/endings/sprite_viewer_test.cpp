// The object sprite viewer driven by input traces of controller 1: the Z
// toggle, the limits, the sprite wraps, the mirror, the ASCII text of a
// planted format and the position reports.
#include <gtest/gtest.h>

#include "ending_fixture.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/libultra.hpp"
#include "game/engine/menu_font.hpp"
#include "recomp/ultra_calls.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
namespace input = drimzel::game_tasks::input;
using sv = drimzel::endings::sprite_viewer;

constexpr uint32_t Z = 0x2000, A = 0x8000, B = 0x4000, C_UP = 0x0008;
constexpr uint32_t UP = 0x10000, DPAD_DOWN = 0x0400, DPAD_LEFT = 0x0200, RIGHT = 0x40000;

class SpriteViewerTest : public EndingTest {
protected:
    void SetUp() override {
        EndingTest::SetUp();
        // The C library's data that the formatting reads.
        namespace lu = drimzel::libultra;
        testkit::register_function(lu::prout_sprintf_address, proutSprintf);
        auto plant_text = [&](GameAddr at, const std::string& t) {
            rdram.bytes(at, std::vector<uint8_t>(t.c_str(), t.c_str() + t.size() + 1));
        };
        plant_text(lu::digits_lower, "0123456789abcdef");
        plant_text(lu::qualifier_chars, "hlL");
        plant_text(lu::flag_chars, " +-#0");
        rdram.bytes(lu::flag_bits, std::vector<uint8_t>{1, 2, 4, 8, 16});
        rdram.bytes(en::viewer_sprite_format, std::vector<uint8_t>{'N', 'o', '.', '%', 'd', 0});
        rdram.bytes(en::viewer_position_format, std::vector<uint8_t>{'%', 'd', ',', '%', 'd', '\n', 0});
        testkit::fake(rmonPrintf_recomp, [this](uint8_t* r, recomp_context* c) {
            auto [format, x, y] = recomp::args<GameAddr, int32_t, int32_t>(r, c);
            EXPECT_EQ(format, en::viewer_position_format);
            reports.push_back({x, y});
            rmonPrintf_recomp(r, c);
        });
        testkit::fake(drawMenuAsciiText, [this](uint8_t* r, recomp_context* c) {
            auto [x, y, t, palette, brightness] = recomp::args<int16_t, int16_t, GameAddr, uint16_t, uint16_t>(r, c);
            EXPECT_EQ(x, 64);
            EXPECT_EQ(y, -102);
            EXPECT_EQ(palette, 0);
            EXPECT_EQ(brightness, 256);
            text.clear();
            for (GameAddr a = t; recomp::mem_bu(r, a) != 0 && text.size() < 64; a++) text += (char)recomp::mem_bu(r, a);
        });
        node = create(v::initEndingObjectSpriteDebugViewerActor);
        frame();
    }
    // One frame with these buttons held; pressed are those not held the frame before.
    void press(uint32_t held, uint32_t pressed) {
        rdram.w32(input::held, held);
        rdram.w32(input::pressed, pressed);
        text.clear();
        frame();
    }
    void hold(uint32_t held, int n) {
        for (int i = 0; i < n; i++) press(held, 0);
    }
    int16_t x() const { return rdram.s16(node, sv::x); }
    int16_t y() const { return rdram.s16(node, sv::y); }

    GameAddr node = 0;
    std::vector<std::pair<int32_t, int32_t>> reports;
    std::string text;
};

TEST_F(SpriteViewerTest, ZShowsSpriteZeroAtTheOriginAndHidesItKeepingItsValues) {
    press(0, 0);
    EXPECT_TRUE(sprites.empty());
    press(Z, Z);
    EXPECT_EQ(sprites, (std::vector<Sprite>{{0, 0, effect_sheet, 0, 32, 32, 0}}));
    EXPECT_EQ(text, "No.0");
    press(A | RIGHT, A);
    EXPECT_EQ(sprites, (std::vector<Sprite>{{1, 0, effect_sheet, 1, 32, 32, 0}}));
    press(Z, Z);
    EXPECT_TRUE(sprites.empty());
    EXPECT_TRUE(text.empty());
    press(A | RIGHT, A); // hidden: no input
    press(Z, Z);
    EXPECT_EQ(sprites, (std::vector<Sprite>{{1, 0, effect_sheet, 1, 32, 32, 0}}));
    expect_stack_balanced();
}

// Each limit is tested before its step: -116 going up, -104 going left, 104
// going down and right, each reached and held.
TEST_F(SpriteViewerTest, LimitsAreReachedAndHeld) {
    press(Z, Z);
    struct Case {
        uint32_t held;
        int16_t x, y;
    } cases[] = {{UP, 0, -116}, {DPAD_DOWN, 0, 104}, {DPAD_LEFT, -104, 104}, {RIGHT, 104, 104}};
    for (const Case& c : cases) {
        hold(c.held, 300);
        EXPECT_EQ(x(), c.x) << c.held;
        EXPECT_EQ(y(), c.y) << c.held;
    }
    // Up and down in one frame: both steps apply.
    hold(UP, 300);
    press(UP | DPAD_DOWN, 0);
    EXPECT_EQ(y(), -115);
    hold(DPAD_DOWN, 300);
    press(UP | DPAD_DOWN, 0);
    EXPECT_EQ(y(), 104);
}

TEST_F(SpriteViewerTest, SpriteNumbersWrapAndTheMirrorToggles) {
    press(Z, Z);
    press(B, B);
    EXPECT_EQ(sprites.at(0).index, 52u);
    EXPECT_EQ(text, "No.52");
    press(A, A);
    EXPECT_EQ(sprites.at(0).index, 0u);
    rdram.w16(node, sv::sprite, 52);
    press(A, A);
    EXPECT_EQ(sprites.at(0).index, 0u);
    press(C_UP, C_UP);
    EXPECT_EQ(sprites.at(0).mirror, 1u);
    press(C_UP, 0); // held, not newly pressed
    EXPECT_EQ(sprites.at(0).mirror, 1u);
    press(C_UP, C_UP);
    EXPECT_EQ(sprites.at(0).mirror, 0u);
    EXPECT_TRUE(reports.empty()); // sprite and mirror changes report nothing
}

// A report only in frames in which the position moved.
TEST_F(SpriteViewerTest, PositionReportsOnlyWhenItMoved) {
    press(Z, Z);
    press(RIGHT, 0);
    press(RIGHT | UP, 0);
    press(0, 0);
    press(UP | DPAD_DOWN, 0); // -1 then +1: back where it was
    hold(DPAD_LEFT, 2);
    EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, -1}, {1, -1}, {0, -1}}));
    hold(UP, 200);
    size_t n = reports.size();
    hold(UP, 5); // held at the limit
    EXPECT_EQ(reports.size(), n);
    expect_stack_balanced();
}

} // namespace
