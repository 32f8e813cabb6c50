// The live back end's frame, calls, labels, branches, switches, runtime
// calls, the batch's finish and its output, and the shim. The data
// operations are in live_generator_ops.cpp.
#include "strovac/live_generator.hpp"

#include <fmt/core.h>

#include <cstring>

namespace Strovac {

using namespace jit;

namespace {

// Signature of a recompiled function as called from generated code: two word arguments, rdram in
// R0 and the register context in R1, with no result.
const CallType game_call{ArgType::None, {ArgType::Word, ArgType::Word}};
// emit_function_start subtracts this negative bias, so S0 holds rdram + 0x80000000. Adding a
// sign-extended address then gives a host pointer directly: 0x80001000 extends to -0x7FFFF000, and
// S0 plus that is rdram + 0x1000.
constexpr int64_t rdram_bias = -0x80000000ll; // rdram = S0 + rdram_bias

// The placeholders of rewritable call sites until the mod system patches them.
constexpr uint64_t import_placeholder = ~0ull;
constexpr uint64_t reference_placeholder = ~0ull - 1;

// Gives the condition under which a branch body is skipped, because emit_branch_condition jumps
// past the body when the test fails. Less becomes SigGreaterEqual for signed operands and
// GreaterEqual for unsigned ones. A comparison outside these six clears ok, and the Cond returned
// with it must not be used.
Cond inverse(BinaryOpType comparison, bool is_signed, bool& ok) {
    ok = true;
    switch (comparison) {
    case BinaryOpType::Equal:
        return Cond::NotEqual;
    case BinaryOpType::NotEqual:
        return Cond::Equal;
    case BinaryOpType::Less:
        return is_signed ? Cond::SigGreaterEqual : Cond::GreaterEqual;
    case BinaryOpType::LessEq:
        return is_signed ? Cond::SigGreater : Cond::Greater;
    case BinaryOpType::Greater:
        return is_signed ? Cond::SigLessEqual : Cond::LessEqual;
    case BinaryOpType::GreaterEq:
        return is_signed ? Cond::SigLess : Cond::Less;
    default:
        ok = false;
        return Cond::Equal;
    }
}
} // namespace

LiveGenerator::LiveGenerator(size_t num_funcs, const LiveGeneratorInputs& inputs)
    : compiler(std::make_unique<Compiler>()), inputs(inputs), context(std::make_unique<LiveGeneratorContext>()) {
    // A null label marks a function that has not been emitted yet. finish refuses the batch if a
    // local call still targets one.
    context->function_labels.assign(num_funcs, nullptr);
}

LiveGenerator::~LiveGenerator() = default;

// Recovers the plain rdram pointer by undoing the bias held in S0. Callees, both recompiled and
// host, expect the unbiased pointer.
void LiveGenerator::load_rdram(Reg reg_) const { compiler->emit_op2(Op2::Add, reg(reg_), reg(S0), imm(rdram_bias)); }

// Arguments must already be in R0 upwards when this is called. A null function emits no call and
// marks the generator as errored, so emission can go on but finish will produce no code.
void LiveGenerator::call_host(const void* function, const CallType& type) const {
    if (function == nullptr) {
        // A call through a missing pointer would jump to address 0.
        set_errored();
        return;
    }
    // The host address is baked into the code as an immediate, so the function must stay at that
    // address for as long as the code can run.
    compiler->emit_icall(type, imm(static_cast<int64_t>(reinterpret_cast<uintptr_t>(function))));
}

// Emits a call to run_hook with rdram, the context and the hook's mapped value, but only if
// func_index has an entry. The lookup happens at generation time, so a function without a hook
// carries no extra code, and a hook added to the map later has no effect on code already emitted.
void LiveGenerator::run_hook_of(const std::unordered_map<size_t, size_t>& hooks, size_t func_index) const {
    auto hook = hooks.find(func_index);
    if (hook == hooks.end()) {
        return;
    }
    load_rdram(R0);
    compiler->emit_op1(Op1::Mov, reg(R1), reg(S1));
    compiler->emit_op1(Op1::Mov, reg(R2), imm(static_cast<int64_t>(hook->second)));
    call_host(reinterpret_cast<const void*>(inputs.run_hook),
              {ArgType::None, {ArgType::Word, ArgType::Word, ArgType::Word}});
}

void LiveGenerator::emit_function_start(const std::string& function_name, size_t func_index) const {
    context->function_name = function_name;
    // The label precedes the frame setup, so local calls bound to it in finish run the callee's
    // whole prologue.
    Label* label = compiler->emit_label();
    if (func_index >= context->function_labels.size()) {
        set_errored();
        return;
    }
    context->function_labels[func_index] = label;
    compiler->emit_enter(2, 4, 1, 5, true);
    // This has to come before the entry hook, since load_rdram adds the bias back and would pass a
    // wrong pointer if S0 were still unbiased.
    compiler->emit_op2(Op2::Sub, reg(S0), reg(S0), imm(rdram_bias));
    // The condition flag, hi and lo start at 0 as in the C text.
    compiler->emit_op1(Op1::Mov, reg(S2), imm(0));
    compiler->emit_op1(Op1::Mov, reg(S3), imm(0));
    compiler->emit_op1(Op1::Mov, reg(S4), imm(0));
    run_hook_of(inputs.entry_hooks, func_index);
}

// Closes the per-function state. A goto without its label or a branch without its close fails the
// batch. Label names are cleared because they are scoped to one function, while function labels,
// call sites and linked tables stay until finish.
void LiveGenerator::emit_function_end() const {
    LiveGeneratorContext& c = *context;
    if (!c.pending_gotos.empty() || c.open_branch_jump != nullptr) {
        set_errored();
    }
    // Case labels may be emitted after the switch that uses them, so names are resolved only now.
    // Names and arrays are parallel lists: entry i of one belongs to entry i of the other. The
    // labels have no addresses yet, so finish fills the arrays.
    for (size_t i = 0; i < c.jump_table_label_names.size(); ++i) {
        std::vector<Label*> found;
        for (const std::string& name : c.jump_table_label_names[i]) {
            auto label = c.labels.find(name);
            if (label == c.labels.end()) {
                set_errored();
                break;
            }
            found.push_back(label->second);
        }
        c.linked_jump_tables.emplace_back(std::move(found), std::move(c.jump_table_arrays[i]));
    }
    c.jump_table_label_names.clear();
    c.jump_table_arrays.clear();
    c.labels.clear();
    c.pending_gotos.clear();
    c.open_branch_jump = nullptr;
}

void LiveGenerator::emit_function_call_lookup(uint32_t addr) const {
    // The cast to int32_t sign-extends the address to 64 bits, so 0x80001000 is passed as
    // 0xFFFFFFFF80001000.
    compiler->emit_op1(Op1::Mov, reg(R0), imm(static_cast<int32_t>(addr)));
    call_host(reinterpret_cast<const void*>(inputs.get_function), {ArgType::Word, {ArgType::Word}});
    // The looked-up function is moved to R3 first, because R0 and R1 are about to be overwritten
    // with the call's own arguments.
    compiler->emit_op1(Op1::Mov, reg(R3), reg(R0));
    load_rdram(R0);
    compiler->emit_op1(Op1::Mov, reg(R1), reg(S1));
    compiler->emit_icall(game_call, reg(R3));
}

// Same sequence as emit_function_call_lookup, but the address is read at run time from the
// register's 8-byte slot in the context, as a sign-extended 32-bit value.
void LiveGenerator::emit_function_call_by_register(int reg_) const {
    // The slot itself: register 0's slot holds 0.
    compiler->emit_op1(Op1::MovS32, reg(R0), mem(S1, 8 * reg_));
    call_host(reinterpret_cast<const void*>(inputs.get_function), {ArgType::Word, {ArgType::Word}});
    compiler->emit_op1(Op1::Mov, reg(R3), reg(R0));
    load_rdram(R0);
    compiler->emit_op1(Op1::Mov, reg(R1), reg(S1));
    compiler->emit_icall(game_call, reg(R3));
}

// Emits a call whose target is filled in after generation. Imports are filed by symbol index,
// where several sites may share one index. Other references are filed in emission order with their
// section and offset, and that position is the index set_reference_symbol_jump takes.
void LiveGenerator::emit_function_call_reference_symbol(const Context&, uint16_t section_index, size_t symbol_index,
                                                        uint32_t target_section_offset) const {
    load_rdram(R0);
    compiler->emit_op1(Op1::Mov, reg(R1), reg(S1));
    Jump* site = compiler->emit_call(game_call, true);
    if (site == nullptr) {
        return; // the compiler has failed; finish reports it
    }
    if (section_index == import_section_index) {
        compiler->set_target(site, import_placeholder);
        context->import_jumps.emplace(symbol_index, site);
    } else {
        compiler->set_target(site, reference_placeholder);
        context->reference_symbol_jumps.emplace_back(ReferenceJumpDetails{section_index, target_section_offset}, site);
    }
}

void LiveGenerator::emit_function_call(const Context&, size_t function_index) const {
    load_rdram(R0);
    compiler->emit_op1(Op1::Mov, reg(R1), reg(S1));
    Jump* site = compiler->emit_call(game_call);
    if (site != nullptr) {
        // The callee may come later in the batch and have no label yet, so the site is recorded
        // and bound in finish.
        context->local_calls.emplace_back(function_index, site);
    }
}

// Calls by name are not supported here; one such call makes finish return no code.
void LiveGenerator::emit_named_function_call(const std::string&) const { set_errored(); }

// A backward goto binds at once to the known label. A forward one is queued under the target's
// name until emit_label defines it; whatever is still queued at emit_function_end is an error.
void LiveGenerator::emit_goto(const std::string& target) const {
    Jump* jump = compiler->emit_jump();
    if (jump == nullptr) {
        return;
    }
    if (auto label = context->labels.find(target); label != context->labels.end()) {
        compiler->set_label(jump, label->second);
    } else {
        context->pending_gotos[target].push_back(jump);
    }
}

void LiveGenerator::emit_label(const std::string& label_name) const {
    Label* label = compiler->emit_label();
    if (label == nullptr) {
        return;
    }
    // Once a name is in labels, emit_goto no longer queues jumps for it, so this list is complete
    // and can be dropped.
    if (auto pending = context->pending_gotos.find(label_name); pending != context->pending_gotos.end()) {
        for (Jump* jump : pending->second) {
            compiler->set_label(jump, label);
        }
        context->pending_gotos.erase(pending);
    }
    context->labels.emplace(label_name, label); // the first definition wins
}

// Nothing to save here: emit_switch works out the table offset from the register's value alone.
void LiveGenerator::emit_jtbl_addend_declaration(const JumpTable&, int) const {}

// Emits a compare that jumps past the body when the condition is false; emit_branch_close places
// the landing label. Only one branch can be open at a time, so bodies cannot nest.
void LiveGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const {
    const UnaryOpType first = op.operands.operand_operations[0];
    bool known = false;
    // ToS64 on the first operand selects a signed compare. For -1 < 0 the signed inverse,
    // SigGreaterEqual, is false and the body runs; an unsigned compare would see
    // 0xFFFFFFFFFFFFFFFF and skip it.
    const Cond cond = inverse(op.comparison, first == UnaryOpType::ToS64, known);
    // Operand forms that this compare does not handle are refused before anything is emitted, so
    // the batch fails instead of branching wrongly.
    if (context->open_branch_jump != nullptr || (first != UnaryOpType::None && first != UnaryOpType::ToS64) ||
        op.operands.operand_operations[1] != UnaryOpType::None || is_u32_word(op.operands.operands[0]) ||
        is_u32_word(op.operands.operands[1]) || !known || ctx.reloc_type != 0) {
        set_errored();
        return;
    }
    // The operands get different scratch registers, R1 and R2, so that loading the second cannot
    // overwrite the first.
    const jit::Operand a = operand(op.operands.operands[0], ctx, R1);
    const jit::Operand b = operand(op.operands.operands[1], ctx, R2);
    context->open_branch_jump = compiler->emit_cmp(cond, a, b);
    if (context->open_branch_jump == nullptr) {
        set_errored();
    }
}

void LiveGenerator::emit_branch_close() const {
    if (context->open_branch_jump == nullptr) {
        set_errored();
        return;
    }
    compiler->set_label(context->open_branch_jump, compiler->emit_label());
    context->open_branch_jump = nullptr;
}

// Turns the register, which holds the address of a table entry, into a native jump. With a table
// at 0x80010020 and the register at 0x80010028 (sign-extended), the offset is 8, which passes the
// check for three entries (8 < 12) and doubles to 16, the byte offset of native slot 2.
void LiveGenerator::emit_switch(const Context& ctx, const JumpTable& jtbl, int reg_) const {
    LiveGeneratorContext& c = *context;
    std::vector<std::string> names;
    for (uint32_t entry : jtbl.entries) {
        names.push_back(fmt::format("L_{:08X}", entry));
    }
    const size_t count = jtbl.entries.size();
    // The array's address goes into the code below, so it lives on the heap and only its owner
    // moves, finally into the output. An empty table still gets one element, though its range
    // check lets nothing through.
    auto array = std::make_unique<uintptr_t[]>(count == 0 ? 1 : count);

    // The table is rebased on the section that holds it (a mod's .rodata
    // may be placed apart from its code), else on the function's section.
    size_t section_index = jtbl.section_index;
    for (size_t i = 0; i < ctx.sections.size(); ++i) {
        const Section& s = ctx.sections[i];
        // The first test keeps the unsigned subtraction from wrapping, so a table below the
        // section is not taken as inside it.
        if (jtbl.vram >= s.ram_addr && jtbl.vram - s.ram_addr < s.size) {
            section_index = i;
            break;
        }
    }
    compiler->emit_op1(Op1::Mov, reg(R0), mem(S1, 8 * reg_));
    if (section_index < ctx.sections.size() && ctx.sections[section_index].relocatable) {
        const Section& section = ctx.sections[section_index];
        size_t slot = section_index;
        // With no slot list, the section index is itself the slot; otherwise the low 16 bits of
        // the listed value are used.
        if (!inputs.section_address_slots.empty()) {
            if (section_index >= inputs.section_address_slots.size()) {
                set_errored();
                return;
            }
            slot = inputs.section_address_slots[section_index] & 0xFFFF;
        }
        if (inputs.local_section_addresses == nullptr) {
            set_errored();
            return;
        }
        // The section's address is loaded each time the switch runs, not fixed at generation, so
        // the code follows the value then in local_section_addresses. Sign extension matches the
        // form of the address in the register.
        compiler->emit_op1(Op1::MovS32, reg(R1), mem_abs(&inputs.local_section_addresses[slot]));
        if (jtbl.vram != section.ram_addr) {
            compiler->emit_op2(Op2::Add, reg(R1), reg(R1), imm(uint32_t{jtbl.vram - section.ram_addr}));
        }
        compiler->emit_op2(Op2::Sub, reg(R0), reg(R0), reg(R1));
    } else {
        compiler->emit_op2(Op2::Sub, reg(R0), reg(R0), imm(static_cast<int32_t>(jtbl.vram)));
    }
    // The compare is unsigned, so a register below the table wraps to a huge offset and is caught
    // along with those past the end. It must precede the indexed jump, which would otherwise read
    // outside the array.
    Jump* out_of_range = compiler->emit_cmp(Cond::GreaterEqual, reg(R0), imm(static_cast<int64_t>(4 * count)));
    if (out_of_range != nullptr) {
        // The handler for this exit is emitted in finish, when function_name may already belong to
        // another function, so the name is stored with the jump.
        c.switch_error_jumps.push_back({jtbl.jr_vram, jtbl.vram, out_of_range, c.function_name});
    }
    // A whole 4-byte entry, then its 8-byte native slot.
    compiler->emit_op2(Op2::And, reg(R0), reg(R0), imm(~int64_t{3}));
    compiler->emit_op2(Op2::Add, reg(R0), reg(R0), reg(R0));
    compiler->emit_op1(Op1::Mov, reg(R1), imm(static_cast<int64_t>(reinterpret_cast<uintptr_t>(array.get()))));
    compiler->emit_ijump(mem_idx(R1, R0, 0));
    c.jump_table_label_names.push_back(std::move(names));
    c.jump_table_arrays.push_back(std::move(array));
}

// Cases need no code of their own: the jump table leads straight to the labels emitted for their
// targets.
void LiveGenerator::emit_case(int, const std::string&) const {}
// The out-of-range path is emitted in finish, from the jumps that emit_switch recorded.
void LiveGenerator::emit_switch_error(uint32_t, uint32_t) const {}
void LiveGenerator::emit_switch_close() const {}

// The hook call is emitted ahead of every return, so a function with several returns runs it on
// whichever one is taken.
void LiveGenerator::emit_return(const Context&, size_t func_index) const {
    run_hook_of(inputs.return_hooks, func_index);
    compiler->emit_return_void();
}

void LiveGenerator::emit_check_fr(int) const {}
void LiveGenerator::emit_check_nan(int, bool) const {}

void LiveGenerator::emit_syscall(uint32_t instr_vram) const {
    load_rdram(R0);
    compiler->emit_op1(Op1::Mov, reg(R1), reg(S1));
    compiler->emit_op1(Op1::Mov, reg(R2), imm(static_cast<int32_t>(instr_vram)));
    call_host(reinterpret_cast<const void*>(inputs.syscall_handler),
              {ArgType::None, {ArgType::Word, ArgType::Word, ArgType::Word}});
}

void LiveGenerator::emit_do_break(uint32_t instr_vram) const {
    compiler->emit_op1(Op1::Mov, reg(R0), imm(instr_vram));
    call_host(reinterpret_cast<const void*>(inputs.do_break), {ArgType::None, {ArgType::Word}});
}

void LiveGenerator::emit_pause_self() const {
    load_rdram(R0);
    call_host(reinterpret_cast<const void*>(inputs.pause_self), {ArgType::None, {ArgType::Word}});
}

void LiveGenerator::emit_trigger_event(uint32_t event_index) const {
    load_rdram(R0);
    compiler->emit_op1(Op1::Mov, reg(R1), reg(S1));
    // Event indices are local to this code and are shifted by the base: event 2 with a base of 10
    // triggers event 12.
    compiler->emit_op1(Op1::Mov, reg(R2), imm(uint32_t{event_index + inputs.base_event_index}));
    call_host(reinterpret_cast<const void*>(inputs.trigger_event),
              {ArgType::None, {ArgType::Word, ArgType::Word, ArgType::Word}});
}

void LiveGenerator::emit_comment(const std::string&) const {}

// Binds the calls between functions, appends the switch error handlers, generates the code and
// then collects the addresses. good is set only at the very end, so callers must check it; each
// early return leaves it unset.
LiveGeneratorOutput LiveGenerator::finish() {
    LiveGeneratorOutput output;
    if (errored || !compiler || compiler->failed()) {
        return output;
    }
    LiveGeneratorContext& c = *context;
    for (const auto& [index, site] : c.local_calls) {
        if (index >= c.function_labels.size() || c.function_labels[index] == nullptr) {
            return output;
        }
        compiler->set_label(site, c.function_labels[index]);
    }
    // The handlers sit after the last function and are shared by the whole batch. They can use one
    // common return because emit_function_start gives every function the same frame.
    if (!c.switch_error_jumps.empty()) {
        if (inputs.switch_error == nullptr) {
            return output;
        }
        std::vector<Jump*> exits;
        for (const auto& entry : c.switch_error_jumps) {
            compiler->set_label(entry.jump, compiler->emit_label());
            // The code holds the address of this copy, so output.string_literals must keep it
            // alive as long as the code. The extra byte carries the terminating null.
            auto name = std::make_unique<char[]>(entry.function_name.size() + 1);
            std::memcpy(name.get(), entry.function_name.c_str(), entry.function_name.size() + 1);
            compiler->emit_op1(Op1::Mov, reg(R0), imm(static_cast<int64_t>(reinterpret_cast<uintptr_t>(name.get()))));
            compiler->emit_op1(Op1::Mov, reg(R1), imm(entry.instr_vram));
            compiler->emit_op1(Op1::Mov, reg(R2), imm(entry.jtbl_vram));
            output.string_literals.push_back(std::move(name));
            call_host(reinterpret_cast<const void*>(inputs.switch_error),
                      {ArgType::None, {ArgType::Word, ArgType::Word, ArgType::Word}});
            // Without this jump a handler would fall through into the next one and report a second
            // error.
            exits.push_back(compiler->emit_jump());
        }
        Label* exit = compiler->emit_label();
        compiler->emit_return_void();
        for (Jump* jump : exits) {
            compiler->set_label(jump, exit);
        }
    }

    void* code = compiler->generate_code();
    if (code == nullptr) {
        output.string_literals.clear();
        return output;
    }
    // From here the output owns the block, and its destructor frees it on a later failure.
    output.code = code;
    output.code_size = compiler->get_generated_code_size();
    output.executable_offset = compiler->get_executable_offset();
    // Label and jump addresses exist only after generate_code and are read before the compiler is
    // released below. Entry i belongs to function index i.
    for (Label* label : c.function_labels) {
        output.function_entries.push_back(reinterpret_cast<recomp_func_t>(Compiler::get_label_addr(label)));
    }
    for (const auto& [details, site] : c.reference_symbol_jumps) {
        output.reference_symbol_jumps.emplace_back(details, Compiler::get_jump_addr(site));
    }
    for (const auto& [index, site] : c.import_jumps) {
        output.import_jumps.emplace(index, Compiler::get_jump_addr(site));
    }
    for (auto& [labels, array] : c.linked_jump_tables) {
        for (size_t j = 0; j < labels.size(); ++j) {
            // This completes the arrays whose addresses emit_switch put into the code; no switch
            // may run before it.
            array[j] = Compiler::get_label_addr(labels[j]);
        }
        output.switch_tables.push_back(std::move(array));
    }
    if (!seal_code(code)) {
        // The output releases the block; nothing of it may run.
        output.function_entries.clear();
        return output;
    }
    // The generator is used up after a success: a second finish finds no compiler and returns an
    // empty output, and no emit method may be called.
    compiler.reset();
    *context = LiveGeneratorContext{};
    errored = false;
    output.good = true;
    return output;
}

LiveGeneratorOutput::~LiveGeneratorOutput() { free_code(code); }

// The assignment frees the current code before taking the other's, so the members need valid
// default values before it runs.
LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept { *this = std::move(other); }

LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&& other) noexcept {
    // Self-assignment would otherwise free the block and keep pointing to it.
    if (this != &other) {
        free_code(code);
        good = std::exchange(other.good, false);
        // Moving the owners leaves the strings and tables at the same heap addresses, which the
        // moved code still refers to.
        string_literals = std::move(other.string_literals);
        switch_tables = std::move(other.switch_tables);
        // The source is left with a null pointer, so its destructor does not free the block a
        // second time.
        code = std::exchange(other.code, nullptr);
        code_size = std::exchange(other.code_size, 0);
        function_entries = std::move(other.function_entries);
        reference_symbol_jumps = std::move(other.reference_symbol_jumps);
        import_jumps = std::move(other.import_jumps);
        executable_offset = std::exchange(other.executable_offset, 0);
    }
    return *this;
}

// Redirects a single call site; i is its position in emission order, not a symbol index.
drimzel::Status LiveGeneratorOutput::set_reference_symbol_jump(size_t i, recomp_func_t func) {
    if (i >= reference_symbol_jumps.size()) {
        return drimzel::fail(fmt::format("no reference call site {}", i));
    }
    return set_jump_addr(reference_symbol_jumps[i].second, reinterpret_cast<uintptr_t>(func), executable_offset);
}

// Patches every call site of one import. An import without sites succeeds. A failure stops at that
// site and leaves the earlier ones already patched.
drimzel::Status LiveGeneratorOutput::populate_import_symbol_jumps(size_t import_index, recomp_func_t func) {
    auto [first, last] = import_jumps.equal_range(import_index);
    for (auto site = first; site != last; ++site) {
        if (drimzel::Status status = set_jump_addr(site->second, reinterpret_cast<uintptr_t>(func), executable_offset);
            !status) {
            return status;
        }
    }
    return {};
}

// Runs the shared recompiler with the live generator as its back end. The function cannot be run
// until finish has been called for the batch.
bool recompile_function_live(LiveGenerator& generator, const Context& context, size_t func_index,
                             std::ostream& output_file, std::span<std::vector<uint32_t>> static_funcs_out,
                             bool tag_reference_relocs) {
    return recompile_function_custom(generator, context, func_index, output_file, static_funcs_out,
                                     tag_reference_relocs);
}

// Builds a small function that can be called like a recompiled one and passes its two arguments on
// to host, with value added as the third. R0 and R1 are left as they arrived; only R2 is loaded.
ShimFunction::ShimFunction(HostFunction host, uintptr_t value) {
    Compiler shim;
    Label* entry = shim.emit_label();
    shim.emit_enter(2, 3, 0, 0, false);
    shim.emit_op1(Op1::Mov, reg(R2), imm(static_cast<int64_t>(value)));
    // No return is emitted after this call, so it must be one that leaves the shim for good.
    shim.emit_icall({ArgType::None, {ArgType::Word, ArgType::Word, ArgType::Word}},
                    imm(static_cast<int64_t>(reinterpret_cast<uintptr_t>(host))), true);
    code = shim.generate_code();
    if (code == nullptr) {
        return;
    }
    if (!seal_code(code)) {
        free_code(code);
        // Cleared so that the destructor does not free the block again.
        code = nullptr;
        return;
    }
    // Set only once the code is sealed; after a failure func keeps its initial value. The pointer
    // is valid only while this object lives, since the destructor frees the code.
    func = reinterpret_cast<recomp_func_t>(Compiler::get_label_addr(entry));
}

ShimFunction::~ShimFunction() { free_code(code); }

} // namespace Strovac
