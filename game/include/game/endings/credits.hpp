// The ending credits as the flow router opens them: a group-4 sub-flow whose
// last state resumes group 2 and removes group 4.
#pragma once

#include <cstdint>

namespace drimzel::endings::vram {
constexpr uint32_t initEndingCreditsFlow = 0x8000D340u;
} // namespace drimzel::endings::vram
