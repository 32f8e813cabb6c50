// Error reporting of the OS layer and the runtime.
#pragma once

namespace kelvarn::error_handling {

struct callbacks_t {
    // Shows the text to the user (an error box) and writes it nowhere else:
    // message_box has logged it already. May be called from any thread.
    // Unattended runs and tests register one that does not block.
    void (*report_error)(const char* text) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);

// Logs the text as an error on the os channel (the one line it makes),
// then hands it to the registered error display, if any.
void message_box(const char* text);
// Ends the process at once with status, without static destructors.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status = 1);

} // namespace kelvarn::error_handling
