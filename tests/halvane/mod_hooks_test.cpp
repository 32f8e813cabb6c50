// Event and hook dispatch, the saved-context stack and the return getters.
#include <unistd.h>

#include <thread>
#include <vector>

#include "recomp/mod_hooks.hpp"
#include "recomp/overlays.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace recomp::mods;

// Callbacks record their tag and clobber registers.
std::vector<int>* order_log = nullptr;
// The tag is a template argument because callbacks are plain function pointers and cannot capture
// anything; each tag gives a separate function.
template <int Tag>
void tagged(uint8_t*, recomp_context* ctx) {
    // The log is reached through a global pointer for the same reason; the fixture sets it before
    // each test.
    order_log->push_back(Tag);
    // Each callback must start from the registers of the call.
    EXPECT_EQ(ctx->r4, 0x44u);
    ctx->r4 = 0xDEAD;
    ctx->r2 = 0xBAD;
}

// Load order: mod 0 is second, mod 1 first.
size_t load_order(size_t mod_index) { return mod_index == 0 ? 1 : 0; }

// Hook and event registrations outlive a single test, so they are reset on both sides of it. The
// log pointer is valid only between SetUp and TearDown.
class HooksTest : public testkit::GameTest {
protected:
    void SetUp() override {
        order_log = &log;
        reset_hooks();
        reset_events();
    }
    void TearDown() override {
        reset_hooks();
        reset_events();
        order_log = nullptr;
    }
    std::vector<int> log;
};

TEST_F(HooksTest, EntryHooksForwardReturnHooksReverse) {
    // The argument counts hook slots, not mods. Slots are sized first, then given a type and
    // callbacks, and finish_hook_setup puts the callbacks into their running order.
    setup_hooks(2);
    // True marks slot 1 as a return hook; slot 0 keeps the default and runs as an entry hook.
    set_hook_type(1, true);
    register_hook(0, 0, tagged<10>);
    register_hook(0, 1, tagged<11>);
    register_hook(1, 0, tagged<20>);
    register_hook(1, 1, tagged<21>);
    finish_hook_setup(load_order);
    ctx.r4 = 0x44;
    ctx.r2 = 7;
    run_hook(rdram.get(), &ctx, 0);
    run_hook(rdram.get(), &ctx, 1);
    // Mod 1 is first in load order: its entry hook runs first, its return hook last.
    EXPECT_EQ(log, (std::vector<int>{11, 10, 20, 21}));
    EXPECT_EQ(ctx.r4, 0x44u) << "registers restored after the hooks";
    EXPECT_EQ(ctx.r2, 7u);
}

void overwrite_then_read(uint8_t* rdram, recomp_context* ctx) {
    // The register is overwritten first, so the getter can only give the right answer from the
    // saved context.
    ctx->r2 = 12345;
    recomphook_get_return_s32(rdram, ctx);
    order_log->push_back((int)(int64_t)ctx->r2);
}

TEST_F(HooksTest, ReturnHookReadsTheHookedFunctionsResult) {
    setup_hooks(1);
    set_hook_type(0, true);
    register_hook(0, 0, overwrite_then_read);
    // The second callback must still see -42, although the first one left its own value in r2.
    register_hook(0, 1, overwrite_then_read);
    finish_hook_setup(load_order);
    ctx.r2 = (gpr)(int64_t)-42;
    run_hook(rdram.get(), &ctx, 0);
    EXPECT_EQ(log, (std::vector<int>{-42, -42}));
    EXPECT_EQ((int64_t)ctx.r2, -42) << "the caller still receives the result";
}

TEST_F(HooksTest, GettersExtendLikeTheirType) {
    // Static storage lets the lambda reach it without a capture, which it needs to convert to a
    // function pointer.
    static recomp_context results;
    setup_hooks(1);
    register_hook(0, 0, [](uint8_t* rdram, recomp_context* ctx) {
        // The getters write to a copy, so the context handed to the callback keeps its values.
        recomp_context c = *ctx;
        using Getter = void (*)(uint8_t*, recomp_context*);
        const Getter getters[] = {recomphook_get_return_s16, recomphook_get_return_u16, recomphook_get_return_s8,
                                  recomphook_get_return_u8, recomphook_get_return_u32};
        // The five results go to r8 through r12 in the order of the getters above.
        gpr* out = &results.r8;
        for (Getter g : getters) {
            g(rdram, &c);
            *out++ = c.r2;
        }
        // A 64-bit result spans two registers, so both r2 and r3 are kept.
        recomphook_get_return_s64(rdram, &c);
        results.r2 = c.r2;
        results.r3 = c.r3;
        recomphook_get_return_float(rdram, &c);
        results.f0.u32l = c.f0.u32l;
        recomphook_get_return_double(rdram, &c);
        results.f2.u64 = c.f0.u64;
    });
    finish_hook_setup(load_order);
    // The low half is 0xFFFF, where signed and unsigned reads differ: -1 against 65535, and for
    // the low byte -1 against 255.
    ctx.r2 = (gpr)(int64_t)(int32_t)0x8001FFFF;
    ctx.r3 = 0x12345678;
    ctx.f0.u64 = 0x400921FB54442D18ull;
    run_hook(rdram.get(), &ctx, 0);
    EXPECT_EQ((int64_t)results.r8, -1);            // s16 of 0xFFFF
    EXPECT_EQ(results.r9, 65535u);                 // u16
    EXPECT_EQ((int64_t)results.r10, -1);           // s8
    EXPECT_EQ(results.r11, 255u);                  // u8
    EXPECT_EQ(results.r12, 0xFFFFFFFF8001FFFFull); // u32 stays sign-extended in the register
    EXPECT_EQ(results.r2, 0xFFFFFFFF8001FFFFull);
    EXPECT_EQ(results.r3, 0x12345678u);
    // The float getter takes the low 32 bits of f0, while the double getter takes all 64.
    EXPECT_EQ(results.f0.u32l, 0x54442D18u);
    EXPECT_EQ(results.f2.u64, 0x400921FB54442D18ull);
}

TEST_F(HooksTest, GetterOutsideAnyHookReadsZero) {
    // With no saved context the getter must write zero and not leave this 99 in place.
    ctx.r2 = 99;
    recomphook_get_return_s32(rdram.get(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
}

// A hook callback that runs a nested hook: the getter reads the innermost
// context, and the outer one is back afterwards. Run on two threads at once.
void inner_probe(uint8_t* rdram, recomp_context* ctx) {
    recomp_context c = *ctx;
    recomphook_get_return_s32(rdram, &c);
    // Results go to the game address in r5, so each thread can be given a place of its own.
    recomp::store_w(rdram, (uint32_t)ctx->r5, (uint32_t)c.r2);
}
// Runs the nested hook first and reads its own result afterwards, which fails if the inner context
// is still on top. The inner value goes to the address in r5, the outer one 4 bytes further.
void outer_with_nested(uint8_t* rdram, recomp_context* ctx) {
    recomp_context nested = *ctx;
    nested.r2 = ctx->r2 + 1000;
    run_hook(rdram, &nested, 1);
    recomp_context c = *ctx;
    recomphook_get_return_s32(rdram, &c);
    recomp::store_w(rdram, (uint32_t)ctx->r5 + 4, (uint32_t)c.r2);
}

TEST_F(HooksTest, NestingOnTwoThreads) {
    setup_hooks(2);
    set_hook_type(0, true);
    set_hook_type(1, true);
    register_hook(0, 0, outer_with_nested);
    register_hook(1, 0, inner_probe);
    // Registration is finished before the threads start, so they share only the running of hooks.
    finish_hook_setup(load_order);
    auto worker = [&](uint32_t result, uint32_t out) {
        for (int i = 0; i < 2000; i++) {
            recomp_context c{};
            c.r2 = result;
            c.r5 = (gpr)(int64_t)(int32_t)out;
            run_hook(rdram.get(), &c, 0);
            // With result 1 the inner read must store 1001 and the outer one 1; the second thread
            // expects 1002 and 2. Any other value means a context came from the wrong level or
            // thread.
            if (rdram.r32(out) != result + 1000 || rdram.r32(out + 4) != result) {
                ADD_FAILURE() << "crossed contexts";
                return;
            }
        }
    };
    std::thread a(worker, 1, 0x80200000u), b(worker, 2, 0x80300000u);
    // Both threads use the fixture's memory and must end before it is torn down.
    a.join();
    b.join();
}

TEST_F(HooksTest, EventsRunInLoadOrderWithRegistersRestored) {
    setup_events(2);
    // Mod 0 carries tag 1 but is second in load order, so the expected log is 2, then 1.
    register_event_callback(1, 0, tagged<1>);
    register_event_callback(1, 1, tagged<2>);
    finish_event_setup(load_order);
    ctx.r4 = 0x44;
    recomp_trigger_event(rdram.get(), &ctx, 0); // no callbacks
    EXPECT_TRUE(log.empty());
    recomp_trigger_event(rdram.get(), &ctx, 1);
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_EQ(ctx.r4, 0x44u);
}

TEST_F(HooksTest, HookExportsAreRegistered) {
    register_hook_exports();
    // Comparing the pointers shows that the name leads to this very function.
    EXPECT_EQ(recomp::overlays::get_base_export("recomphook_get_return_u16"), recomphook_get_return_u16);
    EXPECT_EQ(recomp::overlays::get_base_export("recomphook_get_return_double"), recomphook_get_return_double);
}

TEST(HooksDeathTest, OutOfRangeIndicesAreFatal) {
    // Two events make 0 and 1 valid, so 2 is the first index out of range. The child points stdout
    // at stderr because death tests match only stderr. No game memory is needed, as the process
    // must end before a callback runs.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            setup_events(2);
            recomp_context c{};
            recomp_trigger_event(nullptr, &c, 2);
        },
        testing::ExitedWithCode(1),
        "^Event 2 triggered, but only 2 events have been registered!\n"
        "Encountered an error with loaded mods: event index out of bounds\n"
        "Exiting with exit status '1'. Function recomp_trigger_event");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            setup_hooks(1);
            recomp_context c{};
            run_hook(nullptr, &c, 5);
        },
        testing::ExitedWithCode(1),
        "^Hook slot 5 triggered, but only 1 hook slots have been registered!\n"
        "Encountered an error with loaded mods: hook slot out of bounds\n"
        "Exiting with exit status '1'. Function run_hook");
}

} // namespace
