#include "drimzel/file_dialog.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace drimzel::file_dialog {

namespace {

// The one thread that makes GTK calls. Work is handed over one piece at a
// time: a caller holds `callMutex` from handing its work in until it has
// run, so callers on several threads take turns.
class DialogThread {
public:
    static DialogThread& get() {
        static DialogThread thread;
        return thread;
    }

    void run(const std::function<void()>& work) {
        std::lock_guard<std::mutex> call(callMutex);
        std::unique_lock<std::mutex> lock(mutex);
        pending = &work;
        wake.notify_all();
        finished.wait(lock, [this] { return pending == nullptr; });
    }

    ~DialogThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    DialogThread(const DialogThread&) = delete;
    DialogThread& operator=(const DialogThread&) = delete;

private:
    DialogThread() : thread([this] { loop(); }) {}

    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || pending != nullptr; });
            if (pending == nullptr) return; // stopping with no work left
            const std::function<void()>* work = pending;
            lock.unlock();
            (*work)();
            lock.lock();
            pending = nullptr;
            finished.notify_all();
        }
    }

    std::mutex callMutex;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    const std::function<void()>* pending = nullptr;
    bool stopping = false;
    std::thread thread; // last: it starts once the members above exist
};

// Read and written on the dialog thread only.
bool initialised = false;

// The chooser on screen, and whether one is to be closed as its Cancel
// would: `cancel` asks from any thread, the dialog thread closes it.
std::mutex shown_mutex;
GtkDialog* shown = nullptr;
bool cancel_asked = false;

// On the dialog thread: closes the chooser on screen, if one is; else the
// next one closes as it opens.
gboolean close_shown(gpointer) {
    std::lock_guard<std::mutex> lock(shown_mutex);
    if (shown != nullptr && cancel_asked) {
        cancel_asked = false;
        gtk_dialog_response(shown, GTK_RESPONSE_CANCEL);
    }
    return G_SOURCE_REMOVE;
}

// Whether a D-Bus session bus is there to reach: one named in the
// environment, or the per-user socket GLib looks for without one.
bool session_bus_reachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The chooser keeps its view (sort column, sizes, hidden files) in
// GSettings, whose usual back end, dconf, writes through the session bus.
// Without a bus dconf tries to start one (`dbus-launch`) on every change
// and writes a warning each time it fails, a hundred lines for one dialog.
// With no bus to reach, those settings stay in memory for the run; a back
// end the user chose (GSETTINGS_BACKEND) is kept. The choice is made before
// main, while the process has one thread (setenv is not safe beside a
// getenv on another thread), and again by init, for a variable taken away
// since.
void choose_settings_backend() {
    if (std::getenv("GSETTINGS_BACKEND") == nullptr && !session_bus_reachable())
        setenv("GSETTINGS_BACKEND", "memory", 0);
}
[[maybe_unused]] const bool backend_chosen_at_start = (choose_settings_backend(), true);

// Lets GTK finish what a closed dialog left pending (unmapping the window).
void drain_events() {
    while (gtk_events_pending()) gtk_main_iteration();
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
    for (const Filter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& pattern : filter_patterns(filter))
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter); // the chooser takes the filter
    }
}

// One modal chooser, on the dialog thread.
Result run_chooser(GtkFileChooserAction action, const char* title, const char* accept,
                   const std::vector<Filter>& filters, std::string& path) {
    if (!initialised) return Result::error;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    if (dialog == nullptr) return Result::error;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    add_filters(chooser, filters);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

    Result result = Result::cancel;
    bool closed_at_once = false;
    {
        std::lock_guard<std::mutex> lock(shown_mutex);
        closed_at_once = cancel_asked;
        cancel_asked = false;
        if (!closed_at_once) shown = GTK_DIALOG(dialog);
    }
    const int response = closed_at_once ? GTK_RESPONSE_CANCEL : gtk_dialog_run(GTK_DIALOG(dialog));
    {
        std::lock_guard<std::mutex> lock(shown_mutex);
        shown = nullptr;
    }
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* chosen = gtk_file_chooser_get_filename(chooser)) {
            path = chosen;
            g_free(chosen);
            result = Result::okay;
        } else {
            // A location with no local path (a remote folder) cannot be opened.
            result = Result::error;
        }
    }
    gtk_widget_destroy(dialog);
    drain_events();
    return result;
}

Result on_dialog_thread(GtkFileChooserAction action, const char* title, const char* accept,
                        const std::vector<Filter>& filters, std::string& path) {
    Result result = Result::error;
    call_on_dialog_thread([&] { result = run_chooser(action, title, accept, filters, path); });
    return result;
}

} // namespace

std::vector<std::string> filter_patterns(const Filter& filter) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    while (start <= filter.extensions.size()) {
        std::size_t end = filter.extensions.find(',', start);
        if (end == std::string::npos) end = filter.extensions.size();
        std::string pattern = "*.";
        bool any = false;
        for (std::size_t i = start; i < end; i++) {
            const unsigned char c = static_cast<unsigned char>(filter.extensions[i]);
            if (std::isspace(c)) continue;
            any = true;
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
        if (any) patterns.push_back(pattern);
        start = end + 1;
    }
    return patterns;
}

void call_on_dialog_thread(const std::function<void()>& work) { DialogThread::get().run(work); }

bool init() {
    bool result = false;
    call_on_dialog_thread([&] {
        if (!initialised) {
            choose_settings_backend();
            initialised = gtk_init_check(nullptr, nullptr);
        }
        result = initialised;
    });
    return result;
}

Result open_file(const std::vector<Filter>& filters, std::string& path) {
    return on_dialog_thread(GTK_FILE_CHOOSER_ACTION_OPEN, "Open File", "_Open", filters, path);
}

Result save_file(const std::vector<Filter>& filters, std::string& path) {
    return on_dialog_thread(GTK_FILE_CHOOSER_ACTION_SAVE, "Save File", "_Save", filters, path);
}

Result pick_folder(std::string& path) {
    return on_dialog_thread(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Select Folder", "_Select", {}, path);
}

void cancel() {
    {
        std::lock_guard<std::mutex> lock(shown_mutex);
        cancel_asked = true;
    }
    // The default context is the one the dialog thread's loops serve.
    g_idle_add(close_shown, nullptr);
}

void quit() {
    call_on_dialog_thread([] {
        if (!initialised) return;
        drain_events();
        initialised = false;
    });
}

} // namespace drimzel::file_dialog
