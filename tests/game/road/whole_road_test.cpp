// The whole road (exploration).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "game/engine/game_tasks.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/mode_select.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "pak.hpp"
#include "recomp/game.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/race.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace group = drimzel::race::group;
namespace gt = drimzel::game_tasks;
namespace rs = drimzel::menus::race_setup;

constexpr uint16_t a_button = 0x8000, b_button = 0x4000, start_button = 0x1000;
constexpr uint16_t up = 0x0800, down = 0x0400, left = 0x0200, right = 0x0100;

std::map<GameAddr, std::string> g_names;
std::string name_of(GameAddr a) {
    auto it = g_names.find(a);
    if (it != g_names.end()) return it->second;
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", a);
    return buf;
}

std::mutex g_mutex;
std::map<std::pair<uint32_t, int>, uint16_t> g_presses;

class WholeRoadTest : public testkit::FrameDriverTest {
protected:
    WholeRoadTest() {
        if (g_names.empty())
            for (auto& [n, a] : testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST)) g_names[a] = n;
        recomp::register_config_path(dir_.path);
        drimzel::release_pak();
        set_port_devices({bare_controller, rumble_controller, rumble_controller, rumble_controller});
        ground.install();
    }
    ~WholeRoadTest() override {
        drimzel::release_pak();
        recomp::register_config_path({});
    }
    std::string state(FrameDriver& d, uint8_t g) {
        auto t = d.group(g);
        return t ? name_of(t->state) : "-";
    }
    int32_t local(uint8_t g, uint32_t k) {
        for (GameAddr t = rdram.r32(gt::list_head, gt::task::next); t != 0; t = rdram.r32(t, gt::task::next))
            if (rdram.r8(t, gt::task::group) == g) return rdram.s32(gt::task::data[k].address(t));
        return -1;
    }
    // What port p presses now (asked on even frames for two frames on).
    uint16_t player(FrameDriver& d, uint32_t p) {
        if (!queue[p].empty()) {
            const uint16_t b = queue[p].front();
            queue[p].pop_front();
            return b;
        }
        const std::string s4 = state(d, group::sub_flow), s3 = state(d, group::main_menu);
        if (s4 == "updateControllerPakFileDeleteMainOptions")
            return p == 0 ? (rdram.r8(drimzel::menus::pak_screens::del::main_cursor) == 1 ? a_button : right) : 0;
        if (s4.find("TitleDemo") != std::string::npos) return p == 0 ? start_button : 0;
        if (s4 == "-" && s3 == "updateMainMenu" && p == 0) {
            const int32_t want = settings_done ? 0 : 2;
            if (players == 1) racers_done = false;
            const int32_t c = local(group::main_menu, drimzel::menus::main_menu::cursor_local);
            return c < want ? down : c > want ? up : a_button;
        }
        if (s4 == "-" && s3 == "updateMainMenuSettings" && p == 0) {
            if (rdram.r8(drimzel::menus::settings::option_byte(0)) == 0) {
                return rdram.r32(race::flow_result_word) != 0 ? up : left;
            }
            settings_done = true;
            return b_button;
        }
        if (s4 == "updateRaceSetupPlayerCountMenu") {
            if (p != 0) return 0;
            if (rdram.r8(rs::prompt_phase) == rs::prompt::waiting) return a_button;
            if (local(group::sub_flow, rs::rows_local) == rs::rows_state::choosing) {
                for (int k = 1; k < players; k++) queue[0].push_back(down);
                queue[0].push_back(a_button);
                queue[0].push_back(0);
                queue[0].push_back(0);
                return 0;
            }
            return 0;
        }
        if (s4 == "updateRaceSetupRumblePrompt") {
            if (p != 0) return 0;
            const uint8_t r = rdram.r8(rs::rumble_prompt_state);
            if (r == rs::rumble::choice) return rdram.r8(rs::rumble_prompt_cursor) != 0 ? up : a_button;
            return r == rs::rumble::ask || r == rs::rumble::found_ok || r == rs::rumble::list ? a_button : 0;
        }
        if (s4 == "updateControllerPakContinuePromptFlow") {
            if (p != 0) return 0;
            if (local(group::sub_flow, drimzel::menus::pak_screens::resume::cursor_local) != 1) return down;
            players = 1;
            return a_button;
        }
        if (s4 == "updateRaceSplitscreenSelectMenu") {
            if (p != 0) return 0;
            const uint8_t want = races >= 2 ? 4 : 0;
            return rdram.r8(race::game_mode) < want ? down : a_button;
        }
        namespace ps = drimzel::menus::pak_screens;
        namespace sv = drimzel::menus::pak_screens::save;
        if (s4 == "updateControllerPakRaceRecordSaveOverwritePrompt")
            return p != 0 ? 0 : rdram.r8(ps::confirm_cursor) == 1 ? up : a_button;
        if (s4 == "updateControllerPakRaceRecordSaveFlow") {
            if (p != 0 || rdram.r8(sv::message_state) != sv::message::idle) return 0;
            const int16_t code = rdram.s16(ps::pak_status[0]), phase = rdram.s16(ps::choice_phase[0]);
            if (phase == sv::choice::open_top || phase == sv::choice::open_bottom)
                return phase == sv::choice::open_top ? a_button : up;
            static const std::set<int16_t> waiting = {4, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18};
            return phase == 0 && waiting.count(code) ? a_button : 0;
        }
        return a_button;
    }
    void decide(FrameDriver& d) {
        const int f = d.frames_run() + 2;
        if (f % 2 != 0) return;
        std::lock_guard lock(g_mutex);
        for (uint32_t p = 0; p < 4; p++) g_presses[{p, f}] = player(d, p);
    }

    int players = 2;
    bool settings_done = false;
    bool racers_done = false;
    int races = 0;
    std::deque<uint16_t> queue[4];
    testkit::TempDir dir_{"whole-road"};
    testkit::race::ScriptedRacers racers{rdram};
    testkit::race::FakeGround ground = testkit::race::FakeGround::flat(0);
};

TEST_F(WholeRoadTest, Explore) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.set_pads([](uint32_t port, int frame) -> uint16_t {
            std::lock_guard lock(g_mutex);
            if (port == 0 && frame <= 12) return start_button;
            auto it = g_presses.find({port, frame});
            return it == g_presses.end() ? 0 : it->second;
        });
        testkit::fake_road_race_loaders();
        d.boot(testkit::road_rom());
        std::map<uint8_t, std::string> last;
        for (int n = 0; n < 6000; n++) {
            d.run();
            for (uint8_t g : {group::boot, group::router, group::main_menu, group::sub_flow}) {
                const std::string s = state(d, g);
                if (s != last[g]) {
                    if (s == "initRaceSceneFlow") {
                        races++;
                        racers.finish_after(0, racers.frames() + 200);
                        racers.finish_after(1, racers.frames() + 220);
                    }
                    fprintf(stderr, "%5d g%u %s\n", d.frames_run(), g, s.c_str());
                    last[g] = s;
                }
            }
            if (d.frames_run() > 12) decide(d);
        }
    }));
}

} // namespace
