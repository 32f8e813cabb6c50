// The program as a player meets it on the test cartridge, end to end: the
// start-up probe (the real main, start-up, renderer glue and Vulkan renderer
// on the machine's driver, with the validation layers writing to a file) in
// a window under Xvfb, SDL's disk audio driver, the display settings at the
// native resolution and aspect without anti-aliasing or frame interpolation,
// and pad input from an input script keyed on frames drawn.
//
// The road is one table of stages. A stage adds its lines to the input
// script and names a frame to capture and the flow states that frame shows;
// the run quits by itself at the road's last frame. Each captured frame's
// memory tells the states; its picture (saved as PNG in the build folder)
// is compared with the same frame drawn by the tests' CPU reference
// rasteriser from the frame's display lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame_reference.hpp"
#include "program_process.hpp"
#include "testkit/cartridge_audio.hpp"
#include "testkit/frame_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace program_process;
using frame_reference::Snapshot;

// The test cartridge the build wrote (tests/cartridge) and its digest, as
// the writer put it beside the file.
const fs::path test_cartridge = DRIMZEL_TEST_CARTRIDGE;
std::string test_cartridge_digest() {
    std::string text = read_text(test_cartridge.string() + ".xxh3");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct Stage {
    const char* name;
    const char* input;               // script lines, at the script's frames of the whole run
    uint32_t capture;                // the frame the stage saves
    std::vector<std::string> states; // the flow states that frame shows ("group:state")
};

// The road as far as the program now goes on the cartridge. Each screen
// that follows a press is waited for ("FRAME wait STATE", the state by its
// name in the kit's flow functions): the script's frames stop until the
// game shows it, so a press lands at the same distance from its screen's
// opening whether the game's retrace-timed screens took few frames or many.
// Within a screen, its fade-ins and prompts still count retraces: a press
// comes well after its screen opens and is held for several frames.
//
// The title (its demo race's intro) takes Start to the main menu, whose A
// on option 0 opens a one-player race set-up: the player count (A raises
// its prompt, A takes one player), the save slot, the rumble check (A, A,
// then Up to its first choice and A), the character select (A, A) and its
// confirmation, the split-screen select, the course menu and its submenu,
// and the course select, captured. The race that follows (A held with the
// stick forward through the countdown, the stick forward after it), the
// results and the way back to the main menu are not rows yet, nor the race
// record on controller-1.mpk that they would leave.
const Stage road[] = {
    // The intro's start waits on the demo race's set-up, which takes more
    // frames on a loaded machine: the capture waits for the intro itself.
    {"the title", "59 wait updateTitleDemoRaceIntro\n", 60, {"3:initMainMenu", "4:updateTitleDemoRaceIntro"}},
    {"the main menu", "120 1 START\n130 1 -\n131 wait updateMainMenu\n", 200, {"3:updateMainMenu"}},
    {"a one-player race set-up, the player count",
     "250 1 A\n256 1 -\n257 wait updateRaceSetupPlayerCountMenu\n",
     320,
     {"2:routeRaceCharacterSetupFlow", "4:updateRaceSetupPlayerCountMenu"}},
    {"the course select",
     "330 1 A\n340 1 -\n400 1 A\n410 1 -\n411 wait updateRaceSetupSaveMenu\n"
     "451 1 A\n461 1 -\n521 1 A\n531 1 -\n591 1 A\n601 1 -\n661 wait updateRaceSetupRumblePrompt\n"
     "731 1 A\n741 1 -\n801 1 A\n811 1 -\n859 1 UP\n865 1 -\n871 1 A\n881 1 -\n"
     "882 wait updateCharacterSelectMenu\n942 1 A\n952 1 -\n1012 1 A\n1022 1 -\n"
     "1023 wait updateCharacterSelectConfirmationMenu\n1093 1 A\n1103 1 -\n"
     "1104 wait updateRaceSplitscreenSelectMenu\n1174 1 A\n1184 1 -\n"
     "1185 wait updateCharacterSelectCourseMenu\n1255 1 A\n1265 1 -\n"
     "1266 wait updateCharacterSelectCourseSubmenu\n1336 1 A\n1346 1 -\n1406 1 A\n1416 1 -\n"
     "1417 wait updateMultiplayerCourseSelectMenu\n",
     1480,
     {"2:handleMultiplayerCourseSelectFlow", "4:updateMultiplayerCourseSelectMenu"}},
};
constexpr uint32_t quit_frame = 1490;
// Whether the road runs a race, whose record the game saves on the pak.
constexpr bool record_saved = false;

// The title music's notes (Hz) as the cartridge's sound bank plays them;
// the title and the main menu play it.
std::vector<double> title_music_notes() {
    std::vector<double> hz;
    for (uint8_t note : testkit::title_music_notes) hz.push_back(testkit::cartridge_note_hz(0, note));
    return hz;
}

// The renderer's words for a microcode it does not know: it then walks no
// display list and sets no colour image.
constexpr const char* unknown_microcode = "Unable to find a matching GBI in the current database.";

// The kit's names of the flows' states, by address.
std::map<uint32_t, std::string> flow_names() {
    std::map<uint32_t, std::string> names;
    for (const testkit::FlowFunction& f : testkit::flow_functions()) names[f.address] = f.name;
    return names;
}

// A stage's script lines with each "wait NAME" as the state's address.
std::string with_addresses(const std::string& lines) {
    std::map<std::string, uint32_t> addresses;
    for (const testkit::FlowFunction& f : testkit::flow_functions()) addresses[f.name] = f.address;
    std::string text;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(" wait ");
        if (at != std::string::npos) {
            const std::string name = line.substr(at + 6);
            const auto it = addresses.find(name);
            EXPECT_NE(it, addresses.end()) << "no flow state named " << name;
            if (it != addresses.end()) line = line.substr(0, at + 6) + hex(it->second).substr(8);
        }
        text += line + "\n";
    }
    return text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The power of a 16-bit stereo signal's left channel at `hz` (Goertzel),
// under a Hann window so that the notes' gating leaks little into the
// bands around them.
double power_at(const std::vector<int16_t>& samples, double rate, double hz) {
    const double w = 2.0 * M_PI * hz / rate;
    const std::size_t frames = samples.size() / 2;
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < frames; i++) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(frames - 1));
        const double s0 = hann * samples[2 * i] + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

// The strongest power within 10 cents of `hz`: the mixer's pitch lands a
// few cents from the note's nominal frequency, and over a window of
// seconds one frequency's power falls to nothing a fraction of a hertz
// away from it.
double band_power(const std::vector<int16_t>& samples, double rate, double hz) {
    constexpr int steps = 12;
    const double cents_10 = std::exp2(10.0 / 1200) - 1;
    double best = 0;
    for (int k = -steps; k <= steps; k++)
        best = std::max(best, power_at(samples, rate, hz * (1 + cents_10 * k / steps)));
    return best;
}

class ProgramRoad : public testing::Test {
protected:
    // In the build folder, so that the pictures stay for a look.
    const fs::path out = fs::current_path() / "program_road";
    std::map<std::string, std::string> env;
    std::vector<std::string> args;

    void SetUp() override {
        fs::remove_all(out);
        fs::create_directories(out / "work");
        write_text(out / "settings" / "settings.json",
                   R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false})");
        std::string script, frames;
        for (const Stage& s : road) {
            script += with_addresses(s.input);
            frames += (frames.empty() ? "" : ",") + std::to_string(s.capture);
        }
        write_text(out / "script.txt", script + std::to_string(quit_frame) + " quit\n");
        env = {
            {"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", (out / "audio.raw").string()},
            {"DZL_LAUNCHER_CONFIG", (out / "settings").string()},
            {"DZL_TEST_ROM_DIGEST", test_cartridge_digest()},
            {"DZL_SMOKE_SECONDS", ""},
            {"DZL_INPUT_SCRIPT", (out / "script.txt").string()},
            {"DZL_CAPTURE_FRAMES", frames},
            {"DZL_CAPTURE_DIR", (out / "frames").string()},
            {"DZL_ERROR_LOG", (out / "errors.log").string()},
        };
        set_up_window_run(out, out / "validation.log", out / "home", env, args);
        args.push_back(DRIMZEL_STARTUP_PROBE);
        args.push_back(test_cartridge.string());
    }

    // The picture of a captured frame against the reference's drawing.
    void expect_picture(const Stage& stage, const std::string& err) {
        const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
        const frame_reference::Task task = frame_reference::read_task(base.string() + ".txt");
        if (!task.has_image) {
            // Nothing was drawn; that the renderer did not know the
            // microcode is the one reason accepted.
            EXPECT_NE(err.find(unknown_microcode), std::string::npos) << "no colour image and no reason:\n" << err;
            std::printf("%s: not drawn, the cartridge's graphics microcode is not one the renderer knows\n",
                        stage.name);
            return;
        }
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(frame_reference::read_png(base.string() + ".png", rgba, w, h)) << base << ".png";
        EXPECT_EQ(w, task.width);
        EXPECT_EQ(h, task.height);

        const Snapshot memory(base.string() + ".rdram");
        const frame_reference::Drawing expected = frame_reference::draw(memory, task);
        if (!expected.beyond.empty()) {
            std::printf("%s: not compared, the frame draws with %s, which the reference rasteriser does not draw\n",
                        stage.name, expected.beyond.c_str());
            return;
        }
        const frame_reference::Differences d = frame_reference::compare_opaque(expected.picture, rgba);
        EXPECT_EQ(d.count, 0u) << stage.name << ":\n" << d.text;
    }
};

TEST_F(ProgramRoad, ThePlayersRoadEndsByItselfWithNothingAmiss) {
    const Result r = run(args, out / "work", env, std::chrono::seconds(1800));
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(out / "errors.log"), "");
    EXPECT_EQ(read_text(out / "validation.log"), "");

    // The run quits at its frame; a frame or two may follow before the
    // game threads stop.
    const std::string drawn_line = "Frames drawn: ";
    const std::size_t at = r.err.find(drawn_line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_GE(std::stoul(r.err.substr(at + drawn_line.size())), quit_frame);

    for (const Stage& stage : road) {
        SCOPED_TRACE(stage.name);
        const Snapshot memory(out / "frames" / ("frame-" + std::to_string(stage.capture) + ".rdram"));
        ASSERT_TRUE(memory.valid()) << "frame " << stage.capture << " was not captured";
        EXPECT_EQ(joined(memory.flow_states(flow_names())), joined(stage.states));
        expect_picture(stage, r.err);
    }

    // The disk driver writes what the device plays, as it was last opened
    // (each opening starts the file again).
    const std::string rate_line = "Audio output: ";
    const std::size_t rate_at = r.err.rfind(rate_line);
    ASSERT_NE(rate_at, std::string::npos) << r.err;
    const double rate = std::stod(r.err.substr(rate_at + rate_line.size()));
    EXPECT_NE(r.err.find(" Hz, 16-bit stereo\n", rate_at), std::string::npos);
    const std::string audio = read_text(out / "audio.raw");
    ASSERT_GT(audio.size(), 0u);
    EXPECT_EQ(audio.size() % 4, 0u) << "not whole 16-bit stereo frames";
    std::vector<int16_t> samples(audio.size() / 2);
    std::memcpy(samples.data(), audio.data(), samples.size() * 2);
    EXPECT_FALSE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
    // The title music comes first: in the four seconds from the first sound
    // (the tune's whole loop and more) each of its notes stands more than
    // ten times above the mean of the bands a quarter tone either side of
    // it (a semitone away lie the set-up menus' notes: 613.88 Hz is one
    // below 650.39 Hz). The notes' abrupt starts and the device queue's
    // clearing when it runs 200 ms ahead spread some power around them:
    // the runs seen put each note 30 to 180 times above its neighbours.
    const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    const std::size_t start = std::size_t(first - samples.begin()) & ~std::size_t(1);
    const std::vector<int16_t> opening(samples.begin() + std::ptrdiff_t(start),
                                       samples.begin() +
                                           std::ptrdiff_t(std::min(samples.size(), start + std::size_t(8 * rate))));
    const std::vector<double> notes = title_music_notes();
    for (double note : notes) {
        SCOPED_TRACE(note);
        const double quarter_tone = std::exp2(1.0 / 24);
        const double peak = band_power(opening, rate, note);
        const double around =
            (band_power(opening, rate, note / quarter_tone) + band_power(opening, rate, note * quarter_tone)) / 2;
        std::printf("audio: %.2f Hz stands %.1f times above its neighbours\n", note, peak / around);
        EXPECT_GT(peak, 10 * around);
    }

    const fs::path pak = out / "settings" / "saves" / "controller-1.mpk";
    if (record_saved) {
        EXPECT_TRUE(fs::is_regular_file(pak));
    } else {
        EXPECT_FALSE(fs::exists(pak)) << "nothing on the road saves";
    }
}

} // namespace
