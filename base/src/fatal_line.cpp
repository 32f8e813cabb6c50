/*
 * Builds one line in a buffer of fixed capacity and sends it out with plain write calls, without
 * stdio. append_v reads a small subset of printf formats and passes its output through put, which
 * alone enforces the capacity. write_fatal_line does the whole job with a line on its own stack.
 */
#include "drimzel/fatal_line.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace drimzel {

// A full buffer is cut only when one more character arrives: the last one stored becomes a
// newline, and cut_ drops the rest.
void FatalLine::put(char c) {
    if (cut_) return;
    if (length_ == capacity) {
        text_[capacity - 1] = '\n';
        cut_ = true;
        return;
    }
    text_[length_++] = c;
}

void FatalLine::put(std::string_view text) {
    for (char c : text) put(c);
}

FatalLine& FatalLine::append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_v(format, args);
    va_end(args);
    return *this;
}

// Takes an optional 0, a width, an optional z, then one of d, i, u, X or s; %s ignores the width.
FatalLine& FatalLine::append_v(const char* format, va_list args) {
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            put(*p++);
            continue;
        }
        const char* directive = p++;
        if (*p == '%') {
            put(*p++);
            continue;
        }
        const bool zero = *p == '0';
        if (zero) p++;
        unsigned width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (unsigned)(*p++ - '0');
        const bool size = *p == 'z';
        if (size) p++;

        // If the format ends inside a directive this is '\0', and the break below stops the loop
        // before it reads past the end.
        const char conversion = *p++;
        if (conversion == 's' && !size) {
            const char* text = va_arg(args, const char*);
            put(text != nullptr ? text : "(null)");
            continue;
        }
        bool negative = false;
        uint64_t value = 0;
        unsigned base = 10;
        if (conversion == 'd' || conversion == 'i') {
            const int64_t signed_value = size ? (int64_t)va_arg(args, ssize_t) : (int64_t)va_arg(args, int);
            negative = signed_value < 0;
            // Subtracting as unsigned also gives the right magnitude for the lowest int64_t, whose
            // negation would overflow.
            value = negative ? 0 - (uint64_t)signed_value : (uint64_t)signed_value;
        } else if (conversion == 'u' || conversion == 'X') {
            value = size ? (uint64_t)va_arg(args, size_t) : (uint64_t)va_arg(args, unsigned);
            if (conversion == 'X') base = 16;
        } else {
            // Not one this writer knows: the rest as it stands.
            put(directive);
            // The argument's type is unknown, so later arguments cannot be read either.
            break;
        }
        // The largest uint64_t has 20 decimal digits, and fewer in hexadecimal.
        char digits[20];
        unsigned count = 0;
        do {
            digits[count++] = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value != 0);
        const unsigned used = count + (negative ? 1u : 0u);
        const unsigned padding = width > used ? width - used : 0;
        // Spaces go before the sign and zeros after it: -42 gives "  -42" for %5d and "-0042" for
        // %05d.
        if (!zero)
            for (unsigned i = 0; i < padding; i++) put(' ');
        if (negative) put('-');
        if (zero)
            for (unsigned i = 0; i < padding; i++) put('0');
        while (count > 0) put(digits[--count]);
    }
    return *this;
}

bool FatalLine::write_to(int fd) const { return write_all(fd, text_, length_); }

bool write_all(int fd, const char* data, std::size_t size) {
    // Restored at the end, so that reporting leaves the caller's errno as it was.
    const int saved_errno = errno;
    bool written = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0) {
            written = false;
            break;
        }
        data += n;
        size -= (std::size_t)n;
    }
    errno = saved_errno;
    return written;
}

void write_fatal_line(int fd, const char* format, ...) {
    FatalLine line;
    va_list args;
    va_start(args, format);
    line.append_v(format, args);
    va_end(args);
    line.write_to(fd);
}

} // namespace drimzel
