// Non-graphics RSP tasks and the libultra replacements that answer by
// themselves.
#include <cstring>
#include <string>

#include "drimzel/log.hpp"
#include "kelvarn/os.hpp"
#include "recomp/rsp.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace {

using recomp::GameAddr;
namespace rsp = recomp::rsp;

// ---- RSP tasks ----

constexpr GameAddr task_addr = 0x80200000u;
// A multiple of 8, so run_task's alignment leaves it unchanged when a test passes it directly.
constexpr GameAddr data_addr = 0x80210000u;

// Carries results out of checking_microcode, which is a plain function without access to the
// fixture. exit_reason goes the other way: the test sets it and the microcode returns it.
struct MicrocodeLog {
    int calls = 0;
    uint32_t microcode_address = 0;
    bool task_in_place = false;
    bool data_in_place = false;
    // The value 1 is the normal exit, for which run_task returns true.
    int exit_reason = 1;
} g_ucode;

// A copy of the task as it lies in game memory, taken by write_task for the comparison with DMEM.
kelvarn::OSTask g_expected_task;

// Checks what the task sees in DMEM through the RSP's big-endian view.
int checking_microcode(uint8_t* rdram, uint32_t microcode_address) {
    (void)rdram;
    g_ucode.calls++;
    g_ucode.microcode_address = microcode_address;
    // Both sides keep their words in the same host order, so the raw bytes can be compared without
    // swapping.
    g_ucode.task_in_place = std::memcmp(rsp::dmem + rsp::dmem_task, g_expected_task.words, 64) == 0;
    bool data = true;
    for (uint32_t i = 0; i < rsp::dmem_data_size; i++) {
        // The index is flipped within each word because the host stores the words little-endian.
        // For i = 1 the value 10 is found at dmem[2].
        if (rsp::dmem[i ^ 3] != (uint8_t)(i * 7 + 3)) data = false;
    }
    g_ucode.data_in_place = data;
    return g_ucode.exit_reason;
}

// Only audio tasks find a microcode, so any other type takes the failure path.
rsp::microcode_t lookup(const kelvarn::OSTask* task) {
    return task->type() == kelvarn::task_type::audio ? checking_microcode : nullptr;
}

class RspTest : public testkit::GameTest {
protected:
    // The log and the callbacks are shared by the whole process. Each test starts with a fresh
    // log, and the destructor takes the callbacks out again.
    RspTest() {
        g_ucode = MicrocodeLog{};
        rsp::set_callbacks({lookup});
    }
    ~RspTest() override { rsp::set_callbacks({}); }

    // Fills all 16 words with distinct marks first, so that a misplaced word shows, then sets the
    // type, the microcode address at 0x10 and the data address at 0x18. The returned pointer
    // refers to game memory, which the next call overwrites.
    const kelvarn::OSTask* write_task(uint32_t type, uint32_t data_word) {
        for (uint32_t i = 0; i < 16; i++) rdram.w32(task_addr + 4 * i, 0xB0000000u + i);
        rdram.w32(task_addr, type);
        rdram.w32(task_addr + 0x10, 0x80123450u);
        rdram.w32(task_addr + 0x18, data_word);
        std::memcpy(g_expected_task.words, rdram.get() + (task_addr - 0x80000000u), 64);
        return reinterpret_cast<const kelvarn::OSTask*>(rdram.get() + (task_addr - 0x80000000u));
    }
    // Writes the byte pattern that checking_microcode expects. The cast wraps it at 256: i = 37
    // gives 262, stored as 6.
    void write_data(GameAddr at) {
        for (uint32_t i = 0; i < rsp::dmem_data_size; i++) rdram.w8(at + i, (uint8_t)(i * 7 + 3));
    }
};

TEST_F(RspTest, TaskAndDataLieInDmemWhenTheMicrocodeRuns) {
    write_data(data_addr);
    // The data address is taken from its low 24 bits, aligned down to 8.
    const kelvarn::OSTask* task = write_task(kelvarn::task_type::audio, 0x00210005u | 0xFF000000u);
    // The data word is 0xFF210005. Its low 24 bits are 0x210005, aligned down to 0x210000, which
    // is where write_data put the pattern.
    EXPECT_TRUE(rsp::run_task(rdram.get(), task));
    EXPECT_EQ(g_ucode.calls, 1);
    EXPECT_EQ(g_ucode.microcode_address, 0x80123450u);
    EXPECT_TRUE(g_ucode.task_in_place);
    EXPECT_TRUE(g_ucode.data_in_place);
}

TEST_F(RspTest, MissingMicrocodeOrAbnormalExitFailsTheTask) {
    write_data(data_addr);
    drimzel::log::Capture logged;
    // lookup answers null for type 7, so the task fails before any microcode is called.
    EXPECT_FALSE(rsp::run_task(rdram.get(), write_task(7, data_addr)));
    EXPECT_EQ(logged.text(), "No registered RSP ucode for 7 (returned `nullptr`)\n");
    EXPECT_EQ(g_ucode.calls, 0);

    // Every reason other than 1 tried here, below as well as above it, must fail the task although
    // the microcode has run.
    for (int reason : {0, 2, -1}) {
        g_ucode.exit_reason = reason;
        // Without this the text of the previous reason would still be in the comparison.
        logged.clear();
        EXPECT_FALSE(rsp::run_task(rdram.get(), write_task(kelvarn::task_type::audio, data_addr)));
        EXPECT_EQ(logged.text(), "RSP ucode 2 exited unexpectedly. exit_reason: " + std::to_string(reason) + "\n");
    }
}

// ---- Calls that answer by themselves ----

using ultra_table_test_func = void (*)(uint8_t*, recomp_context*);

class UltraTableTest : public testkit::GameTest {};

TEST_F(UltraTableTest, FixedAnswersAndCallsThatLeaveV0Alone) {
    // Not a sign-extended 32-bit value, and not one of the fixed answers, so any result written to
    // r2 shows.
    constexpr gpr untouched = (gpr)0x123456789ABCDEF0ull;
    struct {
        const char* name;
        ultra_table_test_func func;
        // The expected content of r2 after the call; untouched means that the call must not write
        // it.
        gpr v0;
    } cases[] = {
        {"osGetMemSize", osGetMemSize_recomp, 0x800000},
        {"__osSetFpcCsr", __osSetFpcCsr_recomp, 0},
        {"osSpTaskYielded", osSpTaskYielded_recomp, 0},
        {"osAiGetStatus", osAiGetStatus_recomp, 0},
        {"osYieldThread", osYieldThread_recomp, untouched},
        {"osCreateViManager", osCreateViManager_recomp, untouched},
        {"osInvalDCache", osInvalDCache_recomp, untouched},
        {"osInvalICache", osInvalICache_recomp, untouched},
        {"osWritebackDCache", osWritebackDCache_recomp, untouched},
        {"osWritebackDCacheAll", osWritebackDCacheAll_recomp, untouched},
        {"osSetIntMask", osSetIntMask_recomp, untouched},
        {"__osDisableInt", __osDisableInt_recomp, untouched},
        {"__osRestoreInt", __osRestoreInt_recomp, untouched},
        {"osSpTaskLoad", osSpTaskLoad_recomp, untouched},
        {"osSpTaskYield", osSpTaskYield_recomp, untouched},
        {"__osSpSetPc", __osSpSetPc_recomp, untouched},
        {"recomp_measure_latency", recomp_measure_latency, untouched},
        {"recomp_set_current_frame_poll_id", recomp_set_current_frame_poll_id, untouched},
    };
    for (const auto& c : cases) {
        // Set again for each case, so that an expected 0 has to be written by the call and cannot
        // be left over from the case before.
        ctx.r2 = untouched;
        // A valid game address, for the calls that read their first argument as a pointer.
        ctx.r4 = (gpr)(int64_t)(int32_t)0x80200000;
        c.func(rdram.get(), &ctx);
        EXPECT_EQ(ctx.r2, c.v0) << c.name;
    }
}

// The few results the call table gives zero-extended, against the rule that
// every other result is sign-extended.
TEST_F(UltraTableTest, ZeroExtendedResultsAgainstSignExtendedOnes) {
    // The count itself cannot be placed at bit 31 from here; the frequency
    // echo takes the same path.
    ctx.r4 = (gpr)(int64_t)(int32_t)0x80000000u;
    osAiSetFrequency_recomp(rdram.get(), &ctx);
    // The argument entered as 0xFFFFFFFF80000000, so the clear upper half shows that the result
    // was zero-extended and not just passed through.
    EXPECT_EQ((uint64_t)ctx.r2, 0x0000000080000000ull);
    // Puts an ordinary rate in place of the one requested above, so that it does not reach later
    // tests.
    kelvarn::set_audio_frequency(48000);

    ctx.r4 = (gpr)(int64_t)(int32_t)0xC0001000u; // not a KSEG0/KSEG1 address: unchanged
    osVirtualToPhysical_recomp(rdram.get(), &ctx);
    EXPECT_EQ((uint64_t)ctx.r2, 0x00000000C0001000ull);

    // An empty queue answers a receive without blocking with -1, sign-extended.
    call(osCreateMesgQueue_recomp, 0x80300000u, 0x80310000u, 4);
    // The last argument, 0, asks not to block. A blocking receive would wait for a message that
    // nobody sends.
    call(osRecvMesg_recomp, 0x80300000u, 0u, 0);
    EXPECT_EQ((uint64_t)ctx.r2, 0xFFFFFFFFFFFFFFFFull);
}

} // namespace
