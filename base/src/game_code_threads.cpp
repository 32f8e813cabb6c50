// The threads that run game code, for the end of the program: which of them
// did not stop, and in which game function.
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "recomp/gamecode.hpp"

namespace recomp {
namespace {

struct Slot {
    pthread_t thread;
    const std::atomic<recomp_func_t>* function;
};

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& registry_emptied() {
    static std::condition_variable emptied;
    return emptied;
}
// Never destroyed: a thread may still leave while static objects go away.
std::vector<Slot>& slots() {
    static auto* list = new std::vector<Slot>;
    return *list;
}

} // namespace

GameCodeThread::GameCodeThread() {
    std::lock_guard lock(registry_mutex());
    slots().push_back({pthread_self(), &detail::running_game_function});
}

GameCodeThread::~GameCodeThread() {
    std::lock_guard lock(registry_mutex());
    std::vector<Slot>& list = slots();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (pthread_equal(it->thread, pthread_self())) {
            list.erase(it);
            break;
        }
    }
    if (list.empty()) registry_emptied().notify_all();
}

std::vector<RunningGameCodeThread> game_code_threads() {
    std::vector<RunningGameCodeThread> threads;
    // The list names only threads that have not left yet: their names and
    // thread-locals are still there.
    std::lock_guard lock(registry_mutex());
    for (const Slot& slot : slots()) {
        RunningGameCodeThread t{};
        if (pthread_getname_np(slot.thread, t.name, sizeof t.name) != 0) t.name[0] = '\0';
        t.function = slot.function->load(std::memory_order_relaxed);
        threads.push_back(t);
    }
    return threads;
}

bool wait_for_game_code_threads(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(registry_mutex());
    return registry_emptied().wait_until(lock, deadline, [] { return slots().empty(); });
}

} // namespace recomp
