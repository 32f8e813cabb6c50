/*
 * Shows folder, open and save dialogs and returns the chosen path, or an empty path when the
 * dialog does not end with okay. Each getter hands showDialog a callable that picks the installed
 * backend function or, where that is unset, the library dialog. The backend is shared by the whole
 * process.
 */
#include "veltra/file_dialog.hpp"

#include <utility>

namespace Veltra {

namespace {

namespace dialog = drimzel::file_dialog;

FileDialog::Backend& backend() {
    // Built on first use, so setBackend works even during static initialisation elsewhere.
    static FileDialog::Backend current;
    return current;
}

// Marks a dialog open for as long as it lives, also when the dialog throws.
class OpenMark {
public:
    OpenMark() { FileDialog::isOpen.exchange(true); }
    ~OpenMark() { FileDialog::isOpen.exchange(false); }
    OpenMark(const OpenMark&) = delete;
    OpenMark& operator=(const OpenMark&) = delete;
};

template <typename Show>
std::filesystem::path showDialog(Show&& show) {
    // Declared first, so the flag is up before show runs and drops on each way out, including an
    // exception.
    OpenMark open;
    std::string chosen;
    if (show(chosen) != dialog::Result::okay) return {};
    return std::filesystem::path(chosen);
}

} // namespace

std::vector<dialog::Filter> convertFilters(const std::vector<FileFilter>& filters) {
    std::vector<dialog::Filter> items;
    items.reserve(filters.size());
    for (const FileFilter& filter : filters) items.push_back({filter.description, filter.extensions});
    return items;
}

void FileDialog::initialize() { dialog::init(); }

void FileDialog::finish() {}

std::filesystem::path FileDialog::getDirectoryPath() {
    return showDialog([](std::string& path) {
        return backend().pickFolder ? backend().pickFolder(path) : dialog::pick_folder(path);
    });
}

std::filesystem::path FileDialog::getOpenFilename(const std::vector<FileFilter>& filters) {
    return showDialog([&](std::string& path) {
        const Filters items = convertFilters(filters);
        return backend().openFile ? backend().openFile(items, path) : dialog::open_file(items, path);
    });
}

std::filesystem::path FileDialog::getSaveFilename(const std::vector<FileFilter>& filters) {
    return showDialog([&](std::string& path) {
        const Filters items = convertFilters(filters);
        return backend().saveFile ? backend().saveFile(items, path) : dialog::save_file(items, path);
    });
}

// Replaces the whole set: a function left unset in the replacement falls back to the library
// dialog, even if the previous backend had one.
void FileDialog::setBackend(Backend replacement) { backend() = std::move(replacement); }

} // namespace Veltra
