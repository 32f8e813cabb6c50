// The last line of a process that ends at once: formatted into a buffer on
// the stack and written with write(2), so that it needs no allocation, no
// lock and no stdio buffer. It is safe in a signal handler (the game-memory
// fault handler writes its line with it) and on a thread that holds any lock.
//
// The format is a printf format of a few conversions, checked by the
// compiler like printf's:
//   %s and %%; %d, %i, %u and %X, each with an optional 0 flag, a width
//   and the length modifier z ("%08X", "%zu").
// Anything else is written as it stands, and formatting stops there (the
// arguments would no longer match).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

namespace drimzel {

class FatalLine {
public:
    // The longest line, its newline included. A longer line is cut at this
    // length and still ends with a newline.
    static constexpr std::size_t capacity = 512;

    // Appends the formatted text.
    FatalLine& append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    FatalLine& append_v(const char* format, va_list args);

    std::string_view text() const { return {text_, length_}; }

    // Writes the line to the file descriptor; false when the descriptor
    // refused it.
    bool write_to(int fd) const;

private:
    void put(char c);
    void put(std::string_view text);

    char text_[capacity];
    std::size_t length_ = 0;
    bool cut_ = false;
};

// Writes all `size` bytes to `fd`, again after a partial write or an
// interrupted one; false on any other failure. errno is left as it was.
bool write_all(int fd, const char* data, std::size_t size);

// One formatted line to `fd` (STDOUT_FILENO or STDERR_FILENO, the stream the
// message belongs to).
void write_fatal_line(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace drimzel
