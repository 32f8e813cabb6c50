// The main menu's sub-screens and the flows they open on whole game frames
// (the test kit's frame driver on the road's cartridge, with the screens'
// sprite tables and glyph scripts planted on top): one-frame presses, the
// sound and music requests with the frame they came in, the flow groups.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/menus/mode_select.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_menus.hpp"
#include "testkit/roms.hpp"

namespace menus_test {

using testkit::FrameDriver;
using testkit::GameAddr;

// A request the screens made: a sound id, or "bank n" / "stop n" for music.
struct Request {
    int frame;
    std::string what;
    bool operator==(const Request&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Request& r);

class SubScreenTest : public testkit::FrameDriverTest {
protected:
    SubScreenTest();

    // The road's cartridge, which holds the sub-screens' assets (row
    // labels, panel tiles, mode icons) and a one-glyph script at every glyph
    // string they draw (testkit::plant_sub_screens).
    static testkit::synthetic_rom sub_screen_rom();
    // Boots the cartridge (the boot's font in slot 6; once a test) and
    // starts group 3 at `state` with the picture covered, as the title
    // screen leaves it; the set-up runs in the next frame.
    void open(FrameDriver& d, GameAddr state, const testkit::synthetic_rom& rom = sub_screen_rom());
    // Two frames: one without buttons, then one with `buttons` held on port
    // 0 (a controller read answers for the frame after it, so the press is
    // armed a frame ahead). Returns the frame of the press.
    int press(FrameDriver& d, uint16_t buttons);
    void run(FrameDriver& d, int frames = 1);
    // Runs frames until the direct fade-in is over (the next frame reads input).
    void finish_fade_in(FrameDriver& d);

    // Group 3's test states: the opener starts a group-4 flow at `entry` as
    // the main menu does (its own state set to the resumed one, the flow
    // created, group 3 suspended); the resumed state counts its runs.
    // open_sub_flow boots (see open), runs the opener's frame, then `before`;
    // the flow's first state runs in the next frame.
    void open_sub_flow(
        FrameDriver& d, GameAddr entry, const testkit::synthetic_rom& rom, const std::function<void()>& before = [] {});
    static int resumed_runs();

    static GameAddr state_of(FrameDriver& d, uint8_t group);
    // The requests made in frames first..last (all of them by default).
    static std::vector<std::string> requests(int first = 0, int last = 1 << 30);

private:
    bool booted_ = false;
};

// A glyph script of one glyph, planted at every script address the
// sub-screens and the mode preview read (their tables point at it).
using testkit::one_glyph_script;

} // namespace menus_test
