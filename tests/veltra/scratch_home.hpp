// An empty folder under the temporary directory, named for the process,
// and HOME as it stood before; the destructor removes the folder and puts
// HOME back. Pointing HOME at the folder is the test's choice (use).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace veltra_test {

struct ScratchHome {
    explicit ScratchHome(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        if (const char* value = getenv("HOME")) {
            savedHome = value;
        }
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchHome() {
        std::filesystem::remove_all(path);
        if (savedHome) {
            setenv("HOME", savedHome->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    void use() const { setenv("HOME", path.c_str(), 1); }

    std::filesystem::path path;
    std::optional<std::string> savedHome;
};

} // namespace veltra_test
