/*
 * Reports an error text to the log and to the host's callback, if one is registered, and ends the
 * process at once with a given status.
 */
#include "kelvarn/error_handling.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "drimzel/fatal_line.hpp"
#include "drimzel/log.hpp"

namespace kelvarn::error_handling {
namespace {
using report_error_t = void (*)(const char*);
std::atomic<report_error_t> g_report_error{nullptr};
} // namespace

void set_callbacks(const callbacks_t& callbacks) { g_report_error.store(callbacks.report_error); }

void message_box(const char* text) {
    drimzel::log::error(drimzel::log::os, "%s", text);
    if (report_error_t cb = g_report_error.load()) cb(text);
}

void quick_exit(const char* file, int line, const char* function, int status) {
    drimzel::write_fatal_line(STDERR_FILENO, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status,
                              function, file, line);
    // _Exit need not flush stdio and runs no destructors or atexit handlers, so buffered output
    // could be lost without these.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace kelvarn::error_handling
