// A small native file dialog over GTK 3: initialise once, ask for one file,
// shut down. Without a display (or without GTK) initialisation fails and the
// caller reports the file browser as unavailable.
#pragma once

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

// Releases what init set up; further open_file calls report an error.
void quit();

// The shell patterns of one filter: "z64" becomes "*.[zZ]64".
std::vector<std::string> filter_patterns(const Filter& filter);

} // namespace drimzel::file_dialog
