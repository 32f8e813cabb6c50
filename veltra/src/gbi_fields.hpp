// The named fields of the game's command builders, read from a command as
// the decoders see it.
#pragma once

#include "drimzel/display_list.hpp"
#include "veltra/display_list.hpp"
#include "veltra/state.hpp"

namespace Veltra {

inline uint32_t field(const DisplayList& command, drimzel::gbi::BitField f) { return f.get({command.w0, command.w1}); }

// Whether the followers commands after the one at cursor may be read: a
// list over RDRAM must hold them inside it (a host buffer holds its own).
inline bool followersReadable(const State* state, const DisplayList* cursor, uint32_t followers) {
    const auto at = reinterpret_cast<const uint8_t*>(cursor);
    const uint8_t* end = state->rdram + state->rdramSize;
    const bool overRDRAM = at >= state->rdram && at < end;
    return !overRDRAM || size_t(end - at) >= (followers + 1) * sizeof(DisplayList);
}

} // namespace Veltra
