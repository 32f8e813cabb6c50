/*
 * Passes log lines to one sink shared by the whole process, or to stderr when none is set. The
 * printf-style functions format their text and hand it to write, which filters debug lines by
 * channel and calls the sink under the state's mutex, so lines from several threads go out one at
 * a time. A sink must therefore not log or change the log settings itself, since that would lock
 * the same mutex again. Capture installs its own sink and puts the former one back when it ends.
 */
#include "drimzel/log.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace drimzel::log {

namespace {

struct State {
    std::mutex mutex;
    Sink sink;
    std::vector<std::string> debug_channels;

    // Only the presence of a variable counts, so an empty value also turns its channel on. They
    // are read once, when state() is first called.
    State() {
        if (std::getenv("DZL_RENDER_DIAGNOSTICS") != nullptr) debug_channels.emplace_back(render.name);
        if (std::getenv("DZL_MOD_DIAGNOSTICS") != nullptr) debug_channels.emplace_back(mods.name);
    }
};

State& state() {
    // Never destroyed: threads may still log while static objects go away.
    static State* s = new State();
    return *s;
}

void write_default(const Record& record) {
    std::string line(record.text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string format_text(const char* format, std::va_list args) {
    std::va_list copy;
    // Measuring uses up a va_list, and args is still needed for the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    // One byte more for the terminator vsnprintf writes; the resize below drops it.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    // Lines carry no newline of their own; the sink adds it.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The caller holds s.mutex; debug_enabled is the form that takes the lock.
bool debug_enabled_locked(State& s, Channel channel) {
    for (const std::string& name : s.debug_channels) {
        if (name == channel.name) return true;
    }
    return false;
}

void vwrite(Level level, Channel channel, const char* format, std::va_list args) {
    // Saves formatting a line that would be dropped. The lock is released in between, so write
    // checks again.
    if (level == Level::Debug && !debug_enabled(channel)) return;
    write(level, channel, format_text(format, args));
}

} // namespace

void write(Level level, Channel channel, std::string_view text) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (level == Level::Debug && !debug_enabled_locked(s, channel)) return;
    const Record record{level, channel.name, text};
    if (s.sink) {
        s.sink(record);
    } else {
        write_default(record);
    }
}

void write_lines(Level level, Channel channel, std::string_view text) {
    // "a\nb" gives two lines. As start may equal the size, empty text gives one empty line, and
    // text ending in a newline gives an empty last line. Each line locks separately, so other
    // threads' lines can fall between them.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        write(level, channel, text.substr(start, end - start));
        start = end + 1;
    }
}

#define DZL_LOG_FORM(fn, level)                                                                                        \
    void fn(Channel channel, const char* format, ...) {                                                                \
        std::va_list args;                                                                                             \
        va_start(args, format);                                                                                        \
        vwrite(level, channel, format, args);                                                                          \
        va_end(args);                                                                                                  \
    }
DZL_LOG_FORM(debug, Level::Debug)
DZL_LOG_FORM(info, Level::Info)
DZL_LOG_FORM(warning, Level::Warning)
DZL_LOG_FORM(error, Level::Error)
#undef DZL_LOG_FORM

bool debug_enabled(Channel channel) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return debug_enabled_locked(s, channel);
}

void set_debug(Channel channel, bool enabled) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Removing first keeps one entry at most per channel, so one switch-off undoes repeated
    // switch-ons.
    std::erase(s.debug_channels, std::string(channel.name));
    if (enabled) s.debug_channels.emplace_back(channel.name);
}

// An empty sink brings back the stderr output. The former sink is returned so the caller can
// restore it.
Sink set_sink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Sink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

Capture::Capture() {
    // The record's text is copied because it may point into a string that ends with the log call.
    // The state's mutex is already held here and mutex_ is taken second; the readers below take
    // mutex_ alone, so the two cannot deadlock.
    previous_ = set_sink([this](const Record& record) {
        std::lock_guard lock(mutex_);
        lines_.push_back({record.level, std::string(record.channel), std::string(record.text)});
    });
}

// set_sink waits for a write in progress, so no thread is still inside the sink when the members
// go. Nested captures must end in reverse order to restore the right sinks.
Capture::~Capture() { set_sink(std::move(previous_)); }

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string Capture::text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += '\n';
    }
    return out;
}

// Searches the joined text, so a fragment may span lines through their newlines.
bool Capture::contains(std::string_view fragment) const { return text().find(fragment) != std::string::npos; }

void Capture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace drimzel::log
