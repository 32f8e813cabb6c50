// Bakes specialisation constants into a parsed SPIR-V module.
#pragma once

#include <cstdint>
#include <vector>

#include "tivra/shader.h"

namespace tivra {

struct SpecConstant {
    uint32_t specId = 0;
    std::vector<uint32_t> values; // the constant's value words
};

struct Options {
    // Evaluate constant integer and boolean expressions, resolve branches and
    // switches on them, delete what can no longer be reached or is no longer
    // used, and strip OpSource, OpName and OpMemberName.
    bool removeDeadCode = false;
};

struct Resolution {
    enum : uint32_t {
        Unknown = 0,  // not evaluated yet
        Constant = 1, // value holds the 32-bit value (booleans 0 or 1)
        Variable = 2, // not a compile-time constant
    };
    uint32_t type = Unknown;
    uint32_t value = 0;
};

struct OptimizerContext {
    const Shader& shader;
    std::vector<uint32_t>& instructionInDegrees;
    std::vector<uint32_t>& instructionOutDegrees;
    std::vector<Resolution>& resolutions;
    std::vector<uint32_t>& words; // the module being rewritten; deleted words hold 0xFFFFFFFF
    Options options;
};

struct Optimizer {
    // Specialises the shader with the given constants into output. On failure
    // the result carries the reason and output is not to be used. Reentrant:
    // working storage is per thread.
    static drimzel::Status run(const Shader& shader, const SpecConstant* specConstants, uint32_t specConstantCount,
                               std::vector<uint8_t>& output, Options options);
};

void optimizerEvaluateTerminator(uint32_t instructionIndex, OptimizerContext& c);
drimzel::Status optimizerCompactPhi(uint32_t instructionIndex, OptimizerContext& c);
void optimizerReduceResultDegrees(OptimizerContext& c, std::vector<uint32_t>& resultStack);
void optimizerReduceLabelDegree(uint32_t labelId, OptimizerContext& c);

} // namespace tivra
