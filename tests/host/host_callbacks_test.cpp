// The host callbacks on SDL's dummy video and disk audio drivers.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "drimzel/log.hpp"
#include "frame_capture.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "host_callbacks.hpp"
#include "kelvarn/error_handling.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/os.hpp"
#include "kelvarn/renderer_context.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "recomp/game.hpp"
#include "recomp/overlays.hpp"
#include "recomp/save.hpp"
#include "recomp/sections.h"
#include "recomp/ultra_calls.hpp"
#include "rom_validation.hpp"
#include "startup.hpp"
#include "testkit/game_test.hpp"
#include "testkit/own_display.hpp"
#include "testkit/temp_dir.hpp"
#include "window_photo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace drimzel;

using testkit::TempDir;

TEST(ReadInput, OnlyPortZeroReportsThePublishedInput) {
    {
        std::lock_guard lock(input_mutex);
        buttons = 0x9001;
        stick_x = 0.5f;
        stick_y = -0.25f;
    }
    uint16_t b = 0;
    float x = 0, y = 0;
    ASSERT_TRUE(read_input(0, &b, &x, &y));
    EXPECT_EQ(b, 0x9001);
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, -0.25f);
    for (int port = 1; port < 4; port++) {
        uint16_t ub = 7;
        float ux = 3, uy = 4;
        EXPECT_FALSE(read_input(port, &ub, &ux, &uy)) << port;
        EXPECT_EQ(ub, 7);
        EXPECT_EQ(ux, 3.0f);
        EXPECT_EQ(uy, 4.0f);
    }
}

TEST(DeviceInfo, PortZeroHasAControllerPakAndNoRumble) {
    const kelvarn::input::PadDescription first = device_info(0);
    EXPECT_EQ(first.device_type, 1u);
    EXPECT_EQ(first.pak_type, 2u);
    for (int port = 1; port < 4; port++) {
        const kelvarn::input::PadDescription other = device_info(port);
        EXPECT_EQ(other.device_type, 0u) << port;
        EXPECT_EQ(other.pak_type, 0u) << port;
    }
}

TEST(ScriptedPresses, StartAndAPressesFallInTheirWindows) {
    struct Case {
        bool skip_intro;
        bool menu;
        uint64_t t;
        uint16_t pressed;
    };
    const Case cases[] = {
        {true, false, 17999, 0},
        {true, false, 18000, button_start},
        {true, false, 18299, button_start},
        {true, false, 18300, 0},
        {false, true, 18000, 0},
        {false, true, 23999, 0},
        {false, true, 24000, button_a},
        {false, true, 24149, button_a},
        {false, true, 24150, 0},
        {false, true, 29000, button_a},
        {false, true, 34149, button_a},
        {false, true, 39000, button_a},
        {false, true, 39150, 0},
        {true, false, 24000, 0},
        {false, false, 18000, 0},
        {false, false, 24000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << " skip=" << c.skip_intro << " menu=" << c.menu);
        // Any value counts, even an empty one.
        if (c.skip_intro) setenv("DZL_SMOKE_SKIP_INTRO", "", 1);
        else unsetenv("DZL_SMOKE_SKIP_INTRO");
        if (c.menu) setenv("DZL_SMOKE_MENU", "0", 1);
        else unsetenv("DZL_SMOKE_MENU");
        const SmokePresses asked = SmokePresses::from_environment();
        EXPECT_EQ(asked.skip_intro, c.skip_intro);
        EXPECT_EQ(asked.menu, c.menu);
        EXPECT_EQ(scripted_presses(c.t, asked), c.pressed);
    }
    unsetenv("DZL_SMOKE_SKIP_INTRO");
    unsetenv("DZL_SMOKE_MENU");
}

kelvarn::OSTask task_of_type(uint32_t type) {
    kelvarn::OSTask task{};
    task.words[0] = type;
    return task;
}

TEST(Microcode, AudioTasksRunTheAudioMicrocode) {
    const kelvarn::OSTask audio = task_of_type(2);
    EXPECT_EQ(get_microcode(&audio), &aspMain);
}

TEST(MicrocodeDeathTest, OtherTaskTypesEndWithTheirLineAndStatusOne) {
    // Before, an abort: SIGABRT and a core file.
    const kelvarn::OSTask gfx = task_of_type(1);
    EXPECT_EXIT(get_microcode(&gfx), testing::ExitedWithCode(1), "^Unexpected RSP task 1\n$");
    const kelvarn::OSTask odd = task_of_type(7);
    EXPECT_EXIT(get_microcode(&odd), testing::ExitedWithCode(1), "^Unexpected RSP task 7\n$");
}

// Game functions of the fixtures below, named as the section table names
// the game's: one queues the RSP task at task_address, one sets an audio
// buffer of an odd length.
constexpr recomp::GameAddr task_address = 0x80330000u;
constexpr recomp::GameAddr audio_buffer = 0x80340000u;
extern "C" void queueFixtureTask(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, osSpTaskStartGo_recomp, task_address);
}
extern "C" void setOddAudioBuffer(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, osAiSetNextBuffer_recomp, audio_buffer, 6u);
}
constexpr FunctionName fixture_names[] = {{queueFixtureTask, "queueFixtureTask"},
                                          {setOddAudioBuffer, "setOddAudioBuffer"}};

std::unique_ptr<kelvarn::renderer::RendererContext> null_renderer(uint8_t*, SDL_Window*, bool) {
    return std::make_unique<kelvarn::renderer::NullRendererContext>();
}

class GameDataDeathTest : public testkit::GameTest {};

TEST_F(GameDataDeathTest, AnRspTaskOfAnUnknownTypeEndsNamingTheFunctionThatQueuedIt) {
    // The type a callback table of game functions of another kind made the
    // game queue; the OS layer's RSP task thread runs it as the program does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rdram.w32(task_address, 3830170368u);
            recomp::overlays::register_function_names(fixture_names);
            recomp::rsp::set_callbacks({get_microcode});
            kelvarn::rsp::set_callbacks(
                {recomp::rsp::constants_init, recomp::rsp::run_task, recomp::rsp::describe_failure});
            kelvarn::renderer::set_callbacks({null_renderer, nullptr});
            kelvarn::init_events(rdram, nullptr);
            call(queueFixtureTask);
            // The RSP task thread ends the process first.
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        testing::ExitedWithCode(1), "^Unexpected RSP task 3830170368 \\(queued by queueFixtureTask\\)\n$");
}

TEST_F(GameDataDeathTest, AnOddAudioBufferEndsNamingTheFunctionThatSetIt) {
    EXPECT_EXIT(
        {
            recomp::overlays::register_function_names(fixture_names);
            kelvarn::set_audio_callbacks({queue_audio, remaining_audio, set_frequency});
            call(setOddAudioBuffer);
        },
        testing::ExitedWithCode(1), "^Invalid audio sample count: 3 \\(called from setOddAudioBuffer\\)\n$");
}

// An error reaches standard error once, whether the host shows it itself or
// the OS layer hands it to the host's error box. Without a display the box
// returns at once.
TEST(ErrorBox, EachErrorIsLoggedOnce) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    struct Case {
        const char* name;
        void (*report)(const char* text);
        const char* channel;
    };
    const Case cases[] = {
        {"the host's own", message_box, "host"},
        {"the OS layer's", kelvarn::error_handling::message_box, "os"},
    };
    kelvarn::error_handling::set_callbacks({show_error_box});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        c.report("The test failed on purpose.");
        const std::vector<log::Capture::Line> lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << capture.text();
        EXPECT_EQ(lines[0].level, log::Level::Error);
        EXPECT_EQ(lines[0].channel, c.channel);
        EXPECT_EQ(lines[0].text, "The test failed on purpose.");
    }
    kelvarn::error_handling::set_callbacks({});
    if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(QueueAudioDeathTest, BadSampleCountsEndWithTheirLineAndStatusOne) {
    // Before, an abort.
    std::vector<int16_t> samples(32770);
    EXPECT_EXIT(queue_audio(samples.data(), 32770), testing::ExitedWithCode(1),
                "^Invalid audio sample count: 32770\n$");
    EXPECT_EXIT(queue_audio(samples.data(), 3), testing::ExitedWithCode(1), "^Invalid audio sample count: 3\n$");
}

TEST(QueueAudio, WithoutADeviceSamplesAreDropped) {
    std::vector<int16_t> samples(64, 1);
    queue_audio(samples.data(), samples.size());
    EXPECT_EQ(remaining_audio(), 0u);
}

// SDL with the dummy video and disk audio drivers; the disk driver writes
// what it plays to a file.
class SdlTest : public testing::Test {
protected:
    TempDir dir;
    fs::path audio_file;

    void SetUp() override {
        audio_file = dir.path / "audio.raw";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "5", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override {
        {
            std::lock_guard lock(audio_mutex);
            if (audio_device != 0) SDL_CloseAudioDevice(audio_device);
            audio_device = 0;
        }
        if (controller != nullptr) SDL_GameControllerClose(controller);
        controller = nullptr;
        if (window != nullptr) SDL_DestroyWindow(window);
        window = nullptr;
        SDL_Quit();
    }
};

using AudioQueue = SdlTest;

TEST_F(AudioQueue, ClearsABacklogOfMoreThanAFifthOfASecond) {
    set_frequency(48000);
    ASSERT_NE(audio_device, 0u);
    // Paused, the device keeps what is queued, so the queue size is exact.
    SDL_PauseAudioDevice(audio_device, 1);

    struct Step {
        std::size_t count;
        uint32_t queued_after; // bytes
    };
    // 38400 bytes are 0.2 s at 48 kHz: only more than that is cleared, and
    // the clearing comes before the new samples are queued.
    const Step steps[] = {
        {19200, 38400}, {0, 38400}, {2, 38404}, {0, 0}, {32768, 65536}, {2, 4},
    };
    std::vector<int16_t> samples(32768, 5);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count);
        queue_audio(samples.data(), step.count);
        EXPECT_EQ(SDL_GetQueuedAudioSize(audio_device), step.queued_after);
        EXPECT_EQ(remaining_audio(), step.queued_after / 4);
    }

    // At another rate the limit follows: 32000 Hz allows 25600 bytes.
    set_frequency(32000);
    ASSERT_NE(audio_device, 0u);
    SDL_PauseAudioDevice(audio_device, 1);
    EXPECT_EQ(remaining_audio(), 0u) << "samples of the old device are gone";
    queue_audio(samples.data(), 12802);
    queue_audio(samples.data(), 0);
    EXPECT_EQ(SDL_GetQueuedAudioSize(audio_device), 0u);
}

TEST_F(AudioQueue, EachOpeningSaysWhyTheDeviceWasOpened) {
    // The OS layer's starting rate, then the game's own, as a run opens them.
    log::Capture capture;
    set_frequency(48000);
    set_frequency(22050);
    const std::vector<log::Capture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << capture.text();
    EXPECT_EQ(lines[0].channel, "audio");
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].text, "Audio output: 48000 Hz, 16-bit stereo (the starting rate, until the game sets its own)");
    EXPECT_EQ(lines[1].text, "Audio output: 22050 Hz, 16-bit stereo (opened again at the rate the game set)");
}

TEST_F(AudioQueue, WithoutADeviceItSaysOnceThatTheGamePlaysWithoutSound) {
    // A device that opens first, as at the start of a run whatever failed
    // before; then the disk driver opens none where its file cannot be made.
    set_frequency(48000);
    ASSERT_NE(audio_device, 0u);
    const fs::path nowhere = dir.path / "no" / "such" / "folder" / "audio.raw";
    setenv("SDL_DISKAUDIOFILE", nowhere.c_str(), 1);
    log::Capture capture;
    set_frequency(48000);
    set_frequency(32000);
    EXPECT_EQ(audio_device, 0u);
    const std::vector<log::Capture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << capture.text();
    EXPECT_EQ(lines[0].channel, "audio");
    EXPECT_EQ(lines[0].level, log::Level::Warning);
    EXPECT_EQ(lines[0].text.rfind("No audio output (", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find(nowhere.string()), std::string::npos) << "SDL's reason: " << lines[0].text;
    const std::string end = "): the game plays without sound";
    EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - std::min(end.size(), lines[0].text.size())), end);

    // Once a device has opened, a later failure is said again.
    setenv("SDL_DISKAUDIOFILE", audio_file.c_str(), 1);
    set_frequency(48000);
    ASSERT_NE(audio_device, 0u);
    setenv("SDL_DISKAUDIOFILE", nowhere.c_str(), 1);
    capture.clear();
    set_frequency(22050);
    set_frequency(22050);
    ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
    EXPECT_EQ(capture.lines()[0].text.rfind("No audio output (", 0), 0u);
}

TEST_F(AudioQueue, PlaysEachFrameLeftThenRight) {
    set_frequency(48000);
    ASSERT_NE(audio_device, 0u);
    // Frames as rdram holds them: each 32-bit word in host order, so the
    // right sample comes first.
    constexpr int frames = 64;
    std::vector<int16_t> host_order;
    std::vector<int16_t> played;
    for (int k = 0; k < frames; k++) {
        const int16_t left = static_cast<int16_t>(1000 + k);
        const int16_t right = static_cast<int16_t>(-2000 - k);
        host_order.insert(host_order.end(), {right, left});
        played.insert(played.end(), {left, right});
    }
    queue_audio(host_order.data(), host_order.size());
    // A guard against a hang only: the driver takes the queue within a few
    // milliseconds.
    for (int i = 0; i < 6000 && SDL_GetQueuedAudioSize(audio_device) != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(SDL_GetQueuedAudioSize(audio_device), 0u);
    // One more period so the driver has written the last buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(audio_mutex);
        SDL_CloseAudioDevice(audio_device);
        audio_device = 0;
    }

    std::ifstream in(audio_file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> expected(played.size() * 2);
    for (std::size_t i = 0; i < played.size(); i++) {
        expected[2 * i] = static_cast<char>(played[i] & 0xFF); // little-endian
        expected[2 * i + 1] = static_cast<char>((played[i] >> 8) & 0xFF);
    }
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()), bytes.end())
        << "the frames were not played left then right (" << bytes.size() << " bytes written)";
}

class Pump : public SdlTest {
protected:
    void SetUp() override {
        SdlTest::SetUp();
        kelvarn::set_exited(false);
        window = SDL_CreateWindow("test", 0, 0, 320, 240, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        kelvarn::set_exited(false);
        SdlTest::TearDown();
    }
    static void key(SDL_Keycode sym, uint16_t mod, bool repeat = false) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = sym;
        event.key.keysym.mod = mod;
        event.key.repeat = repeat ? 1 : 0;
        SDL_PushEvent(&event);
    }
    static bool fullscreen() { return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }
};

TEST_F(Pump, QuitsOnCloseAndEscapeOnly) {
    struct Case {
        const char* name;
        SDL_EventType type;
        SDL_Keycode sym;
        bool quits;
    };
    const Case cases[] = {
        {"return", SDL_KEYDOWN, SDLK_RETURN, false},
        {"space", SDL_KEYDOWN, SDLK_SPACE, false},
        {"escape", SDL_KEYDOWN, SDLK_ESCAPE, true},
        {"close", SDL_QUIT, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelvarn::set_exited(false);
        SDL_Event event{};
        event.type = c.type;
        event.key.keysym.sym = c.sym;
        SDL_PushEvent(&event);
        pump(nullptr);
        EXPECT_EQ(kelvarn::is_exited(), c.quits);
    }
}

TEST_F(Pump, AltReturnTogglesDesktopFullScreen) {
    ASSERT_FALSE(fullscreen());
    key(SDLK_RETURN, KMOD_NONE);
    pump(nullptr);
    EXPECT_FALSE(fullscreen()) << "Return alone";
    key(SDLK_RETURN, KMOD_LALT);
    pump(nullptr);
    EXPECT_TRUE(fullscreen());
    key(SDLK_RETURN, KMOD_RALT);
    pump(nullptr);
    EXPECT_FALSE(fullscreen());
    EXPECT_FALSE(kelvarn::is_exited());
}

TEST_F(Pump, AltReturnHeldPastKeyRepeatTogglesOnce) {
    ASSERT_FALSE(fullscreen());
    key(SDLK_RETURN, KMOD_LALT);
    for (int k = 0; k < 3; k++) key(SDLK_RETURN, KMOD_LALT, true);
    pump(nullptr);
    EXPECT_TRUE(fullscreen()) << "each repeat toggled again";
}

// SDL on an X server of the test's own, as on a desktop: the keys come from
// the server (XTest), so SDL's keyboard state follows them as it does for a
// player.
class PumpOnX : public testing::Test {
protected:
    testkit::OwnDisplay display{640, 480};
    std::unique_ptr<window_photo::Window> x;
    std::string saved_display, saved_driver;

    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        saved_display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
        saved_driver = std::getenv("SDL_VIDEODRIVER") != nullptr ? std::getenv("SDL_VIDEODRIVER") : "";
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        kelvarn::set_exited(false);
        window = SDL_CreateWindow("keys", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        x = std::make_unique<window_photo::Window>(display.name());
        ASSERT_TRUE(x->connected());
        x->no_key_repeats();
        while (!x->find(getpid())) pump(nullptr);
    }
    void TearDown() override {
        x.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
        window = nullptr;
        SDL_Quit();
        kelvarn::set_exited(false);
        for (const auto& [name, value] : {std::pair{"DISPLAY", saved_display}, {"SDL_VIDEODRIVER", saved_driver}}) {
            if (value.empty()) unsetenv(name);
            else setenv(name, value.c_str(), 1);
        }
    }
    // Pumps until SDL's keyboard has the key down or up.
    static void pump_until(SDL_Scancode key, bool down) {
        while ((SDL_GetKeyboardState(nullptr)[key] != 0) != down) pump(nullptr);
    }
    static uint16_t pad() {
        uint16_t b = 0;
        float sx = 0, sy = 0;
        EXPECT_TRUE(read_input(0, &b, &sx, &sy));
        return b;
    }
};

TEST_F(PumpOnX, TheReturnOfAltReturnIsTheWindowsNotTheGames) {
    // Return is Start by default: a player toggling full screen on the
    // title would start the game.
    ASSERT_EQ(game_settings.bindings[action_start].key, SDL_SCANCODE_RETURN);
    x->key(XK_Alt_L, true);
    x->key(XK_Return, true);
    pump_until(SDL_SCANCODE_RETURN, true);
    EXPECT_EQ(pad() & button_start, 0) << "Alt+Return pressed Start";

    // Alt let go first: the Return still held is still the window's.
    x->key(XK_Alt_L, false);
    pump_until(SDL_SCANCODE_LALT, false);
    EXPECT_EQ(pad() & button_start, 0);
    x->key(XK_Return, false);
    pump_until(SDL_SCANCODE_RETURN, false);

    // Return alone is Start again.
    x->key(XK_Return, true);
    pump_until(SDL_SCANCODE_RETURN, true);
    EXPECT_NE(pad() & button_start, 0);
    x->key(XK_Return, false);
    pump_until(SDL_SCANCODE_RETURN, false);
    EXPECT_EQ(pad() & button_start, 0);
    EXPECT_FALSE(kelvarn::is_exited());
}

// A start-up box fits the narrowest window the program opens, the game
// window at 4:3 (960 pixels wide): an X11 error box is as wide as its
// longest line, and one wider than the screen is cut.
TEST(ErrorBoxOnX, ItsTextFitsTheNarrowestWindow) {
    const std::string long_folder = "/home/player/" + std::string(120, 'd') + "/userdata";
    const std::string cases[] = {
        rom_digest_missing_message,
        user_data_failed_message(long_folder, "the ROM's copy can't be written there: " + long_folder +
                                                  "/drimzel.us.z64 (create): Permission denied"),
    };
    testkit::OwnDisplay display(1280, 720);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    window_photo::Window x(display.name());
    ASSERT_TRUE(x.connected());
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // In a process group of its own, with the child SDL shows the box from.
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            setenv("DISPLAY", display.name().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            for (const char* name : unattended_run_variables) unsetenv(name);
            show_error_box(text.c_str());
            _exit(0);
        }
        ::Window box = 0;
        while ((box = x.named("Drimzel")) == 0 && waitpid(child, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto [width, height] = x.size_of(box);
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_NE(box, 0u) << "no box was shown";
        EXPECT_GT(width, 0);
        EXPECT_LE(width, 960);
        EXPECT_LE(height, 720);
        while (x.named("Drimzel") != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(ErrorBoxText, IsWrappedAtSpacesAndLongWordsAreCut) {
    const std::size_t n = error_box_line_length;
    struct Case {
        std::string text;
        std::string wrapped;
    };
    const std::string word(n - 10, 'w');
    const Case cases[] = {
        {"short", "short"},
        {word + " fits " + word, word + " fits\n" + word},
        {std::string(n, 'a') + " b", std::string(n, 'a') + "\nb"},
        // A word longer than a line starts one of its own.
        {"x " + std::string(n + 5, 'p'), "x\n" + std::string(n, 'p') + "\n" + std::string(5, 'p')},
        {"kept\nbreak", "kept\nbreak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_for_error_box(c.text), c.wrapped);
    }
}

SDL_JoystickID attach_virtual_controller() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    return SDL_JoystickGetDeviceInstanceID(index);
}

void detach_virtual_controller(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            return;
        }
    }
    ADD_FAILURE() << "no joystick " << id;
}

SDL_JoystickID open_controller_id() {
    return controller ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) : -1;
}

TEST_F(Pump, OpensAPluggedControllerAndSwitchesWhenItIsUnplugged) {
    ASSERT_EQ(controller, nullptr);
    const SDL_JoystickID first = attach_virtual_controller();
    pump(nullptr);
    EXPECT_EQ(open_controller_id(), first);

    const SDL_JoystickID second = attach_virtual_controller();
    pump(nullptr);
    EXPECT_EQ(open_controller_id(), first) << "a second controller changes nothing";

    // Unplugging a controller that is not the open one keeps it.
    detach_virtual_controller(second);
    pump(nullptr);
    EXPECT_EQ(open_controller_id(), first);

    detach_virtual_controller(first);
    pump(nullptr);
    EXPECT_EQ(controller, nullptr);

    const SDL_JoystickID third = attach_virtual_controller();
    pump(nullptr);
    EXPECT_EQ(open_controller_id(), third);
}

TEST_F(Pump, PublishesTheSampledInput) {
    {
        std::lock_guard lock(input_mutex);
        buttons = 0xFFFF;
        stick_x = 1.0f;
        stick_y = 1.0f;
    }
    // No key down and no controller: nothing pressed, stick centred.
    pump(nullptr);
    uint16_t b = 1;
    float x = 1, y = 1;
    ASSERT_TRUE(read_input(0, &b, &x, &y));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST(InputScript, ParsesStepsAndTheQuitFrame) {
    InputScript script;
    std::string error;
    ASSERT_TRUE(parse_input_script("# boot\n"
                                   "\n"
                                   "  10 1 START   # press\n"
                                   "14 1 -\n"
                                   "30 1 A+B+C_RIGHT -0.5 1\n"
                                   "31\t1 UP+DOWN+LEFT+RIGHT+L+R+Z+C_UP+C_DOWN+C_LEFT 1 -1\n"
                                   "900 quit\n",
                                   "s.txt", script, error))
        << error;
    ASSERT_EQ(script.steps.size(), 4u);
    EXPECT_EQ(script.quit_frame, 900u);
    // Each step holds from its frame to the next one's.
    struct Case {
        uint32_t frame;
        int step; // -1: none
    };
    const Case cases[] = {{0, -1}, {9, -1}, {10, 0}, {13, 0}, {14, 1}, {29, 1}, {30, 2}, {31, 3}, {5000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const InputScript::Step* step = script.at(c.frame);
        if (c.step < 0) EXPECT_EQ(step, nullptr);
        else EXPECT_EQ(step, &script.steps[std::size_t(c.step)]);
    }
    EXPECT_EQ(script.steps[0].buttons, button_start);
    EXPECT_EQ(script.steps[1].buttons, 0);
    EXPECT_EQ(script.steps[2].buttons, 0xC001);
    EXPECT_EQ(script.steps[2].x, -0.5f);
    EXPECT_EQ(script.steps[2].y, 1.0f);
    // Every other button: the pad's whole word but A, B, Start, C-right
    // and its two unused bits.
    EXPECT_EQ(script.steps[3].buttons, 0x2F3E);
    EXPECT_EQ(script.steps[3].x, 1.0f);
    EXPECT_EQ(script.steps[3].y, -1.0f);
}

TEST(InputScript, ABadLineNamesTheFileTheLineAndTheReason) {
    const char* halfword_wait = "s.txt:1: expected FRAME wait ADDRESS=VALUE or ADDRESS>=VALUE, ADDRESS an even "
                                "game address from 80000000 to 807FFFFE and VALUE a halfword, both in hexadecimal";
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"10 1 START\nten 1 A\n", "s.txt:2: \"ten\" is not a frame number"},
        {"-1 1 A\n", "s.txt:1: \"-1\" is not a frame number"},
        {"10 1 START\n10 1 -\n", "s.txt:2: frame 10 does not come after frame 10"},
        {"10 1 START\n5 quit\n", "s.txt:2: frame 5 does not come after frame 10"},
        {"10 2 START\n", "s.txt:1: port 2 has no controller (only port 1 has one)"},
        {"10 1 START+X\n",
         "s.txt:1: unknown button \"X\" (A B Z START UP DOWN LEFT RIGHT L R C_UP C_DOWN C_LEFT C_RIGHT, joined by +, "
         "or -)"},
        {"10 1 A+\n",
         "s.txt:1: unknown button \"\" (A B Z START UP DOWN LEFT RIGHT L R C_UP C_DOWN C_LEFT C_RIGHT, joined by +, "
         "or -)"},
        {"10 1\n", "s.txt:1: expected FRAME PORT BUTTONS [X Y], FRAME wait STATE or FRAME quit"},
        {"10 1 A 0.5\n", "s.txt:1: expected FRAME PORT BUTTONS [X Y], FRAME wait STATE or FRAME quit"},
        {"10 1 A 1.5 0\n", "s.txt:1: the stick takes two numbers from -1 to 1"},
        {"10 1 A 0 up\n", "s.txt:1: the stick takes two numbers from -1 to 1"},
        {"10 stop\n", "s.txt:1: expected FRAME PORT BUTTONS [X Y], FRAME wait STATE or FRAME quit"},
        {"10 wait\n", "s.txt:1: expected FRAME wait STATE, STATE a game address in hexadecimal"},
        {"10 wait 8000337G\n", "s.txt:1: expected FRAME wait STATE, STATE a game address in hexadecimal"},
        {"10 wait 18000337C\n", "s.txt:1: expected FRAME wait STATE, STATE a game address in hexadecimal"},
        {"10 wait 0x\n", "s.txt:1: expected FRAME wait STATE, STATE a game address in hexadecimal"},
        {"10 wait 8000337C 1\n", "s.txt:1: expected FRAME wait STATE, STATE a game address in hexadecimal"},
        {"10 wait 800EC9D0=10000\n", halfword_wait},
        {"10 wait 800EC9D1=3\n", halfword_wait},
        {"10 wait 00001000=3\n", halfword_wait},
        {"10 wait 80800000=3\n", halfword_wait},
        {"10 wait 800EC9D0=\n", halfword_wait},
        {"10 wait =3\n", halfword_wait},
        {"10 wait >=3\n", halfword_wait},
        {"10 wait 800EC9D0>=10000\n", halfword_wait},
        {"10 wait 800EC9D1>=3\n", halfword_wait},
        {"10 wait 800EC9D0=>3\n", halfword_wait},
        {"10 wait 800EC9D0>>=3\n", halfword_wait},
        {"10 1 A\n10 wait 8000337C\n", "s.txt:2: frame 10 does not come after frame 10"},
        {"10 wait 8000337C\n10 1 A\n", "s.txt:2: frame 10 does not come after frame 10"},
        {"0 quit\n", "s.txt:1: the run cannot quit at frame 0"},
        {"10 quit\n20 1 A\n", "s.txt:2: nothing may follow \"quit\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InputScript script;
        std::string error;
        EXPECT_FALSE(parse_input_script(c.text, "s.txt", script, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(CaptureFrames, ParsesRisingFrameNumbers) {
    std::vector<uint32_t> frames;
    std::string error;
    ASSERT_TRUE(parse_capture_frames("3,40,41", frames, error)) << error;
    EXPECT_EQ(frames, (std::vector<uint32_t>{3, 40, 41}));
    const std::pair<const char*, const char*> bad[] = {
        {"", "\"\" is not a frame number (1 or more)"},   {"3,,4", "\"\" is not a frame number (1 or more)"},
        {"0", "\"0\" is not a frame number (1 or more)"}, {"5 ", "\"5 \" is not a frame number (1 or more)"},
        {"5,5", "frame 5 does not come after frame 5"},   {"9,2", "frame 2 does not come after frame 9"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_capture_frames(text, frames, error));
        EXPECT_EQ(error, message);
    }
}

// The environment of an unattended run, removed again afterwards.
class UnattendedRun : public Pump {
protected:
    void TearDown() override {
        for (const char* name : {"DZL_INPUT_SCRIPT", "DZL_CAPTURE_FRAMES", "DZL_CAPTURE_DIR", "DZL_ERROR_LOG"})
            unsetenv(name);
        std::string error;
        EXPECT_TRUE(load_unattended_run(error)) << error;
        frames_drawn = 0;
        Pump::TearDown();
    }

    std::string write(const char* name, const std::string& text) {
        const fs::path file = dir.path / name;
        std::ofstream(file) << text;
        return file.string();
    }

    fs::path errors() const { return dir.path / "errors.log"; }

    // Starts a run of `script` whose errors go to errors().
    void start_logged_run(const std::string& script) {
        setenv("DZL_INPUT_SCRIPT", write("script.txt", script).c_str(), 1);
        setenv("DZL_ERROR_LOG", errors().c_str(), 1);
        std::string error;
        ASSERT_TRUE(load_unattended_run(error)) << error;
    }

    // What the run wrote to errors(), its sink closed first.
    std::string logged_errors() {
        drimzel::log::set_sink({});
        std::ifstream in(errors());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // `frames` frames drawn, each advancing the script first.
    // A frame drawn with the halfword at `address` set before it: the
    // script frame the walk takes it as.
    struct HalfwordStep {
        uint16_t halfword;
        uint32_t moment;
    };
    static void expect_steps(std::vector<uint8_t>& rdram, uint32_t address, std::span<const HalfwordStep> steps) {
        for (std::size_t i = 0; i < steps.size(); i++) {
            SCOPED_TRACE(i);
            recomp::store_h(rdram.data(), address, steps[i].halfword);
            EXPECT_EQ(advance_script(rdram.data()), steps[i].moment);
            frames_drawn = frames_drawn + 1;
        }
    }
    static void draw(std::vector<uint8_t>& rdram, uint32_t frames) {
        for (uint32_t f = 0; f < frames; f++) {
            advance_script(rdram.data());
            frames_drawn = frames_drawn + 1;
        }
    }
};

TEST_F(UnattendedRun, TheScriptPressesOnTopOfTheSampledInputAndQuitsAtItsFrame) {
    setenv("DZL_INPUT_SCRIPT", write("script.txt", "5 1 START\n7 1 A 0.25 -1\n9 1 -\n12 quit\n").c_str(), 1);
    std::string error;
    ASSERT_TRUE(load_unattended_run(error)) << error;
    {
        std::lock_guard lock(input_mutex);
        buttons = button_a; // as if the keyboard held A
        stick_x = 0.5f;
        stick_y = 0.5f;
    }
    struct Case {
        uint32_t frame;
        uint16_t buttons;
        float x, y;
        bool quits;
    };
    const Case cases[] = {
        {4, button_a, 0.5f, 0.5f, false},   {5, button_a | button_start, 0.5f, 0.5f, false},
        {7, button_a, 0.25f, -1.0f, false}, {9, button_a, 0.5f, 0.5f, false},
        {11, button_a, 0.5f, 0.5f, false},  {12, button_a, 0.5f, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        frames_drawn = c.frame;
        uint16_t b = 0;
        float x = 0, y = 0;
        ASSERT_TRUE(read_input(0, &b, &x, &y));
        EXPECT_EQ(b, c.buttons);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_FALSE(read_input(1, &b, &x, &y));
        // The pump samples the (empty) keyboard first; the step stays.
        pump(nullptr);
        EXPECT_EQ(kelvarn::is_exited(), c.quits);
        std::lock_guard lock(input_mutex);
        buttons = button_a;
        stick_x = 0.5f;
        stick_y = 0.5f;
    }
}

TEST_F(UnattendedRun, AnEndWithAThreadThatDidNotStopIsCleanOnlyAtTheScriptsQuit) {
    // The status end_with_threads_running gives the runtime, once the save
    // file holds every change (no saving thread runs here: at once).
    struct Case {
        const char* what;
        const char* script; // null: no script
        uint32_t frames;
        int status;
    };
    const Case cases[] = {
        {"no script", nullptr, 40, 1},
        {"a script without a quit", "5 1 START\n", 40, 1},
        {"before the script's quit", "5 1 START\n12 quit\n", 11, 1},
        {"at the script's quit", "5 1 START\n12 quit\n", 12, 0},
        {"after the script's quit", "5 1 START\n12 quit\n", 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.script != nullptr) setenv("DZL_INPUT_SCRIPT", write("script.txt", c.script).c_str(), 1);
        else unsetenv("DZL_INPUT_SCRIPT");
        std::string error;
        ASSERT_TRUE(load_unattended_run(error)) << error;
        frames_drawn = c.frames;
        EXPECT_EQ(end_with_threads_running(), c.status);
    }
}

// A wait holds the script's frames (the steps, the captures and the quit)
// until a game task's flow state is the one it names, read from game
// memory: a hand-built task list whose second task takes the state.
TEST_F(UnattendedRun, AWaitHoldsTheScriptUntilAGameTaskIsInItsState) {
    namespace gt = game_tasks;
    constexpr uint32_t state = 0x8000337Cu, first = 0x80200000u, second = 0x80200040u;
    std::vector<uint8_t> rdram(8u << 20, 0);
    recomp::set(rdram.data(), gt::list_head, gt::task::next, first);
    recomp::set(rdram.data(), first, gt::task::next, second);
    recomp::set(rdram.data(), first, gt::task::slots[0], 0x80001000u);
    recomp::set(rdram.data(), second, gt::task::slots[0], 0x80002000u);
    // A task's other slots holding the state do not count.
    recomp::set(rdram.data(), second, gt::task::slots[1], state);

    setenv("DZL_INPUT_SCRIPT", write("script.txt", "2 1 START\n3 wait 0x8000337C\n5 1 A\n6 quit\n").c_str(), 1);
    setenv("DZL_CAPTURE_FRAMES", "3,5", 1);
    setenv("DZL_CAPTURE_DIR", (dir.path / "frames").c_str(), 1);
    std::string error;
    ASSERT_TRUE(load_unattended_run(error)) << error;
    {
        std::lock_guard lock(input_mutex);
        buttons = 0; // nothing held on the keyboard
    }
    struct Case {
        bool in_state; // the second task's flow state is the waited one
        uint32_t moment;
        bool captured;
        uint16_t buttons; // pressed once the frame is drawn
        bool quits;
    };
    const Case cases[] = {
        {false, 1, false, 0, false},
        {false, 2, false, button_start, false},
        {false, 3, true, button_start, false},
        {false, 3, false, button_start, false},
        {false, 3, false, button_start, false},
        {true, 4, false, button_start, false},
        {false, 5, true, button_a, false},
        {false, 6, false, button_a, true},
    };
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        recomp::set(rdram.data(), second, gt::task::slots[0], c.in_state ? state : 0x80002000u);
        const uint32_t moment = advance_script(rdram.data());
        EXPECT_EQ(moment, c.moment);
        EXPECT_EQ(capturing(moment), c.captured);
        if (capturing(moment)) capture_before(moment, rdram.data(), 0, {});
        frames_drawn = frames_drawn + 1;
        EXPECT_EQ(script_frame(), c.moment);
        uint16_t b = 0;
        float x = 0, y = 0;
        ASSERT_TRUE(read_input(0, &b, &x, &y));
        EXPECT_EQ(b, c.buttons);
        pump(nullptr);
        EXPECT_EQ(kelvarn::is_exited(), c.quits);
    }
    EXPECT_EQ(held_frames.load(), 2u);

    // Held to the limit: the line names the states the tasks were in.
    unsetenv("DZL_CAPTURE_FRAMES");
    kelvarn::set_exited(false);
    start_logged_run("1 wait 8000337C\n");
    frames_drawn = 0;
    recomp::set(rdram.data(), second, gt::task::slots[0], 0x80002000u);
    // The pad is read while the wait holds, up to frame 40: the line says
    // when it was read last.
    for (uint32_t f = 0; f < wait_limit + 1; f++) {
        advance_script(rdram.data());
        if (f < 40) {
            uint16_t b = 0;
            float x = 0, y = 0;
            read_input(0, &b, &x, &y);
        }
        frames_drawn = frames_drawn + 1;
    }
    EXPECT_TRUE(input_script_failed());
    const std::string text = logged_errors();
    EXPECT_EQ(text,
              "host: Input script: the wait at frame 1 for the game state 8000337C held 3600 frames drawn (the "
              "game's tasks are in 80001000 80002000, no callback task; the pad last read at frame drawn 39); the run "
              "ends\n");
}

// A wait is met as well by a callback task whose state function is the one
// it names (the payout screens after a race are callback tasks): a
// hand-built callback task list beside a game task in another state. A
// callback task's other words holding the state do not count, and the walk
// stops at a link outside game memory; a wait held to the limit names the
// states of both lists.
TEST_F(UnattendedRun, AWaitIsMetByACallbackTaskInItsState) {
    namespace gt = game_tasks;
    namespace ct = callback_tasks;
    constexpr uint32_t state = 0x8005F3A0u, game = 0x80200000u;
    const uint32_t first = ct::node_address(3), second = ct::node_address(7);
    std::vector<uint8_t> rdram(8u << 20, 0);
    recomp::set(rdram.data(), gt::list_head, gt::task::next, game);
    recomp::set(rdram.data(), game, gt::task::slots[0], 0x80001000u);
    recomp::set(rdram.data(), ct::list_head, ct::task::next, first);
    recomp::set(rdram.data(), first, ct::task::next, second);
    recomp::set(rdram.data(), first, ct::task::function, 0x80066158u);
    recomp::set(rdram.data(), second, ct::task::prev, state);
    recomp::store_w(rdram.data(), ct::task::data.address(second), state);
    // Tasks at the end of game memory holding the state: the walk reads a
    // task whose record lies inside it, and stops at a link to one whose
    // record would reach its last bytes or past them.
    constexpr uint32_t inside = 0x80800000u - ct::task::size - 8, last_room = 0x80800000u - ct::task::size;
    for (const uint32_t t : {inside, last_room}) recomp::set(rdram.data(), t, ct::task::function, state);
    struct Case {
        uint32_t second_state; // the second callback task's state function
        uint32_t after_second; // its next link
        bool met;
    };
    const Case cases[] = {
        {0x80066000u, 0, false},           {state, 0, true},
        {0x80066000u, inside, true},       {0x80066000u, last_room, false},
        {0x80066000u, 0x80800000u, false}, {0x80066000u, 0x7FFFFF00u, false},
    };
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        recomp::set(rdram.data(), second, ct::task::function, c.second_state);
        recomp::set(rdram.data(), second, ct::task::next, c.after_second);
        start_logged_run("1 wait 8005F3A0\n2 1 A\n");
        // Frame 1 drawn: the wait's frame has come and is checked.
        frames_drawn = 1;
        EXPECT_EQ(advance_script(rdram.data()), c.met ? 2u : 1u);
    }

    // Held to the limit: the line names the game task's state and the
    // callback tasks' in list order.
    start_logged_run("1 wait 8005F3A0\n");
    frames_drawn = 0;
    recomp::set(rdram.data(), second, ct::task::function, 0x80066000u);
    recomp::set(rdram.data(), second, ct::task::next, 0u);
    draw(rdram, wait_limit + 1);
    EXPECT_TRUE(input_script_failed());
    EXPECT_EQ(logged_errors(), "host: Input script: the wait at frame 1 for the game state 8005F3A0 held 3600 frames "
                               "drawn (the game's tasks are in 80001000, the callback tasks are in 80066158 80066000; "
                               "the pad never read); the run ends\n");
}

// A halfword wait holds the script until the game's halfword at its address
// holds its value; a wait past the limit ends the run with an error naming
// the halfword.
TEST_F(UnattendedRun, AHalfwordWaitHoldsTheScriptUntilTheGameMemoryHoldsItsValue) {
    constexpr uint32_t address = 0x800EC9D0u;
    std::vector<uint8_t> rdram(8u << 20, 0);
    start_logged_run("2 wait 800EC9D0=0003\n3 1 A\n");
    // The script reaches the wait's frame before it checks; the
    // neighbouring halfword holding the value does not count.
    recomp::store_h(rdram.data(), address + 2, 3);
    const HalfwordStep steps[] = {{3, 1}, {0, 2}, {0x0300, 2}, {4, 2}, {3, 3}, {0, 4}};
    expect_steps(rdram, address, steps);
    EXPECT_EQ(held_frames.load(), 2u);

    // Held to the limit: the run ends with the wait's line.
    std::string error;
    ASSERT_TRUE(load_unattended_run(error)) << error;
    frames_drawn = 0;
    recomp::store_h(rdram.data(), address, 0);
    // Frames 1 and 2 come before the wait's check.
    draw(rdram, wait_limit + 2);
    EXPECT_TRUE(kelvarn::is_exited());
    EXPECT_TRUE(input_script_failed()) << "the run ends with status 1";
    const std::string text = logged_errors();
    EXPECT_EQ(text,
              "host: Input script: the wait at frame 2 for the halfword at 800EC9D0 to hold 0003 held 3600 frames "
              "drawn (it holds 0000, no game task, no callback task; the pad never read); the run ends\n");
    ASSERT_TRUE(load_unattended_run(error)) << error;
    EXPECT_FALSE(input_script_failed()) << "a new run starts clean";
}

// An at-least wait holds the script until the game's halfword holds its
// value or more, compared unsigned: a count met past its value (a racer's
// surface index stepped several times in one frame drawn) ends it too; its
// end of the run names the form.
TEST_F(UnattendedRun, AnAtLeastWaitEndsOnceTheHalfwordReachesItsValue) {
    constexpr uint32_t address = 0x80122282u;
    std::vector<uint8_t> rdram(8u << 20, 0);
    start_logged_run("2 wait 80122282>=0043\n3 1 A\n");
    const HalfwordStep steps[] = {{0x50, 1}, {0x42, 2}, {0x42, 2}, {0, 2}, {0x50, 3}, {0, 4}};
    expect_steps(rdram, address, steps);
    EXPECT_EQ(held_frames.load(), 2u);

    std::string error;
    ASSERT_TRUE(load_unattended_run(error)) << error;
    frames_drawn = 0;
    // 0x8000 and over are more, not less: the halfword is unsigned.
    recomp::store_h(rdram.data(), address, 0x42);
    draw(rdram, wait_limit + 2);
    EXPECT_TRUE(input_script_failed());
    EXPECT_EQ(logged_errors(),
              "host: Input script: the wait at frame 2 for the halfword at 80122282 to hold 0043 or more held 3600 "
              "frames drawn (it holds 0042, no game task, no callback task; the pad never read); the run ends\n");
    ASSERT_TRUE(load_unattended_run(error)) << error;
    recomp::store_h(rdram.data(), address, 0x8000);
    frames_drawn = 2;
    EXPECT_EQ(advance_script(rdram.data()), 3u);
}

// The limit counts the frames each wait holds itself: a road whose waits
// together hold more than the limit, each one less, runs on.
TEST_F(UnattendedRun, EachWaitHasTheLimitToItself) {
    constexpr uint32_t address = 0x800EC9D0u;
    std::vector<uint8_t> rdram(8u << 20, 0);
    start_logged_run("1 wait 800EC9D0=0001\n2 wait 800EC9D0=0002\n");
    frames_drawn = 0;
    // Frame 1 comes before the first wait's check; it then holds one frame
    // short of the limit, and the second wait as long.
    draw(rdram, wait_limit);
    EXPECT_EQ(script_frame(), 1u);
    recomp::store_h(rdram.data(), address, 1);
    draw(rdram, wait_limit);
    EXPECT_EQ(script_frame(), 2u);
    EXPECT_EQ(held_frames.load(), 2 * (wait_limit - 1));
    EXPECT_FALSE(input_script_failed());
    EXPECT_FALSE(kelvarn::is_exited());

    // Its frame at the limit ends the run, the line naming the second wait.
    draw(rdram, 1);
    EXPECT_TRUE(input_script_failed());
    EXPECT_TRUE(kelvarn::is_exited());
    const std::string text = logged_errors();
    EXPECT_EQ(text,
              "host: Input script: the wait at frame 2 for the halfword at 800EC9D0 to hold 0002 held 3600 frames "
              "drawn (it holds 0001, no game task, no callback task; the pad never read); the run ends\n");
}

TEST_F(UnattendedRun, TheErrorLogHoldsTheLinesLoggedAsErrorsOnly) {
    write("errors.log", "from an earlier run\n");
    setenv("DZL_ERROR_LOG", errors().c_str(), 1);
    std::string error;
    ASSERT_TRUE(load_unattended_run(error)) << error;
    drimzel::log::info(drimzel::log::host, "an info line");
    drimzel::log::warning(drimzel::log::render, "a warning");
    drimzel::log::error(drimzel::log::render, "Frame capture failed: %s", "x.png");
    drimzel::log::error(drimzel::log::game, "second\n");
    const std::string text = logged_errors();
    EXPECT_EQ(text, "render: Frame capture failed: x.png\ngame: second\n");
}

TEST_F(UnattendedRun, SettingsThatCannotBeUsedEndTheStartWithTheirName) {
    const std::string script = write("script.txt", "5 1 START\n6 1 Y\n");
    const std::string folder_file = write("file", "");
    struct Case {
        std::vector<std::pair<const char*, std::string>> env;
        std::string error;
    };
    const Case cases[] = {
        {{{"DZL_INPUT_SCRIPT", (dir.path / "missing.txt").string()}},
         "DZL_INPUT_SCRIPT: can't read " + (dir.path / "missing.txt").string()},
        {{{"DZL_INPUT_SCRIPT", script}},
         script + ":2: unknown button \"Y\" (A B Z START UP DOWN LEFT RIGHT L R C_UP C_DOWN C_LEFT C_RIGHT, "
                  "joined by +, or -)"},
        {{{"DZL_CAPTURE_FRAMES", "1,x"}}, "DZL_CAPTURE_FRAMES: \"x\" is not a frame number (1 or more)"},
        {{{"DZL_CAPTURE_FRAMES", "1"}}, "DZL_CAPTURE_FRAMES needs DZL_CAPTURE_DIR, the folder for the frames"},
        {{{"DZL_CAPTURE_FRAMES", "1"}, {"DZL_CAPTURE_DIR", folder_file + "/shots"}},
         "DZL_CAPTURE_DIR: can't make " + folder_file + "/shots (Not a directory)"},
        {{{"DZL_ERROR_LOG", folder_file + "/errors.log"}}, "DZL_ERROR_LOG: can't write " + folder_file + "/errors.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
        std::string error;
        EXPECT_FALSE(load_unattended_run(error));
        EXPECT_EQ(error, c.error);
        for (const auto& [name, value] : c.env) unsetenv(name);
    }
}

// A lost device (the result handed in as a Vulkan call would give it)
// ends through the host's handler, which make_renderer installs: the
// message goes to the OS layer's error display (recorded here in a file),
// and the save file holds a change that the saving thread had yet to write
// (it waits for the changes to pause) before the process ends with status 1.
// A write that hangs (the temporary file a pipe no one reads, as a stuck
// disk holds it) is waited for at most save_wait_limit: the process still
// ends with status 1, and one line says which changes were not saved.
TEST(DeviceLoss, ShowsTheMessageAndLetsAPendingSaveFinishBeforeTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's
    // folder from the environment.
    constexpr const char* folder_variable = "DZL_DEVICE_LOSS_TEST_DIR";
    std::optional<TempDir> own;
    static fs::path dir;
    if (const char* given = std::getenv(folder_variable)) {
        dir = given;
    } else {
        own.emplace("device-loss");
        dir = own->path;
        setenv(folder_variable, dir.c_str(), 1);
    }
    struct Case {
        const char* name;
        bool write_hangs;
        std::string said; // on standard error
    };
    const Case cases[] = {
        {"the write ends", false, "The Vulkan device was lost \\(vkQueueSubmit\\)(.|\n)*Exiting with exit status '1'"},
        {"the write hangs", true,
         "The Vulkan device was lost \\(vkQueueSubmit\\)(.|\n)*The save file [^\n]*hangs/saves/devicelosstest\\.bin "
         "was not written within 5 s: the changes to the save since its last write are not saved(.|\n)*Exiting "
         "with exit status '1'"},
    };
    const char saved[] = "written before the end";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static fs::path folder;
        folder = dir / (c.write_hangs ? "hangs" : "ends");
        fs::create_directories(folder / "saves");
        static const fs::path temporary = "devicelosstest.bin.temp";
        if (c.write_hangs && !fs::exists(folder / "saves" / temporary)) {
            ASSERT_EQ(mkfifo((folder / "saves" / temporary).c_str(), 0600), 0);
        }
        EXPECT_EXIT(
            {
                recomp::register_config_path(folder);
                recomp::GameEntry entry;
                entry.display_name = "Device loss test";
                entry.game_id = u8"devicelosstest";
                recomp::register_game(entry);
                recomp::set_current_game(entry.game_id, "");
                recomp::set_save_type(recomp::SaveType::Sram);
                kelvarn::init_saving(nullptr);
                kelvarn::error_handling::set_callbacks(
                    {[](const char* text) { std::ofstream(folder / "shown.txt", std::ios::app) << text << '\n'; }});
                pelvrin::setVulkanDeviceLostHandler(end_after_device_loss);
                recomp::save_write_ptr(saved, 0x100, sizeof(saved));
                pelvrin::checkVulkanDeviceLost(VK_ERROR_DEVICE_LOST, "vkQueueSubmit");
            },
            ::testing::ExitedWithCode(1), c.said);
        const std::vector<uint8_t> shown = testkit::read_file(folder / "shown.txt");
        EXPECT_EQ(
            std::string(shown.begin(), shown.end()),
            "The Vulkan device was lost (vkQueueSubmit): the GPU was reset or its driver stopped. The program ends.\n");
        const fs::path file_path = folder / "saves" / "devicelosstest.bin";
        if (c.write_hangs) {
            EXPECT_FALSE(fs::exists(file_path));
            continue;
        }
        const std::vector<uint8_t> file = testkit::read_file(file_path);
        ASSERT_EQ(file.size(), 32768u);
        const std::string save(file.begin(), file.end());
        EXPECT_EQ(save.substr(0x100, sizeof(saved)), std::string(saved, sizeof(saved)));
    }
    unsetenv(folder_variable);
}

} // namespace
