/*
 * Checks the instruction decoder in two ways. The first reads a table of words already decoded by
 * objdump, brings objdump's spelling into line with the decoder's, and compares name, printed
 * operands and then the decoded fields of each word. The second uses short tables written by hand
 * for what that comparison can't settle alone: which pseudo-instructions exist, exact text and
 * padding, target arithmetic, the classification of branches and written registers, and the
 * treatment of malformed words. The helpers return a reason as text, and an empty string means
 * agreement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "strovac/decoder.hpp"

namespace {

using Strovac::InstrId;
using Strovac::Instruction;
using Strovac::OperandKind;

// The position is the register number. Names carry no '$', and register 30 is "fp", so objdump's
// "s8" has to be respelled before a lookup can succeed.
constexpr const char* kGprNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

// Splits at commas and drops all whitespace inside a token, including the padding after a
// mnemonic: " $v0, 20($sp)" gives "$v0" and "20($sp)". Empty text gives no tokens at all, which is
// how an instruction without operands appears.
std::vector<std::string> split_operands(const std::string& text) {
    std::vector<std::string> out;
    std::string token;
    std::istringstream in(text);
    while (std::getline(in, token, ',')) {
        token.erase(std::remove_if(token.begin(), token.end(), ::isspace), token.end());
        out.push_back(token);
    }
    return out;
}

// Accepts a token only if all of it is a number. Base 0 lets the prefix decide, so "0x10" is 16
// and "-24" is -24, while "20(sp)" or a register name gives nullopt.
std::optional<long long> number(const std::string& token) {
    if (token.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    long long value = std::strtoll(token.c_str(), &end, 0);
    // strtoll stops at the first character it can't use; anything left there means that the token
    // merely began like a number, or was none.
    if (*end != '\0') {
        return std::nullopt;
    }
    return value;
}

// One operand token in a form both sides agree on: no '$', lower case,
// numbers as decimal.
std::string canonical(std::string token) {
    token.erase(std::remove(token.begin(), token.end(), '$'), token.end());
    std::transform(token.begin(), token.end(), token.begin(), ::tolower);
    // Only the part before the parenthesis can be a number: "0x14($sp)" has lost its '$' by now
    // and becomes "20" plus "(sp)". The recursion ends after one step, as the prefix holds no
    // parenthesis.
    if (auto open = token.find('('); open != std::string::npos) {
        return canonical(token.substr(0, open)) + token.substr(open);
    }
    if (auto value = number(token)) {
        return std::to_string(*value);
    }
    return token;
}

// Returns -1 for an unknown name, which matches no register field, so a misspelled operand counts
// as a mismatch.
int gpr_number(const std::string& token) {
    for (int i = 0; i < 32; ++i) {
        if (token == kGprNames[i]) {
            return i;
        }
    }
    return -1;
}

// One line of the objdump table. The mnemonic and operands keep objdump's spelling until
// to_decoder_spelling rewrites them.
struct Reference {
    uint32_t word;
    uint32_t address;
    std::string mnemonic;
    std::vector<std::string> operands;
};

// Each line holds word, address, mnemonic and operands, separated by tabs, the first two in
// hexadecimal. Operands may be missing, which leaves an empty list. A file that can't be opened
// yields no entries, so the caller has to check the size; a line without a hexadecimal word makes
// stoul throw.
std::vector<Reference> load_reference() {
    std::vector<Reference> out;
    std::ifstream in(STROVAC_DECODER_ORACLE);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, address, mnemonic, operands;
        std::getline(fields, word, '\t');
        std::getline(fields, address, '\t');
        std::getline(fields, mnemonic, '\t');
        std::getline(fields, operands);
        out.push_back({static_cast<uint32_t>(std::stoul(word, nullptr, 16)),
                       static_cast<uint32_t>(std::stoul(address, nullptr, 16)), mnemonic, split_operands(operands)});
    }
    return out;
}

// objdump's spelling of what the decoder deliberately spells otherwise:
// its own pseudo-instructions (neg, dneg, dnegu and dli even without aliases,
// sll for nop, beq for b; the decoder makes only nop, b and negu), the
// 3-operand division form, the o32 name of r30 and the names of the FPU's
// control registers.
void to_decoder_spelling(Reference& ref) {
    auto& ops = ref.operands;
    // Decided by the word and not by the mnemonic, because other shifts into $zero, such as
    // 0x00000040, must remain sll.
    if (ref.word == 0) {
        ref.mnemonic = "nop";
        ops.clear();
    } else if (ref.mnemonic == "beq" && ops.size() == 3 && ops[0] == "zero" && ops[1] == "zero") {
        ref.mnemonic = "b";
        // Drops the two zero registers and keeps the target, the only operand that b has.
        ops.erase(ops.begin(), ops.begin() + 2);
    } else if (ref.mnemonic == "dli") {
        ref.mnemonic = "ori";
        // Puts back the source register that the short form hides: "dli v0,0x5" becomes "ori
        // v0,zero,0x5". The negations below work alike, "neg v0,a0" becoming "sub v0,zero,a0".
        ops.insert(ops.begin() + 1, "zero");
    } else if (ref.mnemonic == "neg" || ref.mnemonic == "dneg" || ref.mnemonic == "dnegu") {
        ref.mnemonic = ref.mnemonic == "neg" ? "sub" : ref.mnemonic == "dneg" ? "dsub" : "dsubu";
        ops.insert(ops.begin() + 1, "zero");
    } else if ((ref.mnemonic == "div" || ref.mnemonic == "divu" || ref.mnemonic == "ddiv" || ref.mnemonic == "ddivu") &&
               ops.size() == 3 && ops[0] == "zero") {
        // The leading zero is a destination that the decoder does not print, so "div zero,a0,a1"
        // becomes "div a0,a1".
        ops.erase(ops.begin());
    }
    // Runs after the mnemonic has been settled, whichever branch was taken. "-8(s8)" has its last
    // four characters replaced and becomes "-8(fp)". The '$' given to the control registers is
    // stripped again by both comparisons, leaving plain numbers.
    for (auto& op : ops) {
        if (op == "s8") op = "fp";
        if (op.ends_with("(s8)")) op.replace(op.size() - 4, 4, "(fp)");
        if (op == "c1_fir") op = "$0";
        if (op == "c1_fcsr") op = "$31";
    }
}

// What objdump decodes for the generic MIPS III architecture but the VR4300
// does not have (no coprocessor 2, no coprocessor-0 condition, no wait, no
// MIPS16 jalx), and
// objdump's own markers of an undecodable word.
bool objdump_says_not_vr4300(const std::string& mnemonic) {
    // Static, so the set is built once and not again for each of the thousands of table entries.
    static const std::set<std::string> names = {
        ".word", "c0",   "c1",   "c2",    "bc0f",  "bc0t", "bc0fl", "bc0tl", "bc2f", "bc2t", "bc2fl", "bc2tl", "mfc2",
        "mtc2",  "cfc2", "ctc2", "dmfc2", "dmtc2", "lwc2", "swc2",  "ldc2",  "sdc2", "cfc0", "ctc0",  "wait",  "jalx",
    };
    return names.count(mnemonic) != 0;
}

// The decoder's fields against objdump's operands, operand by operand;
// empty when they agree.
std::string field_mismatch(const Instruction& instr, const std::vector<std::string>& ops) {
    // Expects operands already respelled. The decoder's list of operand kinds sets the order, and
    // each kind consumes one objdump operand. Surplus operands go unnoticed here, which is why
    // mismatch compares the counts first.
    size_t i = 0;
    for (OperandKind kind : instr.operands()) {
        if (i >= ops.size()) {
            return "operand count";
        }
        // i moves on at once, so the message at the end of the loop names operand i - 1.
        std::string plain = ops[i++];
        plain.erase(std::remove(plain.begin(), plain.end(), '$'), plain.end());
        auto fpr = [&](int reg) { return plain == "f" + std::to_string(reg); };
        // A token that is no number gives nullopt, which equals no field value, so it fails
        // without a separate check.
        auto value = [&](long long field) { return number(plain) == field; };
        bool ok = true;
        switch (kind) {
        case OperandKind::rs:
            ok = gpr_number(plain) == instr.rs();
            break;
        case OperandKind::rt:
            ok = gpr_number(plain) == instr.rt();
            break;
        case OperandKind::rd:
            ok = gpr_number(plain) == instr.rd();
            break;
        case OperandKind::fs:
            ok = fpr(instr.fs());
            break;
        case OperandKind::ft:
            ok = fpr(instr.ft());
            break;
        case OperandKind::fd:
            ok = fpr(instr.fd());
            break;
        case OperandKind::cop0_reg:
            ok = value(instr.cop0_reg());
            break;
        case OperandKind::cop1_cs:
            ok = value(instr.cop1_cs());
            break;
        case OperandKind::sa:
            ok = value(instr.sa());
            break;
        case OperandKind::imm_s16:
            ok = value(instr.simm16());
            break;
        case OperandKind::imm_u16:
            ok = value(instr.imm16());
            break;
        // The cache operation sits in the bits that other instructions use for rt, hence the same
        // accessor.
        case OperandKind::cache_op:
            ok = value(instr.rt());
            break;
        // Compares the absolute address, not the encoded offset, so this also checks the
        // arithmetic of branch_target.
        case OperandKind::target:
            ok = value(instr.branch_target());
            break;
        case OperandKind::offset_base: {
            // For "20(sp)" open is 2 and the size 6, so the register name has length 6 - 2 - 2 =
            // 2. The search result is tested first, since without a parenthesis the positions
            // computed from it would be meaningless.
            auto open = plain.find('(');
            ok = open != std::string::npos && number(plain.substr(0, open)) == instr.simm16() &&
                 gpr_number(plain.substr(open + 1, plain.size() - open - 2)) == instr.rs();
            break;
        }
        case OperandKind::code:
            break; // compared through the text
        }
        if (!ok) {
            return "field of operand " + std::to_string(i - 1);
        }
    }
    return "";
}

// Why the decoder's view of one word differs from objdump's; empty when
// they agree.
std::string mismatch(const Instruction& instr, Reference ref) {
    // Has to come before the respelling and the name comparison: for these words objdump shows an
    // instruction, or a marker, that the decoder must refuse, so only validity counts. ref is a
    // copy, which leaves the caller's entry in objdump's spelling for the failure message.
    if (objdump_says_not_vr4300(ref.mnemonic)) {
        return instr.is_valid() ? "expected invalid" : "";
    }
    to_decoder_spelling(ref);
    if (instr.opcode_name() != ref.mnemonic) {
        return "name";
    }
    // The name ends at the first space. Without operands there is no space, substr then returns
    // the whole text, and the operand list below is left empty.
    std::string text = instr.disassemble();
    auto space = text.find(' ');
    if (text.substr(0, space) != ref.mnemonic) {
        return "text name";
    }
    std::vector<std::string> ops =
        space == std::string::npos ? std::vector<std::string>{} : split_operands(text.substr(space));
    // Both the printed operands and the list of operand kinds must have the expected length. The
    // loop below and field_mismatch index by position and depend on this.
    if (ops.size() != ref.operands.size() || instr.operands().count != ref.operands.size()) {
        return "operand count";
    }
    for (size_t i = 0; i < ops.size(); ++i) {
        if (canonical(ops[i]) != canonical(ref.operands[i])) {
            return "operand " + std::to_string(i);
        }
    }
    return "";
}

// The size check turns a missing or cut-off table into a failure, where a loop over nothing would
// pass.
TEST(DecoderOracle, MatchesObjdumpOverEveryEncodingField) {
    auto refs = load_reference();
    ASSERT_GT(refs.size(), 10000u);
    std::set<InstrId> seen;
    int failures = 0;
    for (const auto& ref : refs) {
        Instruction instr(ref.word, ref.address);
        // Recorded before the comparison, so the coverage check at the end asks only whether an
        // instruction turned up, not whether it agreed.
        seen.insert(instr.unique_id());
        std::string why = mismatch(instr, ref);
        // Fields are compared only once the text agrees, and only for valid instructions, as an
        // invalid one has no operands. mismatch respelled its own copy, so the entry has to be
        // respelled again here.
        if (why.empty() && instr.is_valid()) {
            Reference spelled = ref;
            to_decoder_spelling(spelled);
            why = field_mismatch(instr, spelled.operands);
        }
        if (!why.empty()) {
            std::string objdump = ref.mnemonic;
            for (const auto& op : ref.operands) objdump += " " + op;
            ADD_FAILURE() << std::hex << "0x" << ref.word << " at 0x" << ref.address << ": " << why
                          << "\n  objdump: " << objdump << "\n  decoder: " << instr.disassemble();
            // FAIL leaves the test, so after 30 mismatches the coverage check is not reached and
            // the output stays readable.
            if (++failures >= 30) {
                FAIL() << "too many mismatches";
            }
        }
    }
    // Every instruction the decoder knows met objdump at least once.
    for (int id = 0; id < static_cast<int>(InstrId::count); ++id) {
        EXPECT_TRUE(seen.count(static_cast<InstrId>(id)))
            << "not covered: " << Strovac::opcode_name(static_cast<InstrId>(id));
    }
}

// The text is compared in full, including the padding that puts the operands in column 12.
struct NamingCase {
    uint32_t word;
    InstrId id;
    const char* text;
};

// The pseudo-instructions are exactly nop, b and negu.
TEST(Decoder, MakesOnlyTheThreePseudoInstructions) {
    // Each pseudo-instruction stands beside near misses that must keep their real names:
    // 0x00000040 differs from nop by one bit, beql on two zero registers is no b, and sub and
    // dsubu from $zero are no negu. The targets follow from offset 3 at 0x80000000: 0x80000004 + 3
    // * 4 = 0x80000010.
    const NamingCase cases[] = {
        {0x00000000, InstrId::cpu_nop, "nop"},
        {0x00000040, InstrId::cpu_sll, "sll        $zero, $zero, 0x1"},
        {0x10000003, InstrId::cpu_b, "b          0x80000010"},
        {0x10400003, InstrId::cpu_beq, "beq        $v0, $zero, 0x80000010"},
        {0x14020003, InstrId::cpu_bne, "bne        $zero, $v0, 0x80000010"},
        {0x50000003, InstrId::cpu_beql, "beql       $zero, $zero, 0x80000010"},
        {0x04110003, InstrId::cpu_bgezal, "bgezal     $zero, 0x80000010"},
        {0x00201025, InstrId::cpu_or, "or         $v0, $at, $zero"},
        {0x00a01021, InstrId::cpu_addu, "addu       $v0, $a1, $zero"},
        {0x00201027, InstrId::cpu_nor, "nor        $v0, $at, $zero"},
        {0x00041023, InstrId::cpu_negu, "negu       $v0, $a0"},
        {0x00041022, InstrId::cpu_sub, "sub        $v0, $zero, $a0"},
        {0x0004102f, InstrId::cpu_dsubu, "dsubu      $v0, $zero, $a0"},
        {0x03c0f025, InstrId::cpu_or, "or         $fp, $fp, $zero"},
    };
    for (const auto& c : cases) {
        Instruction instr(c.word, 0x80000000);
        EXPECT_EQ(instr.unique_id(), c.id) << std::hex << c.word;
        EXPECT_EQ(instr.disassemble(), c.text);
    }
}

// A given label is printed as it stands, and without one the target appears as an address. For the
// jal, 0x100 * 4 = 0x400 is joined to the upper bits of 0x80000000.
TEST(Decoder, WritesTheLabelInPlaceOfTheTarget) {
    EXPECT_EQ(Instruction(0x10400003, 0x80001000).disassemble("L_80001010"), "beq        $v0, $zero, L_80001010");
    EXPECT_EQ(Instruction(0x45030003, 0x80001000).disassemble("L_80001010"), "bc1tl      L_80001010");
    EXPECT_EQ(Instruction(0x0c000100, 0x80001000).disassemble("0x80000400"), "jal        0x80000400");
    EXPECT_EQ(Instruction(0x0c000100, 0x80001000).disassemble(), "jal        0x80000400");
    // Nothing to replace in an instruction without a target.
    EXPECT_EQ(Instruction(0x8fbf0014, 0x80001000).disassemble("L_0"), "lw         $ra, 20($sp)");
}

// Branches count in words from the delay slot: 0xfffe is -2, so at 0x80000100 the target is
// 0x80000104 - 8 = 0x800000FC. The jump at 0x8FFFFFFC has its delay slot at 0x90000000 and so
// lands in the next region, at 0x90000100. Zero stands for no target, also for jr, whose
// destination is in a register and not in the word.
TEST(Decoder, BranchAndJumpTargets) {
    // Backward branch to itself, forward branch, jumps within the 256 MiB
    // region of the delay slot (not of the jump).
    EXPECT_EQ(Instruction(0x1000ffff, 0x80000100).branch_target(), 0x80000100u);
    EXPECT_EQ(Instruction(0x1440fffe, 0x80000100).branch_target(), 0x800000FCu);
    EXPECT_EQ(Instruction(0x45010004, 0x80000100).branch_target(), 0x80000114u);
    EXPECT_EQ(Instruction(0x08000040, 0x80000100).branch_target(), 0x80000100u);
    EXPECT_EQ(Instruction(0x0c000040, 0x8FFFFFFC).branch_target(), 0x90000100u);
    EXPECT_EQ(Instruction(0x0bffffff, 0x80000000).branch_target(), 0x8FFFFFFCu);
    // No target.
    EXPECT_EQ(Instruction(0x03e00008, 0x80000100).branch_target(), 0u);
    EXPECT_EQ(Instruction(0x00851021, 0x80000100).branch_target(), 0u);
}

// A likely branch sets both branch and likely. rd and rt say whether the general register named by
// that field is written, not whether the field is used.
struct KindCase {
    uint32_t word;
    bool branch, likely, jump, rd, rt;
};

// The pairs show where reading and writing part: lw writes rt but sw reads it, mfc1 writes rt but
// mtc1 reads it, and sc writes its success flag into rt. jal reports neither, because the link
// register it writes is not named by a field.
TEST(Decoder, ClassifiesBranchesJumpsAndWrittenRegisters) {
    const KindCase cases[] = {
        // word         branch likely jump  rd     rt
        {0x10000003, true, false, false, false, false},  // b
        {0x10400003, true, false, false, false, false},  // beq
        {0x54400003, true, true, false, false, false},   // bnel
        {0x04130003, true, true, false, false, false},   // bgezall
        {0x45010003, true, false, false, false, false},  // bc1t
        {0x45020003, true, true, false, false, false},   // bc1fl
        {0x08000040, false, false, true, false, false},  // j
        {0x0c000040, false, false, true, false, false},  // jal
        {0x03e00008, false, false, true, false, false},  // jr ra
        {0x0040f809, false, false, true, true, false},   // jalr v0
        {0x00851021, false, false, false, true, false},  // addu
        {0x00041023, false, false, false, true, false},  // negu
        {0x00001010, false, false, false, true, false},  // mfhi
        {0x00400011, false, false, false, false, false}, // mthi
        {0x0085001a, false, false, false, false, false}, // div
        {0x27bdffe8, false, false, false, false, true},  // addiu
        {0x3c028000, false, false, false, false, true},  // lui
        {0x8fbf0014, false, false, false, false, true},  // lw
        {0xe0410000, false, false, false, false, true},  // sc
        {0xafbf0014, false, false, false, false, false}, // sw
        {0xc7a00010, false, false, false, false, false}, // lwc1 (writes an FPR)
        {0x44020800, false, false, false, false, true},  // mfc1
        {0x44820800, false, false, false, false, false}, // mtc1
        {0x4442f800, false, false, false, false, true},  // cfc1
        {0x40026000, false, false, false, false, true},  // mfc0
        {0x00000000, false, false, false, false, false}, // nop
        {0x7c000000, false, false, false, false, false}, // invalid
    };
    for (const auto& c : cases) {
        Instruction instr(c.word, 0x80000000);
        // Adds the instruction's text to failures in this round; the expectations alone would not
        // tell which word was meant.
        SCOPED_TRACE(instr.disassemble());
        EXPECT_EQ(instr.is_branch(), c.branch);
        EXPECT_EQ(instr.is_branch_likely(), c.likely);
        EXPECT_EQ(instr.is_jump(), c.jump);
        EXPECT_EQ(instr.writes_rd(), c.rd);
        EXPECT_EQ(instr.writes_rt(), c.rt);
    }
}

// A malformed word decodes to an invalid instruction that says so and
// claims nothing.
TEST(Decoder, MalformedWordsAreInvalid) {
    // Several of these have a known opcode and function but a wrong value in a field that must be
    // zero, so matching opcode and function alone would accept them.
    const uint32_t words[] = {
        0x7c000000, // no such primary opcode
        0x00a01042, // srl with a non-zero rs field
        0x00a00808, // jr with a non-zero rd field
        0x45040001, // bc1f with a MIPS IV condition code
        0x460200f2, // c.eq.s with a non-zero fd field
        0x46000020, // cvt.s.s
        0x48020000, // mfc2: no coprocessor 2
        0x42000020, // wait: not a VR4300 instruction
        0x0000003d, // no such SPECIAL function
    };
    for (uint32_t word : words) {
        Instruction instr(word, 0x80000000);
        SCOPED_TRACE(instr.disassemble());
        EXPECT_FALSE(instr.is_valid());
        EXPECT_EQ(instr.opcode_name(), "invalid");
        EXPECT_EQ(instr.operands().count, 0);
        EXPECT_FALSE(instr.is_branch() || instr.is_jump() || instr.writes_rd() || instr.writes_rt());
        EXPECT_EQ(instr.branch_target(), 0u);
    }
    // The raw word is printed with eight upper-case digits, so that an undecodable word can still
    // be read back from the text. 32 bytes are ample for the 16 characters and the terminator.
    char expected[32];
    std::snprintf(expected, sizeof expected, ".word 0x%08X", 0x7c000000u);
    EXPECT_EQ(Instruction(0x7c000000, 0).disassemble(), expected);
    // An id far beyond the last one must give the same name as a malformed word.
    EXPECT_EQ(Strovac::opcode_name(static_cast<InstrId>(0xFFFF)), "invalid");
}

// The objdump comparison recognises an instruction by its name, so two ids sharing one could be
// confused without any mismatch there. insert reports false in second when the name is already
// present.
TEST(Decoder, NamesAreUnique) {
    std::set<std::string_view> names;
    for (int id = 0; id < static_cast<int>(InstrId::count); ++id) {
        EXPECT_TRUE(names.insert(Strovac::opcode_name(static_cast<InstrId>(id))).second);
    }
}

} // namespace
