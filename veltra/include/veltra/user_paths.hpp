#pragma once

#include <filesystem>
#include <string>

namespace Veltra {

// The renderer's data folder and the paths of the files inside it.
struct UserPaths {
    // File and folder names inside the data folder.
    static const std::filesystem::path GamesDirectory;    // "games"
    static const std::filesystem::path ConfigurationFile; // "veltra.json"
    static const std::filesystem::path ImGuiFile;         // "veltra-imgui.ini"
    static const std::filesystem::path LogFile;           // "veltra.log"

    std::filesystem::path dataPath;
    std::filesystem::path gamesPath;
    std::filesystem::path configurationPath;
    std::filesystem::path imguiPath;
    std::filesystem::path logPath;

    // "." followed by the application id, in the home folder's ".config"
    // folder when that exists, else in the home folder. The home folder is
    // HOME, else the user's password entry; empty when neither gives one.
    static std::filesystem::path detectDataPath(const std::string& appId);

    // Takes the data folder and, when it is not empty, derives the others.
    void setupPaths(const std::filesystem::path& dataPath);

    bool isEmpty() const;
};

} // namespace Veltra
