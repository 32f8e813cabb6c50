// A parsed SPIR-V module indexed for fast repeated specialisation.
#pragma once

#include <spirv/unified1/spirv.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drimzel/result.hpp"

namespace tivra {

// Highest SPIR-V version the parser accepts.
constexpr uint32_t kMaxSpirvVersion = 0x10600;
// The largest id bound a module may declare (the SPIR-V validator's default
// limit); the parser sizes its tables from the bound.
constexpr uint32_t kMaxIdBound = 0x3FFFFF;
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Instruction {
    uint32_t wordIndex;         // first word of the instruction in the module
    uint32_t adjacentListIndex; // head of its dependency list in listNodes, or kNone
};

struct Result {
    uint32_t instructionIndex; // defining instruction, or kNone
};

struct Specialization {
    uint32_t constantInstructionIndex;   // the specialisation constant, or kNone
    uint32_t decorationInstructionIndex; // its OpDecorate SpecId, or kNone
};

struct ListNode {
    uint32_t instructionIndex;
    uint32_t nextListIndex; // next node, or kNone
};

struct InstructionSort {
    uint32_t instructionIndex;
    uint32_t level; // length of the longest dependency path leading here

    bool operator<(const InstructionSort& other) const {
        if (level != other.level) {
            return level < other.level;
        }
        return instructionIndex < other.instructionIndex;
    }
};

// Where the id operands of an instruction are: operand slots counted from
// firstWord, at most maxOperands of them (kNone: up to the end), stride words
// apart; slot skipOperand (kNone: none) is a literal, one word or, when
// skipIsString, a nul-terminated string. Returns false for opcodes without id
// operands.
bool SpvHasOperands(SpvOp opcode, uint32_t& firstWord, uint32_t& maxOperands, uint32_t& stride, uint32_t& skipOperand,
                    bool& skipIsString);

// The module's words are not copied: the buffer given to parse() must outlive
// the Shader. Once parsed, a Shader is only read, so any number of threads can
// specialise it at once.
struct Shader {
    const uint32_t* words = nullptr;
    uint64_t wordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> instructionInDegrees;
    std::vector<uint32_t> instructionOutDegrees;
    std::vector<InstructionSort> instructionOrder;
    std::vector<Result> results;
    std::vector<Specialization> specializations;
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<ListNode> listNodes;
    uint32_t switchReplacementConstantId = kNone;

    // Parses a module; when it cannot be used, the result carries the reason
    // and the Shader is not to be specialised.
    drimzel::Status parse(const void* data, size_t size);
    void clear();

    drimzel::Status parseWords(const void* data, size_t size);
    drimzel::Status process();
    drimzel::Status sort();
    uint32_t addToList(uint32_t instructionIndex, uint32_t nextListIndex);

    uint32_t opcodeOf(uint32_t instructionIndex) const {
        return words[instructions[instructionIndex].wordIndex] & 0xFFFFu;
    }
    uint32_t wordCountOf(uint32_t instructionIndex) const {
        return words[instructions[instructionIndex].wordIndex] >> 16;
    }

private:
    // One instruction of the module as process() reads it.
    struct InstructionWords {
        uint32_t index;
        const uint32_t* words;
        uint32_t opcode;
        uint32_t count;
    };

    // The steps of process(), in order, for one instruction.
    drimzel::Status indexInstruction(const InstructionWords& inst);
    drimzel::Status checkInstruction(const InstructionWords& inst) const;
    drimzel::Status addResultType(const InstructionWords& inst);
    drimzel::Status addIdOperands(const InstructionWords& inst);
    drimzel::Status addBlockTargets(const InstructionWords& inst);
    drimzel::Status addPhiParents(const InstructionWords& inst);
    drimzel::Status addSpecialization(const InstructionWords& inst);
    drimzel::Status addToResultList(uint32_t instructionIndex, uint32_t id, const char* invalidIdMessage);
    drimzel::Status addLabelToList(uint32_t instructionIndex, uint32_t labelId);
};

} // namespace tivra
