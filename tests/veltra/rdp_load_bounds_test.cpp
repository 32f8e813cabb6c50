// Texture loads against the end of the memory behind the State: a display
// list names the texture image's address and width and the load's rows, so
// a load may reach past the memory or lie wholly outside it. Such a load
// records nothing, and neither the command nor a replay reads a byte of
// it. The memory here is mapped with inaccessible pages right after its
// declared size, so that a byte read past it faults; the test runs again
// under AddressSanitizer and UBSan (veltra_rdp_asan_test).

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "rdp_load_commands.hpp"
#include "veltra/options.hpp"
#include "veltra/state.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t MemorySize = 64 * 1024;
constexpr size_t GuardSize = 16 * 1024 * 1024;
constexpr uint8_t TMEMFill = 0xEE;

// MemorySize bytes of RDRAM followed by GuardSize bytes no access reaches.
class GuardedMemory {
public:
    GuardedMemory() {
        void* mapping =
            mmap(nullptr, MemorySize + GuardSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            return;
        }
        bytes = static_cast<uint8_t*>(mapping);
        if (mprotect(bytes + MemorySize, GuardSize, PROT_NONE) != 0) {
            munmap(bytes, MemorySize + GuardSize);
            bytes = nullptr;
        }
    }
    ~GuardedMemory() {
        if (bytes != nullptr) munmap(bytes, MemorySize + GuardSize);
    }
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;

    uint8_t* bytes = nullptr;
};

void noInterrupts() {}

class RDPLoadBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(memory.bytes, nullptr) << "the guarded mapping";
        // Every byte tells its address, in RDRAM's host order.
        for (uint32_t a = 0; a < MemorySize; a++) {
            memory.bytes[a ^ 3] = uint8_t(a * 5 + (a >> 9));
        }
        state = std::make_unique<State>(memory.bytes, &miIntr, noInterrupts, MemorySize);
        workload.reset();
        state->setWorkload(&workload);
        userConfig.developerMode = true;
        external.userConfig = &userConfig;
        external.emulatorConfig = &emulatorConfig;
        external.enhancementConfig = &enhancementConfig;
        state->setup(external);
    }

    RDP& rdp() { return *state->rdp; }

    bool tmemUntouched() const {
        return std::all_of(std::begin(state->rdp->tmem), std::end(state->rdp->tmem),
                           [](uint8_t b) { return b == TMEMFill; });
    }

    GuardedMemory memory;
    uint32_t miIntr = 0;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    State::External external;
    Workload workload;
    std::unique_ptr<State> state;
};

TEST_F(RDPLoadBoundsTest, LoadsPastTheMemoryRecordAndReadNothing) {
    using Type = LoadOperation::Type;
    struct Case {
        const char* name;
        Type type;
        uint32_t address;
        uint16_t width; // 16-bit pixels
        uint16_t uls, ult, lrs, lrt;
        bool extended;
        bool recorded;
    };
    // Rows of 32 pixels are 64 bytes.
    const Case cases[] = {
        {"a tile ending at the end", Type::Tile, MemorySize - 256, 32, 0, 0, 31 << 2, 3 << 2, false, true},
        {"a tile one row past the end", Type::Tile, MemorySize - 192, 32, 0, 0, 31 << 2, 3 << 2, false, false},
        {"a tile starting at the end", Type::Tile, MemorySize, 32, 0, 0, 31 << 2, 0, false, false},
        {"a tile whose row stride carries it past the end", Type::Tile, 0, 2048, 0, 0, 7 << 2, 19 << 2, false, false},
        {"a block ending at the end", Type::Block, MemorySize - 4096, 32, 0, 0, 2047, 0x800, false, true},
        {"a block past the end", Type::Block, MemorySize - 2048, 32, 0, 0, 2047, 0x800, false, false},
        {"a palette whose entries end at the end", Type::TLUT, MemorySize - 32, 32, 0, 0, 15 << 2, 0, false, true},
        {"a palette past the end", Type::TLUT, MemorySize - 16, 32, 0, 0, 15 << 2, 0, false, false},
        {"an extended address far outside", Type::Tile, 0x7F000000, 32, 0, 0, 31 << 2, 3 << 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workload.reset();
        state->setExtendedRDRAM(c.extended);
        rdp().setTextureImage(0, 2, c.width, 0x80000000u | c.address);
        rdp().setTile(1, 0, c.type == Type::TLUT ? 0 : 2, 8, c.type == Type::TLUT ? 256 : 0, 0, 0, 0, 0, 0, 0, 0);
        veltra_test::issueLoad(rdp(), c.type, 1, c.uls, c.ult, c.lrs, c.lrt);
        EXPECT_EQ(workload.drawData.loadOperations.size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(workload.commandWarnings.size(), c.recorded ? 0u : 1u) << "one warning in developer mode";

        // The replay of the same coordinates, recorded or not, reads inside
        // the memory only; a refused one writes nothing.
        std::fill(std::begin(rdp().tmem), std::end(rdp().tmem), TMEMFill);
        veltra_test::replayLoad(rdp(), c.type, rdp().tiles[1], rdp().texture);
        EXPECT_EQ(tmemUntouched(), !c.recorded);
    }
}

} // namespace
