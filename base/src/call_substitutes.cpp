// The table of callee substitutes that recomp::call consults (tests' fakes).
#include <mutex>
#include <unordered_map>
#include <utility>

#include "recomp/gamecode.hpp"

namespace recomp {
namespace {

std::mutex g_mutex;
std::unordered_map<recomp_func_t, CallSubstitute> g_substitutes;

} // namespace

CallSubstitute set_call_substitute(recomp_func_t callee, CallSubstitute substitute) {
    std::lock_guard lock(g_mutex);
    CallSubstitute previous;
    auto it = g_substitutes.find(callee);
    if (it != g_substitutes.end()) {
        previous = std::move(it->second);
        g_substitutes.erase(it);
    }
    if (substitute) g_substitutes.emplace(callee, std::move(substitute));
    detail::call_substitute_count.store((uint32_t)g_substitutes.size(), std::memory_order_relaxed);
    return previous;
}

namespace detail {

bool run_call_substitute(recomp_func_t callee, uint8_t* rdram, recomp_context* ctx) {
    CallSubstitute substitute;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_substitutes.find(callee);
        if (it == g_substitutes.end()) return false;
        substitute = it->second;
    }
    // Run outside the lock: a fake may call other game functions, faked or not.
    substitute(rdram, ctx);
    return true;
}

} // namespace detail
} // namespace recomp
