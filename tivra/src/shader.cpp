/*
 * Turns a SPIR-V module into a dependency graph of its instructions and an order over them. parse
 * runs three steps that each need the one before: parseWords finds where instructions start and
 * which one defines each id, process links each instruction to those it depends on, and sort
 * counts the links and gives each instruction a level. The links are singly linked lists held by
 * index in the one vector listNodes, with kNone as the end mark. The module's words are not
 * copied, so the caller's buffer has to outlive their use.
 */
#include "tivra/shader.h"

#include <algorithm>
#include <cstdio>

#include "fail.hpp"
#include "operands.hpp"
#include "tivra/spirv_op_table.hpp"

namespace tivra {

namespace {

// The cases pick out single opcodes and the ranges below take runs of neighbours in the SPIR-V
// numbering. Anything else, OpLine for instance, makes checkInstruction refuse the whole module.
// An opcode added here also needs its id operands, if it has some, described in SpvHasOperands.
bool isSupported(uint32_t op) {
    switch (op) {
    case SpvOpUndef:
    case SpvOpSource:
    case SpvOpName:
    case SpvOpMemberName:
    case SpvOpExtension:
    case SpvOpExtInstImport:
    case SpvOpExtInst:
    case SpvOpMemoryModel:
    case SpvOpEntryPoint:
    case SpvOpExecutionMode:
    case SpvOpCapability:
    case SpvOpTypePointer:
    case SpvOpTypeFunction:
    case SpvOpConstantNull:
    case SpvOpSpecConstantTrue:
    case SpvOpSpecConstantFalse:
    case SpvOpSpecConstant:
    case SpvOpFunction:
    case SpvOpFunctionParameter:
    case SpvOpFunctionEnd:
    case SpvOpFunctionCall:
    case SpvOpVariable:
    case SpvOpLoad:
    case SpvOpStore:
    case SpvOpAccessChain:
    case SpvOpDecorate:
    case SpvOpMemberDecorate:
    case SpvOpImageQuerySizeLod:
    case SpvOpImageQueryLevels:
    case SpvOpBitcast:
    case SpvOpAny:
    case SpvOpAll:
    case SpvOpDPdx:
    case SpvOpDPdy:
    case SpvOpFwidth:
    case SpvOpCopyLogical:
        return true;
    default:
        break;
    }
    // Both ends of a range are included, so the numbering decides what gets in: OpTypeVoid to
    // OpTypeStruct is 19 to 30, which leaves out OpTypeOpaque at 31, while OpTypePointer at 32
    // needs its case above.
    return (op >= SpvOpTypeVoid && op <= SpvOpTypeStruct) ||
           (op >= SpvOpConstantTrue && op <= SpvOpConstantComposite) ||
           (op >= SpvOpVectorShuffle && op <= SpvOpTranspose) || (op >= SpvOpSampledImage && op <= SpvOpImage) ||
           (op >= SpvOpConvertFToU && op <= SpvOpConvertUToF) || (op >= SpvOpSNegate && op <= SpvOpSMulExtended) ||
           (op >= SpvOpLogicalEqual && op <= SpvOpFUnordGreaterThanEqual) ||
           (op >= SpvOpShiftRightLogical && op <= SpvOpBitCount) || (op >= SpvOpPhi && op <= SpvOpUnreachable);
}

const char* opName(uint32_t op) { return tivra::SpvOpToString(static_cast<SpvOp>(op)); }

} // namespace

// Returns false for an opcode not described as reading ids, and then firstWord and maxOperands are
// left as they were. Otherwise the ids start at word firstWord, counting the opcode's word as 0,
// with one every stride words and no limit if maxOperands is kNone. skipOperand counts from
// firstWord and marks a literal among the ids. Branch labels and OpPhi parents are left to
// addBlockTargets and addPhiParents.
bool SpvHasOperands(SpvOp opcode, uint32_t& firstWord, uint32_t& maxOperands, uint32_t& stride, uint32_t& skipOperand,
                    bool& skipIsString) {
    stride = 1;
    skipOperand = kNone;
    skipIsString = false;
    auto set = [&](uint32_t first, uint32_t count) {
        firstWord = first;
        maxOperands = count;
        return true;
    };
    const uint32_t op = static_cast<uint32_t>(opcode);
    switch (opcode) {
    // Word 3 is the id of the instruction set and word 4 the literal number of the function in it,
    // so operand 1 is skipped and the arguments from word 5 on are ids.
    case SpvOpExtInst:
        skipOperand = 1;
        return set(3, kNone);
    // Word 2 is the function's id, then comes its name, a string of as many words as it needs, and
    // then the ids of the interface variables. One skipped word would not do, hence skipIsString.
    case SpvOpEntryPoint:
        skipOperand = 1;
        skipIsString = true;
        return set(2, kNone);
    case SpvOpExecutionMode:
    case SpvOpDecorate:
    case SpvOpMemberDecorate:
    case SpvOpBranchConditional:
    case SpvOpSwitch:
    case SpvOpReturnValue:
        return set(1, 1);
    // The column type of a matrix is a use like any other: without it a
    // column type whose other users are deleted would go while the matrix
    // still names it.
    case SpvOpTypeMatrix:
    case SpvOpTypeVector:
    case SpvOpTypeImage:
    case SpvOpTypeSampledImage:
    case SpvOpTypeRuntimeArray:
        return set(2, 1);
    case SpvOpTypeArray:
        return set(2, 2);
    case SpvOpTypeStruct:
    case SpvOpTypeFunction:
        return set(2, kNone);
    case SpvOpTypePointer:
    case SpvOpLoad:
    case SpvOpCompositeExtract:
    case SpvOpCopyObject:
    case SpvOpTranspose:
    case SpvOpImage:
    case SpvOpImageQueryLevels:
    case SpvOpConvertFToU:
    case SpvOpConvertFToS:
    case SpvOpConvertSToF:
    case SpvOpConvertUToF:
    case SpvOpBitcast:
    case SpvOpSNegate:
    case SpvOpFNegate:
    case SpvOpAny:
    case SpvOpAll:
    case SpvOpLogicalNot:
    case SpvOpNot:
    case SpvOpBitReverse:
    case SpvOpBitCount:
    case SpvOpDPdx:
    case SpvOpDPdy:
    case SpvOpFwidth:
    case SpvOpCopyLogical:
        return set(3, 1);
    case SpvOpConstantComposite:
    case SpvOpFunctionCall:
    case SpvOpAccessChain:
    case SpvOpCompositeConstruct:
        return set(3, kNone);
    case SpvOpFunction:
    case SpvOpVariable:
        return set(4, 1);
    case SpvOpStore:
        return set(1, 2);
    case SpvOpVectorShuffle:
    case SpvOpCompositeInsert:
    case SpvOpSampledImage:
    case SpvOpImageQuerySizeLod:
        return set(3, 2);
    // After the image and the coordinate comes an optional mask of image operands, a literal in
    // word 5, which is operand 2 counted from word 3. The ids the mask calls for follow it.
    case SpvOpImageSampleImplicitLod:
    case SpvOpImageSampleExplicitLod:
    case SpvOpImageSampleProjImplicitLod:
    case SpvOpImageSampleProjExplicitLod:
    case SpvOpImageFetch:
    case SpvOpImageRead:
        skipOperand = 2;
        return set(3, kNone);
    // One more id, the depth reference or the gathered component, stands before the mask and moves
    // it to operand 3.
    case SpvOpImageSampleDrefImplicitLod:
    case SpvOpImageSampleDrefExplicitLod:
    case SpvOpImageSampleProjDrefImplicitLod:
    case SpvOpImageSampleProjDrefExplicitLod:
    case SpvOpImageGather:
    case SpvOpImageDrefGather:
        skipOperand = 3;
        return set(3, kNone);
    case SpvOpImageWrite:
        skipOperand = 3;
        return set(1, kNone);
    case SpvOpSelect:
    case SpvOpBitFieldSExtract:
    case SpvOpBitFieldUExtract:
        return set(3, 3);
    case SpvOpBitFieldInsert:
        return set(3, 4);
    // Values and parent blocks alternate from word 3, so a stride of 2 reads the values in words
    // 3, 5 and so on.
    case SpvOpPhi:
        stride = 2;
        return set(3, kNone);
    default:
        break;
    }
    // Binary operators, with two ids after the type and the result. The gap between OpLogicalAnd
    // and OpIEqual keeps out OpLogicalNot and OpSelect, which have one and three operands and were
    // handled above.
    if ((op >= SpvOpIAdd && op <= SpvOpSMulExtended) || (op >= SpvOpLogicalEqual && op <= SpvOpLogicalAnd) ||
        (op >= SpvOpIEqual && op <= SpvOpFUnordGreaterThanEqual) ||
        (op >= SpvOpShiftRightLogical && op <= SpvOpBitwiseAnd)) {
        return set(3, 2);
    }
    return false;
}

drimzel::Status Shader::parse(const void* data, size_t size) {
    // The object can be reused, and the later steps append to its vectors, so the previous module
    // has to go first. After an error the members hold only what was filled so far.
    clear();
    if (drimzel::Status parsed = parseWords(data, size); !parsed) {
        return parsed;
    }
    if (drimzel::Status processed = process(); !processed) {
        return processed;
    }
    return sort();
}

void Shader::clear() {
    words = nullptr;
    wordCount = 0;
    instructions.clear();
    instructionInDegrees.clear();
    instructionOutDegrees.clear();
    instructionOrder.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    listNodes.clear();
    switchReplacementConstantId = kNone;
}

// Puts a node in front of the list that starts at nextListIndex and returns the new head, which
// the caller must store back. A list therefore runs from the latest addition to the oldest.
// Indices stay valid when listNodes grows and moves.
uint32_t Shader::addToList(uint32_t instructionIndex, uint32_t nextListIndex) {
    listNodes.push_back({instructionIndex, nextListIndex});
    return static_cast<uint32_t>(listNodes.size() - 1);
}

drimzel::Status Shader::parseWords(const void* data, size_t size) {
    if (size < 20) {
        return failf("Not enough words in SPIR-V.\n");
    }
    words = static_cast<const uint32_t*>(data);
    // Bytes after the last whole word are ignored: 23 bytes count as 5 words. data must be aligned
    // for uint32_t, as it is read in place.
    wordCount = size / 4;
    if (words[0] != SpvMagicNumber) {
        return failf("Invalid SPIR-V Magic Number on header.\n");
    }
    if (words[1] > kMaxSpirvVersion) {
        return failf("SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                     kMaxSpirvVersion);
    }
    if (wordCount > 0xFFFFFFFFull) {
        return failf("SPIR-V Parsing error. The module is too large.\n");
    }

    // Every id has to be below the bound, so results can be a plain table indexed by id. The limit
    // caps the size of that table, which the header alone would otherwise decide.
    const uint32_t bound = words[3];
    if (bound > kMaxIdBound) {
        return failf("SPIR-V Parsing error. The id bound %u is above the limit of %u.\n", bound, kMaxIdBound);
    }
    const size_t reserveCount = std::min<uint64_t>(bound, wordCount);
    instructions.reserve(reserveCount);
    listNodes.reserve(reserveCount);
    results.assign(bound, Result{kNone});

    // This pass records definitions only. Entry points, decorations, branches and OpPhi may name
    // ids defined further on, so process looks operands up once results is complete.
    uint64_t w = 5;
    while (w < wordCount) {
        // The low half of the first word is the opcode and the high half the length in words, that
        // word included: 0x0004002B is opcode 43, OpConstant, over 4 words.
        const uint32_t opcode = words[w] & 0xFFFFu;
        const uint32_t count = words[w] >> 16;
        // A length of 0 would leave w where it is for ever. w has 64 bits, so adding count cannot
        // wrap past the test.
        if (count == 0 || w + count > wordCount) {
            return failf("SPIR-V Parsing error. Invalid word count %u at word %u.\n", count, static_cast<uint32_t>(w));
        }

        const uint32_t index = static_cast<uint32_t>(instructions.size());
        bool hasResult = false;
        bool hasResultType = false;
        SpvHasResultAndType(static_cast<SpvOp>(opcode), &hasResult, &hasResultType);
        if (hasResult) {
            // The result id follows the result type if there is one. The length is tested here
            // because the id is read before checkInstruction has seen the instruction.
            const uint32_t idWord = hasResultType ? 2 : 1;
            if (count <= idWord) {
                return failf("SPIR-V Parsing error. Invalid word count %u at word %u.\n", count,
                             static_cast<uint32_t>(w));
            }
            const uint32_t id = words[w + idWord];
            if (id >= bound || results[id].instructionIndex != kNone) {
                return failf("SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
            }
            results[id].instructionIndex = index;
        }

        if (opcode == SpvOpDecorate || opcode == SpvOpMemberDecorate) {
            decorations.push_back(index);
        } else if (opcode == SpvOpPhi) {
            phis.push_back(index);
        }

        instructions.push_back({static_cast<uint32_t>(w), kNone});
        w += count;
    }
    return {};
}

// Makes instructionIndex a dependent of the instruction that defines id. Using an id twice adds
// two nodes, which works out because sort counts one for each node and later takes one away for
// each. invalidIdMessage is a format string with one %u for the id.
drimzel::Status Shader::addToResultList(uint32_t instructionIndex, uint32_t id, const char* invalidIdMessage) {
    if (id >= results.size()) {
        return failf(invalidIdMessage, id);
    }
    const uint32_t owner = results[id].instructionIndex;
    if (owner == kNone) {
        return failf("SPIR-V Parsing error. Result %u is not valid.\n", id);
    }
    instructions[owner].adjacentListIndex = addToList(instructionIndex, instructions[owner].adjacentListIndex);
    return {};
}

// This link runs the other way from that of a value: the label joins the list of the branch or
// merge, so a block's label is ordered after the instructions that lead to it.
drimzel::Status Shader::addLabelToList(uint32_t instructionIndex, uint32_t labelId) {
    const uint32_t label = labelId < results.size() ? results[labelId].instructionIndex : kNone;
    if (label == kNone || opcodeOf(label) != SpvOpLabel) {
        return failf("SPIR-V Parsing error. Invalid Operand ID: %u.\n", labelId);
    }
    instructions[instructionIndex].adjacentListIndex =
        addToList(label, instructions[instructionIndex].adjacentListIndex);
    return {};
}

// Every word the later steps read lies inside the instruction.
drimzel::Status Shader::checkInstruction(const InstructionWords& inst) const {
    const uint32_t opcode = inst.opcode;
    const uint32_t count = inst.count;
    if (!isSupported(opcode)) {
        return failf("%s is not supported yet.\n", opName(opcode));
    }
    // Both opcodes have three fixed words followed by pairs, so lengths 5 and 7 pass and 6 does
    // not. Testing count >= 3 first keeps the unsigned subtraction from wrapping.
    const bool pairsBroken = (opcode == SpvOpPhi || opcode == SpvOpSwitch) && count >= 3 && ((count - 3) % 2) != 0;
    // addSpecialization reads word 3, which the minimum length of OpDecorate does not promise.
    const bool specIdShort = opcode == SpvOpDecorate && count >= 3 && inst.words[2] == SpvDecorationSpecId && count < 4;
    if (count < SpvOpMinWordCount(static_cast<SpvOp>(opcode)) || pairsBroken || specIdShort) {
        return failf("SPIR-V Parsing error. %s has an invalid word count %u.\n", opName(opcode), count);
    }
    return {};
}

// The instruction joins its result type's list; the first 32-bit integer
// constant is kept to stand in for resolved switches.
drimzel::Status Shader::addResultType(const InstructionWords& inst) {
    bool hasResult = false;
    bool hasResultType = false;
    SpvHasResultAndType(static_cast<SpvOp>(inst.opcode), &hasResult, &hasResultType);
    if (!hasResultType) {
        return {};
    }
    const uint32_t typeId = inst.words[1];
    if (typeId >= results.size()) {
        return failf("SPIR-V Parsing error. Invalid Type ID: %u.\n", typeId);
    }
    if (drimzel::Status added = addToResultList(inst.index, typeId, "SPIR-V Parsing error. Invalid Type ID: %u.\n");
        !added) {
        return added;
    }
    // addToResultList has already refused a type without a definition, so the index taken from
    // results is valid here. What is kept is the constant's result id, not its instruction index.
    if (inst.opcode == SpvOpConstant && switchReplacementConstantId == kNone &&
        opcodeOf(results[typeId].instructionIndex) == SpvOpTypeInt) {
        switchReplacementConstantId = inst.words[2];
    }
    return {};
}

// The instruction joins the list of every id it reads.
drimzel::Status Shader::addIdOperands(const InstructionWords& inst) {
    // The callback has no way to end the walk, so after one id has failed the rest are passed over
    // and the first error is returned. A default Status means success.
    drimzel::Status status;
    forEachIdOperand(inst.words, [&](uint32_t id) {
        if (status) {
            status = addToResultList(inst.index, id, "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
        }
    });
    return status;
}

// The labels a branch or merge names join the instruction's own list.
drimzel::Status Shader::addBlockTargets(const InstructionWords& inst) {
    drimzel::Status status;
    forEachLabel(inst.words, [&](uint32_t labelId) {
        if (status) {
            status = addLabelToList(inst.index, labelId);
        }
    });
    return status;
}

// An OpPhi joins the list of each block it names as a parent.
drimzel::Status Shader::addPhiParents(const InstructionWords& inst) {
    for (uint32_t w = 4; w < inst.count; w += 2) {
        const uint32_t parentId = inst.words[w];
        const uint32_t parent = parentId < results.size() ? results[parentId].instructionIndex : kNone;
        if (parent == kNone || opcodeOf(parent) != SpvOpLabel) {
            return failf("SPIR-V Parsing error. Invalid Parent ID: %u.\n", parentId);
        }
        instructions[parent].adjacentListIndex = addToList(inst.index, instructions[parent].adjacentListIndex);
    }
    return {};
}

// An OpDecorate SpecId records which constant the SpecId names and where.
drimzel::Status Shader::addSpecialization(const InstructionWords& inst) {
    if (inst.words[2] != SpvDecorationSpecId) {
        return {};
    }
    const uint32_t targetId = inst.words[1];
    const uint32_t target = targetId < results.size() ? results[targetId].instructionIndex : kNone;
    if (target == kNone) {
        return failf("SPIR-V Parsing error. Invalid Operand ID: %u.\n", targetId);
    }
    // A module cannot name more specialisation constants than it has words;
    // this also bounds the table allocated here.
    const uint32_t specId = inst.words[3];
    if (specId >= wordCount) {
        return failf("SPIR-V Parsing error. Invalid Specialization ID: %u.\n", specId);
    }
    // The table is indexed by the SpecId's number. A number of 3 in an empty table grows it to 4
    // entries, and 0 to 2 stay kNone until decorations name them.
    if (specializations.size() <= specId) {
        specializations.resize(specId + 1, Specialization{kNone, kNone});
    }
    specializations[specId] = {target, inst.index};
    return {};
}

// checkInstruction has to come first, since the steps after it read their fixed words without
// looking at the length again.
drimzel::Status Shader::indexInstruction(const InstructionWords& inst) {
    if (drimzel::Status checked = checkInstruction(inst); !checked) {
        return checked;
    }
    if (drimzel::Status added = addResultType(inst); !added) {
        return added;
    }
    if (drimzel::Status added = addIdOperands(inst); !added) {
        return added;
    }
    if (drimzel::Status added = addBlockTargets(inst); !added) {
        return added;
    }
    if (inst.opcode == SpvOpPhi) {
        return addPhiParents(inst);
    }
    if (inst.opcode == SpvOpDecorate) {
        return addSpecialization(inst);
    }
    return {};
}

drimzel::Status Shader::process() {
    bool hasSwitch = false;
    const uint32_t instructionCount = static_cast<uint32_t>(instructions.size());
    for (uint32_t i = 0; i < instructionCount; i++) {
        const uint32_t* w = words + instructions[i].wordIndex;
        const InstructionWords inst{i, w, w[0] & 0xFFFFu, w[0] >> 16};
        if (drimzel::Status indexed = indexInstruction(inst); !indexed) {
            return indexed;
        }
        hasSwitch = hasSwitch || inst.opcode == SpvOpSwitch;
    }

    // Tested after the loop, so it does not matter where in the module the constant and the switch
    // stand.
    if (hasSwitch && switchReplacementConstantId == kNone) {
        return failf("Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                     "instruction automatically is not supported yet.\n");
    }
    return {};
}

drimzel::Status Shader::sort() {
    const uint32_t instructionCount = static_cast<uint32_t>(instructions.size());
    instructionInDegrees.assign(instructionCount, 0);
    instructionOutDegrees.assign(instructionCount, 0);
    for (uint32_t i = 0; i < instructionCount; i++) {
        for (uint32_t n = instructions[i].adjacentListIndex; n != kNone; n = listNodes[n].nextListIndex) {
            instructionInDegrees[listNodes[n].instructionIndex]++;
            instructionOutDegrees[i]++;
        }
    }

    // The counting below uses up this copy, while the member keeps the full counts.
    std::vector<uint32_t> inDegrees(instructionInDegrees);
    std::vector<uint32_t> stack;
    std::vector<uint32_t> topological;
    stack.reserve(instructionCount);
    topological.reserve(instructionCount);
    // Pushed in increasing index order and popped from the top.
    for (uint32_t i = 0; i < instructionCount; i++) {
        if (inDegrees[i] == 0) {
            stack.push_back(i);
        }
    }
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        topological.push_back(i);
        for (uint32_t n = instructions[i].adjacentListIndex; n != kNone; n = listNodes[n].nextListIndex) {
            const uint32_t dependent = listNodes[n].instructionIndex;
            if (--inDegrees[dependent] == 0) {
                stack.push_back(dependent);
            }
        }
    }
    // Instructions on a cycle, and those behind it, never come down to 0. The OpPhi of a loop
    // counter is such a case: it reads the sum, and the sum reads the OpPhi.
    if (topological.size() < instructionCount) {
        return failf("Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                     "(possibly from loop operations).\n");
    }

    // A level is the longest path from an instruction without dependencies. In topological order
    // levels[i] is final by the time it is passed on. A float type, a vector of it, a pointer to
    // that and a variable of the pointer type get 0, 1, 2 and 3.
    std::vector<uint32_t> levels(instructionCount, 0);
    for (uint32_t i : topological) {
        for (uint32_t n = instructions[i].adjacentListIndex; n != kNone; n = listNodes[n].nextListIndex) {
            uint32_t& level = levels[listNodes[n].instructionIndex];
            level = std::max(level, levels[i] + 1);
        }
    }

    instructionOrder.resize(instructionCount);
    for (uint32_t i = 0; i < instructionCount; i++) {
        instructionOrder[i] = {i, levels[i]};
    }
    std::sort(instructionOrder.begin(), instructionOrder.end());
    return {};
}

} // namespace tivra
