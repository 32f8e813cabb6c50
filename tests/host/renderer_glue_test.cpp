// The renderer glue against a recording renderer: which graphics tasks are
// held back and how they are merged into the next one, the order of the
// calls into the renderer, the task lines and samples it prints, the display
// settings as the renderer's configuration, the texture packs and the
// texture dump folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "graphics_task.hpp"
#include "kelvarn/events.hpp"
#include "renderer_glue.hpp"
#include "testkit/game_test.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using drimzel::GameSettings;
using drimzel::Renderer;
using drimzel::RendererPort;

// Eight lowercase digits with leading zeros, so 0x101230 reads "00101230". The ninth char of the
// buffer holds the terminating null.
std::string hex(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Records every call as a line; a list handed over in a host buffer is
// recorded with its words (the buffer is gone once the call returns).
class RecordingPort final : public RendererPort {
public:
    // The base pointer is kept only to be compared: it tells a list lying in the game's memory
    // from one handed over in a host buffer.
    explicit RecordingPort(uint8_t* rdram) : rdram_(rdram) {}

    void reset_rsp() override { calls.push_back("reset"); }
    void load_microcode(uint32_t text, uint32_t data) override {
        calls.push_back("ucode " + hex(text) + " " + hex(data));
    }
    // Every full sync of the list completes a workload, as in the renderer.
    void process_display_list(uint8_t* memory, uint32_t start) override {
        // `start` is a byte offset into `memory`, added before the cast to words.
        const auto* words = reinterpret_cast<const uint32_t*>(memory + start);
        // Steps two words at a time, one command each, looking at first words only. The bound of
        // 1024 commands matters for lists without an end command, such as the "no end command"
        // case, where the scan runs on into the memory behind them.
        for (std::size_t i = 0; i < 2 * 1024 && words[i] != 0xB8000000; i += 2)
            if (words[i] == 0xE9000000) workload++;
        // Pointer identity decides the kind of record: a list in the game's memory is noted by its
        // offset alone, since the tests know what they planted there.
        if (memory == rdram_) {
            calls.push_back("rdram " + hex(start));
            return;
        }
        // A held-back copy: its own end command and the three after it.
        std::string line = "buffer";
        // Stops after four end commands in a row; any other command sets the count back to 0.
        // Nothing else bounds the loop, so a buffer must carry all four. A held-back list of three
        // commands is recorded as six pairs: its own three, then the three ends added to it.
        for (std::size_t i = 0, ends = 0; ends < 4; i += 2) {
            line += " " + hex(words[i]) + ":" + hex(words[i + 1]);
            ends = words[i] == 0xB8000000 ? ends + 1 : 0;
        }
        calls.push_back(line);
        // Plays a renderer that finishes a workload inside the merged copy, which the copy's words
        // alone would not do once their full sync is replaced.
        if (workload_ends_in_buffer) workload++;
    }
    // Moves only while a display list is processed, so a caller can read it before and after a
    // list to see whether that list completed a workload.
    uint32_t workload_index() const override { return workload; }
    void update_screen() override { calls.push_back("screen"); }
    void end() override { calls.push_back("end"); }
    // An arbitrary value that the forwarding test expects back unchanged.
    uint32_t display_refresh_rate() const override { return 75; }
    // The base path inside the archive goes in brackets, so an empty one still shows as "[]" in
    // the recorded line. The answer is whatever the test chose in `packs_load`.
    bool load_texture_packs(const std::vector<Veltra::ReplacementDirectory>& packs) override {
        std::string line = "packs";
        for (const Veltra::ReplacementDirectory& pack : packs)
            line += " " + pack.path.string() + "[" + pack.zipBasePath + "]";
        calls.push_back(line);
        return packs_load;
    }
    void set_texture_dump_folder(const fs::path& folder) override { calls.push_back("dump " + folder.string()); }
    std::size_t cached_textures() override { return 7; }
    // Five different numbers, so that a swapped field would show in the printed sample line: game,
    // target, display, interpolated and presented, in that order.
    Sample sample() override { return {30, 60, 144, 2, 1}; }

    // Calls of all kinds share this one list, so comparing it whole checks their order and also
    // that no further call was made.
    std::vector<std::string> calls;
    uint32_t workload = 0;
    bool workload_ends_in_buffer = false;
    bool packs_load = true;

private:
    // Not owned; the fixture's memory outlives the port.
    uint8_t* rdram_;
};

// A list of `commands` 8-byte commands at `address`: fill rectangles (their
// words numbered, with `tag`), and the given first words at the given
// places.
void plant_list(testkit::Rdram& rdram, uint32_t address, uint32_t commands,
                const std::vector<std::pair<uint32_t, uint32_t>>& placed, uint32_t tag = 0) {
    // The index fills the low bits and the tag starts at bit 12: command 0 with tag 0xA is
    // f600a000:00010001, command 2 is f600a002:00010003. Indexes stay below 4096, so the two do
    // not overlap.
    for (uint32_t i = 0; i < commands; i++) {
        rdram.w32(address + 8 * i, 0xF6000000 | tag << 12 | i);
        rdram.w32(address + 8 * i + 4, 0x00010001 + i);
    }
    // Runs after the fill and overwrites both words of a command, so a placed end command reads
    // b8000000:00000000.
    for (const auto& [index, w0] : placed) {
        rdram.w32(address + 8 * index, w0);
        rdram.w32(address + 8 * index + 4, 0);
    }
}

// Addresses as the game gives them, with the 0x80000000 segment bit. The printed task lines keep
// that bit, while the port receives the address masked to 26 bits.
constexpr uint32_t ucode = 0x80101230;
constexpr uint32_t ucode_data = 0x80104560;
constexpr uint32_t frame_list = 0x80200000;

// Gives each test a renderer over a recording port. The memory stays the same across fresh(),
// while recorded calls, the workload count and any held-back lists start anew.
class RendererGlueTest : public testing::Test {
protected:
    void SetUp() override { fresh(); }
    // A new renderer over the same memory.
    void fresh() {
        // Eight commands of 8 bytes are the 64 bytes send_frame() announces, with the full sync at
        // index 6 and the end command last.
        plant_list(rdram, frame_list, 8, {{6, 0xE9000000}, {7, 0xB8000000}});
        auto owned = std::make_unique<RecordingPort>(rdram.get());
        // Taken before the move, because the renderer owns the port from then on. The pointer is
        // good only until the next fresh() or the renderer's destruction, so tests must read
        // `port` again after calling fresh().
        port = owned.get();
        renderer = std::make_unique<Renderer>(rdram.get(), std::move(owned));
    }
    // The environment belongs to the whole process, so a variable left set would reach the tests
    // that run next. Clearing it here also covers a test that an ASSERT ends early.
    void TearDown() override {
        unsetenv("DZL_RENDER_DIAGNOSTICS");
        unsetenv("DZL_MOD_DIAGNOSTICS");
        unsetenv("DZL_TEXTURE_DUMP");
    }

    // A graphics task of `size` bytes at `list`.
    void send(uint32_t list, uint32_t size) {
        // The task lives on this stack frame, so its address is good only for the length of the
        // send_dl call.
        const kelvarn::OSTask task = host_test::graphics_task(ucode, ucode_data, list, size);
        renderer->send_dl(&task);
    }
    // The frame's own list: 64 bytes ending with a full sync and the end.
    void send_frame() { send(frame_list, 64); }

    // The calls one drawn task makes when nothing is merged into it. Addresses are masked to 26
    // bits: 0x80200000 becomes 00200000, and the uncached 0xA0155E08 becomes 00155e08.
    std::vector<std::string> drawn(uint32_t list) {
        return {"reset", "ucode " + hex(ucode & 0x3FFFFFF) + " " + hex(ucode_data & 0x3FFFFFF),
                "rdram " + hex(list & 0x3FFFFFF)};
    }

    // Declared before the renderer, so it is destroyed after it; the renderer and its port both
    // hold pointers into this memory.
    testkit::Rdram rdram;
    RecordingPort* port = nullptr;
    std::unique_ptr<Renderer> renderer;
};

TEST_F(RendererGlueTest, ClearListsAreHeldBackOnlyWhenTheyAreTheGamesOwn) {
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t commands;
        std::vector<std::pair<uint32_t, uint32_t>> placed; // command index, first word
        bool deferred;
    };
    // Together the rows pin down the rule: one of two physical addresses, 16 to 2048 bytes,
    // exactly one full sync, and an end command in the last place. The bounds are tried from both
    // sides: 2 and 256 commands are held back, 1 and 257 are not.
    const Case cases[] = {
        {"the first clear list", 0x801555A8, 3, {{1, 0xE9000000}, {2, 0xB8000000}}, true},
        {"the second clear list, uncached", 0xA0155E08, 3, {{1, 0xE9000000}, {2, 0xB8000000}}, true},
        {"the smallest list", 0x801555A8, 2, {{0, 0xE9000000}, {1, 0xB8000000}}, true},
        {"the largest list", 0x80155E08, 256, {{100, 0xE9000000}, {255, 0xB8000000}}, true},
        {"two full syncs", 0x801555A8, 3, {{0, 0xE9000000}, {1, 0xE9000000}, {2, 0xB8000000}}, false},
        {"no full sync", 0x801555A8, 3, {{2, 0xB8000000}}, false},
        {"no end command", 0x801555A8, 3, {{1, 0xE9000000}}, false},
        {"the end command not last", 0x801555A8, 3, {{1, 0xB8000000}, {2, 0xE9000000}}, false},
        {"2056 bytes", 0x801555A8, 257, {{100, 0xE9000000}, {256, 0xB8000000}}, false},
        {"8 bytes", 0x801555A8, 1, {{0, 0xB8000000}}, false},
        {"another address", 0x801555B0, 3, {{1, 0xE9000000}, {2, 0xB8000000}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A list still held back from the case before would otherwise be merged into this one's
        // frame.
        fresh();
        // Planted through its cached address.
        const uint32_t cached = 0x80000000 | (c.address & 0x1FFFFFFF);
        // Both forms name the same memory: 0xA0155E08 masked with 0x1FFFFFFF is 0x00155E08,
        // planted at 0x80155E08. The task below still carries the uncached address, so the match
        // cannot rest on the upper bits.
        plant_list(rdram, cached, c.commands, c.placed);
        send(c.address, 8 * c.commands);
        send_frame();

        std::vector<std::string> expected;
        if (c.deferred) {
            // Drawn first in the next task, from a copy whose full sync is a
            // pipe sync, followed by three end commands.
            expected = drawn(frame_list);
            std::string copy = "buffer";
            for (uint32_t i = 0; i < c.commands; i++) {
                // Read back from the game's memory after drawing, where the full sync must still
                // stand: the replacement belongs to the copy. For the smallest list the copy
                // starts "e7000000:00000000 b8000000:00000000".
                const uint32_t w0 = rdram.r32(cached + 8 * i);
                copy += " " + hex(w0 == 0xE9000000 ? 0xE7000000 : w0) + ":" + hex(rdram.r32(cached + 8 * i + 4));
            }
            for (int k = 0; k < 3; k++) copy += " b8000000:00000000";
            // Places the copy behind "reset" and "ucode" and ahead of the frame's own list, so the
            // merged commands run under the microcode of the task that carries them.
            expected.insert(expected.begin() + 2, copy);
        } else {
            // A list that is not held back is a task of its own: its three calls come at once,
            // then the frame's three.
            expected = drawn(c.address);
            const std::vector<std::string> frame = drawn(frame_list);
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(port->calls, expected);
    }
}

TEST_F(RendererGlueTest, HeldBackListsAreDrawnOldestFirstAndOnlyOnce) {
    // The tag marks the list's fill commands, so the recorded copies can be told apart. The second
    // address of the table is sent first, to show that order of arrival counts and not order of
    // address.
    plant_list(rdram, 0x80155E08, 3, {{1, 0xE9000000}, {2, 0xB8000000}}, 0xA);
    send(0x80155E08, 24);
    plant_list(rdram, 0x801555A8, 3, {{1, 0xE9000000}, {2, 0xB8000000}}, 0xB);
    send(0x801555A8, 24);
    // The game reuses the memory of both before the next task: the copies
    // were made when their tasks came.
    plant_list(rdram, 0x80155E08, 3, {}, 0xC);
    plant_list(rdram, 0x801555A8, 3, {}, 0xC);
    send_frame();
    send_frame();
    // Five calls for the first frame (reset, ucode, two buffers, its own list) and three for the
    // second, which has nothing left to merge.
    ASSERT_EQ(port->calls.size(), 8u);
    // 24 characters cover "buffer " and the first command, whose tag names the list.
    EXPECT_EQ(port->calls[2].substr(0, 24), "buffer f600a000:00010001");
    EXPECT_EQ(port->calls[3].substr(0, 24), "buffer f600b000:00010001");
    EXPECT_EQ(std::vector<std::string>(port->calls.begin() + 5, port->calls.end()), drawn(frame_list));
}

TEST_F(RendererGlueTest, AWorkloadCompletedByTheMergedListsEndsTheProcess) {
    plant_list(rdram, 0x801555A8, 3, {{1, 0xE9000000}, {2, 0xB8000000}});
    send(0x801555A8, 24);
    port->workload_ends_in_buffer = true;
    // EXPECT_EXIT runs the frame in a child process, so the exit does not end the test program.
    // The flag is set beforehand because the child starts from the state at this point.
    EXPECT_EXIT(send_frame(), testing::ExitedWithCode(1), "\nUnexpected framebuffer-prepare workload boundary\n$");
}

TEST_F(RendererGlueTest, OnlyTheTasksOwnListCompletesAWorkload) {
    plant_list(rdram, 0x801555A8, 3, {{1, 0xE9000000}, {2, 0xB8000000}});
    send(0x801555A8, 24);
    send_frame();
    send_frame();
    // Three tasks were sent, each with a full sync in the game's memory, but the held-back one
    // must not count. The calls are four for the frame with the merged copy and three for the
    // next.
    EXPECT_EQ(port->workload, 2u);
    EXPECT_EQ(port->calls.size(), 7u);
}

TEST_F(RendererGlueTest, OnlyTheFirstThreeDrawnTasksArePrinted) {
    drimzel::log::Capture log;
    plant_list(rdram, 0x801555A8, 3, {{1, 0xE9000000}, {2, 0xB8000000}});
    send(0x801555A8, 24); // held back: not a drawn task
    // Only the first of these addresses holds a planted list; the others serve to give each
    // printed line its own number. Tasks 4 and 5 are drawn without a line.
    for (uint32_t k = 0; k < 5; k++) send(frame_list + 0x100 * k, 64);
    EXPECT_EQ(log.text(), "Graphics task 1: ucode=80101230 dl=80200000\n"
                          "Graphics task 2: ucode=80101230 dl=80200100\n"
                          "Graphics task 3: ucode=80101230 dl=80200200\n");
}

TEST_F(RendererGlueTest, EveryHundredAndTwentiethTaskSamplesTheRendererWhenAsked) {
    // Set after SetUp has built the renderer, so the switches have to take effect on a renderer
    // that already exists.
    setenv("DZL_RENDER_DIAGNOSTICS", "1", 1);
    setenv("DZL_MOD_DIAGNOSTICS", "1", 1);
    plant_list(rdram, 0x801555A8, 3, {{1, 0xE9000000}, {2, 0xB8000000}});
    {
        drimzel::log::Capture log;
        // The first three tasks print their own lines here, so the log is searched for the sample
        // lines rather than compared with an empty text.
        for (int k = 0; k < 119; k++) send_frame();
        EXPECT_FALSE(log.contains("Veltra sample")) << log.text();
        EXPECT_FALSE(log.contains("HD textures")) << log.text();
    }
    {
        drimzel::log::Capture log;
        // The same list held back twice counts as two merged clears. Neither is a drawn task, so
        // the frame after them is the 120th and the sample already includes both.
        send(0x801555A8, 24);
        send(0x801555A8, 24);
        send_frame();
        EXPECT_EQ(log.text(), "HD textures active in cache: 7\n"
                              "Veltra sample: game=30 target=60 display=144 interpolated=2 presented=1 "
                              "merged-clears=2\n");
    }
    unsetenv("DZL_RENDER_DIAGNOSTICS");
    unsetenv("DZL_MOD_DIAGNOSTICS");
    drimzel::log::Capture log;
    // Tasks 121 to 240 pass the next multiple of 120 with the variables gone, and the three task
    // lines were used up long before, so nothing at all may be printed.
    for (int k = 0; k < 120; k++) send_frame();
    EXPECT_EQ(log.text(), "");
}

TEST_F(RendererGlueTest, TheRestOfTheContextForwardsOrDoesNothing) {
    EXPECT_TRUE(renderer->valid());
    EXPECT_EQ(renderer->get_setup_result(), kelvarn::renderer::SetupResult::Success);
    EXPECT_EQ(renderer->get_chosen_api(), kelvarn::renderer::GraphicsApi::Auto);
    kelvarn::renderer::GraphicsConfig changed;
    changed.manual_refresh_rate = 120;
    // Even a changed refresh rate is answered with false, and the check of the calls below shows
    // that it does not reach the port.
    EXPECT_FALSE(renderer->update_config({}, changed));
    renderer->enable_instant_present();
    renderer->send_dummy_workload(0x80700000);
    EXPECT_EQ(port->calls, std::vector<std::string>{});
    renderer->update_screen();
    EXPECT_EQ(renderer->get_display_framerate(), 75u);
    EXPECT_EQ(renderer->get_resolution_scale(), 1.0f);
    renderer->shutdown();
    EXPECT_EQ(port->calls, (std::vector<std::string>{"screen", "end"}));

    // Without a port the renderer can still be built and asked for its result, which then reports
    // the missing device.
    const Renderer failed(rdram.get(), nullptr);
    EXPECT_EQ(failed.get_setup_result(), kelvarn::renderer::SetupResult::GraphicsDeviceNotFound);
}

TEST(RendererConfiguration, DisplaySettingsBecomeTheRenderersConfiguration) {
    using Config = Veltra::UserConfiguration;
    struct Case {
        const char* what;
        GameSettings settings;
        Config::AspectRatio aspect;
        Config::RefreshRate rate;
        int32_t rate_target;
        Config::Antialiasing antialiasing;
        Config::Resolution resolution;
        double multiplier;
    };
    // Takes a pointer to one member of the settings. All four are zeroed first, so each case
    // differs from the zero row in a single field and does not depend on the defaults of
    // GameSettings.
    auto with = [](auto field, int32_t value) {
        GameSettings s;
        s.aspect = 0;
        s.fps = 0;
        s.msaa = 0;
        s.resolution = 0;
        s.*field = value;
        return s;
    };
    using A = Config::AspectRatio;
    using R = Config::RefreshRate;
    using M = Config::Antialiasing;
    using S = Config::Resolution;
    // Rows worth noting: aspect 5 falls to the same choice as 2, the rate target stays 60 unless
    // fps is 2, and a resolution of 1 or more becomes a manual multiplier of that number, while 0
    // gives the window's integer scale with 2.0.
    const Case cases[] = {
        {"aspect 0", with(&GameSettings::aspect, 0), A::Original, R::Original, 60, M::None, S::WindowIntegerScale, 2.0},
        {"aspect 1", with(&GameSettings::aspect, 1), A::Manual, R::Original, 60, M::None, S::WindowIntegerScale, 2.0},
        {"aspect 2", with(&GameSettings::aspect, 2), A::Expand, R::Original, 60, M::None, S::WindowIntegerScale, 2.0},
        {"aspect 5", with(&GameSettings::aspect, 5), A::Expand, R::Original, 60, M::None, S::WindowIntegerScale, 2.0},
        {"fps 1", with(&GameSettings::fps, 1), A::Original, R::Manual, 60, M::None, S::WindowIntegerScale, 2.0},
        {"fps 2", with(&GameSettings::fps, 2), A::Original, R::Manual, 120, M::None, S::WindowIntegerScale, 2.0},
        {"fps 3", with(&GameSettings::fps, 3), A::Original, R::Display, 60, M::None, S::WindowIntegerScale, 2.0},
        {"msaa 1", with(&GameSettings::msaa, 1), A::Original, R::Original, 60, M::MSAA2X, S::WindowIntegerScale, 2.0},
        {"msaa 2", with(&GameSettings::msaa, 2), A::Original, R::Original, 60, M::MSAA4X, S::WindowIntegerScale, 2.0},
        {"msaa 3", with(&GameSettings::msaa, 3), A::Original, R::Original, 60, M::MSAA8X, S::WindowIntegerScale, 2.0},
        {"resolution 1", with(&GameSettings::resolution, 1), A::Original, R::Original, 60, M::None, S::Manual, 1.0},
        {"resolution 3", with(&GameSettings::resolution, 3), A::Original, R::Original, 60, M::None, S::Manual, 3.0},
        {"resolution 4", with(&GameSettings::resolution, 4), A::Original, R::Original, 60, M::None, S::Manual, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from values the mapping must replace.
        Config user;
        user.aspectRatio = A::Manual;
        user.aspectTarget = 1.0;
        user.refreshRate = R::Display;
        user.refreshRateTarget = 999;
        user.antialiasing = M::MSAA8X;
        user.resolution = S::Original;
        user.resolutionMultiplier = 7.0;
        user.displayBuffering = 0;
        Veltra::EnhancementConfiguration enhancement;
        enhancement.presentationMode = Veltra::EnhancementConfiguration::Console;

        drimzel::configure_renderer(c.settings, user, enhancement);
        EXPECT_EQ(user.aspectRatio, c.aspect);
        // 16 / 9 as a double, expected whatever the aspect setting is, also when the original
        // aspect is chosen.
        EXPECT_EQ(user.aspectTarget, 1.7777777777777777);
        EXPECT_EQ(user.refreshRate, c.rate);
        EXPECT_EQ(user.refreshRateTarget, c.rate_target);
        EXPECT_EQ(user.antialiasing, c.antialiasing);
        EXPECT_EQ(user.resolution, c.resolution);
        EXPECT_EQ(user.resolutionMultiplier, c.multiplier);
        EXPECT_EQ(user.displayBuffering, 1);
        EXPECT_EQ(enhancement.presentationMode, 2);
    }
}

class SetupStepsTest : public RendererGlueTest {
protected:
    testkit::TempDir dir{"renderer-glue"};
    // Initialised from `dir`, so it must stay declared after it. Only the path is made here; a
    // test that puts nothing into the folder runs with no mods folder at all.
    fs::path mods = dir.path / "mods";

    // The content is no real archive, which is enough here because the recording port never opens
    // a pack.
    void put(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "pack";
    }
};

TEST_F(SetupStepsTest, TexturePacksInTheModsFolderAreSelectedAndLoaded) {
    struct Case {
        const char* what;
        bool course, character;            // the settings
        bool course_file, character_file;  // what the mods folder holds
        bool loads;                        // what the texture cache answers
        std::vector<const char*> selected; // in load order
        const char* result;                // null: nothing loaded
    };
    const Case cases[] = {
        {"both", true, true, true, true, true, {"dzl_courses_hd.vxp", "dzl_characters_hd.vxp"}, "loaded (2 packs)"},
        {"the character pack only installed",
         true,
         true,
         false,
         true,
         true,
         {"dzl_characters_hd.vxp"},
         "loaded (1 packs)"},
        {"the course pack only wanted", true, false, true, true, true, {"dzl_courses_hd.vxp"}, "loaded (1 packs)"},
        {"none wanted", false, false, true, true, true, {}, nullptr},
        {"none installed", true, true, false, false, true, {}, nullptr},
        {"a pack that fails to load", true, false, true, false, false, {"dzl_courses_hd.vxp"}, "FAILED (1 packs)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // The folder is shared by all cases, so files of the case before must go, or an
        // uninstalled pack would still be found.
        fs::remove_all(mods);
        fs::create_directories(mods);
        if (c.course_file) put(mods / "dzl_courses_hd.vxp");
        if (c.character_file) put(mods / "dzl_characters_hd.vxp");
        // Set after fresh(), which replaces the port and with it this answer.
        port->packs_load = c.loads;
        GameSettings settings;
        settings.course_texture_pack = c.course;
        settings.character_texture_pack = c.character;

        drimzel::log::Capture log;
        drimzel::finish_setup(*port, settings, mods);

        std::string expected_log;
        std::string expected_packs = "packs";
        // Builds the log and the call side by side: with both packs selected, two "selected" lines
        // and a single call naming both paths, courses first.
        for (const char* file : c.selected) {
            expected_log += std::string("HD texture pack selected: ") + file + "\n";
            expected_packs += " " + (mods / file).string() + "[]";
        }
        // With nothing selected the port must not be called, not even with an empty list. A failed
        // load still makes the call and prints its selected pack before the FAILED line.
        if (c.result != nullptr) {
            expected_log += std::string("HD texture packs: ") + c.result + "\n";
            EXPECT_EQ(port->calls, std::vector<std::string>{expected_packs});
        } else {
            EXPECT_EQ(port->calls, std::vector<std::string>{});
        }
        EXPECT_EQ(log.text(), expected_log);
    }
}

TEST_F(SetupStepsTest, APackFileMustBeARegularFile) {
    // A folder bearing the pack's name is passed over, while a symbolic link is judged by the file
    // it leads to, so one pack of the two is loaded.
    fs::create_directories(mods / "dzl_courses_hd.vxp");
    put(dir.path / "elsewhere.vxp");
    fs::create_symlink(dir.path / "elsewhere.vxp", mods / "dzl_characters_hd.vxp");
    drimzel::log::Capture log;
    drimzel::finish_setup(*port, GameSettings{}, mods);
    EXPECT_EQ(log.text(), "HD texture pack selected: dzl_characters_hd.vxp\n"
                          "HD texture packs: loaded (1 packs)\n");
}

TEST_F(SetupStepsTest, TheTextureDumpFolderIsMadeWithItsParents) {
    const fs::path folder = dir.path / "dumps" / "a" / "b";
    setenv("DZL_TEXTURE_DUMP", folder.c_str(), 1);
    drimzel::log::Capture log;
    // The mods folder does not exist in this test, so no pack is looked up with success and the
    // dump folder is the port's sole call.
    drimzel::finish_setup(*port, GameSettings{}, mods);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(port->calls, std::vector<std::string>{"dump " + folder.string()});
    EXPECT_EQ(log.text(), "");
}

TEST_F(SetupStepsTest, ADumpFolderThatCannotBeMadeLeavesDumpingOff) {
    put(dir.path / "file");
    // The parent is a regular file, so creating the folder fails whatever rights the test runs
    // with.
    const fs::path folder = dir.path / "file" / "dumps";
    setenv("DZL_TEXTURE_DUMP", folder.c_str(), 1);
    drimzel::log::Capture log;
    drimzel::finish_setup(*port, GameSettings{}, mods);
    EXPECT_EQ(port->calls, std::vector<std::string>{});
    // One error line that names the folder, and no call to the port: the failure is reported, and
    // set-up returns normally.
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_EQ(log.lines()[0].level, drimzel::log::Level::Error);
    EXPECT_NE(log.text().find(folder.string()), std::string::npos) << log.text();
}

TEST_F(SetupStepsTest, TheWslLibraryProbeIsReportedWhenAsked) {
    setenv("DZL_RENDER_DIAGNOSTICS", "1", 1);
    drimzel::log::Capture log;
    drimzel::finish_setup(*port, GameSettings{}, mods);
    // No WSL here: the library is not loaded, and the loader says why.
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    // rfind with position 0 can match only at the start, so this checks the prefix; the loader's
    // own words after the bracket vary and are searched just for the library's name.
    EXPECT_EQ(log.text().rfind("WSL D3D12 core retained: no (", 0), 0u) << log.text();
    EXPECT_NE(log.text().find("libd3d12core.so"), std::string::npos) << log.text();
}

} // namespace
