// The live back end: turns the functions of one mod into native x86-64 code
// while the mod loads, all of them into one block through one jit::Compiler,
// so calls between them are direct. Every function has the game-function
// signature (rdram, context) and is called exactly like game code.
//
// Registers of generated code (jit.hpp's names):
//   S0  rdram + 0x80000000: game address A (32 bits, sign-extended) is at S0 + A
//   S1  the recomp_context
//   S2  the floating-point condition flag, S3 hi, S4 lo: each function's own,
//       0 at entry, kept in callee-saved host registers across every call
//   R0-R3, FR0 scratch
// General registers stay in the context (8 x n); floating-point registers at
// 256 + 8 x n; odd single registers of mtc1, mfc1, lwc1 and swc1 go through
// the pointer at byte 528, so they follow the FR mode.
//
// A construct the native code cannot express sets the generator's errored
// flag; finish then gives an output that is not good, with no code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recomp.h"
#include "strovac/generator.hpp"
#include "strovac/jit.hpp"
#include "strovac/recompiler.hpp"

namespace Strovac {

// What the generated code calls and reads while it runs; the mod system
// fills it with the runtime's functions and tables. Both address tables are
// read at run time (one 32-bit load per relocated address): they must
// outlive the code and may be filled after it is generated.
struct LiveGeneratorInputs {
    uint32_t base_event_index = 0; // added at generation time to every event index
    void (*cop0_status_write)(recomp_context* ctx, gpr value) = nullptr;
    gpr (*cop0_status_read)(recomp_context* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t address, uint32_t table) = nullptr;
    void (*do_break)(uint32_t address) = nullptr;
    recomp_func_t (*get_function)(int32_t address) = nullptr;
    void (*syscall_handler)(uint8_t* rdram, recomp_context* ctx, int32_t address) = nullptr;
    void (*pause_self)(uint8_t* rdram) = nullptr;
    void (*trigger_event)(uint8_t* rdram, recomp_context* ctx, uint32_t event_index) = nullptr;
    const int32_t* reference_section_addresses = nullptr; // load address of each game section
    const int32_t* local_section_addresses = nullptr;     // load address of each of the mod's sections
    void (*run_hook)(uint8_t* rdram, recomp_context* ctx, size_t hook_slot) = nullptr;
    std::unordered_map<size_t, size_t> entry_hooks;  // function index -> hook slot run at entry
    std::unordered_map<size_t, size_t> return_hooks; // function index -> hook slot run before each return
    // Read by the switch only: entry i (low 16 bits) is the entry of
    // local_section_addresses that holds context section i; empty means i.
    std::vector<size_t> section_address_slots;
};

// A call site to a game function: section in bits 0-15, offset in 32-63.
struct ReferenceJumpDetails {
    uint16_t section = 0;
    uint32_t section_offset = 0;

    uint64_t packed() const { return uint64_t{section} | (uint64_t{section_offset} << 32); }
};

// The per-batch emission state.
struct LiveGeneratorContext {
    struct SwitchErrorJump {
        uint32_t instr_vram = 0;
        uint32_t jtbl_vram = 0;
        jit::Jump* jump = nullptr;
        std::string function_name; // the function that holds the switch
    };

    std::string function_name;
    std::unordered_map<std::string, jit::Label*> labels;
    std::unordered_map<std::string, std::vector<jit::Jump*>> pending_gotos;
    std::vector<jit::Label*> function_labels;
    std::vector<std::pair<size_t, jit::Jump*>> local_calls;
    std::vector<std::vector<std::string>> jump_table_label_names;
    std::vector<std::pair<std::vector<jit::Label*>, std::unique_ptr<uintptr_t[]>>> linked_jump_tables;
    std::vector<std::unique_ptr<uintptr_t[]>> jump_table_arrays;
    std::vector<std::pair<ReferenceJumpDetails, jit::Jump*>> reference_symbol_jumps;
    std::unordered_multimap<size_t, jit::Jump*> import_jumps;
    std::vector<SwitchErrorJump> switch_error_jumps;
    jit::Jump* open_branch_jump = nullptr;
};

// The generated code of a batch and everything it refers to; handed on by
// moving it. The call sites must be rewritten before the code runs.
class LiveGeneratorOutput {
public:
    LiveGeneratorOutput() = default;
    ~LiveGeneratorOutput();
    LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept;
    LiveGeneratorOutput& operator=(LiveGeneratorOutput&& other) noexcept;
    LiveGeneratorOutput(const LiveGeneratorOutput&) = delete;
    LiveGeneratorOutput& operator=(const LiveGeneratorOutput&) = delete;

    size_t num_reference_symbol_jumps() const { return reference_symbol_jumps.size(); }
    // What reference site i calls; none for an index out of range.
    std::optional<ReferenceJumpDetails> get_reference_symbol_jump_details(size_t i) const {
        if (i >= reference_symbol_jumps.size()) return std::nullopt;
        return reference_symbol_jumps[i].first;
    }
    // Rewrites reference site i to call func; fails for an index out of
    // range or when the emitter cannot rewrite the site.
    drimzel::Status set_reference_symbol_jump(size_t i, recomp_func_t func);
    // Rewrites every site of the import to call func.
    drimzel::Status populate_import_symbol_jumps(size_t import_index, recomp_func_t func);

    bool good = false;
    std::vector<std::unique_ptr<char[]>> string_literals;
    std::vector<std::unique_ptr<uintptr_t[]>> switch_tables;
    void* code = nullptr; // released when the output is destroyed
    size_t code_size = 0;
    std::vector<recomp_func_t> function_entries; // by function index
    std::vector<std::pair<ReferenceJumpDetails, uintptr_t>> reference_symbol_jumps;
    std::unordered_multimap<size_t, uintptr_t> import_jumps;
    intptr_t executable_offset = 0;
};

class LiveGenerator final : public Generator {
public:
    LiveGenerator(size_t num_funcs, const LiveGeneratorInputs& inputs);
    ~LiveGenerator();
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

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

    // reg = the run-time load address of the relocation's section (from
    // reference_section_addresses when the record is tagged as a reference,
    // else local_section_addresses) plus its target offset.
    void load_relocated_address(const InstructionContext& ctx, jit::Reg reg) const;

    // Generates, seals and hands over the batch; called once after the last
    // function. Not good (and empty) when any operation set errored, a call
    // reaches a function whose start was never emitted or the emitter failed.
    LiveGeneratorOutput finish();

    bool is_errored() const { return errored; }

private:
    // mtc1, mfc1, lwc1 and swc1's 32-bit words: they follow the FR mode.
    static bool is_u32_word(Operand kind) {
        return kind == Operand::FdU32L || kind == Operand::FsU32L || kind == Operand::FtU32L;
    }
    jit::Operand gpr(int reg) const;
    // The native operand of a record's operand; odd 32-bit words load the
    // odd-register pointer into scratch first.
    jit::Operand operand(Operand kind, const InstructionContext& ctx, jit::Reg scratch) const;
    // R0 = the low 32 bits of R0, sign-extended: an effective address.
    void reduce_address() const;
    // The start of an lwl, lwr, ldl, ldr, swl, swr, sdl or sdr at the
    // effective address in R0: R0 = the aligned address, R3 = the word
    // (sign-extended) or doubleword there, R2 = the shift in bits, 8 times
    // the byte's index in it (left) or the count of bytes after it (right).
    void load_unaligned_word(bool word, bool left) const;
    // A binary operation's record with its native operands (b is R0 for a
    // relocated immediate), as the steps of process_binary_op take them.
    struct BinaryStep {
        const BinaryOp& op;
        jit::Operand out;
        jit::Operand a;
        jit::Operand b;
    };
    // Whether the operation has a form here: its operands' kinds and
    // operations, and its relocation (a %lo in an add or a load only).
    static bool binary_op_supported(const BinaryOp& op, const InstructionContext& ctx);
    // Each emits the operations of its kind and gives false for another kind.
    bool emit_integer_op(const BinaryStep& step) const;
    bool emit_integer_compare(const BinaryStep& step) const;
    bool emit_float_compare(const BinaryStep& step) const;
    bool emit_aligned_load(const BinaryStep& step) const;
    bool emit_unaligned_load(const BinaryStep& step) const;
    // R0 = the effective address: a + b in 32 bits, sign-extended.
    void effective_address(const BinaryStep& step) const;
    // A call of a host function at a fixed address.
    void call_host(const void* function, const jit::CallType& type) const;
    void load_rdram(jit::Reg reg) const;
    // run_hook with the slot the map gives the function, if any.
    void run_hook_of(const std::unordered_map<size_t, size_t>& hooks, size_t func_index) const;
    void set_errored() const { errored = true; }

    std::unique_ptr<jit::Compiler> compiler;
    LiveGeneratorInputs inputs;
    std::unique_ptr<LiveGeneratorContext> context;
    mutable bool errored = false;
};

// A game function that calls a host function with a bound value:
// func(rdram, ctx) runs host(rdram, ctx, value).
class ShimFunction {
public:
    using HostFunction = void (*)(uint8_t* rdram, recomp_context* ctx, uintptr_t value);
    ShimFunction(HostFunction host, uintptr_t value);
    ~ShimFunction();
    ShimFunction(const ShimFunction&) = delete;
    ShimFunction& operator=(const ShimFunction&) = delete;

    void* code = nullptr;
    recomp_func_t func = nullptr; // null when the emitter failed
};

} // namespace Strovac
