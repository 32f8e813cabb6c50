// The driver and the instruction translation, as the operation sequences a
// recording back end receives for small functions assembled by
// mips-linux-gnu-as.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log.hpp"
#include "mips_toolchain.hpp"
#include "recording_generator.hpp"
#include "strovac/recompiler.hpp"

namespace {

using namespace Strovac;
using namespace strovac_test;
using Ops = std::vector<std::string>;

// Wraps a body in the directives that give it a function symbol. The .size expression measures
// from the name to the current location, so the symbol spans the assembled body and nothing after
// it. Functions follow each other in the order they are concatenated, four bytes per instruction,
// and the addresses and indices in the expectations depend on that order: adding an instruction to
// one function shifts those behind it.
std::string fn(const std::string& name, const std::string& body) {
    return ".globl " + name + "\n.type " + name + ",@function\n.ent " + name + "\n" + name + ":\n" + body + "\n.end " +
           name + "\n.size " + name + ", .-" + name + "\n";
}

// With noreorder the assembler leaves delay slots as written, and noat stops it from borrowing $at
// for macro expansion, so the words match the source line by line. The first function lands at
// 0x80000000. A failed build is reported with EXPECT because ASSERT cannot be used in a function
// that returns a value.
Context assemble(const std::string& functions, const std::string& rodata = "") {
    const std::string source =
        ".set noreorder\n.set noat\n.text\n" + functions + (rodata.empty() ? "" : ".section .rodata\n" + rodata + "\n");
    const MipsImage image = build_mips(source, "assembler", "");
    EXPECT_TRUE(image.ok);
    return to_context(image);
}

// What one recompilation leaves behind: ops is the sequence the generator recorded, text is what
// went to the output stream instead, and out and err are the captured log lines.
struct Result {
    bool ok = false;
    Ops ops;
    std::string text, out, err;
};

// The operations with the instruction fields of the table-driven ones cut
// off, unless full is set.
Result recompile(const Context& context, const std::string& name, bool full = false,
                 std::span<std::vector<uint32_t>> statics = {}) {
    Result r;
    // A misspelt name is reported by the check below, but the check does not stop the run.
    const size_t index = function_index(context, name);
    EXPECT_LT(index, context.functions.size()) << name;
    RecordingGenerator generator;
    std::ostringstream text;
    drimzel::log::Capture capture;
    r.ok = recompile_function_custom(generator, context, index, text, statics, true);
    r.out = strovac_test::info_lines(capture);
    r.err = strovac_test::error_lines(capture);
    r.text = text.str();
    for (const std::string& op : generator.ops()) {
        // Table-driven operations carry their fields from " rd=" onwards, so "binary 0 out=2 rd=0
        // rs=0 ..." shrinks to "binary 0 out=2", which is the string addiu compares with.
        // Operations without that marker, such as "call 1", are kept whole. The relocation is part
        // of the cut tail too, so a test that looks at it has to ask for full.
        const size_t cut = op.find(" rd=");
        r.ops.push_back(full || cut == std::string::npos ? op : op.substr(0, cut));
    }
    return r;
}

// Operation names of the tables as the recording writes them.
const std::string addiu = "binary 0 out=2"; // Add32 into rt
const std::string addu = "binary 0 out=0";  // Add32 into rd

// A delay slot is translated twice: ahead of the transfer, where it takes effect, and again at its
// own place in the sequence. After a call that returns, "goto after_0" jumps over the second copy
// so the addition is not done twice. A return does not come back, so g needs no such label. The
// nop in f's last slot records nothing.
TEST(Driver, DelaySlotsOfReturnAndCall) {
    const Context context = assemble(fn("f", "jal g\naddiu $a0, $a0, 1\naddu $v0, $v0, $a0\njr $ra\nnop") +
                                     fn("g", "jr $ra\naddiu $v0, $zero, 3"));
    const Result r = recompile(context, "f");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.ops,
              (Ops{"start f 0", addiu, "call 1", "goto after_0", addiu, "label after_0", addu, "return", "end"}));
    const Result g = recompile(context, "g");
    EXPECT_EQ(g.ops, (Ops{"start g 1", addiu, "return", addiu, "end"}));
}

// The disassembly comments print a branch target inside the function as its label but a jal target
// as a plain address, even where that address is the function's own start.
TEST(Driver, CommentsCarryLabelsOfTargets) {
    const Context context = assemble(fn("f", "beq $a0, $zero, 1f\nnop\njal f\nnop\n1: jr $ra\nnop"));
    RecordingGenerator generator(true);
    std::ostringstream text;
    {
        // The capture lives just for this call, so the checks below run with logging back to
        // normal.
        drimzel::log::Capture capture;
        ASSERT_TRUE(recompile_function_custom(generator, context, 0, text, {}, false));
    }
    const Ops& ops = generator.ops();
    ASSERT_GE(ops.size(), 3u);
    // Entry 0 is the start record, so the first instruction's comment is entry 1. The beq is at
    // 0x80000000 and 1: is the fifth word, hence 0x80000010.
    EXPECT_EQ(ops[1], "// 0x80000000: beq        $a0, $zero, L_80000010");
    EXPECT_NE(std::find(ops.begin(), ops.end(), "// 0x80000008: jal        0x80000000"), ops.end());
}

TEST(Driver, LikelyBranchesAreSkippedOnTheFallThroughPath) {
    // beql at index 3 and a second likely branch: skip_0, then skip_1. The
    // second branch targets the delay slot of the first likely branch, whose
    // skip goto must come before its label.
    const Context context = assemble(fn("f", "nop\nnop\nnop\n"
                                             "beql $a0, $a1, 1f\n"
                                             "addiu $v0, $v0, 1\n"
                                             "addiu $v0, $v0, 2\n"
                                             "1: bnel $a0, $zero, 2f\n"
                                             "2: addiu $v0, $v0, 4\n"
                                             "jr $ra\nnop"));
    // The beql is at 0x8000000C, 1: is the bnel at 0x80000018 and 2: is the bnel's own slot at
    // 0x8000001C. When a likely branch is taken, its slot runs inside the if block before the
    // goto; when it is not taken, the slot must not run, so "goto skip_N" passes over the copy in
    // sequence. "goto skip_1" has to precede L_8000001C: behind the label it would also skip the
    // slot for code that jumps there.
    const Result r = recompile(context, "f");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.ops, (Ops{"start f 0",
                          "if 22",
                          addiu,
                          "goto L_80000018",
                          "endif", // beql
                          "goto skip_0",
                          addiu,
                          "label skip_0", // its delay slot
                          addiu,          // index 5
                          "label L_80000018",
                          "if 23",
                          addiu,
                          "goto L_8000001C",
                          "endif", // bnel
                          "goto skip_1",
                          "label L_8000001C",
                          addiu,
                          "label skip_1",
                          "return",
                          "end"}));
}

TEST(Driver, LabelsOnlyOnTheirOwnInstruction) {
    // A branch to the first instruction labels it before instruction 0; two
    // branches to one target give one label; a branch back out of the
    // function (a tail call into f) gives no label and shifts no other.
    Context context = assemble(fn("f", "jr $ra\nnop") +
                               fn("h", "addiu $v0, $v0, 1\nbne $a0, $zero, 1f\nnop\nbeq $a1, $zero, 1f\nnop\n"
                                       "beq $a2, $zero, h\nnop\n1: beq $a3, $zero, f\nnop\njr $ra\nnop"));
    context.trace_mode = true;
    // Hook index -1 stands before the first instruction; its text comes after the trace line and
    // ahead of anything written for the body.
    context.functions[1].function_hooks[-1] = "HOOK_START();";
    const Result r = recompile(context, "h");
    ASSERT_TRUE(r.ok) << r.err;
    // f takes two words, so h starts at 0x80000008 and 1: is its eighth instruction, 0x80000024.
    // The branch to h itself is an ordinary goto to the label at its start. The branch to f
    // becomes a call and a return within the if block, so the path that does not branch goes on to
    // h's own return.
    EXPECT_EQ(r.ops, (Ops{"start h 1", "label L_80000008", addiu, "if 23", "goto L_80000024", "endif", "if 22",
                          "goto L_80000024", "endif", "if 22", "goto L_80000008", "endif", "label L_80000024", "if 22",
                          "call 0", "return", "endif", "return", "end"}));
    // The two lines are 18 characters each, and the last two of the 38 are the start of the next
    // line's indentation.
    EXPECT_EQ(r.text.substr(0, 38), "    TRACE_ENTRY()\n    HOOK_START();\n  ");
    EXPECT_EQ(r.out, "Tail call in h to 0x80000000\n");
}

// A stubbed function keeps its start and end so that callers still have something to call, but its
// three instructions leave no operations. Trace mode still writes its entry line.
TEST(Driver, StubbedFunctionIsStartAndEnd) {
    Context context = assemble(fn("f", "addiu $v0, $v0, 1\njr $ra\nnop"));
    context.functions[0].stubbed = true;
    context.trace_mode = true;
    const Result r = recompile(context, "f");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.ops, (Ops{"start f 0", "end"}));
    EXPECT_EQ(r.text, "    TRACE_ENTRY()\n");
}

TEST(Translation, JumpsAndBranchesOutOfTheFunction) {
    const Context context = assemble(fn("f", "jr $ra\nnop") + fn("self", "1: j 1b\nnop") +
                                     fn("tail", "j f\naddiu $a0, $a0, 1") + fn("lost", "j .Lnowhere\nnop") +
                                     fn("away", "beq $a0, $zero, .Lnowhere\nnop\njr $ra\nnop") + ".Lnowhere: nop\n");
    // The words are laid out as f at 0x80000000, self at 08, tail at 10, lost at 18, away at 20
    // and .Lnowhere at 30, which lies behind the last function. A jump to its own address is an
    // endless loop, recorded as pause_self rather than as a goto.
    const Result self = recompile(context, "self");
    EXPECT_EQ(self.ops, (Ops{"start self 1", "label L_80000008", "pause_self", "end"}));

    // A jump to the start of another function is a tail call: slot, call, return. The slot's
    // second copy after the return is its translation in sequence, as with an ordinary return.
    const Result tail = recompile(context, "tail");
    EXPECT_EQ(tail.ops, (Ops{"start tail 2", addiu, "call 0", "return", addiu, "end"}));
    EXPECT_EQ(tail.out, "[Info] Tail call in tail to 0x80000000\n");

    // An unconditional jump to an address where no function starts fails the whole function. The
    // conditional branch in away, to the same address, merely warns and keeps its goto.
    const Result lost = recompile(context, "lost");
    EXPECT_FALSE(lost.ok);
    EXPECT_EQ(lost.err, "Unhandled branch in lost at 0x80000018 to 0x80000030\n"
                        "Error in recompiling lost, clearing output file\n");

    const Result away = recompile(context, "away");
    EXPECT_TRUE(away.ok);
    EXPECT_EQ(away.ops, (Ops{"start away 4", "if 22", "goto L_80000030", "endif", "return", "end"}));
    EXPECT_EQ(away.err, "[Warn] Function away is branching outside of the function (to 0x80000030)\n");
}

// The function's words end with the branch, so there is no slot to translate: the if block holds
// just the goto. The target is f's own start, which gives a label and not a tail call.
TEST(Translation, LastInstructionHasNoDelaySlot) {
    const Context context = assemble(fn("f", "addiu $v0, $zero, 1\nbeq $a0, $zero, f"));
    const Result r = recompile(context, "f");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.ops, (Ops{"start f 0", "label L_80000000", addiu, "if 22", "goto L_80000000", "endif", "end"}));
}

TEST(Translation, JumpTableBecomesASwitch) {
    const Context context =
        assemble(fn("f", "sll $a0, $a0, 2\nlui $t0, %hi(t0)\naddu $t0, $t0, $a0\nlw $t1, %lo(t0)($t0)\njr $t1\nnop\n"
                         "L0: addiu $v0, $zero, 1\nL1: addiu $v0, $zero, 2\njr $ra\nnop"),
                 "t0: .word L0, L1\n");
    // The full records are needed here because the fields show which registers and immediates the
    // switch is built from. They are cut from the raw word whatever its format, so an immediate
    // also shows up in rd: the load's 0x1000 shifted right by 11 gives rd=2, and the lui's 0x8000
    // gives rd=16. The table is at 0x80001000, the jr at 0x80000010, register 4 holds the index
    // and register 9 the loaded entry.
    const Result r = recompile(context, "f", true);
    ASSERT_TRUE(r.ok) << r.err;
    // Common beginning of the two addiu $v0 records, which differ in the immediate alone. Values 1
    // and 2 are too small to reach the sa and rd bits, so those fields stay 0.
    const std::string a0 = "binary 0 out=2 rd=0 rs=0 rt=2 sa=0 fd=0 fs=0 ft=2 imm=";
    EXPECT_EQ(r.ops, (Ops{"start f 0", "binary 16 out=0 rd=4 rs=0 rt=4 sa=2 fd=2 fs=4 ft=4 imm=2080 reloc=0/0/0",
                          "unary 5 out=2 rd=16 rs=0 rt=8 sa=0 fd=0 fs=16 ft=8 imm=8000 reloc=0/0/0",
                          // The index is kept for the switch before the addition.
                          "addend 80000010 4", "binary 0 out=0 rd=8 rs=8 rt=4 sa=0 fd=0 fs=8 ft=4 imm=4021 reloc=0/0/0",
                          // The entry's load adds its offset instead: t1 = t0 + lo(table).
                          "binary 0 out=2 rd=2 rs=8 rt=9 sa=0 fd=0 fs=2 ft=9 imm=1000 reloc=0/0/0", "switch 80001000 9",
                          "case 0 L_80000018", "case 1 L_8000001C", "switch_error 80000010 80001000", "endswitch",
                          "label L_80000018", a0 + "0001 reloc=0/0/0", "label L_8000001C", a0 + "0002 reloc=0/0/0",
                          "return", "end"}));
}

TEST(Translation, IndirectCallsAndTailCalls) {
    const Context context =
        assemble(fn("f", "jalr $t9\naddiu $a0, $a0, 1\njr $t9\nnop") + fn("bad", "jalr $t0, $t9\nnop\njr $ra\nnop"));
    // A jr through a register with no jump table behind it is taken as a tail call: call_reg, then
    // return. The jalr gets the same slot and after_0 treatment as a direct call.
    const Result r = recompile(context, "f");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.ops, (Ops{"start f 0", addiu, "call_reg 25", "goto after_0", addiu, "label after_0", "call_reg 25",
                          "return", "end"}));
    EXPECT_EQ(r.out, "[Info] Indirect tail call in f\n");
    // The link register must be $ra. Here it is $t0, register 8, which is the number in the
    // message.
    const Result bad = recompile(context, "bad");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err, "Invalid return address reg for jalr: f8\nError in recompiling bad, clearing output file\n");

    // The driver hands the same reason to its caller, which logs it.
    RecordingGenerator generator;
    std::ostringstream text;
    drimzel::log::Capture capture;
    const drimzel::Status status =
        recompile_function_impl<Strovac::Generator>(generator, context, function_index(context, "bad"), text, {}, true);
    ASSERT_FALSE(status.ok());
    // The returned reason has both lines but not the final newline that the logged form shows.
    // Nothing is logged at this level, so the reason does not appear twice when the caller logs
    // it.
    EXPECT_EQ(status.error().message,
              "Invalid return address reg for jalr: f8\nError in recompiling bad, clearing output file");
    EXPECT_EQ(capture.text(), "");
}

TEST(Translation, SpecialInstructions) {
    // Each body is a single instruction with the operations expected between start and end. The
    // divides name $zero as destination so that the assembler emits the bare instruction and not
    // its macro with a check for zero. Floating-point arithmetic records a check_fr for the
    // destination and each source, then a check_nan for each source, before the operation itself;
    // the store of $f4 has a check_fr alone.
    const struct {
        const char* instruction;
        Ops ops;
    } cases[] = {
        {"mult $a0, $a1", {"muldiv mult 4 5"}},
        {"divu $zero, $a0, $a1", {"muldiv divu 4 5"}},
        {"ddiv $zero, $a0, $a1", {"muldiv ddiv 4 5"}},
        {"dmultu $a2, $a3", {"muldiv dmultu 6 7"}},
        {"syscall", {"syscall 80000000", "return"}},
        {"break", {"break 80000000"}},
        {"mfc0 $t0, $12", {"cop0_read 8"}},
        {"mtc0 $t1, $12", {"cop0_write 9"}},
        {"cfc1 $t2, $31", {"cop1_cs_read 10"}},
        {"ctc1 $t3, $31", {"cop1_cs_write 11"}},
        {"add.s $f0, $f2, $f4",
         {"check_fr 0", "check_fr 2", "check_fr 4", "check_nan 2 s", "check_nan 4 s", "binary 4 out=3"}},
        {"cvt.d.s $f0, $f2", {"check_fr 0", "check_fr 2", "check_nan 2 s", "unary 19 out=6"}},
        {"sdc1 $f4, 8($sp)", {"check_fr 4", "store 8"}},
        {"sw $a0, 8($sp)", {"store 3"}},
    };
    std::string source;
    for (size_t i = 0; i < std::size(cases); ++i) {
        source += fn("f" + std::to_string(i), cases[i].instruction);
    }
    const Context context = assemble(source);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The copy is narrowed to one function, so each case has to start again from the full
        // context. Being the sole entry, the function has index 0, which the expected start record
        // relies on.
        Context one = context;
        // Each at 0x80000000 alone, so the addresses in the expectations hold.
        one.functions = {context.functions[i]};
        one.functions[0].vram = 0x80000000;
        const Result r = recompile(one, "f" + std::to_string(i));
        Ops expected{"start f" + std::to_string(i) + " 0"};
        expected.insert(expected.end(), cases[i].ops.begin(), cases[i].ops.end());
        expected.push_back("end");
        EXPECT_TRUE(r.ok) << cases[i].instruction << r.err;
        EXPECT_EQ(r.ops, expected) << cases[i].instruction;
    }
}

TEST(Translation, FailureMessages) {
    const struct {
        const char* instruction;
        const char* message;
    } cases[] = {
        {"sync", "Unhandled instruction: sync\n"},
        {"eret", "Unhandled instruction: eret\n"},
        {"teq $a0, $a1", "Unhandled instruction: teq\n"},
        {"cache 0x10, 0($a0)", "Unhandled instruction: cache\n"},
        {"mfc0 $t0, $13", "Unhandled cop0 register in mfc0: 13\n"},
        {"mtc0 $t0, $9", "Unhandled cop0 register in mtc0: 9\n"},
        {"cfc1 $t0, $0", "Invalid FP control register for cfc1: 0\n"},
        {"ctc1 $t0, $30", "Invalid FP control register for ctc1: 30\n"},
        {"jal 0x80400000\nnop", "No function found for jal target: 0x80400000\n"},
        {"sw $t0, 2($sp)", "Invalid alignment on offset for sw to stack: 2\nFailed to analyze f\n"},
    };
    std::string source;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The functions can share one context because these messages carry no address of the
        // failing instruction; they name at most the function, which is filled in below.
        source += fn("f" + std::to_string(i), std::string("nop\n") + cases[i].instruction);
    }
    const Context context = assemble(source);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "f" + std::to_string(i);
        const Result r = recompile(context, name);
        EXPECT_FALSE(r.ok) << cases[i].instruction;
        std::string expected = cases[i].message;
        // There are two places to fail. A failed translation adds the closing "Error in
        // recompiling" line, while a failed analysis ends with "Failed to analyze" and adds no
        // such line.
        if (expected.find("Failed to analyze") == std::string::npos) {
            expected += "Error in recompiling " + name + ", clearing output file\n";
        } else {
            // The 9 characters of "analyze f" are replaced with the real name. The sw case has
            // index 9, so the text becomes "analyze f9".
            expected.replace(expected.find("analyze f"), 9, "analyze " + name);
        }
        EXPECT_EQ(r.err, expected) << cases[i].instruction;
    }
}

TEST(Translation, ControlTransferInADelaySlotIsRefused) {
    // Rather than nesting branch blocks (and recursing once per word of a
    // chain of them), a branch or jump in a delay slot fails the function.
    const Context context =
        assemble(fn("f", "beq $a0, $zero, 1f\nj 1f\n1: jr $ra\nnop") + fn("g", "jal f\njr $ra\nnop"));
    // The message gives the address of the instruction that owns the slot, not of the slot. f's
    // beq is at 0x80000000; f has four words, so g's jal is at 0x80000010.
    const Result f = recompile(context, "f");
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.err, "Branch or jump in the delay slot of 0x80000000 in f\n"
                     "Error in recompiling f, clearing output file\n");
    const Result g = recompile(context, "g");
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(g.err, "Branch or jump in the delay slot of 0x80000010 in g\n"
                     "Error in recompiling g, clearing output file\n");
}

// Two sections: 0 (the mod's code, relocatable) with f at 0x80000000, and
// the caller-chosen functions placed at given addresses.
struct CallContext {
    Context context;
    // Adds a function that a jal may resolve to. Several may share one address, in the same
    // section or in different ones, which is how the ambiguous case is built. Without words the
    // function has zero length.
    void add_function(uint32_t vram, uint16_t section, bool with_words = true) {
        Function f;
        f.vram = vram;
        f.section_index = section;
        f.name = fmt::format("fn_{:08X}_{}", vram, section);
        if (with_words) {
            f.words = {0x0800E003, 0}; // jr ra; nop (byte-swapped)
        }
        // The size is read before the function is appended, so it is the index the function is
        // about to get. With the two lines swapped the map would point one past it.
        context.functions_by_vram[vram].push_back(context.functions.size());
        context.functions.push_back(f);
    }
};

// Builds a context by hand in which f, at index 0, consists of a jal to the given target, its nop,
// and a return. The hand-built form allows targets and section layouts that an assembled source
// would not give.
CallContext call_context(uint32_t jal_target) {
    CallContext c;
    Section code;
    code.ram_addr = 0x80000000;
    code.size = 0x100;
    code.relocatable = true;
    Section game_a, game_b; // fixed code of the base program
    game_a.ram_addr = 0x80100000;
    game_a.size = 0x10000;
    game_b.ram_addr = 0x80200000;
    game_b.size = 0x10000;
    c.context.sections = {code, game_a, game_b};
    Function f;
    f.vram = 0x80000000;
    f.name = "f";
    // Opcode 3 in the top six bits and the word address in the low 26: for 0x80100000 the field is
    // 0x00040000 and the word 0x0C040000. The top four address bits are not encoded but come from
    // the jal's own address, so a target must lie in 0x80000000-0x8FFFFFFF.
    const uint32_t jal = 0x0C000000 | ((jal_target >> 2) & 0x03FFFFFF);
    // Words are held in the big-endian order of the MIPS image, so on a little-endian host each is
    // byte-swapped; 0 reads the same either way.
    f.words = {__builtin_bswap32(jal), 0, 0x0800E003, 0};
    c.context.functions_by_vram[f.vram].push_back(0);
    c.context.functions.push_back(f);
    return c;
}

TEST(Translation, ResolveJalOutcomes) {
    { // Inside the caller's section where no function starts: a static function.
        CallContext c = call_context(0x80000040);
        // One list for each of the three sections; the new address is entered in the list of the
        // caller's section.
        std::vector<std::vector<uint32_t>> statics(3);
        const Result r = recompile(c.context, "f", false, statics);
        ASSERT_TRUE(r.ok) << r.err;
        // The nop in the slot records nothing, so the call directly follows the start record in
        // all of these cases. The name is made of the section index and the address.
        EXPECT_EQ(r.ops[1], "call_named static_0_80000040");
        EXPECT_EQ(statics[0], (std::vector<uint32_t>{0x80000040}));
        // An empty span of lists is never indexed.
        EXPECT_TRUE(recompile(c.context, "f").ok);
    }
    { // One non-relocatable candidate outside: a direct call; two: lookup.
        CallContext c = call_context(0x80100000);
        c.add_function(0x80100000, 1);
        EXPECT_EQ(recompile(c.context, "f").ops[1], "call 1");
        c.add_function(0x80100000, 2);
        const Result r = recompile(c.context, "f");
        EXPECT_EQ(r.ops[1], "call_lookup 80100000");
        EXPECT_EQ(r.err, "[Info] Ambiguous jal target 0x80100000 in function f, falling back to function lookup\n");
        // With lookup chosen for all calls the same operation results, but it is no longer a
        // fallback, so no message is logged.
        c.context.use_lookup_for_all_calls = true;
        const Result quiet = recompile(c.context, "f");
        EXPECT_EQ(quiet.ops[1], "call_lookup 80100000");
        EXPECT_EQ(quiet.err, "");
    }
    { // A function of a relocatable section is no candidate from another section.
        CallContext c = call_context(0x80100000);
        c.add_function(0x80100000, 1);
        // The same target resolved to a direct call above; making its section relocatable is the
        // one change, and now the function fails.
        c.context.sections[1].relocatable = true;
        EXPECT_FALSE(recompile(c.context, "f").ok);
    }
    { // Zero-length functions count only at 0x8F000000-0x8FFFFFFF.
        CallContext c = call_context(0x8F000100);
        c.add_function(0x8F000100, 1, false);
        EXPECT_EQ(recompile(c.context, "f").ops[1], "call 1");
        // The same zero-length function outside that range is passed over, which leaves the call
        // without a target.
        CallContext d = call_context(0x80100100);
        d.add_function(0x80100100, 1, false);
        const Result r = recompile(d.context, "f");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err,
                  "No function found for jal target: 0x80100100\nError in recompiling f, clearing output file\n");
    }
    { // A call to the own start is an exact match.
        CallContext c = call_context(0x80000000);
        // Starts at a value that is no valid index, so the 0 checked below must have been written
        // by the call.
        size_t index = 99;
        EXPECT_EQ(resolve_jal(c.context, 0, 0x80000000, index), JalResolution::Match);
        EXPECT_EQ(index, 0u);
    }
}

TEST(Translation, RelocatedCalls) {
    // The jal's own target field is 0 here; what is called is decided by the relocation on it.
    CallContext c = call_context(0);
    c.context.import_symbols.push_back({{"imported", import_section_index, 0, true}, 0});
    c.context.event_symbols.push_back({{"ev0", event_section_index, 0, true}});
    c.context.event_symbols.push_back({{"ev1", event_section_index, 0, true}});
    // Puts one relocation on f's jal and recompiles a copy of the context. The address given by
    // the caller is overwritten. The context is captured by reference and copied at each call, so
    // flags set on it between calls take effect.
    auto with_reloc = [&](Reloc reloc) {
        Context context = c.context;
        reloc.address = 0x80000000;
        context.sections[0].relocs = {reloc};
        return recompile(context, "f", true);
    };
    // The record shows the target section in hex, the symbol index and the offset. Type 4 is
    // R_MIPS_26, the type that belongs on a jal.
    EXPECT_EQ(with_reloc({0, 0, 0, import_section_index, 4, true}).ops[1], "call_ref FFFD 0 0");
    EXPECT_EQ(with_reloc({0, 0x20, 0, 1, 4, true}).ops[1], "call_ref 0001 0 20");
    // A call to an event symbol becomes a trigger with the symbol's index, here 1 for ev1. It
    // returns like a call, hence the goto and label around the slot.
    const Result event = with_reloc({0, 0, 1, event_section_index, 4, true});
    EXPECT_EQ(event.ops, (Ops{"start f 0", "trigger_event 1", "goto after_0", "label after_0", "return", "end"}));
    const Result bad = with_reloc({0, 0, 0, import_section_index, 5, true});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err,
              "Unsupported reloc type 5 on jal instruction in f\nError in recompiling f, clearing output file\n");
    // With the reference symbol checks on, a jal with offset 8 is refused, while the same
    // relocation with offset 0 still passes.
    c.context.skip_reference_symbol_checks = false;
    const Result addend = with_reloc({0, 8, 0, import_section_index, 4, true});
    EXPECT_FALSE(addend.ok);
    EXPECT_EQ(addend.err, "Function f uses a MIPS_R_26 addend, which is not supported yet\n"
                          "Error in recompiling f, clearing output file\n");
    EXPECT_TRUE(with_reloc({0, 0, 0, import_section_index, 4, true}).ok);
}

TEST(Translation, RelocationCursorAndHiLoRelocations) {
    // lui at 1 and addiu at 5 are relocated; every other instruction is a
    // plain addiu of its index.
    Context context = assemble(fn("f", "addiu $t0, $zero, 0\nlui $t1, 0\naddiu $t0, $zero, 2\naddiu $t0, $zero, 3\n"
                                       "addiu $t0, $zero, 4\naddiu $t1, $t1, 0\naddiu $t0, $zero, 6\njr $ra\nnop"));
    // The addresses are the second and sixth words, 0x80000000 plus 4 and plus 20. Types 5 and 6
    // are the high and low halves, R_MIPS_HI16 and R_MIPS_LO16. The entries are in address order,
    // and the unrelocated instructions between them must not pick up either one.
    context.sections[0].relocs = {{0x80000004, 0x1234, 0, 1, 5, false}, {0x80000014, 0x1234, 0, 1, 6, false}};
    std::vector<std::string> relocs;
    // Collects the tail from "reloc=" of each table-driven operation. The first seven instructions
    // give one such operation each and the return gives none, so position in the result equals
    // instruction index. It needs results recorded with full set.
    auto reloc_fields = [](const Result& r) {
        std::vector<std::string> out;
        for (const std::string& op : r.ops) {
            if (op.rfind("binary", 0) == 0 || op.rfind("unary", 0) == 0) {
                out.push_back(op.substr(op.find("reloc=")));
            }
        }
        return out;
    };
    const Result r = recompile(context, "f", true);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(reloc_fields(r), (std::vector<std::string>{"reloc=0/0/0", "reloc=5/1/1234", "reloc=0/0/0", "reloc=0/0/0",
                                                         "reloc=0/0/0", "reloc=6/1/1234", "reloc=0/0/0"}));

    // Into a reference section: dropped when it is not relocatable (the
    // immediate holds the address), kept and tagged otherwise.
    context.sections[0].relocs = {{0x80000004, 0x10, 0, 0, 5, true}, {0x80000014, 0x10, 0, 0, 6, true}};
    context.reference_sections = {ReferenceSection{0x1000, false}};
    EXPECT_EQ(reloc_fields(recompile(context, "f", true))[1], "reloc=0/0/0");
    // This flag overrides the section's own setting, which is still false; further down the
    // section's setting alone has the same effect.
    context.all_reference_sections_relocatable = true;
    EXPECT_EQ(reloc_fields(recompile(context, "f", true))[1], "reloc=5/0/10 ref");
    context.all_reference_sections_relocatable = false;
    context.reference_sections[0].relocatable = true;
    EXPECT_EQ(reloc_fields(recompile(context, "f", true))[5], "reloc=6/0/10 ref");

    // Into a section of the mod that is not relocatable: not applied.
    context.sections[0].relocs = {{0x80000004, 0x10, 0, 0, 5, false}};
    // The section must be marked after assembling, since the relocation is dropped because of this
    // flag and not because of its own fields.
    context.sections[0].relocatable = false;
    EXPECT_EQ(reloc_fields(recompile(context, "f", true))[1], "reloc=0/0/0");
}

} // namespace
