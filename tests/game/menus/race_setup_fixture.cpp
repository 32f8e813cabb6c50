/*
 * Runs the race setup screens frame by frame and records what they ask for. The constructor puts
 * fakes in place of the sound request and the menu drawers, and these append to the shared g_log,
 * stamped with the frame that run() sets. Buttons take the other direction: press() and the agent
 * fill presses_, and the pad callback installed by open() looks them up by port and frame. A test
 * therefore calls open() first, then advances with run() or run_until().
 */
#include "race_setup_fixture.hpp"

#include "game/engine/game_tasks.hpp"
#include "game/menus/character_select.hpp"
#include "testkit/printf_tables.hpp"

namespace racesetup_test {

namespace {

void log_draw(const char* fn, int32_t x, int32_t y, uint32_t what, int32_t alpha, int32_t palette, int32_t scale = 32) {
    g_log.draws.push_back({g_log.frame, fn, x, y, what, alpha, palette, scale, {}});
}

// Reads the call's arguments after the fourth. The MIPS calling convention passes the first four
// in r4 to r7 but still reserves 16 bytes for them on the stack, so k = 0 reads r29 + 16 and k = 3
// reads r29 + 28.
int32_t stack_arg(uint8_t* rdram, recomp_context* ctx, uint32_t k) {
    return recomp::mem_w(rdram, (GameAddr)ctx->r29 + 16 + 4 * k);
}

} // namespace

RaceSetupTest::RaceSetupTest() {
    // g_log is global and outlives each test object, so it is emptied here.
    g_log = Log{};
    testkit::fake(enqueueSoundEffect, [](uint8_t* rdram, recomp_context* ctx) {
        g_log.sounds.push_back({g_log.frame, (int32_t)ctx->r4});
        // Unlike the drawer fakes, this one passes the call on after logging it.
        enqueueSoundEffect(rdram, ctx);
    });
    // Sprites: (x, y, table, sprite; h, v, flip, [brightness,] palette).
    testkit::fake(drawMenuSpriteWithAlpha, [](uint8_t* rdram, recomp_context* ctx) {
        // Stack arguments 3, 4 and 0 are the brightness, the palette and the horizontal scale.
        log_draw("sprite", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r7, stack_arg(rdram, ctx, 3),
                 stack_arg(rdram, ctx, 4), stack_arg(rdram, ctx, 0));
    });
    // Tiles: (x, y, table, sprite; mode, brightness).
    testkit::fake(drawMenuSpriteTile, [](uint8_t* rdram, recomp_context* ctx) {
        log_draw("tile", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r7, stack_arg(rdram, ctx, 1), -1);
    });
    testkit::fake(drawMenuSprite, [](uint8_t* rdram, recomp_context* ctx) {
        // This drawer takes no brightness, so the palette moves up to stack argument 3 and 256,
        // the value of a fully lit sprite, is logged.
        log_draw("opaque", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r7, 256, stack_arg(rdram, ctx, 3));
    });
    testkit::fake(drawMenuSpriteWithPaletteScale, [](uint8_t* rdram, recomp_context* ctx) {
        log_draw("scaled", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r7, stack_arg(rdram, ctx, 0), -1);
    });
    // Texts: (x, y, string, narrow; brightness, colour).
    testkit::fake(drawMenuGlyphScript, [](uint8_t* rdram, recomp_context* ctx) {
        log_draw("glyphs", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r6, stack_arg(rdram, ctx, 0),
                 stack_arg(rdram, ctx, 1));
        // The script as it stands at the call (built scripts live in a game-stack frame).
        for (uint32_t k = 0; k < 64; k++) {
            const uint16_t c = recomp::mem_hu(rdram, (uint32_t)ctx->r6 + 2 * k);
            if (c == 0xFFFF) break;
            // back() is the entry log_draw has just pushed. The limit of 64 codes ends the loop
            // when no end mark turns up.
            g_log.draws.back().codes.push_back(c);
        }
    });
    testkit::fake(drawMenuGlyphScriptDefaultFont, [](uint8_t* rdram, recomp_context* ctx) {
        log_draw("label", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r6, stack_arg(rdram, ctx, 0), -1);
    });
    testkit::fake(drawMenuAsciiText, [](uint8_t* rdram, recomp_context* ctx) {
        log_draw("ascii", (int32_t)ctx->r4, (int32_t)ctx->r5, (uint32_t)ctx->r6, stack_arg(rdram, ctx, 0),
                 (int32_t)ctx->r7);
        // The text as it stands at the call, up to its 0 byte.
        for (uint32_t k = 0; k < 64; k++) {
            const uint8_t c = recomp::mem_bu(rdram, (uint32_t)ctx->r6 + k);
            if (c == 0) break;
            g_log.draws.back().codes.push_back(c);
        }
    });
    // The character select is the next screen: here it only records that
    // the sub-flow got there.
    testkit::fake(initCharacterSelectMenu, [](uint8_t*, recomp_context*) {});
}

testkit::synthetic_rom RaceSetupTest::rom() { return testkit::road_rom(); }

void RaceSetupTest::open(FrameDriver& d, const testkit::PortDevices& devices, GameAddr entry) {
    set_port_devices(devices);
    // Presses are looked up when the pad is read, so a test can add them after open(). A port and
    // frame without an entry reads as no buttons.
    d.set_pads([this](uint32_t port, int frame) {
        auto it = presses_.find({port, frame});
        return it == presses_.end() ? (uint16_t)0 : it->second;
    });
    testkit::synthetic_rom r = rom();
    plant(r);
    d.boot(r);
    // The panels format their numbers through the real sprintf_recomp.
    testkit::plant_printf_tables(rdram.get());
    d.start_flow(group::sub_flow, entry);
}

void RaceSetupTest::run(FrameDriver& d, int frames) {
    for (int i = 0; i < frames; i++) {
        // frames_run() counts finished frames: after 10, the next frame's entries are numbered 11,
        // which is what frames_run() returns once it is done.
        g_log.frame = d.frames_run() + 1;
        d.run();
    }
}

void RaceSetupTest::decide(int frame) {
    // Only even frames get an answer, so a button the agent keeps asking for is released in
    // between and counts as a new press each time.
    if (!agent || frame % 2 != 0) return;
    for (uint32_t p = 0; p < 4; p++) {
        const uint16_t b = agent(p);
        // A nonzero answer replaces a scripted press for that frame; a zero leaves it in place.
        if (b != 0) presses_[{p, frame}] = b;
    }
}

// The condition is tested before each frame, so one that already holds runs none, and once more
// after the last. Only this loop asks the agent; a plain run() plays just the presses already
// stored.
bool RaceSetupTest::run_until(FrameDriver& d, const std::function<bool()>& condition, int limit) {
    for (int i = 0; i < limit; i++) {
        if (condition()) return true;
        run(d);
        decide(d.frames_run() + 2);
    }
    return condition();
}

// Walks the linked task list to the first task of the sub-flow's group and reads its data word k.
// Without such a task it returns -1, which a local could also hold.
int32_t RaceSetupTest::flow_local(uint32_t k) {
    namespace gt = drimzel::game_tasks;
    for (GameAddr t = rdram.r32(gt::list_head, gt::task::next); t != 0; t = rdram.r32(t, gt::task::next)) {
        if (rdram.r8(t, gt::task::group) == group::sub_flow) return rdram.s32(gt::task::data[k].address(t));
    }
    return -1;
}

std::vector<Sound> RaceSetupTest::sounds_with(int32_t id) const {
    std::vector<Sound> out;
    for (const Sound& s : g_log.sounds)
        if (s.id == id) out.push_back(s);
    return out;
}

void RaceSetupTest::choose_players(FrameDriver& d, uint8_t players) {
    ASSERT_TRUE(run_until(d, [&] { return rdram.r8(rs::prompt_phase) == rs::prompt::waiting; }));
    int f = d.frames_run() + 2;
    press(0, f, a_button);
    ASSERT_TRUE(run_until(d, [&] { return flow_local(rs::rows_local) == rs::rows_state::choosing; }));
    f = d.frames_run() + 2;
    // Presses are two frames apart so that each registers separately. For three players and f =
    // 42, down falls on 42 and 44 and A on 46; for one player A falls on 42.
    for (uint8_t k = 1; k < players; k++, f += 2) press(0, f, down);
    press(0, f, a_button);
    ASSERT_TRUE(run_until(d, [&] { return flow_state(d) == rsv::updateRaceSetupSaveMenu; }));
    ASSERT_EQ(rdram.r8(drimzel::race::player_count), players);
}

} // namespace racesetup_test
