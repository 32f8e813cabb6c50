#include "host_callbacks.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "drimzel/fatal_line.hpp"
#include "drimzel/file_dialog.hpp"
#include "drimzel/log.hpp"
#include "frame_capture.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "kelvarn/error_handling.hpp"
#include "recomp/overlays.hpp"
#include "recomp/save.hpp"
#include "recomp/start.hpp"
#include "settings.hpp"

namespace drimzel {

SDL_Window* window = nullptr;
SDL_GameController* controller = nullptr;

SDL_AudioDeviceID audio_device = 0;
uint32_t audio_frequency = 48000;
std::mutex audio_mutex;

uint16_t buttons = 0;
float stick_x = 0.0f;
float stick_y = 0.0f;
std::mutex input_mutex;

std::atomic<uint32_t> frames_drawn{0};
std::atomic<uint32_t> held_frames{0};

namespace {

InputScript script;
// The first wait the script has not yet passed, and held_frames when the
// wait before it was met: the frames since are the ones this wait held (the
// graphics thread's).
std::size_t next_wait = 0;
uint32_t held_before_wait = 0;
std::atomic<bool> script_failed{false};
// The frame drawn at the pad's last read, or never_read: a wait that ends
// the run says whether the pad was still read while it held.
constexpr uint32_t never_read = UINT32_MAX;
std::atomic<uint32_t> pad_read_frame{never_read};

// The pad's buttons by their names in input scripts.
struct ButtonName {
    std::string_view name;
    uint16_t bit;
};
constexpr ButtonName button_names[] = {
    {"A", 0x8000},    {"B", 0x4000},      {"Z", 0x2000},      {"START", 0x1000},   {"UP", 0x0800},
    {"DOWN", 0x0400}, {"LEFT", 0x0200},   {"RIGHT", 0x0100},  {"L", 0x0020},       {"R", 0x0010},
    {"C_UP", 0x0008}, {"C_DOWN", 0x0004}, {"C_LEFT", 0x0002}, {"C_RIGHT", 0x0001},
};

bool parse_buttons(std::string_view text, uint16_t& bits, std::string& reason) {
    bits = 0;
    if (text == "-") return true;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('+', start), text.size());
        const std::string_view name = text.substr(start, end - start);
        const ButtonName* found = nullptr;
        for (const ButtonName& b : button_names) {
            if (b.name == name) found = &b;
        }
        if (found == nullptr) {
            reason = "unknown button \"" + std::string(name) +
                     "\" (A B Z START UP DOWN LEFT RIGHT L R C_UP C_DOWN C_LEFT C_RIGHT, joined by +, or -)";
            return false;
        }
        bits |= found->bit;
        start = end + 1;
    }
    return true;
}

bool parse_frame(const std::string& text, uint32_t& frame) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, frame);
    return ec == std::errc() && ptr == end;
}

bool parse_stick(const std::string& text, float& value) {
    // The C form whatever the locale; the whole word must be a number.
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= -1.0f && value <= 1.0f;
}

bool parse_state(std::string_view text, uint32_t& state) {
    if (text.substr(0, 2) == "0x") text.remove_prefix(2);
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, state, 16);
    return !text.empty() && text.size() <= 8 && ec == std::errc() && ptr == end;
}

// One line's words into the script; false with the reason.
bool parse_line(const std::vector<std::string>& words, InputScript& parsed, std::string& reason) {
    uint32_t frame = 0;
    if (!parse_frame(words[0], frame)) {
        reason = "\"" + words[0] + "\" is not a frame number";
        return false;
    }
    if (parsed.quit_frame != 0) {
        reason = "nothing may follow \"quit\"";
        return false;
    }
    const bool any = !parsed.steps.empty() || !parsed.waits.empty();
    const uint32_t last = std::max(parsed.steps.empty() ? 0 : parsed.steps.back().frame,
                                   parsed.waits.empty() ? 0 : parsed.waits.back().frame);
    if (any && frame <= last) {
        reason = "frame " + words[0] + " does not come after frame " + std::to_string(last);
        return false;
    }
    if (words.size() >= 2 && words[1] == "wait") {
        InputScript::Wait wait{frame, 0};
        const std::size_t equals = words.size() == 3 ? words[2].find('=') : std::string::npos;
        if (equals != std::string::npos) {
            uint32_t value = 0;
            const std::string_view word = words[2];
            // "ADDRESS>=VALUE" holds until the halfword reaches VALUE, for a
            // count that may pass several values between two frames drawn.
            wait.at_least = equals > 0 && word[equals - 1] == '>';
            const std::size_t address_end = wait.at_least ? equals - 1 : equals;
            if (!parse_state(word.substr(0, address_end), wait.state) || !parse_state(word.substr(equals + 1), value) ||
                value > 0xFFFFu || wait.state < 0x80000000u || wait.state >= 0x80800000u || wait.state % 2 != 0) {
                reason = "expected FRAME wait ADDRESS=VALUE or ADDRESS>=VALUE, ADDRESS an even game address from "
                         "80000000 to 807FFFFE and VALUE a halfword, both in hexadecimal";
                return false;
            }
            wait.halfword = true;
            wait.value = (uint16_t)value;
        } else if (words.size() != 3 || !parse_state(words[2], wait.state)) {
            reason = "expected FRAME wait STATE, STATE a game address in hexadecimal";
            return false;
        }
        parsed.waits.push_back(wait);
        return true;
    }
    if (words.size() == 2 && words[1] == "quit") {
        if (frame == 0) {
            reason = "the run cannot quit at frame 0";
            return false;
        }
        parsed.quit_frame = frame;
        return true;
    }
    if (words.size() != 3 && words.size() != 5) {
        reason = "expected FRAME PORT BUTTONS [X Y], FRAME wait STATE or FRAME quit";
        return false;
    }
    if (words[1] != "1") {
        reason = "port " + words[1] + " has no controller (only port 1 has one)";
        return false;
    }
    InputScript::Step step;
    step.frame = frame;
    if (!parse_buttons(words[2], step.buttons, reason)) return false;
    if (words.size() == 5 && (!parse_stick(words[3], step.x) || !parse_stick(words[4], step.y))) {
        reason = "the stick takes two numbers from -1 to 1";
        return false;
    }
    parsed.steps.push_back(step);
    return true;
}

// Every line logged as an error, to the file DZL_ERROR_LOG names, opened
// by load_unattended_run; the default sink's line to standard error as well.
// Never destroyed: threads may still log while static objects go away.
std::ofstream& error_log() {
    static std::ofstream* file = new std::ofstream;
    return *file;
}

void log_errors() {
    drimzel::log::set_sink([](const drimzel::log::Record& record) {
        std::string line(record.text);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        if (record.level != drimzel::log::Level::Error) return;
        error_log() << record.channel << ": " << line << std::flush;
    });
}

constexpr uint32_t bytes_per_frame = 4; // 16-bit stereo

// Windows of the scripted presses, in milliseconds after the first pump.
constexpr uint64_t skip_intro_start = 18000;
constexpr uint64_t skip_intro_length = 300;
constexpr uint64_t menu_press_starts[] = {24000, 29000, 34000, 39000};
constexpr uint64_t menu_press_length = 150;

// The key of the Alt+Return chord the window took, while it is held: the
// game does not see it (Return is bound to Start).
SDL_Scancode chord_key = SDL_SCANCODE_UNKNOWN;

void handle_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        kelvarn::quit();
        break;
    case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_ESCAPE) {
            kelvarn::quit();
        } else if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) != 0) {
            // Held past the key repeat delay, the chord stays one toggle.
            chord_key = event.key.keysym.scancode;
            if (event.key.repeat != 0) break;
            const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
            SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        break;
    case SDL_KEYUP:
        if (event.key.keysym.scancode == chord_key) chord_key = SDL_SCANCODE_UNKNOWN;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        if (controller == nullptr) controller = SDL_GameControllerOpen(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        // Whichever device the event names, what matters is whether ours is gone.
        if (controller != nullptr && !SDL_GameControllerGetAttached(controller)) {
            SDL_GameControllerClose(controller);
            controller = nullptr;
        }
        break;
    default:
        break;
    }
}

} // namespace

SmokePresses SmokePresses::from_environment() {
    return {std::getenv("DZL_SMOKE_SKIP_INTRO") != nullptr, std::getenv("DZL_SMOKE_MENU") != nullptr};
}

uint16_t scripted_presses(uint64_t t, SmokePresses asked) {
    uint16_t pressed = 0;
    if (asked.skip_intro && t >= skip_intro_start && t < skip_intro_start + skip_intro_length) {
        pressed |= button_start;
    }
    if (asked.menu) {
        for (uint64_t start : menu_press_starts) {
            if (t >= start && t < start + menu_press_length) pressed |= button_a;
        }
    }
    return pressed;
}

const InputScript::Step* InputScript::at(uint32_t frame) const {
    const Step* found = nullptr;
    for (const Step& step : steps) {
        if (step.frame > frame) break;
        found = &step;
    }
    return found;
}

bool parse_input_script(std::string_view text, const std::string& file, InputScript& parsed, std::string& error) {
    parsed = {};
    std::istringstream lines{std::string(text)};
    std::string line;
    for (uint32_t number = 1; std::getline(lines, line); number++) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        const std::vector<std::string> words{std::istream_iterator<std::string>(in),
                                             std::istream_iterator<std::string>()};
        if (words.empty()) continue;
        std::string reason;
        if (!parse_line(words, parsed, reason)) {
            error = file + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    return true;
}

const InputScript& input_script() { return script; }

uint32_t script_frame() { return frames_drawn.load() - held_frames.load(); }

bool input_script_failed() { return script_failed.load(); }

namespace {

// The states a task list's tasks are in (each task's `state` word), in
// list order; the walk stops at the list's end, outside game memory or after
// the most tasks a list keeps.
template <typename Task>
std::vector<uint32_t> task_states(uint8_t* rdram, uint32_t head, recomp::Field<uint32_t> state) {
    constexpr uint32_t most_tasks = 256;
    std::vector<uint32_t> states;
    uint32_t t = recomp::get(rdram, head, Task::next);
    for (uint32_t n = 0; n < most_tasks && t >= 0x80000000u && t < 0x80800000u - Task::size; n++) {
        states.push_back(recomp::get(rdram, t, state));
        t = recomp::get(rdram, t, Task::next);
    }
    return states;
}

// The game tasks' flow states (each task's first state slot) and the
// callback tasks' states (each one's state function), each list in its
// order.
struct TaskStates {
    std::vector<uint32_t> game, callback;
};
TaskStates flow_states(uint8_t* rdram) {
    namespace gt = game_tasks;
    namespace ct = callback_tasks;
    return {task_states<gt::task>(rdram, gt::list_head, gt::task::slots[0]),
            task_states<ct::task>(rdram, ct::list_head, ct::task::function)};
}

bool flow_state_present(uint8_t* rdram, uint32_t state) {
    const TaskStates states = flow_states(rdram);
    return std::find(states.game.begin(), states.game.end(), state) != states.game.end() ||
           std::find(states.callback.begin(), states.callback.end(), state) != states.callback.end();
}

// What a wait that ends the run reports: "the game's tasks are in 8003F4B4
// 80002024" or "no game task", then "the callback tasks are in 8005A1C0"
// or "no callback task", then "the pad last read at frame drawn 4260" or
// "the pad never read".
std::string held_wait_report(uint8_t* rdram) {
    const TaskStates states = flow_states(rdram);
    const auto listed = [](const std::vector<uint32_t>& list, const char* none, const char* some) {
        std::string text = list.empty() ? none : some;
        for (const uint32_t state : list) {
            char word[10];
            std::snprintf(word, sizeof word, " %08X", state);
            text += word;
        }
        return text;
    };
    std::string text = listed(states.game, "no game task", "the game's tasks are in") + ", " +
                       listed(states.callback, "no callback task", "the callback tasks are in");
    const uint32_t read = pad_read_frame.load();
    text += read == never_read ? "; the pad never read" : "; the pad last read at frame drawn " + std::to_string(read);
    return text;
}

} // namespace

uint32_t advance_script(uint8_t* rdram) {
    const uint32_t upcoming = script_frame() + 1;
    if (next_wait >= script.waits.size() || upcoming <= script.waits[next_wait].frame) return upcoming;
    const InputScript::Wait& wait = script.waits[next_wait];
    const bool met = !wait.halfword  ? flow_state_present(rdram, wait.state)
                     : wait.at_least ? recomp::mem_hu(rdram, wait.state) >= wait.value
                                     : recomp::mem_hu(rdram, wait.state) == wait.value;
    if (met) {
        next_wait++;
        held_before_wait = held_frames.load();
        return upcoming;
    }
    if (held_frames.fetch_add(1) + 1 - held_before_wait == wait_limit) {
        const std::string report = held_wait_report(rdram);
        if (wait.halfword)
            drimzel::log::error(drimzel::log::host,
                                "Input script: the wait at frame %u for the halfword at %08X to hold %04X%s held %u "
                                "frames drawn (it holds %04X, %s); the run ends",
                                wait.frame, wait.state, wait.value, wait.at_least ? " or more" : "", wait_limit,
                                recomp::mem_hu(rdram, wait.state), report.c_str());
        else
            drimzel::log::error(drimzel::log::host,
                                "Input script: the wait at frame %u for the game state %08X held %u frames drawn "
                                "(%s); the run ends",
                                wait.frame, wait.state, wait_limit, report.c_str());
        script_failed = true;
        kelvarn::quit();
    }
    return wait.frame;
}

bool load_unattended_run(std::string& error) {
    script = {};
    next_wait = 0;
    held_before_wait = 0;
    held_frames = 0;
    script_failed = false;
    pad_read_frame = never_read;
    if (const char* path = std::getenv("DZL_ERROR_LOG")) {
        std::ofstream file(path, std::ios::trunc);
        if (!file) {
            error = std::string("DZL_ERROR_LOG: can't write ") + path;
            return false;
        }
        error_log() = std::move(file);
        log_errors();
    }
    if (!load_frame_capture(error)) return false;
    const char* path = std::getenv("DZL_INPUT_SCRIPT");
    if (path == nullptr) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("DZL_INPUT_SCRIPT: can't read ") + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_input_script(text, path, script, error);
}

namespace {

// Error boxes on the screen now, and whether SIGTERM or SIGINT has come:
// from then on no box is shown.
std::atomic<int> error_boxes_open{0};
std::atomic<bool> ending_on_signal{false};

// Whether this thread is inside SDL's error box. SDL shows the box from a
// child it forks; that child ends with the program, so no box is left on
// the screen when the program ends by a signal (or any other way).
thread_local bool showing_error_box = false;

void end_box_with_program() {
    if (showing_error_box) prctl(PR_SET_PDEATHSIG, SIGKILL);
}

constexpr std::array<int, 2> ending_signals = {SIGTERM, SIGINT};

// The handler hands the signal to the watcher through a pipe: a signal may
// come to any thread, even those started before main, and the handler may
// do nothing but write(2).
int signal_pipe[2] = {-1, -1};

void on_ending_signal(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &number, 1);
    errno = saved;
}

// The wait of an end that cannot go the ordinary way for the save file's
// writes, bounded: a write that is stuck is named, not waited on forever.
void wait_for_saves_before_the_end() {
    if (!kelvarn::wait_for_save_writes(save_wait_limit))
        drimzel::log::error(drimzel::log::host,
                            "The save file %s was not written within %lld s: the changes to the save since its last "
                            "write are not saved",
                            kelvarn::get_save_file_path().string().c_str(),
                            (long long)std::chrono::duration_cast<std::chrono::seconds>(save_wait_limit).count());
}

// The end of the process by the signal itself, once the save file holds
// every change made before: an open box is never answered.
[[noreturn]] void end_by_signal(int sig) {
    drimzel::log::warning(drimzel::log::host, "%s with an error box open: the program ends once its saves are written",
                          sig == SIGTERM ? "SIGTERM" : "SIGINT");
    wait_for_saves_before_the_end();
    std::signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

void watch_ending_signals() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = read(signal_pipe[0], &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        ending_on_signal = true;
        if (error_boxes_open.load() > 0) end_by_signal(number);
        // The ordinary end, as closing the window: a file dialog that waits
        // closes as its Cancel would, the launcher leaves, the game quits
        // and writes its saves.
        drimzel::file_dialog::cancel();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

} // namespace

bool unattended_run() {
    for (const char* name : unattended_run_variables) {
        if (std::getenv(name) != nullptr) return true;
    }
    return false;
}

void watch_for_ending_signals() {
    static const bool started = [] {
        pthread_atfork(nullptr, nullptr, end_box_with_program);
        if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
            drimzel::log::warning(drimzel::log::host, "SIGTERM and SIGINT end the program at once: no pipe (%s)",
                                  std::strerror(errno));
            return false;
        }
        std::thread(watch_ending_signals).detach();
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int sig : ending_signals) sigaction(sig, &action, nullptr);
        return true;
    }();
    (void)started;
}

std::string wrap_for_error_box(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(start, end - start);
        // A word longer than a line (a long path) is cut where the line ends.
        while (!word.empty()) {
            if (column > 0 && column + 1 + word.size() > error_box_line_length) {
                out += '\n';
                column = 0;
            } else if (column > 0) {
                out += ' ';
                column++;
            }
            const std::size_t take = std::min(word.size(), error_box_line_length - column);
            out.append(word.substr(0, take));
            column += take;
            word.remove_prefix(take);
        }
        if (end < text.size() && text[end] == '\n') {
            out += '\n';
            column = 0;
        }
        start = end + 1;
    }
    return out;
}

void show_error_box(const char* text) {
    // Nobody is there to answer it: the text is in the log already.
    if (unattended_run()) return;
    // An SDL box is as wide as its longest line and is cut at the screen's edge.
    const std::string lines = wrap_for_error_box(text);
    error_boxes_open++;
    showing_error_box = true;
    if (!ending_on_signal) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Drimzel", lines.c_str(), window);
    showing_error_box = false;
    error_boxes_open--;
}

void message_box(const char* text) {
    drimzel::log::error(drimzel::log::host, "%s", text);
    show_error_box(text);
}

bool script_quit_reached() { return script.quit_frame != 0 && script_frame() >= script.quit_frame; }

int end_with_threads_running() {
    wait_for_saves_before_the_end();
    return script_quit_reached() ? 0 : 1;
}

void end_after_device_loss(const std::string& message) {
    // Taken by the first thread that meets the loss and never given back:
    // the player sees one box, and the process ends while it is held.
    static std::mutex ending;
    ending.lock();
    kelvarn::error_handling::message_box(message.c_str());
    wait_for_saves_before_the_end();
    kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
}

recomp::rsp::microcode_t get_microcode(const kelvarn::OSTask* task) {
    const uint32_t type = task->type();
    if (type == kelvarn::task_type::audio) return aspMain;
    // The game's data made the task (a callback table holding functions of
    // another kind): the end of every such fault, one line and status 1,
    // naming who queued the task when it has a name.
    if (const char* queued_by = recomp::overlays::function_name(kelvarn::rsp_task_queued_by()))
        drimzel::write_fatal_line(STDERR_FILENO, "Unexpected RSP task %u (queued by %s)\n", type, queued_by);
    else drimzel::write_fatal_line(STDERR_FILENO, "Unexpected RSP task %u\n", type);
    std::_Exit(EXIT_FAILURE);
}

void queue_audio(int16_t* samples, std::size_t count) {
    // The count comes from the game's osAiSetNextBuffer: a fault of its data
    // ends as the others do, naming the game function that set the buffer
    // (the one that called the running libultra call).
    if (count > max_audio_samples || count % 2 != 0) {
        if (const char* caller = recomp::overlays::function_name(recomp::calling_game_function()))
            drimzel::write_fatal_line(STDERR_FILENO, "Invalid audio sample count: %zu (called from %s)\n", count,
                                      caller);
        else drimzel::write_fatal_line(STDERR_FILENO, "Invalid audio sample count: %zu\n", count);
        std::_Exit(EXIT_FAILURE);
    }
    std::lock_guard lock(audio_mutex);
    if (audio_device == 0) return;

    if (SDL_GetQueuedAudioSize(audio_device) > audio_frequency * bytes_per_frame / 5) {
        SDL_ClearQueuedAudio(audio_device);
    }
    // rdram keeps 32-bit words in host order, so each stereo frame arrives
    // with its two halves exchanged.
    std::vector<int16_t> ordered(count);
    for (std::size_t i = 0; i < count; i += 2) {
        ordered[i] = samples[i + 1];
        ordered[i + 1] = samples[i];
    }
    SDL_QueueAudio(audio_device, ordered.data(), static_cast<Uint32>(count * sizeof(int16_t)));
}

std::size_t remaining_audio() {
    std::lock_guard lock(audio_mutex);
    if (audio_device == 0) return 0;
    return SDL_GetQueuedAudioSize(audio_device) / bytes_per_frame;
}

void set_frequency(uint32_t hz) {
    std::lock_guard lock(audio_mutex);
    audio_frequency = hz;
    // The OS layer opens the device at its starting rate when audio starts;
    // the game then sets its own, which opens it again.
    const bool again = audio_device != 0;
    if (again) {
        SDL_CloseAudioDevice(audio_device);
        audio_device = 0;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(hz);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = nullptr;
    audio_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    // Said once for a run of failed openings: the game asks again.
    static bool silence_told = false;
    if (audio_device == 0) {
        if (!silence_told)
            drimzel::log::warning(drimzel::log::audio, "No audio output (%s): the game plays without sound",
                                  SDL_GetError());
        silence_told = true;
        return;
    }
    silence_told = false;
    SDL_PauseAudioDevice(audio_device, 0);
    drimzel::log::info(drimzel::log::audio, "Audio output: %u Hz, 16-bit stereo (%s)", hz,
                       again ? "opened again at the rate the game set"
                             : "the starting rate, until the game sets its own");
}

bool read_input(int port, uint16_t* buttons_out, float* x, float* y) {
    if (port != 0) return false;
    pad_read_frame = frames_drawn.load();
    const InputScript::Step* step = script.at(script_frame());
    std::lock_guard lock(input_mutex);
    *buttons_out = buttons;
    *x = stick_x;
    *y = stick_y;
    if (step != nullptr) {
        *buttons_out |= step->buttons;
        if (step->x != 0.0f || step->y != 0.0f) {
            *x = step->x;
            *y = step->y;
        }
    }
    return true;
}

kelvarn::input::PadDescription device_info(int port) {
    if (port != 0) return {0, 0};
    // A Controller Pak (2), never a Rumble Pak (1): rumble is not offered.
    return {1, 2};
}

void pump(void* data) {
    (void)data;
    static const uint64_t smoke_start = SDL_GetTicks64();
    static const int32_t smoke_seconds = [] {
        const char* text = std::getenv("DZL_SMOKE_SECONDS");
        return text == nullptr ? 0 : static_cast<int32_t>(std::strtol(text, nullptr, 10));
    }();
    // The environment is read once: the pump runs every millisecond.
    static const SmokePresses smoke_presses = SmokePresses::from_environment();

    if (smoke_seconds > 0 && SDL_GetTicks64() - smoke_start >= static_cast<uint64_t>(smoke_seconds) * 1000) {
        kelvarn::quit();
    }
    if (script_quit_reached()) kelvarn::quit();

    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_event(event);

    uint16_t b = 0;
    float x = 0.0f;
    float y = 0.0f;
    // The keyboard as the game sees it: without the key of a chord the
    // window took.
    static std::array<uint8_t, SDL_NUM_SCANCODES> keys;
    int key_count = 0;
    const uint8_t* state = SDL_GetKeyboardState(&key_count);
    std::copy_n(state, std::min<std::size_t>(std::size_t(key_count), keys.size()), keys.begin());
    if (chord_key != SDL_SCANCODE_UNKNOWN) keys[chord_key] = 0;
    sample_input(keys.data(), controller, b, x, y);
    b |= scripted_presses(SDL_GetTicks64() - smoke_start, smoke_presses);

    std::lock_guard lock(input_mutex);
    buttons = b;
    stick_x = x;
    stick_y = y;
}

} // namespace drimzel
