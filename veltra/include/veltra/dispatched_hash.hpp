// XXH3-64 through xxHash's run-time dispatch: the same values as
// XXH3_64bits, from the widest vector unit the processor has. The library
// picks its kernel on the first dispatching call of the process and writes
// shared pointers as it does, unguarded; every call here makes that choice
// once first, under a static's guard, so threads never race on it.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY // the streaming state on the stack
#endif
#include <xxhash.h>
// Only the dispatching entry points: XXH3_64bits keeps its own meaning.
#ifndef XXH_DISPATCH_DISABLE_REPLACE
#define XXH_DISPATCH_DISABLE_REPLACE
#endif
#include <xxh_x86dispatch.h>

namespace Veltra {

inline void chooseHashKernel() {
    static const bool chosen = (XXH3_64bits_dispatch(nullptr, 0), true);
    (void)chosen;
}

inline uint64_t dispatchedHash(const void* bytes, size_t count) {
    chooseHashKernel();
    return XXH3_64bits_dispatch(bytes, count);
}

inline void dispatchedHashUpdate(XXH3_state_t* state, const void* bytes, size_t count) {
    chooseHashKernel();
    XXH3_64bits_update_dispatch(state, bytes, count);
}

} // namespace Veltra
