/*
 * Walks N64 display lists and runs the handler that the loaded microcode's table holds for each
 * opcode. loadUCodeGBI selects that table, and processDisplayLists follows a list through calls
 * and branches, which handlers perform by moving the cursor. processRDPLists instead runs a
 * bounded range of raw RDP commands with the table held by the RDP, and carries a command cut off
 * at the end of a range into the next call. setup must supply the state before any of these run.
 */
#include "veltra/interpreter.hpp"

#include <algorithm>
#include <cstring>

#include "drimzel/log.hpp"
#include "veltra/state.hpp"

namespace Veltra {

Interpreter::Interpreter(GBIDatabase* database) : gbiManager(database) {
    extendedFunction = gbiManager.getExtendedFunction();
}

void Interpreter::setup(State* newState) { state = newState; }

void Interpreter::loadUCodeGBI(uint32_t text, uint32_t data, bool resetFromTask) {
    if (!resetFromTask) {
        state->flush();
    }
    // Reduces the addresses to 24 bits aligned to 8 bytes, so 0x80123456 becomes 0x123450 and
    // different spellings of one address compare equal below.
    text &= 0xFFFFF8u;
    data &= 0xFFFFF8u;
    if (text != textAddress || data != dataAddress) {
        // A microcode that is not known stays unknown until an address
        // changes.
        currentGBI = nullptr;
        if (recomp::in_memory(text, 0x2000, state->rdramSize) && recomp::in_memory(data, 0x1000, state->rdramSize)) {
            currentGBI = gbiManager.getGBIForUCode(state->rdram, text, data);
        } else {
            drimzel::log::warning(drimzel::log::render, "Microcode at 0x%06X and 0x%06X lies outside RDRAM.", text,
                                  data);
        }
        if (currentGBI != nullptr) {
            state->rsp->setGBI(currentGBI);
        }
        textAddress = text;
        dataAddress = data;
    }
    // The reset runs even when the addresses did not change, because loading the same microcode
    // again still has to restore its initial state.
    if (currentGBI != nullptr) {
        const GBIReset reset = resetFromTask ? currentGBI->resetFromTask : currentGBI->resetFromLoad;
        if (reset != nullptr) {
            reset(state);
        }
    }
}

void Interpreter::processDisplayLists(uint32_t address, DisplayList* list) {
    state->displayListTimer.start();
    state->displayListAddress = address;
    state->displayListCounter++;
    state->checkRDRAM();

    // A list over RDRAM must stay inside it; a host buffer holds its own
    // end.
    const auto first = reinterpret_cast<uintptr_t>(state->rdram);
    // The last position at which a whole DisplayList entry still fits, hence the inclusive
    // comparison in insideRDRAM.
    const auto last = first + uintptr_t(state->rdramSize) - sizeof(DisplayList);
    auto insideRDRAM = [&](const DisplayList* cursor) {
        const auto p = reinterpret_cast<uintptr_t>(cursor);
        return p >= first && p <= last;
    };
    const bool overRDRAM = insideRDRAM(list);

    const char* stopped = nullptr;
    DisplayList* cursor = currentGBI != nullptr ? list : nullptr; // no table: the list is skipped
    uint64_t commands = 0;
    while (cursor != nullptr) {
        if (overRDRAM && !insideRDRAM(cursor)) {
            stopped = "its commands left RDRAM";
            break;
        }
        // Bounds a list that branches back into itself, which would otherwise keep the walk going
        // forever.
        if (++commands > commandLimit) {
            stopped = "it ran past the command limit without an end";
            break;
        }
        const uint8_t opcode = uint8_t(cursor->w0 >> 24);
        // The table is filled once per microcode slot by
        // GBIManager::setUpSlot (gbi_manager.cpp): GBI_RDP::setup
        // (gbi_rdp.cpp) writes the RDP commands, then the family's setup
        // that gbiSetups lists writes its own (GBI_F3D* in gbi_f3d.cpp,
        // GBI_F3DEX* in gbi_f3dex.cpp, GBI_S2DEX* in gbi_s2dex.cpp).
        if (extendedOpCode != 0 && opcode == extendedOpCode && extendedFunction != nullptr) {
            extendedFunction(state, &cursor);
        } else if (const GBIFunction handler = currentGBI->map[opcode]; handler != nullptr) {
            handler(state, &cursor);
        }
        // Checked after each command, so a list that keeps calling itself is stopped as soon as it
        // exceeds the limit.
        if (state->returnAddressStack.size() > ReturnStackLimit) {
            stopped = "its calls nested past the return stack's limit";
            break;
        }
        // A handler can replace the table during the walk, and the next lookup would dereference
        // null.
        if (currentGBI == nullptr) {
            stopped = "a microcode load left no command table";
            break;
        }
        if (cursor == nullptr) {
            break;
        }
        // Steps past the entry the handler left the cursor on. A handler that jumps must therefore
        // leave it one entry before its target, and one that reads extra words must leave it on
        // the last of them. Null ends the list.
        cursor++;
    }
    if (stopped != nullptr) {
        drimzel::log::warning(drimzel::log::render, "Display list at 0x%08X ended after %llu commands: %s.", address,
                              static_cast<unsigned long long>(commands), stopped);
        // No later walk may return into this one.
        state->returnAddressStack.clear();
    }
    state->displayListTimer.end();
}

void Interpreter::processRDPLists(uint32_t address, DisplayList* start, DisplayList* end) {
    state->displayListTimer.start();
    state->displayListAddress = address;
    state->displayListCounter++;
    state->checkRDRAM();
    RDP& rdp = *state->rdp;
    const GBI* table = rdp.gbi;
    // An empty or reversed range leaves a carried command as it was, still waiting for its
    // remaining bytes.
    if (end == nullptr || !(start < end)) {
        state->displayListTimer.end();
        return;
    }
    auto run = [&](const DisplayList* command) {
        // RDP commands are told apart by the low six bits, so 0xE4 looks up entry 0x24.
        const uint8_t opcode = uint8_t(command->w0 >> 24) & 0x3F;
        // The RDP commands of the table, as GBI_RDP::setup wrote them.
        if (table != nullptr && table->map[opcode] != nullptr) {
            // RDP handlers cannot move the walk.
            DisplayList* copy = const_cast<DisplayList*>(command);
            table->map[opcode](state, &copy);
        }
    };

    auto* bytes = reinterpret_cast<uint8_t*>(start);
    const auto* endBytes = reinterpret_cast<const uint8_t*>(end);
    if (rdp.carryOverMissing != 0) {
        const uint32_t copied = uint32_t(std::min<size_t>(size_t(endBytes - bytes), rdp.carryOverMissing));
        std::memcpy(rdp.carryOver + rdp.carryOverHeld, bytes, copied);
        bytes += copied;
        // The range was too short to finish the command. All its bytes are now held, and the next
        // call continues from there.
        if (copied < rdp.carryOverMissing) {
            rdp.carryOverHeld += copied;
            rdp.carryOverMissing -= copied;
            state->displayListTimer.end();
            return;
        }
        // The joined command needs its own aligned storage. The copy takes the full size of the
        // longest command, so bytes past a shorter one are leftovers that its handler must not
        // read.
        DisplayList buffered[RDP::LongestCommandWords];
        std::memcpy(buffered, rdp.carryOver, sizeof(buffered));
        rdp.carryOverHeld = 0;
        rdp.carryOverMissing = 0;
        run(buffered);
    }

    DisplayList* cursor = reinterpret_cast<DisplayList*>(bytes);
    while (cursor != nullptr && reinterpret_cast<const uint8_t*>(cursor) < endBytes) {
        const uint8_t opcode = uint8_t(cursor->w0 >> 24) & 0x3F;
        uint32_t length = 1;
        if (extendedOpCode != 0 && opcode == extendedOpCode) {
            if (extendedFunction != nullptr) {
                extendedFunction(state, &cursor);
            }
        } else {
            // Counted in 8-byte words. The cursor advances by this amount, so each entry has to be
            // at least 1.
            length = rdp.commandLengths[opcode];
            const size_t left = size_t(endBytes - reinterpret_cast<const uint8_t*>(cursor));
            // A command of 4 words with 8 bytes left stores those 8 and records 24 as missing. One
            // that ends exactly at the end of the range runs now.
            if (size_t(length) * 8 > left) {
                // The rest comes with the next range.
                std::memcpy(rdp.carryOver, cursor, left);
                rdp.carryOverHeld = uint32_t(left);
                rdp.carryOverMissing = length * 8 - uint32_t(left);
                break;
            }
            run(cursor);
        }
        if (cursor == nullptr) {
            break;
        }
        cursor += length;
    }
    state->displayListTimer.end();
}

} // namespace Veltra
