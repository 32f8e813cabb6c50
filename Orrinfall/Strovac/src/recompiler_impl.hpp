// The translation and the driver as templates over the back end. Included
// by the files that instantiate them: recompiler.cpp for the Generator
// interface, the C generator's file for CGenerator.
#pragma once

#include <fmt/core.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "c_text_layout.hpp"
#include "drimzel/log.hpp"
#include "strovac/c_generator.hpp"
#include "strovac/operations.hpp"
#include "strovac/recompiler.hpp"

namespace Strovac::detail {

// Turns the MIPS words of one function into a sequence of calls on a back end. The driver decodes
// the words, gathers the addresses that need labels, has the function analyzed, then walks the
// instructions in address order with one cursor over the labels and one over the section's
// relocations. At each step process_instruction builds a short-lived translation object, which
// tries the special cases and then the operation tables. A control transfer translates its delay
// slot itself by entering process_instruction again, and the walk translates that slot a second
// time at its own address. Labels numbered by the driver's counters steer control past the second
// copy, and a failed status ends the walk.
constexpr uint8_t r_mips_26 = 4;
constexpr uint8_t r_mips_hi16 = 5;
constexpr uint8_t r_mips_lo16 = 6;
constexpr int reg_ra = 31;
constexpr int cop0_status = 12;
constexpr int fcsr = 31;

// The variants differ in how the register is viewed; all of them name the register in the fd
// field.
inline bool is_fd_operand(Operand o) {
    return o == Operand::Fd || o == Operand::FdDouble || o == Operand::FdU32L || o == Operand::FdU64;
}
inline bool is_fs_operand(Operand o) {
    return o == Operand::Fs || o == Operand::FsDouble || o == Operand::FsU32L || o == Operand::FsU64;
}
inline bool is_ft_operand(Operand o) {
    return o == Operand::Ft || o == Operand::FtDouble || o == Operand::FtU32L || o == Operand::FtU64;
}
inline bool is_float_operand(Operand o) { return is_fd_operand(o) || is_fs_operand(o) || is_ft_operand(o); }

// The floating-point register an operand names, or -1.
inline int float_register(Operand o, const InstructionContext& c) {
    if (is_fd_operand(o)) return c.fd;
    if (is_fs_operand(o)) return c.fs;
    if (is_ft_operand(o)) return c.ft;
    return -1;
}

// A write to $zero, which both back ends drop.
inline bool writes_gpr_zero(Operand output, const InstructionContext& ctx) {
    return (output == Operand::Rd && ctx.rd == 0) || (output == Operand::Rs && ctx.rs == 0) ||
           (output == Operand::Rt && ctx.rt == 0);
}

// The test for a floating-point operand keeps the -1 of float_register from reaching the back end,
// so callers may pass general-register operands freely.
template <typename GeneratorType>
void check_fr(const GeneratorType& generator, Operand o, const InstructionContext& c) {
    if (is_float_operand(o)) {
        generator.emit_check_fr(float_register(o, c));
    }
}

// The U32L and U64 variants are passed over: they view the register as raw bits, where a NaN
// pattern means nothing. The flag tells the back end whether to look at a double.
template <typename GeneratorType>
void check_nan(const GeneratorType& generator, Operand o, const InstructionContext& c) {
    if (o == Operand::Fd || o == Operand::Fs || o == Operand::Ft) {
        generator.emit_check_nan(float_register(o, c), false);
    } else if (o == Operand::FdDouble || o == Operand::FsDouble || o == Operand::FtDouble) {
        generator.emit_check_nan(float_register(o, c), true);
    }
}

// The line goes in as an argument and not as the format, so a percent sign in a function name is
// printed as it is.
inline void print_info(const std::string& line) { drimzel::log::info(drimzel::log::mods, "%s", line.c_str()); }

inline void print_error(const std::string& line) { drimzel::log::error(drimzel::log::mods, "%s", line.c_str()); }

// Logs the lines of a failed recompilation's reason; true when it did not fail.
inline bool log_failure(const drimzel::Status& status) {
    if (status) {
        return true;
    }
    // The message may hold several lines, as the driver joins the cause and the function's name
    // with a line break.
    drimzel::log::write_lines(drimzel::log::Level::Error, drimzel::log::mods, status.error().message);
    return false;
}

} // namespace Strovac::detail

namespace Strovac::detail {

// The relocation the cursor stands on at an instruction, as the translation
// applies it.
struct InstructionReloc {
    // Set even when type stays 0, because resolve_call still takes the target section from a
    // relocation that is not applied.
    const Reloc* reloc = nullptr; // at the instruction, applied or not
    uint16_t section = 0;         // the section it targets (a bss section's own)
    uint8_t type = 0;             // 0 when not applied
    uint32_t target_section_offset = 0;
    // Set for R_MIPS_26, HI16 and LO16 against a reference symbol, and empty again when a
    // HI16/LO16 pair is dropped.
    std::optional<uint32_t> reference_symbol;
};

// The relocation of the instruction at vram when relocs[reloc_index] is at
// it: applied to a reference symbol or a relocatable section; a HI16/LO16
// pair on a base section that does not move is dropped, the immediate
// already holding the final address.
inline InstructionReloc find_relocation(const Context& context, const std::vector<Reloc>& relocs, size_t reloc_index,
                                        uint32_t vram) {
    InstructionReloc found;
    // The cursor may stand before or past this instruction, so only an equal address counts.
    // Otherwise the result keeps its defaults: no relocation, type 0, section 0.
    if (reloc_index >= relocs.size() || relocs[reloc_index].address != vram) {
        return found;
    }
    const Reloc& reloc = relocs[reloc_index];
    found.reloc = &reloc;
    found.section = reloc.target_section;
    const bool section_relocatable =
        found.section < context.sections.size() && context.sections[found.section].relocatable;
    // The relocation is reported but not applied: type stays 0 and the instruction's own immediate
    // is used, while reloc and section are already filled in for resolve_call.
    if (!reloc.reference_symbol && !section_relocatable) {
        return found;
    }
    found.type = reloc.type;
    found.target_section_offset = reloc.target_section_offset;
    // A relocation of another type against a reference symbol keeps its type and offset but
    // carries no symbol.
    if (reloc.reference_symbol && (found.type == r_mips_26 || found.type == r_mips_hi16 || found.type == r_mips_lo16)) {
        found.reference_symbol = reloc.symbol_index;
        const bool hi_lo = found.type == r_mips_hi16 || found.type == r_mips_lo16;
        // Event and import sections are left out of the test, so their pairs stay applied. A call
        // relocation stays too, because the back end needs the symbol to name the callee.
        if (hi_lo && found.section != event_section_index && found.section != import_section_index) {
            const bool reference_relocatable = found.section != absolute_section_index &&
                                               found.section < context.reference_sections.size() &&
                                               context.reference_sections[found.section].relocatable;
            if (!reference_relocatable && !context.all_reference_sections_relocatable) {
                found.type = 0;
                found.target_section_offset = 0;
                // Without the symbol, instruction_context leaves the tag off as well, so the
                // operand is emitted like a plain immediate.
                found.reference_symbol.reset();
            }
        }
    }
    // Done last because the tests above need the index as recorded. A relocation that is not
    // applied returned earlier and keeps its recorded index.
    if (auto mapped = context.bss_section_to_section.find(found.section);
        mapped != context.bss_section_to_section.end()) {
        found.section = mapped->second;
    }
    return found;
}

// Copies all operand fields whether or not the instruction's format has them; the operands listed
// in the operation tables decide which are read.
inline InstructionContext instruction_context(const Instruction& instr, const InstructionReloc& reloc,
                                              bool tag_reference_relocs) {
    InstructionContext c;
    c.rd = instr.rd();
    c.rs = instr.rs();
    c.rt = instr.rt();
    c.sa = instr.sa();
    c.fd = instr.fd();
    c.fs = instr.fs();
    c.ft = instr.ft();
    c.cop1_cs = instr.cop1_cs();
    c.imm16 = instr.imm16();
    // Needs both the caller's wish and a symbol that survived find_relocation, so a dropped
    // HI16/LO16 is not tagged.
    c.reloc_tag_as_reference = tag_reference_relocs && reloc.reference_symbol.has_value();
    c.reloc_type = reloc.type;
    c.reloc_section_index = reloc.section;
    c.reloc_target_section_offset = reloc.target_section_offset;
    return c;
}

inline const std::vector<Reloc>& section_relocs(const Context& context, const Function& func) {
    // Static, since the result is a reference that the translation object keeps as a member; a
    // local empty list would be gone by then.
    static const std::vector<Reloc> no_relocs;
    return func.section_index < context.sections.size() ? context.sections[func.section_index].relocs : no_relocs;
}

// The member pointer picks which address of a table is compared, so one search serves both the
// addu and the jr of a switch. The first match wins, and the pointer stays valid while
// stats.jump_tables is unchanged.
inline const JumpTable* jump_table_at(const FunctionStats& stats, uint32_t JumpTable::*site, uint32_t vram) {
    for (const JumpTable& table : stats.jump_tables) {
        if (table.*site == vram) {
            return &table;
        }
    }
    return nullptr;
}

// What a direct call reaches, and how the back end is to call it.
struct CallTarget {
    // Reference and Lookup fill neither field below: emit_call takes the symbol from the
    // instruction's relocation and the address from the call.
    enum class Kind { Reference, Lookup, Named, Direct } kind = Kind::Direct;
    std::string static_name;   // Named
    size_t function_index = 0; // Direct
};

// One instruction's translation, process_instruction's arguments held for
// its steps.
template <typename GeneratorType>
class InstructionTranslation {
public:
    // Holds references to its arguments, so it must not outlive the process_instruction call that
    // builds it. instr_index must be within instructions, as it is used unchecked.
    InstructionTranslation(const GeneratorType& generator, const Context& context, const Function& func,
                           size_t func_index, const FunctionStats& stats,
                           const std::unordered_set<uint32_t>& jtbl_lw_instructions, size_t instr_index,
                           const std::vector<Instruction>& instructions, std::ostream& output_file, bool indent,
                           int link_branch_index, size_t reloc_index, bool& needs_link_branch,
                           bool tag_reference_relocs, std::span<std::vector<uint32_t>> static_funcs_out)
        : generator(generator), context(context), func(func), func_index(func_index), stats(stats),
          jtbl_lw_instructions(jtbl_lw_instructions), instr_index(instr_index), instructions(instructions),
          output_file(output_file), link_branch_index(link_branch_index), reloc_index(reloc_index),
          needs_link_branch(needs_link_branch), tag_reference_relocs(tag_reference_relocs),
          static_funcs_out(static_funcs_out), layout(output_file, indent), instr(instructions[instr_index]),
          vram(instr.vram()), func_vram_end(func.vram + 4 * static_cast<uint32_t>(func.words.size())),
          relocs(section_relocs(context, func)), reloc(find_relocation(context, relocs, reloc_index, vram)),
          fields(instruction_context(instr, reloc, tag_reference_relocs)) {}

    // The instruction's disassembly as a comment, with the label of a
    // branch or jump target (the address of a call's).
    void write_comment() const {
        // Hooks are keyed by instruction index; key -1 is the function's entry, which the driver
        // handles. A delay slot comes through here twice, so its hook is handed to the layout for
        // both copies.
        auto hook = func.function_hooks.find(static_cast<int32_t>(instr_index));
        layout.instruction_head(hook != func.function_hooks.end() ? &hook->second : nullptr);
        std::string target_label;
        if (instr.unique_id() == InstrId::cpu_j || instr.is_branch()) {
            target_label = fmt::format("L_{:08X}", instr.branch_target());
        } else if (instr.unique_id() == InstrId::cpu_jal) {
            target_label = fmt::format("0x{:08X}", instr.branch_target());
        }
        generator.emit_comment(fmt::format("0x{:08X}: {}", vram, instr.disassemble(target_label)));
        layout.first_statement();
    }

    // The id the instruction is translated by: the load of a jump-table
    // entry keeps the entry's address instead of its contents, as addiu,
    // for the switch dispatches on it.
    InstrId translated_id() const {
        // The swap works because lw and addiu keep rt, rs and the 16-bit immediate in the same
        // places. For entry 3 of a table at 0x80100000 the register ends up with 0x8010000C
        // instead of the word stored there.
        return jtbl_lw_instructions.contains(vram) ? InstrId::cpu_addiu : instr.unique_id();
    }

    // The jumps, calls, returns and switches, multiplication and division,
    // coprocessor 0, the FCSR, syscall, break and nop; handled is false for
    // any other instruction (and for an add, whose addition comes from the
    // tables).
    drimzel::Status translate_special_case(InstrId id, bool& handled) const {
        // Set up front; the add case and the default take it back.
        handled = true;
        const int rs = instr.rs();
        const int rt = instr.rt();
        switch (id) {
        case InstrId::cpu_j:
        case InstrId::cpu_b:
            return jump(instr.branch_target());
        case InstrId::cpu_jal:
            return call(instr.branch_target(), false, false);
        case InstrId::cpu_jr:
            return jump_register(rs);
        case InstrId::cpu_jalr:
            return call_register(rs);
        case InstrId::cpu_mult:
        case InstrId::cpu_multu:
        case InstrId::cpu_dmult:
        case InstrId::cpu_dmultu:
        case InstrId::cpu_div:
        case InstrId::cpu_divu:
        case InstrId::cpu_ddiv:
        case InstrId::cpu_ddivu:
            // Only the two sources are passed, as the products, quotients and remainders go to HI
            // and LO.
            generator.emit_muldiv(id, rs, rt);
            return {};
        case InstrId::cpu_add:
        case InstrId::cpu_addu:
            // Left unhandled so that the table still emits the addition. The declaration is
            // written first, at a point where the addition has not yet changed a register.
            handled = false;
            if (const JumpTable* table = jump_table_at(stats, &JumpTable::addu_vram, vram)) {
                generator.emit_jtbl_addend_declaration(*table, static_cast<int>(table->addend_reg));
                layout.statement();
            }
            return {};
        case InstrId::cpu_syscall:
            generator.emit_syscall(vram);
            // Control does not go on to the next instruction: the function returns right after the
            // system call. There is no delay slot to translate.
            statement().emit_return(context, func_index);
            return {};
        case InstrId::cpu_break:
            generator.emit_do_break(vram);
            return {};
        case InstrId::cpu_nop:
            // Being handled here keeps a nop from failing as an unhandled instruction, since it
            // does no work that a table would describe.
            layout.empty_statement();
            return {};
        case InstrId::cpu_mfc0:
            // Status, register 12, is the one coprocessor 0 register supported, for reads and
            // writes alike. Another one fails the whole function, as the status travels up to the
            // driver.
            if (instr.cop0_reg() != cop0_status) {
                return drimzel::fail(fmt::format("Unhandled cop0 register in mfc0: {}", instr.cop0_reg()));
            }
            generator.emit_cop0_status_read(rt);
            return {};
        case InstrId::cpu_mtc0:
            if (instr.cop0_reg() != cop0_status) {
                return drimzel::fail(fmt::format("Unhandled cop0 register in mtc0: {}", instr.cop0_reg()));
            }
            generator.emit_cop0_status_write(rt);
            return {};
        case InstrId::cpu_cfc1:
            if (instr.cop1_cs() != fcsr) {
                return drimzel::fail(fmt::format("Invalid FP control register for cfc1: {}", instr.cop1_cs()));
            }
            generator.emit_cop1_cs_read(rt);
            return {};
        case InstrId::cpu_ctc1:
            if (instr.cop1_cs() != fcsr) {
                return drimzel::fail(fmt::format("Invalid FP control register for ctc1: {}", instr.cop1_cs()));
            }
            generator.emit_cop1_cs_write(rt);
            return {};
        default:
            handled = false;
            return {};
        }
    }

    // The four operation tables, each looked up by the id; handled is set
    // when one of them holds it.
    drimzel::Status translate_table_operations(InstrId id, bool& handled, bool& is_branch_likely) const {
        // The lookups are independent and do not exclude one another: an id held by two tables
        // would be emitted by both, so an instruction belongs in one.
        if (auto it = binary_ops.find(id); it != binary_ops.end()) {
            const BinaryOp& op = it->second;
            // The checks go before the operation because the output may be the same register as an
            // input; afterwards they would see the result. The output takes part in the
            // register-mode check but not in the NaN check.
            if (op.check_fr) {
                check_fr(generator, op.output, fields);
                check_fr(generator, op.operands.operands[0], fields);
                check_fr(generator, op.operands.operands[1], fields);
            }
            if (op.check_nan) {
                check_nan(generator, op.operands.operands[0], fields);
                check_nan(generator, op.operands.operands[1], fields);
                layout.after_nan_checks();
            }
            generator.process_binary_op(op, fields);
            handled = true;
        }
        if (auto it = unary_ops.find(id); it != unary_ops.end()) {
            const UnaryOp& op = it->second;
            if (op.check_fr) {
                check_fr(generator, op.output, fields);
                check_fr(generator, op.input, fields);
            }
            if (op.check_nan) {
                check_nan(generator, op.input, fields);
                layout.after_nan_checks();
            }
            generator.process_unary_op(op, fields);
            handled = true;
        }
        if (auto it = conditional_branch_ops.find(id); it != conditional_branch_ops.end()) {
            const ConditionalBranchOp& op = it->second;
            // The condition is written before the delay slot, so a slot that changes a compared
            // register cannot alter the decision. For beq $a0, $a1 with addiu $a0, $a0, 1 in the
            // slot, the old $a0 is compared. The slot inside the block serves the taken path; the
            // path not taken reaches the slot's own copy in the walk.
            generator.emit_branch_condition(op, fields);
            const drimzel::Status body =
                op.link ? call(instr.branch_target(), false, false) : branch(instr.branch_target());
            if (!body) {
                return body;
            }
            statement().emit_branch_close();
            // Tells the driver that the next instruction must be skipped when the branch is not
            // taken.
            is_branch_likely = op.likely;
            handled = true;
        }
        if (auto it = store_ops.find(id); it != store_ops.end()) {
            const StoreOp& op = it->second;
            // sdc1 stores all 64 bits of a floating-point register, so which register holds the
            // upper half depends on the register mode.
            if (op.type == StoreOpType::SDC1 && is_float_operand(op.value_input)) {
                generator.emit_check_fr(float_register(op.value_input, fields));
            }
            generator.process_store_op(op, fields);
            handled = true;
        }
        return {};
    }

    // The label the instruction after a call's delay slot ends with.
    void end_link_branch() const { statement().emit_label(after_label()); }

private:
    // The back end, after the indentation of a further statement.
    const GeneratorType& statement() const {
        layout.statement();
        return generator;
    }
    const GeneratorType& block_statement() const {
        layout.block_statement();
        return generator;
    }

    // The call and the slot that carries the label see the same number, because the driver raises
    // its count only after that slot.
    std::string after_label() const { return fmt::format("after_{}", link_branch_index); }
    // The end is exclusive: a function at 0x80001000 with 4 words ends at 0x80001010, and that
    // address already counts as outside.
    bool outside_function(uint32_t target) const { return target < func.vram || target >= func_vram_end; }

    // The next instruction, translated ahead of the control transfer that
    // owns it.
    drimzel::Status delay_slot(bool use_indent) const {
        // A transfer in the function's last word has no slot to translate, which is not an error.
        if (instr_index + 1 >= instructions.size()) {
            return {};
        }
        // A branch or jump in a delay slot has no defined meaning, would nest
        // branch blocks, and a chain of them would recurse once per word.
        const Instruction& slot = instructions[instr_index + 1];
        if (slot.is_branch() || slot.is_jump()) {
            return drimzel::fail(fmt::format("Branch or jump in the delay slot of 0x{:08X} in {}", vram, func.name));
        }
        // The slot's relocation is the cursor's own when the transfer has none, else the next one.
        // With relocations at 0x1000 and 0x1004 and the cursor on the first, a jal at 0x1000 moves
        // it on for the slot; with the cursor already at 0x1004 it stays. The driver's cursor is
        // not touched.
        size_t next_reloc_index = reloc_index;
        if (reloc_index < relocs.size() && relocs[reloc_index].address < vram + 4 && reloc_index + 1 < relocs.size()) {
            ++next_reloc_index;
        }
        // process_instruction clears both outputs on entry. Given the real needs_link_branch, it
        // would wipe the value the call has just set, and the goto and its label would be lost.
        bool unused_link = false;
        bool unused_likely = false;
        // The link label is held back with false: it belongs to the slot's second copy, and
        // written here too it would be defined twice.
        return process_instruction(generator, context, func, func_index, stats, jtbl_lw_instructions, instr_index + 1,
                                   instructions, output_file, use_indent, false, link_branch_index, next_reloc_index,
                                   unused_link, unused_likely, tag_reference_relocs, static_funcs_out);
    }

    // j and b: a pause on a jump to itself, a tail call out of the
    // function, else a goto.
    drimzel::Status jump(uint32_t target) const {
        // A loop onto itself would spin forever, so the back end is told to pause instead. The
        // delay slot is not translated on this path.
        if (target == vram) {
            generator.emit_pause_self();
            return {};
        }
        if (outside_function(target)) {
            // Leaving the function is accepted only at an address where a function is known;
            // anything else fails here.
            if (!context.functions_by_vram.contains(target)) {
                return drimzel::fail(
                    fmt::format("Unhandled branch in {} at 0x{:08X} to 0x{:08X}", func.name, vram, target));
            }
            print_info(fmt::format("[Info] Tail call in {} to 0x{:08X}\n", func.name, target));
            if (drimzel::Status step = call(target, true, false); !step) {
                return step;
            }
            // call writes no goto for a tail call, so this return is what ends the function once
            // the callee comes back.
            statement().emit_return(context, func_index);
            return {};
        }
        // The slot must come before the goto, since nothing written after it would run on this
        // path.
        if (drimzel::Status step = delay_slot(false); !step) {
            return step;
        }
        statement().emit_goto(fmt::format("L_{:08X}", target));
        return {};
    }

    // jr: a return through $ra, a switch through a found jump table, else
    // an indirect tail call.
    drimzel::Status jump_register(int rs) const {
        if (rs == reg_ra) {
            if (drimzel::Status step = delay_slot(false); !step) {
                return step;
            }
            statement().emit_return(context, func_index);
            return {};
        }
        if (const JumpTable* table = jump_table_at(stats, &JumpTable::jr_vram, vram)) {
            if (drimzel::Status step = delay_slot(false); !step) {
                return step;
            }
            statement().emit_switch(context, *table, rs);
            // The case number is the entry's index. Entries 0x80001020 and 0x80001040 give case 0
            // to L_80001020 and case 1 to L_80001040; the driver adds the entries to its label set
            // for this.
            for (size_t i = 0; i < table->entries.size(); ++i) {
                block_statement().emit_case(static_cast<int>(i), fmt::format("L_{:08X}", table->entries[i]));
            }
            block_statement().emit_switch_error(vram, table->vram);
            statement().emit_switch_close();
            return {};
        }
        // Neither a return nor a known switch, so the register is taken to hold a function's
        // address: call it, then return.
        print_info(fmt::format("[Info] Indirect tail call in {}\n", func.name));
        if (drimzel::Status step = delay_slot(false); !step) {
            return step;
        }
        statement().emit_function_call_by_register(rs);
        statement().emit_return(context, func_index);
        return {};
    }

    // jalr, which must link through $ra.
    drimzel::Status call_register(int rs) const {
        const int rd = instr.rd();
        if (rd != reg_ra) {
            return drimzel::fail(fmt::format("Invalid return address reg for jalr: f{}", rd));
        }
        // Makes the driver end the next instruction, this call's slot, with the label that the
        // goto below aims at.
        needs_link_branch = true;
        if (drimzel::Status step = delay_slot(false); !step) {
            return step;
        }
        statement().emit_function_call_by_register(rs);
        statement().emit_goto(after_label());
        return {};
    }

    // What a direct call to target reaches: a reference symbol its
    // relocation names, else the function resolve_jal finds.
    drimzel::Result<CallTarget> resolve_call(uint32_t target) const {
        CallTarget call_target;
        if (reloc.reference_symbol) {
            // A HI16 or LO16 relocation against a reference symbol can also get this far, and a
            // jal has no immediate of that kind to patch.
            if (reloc.type != r_mips_26) {
                return drimzel::fail(
                    fmt::format("Unsupported reloc type {} on jal instruction in {}", reloc.type, func.name));
            }
            if (!context.skip_reference_symbol_checks) {
                const size_t index = *reloc.reference_symbol;
                const ReferenceSymbol* symbol = nullptr;
                // Import symbols are numbered in a list of their own, so the same index means
                // different symbols depending on the section. An index past the list leaves a null
                // pointer, which ends in the failure below.
                if (reloc.section == import_section_index) {
                    symbol = index < context.import_symbols.size() ? &context.import_symbols[index] : nullptr;
                } else {
                    symbol = index < context.reference_symbols.size() ? &context.reference_symbols[index] : nullptr;
                }
                // The call must go to the symbol's very start. A symbol at offset 0x40 with a
                // relocation to 0x44 would need an addend of 4, for which the emitted call has no
                // place.
                if (symbol == nullptr || symbol->section_offset != reloc.target_section_offset) {
                    return drimzel::fail(
                        fmt::format("Function {} uses a MIPS_R_26 addend, which is not supported yet", func.name));
                }
            }
            call_target.kind = CallTarget::Kind::Reference;
            return call_target;
        }
        // A relocation names the target's section even when it is not applied. Without one, or
        // with an index of 65500 or more, the target is looked up as seen from the calling
        // function's section.
        const uint16_t section = reloc.reloc != nullptr && reloc.section < 65500 ? reloc.section : func.section_index;
        switch (resolve_jal(context, section, target, call_target.function_index)) {
        case JalResolution::NoMatch:
            return drimzel::fail(fmt::format("No function found for jal target: 0x{:08X}", target));
        case JalResolution::Match:
            call_target.kind = CallTarget::Kind::Direct;
            break;
        case JalResolution::CreateStatic:
            call_target.kind = CallTarget::Kind::Named;
            // Built from the calling function's section index and the target, so section 3 calling
            // 0x80001234 gives static_3_80001234, and later calls of that target from the section
            // give the same name.
            call_target.static_name = fmt::format("static_{}_{:08X}", func.section_index, target);
            // Only the lists the caller supplied are recorded into.
            if (func.section_index < static_funcs_out.size()) {
                // Targets are appended without a search for duplicates, so a target called twice
                // is listed twice.
                static_funcs_out[func.section_index].push_back(target);
            }
            break;
        case JalResolution::Ambiguous:
            call_target.kind = CallTarget::Kind::Lookup;
            // With the option set, resolve_jal answers Ambiguous for all calls it is asked about,
            // and a message for each would say nothing.
            if (!context.use_lookup_for_all_calls) {
                print_error(fmt::format(
                    "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n", target,
                    func.name));
            }
            break;
        }
        return call_target;
    }

    void emit_call(const CallTarget& call_target, uint32_t target) const {
        switch (call_target.kind) {
        case CallTarget::Kind::Reference:
            // The symbol may be read without a test because resolve_call gives this kind only when
            // it is set.
            generator.emit_function_call_reference_symbol(context, reloc.section, *reloc.reference_symbol,
                                                          reloc.target_section_offset);
            break;
        case CallTarget::Kind::Lookup:
            generator.emit_function_call_lookup(target);
            break;
        case CallTarget::Kind::Named:
            generator.emit_named_function_call(call_target.static_name);
            break;
        case CallTarget::Kind::Direct:
            generator.emit_function_call(context, call_target.function_index);
            break;
        }
    }

    // A call (jal, a branch-and-link, a tail call): its delay slot, the
    // call, and unless it is a tail call the goto past the slot's second
    // translation. A call of an event this code provides triggers it.
    drimzel::Status call(uint32_t target, bool tail_call, bool in_block) const {
        // An event needs no function to be found, so it bypasses resolve_call, which would
        // otherwise search for the target or fail.
        const bool event = reloc.section == event_section_index;
        CallTarget call_target;
        if (!event) {
            // Resolved before the slot, so a call that cannot be made fails before its delay slot
            // is written.
            drimzel::Result<CallTarget> resolved = resolve_call(target);
            if (!resolved) {
                return resolved.error();
            }
            call_target = std::move(resolved).value();
        }
        // Written through to the driver's variable, where it decides whether the next instruction
        // ends with the after label. A tail call returns instead and must leave it false.
        needs_link_branch = !tail_call;
        if (in_block) {
            layout.call_in_block();
        }
        if (drimzel::Status step = delay_slot(false); !step) {
            return step;
        }
        layout.statement();
        if (event) {
            // The argument of value_or is evaluated even when the symbol is set, so reloc.reloc
            // must not be null; find_relocation fills it together with the section tested above.
            generator.emit_trigger_event(
                static_cast<uint32_t>(reloc.reference_symbol.value_or(reloc.reloc->symbol_index)));
        } else {
            emit_call(call_target, target);
        }
        if (needs_link_branch) {
            statement().emit_goto(after_label());
        }
        return {};
    }

    // The body of a conditional branch without link: a tail call out of
    // the function, else its delay slot and the goto.
    drimzel::Status branch(uint32_t target) const {
        if (outside_function(target)) {
            // Both the call and the return belong to the taken path, so they stay inside the
            // branch's block. call translates the delay slot itself, which is why this path
            // returns before the one below.
            if (context.functions_by_vram.contains(target)) {
                print_info(fmt::format("Tail call in {} to 0x{:08X}\n", func.name, target));
                if (drimzel::Status step = call(target, true, true); !step) {
                    return step;
                }
                block_statement().emit_return(context, func_index);
                return {};
            }
            print_error(fmt::format("[Warn] Function {} is branching outside of the function (to 0x{:08X})\n",
                                    func.name, target));
        }
        // Placed inside the block: a taken branch runs this copy and jumps away from the one in
        // the walk.
        if (drimzel::Status step = delay_slot(true); !step) {
            return step;
        }
        block_statement().emit_goto(fmt::format("L_{:08X}", target));
        return {};
    }

    const GeneratorType& generator;
    const Context& context;
    const Function& func;
    size_t func_index;
    const FunctionStats& stats;
    const std::unordered_set<uint32_t>& jtbl_lw_instructions;
    size_t instr_index;
    const std::vector<Instruction>& instructions;
    std::ostream& output_file;
    int link_branch_index;
    size_t reloc_index;
    // A reference to the caller's variable, which is how the const methods can set it.
    bool& needs_link_branch;
    bool tag_reference_relocs;
    std::span<std::vector<uint32_t>> static_funcs_out;

    CTextLayout layout;
    // The members from here on are computed from one another, and C++ initializes them in the
    // order of declaration: vram needs instr, reloc needs relocs and vram, and fields needs instr
    // and reloc. Moving one above what it uses would read an uninitialized member.
    const Instruction& instr;
    uint32_t vram;
    uint32_t func_vram_end;
    const std::vector<Reloc>& relocs;
    InstructionReloc reloc;
    InstructionContext fields;
};

} // namespace Strovac::detail

namespace Strovac {

// Translates one instruction and, for a control transfer, its delay slot as well. The two outputs
// tell the caller how to treat the next instruction: needs_link_branch asks for emit_link_branch
// there, and is_branch_likely asks for a skip around it.
template <typename GeneratorType>
drimzel::Status process_instruction(const GeneratorType& generator, const Context& context, const Function& func,
                                    size_t func_index, const FunctionStats& stats,
                                    const std::unordered_set<uint32_t>& jtbl_lw_instructions, size_t instr_index,
                                    const std::vector<Instruction>& instructions, std::ostream& output_file,
                                    bool indent, bool emit_link_branch, int link_branch_index, size_t reloc_index,
                                    bool& needs_link_branch, bool& is_branch_likely, bool tag_reference_relocs,
                                    std::span<std::vector<uint32_t>> static_funcs_out) {
    // The driver passes the same variable by value as emit_link_branch and by reference here. The
    // value was copied on entry, so the reset does not lose it.
    needs_link_branch = false;
    is_branch_likely = false;
    const detail::InstructionTranslation<GeneratorType> translation(
        generator, context, func, func_index, stats, jtbl_lw_instructions, instr_index, instructions, output_file,
        indent, link_branch_index, reloc_index, needs_link_branch, tag_reference_relocs, static_funcs_out);

    translation.write_comment();
    const InstrId id = translation.translated_id();
    bool special = false;
    if (drimzel::Status step = translation.translate_special_case(id, special); !step) {
        return step;
    }
    bool in_table = false;
    // Runs even after a special case, because an add at a jump table passes through both steps.
    // Failing as unhandled takes a miss in both.
    if (drimzel::Status step = translation.translate_table_operations(id, in_table, is_branch_likely); !step) {
        return step;
    }
    if (!special && !in_table) {
        return drimzel::fail(fmt::format("Unhandled instruction: {}", instructions[instr_index].opcode_name()));
    }
    // Comes after everything the instruction wrote, so a jump to the label passes over the whole
    // second copy.
    if (emit_link_branch) {
        translation.end_link_branch();
    }
    return {};
}

// Writes a whole function from start to end through the back end. A func_index out of range fails
// before anything is emitted; a later failure leaves without emit_function_end. static_funcs_out
// collects, by section index, the targets that need a static function.
template <typename GeneratorType>
drimzel::Status recompile_function_impl(const GeneratorType& generator, const Context& context, size_t func_index,
                                        std::ostream& output_file, std::span<std::vector<uint32_t>> static_funcs_out,
                                        bool tag_reference_relocs) {
    using namespace detail;
    if (func_index >= context.functions.size()) {
        return drimzel::fail(fmt::format("Error in recompiling {}, clearing output file", func_index));
    }
    const Function& func = context.functions[func_index];

    // The C text names a function by an identifier of its own (a compiler's
    // local clones carry dots); everything else by the function's name.
    if constexpr (std::is_same_v<GeneratorType, CGenerator>) {
        generator.emit_function_start(c_function_name(context, func_index), func_index);
    } else {
        generator.emit_function_start(func.name, func_index);
    }
    const CTextLayout layout(output_file, false);
    if (context.trace_mode) {
        layout.trace_entry();
    }
    // A stubbed function gets an empty body: its words are neither decoded nor analyzed, and its
    // hooks are not written. The trace entry above still applies.
    if (func.stubbed) {
        generator.emit_function_end();
        return {};
    }
    if (auto hook = func.function_hooks.find(-1); hook != func.function_hooks.end()) {
        layout.hook(hook->second);
    }

    // Only targets inside the function become labels: a branch out of it is
    // a tail call or has no label to reach.
    const uint32_t func_vram_end = func.vram + 4 * static_cast<uint32_t>(func.words.size());
    std::vector<Instruction> instructions;
    instructions.reserve(func.words.size());
    // Ordered and free of duplicates, which the label cursor in the walk relies on to meet each
    // address once and in ascending order.
    std::set<uint32_t> branch_labels;
    for (size_t i = 0; i < func.words.size(); ++i) {
        const uint32_t vram = func.vram + 4 * static_cast<uint32_t>(i);
        // The words are kept in the opposite byte order: a stored 0x0800E003 becomes 0x03E00008,
        // which is jr $ra.
        const Instruction& instr = instructions.emplace_back(__builtin_bswap32(func.words[i]), vram);
        // The target of a jal gets no label here, as a call is made to a function and not by goto.
        if (instr.is_branch() || instr.unique_id() == InstrId::cpu_j) {
            const uint32_t target = instr.branch_target();
            if (target >= func.vram && target < func_vram_end) {
                branch_labels.insert(target);
            }
        }
    }

    FunctionStats stats;
    if (!analyze_function(context, func, instructions, stats)) {
        output_file.clear();
        return drimzel::fail(fmt::format("Failed to analyze {}", func.name));
    }

    std::unordered_set<uint32_t> jtbl_lw_instructions;
    // A switch's targets appear only in its table, so they must join the set before the label
    // cursor starts. The address of each table's load is noted for translated_id.
    for (const JumpTable& table : stats.jump_tables) {
        jtbl_lw_instructions.insert(table.lw_vram);
        branch_labels.insert(table.entries.begin(), table.entries.end());
    }

    const std::vector<Reloc>& relocs = section_relocs(context, func);

    auto next_label = branch_labels.begin();
    // Moves forward only, so the section's relocations must be sorted by address. It starts at the
    // section's first one and passes those of earlier functions on the way.
    size_t reloc_index = 0;
    bool needs_link_branch = false;
    // Numbers the after labels and, separately below, the skip labels, so that each name is
    // defined once in the function.
    int link_branch_count = 0;
    bool in_likely_delay_slot = false;
    int likely_branch_count = 0;
    for (size_t i = 0; i < instructions.size(); ++i) {
        const uint32_t vram = instructions[i].vram();
        // Kept because process_instruction overwrites needs_link_branch with what this instruction
        // asks for.
        const bool had_link_branch = needs_link_branch;
        bool is_branch_likely = false;

        // A likely branch that is not taken must not run its slot, so the fall-through path jumps
        // over it. The goto stands before the slot's own label, so a jump aimed at the slot still
        // runs it. The order is: goto skip_0, the L_ label if there is one, the slot, skip_0.
        if (in_likely_delay_slot) {
            generator.emit_goto(fmt::format("skip_{}", likely_branch_count));
        }
        // A label stands on its own instruction only (a jump-table entry
        // that is no instruction address is never labelled).
        while (next_label != branch_labels.end() && *next_label < vram) {
            ++next_label;
        }
        if (next_label != branch_labels.end() && *next_label == vram) {
            generator.emit_label(fmt::format("L_{:08X}", *next_label));
            ++next_label;
        }
        // Stops on the last relocation even if that lies before vram; find_relocation compares the
        // addresses and then finds none.
        while (reloc_index + 1 < relocs.size() && relocs[reloc_index].address < vram) {
            ++reloc_index;
        }

        if (drimzel::Status step =
                process_instruction(generator, context, func, func_index, stats, jtbl_lw_instructions, i, instructions,
                                    output_file, false, needs_link_branch, link_branch_count, reloc_index,
                                    needs_link_branch, is_branch_likely, tag_reference_relocs, static_funcs_out);
            !step) {
            output_file.clear();
            // The cause comes first and the function's name on a line of its own, which
            // log_failure then logs line by line.
            return drimzel::fail(step.error().message + "\n" +
                                 fmt::format("Error in recompiling {}, clearing output file", func.name));
        }

        if (in_likely_delay_slot) {
            // Closes the jump written before the slot; the count goes up afterwards, so both ends
            // share one number. For a likely branch that links, this label follows the after
            // label.
            layout.statement();
            generator.emit_label(fmt::format("skip_{}", likely_branch_count));
            ++likely_branch_count;
        }
        in_likely_delay_slot = is_branch_likely;
        // Raised only once the after label has been written. The first call and its slot thus both
        // use after_0, and the next call gets after_1.
        if (had_link_branch) {
            ++link_branch_count;
        }
    }

    generator.emit_function_end();
    return {};
}

} // namespace Strovac
