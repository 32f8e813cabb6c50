// Error reporting of the OS layer and the runtime.
#pragma once

#include <string>

namespace kelvarn::error_handling {

using report_error_t = void (*)(const std::string& text);

// Writes the text and a newline to standard error, then hands it to the
// registered error display, if any.
void message_box(const char* text);
// Ends the process at once with status, without static destructors.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status = 1);

void set_report_error(report_error_t callback);

} // namespace kelvarn::error_handling
