#include "veltra/warning.hpp"

#include <cstdarg>
#include <cstdio>

namespace Veltra {

CommandWarning CommandWarning::format(const char* fmt, ...) {
    CommandWarning warning;

    va_list args;
    va_start(args, fmt);
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = vsnprintf(nullptr, 0, fmt, measureArgs);
    va_end(measureArgs);

    if (length > 0) {
        // The string keeps room for the terminating zero past its size.
        warning.message.resize(size_t(length));
        vsnprintf(warning.message.data(), size_t(length) + 1, fmt, args);
    }
    va_end(args);

    return warning;
}

} // namespace Veltra
