// The program itself on the test cartridge (the start-up probe with the
// cartridge's digest, in a window on the machine's Vulkan driver: run it
// under a display, e.g. xvfb-run -a): its start-up to the first frame drawn
// with a warm shader cache (target 1.5 s), and the CPU time per game frame
// over all its threads, with the driver's own threads (lavapipe's
// rasterisers, "llvmpipe-N", Mesa's presenting thread, "WSI swapchain
// queue", and the threads it starts while the renderer opens the device,
// "Vulkan Driver") listed apart (target 3 ms, a tenth of one core at 30 game
// frames a second).
//
// The frames measured are mid-race: the program plays the player's road
// (tests/host/program_road.hpp) up to the race on course 0 and into it,
// and the 120 script frames from race_first to race_last are measured,
// each end marked by its frame capture, each thread's time as the
// scheduler counts it. BM_CpuPerFourViewportDemoFrame measures the main
// menu's demo race in four viewports so, beside it; both give the time per
// frame drawn and per game frame (the game's frame counter in the two
// captures: the demo draws one game frame in two), and
// BM_FourViewportDemoFrameProfile profiles it as BM_RaceFrameProfile the race. The main thread (its event loop's 1 ms ticks) and
// the saving thread (its 10 ms waits) are listed apart.
//
// BM_RaceFrameProfile counts the same frames so in one run and samples
// them with perf (when perf is on PATH and may profile the program) in a
// second, the samples dividing each thread's counted time: CPU time a game
// frame of the three polling loops (the main thread's ticks, the graphics
// thread's 1 ms action slices, the saving thread's waits), of lavapipe, of
// everything else (the target, 2.5 ms), of the display-list interpretation
// and of the RSP's vertex work within it, and the three functions that cost
// most. The two captures that mark the ends are listed apart
// ("marker_captures").
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host/program_road.hpp"
#include "game/engine/game_tasks.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of the benchmark's own: the settings and the renderer's shader
// cache (in HOME), kept from run to run so that the cache is warm after the
// first. The cartridge is the one the build wrote (tests/cartridge).
const fs::path& folder() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "dzl-program-frames-bench";
        fs::create_directories(p / "home");
        fs::create_directories(p / "settings");
        std::ofstream(p / "settings" / "settings.json")
            << R"({"resolution": 1, "aspect": 0, "msaa": 0, "fps": 0, "fullscreen": false})";
        return p;
    }();
    return path;
}

// utime + stime of a /proc stat file, in seconds (the fields after the
// name, which may hold spaces: state, fields 4 to 13, utime, stime).
double cpu_seconds(const fs::path& stat_file, std::string* name = nullptr) {
    std::ifstream in(stat_file);
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name != nullptr) *name = stat.substr(open + 1, close - open - 1);
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// What a thread has run: its name, its CPU time in seconds (the
// scheduler's own sum, in nanoseconds, from its schedstat file's first
// field, or, on a kernel without one, utime + stime from its stat file) and
// the times it was switched in to run (schedstat's third field; 0 without
// one).
struct ThreadTime {
    std::string name;
    double seconds = 0;
    double switch_ins = 0;
};

ThreadTime thread_time(const fs::path& thread_dir) {
    ThreadTime t;
    t.seconds = cpu_seconds(thread_dir / "stat", &t.name);
    std::ifstream in(thread_dir / "schedstat");
    unsigned long long ns = 0, waited = 0, switch_ins = 0;
    if (in >> ns) {
        t.seconds = double(ns) * 1e-9;
        if (in >> waited >> switch_ins) t.switch_ins = double(switch_ins);
    }
    return t;
}

// The CPU time of a whole process (its ended threads too) and of its
// live threads by id.
struct Times {
    double all = 0;
    std::map<std::string, ThreadTime> threads; // by id
};

Times times_of(pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    Times t;
    t.all = cpu_seconds(proc / "stat");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proc / "task", ec))
        t.threads[entry.path().filename().string()] = thread_time(entry.path());
    return t;
}

// What each thread alive at the second reading ran between the two, by
// id. A thread that ended in between is left out.
std::map<std::string, ThreadTime> used_between(const Times& before, const Times& after) {
    std::map<std::string, ThreadTime> used;
    for (const auto& [id, thread] : after.threads) {
        const auto it = before.threads.find(id);
        const ThreadTime earlier = it != before.threads.end() ? it->second : ThreadTime{};
        used[id] = {thread.name, thread.seconds - earlier.seconds, thread.switch_ins - earlier.switch_ins};
    }
    return used;
}

// The driver's threads: lavapipe's rasterisers and Mesa's presenting
// thread name themselves; the queue and pool threads it starts while the
// renderer opens the device take the name the program's graphics thread
// carries meanwhile.
bool is_driver_thread(const std::string& name) {
    return name.rfind("llvmpipe", 0) == 0 || name.rfind("WSI swapchain", 0) == 0 || name == "Vulkan Driver";
}
constexpr const char* saving_thread = "Saving Thread";

// Script frames of the race: the race starts at the mid-race stage's
// "wait updateRaceGameplayFlow" (frame 1573) and lasts some 600 frames.
constexpr uint32_t race_first = 1640, race_last = 1760;

// The road's script from the boot into the race, quitting just after
// race_last; empty when the road names a state no flow function has.
std::string race_script() {
    const auto* mid_race = std::find_if(std::begin(program_road::road), std::end(program_road::road),
                                        [](const program_road::Stage& s) { return std::string(s.name) == "mid-race"; });
    if (mid_race == std::end(program_road::road)) return {};
    std::vector<std::string> unknown;
    // Without the mid-race stage's hold: the measured frames keep their
    // distance from the race's start.
    const std::string text = program_road::script_of(std::begin(program_road::road), mid_race + 1, unknown, false);
    if (!unknown.empty()) return {};
    return text + std::to_string(race_last + 10) + " quit\n";
}

// The main menu's demo race in four viewports (the cartridge's first demo
// entry, testkit::road_four_viewport_demo): the title demo left with Start,
// the main menu left alone until its demo opens; the 120 script frames
// from demo_first to demo_last, some frames after the demo's start. The
// demo draws one game frame in two.
constexpr uint32_t demo_first = 220, demo_last = 340;
std::string demo_script() {
    std::map<std::string, uint32_t> addresses;
    for (const testkit::FlowFunction& f : testkit::flow_functions()) addresses[f.name] = f.address;
    const auto wait = [&](uint32_t frame, const char* name) {
        char line[64];
        std::snprintf(line, sizeof line, "%u wait %08x\n", frame, addresses.at(name));
        return std::string(line);
    };
    return wait(59, "updateTitleDemoRaceIntro") + "120 1 START\n130 1 -\n" + wait(131, "updateMainMenu") +
           wait(132, "updateMainMenuDemoRaceIntro") + std::to_string(demo_last + 10) + " quit\n";
}

// A measured stretch: the script that plays it and its first and last
// script frames.
struct Measured {
    std::string script;
    uint32_t first, last;
};
Measured race_measured() { return {race_script(), race_first, race_last}; }
Measured demo_measured() { return {demo_script(), demo_first, demo_last}; }

// Waits until `file` exists; false when the program ended first.
bool wait_for_file(pid_t pid, const fs::path& file) {
    while (!fs::exists(file)) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The program on the cartridge, its standard error read line by line; with
// a script, it plays it and captures the frames `captures` names into
// folder()/frames.
class Program {
public:
    explicit Program(const std::string& script = {}, const std::string& captures = {}) {
        const fs::path& dir = folder();
        static const std::string digest = [] {
            std::ifstream in(std::string(DRIMZEL_TEST_CARTRIDGE) + ".xxh3");
            std::string text;
            in >> text;
            return text;
        }();
        if (!script.empty()) {
            fs::remove_all(dir / "frames");
            std::ofstream(dir / "script.txt") << script;
        }
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        start_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", (dir / "home").c_str(), 1);
            setenv("DZL_LAUNCHER_CONFIG", (dir / "settings").c_str(), 1);
            setenv("DZL_TEST_ROM_DIGEST", digest.c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("DZL_RENDER_DIAGNOSTICS", "1", 1);
            unsetenv("VK_INSTANCE_LAYERS");
            if (!script.empty()) {
                setenv("DZL_INPUT_SCRIPT", (dir / "script.txt").c_str(), 1);
                setenv("DZL_CAPTURE_FRAMES", captures.c_str(), 1);
                setenv("DZL_CAPTURE_DIR", (dir / "frames").c_str(), 1);
            }
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execl(DRIMZEL_STARTUP_PROBE, DRIMZEL_STARTUP_PROBE, DRIMZEL_TEST_CARTRIDGE, nullptr);
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Program() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(fd_);
    }

    // Reads standard error until a line holds `text`; false when the
    // program ends first (its output is then printed).
    bool wait_for(const std::string& text) {
        for (;;) {
            const std::size_t at = buffer_.find('\n', scanned_);
            if (at != std::string::npos) {
                const bool found = buffer_.substr(scanned_, at - scanned_).find(text) != std::string::npos;
                scanned_ = at + 1;
                if (found) return true;
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, -1);
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                std::fprintf(stderr, "The program ended before \"%s\":\n%s\n", text.c_str(), buffer_.c_str());
                return false;
            }
            buffer_.append(chunk, std::size_t(n));
        }
    }

    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    std::size_t scanned_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// The glue names the second graphics task once the first has been drawn.
constexpr const char* first_frame_drawn = "Graphics task 2:";

void BM_StartupToFirstFrame(benchmark::State& state) {
    {
        Program warm; // fills the shader cache
        if (!warm.wait_for(first_frame_drawn)) return state.SkipWithError("no frame was drawn");
    }
    for (auto _ : state) {
        Program program;
        if (!program.wait_for(first_frame_drawn)) return state.SkipWithError("no frame was drawn");
        state.SetIterationTime(program.seconds());
    }
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The `count` costliest of `seconds` (by name), "name ms" each, `scale`
// taking seconds to milliseconds a frame, joined by `separator`.
std::string costliest(const std::map<std::string, double>& seconds, std::size_t count, double scale,
                      const char* separator) {
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& [name, t] : seconds) sorted.emplace_back(t, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string label;
    for (std::size_t i = 0; i < sorted.size() && i < count; i++) {
        char part[320];
        std::snprintf(part, sizeof part, "%s%.160s %.2f", i == 0 ? "" : separator, sorted[i].second.c_str(),
                      scale * sorted[i].first);
        label += part;
    }
    return label;
}

// The thread a counted run's time is kept under: its name, or "main" for
// the program's main thread (the names of the others are the program's,
// the driver's and the runtime's own; threads of one name are summed).
constexpr const char* main_key = "main";

// One run of the race with no profiler attached, the scheduler's CPU time
// of each thread over the measured frames and the times it was switched
// in: by key (see main_key), and the whole process's time (ended threads
// too). A null `error` when it ran.
struct RaceCount {
    double all = 0;
    std::map<std::string, double> by_key;
    std::map<std::string, double> switch_ins_by_key;
    double game_frames = 0; // the game's frames between the two captures
    const char* error = nullptr;
};

// The game's frame counter (`gameFrameCounter`, modulo 4096) in a captured
// memory image (host-order words); -1 when the file does not hold one.
int32_t game_frame_counter(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The counter's halfword lies in the high half of its word.
    constexpr uint32_t at = drimzel::game_tasks::game_frame_counter.address() & 0x00FFFFFFu;
    static_assert((at & 3) == 0);
    uint32_t word = 0;
    if (!in.seekg(at) || !in.read(reinterpret_cast<char*>(&word), 4)) return -1;
    return int32_t(word >> 16);
}

RaceCount count_race(const Measured& m) {
    const fs::path frames_dir = folder() / "frames";
    const auto file = [&](uint32_t frame, const char* ext) {
        return frames_dir / ("frame-" + std::to_string(frame) + ext);
    };
    // The first capture's picture is its last file; the second's memory its first.
    const fs::path first = file(m.first, ".png"), last = file(m.last, ".rdram");
    RaceCount count;
    Program program(m.script, std::to_string(m.first) + "," + std::to_string(m.last));
    if (!wait_for_file(program.pid(), first)) {
        count.error = "the first measured frame was not captured";
        return count;
    }
    const Times before = times_of(program.pid());
    if (!wait_for_file(program.pid(), last)) {
        count.error = "the last measured frame was not captured";
        return count;
    }
    const Times after = times_of(program.pid());
    count.all = after.all - before.all;
    for (const auto& [id, thread] : used_between(before, after)) {
        const std::string key = id == std::to_string(program.pid()) ? main_key : thread.name;
        count.by_key[key] += thread.seconds;
        count.switch_ins_by_key[key] += thread.switch_ins;
    }
    // The last capture's memory is whole once its picture is written.
    if (!wait_for_file(program.pid(), file(m.last, ".png"))) {
        count.error = "the last measured frame's picture was not written";
        return count;
    }
    const int32_t from = game_frame_counter(file(m.first, ".rdram")), to = game_frame_counter(last);
    if (from < 0 || to < 0) {
        count.error = "a measured frame's memory holds no frame counter";
        return count;
    }
    count.game_frames = double((to - from + 4096) % 4096);
    return count;
}

// The CPU time a frame of a measured stretch, by the script's frames (the
// frames drawn) and by the game's frames.
void cpu_per_frame(benchmark::State& state, const Measured& m) {
    const double frames = double(m.last - m.first);
    if (m.script.empty()) return state.SkipWithError("the road names a state no flow function has");
    double game_frames = 0;
    double all = 0, driver = 0, main_thread = 0, saving = 0, switches = 0;
    std::map<std::string, double> by_name; // live threads' time, by name
    for (auto _ : state) {
        const RaceCount count = count_race(m);
        if (count.error != nullptr) return state.SkipWithError(count.error);
        all += count.all;
        game_frames += count.game_frames;
        // Each switch-in of the program's other threads is a hand-over or a
        // wake-up, which costs the kernel some microseconds.
        for (const auto& [key, switch_ins] : count.switch_ins_by_key)
            if (!is_driver_thread(key) && key != main_key && key != saving_thread) switches += switch_ins;
        // A driver thread that ended in between is left out of its share.
        for (const auto& [key, used] : count.by_key) {
            by_name[key == main_key ? "drimzel_startup" : key] += used;
            if (is_driver_thread(key)) driver += used;
            if (key == main_key) main_thread += used;
            if (key == saving_thread) saving += used;
        }
    }
    const double runs = double(state.iterations());
    state.counters["cpu_ms_per_frame"] = 1000.0 * all / runs / frames;
    state.counters["lavapipe_ms_per_frame"] = 1000.0 * driver / runs / frames;
    state.counters["program_ms_per_frame"] = 1000.0 * (all - driver) / runs / frames;
    state.counters["main_thread_ms_per_frame"] = 1000.0 * main_thread / runs / frames;
    state.counters["saving_thread_ms_per_frame"] = 1000.0 * saving / runs / frames;
    state.counters["switches_per_frame_excluding_main_and_saving"] = switches / runs / frames;
    // A game frame: the game's own count over the same stretch (a race
    // draws each, the four-viewport demo one in two).
    state.counters["game_frames_per_frame"] = game_frames / runs / frames;
    if (game_frames > 0) {
        state.counters["cpu_ms_per_game_frame"] = 1000.0 * all / game_frames;
        state.counters["lavapipe_ms_per_game_frame"] = 1000.0 * driver / game_frames;
        state.counters["program_ms_per_game_frame"] = 1000.0 * (all - driver) / game_frames;
        state.counters["main_thread_ms_per_game_frame"] = 1000.0 * main_thread / game_frames;
        state.counters["saving_thread_ms_per_game_frame"] = 1000.0 * saving / game_frames;
    }
    // The program's busiest threads, in milliseconds a frame.
    std::map<std::string, double> program;
    for (const auto& [name, t] : by_name)
        if (!is_driver_thread(name)) program[name] = t;
    state.SetLabel(costliest(program, 8, 1000.0 / runs / frames, ", "));
}
void BM_CpuPerRaceFrame(benchmark::State& state) { cpu_per_frame(state, race_measured()); }
BENCHMARK(BM_CpuPerRaceFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// The main menu's four-viewport demo race, beside the one-player race.
void BM_CpuPerFourViewportDemoFrame(benchmark::State& state) { cpu_per_frame(state, demo_measured()); }
BENCHMARK(BM_CpuPerFourViewportDemoFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// A perf sample: its thread, its CPU time and its call stack, leaf first.
struct Sample {
    std::string comm;
    std::string tid;
    double seconds = 0;
    std::vector<std::string> stack;
    bool under(const char* function) const {
        return std::any_of(stack.begin(), stack.end(),
                           [&](const std::string& s) { return s.find(function) != std::string::npos; });
    }
};

// The samples of `perf script` (fields comm, tid, period, ip and sym): a
// header line "comm tid period" (the name right-aligned), then a line a
// frame ("\tip symbol"), then a blank line.
std::vector<Sample> read_samples(const fs::path& data) {
    const std::string command =
        "perf script -i '" + data.string() + "' -F comm,tid,period,ip,sym --no-inline 2>/dev/null";
    std::vector<Sample> out;
    FILE* in = popen(command.c_str(), "r");
    if (in == nullptr) return out;
    char line[4096];
    Sample* current = nullptr;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const std::size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos) {
            current = nullptr;
        } else if (text[0] == '\t') {
            const std::size_t symbol = text.find(' ', start);
            if (current != nullptr && symbol != std::string::npos) current->stack.push_back(text.substr(symbol + 1));
        } else {
            // The tokens: the name's (it may hold spaces), the tid, the period.
            std::vector<std::string> tokens;
            for (std::size_t at = start; at != std::string::npos;) {
                const std::size_t end = text.find(' ', at);
                tokens.push_back(text.substr(at, end == std::string::npos ? end : end - at));
                at = text.find_first_not_of(' ', end == std::string::npos ? text.size() : end);
            }
            if (tokens.size() < 3) continue;
            std::string comm = tokens[0];
            for (std::size_t k = 1; k + 2 < tokens.size(); k++) comm += " " + tokens[k];
            out.push_back({comm, tokens[tokens.size() - 2], std::strtod(tokens.back().c_str(), nullptr) * 1e-9, {}});
            current = &out.back();
        }
    }
    pclose(in);
    return out;
}

// What the graphics thread's loop runs: graphics tasks, screen updates,
// configuration updates and dummy workloads, and the message a task sends.
constexpr const char* gfx_actions[] = {"Renderer::send_dl",       "updateScreen",        "update_screen",
                                       "update_config",           "send_dummy_workload", "run_sp_task",
                                       "enqueue_external_message"};

// What a frame capture runs, on the graphics thread around the frame's
// display lists: the memory image before, the picture after.
constexpr const char* capture_functions[] = {"drimzel::capture_before", "drimzel::capture_after"};

// perf record on a running program, DWARF call stacks of cpu-clock
// samples at 997 Hz into `data`, its events off until `command("enable")`.
class Perf {
public:
    Perf(pid_t program, const fs::path& data) {
        int control[2], ack[2];
        if (pipe(control) != 0) return;
        if (pipe(ack) != 0) {
            close(control[0]);
            close(control[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(control[1]);
            close(ack[0]);
            const std::string pid = std::to_string(program);
            const std::string fds = "fd:" + std::to_string(control[0]) + "," + std::to_string(ack[1]);
            execlp("perf", "perf", "record", "-q", "-e", "cpu-clock", "-F", "997", "--call-graph", "dwarf,16384",
                   "--delay=-1", "--control", fds.c_str(), "-p", pid.c_str(), "-o", data.c_str(), nullptr);
            _exit(127);
        }
        close(control[0]);
        close(ack[1]);
        control_ = control[1];
        ack_ = ack[0];
    }
    ~Perf() {
        stop();
        if (control_ >= 0) close(control_);
        if (ack_ >= 0) close(ack_);
    }
    Perf(const Perf&) = delete;
    Perf& operator=(const Perf&) = delete;

    // Sends a control command and waits (10 s at most) for perf's "ack";
    // false when perf did not start or did not answer.
    bool command(const char* text) {
        const std::string line = std::string(text) + "\n";
        if (pid_ <= 0 || write(control_, line.data(), line.size()) != ssize_t(line.size())) return false;
        std::string reply;
        while (reply.find('\n') == std::string::npos) {
            pollfd p{ack_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return false;
            char chunk[64];
            const ssize_t n = read(ack_, chunk, sizeof chunk);
            if (n <= 0) return false;
            reply.append(chunk, std::size_t(n));
        }
        return reply.rfind("ack", 0) == 0;
    }

    // Interrupts perf, which then writes its data and ends.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int control_ = -1, ack_ = -1;
};

// The profile of a measured stretch (see BM_RaceFrameProfile).
void frame_profile(benchmark::State& state, const Measured& m) {
    const double frames = double(m.last - m.first);
    const uint32_t perf_start = m.first - 40;
    if (std::system("perf --version >/dev/null 2>&1") != 0) return state.SkipWithError("perf is not on PATH");
    const std::string& script = m.script;
    if (script.empty()) return state.SkipWithError("the road names a state no flow function has");
    const fs::path frames_dir = folder() / "frames", data = folder() / "perf.data";
    const fs::path warm_up = frames_dir / ("frame-" + std::to_string(perf_start) + ".png");
    const fs::path first = frames_dir / ("frame-" + std::to_string(m.first) + ".png");
    const fs::path last = frames_dir / ("frame-" + std::to_string(m.last) + ".rdram");
    std::map<std::string, double> spent;       // by part, seconds
    std::map<std::string, double> by_function; // the program's, by leaf function
    for (auto _ : state) {
        // The profiler's own cost (a sample's stack copied, its events
        // switched at each of the threads' hundred switches a frame) adds a
        // third or more to the program's time, most to the threads that
        // switch often, and its timer misses much of a thread that runs in
        // bursts shorter than its period (the game's threads, the uploaders,
        // the VI thread): at 997 Hz the samples held some four fifths of
        // what the scheduler counted in the same run. So each thread's time
        // is counted by the scheduler in a run of its own with no profiler,
        // and a second run's samples only divide it among the parts and
        // functions, each sample weighing its thread's count over its
        // samples.
        const RaceCount count = count_race(m);
        if (count.error != nullptr) return state.SkipWithError(count.error);
        // perf starts, its events off, at a capture 40 frames before the
        // measured ones and is switched on and off at their ends.
        Program program(script,
                        std::to_string(perf_start) + "," + std::to_string(m.first) + "," + std::to_string(m.last));
        if (!wait_for_file(program.pid(), warm_up)) return state.SkipWithError("the race was not reached");
        Perf perf(program.pid(), data);
        if (!wait_for_file(program.pid(), first)) return state.SkipWithError("the race's first frame was not captured");
        if (!perf.command("enable")) return state.SkipWithError("perf could not be started or enabled");
        const bool captured = wait_for_file(program.pid(), last);
        if (!perf.command("disable")) return state.SkipWithError("perf did not take its disable command");
        perf.stop();
        if (!captured) return state.SkipWithError("the race's last frame was not captured");
        const std::vector<Sample> samples = read_samples(data);
        if (samples.empty()) return state.SkipWithError("perf recorded no samples");
        const std::string main_tid = std::to_string(program.pid());
        const auto key_of = [&](const Sample& s) { return s.tid == main_tid ? std::string(main_key) : s.comm; };
        std::map<std::string, double> sampled; // by key, seconds
        for (const Sample& s : samples) sampled[key_of(s)] += s.seconds;
        const auto part_of = [&](const std::string& key) -> std::string {
            return is_driver_thread(key)  ? "lavapipe"
                   : key == main_key      ? "main_ticks"
                   : key == saving_thread ? "saving_waits"
                                          : "program_excluding_loops";
        };
        // A thread that ran but drew no sample is its part's whole.
        for (const auto& [key, seconds] : count.by_key)
            if (sampled.count(key) == 0) spent[part_of(key)] += seconds;
        for (const Sample& s : samples) {
            const std::string key = key_of(s);
            const auto counted = count.by_key.find(key);
            // A sample of a thread the counted run did not have weighs its own.
            const double seconds =
                counted != count.by_key.end() ? s.seconds * counted->second / sampled[key] : s.seconds;
            // The graphics thread's slices: its loop's own samples, outside
            // the actions it runs.
            const bool in_action =
                std::any_of(std::begin(gfx_actions), std::end(gfx_actions), [&](const char* f) { return s.under(f); });
            const bool slice = s.comm == "Gfx Thread" && s.under("gfx_thread_func") && !in_action;
            // The two frame captures that mark the measured frames' ends
            // write the frame's picture and its 8 MiB memory image within
            // them; a player's run makes none.
            const bool marker = std::any_of(std::begin(capture_functions), std::end(capture_functions),
                                            [&](const char* f) { return s.under(f); });
            std::string part = part_of(key);
            if (part == "program_excluding_loops" && (marker || slice))
                part = marker ? "marker_captures" : "gfx_slices";
            spent[part] += seconds;
            // The samples' own periods, as this benchmark once counted.
            if (part == "program_excluding_loops") spent["sampled_program_excluding_loops"] += s.seconds;
            if (is_driver_thread(s.comm) || marker) continue;
            if (s.under("Interpreter::processDisplayLists")) spent["display_lists"] += seconds;
            if (s.under("RSP::setVertex") || s.under("RSPProcessor::process")) spent["rsp_vertices"] += seconds;
            if (!s.stack.empty()) by_function[s.stack.front()] += seconds;
        }
    }
    const double runs = double(state.iterations());
    for (const char* part :
         {"main_ticks", "gfx_slices", "saving_waits", "lavapipe", "marker_captures", "program_excluding_loops",
          "sampled_program_excluding_loops", "display_lists", "rsp_vertices"})
        state.counters[std::string(part) + "_ms_per_frame"] = 1000.0 * spent[part] / runs / frames;
    state.SetLabel(costliest(by_function, 3, 1000.0 / runs / frames, "; "));
}
// One run's some 500 samples of the program's own threads vary by a tenth
// from run to run (where the scheduler puts them beside lavapipe's
// rasterisers): three runs are averaged.
void BM_RaceFrameProfile(benchmark::State& state) { frame_profile(state, race_measured()); }
BENCHMARK(BM_RaceFrameProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The four-viewport demo's profile, beside the race's.
void BM_FourViewportDemoFrameProfile(benchmark::State& state) { frame_profile(state, demo_measured()); }
BENCHMARK(BM_FourViewportDemoFrameProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
