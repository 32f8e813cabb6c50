// The host's side of the runtime's callback tables: error boxes, the RSP
// microcode lookup, the SDL audio queue, controller port 0 and the main
// thread's event pump.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarn/events.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/renderer_context.hpp"
#include "recomp/rsp.hpp"

namespace drimzel {

// The game window (null until created); parent of every error box.
extern SDL_Window* window;
// The open game controller, or null; replaced by pump on hot-plug.
extern SDL_GameController* controller;

// The open audio output device (0: none) and its sample rate, both guarded
// by audio_mutex together with every SDL audio call.
extern SDL_AudioDeviceID audio_device;
extern uint32_t audio_frequency;
extern std::mutex audio_mutex;

// Port 0 as last sampled by pump, published as one triple under input_mutex.
extern uint16_t buttons;
extern float stick_x;
extern float stick_y;
extern std::mutex input_mutex;

// N64 buttons pressed by the unattended-run scripts.
inline constexpr uint16_t button_a = 0x8000;
inline constexpr uint16_t button_start = 0x1000;

// Frames the renderer has drawn: graphics tasks walked, the held-back
// framebuffer-clear lists not counted. Input scripts and frame captures
// count in them.
extern std::atomic<uint32_t> frames_drawn;

// Scripted pad input of an unattended run (the file DZL_INPUT_SCRIPT names).
// A line is "FRAME PORT BUTTONS [X Y]", "FRAME wait STATE" or "FRAME quit";
// '#' starts a comment. FRAME counts the script's frames: frames drawn, less
// those drawn while a wait held the script. From the frame its line names
// until the next step, port PORT (only 1, the one controller) holds BUTTONS
// (names joined by '+', or '-' for none) and the stick at X, Y (-1 to 1;
// 0, 0 when left out), on top of the keyboard and controller. "wait" holds
// the script at its frame until a game task's flow state is the game
// function at address STATE (hexadecimal), so that what follows keeps its
// distance from that state however the game's own timing went; "FRAME wait
// ADDRESS=VALUE" and "FRAME wait ADDRESS>=VALUE" hold it until the game's
// halfword at ADDRESS holds VALUE, or VALUE or more. "quit" ends the run at
// its frame. Frames rise from line to line.
struct InputScript {
    struct Step {
        uint32_t frame = 0;
        uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
    };
    struct Wait {
        uint32_t frame = 0;
        uint32_t state = 0;    // game address of a flow state, or of the halfword
        bool halfword = false; // holds until the halfword at `state` is `value`
        bool at_least = false; // ... or, with this, `value` or more
        uint16_t value = 0;
    };
    std::vector<Step> steps; // in frame order
    std::vector<Wait> waits; // in frame order
    uint32_t quit_frame = 0; // 0: the script does not end the run

    // The step in force at `frame`, or null before the first.
    const Step* at(uint32_t frame) const;
};

// Frames drawn while the script's waits held it, over the whole run.
extern std::atomic<uint32_t> held_frames;

// The script's frames so far: frames_drawn less held_frames.
uint32_t script_frame();

// A wait that holds this many frames drawn itself, whatever the waits
// before it held, ends the run with an error (input_script_failed: the
// program's status is then 1).
inline constexpr uint32_t wait_limit = 3600;
bool input_script_failed();

// Before the renderer draws a frame: the script frame that frame is. While
// a wait holds the script, that is the wait's frame again and the frame
// counts as held; the flow states are read from `rdram` as the game left
// them when it sent the frame's task.
uint32_t advance_script(uint8_t* rdram);

// Reads a script; false with "FILE:LINE: reason" in `error` on a bad line.
bool parse_input_script(std::string_view text, const std::string& file, InputScript& script, std::string& error);

// The unattended-run settings from the environment, before the game starts:
// the input script, the frame capture (frame_capture.hpp) and DZL_ERROR_LOG,
// a file that receives every line logged as an error ("channel: text") while
// standard error still gets every line. False with a message naming the
// variable or the file when one of them cannot be used.
bool load_unattended_run(std::string& error);

// The script in force (empty unless load_unattended_run read one).
const InputScript& input_script();

// Largest sample count one queue_audio call accepts.
inline constexpr std::size_t max_audio_samples = 32768;

// The variables of an unattended run: with one set (to any value) nobody
// answers an error box.
inline constexpr std::array<const char*, 4> unattended_run_variables = {"DZL_SMOKE_SECONDS", "DZL_SMOKE_SKIP_INTRO",
                                                                        "DZL_SMOKE_MENU", "DZL_INPUT_SCRIPT"};
bool unattended_run();

// SIGTERM and SIGINT end the program whether or not an error box waits for
// an answer; called once SDL runs, it installs their handler and the thread
// that acts on them: with no box open a signal quits as closing the window
// does (the launcher leaves, the game ends and writes its saves), and no box
// is shown afterwards; with a box open the program waits until the save
// file holds every change made before (kelvarn::wait_for_save_writes, at
// most `save_wait_limit`, as after a lost device) and ends by the signal.
void watch_for_ending_signals();

// The longest line of an error box, in characters: SDL's box is as wide as
// its longest line, and this one fits the narrowest window the program opens
// (the game window at 4:3, 960 pixels).
inline constexpr std::size_t error_box_line_length = 76;
// The text broken at spaces into lines of at most error_box_line_length
// characters (a longer word is cut); its own line breaks stay.
std::string wrap_for_error_box(std::string_view text);

// Shows the text in an error box titled "Drimzel" over the game window,
// wrapped by wrap_for_error_box, and nothing else: the OS layer's error
// display, whose message_box has logged the text already. In an unattended
// run, or once an ending signal came, no box is shown.
void show_error_box(const char* text);
// Logs the text as an error on the host channel and shows it in the box.
void message_box(const char* text);
// The renderer's end after a lost device (make_renderer installs it): the
// message through the OS layer's message_box (logged once, shown in the
// error box), then a wait of at most `save_wait_limit` for the save file to
// hold every change made before (kelvarn::wait_for_save_writes), then the
// OS layer's quick_exit with status 1. A write still hanging then is left:
// one error line names the save file and the changes not saved. A loss met
// by another thread meanwhile waits for that end.
inline constexpr std::chrono::seconds save_wait_limit{5};
void end_after_device_loss(const std::string& message);

// Whether the input script has a quit and the run has reached its frame.
bool script_quit_reached();
// The end of a program whose game threads did not all stop (the runtime's
// Configuration::end_with_threads_running): waits, at most
// `save_wait_limit`, until the save file holds every change made before,
// as the other ends that cannot go the ordinary way do, and returns the
// exit status: 0 when the run had reached its input script's quit, else 1
// (the end was not clean). The runtime names the threads and ends.
int end_with_threads_running();

// The recompiled microcode for an RSP task: only audio tasks come here.
recomp::rsp::microcode_t get_microcode(const kelvarn::OSTask* task);

// Queues `count` 16-bit values as they lie in rdram (the two halves of every
// word exchanged) on the output device; a backlog of more than 0.2 s is
// dropped first.
void queue_audio(int16_t* samples, std::size_t count);
// Stereo frames still queued.
std::size_t remaining_audio();
// Reopens the output device at `hz`, 16-bit stereo, in queue mode, and logs
// "Audio output: HZ Hz, 16-bit stereo (WHY)" once it is open: the starting
// rate when no device was open, else opened again at the rate the game set.
// A device that cannot be opened is a warning, "No audio output (SDL's
// reason): the game plays without sound", once until a device opens.
void set_frequency(uint32_t hz);

// Port 0 reports the last published input with the input script's step for
// the frames drawn so far on top; other ports report nothing.
bool read_input(int port, uint16_t* buttons_out, float* x, float* y);
// Port 0: a standard controller with a Controller Pak; others: nothing.
kelvarn::input::PadDescription device_info(int port);

// Which timed presses an unattended run asked for: DZL_SMOKE_SKIP_INTRO and
// DZL_SMOKE_MENU set (to any value, even an empty one), read when called.
struct SmokePresses {
    bool skip_intro = false;
    bool menu = false;
    static SmokePresses from_environment();
};

// The buttons that unattended runs press `t` ms after the first pump:
// Start for 300 ms from 18 s with skip_intro, A for 150 ms from 24, 29, 34
// and 39 s with menu.
uint16_t scripted_presses(uint64_t t, SmokePresses asked);

// One tick of the main thread: quit (also at the input script's quit frame),
// full-screen toggle, controller hot-plug, input sampling and the timed
// presses of unattended runs. The Return of the Alt+Return that toggles
// full screen is the window's: the game does not see it until it is
// released and pressed again.
void pump(void* data);

// The render context of the graphics thread.
std::unique_ptr<kelvarn::renderer::RendererContext> create_renderer(uint8_t* rdram, SDL_Window* game_window,
                                                                    bool developer_mode);

} // namespace drimzel
