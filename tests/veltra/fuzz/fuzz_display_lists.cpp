// libFuzzer over the display-list walks: the input's commands, placed at the
// start of a small RDRAM image whose pages past its end are inaccessible,
// are walked as a high-level list through one family's table, or as raw RDP
// commands in two ranges. No walk may crash, hang, or write into the image
// (but for the extended set's probe, which writes the word 1 where it is
// told).
//
// Input: byte 0 picks the walk (bits 0-3 the family, bit 4 the raw RDP walk,
// bits 5-7 the table's flags), byte 1 where the raw commands are split, then
// the image's first bytes as RDRAM holds them (words in host order).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "veltra/gbi_manager.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/options.hpp"
#include "veltra/state.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/workload.hpp"

namespace {

using namespace Veltra;

constexpr size_t ImageSize = 64 << 10;
constexpr size_t GuardSize = 64 << 10;

void noInterrupts() {}

struct Fixture {
    Fixture() {
        auto* mapping = static_cast<uint8_t*>(
            mmap(nullptr, ImageSize + GuardSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (mapping == MAP_FAILED || mprotect(mapping + ImageSize, GuardSize, PROT_NONE) != 0) abort();
        image = mapping;
        copy.reset(new uint8_t[ImageSize]());
        external.interpreter = &interpreter;
        // A list that branches back to its start runs to the command limit:
        // a lower one keeps every input within the run's time.
        interpreter.commandLimit = 1 << 16;
        external.userConfig = &userConfig;
        external.emulatorConfig = &emulatorConfig;
        external.enhancementConfig = &enhancementConfig;
        const GBIUCode families[] = {GBIUCode::Unsupported, GBIUCode::F3D,   GBIUCode::F3DGOLDEN, GBIUCode::F3DPD,
                                     GBIUCode::F3DWAVE,     GBIUCode::F3DEX, GBIUCode::F3DEX2,    GBIUCode::F3DZEX2,
                                     GBIUCode::L3DEX2,      GBIUCode::S2DEX, GBIUCode::S2DEX2};
        for (size_t k = 0; k < std::size(families); k++) {
            tables[k].type = families[k];
            gbiSetups().rdp(&tables[k], true);
            if (gbiSetups().families[uint32_t(families[k])] != nullptr) {
                gbiSetups().families[uint32_t(families[k])](&tables[k]);
            }
        }
    }

    uint8_t* image = nullptr;
    std::unique_ptr<uint8_t[]> copy;
    uint32_t miIntr = 0;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    State::External external;
    Workload workload;
    Interpreter interpreter;
    std::unique_ptr<State> state;
    GBI tables[11];

    // As a task starts: the State reset over an empty workload. There is no
    // GPU to take the framebuffers an earlier input drew and the CPU then
    // rewrote, so the check for them is left out; every 256 inputs the State
    // is made anew, so its framebuffer records stay few.
    void begin() {
        workload.reset();
        if (state == nullptr || ++inputs % 256 == 0) {
            state = std::make_unique<State>(image, &miIntr, noInterrupts, ImageSize);
            state->setWorkload(&workload);
            state->setup(external);
            interpreter.setup(state.get());
            state->rdp->setGBI();
        }
        state->reset();
        state->rdramCheckPending = false;
    }
    uint32_t inputs = 0;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Fixture& f = fixture();
    const uint8_t pick = data[0];
    const uint8_t split = data[1];
    data += 2;
    size -= 2;
    size = std::min(size, ImageSize);
    std::memset(f.image, 0, ImageSize);
    std::memcpy(f.image, data, size);
    std::memcpy(f.copy.get(), f.image, ImageSize);

    // As at the start of a task: a fresh State and workload, one family's
    // table current.
    f.begin();
    GBI& table = f.tables[(pick & 0xF) % std::size(f.tables)];
    table.flags = {bool(pick & 0x20), bool(pick & 0x40), bool(pick & 0x80)};
    f.interpreter.currentGBI = &table;
    f.interpreter.extendedOpCode = 0;
    f.state->rsp->setGBI(&table);
    f.state->rdp->setColorImage(0, 2, 320, 0x80000);
    f.state->rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);

    auto* start = reinterpret_cast<DisplayList*>(f.image);
    if ((pick & 0x10) == 0) {
        f.interpreter.processDisplayLists(0, start);
    } else {
        const size_t commands = (size + 7) / 8;
        const size_t first = commands * split / 255;
        f.interpreter.processRDPLists(0, start, start + first);
        f.interpreter.processRDPLists(0, start + first, start + commands);
    }
    f.state->flush();
    // The walk writes nothing into RDRAM but the word 1 of the extended
    // set's probe.
    for (size_t k = 0; k < ImageSize; k += 4) {
        uint32_t before, after;
        std::memcpy(&before, f.copy.get() + k, 4);
        std::memcpy(&after, f.image + k, 4);
        if (after != before && after != 1) abort();
    }
    return 0;
}
