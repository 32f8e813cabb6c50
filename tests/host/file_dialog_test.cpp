// The GTK file dialog: its patterns, "unavailable" without a display, and,
// under a display, a real dialog answered from a GLib timer the way a user
// would: pick a file, or cancel. The timer runs on the dialog thread, whose
// dialog loop serves GLib's default context.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "drimzel/file_dialog.hpp"
#include "host_callbacks.hpp"
#include "launcher_fixture.hpp"
#include "testkit/threads.hpp"
#include "typist.hpp"

namespace {

using namespace launcher_test;
namespace dialog = drimzel::file_dialog;

TEST(FileDialogPatterns, EachExtensionMatchesEitherCase) {
    const struct {
        const char* extensions;
        std::vector<std::string> patterns;
    } cases[] = {
        {"z64,v64,n64", {"*.[zZ]64", "*.[vV]64", "*.[nN]64"}},
        {" z64 , ,n64,", {"*.[zZ]64", "*.[nN]64"}},
        {"", {}},
        {"a*b", {"*.[aA][*][bB]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extensions);
        EXPECT_EQ(dialog::filter_patterns({"x", c.extensions}), c.patterns);
    }
}

// Takes environment variables away for its life and gives them back.
class UnsetVariables {
public:
    explicit UnsetVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            Saved& v = saved_.emplace_back(Saved{name, {}});
            if (const char* value = std::getenv(name)) v.value = value;
            unsetenv(name);
        }
    }
    ~UnsetVariables() {
        for (const Saved& v : saved_) {
            if (v.value) setenv(v.name, v.value->c_str(), 1);
        }
    }
    UnsetVariables(const UnsetVariables&) = delete;
    UnsetVariables& operator=(const UnsetVariables&) = delete;

private:
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved_;
};

// GTK, once it has opened a display, keeps it for the process: this test
// comes first among those of the program that open a dialog (its source
// comes first in the program's list).
TEST(FileDialogUnavailable, WithoutADisplay) {
    bool display_open = false;
    dialog::call_on_dialog_thread([&] { display_open = gdk_display_get_default() != nullptr; });
    ASSERT_FALSE(display_open) << "an earlier test of this process opened a dialog's display";
    UnsetVariables no_display({"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_FALSE(dialog::init());
    std::string path = "unchanged";
    EXPECT_EQ(dialog::open_file({{"Nintendo 64 ROM", "z64"}}, path), dialog::Result::error);
    EXPECT_EQ(path, "unchanged");
}

// What the timer does to the dialog once it is on screen.
struct Answer {
    std::string file; // empty: press Cancel
    std::string filter_name;
    std::vector<std::string> shown;                 // which of the probe names the filter lets through
    std::chrono::steady_clock::time_point deadline; // hang guard: cancel after it
    bool then_quit = false;                         // close the launcher after answering
};

// Answers that chose a file, counted on the dialog thread.
std::atomic<int> files_chosen{0};

GtkFileChooser* open_chooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            found = GTK_FILE_CHOOSER(w->data);
        }
    }
    g_list_free(windows);
    return found;
}

// Whether the chooser is still at work on a folder (looking it up, loading
// it) or on the recent files it opens on: it shows the busy cursor on its
// window until it is done.
bool chooser_busy(GtkFileChooser* chooser) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(chooser));
    return window == nullptr || gdk_window_get_cursor(window) != nullptr;
}

gboolean answer_dialog(gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    GtkFileChooser* chooser = open_chooser();
    if (chooser == nullptr) return G_SOURCE_CONTINUE;
    if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) {
        answer->filter_name = gtk_file_filter_get_name(filter);
        answer->shown.clear();
        for (const char* name : {"a.z64", "B.Z64", "c.V64", "d.n64", "e.z64.txt", "f.bin", "z64"}) {
            GtkFileFilterInfo info{};
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = name;
            if (gtk_file_filter_filter(filter, &info)) answer->shown.push_back(name);
        }
    }
    const bool late = std::chrono::steady_clock::now() > answer->deadline;
    if (answer->file.empty() || late) {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    // Selecting a file in another folder only asks for it: the chooser looks
    // the folder up, loads it and selects the file once the load is done.
    // Asking again meanwhile looks the folder up once more and reloads it,
    // which drops the selection the first request made. So ask only while
    // the chooser is idle, and answer once the file is selected.
    if (chooser_busy(chooser)) return G_SOURCE_CONTINUE;
    gchar* current = gtk_file_chooser_get_filename(chooser);
    const bool selected = current != nullptr && answer->file == current;
    g_free(current);
    if (!selected) {
        gtk_file_chooser_select_filename(chooser, answer->file.c_str());
        return G_SOURCE_CONTINUE;
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    files_chosen++;
    if (answer->then_quit) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return G_SOURCE_REMOVE;
}

class FileDialogShown : public LauncherTree {
protected:
    void SetUp() override {
        LauncherTree::SetUp();
        if (HasFatalFailure()) return;
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
        // As on a machine with no desktop session: no session bus, no
        // settings back end chosen. GTK settles its back end at the first
        // chooser of the process, so every dialog here runs so.
        no_bus_.emplace(
            std::initializer_list<const char*>{"GSETTINGS_BACKEND", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
        ASSERT_TRUE(dialog::init());
    }
    void TearDown() override {
        dialog::quit();
        no_bus_.reset();
        LauncherTree::TearDown();
    }
    // SDL's video as the launcher runs on it, its keys reaching ImGui
    // whatever the focus does, and no snapshot to close it early.
    void start_video() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ignore_focus_losses();
        unsetenv("DZL_LAUNCHER_SNAPSHOT");
    }
    Answer answer(const std::string& file) {
        return {file, "", {}, std::chrono::steady_clock::now() + testkit::long_hang_guard, false};
    }
    std::optional<UnsetVariables> no_bus_;
};

// GLib's warnings and criticals ("(program:pid): dconf-WARNING **: ...")
// among what a dialog wrote on standard error.
std::vector<std::string> glib_complaints(const std::string& written) {
    std::vector<std::string> lines;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);) {
        if (line.find("-WARNING") != std::string::npos || line.find("-CRITICAL") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// Without a session bus the chooser's settings could not be written where
// GTK writes them by default, and a warning came for each of them.
TEST_F(FileDialogShown, WithoutASessionBusNothingIsWrittenOnStandardError) {
    const fs::path rom = write_rom(dir_ / "loose" / "game.z64");
    Answer pick = answer(rom.string());
    Answer cancel = answer("");
    testing::internal::CaptureStderr();
    g_timeout_add(50, answer_dialog, &pick);
    std::string path;
    const dialog::Result picked = dialog::open_file({{"Nintendo 64 ROM", "z64"}}, path);
    g_timeout_add(50, answer_dialog, &cancel);
    const dialog::Result cancelled = dialog::pick_folder(path);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(picked, dialog::Result::okay);
    EXPECT_EQ(cancelled, dialog::Result::cancel);
    EXPECT_TRUE(glib_complaints(written).empty()) << written;
}

TEST_F(FileDialogShown, ChoosingAFileWhoseExtensionIsUpperCase) {
    const fs::path upper = write_rom(dir_ / "loose" / "DRIMZEL.Z64");
    Answer a = answer(upper.string());
    g_timeout_add(50, answer_dialog, &a);
    std::string path;
    EXPECT_EQ(dialog::open_file({{"Nintendo 64 ROM", "z64,v64,n64"}}, path), dialog::Result::okay);
    EXPECT_EQ(path, upper.string());
    EXPECT_EQ(a.filter_name, "Nintendo 64 ROM");
    EXPECT_EQ(a.shown, (std::vector<std::string>{"a.z64", "B.Z64", "c.V64", "d.n64"}));
}

TEST_F(FileDialogShown, CancelLeavesThePathAlone) {
    Answer a = answer("");
    g_timeout_add(50, answer_dialog, &a);
    std::string path = "unchanged";
    EXPECT_EQ(dialog::open_file({{"Nintendo 64 ROM", "z64"}}, path), dialog::Result::cancel);
    EXPECT_EQ(path, "unchanged");
    GtkFileChooser* still_shown = nullptr;
    dialog::call_on_dialog_thread([&] { still_shown = open_chooser(); });
    EXPECT_EQ(still_shown, nullptr) << "the dialog is still on screen";

    dialog::quit();
    EXPECT_EQ(dialog::open_file({{"Nintendo 64 ROM", "z64"}}, path), dialog::Result::error);
}

// The renderer's debugger asks from its graphics thread, the launcher from
// the main thread: both are served on the dialog thread.
TEST_F(FileDialogShown, FolderPickerFromAnotherThread) {
    const fs::path folder = dir_ / "packs";
    fs::create_directories(folder / "inner");
    Answer pick = answer(folder.string());
    g_timeout_add(50, answer_dialog, &pick);
    std::string picked;
    dialog::Result picked_result = dialog::Result::error;
    std::thread graphics([&] { picked_result = dialog::pick_folder(picked); });
    graphics.join();
    EXPECT_EQ(picked_result, dialog::Result::okay);
    EXPECT_EQ(picked, folder.string());
}

TEST_F(FileDialogShown, SavePickerShowsItsFiltersAndCancels) {
    Answer cancel = answer("");
    g_timeout_add(50, answer_dialog, &cancel);
    std::string saved = "unchanged";
    EXPECT_EQ(dialog::save_file({{"Shader text", "hlsl"}}, saved), dialog::Result::cancel);
    EXPECT_EQ(saved, "unchanged");
    EXPECT_EQ(cancel.filter_name, "Shader text");
}

TEST_F(FileDialogShown, LauncherAcceptsTheBrowsedRom) {
    drimzel::LauncherSelection selection;
    drimzel::Launcher launcher(selection, env_);
    launcher.file_browser = true;
    Answer a = answer(valid_.string());
    g_timeout_add(50, answer_dialog, &a);
    launcher.browse_for_rom();
    EXPECT_TRUE(launcher.rom_ready());
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_TRUE(fs::exists(launcher_json()));

    // Cancelling afterwards changes nothing.
    Answer cancel = answer("");
    g_timeout_add(50, answer_dialog, &cancel);
    launcher.browse_for_rom();
    EXPECT_TRUE(launcher.rom_ready());
    EXPECT_EQ(launcher.status_text(), "");
}

TEST_F(FileDialogShown, SelectRomInTheWindowOpensTheBrowser) {
    ASSERT_NO_FATAL_FAILURE(start_video());
    drimzel::LauncherSelection selection;
    drimzel::Launcher launcher(selection, env_);
    launcher.restore();
    Answer a = answer(valid_.string());
    a.then_quit = true;
    g_timeout_add(50, answer_dialog, &a);
    bool started = true;
    {
        // Focus on the main button ("Select ROM"), then press it.
        Typist typist({key_event(SDL_KEYDOWN, SDL_SCANCODE_UP), key_event(SDL_KEYUP, SDL_SCANCODE_UP),
                       key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE)});
        started = launcher.run();
    }
    SDL_Quit();
    EXPECT_FALSE(started);
    EXPECT_TRUE(launcher.rom_ready());
    EXPECT_EQ(launcher.status_text(), "");
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_TRUE(fs::exists(launcher_json()));
}

// What GLib and GTK logged as a warning or worse, from any thread, while
// a GtkLogWatch lives; every message still goes on to GLib's own writer.
// GLib takes one writer per process, so it is installed once.
class GtkLogWatch {
public:
    GtkLogWatch() {
        static const bool installed = [] {
            g_log_set_writer_func(write, nullptr, nullptr);
            return true;
        }();
        (void)installed;
        std::lock_guard lock(mutex());
        lines().clear();
        watching() = true;
    }
    ~GtkLogWatch() {
        std::lock_guard lock(mutex());
        watching() = false;
    }
    GtkLogWatch(const GtkLogWatch&) = delete;
    GtkLogWatch& operator=(const GtkLogWatch&) = delete;

    std::vector<std::string> complaints() const {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static bool& watching() {
        static bool w = false;
        return w;
    }
    static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
        if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
            std::string domain, message;
            for (gsize i = 0; i < count; i++) {
                const std::string_view key = fields[i].key;
                const char* value = static_cast<const char*>(fields[i].value);
                if (fields[i].length >= 0 || value == nullptr) continue;
                if (key == "GLIB_DOMAIN") domain = value;
                else if (key == "MESSAGE") message = value;
            }
            std::lock_guard lock(mutex());
            if (watching()) lines().push_back(domain + ": " + message);
        }
        return g_log_writer_default(level, fields, count, data);
    }
};

// The launcher's way with the dialog and the keyboard: the main button
// focused and pressed (Up, Space) opens it, a ROM is chosen, and Space
// again starts the game, the focus still on the button that now reads
// "Start game"; the window closes and GTK is let go. GTK complains of
// nothing on the way, not of an event for a widget the closed dialog left
// behind either.
TEST_F(FileDialogShown, TheLauncherOpensTheDialogAndStartsTheGameWithoutAGtkComplaint) {
    GtkLogWatch watch;
    ASSERT_NO_FATAL_FAILURE(start_video());
    drimzel::LauncherSelection selection;
    drimzel::Launcher launcher(selection, env_);
    launcher.restore();
    Answer a = answer(valid_.string());
    const int chosen_before = files_chosen;
    g_timeout_add(50, answer_dialog, &a);
    bool started = false;
    {
        Typist typist({key_event(SDL_KEYDOWN, SDL_SCANCODE_UP), key_event(SDL_KEYUP, SDL_SCANCODE_UP),
                       key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE)});
        // Once the ROM is taken: Space let go and pressed again, each in a
        // frame of its own.
        std::thread start([&] {
            const auto deadline = std::chrono::steady_clock::now() + testkit::long_hang_guard;
            while (files_chosen == chosen_before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (const Uint32 type : {SDL_KEYUP, SDL_KEYDOWN}) {
                const int frame = launcher_frame();
                while (launcher_frame() < frame + 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                SDL_Event event = key_event(type, SDL_SCANCODE_SPACE);
                SDL_PushEvent(&event);
            }
        });
        started = launcher.run();
        start.join();
    }
    // What GTK still had to do once the launcher let it go.
    dialog::call_on_dialog_thread([] {
        while (gtk_events_pending()) gtk_main_iteration();
    });
    SDL_Quit();
    EXPECT_TRUE(started) << "Space on \"Start game\" did not start the game";
    EXPECT_EQ(selection.rom, valid_);
    EXPECT_TRUE(selection.rom_bytes == rom_);
    EXPECT_TRUE(watch.complaints().empty()) << testing::PrintToString(watch.complaints());
}

// Once the chooser is on screen and idle: SIGTERM to the process, as a
// user's `kill` or a session's end sends it.
gboolean end_once_shown(gpointer data) {
    auto* sent = static_cast<std::atomic<bool>*>(data);
    GtkFileChooser* chooser = open_chooser();
    if (chooser == nullptr || chooser_busy(chooser)) return G_SOURCE_CONTINUE;
    *sent = true;
    kill(getpid(), SIGTERM);
    return G_SOURCE_REMOVE;
}

// SIGTERM while the launcher's dialog waits for a choice: the dialog closes
// as its Cancel would and the launcher leaves, as for SIGTERM anywhere else
// in it. The dialog's loop kept the launcher's loop, and with it the end,
// waiting until someone answered it.
TEST_F(FileDialogShown, AnEndingSignalClosesTheDialogAndTheLauncherLeaves) {
    ASSERT_NO_FATAL_FAILURE(start_video());
    drimzel::watch_for_ending_signals();
    drimzel::LauncherSelection selection;
    drimzel::Launcher launcher(selection, env_);
    launcher.restore();
    std::atomic<bool> sent{false};
    g_timeout_add(50, end_once_shown, &sent);
    bool started = true;
    {
        Typist typist({key_event(SDL_KEYDOWN, SDL_SCANCODE_UP), key_event(SDL_KEYUP, SDL_SCANCODE_UP),
                       key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE)});
        started = launcher.run();
    }
    GtkFileChooser* still_shown = nullptr;
    dialog::call_on_dialog_thread([&] { still_shown = open_chooser(); });
    SDL_Quit();
    // The rest of the program's tests end by SIGTERM as before.
    signal(SIGTERM, SIG_DFL);
    EXPECT_TRUE(sent) << "the launcher left before its dialog showed";
    EXPECT_FALSE(started);
    EXPECT_EQ(still_shown, nullptr) << "the dialog is still on screen";
}

} // namespace
