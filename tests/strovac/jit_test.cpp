// Small functions emitted through the native code emitter and run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "strovac/jit.hpp"
#include "x86_disassembly.hpp"

#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>

namespace {

using namespace Strovac::jit;
using strovac_test::disassemble;
using strovac_test::instructions;

// Generated test functions take (in, out): two pointers to 64-bit slots.
using TestFn = void (*)(const uint64_t* in, uint64_t* out);
// Matches the arguments of TestFn, so generated code can call another function of that shape with
// the in pointer in R0 and the out pointer in R1.
const CallType two_pointers{ArgType::None, {ArgType::Word, ArgType::Word}};

// These two work only after an emit_enter that takes two arguments and moves them to saved
// registers: S0 then holds the in pointer and S1 the out pointer. Slots are 8 bytes apart, so
// in(2) addresses S0 + 16. Code that overwrites S0 or S1 loses access to its slots.
Operand in(int i) { return mem(S0, 8 * i); }
Operand out(int i) { return mem(S1, 8 * i); }

// Every mapping of the process is either writable or executable, never both.
void expect_no_writable_executable_mapping() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream f(line);
        // A line begins with the address range and then a permission field such as "r-xp", where
        // index 1 is the write flag and index 2 the execute flag.
        std::string range, perms;
        f >> range >> perms;
        EXPECT_FALSE(perms.size() >= 3 && perms[1] == 'w' && perms[2] == 'x') << line;
    }
}

// Owns one block of generated code and frees it at the end of the test. It is handed around by
// reference, since a copy would free the same block a second time.
struct Built {
    void* code = nullptr;
    size_t size = 0;
    ~Built() { free_code(code); }
    TestFn fn() const { return reinterpret_cast<TestFn>(code); }
};

// Generates, checks the memory map, seals and checks again.
void finish(Compiler& c, Built& b) {
    // The order matters: the code exists only after generate_code, it is writable but not
    // executable until seal_code, and a test may run it only after that. The map is checked on
    // both sides of the seal because the protection changes there.
    b.code = c.generate_code();
    ASSERT_NE(b.code, nullptr);
    b.size = c.get_generated_code_size();
    expect_no_writable_executable_mapping();
    ASSERT_TRUE(seal_code(b.code));
    expect_no_writable_executable_mapping();
}

TEST(Jit, IntegerOperations) {
    Compiler c;
    c.emit_enter(2, 4, 1, 2);
    c.emit_op1(Op1::Mov, reg(R0), in(0));
    c.emit_op1(Op1::Mov, reg(R1), in(1));
    c.emit_op2(Op2::Add, out(0), reg(R0), reg(R1));
    // Subtracting a negative immediate must sign-extend it, so the result is in0 + 3.
    c.emit_op2(Op2::Sub, out(1), reg(R0), imm(-3));
    // The 32-bit sum 0x7FFFFFFF + 0x80000010 wraps to 0xF. MovS32 then widens only the low half
    // into the slot, so the upper half of R2 has no influence on the expected 15.
    c.emit_op2(Op2::Add, reg(R2), reg(R0), reg(R1), true); // 32-bit
    c.emit_op1(Op1::MovS32, out(2), reg(R2));
    c.emit_op2(Op2::Mul, out(3), reg(R0), reg(R1));
    c.emit_op2(Op2::Shl, out(4), reg(R0), imm(4));
    c.emit_op1(Op1::Mov, reg(R3), imm(3));
    c.emit_op2(Op2::Ashr, out(5), reg(R1), reg(R3)); // count in a register that is also rcx
    // Here R3 is both the shift count and the destination, so the count of 3 must be used before
    // the result replaces it. As a 32-bit shift it sees only 0x80000010 and gives 0x10000002.
    c.emit_op2(Op2::Lshr, reg(R3), reg(R1), reg(R3), true);
    c.emit_op1(Op1::MovU32, out(6), reg(R3));
    c.emit_op2(Op2::Rotl, out(7), reg(R1), imm(32));
    c.emit_op2(Op2::Xor, out(8), reg(R0), imm(0x123456789ll)); // immediate wider than 32 bits
    // Sized loads extend into a register; sized stores write only their width.
    c.emit_op1(Op1::MovS16, reg(R0), mem(S0, 16));
    c.emit_op1(Op1::Mov, out(9), reg(R0));
    c.emit_op1(Op1::MovU8, reg(R0), mem(S0, 17));
    c.emit_op1(Op1::Mov, out(10), reg(R0));
    c.emit_op1(Op1::Mov, reg(R0), in(0));
    c.emit_op1(Op1::Not, out(11), reg(R0));
    // Only the low two bytes of the slot may change. The test fills it with 0x11 bytes beforehand,
    // so a wider store would show up in the upper six.
    c.emit_op1(Op1::MovU16, out(12), imm(0xABCD));
    c.emit_return_void();
    Built b;
    finish(c, b);

    // in1 has its upper half set and bit 31 set, so that 32-bit and 64-bit operations give
    // different answers. The third slot works out as 0xFABC: the signed 16-bit load must extend it
    // to 0xFFFFFFFFFFFFFABC, and the byte at offset 17 is 0xFA.
    uint64_t input[3] = {0x7FFFFFFF, 0xFFFFFFFF80000010ull, 0x0000000000009ABCull | (0xF0ull << 8)};
    uint64_t r[13] = {};
    r[12] = 0x1111111111111111ull;
    b.fn()(input, r);
    EXPECT_EQ(r[0], 0x7FFFFFFFull + 0xFFFFFFFF80000010ull);
    EXPECT_EQ(r[1], 0x7FFFFFFFull + 3);
    EXPECT_EQ(r[2], (uint64_t)(int64_t)(int32_t)(0x7FFFFFFFu + 0x80000010u));
    EXPECT_EQ(r[3], 0x7FFFFFFFull * 0xFFFFFFFF80000010ull);
    EXPECT_EQ(r[4], 0x7FFFFFFFull << 4);
    EXPECT_EQ(r[5], (uint64_t)((int64_t)0xFFFFFFFF80000010ull >> 3));
    EXPECT_EQ(r[6], 0x80000010u >> 3);
    EXPECT_EQ(r[7], 0x80000010FFFFFFFFull);
    EXPECT_EQ(r[8], 0x7FFFFFFFull ^ 0x123456789ull);
    EXPECT_EQ(r[9], (uint64_t)(int64_t)(int16_t)(input[2] & 0xFFFF));
    EXPECT_EQ(r[10], (input[2] >> 8) & 0xFF);
    EXPECT_EQ(r[11], ~0x7FFFFFFFull);
    EXPECT_EQ(r[12], 0x111111111111ABCDull);
}

TEST(Jit, ComparesBranchesFlagsAndSelect) {
    Compiler c;
    c.emit_enter(2, 4, 1, 2);
    // out0 = in0 < in1 (signed) ? 1 : 2, through a branch
    Jump* less = c.emit_cmp(Cond::SigLess, in(0), in(1));
    // The fall-through path, taken when the compare fails. It has to jump over the other
    // assignment, or the 2 would be overwritten with 1.
    c.emit_op1(Op1::Mov, out(0), imm(2));
    Jump* done = c.emit_jump();
    c.set_label(less, c.emit_label());
    c.emit_op1(Op1::Mov, out(0), imm(1));
    c.set_label(done, c.emit_label());
    // out1 = in0 < in1 unsigned, as a flag
    c.emit_op2u(Op2::Sub, in(0), in(1));
    // Turns the flags left by the subtraction into 0 or 1. Cond::Less is the unsigned comparison,
    // in contrast to SigLess above.
    c.emit_op_flags(out(1), Cond::Less);
    // out2 = in0 == 0 ? 100 : in1 (select)
    c.emit_op1(Op1::Mov, reg(R1), in(1));
    // R1 is loaded first so that the select directly follows the subtraction whose flags it reads.
    // With in0 equal to 0 it puts 100 into R0, otherwise the value of R1.
    c.emit_op2u(Op2::Sub, in(0), imm(0));
    c.emit_select(Cond::Equal, R0, imm(100), R1);
    c.emit_op1(Op1::Mov, out(2), reg(R0));
    c.emit_return_void();
    Built b;
    finish(c, b);

    struct Case {
        int64_t a, b;
        uint64_t branch, unsigned_less, select;
    };
    // Mixed signs separate the two orderings: -1 is below 1 when signed, but as an unsigned value
    // it is the largest 64-bit number, so the branch gives 1 and the flag 0. The equal pair checks
    // that neither comparison accepts equality.
    const Case cases[] = {
        {-1, 1, 1, 0, 1},
        {1, -1, 2, 1, (uint64_t)-1},
        {0, 5, 1, 1, 100},
        {7, 7, 2, 0, 7},
    };
    for (const Case& k : cases) {
        uint64_t input[2] = {(uint64_t)k.a, (uint64_t)k.b};
        uint64_t r[3] = {};
        b.fn()(input, r);
        EXPECT_EQ(r[0], k.branch) << k.a << " " << k.b;
        EXPECT_EQ(r[1], k.unsigned_less) << k.a << " " << k.b;
        EXPECT_EQ(r[2], k.select) << k.a << " " << k.b;
    }
}

// The weights make the argument order visible: 3, 4 and 7 give 347, and any swap of them gives
// another number.
uint64_t host_add3(uint64_t a, uint64_t b, uint64_t c) { return a * 100 + b * 10 + c; }
double host_half(double x) { return x / 2; }

TEST(Jit, CallsOutAndBetweenFunctions) {
    Compiler c;
    // Function 1: out0 = host_add3(in0, in1, 7); out1 = helper(in0) via a
    // direct call to function 2, which leaves in0 + 1 in out1.
    c.emit_enter(2, 4, 1, 2);
    c.emit_op1(Op1::Mov, reg(R0), in(0));
    c.emit_op1(Op1::Mov, reg(R1), in(1));
    c.emit_op1(Op1::Mov, reg(R2), imm(7));
    c.emit_icall({ArgType::Word, {ArgType::Word, ArgType::Word, ArgType::Word}}, imm((int64_t)&host_add3));
    c.emit_op1(Op1::Mov, out(0), reg(R0));
    // The first call has used R0 to R2 for its arguments and R0 for its result, so both pointers
    // are copied again from the saved registers for the local call.
    c.emit_op1(Op1::Mov, reg(R0), reg(S0));
    c.emit_op1(Op1::Mov, reg(R1), reg(S1));
    Jump* local = c.emit_call(two_pointers);
    // Saved registers survive calls.
    c.emit_fop1(FOp1::MovF64, reg(FR0), in(2));
    // Floating-point arguments and results travel in FR0, separately from the word registers, so
    // 5.0 goes in and 2.5 comes back in the same register.
    c.emit_icall({ArgType::F64, {ArgType::F64}}, imm((int64_t)&host_half));
    c.emit_fop1(FOp1::MovF64, out(2), reg(FR0));
    c.emit_return_void();
    // Taken before the emit_enter, so that the call lands on the second function's prologue. The
    // call was emitted before this label existed and is bound to it afterwards by set_label.
    Label* second = c.emit_label();
    c.emit_enter(2, 4, 1, 2);
    c.emit_op2(Op2::Add, out(1), in(0), imm(1));
    c.emit_return_void();
    c.set_label(local, second);
    Built b;
    finish(c, b);
    uint64_t input[3] = {3, 4, std::bit_cast<uint64_t>(5.0)};
    uint64_t r[3] = {};
    b.fn()(input, r);
    EXPECT_EQ(r[0], 347u);
    EXPECT_EQ(r[1], 4u);
    EXPECT_EQ(std::bit_cast<double>(r[2]), 2.5);
}

TEST(Jit, SwitchThroughAnAddressArray) {
    Compiler c;
    uint64_t table[3] = {};
    c.emit_enter(2, 4, 1, 2);
    c.emit_op1(Op1::Mov, reg(R0), in(0));
    Jump* out_of_range = c.emit_cmp(Cond::GreaterEqual, reg(R0), imm(3));
    // The address of the table is built into the code, but its entries are read at run time. It
    // must therefore stay in place while the code is run, yet may be filled in later.
    c.emit_op1(Op1::Mov, reg(R1), imm((int64_t)table));
    // The index is shifted left by 3 because each entry is an 8-byte address: index 2 reads table
    // + 16.
    c.emit_op1(Op1::Mov, reg(R0), mem_idx(R1, R0, 3));
    c.emit_ijump(reg(R0));
    Label* cases[3];
    for (int i = 0; i < 3; i++) {
        cases[i] = c.emit_label();
        c.emit_op1(Op1::Mov, out(0), imm(10 + i));
        c.emit_return_void();
    }
    c.set_label(out_of_range, c.emit_label());
    c.emit_op1(Op1::Mov, out(0), imm(-1));
    c.emit_return_void();
    Built b;
    finish(c, b);
    // A label has a final address only once generate_code has placed the code. Filling the table
    // needs no write to the sealed code, since the table is ordinary data.
    for (int i = 0; i < 3; i++) table[i] = Compiler::get_label_addr(cases[i]);
    // Indices 0 to 2 reach their cases and return 10 to 12, while 3, the first one past the end,
    // and 4 must take the range check's branch to -1.
    for (uint64_t i = 0; i < 5; i++) {
        uint64_t input[1] = {i}, r[1] = {};
        b.fn()(input, r);
        EXPECT_EQ(r[0], i < 3 ? 10 + i : (uint64_t)-1) << i;
    }
}

void mark_a(const uint64_t*, uint64_t* out) { out[0] = 0xA; }
void mark_b(const uint64_t*, uint64_t* out) { out[0] = 0xB; }

TEST(Jit, RewrittenCallSite) {
    Compiler c;
    c.emit_enter(2, 4, 1, 2);
    c.emit_op1(Op1::Mov, reg(R0), reg(S0));
    c.emit_op1(Op1::Mov, reg(R1), reg(S1));
    Jump* site = c.emit_call(two_pointers, true);
    // Gives the call a provisional target, since a jump left with neither a label nor a target
    // would make generate_code fail. It must be replaced before the code runs.
    c.set_target(site, ~0ull);
    c.emit_return_void();
    void* code = c.generate_code();
    ASSERT_NE(code, nullptr);
    // The address of the call site in the generated code, which set_jump_addr takes to find what
    // to rewrite.
    uintptr_t patch = Compiler::get_jump_addr(site);
    // Patched while still writable, then sealed.
    ASSERT_TRUE(set_jump_addr(patch, reinterpret_cast<uintptr_t>(&mark_a), c.get_executable_offset()));
    ASSERT_TRUE(seal_code(code));
    uint64_t r[1] = {};
    reinterpret_cast<TestFn>(code)(nullptr, r);
    EXPECT_EQ(r[0], 0xAu);
    // Rewritten after sealing: the page is writable only for the store.
    ASSERT_TRUE(set_jump_addr(patch, reinterpret_cast<uintptr_t>(&mark_b), c.get_executable_offset()));
    expect_no_writable_executable_mapping();
    reinterpret_cast<TestFn>(code)(nullptr, r);
    EXPECT_EQ(r[0], 0xBu);
    // Addresses outside live code are refused.
    uint64_t not_code = 0;
    EXPECT_FALSE(set_jump_addr(reinterpret_cast<uintptr_t>(&not_code), 0, 0));
    free_code(code);
    // The same address was accepted twice while the code was live. After free_code it no longer
    // belongs to live code, so it is refused as the stack variable was.
    EXPECT_FALSE(set_jump_addr(patch, reinterpret_cast<uintptr_t>(&mark_a), 0));
}

TEST(Jit, TailCallThroughAShim) {
    // The shape of a bound-value shim: (R0, R1) arrive in scratch registers,
    // R2 gets the value, the host function is tail-called.
    static uint64_t seen[3];
    // The lambda captures nothing, which lets the plus sign turn it into a plain function pointer
    // that generated code can call. That is why its results go through a static array.
    auto host = +[](uint64_t a, uint64_t b, uint64_t v) {
        seen[0] = a;
        seen[1] = b;
        seen[2] = v;
    };
    Compiler c;
    // The last argument leaves the incoming values in R0 and R1 instead of moving them to saved
    // registers. With no saved registers in use, the shim has nothing to restore before its tail
    // call.
    c.emit_enter(2, 3, 0, 0, false);
    c.emit_op1(Op1::Mov, reg(R2), imm(0x1234567800000042ll));
    c.emit_icall({ArgType::None, {ArgType::Word, ArgType::Word, ArgType::Word}}, imm((int64_t)host), true);
    Built b;
    finish(c, b);
    reinterpret_cast<void (*)(uint64_t, uint64_t)>(b.code)(5, 6);
    EXPECT_EQ(seen[0], 5u);
    EXPECT_EQ(seen[1], 6u);
    EXPECT_EQ(seen[2], 0x1234567800000042ull);
}

TEST(Jit, MultiplyAndDivide) {
    Compiler c;
    c.emit_enter(2, 4, 1, 2);
    // Each operation takes its operands in R0 and R1 and overwrites both, so they are loaded
    // afresh every time. R2 is rdx on this host, which the x86 multiply and divide instructions
    // use for the upper half or the remainder, so the emitter has to preserve it and the marker
    // proves that it does.
    auto pair = [&](Op0 op, int slot) {
        c.emit_op1(Op1::Mov, reg(R0), in(0));
        c.emit_op1(Op1::Mov, reg(R1), in(1));
        c.emit_op1(Op1::Mov, reg(R2), imm(0x5151));
        c.emit_op0(op);
        c.emit_op1(Op1::Mov, out(slot), reg(R0));
        c.emit_op1(Op1::Mov, out(slot + 1), reg(R1));
        c.emit_op1(Op1::Mov, out(slot + 2), reg(R2)); // R2 is kept
    };
    pair(Op0::LmulSw, 0);
    pair(Op0::LmulUw, 3);
    pair(Op0::DivmodSw, 6);
    pair(Op0::DivmodU32, 9);
    c.emit_return_void();
    Built b;
    finish(c, b);
    // Products leave the low half in R0 and the high half in R1. The low half of -7 * 2 is -14
    // either way, but the high half is -1 when signed and 1 when unsigned, where -7 stands for
    // 2^64 - 7. Division leaves the quotient in R0 and the remainder in R1, rounding toward zero:
    // -3 and -1.
    uint64_t input[2] = {(uint64_t)-7, 2};
    uint64_t r[12] = {};
    b.fn()(input, r);
    EXPECT_EQ(r[0], (uint64_t)-14);
    EXPECT_EQ(r[1], (uint64_t)-1);
    EXPECT_EQ(r[3], (uint64_t)-14);
    EXPECT_EQ(r[4], 1u);
    EXPECT_EQ(r[6], (uint64_t)-3);
    EXPECT_EQ(r[7], (uint64_t)-1);
    // The 32-bit division sees only 0xFFFFFFF9, giving 0x7FFFFFFC with remainder 1. Only the low
    // halves are compared, so nothing is required of the upper ones.
    EXPECT_EQ((uint32_t)r[9], 0xFFFFFFF9u / 2);
    EXPECT_EQ((uint32_t)r[10], 1u);
    for (int s : {2, 5, 8, 11}) EXPECT_EQ(r[s], 0x5151u) << s;
}

TEST(Jit, FloatingPoint) {
    Compiler c;
    c.emit_enter(2, 4, 1, 2);
    c.emit_fop2(FOp2::AddF64, out(0), in(0), in(1));
    c.emit_fop2(FOp2::DivF64, out(1), in(0), in(1));
    c.emit_fop2(FOp2::MulF32, out(2), in(2), in(3)); // the low 32 bits of each slot
    c.emit_fop1(FOp1::NegF64, out(3), in(0));
    c.emit_fop1(FOp1::AbsF32, out(4), in(3));
    c.emit_fop1(FOp1::ConvS32FromF64, out(5), in(0));
    c.emit_fop1(FOp1::ConvF64FromS32, out(6), in(4));
    c.emit_fop1(FOp1::ConvF32FromF64, out(7), in(0));
    c.emit_fop1(FOp1::ConvSwFromF32, out(8), in(3));
    c.emit_fcmp(in(0), in(1));
    c.emit_op_flags(out(9), Cond::FLess);
    // The final argument selects a 32-bit compare of the low halves: 1.5 is not at most -4.25, so
    // the flag is 0.
    c.emit_fcmp(in(2), in(3), true);
    c.emit_op_flags(out(10), Cond::FLessEqual);
    c.emit_return_void();
    Built b;
    finish(c, b);
    // Slots 0 and 1 hold doubles, 2 and 3 hold floats in their low halves, and 4 holds a 32-bit
    // -12 with a zero upper half. The last one makes a conversion that read all 64 bits give
    // 4294967284 instead of -12.
    uint64_t input[5] = {std::bit_cast<uint64_t>(-7.5), std::bit_cast<uint64_t>(2.0), std::bit_cast<uint32_t>(1.5f),
                         std::bit_cast<uint32_t>(-4.25f), (uint64_t)(uint32_t)-12};
    uint64_t r[11] = {};
    b.fn()(input, r);
    EXPECT_EQ(std::bit_cast<double>(r[0]), -5.5);
    EXPECT_EQ(std::bit_cast<double>(r[1]), -3.75);
    EXPECT_EQ(std::bit_cast<float>((uint32_t)r[2]), 1.5f * -4.25f);
    EXPECT_EQ(std::bit_cast<double>(r[3]), 7.5);
    EXPECT_EQ(std::bit_cast<float>((uint32_t)r[4]), 4.25f);
    EXPECT_EQ((int32_t)r[5], -7); // truncation
    EXPECT_EQ(std::bit_cast<double>(r[6]), -12.0);
    EXPECT_EQ(std::bit_cast<float>((uint32_t)r[7]), -7.5f);
    EXPECT_EQ((int64_t)r[8], -4);
    EXPECT_EQ(r[9], 1u);
    EXPECT_EQ(r[10], 0u);
}

TEST(Jit, UnboundJumpsAndBadOperandsFailTheBatch) {
    {
        Compiler c;
        c.emit_enter(2, 4, 1, 2);
        c.emit_jump();
        c.emit_return_void();
        // An open jump is no error while emitting, since its label may still come. It can be
        // judged only when the batch is finished.
        EXPECT_EQ(c.generate_code(), nullptr);
        EXPECT_TRUE(c.failed());
    }
    {
        Compiler c;
        c.emit_enter(2, 4, 1, 2);
        c.emit_op1(Op1::Mov, imm(1), reg(R0)); // an immediate is no destination
        c.emit_return_void();
        // A bad operand, unlike an open jump, is reported at once, before generate_code is called.
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(c.generate_code(), nullptr);
    }
    {
        Compiler c;
        c.emit_enter(3, 4, 1, 2); // more word arguments than saved registers
        EXPECT_TRUE(c.failed());
    }
}

TEST(Jit, AFailureKeepsItsCause) {
    {
        Compiler c;
        c.emit_enter(2, 4, 1, 2);
        c.emit_op1(Op1::Mov, imm(1), reg(R0));
        c.emit_jump(); // never bound, but the first failure stands
        c.emit_return_void();
        EXPECT_EQ(c.generate_code(), nullptr);
        ASSERT_FALSE(c.status());
        EXPECT_EQ(c.status().error().message, "an immediate as a destination");
    }
    {
        Compiler c;
        c.emit_enter(2, 4, 1, 2);
        c.emit_jump();
        c.emit_return_void();
        // Still good here, because the missing label is noticed only by the generate_code call
        // that follows.
        EXPECT_TRUE(c.status());
        EXPECT_EQ(c.generate_code(), nullptr);
        ASSERT_FALSE(c.status());
        EXPECT_EQ(c.status().error().message, "a jump was never bound to a label");
    }
}

TEST(Jit, CodeBeyondTheReservationIsTheAssemblersFailure) {
    Compiler c;
    c.emit_enter(2, 4, 1, 2);
    // Ten bytes a move; the reservation holds about 3.3 million of them.
    for (size_t i = 0; i < code_reservation / 10 + 1 && !c.failed(); i++) {
        // The value does not fit in 32 bits, which forces the long form of the move: two bytes of
        // prefix and opcode and eight of immediate. One move more than a tenth of the reservation
        // must therefore overflow it, and the loop ends at the first failure.
        c.emit_op1(Op1::Mov, reg(R0), imm(0x123456789ll));
    }
    ASSERT_TRUE(c.failed());
    EXPECT_EQ(c.status().error().message,
              "assembler error " + std::to_string(Xbyak::ERR_CODE_IS_TOO_BIG) + ": code is too big");
    EXPECT_EQ(c.generate_code(), nullptr);
}

TEST(Jit, RegisterMapInTheMachineCode) {
    Compiler c;
    c.emit_enter(2, 4, 1, 5);
    c.emit_op1(Op1::Mov, reg(R0), imm(5));
    c.emit_op1(Op1::Mov, reg(R1), reg(S1));
    c.emit_op1(Op1::Mov, reg(R2), reg(S4));
    c.emit_op1(Op1::Mov, reg(R3), reg(S2));
    // This code is only disassembled and never run, so the call target need not exist. Its value
    // needs all 64 bits, which makes the emitter load it into a register and call through that.
    c.emit_icall({ArgType::Word, {ArgType::Word, ArgType::Word, ArgType::Word, ArgType::Word}},
                 imm(0x1122334455667788ll));
    c.emit_op1(Op1::Mov, reg(S3), reg(R0));
    c.emit_return_void();
    Built b;
    finish(c, b);
    auto ins = instructions(disassemble(b.code, b.size));
    std::string all;
    for (auto& i : ins) all += i + "\n";
    // Saved registers are the host's callee-saved ones; the two arguments
    // arrive in S0 and S1.
    const std::vector<std::string> prologue = {"push %rbx", "push %r12",     "push %r13",    "push %r14",
                                               "push %r15", "mov %rdi,%rbx", "mov %rsi,%r12"};
    // Checked as a fatal assertion because the loop below indexes the instruction list up to the
    // length of the prologue.
    ASSERT_GE(ins.size(), prologue.size()) << all;
    for (size_t i = 0; i < prologue.size(); i++) EXPECT_EQ(ins[i], prologue[i]) << all;
    // Arguments are set straight into the System V argument registers and
    // the call follows with no shuffling.
    EXPECT_NE(all.find("mov $0x5,%edi\nmov %r12,%rsi\nmov %r15,%rdx\nmov %r13,%rcx\n"
                       "movabs $0x1122334455667788,%rax\ncall *%rax\nmov %rax,%rdi\n"),
              std::string::npos)
        << all;
    // The result moves from R0 into S3, which is r14, and the saved registers are then popped in
    // the reverse of the order they were pushed, so that each gets its own value back.
    EXPECT_NE(all.find("mov %rdi,%r14\npop %r15\npop %r14\npop %r13\npop %r12\npop %rbx\nret"), std::string::npos)
        << all;
}

} // namespace
