// The C back end: writes each function as C text in the form of the
// recompiled game (RECOMP_FUNC head, registers "ctx->r{}", memory through
// MEM_W and its kin, labels "L_{:08X}"), to be compiled against recomp.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "strovac/generator.hpp"

namespace Strovac {

// Used only as a concrete type by the templated driver and translation.
// A construct the text cannot express (a relocation type other than HI16
// or LO16 on an immediate, an unknown store type) prints its message and
// puts the stream into its failed state; nothing more is written.
class CGenerator final : Generator {
public:
    explicit CGenerator(std::ostream& output_file) : output_file(output_file) {}

    void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const override;
    void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const override;
    void process_store_op(const StoreOp& op, const InstructionContext& ctx) const override;
    void emit_function_start(const std::string& function_name, size_t func_index) const override;
    void emit_function_end() const override;
    void emit_function_call_lookup(uint32_t addr) const override;
    void emit_function_call_by_register(int reg) const override;
    void emit_function_call_reference_symbol(const Context& context, uint16_t section_index, size_t symbol_index,
                                             uint32_t target_section_offset) const override;
    void emit_function_call(const Context& context, size_t function_index) const override;
    void emit_named_function_call(const std::string& function_name) const override;
    void emit_goto(const std::string& target) const override;
    void emit_label(const std::string& label_name) const override;
    void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const override;
    void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const override;
    void emit_branch_close() const override;
    void emit_switch(const Context& context, const JumpTable& jtbl, int reg) const override;
    void emit_case(int case_index, const std::string& target_label) const override;
    void emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) const override;
    void emit_switch_close() const override;
    void emit_return(const Context& context, size_t func_index) const override;
    void emit_check_fr(int fpr) const override;
    void emit_check_nan(int fpr, bool is_double) const override;
    void emit_cop0_status_read(int reg) const override;
    void emit_cop0_status_write(int reg) const override;
    void emit_cop1_cs_read(int reg) const override;
    void emit_cop1_cs_write(int reg) const override;
    void emit_muldiv(InstrId instr_id, int reg1, int reg2) const override;
    void emit_syscall(uint32_t instr_vram) const override;
    void emit_do_break(uint32_t instr_vram) const override;
    void emit_pause_self() const override;
    void emit_trigger_event(uint32_t event_index) const override;
    void emit_comment(const std::string& comment) const override;

    // Operand and expression text. False when the text cannot be formed
    // (the message is printed); output is then unspecified.
    bool get_operand_string(Operand operand, UnaryOpType operation, const InstructionContext& ctx,
                            std::string& operand_string) const;
    void get_notation(BinaryOpType op_type, std::string& func_string, std::string& infix_string) const;
    bool get_binary_expr_string(BinaryOpType type, const BinaryOperands& operands, const InstructionContext& ctx,
                                const std::string& output, std::string& expr_string) const;

    // The jump tables (by the vram of their jr) whose addend the text
    // assigns; emit_jtbl_addend_declaration writes the assignment, and
    // recompile_function declares each once after the function's head.
    const std::set<uint32_t>& jump_table_addends() const { return addend_tables; }

private:
    void fail() const;
    std::ostream& output_file;
    mutable std::set<uint32_t> addend_tables;
};

// The C identifier of function func_index of the context in the text: its
// name when that is a C identifier no other function of the context has;
// otherwise the name with every character an identifier cannot hold (and a
// leading digit) turned into '_', "mod_func" for no name, then "_" and the
// index, once more while that is another function's kept name. A compiler's
// local clones ("f.constprop.0", "f.isra.0", "f.part.0") and same-named
// local functions thus get names of their own; the context keeps the real
// names for messages and lookups.
std::string c_function_name(const Context& context, size_t func_index);

// Writes function func_index of the context as C text to output_file.
// False (with a message) when it cannot be recompiled.
bool recompile_function(const Context& context, size_t func_index, std::ostream& output_file,
                        std::span<std::vector<uint32_t>> static_funcs_out, bool tag_reference_relocs);

} // namespace Strovac
