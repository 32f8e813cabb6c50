// The live generator: a table of instruction rows run through both back ends
// on the same machine state (registers, floating-point registers, memory
// must agree), 32-bit rows also under qemu-mips and 64-bit rows under
// qemu-mipsn32; then control flow, calls, rewritten call sites, hooks,
// runtime calls, the shim and the constructs the live code refuses.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "live_fixture.hpp"
#include "strovac/operations.hpp"

namespace {

using namespace Strovac;
using namespace strovac_test;

// The address has bit 31 set, so a register must hold it sign-extended. run_row passes it through
// sx before it goes into $20.
constexpr uint32_t buf_vram = 0x80100000; // the data buffer every row addresses through $20
// A row may touch offsets 0 to 63 only. These words are the ones set before a run and compared
// after it, so a store past them would go unnoticed in the live run, and in the qemu program it
// would land in the register dump that follows the buffer.
constexpr int buf_words = 16;

// None leaves a row to the comparison of the two back ends and to explicit expectations. O32
// checks the low 32 bits against qemu plus the sign extension, and N32 checks whole 64-bit
// registers.
enum class Oracle { None, O32, N32 };

// A row that has an oracle must keep its results out of $20, $26 and $29, which the qemu program
// reserves and the comparison skips. It also can't depend on fprs, since the qemu program loads
// general registers and memory but no floating-point registers.
struct Row {
    const char* name;
    // The text must end in a newline, because the closing jr is appended straight after it.
    const char* body; // assembled with .set noreorder; $20 holds the buffer's address
    // Pairs of register number and 64-bit value. For an O32 row the value must be a sign-extended
    // word, because the qemu program loads just its low half.
    std::vector<std::pair<int, uint64_t>> regs;
    // Words not given here are zero in both the live run and the qemu program.
    std::vector<uint32_t> memory; // the buffer's first words
    Oracle oracle;
    // Raw register images and not numbers, so a row can also plant junk in an upper half or a NaN
    // pattern such as 0x7FC00000.
    std::vector<std::pair<int, uint64_t>> fprs = {};
};

// Gives the 64-bit form in which a 32-bit result sits in a register: 0x80000000 becomes
// 0xFFFFFFFF80000000, while 0x7FFFFFFF stays as it is.
uint64_t sx(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
// The pattern goes into the low half and the upper half is zero: 1.5f gives 0x3FC00000. Copying
// the bytes keeps the exact bits, which a numeric cast would not.
uint64_t f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}
// A double fills the whole register image, so no half is left over as in f32.
uint64_t f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}

// Where the runtime departs from the processor (Sra32 of a value that is not
// sign-extended, division by zero, rounding helpers, NaN compares, a base
// whose upper half is not the sign extension) the rows have no qemu oracle:
// both back ends follow the same rule, and the row's expectations pin it.
const std::vector<Row> rows = {
    {"add32",
     "addu $2,$8,$9\n subu $3,$10,$9\n addiu $4,$8,1\n addiu $5,$10,-1\n negu $6,$10\n addu $7,$11,$11\n"
     " subu $12,$0,$11\n addiu $0,$8,1\n",
     {{8, 0x7FFFFFFF}, {9, 1}, {10, sx(0x80000000)}, {11, ~0ull}},
     {},
     Oracle::O32},
    {"logic",
     "and $2,$8,$9\n or $3,$8,$9\n xor $4,$10,$9\n nor $5,$8,$0\n andi $6,$10,0x8000\n ori $7,$8,0xFFFF\n"
     " xori $11,$10,0x1234\n lui $12,0x8000\n lui $13,0x7FFF\n lui $0,5\n",
     {{8, sx(0x80000000)}, {9, 0x7FFFFFFF}, {10, ~0ull}},
     {},
     Oracle::O32},
    {"shifts",
     "sll $2,$8,1\n srl $3,$8,31\n sra $4,$8,4\n sllv $5,$10,$9\n srlv $6,$8,$9\n srav $7,$8,$9\n"
     " sll $12,$10,0\n sra $13,$11,31\n srl $14,$11,0\n sllv $15,$11,$0\n",
     {{8, sx(0x80000001)}, {9, 33}, {10, 0x7FFFFFFF}, {11, ~0ull}},
     {},
     Oracle::O32},
    {"compares",
     "slt $2,$8,$11\n sltu $3,$8,$11\n slt $4,$9,$10\n sltu $5,$10,$9\n slti $6,$8,0\n sltiu $7,$11,-1\n"
     " sltiu $12,$8,-1\n slti $13,$10,-32768\n sltu $14,$11,$11\n slt $15,$10,$9\n",
     {{8, ~0ull}, {9, sx(0x80000000)}, {10, 0x7FFFFFFF}, {11, 0}},
     {},
     Oracle::O32},
    {"loads",
     "lw $2,0($20)\n lh $3,6($20)\n lhu $4,6($20)\n lh $5,4($20)\n lb $6,0($20)\n lbu $7,0($20)\n"
     " lb $8,2($20)\n lbu $9,3($20)\n lw $10,12($20)\n lh $11,8($20)\n lbu $12,1($20)\n lhu $13,14($20)\n",
     {},
     {0x80FF7F01, 0x12348000, 0x7FFFFFFF, 0x80000000},
     Oracle::O32},
    {"unaligned_loads",
     "lwl $2,1($20)\n lwr $2,4($20)\n lwl $3,2($20)\n lwr $3,5($20)\n lwl $4,3($20)\n lwr $4,6($20)\n"
     " lwl $5,4($20)\n lwr $5,7($20)\n lwl $6,9($20)\n lwr $7,10($20)\n lwr $8,8($20)\n lwl $9,11($20)\n",
     {{2, sx(0x5A5A5A5A)},
      {3, sx(0x5A5A5A5A)},
      {6, sx(0x5A5A5A5A)},
      {7, sx(0x5A5A5A5A)},
      {8, sx(0x5A5A5A5A)},
      {9, sx(0x5A5A5A5A)}},
     {0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF},
     Oracle::O32},
    {"stores",
     "sw $8,0($20)\n sh $9,6($20)\n sh $8,4($20)\n sb $9,9($20)\n sb $8,11($20)\n swl $9,13($20)\n"
     " swr $9,16($20)\n swl $8,22($20)\n swr $8,25($20)\n swr $9,28($20)\n swl $9,35($20)\n swl $8,36($20)\n"
     " swr $8,43($20)\n sb $0,44($20)\n",
     {{8, sx(0xCCDDEEFF)}, {9, 0x11223344}},
     {0xA0A1A2A3, 0xA4A5A6A7, 0xA8A9AAAB, 0xACADAEAF, 0xB0B1B2B3, 0xB4B5B6B7, 0xB8B9BABB, 0xBCBDBEBF, 0xC0C1C2C3,
      0xC4C5C6C7, 0xC8C9CACB, 0xCCCDCECF},
     Oracle::O32},
    {"multiply32",
     "mult $9,$8\n mflo $2\n mfhi $3\n multu $9,$8\n mflo $4\n mfhi $5\n mult $10,$9\n mflo $6\n mfhi $7\n"
     " multu $10,$10\n mflo $11\n mfhi $12\n mult $0,$8\n mflo $13\n mfhi $14\n",
     {{8, 5}, {9, ~0ull}, {10, sx(0x80000000)}},
     {},
     Oracle::O32},
    {"divide32",
     "div $0,$8,$9\n mflo $2\n mfhi $3\n div $0,$10,$11\n mflo $4\n mfhi $5\n divu $0,$12,$13\n mflo $6\n"
     " mfhi $7\n divu $0,$8,$9\n mflo $14\n mfhi $15\n div $0,$9,$8\n mflo $16\n mfhi $17\n",
     {{8, sx(0xFFFFFFF9)}, {9, 2}, {10, sx(0x80000000)}, {11, ~0ull}, {12, ~0ull}, {13, 3}},
     {},
     Oracle::O32},
    {"divide_by_zero",
     "div $0,$8,$9\n mflo $2\n mfhi $3\n div $0,$10,$9\n mflo $4\n mfhi $5\n divu $0,$10,$9\n mflo $6\n"
     " mfhi $7\n ddiv $0,$10,$9\n mflo $11\n mfhi $12\n ddivu $0,$8,$9\n mflo $13\n mfhi $14\n",
     {{8, 7}, {9, 0}, {10, sx(0xFFFFFFF9)}},
     {},
     Oracle::None},
    {"ddiv_minimum", "ddiv $0,$8,$9\n mflo $2\n mfhi $3\n", {{8, 0x8000000000000000ull}, {9, ~0ull}}, {}, Oracle::None},
    {"multiply64",
     "dmult $8,$9\n mflo $2\n mfhi $3\n dmultu $8,$10\n mflo $4\n mfhi $5\n ddiv $0,$8,$9\n mflo $6\n mfhi $7\n"
     " ddivu $0,$10,$8\n mflo $11\n mfhi $12\n",
     {{8, 0x123456789ABCDEF0ull}, {9, static_cast<uint64_t>(-3)}, {10, ~0ull}},
     {},
     Oracle::N32},
    {"arith64",
     "daddu $2,$8,$9\n dsubu $3,$0,$8\n daddiu $4,$10,-1\n dsll $5,$10,4\n dsrl $6,$10,1\n dsra $7,$8,63\n"
     " dsll32 $12,$10,1\n dsrl32 $13,$10,0\n dsra32 $14,$8,1\n dsllv $15,$10,$11\n dsrlv $16,$10,$11\n"
     " dsrav $17,$8,$11\n and $18,$10,$8\n or $19,$10,$9\n sltu $21,$10,$8\n slt $22,$8,$10\n",
     {{8, 0x7FFFFFFFFFFFFFFFull}, {9, 1}, {10, 0x0000000180000000ull}, {11, 99}},
     {},
     Oracle::N32},
    {"sra_not_sign_extended",
     "sra $2,$8,4\n srl $3,$8,4\n sll $4,$8,0\n addu $5,$8,$0\n srav $6,$8,$9\n",
     {{8, 0x0000000180000000ull}, {9, 36}},
     {},
     Oracle::None},
    {"doublewords",
     "ld $2,0($20)\n sd $8,8($20)\n ld $3,8($20)\n ldl $4,1($20)\n ldr $4,8($20)\n sdl $8,17($20)\n"
     " sdr $8,24($20)\n ldl $5,3($20)\n ldr $5,10($20)\n lwu $6,4($20)\n sdl $9,32($20)\n sdr $9,47($20)\n"
     " ldr $7,40($20)\n",
     {{8, 0x8899AABBCCDDEEFFull}, {9, 0x0102030405060708ull}, {7, 0x5A5A5A5A5A5A5A5Aull}},
     {0x01234567, 0x89ABCDEF, 0, 0, 0x10203040, 0x50607080, 0x90A0B0C0, 0xD0E0F000},
     Oracle::N32},
    {"base_upper_half",
     "lw $2,0($8)\n sw $2,8($8)\n lh $3,2($8)\n sb $2,13($8)\n",
     {{8, 0x1234567880100000ull}},
     {0xCAFEBABE},
     Oracle::None},
    {"hi_lo_moves",
     "mthi $8\n mtlo $9\n mfhi $2\n mflo $3\n mthi $0\n mfhi $4\n mflo $0\n",
     {{8, 0x1234}, {9, ~0ull}},
     {},
     Oracle::O32},
    {"float_arith",
     "add.s $f0,$f2,$f4\n sub.s $f10,$f2,$f4\n mul.s $f12,$f2,$f4\n div.s $f14,$f2,$f4\n add.d $f16,$f6,$f8\n"
     " mul.d $f18,$f6,$f8\n div.d $f20,$f6,$f8\n sub.d $f22,$f6,$f8\n neg.s $f24,$f4\n abs.s $f26,$f4\n"
     " sqrt.s $f28,$f2\n sqrt.d $f30,$f6\n neg.d $f1,$f8\n abs.d $f3,$f8\n",
     {},
     {},
     Oracle::None,
     {{2, f32(1.5f) | 0xDEAD000000000000ull}, {4, f32(-2.25f)}, {6, f64(3.0)}, {8, f64(-0.1)}}},
    {"conversions",
     "round.w.s $f0,$f2\n mfc1 $2,$f0\n round.w.s $f0,$f4\n mfc1 $3,$f0\n cvt.w.s $f0,$f2\n mfc1 $4,$f0\n"
     " ceil.w.s $f0,$f6\n mfc1 $5,$f0\n floor.w.s $f0,$f8\n mfc1 $6,$f0\n trunc.w.s $f0,$f10\n mfc1 $7,$f0\n"
     " trunc.w.s $f0,$f12\n mfc1 $9,$f0\n round.w.d $f0,$f14\n mfc1 $11,$f0\n trunc.w.d $f0,$f16\n mfc1 $12,$f0\n"
     " cvt.d.s $f18,$f2\n cvt.s.d $f20,$f14\n cvt.l.s $f22,$f4\n cvt.l.d $f24,$f14\n cvt.w.d $f26,$f16\n"
     " floor.w.d $f28,$f14\n ceil.w.d $f30,$f14\n",
     {},
     {},
     Oracle::None,
     {{2, f32(2.5f)},
      {4, f32(-2.5f)},
      {6, f32(2.1f)},
      {8, f32(-2.1f)},
      {10, 0x7FC00000},
      {12, f32(3e9f)},
      {14, f64(-2.5)},
      {16, f64(NAN)}}},
    {"rounding_modes",
     "ctc1 $8,$31\n cvt.w.s $f0,$f2\n mfc1 $2,$f0\n cvt.w.s $f0,$f4\n mfc1 $3,$f0\n cfc1 $12,$31\n"
     " ctc1 $9,$31\n cvt.w.s $f0,$f2\n mfc1 $4,$f0\n cvt.w.s $f0,$f4\n mfc1 $5,$f0\n"
     " ctc1 $10,$31\n cvt.w.s $f0,$f2\n mfc1 $6,$f0\n cvt.w.s $f0,$f4\n mfc1 $7,$f0\n add.s $f6,$f8,$f10\n"
     " ctc1 $11,$31\n cfc1 $13,$31\n cfc1 $0,$31\n round.w.s $f0,$f2\n mfc1 $14,$f0\n"
     " ctc1 $0,$31\n cvt.w.s $f0,$f2\n mfc1 $15,$f0\n cvt.w.s $f0,$f4\n mfc1 $16,$f0\n",
     {{8, 1}, {9, 2}, {10, 3}, {11, 0xF03}},
     {},
     Oracle::None,
     {{2, f32(2.5f)}, {4, f32(-1.5f)}, {8, f32(1.0f)}, {10, f32(1e-8f)}}},
    {"odd_registers_fr0",
     "mtc1 $8,$f1\n mtc1 $9,$f2\n mfc1 $2,$f1\n lwc1 $f3,0($20)\n swc1 $f3,8($20)\n mfc1 $3,$f3\n lwc1 $f5,4($20)\n"
     " swc1 $f1,12($20)\n mfc1 $4,$f2\n",
     {{8, 0x11111111}, {9, 0x22222222}},
     {0x3F800000, 0x40000000},
     Oracle::None},
    {"odd_registers_fr1",
     "mtc0 $8,$12\n mtc1 $9,$f1\n mfc1 $2,$f1\n mfc0 $3,$12\n mfc0 $0,$12\n lwc1 $f3,0($20)\n mfc1 $4,$f3\n"
     " swc1 $f1,8($20)\n",
     {{8, 0x04000000}, {9, 0x11111111}},
     {0x3F800000},
     Oracle::None},
    {"float_compares",
     "c.eq.s $f2,$f2\n bc1t 1f\n nop\n ori $2,$2,1\n1: c.eq.s $f2,$f4\n bc1t 2f\n nop\n ori $2,$2,2\n"
     "2: c.lt.s $f2,$f4\n bc1t 3f\n nop\n ori $2,$2,4\n3: c.lt.s $f4,$f2\n bc1t 4f\n nop\n ori $2,$2,8\n"
     "4: c.le.s $f2,$f2\n bc1f 5f\n nop\n ori $2,$2,16\n5: c.eq.s $f6,$f6\n bc1t 6f\n nop\n ori $2,$2,32\n"
     "6: c.lt.s $f6,$f2\n bc1t 7f\n nop\n ori $2,$2,64\n7: c.le.s $f2,$f6\n bc1t 8f\n nop\n ori $2,$2,128\n"
     "8: c.lt.d $f8,$f10\n bc1t 9f\n nop\n ori $2,$2,256\n9: c.eq.d $f8,$f8\n bc1fl 10f\n ori $2,$2,512\n"
     "10: c.le.d $f10,$f10\n bc1tl 11f\n ori $2,$2,1024\n11: nop\n",
     {},
     {},
     Oracle::None,
     {{2, f32(1.0f)}, {4, f32(2.0f)}, {6, 0x7FC00000}, {8, f64(1.0)}, {10, f64(NAN)}}},
    {"int_to_float",
     "mtc1 $8,$f2\n cvt.s.w $f4,$f2\n cvt.d.w $f6,$f2\n dmtc1 $8,$f8\n cvt.d.l $f10,$f8\n cvt.s.l $f12,$f8\n"
     " mtc1 $9,$f14\n cvt.s.w $f16,$f14\n dmfc1 $2,$f10\n mfc1 $3,$f4\n mov.s $f18,$f4\n mov.d $f20,$f6\n"
     " mtc1 $0,$f22\n",
     {{8, sx(0xFFFFFFF9)}, {9, 0x7FFFFFFF}},
     {},
     Oracle::None,
     {{18, 0xFFFFFFFF00000000ull}, {22, ~0ull}}},
};

// What the comparisons can see of a run. hi and lo are not part of it, so a row has to move them
// into general registers with mfhi and mflo for a difference to show.
struct MachineState {
    uint64_t gpr[32];
    // Kept as bit patterns, so that NaNs can be compared for equality and 0.0 differs from -0.0.
    uint64_t fpr[32];
    uint32_t memory[buf_words];
    uint32_t status;
    uint8_t fr;
};

// Runs f on the row's starting state and returns what it left.
MachineState run_row(const Row& row, recomp_func_t f) {
    // The same memory serves both back ends and each row, so nothing here may rely on what an
    // earlier run left in it.
    testkit::Rdram& rdram = shared_rdram();
    FakeRuntime::reset();
    // The whole buffer is rewritten, with zeros past the row's own words. Otherwise the second
    // back end would start from the stores of the first.
    for (int i = 0; i < buf_words; ++i) {
        rdram.w32(buf_vram + 4 * i, i < static_cast<int>(row.memory.size()) ? row.memory[i] : 0);
    }
    recomp_context ctx = fresh_context();
    // Registers are reached by number from r0 on, and from f0 on below. This holds only while
    // recomp_context keeps each set contiguous and in order.
    uint64_t* gprs = &ctx.r0;
    for (const auto& [r, v] : row.regs) gprs[r] = v;
    // Set after the row's own registers, so a row can't move the buffer by listing $20.
    gprs[20] = sx(buf_vram);
    for (const auto& [r, v] : row.fprs) (&ctx.f0)[r].u64 = v;
    f(rdram, &ctx);
    // A row that writes the control register with ctc1 may leave the host in another rounding
    // mode. Resetting it here keeps that mode out of the next row and out of the test's own
    // arithmetic.
    std::fesetround(FE_TONEAREST);
    MachineState state{};
    for (int r = 0; r < 32; ++r) {
        state.gpr[r] = gprs[r];
        state.fpr[r] = (&ctx.f0)[r].u64;
    }
    // Read back through the same accessor that wrote the words, so the values compare as words
    // whatever the byte order in host memory.
    for (int i = 0; i < buf_words; ++i) state.memory[i] = rdram.r32(buf_vram + 4 * i);
    state.status = ctx.status;
    state.fr = ctx.fr;
    return state;
}

std::string row_source() {
    // gp=64 lets the assembler accept the doubleword instructions, and noreorder keeps the delay
    // slots as the rows write them.
    std::string text = ".set noreorder\n.set gp=64\n.text\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each row becomes a global function under its own name, which is how live_function and
        // CBatch find it later. The nop fills the delay slot of the added jr, so the last
        // instruction of the row runs before the return and not in its slot.
        text += fmt::format(".globl {0}\n.type {0}, @function\n{0}:\n {1} jr $ra\n nop\n.size {0}, .-{0}\n",
                            rows[i].name, rows[i].body);
    }
    return text;
}

// One qemu program for the rows of an ABI: each row starts from zeroed
// registers, runs, stores every register after its buffer and writes both
// to standard output (big-endian).
std::string qemu_program(const std::vector<const Row*>& selected, bool n32) {
    // Data and code are gathered in two strings and joined at the end, so each row can add to both
    // in one pass.
    std::string data = ".data\n";
    std::string text = ".set noreorder\n.set noat\n.text\n.globl __start\n__start:\n";
    for (size_t i = 0; i < selected.size(); ++i) {
        const Row& row = *selected[i];
        // The alignment serves ld and sd on the buffer. As the buffer is 64 bytes, the dump right
        // behind it is aligned too, and one write can cover both.
        data += fmt::format(".align 3\nqbuf_{}:\n", i);
        for (int w = 0; w < buf_words; ++w) {
            data += fmt::format(" .word 0x{:08X}\n", w < static_cast<int>(row.memory.size()) ? row.memory[w] : 0);
        }
        // 32 slots of 8 bytes. Slot 0 is never written, which keeps register r at 8 * r.
        data += fmt::format("qdump_{}: .space 256\n", i);
        for (int r = 1; r < 32; ++r) {
            // $20 is about to receive the buffer's address, $26 will point to the dump and $29 is
            // the stack pointer. The others are cleared because the row before and its system call
            // left values in them.
            if (r != 20 && r != 26 && r != 29) text += fmt::format(" move ${}, $0\n", r);
        }
        text += " mthi $0\n mtlo $0\n";
        for (const auto& [r, v] : row.regs) {
            // li takes a word in the 32-bit ABI, so the value is cut to its low half: ~0 is
            // written as 0xFFFFFFFF. dli loads the full 64 bits.
            text += n32 ? fmt::format(" dli ${}, 0x{:X}\n", r, v)
                        : fmt::format(" li ${}, 0x{:X}\n", r, static_cast<uint32_t>(v));
        }
        text += fmt::format(" la $20, qbuf_{}\n", i);
        text += std::string(" ") + row.body + "\n";
        // Loaded after the body, since the dump needs one register for its address. Whatever the
        // body left in $26 is lost, which is why the comparison skips it.
        text += fmt::format(" la $26, qdump_{}\n", i);
        for (int r = 1; r < 32; ++r) {
            // The 32-bit ABI keeps the 8-byte spacing too: sw fills the first four bytes of a slot
            // and the other four stay zero. The reader can then use one offset formula for both
            // ABIs.
            if (r != 20 && r != 26 && r != 29) text += fmt::format(" {} ${}, {}($26)\n", n32 ? "sd" : "sw", r, 8 * r);
        }
        // The registers are already in the dump, so the call's arguments may overwrite $2, $4, $5
        // and $6. One write sends the buffer and the dump together, 64 + 256 = 320 bytes for a
        // row.
        text += fmt::format(" li $2, {}\n li $4, 1\n la $5, qbuf_{}\n li $6, {}\n syscall\n", n32 ? 6001 : 4004, i,
                            4 * buf_words + 256);
    }
    // The program has no C runtime to return to, so it must end itself. Without this call
    // execution would run on past the last instruction.
    text += fmt::format(" li $2, {}\n li $4, 0\n syscall\n", n32 ? 6058 : 4001);
    return text + data;
}

// Reads n bytes, at most 8, with the first as the most significant: the bytes 12 34 give 0x1234.
uint64_t be(const std::string& bytes, size_t at, int n) {
    uint64_t v = 0;
    // The cast to an unsigned byte matters: a plain char of 0xFF may be negative and would set the
    // upper bits of v as well.
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// The row functions are assembled and compiled once for the suite and shared by its tests, since
// run_row rebuilds the machine state for each call. The statics are set before the first test and
// freed after the last.
class LiveGeneratorRows : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // 64-bit registers (o32 would expand ld and sd into word pairs) and
        // odd floating-point registers.
        const MipsImage image = build_mips(row_source(), "assembler", "-Wa,-mfp64");
        // On failure this returns with the pointers still null, and deleting null pointers in the
        // teardown does nothing.
        ASSERT_TRUE(image.ok);
        context_ = new Context(to_context(image));
        // Both back ends are built from the same context, so a difference between them comes from
        // the generators and not from their input.
        output_ = new LiveGeneratorOutput(compile_live(*context_, FakeRuntime::inputs()));
        cbatch_ = new CBatch(*context_);
    }
    static void TearDownTestSuite() {
        // The context goes last, after the two objects built from it.
        delete cbatch_;
        delete output_;
        delete context_;
    }
    static inline Context* context_ = nullptr;
    static inline LiveGeneratorOutput* output_ = nullptr;
    static inline CBatch* cbatch_ = nullptr;

    static MachineState live(const Row& row) { return run_row(row, live_function(*output_, *context_, row.name)); }
    static MachineState c_text(const Row& row) { return run_row(row, cbatch_->function(row.name)); }
    // Finds a row by name, so the expectations don't depend on the order of the table. An unknown
    // name throws and so fails the test, instead of giving back a reference to nothing.
    static const Row& row(const std::string& name) {
        for (const Row& r : rows) {
            if (name == r.name) return r;
        }
        throw std::runtime_error("no row " + name);
    }
};

// Compares the two back ends with each other. That alone can't catch a mistake they share, which
// is what the qemu test and the explicit expectations are for.
TEST_F(LiveGeneratorRows, BothBackEndsLeaveTheSameState) {
    ASSERT_TRUE(output_->good);
    ASSERT_TRUE(cbatch_->ok());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Checked before the call, because calling a null function would bring down the whole test
        // program and not just this row.
        ASSERT_NE(live_function(*output_, *context_, row.name), nullptr);
        const MachineState a = live(row);
        const MachineState b = c_text(row);
        for (int r = 0; r < 32; ++r) {
            EXPECT_EQ(a.gpr[r], b.gpr[r]) << "r" << r;
            // Compares bits, so two results that are both NaN must also have the same payload.
            EXPECT_EQ(a.fpr[r], b.fpr[r]) << "f" << r;
        }
        for (int i = 0; i < buf_words; ++i) EXPECT_EQ(a.memory[i], b.memory[i]) << "word " << i;
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.fr, b.fr);
        // Several rows write to $0, for example add32 with addiu and logic with lui. The write has
        // to vanish, and through the comparison above this holds for the C text too.
        EXPECT_EQ(a.gpr[0], 0u);
    }
}

// Runs only the live code against qemu. The C text is tied to the same results by the test of the
// two back ends.
TEST_F(LiveGeneratorRows, MatchesQemu) {
    ASSERT_TRUE(output_->good);
    for (const bool n32 : {false, true}) {
        std::vector<const Row*> selected;
        for (const Row& row : rows) {
            // Rows are picked in table order, and their place in selected is also their place in
            // the program's output.
            if (row.oracle == (n32 ? Oracle::N32 : Oracle::O32)) selected.push_back(&row);
        }
        const std::string dir = scratch_dir();
        // The ABI is part of the file name, so the second pass doesn't overwrite the source, log
        // and output of the first.
        const std::string base = dir + (n32 ? "/rows_n32" : "/rows_o32");
        { std::ofstream(base + ".s") << qemu_program(selected, n32); }
        // The source stream is a temporary that is closed at the end of its statement, so the file
        // is complete by the time the compiler reads it. Compiler messages go to the log, which
        // the failure message then shows.
        ASSERT_TRUE(run(fmt::format(
            "mips-linux-gnu-gcc -march=vr4300 {} -mno-abicalls -fno-pic -G0 -nostdlib -static -x assembler {}.s -o {} "
            "2>{}.log",
            n32 ? "-mabi=n32" : "-mabi=32", base, base, base)))
            << read_file(base + ".log");
        const char* qemu = n32 ? STROVAC_QEMU_MIPSN32 : STROVAC_QEMU_MIPS;
        ASSERT_TRUE(run(fmt::format("{} {} > {}.out", qemu, base, base)));
        const std::string out = read_file(base + ".out");
        const size_t stride = 4 * buf_words + 256;
        // If the program stops early or a write falls short, the output is too small. Stopping
        // here keeps be from reading past the end of the string.
        ASSERT_EQ(out.size(), selected.size() * stride);
        for (size_t i = 0; i < selected.size(); ++i) {
            const Row& row = *selected[i];
            SCOPED_TRACE(row.name);
            const MachineState ours = live(row);
            const size_t at = i * stride;
            for (int w = 0; w < buf_words; ++w) {
                EXPECT_EQ(ours.memory[w], be(out, at + 4 * w, 4)) << "word " << w;
            }
            for (int r = 1; r < 32; ++r) {
                // These three differ by design: the buffer has another address in the qemu
                // program, $26 holds the dump's address and the stack pointers are unrelated.
                if (r == 20 || r == 26 || r == 29) continue;
                // For row 1 and $2 this is 320 + 64 + 16 = 400. Registers the row never names are
                // compared too, so the fresh context must start them at zero as the program does.
                const size_t slot = at + 4 * buf_words + 8 * r;
                if (n32) {
                    EXPECT_EQ(ours.gpr[r], be(out, slot, 8)) << "r" << r;
                } else {
                    // sw put the word into the first four bytes of the slot, and the machine is
                    // big-endian, so four bytes are read from the slot's start.
                    EXPECT_EQ(static_cast<uint32_t>(ours.gpr[r]), be(out, slot, 4)) << "r" << r;
                    // The 32-bit dump can't show the upper half, so it is checked against the rule
                    // instead: a word result must be sign-extended in its register.
                    EXPECT_EQ(ours.gpr[r], sx(static_cast<uint32_t>(ours.gpr[r]))) << "r" << r << " sign extension";
                }
            }
        }
    }
}

// The rows where the rule is this system's own, not the processor's.
TEST_F(LiveGeneratorRows, PartRulesWhereHardwareDiffers) {
    // The expected values below come from the rule itself. Dividing by zero must give fixed
    // results and must not stop the host with a divide fault.
    const MachineState zero = live(row("divide_by_zero"));
    EXPECT_EQ(zero.gpr[2], ~0ull); // 7 / 0: lo -1
    EXPECT_EQ(zero.gpr[3], 7u);    // hi the dividend
    EXPECT_EQ(zero.gpr[4], 1u);    // -7 / 0: lo +1
    EXPECT_EQ(zero.gpr[5], sx(0xFFFFFFF9));
    EXPECT_EQ(zero.gpr[6], ~0ull); // divu: all ones
    EXPECT_EQ(zero.gpr[7], sx(0xFFFFFFF9));
    EXPECT_EQ(zero.gpr[11], 1u);    // ddiv
    EXPECT_EQ(zero.gpr[13], ~0ull); // ddivu
    EXPECT_EQ(zero.gpr[14], 7u);

    // The true quotient, 2^63, doesn't fit in a signed 64-bit value. It wraps to the minimum with
    // remainder 0, where a plain host division could trap.
    const MachineState minimum = live(row("ddiv_minimum"));
    EXPECT_EQ(minimum.gpr[2], 0x8000000000000000ull);
    EXPECT_EQ(minimum.gpr[3], 0u);

    // The input is 0x180000000. Shifting all 64 bits right by 4 gives 0x18000000, while a shift of
    // the low word alone would give 0xF8000000 because its bit 31 is set.
    const MachineState sra = live(row("sra_not_sign_extended"));
    EXPECT_EQ(sra.gpr[2], 0x18000000u); // the 64-bit shift, truncated
    EXPECT_EQ(sra.gpr[6], 0x18000000u); // srav: the count's low 5 bits (36 -> 4)

    // The product -1 * 5 is -5 as a 64-bit value: lo takes its low word and hi its high word,
    // which is all ones, and both are sign-extended.
    const MachineState mult = live(row("multiply32"));
    EXPECT_EQ(mult.gpr[2], static_cast<uint64_t>(-5));
    EXPECT_EQ(mult.gpr[3], ~0ull);

    // The base is 0x1234567880100000, and just its low 32 bits may form the address, so the
    // accesses land in the buffer.
    const MachineState upper = live(row("base_upper_half"));
    EXPECT_EQ(upper.gpr[2], sx(0xCAFEBABE));
    EXPECT_EQ(upper.memory[2], 0xCAFEBABEu);
    // The halfword at offset 2 is 0xBABE. Its bit 15 is set, so the load fills the bits above it
    // with ones.
    EXPECT_EQ(upper.gpr[3], sx(0xFFFFBABE));

    // These values show that the round instructions and cvt treat a half differently, and that NaN
    // and too large inputs give the largest positive word.
    const MachineState conv = live(row("conversions"));
    EXPECT_EQ(conv.gpr[2], 3u); // round.w.s 2.5: halves away from zero
    EXPECT_EQ(conv.gpr[3], static_cast<uint64_t>(-3));
    EXPECT_EQ(conv.gpr[4], 2u);                        // cvt.w.s 2.5 to nearest even
    EXPECT_EQ(conv.gpr[5], 3u);                        // ceil 2.1
    EXPECT_EQ(conv.gpr[6], static_cast<uint64_t>(-3)); // floor -2.1
    EXPECT_EQ(conv.gpr[7], 0x7FFFFFFFu);               // trunc NaN
    EXPECT_EQ(conv.gpr[9], 0x7FFFFFFFu);               // trunc 3e9
    // round.w.d of -2.5: the double form moves halves away from zero as the single form does.
    EXPECT_EQ(conv.gpr[11], static_cast<uint64_t>(-3));
    EXPECT_EQ(conv.gpr[12], 0x7FFFFFFFu);
    // Read from the floating-point register, as this result was never moved to a general one. The
    // mask limits the check to the low half, where a word result sits.
    EXPECT_EQ(conv.fpr[26] & 0xFFFFFFFF, 0x7FFFFFFFu); // cvt.w.d NaN

    // The row converts 2.5 and -1.5 under each of the four modes in turn. Together they tell the
    // modes apart: toward zero gives 2 and -1, upward 3 and -1, downward 2 and -2.
    const MachineState modes = live(row("rounding_modes"));
    EXPECT_EQ(modes.gpr[2], 2u); // toward zero: 2.5, -1.5
    EXPECT_EQ(modes.gpr[3], static_cast<uint64_t>(-1));
    // cfc1 reads back the mode that ctc1 wrote.
    EXPECT_EQ(modes.gpr[12], 1u);
    EXPECT_EQ(modes.gpr[4], 3u); // upward
    EXPECT_EQ(modes.gpr[5], static_cast<uint64_t>(-1));
    EXPECT_EQ(modes.gpr[6], 2u); // downward
    EXPECT_EQ(modes.gpr[7], static_cast<uint64_t>(-2));
    EXPECT_EQ(modes.gpr[13], 3u); // ctc1 0xF03: only the mode is kept
    EXPECT_EQ(modes.gpr[14], 3u); // round ignores the mode
    EXPECT_EQ(modes.gpr[15], 2u); // back to nearest
    // -1.5 lies halfway between -1 and -2, and to nearest takes the even one. For 2.5 the same
    // rule gives 2.
    EXPECT_EQ(modes.gpr[16], static_cast<uint64_t>(-2));
    EXPECT_EQ(modes.fpr[6] & 0xFFFFFFFF, f32(1.0f)); // 1 + 1e-8 downward stays 1

    // FR 0: odd register n is the upper half of register n - 1.
    const MachineState fr0 = live(row("odd_registers_fr0"));
    EXPECT_EQ(fr0.fpr[0] >> 32, 0x11111111u);
    // mtc1 to $f2 wrote the low half and lwc1 to $f3 the upper half, and neither write may disturb
    // the other.
    EXPECT_EQ(fr0.fpr[2], 0x3F80000022222222ull);
    EXPECT_EQ(fr0.gpr[2], 0x11111111u);
    // swc1 from $f3 has to fetch the upper half of register 2, so the loaded word reappears at
    // offset 8.
    EXPECT_EQ(fr0.memory[2], 0x3F800000u);
    EXPECT_EQ(fr0.memory[3], 0x11111111u);
    // FR 1 after mtc0 sets bit 26: odd registers are their own low halves.
    const MachineState fr1 = live(row("odd_registers_fr1"));
    // The mtc0 value 0x04000000 is bit 26 alone. The mode has to take effect for the instructions
    // that follow it in the same function.
    EXPECT_EQ(fr1.fr, 1);
    EXPECT_EQ(fr1.fpr[1], 0x11111111u);
    // With FR 0 the write to $f1 would have ended up in the upper half of this register.
    EXPECT_EQ(fr1.fpr[0], 0u);
    EXPECT_EQ(fr1.gpr[3], 0x04000000u);
    EXPECT_EQ(fr1.fpr[3], 0x3F800000u);
    // The row also reads the status into $0, which must stay zero.
    EXPECT_EQ(fr1.gpr[0], 0u);

    // Ordered compares: a NaN operand gives false.
    const MachineState cmp = live(row("float_compares"));
    // Bits set by the paths not taken: eq 1 2 (false), lt 2 1, le 1 1 (true),
    // then the NaN compares; the two likely branches skip their delay slots.
    EXPECT_EQ(cmp.gpr[2], 2u | 8u | 16u | 32u | 64u | 128u | 256u);
}

// ---- Control flow and calls ----

// A jump table in the mod's .rodata: lui/addiu carry HI16/LO16 relocations
// to section 1, so the table moves with its section.
const char* switch_source = R"(
.set noreorder
.globl dispatch
.type dispatch, @function
dispatch:
 lui $2, %hi(table)
 addiu $2, $2, %lo(table)
 addu $2, $2, $4
 lw $2, 0($2)
 jr $2
 nop
case0:
 jr $ra
 addiu $2, $0, 10
case1:
 jr $ra
 addiu $2, $0, 11
case2:
 jr $ra
 addiu $2, $0, 12
.size dispatch, .-dispatch
.section .rodata
table: .word case0, case1, case2
)";

Context switch_context() {
    // Assembled with the jump table in a section of its own, so the tests can give code and table
    // separate run-time addresses.
    const MipsImage image = build_mips(switch_source, "assembler", "");
    Context context = to_context(image);
    // The linked image holds the resolved address; the relocations say where
    // it came from.
    Reloc hi{text_vram, 0, 0, 1, 5, false};
    // Offset 0 in section 1 is where the table starts. Types 5 and 6 are the HI16 and LO16 halves,
    // set on the lui at offset 0 and the addiu at offset 4.
    Reloc lo{text_vram + 4, 0, 0, 1, 6, false};
    context.sections[0].relocs = {hi, lo};
    return context;
}

// index is a byte offset and not an entry number, because dispatch adds $4 to the table's address
// without scaling it.
int64_t call_dispatch(recomp_func_t f, int64_t index) {
    recomp_context ctx = fresh_context();
    ctx.r4 = static_cast<gpr>(index);
    f(shared_rdram(), &ctx);
    return static_cast<int64_t>(ctx.r2);
}

TEST(LiveGeneratorSwitch, EntriesOfATableInAMovedSection) {
    const Context context = switch_context();
    FakeRuntime::reset();
    FakeRuntime::local_sections[0] = static_cast<int32_t>(text_vram);
    // .rodata placed away from its link address (0x80001000).
    FakeRuntime::local_sections[1] = static_cast<int32_t>(0x80345000);
    LiveGeneratorOutput output = compile_live(context, FakeRuntime::inputs());
    ASSERT_TRUE(output.good);
    CBatch cbatch(context);
    ASSERT_TRUE(cbatch.ok());
    recomp_func_t live = live_function(output, context, "dispatch");
    // Index offsets: first, middle, last entry, and 5 (not a whole entry).
    for (const auto& [offset, expected] :
         std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {4, 11}, {8, 12}, {5, 11}}) {
        SCOPED_TRACE(offset);
        // An offset inside an entry selects that entry: 5 / 4 is 1, so the second case returns 11.
        EXPECT_EQ(call_dispatch(live, offset), expected);
        EXPECT_EQ(call_dispatch(cbatch.function("dispatch"), offset), expected);
    }
}

TEST(LiveGeneratorSwitchDeathTest, OutOfRangeCallsSwitchError) {
    // In this style the child process starts the test program afresh and runs only this test,
    // which avoids forking a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Context context = switch_context();
    FakeRuntime::reset();
    FakeRuntime::local_sections[0] = static_cast<int32_t>(text_vram);
    // Here the table stays at its link address, which is the one the expected message names.
    FakeRuntime::local_sections[1] = static_cast<int32_t>(rodata_vram);
    LiveGeneratorOutput output = compile_live(context, FakeRuntime::inputs());
    ASSERT_TRUE(output.good);
    recomp_func_t live = live_function(output, context, "dispatch");
    // The jr is the fifth instruction, so its address is that of the function plus 0x10.
    const char* message = "Switch-case out of bounds in dispatch at 0x80000010 for jump table at 0x80001000";
    // 12 / 4 is 3, and the table has the entries 0 to 2.
    EXPECT_EXIT(call_dispatch(live, 12), testing::ExitedWithCode(1), message); // one past the last
    // The lower side needs its own check, since a signed comparison with the upper bound alone
    // would let -4 through.
    EXPECT_EXIT(call_dispatch(live, -4), testing::ExitedWithCode(1), message); // below the table
}

TEST(LiveGenerator, CompiledSwitchAndCallsAgreeWithTheCText) {
    // noinline keeps the calls as real calls in the optimized code. The dense cases 0 to 6 in pick
    // give the compiler reason to use a jump table.
    const char* source = R"(
#define NI __attribute__((noinline))
NI int helper(int a, int b) { return a * b - (a >> 3); }
NI int pick(int a, int b) {
    switch (a) {
    case 0: return b + 1;
    case 1: return b * 3;
    case 2: return b - 9;
    case 3: return b ^ 0x55;
    case 4: return b << 3;
    case 5: return helper(b, a);
    case 6: return -b;
    default: return 77;
    }
}
NI int caller(int a, int b) { return helper(a, b) + pick(b & 7, a) + helper(b, a); }
NI int loop(int a, int b) {
    int s = 0;
    for (int i = 0; i < (a & 31); i++) { s += i * b; if (s > 1000) s -= b; }
    return s;
}
)";
    const MipsImage image = build_mips(source, "c", "-O2");
    ASSERT_TRUE(image.ok);
    const Context context = to_context(image);
    FakeRuntime::reset();
    // Both sections are placed at their link addresses, as moving a table is covered by the switch
    // test.
    FakeRuntime::local_sections[0] = static_cast<int32_t>(text_vram);
    FakeRuntime::local_sections[1] = static_cast<int32_t>(rodata_vram);
    LiveGeneratorOutput output = compile_live(context, FakeRuntime::inputs());
    ASSERT_TRUE(output.good);
    CBatch cbatch(context);
    ASSERT_TRUE(cbatch.ok());
    for (const char* name : {"pick", "caller", "loop"}) {
        // The pairs reach different paths. For pick, 7 and -1 take the default. For loop, (6, 100)
        // builds 100, 300, 600, 1000 and then 1500, which passes 1000 and drops to 1400, while (0,
        // 5) never enters the loop.
        for (const auto& [a, b] :
             std::vector<std::pair<int, int>>{{0, 5}, {1, -7}, {6, 100}, {7, 3}, {-1, 9}, {31, 77}}) {
            SCOPED_TRACE(fmt::format("{}({}, {})", name, a, b));
            // Calls f by the MIPS convention: arguments in $4 and $5, result in $2. A fresh
            // context for each back end keeps registers of one run out of the other.
            auto call = [&](recomp_func_t f) {
                recomp_context ctx = fresh_context();
                ctx.r4 = sx(static_cast<uint32_t>(a));
                ctx.r5 = sx(static_cast<uint32_t>(b));
                // The compiled functions may save registers on the stack, so $29 has to point into
                // memory with room below it.
                ctx.r29 = sx(0x803FFF00);
                f(shared_rdram(), &ctx);
                return ctx.r2;
            };
            // Compares the full 64 bits of $2, so a lost sign extension counts as a difference.
            EXPECT_EQ(call(live_function(output, context, name)), call(cbatch.function(name)));
        }
    }
}

// ---- Relocations ----

TEST(LiveGenerator, RelocatedAddressesReadTheTablesAtRunTime) {
    // The immediates are zero in the source, so an address that comes out right can only have come
    // from the relocations and the section tables.
    const char* source = R"(
.set noreorder
.globl relocs
.type relocs, @function
relocs:
 lui $2, 0
 addiu $2, $2, 0
 lui $3, 0
 lw $3, 0($3)
 lui $4, 0
 daddiu $4, $4, 0
 lui $5, 0
 sw $3, 0($5)
 jr $ra
 nop
.size relocs, .-relocs
)";
    const MipsImage image = build_mips(source, "assembler", "");
    ASSERT_TRUE(image.ok);
    Context context = to_context(image);
    context.all_reference_sections_relocatable = true;
    // Index 2 is used below, so the list needs three elements.
    context.reference_sections.resize(3);
    // Builds a relocation for the instruction at byte offset `at`. section and offset name the
    // target, and reference chooses between the reference sections and the mod's own.
    auto reloc = [](uint32_t at, uint16_t section, uint32_t offset, uint8_t type, bool reference) {
        return Reloc{text_vram + at, offset, 0, section, type, reference};
    };
    // A low half of 0x8000 and more: the HI16 part is the address minus it.
    context.sections[0].relocs = {reloc(0, 1, 0x8010, 5, false), reloc(4, 1, 0x8010, 6, false),
                                  reloc(8, 1, 0x7FFC, 5, false), reloc(12, 1, 0x7FFC, 6, false),
                                  reloc(16, 2, 0xFFF0, 5, true), reloc(20, 2, 0xFFF0, 6, true),
                                  reloc(24, 1, 0x100, 5, false), reloc(28, 1, 0x100, 6, false)};
    // The reset comes before the tables are filled, so that the addresses set here are the ones
    // the code reads.
    FakeRuntime::reset();
    FakeRuntime::local_sections[1] = static_cast<int32_t>(0x80200000);
    FakeRuntime::reference_sections[2] = static_cast<int32_t>(0x80300000);
    LiveGeneratorOutput output = compile_live(context, FakeRuntime::inputs());
    ASSERT_TRUE(output.good);
    CBatch cbatch(context);
    ASSERT_TRUE(cbatch.ok());
    for (recomp_func_t f : {live_function(output, context, "relocs"), cbatch.function("relocs")}) {
        testkit::Rdram& rdram = shared_rdram();
        // The word that the lw must find, at section 1 plus 0x7FFC.
        rdram.w32(0x80207FFC, 0xDEADBEEF);
        // Cleared for each back end. Otherwise the second one would pass on the store made by the
        // first.
        rdram.w32(0x80200100, 0);
        recomp_context ctx = fresh_context();
        f(rdram, &ctx);
        // The low half 0x8010 counts as -0x7FF0 when it is added, so the lui must supply 0x8021:
        // 0x80210000 - 0x7FF0 = 0x80208010. Taking the upper half 0x8020 as it stands would give
        // an address 0x10000 too low.
        EXPECT_EQ(ctx.r2, sx(0x80208010));
        // Here the low half 0x7FFC is positive, so the lui supplies 0x8020 with no carry.
        EXPECT_EQ(ctx.r3, sx(0xDEADBEEF));
        // This address comes from the reference table. The low half 0xFFF0 counts as -0x10, so the
        // upper half is 0x8031.
        EXPECT_EQ(ctx.r4, sx(0x8030FFF0));
        EXPECT_EQ(rdram.r32(0x80200100), 0xDEADBEEFu);
    }
    // The tables are read when the code runs, not when it is generated.
    FakeRuntime::local_sections[1] = static_cast<int32_t>(0x80210000);
    recomp_context ctx = fresh_context();
    live_function(output, context, "relocs")(shared_rdram(), &ctx);
    // The same compiled code now gives 0x80210000 + 0x8010, without having been generated again.
    EXPECT_EQ(ctx.r2, sx(0x80218010));
}

// ---- Call sites rewritten after finish ----

void game_function(uint8_t*, recomp_context* ctx) { ctx->r2 += 100; }
// Each of these callees adds a different amount to a different register. The final state therefore
// shows which target a call reached and how many times.
void import_function(uint8_t*, recomp_context* ctx) { ctx->r3 += 7; }
void looked_up(uint8_t*, recomp_context* ctx) { ctx->r6 += 1000; }

// Looks up the mapping that holds an address and returns its permission letters, such as r-xp, or
// an empty string if no mapping holds it.
std::string page_permissions(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        uintptr_t start = 0, end = 0;
        char perms[5] = {};
        // The end address of a mapping is not part of it, so an address equal to end belongs to
        // the next one.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && at >= start && at < end) {
            return perms;
        }
    }
    return "";
}

TEST(LiveGenerator, ImportAndReferenceSitesAreRewrittenAfterFinish) {
    // The three jal 0 are placeholders whose targets come from relocations. The jalr goes through
    // a register, and jal inner needs no rewriting, so the one function covers four kinds of call.
    const char* source = R"(
.set noreorder
.globl calls
.type calls, @function
calls:
 addiu $29, $29, -16
 sw $31, 0($29)
 jal 0
 nop
 jal 0
 nop
 jal 0
 nop
 jalr $9
 nop
 jal inner
 nop
 lw $31, 0($29)
 jr $ra
 addiu $29, $29, 16
.size calls, .-calls
.globl inner
.type inner, @function
inner:
 jr $ra
 addiu $7, $7, 1
.size inner, .-inner
)";
    const MipsImage image = build_mips(source, "assembler", "");
    ASSERT_TRUE(image.ok);
    Context context = to_context(image);
    // The jal instructions sit at offsets 8, 16 and 24. The first and third name the same import,
    // symbol 0, and the second names offset 0x40 in reference section 3.
    context.sections[0].relocs = {Reloc{text_vram + 8, 0, 0, import_section_index, 4, true},
                                  Reloc{text_vram + 16, 0x40, 0, 3, 4, true},
                                  Reloc{text_vram + 24, 0, 0, import_section_index, 4, true}};
    FakeRuntime::reset();
    // The target of the jalr, found at run time by the address in $9.
    FakeRuntime::functions[0x80E40000] = &looked_up;
    LiveGeneratorOutput output = compile_live(context, FakeRuntime::inputs());
    ASSERT_TRUE(output.good);
    ASSERT_EQ(output.num_reference_symbol_jumps(), 1u);
    ASSERT_TRUE(output.get_reference_symbol_jump_details(0));
    EXPECT_EQ(output.get_reference_symbol_jump_details(0)->section, 3);
    EXPECT_EQ(output.get_reference_symbol_jump_details(0)->section_offset, 0x40u);
    // The section is in the low half and the offset in the upper half: 3 and 0x40 give
    // 0x4000000003.
    EXPECT_EQ(output.get_reference_symbol_jump_details(0)->packed(), 3u | (uint64_t{0x40} << 32));
    // Past the last site: no details, as the setter refuses the index.
    EXPECT_FALSE(output.get_reference_symbol_jump_details(1));
    EXPECT_FALSE(output.set_reference_symbol_jump(1, &game_function));
    // Both calls of import 0 are recorded under one key, so a single populate call can fill them
    // together.
    EXPECT_EQ(output.import_jumps.count(0), 2u);

    // Sealed before the sites are rewritten: the block is never writable.
    recomp_func_t f = live_function(output, context, "calls");
    EXPECT_EQ(page_permissions(reinterpret_cast<const void*>(f)), "r-xp");
    // Must come before f is called, as the reference and import calls have no real target until
    // they are set.
    ASSERT_TRUE(output.set_reference_symbol_jump(0, &game_function));
    ASSERT_TRUE(output.populate_import_symbol_jumps(0, &import_function));
    EXPECT_FALSE(output.set_reference_symbol_jump(1, &game_function));
    // Read again because neither setter may leave the code writable or take away its execute
    // permission.
    EXPECT_EQ(page_permissions(reinterpret_cast<const void*>(f)), "r-xp");

    recomp_context ctx = fresh_context();
    ctx.r9 = sx(0x80E40000);
    // The function saves $31 on the stack, so $29 must point into memory.
    ctx.r29 = sx(0x803FFF00);
    f(shared_rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 100u);
    // Two calls of 7 each: both import sites were filled.
    EXPECT_EQ(ctx.r3, 14u);
    EXPECT_EQ(ctx.r6, 1000u);
    EXPECT_EQ(ctx.r7, 1u); // the call within the batch
    // One lookup and no more: the jalr went through the table, and the rewritten sites and the
    // inner call did not.
    EXPECT_EQ(FakeRuntime::calls, std::vector<std::string>{"lookup 80E40000"});
}

// ---- Hooks, runtime calls, events, the shim ----

TEST(LiveGenerator, HooksRunAtEntryAndBeforeEveryReturn) {
    // The function has two returns, each with an instruction that sets $2 in the delay slot. This
    // shows whether a hook sits at each return and on which side of the slot it runs.
    const char* source = R"(
.set noreorder
.globl two_returns
.type two_returns, @function
two_returns:
 beq $4, $0, 1f
 nop
 jr $ra
 addiu $2, $0, 1
1:
 jr $ra
 addiu $2, $0, 2
.size two_returns, .-two_returns
)";
    const MipsImage image = build_mips(source, "assembler", "");
    ASSERT_TRUE(image.ok);
    const Context context = to_context(image);
    LiveGeneratorInputs inputs = FakeRuntime::inputs();
    // The key is the function's index in the batch and the value is the number passed to the hook.
    inputs.entry_hooks[0] = 5;
    inputs.return_hooks[0] = 9;
    LiveGeneratorOutput output = compile_live(context, inputs);
    ASSERT_TRUE(output.good);
    for (const auto& [r4, r2] : std::vector<std::pair<uint64_t, int>>{{0, 2}, {1, 1}}) {
        FakeRuntime::reset();
        recomp_context ctx = fresh_context();
        ctx.r4 = r4;
        output.function_entries[0](shared_rdram(), &ctx);
        // The entry hook sees $2 still zero. The return hook sees 1 or 2, so it runs after the
        // delay slot has set the result.
        EXPECT_EQ(FakeRuntime::calls, (std::vector<std::string>{"hook 5 r2=0", fmt::format("hook 9 r2={}", r2)}));
    }
}

// Builds one function through the generator's operations directly.
LiveGeneratorOutput build_direct(const LiveGeneratorInputs& inputs, const std::function<void(LiveGenerator&)>& body,
                                 size_t num_funcs = 1) {
    // The operations need a fixed frame: function start, body, return, function end, then finish.
    // A num_funcs above 1 leaves the further functions declared but never started, which one of
    // the refused cases uses.
    LiveGenerator generator(num_funcs, inputs);
    Context context;
    generator.emit_function_start("direct", 0);
    body(generator);
    // Added for each body, so the bodies themselves don't have to return.
    generator.emit_return(context, 0);
    generator.emit_function_end();
    return generator.finish();
}

// The register order is rd, rs, rt, unlike an instruction's text: addiu $5,$5,1 is fields(0, 5, 5,
// 1).
InstructionContext fields(int rd, int rs, int rt, uint16_t imm16 = 0) {
    InstructionContext c;
    c.rd = rd;
    c.rs = rs;
    c.rt = rt;
    c.imm16 = imm16;
    return c;
}

TEST(LiveGenerator, RuntimeCallsAndEventOffsets) {
    LiveGeneratorInputs inputs = FakeRuntime::inputs();
    // The base is added to the mod's own event number: event 3 is reported as 103 and event 0 as
    // 100.
    inputs.base_event_index = 100;
    // The calls are mixed on purpose, with two events apart from each other, so that the log
    // checks the order as well as the arguments.
    LiveGeneratorOutput output = build_direct(inputs, [](LiveGenerator& g) {
        g.emit_trigger_event(3);
        g.emit_syscall(0x80000040);
        g.emit_do_break(0x80000044);
        g.emit_pause_self();
        g.emit_trigger_event(0);
        g.emit_function_call_lookup(0x80E40000);
    });
    ASSERT_TRUE(output.good);
    FakeRuntime::reset();
    FakeRuntime::functions[0x80E40000] = &looked_up;
    recomp_context ctx = fresh_context();
    output.function_entries[0](shared_rdram(), &ctx);
    EXPECT_EQ(FakeRuntime::calls, (std::vector<std::string>{"event 103", "syscall 80000040", "break 80000044", "pause",
                                                            "event 100", "lookup 80E40000"}));
    EXPECT_EQ(ctx.r6, 1000u);
}

TEST(LiveGenerator, GotosBeforeTheirLabelsAndTheFirstOfTwoLabels) {
    const UnaryOp& lui = unary_ops.at(InstrId::cpu_lui);
    const BinaryOp& addiu = binary_ops.at(InstrId::cpu_addiu);
    const ConditionalBranchOp& bne = conditional_branch_ops.at(InstrId::cpu_bne);
    LiveGeneratorOutput output = build_direct(FakeRuntime::inputs(), [&](LiveGenerator& g) {
        // Jumps over the lui of $2. $2 staying zero is the proof that the jump reached a label
        // defined later.
        g.emit_goto("L_B"); // before its label
        g.process_unary_op(lui, fields(0, 0, 2, 0x1111));
        g.emit_label("L_B");
        g.process_unary_op(lui, fields(0, 0, 3, 0x2222));
        g.emit_label("L_A");
        g.process_binary_op(addiu, fields(0, 5, 5, 1));
        g.emit_label("L_A"); // a second definition: ignored
        g.process_binary_op(addiu, fields(0, 7, 7, 1));
        // Opens a block that runs while $5 differs from $6, and the goto inside it goes back to
        // the first L_A.
        g.emit_branch_condition(bne, fields(0, 5, 6));
        g.emit_goto("L_A");
        g.emit_branch_close();
    });
    ASSERT_TRUE(output.good);
    recomp_context ctx = fresh_context();
    // Three passes: $5 and $7 each go from 0 to 3, then the comparison fails and the loop ends. A
    // jump to the second L_A would skip the increment of $5, leave it at 1 and never end.
    ctx.r6 = 3;
    output.function_entries[0](shared_rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0x22220000u);
    EXPECT_EQ(ctx.r5, 3u); // each loop reached the first L_A
    EXPECT_EQ(ctx.r7, 3u);
}

// The shim's target is a plain function that can't capture, so it leaves what it received in these
// variables for the test to check.
uintptr_t shim_value = 0;
recomp_context* shim_ctx = nullptr;
uint8_t* shim_rdram = nullptr;
// Takes one argument more than a recompiled function. The shim has the usual two-argument form and
// adds the bound value itself.
void shim_target(uint8_t* rdram, recomp_context* ctx, uintptr_t value) {
    shim_rdram = rdram;
    shim_ctx = ctx;
    shim_value = value;
    ctx->r2 = 42;
}

TEST(LiveGenerator, ShimPassesItsBoundValue) {
    // The value has bits above the low 32, so passing just half of it would show.
    ShimFunction shim(&shim_target, 0x0000000300000007ull);
    ASSERT_NE(shim.func, nullptr);
    recomp_context ctx = fresh_context();
    shim.func(shared_rdram(), &ctx);
    EXPECT_EQ(shim_value, 0x0000000300000007ull);
    EXPECT_EQ(shim_ctx, &ctx);
    EXPECT_EQ(shim_rdram, shared_rdram().get());
    EXPECT_EQ(ctx.r2, 42u);
}

// ---- Constructs the live code refuses ----

TEST(LiveGenerator, RefusedConstructsFailTheWholeBatch) {
    using B = BinaryOpType;
    using U = UnaryOpType;
    using O = Strovac::Operand;
    // Takes the context by value, so the shared plain context stays unchanged. Type 5 is HI16 and
    // 6 is LO16.
    auto with_reloc = [](InstructionContext c, uint8_t type) {
        c.reloc_type = type;
        c.reloc_section_index = 1;
        return c;
    };
    // These are copies of the table entries, and the cases alter copies of their own, so the
    // tables behind the generator stay as they are for other tests.
    const BinaryOp addiu = binary_ops.at(InstrId::cpu_addiu);
    const BinaryOp ori = binary_ops.at(InstrId::cpu_ori);
    const UnaryOp lui = unary_ops.at(InstrId::cpu_lui);
    const ConditionalBranchOp beq = conditional_branch_ops.at(InstrId::cpu_beq);
    const InstructionContext plain = fields(2, 3, 4);
    // Most cases need just a body. The two defaults leave the inputs unchanged and the batch at
    // one function.
    struct Case {
        const char* name;
        std::function<void(LiveGenerator&)> body;
        std::function<void(LiveGeneratorInputs&)> inputs = [](LiveGeneratorInputs&) {};
        size_t num_funcs = 1;
    };
    // Each body departs from a valid use in one respect, so a refusal can be put down to that
    // construct. The lambdas hold references to the locals above, which outlive the loop that runs
    // them.
    const std::vector<Case> cases = {
        {"named call", [](LiveGenerator& g) { g.emit_named_function_call("static_0_80000100"); }},
        {"nested block",
         [&](LiveGenerator& g) {
             // Both blocks are closed, so the nesting is the sole thing left to refuse.
             g.emit_branch_condition(beq, plain);
             g.emit_branch_condition(beq, plain);
             g.emit_branch_close();
             g.emit_branch_close();
         }},
        {"branch comparison",
         [&](LiveGenerator& g) {
             ConditionalBranchOp op = beq;
             op.comparison = B::LessFloat;
             g.emit_branch_condition(op, plain);
             g.emit_branch_close();
         }},
        {"branch conversion",
         [&](LiveGenerator& g) {
             ConditionalBranchOp op = beq;
             op.operands.operand_operations[0] = U::ToU64;
             g.emit_branch_condition(op, plain);
             g.emit_branch_close();
         }},
        {"branch word operand",
         [&](LiveGenerator& g) {
             ConditionalBranchOp op = beq;
             // The branch is otherwise a normal beq, but its second operand is now a
             // floating-point word instead of a general register.
             op.operands.operands[1] = O::FtU32L;
             g.emit_branch_condition(op, plain);
             g.emit_branch_close();
         }},
        {"branch relocation",
         [&](LiveGenerator& g) {
             g.emit_branch_condition(beq, with_reloc(plain, 6));
             g.emit_branch_close();
         }},
        {"close without block", [](LiveGenerator& g) { g.emit_branch_close(); }},
        {"block left open", [&](LiveGenerator& g) { g.emit_branch_condition(beq, plain); }},
        {"goto without label", [](LiveGenerator& g) { g.emit_goto("L_80000100"); }},
        {"case label missing",
         [](LiveGenerator& g) {
             // The table names a case at 0x80000010, but the body never emits a label for it. This
             // can be known only once the function is complete.
             JumpTable table;
             table.vram = 0x80001000;
             table.entries = {0x80000010};
             g.emit_switch(Context{}, table, 2);
         }},
        {"binary word input",
         [&](LiveGenerator& g) {
             BinaryOp op = binary_ops.at(InstrId::cpu_add_s);
             op.operands.operands[0] = O::FsU32L;
             g.process_binary_op(op, plain);
         }},
        {"binary word output",
         [&](LiveGenerator& g) {
             BinaryOp op = addiu;
             op.output = O::FdU32L;
             g.process_binary_op(op, plain);
         }},
        {"binary first conversion",
         [&](LiveGenerator& g) {
             BinaryOp op = addiu;
             op.operands.operand_operations[0] = U::ToS32;
             g.process_binary_op(op, plain);
         }},
        {"binary second conversion",
         [&](LiveGenerator& g) {
             BinaryOp op = addiu;
             op.operands.operand_operations[1] = U::ToU32;
             g.process_binary_op(op, plain);
         }},
        {"binary True",
         [&](LiveGenerator& g) {
             BinaryOp op = addiu;
             // A comparison type that has no meaning for two operands, unlike the conversions
             // above, which concern a single input.
             op.type = B::True;
             g.process_binary_op(op, plain);
         }},
        {"binary HI16", [&](LiveGenerator& g) { g.process_binary_op(addiu, with_reloc(plain, 5)); }},
        {"ori with LO16", [&](LiveGenerator& g) { g.process_binary_op(ori, with_reloc(plain, 6)); }},
        {"LO16 on a register operand",
         [&](LiveGenerator& g) { g.process_binary_op(binary_ops.at(InstrId::cpu_addu), with_reloc(plain, 6)); }},
        {"unary two words",
         [&](LiveGenerator& g) {
             UnaryOp op = unary_ops.at(InstrId::cpu_mtc1);
             op.input = O::FsU32L;
             g.process_unary_op(op, plain);
         }},
        {"unary ToU32",
         [&](LiveGenerator& g) {
             UnaryOp op = unary_ops.at(InstrId::cpu_mfc1);
             op.operation = U::ToU32;
             g.process_unary_op(op, plain);
         }},
        {"lui of a register",
         [&](LiveGenerator& g) {
             UnaryOp op = lui;
             op.input = O::Rs;
             g.process_unary_op(op, plain);
         }},
        {"lui with LO16", [&](LiveGenerator& g) { g.process_unary_op(lui, with_reloc(plain, 6)); }},
        {"HI16 on a move",
         [&](LiveGenerator& g) { g.process_unary_op(unary_ops.at(InstrId::cpu_mfhi), with_reloc(plain, 5)); }},
        {"store with HI16",
         [&](LiveGenerator& g) { g.process_store_op(store_ops.at(InstrId::cpu_sw), with_reloc(plain, 5)); }},
        {"syscall without handler", [](LiveGenerator& g) { g.emit_syscall(0x80000010); },
         [](LiveGeneratorInputs& in) { in.syscall_handler = nullptr; }},
        {"relocation without a table", [&](LiveGenerator& g) { g.process_binary_op(addiu, with_reloc(plain, 6)); },
         [](LiveGeneratorInputs& in) { in.local_section_addresses = nullptr; }},
        {"call to a function never started", [](LiveGenerator& g) { g.emit_function_call(Context{}, 1); },
         [](LiveGeneratorInputs&) {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs for each case, so a handler or table set to null by one doesn't reach the
        // next.
        LiveGeneratorInputs inputs = FakeRuntime::inputs();
        c.inputs(inputs);
        const LiveGeneratorOutput output = build_direct(inputs, c.body, c.num_funcs);
        EXPECT_FALSE(output.good);
        // A refused batch has neither code nor entry points, so a caller that overlooks good finds
        // nothing to run.
        EXPECT_EQ(output.code, nullptr);
        EXPECT_TRUE(output.function_entries.empty());
    }
    // The same operations in their accepted forms make code.
    const LiveGeneratorOutput accepted = build_direct(FakeRuntime::inputs(), [&](LiveGenerator& g) {
        // The pairing is what counts: LO16 belongs to addiu and HI16 to lui. The refused cases
        // above use the same operations with the two types swapped.
        g.process_binary_op(addiu, with_reloc(plain, 6));
        g.process_unary_op(lui, with_reloc(plain, 5));
        g.emit_branch_condition(beq, plain);
        g.emit_branch_close();
    });
    EXPECT_TRUE(accepted.good);
    EXPECT_NE(accepted.code, nullptr);
}

TEST(LiveGenerator, OneFailingFunctionFailsTheBatch) {
    // The second function ends in a call to a static function (no function
    // starts at the target): the whole batch has no code.
    const char* source = R"(
.set noreorder
.globl good_one
.type good_one, @function
good_one:
 jr $ra
 addiu $2, $0, 1
.size good_one, .-good_one
.globl bad_one
.type bad_one, @function
bad_one:
 addiu $29, $29, -8
 sw $31, 0($29)
 jal good_one + 4
 nop
 lw $31, 0($29)
 jr $ra
 addiu $29, $29, 8
.size bad_one, .-bad_one
)";
    // The target good_one + 4 lies inside a function, at its delay slot, so no function of the
    // batch starts there.
    const MipsImage image = build_mips(source, "assembler", "");
    ASSERT_TRUE(image.ok);
    const Context context = to_context(image);
    // One generator takes both functions, so the failure of the second can affect the first.
    LiveGenerator generator(context.functions.size(), FakeRuntime::inputs());
    std::ostringstream unused;
    std::vector<std::vector<uint32_t>> statics(context.sections.size());
    for (size_t i = 0; i < context.functions.size(); ++i) {
        // Returns true for bad_one as well. The failure is recorded in the generator, so a caller
        // has to ask is_errored or look at the finished output.
        EXPECT_TRUE(recompile_function_live(generator, context, i, unused, statics, true));
    }
    EXPECT_TRUE(generator.is_errored());
    // finish may be called on a generator with an error. It gives an output without code, even
    // though good_one alone would have compiled.
    const LiveGeneratorOutput output = generator.finish();
    EXPECT_FALSE(output.good);
    EXPECT_EQ(output.code, nullptr);
}

} // namespace
