// A fault in the game memory reservation outside its mapped part ends the
// process with one line naming the game address, the access, the game
// function the thread runs and the thread's name, and status 1; files being
// replaced at that moment stay whole.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drimzel/durable_file.hpp"
#include "kelvarn/threads.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

// Reads (second argument 0) or writes (1) the word at the game address in
// its first argument.
extern "C" void faultTestAccess(uint8_t* rdram, recomp_context* ctx) {
    auto [address, write] = recomp::args<uint32_t, int32_t>(rdram, ctx);
    if (write != 0) recomp::store_w(rdram, address, 0x12345678u);
    else recomp::ret(ctx, recomp::mem_w(rdram, address));
}
// Calls faultTestAccess for a harmless read, then makes the access itself.
extern "C" void faultTestCaller(uint8_t* rdram, recomp_context* ctx) {
    auto [address, write] = recomp::args<uint32_t, int32_t>(rdram, ctx);
    recomp::call(rdram, ctx, faultTestAccess, 0x80001000u, 0);
    if (write != 0) recomp::store_w(rdram, address, 1);
    else recomp::ret(ctx, recomp::mem_w(rdram, address));
}
// Narrower accesses at the game address in the first argument: a byte or a
// halfword, read (second argument 0, signed and unsigned) or written.
extern "C" void faultTestByte(uint8_t* rdram, recomp_context* ctx) {
    auto [address, write] = recomp::args<uint32_t, int32_t>(rdram, ctx);
    if (write != 0) recomp::store_b(rdram, address, 0x5A);
    else recomp::ret(ctx, (uint32_t)recomp::mem_bu(rdram, address) + (uint32_t)(int32_t)recomp::mem_b(rdram, address));
}
extern "C" void faultTestHalfword(uint8_t* rdram, recomp_context* ctx) {
    auto [address, write] = recomp::args<uint32_t, int32_t>(rdram, ctx);
    if (write != 0) recomp::store_h(rdram, address, 0x5A5A);
    else recomp::ret(ctx, (uint32_t)recomp::mem_hu(rdram, address) + (uint32_t)(int32_t)recomp::mem_h(rdram, address));
}
// Sixteen bytes at once from the host address of the game address: an
// access whose width gives back no game address.
extern "C" void faultTestWideRead(uint8_t* rdram, recomp_context* ctx) {
    auto [address] = recomp::args<uint32_t>(rdram, ctx);
    const uint8_t* host = rdram + (address - recomp::rdram_base_address);
    asm volatile("movdqu (%0), %%xmm0" : : "r"(host) : "xmm0", "memory");
}
// A function nothing names.
extern "C" void fault_test_unnamed(uint8_t* rdram, recomp_context* ctx) {
    recomp::ret(ctx, recomp::mem_w(rdram, 0x00000000u));
}

const FunctionName test_names[] = {{faultTestAccess, "faultTestAccess"},
                                   {faultTestCaller, "faultTestCaller"},
                                   {faultTestByte, "faultTestByte"},
                                   {faultTestHalfword, "faultTestHalfword"},
                                   {faultTestWideRead, "faultTestWideRead"}};

void name_this_thread(const char* name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

class FaultDeathTest : public testkit::GameTest {
protected:
    FaultDeathTest() { recomp::overlays::register_function_names(test_names); }
};

struct AccessCase {
    const char* title;
    recomp_func_t function; // null: the test body makes the access itself
    uint32_t address;
    int write;
    const char* line;
};

const AccessCase access_cases[] = {
    {"ReadOfAddressZero", faultTestAccess, 0x00000000u, 0,
     "Invalid read of game memory at 0x00000000 in faultTestAccess on thread \"fault probe\""},
    {"WriteJustPastTheMappedPart", faultTestAccess, 0xA0000000u, 1,
     "Invalid write of game memory at 0xA0000000 in faultTestAccess on thread \"fault probe\""},
    {"LastWordOfTheReservation", faultTestAccess, 0x7FFFFFFCu, 0,
     "Invalid read of game memory at 0x7FFFFFFC in faultTestAccess on thread \"fault probe\""},
    // The callee returned: its caller is the one running again.
    {"CallerAfterItsCalleeReturned", faultTestCaller, 0xC0000010u, 1,
     "Invalid write of game memory at 0xC0000010 in faultTestCaller on thread \"fault probe\""},
    {"UnnamedFunction", fault_test_unnamed, 0, 0,
     "Invalid read of game memory at 0x00000000 in an unnamed game function on thread \"fault probe\""},
    {"OutsideGameCode", nullptr, 0xFFFFFFF0u, 1,
     "Invalid write of game memory at 0xFFFFFFF0 outside any game function on thread \"fault probe\""},
    // A byte at A lies at A ^ 3 of the host's words, a halfword at A ^ 2: the
    // line names the address the game used.
    {"ByteRead", faultTestByte, 0xA0000001u, 0,
     "Invalid read of game memory at 0xA0000001 in faultTestByte on thread \"fault probe\""},
    {"ByteWrite", faultTestByte, 0xA0000003u, 1,
     "Invalid write of game memory at 0xA0000003 in faultTestByte on thread \"fault probe\""},
    {"HalfwordRead", faultTestHalfword, 0x00000002u, 0,
     "Invalid read of game memory at 0x00000002 in faultTestHalfword on thread \"fault probe\""},
    {"HalfwordWrite", faultTestHalfword, 0xA0000000u, 1,
     "Invalid write of game memory at 0xA0000000 in faultTestHalfword on thread \"fault probe\""},
    {"WideReadNamesTheWord", faultTestWideRead, 0xA0000005u, 0,
     "Invalid read of game memory at the word 0xA0000004 in faultTestWideRead on thread \"fault probe\""},
};

TEST_F(FaultDeathTest, AccessOutsideTheMappedPartIsOneLineAndStatusOne) {
    for (const AccessCase& c : access_cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EXIT(
            {
                name_this_thread("fault probe");
                const recomp::EnteredGameFunction outside(nullptr);
                if (c.function != nullptr) call(c.function, c.address, c.write);
                else if (c.write != 0) recomp::store_w(rdram, c.address, 1);
                else ctx.r2 = recomp::mem_w(rdram, c.address);
            },
            ExitedWithCode(1), "^" + std::string(c.line) + "\n$");
    }
}

// A game thread the OS layer created runs under its own name.
extern "C" void faultTestThreadEntry(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, faultTestAccess, 0x00000010u, 0);
}

TEST_F(FaultDeathTest, GameThreadIsNamed) {
    const FunctionName names[] = {{faultTestAccess, "faultTestAccess"}};
    EXPECT_EXIT(
        {
            recomp::overlays::register_function_names(names);
            testkit::reset_os_for_game_threads();
            testkit::register_function(0x80010000u, faultTestThreadEntry);
            const recomp::GameAddr thread = 0x80100000u;
            call(osCreateThread_recomp, thread, 7, 0x80010000u, 0u, 0x80204000u, 10);
            call(osStartThread_recomp, thread);
            for (;;) pause();
        },
        ExitedWithCode(1),
        "^Invalid read of game memory at 0x00000010 in faultTestAccess on thread \"Game Thread 7\"\n$");
}

TEST_F(FaultDeathTest, FaultOutsideTheReservationStaysACrash) {
    EXPECT_EXIT(
        {
            // A page of its own that no reservation holds.
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        },
        KilledBySignal(SIGSEGV), "");
}

TEST_F(FaultDeathTest, ReleasedReservationIsNoLongerGameMemory) {
    EXPECT_EXIT(
        {
            uint8_t* other = recomp::reserve_rdram();
            recomp::release_rdram(other);
            *reinterpret_cast<volatile int*>(other + 0x80000000ull) = 1;
        },
        KilledBySignal(SIGSEGV), "");
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file replaced over and over (as the Pak image is) while another thread
// faults is afterwards one whole version, never a mix or a short file.
TEST_F(FaultDeathTest, FileBeingReplacedStaysWhole) {
    char dir_template[] = "/tmp/dzl-fault-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_template);
    const std::filesystem::path file = dir / "controller-1.mpk";
    constexpr size_t size = 0x8000;
    const auto options = drimzel::ReplaceOptions::with_suffix(".tmp");
    ASSERT_TRUE(drimzel::replace_file(file, std::vector<uint8_t>(size, 0), options));
    EXPECT_EXIT(
        {
            name_this_thread("fault probe");
            std::atomic<int> versions{0};
            std::thread writer([&] {
                for (uint8_t v = 1;; v++) {
                    (void)drimzel::replace_file(file, std::vector<uint8_t>(size, v), options);
                    versions.fetch_add(1);
                }
            });
            while (versions.load() < 3) std::this_thread::yield();
            const recomp::EnteredGameFunction outside(nullptr);
            ctx.r2 = recomp::mem_w(rdram, 0x00000000u);
        },
        ExitedWithCode(1), "^Invalid read of game memory at 0x00000000 outside any game function");
    const std::vector<uint8_t> kept = read_bytes(file);
    ASSERT_EQ(kept.size(), size);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), kept[0]), (std::ptrdiff_t)size) << "a mix of two versions";
    EXPECT_NE(kept[0], 0) << "no version after the first was written";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
