// The tilemap sprite record's set-up from an asset header, the background
// actor's scroll and its empty slot, the panel backdrop's commands word for
// word, and the routine nothing calls.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "testkit/game_test.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using testkit::GameAddr;
using ts = drimzel::tilemap_sprite;
namespace ta = drimzel::menus::tilemap_actor;
namespace vds = drimzel::render::viewport_draw_state;

class TilemapActorTest : public testkit::GameTest {};

TEST_F(TilemapActorTest, TheRecordIsFilledFromTheAssetHeader) {
    const GameAddr asset = 0x80300000u, record = 0x80301000u;
    // Each word packs two halfwords, the first in the high half: 0x00140009 is a map of 20 by 9
    // cells, 0x00100020 a tile of 16 by 32. Then 0x5A, 0xA0 and 0xC0 are offsets from the asset's
    // start, which the record must hold as full addresses.
    rdram.words(asset, {0x00140009u, 0x00100020u, 0x1234005Au, 0x00A000C0u});
    // The pattern makes the expected zeros prove a write, and shows whether the bytes from 0x26 on
    // were left alone.
    for (uint32_t i = 0; i < 0x28; i += 4) rdram.w32(record + i, 0xA5A5A5A5u);
    call(initMenuTilemapSprite, record, asset);
    EXPECT_EQ(rdram.s16(record, ts::scroll_x), 0);
    EXPECT_EQ(rdram.s16(record, ts::scroll_y), 0);
    EXPECT_EQ(rdram.s16(record, ts::tile_width), 16);
    EXPECT_EQ(rdram.s16(record, ts::tile_height), 32);
    EXPECT_EQ(rdram.s16(record, ts::map_width), 20);
    EXPECT_EQ(rdram.s16(record, ts::map_height), 9);
    // The window is centred on the origin: -288 / 2 = -144 and -208 / 2 = -104.
    EXPECT_EQ(rdram.s16(record, ts::window_x), -144);
    EXPECT_EQ(rdram.s16(record, ts::window_y), -104);
    EXPECT_EQ(rdram.s16(record, ts::window_width), 288);
    EXPECT_EQ(rdram.s16(record, ts::window_height), 208);
    EXPECT_EQ(rdram.r32(record, ts::map_cells), asset + 0x5A);
    EXPECT_EQ(rdram.r32(record, ts::tile_palettes), asset + 0xA0);
    EXPECT_EQ(rdram.r32(record, ts::tile_images), asset + 0xC0);
    // The tile table has no offset in the header; it follows directly after the header's 16 bytes.
    EXPECT_EQ(rdram.r32(record, ts::tile_table), asset + 16);
    EXPECT_EQ(rdram.s16(record, ts::draw_marker), -1);
    EXPECT_EQ(rdram.r16(record + 0x26), 0xA5A5u); // nothing past the record
}

// The background scrolls one pixel a frame: x 0, 767, 766, ... (period
// 768), y 0, 1, ..., 511, 0 (period 512); each frame queues its draw under
// every other layer.
TEST_F(TilemapActorTest, TheBackgroundScrollsWithPeriodsOf768And512) {
    std::vector<std::pair<GameAddr, GameAddr>> queued;
    testkit::fake(addRenderCallback, [&](uint8_t*, recomp_context* c) {
        queued.push_back({(GameAddr)c->r4, (GameAddr)c->r5});
    });
    const GameAddr task = drimzel::callback_tasks::node_address(3);
    const GameAddr record = ta::actor::sprite.address(task);
    std::vector<int16_t> xs, ys;
    // 1536 frames cover two periods of x and three of y. Positions are read before the update, so
    // entry k is the state after k updates and entry 0 is the starting position.
    for (int k = 0; k < 768 * 2; k++) {
        xs.push_back(rdram.s16(record, ts::scroll_x));
        ys.push_back(rdram.s16(record, ts::scroll_y));
        call(updateMenuIconTilemapSpriteActor, task);
    }
    EXPECT_EQ(std::vector<int16_t>(xs.begin(), xs.begin() + 4), (std::vector<int16_t>{0, 767, 766, 765}));
    // 768 - 767 = 1, the last value before x comes round to 0 again.
    EXPECT_EQ(xs[767], 1);
    EXPECT_EQ(ys[511], 511);
    // The offset is added to k rather than subtracted from the unsigned size. ASSERT stops at the
    // first mismatch instead of reporting hundreds.
    for (size_t k = 0; k + 768 < xs.size(); k++) ASSERT_EQ(xs[k], xs[k + 768]) << k;
    for (size_t k = 0; k + 512 < ys.size(); k++) ASSERT_EQ(ys[k], ys[k + 512]) << k;
    for (int16_t x : xs) ASSERT_TRUE(x >= 0 && x <= 767);
    ASSERT_EQ(queued.size(), xs.size());
    EXPECT_EQ(queued[0], (std::pair<GameAddr, GameAddr>{drimzel::menus::queue::background,
                                                        ta::vram::drawMenuIconTilemapSpriteActor}));
}

// Mended: with slot 38 empty the actor removes itself instead of reading a
// header at address 0; with the slot loaded it copies the map's size as its
// wrap sizes.
TEST_F(TilemapActorTest, TheBackgroundTakesSlot38OrRemovesItself) {
    // The two fakes keep different arguments: the removed task is the first one (r4), the newly
    // installed callback the second (r5).
    std::vector<GameAddr> removed, next;
    testkit::fake(removeCallbackTask, [&](uint8_t*, recomp_context* c) { removed.push_back((GameAddr)c->r4); });
    testkit::fake(setCallbackTaskCallback, [&](uint8_t*, recomp_context* c) { next.push_back((GameAddr)c->r5); });
    // Handle 5 resolves to the header planted below; other handles give 0.
    testkit::fake(getRelocatableHeapBlockBase,
                  [](uint8_t*, recomp_context* c) { recomp::ret(c, c->r4 == 5 ? 0x80300000 : 0); });
    const GameAddr task = drimzel::callback_tasks::node_address(4);
    // 0xFFFF is -1 as a halfword, the mark of an empty slot.
    rdram.w16(drimzel::assets::slot_address(ta::asset_slot), 0xFFFF);
    call(initMenuIconTilemapSpriteActor, task);
    EXPECT_EQ(removed, (std::vector<GameAddr>{task}));
    // No next callback may be installed either, or the update would be set to run on a task
    // without a sprite.
    EXPECT_TRUE(next.empty());

    removed.clear();
    // Width 0x30 and height 0x10 differ, so swapped wrap sizes would fail the checks below.
    rdram.words(0x80300000u, {0x00300010u, 0x00200020u, 0x00000040u, 0x00500060u});
    rdram.w16(drimzel::assets::slot_address(ta::asset_slot), 5);
    call(initMenuIconTilemapSpriteActor, task);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(next, (std::vector<GameAddr>{ta::vram::updateMenuIconTilemapSpriteActor}));
    EXPECT_EQ(rdram.s16(task, ta::actor::wrap_width), 0x30);
    EXPECT_EQ(rdram.s16(task, ta::actor::wrap_height), 0x10);
}

// The backdrop's sixteen commands, word for word, and decoded: rectangle
// corners and texture steps for 80 × 32 (204 and 256 in 1/1024) and for a
// height of 0x2000 (16 pixels, 512).
TEST_F(TilemapActorTest, ThePanelBackdropDrawsTheTranslucentRectangle) {
    // w counts 1/256 pixel but h counts 1/512: 0x5000 is 80 pixels, 0x4000 is 32. In 10.2 these
    // add 320 and 128 to the upper left corner; rect_w0 holds the lower right corner and rect_w1
    // the upper left. The steps shrink as the rectangle grows, so the texture spans it once: 80 *
    // 204 / 1024 is just under 16 texels across, and both 32 * 256 / 1024 and 16 * 512 / 1024 are
    // 8 down.
    struct Case {
        int32_t x, y, w, h;
        uint32_t rect_w0, rect_w1, steps;
    };
    // Origin (160, 120): (-40, 10) is (120, 130), 10.2 (480, 520).
    const Case cases[] = {
        {-40, 10, 0x5000, 0x4000, 0xE4000000u | ((480u + 320u) << 12) | (520u + 128u), (480u << 12) | 520u,
         (204u << 16) | 256u},
        {-40, 10, 0x5000, 0x2000, 0xE4000000u | ((480u + 320u) << 12) | (520u + 64u), (480u << 12) | 520u,
         (204u << 16) | 512u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        const GameAddr list = 0x80400000u;
        // The cursor goes back to the list's start for each case, because the call advances it and
        // the comparison reads from list up to the cursor.
        rdram.w32(drimzel::render::display_list_cursor, list);
        rdram.w16(vds::clip_center_x, 160);
        rdram.w16(vds::clip_center_y, 120);
        call(drawMenuPanelBackdrop, c.x, c.y, c.w, c.h);
        // Entries 12 to 14 form one texture rectangle: corners, texture origin, then steps. They
        // must stay adjacent and in this order.
        const std::vector<std::pair<uint32_t, uint32_t>> want = {
            {0xE7000000u, 0},           {0xBA000E02u, 0},           {0xFC11FE23u, 0xFFFFF7FBu},
            {0xB900031Du, 0x00504240u}, {0xFD880007u, 0x800B5F80u}, {0xF5880200u, 0x07080200u},
            {0xE6000000u, 0},           {0xF4000000u, 0x07020020u}, {0xE7000000u, 0},
            {0xF5800200u, 0x00080200u}, {0xF2000000u, 0x00040020u}, {0xFA000000u, 0x00000064u},
            {c.rect_w0, c.rect_w1},     {0xB4000000u, 0},           {0xB3000000u, c.steps},
            {0x06000000u, 0x800DEFF8u},
        };
        // Reading up to the cursor means a surplus or absent command fails too, not just a changed
        // word.
        EXPECT_EQ(testkit::read_dl(rdram, list, rdram.r32(drimzel::render::display_list_cursor)), want);
        // Decodes the expected words, not the drawn ones, as a check on the hand-packed values in
        // the table above.
        const std::vector<std::string> decoded = rdp::decode_all(want);
        // The lower right corner is (120 + 80, 130 + 32) = (200, 162), or y 146 for the 16-pixel
        // height.
        EXPECT_EQ(decoded[12],
                  "TEXRECT ul=(120,130) lr=(200," + std::to_string(c.h == 0x4000 ? 162 : 146) + ") tile=0");
        // 204 / 1024 prints as 0.199219; 256 and 512 give 0.25 and 0.5.
        EXPECT_EQ(decoded[14], std::string("TEXSTEP B3000000 ds=0.199219 dt=") + (c.h == 0x4000 ? "0.25" : "0.5"));
    }
}

// n_alSynFreeFX keeps its argument in its caller's argument area and does
// nothing else.
TEST_F(TilemapActorTest, TheUncalledAudioRoutineKeepsItsArgument) {
    // The cast through int32_t sign-extends the address into the 64-bit register, as a MIPS
    // register holds a 32-bit value.
    ctx.r4 = (int32_t)0x80123456u;
    const uint64_t sp = ctx.r29;
    // Called directly with the test's own context, so the stack pointer taken before the call also
    // locates the argument area afterwards: the first argument's word is at sp itself.
    n_alSynFreeFX(rdram.get(), &ctx);
    EXPECT_EQ(rdram.r32((GameAddr)sp), 0x80123456u);
    EXPECT_EQ(ctx.r29, sp);
}

} // namespace
