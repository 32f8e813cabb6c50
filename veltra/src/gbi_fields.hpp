// The named fields of the game's command builders, read from a command as
// the decoders see it.
#pragma once

#include "drimzel/display_list.hpp"
#include "veltra/display_list.hpp"

namespace Veltra {

inline uint32_t field(const DisplayList& command, drimzel::gbi::BitField f) { return f.get({command.w0, command.w1}); }

} // namespace Veltra
