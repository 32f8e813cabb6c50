// Lists the game's drawers append, walked by the display-list interpreter
// through the command tables of the F3D-era families: each drawer's commands
// give the draw calls they describe.
#include <gtest/gtest.h>

#include "drimzel/display_list.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/viewport_lists.hpp"
#include "sprite_fixture.hpp"
#include "state_fixture.hpp"
#include "veltra/gbi_manager.hpp"
#include "veltra/interpreter.hpp"

namespace {

using namespace spritetest;
using Veltra::GBIUCode;

// Each test runs once per microcode family: the parameter picks the command table, while the
// drawers under test and the expected draw calls stay the same.
class DisplayListWalkTest : public SpriteFixture, public ::testing::WithParamInterface<GBIUCode> {
protected:
    // The harness works on the same RDRAM the drawers write, so an appended list is walked in
    // place without a copy.
    DisplayListWalkTest() : harness(rdram.get(), recomp::rdram_writable_size), interpreter(&database) {
        harness.external.interpreter = &interpreter;
        harness.state->setup(harness.external);
        interpreter.setup(harness.state.get());
        table.type = GetParam();
        // The table is filled before the interpreter and the RSP get a pointer to it: first the
        // RDP commands, then those of the family under test.
        Veltra::gbiSetups().rdp(&table, true);
        Veltra::gbiSetups().families[uint32_t(GetParam())](&table);
        interpreter.currentGBI = &table;
        harness.state->rsp->setGBI(&table);
        // A 320-pixel-wide, 16-bit colour target. The scissor is in quarter pixels, so 320 by 240
        // becomes 1280 by 960, matching the clip size set in SetUp.
        harness.state->rdp->setColorImage(0, 2, 320, 0x100000);
        harness.state->rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
    }
    void SetUp() override {
        set_clip(320, 240);
        prepare_menu_drawing();
        // The sprite-mode list the drawers call is game data; here it only
        // ends.
        rdram.w32(drimzel::frame::sprite_mode_display_list, drimzel::gbi::end_display_list().w0);
        rdram.w32(drimzel::frame::sprite_mode_display_list + 4, 0);
    }

    // Ends what the drawers appended and walks it from its start.
    void walk() {
        // The drawers leave the list open, so the end command has to go in before the walk, or the
        // interpreter would run on into whatever follows in memory.
        drimzel::render::append_dl(rdram.get(), drimzel::gbi::end_display_list());
        // The interpreter takes a physical address, which is the game's address less the
        // 0x80000000 segment base and also the offset into the host's RDRAM.
        const uint32_t physical = dl_base - 0x80000000u;
        interpreter.processDisplayLists(physical,
                                        reinterpret_cast<Veltra::DisplayList*>(harness.state->rdram + physical));
        harness.state->flush();
    }
    // Flattens the workload's framebuffer pairs, projections and calls into one vector in that
    // nesting order. Call it after walk(), which flushes the state first.
    std::vector<Veltra::DrawCall> calls() const {
        std::vector<Veltra::DrawCall> found;
        const Veltra::Workload& w = harness.workload;
        for (uint32_t p = 0; p < w.fbPairCount; p++) {
            for (uint32_t j = 0; j < w.fbPairs[p].projectionCount; j++) {
                const Veltra::Projection& projection = w.fbPairs[p].projections[j];
                for (uint32_t k = 0; k < projection.gameCallCount; k++)
                    found.push_back(projection.gameCalls[k].callDesc);
            }
        }
        return found;
    }

    // Order matters here: the interpreter's constructor takes the address of the database, so the
    // database is declared before it.
    veltra_test::StateOver harness;
    Veltra::GBIDatabase database;
    Veltra::Interpreter interpreter;
    Veltra::GBI table;
};

TEST_P(DisplayListWalkTest, ASolidRectangleIsOneFillModeRectangle) {
    call(drawMenuSolidRect, 10, 20, 100, 60, 255, 0, 0);
    walk();
    const std::vector<Veltra::DrawCall> found = calls();
    ASSERT_EQ(found.size(), 1u);
    const Veltra::DrawCall& c = found[0];
    // Corners are in quarter pixels: 10 × 4 = 40 and 20 × 4 = 80, then 100 × 4 + 3 = 403 and 60 ×
    // 4 + 3 = 243.
    EXPECT_EQ(c.rect, Veltra::FixedRect(40, 80, 403, 243)) << "fill mode: the lower-right pixel included";
    EXPECT_EQ((c.otherMode.H >> 20) & 3, drimzel::gbi::G_CYC_FILL);
    EXPECT_EQ(c.fillColor, 0xF801F801u) << "red in two 16-bit pixels";
    EXPECT_EQ(c.triangleCount, 2u);
    EXPECT_TRUE(harness.state->returnAddressStack.empty()) << "the sprite-mode call returned";
}

TEST_P(DisplayListWalkTest, AMenuSpriteIsOneTexturedRectangleAfterItsLoads) {
    make_table(table_addr, {{0x100, 0, 8, 8}, {0x200, 3, 32, 16}}, 8, 0);
    call(drawMenuSprite, 10, 20, table_addr, 1, 32, 32, 0, 0);
    walk();
    const std::vector<Veltra::DrawCall> found = calls();
    ASSERT_EQ(found.size(), 1u);
    const Veltra::DrawCall& c = found[0];
    // Positions count from the screen centre: 160 + 10 = 170 and 120 + 20 = 140. Entry 1 of the
    // table is 32 by 16, which puts the far corner at 202, 156.
    EXPECT_EQ(c.rect, Veltra::FixedRect(170 * 4, 140 * 4, 202 * 4, 156 * 4));
    // 0x400 is 1.0 with ten fraction bits: one texel per pixel, so the sprite is drawn unscaled.
    EXPECT_EQ(c.rectDsdx, 0x400);
    EXPECT_EQ(c.rectDtdy, 0x400);
    EXPECT_EQ(c.textureTile, 0);
    EXPECT_EQ(c.loadCount, 2u) << "the image and its palette";
    const Veltra::RDP& rdp = *harness.state->rdp;
    EXPECT_EQ(rdp.tiles[0].fmt, drimzel::gbi::G_IM_FMT_CI);
    EXPECT_EQ(rdp.tiles[0].lrs, 0x80) << "the render tile's size as the drawer gives it: 4 × 32";
}

INSTANTIATE_TEST_SUITE_P(Families, DisplayListWalkTest, ::testing::Values(GBIUCode::F3D, GBIUCode::F3DEX),
                         [](const ::testing::TestParamInfo<GBIUCode>& info) {
                             return info.param == GBIUCode::F3D ? std::string("F3D") : std::string("F3DEX");
                         });

} // namespace
