/*
 * Sets up the game memory the course menu's widgets need, runs them frame by frame and keeps what
 * they draw for the tests to compare. SetUp starts the engine's heap, render queues and task
 * scheduler, plants sprite tables and game data, and swaps most drawers for fakes that append to
 * draws. A call of frame() runs the tasks, which queue their drawing, and then the queue, which
 * reaches the fakes. The fakes find the current test through g_test, so SetUp has to come first.
 * Picture tiles take another path: tiles() reads them back from the display list.
 */
#include "course_menu_fixture.hpp"

#include <ostream>
#include <utility>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/printf_tables.hpp"
#include "testkit/rdp_decoder.hpp"
#include "testkit/road_menus.hpp"

namespace coursemenu_test {

namespace {

namespace ct = drimzel::callback_tasks;
namespace render = drimzel::render;

constexpr GameAddr dl_block = 0x80440000u;
// Must cover the highest planted picture tile: 11 rows of 21 tiles use the numbers 0 to 230.
constexpr uint32_t table_sprites = 240;
// Where sprite i's image lies in a table of sprite_table_asset's layout.
constexpr uint32_t table_images = 8 + 8 * table_sprites + 4 * 32;

// The fakes are lambdas without captures and get only memory and registers, so this is their way
// to the running test.
CourseMenuTest* g_test = nullptr;

// Under the MIPS calling convention the first four arguments travel in r4 to r7 and the rest lie
// on the stack from sp + 16, a word each. So k = 0 is the fifth argument.
int32_t stack_arg(uint8_t* rdram, recomp_context* ctx, uint32_t k) {
    return recomp::mem_w(rdram, (GameAddr)ctx->r29 + 16 + 4 * k);
}

// Turns the table address a drawer was given back into its slot. The slots here must stay the same
// as those SetUp allocates, or draws from a new table are logged with slot -1.
int32_t slot_of(GameAddr table) {
    for (int32_t slot : {cm::records_slot, cm::screen_slot, cm::icons_slot, 37, 39, 13, 28})
        if (g_test->table_of(slot) == table) return slot;
    return -1;
}

std::string game_text(uint8_t* rdram, GameAddr at) {
    std::string s;
    // Stops at the terminating zero or after 64 characters, so text without an end cannot run on
    // through memory.
    for (uint8_t c; (c = recomp::mem_bu(rdram, at + (uint32_t)s.size())) != 0 && s.size() < 64;) s += (char)c;
    return s;
}

void record(Draw d) { g_test->draws.push_back(std::move(d)); }

} // namespace

// Lets a failed expectation print the draw in words. The text appears only when there is one;
// clip, font flag and codes are left out.
std::ostream& operator<<(std::ostream& o, const Draw& d) {
    o << d.fn << " " << d.what << " (slot " << d.slot << ") at (" << d.x << ", " << d.y << ") alpha " << d.alpha
      << " palette " << d.palette;
    if (!d.text.empty()) o << " \"" << d.text << "\"";
    return o;
}

void CourseMenuTest::SetUp() {
    // Comes before anything that could run a fake, since record() and slot_of() go through this
    // pointer.
    g_test = this;
    // The widgets' states and draws as the frame driver registers them.
    for (const testkit::FlowFunction& f : testkit::flow_functions()) testkit::register_function(f.address, f.function);

    // The heap has to be up before the sprite tables further down are allocated from it.
    call(initRelocatableHeap);
    call(initMenuAssetHandles);
    call(allocRenderCallbackScratchBuffer);
    call(resetRenderScratchAllocator);
    call(resetRenderCallbackQueues);
    call(initCallbackTaskScheduler, 0);
    testkit::plant_printf_tables(rdram.get());

    // The menu layer draws around the screen centre, inside the full clip.
    namespace vds = render::viewport_draw_state;
    rdram.w16(vds::clip_center_x.address(), (uint16_t)vds::full_clip_center_x);
    rdram.w16(vds::clip_center_y.address(), (uint16_t)vds::full_clip_center_y);
    rdram.w16(vds::clip_width.address(), (uint16_t)vds::full_clip_width);
    rdram.w16(vds::clip_height.address(), (uint16_t)vds::full_clip_height);

    // The sprite tables in heap blocks of their slots.
    const std::vector<uint8_t> table = testkit::sprite_table_asset(table_sprites);
    for (int32_t slot : {cm::records_slot, cm::screen_slot, cm::icons_slot, 37, 39, 13, 28}) {
        const int32_t handle = call(allocRelocatableHeapBlock, (uint32_t)table.size());
        // A negative handle means the block was not allocated; the assertion leaves SetUp before
        // it could be stored in a slot.
        ASSERT_GE(handle, 0);
        rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)handle);
        // The base is noted once, so slot_of() and tiles() count on the block staying where it is
        // for the whole test.
        tables_.push_back({slot, (GameAddr)call(getRelocatableHeapBlockBase, handle)});
        rdram.bytes(tables_.back().second, table);
    }

    // Game data: picture row r's tile t is tile 21 r + t; badge numbers
    // 100 + row; figures 10 row + i; the formats print plain numbers.
    for (uint32_t r = 0; r < 11; r++)
        for (uint32_t t = 0; t < cm::picture_tiles; t++)
            rdram.w16(cm::preview_pictures + 2 * (cm::picture_tiles * r + t), (uint16_t)(cm::picture_tiles * r + t));
    // Each value tells its row and column: row 2's figures are 20, 21 and 22 and its badge number
    // is 102, so a wrong index shows in the printed text. Three halfwords make the 6-byte row.
    for (uint32_t r = 0; r < 10; r++) {
        rdram.w16(cm::badge_numbers + 2 * r, (uint16_t)(100 + r));
        for (uint32_t i = 0; i < 3; i++) rdram.w16(cm::row_figures + 6 * r + 2 * i, (uint16_t)(10 * r + i));
    }
    // Plain formats let the tests compare the drawn text with std::to_string of the planted value.
    for (GameAddr f : {cm::badge_number_format, cm::best_score_format, cm::figure_format, cm::player_figure_format})
        testkit::plant_text(rdram.get(), f, "%d");
    // Two digits with a leading zero: 5 prints as 05.
    for (GameAddr f : {cm::minutes_format, cm::seconds_format, cm::hundredths_format})
        testkit::plant_text(rdram.get(), f, "%02d");
    testkit::plant_text(rdram.get(), cm::rings_label, "RG");
    testkit::plant_text(rdram.get(), cm::points_label, "PT");
    // One player unless a test writes another count before it creates its widgets.
    rdram.w8(drimzel::race::player_count, 1);

    // The logged drawers.
    testkit::fake(drawMenuSprite, [](uint8_t* r, recomp_context* c) {
        // These arguments are checked rather than logged, so a widget passing anything else fails
        // in whichever test draws it. This drawer takes no alpha; 256 is logged so that its draws
        // compare like the others.
        EXPECT_EQ(stack_arg(r, c, 0), 32);
        EXPECT_EQ(stack_arg(r, c, 1), 32);
        EXPECT_EQ(stack_arg(r, c, 2), 0);
        record({"sprite", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r7, 256, stack_arg(r, c, 3),
                slot_of((GameAddr)c->r6)});
    });
    testkit::fake(drawMenuSpriteWithAlpha, [](uint8_t* r, recomp_context* c) {
        // The second stack argument is neither checked nor logged here. Alpha comes before the
        // palette, which moves the palette one place on from where the plain drawer has it.
        EXPECT_EQ(stack_arg(r, c, 0), 32);
        EXPECT_EQ(stack_arg(r, c, 2), 0);
        record({"sprite", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r7, stack_arg(r, c, 3), stack_arg(r, c, 4),
                slot_of((GameAddr)c->r6)});
    });
    testkit::fake(drawMenuSpriteClipped, [](uint8_t* r, recomp_context* c) {
        EXPECT_EQ(stack_arg(r, c, 0), 32);
        EXPECT_EQ(stack_arg(r, c, 1), 32);
        EXPECT_EQ(stack_arg(r, c, 2), 0);
        Draw d{"clipped", (int32_t)c->r4,     (int32_t)c->r5,          (uint32_t)c->r7,
               256,       stack_arg(r, c, 3), slot_of((GameAddr)c->r6)};
        // The edges are cut to signed halfwords, so 0xFFF0 is logged as -16.
        for (uint32_t k = 0; k < 4; k++) d.clip[k] = (int16_t)stack_arg(r, c, 4 + k);
        record(d);
    });
    testkit::fake(drawMenuSpriteWithAlphaClipped, [](uint8_t* r, recomp_context* c) {
        EXPECT_EQ(stack_arg(r, c, 0), 32);
        EXPECT_EQ(stack_arg(r, c, 2), 0);
        Draw d{"clipped",          (int32_t)c->r4,     (int32_t)c->r5,          (uint32_t)c->r7,
               stack_arg(r, c, 3), stack_arg(r, c, 4), slot_of((GameAddr)c->r6)};
        // Starts at 5 instead of 4, because the alpha argument pushes the clip edges one place on.
        for (uint32_t k = 0; k < 4; k++) d.clip[k] = (int16_t)stack_arg(r, c, 5 + k);
        record(d);
    });
    testkit::fake(drawAssetTableSpriteWithExplicitPalette, [](uint8_t* r, recomp_context* c) {
        record({"digit", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r7, 256, stack_arg(r, c, 0),
                slot_of((GameAddr)c->r6)});
    });
    testkit::fake(drawMenuGlyphScript, [](uint8_t* r, recomp_context* c) {
        Draw d{"glyphs", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r6, stack_arg(r, c, 0), stack_arg(r, c, 1)};
        d.narrow = (int32_t)c->r7;
        // Copies the halfword codes with the end code 0xFFFF included, and gives up after 16 when
        // none is found.
        for (GameAddr a = (GameAddr)c->r6; d.codes.size() < 16; a += 2) {
            d.codes.push_back(recomp::mem_hu(r, a));
            if (d.codes.back() == 0xFFFF) break;
        }
        record(d);
    });
    testkit::fake(drawMenuAsciiText, [](uint8_t* r, recomp_context* c) {
        // The text is copied during the call, so the log stays right when its memory is used
        // again. Slot -1 marks a draw without a sprite table.
        record({"ascii", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r6, stack_arg(r, c, 0), (int32_t)c->r7, -1,
                game_text(r, (GameAddr)c->r6)});
    });
    testkit::fake(drawMenuPanelBackdrop, [](uint8_t*, recomp_context* c) {
        record({"backdrop", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r6, 256, (int32_t)c->r7});
    });
}

// The order matters: the widgets queue their drawing first, the queue runs next, and the queues
// and scratch memory are reset last, as the queued callbacks may still need them. The resets
// happen even without drawing, so that nothing queued is left over for the next frame.
void CourseMenuTest::frame(bool drawn) {
    draws.clear();
    // Clearing before the widgets run makes rest the count of this frame alone. With clear_rest
    // off the word keeps what the test or an earlier frame left in it.
    if (clear_rest) rdram.w32(cm::rest_count.address(), 0);
    call(updateCallbackTasks);
    rest = rdram.r32(cm::rest_count.address());
    if (drawn) draw_queue();
    call(resetRenderCallbackQueues);
    call(resetRenderScratchAllocator);
    expect_stack_balanced();
}

void CourseMenuTest::draw_queue() {
    // Start and cursor go back to the same place each time, so a new frame overwrites the old
    // display list and tiles() sees the latest one.
    rdram.w32(render::display_list_start.address(), dl_block);
    rdram.w32(render::display_list_cursor.address(), dl_block + render::display_list_offset);
    call(runRenderCallbacks, drimzel::menus::queue::menu_layer);
}

GameAddr CourseMenuTest::table_of(int32_t slot) const {
    for (const auto& [s, base] : tables_)
        if (s == slot) return base;
    // Zero stands for a slot that has no table.
    return 0;
}

std::vector<GameAddr> CourseMenuTest::tasks_in(uint32_t state) const {
    std::vector<GameAddr> out;
    // Walks the scheduler's linked list from its head up to the null link. The result is in list
    // order, and a task counts by the state it is in now, not the one it was created with.
    for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next))
        if (rdram.r32(t, ct::task::function) == state) out.push_back(t);
    return out;
}

void CourseMenuTest::plant_list(GameAddr list, const std::vector<int16_t>& ids) {
    // Adds no end mark of its own: a whole list has to bring its -1 along, and a short one may
    // replace a single entry in place.
    for (uint32_t i = 0; i < ids.size(); i++) rdram.w16(list + 2 * i, (uint16_t)ids[i]);
}

std::vector<Draw> CourseMenuTest::drawn(const std::string& fn) const {
    std::vector<Draw> out;
    // Draw order is kept, so tests may rely on first and last.
    for (const Draw& d : draws)
        if (d.fn == fn) out.push_back(d);
    return out;
}

std::vector<Tile> CourseMenuTest::tiles() const {
    std::vector<Tile> out;
    // The cursor stands just past the last command written, which bounds what is decoded.
    const GameAddr end = rdram.r32(render::display_list_cursor.address());
    for (const auto& r : rdp::textured_rects(testkit::read_dl(rdram, dl_block + render::display_list_offset, end))) {
        // Images are 32 bytes each and follow the table's header, so the distance from the first
        // one gives the tile number. Number 45 is picture row 2, tile 3, as 45 = 2 × 21 + 3. This
        // holds for rectangles drawn from the screen slot's table.
        const uint32_t n = (r.image - table_of(cm::screen_slot) - table_images) / 32;
        out.push_back({n / cm::picture_tiles, n % cm::picture_tiles, r.left, r.top});
    }
    return out;
}

} // namespace coursemenu_test
