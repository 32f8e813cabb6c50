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

bool analyze_instruction(const Instruction& instr, const Function& func, FunctionStats& stats,
                         RegState (&reg_states)[32], std::vector<RegState>& stack_states, bool has_got) {
    (void)func;
    const int rs = instr.rs();
    const int rt = instr.rt();
    const int rd = instr.rd();
    const uint16_t imm = instr.imm16();
    const uint32_t vram = instr.vram();

    switch (instr.unique_id()) {
    case InstrId::cpu_addiu: {
        RegState state = reg_states[rs];
        if (state.valid_addiu) {
            state.invalidate();
        } else {
            state.prev_addiu_offset = sign_extend16(imm);
            state.valid_addiu = true;
        }
        reg_states[rt] = state;
        break;
    }
    case InstrId::cpu_lui:
        reg_states[rt].invalidate();
        reg_states[rt].prev_lui = uint32_t{imm} << 16;
        reg_states[rt].valid_lui = true;
        break;
    case InstrId::cpu_lw: {
        if (rs == reg_sp) {
            size_t slot = 0;
            if (!stack_slot(static_cast<int16_t>(imm), "Invalid alignment on offset for lw from stack: {}\n",
                            "Negative offset for lw from stack: {}\n", slot)) {
                return false;
            }
            if (stack_states.size() < slot + 1) {
                stack_states.resize(slot + 1);
            }
            reg_states[rt] = stack_states[slot];
            break;
        }
        const RegState base = reg_states[rs];
        if (base.valid_lui && base.valid_addend) {
            uint32_t address = 0;
            if (imm == 0) {
                address = base.prev_lui + base.prev_addiu_offset;
            } else if (!base.valid_addiu) {
                address = base.prev_lui + sign_extend16(imm);
            } else {
                reg_states[rt].invalidate();
                break;
            }
            RegState loaded;
            loaded.loaded_lw_vram = vram;
            loaded.loaded_addu_vram = base.prev_addu_vram;
            loaded.loaded_address = address;
            loaded.loaded_addend_reg = base.prev_addend_reg;
            loaded.valid_loaded = true;
            reg_states[rt] = loaded;
        } else if (base.valid_got_offset && base.valid_addend) {
            RegState loaded;
            loaded.prev_got_offset = base.prev_got_offset;
            loaded.loaded_lw_vram = vram;
            loaded.loaded_addu_vram = base.prev_addu_vram;
            loaded.loaded_address = imm;
            loaded.loaded_addend_reg = base.prev_addend_reg;
            loaded.valid_got_loaded = true;
            reg_states[rt] = loaded;
        } else {
            reg_states[rt].invalidate();
            if (rs == reg_gp && has_got) {
                reg_states[rt].prev_got_offset = imm;
                reg_states[rt].valid_got_offset = true;
            }
        }
        break;
    }
    case InstrId::cpu_sw: {
        if (rs != reg_sp) {
            break;
        }
        size_t slot = 0;
        if (!stack_slot(static_cast<int16_t>(imm), "Invalid alignment on offset for sw to stack: {}\n",
                        "Negative offset for sw to stack: {}\n", slot)) {
            return false;
        }
        if (stack_states.size() < slot + 1) {
            stack_states.resize(slot + 1);
        }
        stack_states[slot] = reg_states[rt];
        break;
    }
    case InstrId::cpu_jr: {
        if (rs == reg_ra) {
            break;
        }
        const RegState& state = reg_states[rs];
        if (state.valid_loaded || state.valid_got_loaded) {
            JumpTable table;
            table.vram = state.loaded_address;
            table.addend_reg = state.loaded_addend_reg;
            table.lw_vram = state.loaded_lw_vram;
            table.addu_vram = state.loaded_addu_vram;
            table.jr_vram = vram;
            if (!state.valid_loaded) {
                table.got_offset = state.prev_got_offset;
            }
            stats.jump_tables.push_back(std::move(table));
        }
        break;
    }
    case InstrId::cpu_addu: {
        const RegState& a = reg_states[rs];
        const RegState& b = reg_states[rt];
        auto add_index = [&](int base_reg, int index_reg) {
            RegState state = reg_states[base_reg];
            state.prev_addend_reg = static_cast<uint8_t>(index_reg);
            state.prev_addu_vram = vram;
            state.valid_addend = true;
            reg_states[rd] = state;
        };
        if (a.valid_got_offset != b.valid_got_offset) {
            a.valid_got_offset ? add_index(rs, rt) : add_index(rt, rs);
        } else if ((rs == reg_gp || rt == reg_gp) && a.valid_got_loaded != b.valid_got_loaded) {
            reg_states[rd] = a.valid_got_loaded ? RegState(a) : RegState(b);
        } else if (a.valid_lui != b.valid_lui) {
            a.valid_lui ? add_index(rs, rt) : add_index(rt, rs);
        } else {
            reg_states[rd].invalidate();
        }
        break;
    }
    case InstrId::cpu_or:
    case InstrId::cpu_daddu:
        if (rs == 0) {
            reg_states[rd] = RegState(reg_states[rt]);
        } else if (rt == 0) {
            reg_states[rd] = RegState(reg_states[rs]);
        } else {
            reg_states[rd].invalidate();
        }
        break;
    default:
        if (instr.writes_rd()) {
            reg_states[rd].invalidate();
        }
        if (instr.writes_rt()) {
            reg_states[rt].invalidate();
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
