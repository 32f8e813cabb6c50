// The one logging facility. Every diagnostic line goes through a named
// channel at a level; the sink decides where it ends up. The default sink
// writes each line as it stands, one per call, to standard error; tests
// install their own sink (`Capture`) to read what was logged.
//
// Debug lines are dropped unless their channel's debug output is switched
// on: at start-up from the environment (DZL_RENDER_DIAGNOSTICS for the
// render channel, DZL_MOD_DIAGNOSTICS for the mods channel) or through
// set_debug.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace drimzel::log {

enum class Level { Debug, Info, Warning, Error };

// A channel names the part of the program a line comes from. Channels are
// fixed at compile time; the names are the ones that appear in captured
// records and in set_debug.
struct Channel {
    std::string_view name;
};

inline constexpr Channel host{"host"};       // start-up, launcher, settings, input, Controller Pak
inline constexpr Channel runtime{"runtime"}; // game registration, ROM, saves, overlays, start sequence
inline constexpr Channel os{"os"};           // the OS layer: threads, queues, events, tasks
inline constexpr Channel game{"game"};       // the recompiled game
inline constexpr Channel audio{"audio"};     // the audio microcode and audio plumbing
inline constexpr Channel mods{"mods"};       // the mod system and the mod recompiler
inline constexpr Channel render{"render"};   // the renderer, the render interface, the shader specialiser

struct Record {
    Level level;
    std::string_view channel;
    std::string_view text; // one line, without its newline
};

using Sink = std::function<void(const Record&)>;

// Writes one line. `text` carries no trailing newline; one is added by the
// default sink. Thread-safe; lines from several threads never interleave.
void write(Level level, Channel channel, std::string_view text);

// Writes each line of a text of several lines (a reason built from the
// steps that gave up, one line each) as a line of its own.
void write_lines(Level level, Channel channel, std::string_view text);

// printf-style forms. The formatted text is the line as users see it.
[[gnu::format(printf, 2, 3)]] void debug(Channel channel, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void info(Channel channel, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void warning(Channel channel, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void error(Channel channel, const char* format, ...);

// Whether debug lines of a channel are kept.
bool debug_enabled(Channel channel);
void set_debug(Channel channel, bool enabled);

// Replaces the sink; an empty sink restores the default one. Returns the
// sink that was installed before.
Sink set_sink(Sink sink);

// Collects every line logged while it lives (from any thread) instead of
// writing it out. Captures nest: the innermost one collects.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    struct Line {
        Level level;
        std::string channel;
        std::string text;
    };

    std::vector<Line> lines() const;
    // Every captured line followed by a newline, as the default sink would
    // have written them.
    std::string text() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    Sink previous_;
};

} // namespace drimzel::log
