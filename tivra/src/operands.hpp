// Walks over the ids an instruction names, as the parser and the optimiser
// both read them.
#pragma once

#include <cstdint>
#include <cstring>

#include "tivra/shader.h"

namespace tivra {

// Calls f with every id operand of the instruction at w, in operand order.
template <typename F>
void forEachIdOperand(const uint32_t* w, F&& f) {
    const uint32_t opcode = w[0] & 0xFFFFu;
    const uint32_t count = w[0] >> 16;
    uint32_t firstWord = 0;
    uint32_t maxOperands = 0;
    uint32_t stride = 1;
    uint32_t skipOperand = kNone;
    bool skipIsString = false;
    if (!SpvHasOperands(static_cast<SpvOp>(opcode), firstWord, maxOperands, stride, skipOperand, skipIsString)) {
        return;
    }
    uint64_t i = firstWord;
    uint32_t slot = 0;
    uint32_t found = 0;
    while (i < count && found < maxOperands) {
        if (slot == skipOperand) {
            if (skipIsString) {
                const size_t bytesLeft = static_cast<size_t>(count - i) * 4;
                const void* nul = memchr(w + i, 0, bytesLeft);
                const size_t length =
                    nul ? static_cast<size_t>(static_cast<const char*>(nul) - reinterpret_cast<const char*>(w + i))
                        : bytesLeft;
                i += (length + 4) / 4;
            } else {
                i += 1;
            }
            slot++;
            continue;
        }
        f(w[i]);
        found++;
        slot++;
        i += stride;
    }
}

// Calls f with every label a branch or merge instruction names.
template <typename F>
void forEachLabel(const uint32_t* w, F&& f) {
    const uint32_t opcode = w[0] & 0xFFFFu;
    const uint32_t count = w[0] >> 16;
    switch (opcode) {
    case SpvOpLoopMerge:
        f(w[1]);
        f(w[2]);
        break;
    case SpvOpSelectionMerge:
    case SpvOpBranch:
        f(w[1]);
        break;
    case SpvOpBranchConditional:
        f(w[2]);
        f(w[3]);
        break;
    case SpvOpSwitch:
        for (uint32_t i = 2; i < count; i += 2) {
            f(w[i]);
        }
        break;
    default:
        break;
    }
}

} // namespace tivra
