// Jump-table discovery: a forward scan that tracks, per register and per
// saved stack word, how far the register is along one of the two switch
// shapes compilers emit (absolute lui/addiu/addu/lw/jr and GOT-relative
// lw gp/addu/lw/addu gp/jr).
#include "strovac/analysis.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "drimzel/log.hpp"

namespace Strovac {

namespace {

constexpr int reg_gp = 28;
constexpr int reg_sp = 29;
constexpr int reg_ra = 31;

uint32_t sign_extend16(uint16_t imm) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm))); }

// The stack slot of an sp-relative word access, or nullopt (with the message)
// for an offset that is no slot.
bool stack_slot(int32_t offset, const char* misaligned_msg, const char* negative_msg, size_t& slot) {
    if (offset % 4 != 0) {
        drimzel::log::error(drimzel::log::mods, "%s", fmt::format(fmt::runtime(misaligned_msg), offset).c_str());
        return false;
    }
    if (offset < 0) {
        drimzel::log::error(drimzel::log::mods, "%s", fmt::format(fmt::runtime(negative_msg), offset).c_str());
        return false;
    }
    slot = static_cast<size_t>(offset / 4);
    return true;
}

// The big-endian word of the code image at offset, if it lies inside the image.
std::optional<uint32_t> image_word(const Context& context, uint64_t offset) {
    if (offset + 4 > context.rom.size()) {
        return std::nullopt;
    }
    const uint8_t* p = context.rom.data() + offset;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

} // namespace

namespace {

// One instruction's fields and the scan's state it moves along.
struct InstructionScan {
    int rs;
    int rt;
    int rd;
    uint16_t imm;
    uint32_t vram;
    RegState (&reg_states)[32];
    std::vector<RegState>& stack_states;
    bool has_got;
};

// addiu: a second offset on a register ends its shape.
void track_addiu(InstructionScan& s) {
    RegState state = s.reg_states[s.rs];
    if (state.valid_addiu) {
        state.invalidate();
    } else {
        state.prev_addiu_offset = sign_extend16(s.imm);
        state.valid_addiu = true;
    }
    s.reg_states[s.rt] = state;
}

void track_lui(InstructionScan& s) {
    RegState& state = s.reg_states[s.rt];
    state.invalidate();
    state.prev_lui = uint32_t{s.imm} << 16;
    state.valid_lui = true;
}

// The stack word of an sp-relative lw or sw, grown to hold it; false (with
// the message) for an offset that is no slot.
bool stack_entry(InstructionScan& s, const char* misaligned_msg, const char* negative_msg, size_t& slot) {
    if (!stack_slot(static_cast<int16_t>(s.imm), misaligned_msg, negative_msg, slot)) {
        return false;
    }
    if (s.stack_states.size() < slot + 1) {
        s.stack_states.resize(slot + 1);
    }
    return true;
}

// The state of a register the lw at lw_vram loads with the table entry at
// address, through a base that holds the table's address plus an index.
RegState loaded_entry(const RegState& base, uint32_t lw_vram, uint32_t address) {
    RegState loaded;
    loaded.loaded_lw_vram = lw_vram;
    loaded.loaded_addu_vram = base.prev_addu_vram;
    loaded.loaded_address = address;
    loaded.loaded_addend_reg = base.prev_addend_reg;
    return loaded;
}

// lw through a register that holds a table's address plus an index: the
// load of a table entry (absolute or through the GOT). A lw through gp
// starts the GOT-relative shape.
void track_table_load(InstructionScan& s) {
    const RegState base = s.reg_states[s.rs];
    RegState& target = s.reg_states[s.rt];
    if (base.valid_lui && base.valid_addend) {
        uint32_t address = 0;
        if (s.imm == 0) {
            address = base.prev_lui + base.prev_addiu_offset;
        } else if (!base.valid_addiu) {
            address = base.prev_lui + sign_extend16(s.imm);
        } else {
            target.invalidate();
            return;
        }
        target = loaded_entry(base, s.vram, address);
        target.valid_loaded = true;
    } else if (base.valid_got_offset && base.valid_addend) {
        target = loaded_entry(base, s.vram, s.imm);
        target.prev_got_offset = base.prev_got_offset;
        target.valid_got_loaded = true;
    } else {
        target.invalidate();
        if (s.rs == reg_gp && s.has_got) {
            target.prev_got_offset = s.imm;
            target.valid_got_offset = true;
        }
    }
}

// lw: from the stack, the register takes the saved word's state.
bool track_load_word(InstructionScan& s) {
    if (s.rs != reg_sp) {
        track_table_load(s);
        return true;
    }
    size_t slot = 0;
    if (!stack_entry(s, "Invalid alignment on offset for lw from stack: {}\n",
                     "Negative offset for lw from stack: {}\n", slot)) {
        return false;
    }
    s.reg_states[s.rt] = s.stack_states[slot];
    return true;
}

// sw to the stack: the saved word takes the register's state.
bool track_stack_store(InstructionScan& s) {
    if (s.rs != reg_sp) {
        return true;
    }
    size_t slot = 0;
    if (!stack_entry(s, "Invalid alignment on offset for sw to stack: {}\n", "Negative offset for sw to stack: {}\n",
                     slot)) {
        return false;
    }
    s.stack_states[slot] = s.reg_states[s.rt];
    return true;
}

// jr through a loaded table entry ends the shape: a jump table.
void record_jump_table(const InstructionScan& s, FunctionStats& stats) {
    if (s.rs == reg_ra) {
        return;
    }
    const RegState& state = s.reg_states[s.rs];
    if (!state.valid_loaded && !state.valid_got_loaded) {
        return;
    }
    JumpTable table{.vram = state.loaded_address,
                    .addend_reg = state.loaded_addend_reg,
                    .lw_vram = state.loaded_lw_vram,
                    .addu_vram = state.loaded_addu_vram,
                    .jr_vram = s.vram,
                    .got_offset = state.valid_loaded ? std::nullopt : std::optional<uint32_t>(state.prev_got_offset),
                    .entries = {}};
    stats.jump_tables.push_back(std::move(table));
}

// addu: an index added to a table's address, or gp added to a GOT entry.
void track_addu(InstructionScan& s) {
    const RegState& a = s.reg_states[s.rs];
    const RegState& b = s.reg_states[s.rt];
    auto add_index = [&](int base_reg, int index_reg) {
        RegState state = s.reg_states[base_reg];
        state.prev_addend_reg = static_cast<uint8_t>(index_reg);
        state.prev_addu_vram = s.vram;
        state.valid_addend = true;
        s.reg_states[s.rd] = state;
    };
    if (a.valid_got_offset != b.valid_got_offset) {
        a.valid_got_offset ? add_index(s.rs, s.rt) : add_index(s.rt, s.rs);
    } else if ((s.rs == reg_gp || s.rt == reg_gp) && a.valid_got_loaded != b.valid_got_loaded) {
        s.reg_states[s.rd] = a.valid_got_loaded ? RegState(a) : RegState(b);
    } else if (a.valid_lui != b.valid_lui) {
        a.valid_lui ? add_index(s.rs, s.rt) : add_index(s.rt, s.rs);
    } else {
        s.reg_states[s.rd].invalidate();
    }
}

// or and daddu with the zero register are moves.
void track_move(InstructionScan& s) {
    if (s.rs == 0) {
        s.reg_states[s.rd] = RegState(s.reg_states[s.rt]);
    } else if (s.rt == 0) {
        s.reg_states[s.rd] = RegState(s.reg_states[s.rs]);
    } else {
        s.reg_states[s.rd].invalidate();
    }
}

} // namespace

bool analyze_instruction(const Instruction& instr, const Function& func, FunctionStats& stats,
                         RegState (&reg_states)[32], std::vector<RegState>& stack_states, bool has_got) {
    (void)func;
    InstructionScan scan{instr.rs(),   instr.rt(), instr.rd(),   instr.imm16(),
                         instr.vram(), reg_states, stack_states, has_got};
    switch (instr.unique_id()) {
    case InstrId::cpu_addiu:
        track_addiu(scan);
        break;
    case InstrId::cpu_lui:
        track_lui(scan);
        break;
    case InstrId::cpu_lw:
        return track_load_word(scan);
    case InstrId::cpu_sw:
        return track_stack_store(scan);
    case InstrId::cpu_jr:
        record_jump_table(scan, stats);
        break;
    case InstrId::cpu_addu:
        track_addu(scan);
        break;
    case InstrId::cpu_or:
    case InstrId::cpu_daddu:
        track_move(scan);
        break;
    default:
        if (instr.writes_rd()) {
            reg_states[scan.rd].invalidate();
        }
        if (instr.writes_rt()) {
            reg_states[scan.rt].invalidate();
        }
        break;
    }
    return true;
}

bool analyze_function(const Context& context, const Function& func, const std::vector<Instruction>& instructions,
                      FunctionStats& stats) {
    const Section* own_section =
        func.section_index < context.sections.size() ? &context.sections[func.section_index] : nullptr;
    const bool has_got = own_section != nullptr && own_section->got_ram_addr.has_value();

    RegState reg_states[32]{};
    std::vector<RegState> stack_states;
    for (const Instruction& instr : instructions) {
        if (!analyze_instruction(instr, func, stats, reg_states, stack_states, has_got)) {
            return false;
        }
    }

    if (has_got) {
        for (JumpTable& table : stats.jump_tables) {
            if (!table.got_offset) {
                continue;
            }
            const uint64_t offset = uint64_t{func.rom} - func.vram + *own_section->got_ram_addr + *table.got_offset;
            if (auto word = image_word(context, offset & 0xFFFFFFFFu)) {
                table.vram += *word + own_section->ram_addr;
            }
        }
    }

    std::sort(stats.jump_tables.begin(), stats.jump_tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });

    const uint32_t func_end = func.vram + 4 * static_cast<uint32_t>(func.words.size());
    for (size_t i = 0; i < stats.jump_tables.size(); ++i) {
        JumpTable& table = stats.jump_tables[i];
        const uint32_t end = i + 1 < stats.jump_tables.size() ? stats.jump_tables[i + 1].vram : 0xFFFFFFFFu;

        // The table is read through the section that holds its address: a
        // mod's tables lie in its data section, which need not share the
        // function section's address-to-image offset. A table no section
        // holds is read through the function's own mapping.
        uint64_t table_rom = static_cast<uint32_t>(func.rom + (table.vram - func.vram));
        uint64_t limit = context.rom.size();
        table.section_index = func.section_index;
        for (const Section& section : context.sections) {
            if (table.vram >= section.ram_addr && table.vram - section.ram_addr < section.size) {
                table_rom = uint64_t{section.rom_addr} + (table.vram - section.ram_addr);
                limit = std::min<uint64_t>(limit, uint64_t{section.rom_addr} + section.size);
                break;
            }
        }
        table.rom = static_cast<uint32_t>(table_rom);

        for (uint64_t a = table.vram, offset = table_rom; a < end; a += 4, offset += 4) {
            if (offset + 4 > limit) {
                break;
            }
            auto word = image_word(context, offset);
            if (!word) {
                break;
            }
            uint32_t target = *word;
            if (table.got_offset && has_got) {
                target += *own_section->got_ram_addr;
            }
            if (target < func.vram || target >= func_end) {
                break;
            }
            table.entries.push_back(target);
        }

        if (table.entries.empty()) {
            drimzel::log::info(drimzel::log::mods,
                               "Failed to determine size of jump table at 0x%08X for instruction at 0x%08X",
                               static_cast<unsigned>(table.vram), static_cast<unsigned>(table.jr_vram));
            return false;
        }
    }
    return true;
}

} // namespace Strovac
