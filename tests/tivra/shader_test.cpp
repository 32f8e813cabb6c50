/*
 * Feeds Shader::parse with assembled fixtures and hand-edited word vectors, then checks what it
 * refuses and which tables it builds. The refusal tests compare error texts, in nearly every case
 * whole, so rewording a parser message breaks them. The other tests read the tables directly: a
 * result leads to its instruction, that instruction's chain of users runs through listNodes until
 * kNone, and instructionOrder ranks the same instruction indices by level. Words 0 to 4 of a
 * module are its header, with the id bound in word 3, and instructions start at word 5.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "spirv_test_util.h"
#include "tivra/shader.h"

using tivra::kNone;
using tivra::Shader;
using namespace tivra_test;

namespace {

// Parses and returns the reason the parse failed, as one line.
std::string parseError(const std::vector<uint32_t>& words, size_t bytes) {
    // The byte count is passed apart from the vector so that a test can announce less than it
    // holds, as HeaderLimits does with 16 bytes of a 20-byte header. A parse that succeeds is
    // recorded as a failure and gives an empty string, because error() is read only when there is
    // one.
    Shader shader;
    const drimzel::Status parsed = shader.parse(words.data(), bytes);
    EXPECT_FALSE(parsed.ok()) << "parsed although it should fail";
    return parsed.ok() ? std::string() : parsed.error().message + "\n";
}

std::string parseError(const std::vector<uint32_t>& words) { return parseError(words, words.size() * 4); }

// Steps from one instruction to the next by the word count in the high half, so an operand with
// the same value as firstWord is not taken for a match. The count is part of the search: (4u <<
// 16) | SpvOpDecorate passes over decorations of any other length. The module's counts must be
// intact, since a count of 0 would keep w where it is.
uint32_t findWord(const std::vector<uint32_t>& words, uint32_t firstWord) {
    for (size_t w = 5; w < words.size(); w += words[w] >> 16) {
        if (words[w] == firstWord) {
            return static_cast<uint32_t>(w);
        }
    }
    ADD_FAILURE() << "no instruction word " << std::hex << firstWord;
    // Index 0 is the magic number and can't be an instruction, so it never looks like a real
    // match.
    return 0;
}

} // namespace

TEST(ShaderParse, HeaderLimits) {
    std::vector<uint32_t> header = {SpvMagicNumber, 0x10600, 0, 1, 0};
    // Four words are one short of the five-word header.
    EXPECT_EQ(parseError(header, 16), "Not enough words in SPIR-V.\n");

    Shader empty;
    // The header alone is a complete parse: no instruction follows, so both tables stay empty.
    EXPECT_TRUE(empty.parse(header.data(), 20));
    EXPECT_TRUE(empty.instructions.empty());
    EXPECT_TRUE(empty.instructionOrder.empty());

    // A bound past the validator's limit is refused before any table is sized
    // from it; the limit itself parses.
    const std::vector<uint8_t> headerOnly = {0x03, 0x02, 0x23, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint32_t> hostile(5);
    // The bytes are copied as they lie, so they form the right words on a little-endian host.
    memcpy(hostile.data(), headerOnly.data(), headerOnly.size());
    EXPECT_EQ(parseError(hostile), "SPIR-V Parsing error. The id bound 4294967295 is above the limit of 4194303.\n");
    header[3] = tivra::kMaxIdBound + 1;
    EXPECT_EQ(parseError(header), "SPIR-V Parsing error. The id bound 4194304 is above the limit of 4194303.\n");
    header[3] = tivra::kMaxIdBound;
    Shader atLimit;
    EXPECT_TRUE(atLimit.parse(header.data(), 20));
    // The bound goes back to an accepted value so that the magic number is the only thing left to
    // refuse.
    header[3] = 1;

    // This is the magic number 0x07230203 with its bytes reversed. A module of the other byte
    // order is refused, not swapped.
    header[0] = 0x03022307;
    EXPECT_EQ(parseError(header), "Invalid SPIR-V Magic Number on header.\n");
}

TEST(ShaderParse, Version) {
    std::vector<uint32_t> words = loadFixture("select");
    // The fixture's own version is overwritten, so the test does not depend on what the assembler
    // wrote. 0x10600 is version 1.6 and still parses; 0x10700, the next minor version, does not.
    words[1] = 0x10600;
    Shader shader;
    EXPECT_TRUE(shader.parse(words.data(), words.size() * 4));
    words[1] = 0x10700;
    EXPECT_EQ(parseError(words),
              "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n");
}

TEST(ShaderParse, UnsupportedAndMissingConstant) {
    EXPECT_EQ(parseError(loadFixture("opstring")), "OpString is not supported yet.\n");
    EXPECT_EQ(parseError(loadFixture("switch_without_constant")),
              "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
              "automatically is not supported yet.\n");
    // Instructions in a cycle have no level order, as each would have to stand above itself.
    EXPECT_EQ(parseError(loadFixture("loop_phi")),
              "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from "
              "loop operations).\n");
}

// Malformed modules are refused before anything reads past an instruction or
// the module.
TEST(ShaderParse, MalformedWordCounts) {
    const std::vector<uint32_t> base = loadFixture("specids");
    const uint32_t last = static_cast<uint32_t>(base.size() - 1);
    // The edits below rely on the module ending in a one-word OpFunctionEnd: changing that word
    // alone spoils its count, and nothing comes after it.
    ASSERT_EQ(base[last], (1u << 16) | SpvOpFunctionEnd);

    std::vector<uint32_t> zero = base;
    // Without the high half the count is 0, which would never move a walk forward.
    zero[last] = SpvOpFunctionEnd;
    EXPECT_EQ(parseError(zero), "SPIR-V Parsing error. Invalid word count 0 at word " + std::to_string(last) + ".\n");

    std::vector<uint32_t> pastEnd = base;
    // The instruction claims two words where only one is left.
    pastEnd[last] = (2u << 16) | SpvOpFunctionEnd;
    EXPECT_EQ(parseError(pastEnd),
              "SPIR-V Parsing error. Invalid word count 2 at word " + std::to_string(last) + ".\n");

    // A result-bearing instruction too short to hold its result id.
    std::vector<uint32_t> noResult = base;
    // OpIAdd keeps its type in word 1 and its result in word 2, so two words end before the
    // result. It is appended after the last instruction, hence the reported position last + 1.
    noResult.push_back((2u << 16) | SpvOpIAdd);
    noResult.push_back(1);
    EXPECT_EQ(parseError(noResult),
              "SPIR-V Parsing error. Invalid word count 2 at word " + std::to_string(last + 1) + ".\n");

    // An addition without its operands.
    std::vector<uint32_t> shortAdd = base;
    // Takes the old bound as an unused id and raises the bound by one, so the result id is in
    // range and can't be the reason for the refusal.
    const uint32_t fresh = shortAdd[3]++;
    // Three words do hold the result id, so this gets past the check above and fails on the
    // operands; the message names the opcode instead of a word position.
    shortAdd.insert(shortAdd.end() - 2, {(3u << 16) | SpvOpIAdd, 1, fresh});
    EXPECT_EQ(parseError(shortAdd), "SPIR-V Parsing error. OpIAdd has an invalid word count 3.\n");

    // An OpDecorate SpecId without its SpecId.
    std::vector<uint32_t> shortSpecId = base;
    const uint32_t decorate = findWord(shortSpecId, (4u << 16) | SpvOpDecorate);
    // The count is lowered and the literal erased together, which keeps the following instructions
    // aligned. Changing only one of them would test a broken walk instead.
    shortSpecId[decorate] = (3u << 16) | SpvOpDecorate;
    shortSpecId.erase(shortSpecId.begin() + decorate + 3);
    EXPECT_EQ(parseError(shortSpecId), "SPIR-V Parsing error. OpDecorate has an invalid word count 3.\n");
}

TEST(ShaderParse, SpecIdBeyondModule) {
    std::vector<uint32_t> words = loadFixture("specids");
    const uint32_t decorate = findWord(words, (4u << 16) | SpvOpDecorate);
    words[decorate + 3] = 0xFFFFFFFFu;
    EXPECT_EQ(parseError(words), "SPIR-V Parsing error. Invalid Specialization ID: 4294967295.\n");
    // An id equal to the module's word count is already refused, not just an extreme one. The
    // specializations table is indexed by this id, so the limit also keeps the table's size in
    // proportion to the module.
    words[decorate + 3] = static_cast<uint32_t>(words.size());
    EXPECT_EQ(parseError(words),
              "SPIR-V Parsing error. Invalid Specialization ID: " + std::to_string(words.size()) + ".\n");
}

TEST(ShaderParse, InvalidIds) {
    std::vector<uint32_t> words = loadFixture("specids");
    const uint32_t bound = words[3];
    const uint32_t decorate = findWord(words, (4u << 16) | SpvOpDecorate);

    std::vector<uint32_t> target = words;
    // Valid ids lie below the bound, so the bound itself is the first invalid one.
    target[decorate + 1] = bound;
    EXPECT_EQ(parseError(target), "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(bound) + ".\n");

    // A result id at the bound.
    std::vector<uint32_t> result = words;
    // Lowering the bound by one makes the highest id that was valid equal to it. Only the start of
    // the message is compared, so the test does not fix which id is named.
    result[3] = bound - 1;
    EXPECT_NE(parseError(result).find("SPIR-V Parsing error. Invalid Result ID: "), std::string::npos);
}

TEST(ShaderParse, Specializations) {
    const std::vector<uint32_t> words = loadFixture("specids");
    Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4).ok());
    // The table is indexed by SpecId and runs from 0 to the highest one in use: ids 0 and 4 give
    // five entries, and the gaps 1 to 3 hold kNone.
    ASSERT_EQ(shader.specializations.size(), 5u);
    for (uint32_t id : {1u, 2u, 3u}) {
        EXPECT_EQ(shader.specializations[id].constantInstructionIndex, kNone);
        EXPECT_EQ(shader.specializations[id].decorationInstructionIndex, kNone);
    }
    EXPECT_EQ(shader.opcodeOf(shader.specializations[4].constantInstructionIndex), SpvOpSpecConstant);
    EXPECT_EQ(shader.opcodeOf(shader.specializations[0].constantInstructionIndex), SpvOpSpecConstantFalse);
    EXPECT_EQ(shader.opcodeOf(shader.specializations[4].decorationInstructionIndex), SpvOpDecorate);
    EXPECT_EQ(shader.decorations.size(), 2u);
    EXPECT_TRUE(shader.phis.empty());
    // A module may parse without a replacement constant; the same lack ends the parse of
    // switch_without_constant.
    EXPECT_EQ(shader.switchReplacementConstantId, kNone);
}

TEST(ShaderParse, SwitchReplacementIsFirstIntegerConstant) {
    const std::vector<uint32_t> words = loadFixture("switch_replacement_unused");
    Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4).ok());
    // Looking the id up by its OpName keeps the test independent of the numbers the assembler
    // hands out.
    EXPECT_EQ(shader.switchReplacementConstantId, idNamed(words, "first"));
}

// Level sort: instructions nothing depends on come first in module order,
// every dependency edge goes to a higher level, and the order holds each
// instruction once.
TEST(ShaderParse, DependencyOrder) {
    for (const char* name : {"select", "switch", "fold", "function_calls", "matrix_column"}) {
        SCOPED_TRACE(name);
        const std::vector<uint32_t> words = loadFixture(name);
        Shader shader;
        ASSERT_TRUE(shader.parse(words.data(), words.size() * 4));
        const size_t count = shader.instructions.size();
        ASSERT_EQ(shader.instructionOrder.size(), count);

        std::vector<uint32_t> roots;
        for (uint32_t i = 0; i < count; i++) {
            // Indices are visited in ascending order, so roots ends up in module order, which the
            // front of instructionOrder must repeat entry for entry.
            if (shader.instructionInDegrees[i] == 0) {
                roots.push_back(i);
            }
        }
        ASSERT_FALSE(roots.empty());
        for (size_t k = 0; k < roots.size(); k++) {
            EXPECT_EQ(shader.instructionOrder[k].instructionIndex, roots[k]);
            EXPECT_EQ(shader.instructionOrder[k].level, 0u);
        }
        EXPECT_TRUE(std::is_sorted(shader.instructionOrder.begin(), shader.instructionOrder.end()));

        std::vector<uint32_t> level(count, kNone);
        for (const auto& entry : shader.instructionOrder) {
            // kNone marks an instruction not met yet, so a second entry for it stops the test. As
            // the order has exactly count entries, having no duplicates also proves that none is
            // missing.
            ASSERT_EQ(level[entry.instructionIndex], kNone);
            level[entry.instructionIndex] = entry.level;
        }
        // Recounts the edges from the chains: each node adds one to the out count of its source
        // and one to the in count of its target. Both must agree with the parser's own degree
        // counters.
        std::vector<uint32_t> in(count, 0);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t out = 0;
            for (uint32_t n = shader.instructions[i].adjacentListIndex; n != kNone;
                 n = shader.listNodes[n].nextListIndex) {
                EXPECT_GT(level[shader.listNodes[n].instructionIndex], level[i]);
                in[shader.listNodes[n].instructionIndex]++;
                out++;
            }
            EXPECT_EQ(out, shader.instructionOutDegrees[i]);
        }
        EXPECT_EQ(in, shader.instructionInDegrees);
    }
}

// A result's list holds every user, and a matrix counts as a user of its column type.
TEST(ShaderParse, UsesAreListed) {
    const std::vector<uint32_t> words = loadFixture("matrix_column");
    Shader shader;
    ASSERT_TRUE(shader.parse(words.data(), words.size() * 4).ok());
    const uint32_t vec4 = shader.results[idNamed(words, "vec4")].instructionIndex;
    std::vector<uint32_t> users;
    for (uint32_t n = shader.instructions[vec4].adjacentListIndex; n != kNone; n = shader.listNodes[n].nextListIndex) {
        users.push_back(shader.opcodeOf(shader.listNodes[n].instructionIndex));
    }
    // Sorting makes the order within the chain irrelevant. The expected list is in ascending
    // opcode number, OpTypeMatrix before OpCompositeConstruct, and an extra or repeated user would
    // fail the comparison.
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<uint32_t>{SpvOpTypeMatrix, SpvOpCompositeConstruct}));
}

TEST(ShaderParse, ParseAgainClearsEverything) {
    const std::vector<uint32_t> first = loadFixture("switch");
    const std::vector<uint32_t> second = loadFixture("specids");
    Shader shader;
    ASSERT_TRUE(shader.parse(first.data(), first.size() * 4).ok());
    // Makes sure the first parse left something behind for the second to clear; otherwise the
    // kNone check below would prove nothing.
    ASSERT_NE(shader.switchReplacementConstantId, kNone);
    ASSERT_TRUE(shader.parse(second.data(), second.size() * 4));
    // A shader that never saw the first module is the yardstick: entries left over in the reused
    // one would show as larger tables.
    Shader fresh;
    ASSERT_TRUE(fresh.parse(second.data(), second.size() * 4).ok());
    EXPECT_EQ(shader.switchReplacementConstantId, kNone);
    EXPECT_EQ(shader.instructions.size(), fresh.instructions.size());
    EXPECT_EQ(shader.listNodes.size(), fresh.listNodes.size());
    EXPECT_EQ(shader.results.size(), fresh.results.size());
    EXPECT_EQ(shader.specializations.size(), fresh.specializations.size());
    EXPECT_EQ(shader.decorations, fresh.decorations);
}
