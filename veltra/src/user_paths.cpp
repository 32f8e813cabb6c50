/*
 * Chooses the folder for an application's data and derives the file and folder paths below it.
 * detectDataPath only computes a candidate from the home folder and an application id; setupPaths
 * stores whichever folder it is given and joins the fixed names to it. An empty path means that
 * there is no data folder, and isEmpty reports that state. Neither step creates anything on disk.
 */
#include "veltra/user_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace Veltra {

const std::filesystem::path UserPaths::GamesDirectory = "games";
const std::filesystem::path UserPaths::ConfigurationFile = "veltra.json";
const std::filesystem::path UserPaths::ImGuiFile = "veltra-imgui.ini";
const std::filesystem::path UserPaths::LogFile = "veltra.log";

namespace {

// The home folder of the user running the process, from the password entry.
std::filesystem::path passwordHome() {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0) {
        bufferSize = 16384;
    }

    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    passwd entry{};
    passwd* result = nullptr;
    // ERANGE means the entry's strings did not fit, so the buffer doubles and the lookup repeats.
    // Other errors end the loop with result null.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }

    if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
        return {};
    }
    // pw_dir points into the local buffer, so the text must be copied into the returned path here.
    return result->pw_dir;
}

} // namespace

std::filesystem::path UserPaths::detectDataPath(const std::string& appId) {
    // An empty HOME counts as unset: it would put the data folder in
    // whatever the working folder happens to be.
    std::filesystem::path home;
    const char* homeVariable = getenv("HOME");
    if (homeVariable != nullptr && homeVariable[0] != '\0') {
        home = homeVariable;
    } else {
        home = passwordHome();
    }

    if (home.empty()) {
        return {};
    }

    const std::string name = "." + appId;
    // With an error code exists does not throw; a failed check counts as no .config folder.
    std::error_code ec;
    const std::filesystem::path config = home / ".config";
    if (std::filesystem::exists(config, ec)) {
        return config / name;
    }
    return home / name;
}

void UserPaths::setupPaths(const std::filesystem::path& newDataPath) {
    dataPath = newDataPath;
    if (dataPath.empty()) {
        return;
    }

    gamesPath = dataPath / GamesDirectory;
    configurationPath = dataPath / ConfigurationFile;
    imguiPath = dataPath / ImGuiFile;
    logPath = dataPath / LogFile;
}

bool UserPaths::isEmpty() const { return dataPath.empty(); }

} // namespace Veltra
