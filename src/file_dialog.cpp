/*
 * Shows a GTK file chooser and turns its outcome into a Result and a path. A flag set by init is
 * tested first by open_file and quit, so neither touches GTK before set-up has succeeded. For each
 * Filter, open_file adds a file type whose patterns come from filter_patterns, which needs no GTK
 * itself.
 */
#include "file_dialog.hpp"

#include <gtk/gtk.h>

#include <cctype>

namespace drimzel::file_dialog {

namespace {

bool initialised = false;

// Lets GTK finish what a closed dialog left pending (unmapping the window).
void drain_events() {
    while (gtk_events_pending()) gtk_main_iteration();
}

} // namespace

std::vector<std::string> filter_patterns(const Filter& filter) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    // With <= an empty list still gets one pass, which adds nothing; after "z64" start becomes 4,
    // past the size of 3, and the loop ends.
    while (start <= filter.extensions.size()) {
        std::size_t end = filter.extensions.find(',', start);
        if (end == std::string::npos) end = filter.extensions.size();
        std::string pattern = "*.";
        bool any = false;
        for (std::size_t i = start; i < end; i++) {
            const unsigned char c = static_cast<unsigned char>(filter.extensions[i]);
            if (std::isspace(c)) continue;
            any = true;
            // A letter becomes a set of both its cases because the pattern match heeds case;
            // digits pass through unchanged.
            if (std::isalpha(c)) {
                pattern += '[';
                pattern += static_cast<char>(std::tolower(c));
                pattern += static_cast<char>(std::toupper(c));
                pattern += ']';
            } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
                // Taken literally, never as a pattern of its own.
                pattern += '[';
                pattern += static_cast<char>(c);
                pattern += ']';
            } else {
                pattern += static_cast<char>(c);
            }
        }
        // A blank entry, as between the commas of "z64,,n64", is dropped rather than left as a
        // bare "*.".
        if (any) patterns.push_back(pattern);
        start = end + 1;
    }
    return patterns;
}

bool init() {
    // A failed attempt leaves the flag false, so a later call tries again.
    if (initialised) return true;
    initialised = gtk_init_check(nullptr, nullptr);
    return initialised;
}

Result open_file(const std::vector<Filter>& filters, std::string& path) {
    if (!initialised) return Result::error;
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Open File", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    if (dialog == nullptr) return Result::error;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    for (const Filter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& pattern : filter_patterns(filter))
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter); // the chooser takes the filter
    }

    // Stands for every response but Accept, and path then keeps its old value.
    Result result = Result::cancel;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* chosen = gtk_file_chooser_get_filename(chooser)) {
            // The caller owns the returned string, so it is copied before g_free.
            path = chosen;
            g_free(chosen);
            result = Result::okay;
        } else {
            // A location with no local path (a remote folder) cannot be opened.
            result = Result::error;
        }
    }
    // gtk_dialog_run neither destroys the dialog nor keeps its event loop going once it returns,
    // so both steps are done here.
    gtk_widget_destroy(dialog);
    drain_events();
    return result;
}

void quit() {
    if (!initialised) return;
    drain_events();
    initialised = false;
}

} // namespace drimzel::file_dialog
