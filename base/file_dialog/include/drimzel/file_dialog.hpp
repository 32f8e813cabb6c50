// A small native file dialog over GTK 3: initialise once, ask for a file or
// a folder, shut down. Without a display (or without GTK) initialisation
// fails and the caller reports the file browser as unavailable.
//
// GTK is not thread-safe, and its callers sit on different threads (the
// launcher asks from the main thread, the renderer's debugger from the
// graphics thread). So every GTK call of the process runs on one dialog
// thread of this library, started by the first init: a dialog call hands
// its work over and blocks until the dialog is closed. Calls from several
// threads are served one after the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace drimzel::file_dialog {

// One entry of the dialog's file-type list: a name and a comma-separated
// list of extensions without dots ("z64,v64,n64"), matched without regard
// to case.
struct Filter {
    std::string name;
    std::string extensions;
};

enum class Result {
    okay,   // a file was chosen
    cancel, // the user closed the dialog without choosing
    error,  // no dialog could be shown
};

// Sets GTK up; false when no dialog can be shown (no display, GTK failed).
bool init();

// Shows the open-file dialog; on okay `path` holds the chosen file.
// An error when init has not succeeded.
Result open_file(const std::vector<Filter>& filters, std::string& path);

// Shows the save-file dialog (it asks before replacing a file that
// exists); on okay `path` holds the chosen file. An error when init has
// not succeeded.
Result save_file(const std::vector<Filter>& filters, std::string& path);

// Shows the folder picker; on okay `path` holds the chosen folder. An
// error when init has not succeeded.
Result pick_folder(std::string& path);

// Closes the dialog on screen as its Cancel button would, so that the call
// that shows it returns cancel; with none on screen, the next one closes as
// it opens. For a program asked to end while a dialog waits; safe from any
// thread.
void cancel();

// Releases what init set up; further dialog calls report an error.
void quit();

// Runs `work` on the dialog thread and returns once it has run: code that
// must reach GTK itself (a test looking for a chooser on screen) goes
// through here. Starts the thread if needed; never call it from `work`.
void call_on_dialog_thread(const std::function<void()>& work);

// The shell patterns of one filter: "z64" becomes "*.[zZ]64".
std::vector<std::string> filter_patterns(const Filter& filter);

} // namespace drimzel::file_dialog
