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
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "../veltra/png_picture.hpp"
#include "frame_reference.hpp"
#include "game/engine/controller.hpp"
#include "program_process.hpp"
#include "program_road.hpp"
#include "testkit/bytes.hpp"
#include "testkit/cartridge_audio.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/pak_image.hpp"
#include "window_photo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace program_process;
using frame_reference::Snapshot;
using program_road::quit_frame;
using program_road::road;
using program_road::Stage;
namespace img = testkit::pak_image;
namespace pak = drimzel::controller_pak;
using rec = pak::save_record;

// The test cartridge the build wrote (tests/cartridge) and its digest, as
// the writer put it beside the file.
const fs::path test_cartridge = DRIMZEL_TEST_CARTRIDGE;
std::string test_cartridge_digest() {
    std::string text = read_text(test_cartridge.string() + ".xxh3");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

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

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The counts a captured frame's text gives ("frames_drawn N", "presents N",
// "presents_passed_over N").
struct FrameCounts {
    uint64_t frames_drawn = 0;
    uint64_t presents = 0;
    uint64_t passed_over = 0; // presents left for a newer one
};
FrameCounts frame_counts(const fs::path& text) {
    FrameCounts counts;
    std::istringstream lines(read_text(text));
    for (std::string key; lines >> key;) {
        if (key == "frames_drawn") lines >> counts.frames_drawn;
        else if (key == "presents") lines >> counts.presents;
        else if (key == "presents_passed_over") lines >> counts.passed_over;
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
// stands for it.
class Photographer {
public:
    Photographer(const std::string& display, pid_t pid, const std::atomic<bool>& ended)
        : window(display), pid_(pid), ended_(ended) {}

    // Photographs the window for the frame captured at `base` (no photograph
    // when the frame has no colour image); false once the run has ended.
    bool shoot(const fs::path& base, bool extended, StagePhoto& stage) {
        if (!window.connected() || !wait_for([&] { return fs::exists(base.string() + ".txt"); })) return false;
        if (!frame_reference::read_task(base.string() + ".txt").has_image) return true;
        std::vector<uint8_t> frame;
        uint32_t fw = 0, fh = 0;
        if (!wait_for([&] { return frame_reference::read_png(base.string() + ".png", frame, fw, fh); })) return false;
        if (!wait_for([&] { return window.find(pid_); })) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
        while (std::chrono::steady_clock::now() < until && !ended_.load()) {
            window_photo::Photo photo = window.photograph();
            const window_photo::Agreement a = window_photo::agree(photo, frame, fw, fh, extended);
            stage.photos++;
            if (!stage.taken || a.share > stage.best.share) {
                stage.taken = true;
                stage.best = a;
                stage.photo = std::move(photo);
            }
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

    pid_t pid_;
    const std::atomic<bool>& ended_;
};

// Photographs the window at each stage of the road.
program_process::Beside photographer(const fs::path& frames, const std::string& display,
                                     std::vector<StagePhoto>& photos) {
    return [frames, display, &photos](pid_t pid, const std::atomic<bool>& ended) {
        Photographer camera(display, pid, ended);
        for (std::size_t i = 0; i < std::size(road); i++)
            if (!camera.shoot(frames / ("frame-" + std::to_string(road[i].capture)), false, photos[i])) return;
    };
}

// The power of the stretch of `x` from `from` at `hz` (Goertzel), under
// the window `hann`, so that the notes' abrupt starts leak little into the
// bands around them.
double power_at(const std::vector<double>& x, std::size_t from, const std::vector<double>& hann, double rate,
                double hz) {
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < hann.size(); i++) {
        const double s0 = hann[i] * x[from + i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest power within 10 cents of `hz`: the mixer's pitch lands a
// few cents from the note's nominal frequency.
double band_power(const std::vector<double>& x, std::size_t from, const std::vector<double>& hann, double rate,
                  double hz) {
    double best = 0;
    for (int cents = -10; cents <= 10; cents += 5)
        best = std::max(best, power_at(x, from, hann, rate, hz * std::exp2(cents / 1200.0)));
    return best;
}

// How far the note `hz` stands above the mean of the bands a quarter tone
// either side of it, in the best of the half-second stretches of `x` (a
// quarter of a stretch apart) that sound. A stretch is about as long as one
// of the tune's notes; the device's gaps and its queue's clearing when it
// runs ahead (more of both on a loaded machine) spread power around the
// stretches they fall in, so the best one tells.
double note_prominence(const std::vector<double>& x, double rate, double hz) {
    const std::size_t n = std::size_t(rate / 2);
    std::vector<double> hann(n);
    for (std::size_t i = 0; i < n; i++) hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1));
    const double quarter_tone = std::exp2(1.0 / 24);
    constexpr double sounding_rms = 500;
    double best = 0;
    for (std::size_t from = 0; from + n <= x.size(); from += n / 4) {
        double energy = 0;
        for (std::size_t i = 0; i < n; i++) energy += x[from + i] * x[from + i];
        if (std::sqrt(energy / double(n)) < sounding_rms) continue;
        const double around =
            (band_power(x, from, hann, rate, hz / quarter_tone) + band_power(x, from, hann, rate, hz * quarter_tone)) /
            2;
        best = std::max(best, band_power(x, from, hann, rate, hz) / around);
    }
    return best;
}

// The lines a run on the test cartridge writes to standard error by
// design: the save folder, the mod heap's place, SDL's notice of its disk
// driver, the output device's rate, the graphics device's name, vendor and
// driver, the first graphics tasks, the renderer's finding of the
// microcode by its name (the cartridge's made-up text has no known hash)
// and the frames drawn. Anything else (a warning, a display list that did
// not end) is a line too many.
constexpr const char* known_lines[] = {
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

std::string unknown_lines(const std::string& err) {
    std::string lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        const auto known = [&](const char* start) { return line.starts_with(start); };
        if (std::none_of(std::begin(known_lines), std::end(known_lines), known)) lines += line + "\n";
    }
    return lines;
}

// The run's folder, in the build folder so that the pictures stay for a
// look, one per test process so that runs side by side keep apart; the
// folders of processes that have ended go.
fs::path run_folder() {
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

class ProgramRoad : public testing::Test {
protected:
    const fs::path out = run_folder();
    // A screen of the road's own, the size of the test display, so that the
    // photographs show the program's window alone.
    std::unique_ptr<window_photo::OwnDisplay> display;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;

    void SetUp() override {
        set_up(R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false})", std::end(road), {},
               quit_frame, 1280, 720);
    }

    // A run with these settings through the road's stages up to `last`,
    // capturing their frames and `more`, quitting at `quit`, on a screen of
    // its own of that size.
    void set_up(const std::string& settings, const Stage* last, const std::vector<uint32_t>& more, uint32_t quit,
                int screen_width, int screen_height) {
        fs::remove_all(out);
        fs::create_directories(out / "work");
        write_text(out / "settings" / "settings.json", settings);
        std::vector<std::string> unknown;
        const std::string script = program_road::script_of(std::begin(road), last, unknown);
        EXPECT_EQ(joined(unknown), "") << "no flow states of these names";
        std::vector<uint32_t> captures;
        for (const Stage* s = std::begin(road); s != last; s++) captures.push_back(s->capture);
        captures.insert(captures.end(), more.begin(), more.end());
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
        set_up_window_run(out, out / "validation.log", out / "home", env, args);
        display = std::make_unique<window_photo::OwnDisplay>(screen_width, screen_height);
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
        env["DISPLAY"] = display->name();
        args.clear();
        args.push_back(DRIMZEL_STARTUP_PROBE);
        args.push_back(test_cartridge.string());
    }

    // The picture of a captured frame against the reference's drawing: each
    // pixel one of the colours the reference allows there, exactly or within
    // one 5-bit step (frame_reference::Expected: triangle interiors, combiner
    // products and pixels within 1/16 pixel of an edge have that much room,
    // for the renderer interpolates and rounds in single precision and snaps
    // positions to its subpixel grid; docs/testing.md).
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
        // The cartridge's lists set every state they draw under and use
        // only what the reference draws, so each stage is compared whole:
        // a stop is a list that lost a state or a drawing the reference
        // does not know.
        const frame_reference::Drawing expected = frame_reference::draw(memory, task);
        ASSERT_EQ(expected.beyond, "") << stage.name << ": the reference rasteriser stops";
        const frame_reference::Differences d = frame_reference::compare_opaque(expected.picture, rgba);
        EXPECT_EQ(d.count, 0u) << stage.name << ": " << d.count << " pixels beyond the tolerance\n" << d.text;
        std::printf("%s: compared with the reference's drawing, %u pixels beyond the tolerance\n", stage.name, d.count);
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

TEST_F(ProgramRoad, ThePlayersRoadEndsByItselfWithNothingAmiss) {
    std::vector<StagePhoto> photos(std::size(road));
    const Result r =
        run(args, out / "work", env, std::chrono::seconds(1800), photographer(out / "frames", display->name(), photos));
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unknown_lines(r.err), "");
    EXPECT_EQ(read_text(out / "errors.log"), "");
    EXPECT_EQ(read_text(out / "validation.log"), "");

    // The run quits at its frame; a frame or two may follow before the
    // game threads stop.
    const std::string drawn_line = "Frames drawn: ";
    const std::size_t at = r.err.find(drawn_line);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_GE(std::stoul(r.err.substr(at + drawn_line.size())), quit_frame);

    FrameCounts previous;
    for (std::size_t i = 0; i < std::size(road); i++) {
        const Stage& stage = road[i];
        SCOPED_TRACE(stage.name);
        const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
        const Snapshot memory(base.string() + ".rdram");
        ASSERT_TRUE(memory.valid()) << "frame " << stage.capture << " was not captured";
        EXPECT_EQ(joined(memory.flow_states(flow_names())), joined(stage.states));
        expect_picture(stage, r.err);
        expect_window(stage, photos[i]);

        // Every frame the game draws reaches the window: from the stage
        // before to this one, each frame drawn was presented, or passed
        // over for the next one where the present thread was behind (a
        // loaded machine: beside 30 busy loops on 15 cores about half were
        // passed over); at least a quarter were presented. The counts are read as a
        // frame is walked, when the presents of up to three frames before
        // it may still be on their way (the present ring holds four).
        const FrameCounts counts = frame_counts(base.string() + ".txt");
        if (i > 0) {
            const uint64_t frames = counts.frames_drawn - previous.frames_drawn;
            const uint64_t presents = counts.presents - previous.presents;
            const uint64_t passed_over = counts.passed_over - previous.passed_over;
            std::printf("%s: %llu presents and %llu passed over for %llu frames drawn since the stage before "
                        "(%.2f presents a frame)\n",
                        stage.name, (unsigned long long)presents, (unsigned long long)passed_over,
                        (unsigned long long)frames, frames == 0 ? 0.0 : double(presents) / double(frames));
            constexpr uint64_t in_flight = 3;
            EXPECT_GE(presents + passed_over + in_flight, frames) << "frames drawn that never reached the window";
            EXPECT_GE(4 * presents, frames) << "presents since the stage before";
        }
        previous = counts;
    }

    // The disk driver writes what the device plays, as it was last opened
    // (each opening starts the file again).
    const std::string rate_line = "Audio output: ";
    const std::size_t rate_at = r.err.rfind(rate_line);
    ASSERT_NE(rate_at, std::string::npos) << r.err;
    const double rate = std::stod(r.err.substr(rate_at + rate_line.size()));
    EXPECT_NE(r.err.find(" Hz, 16-bit stereo", rate_at), std::string::npos);
    const std::string audio = read_text(out / "audio.raw");
    ASSERT_GT(audio.size(), 0u);
    EXPECT_EQ(audio.size() % 4, 0u) << "not whole 16-bit stereo frames";
    std::vector<int16_t> samples(audio.size() / 2);
    std::memcpy(samples.data(), audio.data(), samples.size() * 2);
    EXPECT_FALSE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; }));
    // The title music comes first: in the sixteen seconds from the first
    // sound (the tune's whole loop several times), each of its notes stands
    // more than ten times above the bands a quarter tone either side of it
    // (a semitone away lie the set-up menus' notes: 613.88 Hz is one below
    // 650.39 Hz) in some stretch of the left channel.
    const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    const std::size_t start = std::size_t(first - samples.begin()) & ~std::size_t(1);
    std::vector<double> opening;
    for (std::size_t i = start; i < samples.size() && i < start + std::size_t(32 * rate); i += 2)
        opening.push_back(samples[i]);
    for (double note : title_music_notes()) {
        SCOPED_TRACE(note);
        const double prominence = note_prominence(opening, rate, note);
        std::printf("audio: %.2f Hz stands %.1f times above its neighbours\n", note, prominence);
        EXPECT_GT(prominence, 10.0);
    }

    // The race's record as the game's save code wrote it into its note:
    // the record's bytes led by their byte sum, course 0's best place the
    // race's first (a race's record keeps places, not times), no other
    // course placed, and the money the payout counted, course 0's first
    // prize into a fresh record.
    const std::string pak_file = read_text(out / "settings" / "saves" / "controller-1.mpk");
    const img::Image image(pak_file.begin(), pak_file.end());
    ASSERT_EQ(image.size(), img::image_size);
    const int note = img::find(image, pak::identity::game, pak::identity::company);
    ASSERT_GE(note, 0) << "the pak holds no note of the game";
    const std::vector<uint8_t> record = img::note_bytes(image, note);
    ASSERT_GE(record.size(), std::size_t(rec::stored_bytes));
    const uint32_t sum = std::accumulate(record.begin() + rec::checksum_start, record.begin() + rec::stored_bytes, 0u);
    EXPECT_EQ(testkit::be32(record.data() + rec::checksum.offset()), sum);
    for (uint32_t course = 0; course < rec::course_slots; course++) {
        SCOPED_TRACE(course);
        EXPECT_EQ(record[rec::best_places[course].offset()], course == 0 ? 1 : 0);
    }
    EXPECT_EQ((int32_t)testkit::be32(record.data() + rec::money.offset()), testkit::road_rank_prize(0, 0));
}

// The photograph's comparison itself: a frame scaled into a 960 x 720
// window as the VI renderer places it agrees wholly; the same picture a few
// pixels off, a black window and a picture with its bars lit do not.
TEST(WindowPhoto, AgreementFindsTheFrameOnlyWhereTheRendererPutsIt) {
    std::vector<uint8_t> frame(320 * 240 * 4);
    for (uint32_t y = 0; y < 240; y++)
        for (uint32_t x = 0; x < 320; x++) {
            uint8_t* p = &frame[(y * 320 + x) * 4];
            const bool lit = ((x / 16) + (y / 12)) % 2 == 0;
            p[0] = lit ? 248 : 0;
            p[1] = uint8_t(x % 32 * 8);
            p[2] = uint8_t(y % 16 * 16);
            p[3] = 255;
        }
    const auto scaled = [&](int dx, uint8_t bars) {
        window_photo::Photo photo{1280, 720, std::vector<uint8_t>(1280 * 720 * 4, bars)};
        for (uint32_t y = 0; y < 720; y++)
            for (uint32_t x = 0; x < 1280; x++) {
                uint8_t* out = &photo.rgba[(y * 1280 + x) * 4];
                out[3] = 255;
                const int fx = (int(x) - 160 - dx) / 3;
                if (int(x) < 160 || int(x) >= 1120 || fx < 0 || fx >= 320) continue;
                std::copy_n(&frame[(y / 3 * 320 + uint32_t(fx)) * 4], 3, out);
            }
        return photo;
    };
    const window_photo::Agreement placed = window_photo::agree(scaled(0, 0), frame, 320, 240);
    EXPECT_EQ(placed.share, 1.0);
    EXPECT_TRUE(placed.letterboxed_black);
    EXPECT_EQ(placed.left, 160u);
    EXPECT_EQ(placed.width, 960u);
    EXPECT_LT(window_photo::agree(scaled(24, 0), frame, 320, 240).share, 0.9) << "eight pixels to the right";
    EXPECT_LT(
        window_photo::agree(window_photo::Photo{1280, 720, std::vector<uint8_t>(1280 * 720 * 4, 0)}, frame, 320, 240)
            .share,
        0.6)
        << "a black window";
    EXPECT_FALSE(window_photo::agree(scaled(0, 200), frame, 320, 240).letterboxed_black);
}

// Whether the machine's first Vulkan device offers the sample locations
// the renderer's anti-aliasing needs (lavapipe does not); its name.
bool device_offers_sample_locations(std::string& name) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
    uint32_t count = 1;
    VkPhysicalDevice device = VK_NULL_HANDLE;
    bool offered = false;
    const VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &device);
    if ((listed == VK_SUCCESS || listed == VK_INCOMPLETE) && count > 0) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(device, &properties);
        name = properties.deviceName;
        uint32_t extensions = 0;
        vkEnumerateDeviceExtensionProperties(device, nullptr, &extensions, nullptr);
        std::vector<VkExtensionProperties> list(extensions);
        vkEnumerateDeviceExtensionProperties(device, nullptr, &extensions, list.data());
        for (const VkExtensionProperties& e : list)
            offered |= std::string(e.extensionName) == VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME;
    }
    vkDestroyInstance(instance, nullptr);
    return offered;
}

// The settings a player is likely to choose: twice the native resolution,
// 16:9 with the picture widened to it, frame interpolation at 60 frames a
// second and 2x anti-aliasing, through the title and the main menu; full
// screen is toggled once (Alt+Enter) on the main menu, on a screen larger
// than the window and under a window manager.
class ProgramAtPlayersSettings : public ProgramRoad {
protected:
    static constexpr uint32_t after_toggle = 260;
    static constexpr int screen_width = 1920, screen_height = 1080;
    void SetUp() override {
        set_up(R"({"resolution": 2, "aspect": 1, "msaa": 1, "fps": 1, "fullscreen": false})", std::begin(road) + 2,
               {after_toggle}, after_toggle + 20, screen_width, screen_height);
    }
};

TEST_F(ProgramAtPlayersSettings, TheWindowShowsTheGameInAndOutOfFullScreen) {
    // Full screen is the window manager's to give, as on a desktop.
    window_photo::WindowManager manager(display->name());
    {
        window_photo::Window screen(display->name());
        while (manager.running() && !screen.managed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(manager.running()) << "the window manager (openbox) did not start";
    std::string device;
    if (!device_offers_sample_locations(device))
        std::printf("anti-aliasing: %s offers no sample locations, so the run draws without it\n", device.c_str());

    // Each photograph's frame: the title, the main menu, and the main menu
    // once more after the toggle, with the window's size expected then.
    struct Shot {
        uint32_t frame;
        uint32_t width, height;
        StagePhoto photo;
    };
    std::vector<Shot> shots = {{road[0].capture, 1280, 720, {}},
                               {road[1].capture, 1280, 720, {}},
                               {after_toggle, uint32_t(screen_width), uint32_t(screen_height), {}}};
    const fs::path frames = out / "frames";
    const std::string name = display->name();
    bool toggled = false;
    const auto photograph = [&](pid_t pid, const std::atomic<bool>& ended) {
        Photographer camera(name, pid, ended);
        for (Shot& shot : shots) {
            if (!camera.shoot(frames / ("frame-" + std::to_string(shot.frame)), true, shot.photo)) return;
            if (shot.frame == road[1].capture) {
                camera.window.press_alt_enter();
                toggled = true;
            }
        }
    };
    const Result r = run(args, out / "work", env, std::chrono::seconds(900), photograph);
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(toggled);
    EXPECT_EQ(unknown_lines(r.err), "");
    EXPECT_EQ(read_text(out / "errors.log"), "");
    EXPECT_EQ(read_text(out / "validation.log"), "");
    // The game's 2D screens drawn at twice the size, widened and
    // interpolated: a sprite's edge falls between the photograph's samples
    // otherwise than at the native size, so 97% of the frame's pixels.
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.frame);
        ASSERT_TRUE(shot.photo.taken) << "frame " << shot.frame << " was not photographed";
        veltra_test::writePicture((frames / ("window-" + std::to_string(shot.frame))).string(), shot.photo.photo.rgba,
                                  shot.photo.photo.width, shot.photo.photo.height);
        std::printf("frame %u: the window (%u x %u) shows %.2f%% of the captured frame, best of %u photographs\n",
                    shot.frame, shot.photo.photo.width, shot.photo.photo.height, 100.0 * shot.photo.best.share,
                    shot.photo.photos);
        EXPECT_EQ(shot.photo.photo.width, shot.width);
        EXPECT_EQ(shot.photo.photo.height, shot.height);
        EXPECT_GE(shot.photo.best.share, 0.97);
    }
}

} // namespace
