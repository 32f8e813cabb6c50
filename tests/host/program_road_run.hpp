// The machinery of the program's roads on the test cartridge (the program
// road test and the screens' roads): the run's folder and environment, the
// window's photographs at each stage's frame, and each stage's picture
// compared whole with the CPU reference's drawing and with the window.
// A program that includes it defines DRIMZEL_TEST_CARTRIDGE and
// DRIMZEL_STARTUP_PROBE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../veltra/png_picture.hpp"
#include "frame_reference.hpp"
#include "game/engine/callback_tasks.hpp"
#include "program_process.hpp"
#include "program_road.hpp"
#include "testkit/frame_driver.hpp"
#include "window_photo.hpp"

namespace program_road_run {

namespace fs = std::filesystem;
using namespace program_process;
using frame_reference::Snapshot;
using program_road::Stage;

// The test cartridge the build wrote (tests/cartridge) and its digest, as
// the writer put it beside the file.
inline const fs::path test_cartridge = DRIMZEL_TEST_CARTRIDGE;
inline std::string test_cartridge_digest() {
    std::string text = read_text(test_cartridge.string() + ".xxh3");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The renderer's words for a microcode it does not know: it then walks no
// display list and sets no colour image.
inline constexpr const char* unknown_microcode = "Unable to find a matching GBI in the current database.";

// The kit's names of the flows' states, by address.
inline std::map<uint32_t, std::string> flow_names() {
    std::map<uint32_t, std::string> names;
    for (const testkit::FlowFunction& f : testkit::flow_functions()) names[f.address] = f.name;
    return names;
}

// The first node of a captured frame's callback task pool running `state`,
// or 0.
inline uint32_t callback_task_in(const Snapshot& memory, uint32_t state) {
    namespace ct = drimzel::callback_tasks;
    for (uint32_t k = 0; k < ct::pool_count; k++) {
        const uint32_t node = ct::node_address(k);
        if (memory.r32(ct::task::function.address(node)) == state) return node;
    }
    return 0;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The counts a captured frame's text gives ("frames_drawn N", "presents N",
// "presents_passed_over N", "presents_not_shown N", "frames_without_present
// N").
struct FrameCounts {
    uint64_t frames_drawn = 0;
    uint64_t presents = 0;
    uint64_t passed_over = 0;     // presents left for a newer one
    uint64_t not_shown = 0;       // presents the swap chain had no image for
    uint64_t without_present = 0; // frames whose framebuffer no VI showed
};
inline FrameCounts frame_counts(const fs::path& text) {
    FrameCounts counts;
    std::istringstream lines(read_text(text));
    for (std::string key; lines >> key;) {
        if (key == "frames_drawn") lines >> counts.frames_drawn;
        else if (key == "presents") lines >> counts.presents;
        else if (key == "presents_passed_over") lines >> counts.passed_over;
        else if (key == "presents_not_shown") lines >> counts.not_shown;
        else if (key == "frames_without_present") lines >> counts.without_present;
    }
    return counts;
}

// The best photograph of the window taken just after a stage's frame was
// captured, and how it agrees with that frame.
struct StagePhoto {
    bool taken = false;
    uint32_t photos = 0;
    window_photo::Agreement best;
    window_photo::Photo photo;
};

// The program's window photographed as captured frames come. A frame is
// saved as the renderer walks its task; its picture reaches the window once
// the GPU has drawn it and the present thread has shown it, a frame or two
// later, and the game goes on meanwhile: so a burst of photographs is taken
// over the next 600 ms, and the one that agrees best with the captured frame
// stands for it. On a loaded machine a moving picture (the four-viewport
// demo runs two and more game frames a frame drawn) may stand in the window
// for one refresh only, so the burst's first photographs are taken as fast
// as the server gives them, as soon as the frame's description is written,
// and compared only once its picture has been read.
class Photographer {
public:
    Photographer(const std::string& display, pid_t pid, const std::atomic<bool>& ended)
        : window(display), pid_(pid), ended_(ended) {}

    // Photographs the window for the frame captured at `base` (no photograph
    // when the frame has no colour image), the photograph agreeing with
    // that frame or with one of the `later` frames saved after it (at
    // `later_bases`); false once the run has ended.
    bool shoot(const fs::path& base, bool extended, StagePhoto& stage, const std::vector<fs::path>& later_bases = {}) {
        if (!window.connected() || !wait_for([&] { return fs::exists(base.string() + ".txt"); })) return false;
        if (!frame_reference::read_task(base.string() + ".txt").has_image) return true;
        if (!wait_for([&] { return window.find(pid_); })) return false;
        // A photograph the same as the one before it is not kept twice.
        std::vector<window_photo::Photo> early;
        const auto burst_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        uint32_t burst = 0;
        while (early.size() < early_photos && std::chrono::steady_clock::now() < burst_end && !ended_.load()) {
            window_photo::Photo photo = window.photograph();
            burst++;
            if (early.empty() || photo.rgba != early.back().rgba) early.push_back(std::move(photo));
        }
        stage.photos += burst - uint32_t(early.size()); // counted, as the ones kept are when compared
        // Each picture's ranges are made once, and a photograph the same as
        // the one before it (a picture standing in the window) is counted
        // without a comparison: comparing must not hold the photographer
        // past the next stage's capture.
        std::vector<window_photo::FrameRanges> pictures;
        for (std::size_t k = 0; k <= later_bases.size(); k++) {
            const std::string at = (k == 0 ? base : later_bases[k - 1]).string();
            if (k > 0 && (!wait_for([&] { return fs::exists(at + ".txt"); }) ||
                          !frame_reference::read_task(at + ".txt").has_image))
                continue;
            std::vector<uint8_t> rgba;
            uint32_t width = 0, height = 0;
            if (!wait_for([&] { return frame_reference::read_png(at + ".png", rgba, width, height); })) return false;
            pictures.push_back(window_photo::frame_ranges(rgba, width, height));
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
        std::vector<uint8_t> last;
        const auto consider = [&](window_photo::Photo&& photo) {
            stage.photos++;
            if (!photo.rgba.empty() && photo.rgba == last) return;
            window_photo::Agreement a;
            for (const window_photo::FrameRanges& p : pictures) {
                const window_photo::Agreement with = window_photo::agree(photo, p, extended);
                if (&p == &pictures.front() || with.share > a.share) a = with;
            }
            last = photo.rgba;
            if (!stage.taken || a.share > stage.best.share) {
                stage.taken = true;
                stage.best = a;
                stage.photo = std::move(photo);
            }
        };
        for (window_photo::Photo& photo : early) consider(std::move(photo));
        early.clear();
        while (std::chrono::steady_clock::now() < until && !ended_.load()) {
            consider(window.photograph());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    window_photo::Window window;

private:
    bool wait_for(const std::function<bool()>& done) {
        while (!done()) {
            if (ended_.load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // The burst taken before the frame's picture is read: at most 400 ms of
    // photographs at the server's pace, keeping at most this many different
    // ones, 2.7 MB each; the 600 ms of photographs compared as they come
    // follow it.
    static constexpr std::size_t early_photos = 64;

    pid_t pid_;
    const std::atomic<bool>& ended_;
};

// The frames saved after the one captured at `capture` that its window's
// photograph may show instead, `count` in all with it.
inline std::vector<fs::path> later_captures(const fs::path& frames, uint32_t capture, uint32_t count) {
    std::vector<fs::path> later;
    for (uint32_t k = 1; k < count; k++) later.push_back(frames / ("frame-" + std::to_string(capture + k)));
    return later;
}

// Photographs the window at each stage of a road.
inline program_process::Beside photographer(const fs::path& frames, const std::string& display,
                                            std::span<const Stage> stages, std::vector<StagePhoto>& photos) {
    photos.resize(stages.size());
    return [frames, display, stages, &photos](pid_t pid, const std::atomic<bool>& ended) {
        Photographer camera(display, pid, ended);
        for (std::size_t i = 0; i < stages.size(); i++) {
            if (!camera.shoot(frames / ("frame-" + std::to_string(stages[i].capture)), false, photos[i],
                              later_captures(frames, stages[i].capture, program_road::window_frames_of(stages, i))))
                return;
        }
    };
}

// The lines a run on the test cartridge writes to standard error by
// design: the save folder, the mod heap's place, SDL's notice of its disk
// driver, the output device's rate, the graphics device's name, vendor and
// driver, the first graphics tasks, the renderer's finding of the
// microcode by its name (the cartridge's made-up text has no known hash)
// and the frames drawn. Anything else (a warning, a display list that did
// not end) is a line too many.
inline constexpr const char* known_lines[] = {
    "Save directory: ",
    "Initializing recomp heap at offset ",
    "CRITICAL: You are using the SDL disk i/o audio driver!",
    "CRITICAL:  Writing to file [",
    "Audio output: ",
    "Device Name: ",
    "Device Vendor: 0x",
    "Driver Version: 0x",
    "Graphics task ",
    "Microcode identified by its name: F3DEX 1.23 (F3DEX_1_23, GBI type 6); its database rows: text {0x",
    "Frames drawn: ",
};

// `also_known` names the starts of more lines a run writes by design (the
// mods' loading, when it switches them on).
inline std::string unknown_lines(const std::string& err, std::initializer_list<const char*> also_known = {}) {
    std::string lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        const auto known = [&](const char* start) { return line.starts_with(start); };
        if (std::none_of(std::begin(known_lines), std::end(known_lines), known) &&
            std::none_of(also_known.begin(), also_known.end(), known))
            lines += line + "\n";
    }
    return lines;
}

// The run's folder, in the build folder so that the pictures stay for a
// look, one per test process so that runs side by side keep apart; the
// folders of processes that have ended go.
inline fs::path run_folder() {
    const std::string prefix = "program_road-";
    for (const fs::directory_entry& e : fs::directory_iterator(fs::current_path())) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const pid_t pid = (pid_t)std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Another run may be removing it at the same time.
        std::error_code ignored;
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ignored);
    }
    // Each test of the process has its own folder inside it.
    return fs::current_path() / (prefix + std::to_string(getpid())) /
           testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
}

class RoadRun : public testing::Test {
protected:
    const fs::path out = run_folder();
    // A screen of the road's own, the size of the test display, so that the
    // photographs show the program's window alone.
    std::unique_ptr<window_photo::OwnDisplay> display;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;

    // The settings of the roads: the native resolution and aspect, no
    // anti-aliasing, no frame interpolation, in a window.
    static constexpr const char* native_settings =
        R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false})";

    // A run with these settings through the stages, capturing their frames
    // and `more`, quitting at `quit`, on a screen of its own of that size.
    void set_up(const std::string& settings, std::span<const Stage> stages, const std::vector<uint32_t>& more,
                uint32_t quit, int screen_width, int screen_height) {
        fs::remove_all(out);
        fs::create_directories(out / "work");
        write_text(out / "settings" / "settings.json", settings);
        std::vector<std::string> unknown;
        const std::string script = program_road::script_of(stages.data(), stages.data() + stages.size(), unknown);
        EXPECT_EQ(joined(unknown), "") << "no flow states of these names";
        std::vector<uint32_t> captures;
        for (std::size_t i = 0; i < stages.size(); i++)
            for (uint32_t k = 0; k < program_road::window_frames_of(stages, i); k++)
                captures.push_back(stages[i].capture + k);
        captures.insert(captures.end(), more.begin(), more.end());
        std::sort(captures.begin(), captures.end()); // the program takes them rising
        captures.erase(std::unique(captures.begin(), captures.end()), captures.end());
        std::string frames;
        for (uint32_t f : captures) frames += (frames.empty() ? "" : ",") + std::to_string(f);
        write_text(out / "script.txt", script + std::to_string(quit) + " quit\n");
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
        display = std::make_unique<window_photo::OwnDisplay>(screen_width, screen_height);
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
        set_up_window_run(out, out / "validation.log", out / "home", display->name(), env);
        args = {DRIMZEL_STARTUP_PROBE, test_cartridge.string()};
    }

    // A road's run ended as every road ends: status 0, nothing on standard
    // error but the known lines, nothing in the error or validation log, and
    // at least the frames up to its quit drawn.
    void expect_ended_cleanly(const Result& r, uint32_t quit, std::initializer_list<const char*> also_known = {}) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(unknown_lines(r.err, also_known), "");
        EXPECT_EQ(read_text(out / "errors.log"), "");
        EXPECT_EQ(read_text(out / "validation.log"), "");
        const std::string drawn_line = "Frames drawn: ";
        const std::size_t at = r.err.find(drawn_line);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_GE(std::stoul(r.err.substr(at + drawn_line.size())), quit);
    }

    // The picture of a captured frame against the reference's drawing: each
    // pixel one of the colours the reference allows there, exactly or within
    // one 5-bit step (frame_reference::Expected: triangle interiors, combiner
    // products and pixels within 1/16 pixel of an edge have that much room,
    // for the renderer interpolates and rounds in single precision and snaps
    // positions to its subpixel grid; docs/testing.md).
    // A stage in `known_stops` (name, the start of the reference's stop)
    // draws what the reference does not yet: its stop is held to that text
    // and the picture is not compared. A stage's picture that is black fails
    // unless `may_be_dark` (a screen the cartridge gives nothing to show).
    void expect_picture(const Stage& stage, const std::string& err,
                        const std::map<std::string, std::string>& known_stops = {}, bool may_be_dark = false) {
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
        // The cartridge's lists set every state they draw under and use
        // only what the reference draws, so each stage is compared whole:
        // a stop is a list that lost a state or a drawing the reference
        // does not know.
        const frame_reference::Drawing expected = frame_reference::draw(memory, task);
        // A known stop the reference has come to draw is compared as any.
        if (const auto known = known_stops.find(stage.name); known != known_stops.end() && !expected.beyond.empty()) {
            EXPECT_EQ(expected.beyond.rfind(known->second, 0), 0u) << expected.beyond;
            std::printf("%s: not compared, the reference stops at %s\n", stage.name, expected.beyond.c_str());
            return;
        }
        ASSERT_EQ(expected.beyond, "") << stage.name << ": the reference rasteriser stops";
        // A stage draws its screen: a black picture is a screen lost.
        if (!may_be_dark) {
            std::size_t lit = 0;
            for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) lit += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
            EXPECT_GE(lit, std::size_t(w) * h / 100) << stage.name << ": the picture is black";
        }
        const frame_reference::Differences d = frame_reference::compare_opaque(expected.picture, rgba);
        EXPECT_EQ(d.count, 0u) << stage.name << ": " << d.count << " pixels beyond the tolerance\n" << d.text;
        std::printf("%s: compared with the reference's drawing, %u pixels beyond the tolerance\n", stage.name, d.count);
    }

    // Each stage's captured frame shows its flow states, the reference's
    // picture (a stage in `dark` may be black, a stage in `known_stops`
    // stops the reference where it names) and the window's photograph.
    void expect_stages(std::span<const Stage> stages, const std::vector<StagePhoto>& photos, const std::string& err,
                       const std::vector<std::string>& dark = {},
                       const std::map<std::string, std::string>& known_stops = {}) {
        for (std::size_t i = 0; i < stages.size(); i++) {
            const Stage& stage = stages[i];
            SCOPED_TRACE(stage.name);
            const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
            const Snapshot memory(base.string() + ".rdram");
            ASSERT_TRUE(memory.valid()) << "frame " << stage.capture << " was not captured";
            EXPECT_EQ(joined(memory.flow_states(flow_names())), joined(stage.states));
            expect_picture(stage, err, known_stops, std::find(dark.begin(), dark.end(), stage.name) != dark.end());
            expect_window(stage, photos[i]);
        }
    }

    // The window's photograph (saved beside the captured frame as
    // window-N.png) against the captured frame, scaled to the window as the
    // VI renderer scales it at the native settings: fitted to the window's
    // height, centred, with black bars beside it. The renderer filters as it
    // scales (a pixel's centre may take a share of its neighbours), and the
    // present and the photograph come a frame or two after the capture while
    // the game goes on (moving sprites, a fade), so 98% of the frame's
    // pixels must show within 12 of the range their neighbourhood spans.
    void expect_window(const Stage& stage, const StagePhoto& photo) {
        const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
        if (!frame_reference::read_task(base.string() + ".txt").has_image) return;
        ASSERT_TRUE(photo.taken) << "the window was not photographed";
        veltra_test::writePicture((out / "frames" / ("window-" + std::to_string(stage.capture))).string(),
                                  photo.photo.rgba, photo.photo.width, photo.photo.height);
        std::printf("%s: the window (%u x %u, the picture at %u,%u %u x %u) shows %.2f%% of the captured frame, "
                    "best of %u photographs\n",
                    stage.name, photo.photo.width, photo.photo.height, photo.best.left, photo.best.top,
                    photo.best.width, photo.best.height, 100.0 * photo.best.share, photo.photos);
        EXPECT_EQ(photo.photo.width, 960u) << "the window opens at the 4:3 size";
        EXPECT_EQ(photo.photo.height, 720u);
        EXPECT_GE(photo.best.share, 0.98);
        EXPECT_TRUE(photo.best.letterboxed_black);
    }
};

} // namespace program_road_run
