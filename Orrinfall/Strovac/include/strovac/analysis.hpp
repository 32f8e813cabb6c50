// Function analysis: one pass over a function's decoded instructions that
// finds its jump tables (an indirect jump whose target was loaded from a
// table of addresses indexed by a register) and sizes them from the table
// words themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "strovac/context.hpp"
#include "strovac/decoder.hpp"

namespace Strovac {

struct JumpTable {
    uint32_t vram = 0;       // address of the table
    uint32_t addend_reg = 0; // register holding the scaled index
    uint32_t rom = 0;        // offset of the table in the code image
    uint32_t lw_vram = 0;    // the lw that loads the entry
    uint32_t addu_vram = 0;  // the addu that adds the index
    uint32_t jr_vram = 0;    // the jr
    uint16_t section_index = 0;
    std::optional<uint32_t> got_offset; // GOT-relative tables: offset of the GOT entry
    std::vector<uint32_t> entries;      // jump targets in table order
};

struct FunctionStats {
    std::vector<JumpTable> jump_tables;
};

// What the scan knows about one general register or one saved stack word.
struct RegState {
    uint32_t prev_lui = 0;
    uint32_t prev_addiu_offset = 0;
    uint32_t prev_addu_vram = 0;
    uint8_t prev_addend_reg = 0;
    uint32_t prev_got_offset = 0;
    bool valid_lui = false;
    bool valid_addiu = false;
    bool valid_addend = false;
    bool valid_got_offset = false;
    uint32_t loaded_lw_vram = 0;
    uint32_t loaded_addu_vram = 0;
    uint32_t loaded_address = 0;
    uint8_t loaded_addend_reg = 0;
    bool valid_loaded = false;
    bool valid_got_loaded = false;

    void invalidate() { *this = RegState{}; }
};

// Stack slots cover sp offsets 0 .. 32764.
constexpr size_t max_stack_slots = 8192;

// Updates the register and stack-slot states for one instruction and records
// a jump table at a jr through a loaded table entry. False only for a stack
// access with a misaligned or negative offset (message on standard error).
bool analyze_instruction(const Instruction& instr, const Function& func, FunctionStats& stats,
                         RegState (&reg_states)[32], std::vector<RegState>& stack_states, bool has_got);

// Finds and sizes the function's jump tables. False (with a message) when a
// stack access is malformed or a table has no entries.
bool analyze_function(const Context& context, const Function& func, const std::vector<Instruction>& instructions,
                      FunctionStats& stats);

} // namespace Strovac
