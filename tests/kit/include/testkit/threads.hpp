// Hang guards of tests with threads: waits that fail a hung test and never
// measure time. A loaded machine can hold a host thread back for seconds,
// so they are long.
#pragma once

#include <chrono>
#include <functional>

namespace testkit {

// The guard of a wait for one step of game or host threads.
constexpr std::chrono::seconds hang_guard{30};
// The guard of a wait for a whole run (a boot, shutting event threads down,
// a window's frames).
constexpr std::chrono::seconds long_hang_guard{60};

// Runs join (which joins game or event threads) and ends the process with
// `what` on stderr when it has not returned within guard: a test that
// cannot join its threads cannot go on safely.
void join_or_abort(const std::function<void()>& join, const char* what, std::chrono::seconds guard = hang_guard);

} // namespace testkit
