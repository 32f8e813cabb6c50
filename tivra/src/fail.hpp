// Builds the reason a parse or a specialisation failed from a printf format;
// a trailing newline in the format is dropped.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "drimzel/result.hpp"

namespace tivra {

[[gnu::format(printf, 1, 2)]] inline drimzel::Error failf(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::string message(buffer, length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), sizeof(buffer) - 1));
    if (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return drimzel::fail(std::move(message));
}

} // namespace tivra
