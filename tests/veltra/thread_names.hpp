// The names of this process's threads, as the kernel lists them.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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

} // namespace veltra_test
