// The fatal calls end the process with status 1 after their exact message.
#include <fcntl.h>
#include <unistd.h>

#include <cfenv>

#include "recomp/overlays.hpp"
#include "testkit/game_test.hpp"

namespace {

using ::testing::ExitedWithCode;

// Looks up the function at the game address in its first argument.
extern "C" void updateRaceCameras(uint8_t* rdram, recomp_context* ctx) {
    recomp::call_address(rdram, ctx, std::get<0>(recomp::args<uint32_t>(rdram, ctx)));
}
extern "C" void fatal_test_unnamed_caller(uint8_t* rdram, recomp_context* ctx) {
    recomp::call_address(rdram, ctx, std::get<0>(recomp::args<uint32_t>(rdram, ctx)));
}
const FunctionName caller_names[] = {{updateRaceCameras, "updateRaceCameras"}};

class GetFunctionDeathTest : public testkit::GameTest {};

TEST_F(GetFunctionDeathTest, MissNamesTheCallingGameFunction) {
    recomp::overlays::register_function_names(caller_names);
    EXPECT_EXIT(call(updateRaceCameras, 0x80123450u), ExitedWithCode(1),
                "^Failed to find function at 0x80123450 \\(called from updateRaceCameras\\)\n$");
    // Outside game code, or from a function without a name, the line is the plain one.
    EXPECT_EXIT(
        {
            const recomp::EnteredGameFunction outside(nullptr);
            get_function((int32_t)0x80123450u);
        },
        ExitedWithCode(1), "^Failed to find function at 0x80123450\n$");
    EXPECT_EXIT(call(fatal_test_unnamed_caller, 0x80123450u), ExitedWithCode(1),
                "^Failed to find function at 0x80123450\n$");
}

// In the child: standard output goes to standard error, where the death test
// reads it, and standard error nowhere, so only a line written to standard
// output is seen.
void read_standard_output_only() {
    dup2(2, 1);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, 2);
}

TEST(FatalCallsDeathTest, SwitchError) {
    // The message goes to standard output.
    EXPECT_EXIT(
        {
            read_standard_output_only();
            switch_error("updateThing", 0x80001234u, 0x800E0000u);
        },
        ExitedWithCode(1), "^Switch-case out of bounds in updateThing at 0x80001234 for jump table at 0x800E0000\n$");
}

TEST(FatalCallsDeathTest, DoBreak) {
    EXPECT_EXIT(
        {
            read_standard_output_only();
            do_break(0x80004560u);
        },
        ExitedWithCode(1), "^Encountered break at original vram 0x80004560\n$");
}

TEST(StatusRegister, FrBitSwitchesTheFloatMode) {
    recomp_context ctx;
    recomp_init_context(&ctx);
    ctx.status = 0x20000000;
    EXPECT_EQ(cop0_status_read(&ctx), 0x20000000u);
    cop0_status_write(&ctx, 0x24000000);
    EXPECT_EQ(ctx.fr, 1);
    EXPECT_EQ(ctx.status, 0x24000000u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx.f_odd) - reinterpret_cast<uint8_t*>(&ctx), 264);
    // With FR set, f1 has its own slot.
    ctx.f1.u32l = 0x3F800000;
    EXPECT_EQ(ctx.f_odd[0], 0x3F800000u);
    cop0_status_write(&ctx, 0x20000000);
    EXPECT_EQ(ctx.fr, 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx.f_odd) - reinterpret_cast<uint8_t*>(&ctx), 260);
    // A status with bit 31 set reads back sign-extended.
    ctx.status = 0x80000000u;
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000ull);
}

TEST(StatusRegisterDeathTest, OtherBitsAreFatal) {
    recomp_context ctx;
    recomp_init_context(&ctx);
    EXPECT_EXIT(
        {
            read_standard_output_only();
            cop0_status_write(&ctx, 0x04000001);
        },
        ExitedWithCode(1), "^Unhandled status register bits changed: 0x00000001\n$");
}

TEST(FpuControl, RoundingModeIsTheHostThreads) {
    const uint32_t modes[] = {0, 1, 2, 3};
    for (uint32_t m : modes) {
        set_cop1_cs(0x00000F00u | m);
        EXPECT_EQ(get_cop1_cs(), m);
    }
    set_cop1_cs(0x00000F03u);
    EXPECT_EQ(get_cop1_cs(), 3u);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    // Conversions by CVT follow the mode, TRUNC does not.
    EXPECT_EQ(CVT_W_S(2.5f), 2);
    EXPECT_EQ(CVT_W_S(-2.5f), -3);
    EXPECT_EQ(TRUNC_W_S(-2.5f), -2);
    set_cop1_cs(0);
    EXPECT_EQ(CVT_W_S(2.5f), 2);
    EXPECT_EQ(CVT_W_S(3.5f), 4);
}

} // namespace
