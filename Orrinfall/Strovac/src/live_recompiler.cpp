#include "strovac/live_recompiler.hpp"

#include <mutex>

namespace Strovac {

void live_recompiler_init() {
    static std::once_flag once;
    // The decoder's tables are constant data built by the compiler, so the
    // decoder itself needs no work at run time; set-up that the live
    // generator needs process-wide belongs in this one call.
    std::call_once(once, [] {});
}

} // namespace Strovac
