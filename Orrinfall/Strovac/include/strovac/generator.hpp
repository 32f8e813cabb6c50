// The back-end interface of the recompiler: the driver and the instruction
// translation describe a function as a sequence of these 32 operations, and
// a back end turns the sequence into native code or C text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "strovac/analysis.hpp"
#include "strovac/context.hpp"
#include "strovac/decoder.hpp"
#include "strovac/operations.hpp"

namespace Strovac {

// The fields of one instruction handed to the table-driven operations.
struct InstructionContext {
    int32_t rd = 0;
    int32_t rs = 0;
    int32_t rt = 0;
    int32_t sa = 0;
    int32_t fd = 0;
    int32_t fs = 0;
    int32_t ft = 0;
    int32_t cop1_cs = 0;
    uint16_t imm16 = 0;
    // The relocation still to apply addresses the base program's sections.
    bool reloc_tag_as_reference = false;
    uint8_t reloc_type = 0; // 0 none, 4 R_MIPS_26, 5 R_MIPS_HI16, 6 R_MIPS_LO16
    uint32_t reloc_section_index = 0;
    uint32_t reloc_target_section_offset = 0;
};

// Every operation is const and reports nothing: a back end keeps its
// changing state outside the interface object and records a construct it
// cannot translate there. Owners destroy a back end through its own type.
class Generator {
public:
    virtual void process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const = 0;
    virtual void process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const = 0;
    virtual void process_store_op(const StoreOp& op, const InstructionContext& ctx) const = 0;
    virtual void emit_function_start(const std::string& function_name, size_t func_index) const = 0;
    virtual void emit_function_end() const = 0;
    virtual void emit_function_call_lookup(uint32_t addr) const = 0;
    virtual void emit_function_call_by_register(int reg) const = 0;
    virtual void emit_function_call_reference_symbol(const Context& context, uint16_t section_index,
                                                     size_t symbol_index, uint32_t target_section_offset) const = 0;
    virtual void emit_function_call(const Context& context, size_t function_index) const = 0;
    virtual void emit_named_function_call(const std::string& function_name) const = 0;
    virtual void emit_goto(const std::string& target) const = 0;
    virtual void emit_label(const std::string& label_name) const = 0;
    virtual void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const = 0;
    virtual void emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const = 0;
    virtual void emit_branch_close() const = 0;
    virtual void emit_switch(const Context& context, const JumpTable& jtbl, int reg) const = 0;
    virtual void emit_case(int case_index, const std::string& target_label) const = 0;
    virtual void emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) const = 0;
    virtual void emit_switch_close() const = 0;
    virtual void emit_return(const Context& context, size_t func_index) const = 0;
    virtual void emit_check_fr(int fpr) const = 0;
    virtual void emit_check_nan(int fpr, bool is_double) const = 0;
    virtual void emit_cop0_status_read(int reg) const = 0;
    virtual void emit_cop0_status_write(int reg) const = 0;
    virtual void emit_cop1_cs_read(int reg) const = 0;
    virtual void emit_cop1_cs_write(int reg) const = 0;
    virtual void emit_muldiv(InstrId instr_id, int reg1, int reg2) const = 0;
    virtual void emit_syscall(uint32_t instr_vram) const = 0;
    virtual void emit_do_break(uint32_t instr_vram) const = 0;
    virtual void emit_pause_self() const = 0;
    virtual void emit_trigger_event(uint32_t event_index) const = 0;
    virtual void emit_comment(const std::string& comment) const = 0;

protected:
    // No virtual destructor: the table holds the 32 operations only, and
    // nobody deletes a back end through this interface.
    Generator() = default;
    Generator(const Generator&) = default;
    Generator& operator=(const Generator&) = default;
    ~Generator() = default;
};

} // namespace Strovac
