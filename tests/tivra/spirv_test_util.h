// Helpers of the specialiser tests: fixtures, spirv-val, a plain view of a module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tivra/optimizer.h"

namespace tivra_test {

// The assembled fixture fixtures/<name>.spvasm as words.
std::vector<uint32_t> loadFixture(const std::string& name);
std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes);

// Runs spirv-val (Vulkan 1.2) over the module; returns its report, empty when valid.
std::string validate(const std::vector<uint32_t>& words);

struct Inst {
    uint32_t opcode;
    std::vector<uint32_t> words;
};
std::vector<Inst> instructionsOf(const std::vector<uint32_t>& module);
// The id an OpName gives this name, or 0.
uint32_t idNamed(const std::vector<uint32_t>& module, const std::string& name);
bool defines(const std::vector<uint32_t>& module, uint32_t id);
size_t countOpcode(const std::vector<uint32_t>& module, uint32_t opcode);

// Parses, specialises and returns the output words; fails the test on an error.
std::vector<uint32_t> specialise(const std::vector<uint32_t>& module, const std::vector<tivra::SpecConstant>& constants,
                                 bool removeDeadCode = true);

} // namespace tivra_test
