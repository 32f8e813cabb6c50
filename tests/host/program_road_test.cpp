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
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "frame_reference.hpp"
#include "game/engine/controller.hpp"
#include "program_process.hpp"
#include "program_road.hpp"
#include "testkit/bytes.hpp"
#include "testkit/cartridge_audio.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/pak_image.hpp"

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
    "Unable to find a matching GBI in the current database. This game is not supported in HLE.",
    "Detected name in data: RSP Gfx ucode F3DEX",
    "Using the decoders of F3DEX_1_23 (GBI type 6) by the microcode's name.",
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
    return fs::current_path() / (prefix + std::to_string(getpid()));
}

class ProgramRoad : public testing::Test {
protected:
    const fs::path out = run_folder();
    std::map<std::string, std::string> env;
    std::vector<std::string> args;

    void SetUp() override {
        fs::remove_all(out);
        fs::create_directories(out / "work");
        write_text(out / "settings" / "settings.json",
                   R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false})");
        std::vector<std::string> unknown;
        const std::string script = program_road::script_of(std::begin(road), std::end(road), unknown);
        EXPECT_EQ(joined(unknown), "") << "no flow states of these names";
        std::string frames;
        for (const Stage& s : road) frames += (frames.empty() ? "" : ",") + std::to_string(s.capture);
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
        const frame_reference::Drawing expected = frame_reference::draw(memory, task);
        if (!expected.beyond.empty()) {
            std::printf("%s: not compared, the reference rasteriser stops at %s\n", stage.name,
                        expected.beyond.c_str());
            return;
        }
        const frame_reference::Differences d = frame_reference::compare_opaque(expected.picture, rgba);
        EXPECT_EQ(d.count, 0u) << stage.name << ": " << d.count << " pixels beyond the tolerance\n" << d.text;
        std::printf("%s: compared with the reference's drawing, %u pixels beyond the tolerance\n", stage.name, d.count);
    }
};

TEST_F(ProgramRoad, ThePlayersRoadEndsByItselfWithNothingAmiss) {
    const Result r = run(args, out / "work", env, std::chrono::seconds(1800));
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

} // namespace
