#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "scratch_home.hpp"
#include "veltra/user_paths.hpp"

namespace fs = std::filesystem;
using Veltra::UserPaths;

namespace {

// A scratch home folder; HOME is restored afterwards.
class DataPath : public testing::Test {
protected:
    // What the password entry gives, computed independently.
    static fs::path passwordDataPath() {
        const passwd* entry = getpwuid(getuid());
        if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
            return {};
        }
        const fs::path pwHome = entry->pw_dir;
        return fs::exists(pwHome / ".config") ? pwHome / ".config" / ".drimzel-recomp" : pwHome / ".drimzel-recomp";
    }

    veltra_test::ScratchHome scratch{"veltra-home"};
    const fs::path& home = scratch.path;
};

} // namespace

TEST_F(DataPath, InsideDotConfigWhenItExists) {
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(UserPaths::detectDataPath("drimzel-recomp"), home / ".drimzel-recomp");

    fs::create_directories(home / ".config");
    EXPECT_EQ(UserPaths::detectDataPath("drimzel-recomp"), home / ".config" / ".drimzel-recomp");

    // Any kind of file named .config counts.
    fs::remove_all(home / ".config");
    std::ofstream(home / ".config") << "";
    EXPECT_EQ(UserPaths::detectDataPath("drimzel-recomp"), home / ".config" / ".drimzel-recomp");

    // Detecting creates nothing.
    EXPECT_FALSE(fs::exists(home / ".drimzel-recomp"));
}

TEST_F(DataPath, WithoutHomeTheUsersPasswordEntryDecides) {
    unsetenv("HOME");
    EXPECT_EQ(UserPaths::detectDataPath("drimzel-recomp"), passwordDataPath());

    // An empty HOME names no folder either; it must not become the working
    // folder.
    setenv("HOME", "", 1);
    EXPECT_EQ(UserPaths::detectDataPath("drimzel-recomp"), passwordDataPath());
}

TEST(UserPaths, SetupDerivesTheFilesOfTheDataFolder) {
    UserPaths paths;
    EXPECT_TRUE(paths.isEmpty());

    paths.setupPaths("/data/.drimzel-recomp");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.dataPath, fs::path("/data/.drimzel-recomp"));
    EXPECT_EQ(paths.gamesPath, fs::path("/data/.drimzel-recomp/games"));
    EXPECT_EQ(paths.configurationPath, fs::path("/data/.drimzel-recomp/veltra.json"));
    EXPECT_EQ(paths.imguiPath, fs::path("/data/.drimzel-recomp/veltra-imgui.ini"));
    EXPECT_EQ(paths.logPath, fs::path("/data/.drimzel-recomp/veltra.log"));

    // No data folder: nothing to read or write, the others stay.
    paths.setupPaths({});
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(paths.configurationPath, fs::path("/data/.drimzel-recomp/veltra.json"));
}
