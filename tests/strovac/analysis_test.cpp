// Jump-table discovery over switches compiled by mips-linux-gnu-gcc and
// hand-written snippets assembled by mips-linux-gnu-as.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "captured_log.hpp"
#include "mips_toolchain.hpp"
#include "strovac/analysis.hpp"
#include "testkit/bytes.hpp"

namespace {

using namespace Strovac;
using namespace strovac_test;

// Holds the outcome of one analysis run so that a test can check it as a whole. analyze() finds a
// function by name in a Context, runs analyze_function on its decoded instructions under a log
// capture, and fills ok, stats and the two message strings. The tests then compare the jump tables
// with addresses worked out from the snippet, where code starts at 0x80000000 and read-only data
// at 0x80001000. ok starts as false, so a function that is not found reads as a failed analysis
// with no tables and no messages.
struct Analysis {
    bool ok = false;
    FunctionStats stats;
    std::string out, err;
};

Analysis analyze(const Context& context, const std::string& name) {
    const size_t index = function_index(context, name);
    // A fatal assertion cannot be used in a function that returns a value, so a missing name is
    // recorded here and the early return below keeps the index from being used out of range.
    EXPECT_LT(index, context.functions.size()) << name;
    Analysis a;
    if (index >= context.functions.size()) {
        return a;
    }
    const Function& f = context.functions[index];
    // The capture has to exist before analyze_function runs, since the messages read back through
    // it afterwards are what the tests compare word for word.
    drimzel::log::Capture capture;
    a.ok = analyze_function(context, f, decode(f), a.stats);
    a.out = strovac_test::info_lines(capture);
    a.err = strovac_test::error_lines(capture);
    return a;
}

uint32_t rodata_word(const MipsImage& image, uint32_t vram) {
    // Turns the address into an offset from the start of .rodata and reads four bytes as a
    // big-endian word. There is no range check: vram must lie at least four bytes before the end
    // of the section.
    return testkit::be32(image.rodata.data() + (vram - rodata_vram));
}

// An assembled function `f` (noreorder, noat) with optional read-only data.
Context assembled(const std::string& body, const std::string& rodata = "") {
    // With noreorder the assembler leaves delay slots to the snippet, and with noat it may not use
    // $at for itself, so each line stays where it was written and the tests can count addresses in
    // steps of 4. The .size directive gives f its extent, which decides whether a table word
    // counts as a target inside the function.
    const std::string source = ".set noreorder\n.set noat\n.text\n.globl f\n.type f,@function\n.ent f\nf:\n" + body +
                               "\n.end f\n.size f, .-f\n" +
                               (rodata.empty() ? "" : ".section .rodata\n" + rodata + "\n");
    MipsImage image = build_mips(source, "assembler", "");
    EXPECT_TRUE(image.ok);
    return to_context(image);
}

TEST(JumpTables, CompiledSwitchIsFoundAndSizedThroughItsDataSection) {
    // The table lies in .rodata, a section of its own whose image offset is
    // not the code section's: it must be read through its own section.
    const MipsImage image = build_mips(R"(
        int pick(int x, int y) {
            switch (x) {
            case 0: return y + 1; case 1: return y * 3; case 2: return y - 7;
            case 3: return y ^ 5; case 4: return y << 2; case 5: return 9;
            default: return -1;
            }
        })",
                                       "c");
    ASSERT_TRUE(image.ok);
    const Context context = to_context(image);
    const Analysis a = analyze(context, "pick");
    ASSERT_TRUE(a.ok) << a.out << a.err;
    ASSERT_EQ(a.stats.jump_tables.size(), 1u);
    const JumpTable& t = a.stats.jump_tables[0];
    // The switch is the only user of .rodata here, so its table sits at the very start. Its image
    // offset comes from section 1, while section_index is expected to be 0, the section that holds
    // the code.
    EXPECT_EQ(t.vram, rodata_vram);
    EXPECT_EQ(t.rom, context.sections[1].rom_addr);
    EXPECT_EQ(t.section_index, 0);
    EXPECT_FALSE(t.got_offset);
    // Cases 0 to 5 give six words. The default case has no word of its own, because the compiled
    // code checks the range before it loads from the table.
    ASSERT_EQ(t.entries.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(t.entries[i], rodata_word(image, rodata_vram + 4 * i));
    }
    // The instructions that build the jump, as the compiler laid them out.
    const Function& f = context.functions[function_index(context, "pick")];
    const auto instrs = decode(f);
    // Maps an address to its instruction by dividing the distance from the function's start by 4,
    // so an address 0x0C past the start is instruction 3. The address must belong to f.
    auto at = [&](uint32_t vram) { return instrs[(vram - f.vram) / 4].unique_id(); };
    EXPECT_EQ(at(t.lw_vram), InstrId::cpu_lw);
    EXPECT_EQ(at(t.addu_vram), InstrId::cpu_addu);
    EXPECT_EQ(at(t.jr_vram), InstrId::cpu_jr);
    // The index is the addu's rt operand in this compiled code, so addend_reg must name that
    // register and not the one holding the table base.
    EXPECT_EQ(t.addend_reg, static_cast<uint32_t>(instrs[(t.addu_vram - f.vram) / 4].rt()));
}

TEST(JumpTables, TwoAdjacentTablesEndWhereTheNextBegins) {
    const MipsImage image = build_mips(R"(
        int two(int x, int y, int z) {
            int r;
            switch (x) {
            case 0: r = y + 1; break; case 1: r = y * 3; break; case 2: r = y - 7; break;
            case 3: r = y ^ 5; break; case 4: r = y << 2; break; default: r = 0; break;
            }
            switch (z) {
            case 0: r += 11; break; case 1: r *= 5; break; case 2: r -= 3; break;
            case 3: r ^= 0x55; break; case 4: r >>= 1; break; case 5: r = -r; break; default: break;
            }
            return r;
        })",
                                       "c");
    ASSERT_TRUE(image.ok);
    const Context context = to_context(image);
    const Analysis a = analyze(context, "two");
    ASSERT_TRUE(a.ok) << a.out << a.err;
    // The words of the second table also point into the function, so checking targets alone would
    // let the first table run on to 11 entries. Only the start of the second table can end the
    // first one.
    ASSERT_EQ(a.stats.jump_tables.size(), 2u);
    const JumpTable& first = a.stats.jump_tables[0];
    const JumpTable& second = a.stats.jump_tables[1];
    EXPECT_LT(first.vram, second.vram);
    // The gap in bytes divided by 4 must be the first table's length: five cases take 20 bytes.
    // With the six cases of the second switch this makes the 11 entries checked next.
    EXPECT_EQ(first.entries.size(), (second.vram - first.vram) / 4);
    EXPECT_EQ(first.entries.size() + second.entries.size(), 11u);
    EXPECT_NE(first.jr_vram, second.jr_vram);
}

// The closing zero word lies outside the function and so ends the table after five entries.
const char* five_targets = "t0: .word L0, L1, L2, L3, L4, 0\n";
// Five targets one instruction apart, with the first four falling through to L4, which returns.
// Their addresses depend on how many instructions a test puts before them.
const char* five_labels = "L0: nop\nL1: nop\nL2: nop\nL3: nop\nL4: jr $ra\nnop\n";

TEST(JumpTables, HiLoFormWithOffsetTakesWordsUntilOneLeavesTheFunction) {
    // lui/addu/lw with the low half of the table address in the lw's offset.
    const Context context = assembled(std::string("lui $t0, %hi(t0)\naddu $t0, $t0, $a0\nlw $t1, %lo(t0)($t0)\n"
                                                  "jr $t1\nnop\n") +
                                          five_labels,
                                      std::string(".space 0x10\n") + five_targets);
    const Analysis a = analyze(context, "f");
    ASSERT_TRUE(a.ok) << a.out << a.err;
    ASSERT_EQ(a.stats.jump_tables.size(), 1u);
    const JumpTable& t = a.stats.jump_tables[0];
    // The .space moves the table 0x10 bytes into .rodata, so a base taken without the full low
    // half from the lw would give a different address.
    EXPECT_EQ(t.vram, rodata_vram + 0x10);
    // Five instructions come before L0, which puts it at 0x80000000 + 5 * 4 = 0x80000014. The
    // other labels follow 4 bytes apart, up to L4 at 0x80000024.
    EXPECT_EQ(t.entries, (std::vector<uint32_t>{0x80000014, 0x80000018, 0x8000001C, 0x80000020, 0x80000024}));
    // Register 4 is $a0, the index added to the table base.
    EXPECT_EQ(t.addend_reg, 4u);
    EXPECT_EQ(t.addu_vram, 0x80000004u);
    EXPECT_EQ(t.lw_vram, 0x80000008u);
    EXPECT_EQ(t.jr_vram, 0x8000000Cu);
}

TEST(JumpTables, AddiuFormUsesOffsetZeroOnly) {
    // Here the lui and addiu pair already forms the whole table address, so the load needs no low
    // half of its own. The two blocks below differ in nothing but the offset of that load.
    const std::string head = "lui $t0, %hi(t0)\naddiu $t0, $t0, %lo(t0)\naddu $t0, $t0, $a0\n";
    {
        const Context context = assembled(head + "lw $t1, 0($t0)\njr $t1\nnop\n" + five_labels, five_targets);
        const Analysis a = analyze(context, "f");
        ASSERT_TRUE(a.ok) << a.out << a.err;
        ASSERT_EQ(a.stats.jump_tables.size(), 1u);
        EXPECT_EQ(a.stats.jump_tables[0].vram, rodata_vram);
        EXPECT_EQ(a.stats.jump_tables[0].entries.size(), 5u);
    }
    {
        const Context context = assembled(head + "lw $t1, 4($t0)\njr $t1\nnop\n" + five_labels, five_targets);
        const Analysis a = analyze(context, "f");
        // An offset of 4 on top of a complete address does not match the form, so the jump is
        // passed over as one without a table and does not make the analysis fail.
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.stats.jump_tables.empty());
    }
}

TEST(JumpTables, TableAddressSurvivesAStackSpill) {
    const Context context =
        assembled("addiu $sp, $sp, -24\nlui $t0, %hi(t0)\naddu $t0, $t0, $a0\nlw $t1, %lo(t0)($t0)\nsw $t1, 16($sp)\n"
                  "li $t1, 7\nlw $t2, 16($sp)\njr $t2\naddiu $sp, $sp, 24\n" +
                      std::string(five_labels),
                  five_targets);
    const Analysis a = analyze(context, "f");
    // The loaded entry goes to 16($sp), its register is overwritten with 7, and the value comes
    // back in $t2. The table is found only if the stack slot keeps what was known about $t1 when
    // it was stored.
    ASSERT_TRUE(a.ok) << a.out << a.err;
    ASSERT_EQ(a.stats.jump_tables.size(), 1u);
    // The jr is the eighth instruction: 0x80000000 + 7 * 4 = 0x8000001C.
    EXPECT_EQ(a.stats.jump_tables[0].jr_vram, 0x8000001Cu);
    EXPECT_EQ(a.stats.jump_tables[0].entries.size(), 5u);
}

TEST(JumpTables, IndirectJumpsWithoutATable) {
    // jr ra, a jr through a computed register, and a table base overwritten
    // before the load: no table, and the analysis succeeds.
    const Context context =
        assembled("lui $t0, %hi(t0)\naddu $t0, $t0, $a0\nsll $t0, $t0, 1\nlw $t1, %lo(t0)($t0)\njr $t1\nnop\n"
                  "jr $a1\nnop\njr $ra\nnop\n" +
                      std::string(five_labels),
                  five_targets);
    // The sll writes $t0 between the addu and the load, so the register no longer holds table base
    // plus index, although the lw still has the matching %lo offset.
    const Analysis a = analyze(context, "f");
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.stats.jump_tables.empty());
    EXPECT_EQ(a.out, "");
}

TEST(JumpTables, TwoJumpsThroughOneTableCannotBeSized) {
    const Context context = assembled("lui $t0, %hi(t0)\naddu $t0, $t0, $a0\nlw $t1, %lo(t0)($t0)\njr $t1\nnop\n"
                                      "lui $t0, %hi(t0)\naddu $t0, $t0, $a1\nlw $t1, %lo(t0)($t0)\njr $t1\nnop\n" +
                                          std::string(five_labels),
                                      five_targets);
    // Both jumps lead to the same table address, so the distance from one table start to the next
    // is 0 and no entries remain, even though the data holds five good targets. The message names
    // the first of the two jumps, at 0x8000000C.
    const Analysis a = analyze(context, "f");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.out, "Failed to determine size of jump table at 0x80001000 for instruction at 0x8000000C\n");
}

TEST(JumpTables, TableOfNoFunctionAddressFails) {
    const Context context = assembled("lui $t0, %hi(t0)\naddu $t0, $t0, $a0\nlw $t1, %lo(t0)($t0)\njr $t1\nnop\n",
                                      "t0: .word 0x80004000, 0x80000000\n");
    // f has five instructions and ends at 0x80000014, so the first word, 0x80004000, is outside it
    // and the count stops at 0. The second word is a valid target but is not reached. A table
    // without entries is a failure, not an empty result.
    const Analysis a = analyze(context, "f");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.out, "Failed to determine size of jump table at 0x80001000 for instruction at 0x8000000C\n");
}

TEST(JumpTables, TableAtTheEndOfTheImageStopsThere) {
    // Every word up to the image's end is a target; reading stops at the end.
    const Context context = assembled("lui $t0, %hi(t0)\naddu $t0, $t0, $a0\nlw $t1, %lo(t0)($t0)\njr $t1\nnop\n" +
                                          std::string(five_labels),
                                      "t0: .word L0, L1\n");
    const Analysis a = analyze(context, "f");
    ASSERT_TRUE(a.ok) << a.out;
    ASSERT_EQ(a.stats.jump_tables.size(), 1u);
    EXPECT_EQ(a.stats.jump_tables[0].entries.size(), 2u);
}

TEST(JumpTables, MalformedStackOffsetsFail) {
    // The value -2 is both negative and unaligned and is expected to give the alignment message,
    // which fixes the order of the two checks: alignment first, then sign. -4 and -8 are aligned
    // and so reach the sign check.
    const struct {
        const char* instruction;
        const char* message;
    } cases[] = {
        {"sw $t0, 2($sp)", "Invalid alignment on offset for sw to stack: 2\n"},
        {"sw $t0, -4($sp)", "Negative offset for sw to stack: -4\n"},
        {"lw $t0, 6($sp)", "Invalid alignment on offset for lw from stack: 6\n"},
        {"lw $t0, -8($sp)", "Negative offset for lw from stack: -8\n"},
        {"lw $t0, -2($sp)", "Invalid alignment on offset for lw from stack: -2\n"},
    };
    std::string source = ".set noreorder\n.text\n";
    // Each case gets a function of its own, f0 to f4, so that one failing analysis does not hide
    // the next.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "f" + std::to_string(i);
        source += ".globl " + name + "\n.ent " + name + "\n" + name + ":\nnop\n" + cases[i].instruction +
                  "\njr $ra\nnop\n.end " + name + "\n.size " + name + ", .-" + name + "\n";
    }
    const MipsImage image = build_mips(source, "assembler", "");
    ASSERT_TRUE(image.ok);
    const Context context = to_context(image);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Analysis a = analyze(context, "f" + std::to_string(i));
        EXPECT_FALSE(a.ok) << cases[i].instruction;
        // The comparison is exact, so a second message about the same instruction would fail the
        // test too.
        EXPECT_EQ(a.err, cases[i].message) << cases[i].instruction;
    }
    // The largest offset is a valid slot; stores through other bases are ignored.
    const Context valid = assembled("sw $t0, 32764($sp)\nlw $t0, 32764($sp)\nsw $t0, 2($a0)\njr $ra\nnop\n");
    EXPECT_TRUE(analyze(valid, "f").ok);
}

TEST(JumpTables, GotRelativeTable) {
    // lw from the GOT, index added, entry loaded and rebased on gp. The GOT
    // word holds the table's offset from the section start; entries are
    // offsets from the GOT.
    Context context = assembled(
        "lw $t0, 0x10($gp)\naddu $t0, $t0, $a0\nlw $t1, 0($t0)\naddu $t1, $t1, $gp\njr $t1\nnop\n"
        "L0: nop\nL1: nop\nL2: jr $ra\nnop\n"
        ".space 0x10\ngot: .space 0x10\n.word table - f\ntable: .word L0 - got, L1 - got, L2 - got, 0x10000\n");
    // The snippet's GOT is plain data inside .text, so its address is set by hand. Ten
    // instructions take 0x28 bytes and the first .space another 0x10, which puts the label got at
    // 0x80000038.
    context.sections[0].got_ram_addr = 0x80000038;
    const Analysis a = analyze(context, "f");
    ASSERT_TRUE(a.ok) << a.out << a.err;
    ASSERT_EQ(a.stats.jump_tables.size(), 1u);
    const JumpTable& t = a.stats.jump_tables[0];
    EXPECT_EQ(t.got_offset, 0x10u);
    // The GOT word at got + 0x10 = 0x80000048 holds table - f = 0x4C, and adding the section start
    // gives 0x8000004C.
    EXPECT_EQ(t.vram, 0x8000004Cu);
    // Each entry is rebased on the GOT: L0 - got is 0x18 - 0x38 = -0x20, and 0x80000038 - 0x20 =
    // 0x80000018. The last word, 0x10000, becomes 0x80010038, which is outside the function and
    // ends the table.
    EXPECT_EQ(t.entries, (std::vector<uint32_t>{0x80000018, 0x8000001C, 0x80000020}));
}

} // namespace
