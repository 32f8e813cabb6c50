// Whole game frames on a game thread: the frame driver boots the game's
// systems from a synthetic ROM and runs game frames in the game thread's
// order (the render-done, pad and retrace messages, then the frame step of
// game/engine/boot.cpp) with the real controller thread, game-task and
// callback-task schedulers and display-list builder. The scheduler's threads
// and the audio thread are either left out (GameThreads::left_out: render
// tasks go to a queue of the driver's) or the game's own on the OS layer
// (GameThreads::running: the driver plays the hardware, two retraces a game
// frame, the RSP and the RDP, and the audio output). Pads come from a
// script, render tasks end on a script (by default every task submitted in a
// frame is done before the next one), and the readers show the sound-effect
// ring, the flow groups' tasks and the frame's display list. Link
// drimzel_testkit_game.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/engine/race_assets.hpp"
#include "kelvarn/input.hpp"
#include "testkit/cartridge_audio.hpp"
#include "testkit/game_threads_fixture.hpp"
#include "testkit/roms.hpp"

namespace testkit {

// A request of the sound-effect ring.
struct SoundRequest {
    uint8_t sound_id;
    uint8_t priority; // the caller's argument
    bool operator==(const SoundRequest&) const = default;
};

// The first game task of a group: its state (callback slot 0) and whether
// it runs (game_tasks::state_running, _suspended, _starting).
struct GroupTask {
    GameAddr state;
    uint16_t run_state;
    bool operator==(const GroupTask&) const = default;
};

// The road's ROM, the test cartridge: 8 MiB whose image is zeros, with
// everything the road from the boot to the race reads planted, all made up
// by the kit: the boot flow's start-up asset (road_startup_asset), the
// audio start-up with its sound bank, music and sound effects
// (testkit/cartridge_audio.hpp, which documents the title music's notes),
// the graphics microcode (testkit/cartridge_graphics.hpp), the title
// screen, the main menu's sub-screens, the race setup screens
// (testkit/road_menus.hpp), the race scene, its HUD, results and payout
// tables (plant_race_road), sprintf's tables, the fixed-point maths' tables
// and the sine's constants (testkit/fixed_tables.hpp), the stick's
// response table (stick_response_table), the course and the
// characters (testkit/road_course.hpp), the racers' code tables and data
// (testkit/road_racers.hpp). It is the one description of the cartridge:
// drimzel_test_cartridge writes it to a file; a test adds its own data on
// top.
synthetic_rom road_rom();
// The seed of the cartridge's bytes outside its image.
constexpr uint32_t road_rom_seed = 0x80F66000u;
// What the race scene reads from the cartridge: its tables
// (testkit/race_scene.hpp, with the camera mode table a cartridge holds), the HUD's
// sprite table and the course's effect sprites (slot 28, which
// loadRaceCourseAssets loads from the second range), each of
// road_race_sprites sprites (8 x 8 but those the race's draws load at a
// fixed size: testkit/road_demos.hpp and testkit/road_course.hpp).
constexpr uint32_t road_race_sprites = 160;
// The menu font's table (slot 6) holds road_startup_small_sprites 8 x 8
// sprites after the font: the title sparkle's frames first (1 to
// road_sparkle_sprites), then the small viewports' corner pieces.
constexpr uint32_t road_sparkle_sprites = 4;
constexpr uint32_t road_startup_small_sprites = 9;
constexpr uint32_t road_effect_sprites_start = 0x1E74E0u;
constexpr uint32_t road_effect_sprites_end = 0x1EC0F0u;
// The range every race loads into slot 42 (the falling snowflakes' sprites
// of the results), planted with the same kind of table; the road's course
// loader stand-in leaves it unloaded.
constexpr uint32_t road_snowflake_sprites_start = 0x5DAF30u;
constexpr uint32_t road_snowflake_sprites_end = 0x5DB9D0u;
// The prize payout after a race pays rank r of course c this much.
// One row a course id the races reach (the table's room in the game data).
constexpr uint32_t road_prize_courses = drimzel::race::course_count;
constexpr uint16_t road_rank_prize(uint32_t course, uint32_t rank) {
    return (uint16_t)(400 - 100 * rank + 10 * course);
}
void plant_race_road(synthetic_rom& rom);
// The boot flow's start-up asset: the menu ASCII font's sprite table.
std::vector<uint8_t> road_startup_asset();
// The stick's response table as the kit makes it up: every clamped stick
// value (0 to 45) maps to itself, so a stick pushed far enough (27 and
// more) sets its direction in the menus. The test cartridge holds it and
// the driver's boot writes it for every ROM.
std::vector<uint8_t> stick_response_table();

// A game function the flows reach through a stored address, with the name
// the build's manifest gives it.
struct FlowFunction {
    const char* name;
    GameAddr address;
    recomp_func_t function;
};
// The router's and the boot flow's states and every first state they store
// (the sub-flows, the main menu, the lap-count screen's widgets, the race
// scene), the title screen's states, widgets and draws, as the frame driver
// registers them.
const std::vector<FlowFunction>& flow_functions();

// How the scheduler's threads and the audio thread take part.
enum class GameThreads {
    // Left out by fakes: initScheduler and addSchedulerClient do nothing,
    // render tasks go to a queue of the driver's, the sound manager's
    // start-up and frame entries do nothing (its ring stays for sounds()).
    left_out,
    // The game's own scheduler thread, swap-buffer thread and audio thread on
    // the OS layer's threads. The driver plays the hardware: the retraces
    // (two a game frame, the first before the frame runs, each the VI's
    // event to the scheduler), the RSP (an audio task runs through the host
    // audio microcode into a recording output, a graphics task posts its SP
    // event as it starts, as the OS layer's graphics thread does) and the RDP
    // (its event ends the oldest graphics task the RSP ran, when the render
    // script lets it).
    running,
};

// A graphics task the RSP started (running mode), or a render task the game
// submitted, with the frame it came in.
struct GraphicsTask {
    int frame;
    GameAddr task;
    bool operator==(const GraphicsTask&) const = default;
};

// One buffer the audio thread handed to the audio interface (running mode):
// the frame it came in and its samples, stereo frames as they lie in game
// memory (each 32-bit word in host order: right, then left).
struct AudioBuffer {
    int frame;
    std::vector<int16_t> samples;
};

class FrameDriver {
public:
    // Buttons of a port as the game sees them in a frame (frames count from
    // 1, the first frame after boot).
    using PadScript = std::function<uint16_t(uint32_t port, int frame)>;
    // The stick of a port in a frame, x and y from -1 to 1 (y up); without
    // a script every stick stands at the centre.
    using StickScript = std::function<std::pair<float, float>(uint32_t port, int frame)>;
    // How many of the render tasks in flight (oldest first) end before a
    // frame; without a script all of them do.
    using RenderScript = std::function<uint32_t(int frame)>;

    FrameDriver(Rdram& rdram, recomp_context* ctx, GameThreads threads = GameThreads::left_out)
        : rdram_(rdram), ctx_(ctx), threads_(threads) {}

    // The start-up as the boot does it: the ROM behind the ROM DMA, the TV
    // type word the runtime's start writes (NTSC), its image copied to
    // 0x80000400 (with a linear stick response table), the zero-initialised
    // data cleared and initGameSystems run, so the boot flow's task (group 0)
    // exists.
    void boot(const synthetic_rom& rom);
    // Whole game frames.
    void run(int frames = 1);
    // Runs frames until the condition holds (checked before each frame);
    // false when it still fails after `limit` frames.
    bool run_until(const std::function<bool()>& condition, int limit = 1000);
    int frames_run() const { return frame_; }
    uint8_t* memory() const { return rdram_.get(); }
    // Removes every flow's task (groups 0, 2, 3 and 4) and creates the
    // group's task at a state; it runs from the next frame on.
    void start_flow(uint8_t group, GameAddr state);
    // A game function called on the driver thread.
    template <typename... Args>
    int32_t call(recomp_func_t func, Args... args) {
        return recomp::call(rdram_.get(), ctx_, func, args...);
    }

    void set_pads(PadScript script);
    void set_sticks(StickScript script);
    void set_render_script(RenderScript script) { render_script_ = std::move(script); }

    // The requests in the sound-effect ring, oldest first.
    std::vector<SoundRequest> sounds() const;
    std::optional<GroupTask> group(uint8_t g) const;
    // The display list of the last render task submitted, decoded.
    const std::vector<std::string>& display_list() const { return display_list_; }
    // The last render task submitted (its scheduler task), 0 before one.
    GameAddr last_render_task() const { return last_render_task_; }
    // Whether the submitted list is decoded (display_list()); benchmarks turn
    // it off so the figure is the game's own.
    void set_decoding(bool on) { decode_ = on; }
    // Render tasks submitted and not yet ended.
    uint32_t render_tasks_in_flight() const { return (uint32_t)in_flight_.size(); }
    // Render tasks submitted so far (a frame under the render hold submits
    // none).
    uint32_t render_tasks_submitted() const { return submitted_; }

    // Running mode: the render tasks in the order the game submitted them,
    // the graphics tasks (render and clear tasks) in the order the RSP
    // started them, the audio tasks the RSP ran, and what the audio thread
    // handed to the output, oldest first.
    const std::vector<GraphicsTask>& render_submissions() const { return submissions_; }
    const std::vector<GraphicsTask>& graphics_tasks() const { return graphics_; }
    uint32_t audio_tasks_run() const { return audio_tasks_; }
    static std::vector<AudioBuffer> audio_output();

private:
    void end_render_tasks();
    void end_scheduled_render_tasks(size_t n);
    void take_game_messages();
    void take_submitted_tasks();
    void note_submission(uint8_t next_index);
    void decode(GameAddr sched_task);
    void retrace();
    void play_rsp();

    Rdram& rdram_;
    recomp_context* ctx_;
    GameThreads threads_;
    int frame_ = 0;
    uint32_t submitted_ = 0;
    GameAddr last_render_task_ = 0;
    bool decode_ = true;
    RenderScript render_script_;
    std::deque<GameAddr> in_flight_;
    std::vector<std::string> display_list_;
    // Running mode: the graphics tasks whose RSP part ended and whose RDP
    // part has not, oldest first.
    std::deque<GameAddr> on_rdp_;
    std::vector<GraphicsTask> submissions_, graphics_;
    uint32_t audio_tasks_ = 0;
};

// A race on the road's cartridge: boots it, loads the boot flow's start-up
// asset (the menu font), sets the race's kind and starts group 2 at
// initRaceSceneFlow. The course's and the characters' assets are not on the
// cartridge, so their loaders stand in (the course loader loads only the
// effect sprites of slot 28), the course scene has no tasks, and the sound
// effects have no audio thread to stop. The racers and the ground are the
// caller's (testkit/race.hpp).
void start_road_race(FrameDriver& d, int16_t course, uint8_t players, uint8_t mode);
// The same boot and stand-ins without a flow started, for a road that
// reaches the race through the router.
void boot_road_race(FrameDriver& d);
// The stand-ins alone (the course's and characters' loaders, the course
// scene's tasks, stopSoundEffects), for a test that boots a cartridge of
// its own and sets races up through the menus (the demos, the previews).
void fake_road_race_loaders();
// What the host reports in each controller port.
using PortDevices = std::array<kelvarn::input::PadDescription, kelvarn::max_ports>;

// The game-thread fixture with the frame driver's set-up: the flow
// functions and the controller thread registered, every word of the
// cartridge's camera mode table bound to the empty update (the cameras
// stand), fake input callbacks
// (by default port 0 a controller with a Rumble Pak, ports 1..3 empty) and
// the scheduler's threads and the audio thread as `threads` says: left out
// (with the sound manager's start-up and frame entries), or running, with
// their entries, the synthesis stages and the music commands registered,
// the RSP's audio microcode the host's and a recording audio output.
class FrameDriverTest : public gamethreads::GameThreadsTest {
public:
    static constexpr kelvarn::input::PadDescription no_device{0, 0}, bare_controller{1, 0}, rumble_controller{1, 1};
    static constexpr PortDevices one_controller{rumble_controller, no_device, no_device, no_device};

protected:
    explicit FrameDriverTest(GameThreads threads = GameThreads::left_out);
    ~FrameDriverTest() override;

    // What the ports hold from now on; before boot(), which counts the
    // controllers, for connectedControllerCount. The pad script answers
    // for every port that holds a controller.
    static void set_port_devices(const PortDevices& devices);

    // Every game function resolves through the game's own section table
    // (the course scene's and the racers' stored states among them), with
    // the driver's flow functions and threads registered over it.
    void use_game_sections();

    // Runs the body on the driver game thread; true once it has returned.
    bool drive(const std::function<void(FrameDriver&)>& body);

private:
    GameThreads threads_;
};

} // namespace testkit
