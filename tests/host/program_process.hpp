// The program run as a process by the tests: a child with its own
// environment and working folder, standard error kept, and the settings of
// an unattended run on the machine's Vulkan driver with the validation
// layers writing to a file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace program_process {

namespace fs = std::filesystem;

struct Result {
    int status = -1; // exit status, or -1 when killed
    std::string err;
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Runs `args` in `cwd` with the environment changed by `env` (an empty
// value removes the variable); standard error is kept. A process that runs
// longer than the timeout is killed: the timeout only guards against a hang,
// so it leaves room for a loaded machine. `beside`, when given, runs on a
// thread of its own while the process runs, with its process id and a flag
// that is set once it has ended; the run returns when both are done.
using Beside = std::function<void(pid_t, const std::atomic<bool>& ended)>;
inline Result run(const std::vector<std::string>& args, const fs::path& cwd,
                  const std::map<std::string, std::string>& env,
                  std::chrono::seconds timeout = std::chrono::seconds(90), const Beside& beside = nullptr) {
    const fs::path err_file = cwd.parent_path() / (cwd.filename().string() + ".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Result result;
    std::atomic<bool> ended{false};
    std::thread watcher;
    if (beside) watcher = std::thread([&] { beside(pid, ended); });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int wstatus = 0;
    for (;;) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "the program did not end in time";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended.store(true);
    if (watcher.joinable()) watcher.join();
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    result.err = read_text(err_file);
    fs::remove(err_file);
    return result;
}

// The environment of a run in a window on `display` (a test's own,
// testkit::OwnDisplay, so that runs side by side keep apart): the renderer
// draws on the machine's driver with the validation layers on, which write
// every message they have to `validation_log`; it keeps its data folder in
// `home`.
inline void set_up_window_run(const fs::path& dir, const fs::path& validation_log, const fs::path& home,
                              const std::string& display, std::map<std::string, std::string>& env) {
    env["DISPLAY"] = display;
    env["WAYLAND_DISPLAY"] = ""; // removed
    env["SDL_VIDEODRIVER"] = "x11";
    write_text(dir / "vk_layer_settings.txt",
               "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
               "khronos_validation.report_flags = error,warn\n"
               "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
               "khronos_validation.log_filename = " +
                   validation_log.string() + "\n");
    env["VK_LAYER_SETTINGS_PATH"] = (dir / "vk_layer_settings.txt").string();
    env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
    env["HOME"] = home.string();
    fs::create_directories(home);
}

} // namespace program_process
