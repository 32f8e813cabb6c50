// Host-side helpers that sit next to the libultra replacements.
#pragma once

namespace recomp {

// Yields the calling host thread until the OS layer's retrace counter
// changes; returns at once when the runtime has exited, since no retrace
// follows then.
void wait_one_frame();

} // namespace recomp
