/*
 * Checks the specialisation of SPIR-V shaders: given values for specialization constants, the
 * optimiser should turn them into plain constants, resolve the branches that depend on them and
 * drop what becomes unreachable. Most tests load a fixture as words, pass it through specialise,
 * have the result validated (an empty string means no complaint) and then count opcodes or look up
 * ids in it. Ids are looked up by name in the input, since dead code removal strips the names from
 * the output while the ids stay the same. Where removal is not wanted, the last argument of
 * specialise is false.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "spirv_test_util.h"
#include "tivra/optimizer.h"

using tivra::Optimizer;
using tivra::Options;
using tivra::Shader;
using tivra::SpecConstant;
using namespace tivra_test;

namespace {

// A fixture listed here has to validate as it stands and come back word for word when no constant
// is given.
const char* const kValidFixtures[] = {
    "select",         "switch", "switch_replacement_unused", "specids", "wide_constants", "matrix_column",
    "function_calls", "fold"};

// Runs the optimiser where it is expected to fail and gives back its message with a newline.
// Should the run succeed, the result is an empty string, so the caller's comparison fails as well.
// The size passed to parse is in bytes, hence the factor 4.
std::string runError(const std::vector<uint32_t>& words, const std::vector<SpecConstant>& constants) {
    Shader shader;
    EXPECT_TRUE(shader.parse(words.data(), words.size() * 4));
    std::vector<uint8_t> output;
    Options options;
    options.removeDeadCode = true;
    const drimzel::Status ran =
        Optimizer::run(shader, constants.data(), static_cast<uint32_t>(constants.size()), output, options);
    EXPECT_FALSE(ran.ok());
    return ran.ok() ? std::string() : ran.error().message + "\n";
}

// Gives the first instruction with the opcode, or null. The pointer leads into the list, so the
// list must be kept in a variable for as long as the result is used.
const Inst* findOp(const std::vector<Inst>& list, uint32_t opcode) {
    for (const Inst& inst : list) {
        if (inst.opcode == opcode) {
            return &inst;
        }
    }
    return nullptr;
}

} // namespace

TEST(Optimizer, NoConstantsGivesTheInputBack) {
    for (const char* name : kValidFixtures) {
        SCOPED_TRACE(name);
        const std::vector<uint32_t> input = loadFixture(name);
        EXPECT_EQ(validate(input), "");
        EXPECT_EQ(specialise(input, {}, false), input);
    }
}

// Constants for SpecIds that no decoration names change nothing.
TEST(Optimizer, UnknownSpecIdsAreIgnored) {
    const std::vector<uint32_t> input = loadFixture("select"); // names SpecId 3 only
    EXPECT_EQ(specialise(input, {{1, {1}}, {99, {1}}}, false), input);
}

TEST(Optimizer, KeepsEverythingWithoutRemoval) {
    const std::vector<uint32_t> input = loadFixture("select");
    // Without removal the constant is fixed but control flow is left alone: both conditional
    // branches remain although the condition of the first is now known, and the names remain too.
    const std::vector<uint32_t> output = specialise(input, {{3, {1}}}, false);
    EXPECT_EQ(validate(output), "");
    // Only the SpecId decoration (4 words) goes; the constant becomes OpConstantTrue.
    EXPECT_EQ(output.size(), input.size() - 4);
    EXPECT_EQ(countOpcode(output, SpvOpSpecConstantTrue), 0u);
    EXPECT_EQ(countOpcode(output, SpvOpConstantTrue), 2u);
    EXPECT_EQ(countOpcode(output, SpvOpName), countOpcode(input, SpvOpName));
    EXPECT_EQ(countOpcode(output, SpvOpBranchConditional), 2u);
    EXPECT_EQ(countOpcode(output, SpvOpDecorate), countOpcode(input, SpvOpDecorate) - 1);
}

TEST(Optimizer, RemovalStripsDebugNamesOnly) {
    const std::vector<uint32_t> input = loadFixture("select");
    // No constants are given, so whatever disappears is due to removal alone.
    const std::vector<uint32_t> output = specialise(input, {}, true);
    EXPECT_EQ(validate(output), "");
    EXPECT_EQ(countOpcode(output, SpvOpName), 0u);
    EXPECT_EQ(countOpcode(output, SpvOpMemberName), 0u);
    EXPECT_EQ(countOpcode(output, SpvOpSource), 0u);
    // The unspecialised constant is not a compile-time value: nothing folds.
    EXPECT_EQ(countOpcode(output, SpvOpBranchConditional), 2u);
    EXPECT_EQ(countOpcode(output, SpvOpDecorate), countOpcode(input, SpvOpDecorate));
    // Word 3 of the header is the id bound. It stays as it was because ids are not renumbered,
    // even when some of them are no longer defined.
    EXPECT_EQ(output[3], input[3]);
}

TEST(Optimizer, SelectionOnTrue) {
    const std::vector<uint32_t> input = loadFixture("select");
    const std::vector<uint32_t> output = specialise(input, {{3, {1}}});
    EXPECT_EQ(validate(output), "");
    EXPECT_EQ(output[3], input[3]);

    const std::vector<Inst> list = instructionsOf(output);
    // The first selection branches straight to the true block where its
    // OpSelectionMerge stood; the OpPhi keeps the true block's constant, so the
    // second selection resolves too.
    EXPECT_EQ(countOpcode(output, SpvOpBranchConditional), 0u);
    EXPECT_EQ(countOpcode(output, SpvOpSelectionMerge), 0u);
    EXPECT_EQ(countOpcode(output, SpvOpPhi), 0u);
    // The first label opens the first block that has a body, and the instruction right behind it
    // is the branch that took the place of the selection.
    const Inst* label = findOp(list, SpvOpLabel);
    ASSERT_NE(label, nullptr);
    // An instruction's first word holds its word count in the high half and its opcode in the low
    // half, so an OpBranch with one target is 2 << 16 plus the opcode, followed by the label id.
    EXPECT_EQ((label + 1)->words, (std::vector<uint32_t>{(2u << 16) | SpvOpBranch, idNamed(input, "true_block")}));
    EXPECT_FALSE(defines(output, idNamed(input, "false_block")));
    EXPECT_FALSE(defines(output, idNamed(input, "dead_sum")));
    EXPECT_TRUE(defines(output, idNamed(input, "write")));
    EXPECT_TRUE(defines(output, idNamed(input, "end")));
    // Decorations of deleted instructions and the SpecId go; Location stays.
    ASSERT_EQ(countOpcode(output, SpvOpDecorate), 1u);
    EXPECT_EQ(findOp(list, SpvOpDecorate)->words[2], static_cast<uint32_t>(SpvDecorationLocation));
}

TEST(Optimizer, SelectionOnFalseTrimsThePhi) {
    const std::vector<uint32_t> input = loadFixture("select");
    const std::vector<uint32_t> output = specialise(input, {{3, {0}}});
    EXPECT_EQ(validate(output), "");
    const std::vector<Inst> list = instructionsOf(output);
    EXPECT_FALSE(defines(output, idNamed(input, "true_block")));
    const Inst* phi = findOp(list, SpvOpPhi);
    ASSERT_NE(phi, nullptr);
    // Five words are the header, result type, result id and one pair of value and parent block.
    // The pair of the removed true block is gone, and word 4 is the parent that is left.
    ASSERT_EQ(phi->words.size(), 5u);
    EXPECT_EQ(phi->words[4], idNamed(input, "false_block"));
    // The remaining incoming value is not constant: the second selection stays.
    EXPECT_EQ(countOpcode(output, SpvOpBranchConditional), 1u);
    EXPECT_TRUE(defines(output, idNamed(input, "write")));
}

TEST(Optimizer, SwitchResolves) {
    struct Case {
        uint32_t selector;
        const char* chosen;
    };
    const std::vector<uint32_t> input = loadFixture("switch");
    const std::vector<std::string> labels = {"case1", "case2", "fallback"};
    // Selectors 1 and 2 match a case each; 7 and the largest 32-bit value match none and must
    // reach the default.
    for (const Case& c : {Case{1, "case1"}, Case{2, "case2"}, Case{7, "fallback"}, Case{0xFFFFFFFF, "fallback"}}) {
        SCOPED_TRACE(c.selector);
        // Parsed separately just to learn which constant the shader would use as the selector of a
        // resolved switch.
        Shader shader;
        ASSERT_TRUE(shader.parse(input.data(), input.size() * 4).ok());
        const std::vector<uint32_t> output = specialise(input, {{0, {c.selector}}});
        EXPECT_EQ(validate(output), "");
        const std::vector<Inst> list = instructionsOf(output);
        ASSERT_EQ(countOpcode(output, SpvOpSwitch), 1u);
        const Inst* sw = findOp(list, SpvOpSwitch);
        // A resolved switch stays an OpSwitch with no cases, made of header, selector and default
        // label, where the default is now the chosen block. Unlike a resolved selection it keeps
        // its OpSelectionMerge, which SPIR-V requires to stand directly before a conditional
        // branch or a switch.
        EXPECT_EQ(sw->words, (std::vector<uint32_t>{(3u << 16) | SpvOpSwitch, shader.switchReplacementConstantId,
                                                    idNamed(input, c.chosen)}));
        EXPECT_TRUE(defines(output, shader.switchReplacementConstantId));
        EXPECT_EQ(countOpcode(output, SpvOpSelectionMerge), 1u);
        for (const std::string& label : labels) {
            EXPECT_EQ(defines(output, idNamed(input, label)), label == c.chosen) << label;
        }
    }
}

// The replacement constant lost its only uses in a removed block before the
// switch was resolved: it must still be there for the switch.
TEST(Optimizer, SwitchReplacementSurvives) {
    const std::vector<uint32_t> input = loadFixture("switch_replacement_unused");
    // The constant expected as the new selector. If removal deleted it once its uses were gone,
    // the switch would name an undefined id.
    const uint32_t first = idNamed(input, "first");
    const std::vector<uint32_t> output = specialise(input, {{0, {1}}, {1, {1}}});
    EXPECT_EQ(validate(output), "");
    const std::vector<Inst> list = instructionsOf(output);
    EXPECT_EQ(findOp(list, SpvOpSwitch)->words,
              (std::vector<uint32_t>{(3u << 16) | SpvOpSwitch, first, idNamed(input, "case1")}));
    EXPECT_TRUE(defines(output, first));
    EXPECT_FALSE(defines(output, idNamed(input, "fallback")));
}

TEST(Optimizer, WideConstantsArePatchedButNotFolded) {
    const std::vector<uint32_t> input = loadFixture("wide_constants");
    uint32_t five;
    const float real = 5.0f;
    // Values are passed as raw words, so the float is copied bit by bit; converting it would give
    // the integer 5 instead of 0x40A00000.
    memcpy(&five, &real, 4);
    // The 64-bit constant takes two words, low word first, so 5 is written {5, 0}.
    const std::vector<uint32_t> output = specialise(input, {{0, {5}}, {1, {5, 0}}, {2, {five}}});
    EXPECT_EQ(validate(output), "");
    EXPECT_EQ(countOpcode(output, SpvOpSpecConstant), 0u);
    // The 32-bit integer comparison is evaluated and loses its untaken side. The comparisons on
    // the 64-bit integer and the float are not, so both of their sides must remain, even though
    // the constants are patched.
    EXPECT_TRUE(defines(output, idNamed(input, "narrow_yes")));
    EXPECT_FALSE(defines(output, idNamed(input, "narrow_no")));
    for (const char* label : {"long_yes", "long_no", "float_yes", "float_no"}) {
        EXPECT_TRUE(defines(output, idNamed(input, label))) << label;
    }
    // The patched constants hold the given words.
    for (const Inst& inst : instructionsOf(output)) {
        if (inst.opcode == SpvOpConstant && inst.words[2] == idNamed(input, "long")) {
            // Five words are the header, type, id, low word and high word. Type and id are taken
            // from the instruction itself, so this checks the length and the value.
            EXPECT_EQ(inst.words,
                      (std::vector<uint32_t>{(5u << 16) | SpvOpConstant, inst.words[1], inst.words[2], 5, 0}));
        }
    }
}

TEST(Optimizer, ValueCountErrors) {
    const std::vector<uint32_t> wide = loadFixture("wide_constants");
    // Two words for a 32-bit constant, then one word for a 64-bit one, and below no word for a
    // boolean. The number in the message is the SpecId.
    EXPECT_EQ(runError(wide, {{0, {5, 0}}}),
              "Optimization error. Value count for specialization constant 0 differs from the expected size.\n");
    EXPECT_EQ(runError(wide, {{1, {5}}}),
              "Optimization error. Value count for specialization constant 1 differs from the expected size.\n");
    // A boolean needs its value word too.
    EXPECT_EQ(runError(loadFixture("select"), {{3, {}}}),
              "Optimization error. Value count for specialization constant 3 differs from the expected size.\n");
}

// Each instruction the optimiser evaluates, checked through a selection on
// its result against an expected value.
TEST(Optimizer, Folding) {
    // The position in this list selects the SpecId of the expected value, 10 + index: UDiv is at
    // index 3 and uses 13. The order therefore has to match the fixture, and a new operation
    // belongs at the end of both.
    static const char* const ops[] = {"IAdd",
                                      "ISub",
                                      "IMul",
                                      "UDiv",
                                      "SDiv",
                                      "ShiftRightLogical",
                                      "ShiftRightArithmetic",
                                      "ShiftLeftLogical",
                                      "BitwiseOr",
                                      "BitwiseXor",
                                      "BitwiseAnd",
                                      "SRem",
                                      "IEqual",
                                      "INotEqual",
                                      "UGreaterThan",
                                      "UGreaterThanEqual",
                                      "ULessThan",
                                      "ULessThanEqual",
                                      "SGreaterThan",
                                      "SGreaterThanEqual",
                                      "SLessThan",
                                      "SLessThanEqual",
                                      "LogicalEqual",
                                      "LogicalNotEqual",
                                      "LogicalOr",
                                      "LogicalAnd",
                                      "Not",
                                      "SNegate",
                                      "LogicalNot",
                                      "Bitcast",
                                      "Select"};
    struct Case {
        const char* op;
        // Operands for SpecIds 0 to 3. The logical operations read p and q, Select takes p as its
        // condition, and the others work on a and b or on a alone.
        uint32_t a, b, p, q;
        std::optional<uint32_t> expected; // none: not a compile-time constant
    };
    // Results wrap to 32 bits: 0x10000 * 0x10001 is 0x100010000, which leaves 0x10000. Signed
    // division truncates towards zero, so -7 / 2 is -3, or 0xFFFFFFFD. Shift counts are taken
    // modulo 32: 33 shifts by 1 and 35 by 3. Division by zero and the smallest integer divided by
    // -1 are not folded, and neither are SRem and SNegate.
    const Case cases[] = {
        {"IAdd", 0xFFFFFFFF, 2, 0, 0, 1},
        {"ISub", 1, 2, 0, 0, 0xFFFFFFFF},
        {"IMul", 0x10000, 0x10001, 0, 0, 0x10000},
        {"UDiv", 0xFFFFFFFE, 2, 0, 0, 0x7FFFFFFF},
        {"UDiv", 5, 0, 0, 0, std::nullopt},
        {"SDiv", 0xFFFFFFF9, 2, 0, 0, 0xFFFFFFFD},
        {"SDiv", 0x80000000, 0xFFFFFFFF, 0, 0, std::nullopt},
        {"SDiv", 1, 0, 0, 0, std::nullopt},
        {"ShiftRightLogical", 0x80000000, 33, 0, 0, 0x40000000},
        {"ShiftRightArithmetic", 0x80000000, 4, 0, 0, 0xF8000000},
        {"ShiftLeftLogical", 1, 35, 0, 0, 8},
        {"BitwiseOr", 0xF0, 0x0F, 0, 0, 0xFF},
        {"BitwiseXor", 0xFF, 0x0F, 0, 0, 0xF0},
        {"BitwiseAnd", 0xF0, 0x3C, 0, 0, 0x30},
        {"SRem", 7, 2, 0, 0, std::nullopt},
        {"IEqual", 5, 5, 0, 0, 1},
        {"INotEqual", 5, 5, 0, 0, 0},
        {"UGreaterThan", 0xFFFFFFFF, 1, 0, 0, 1},
        {"UGreaterThanEqual", 2, 2, 0, 0, 1},
        {"ULessThan", 1, 0xFFFFFFFF, 0, 0, 1},
        {"ULessThanEqual", 3, 2, 0, 0, 0},
        {"SGreaterThan", 0xFFFFFFFF, 1, 0, 0, 0},
        {"SGreaterThanEqual", 0xFFFFFFFF, 0, 0, 0, 0},
        {"SLessThan", 0xFFFFFFFF, 0, 0, 0, 1},
        {"SLessThanEqual", 0x80000000, 0x7FFFFFFF, 0, 0, 1},
        {"LogicalEqual", 0, 0, 1, 1, 1},
        {"LogicalNotEqual", 0, 0, 1, 0, 1},
        {"LogicalOr", 0, 0, 0, 0, 0},
        {"LogicalAnd", 0, 0, 1, 0, 0},
        {"Not", 0x0F0F0F0F, 0, 0, 0, 0xF0F0F0F0},
        {"SNegate", 3, 0, 0, 0, std::nullopt},
        {"LogicalNot", 0, 0, 0, 0, 1},
        {"Bitcast", 0xDEADBEEF, 0, 0, 0, 0xDEADBEEF},
        {"Select", 11, 22, 1, 0, 11},
        {"Select", 11, 22, 0, 0, 22},
    };
    const std::vector<uint32_t> input = loadFixture("fold");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        uint32_t index = 0;
        // The search has no end check, so the op of each case must be spelled exactly as in the
        // list above.
        while (std::string(ops[index]) != c.op) {
            index++;
        }
        std::vector<SpecConstant> constants = {{0, {c.a}}, {1, {c.b}}, {2, {c.p}}, {3, {c.q}}};
        // Where no folding is expected the value is a mere filler: the comparison cannot be
        // evaluated, so 0 has no influence on the result.
        constants.push_back({10 + index, {c.expected.value_or(0)}});
        const std::vector<uint32_t> output = specialise(input, constants);
        EXPECT_EQ(validate(output), "");
        const bool passKept = defines(output, idNamed(input, std::string("pass_") + c.op));
        const bool failKept = defines(output, idNamed(input, std::string("fail_") + c.op));
        // A correct fold keeps the pass block and removes the fail block. A wrong fold would
        // remove the pass block, and an operation that is not evaluated leaves both, which is what
        // cases without an expected value look for.
        EXPECT_TRUE(passKept);
        EXPECT_EQ(failKept, !c.expected.has_value());
    }
}

// A column type still named by a matrix stays when its other user goes.
TEST(Optimizer, MatrixColumnTypeStays) {
    const std::vector<uint32_t> input = loadFixture("matrix_column");
    // On 1 the branch goes to the block and the merge label loses only its
    // OpSelectionMerge and false-target references.
    for (uint32_t flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        const std::vector<uint32_t> output = specialise(input, {{0, {flag}}});
        EXPECT_EQ(validate(output), "");
        // On 0 the block that builds the composite is removed, so the count equals the flag. The
        // vector type must survive this because the matrix type still refers to it.
        EXPECT_EQ(countOpcode(output, SpvOpCompositeConstruct), flag);
        EXPECT_TRUE(defines(output, idNamed(input, "vec4")));
        // On 1 the function keeps one block more than on 0, namely the one the branch now goes to.
        EXPECT_EQ(countOpcode(output, SpvOpLabel), flag ? 3u : 2u);
    }
}

// Functions and calls outlive the removal of their uses.
TEST(Optimizer, FunctionsAndCallsStay) {
    const std::vector<uint32_t> input = loadFixture("function_calls");
    for (uint32_t flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        const std::vector<uint32_t> output = specialise(input, {{0, {flag}}});
        EXPECT_EQ(validate(output), "");
        EXPECT_TRUE(defines(output, idNamed(input, "call")));
        EXPECT_TRUE(defines(output, idNamed(input, "helper")));
        EXPECT_TRUE(defines(output, idNamed(input, "only_in_dead")));
        // The number of functions does not depend on the flag. On 0 one of the two calls
        // disappears with its block, but no function is removed along with it.
        EXPECT_EQ(countOpcode(output, SpvOpFunction), 3u);
        EXPECT_EQ(countOpcode(output, SpvOpFunctionCall), flag ? 2u : 1u);
    }
}

// One parsed shader specialised on several threads at once gives what one
// thread gives.
TEST(Optimizer, ConcurrentRunsOnOneShader) {
    const std::vector<uint32_t> input = loadFixture("switch");
    Shader shader;
    ASSERT_TRUE(shader.parse(input.data(), input.size() * 4).ok());
    // Results of a single thread, one per selector value, worked out before any thread starts and
    // merely read afterwards.
    std::vector<std::vector<uint8_t>> expected(4);
    Options options;
    options.removeDeadCode = true;
    for (uint32_t v = 0; v < 4; v++) {
        const SpecConstant constant{0, {v}};
        ASSERT_TRUE(Optimizer::run(shader, &constant, 1, expected[v], options));
    }
    std::vector<std::thread> threads;
    // Each thread writes just its own element, so the counters need no lock. They are compared
    // after all threads have been joined.
    std::vector<int> mismatches(4, 0);
    for (uint32_t t = 0; t < 4; t++) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs. The rest is captured by reference and has to outlive the threads, which the
        // joins below ensure.
        threads.emplace_back([&, t] {
            // Kept across the rounds, so a run also has to replace what the previous one left in
            // the buffer.
            std::vector<uint8_t> output;
            for (uint32_t round = 0; round < 200; round++) {
                // Offsetting by the thread number makes the threads start on different values:
                // thread 1 goes through 1, 2, 3, 0 while thread 0 goes through 0, 1, 2, 3. State
                // leaking from one run into another would then show up as a mismatch.
                const uint32_t v = (t + round) % 4;
                const SpecConstant constant{0, {v}};
                if (!Optimizer::run(shader, &constant, 1, output, options) || output != expected[v]) {
                    mismatches[t]++;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
