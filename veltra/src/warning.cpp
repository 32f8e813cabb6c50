/*
 * Builds a warning by handing the caller's format string and variable arguments to vformatText for
 * its message.
 */
#include "veltra/warning.hpp"

#include <cstdarg>

#include "veltra/debugger_text.hpp"

namespace Veltra {

CommandWarning CommandWarning::format(const char* fmt, ...) {
    CommandWarning warning;
    va_list args;
    va_start(args, fmt);
    warning.message = vformatText(fmt, args);
    va_end(args);
    return warning;
}

} // namespace Veltra
