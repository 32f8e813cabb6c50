/*
 * Drives menu states through whole game frames and records the sound and music requests they make.
 * Callbacks and fixture methods share file-level variables: run() stamps the current frame number,
 * the faked request functions store it with each request, and press() arms the buttons that the
 * pad callback later reads. A test opens a state first, which boots the cartridge if needed, then
 * alternates presses and runs and asks for the requests by frame range.
 */
#include "sub_screen_fixture.hpp"

#include <ostream>

#include "game/audio/sound_manager.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/mode_preview.hpp"
#include "game/race/flow_router.hpp"
#include "testkit/road_menus.hpp"

namespace menus_test {

namespace {

namespace menus = drimzel::menus;
namespace pr = drimzel::menus::preview;

int g_frame = 0;
std::vector<Request> g_requests;
// No press is armed at -1, since no frame has that number.
int g_press_frame = -1;
// The opener's and the resumed state's addresses (docs/testing.md).
constexpr GameAddr opener_state = 0x80E14000u, resumed_state = 0x80E14010u;
GameAddr g_sub_flow_entry = 0;
int g_resumed_runs = 0;

// The task's own callback is replaced before it is suspended, so a resumed group 3 counts a run
// instead of opening a second flow.
void open_sub_flow_state(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, resumed_state, 0);
    recomp::call(rdram, ctx, createGameTask, drimzel::race::group::sub_flow, g_sub_flow_entry,
                 drimzel::race::flow_priority);
    recomp::call(rdram, ctx, suspendGameTask, drimzel::race::group::main_menu);
}
void resumed_state_runs(uint8_t*, recomp_context*) { g_resumed_runs++; }
uint16_t g_press_buttons = 0;

} // namespace

std::ostream& operator<<(std::ostream& os, const Request& r) { return os << r.frame << ": " << r.what; }

// The file-level state outlives a fixture object, so it is reset here to keep one test's requests
// and presses out of the next.
SubScreenTest::SubScreenTest() {
    g_frame = 0;
    g_requests.clear();
    g_press_frame = -1;
    g_resumed_runs = 0;
    testkit::register_function(opener_state, open_sub_flow_state);
    testkit::register_function(resumed_state, resumed_state_runs);
    testkit::fake(enqueueSoundEffect, [](uint8_t* rdram, recomp_context* ctx) {
        // Logged first, then passed on to the game's function, so the request still takes effect.
        g_requests.push_back({g_frame, std::to_string((int32_t)ctx->r4)});
        enqueueSoundEffect(rdram, ctx);
    });
    testkit::fake(requestMusicSequenceBank, [](uint8_t* rdram, recomp_context* ctx) {
        g_requests.push_back({g_frame, "bank " + std::to_string((int32_t)ctx->r4)});
        requestMusicSequenceBank(rdram, ctx);
    });
    testkit::fake(requestMusicSequenceStop, [](uint8_t* rdram, recomp_context* ctx) {
        g_requests.push_back({g_frame, "stop " + std::to_string((int32_t)ctx->r4)});
        requestMusicSequenceStop(rdram, ctx);
    });
}

testkit::synthetic_rom SubScreenTest::sub_screen_rom() { return testkit::road_rom(); }

void SubScreenTest::open(FrameDriver& d, GameAddr state, const testkit::synthetic_rom& rom) {
    // A second open in the same test reuses the booted cartridge, so its `rom` argument has no
    // effect.
    if (!booted_) {
        d.set_pads([](uint32_t port, int frame) { return port == 0 && frame == g_press_frame ? g_press_buttons : 0; });
        d.boot(rom);
        d.call(loadCompressedRomAsset, drimzel::race::startup_asset_start, drimzel::race::startup_asset_end,
               drimzel::race::startup_asset_slot);
        booted_ = true;
    }
    recomp::set(d.memory(), drimzel::sound::requested_music_bank, -1);
    recomp::set(d.memory(), menus::menu_fade_alpha, (int16_t)255);
    d.start_flow(drimzel::race::group::main_menu, state);
    run(d);
}

int SubScreenTest::press(FrameDriver& d, uint16_t buttons) {
    // With 10 frames run, the press is armed for frame 12, and the two frames run below are 11 and
    // 12.
    g_press_frame = d.frames_run() + 2;
    g_press_buttons = buttons;
    run(d, 2);
    return g_press_frame;
}

void SubScreenTest::run(FrameDriver& d, int frames) {
    for (int i = 0; i < frames; i++) {
        // Set before the frame runs, so requests made during it carry its own number.
        g_frame = d.frames_run() + 1;
        d.run();
    }
}

// Stops at 15, not 0: an alpha of 16 runs another frame. There is no frame limit, so a fade must
// be under way.
void SubScreenTest::finish_fade_in(FrameDriver& d) {
    while (recomp::get(d.memory(), menus::menu_fade_alpha) > 15) run(d);
}

void SubScreenTest::open_sub_flow(FrameDriver& d, GameAddr entry, const testkit::synthetic_rom& rom,
                                  const std::function<void()>& before) {
    // Must be set before open(), whose single frame runs the opener that reads it.
    g_sub_flow_entry = entry;
    open(d, opener_state, rom);
    before();
}

int SubScreenTest::resumed_runs() { return g_resumed_runs; }

// Gives 0 when the group has no task.
GameAddr SubScreenTest::state_of(FrameDriver& d, uint8_t group) {
    auto t = d.group(group);
    return t ? t->state : 0;
}

// Both bounds are inclusive, and the texts keep the order in which the requests came.
std::vector<std::string> SubScreenTest::requests(int first, int last) {
    std::vector<std::string> out;
    for (const Request& r : g_requests)
        if (r.frame >= first && r.frame <= last) out.push_back(r.what);
    return out;
}

} // namespace menus_test
