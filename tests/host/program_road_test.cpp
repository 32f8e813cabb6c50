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
// rasteriser from the frame's display lists. The mid-race frame's 3D scene
// must stand where the reference puts it (the ground, the player's racer
// and its shadow, by the lists that wrote the reference's pixels), and one
// word of its captured memory changed at a time must set the reference's
// drawing apart from the renderer's picture.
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
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "../veltra/png_picture.hpp"
#include "frame_reference.hpp"
#include "game/courses/course_model.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/racers/racer_draw.hpp"
#include "program_process.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/asset_encoder.hpp"
#include "testkit/bytes.hpp"
#include "testkit/cartridge_audio.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/pak_image.hpp"
#include "testkit/roms.hpp"
#include "window_photo.hpp"

namespace {

using namespace program_road_run;
namespace fs = std::filesystem;
namespace gbi = drimzel::gbi;
using namespace program_process;
using frame_reference::Snapshot;
using program_road::quit_frame;
using program_road::road;
using program_road::Stage;
namespace img = testkit::pak_image;
namespace pak = drimzel::controller_pak;
using rec = pak::save_record;

// The title music's notes (Hz) as the cartridge's sound bank plays them;
// the title and the main menu play it.
std::vector<double> title_music_notes() {
    std::vector<double> hz;
    for (uint8_t note : testkit::title_music_notes) hz.push_back(testkit::cartridge_note_hz(0, note));
    return hz;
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

// The mid-race frame's scene as the reference draws it: which of its
// pixels the course's ground, each racer's body and board and its ground
// shadow wrote last (frame_reference::Trace), told apart by the lists that
// drew them. The game loads its models into the heap, so a list's place is
// found as the game finds it, from the captured memory:
// - the ground: the first list the course model's list calls (the kit's
//   model list calls the ground, the banks, the finish line in turn), the
//   model list known by its segmented address in the game's table of
//   course 0 (`course_model_lists`), wherever segment 2 then lies;
// - a racer's body: a list called by one of the segmented addresses of the
//   game's table of body part lists (parts 1..13 of every character) with
//   segment 2 at the racer's body model slot (14 + its index: the slot's
//   heap handle and the heap block's base, which stay as the race loaded
//   them);
// - a racer's board: a list called by an address of the game's board
//   table, under the model-view matrix it was drawn under, the racer's the
//   one whose body the walk draws next (a racer's model is its board, then
//   its body);
// - a racer's shadow: what was drawn under the combiner of the list the
//   game's shadow material list branches to (the shadow's triangles lie in
//   the frame's own list, after a call of that material), under the shadow's
//   matrix, whose translation is the racer's first ground corner: the racer
//   whose position lies nearest to it.
// The racers' own records give their positions only: the part and shadow
// matrices they point at may be the next frame's by the time the memory is
// captured, the lists walked are this frame's.
struct SceneLists {
    std::vector<uint32_t> boards, bodies;
    uint32_t shadow_material = 0;
    std::array<uint32_t, drimzel::racers::racer_count> body_slots{}; // each racer's body model's base
};

// The base of the block in an asset slot, as the game resolves it: the
// slot's heap handle, that handle's heap record's base.
uint32_t slot_base(const Snapshot& memory, int32_t slot) {
    const int16_t handle = int16_t(memory.r16(drimzel::assets::slot_address(slot)));
    if (handle < 0) return 0;
    return memory.r32(drimzel::heap::record_address(uint32_t(handle)) + drimzel::heap::block::base.offset()) & 0xFFFFFF;
}

SceneLists scene_lists(const Snapshot& memory) {
    namespace draw = drimzel::racers::draw;
    SceneLists lists;
    for (uint32_t b = 0; b < draw::board_count; b++) lists.boards.push_back(memory.r32(draw::board_models + 4 * b));
    for (uint32_t part = 1; part < drimzel::racers::race_player::part_count; part++)
        for (uint32_t c = 0; c < drimzel::race::character_count; c++)
            lists.bodies.push_back(memory.r32(draw::body_part_list(draw::body_part_lists, part, c)));
    const gbi::Command material{memory.r32(draw::shadow_material), memory.r32(draw::shadow_material + 4)};
    lists.shadow_material =
        (gbi::opcode(material) == gbi::op::display_list ? material.w1 : draw::shadow_material) & 0xFFFFFF;
    for (uint32_t r = 0; r < drimzel::racers::racer_count; r++)
        lists.body_slots[r] = slot_base(memory, draw::body_model_slot + int32_t(r));
    return lists;
}

// The words of the captured memory the ground's drawing reads, found by
// walking the frame's lists: the projection and the fog colour in effect
// as the ground's list is entered, the last texture image the ground's
// list loads (its coarsest mip level, which the ground's far part samples);
// and the ground's list itself.
struct GroundWords {
    uint32_t list = 0, projection = 0, fog_colour = 0, texture = 0;
};

// A trace that finds the ground's list and its words as the walk goes: the
// course model list of the course the captured memory races.
frame_reference::Trace ground_trace(GroundWords& words, const Snapshot& memory) {
    frame_reference::Trace trace;
    const uint32_t course_model = drimzel::courses::course_model_lists[memory.r16(drimzel::race::course_id.address()) %
                                                                       drimzel::race::course_count]
                                      .model;
    uint32_t projection = 0, fog_colour = 0;
    trace.step = [&words, course_model, projection, fog_colour](const frame_reference::Step& s) mutable {
        const uint8_t op = gbi::opcode(s.command);
        if (op == gbi::op::matrix && (((s.command.w0 >> 16) & gbi::G_MTX_PROJECTION) != 0)) projection = s.address;
        if (op == gbi::op::set_fog_color) fog_colour = s.pc + 4;
        if (words.list == 0 && s.called == course_model && op == gbi::op::display_list) {
            words.list = s.address;
            words.projection = projection;
            words.fog_colour = fog_colour;
        }
        if (words.list != 0 && s.list == words.list && op == gbi::op::set_texture_image) words.texture = s.address;
    };
    return trace;
}

// The least the mid-race frame shows. The camera rides behind the player
// looking down the run, so the ground fills the lower part of the picture
// (over a third of it mid-race): at least a fifth. The player's racer is seen
// from the chase camera's distance (some 550 pixels of body, a board seen
// nearly edge-on of some 14, a shadow of some 75): at least about 40% of that,
// room for its swinging limbs and the camera's lag, and far above the few
// pixels a stray edge could give.
constexpr uint32_t least_ground = 320 * 240 / 5, least_player_body = 200, least_player_board = 6,
                   least_player_shadow = 30;
// A changed word must show in many pixels, not in an edge pixel or two: at
// least a hundred (mid-race the fewest, for the texel pair of the ground's
// coarsest level, are some 300).
constexpr uint32_t least_fault_pixels = 100;

// The mid-race frame (memory, task, the renderer's picture) as captured.
struct Capture {
    frame_reference::Task task;
    Snapshot memory;
    std::vector<uint8_t> rgba;
};
Capture capture_of(const fs::path& base) {
    Capture c{frame_reference::read_task(base.string() + ".txt"), Snapshot(base.string() + ".rdram"), {}};
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(frame_reference::read_png(base.string() + ".png", c.rgba, w, h)) << base << ".png";
    return c;
}

// The 3D scene is there, where the reference puts it: the reference's
// picture has pixels the course's ground wrote last, and the player's racer
// (racer 0, whom the camera follows) its body, board and ground shadow, at
// least the figures below of each, and the renderer's picture shows the
// reference's colours at all of them and at every other racer's (the whole
// comparison holds them to the tolerance already; this tells that what it
// held is the scene). Every racer's model and shadow are drawn by the lists
// (13 body parts, a board, a shadow each); the computer racers are left
// behind from the start, and mid-race they ride out of the camera's view, so
// the pixels they write are counted and shown but not required.
void expect_race_scene(const Capture& c) {
    namespace rp = drimzel::racers;
    constexpr uint32_t racers = rp::racer_count;
    GroundWords ground;
    frame_reference::Trace trace = ground_trace(ground, c.memory);
    const SceneLists lists = scene_lists(c.memory);
    const auto in = [](const std::vector<uint32_t>& v, uint32_t a) {
        return std::find(v.begin(), v.end(), a) != v.end();
    };
    // The racer a body list's segment 2 belongs to; `racers` for none.
    const auto racer_of_body = [&](uint32_t list, uint32_t called) {
        const uint32_t base = list - (called & 0xFFFFFF);
        return uint32_t(std::find(lists.body_slots.begin(), lists.body_slots.end(), base) - lists.body_slots.begin());
    };
    // The walk: each board's matrix given to the racer whose body follows.
    std::array<uint32_t, racers> body_calls{};
    std::map<uint32_t, uint32_t> board_racer; // by model-view matrix
    uint32_t shadow_calls = 0;
    {
        const auto ground_step = trace.step;
        uint32_t modelview = 0, board = 0;
        trace.step = [&, ground_step, modelview, board](const frame_reference::Step& s) mutable {
            ground_step(s);
            const uint8_t op = gbi::opcode(s.command);
            if (op == gbi::op::matrix && ((s.command.w0 >> 16) & gbi::G_MTX_PROJECTION) == 0) modelview = s.address;
            if (op != gbi::op::display_list) return;
            if ((s.address & 0xFFFFFF) == (drimzel::racers::draw::shadow_material & 0xFFFFFF)) shadow_calls++;
            if (in(lists.boards, s.command.w1)) board = modelview;
            if (in(lists.bodies, s.command.w1)) {
                const uint32_t r = racer_of_body(s.address, s.command.w1);
                if (r < racers) body_calls[r]++;
                if (r < racers && board != 0) board_racer[board] = r;
                board = 0;
            }
        };
    }
    const frame_reference::Drawing expected = frame_reference::draw(c.memory, c.task, &trace);
    ASSERT_EQ(expected.beyond, "");
    ASSERT_NE(ground.list, 0u) << "the course model's list calls no ground";
    const std::vector<uint16_t> drawn = frame_reference::picture_5551(c.rgba);
    ASSERT_EQ(drawn.size(), trace.writers.size());
    for (uint32_t r = 0; r < racers; r++) EXPECT_EQ(body_calls[r], 13u) << "racer " << r << "'s body parts drawn";
    EXPECT_EQ(board_racer.size(), size_t(racers)) << "the boards drawn, each before its racer's body";
    EXPECT_EQ(shadow_calls, racers) << "the ground shadows drawn";

    // A shadow's racer: the one nearest its matrix's translation (the
    // racer's first ground corner, world units).
    const auto racer_of_shadow = [&](uint32_t matrix) {
        const auto element = [&](uint32_t n) {
            const uint32_t whole = c.memory.r16(matrix + 2 * n), fraction = c.memory.r16(matrix + 32 + 2 * n);
            return int32_t((whole << 16) | fraction) / 65536.0;
        };
        uint32_t nearest = racers;
        double best = 1e30;
        for (uint32_t r = 0; r < racers; r++) {
            double d = 0;
            for (uint32_t k = 0; k < 3; k++) {
                const double p =
                    int32_t(c.memory.r32(rp::race_player::position[k].address(rp::racer_address(r)))) / 65536.0;
                d += (p - element(12 + k)) * (p - element(12 + k));
            }
            if (d < best) best = d, nearest = r;
        }
        return nearest;
    };

    // Pixels by what wrote them, and how many of them the renderer's
    // picture shows as the reference has them.
    struct Count {
        uint32_t pixels = 0, shown = 0;
        void add(bool accepted) {
            pixels++;
            shown += accepted ? 1 : 0;
        }
    };
    Count ground_pixels;
    std::array<Count, racers> bodies{}, boards{}, shadows{};
    Count unknown; // a racer's pixels whose racer was not found
    for (std::size_t i = 0; i < drawn.size(); i++) {
        const frame_reference::Writer& w = trace.writers[i];
        const bool accepted = expected.picture.accepts(i, drawn[i]);
        const auto racer = [&](std::array<Count, racers>& counts, uint32_t r) {
            (r < racers ? counts[r] : unknown).add(accepted);
        };
        if (w.list == ground.list) {
            ground_pixels.add(accepted);
        } else if (w.combiner == lists.shadow_material) {
            racer(shadows, racer_of_shadow(w.modelview));
        } else if (in(lists.bodies, w.called)) {
            racer(bodies, racer_of_body(w.list, w.called));
        } else if (in(lists.boards, w.called)) {
            const auto it = board_racer.find(w.modelview);
            racer(boards, it != board_racer.end() ? it->second : racers);
        }
    }
    std::printf("mid-race: the ground wrote %u pixels (%u of them shown by the renderer)\n", ground_pixels.pixels,
                ground_pixels.shown);
    EXPECT_GE(ground_pixels.pixels, least_ground);
    EXPECT_EQ(ground_pixels.shown, ground_pixels.pixels) << "the ground";
    for (uint32_t r = 0; r < racers; r++) {
        SCOPED_TRACE("racer " + std::to_string(r));
        std::printf("mid-race: racer %u wrote %u pixels of its body, %u of its board, %u of its ground shadow "
                    "(%u, %u, %u of them shown by the renderer)\n",
                    r, bodies[r].pixels, boards[r].pixels, shadows[r].pixels, bodies[r].shown, boards[r].shown,
                    shadows[r].shown);
        EXPECT_EQ(bodies[r].shown, bodies[r].pixels) << "its body";
        EXPECT_EQ(boards[r].shown, boards[r].pixels) << "its board";
        EXPECT_EQ(shadows[r].shown, shadows[r].pixels) << "its ground shadow";
    }
    EXPECT_GE(bodies[0].pixels, least_player_body);
    EXPECT_GE(boards[0].pixels, least_player_board);
    EXPECT_GE(shadows[0].pixels, least_player_shadow);
    EXPECT_EQ(unknown.pixels, 0u) << "racers' pixels of no racer";
}

// The comparison finds a fault in the captured memory: one word the
// ground's drawing reads changed at a time (a ground vertex's position,
// the projection's, a texel pair of the ground's texture, the fog
// colour), the reference's drawing of it differs from the renderer's
// picture of the unchanged memory at many pixels; the unchanged memory
// at none. The vertex is the one that wrote the most of the ground's
// pixels (a vertex of the triangles nearest the viewer), the other words
// are found by walking the lists as the reference does (`ground_trace`).
void expect_faults_found(const Capture& c) {
    GroundWords ground;
    frame_reference::Trace trace = ground_trace(ground, c.memory);
    const frame_reference::Drawing unchanged = frame_reference::draw(c.memory, c.task, &trace);
    ASSERT_EQ(unchanged.beyond, "");
    EXPECT_EQ(frame_reference::compare_opaque(unchanged.picture, c.rgba).count, 0u) << "the unchanged memory";
    ASSERT_NE(ground.list, 0u);
    ASSERT_NE(ground.projection, 0u) << "no projection before the ground";
    ASSERT_NE(ground.fog_colour, 0u) << "no fog colour before the ground";
    ASSERT_NE(ground.texture, 0u) << "the ground's list loads no texture";
    std::map<uint32_t, uint32_t> by_vertex;
    for (const frame_reference::Writer& w : trace.writers)
        if (w.list == ground.list) by_vertex[w.vertex]++;
    ASSERT_FALSE(by_vertex.empty());
    const uint32_t vertex = std::max_element(by_vertex.begin(), by_vertex.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;

    struct Fault {
        const char* what;
        uint32_t address;
        uint32_t (*change)(uint32_t);
    };
    const Fault faults[] = {
        // x (the word's high half) 64 model units over: half a band
        // of the ground's eight across.
        {"a ground vertex's x", vertex, [](uint32_t w) { return w + (64u << 16); }},
        // The fraction of the first element (x's scale) of the matrix
        // last put on the projection before the ground, a quarter over.
        {"the projection's x scale", ground.projection + 32, [](uint32_t w) { return w ^ 0x40000000u; }},
        {"a texel pair of the ground's texture", ground.texture, [](uint32_t w) { return ~w; }},
        {"the fog colour", ground.fog_colour, [](uint32_t w) { return w ^ 0xFFFFFF00u; }},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        Snapshot changed = c.memory;
        changed.w32(f.address, f.change(c.memory.r32(f.address)));
        const frame_reference::Drawing d = frame_reference::draw(changed, c.task);
        EXPECT_EQ(d.beyond, "");
        const uint32_t found = frame_reference::compare_opaque(d.picture, c.rgba).count;
        std::printf("mid-race: %s changed (the word at %06X), %u pixels beyond the tolerance\n", f.what, f.address,
                    found);
        EXPECT_GE(found, least_fault_pixels);
    }
}

class ProgramRoad : public program_road_run::RoadRun {
protected:
    void SetUp() override { set_up(native_settings, road, {}, quit_frame, 1280, 720); }

    // The whole road, its pictures, its counts, its sound and its saved
    // record.
    void play_whole_road();

    Snapshot expect_stage(const Stage& stage, const StagePhoto& photo, const std::string& err);
};

// A stage's captured frame checked: its flow states, its picture against
// the reference's drawing and the window's photograph; its memory (not
// valid when the frame was not captured).
Snapshot ProgramRoad::expect_stage(const Stage& stage, const StagePhoto& photo, const std::string& err) {
    const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
    Snapshot memory(base.string() + ".rdram");
    EXPECT_TRUE(memory.valid()) << "frame " << stage.capture << " was not captured";
    if (!memory.valid()) return memory;
    EXPECT_EQ(joined(memory.flow_states(flow_names())), joined(stage.states));
    expect_picture(stage, err);
    expect_window(stage, photo);
    return memory;
}

// The same road without the validation layers, as a player runs the
// program: the layers slow every Vulkan call, which changes how the present
// thread keeps up with the game.
class ProgramRoadWithoutLayers : public ProgramRoad {
protected:
    void SetUp() override {
        ProgramRoad::SetUp();
        env["VK_INSTANCE_LAYERS"] = "";
        env["VK_LAYER_SETTINGS_PATH"] = "";
    }
};

TEST_F(ProgramRoad, ThePlayersRoadEndsByItselfWithNothingAmiss) { play_whole_road(); }

TEST_F(ProgramRoadWithoutLayers, ThePlayersRoadEndsByItselfWithNothingAmiss) { play_whole_road(); }

void ProgramRoad::play_whole_road() {
    std::vector<StagePhoto> photos;
    const Result r = run(args, out / "work", env, std::chrono::seconds(1800),
                         photographer(out / "frames", display->name(), road, photos));
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    // The run quits at its frame; a frame or two may follow before the
    // game threads stop.
    expect_ended_cleanly(r, quit_frame);

    FrameCounts previous;
    for (std::size_t i = 0; i < std::size(road); i++) {
        const Stage& stage = road[i];
        SCOPED_TRACE(stage.name);
        const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
        const Snapshot memory = expect_stage(stage, photos[i], r.err);
        ASSERT_TRUE(memory.valid());
        if (std::string(stage.name) == "mid-race") {
            const Capture capture = capture_of(base);
            expect_race_scene(capture);
            expect_faults_found(capture);
        }

        // Every frame the game draws reaches the window: from the stage
        // before to this one, each frame drawn was presented, or passed
        // over for the next one where the present thread was behind (a
        // loaded machine: beside 30 busy loops on 15 cores about half were
        // passed over), or found no image of the swap chain in time, or
        // needed no present: its picture lies in a framebuffer none of the
        // last three VIs showed (the game's three buffers, when a VI change
        // of other registers took one of the history's places), so no VI
        // names it when it is drawn; at least a quarter were presented. The
        // counts are read as a frame is walked, when the presents of up to
        // three frames before it may still be on their way (the present
        // ring holds four).
        const FrameCounts counts = frame_counts(base.string() + ".txt");
        if (i > 0) {
            const uint64_t frames = counts.frames_drawn - previous.frames_drawn;
            const uint64_t presents = counts.presents - previous.presents;
            const uint64_t passed_over = counts.passed_over - previous.passed_over;
            const uint64_t not_shown = counts.not_shown - previous.not_shown;
            const uint64_t without_present = counts.without_present - previous.without_present;
            std::printf("%s: %llu presents, %llu passed over and %llu not shown for %llu frames drawn since the "
                        "stage before, %llu of which needed no present (%.2f presents a frame)\n",
                        stage.name, (unsigned long long)presents, (unsigned long long)passed_over,
                        (unsigned long long)not_shown, (unsigned long long)frames, (unsigned long long)without_present,
                        frames == 0 ? 0.0 : double(presents) / double(frames));
            constexpr uint64_t in_flight = 3;
            EXPECT_GE(presents + passed_over + not_shown + without_present + in_flight, frames)
                << "frames drawn that never reached the window";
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
    // race's (a race's record keeps places, not times; the last of the four
    // keeps none, 0), no other course placed, and the money the payout
    // counted, course 0's prize for that place into a fresh record. The
    // place is the player racer's rank as the results show it: mostly the
    // first, but the computer racers can win where the machine's load
    // changed the race's timing.
    const auto results = std::find_if(std::begin(road), std::end(road), [](const Stage& stage) {
        return std::string(stage.name) == "the results, the prize payout";
    });
    ASSERT_NE(results, std::end(road));
    const Snapshot at_results((out / "frames" / ("frame-" + std::to_string(results->capture) + ".rdram")).string());
    ASSERT_TRUE(at_results.valid());
    const uint32_t rank = at_results.r8(drimzel::racers::race_player::rank.address(drimzel::racers::racer_address(0)));
    std::printf("the race: the player's racer finished in place %u\n", rank + 1);
    ASSERT_LT(rank, drimzel::racers::racer_count);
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
        const bool placed = course == 0 && rank + 1 < drimzel::racers::racer_count;
        EXPECT_EQ(record[rec::best_places[course].offset()], placed ? rank + 1 : 0);
    }
    EXPECT_EQ((int32_t)testkit::be32(record.data() + rec::money.offset()), testkit::road_rank_prize(0, rank));
}

// The Controller Pak screens' pictures (224-byte tilemaps) as a changed
// byte leaves them: the LZ stream's first pair is a match, which reaches
// before the start of the output, so the game is handed zeroes. The boot
// draws with what the cartridge gave (its tiles then name no texture the
// renderer can make) and the run, in a window on the machine's driver,
// ends by itself with status 0, nothing found by the validation layers.
TEST(ProgramOnAChangedCartridge, PakScreenPicturesThatCannotBeDecodedLeaveTheRunGoing) {
    namespace ps = drimzel::menus::pak_screens;
    const fs::path out = run_folder();
    fs::remove_all(out);
    fs::create_directories(out / "work");
    const std::string cartridge = read_text(test_cartridge);
    std::vector<uint8_t> rom(cartridge.begin(), cartridge.end());
    const encoder::Bytes corrupt = encoder::asset(1, 224, encoder::payload({0x20, 0x01, 0x00, 0x00}));
    for (const auto& asset : {ps::del::picture_asset, ps::notice::first_page, ps::notice::second_page}) {
        ASSERT_LE(asset.start + corrupt.size(), asset.end);
        std::copy(corrupt.begin(), corrupt.end(), rom.begin() + asset.start);
    }
    write_file(out / "rom.z64", rom);
    std::map<std::string, std::string> env = {
        {"SDL_AUDIODRIVER", "disk"},
        {"SDL_DISKAUDIOFILE", (out / "audio.raw").string()},
        {"DZL_LAUNCHER_CONFIG", (out / "settings").string()},
        {"DZL_TEST_ROM_DIGEST", hex(testkit::xxhsum_h3(out / "rom.z64"))},
        {"DZL_SMOKE_SECONDS", "4"},
        {"DZL_INPUT_SCRIPT", ""},
        {"DZL_CAPTURE_FRAMES", ""},
    };
    const window_photo::OwnDisplay display(1280, 720);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    set_up_window_run(out, out / "validation.log", out / "home", display.name(), env);
    const std::vector<std::string> args = {DRIMZEL_STARTUP_PROBE, (out / "rom.z64").string()};
    const Result r = run(args, out / "work", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("0 of 224 bytes decoded, the rest zero-filled"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(out / "validation.log"), "");
}

// The share of a captured frame's pixels that are not black (a channel
// above 16 of 255).
double lit_share(const fs::path& base) {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    if (!frame_reference::read_png(base.string() + ".png", rgba, w, h) || w * h == 0) return 0;
    uint32_t lit = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) lit += (rgba[i] > 16 || rgba[i + 1] > 16 || rgba[i + 2] > 16);
    return double(lit) / double(w * h);
}

// The roads to a race on each course a fresh record's course menu lists
// after course 0, each with a character of its own, and to the trick attack
// on its course 7 (program_road::race_road):
// each stage shows what the reference draws from its memory, in the window
// too, and is not black; the race is on the course and character the road
// chose, its mid-race frame the 3D scene (the ground, the player's racer,
// board and shadow) where the reference puts it.
struct RaceChoice {
    uint32_t course, character, race_type = program_road::no_challenge, rows = program_road::no_challenge;
};
void PrintTo(const RaceChoice& c, std::ostream* os) {
    *os << program_road::race_road(c.course, c.character, c.race_type, c.rows).name;
}
class ProgramRaceRoad : public ProgramRoad, public testing::WithParamInterface<RaceChoice> {
protected:
    void SetUp() override {
        race = program_road::race_road(GetParam().course, GetParam().character, GetParam().race_type, GetParam().rows);
        stages = race.stages();
        set_up(R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false})", stages, {}, race.quit,
               1280, 720);
    }
    program_road::RaceRoad race;
    std::vector<Stage> stages;
};

TEST_P(ProgramRaceRoad, TheRaceOnTheChosenCourseEndsByItselfWithNothingAmiss) {
    std::vector<StagePhoto> photos(stages.size());
    const Result r = run(args, out / "work", env, std::chrono::seconds(900),
                         photographer(out / "frames", display->name(), stages, photos));
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(unknown_lines(r.err), "");
    EXPECT_EQ(read_text(out / "errors.log"), "");
    EXPECT_EQ(read_text(out / "validation.log"), "");
    for (std::size_t i = 0; i < stages.size(); i++) {
        const Stage& stage = stages[i];
        SCOPED_TRACE(stage.name);
        const fs::path base = out / "frames" / ("frame-" + std::to_string(stage.capture));
        const Snapshot memory = expect_stage(stage, photos[i], r.err);
        ASSERT_TRUE(memory.valid());
        if (std::string(stage.name) != "mid-race" && std::string(stage.name) != "the results") continue;
        // The race and its results fill the picture.
        const double lit = lit_share(base);
        std::printf("%s: %.1f%% of the frame is not black\n", stage.name, 100.0 * lit);
        EXPECT_GE(lit, 0.5) << "the frame is black";
        if (std::string(stage.name) == "mid-race") {
            EXPECT_EQ(memory.r16(drimzel::race::course_id.address()), race.course);
            const uint32_t player = drimzel::racers::racer_address(0);
            EXPECT_EQ(memory.r8(drimzel::racers::race_player::character_index.address(player)), race.character);
            if (race.race_type == program_road::no_challenge) {
                expect_race_scene(capture_of(base));
            } else {
                EXPECT_EQ(memory.r8(drimzel::race::game_mode.address()), drimzel::race::mode_challenge);
                EXPECT_EQ(memory.r8(drimzel::race::race_type.address()), race.race_type);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryListedCourse, ProgramRaceRoad,
                         testing::Values(RaceChoice{1, 1}, RaceChoice{2, 2}, RaceChoice{3, 3}, RaceChoice{4, 4},
                                         RaceChoice{5, 0}, RaceChoice{7, 2, 2, 0}),
                         [](const auto& info) {
                             const RaceChoice& c = info.param;
                             return program_road::race_road(c.course, c.character, c.race_type, c.rows).name;
                         });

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
    static std::span<const Stage> stages() { return std::span(road).first(2); }
    void SetUp() override {
        std::vector<uint32_t> more;
        for (uint32_t k = 0; k < program_road::photo_frames; k++) more.push_back(after_toggle + k);
        set_up(R"({"resolution": 2, "aspect": 1, "msaa": 1, "fps": 1, "fullscreen": false})", stages(), more,
               after_toggle + 20, screen_width, screen_height);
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
    // once more after the toggle, with the window's size expected then. A
    // moving picture may reach the window a frame or two late, so a
    // photograph may show any of the frames saved after its own.
    struct Shot {
        uint32_t frame, frames;
        uint32_t width, height;
        StagePhoto photo;
    };
    std::vector<Shot> shots = {
        {road[0].capture, program_road::window_frames_of(stages(), 0), 1280, 720, {}},
        {road[1].capture, program_road::window_frames_of(stages(), 1), 1280, 720, {}},
        {after_toggle, program_road::photo_frames, uint32_t(screen_width), uint32_t(screen_height), {}}};
    const fs::path frames = out / "frames";
    const std::string name = display->name();
    bool toggled = false;
    const auto photograph = [&](pid_t pid, const std::atomic<bool>& ended) {
        Photographer camera(name, pid, ended);
        for (Shot& shot : shots) {
            if (!camera.shoot(frames / ("frame-" + std::to_string(shot.frame)), true, shot.photo,
                              later_captures(frames, shot.frame, shot.frames)))
                return;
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

// Alt+Enter on the title, held as a player holds it: the window goes to
// full screen and back, and the game stays on the title. Return is Start,
// which on the title opens the main menu; the chord's Return is the
// window's.
class ProgramOnTheTitle : public ProgramRoad {
protected:
    // The chord goes down once the first frame is saved and up once the
    // second is, about the frames the road holds its Start on the title;
    // the third tells where the game went.
    static constexpr uint32_t chord_down = 110, chord_up = 140, after = 200;
    void SetUp() override {
        set_up(R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false})", std::span(road).first(1),
               {chord_down, chord_up, after}, after + 300, 1280, 720);
    }
};

TEST_F(ProgramOnTheTitle, AltEnterTogglesFullScreenAndLeavesTheGameOnTheTitle) {
    window_photo::WindowManager manager(display->name());
    {
        window_photo::Window screen(display->name());
        while (manager.running() && !screen.managed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(manager.running()) << "the window manager (openbox) did not start";
    const fs::path frames = out / "frames";
    const std::string name = display->name();
    bool pressed = false;
    uint32_t width_after = 0;
    const auto press = [&](pid_t pid, const std::atomic<bool>& ended) {
        window_photo::Window window(name);
        const auto saved = [&](uint32_t frame) {
            while (!ended && !fs::exists(frames / ("frame-" + std::to_string(frame) + ".txt")))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return !ended.load();
        };
        // The window may be between two states of the window manager's.
        const auto found = [&] {
            while (!ended && !window.find(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return !ended.load();
        };
        if (!saved(chord_down) || !found()) return;
        // Held Alt+Enter repeats, and each repeat toggles again.
        window.no_key_repeats();
        window.key(XK_Alt_L, true);
        window.key(XK_Return, true);
        pressed = true;
        if (!saved(chord_up)) return;
        window.key(XK_Return, false);
        window.key(XK_Alt_L, false);
        // Full screen is the window manager's to give, in its own time.
        if (!saved(after)) return;
        while (found() && (width_after = window.photograph().width) != 1280u)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const Result r = run(args, out / "work", env, std::chrono::seconds(600), press);
    write_text(out / "stderr.txt", r.err);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pressed);
    EXPECT_EQ(unknown_lines(r.err), "");
    EXPECT_EQ(read_text(out / "errors.log"), "");
    EXPECT_EQ(width_after, 1280u) << "the window is in full screen";
    for (const uint32_t frame : {chord_up, after}) {
        SCOPED_TRACE(frame);
        const Snapshot memory((frames / ("frame-" + std::to_string(frame) + ".rdram")).string());
        ASSERT_TRUE(memory.valid()) << "frame " << frame << " was not captured";
        const std::vector<std::string> states = memory.flow_states(flow_names());
        std::printf("frame %u: %s", frame, joined(states).c_str());
        EXPECT_EQ(std::find(states.begin(), states.end(), "3:updateMainMenu"), states.end())
            << "the chord's Return reached the game as Start:\n"
            << joined(states);
        EXPECT_NE(std::find(states.begin(), states.end(), "4:updateTitleDemoRaceIntro"), states.end())
            << joined(states);
    }
}

} // namespace
