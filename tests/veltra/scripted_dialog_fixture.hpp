// The file dialogs answered by a test: while one of these lives, every open
// and save dialog records its filters and gives `path`, or is cancelled when
// `path` is empty.
#pragma once

#include <string>

#include "veltra/file_dialog.hpp"

namespace veltra_test {

class ScriptedDialogs {
public:
    ScriptedDialogs() {
        Veltra::FileDialog::Backend backend;
        backend.openFile = [this](const Veltra::FileDialog::Filters& given, std::string& chosen) {
            return answer(given, chosen);
        };
        backend.saveFile = [this](const Veltra::FileDialog::Filters& given, std::string& chosen) {
            return answer(given, chosen);
        };
        Veltra::FileDialog::setBackend(backend);
    }
    ~ScriptedDialogs() { Veltra::FileDialog::setBackend({}); }
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    std::string path;
    Veltra::FileDialog::Filters filters; // of the last dialog
    int calls = 0;

private:
    Veltra::FileDialog::Result answer(const Veltra::FileDialog::Filters& given, std::string& chosen) {
        filters = given;
        calls++;
        if (path.empty()) {
            return Veltra::FileDialog::Result::cancel;
        }
        chosen = path;
        return Veltra::FileDialog::Result::okay;
    }
};

} // namespace veltra_test
