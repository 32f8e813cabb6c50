// Argument passing, results, frames and calls of game code.
#include <bit>
#include <vector>

#include "recomp/overlays.hpp"
#include "testkit/game_test.hpp"

namespace {

using recomp::GameAddr;
using testkit::GameTest;

// Records where each argument arrived, as raw words, in game memory.
constexpr GameAddr probe = 0x80100000;

// Word n is at probe + 4 * n: 0 to 3 hold r4 to r7, 4 and 5 the low words of f12 and f14, 6 and 7
// the stack arguments, 8 the upper half of f12, 9 the stack pointer.
extern "C" void record_regs(uint8_t* rdram, recomp_context* ctx) {
    recomp::store_w(rdram, probe + 0x00, (uint32_t)ctx->r4);
    recomp::store_w(rdram, probe + 0x04, (uint32_t)ctx->r5);
    recomp::store_w(rdram, probe + 0x08, (uint32_t)ctx->r6);
    recomp::store_w(rdram, probe + 0x0C, (uint32_t)ctx->r7);
    recomp::store_w(rdram, probe + 0x10, ctx->f12.u32l);
    recomp::store_w(rdram, probe + 0x14, ctx->f14.u32l);
    // The first 16 bytes at the stack pointer are set aside for the four register arguments, so
    // stack arguments begin at offset 16.
    recomp::store_w(rdram, probe + 0x18, MEM_WU(16, ctx->r29));
    recomp::store_w(rdram, probe + 0x1C, MEM_WU(20, ctx->r29));
    recomp::store_w(rdram, probe + 0x20, (uint32_t)(ctx->f12.u64 >> 32));
    recomp::store_w(rdram, probe + 0x24, (uint32_t)ctx->r29);
}

// The running game function each call records, in order.
std::vector<recomp_func_t> g_seen;
extern "C" void running_probe(uint8_t*, recomp_context*) { g_seen.push_back(recomp::running_game_function()); }
// Records before, between and after two calls, one by address and one by pointer, so both entering
// a callee and returning to the caller show up.
extern "C" void running_outer(uint8_t* rdram, recomp_context* ctx) {
    g_seen.push_back(recomp::running_game_function());
    recomp::call_address(rdram, ctx, 0x80001000u);
    g_seen.push_back(recomp::running_game_function());
    recomp::call(rdram, ctx, running_probe);
    g_seen.push_back(recomp::running_game_function());
}

TEST_F(GameTest, RunningGameFunctionIsTheCalleeForTheCallsLength) {
    testkit::register_function(0x80001000u, running_probe);
    // The list is a global and would otherwise keep entries from an earlier run.
    g_seen.clear();
    call(running_outer);
    const std::vector<recomp_func_t> expected = {running_outer, running_probe, running_outer, running_probe,
                                                 running_outer};
    EXPECT_EQ(g_seen, expected);
    EXPECT_EQ(recomp::running_game_function(), nullptr);
    {
        // A lookup enters what it finds (recompiled code calls it at once).
        const recomp::EnteredGameFunction outside(nullptr);
        EXPECT_EQ(get_function((int32_t)0x80001000u), running_probe);
        EXPECT_EQ(recomp::running_game_function(), running_probe);
    }
    // Leaving the block ends the scope object, which puts back the null that the lookup had
    // replaced.
    EXPECT_EQ(recomp::running_game_function(), nullptr);
}

class CallTest : public GameTest {
protected:
    uint32_t at(int word) { return rdram.r32(probe + 4 * word); }
    uint32_t fbits(float f) { return std::bit_cast<uint32_t>(f); }
};

// Narrow values are widened with their sign: (int16_t)-4 arrives as 0xFFFFFFFC, not 0x0000FFFC.
// Arguments five and six land at sp + 16 and sp + 20, words 6 and 7.
TEST_F(CallTest, IntegersFillA0ToA3ThenStackSlots) {
    call(record_regs, 1, -2, 3u, (int16_t)-4, 5, 6);
    EXPECT_EQ(at(0), 1u);
    EXPECT_EQ(at(1), 0xFFFFFFFEu);
    EXPECT_EQ(at(2), 3u);
    EXPECT_EQ(at(3), 0xFFFFFFFCu);
    EXPECT_EQ(at(6), 5u);
    EXPECT_EQ(at(7), 6u);
    EXPECT_EQ(at(9) % 8, 0u);
    expect_stack_balanced();
}

TEST_F(CallTest, LeadingFloatsUseF12AndF14) {
    call(record_regs, 1.5f, 2.5f, 7);
    EXPECT_EQ(at(4), fbits(1.5f));
    EXPECT_EQ(at(5), fbits(2.5f));
    EXPECT_EQ(at(2), 7u) << "the int after two floats takes the third slot (a2)";
}

// Once an integer has come first, floats go in the integer registers: 1.5f arrives in a1 as
// 0x3FC00000, not converted to 1.
TEST_F(CallTest, FloatAfterAnIntegerTravelsAsRawBits) {
    call(record_regs, 7, 1.5f, 2.5f);
    EXPECT_EQ(at(0), 7u);
    EXPECT_EQ(at(1), fbits(1.5f));
    EXPECT_EQ(at(2), fbits(2.5f));
}

// A double starts at an even slot. After one integer a1 is skipped; after three, a3 is skipped and
// the double goes to the stack.
TEST_F(CallTest, DoublesTakeAlignedPairs) {
    call(record_regs, 1, 2.0); // a0, then the double in a2:a3
    uint64_t bits = std::bit_cast<uint64_t>(2.0);
    EXPECT_EQ(at(2), (uint32_t)(bits >> 32));
    EXPECT_EQ(at(3), (uint32_t)bits);
    call(record_regs, 2.0, 1.0f); // f12 double, f14 single
    EXPECT_EQ(at(8), (uint32_t)(bits >> 32));
    EXPECT_EQ(at(5), fbits(1.0f));
    call(record_regs, 1, 2, 3, 4.0); // double on the stack at sp+16, upper word first
    uint64_t four = std::bit_cast<uint64_t>(4.0);
    EXPECT_EQ(at(6), (uint32_t)(four >> 32));
    EXPECT_EQ(at(7), (uint32_t)four);
}

// A callee that reads its arguments the way game functions do.
extern "C" void mixed_callee(uint8_t* rdram, recomp_context* ctx) {
    // The type list must match the caller's in order and width, since each argument's place
    // depends on the types before it.
    auto [a, f, b, c, d] = recomp::args<int32_t, float, uint16_t, double, int32_t>(rdram, ctx);
    recomp::ret(ctx, (float)(a + f + b + c + d));
}

// The double comes fourth, so it skips a3 and goes to the stack, followed by 100. 40000 does not
// fit int16_t, so reading it as signed would give -25536. The sum is 40095.75.
TEST_F(CallTest, ArgsReadsWhatCallWrote) {
    float r = recomp::call_float(rdram.get(), &ctx, mixed_callee, -5, 0.5f, (uint16_t)40000, 0.25, 100);
    EXPECT_FLOAT_EQ(r, -5 + 0.5f + 40000 + 0.25f + 100);
    expect_stack_balanced();
}

extern "C" void out_param_callee(uint8_t* rdram, recomp_context* ctx) {
    auto [out] = recomp::args<GameAddr>(rdram, ctx);
    recomp::store_w(rdram, out, 0x1234);
    recomp::store_h(rdram, out + 4, 0x5678);
    recomp::ret(ctx, 9);
}

TEST_F(CallTest, OutParametersLiveInAFrameOnTheGameStack) {
    {
        // Six bytes, the word and halfword the callee writes, are rounded up to eight to keep the
        // stack aligned. The frame's end gives them back, so the balance is checked after the
        // block.
        recomp::StackFrame frame(rdram.get(), &ctx, 6);
        EXPECT_EQ(frame.size(), 8u);
        EXPECT_EQ(frame.addr(), testkit::GameTest::test_stack_top - 8);
        EXPECT_EQ(call(out_param_callee, frame.addr()), 9);
        EXPECT_EQ(rdram.r32(frame.addr()), 0x1234u);
        EXPECT_EQ(rdram.r16(frame.addr(4)), 0x5678u);
    }
    expect_stack_balanced();
}

// Even an unsigned 0x80000000 is sign-extended in r2. A 64-bit result is split, with the upper
// word in r2 and the lower in r3, each extended by itself.
TEST_F(CallTest, ResultsAreSignExtended) {
    recomp::ret(&ctx, 0x80000000u);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000ull);
    recomp::ret64(&ctx, 0x00000001FFFFFFFFull);
    EXPECT_EQ(ctx.r2, 1u);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFFFFFFFFFFull);
}

TEST_F(CallTest, CallsThroughAStoredAddress) {
    testkit::register_function(0x80000400, out_param_callee);
    EXPECT_EQ(get_function((int32_t)0x80000400u), out_param_callee);
    EXPECT_EQ(call_address(0x80000400, 0x80200000u), 9);
    EXPECT_EQ(rdram.r32(0x80200000), 0x1234u);
}

// Each append writes one eight-byte pair where the cursor points and moves the cursor on:
// 0x80300000 + 2 * 8 = 0x80300010, which then serves as the end for reading back.
TEST_F(CallTest, AppendedDisplayListWords) {
    constexpr GameAddr cursor_var = 0x80120000;
    rdram.w32(cursor_var, 0x80300000);
    recomp::append_dl(rdram.get(), cursor_var, {0xE7000000, 0});
    recomp::append_dl(rdram.get(), cursor_var, {0x01020040, 0x80310000});
    EXPECT_EQ(rdram.r32(cursor_var), 0x80300010u);
    auto dl = testkit::read_dl(rdram, 0x80300000, rdram.r32(cursor_var));
    ASSERT_EQ(dl.size(), 2u);
    EXPECT_EQ(dl[0], std::make_pair(0xE7000000u, 0u));
    EXPECT_EQ(dl[1], std::make_pair(0x01020040u, 0x80310000u));
}

} // namespace
