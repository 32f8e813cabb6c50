#pragma once

// The modal native file dialogs of the debugger and the texture-pack
// controls. They run on the calling thread (the graphics thread, inside a
// UI pass) and show the process's GTK dialogs (drimzel/file_dialog.hpp),
// which serve the launcher too.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "drimzel/file_dialog.hpp"

namespace Veltra {

// One filter of the dialogs: the text shown for it ("JSON") and its
// extensions without dots, comma-separated ("json", "png,dds").
struct FileFilter {
    std::string description;
    std::string extensions;
};

// The dialog library's filter items, in list order. They are copies, so
// they need not outlive the filters.
std::vector<drimzel::file_dialog::Filter> convertFilters(const std::vector<FileFilter>& filters);

class FileDialog {
public:
    using Filters = std::vector<drimzel::file_dialog::Filter>;
    using Result = drimzel::file_dialog::Result;

    // What shows the dialogs. The process uses the GTK dialogs; a test
    // puts a scripted one in their place. Each call fills the path on okay.
    struct Backend {
        std::function<Result(std::string& path)> pickFolder;
        std::function<Result(const Filters& filters, std::string& path)> openFile;
        std::function<Result(const Filters& filters, std::string& path)> saveFile;
    };

    // Sets the dialogs up once, at the renderer application's start; whether
    // they can be shown is found out when one is asked for.
    static void initialize();
    // The dialog library is never shut down: nothing to do.
    static void finish();

    // Each returns the chosen path, or an empty one when the dialog was
    // cancelled or could not be shown.
    static std::filesystem::path getDirectoryPath();
    static std::filesystem::path getOpenFilename(const std::vector<FileFilter>& filters);
    static std::filesystem::path getSaveFilename(const std::vector<FileFilter>& filters);

    // Replaces the dialogs; a backend with an empty function goes back to
    // the GTK dialogs for it. Not while a dialog is open.
    static void setBackend(Backend backend);

    // True while one of the dialogs is open: the application's event filter
    // hands no events to the overlay meanwhile.
    static inline std::atomic<bool> isOpen{false};
};

} // namespace Veltra
