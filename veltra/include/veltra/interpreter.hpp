// The display-list interpreter: it identifies a task's microcode and walks
// its command streams, handing each command to the decoder of the current
// microcode's table: the high-level walk over display lists (8-byte
// commands, control flow by the handlers) and the low-level walk over
// ranges of raw RDP commands (commands of 1 to 22 words, a command split
// across two ranges held over).
#pragma once

#include <cstdint>

#include "veltra/display_list.hpp"
#include "veltra/gbi.hpp"
#include "veltra/gbi_manager.hpp"

namespace Veltra {

class State;

class Interpreter {
public:
    // A high-level walk ends, with one warning, past this many commands...
    static constexpr uint64_t CommandLimit = 4194304;
    // ...or when its return stack grows past this many entries.
    static constexpr size_t ReturnStackLimit = 1024;

    explicit Interpreter(GBIDatabase* database = &builtInGBIDatabase());

    void setup(State* state);
    // The command table of the microcode at the two addresses (identified
    // again only when an address changes), then its reset: the task's, or
    // the load command's after closing the open draw call.
    void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool resetFromTask);
    // Walks the display list at list (RDRAM plus address, or a host buffer).
    void processDisplayLists(uint32_t address, DisplayList* list);
    // Walks the raw RDP commands of [start, end); nothing when end is null.
    void processRDPLists(uint32_t address, DisplayList* start, DisplayList* end);

    State* state = nullptr;
    GBIManager gbiManager;
    GBI* currentGBI = nullptr;
    uint8_t extendedOpCode = 0; // 0: the extended command set is off
    GBIFunction extendedFunction = nullptr;
    uint32_t textAddress = 0;
    uint32_t dataAddress = 0;
    // The command limit of a walk (a fuzzer's walks take a lower one).
    uint64_t commandLimit = CommandLimit;
};

} // namespace Veltra
