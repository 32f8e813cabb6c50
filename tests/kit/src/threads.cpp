/*
 * Runs a join on a second thread and aborts the process when it overruns, since the future's
 * destructor would otherwise block.
 */
#include "testkit/threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>

namespace testkit {

void join_or_abort(const std::function<void()>& join, const char* what, std::chrono::seconds guard) {
    auto joined = std::async(std::launch::async, join);
    if (joined.wait_for(guard) != std::future_status::ready) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

} // namespace testkit
