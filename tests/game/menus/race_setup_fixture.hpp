// The race setup screens on whole game frames (the frame driver on the
// road's cartridge, with the screens' game data planted on top): logging
// fakes of the sound request and of the menu drawers, per-frame button
// scripts for every port, and readers of the screens' shared bytes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/frame_driver.hpp"

namespace racesetup_test {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace rs = drimzel::menus::race_setup;
namespace rsv = drimzel::menus::race_setup::vram;
namespace menus = drimzel::menus;
namespace group = drimzel::race::group;

constexpr uint16_t a_button = (uint16_t)menus::button::a, start_button = (uint16_t)menus::button::start;
constexpr uint16_t up = (uint16_t)menus::button::d_up, down = (uint16_t)menus::button::d_down;

struct Sound {
    int frame;
    int32_t id;
    bool operator==(const Sound&) const = default;
};

// One call of a menu drawer: which drawer, where, what (sprite index or
// text address), its brightness and palette (-1 where the drawer has none).
struct Draw {
    int frame;
    std::string fn;
    int32_t x, y;
    uint32_t what;
    int32_t alpha, palette;
    int32_t scale = 32;            // the horizontal scale of a scaled sprite
    std::vector<uint16_t> codes{}; // a glyph script's codes before its end mark, an ASCII text's bytes
};

struct Log {
    int frame = 0;
    std::vector<Sound> sounds;
    std::vector<Draw> draws;
};
inline Log g_log;

class RaceSetupTest : public testkit::FrameDriverTest {
protected:
    RaceSetupTest();

    // The road, which holds the screens' game data (question bytes, answer
    // sprites, panel starts, badge offsets: testkit::plant_race_setup).
    static testkit::synthetic_rom rom();
    // What a test's screens read besides, planted on the road before boot.
    virtual void plant(testkit::synthetic_rom&) {}
    // Boots with these ports and starts the sub-flow (group 4) at `entry`;
    // it runs from the next frame on.
    void open(FrameDriver& d, const testkit::PortDevices& devices = one_controller,
              GameAddr entry = rsv::initRaceSetupMenu);
    // Whole frames, numbering the logs.
    static void run(FrameDriver& d, int frames = 1);
    bool run_until(FrameDriver& d, const std::function<bool()>& condition, int limit = 600);

    // Buttons of a port in a frame: the scripted presses, or what `agent`
    // answers (it is asked once per frame, after the frame two earlier, so
    // it sees the state a player would react to).
    void press(uint32_t port, int frame, uint16_t buttons) { presses_[{port, frame}] = buttons; }
    std::function<uint16_t(uint32_t port)> agent;

    GameAddr flow_state(FrameDriver& d) const {
        auto t = d.group(group::sub_flow);
        return t ? t->state : 0;
    }
    int32_t flow_local(uint32_t k);
    std::vector<Sound> sounds_with(int32_t id) const;

    // The player count screen until the count is confirmed as `players`
    // (down pressed players - 1 times), then until the save screen runs.
    void choose_players(FrameDriver& d, uint8_t players);

private:
    void decide(int frame);
    std::map<std::pair<uint32_t, int>, uint16_t> presses_;
};

// Four controllers without Rumble Paks, or with.
constexpr testkit::PortDevices controllers(int n, bool rumble = false) {
    testkit::PortDevices d{};
    for (int p = 0; p < n; p++)
        d[(size_t)p] = rumble ? testkit::FrameDriverTest::rumble_controller : testkit::FrameDriverTest::bare_controller;
    return d;
}

} // namespace racesetup_test
