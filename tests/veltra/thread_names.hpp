// The names of this process's threads, as the kernel lists them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace veltra_test {

inline std::set<std::string> threadNames() {
    std::set<std::string> names;
    for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    return names;
}

// Whether a thread of this process carries the name, polled until it does;
// false only when the hang guard runs out first.
inline bool waitForThreadName(const std::string& name,
                              std::chrono::steady_clock::duration guard = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!threadNames().count(name)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace veltra_test
