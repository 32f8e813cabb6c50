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

#include "drimzel/log.hpp"
#include "strovac/c_generator.hpp"
#include "strovac/operations.hpp"
#include "strovac/recompiler.hpp"

namespace Strovac::detail {

constexpr uint8_t r_mips_26 = 4;
constexpr uint8_t r_mips_hi16 = 5;
constexpr uint8_t r_mips_lo16 = 6;
constexpr int reg_ra = 31;
constexpr int cop0_status = 12;
constexpr int fcsr = 31;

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

template <typename GeneratorType>
void check_fr(const GeneratorType& generator, Operand o, const InstructionContext& c) {
    if (is_float_operand(o)) {
        generator.emit_check_fr(float_register(o, c));
    }
}

template <typename GeneratorType>
void check_nan(const GeneratorType& generator, Operand o, const InstructionContext& c) {
    if (o == Operand::Fd || o == Operand::Fs || o == Operand::Ft) {
        generator.emit_check_nan(float_register(o, c), false);
    } else if (o == Operand::FdDouble || o == Operand::FsDouble || o == Operand::FtDouble) {
        generator.emit_check_nan(float_register(o, c), true);
    }
}

inline void print_info(const std::string& line) { drimzel::log::info(drimzel::log::mods, "%s", line.c_str()); }

inline void print_error(const std::string& line) { drimzel::log::error(drimzel::log::mods, "%s", line.c_str()); }

// Logs the lines of a failed recompilation's reason; true when it did not fail.
inline bool log_failure(const drimzel::Status& status) {
    if (status) {
        return true;
    }
    drimzel::log::write_lines(drimzel::log::Level::Error, drimzel::log::mods, status.error().message);
    return false;
}

} // namespace Strovac::detail

namespace Strovac {

template <typename GeneratorType>
drimzel::Status process_instruction(const GeneratorType& generator, const Context& context, const Function& func,
                                    size_t func_index, const FunctionStats& stats,
                                    const std::unordered_set<uint32_t>& jtbl_lw_instructions, size_t instr_index,
                                    const std::vector<Instruction>& instructions, std::ostream& output_file,
                                    bool indent, bool emit_link_branch, int link_branch_index, size_t reloc_index,
                                    bool& needs_link_branch, bool& is_branch_likely, bool tag_reference_relocs,
                                    std::span<std::vector<uint32_t>> static_funcs_out) {
    using namespace detail;
    const Instruction& instr = instructions[instr_index];
    needs_link_branch = false;
    is_branch_likely = false;
    const uint32_t instr_vram = instr.vram();
    InstrId instr_id = instr.unique_id();

    // Text written straight to the stream: the instruction's hook, its indent.
    if (auto hook = func.function_hooks.find(static_cast<int32_t>(instr_index)); hook != func.function_hooks.end()) {
        output_file << fmt::format("    {}\n", hook->second);
    }
    if (indent) {
        output_file << "    ";
    }
    output_file << "    ";

    std::string target_label;
    if (instr_id == InstrId::cpu_j || instr.is_branch()) {
        target_label = fmt::format("L_{:08X}", instr.branch_target());
    } else if (instr_id == InstrId::cpu_jal) {
        target_label = fmt::format("0x{:08X}", instr.branch_target());
    }
    generator.emit_comment(fmt::format("0x{:08X}: {}", instr_vram, instr.disassemble(target_label)));
    // The indent of the instruction's first statement.
    if (indent) {
        output_file << "    ";
    }
    output_file << "    ";

    // The load of a jump-table entry keeps the entry's address instead of its
    // contents: the switch dispatches on it.
    if (jtbl_lw_instructions.contains(instr_vram)) {
        instr_id = InstrId::cpu_addiu;
    }

    const uint32_t func_vram_end = func.vram + 4 * static_cast<uint32_t>(func.words.size());

    // The relocation of this instruction, if the cursor stands on one.
    static const std::vector<Reloc> no_relocs;
    const std::vector<Reloc>& relocs =
        func.section_index < context.sections.size() ? context.sections[func.section_index].relocs : no_relocs;
    uint16_t reloc_section = 0;
    bool relocated = false;
    uint8_t reloc_type = 0;
    uint32_t reloc_target_section_offset = 0;
    std::optional<uint32_t> reloc_reference_symbol;
    const Reloc* reloc = nullptr;
    if (reloc_index < relocs.size() && relocs[reloc_index].address == instr_vram) {
        reloc = &relocs[reloc_index];
        reloc_section = reloc->target_section;
        relocated = true;
        const bool section_relocatable =
            reloc_section < context.sections.size() && context.sections[reloc_section].relocatable;
        if (reloc->reference_symbol || section_relocatable) {
            reloc_type = reloc->type;
            reloc_target_section_offset = reloc->target_section_offset;
            if (reloc->reference_symbol &&
                (reloc_type == r_mips_26 || reloc_type == r_mips_hi16 || reloc_type == r_mips_lo16)) {
                reloc_reference_symbol = reloc->symbol_index;
                const bool hi_lo = reloc_type == r_mips_hi16 || reloc_type == r_mips_lo16;
                if (hi_lo && reloc_section != event_section_index && reloc_section != import_section_index) {
                    const bool reference_relocatable = reloc_section != absolute_section_index &&
                                                       reloc_section < context.reference_sections.size() &&
                                                       context.reference_sections[reloc_section].relocatable;
                    if (!reference_relocatable && !context.all_reference_sections_relocatable) {
                        // The immediate already holds the final address.
                        reloc_type = 0;
                        reloc_target_section_offset = 0;
                        reloc_reference_symbol.reset();
                    }
                }
            }
            if (auto mapped = context.bss_section_to_section.find(reloc_section);
                mapped != context.bss_section_to_section.end()) {
                reloc_section = mapped->second;
            }
        }
    }

    InstructionContext instr_context;
    instr_context.rd = instr.rd();
    instr_context.rs = instr.rs();
    instr_context.rt = instr.rt();
    instr_context.sa = instr.sa();
    instr_context.fd = instr.fd();
    instr_context.fs = instr.fs();
    instr_context.ft = instr.ft();
    instr_context.cop1_cs = instr.cop1_cs();
    instr_context.imm16 = instr.imm16();
    instr_context.reloc_tag_as_reference = tag_reference_relocs && reloc_reference_symbol.has_value();
    instr_context.reloc_type = reloc_type;
    instr_context.reloc_section_index = reloc_section;
    instr_context.reloc_target_section_offset = reloc_target_section_offset;

    const int rs = instr.rs();
    const int rt = instr.rt();
    const int rd = instr.rd();

    auto process_delay_slot = [&](bool use_indent) -> drimzel::Status {
        if (instr_index + 1 >= instructions.size()) {
            return {};
        }
        // A branch or jump in a delay slot has no defined meaning, would nest
        // branch blocks, and a chain of them would recurse once per word.
        const Instruction& slot = instructions[instr_index + 1];
        if (slot.is_branch() || slot.is_jump()) {
            return drimzel::fail(
                fmt::format("Branch or jump in the delay slot of 0x{:08X} in {}", instr_vram, func.name));
        }
        size_t next_reloc_index = reloc_index;
        if (reloc_index < relocs.size() && relocs[reloc_index].address < instr_vram + 4 &&
            reloc_index + 1 < relocs.size()) {
            ++next_reloc_index;
        }
        bool unused_link = false;
        bool unused_likely = false;
        return process_instruction(generator, context, func, func_index, stats, jtbl_lw_instructions, instr_index + 1,
                                   instructions, output_file, use_indent, false, link_branch_index, next_reloc_index,
                                   unused_link, unused_likely, tag_reference_relocs, static_funcs_out);
    };

    auto after_label = [&] { return fmt::format("after_{}", link_branch_index); };

    auto process_call = [&](uint32_t target, bool tail_call, bool use_indent) -> drimzel::Status {
        // A call of one of the events this code provides.
        if (reloc_section == event_section_index) {
            needs_link_branch = !tail_call;
            if (use_indent) {
                output_file << "    ";
            }
            if (drimzel::Status step = process_delay_slot(false); !step) {
                return step;
            }
            output_file << "    ";
            generator.emit_trigger_event(static_cast<uint32_t>(reloc_reference_symbol.value_or(reloc->symbol_index)));
            if (needs_link_branch) {
                output_file << "    ";
                generator.emit_goto(after_label());
            }
            return {};
        }

        enum class CallKind { Reference, Lookup, Named, Direct } kind = CallKind::Direct;
        std::string static_name;
        size_t matched = 0;
        if (reloc_reference_symbol) {
            if (reloc_type != r_mips_26) {
                return drimzel::fail(
                    fmt::format("Unsupported reloc type {} on jal instruction in {}", reloc_type, func.name));
            }
            if (!context.skip_reference_symbol_checks) {
                const size_t index = *reloc_reference_symbol;
                const ReferenceSymbol* symbol = nullptr;
                if (reloc_section == import_section_index) {
                    symbol = index < context.import_symbols.size() ? &context.import_symbols[index] : nullptr;
                } else {
                    symbol = index < context.reference_symbols.size() ? &context.reference_symbols[index] : nullptr;
                }
                if (symbol == nullptr || symbol->section_offset != reloc_target_section_offset) {
                    return drimzel::fail(
                        fmt::format("Function {} uses a MIPS_R_26 addend, which is not supported yet", func.name));
                }
            }
            kind = CallKind::Reference;
        } else {
            const uint16_t section = relocated && reloc_section < 65500 ? reloc_section : func.section_index;
            switch (resolve_jal(context, section, target, matched)) {
            case JalResolution::NoMatch:
                return drimzel::fail(fmt::format("No function found for jal target: 0x{:08X}", target));
            case JalResolution::Match:
                kind = CallKind::Direct;
                break;
            case JalResolution::CreateStatic:
                kind = CallKind::Named;
                static_name = fmt::format("static_{}_{:08X}", func.section_index, target);
                // Only the lists the caller supplied are recorded into.
                if (func.section_index < static_funcs_out.size()) {
                    static_funcs_out[func.section_index].push_back(target);
                }
                break;
            case JalResolution::Ambiguous:
                kind = CallKind::Lookup;
                if (!context.use_lookup_for_all_calls) {
                    print_error(fmt::format(
                        "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                        target, func.name));
                }
                break;
            }
        }

        needs_link_branch = !tail_call;
        if (use_indent) {
            output_file << "    ";
        }
        if (drimzel::Status step = process_delay_slot(false); !step) {
            return step;
        }
        output_file << "    ";
        switch (kind) {
        case CallKind::Reference:
            generator.emit_function_call_reference_symbol(context, reloc_section, *reloc_reference_symbol,
                                                          reloc_target_section_offset);
            break;
        case CallKind::Lookup:
            generator.emit_function_call_lookup(target);
            break;
        case CallKind::Named:
            generator.emit_named_function_call(static_name);
            break;
        case CallKind::Direct:
            generator.emit_function_call(context, matched);
            break;
        }
        if (needs_link_branch) {
            output_file << "    ";
            generator.emit_goto(after_label());
        }
        return {};
    };

    auto process_branch = [&](uint32_t target) -> drimzel::Status {
        if (target < func.vram || target >= func_vram_end) {
            if (context.functions_by_vram.contains(target)) {
                print_info(fmt::format("Tail call in {} to 0x{:08X}\n", func.name, target));
                if (drimzel::Status step = process_call(target, true, true); !step) {
                    return step;
                }
                output_file << "        ";
                generator.emit_return(context, func_index);
                return {};
            }
            print_error(fmt::format("[Warn] Function {} is branching outside of the function (to 0x{:08X})\n",
                                    func.name, target));
        }
        if (drimzel::Status step = process_delay_slot(true); !step) {
            return step;
        }
        output_file << "        ";
        generator.emit_goto(fmt::format("L_{:08X}", target));
        return {};
    };

    bool handled = true;
    switch (instr_id) {
    case InstrId::cpu_j:
    case InstrId::cpu_b: {
        const uint32_t target = instr.branch_target();
        if (target == instr_vram) {
            generator.emit_pause_self();
        } else if (target < func.vram || target >= func_vram_end) {
            if (!context.functions_by_vram.contains(target)) {
                return drimzel::fail(
                    fmt::format("Unhandled branch in {} at 0x{:08X} to 0x{:08X}", func.name, instr_vram, target));
            }
            print_info(fmt::format("[Info] Tail call in {} to 0x{:08X}\n", func.name, target));
            if (drimzel::Status step = process_call(target, true, false); !step) {
                return step;
            }
            output_file << "    ";
            generator.emit_return(context, func_index);
        } else {
            if (drimzel::Status step = process_delay_slot(false); !step) {
                return step;
            }
            output_file << "    ";
            generator.emit_goto(fmt::format("L_{:08X}", target));
        }
        break;
    }
    case InstrId::cpu_jal:
        if (drimzel::Status step = process_call(instr.branch_target(), false, false); !step) {
            return step;
        }
        break;
    case InstrId::cpu_jr: {
        if (rs == reg_ra) {
            if (drimzel::Status step = process_delay_slot(false); !step) {
                return step;
            }
            output_file << "    ";
            generator.emit_return(context, func_index);
            break;
        }
        const JumpTable* table = nullptr;
        for (const JumpTable& t : stats.jump_tables) {
            if (t.jr_vram == instr_vram) {
                table = &t;
                break;
            }
        }
        if (table != nullptr) {
            if (drimzel::Status step = process_delay_slot(false); !step) {
                return step;
            }
            output_file << "    ";
            generator.emit_switch(context, *table, rs);
            for (size_t i = 0; i < table->entries.size(); ++i) {
                output_file << "        ";
                generator.emit_case(static_cast<int>(i), fmt::format("L_{:08X}", table->entries[i]));
            }
            output_file << "        ";
            generator.emit_switch_error(instr_vram, table->vram);
            output_file << "    ";
            generator.emit_switch_close();
        } else {
            print_info(fmt::format("[Info] Indirect tail call in {}\n", func.name));
            if (drimzel::Status step = process_delay_slot(false); !step) {
                return step;
            }
            output_file << "    ";
            generator.emit_function_call_by_register(rs);
            output_file << "    ";
            generator.emit_return(context, func_index);
        }
        break;
    }
    case InstrId::cpu_jalr:
        if (rd != reg_ra) {
            return drimzel::fail(fmt::format("Invalid return address reg for jalr: f{}", rd));
        }
        needs_link_branch = true;
        if (drimzel::Status step = process_delay_slot(false); !step) {
            return step;
        }
        output_file << "    ";
        generator.emit_function_call_by_register(rs);
        output_file << "    ";
        generator.emit_goto(after_label());
        break;
    case InstrId::cpu_mult:
    case InstrId::cpu_multu:
    case InstrId::cpu_dmult:
    case InstrId::cpu_dmultu:
    case InstrId::cpu_div:
    case InstrId::cpu_divu:
    case InstrId::cpu_ddiv:
    case InstrId::cpu_ddivu:
        generator.emit_muldiv(instr_id, rs, rt);
        break;
    case InstrId::cpu_add:
    case InstrId::cpu_addu:
        // The addition itself comes from the operation table below.
        handled = false;
        for (const JumpTable& t : stats.jump_tables) {
            if (t.addu_vram == instr_vram) {
                generator.emit_jtbl_addend_declaration(t, static_cast<int>(t.addend_reg));
                output_file << "    ";
                break;
            }
        }
        break;
    case InstrId::cpu_syscall:
        generator.emit_syscall(instr_vram);
        output_file << "    ";
        generator.emit_return(context, func_index);
        break;
    case InstrId::cpu_break:
        generator.emit_do_break(instr_vram);
        break;
    case InstrId::cpu_nop:
        output_file << "\n";
        break;
    case InstrId::cpu_mfc0:
        if (instr.cop0_reg() != cop0_status) {
            return drimzel::fail(fmt::format("Unhandled cop0 register in mfc0: {}", instr.cop0_reg()));
        }
        generator.emit_cop0_status_read(rt);
        break;
    case InstrId::cpu_mtc0:
        if (instr.cop0_reg() != cop0_status) {
            return drimzel::fail(fmt::format("Unhandled cop0 register in mtc0: {}", instr.cop0_reg()));
        }
        generator.emit_cop0_status_write(rt);
        break;
    case InstrId::cpu_cfc1:
        if (instr.cop1_cs() != fcsr) {
            return drimzel::fail(fmt::format("Invalid FP control register for cfc1: {}", instr.cop1_cs()));
        }
        generator.emit_cop1_cs_read(rt);
        break;
    case InstrId::cpu_ctc1:
        if (instr.cop1_cs() != fcsr) {
            return drimzel::fail(fmt::format("Invalid FP control register for ctc1: {}", instr.cop1_cs()));
        }
        generator.emit_cop1_cs_write(rt);
        break;
    default:
        handled = false;
        break;
    }

    if (auto it = binary_ops.find(instr_id); it != binary_ops.end()) {
        const BinaryOp& op = it->second;
        if (op.check_fr) {
            check_fr(generator, op.output, instr_context);
            check_fr(generator, op.operands.operands[0], instr_context);
            check_fr(generator, op.operands.operands[1], instr_context);
        }
        if (op.check_nan) {
            check_nan(generator, op.operands.operands[0], instr_context);
            check_nan(generator, op.operands.operands[1], instr_context);
            output_file << "\n    ";
        }
        generator.process_binary_op(op, instr_context);
        handled = true;
    }
    if (auto it = unary_ops.find(instr_id); it != unary_ops.end()) {
        const UnaryOp& op = it->second;
        if (op.check_fr) {
            check_fr(generator, op.output, instr_context);
            check_fr(generator, op.input, instr_context);
        }
        if (op.check_nan) {
            check_nan(generator, op.input, instr_context);
            output_file << "\n    ";
        }
        generator.process_unary_op(op, instr_context);
        handled = true;
    }
    if (auto it = conditional_branch_ops.find(instr_id); it != conditional_branch_ops.end()) {
        const ConditionalBranchOp& op = it->second;
        generator.emit_branch_condition(op, instr_context);
        if (op.link) {
            if (drimzel::Status step = process_call(instr.branch_target(), false, false); !step) {
                return step;
            }
        } else if (drimzel::Status step = process_branch(instr.branch_target()); !step) {
            return step;
        }
        output_file << "    ";
        generator.emit_branch_close();
        is_branch_likely = op.likely;
        handled = true;
    }
    if (auto it = store_ops.find(instr_id); it != store_ops.end()) {
        const StoreOp& op = it->second;
        if (op.type == StoreOpType::SDC1 && is_float_operand(op.value_input)) {
            generator.emit_check_fr(float_register(op.value_input, instr_context));
        }
        generator.process_store_op(op, instr_context);
        handled = true;
    }

    if (!handled) {
        return drimzel::fail(fmt::format("Unhandled instruction: {}", instr.opcode_name()));
    }

    if (emit_link_branch) {
        output_file << "    ";
        generator.emit_label(after_label());
    }
    return {};
}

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
    if (context.trace_mode) {
        output_file << "    TRACE_ENTRY()\n";
    }
    if (func.stubbed) {
        generator.emit_function_end();
        return {};
    }
    if (auto hook = func.function_hooks.find(-1); hook != func.function_hooks.end()) {
        output_file << fmt::format("    {}\n", hook->second);
    }

    // Only targets inside the function become labels: a branch out of it is
    // a tail call or has no label to reach.
    const uint32_t func_vram_end = func.vram + 4 * static_cast<uint32_t>(func.words.size());
    std::vector<Instruction> instructions;
    instructions.reserve(func.words.size());
    std::set<uint32_t> branch_labels;
    for (size_t i = 0; i < func.words.size(); ++i) {
        const uint32_t vram = func.vram + 4 * static_cast<uint32_t>(i);
        const Instruction& instr = instructions.emplace_back(__builtin_bswap32(func.words[i]), vram);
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
    for (const JumpTable& table : stats.jump_tables) {
        jtbl_lw_instructions.insert(table.lw_vram);
        branch_labels.insert(table.entries.begin(), table.entries.end());
    }

    static const std::vector<Reloc> no_relocs;
    const std::vector<Reloc>& relocs =
        func.section_index < context.sections.size() ? context.sections[func.section_index].relocs : no_relocs;

    auto next_label = branch_labels.begin();
    size_t reloc_index = 0;
    bool needs_link_branch = false;
    int link_branch_count = 0;
    bool in_likely_delay_slot = false;
    int likely_branch_count = 0;
    for (size_t i = 0; i < instructions.size(); ++i) {
        const uint32_t vram = instructions[i].vram();
        const bool had_link_branch = needs_link_branch;
        bool is_branch_likely = false;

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
        while (reloc_index + 1 < relocs.size() && relocs[reloc_index].address < vram) {
            ++reloc_index;
        }

        if (drimzel::Status step =
                process_instruction(generator, context, func, func_index, stats, jtbl_lw_instructions, i, instructions,
                                    output_file, false, needs_link_branch, link_branch_count, reloc_index,
                                    needs_link_branch, is_branch_likely, tag_reference_relocs, static_funcs_out);
            !step) {
            output_file.clear();
            return drimzel::fail(step.error().message + "\n" +
                                 fmt::format("Error in recompiling {}, clearing output file", func.name));
        }

        if (in_likely_delay_slot) {
            output_file << "    ";
            generator.emit_label(fmt::format("skip_{}", likely_branch_count));
            ++likely_branch_count;
        }
        in_likely_delay_slot = is_branch_likely;
        if (had_link_branch) {
            ++link_branch_count;
        }
    }

    generator.emit_function_end();
    return {};
}

} // namespace Strovac
