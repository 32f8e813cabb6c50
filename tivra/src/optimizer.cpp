/*
 * Works on a per-thread copy of the parsed module's words, so the shared Shader is left untouched,
 * and produces a smaller module in which chosen specialisation constants are plain constants.
 * Instructions are edited in place and deleted by overwriting their words, which keeps the
 * parser's instruction indices valid until the end. With dead code removal on, one pass in
 * dependency order records constant values and resolves branches on them; dropped labels and
 * results lower use counts, and whatever reaches zero is deleted in turn. Phis are then matched to
 * the branches that remain, and the surviving instructions are packed behind the header.
 */
#include "tivra/optimizer.h"

#include <cstdio>
#include <cstring>

#include "fail.hpp"
#include "operands.hpp"

namespace tivra {

namespace {

// Working storage of the calling thread; it keeps its capacity between runs.
thread_local std::vector<uint32_t> threadInDegrees;
thread_local std::vector<uint32_t> threadOutDegrees;
thread_local std::vector<Resolution> threadResolutions;
thread_local std::vector<uint32_t> threadWords;
// Each of these four stacks belongs to one function, which clears it before filling it. Calling
// that function again from inside its own walk would wipe the entries still pending.
thread_local std::vector<uint32_t> terminatorResultStack;
thread_local std::vector<uint32_t> phiResultStack;
thread_local std::vector<uint32_t> labelStack;
thread_local std::vector<uint32_t> labelResultStack;

// Read as an id, this value lies beyond kMaxIdBound, so looking up a deleted word finds no
// instruction and releasing it does nothing.
constexpr uint32_t kDeleted = 0xFFFFFFFFu;

// Relies on the SPIR-V numbering, where OpBranch (249) to OpUnreachable (255) are consecutive and
// all end a block.
bool isTerminator(uint32_t opcode) { return opcode >= SpvOpBranch && opcode <= SpvOpUnreachable; }

// Points into the working copy, not the parsed module. An instruction that was shortened still
// starts at the same word, so the parser's index stays good.
uint32_t* wordsOf(OptimizerContext& c, uint32_t instructionIndex) {
    return c.words.data() + c.shader.instructions[instructionIndex].wordIndex;
}

// Looking at the first word is enough, because deletion overwrites an instruction from its first
// word on.
bool isDeleted(OptimizerContext& c, uint32_t instructionIndex) { return wordsOf(c, instructionIndex)[0] == kDeleted; }

void deleteInstruction(OptimizerContext& c, uint32_t instructionIndex) {
    uint32_t* w = wordsOf(c, instructionIndex);
    // The count has to be read before the loop, whose first step overwrites the word that holds
    // it.
    const uint32_t count = w[0] >> 16;
    for (uint32_t i = 0; i < count; i++) {
        w[i] = kDeleted;
    }
}

// Gives kNone both for an id outside the table and for one that has no defining instruction, so
// callers need a single test.
uint32_t instructionOfId(const OptimizerContext& c, uint32_t id) {
    return id < c.shader.results.size() ? c.shader.results[id].instructionIndex : kNone;
}

void resultInfo(uint32_t opcode, bool& hasResult, bool& hasResultType) {
    SpvHasResultAndType(static_cast<SpvOp>(opcode), &hasResult, &hasResultType);
}

// Instructions that losing their last use does not remove: a function and its
// parameters go with the function body or not at all, and a call may have
// effects beyond its result.
bool survivesLastUse(uint32_t opcode) {
    return opcode == SpvOpFunction || opcode == SpvOpFunctionParameter || opcode == SpvOpFunctionCall;
}

// Whether the block labelled parentId still ends in a branch to labelId.
bool blockBranchesTo(OptimizerContext& c, uint32_t parentId, uint32_t labelId) {
    const uint32_t parent = instructionOfId(c, parentId);
    if (parent == kNone || isDeleted(c, parent)) {
        return false;
    }
    // Instructions are stored in module order, so the first surviving terminator after the label
    // is the one that ends the parent's block.
    const uint32_t instructionCount = static_cast<uint32_t>(c.shader.instructions.size());
    for (uint32_t i = parent + 1; i < instructionCount; i++) {
        if (isDeleted(c, i)) {
            continue;
        }
        const uint32_t* w = wordsOf(c, i);
        const uint32_t opcode = w[0] & 0xFFFFu;
        if (opcode == SpvOpLabel || opcode == SpvOpFunctionEnd) {
            return false; // no terminator in this block
        }
        // Merge instructions are passed over here as well: they name labels without branching to
        // them, and counting them would keep phi entries for edges that do not exist.
        if (!isTerminator(opcode)) {
            continue;
        }
        bool names = false;
        // The other terminators leave the function or never continue, so they name no label and
        // the answer stays false.
        if (opcode == SpvOpBranch || opcode == SpvOpBranchConditional || opcode == SpvOpSwitch) {
            forEachLabel(w, [&](uint32_t id) { names = names || id == labelId; });
        }
        return names;
    }
    return false;
}

Resolution constant(uint32_t value) { return Resolution{Resolution::Constant, value}; }
Resolution boolean(bool value) { return constant(value ? 1u : 0u); }
constexpr Resolution kVariable{Resolution::Variable, 0};

// The folded instructions that take two operands, a (word 3) and b (word 4).
bool foldsTwoOperands(uint32_t opcode) {
    switch (opcode) {
    case SpvOpIAdd:
    case SpvOpISub:
    case SpvOpIMul:
    case SpvOpUDiv:
    case SpvOpSDiv:
    case SpvOpLogicalEqual:
    case SpvOpLogicalNotEqual:
    case SpvOpLogicalOr:
    case SpvOpLogicalAnd:
    case SpvOpIEqual:
    case SpvOpINotEqual:
    case SpvOpUGreaterThan:
    case SpvOpUGreaterThanEqual:
    case SpvOpULessThan:
    case SpvOpULessThanEqual:
    case SpvOpSGreaterThan:
    case SpvOpSGreaterThanEqual:
    case SpvOpSLessThan:
    case SpvOpSLessThanEqual:
    case SpvOpShiftRightLogical:
    case SpvOpShiftRightArithmetic:
    case SpvOpShiftLeftLogical:
    case SpvOpBitwiseOr:
    case SpvOpBitwiseXor:
    case SpvOpBitwiseAnd:
        return true;
    default:
        return false;
    }
}

// Operands arrive as raw 32-bit patterns, and the opcode alone decides whether they are read as
// signed. Add, subtract and multiply stay unsigned so that they wrap: 2 - 3 gives 0xFFFFFFFF,
// which is -1 to a signed reader, where signed overflow would be undefined in C++.
Resolution foldTwoOperands(uint32_t opcode, uint32_t a, uint32_t b) {
    const int32_t sa = static_cast<int32_t>(a);
    const int32_t sb = static_cast<int32_t>(b);
    switch (opcode) {
    case SpvOpIAdd:
        return constant(a + b);
    case SpvOpISub:
        return constant(a - b);
    case SpvOpIMul:
        return constant(a * b);
    case SpvOpUDiv:
        // A division by zero is not folded. It stays in the module as a Variable, and so does
        // everything computed from it.
        return b == 0 ? kVariable : constant(a / b);
    case SpvOpSDiv:
        // Besides zero, the lowest int divided by -1 has no 32-bit result (2147483648 does not
        // fit) and would be undefined behaviour in C++.
        if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) {
            return kVariable;
        }
        return constant(static_cast<uint32_t>(sa / sb));
    case SpvOpLogicalEqual:
        return boolean((a != 0) == (b != 0));
    case SpvOpLogicalNotEqual:
        return boolean((a != 0) != (b != 0));
    case SpvOpLogicalOr:
        return boolean(a != 0 || b != 0);
    case SpvOpLogicalAnd:
        return boolean(a != 0 && b != 0);
    case SpvOpIEqual:
        return boolean(a == b);
    case SpvOpINotEqual:
        return boolean(a != b);
    case SpvOpUGreaterThan:
        return boolean(a > b);
    case SpvOpUGreaterThanEqual:
        return boolean(a >= b);
    case SpvOpULessThan:
        return boolean(a < b);
    case SpvOpULessThanEqual:
        return boolean(a <= b);
    case SpvOpSGreaterThan:
        return boolean(sa > sb);
    case SpvOpSGreaterThanEqual:
        return boolean(sa >= sb);
    case SpvOpSLessThan:
        return boolean(sa < sb);
    case SpvOpSLessThanEqual:
        return boolean(sa <= sb);
    case SpvOpShiftRightLogical:
        // The mask keeps the C++ shift defined, since shifting a 32-bit value by 32 or more is
        // not; an amount of 33 shifts by 1.
        return constant(a >> (b & 31));
    case SpvOpShiftRightArithmetic:
        // Shifting the signed value copies the sign bit down: 0xFFFFFFF8 (-8) shifted by 1 gives
        // 0xFFFFFFFC (-4).
        return constant(static_cast<uint32_t>(sa >> (b & 31)));
    case SpvOpShiftLeftLogical:
        return constant(a << (b & 31));
    case SpvOpBitwiseOr:
        return constant(a | b);
    case SpvOpBitwiseXor:
        return constant(a ^ b);
    case SpvOpBitwiseAnd:
        return constant(a & b);
    default:
        return kVariable;
    }
}

// An OpConstant folds when its type is a 32-bit integer.
Resolution evaluateConstant(const OptimizerContext& c, const uint32_t* w) {
    const uint32_t type = instructionOfId(c, w[1]);
    if (type == kNone) {
        return kVariable;
    }
    const uint32_t* t = c.words.data() + c.shader.instructions[type].wordIndex;
    // Word 2 of OpTypeInt is the width. Floats and integers of other widths become Variable,
    // because a Resolution holds one 32-bit value that the folding reads as an integer.
    if ((t[0] & 0xFFFFu) == SpvOpTypeInt && t[2] == 32) {
        return constant(w[3]);
    }
    return kVariable;
}

// Expects the caller to have ruled out Variable operands, and Unknown ones except in a phi, since
// the values are read here without looking at their type. Opcodes that are not listed give
// Variable; that includes a specialisation constant that was given no value, as it still carries
// its OpSpecConstant opcode.
Resolution evaluate(const OptimizerContext& c, const uint32_t* w) {
    const uint32_t opcode = w[0] & 0xFFFFu;
    const std::vector<Resolution>& r = c.resolutions;
    switch (opcode) {
    case SpvOpConstantTrue:
        return constant(1);
    case SpvOpConstantFalse:
        return constant(0);
    case SpvOpConstant:
        return evaluateConstant(c, w);
    case SpvOpPhi:
        // Five words mean a single value and parent pair is left, so the phi is just that value.
        // This works only after optimizerCompactPhi has dropped the dead pairs. With more pairs
        // the result is Variable, even if the values are equal.
        return (w[0] >> 16) == 5 ? r[w[3]] : kVariable;
    case SpvOpSelect:
        return r[w[3]].value != 0 ? r[w[4]] : r[w[5]];
    case SpvOpBitcast:
        return constant(r[w[3]].value);
    case SpvOpLogicalNot:
        return boolean(r[w[3]].value == 0);
    case SpvOpNot:
        return constant(~r[w[3]].value);
    default:
        break;
    }
    if (!foldsTwoOperands(opcode)) {
        return kVariable;
    }
    return foldTwoOperands(opcode, r[w[3]].value, r[w[4]].value);
}

// Turns one specialisation constant into an ordinary constant of the same word count, so nothing
// after it moves. A SpecId the module does not use is ignored and counts as success, which lets a
// caller pass one set of constants to several shaders.
drimzel::Status specialize(OptimizerContext& c, const SpecConstant& specConstant) {
    const Shader& shader = c.shader;
    if (specConstant.specId >= shader.specializations.size()) {
        return {};
    }
    const Specialization& entry = shader.specializations[specConstant.specId];
    if (entry.constantInstructionIndex == kNone) {
        return {};
    }
    // The original opcode decides, so a SpecId given twice takes the later value.
    const uint32_t opcode = shader.opcodeOf(entry.constantInstructionIndex);
    const uint32_t count = shader.wordCountOf(entry.constantInstructionIndex);
    uint32_t* w = wordsOf(c, entry.constantInstructionIndex);
    switch (opcode) {
    case SpvOpSpecConstantTrue:
    case SpvOpSpecConstantFalse:
        if (specConstant.values.empty()) {
            return failf("Optimization error. Value count for specialization constant %u differs from the "
                         "expected size.\n",
                         specConstant.specId);
        }
        // The value sits in the opcode itself, so only the first word changes. Any non-zero value
        // means true, and words after the first are ignored.
        w[0] = (count << 16) | (specConstant.values[0] == 0 ? SpvOpConstantFalse : SpvOpConstantTrue);
        break;
    case SpvOpSpecConstant:
        if (count < 4) {
            return failf("Optimization error. Specialization constant has less words than expected.\n");
        }
        // The first three words are the opcode, the type and the result id; the rest is the value.
        // A 64-bit constant has 5 words and therefore needs exactly 2 value words.
        if (specConstant.values.size() != count - 3) {
            return failf("Optimization error. Value count for specialization constant %u differs from the "
                         "expected size.\n",
                         specConstant.specId);
        }
        w[0] = (count << 16) | SpvOpConstant;
        memcpy(w + 3, specConstant.values.data(), specConstant.values.size() * sizeof(uint32_t));
        break;
    default:
        return failf("Optimization error. Can't patch opCode %u.\n", opcode);
    }
    // The SpecId decoration has no place on an ordinary constant. It is already gone when the same
    // SpecId is given a second time, and deleting it again would take a word count from the
    // marker.
    if (!isDeleted(c, entry.decorationInstructionIndex)) {
        deleteInstruction(c, entry.decorationInstructionIndex);
    }
    return {};
}

// Puts the switch replacement constant back when it lost its last use before
// a switch came to need it.
void keepReplacementConstant(OptimizerContext& c) {
    const uint32_t constant = instructionOfId(c, c.shader.switchReplacementConstantId);
    if (isDeleted(c, constant)) {
        const uint32_t base = c.shader.instructions[constant].wordIndex;
        // The parsed module still has the original words, and the constant's place in the copy has
        // stayed free, so it can be restored exactly where it was.
        memcpy(c.words.data() + base, c.shader.words + base, c.shader.wordCountOf(constant) * sizeof(uint32_t));
        c.instructionOutDegrees[constant] = 0;
    }
    // Counts the switch as a user, so that later releases do not delete the constant under it.
    c.instructionOutDegrees[constant]++;
}

} // namespace

// Takes back one use for each id on the stack and empties the stack. An entry stands for one use,
// not one id: if x = y + y is deleted, y is pushed twice and loses two uses. The explicit stack
// replaces recursion, so long chains of dependent instructions do not deepen the call stack.
void optimizerReduceResultDegrees(OptimizerContext& c, std::vector<uint32_t>& resultStack) {
    while (!resultStack.empty()) {
        const uint32_t id = resultStack.back();
        resultStack.pop_back();
        const uint32_t instruction = instructionOfId(c, id);
        if (instruction == kNone || isDeleted(c, instruction)) {
            continue;
        }
        uint32_t& uses = c.instructionOutDegrees[instruction];
        // The zero test comes first because decrementing an unsigned zero would wrap to a huge
        // count and keep the instruction for good.
        if (uses == 0 || --uses != 0) {
            continue;
        }
        const uint32_t* w = wordsOf(c, instruction);
        if (survivesLastUse(w[0] & 0xFFFFu)) {
            continue;
        }
        // The operands have to be collected before the deletion, which overwrites the words they
        // are read from.
        forEachIdOperand(w, [&](uint32_t operand) { resultStack.push_back(operand); });
        deleteInstruction(c, instruction);
    }
}

// Takes one reference from a label and, when none is left, deletes its block and follows the
// labels that block named. Merge instructions count as references like branches do, so a block can
// outlive its last branch while a merge still names it.
void optimizerReduceLabelDegree(uint32_t labelId, OptimizerContext& c) {
    labelStack.clear();
    labelResultStack.clear();
    labelStack.push_back(labelId);
    const uint32_t instructionCount = static_cast<uint32_t>(c.shader.instructions.size());
    while (!labelStack.empty()) {
        const uint32_t id = labelStack.back();
        labelStack.pop_back();
        const uint32_t label = instructionOfId(c, id);
        if (label == kNone || c.instructionInDegrees[label] == 0) {
            continue;
        }
        if (--c.instructionInDegrees[label] != 0) {
            continue;
        }
        // Nothing reaches the block any more: delete it up to its terminator.
        for (uint32_t i = label; i < instructionCount; i++) {
            if (isDeleted(c, i)) {
                continue;
            }
            const uint32_t* w = wordsOf(c, i);
            const uint32_t opcode = w[0] & 0xFFFFu;
            // The walk starts on the block's own label, which must not be mistaken for the start
            // of the next block.
            if (i != label && (opcode == SpvOpLabel || opcode == SpvOpFunctionEnd || opcode == SpvOpFunction)) {
                break; // a block without a terminator ends here
            }
            // A label named twice by the same instruction is pushed twice, matching the two
            // references it loses.
            forEachLabel(w, [&](uint32_t target) { labelStack.push_back(target); });
            bool hasResult = false;
            bool hasResultType = false;
            resultInfo(opcode, hasResult, hasResultType);
            // The result type is a use apart from the id operands, so it is released separately.
            if (hasResultType) {
                labelResultStack.push_back(w[1]);
            }
            forEachIdOperand(w, [&](uint32_t operand) { labelResultStack.push_back(operand); });
            deleteInstruction(c, i);
            if (isTerminator(opcode)) {
                break;
            }
        }
    }
    // Results are released only after the dead blocks are gone. Definitions inside those blocks
    // are then already marked deleted and get skipped, so only uses of surviving instructions are
    // lowered.
    optimizerReduceResultDegrees(c, labelResultStack);
}

// Replaces a conditional branch or switch with the one path its condition selects. The condition
// must already be resolved to Constant, as its value is read here without a check.
void optimizerEvaluateTerminator(uint32_t instructionIndex, OptimizerContext& c) {
    const Shader& shader = c.shader;
    uint32_t* w = wordsOf(c, instructionIndex);
    const uint32_t opcode = w[0] & 0xFFFFu;
    const uint32_t count = w[0] >> 16;
    const uint32_t conditionId = w[1];
    const uint32_t value = c.resolutions[conditionId].value;

    if (opcode == SpvOpBranchConditional) {
        // Both labels are read before any reference is dropped, because dropping one can delete
        // this very block and overwrite the words. If both are the same label, it loses one
        // reference and keeps the one the new branch needs.
        const uint32_t kept = value != 0 ? w[2] : w[3];
        const uint32_t dropped = value != 0 ? w[3] : w[2];
        optimizerReduceLabelDegree(dropped, c);
        uint32_t start = shader.instructions[instructionIndex].wordIndex;
        const uint32_t end = start + count;
        if (instructionIndex > 0) {
            const uint32_t previous = instructionIndex - 1;
            const uint32_t* p = wordsOf(c, previous);
            // A selection merge directly before the branch is meaningless once there is nothing to
            // select, so it goes too. Take a merge naming M, a branch to A or M, and A branching
            // to M: M has three references. With a false condition A is deleted and releases one,
            // the merge releases another, and the kept branch holds the last.
            if (shader.instructions[previous].wordIndex + 3 == start && (p[0] & 0xFFFFu) == SpvOpSelectionMerge &&
                (p[0] >> 16) == 3) {
                optimizerReduceLabelDegree(p[1], c);
                start = shader.instructions[previous].wordIndex;
            }
        }
        if (isDeleted(c, instructionIndex)) {
            return; // its own block went with the dropped label
        }
        // When a merge was absorbed, the new branch starts in the merge's words and belongs to the
        // previous instruction index, while this instruction's own words become deleted. Merge and
        // branch together have 7 words without branch weights, of which 2 stay in use.
        c.words[start] = (2u << 16) | SpvOpBranch;
        c.words[start + 1] = kept;
        for (uint32_t i = start + 2; i < end; i++) {
            c.words[i] = kDeleted;
        }
    } else if (opcode == SpvOpSwitch) {
        // Cases are literal and label pairs from word 3 on, and word 2 is the default. For value 2
        // with cases 1 to A and 2 to B, the pair chosen starts at word 5, so A and the default
        // each lose a reference and B keeps its own.
        uint32_t chosenPair = kNone;
        for (uint32_t i = 3; i + 1 < count; i += 2) {
            if (w[i] == value) {
                chosenPair = i;
            }
        }
        const uint32_t chosenLabel = chosenPair != kNone ? w[chosenPair + 1] : w[2];
        // Dropping a label may delete this block midway. The words left to read are then deletion
        // markers, which match no id, so the remaining calls have no effect.
        for (uint32_t i = 3; i + 1 < count; i += 2) {
            if (i != chosenPair) {
                optimizerReduceLabelDegree(w[i + 1], c);
            }
        }
        if (chosenPair != kNone) {
            optimizerReduceLabelDegree(w[2], c);
        }
        if (isDeleted(c, instructionIndex)) {
            return;
        }
        // It stays a switch with only a default target, so a merge instruction before it still has
        // a selection to belong to. The selector becomes a fixed constant, which frees the
        // original condition.
        w[0] = (3u << 16) | SpvOpSwitch;
        w[1] = shader.switchReplacementConstantId;
        w[2] = chosenLabel;
        for (uint32_t i = 3; i < count; i++) {
            w[i] = kDeleted;
        }
        // The new use is counted before the old condition is released below. If both are the same
        // constant, its count does not touch zero in between.
        keepReplacementConstant(c);
    } else {
        return;
    }

    terminatorResultStack.clear();
    terminatorResultStack.push_back(conditionId);
    optimizerReduceResultDegrees(c, terminatorResultStack);
}

// Removes the pairs of a phi whose parent block is gone or no longer branches to the phi's block,
// and releases their values. Running it again when no branch has changed leaves the phi as it is.
drimzel::Status optimizerCompactPhi(uint32_t instructionIndex, OptimizerContext& c) {
    const Shader& shader = c.shader;
    uint32_t label = kNone;
    // Walks back to the label of the phi's own block. The opcodes come from the parsed module, so
    // deleted instructions on the way are still readable, and the loop form stops after index 0
    // without wrapping.
    for (uint32_t i = instructionIndex + 1; i-- > 0;) {
        if (shader.opcodeOf(i) == SpvOpLabel) {
            label = i;
            break;
        }
    }
    if (label == kNone || isDeleted(c, label)) {
        return failf("Unable to find a label before OpPhi.\n");
    }
    const uint32_t labelId = wordsOf(c, label)[1];

    phiResultStack.clear();
    uint32_t* w = wordsOf(c, instructionIndex);
    const uint32_t count = w[0] >> 16;
    uint32_t kept = 3;
    for (uint32_t i = 3; i + 1 < count; i += 2) {
        const uint32_t valueId = w[i];
        const uint32_t parentId = w[i + 1];
        if (blockBranchesTo(c, parentId, labelId)) {
            // Kept pairs slide down over dropped ones. The write position is never ahead of the
            // read position, so no unread pair is lost: with (a, P), (b, Q) and P gone, (b, Q)
            // moves to words 3 and 4 and the count falls from 7 to 5.
            w[kept] = valueId;
            w[kept + 1] = parentId;
            kept += 2;
        } else {
            phiResultStack.push_back(valueId);
        }
    }
    for (uint32_t i = kept; i < count; i++) {
        w[i] = kDeleted;
    }
    w[0] = (kept << 16) | SpvOpPhi;
    optimizerReduceResultDegrees(c, phiResultStack);
    return {};
}

drimzel::Status Optimizer::run(const Shader& shader, const SpecConstant* specConstants, uint32_t specConstantCount,
                               std::vector<uint8_t>& output, Options options) {
    // A SPIR-V module starts with a header of five words, which is copied without further checks
    // at the end.
    if (shader.words == nullptr || shader.wordCount < 5) {
        return failf("Optimization error. The shader has not been parsed.\n");
    }
    // Assigning into the thread's vectors reuses their capacity and replaces everything the
    // previous run left behind.
    threadInDegrees.assign(shader.instructionInDegrees.begin(), shader.instructionInDegrees.end());
    threadOutDegrees.assign(shader.instructionOutDegrees.begin(), shader.instructionOutDegrees.end());
    threadResolutions.assign(shader.results.size(), Resolution{});
    threadWords.assign(shader.words, shader.words + shader.wordCount);
    OptimizerContext c{shader, threadInDegrees, threadOutDegrees, threadResolutions, threadWords, options};

    // Must come before the folding pass, which treats a constant that still has its specialisation
    // opcode as Variable.
    for (uint32_t i = 0; i < specConstantCount; i++) {
        if (drimzel::Status specialized = specialize(c, specConstants[i]); !specialized) {
            return specialized;
        }
    }

    if (options.removeDeadCode) {
        // Operands have to come earlier in this order than the instructions that read them; one
        // that is still Unknown when it is needed ends the run with an error.
        for (const InstructionSort& sorted : shader.instructionOrder) {
            const uint32_t i = sorted.instructionIndex;
            if (isDeleted(c, i)) {
                continue;
            }
            const uint32_t opcode = wordsOf(c, i)[0] & 0xFFFFu;
            bool hasResult = false;
            bool hasResultType = false;
            resultInfo(opcode, hasResult, hasResultType);
            if (hasResult) {
                // Dead pairs are removed before evaluation, so a phi left with one live parent can
                // take that parent's value.
                if (opcode == SpvOpPhi) {
                    if (drimzel::Status compacted = optimizerCompactPhi(i, c); !compacted) {
                        return compacted;
                    }
                }
                const uint32_t* w = wordsOf(c, i);
                const uint32_t resultId = w[hasResultType ? 2 : 1];
                bool variable = false;
                // A phi in a loop may name a value that is computed later in the order, so an
                // Unknown operand is not an error here as it is for other instructions.
                if (opcode == SpvOpPhi) {
                    forEachIdOperand(
                        w, [&](uint32_t id) { variable = variable || c.resolutions[id].type == Resolution::Variable; });
                } else {
                    bool unsolved = false;
                    uint32_t unsolvedId = 0;
                    forEachIdOperand(w, [&](uint32_t id) {
                        if (variable || unsolved) {
                            return;
                        }
                        if (c.resolutions[id].type == Resolution::Unknown) {
                            unsolved = true;
                            unsolvedId = id;
                        } else if (c.resolutions[id].type == Resolution::Variable) {
                            variable = true;
                        }
                    });
                    if (unsolved) {
                        return failf("Error in resolution of the operations. Operand %u was not solved.\n", unsolvedId);
                    }
                }
                // Folding only records the value and leaves the instruction in place. It
                // disappears when resolving a branch takes away its last use.
                c.resolutions[resultId] = variable ? Resolution{Resolution::Variable, 0} : evaluate(c, w);
            } else if (opcode == SpvOpBranchConditional || opcode == SpvOpSwitch) {
                const uint32_t conditionId = wordsOf(c, i)[1];
                if (c.resolutions[conditionId].type == Resolution::Constant) {
                    optimizerEvaluateTerminator(i, c);
                }
            }
        }

        // A decoration must not outlive its target, or the module would name an id that nothing
        // defines.
        for (uint32_t d : shader.decorations) {
            if (isDeleted(c, d)) {
                continue;
            }
            const uint32_t target = instructionOfId(c, wordsOf(c, d)[1]);
            if (target != kNone && isDeleted(c, target)) {
                deleteInstruction(c, d);
            }
        }
    }

    // Needed even after the pass above, since a phi compacted early can lose another parent when a
    // later branch is resolved.
    for (uint32_t phi : shader.phis) {
        if (isDeleted(c, phi)) {
            continue;
        }
        if (drimzel::Status compacted = optimizerCompactPhi(phi, c); !compacted) {
            return compacted;
        }
    }

    // Instructions only ever shrink, so the original size is enough for the copy, and the buffer
    // is trimmed afterwards.
    output.resize(shader.wordCount * sizeof(uint32_t));
    uint8_t* out = output.data();
    // Counts words, not bytes, and starts behind the header. The header is kept unchanged,
    // including the id bound, as ids are not renumbered.
    size_t written = 5;
    memcpy(out, c.words.data(), 5 * sizeof(uint32_t));
    for (const Instruction& instruction : shader.instructions) {
        const uint32_t* w = c.words.data() + instruction.wordIndex;
        if (w[0] == kDeleted) {
            continue;
        }
        const uint32_t opcode = w[0] & 0xFFFFu;
        if (options.removeDeadCode && (opcode == SpvOpSource || opcode == SpvOpName || opcode == SpvOpMemberName)) {
            continue;
        }
        // The count comes from the rewritten first word, so the markers behind a shortened
        // instruction are not copied.
        const uint32_t count = w[0] >> 16;
        memcpy(out + written * sizeof(uint32_t), w, count * sizeof(uint32_t));
        written += count;
    }
    output.resize(written * sizeof(uint32_t));
    return {};
}

} // namespace tivra
