/*
 * Judges from the other-mode word whether the blender's cycles can be emulated exactly, and
 * otherwise picks an approximation if one fits. checkEmulationRequirements unpacks the selectors
 * of both cycles, works out how many cycles really blend, and has checkCycle fill in the
 * requirements of those. A cycle that is not computed keeps its default requirements.
 */
#include <algorithm>

#include "veltra/interop_draw_types.hpp"

namespace interop {

namespace {

struct CycleFields {
    uint32_t p, a, m, b;
};

// Whether the cycle can be emulated exactly on its own, with its flags.
bool checkCycle(const CycleFields& f, Blender::CycleRequirements& cycle) {
    bool simple = true;
    if (f.b == 3 || f.a == 3 || (f.b == 0 && f.p == f.m)) {
        cycle.passthrough = true;
    } else if (f.b != 0) {
        cycle.numeratorCanOverflow = true;
        simple = false;
    }
    cycle.usesFramebufferColor = f.p == 1 || f.m == 1;
    return simple;
}

} // namespace

Blender::EmulationRequirements Blender::checkEmulationRequirements(const OtherMode& otherMode) {
    const uint32_t L = otherMode.L;
    const CycleFields first{(L >> 30) & 3, (L >> 26) & 3, (L >> 22) & 3, (L >> 18) & 3};
    const CycleFields second{(L >> 28) & 3, (L >> 24) & 3, (L >> 20) & 3, (L >> 16) & 3};
    const bool forceBlend = (L & (1u << 14)) != 0;

    int32_t cyclesUsed = 0;
    switch ((otherMode.H >> 20) & 3) {
    case 0:
        cyclesUsed = 1;
        break;
    case 1:
        cyclesUsed = 2;
        break;
    default: // copy and fill
        break;
    }
    // Without forceBlend the last cycle is not computed, so one-cycle mode gives 0 and two-cycle
    // mode gives 1. The max keeps copy and fill, which start at 0, from going negative.
    const int32_t cyclesComputed = forceBlend ? cyclesUsed : std::max(cyclesUsed - 1, 0);

    EmulationRequirements result;
    if (cyclesComputed == 0) {
        result.simpleEmulation = true;
        return result;
    }

    const bool firstSimple = checkCycle(first, result.cycles[0]);
    const CycleRequirements& c0 = result.cycles[0];
    if (cyclesComputed == 1) {
        result.simpleEmulation = firstSimple || !c0.usesFramebufferColor;
        return result;
    }

    checkCycle(second, result.cycles[1]);
    const CycleRequirements& c1 = result.cycles[1];
    // A first cycle that reads the framebuffer colour has to be a passthrough: p = 0, a = 0, m =
    // 1, b = 0 is simple on its own, yet fails here when a second cycle follows.
    result.simpleEmulation = (firstSimple || !c0.usesFramebufferColor) &&
                             !(!c0.passthrough && c0.usesFramebufferColor) &&
                             !(c1.numeratorCanOverflow && c1.usesFramebufferColor);
    if (!result.simpleEmulation) {
        // Selectors that fit this pattern also fit the next one, so the stricter test has to come
        // first. With no match, approximation keeps its default.
        if (first.m == 1 && second.m == 1 && first.p == 0 && second.p == 0 && first.a == 0 && second.a == 0 &&
            first.b == 0 && second.b == 0) {
            result.approximation = 1;
        } else if (first.m == 1 && second.m == 1 && second.b == 0 && first.p != 1 && first.b == 0 && second.p == 0) {
            result.approximation = 2;
        }
    }
    return result;
}

} // namespace interop
