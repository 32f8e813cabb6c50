// The hooks game code calls: widening of letterboxed viewports around a
// build, the screen-fade rectangle patch, the intro flag and the per-frame
// policy, the mod diagnostics line, and the hand-over of the code tables.
#include <cstdlib>
#include <string>

#include "drimzel/log.hpp"
#include "interpolation.hpp"
#include "recomp/overlays.hpp"
#include "recomp/sections.h"
#include "settings.hpp"
#include "startup.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::GameAddr;

// The tests plant their input straight into game memory at these addresses, then call a hook and
// read back what it changed.
constexpr GameAddr viewports = 0x801124B0u;
constexpr GameAddr free_render_task_count = 0x80123750u;
constexpr GameAddr menu_fade_alpha = 0x800DEF14u;
constexpr GameAddr display_list_cursor = 0x80124830u;
constexpr GameAddr display_list_start = 0x80124904u;

struct Rect {
    // The corners are the raw unsigned halfwords, so the "x0 negative" case writes -1 as 0xFFFF.
    uint16_t x0, y0, x1, y1;
    bool operator==(const Rect&) const = default;
};

// Tests start with aspect 1, under which the hooks widen; GameAspectChangesNothing sets 0 itself.
// The settings and the environment variable belong to the whole process, so TearDown puts both
// back or they would leak into the next test.
class HookTest : public testkit::GameTest {
protected:
    void SetUp() override { drimzel::game_settings.aspect = 1; }
    void TearDown() override {
        drimzel::game_settings = drimzel::GameSettings{};
        unsetenv("DZL_MOD_DIAGNOSTICS");
    }

    // Viewport records lie 0xB0 bytes apart: k = 2 gives 0x801124B0 + 0x160 = 0x80112610.
    GameAddr vp(uint32_t k) { return viewports + 0xB0 * k; }
    // Writes just the fields the cases vary; the rest of the record keeps what memory held. The
    // casts keep the bit pattern of the signed values.
    void set_viewport(uint32_t k, uint8_t enabled, int16_t sx, int16_t tx, int16_t sy, Rect r) {
        rdram.w8(vp(k), enabled);
        rdram.w16(vp(k) + 0x10, (uint16_t)sx);
        rdram.w16(vp(k) + 0x18, (uint16_t)tx);
        rdram.w16(vp(k) + 0x12, (uint16_t)sy);
        set_rect(k, r);
    }
    // Separate from set_viewport so that a test can move the rectangle between the two hooks
    // without touching the other fields.
    void set_rect(uint32_t k, Rect r) {
        rdram.w16(vp(k) + 0xA8, r.x0);
        rdram.w16(vp(k) + 0xAA, r.y0);
        rdram.w16(vp(k) + 0xAC, r.x1);
        rdram.w16(vp(k) + 0xAE, r.y1);
    }
    Rect rect(uint32_t k) {
        return {rdram.r16(vp(k) + 0xA8), rdram.r16(vp(k) + 0xAA), rdram.r16(vp(k) + 0xAC), rdram.r16(vp(k) + 0xAE)};
    }

    // The screen fade's last three commands, ending at the cursor.
    static constexpr GameAddr list_end = 0x80130000u;
    // Lays out six words in the 24 bytes before list_end: w0 and w1 are the rectangle, w2 and w4
    // begin the two commands after it. It also sets the cursor and a non-zero fade alpha, so a
    // test that wants another alpha must write it after this call.
    void fade_commands(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w4) {
        rdram.words(list_end - 24, {w0, w1, w2, 0x0, w4, 0x04000400});
        rdram.w32(display_list_cursor, list_end);
        rdram.w16(menu_fade_alpha, 0x80);
    }
};

// dzl_normalize_viewports may widen a rectangle and dzl_finish_viewports has to put the earlier
// one back, so each case checks the state between the calls and after them.
TEST_F(HookTest, WideningOfViewports) {
    struct Case {
        const char* name;
        uint8_t enabled;
        int16_t sx, tx, sy;
        Rect before, during;
    };
    // Several cases sit on either side of a limit: a vertical scale of 280 widens and 279 does
    // not, an x0 of 28 widens and 29 does not. The second case widens x from 28..292 to 0..320 but
    // keeps its rows 20..200, while 16..224 grows to 0..240.
    const Case cases[] = {
        {"letterboxed full width", 1, 640, 640, 480, {16, 16, 304, 224}, {0, 0, 320, 240}},
        {"full width, other heights", 1, 640, 640, 280, {28, 20, 292, 200}, {0, 20, 320, 200}},
        {"bottom row 239", 1, 640, 640, 480, {0, 0, 320, 239}, {0, 0, 320, 240}},
        {"split screen half", 1, 640, 640, 480, {16, 16, 160, 224}, {16, 16, 160, 224}},
        {"disabled", 0, 640, 640, 480, {16, 16, 304, 224}, {16, 16, 304, 224}},
        {"narrow scale", 1, 320, 640, 480, {16, 16, 304, 224}, {16, 16, 304, 224}},
        {"off-centre", 1, 640, 320, 480, {16, 16, 304, 224}, {16, 16, 304, 224}},
        {"short vertical scale", 1, 640, 640, 279, {16, 16, 304, 224}, {16, 16, 304, 224}},
        {"x0 past 28", 1, 640, 640, 480, {29, 16, 304, 224}, {29, 16, 304, 224}},
        {"x0 negative", 1, 640, 640, 480, {0xFFFF, 16, 304, 224}, {0xFFFF, 16, 304, 224}},
        {"x1 past 320", 1, 640, 640, 480, {16, 16, 321, 224}, {16, 16, 321, 224}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case in viewport 2, a split-screen viewport in 0 beside it.
        set_viewport(0, 1, 640, 640, 480, {0, 0, 160, 240});
        // Memory is not reset between cases, so both viewports are written in full each time.
        set_viewport(2, c.enabled, c.sx, c.tx, c.sy, c.before);
        call(dzl_normalize_viewports);
        EXPECT_TRUE(rect(2) == c.during);
        // Viewport 0 ends at x = 160, so it has to stay as it is even when its neighbour is
        // widened.
        EXPECT_TRUE(rect(0) == (Rect{0, 0, 160, 240}));
        call(dzl_finish_viewports);
        EXPECT_TRUE(rect(2) == c.before);
    }
}

TEST_F(HookTest, GameAspectChangesNothing) {
    drimzel::game_settings.aspect = 0;
    set_viewport(0, 1, 640, 640, 480, {16, 16, 304, 224});
    // These are the words FadeRectanglePatch expects to be patched, so finding them unchanged
    // below shows that the aspect setting held the patch back, not a mismatch.
    fade_commands(0xE44C0380, 0x00040040, 0xB4000000, 0xB3000000);
    call(dzl_normalize_viewports);
    EXPECT_TRUE(rect(0) == (Rect{16, 16, 304, 224}));
    set_rect(0, {1, 2, 3, 4}); // a change of the game's own during the build stays
    call(dzl_finish_viewports);
    EXPECT_TRUE(rect(0) == (Rect{1, 2, 3, 4}));
    EXPECT_EQ(rdram.r32(list_end - 24), 0xE44C0380u);
    EXPECT_EQ(rdram.r32(list_end - 20), 0x00040040u);
}

// Each refused case differs from the first in one input, so a failure points at the condition that
// was not checked.
TEST_F(HookTest, FadeRectanglePatch) {
    struct Case {
        const char* name;
        uint32_t w0, w1, w2, w4;
        int16_t alpha;
        bool patched;
    };
    const Case cases[] = {
        {"the screen fade", 0xE44C0380, 0x00040040, 0xB4000000, 0xB3000000, 0x80, true},
        {"no fade", 0xE44C0380, 0x00040040, 0xB4000000, 0xB3000000, 0, false},
        {"other rectangle", 0xE44C0384, 0x00040040, 0xB4000000, 0xB3000000, 0x80, false},
        {"other corner", 0xE44C0380, 0x00040044, 0xB4000000, 0xB3000000, 0x80, false},
        {"no texture coordinates", 0xE44C0380, 0x00040040, 0xB4000001, 0xB3000000, 0x80, false},
        {"no texture steps", 0xE44C0380, 0x00040040, 0xB4000000, 0xB2000000, 0x80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fade_commands(c.w0, c.w1, c.w2, c.w4);
        // Replaces the alpha of 0x80 that fade_commands has just written.
        rdram.w16(menu_fade_alpha, (uint16_t)c.alpha);
        call(dzl_normalize_viewports);
        call(dzl_finish_viewports);
        // Corners are packed as twelve-bit quarter pixels. 0xE44C0380 ends at 0x4C0 / 4 = 304 and
        // 0x380 / 4 = 224; the patched 0xE45003C0 ends at 320 and 240. The second word's 0x040 / 4
        // = 16 becomes 0, so the rectangle covers the full 320x240.
        EXPECT_EQ(rdram.r32(list_end - 24), c.patched ? 0xE45003C0u : c.w0);
        EXPECT_EQ(rdram.r32(list_end - 20), c.patched ? 0u : c.w1);
        // The continuation commands are never changed.
        EXPECT_EQ(rdram.r32(list_end - 16), c.w2);
        EXPECT_EQ(rdram.r32(list_end - 12), 0u);
        EXPECT_EQ(rdram.r32(list_end - 8), c.w4);
        EXPECT_EQ(rdram.r32(list_end - 4), 0x04000400u);
    }
}

// The cursor is taken as a physical address below 8 MiB and followed through
// KSEG0.
TEST_F(HookTest, FadePatchFollowsOnlyCursorsIntoMemory) {
    // The end and the cursor are separate because one place in memory can be named by several
    // cursor words.
    struct Case {
        GameAddr end;    // where the commands end
        uint32_t cursor; // the cursor word
        bool patched;
    };
    // A cursor of exactly 8 MiB is accepted, since the commands end just before it; 8 bytes more
    // is refused. 0xA0130000 and 0x00130000 both lead to 0x80130000, and 0x80000018 leaves exactly
    // the 24 bytes the commands need.
    const Case cases[] = {
        {0x80800000u, 0x80800000u, true}, {0x80800008u, 0x80800008u, false}, {0x80130000u, 0xA0130000u, true},
        {0x80130000u, 0x00130000u, true}, {0x80000018u, 0x80000018u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cursor);
        // Written afresh for each case, because 0x80130000 is used twice and the first use leaves
        // it patched.
        rdram.words(c.end - 24, {0xE44C0380, 0x00040040, 0xB4000000, 0, 0xB3000000, 0x04000400});
        rdram.w32(display_list_cursor, c.cursor);
        rdram.w16(menu_fade_alpha, 0x80);
        call(dzl_normalize_viewports);
        call(dzl_finish_viewports);
        EXPECT_EQ(rdram.r32(c.end - 24), c.patched ? 0xE45003C0u : 0xE44C0380u);
    }
    // Below 24 bytes nothing before the cursor is read.
    rdram.w32(display_list_cursor, 0x80000010u);
    call(dzl_normalize_viewports);
    call(dzl_finish_viewports);
}

TEST_F(HookTest, IntroFlagAndFramePolicy) {
    const GameAddr block0 = 0x80124970u, block1 = 0x8013CF90u;
    // A frame is recorded under the block address in display_list_start, together with the intro
    // state at that moment.
    auto frame = [&](GameAddr block) {
        rdram.w32(display_list_start, block);
        call(dzl_interpolation_frame);
    };
    rdram.w8(free_render_task_count, 1);
    call(dzl_intro_state, 1);
    frame(block0);
    call(dzl_intro_state, 0); // a task in flight: the intro goes on
    frame(block1);
    // The default passed is the opposite of the expected answer, so the result has to come from
    // the record. The lookup address is the block plus 0x5B8, not the block itself.
    EXPECT_TRUE(dzl_frame_is_intro(block0 + 0x5B8, false));
    EXPECT_TRUE(dzl_frame_is_intro(block1 + 0x5B8, false));

    // With two free tasks the request to end the intro takes effect. Recording block0 again
    // replaces its entry, while block1 keeps the answer from its own frame.
    rdram.w8(free_render_task_count, 2);
    call(dzl_intro_state, 0);
    frame(block0);
    EXPECT_FALSE(dzl_frame_is_intro(block0 + 0x5B8, true));
    EXPECT_TRUE(dzl_frame_is_intro(block1 + 0x5B8, false));
    // Only 26 bits of the address count.
    EXPECT_FALSE(dzl_frame_is_intro((block0 + 0x5B8) & 0x3FFFFFF, true));
    // 0x20000000 is bit 29, above the 26 bits that count, so this still finds block1.
    EXPECT_TRUE(dzl_frame_is_intro((block1 + 0x5B8) | 0x20000000u, false));
    // Frames never recorded give the default.
    EXPECT_TRUE(dzl_frame_is_intro(0x80200000u, true));
    EXPECT_FALSE(dzl_frame_is_intro(0x80200000u, false));
}

TEST_F(HookTest, ModDiagnosticsEvery120thFrame) {
    rdram.w8(0x800ECA3Bu, 1);
    rdram.w8(0x800ECA3Cu, 2);
    // Five bytes of 0x7F and seven of 0x80 have to come out as boards=5.
    for (uint32_t i = 0; i < 12; i++) rdram.w8(0x800ECA2Fu + i, i < 5 ? 0x7F : 0x80);
    rdram.w8(0x800F42C7u, 0xA);
    // Stored as an unsigned word but expected in the line as the signed -5.
    rdram.w32(0x800EC9F4u, (uint32_t)-5);
    rdram.w32(0x80121D8Cu, 123456);
    drimzel::log::Capture capture;
    for (int i = 0; i < 240; i++) call(dzl_interpolation_frame); // diagnostics off
    std::string quiet = capture.text();
    EXPECT_EQ(quiet, "");

    setenv("DZL_MOD_DIAGNOSTICS", "1", 1);
    capture.clear();
    // 239 calls hold one multiple of 120, hence one line; the single call further down is the
    // 240th and brings the second.
    for (int i = 0; i < 239; i++) call(dzl_interpolation_frame);
    std::string out = capture.text();
    const std::string line = "Mod state: ninja=1 courses=2 boards=5 special=0a save-money=-5 player-money=123456\n";
    EXPECT_EQ(out, line);
    capture.clear();
    call(dzl_interpolation_frame);
    EXPECT_EQ(capture.text(), line);
}

TEST_F(HookTest, RegisterOverlaysHandsOverTheCodeTables) {
    register_overlays();
    recomp::overlays::init_overlays();
    // One load covers both sections checked below; section 1 begins 0x50 bytes after section 0.
    load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
    EXPECT_EQ(recomp::overlays::get_section_ram_addr(0), 0x80000400u);
    EXPECT_EQ(recomp::overlays::get_section_ram_addr(1), 0x80000450u);
    // The hooks are found at their addresses like any game function.
    EXPECT_EQ(recomp::overlays::find_function((int32_t)0x80F0D060u), dzl_intro_state);
    EXPECT_EQ(recomp::overlays::find_function((int32_t)0x80F0D090u), dzl_finish_viewports);
}

} // namespace
