// An empty folder under the temporary directory, named for the process,
// and HOME as it stood before; the destructor removes the folder and puts
// HOME back. Pointing HOME at the folder is the test's choice (use).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testkit/scoped_env.hpp"

namespace veltra_test {

struct ScratchHome {
    explicit ScratchHome(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchHome() {
        home.reset();
        std::filesystem::remove_all(path);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    void use() { home.emplace("HOME", path.string()); }

    std::filesystem::path path;
    std::optional<testkit::ScopedEnv> home;
};

} // namespace veltra_test
