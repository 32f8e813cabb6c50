// The program set through qemu, the live generator and the C generator: the
// three must leave the same registers, events and memory after every case.
#include <gtest/gtest.h>

#include "modkit/harness.hpp"
#include "programs.hpp"

namespace {

using namespace modkit;

} // namespace

namespace modkit {
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }
} // namespace modkit

namespace {

using namespace modkit;

class Harness : public testing::TestWithParam<Program> {};

TEST_P(Harness, BothGeneratorsMatchQemu) {
    auto differ = differences(GetParam());
    ASSERT_TRUE(differ) << differ.error().message;
    EXPECT_EQ(*differ, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Harness, testing::ValuesIn(modkit_test::programs()),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

// A host import that answers otherwise than its MIPS definition shows as a
// mismatch naming the function, its inputs and the register.
void wrong_mix(uint8_t* rdram, recomp_context* ctx) {
    modkit_test::host_mix(rdram, ctx);
    ctx->r2 += 1;
}

TEST(HarnessMismatch, NamesFunctionInputsAndRegister) {
    Program program = modkit_test::core_program();
    program.cases = {{"imported", {{1}, {2}, {3}, {4}}}, {"globals", {{1}, {2}, {3}, {4}}}};
    program.imports = {{"host_mix", &wrong_mix}};
    auto mod = build_mod(program.source, program.description, program.abi);
    ASSERT_TRUE(mod) << mod.error().message;
    auto expected = run_reference(program, *mod);
    ASSERT_TRUE(expected) << expected.error().message;
    auto runner = HostRunner::create(program, *mod);
    ASSERT_TRUE(runner) << runner.error().message;
    auto actual = (*runner)->run(Backend::Live);
    ASSERT_TRUE(actual) << actual.error().message;
    // 1*31+2 + (3*31+4)*2 = 227; each wrong answer adds 1, the second twice.
    EXPECT_EQ(compare(program, *expected, *actual, "live"),
              "core live: imported(1, 2, 3, 4): v0 0x00000000000000E6, expected 0x00000000000000E3\n");

    // A byte of the mod's data that differs is named by symbol and offset.
    (*actual)[1].regions[1][2] ^= 0x10;
    EXPECT_NE(compare(program, *expected, *actual, "live").find("globals(1, 2, 3, 4): counter+2 is 0x10"),
              std::string::npos);
}

} // namespace
