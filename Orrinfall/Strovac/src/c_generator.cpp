// The C back end: the text of every generator operation, and the entry
// point that recompiles one function into C text.
#include "strovac/c_generator.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <sstream>

#include "drimzel/log.hpp"
#include "recompiler_impl.hpp"

namespace Strovac {

namespace {

// The notation of one binary operation. With both strings set the text is func(a infix b), with
// func_string alone it is func(a, b), and with infix_string alone it is a infix b. True and False
// have neither, so get_binary_expr_string picks them out by type.
struct BinaryOpFields {
    std::string func_string;
    std::string infix_string;
};

// Indexed by the numeric value of the operation, with one slot for each of the 47 set below. The
// size has to stay above the largest enumerator value, since set indexes directly. Two rows use
// both strings in different ways: Nor64 becomes ~(a | b), and Sll32 becomes S32(a << b), so the
// 32-bit conversion covers the finished shift and not just its left side.
const std::vector<BinaryOpFields> c_op_fields = [] {
    std::vector<BinaryOpFields> fields(47);
    auto set = [&](BinaryOpType type, const char* func_string, const char* infix_string) {
        fields[static_cast<size_t>(type)] = {func_string, infix_string};
    };
    using B = BinaryOpType;
    set(B::Add32, "ADD32", "");
    set(B::Sub32, "SUB32", "");
    set(B::Add64, "", "+");
    set(B::Sub64, "", "-");
    set(B::AddFloat, "", "+");
    set(B::AddDouble, "", "+");
    set(B::SubFloat, "", "-");
    set(B::SubDouble, "", "-");
    set(B::MulFloat, "MUL_S", "");
    set(B::MulDouble, "MUL_D", "");
    set(B::DivFloat, "DIV_S", "");
    set(B::DivDouble, "DIV_D", "");
    set(B::And64, "", "&");
    set(B::Or64, "", "|");
    set(B::Nor64, "~", "|");
    set(B::Xor64, "", "^");
    set(B::Sll32, "S32", "<<");
    set(B::Sll64, "", "<<");
    set(B::Srl32, "S32", ">>");
    set(B::Srl64, "", ">>");
    set(B::Sra32, "S32", ">>");
    set(B::Sra64, "", ">>");
    set(B::Equal, "", "==");
    set(B::NotEqual, "", "!=");
    set(B::Less, "", "<");
    set(B::LessEq, "", "<=");
    set(B::Greater, "", ">");
    set(B::GreaterEq, "", ">=");
    set(B::EqualFloat, "", "==");
    set(B::LessFloat, "", "<");
    set(B::LessEqFloat, "", "<=");
    set(B::EqualDouble, "", "==");
    set(B::LessDouble, "", "<");
    set(B::LessEqDouble, "", "<=");
    set(B::LD, "LD", "");
    set(B::LW, "MEM_W", "");
    set(B::LWU, "MEM_WU", "");
    set(B::LH, "MEM_H", "");
    set(B::LHU, "MEM_HU", "");
    set(B::LB, "MEM_B", "");
    set(B::LBU, "MEM_BU", "");
    set(B::LDL, "do_ldl", "");
    set(B::LDR, "do_ldr", "");
    set(B::LWL, "do_lwl", "");
    set(B::LWR, "do_lwr", "");
    set(B::True, "", "");
    set(B::False, "", "");
    return fields;
}();

// Register 0 reads as zero on MIPS, so it becomes the literal 0 and not a context field. That
// literal cannot stand on the left of an assignment, which is why the operations that write a
// register skip register 0 before they write any text.
std::string gpr_text(int reg) { return reg == 0 ? std::string("0") : fmt::format("ctx->r{}", reg); }

// The text of a relocated 16-bit immediate; false for a type the text has no form for.
bool unsigned_reloc(const InstructionContext& ctx, std::string& out) {
    // The tag changes just the macro's name: section 2 with offset 0x1234 gives RELOC_HI16(2,
    // 0X1234), or REF_RELOC_HI16(2, 0X1234) when the relocation is tagged as a reference.
    const char* prefix = ctx.reloc_tag_as_reference ? "REF_" : "";
    switch (ctx.reloc_type) {
    case detail::r_mips_hi16:
        out = fmt::format("{}RELOC_HI16({}, {:#X})", prefix, ctx.reloc_section_index, ctx.reloc_target_section_offset);
        return true;
    case detail::r_mips_lo16:
        out = fmt::format("{}RELOC_LO16({}, {:#X})", prefix, ctx.reloc_section_index, ctx.reloc_target_section_offset);
        return true;
    default:
        // The false returned here passes up through operand_text and get_operand_string to the
        // operation being written, which then calls fail(). The formatted message goes in as an
        // argument to "%s", so a percent sign in it would not be read as a format.
        drimzel::log::error(drimzel::log::mods, "%s",
                            fmt::format("Unexpected reloc type {}\n", ctx.reloc_type).c_str());
        return false;
    }
}

// Both halves matter: the comparisons that use this drop the second operand from the text, which
// is right only when it is a bare 0 with no operation wrapped around it.
bool is_plain_zero(const BinaryOperands& operands) {
    return operands.operands[1] == Operand::Zero && operands.operand_operations[1] == UnaryOpType::None;
}

// The text of an operand; an operand with no text of its own leaves the
// string as it was. False for a relocation the text has no form for.
bool operand_text(Operand operand, const InstructionContext& ctx, std::string& operand_string) {
    // The low 32 bits of an even register are a member of that register, while an odd one is
    // reached through f_odd. The index is left for the C compiler to work out: register 5 gives
    // ctx->f_odd[(5 - 1) * 2], which is element 8.
    auto fpr_u32l = [](int reg) {
        return reg % 2 == 0 ? fmt::format("ctx->f{}.u32l", reg) : fmt::format("ctx->f_odd[({} - 1) * 2]", reg);
    };
    switch (operand) {
    case Operand::Rd:
        operand_string = gpr_text(ctx.rd);
        break;
    case Operand::Rs:
        operand_string = gpr_text(ctx.rs);
        break;
    case Operand::Rt:
        operand_string = gpr_text(ctx.rt);
        break;
    case Operand::Fd:
        operand_string = fmt::format("ctx->f{}.fl", ctx.fd);
        break;
    case Operand::Fs:
        operand_string = fmt::format("ctx->f{}.fl", ctx.fs);
        break;
    case Operand::Ft:
        operand_string = fmt::format("ctx->f{}.fl", ctx.ft);
        break;
    case Operand::FdDouble:
        operand_string = fmt::format("ctx->f{}.d", ctx.fd);
        break;
    case Operand::FsDouble:
        operand_string = fmt::format("ctx->f{}.d", ctx.fs);
        break;
    case Operand::FtDouble:
        operand_string = fmt::format("ctx->f{}.d", ctx.ft);
        break;
    case Operand::FdU32L:
        operand_string = fpr_u32l(ctx.fd);
        break;
    case Operand::FsU32L:
        operand_string = fpr_u32l(ctx.fs);
        break;
    case Operand::FtU32L:
        operand_string = fpr_u32l(ctx.ft);
        break;
    case Operand::FdU64:
        operand_string = fmt::format("ctx->f{}.u64", ctx.fd);
        break;
    case Operand::FsU64:
        operand_string = fmt::format("ctx->f{}.u64", ctx.fs);
        break;
    case Operand::FtU64:
        operand_string = fmt::format("ctx->f{}.u64", ctx.ft);
        break;
    case Operand::ImmU16:
        // A relocated immediate must not be written as the number in the instruction, because its
        // value depends on where the section ends up. The macro call takes its place, and the
        // number is used only when there is no relocation.
        if (ctx.reloc_type != 0) {
            if (!unsigned_reloc(ctx, operand_string)) return false;
        } else {
            operand_string = fmt::format("{:#X}", ctx.imm16);
        }
        break;
    case Operand::ImmS16:
        if (ctx.reloc_type != 0) {
            std::string reloc;
            if (!unsigned_reloc(ctx, reloc)) return false;
            // The macro's result is cast so that a relocated immediate is sign-extended like a
            // plain one.
            operand_string = "(int16_t)" + reloc;
        } else {
            // The cast comes before formatting, so the text carries the sign: 0xFFFC is written as
            // -0X4 here, while ImmU16 writes the same bits as 0XFFFC.
            operand_string = fmt::format("{:#X}", static_cast<int16_t>(ctx.imm16));
        }
        break;
    case Operand::Sa:
        operand_string = fmt::format("{}", ctx.sa);
        break;
    case Operand::Sa32:
        // For the 64-bit shifts by 32 or more, whose encoded amount holds just the part above 32:
        // an amount of 4 becomes (4 + 32), a shift by 36. The parentheses keep it one operand
        // whatever operator is put beside it.
        operand_string = fmt::format("({} + 32)", ctx.sa);
        break;
    case Operand::Cop1cs:
        // c1cs, hi and lo are locals that emit_function_start declares in the generated function,
        // so these three names must match the ones written there.
        operand_string = "c1cs";
        break;
    case Operand::Hi:
        operand_string = "hi";
        break;
    case Operand::Lo:
        operand_string = "lo";
        break;
    case Operand::Zero:
        operand_string = "0";
        break;
    default:
        break; // no text of its own: the string keeps what it held
    }

    return true;
}

// The operand's text wrapped in the operation applied to it.
void apply_operation(UnaryOpType operation, std::string& operand_string) {
    using U = UnaryOpType;
    // This table and the four below are indexed by an operation's distance from the first one of
    // its range, so their order must follow the order of the enumerators. An enumerator added in
    // the middle of a range shifts the later entries unless its text is added at the same place.
    static constexpr std::array<const char*, 10> convert = {"CVT_S_W(", "CVT_W_S(", "CVT_D_W(", "CVT_W_D(", "CVT_D_S(",
                                                            "CVT_S_D(", "CVT_D_L(", "CVT_L_D(", "CVT_S_L(", "CVT_L_S("};
    static constexpr std::array<const char*, 4> truncate = {"TRUNC_W_S(", "TRUNC_W_D(", "TRUNC_L_S(", "TRUNC_L_D("};
    static constexpr std::array<const char*, 4> round = {"lroundf(", "lround(", "llroundf(", "llround("};
    static constexpr std::array<const char*, 4> ceil = {"S32(ceilf(", "S32(ceil(", "S64(ceilf(", "S64(ceil("};
    static constexpr std::array<const char*, 4> floor = {"S32(floorf(", "S32(floor(", "S64(floorf(", "S64(floor("};
    const auto op = static_cast<uint32_t>(operation);
    auto wrap = [&](const char* head, const char* tail) { operand_string = head + operand_string + tail; };
    switch (operation) {
    // ToU64 adds no text: the operand is used as it stands, just as with None.
    case U::None:
    case U::ToU64:
        break;
    case U::ToS32:
        wrap("S32(", ")");
        break;
    case U::ToU32:
        wrap("U32(", ")");
        break;
    case U::ToS64:
        wrap("SIGNED(", ")");
        break;
    case U::Lui:
        wrap("S32(", " << 16)");
        break;
    // The processor uses only the low 5 bits of a register shift amount for 32-bit shifts and the
    // low 6 for 64-bit ones, while in C a shift by the full width or more is undefined. A register
    // holding 33 therefore shifts by 33 & 31 = 1.
    case U::Mask5:
        wrap("(", " & 31)");
        break;
    case U::Mask6:
        wrap("(", " & 63)");
        break;
    case U::ToInt32:
        wrap("(int32_t)", "");
        break;
    case U::NegateFloat:
    case U::NegateDouble:
        wrap("-", "");
        break;
    case U::AbsFloat:
        wrap("fabsf(", ")");
        break;
    case U::AbsDouble:
        wrap("fabs(", ")");
        break;
    case U::SqrtFloat:
        wrap("sqrtf(", ")");
        break;
    case U::SqrtDouble:
        wrap("sqrt(", ")");
        break;
    default:
        // The range tests come before the subtraction, so the index stays inside its table. An
        // operation outside all five ranges leaves the operand unwrapped.
        if (op >= static_cast<uint32_t>(U::ConvertSFromW) && op <= static_cast<uint32_t>(U::ConvertLFromS)) {
            wrap(convert[op - static_cast<uint32_t>(U::ConvertSFromW)], ")");
        } else if (op >= static_cast<uint32_t>(U::TruncateWFromS) && op <= static_cast<uint32_t>(U::TruncateLFromD)) {
            wrap(truncate[op - static_cast<uint32_t>(U::TruncateWFromS)], ")");
        } else if (op >= static_cast<uint32_t>(U::RoundWFromS) && op <= static_cast<uint32_t>(U::RoundLFromD)) {
            wrap(round[op - static_cast<uint32_t>(U::RoundWFromS)], ")");
        } else if (op >= static_cast<uint32_t>(U::CeilWFromS) && op <= static_cast<uint32_t>(U::CeilLFromD)) {
            // The ceil and floor heads open two parentheses, the conversion's and the math
            // function's, so their tail closes two.
            wrap(ceil[op - static_cast<uint32_t>(U::CeilWFromS)], "))");
        } else if (op >= static_cast<uint32_t>(U::FloorWFromS) && op <= static_cast<uint32_t>(U::FloorLFromD)) {
            wrap(floor[op - static_cast<uint32_t>(U::FloorWFromS)], "))");
        }
        break;
    }
}

} // namespace

// Failure is kept in the stream's own state, which is why a const method can record it. Once
// failbit is set, later insertions write nothing, so the text ends where the failure happened, and
// recompile_function finds the state after the translation.
void CGenerator::fail() const { output_file.setstate(std::ios::failbit); }

// Builds the text from the inside out: first the bare operand, then the operation around it. With
// ToS32 and Rs naming register 4, ctx->r4 becomes S32(ctx->r4). On false no operation has been
// applied and the string should not be used.
bool CGenerator::get_operand_string(Operand operand, UnaryOpType operation, const InstructionContext& ctx,
                                    std::string& operand_string) const {
    if (!operand_text(operand, ctx, operand_string)) {
        return false;
    }
    apply_operation(operation, operand_string);
    return true;
}

void CGenerator::get_notation(BinaryOpType op_type, std::string& func_string, std::string& infix_string) const {
    const BinaryOpFields& fields = c_op_fields[static_cast<size_t>(op_type)];
    func_string = fields.func_string;
    infix_string = fields.infix_string;
}

// Writes the expression alone, without an assignment, so that process_binary_op can put it after
// an output and emit_branch_condition can put it inside an if. The output's text is needed just
// for the four unaligned loads. False means that an operand could not be written; the caller is
// the one that marks the stream as failed.
bool CGenerator::get_binary_expr_string(BinaryOpType type, const BinaryOperands& operands,
                                        const InstructionContext& ctx, const std::string& output,
                                        std::string& expr_string) const {
    // These buffers keep their storage between calls, and each thread has its own set, so
    // generators working on different threads do not overwrite each other's text.
    thread_local std::string input_a;
    thread_local std::string input_b;
    thread_local std::string func_string;
    thread_local std::string infix_string;
    if (!get_operand_string(operands.operands[0], operands.operand_operations[0], ctx, input_a) ||
        !get_operand_string(operands.operands[1], operands.operand_operations[1], ctx, input_b)) {
        return false;
    }
    const size_t index = static_cast<size_t>(type);
    if (index >= c_op_fields.size()) {
        return true; // no notation: the expression is left as it was
    }
    func_string = c_op_fields[index].func_string;
    infix_string = c_op_fields[index].infix_string;

    using B = BinaryOpType;
    // The special forms must be tested before the general ones below, which would also match them.
    // A comparison with a bare zero is shortened: Equal on ctx->r4 gives !ctx->r4, and NotEqual
    // gives ctx->r4 itself, which C already takes as a condition.
    if (type == B::Equal && is_plain_zero(operands)) {
        expr_string = "!" + input_a;
    } else if (type == B::NotEqual && is_plain_zero(operands)) {
        expr_string = input_a;
    } else if (type == B::Less && !is_plain_zero(operands) && operands.operands[0] != Operand::Fs &&
               operands.operands[0] != Operand::FsDouble) {
        // A set-on-less-than gets its 1 or 0 spelled out, as in ctx->r4 < ctx->r5 ? 1 : 0. Against
        // a bare zero this branch is passed over and the plain infix form further down writes
        // ctx->r4 < 0.
        expr_string = fmt::format("{} {} {} ? 1 : 0", input_a, infix_string, input_b);
    } else if (type == B::LDL || type == B::LDR || type == B::LWL || type == B::LWR) {
        // An unaligned load replaces only some of the bytes in its register, so the helper also
        // receives the output's present value to merge with. This has to come before the test for
        // a lone func_string, which would write a call with two arguments and lose it.
        expr_string = fmt::format("{}(rdram, {}, {}, {})", func_string, output, input_a, input_b);
    } else if (!func_string.empty() && !infix_string.empty()) {
        expr_string = fmt::format("{}({} {} {})", func_string, input_a, infix_string, input_b);
    } else if (!func_string.empty()) {
        expr_string = fmt::format("{}({}, {})", func_string, input_a, input_b);
    } else if (!infix_string.empty()) {
        expr_string = fmt::format("{} {} {}", input_a, infix_string, input_b);
    } else if (type == B::True) {
        expr_string = "1";
    } else if (type == B::False) {
        expr_string = "0";
    }
    return true;
}

void CGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const {
    // Without this the statement would read 0 = ..., which is not C. Nothing is written at all, so
    // the right-hand side is dropped along with the result.
    if (detail::writes_gpr_zero(op.output, ctx)) {
        return;
    }
    thread_local std::string output;
    thread_local std::string expression;
    // The output is made first because get_binary_expr_string may put it inside the expression. It
    // takes no operation, since it has to remain something that can be assigned to.
    if (!get_operand_string(op.output, UnaryOpType::None, ctx, output) ||
        !get_binary_expr_string(op.type, op.operands, ctx, output, expression)) {
        fail();
        return;
    }
    output_file << fmt::format("{} = {};\n", output, expression);
}

void CGenerator::process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const {
    if (detail::writes_gpr_zero(op.output, ctx)) {
        return;
    }
    thread_local std::string output;
    thread_local std::string input;
    if (!get_operand_string(op.output, UnaryOpType::None, ctx, output) ||
        !get_operand_string(op.input, op.operation, ctx, input)) {
        fail();
        return;
    }
    output_file << fmt::format("{} = {};\n", output, input);
}

void CGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) const {
    thread_local std::string base_str;
    thread_local std::string imm_str;
    thread_local std::string value_input;
    // Indexed by the numeric value of the store type, so the order must follow the enumerators.
    // SDC1 and SWC1, the last two, reuse the names of the integer stores of the same width.
    static constexpr std::array<const char*, 10> names = {"SD",     "do_sdl", "do_sdr", "MEM_W", "do_swl",
                                                          "do_swr", "MEM_H",  "MEM_B",  "SD",    "MEM_W"};
    const auto type = static_cast<uint32_t>(op.type);
    // Checked before anything is looked up, so that names[type] below stays within the ten
    // entries.
    if (type >= names.size()) {
        drimzel::log::error(drimzel::log::mods, "Unhandled store op");
        fail();
        return;
    }
    if (!get_operand_string(Operand::Rs, UnaryOpType::None, ctx, base_str) ||
        !get_operand_string(Operand::ImmS16, UnaryOpType::None, ctx, imm_str) ||
        !get_operand_string(op.value_input, UnaryOpType::None, ctx, value_input)) {
        fail();
        return;
    }
    // Stores come in three shapes with different argument orders. Doubleword stores are calls with
    // the value first, SD(value, offset, base). Word, halfword and byte stores assign to the place
    // the macro names, MEM_W(offset, base) = value. The unaligned ones are helper calls that take
    // rdram first and the value last.
    switch (op.type) {
    case StoreOpType::SD:
    case StoreOpType::SDC1:
        output_file << fmt::format("{}({}, {}, {});\n", "SD", value_input, imm_str, base_str);
        break;
    case StoreOpType::SW:
    case StoreOpType::SH:
    case StoreOpType::SB:
    case StoreOpType::SWC1:
        output_file << fmt::format("{}({}, {}) = {};\n", names[type], imm_str, base_str, value_input);
        break;
    default:
        output_file << fmt::format("{}(rdram, {}, {}, {});\n", names[type], imm_str, base_str, value_input);
        break;
    }
}

void CGenerator::emit_function_start(const std::string& function_name, size_t) const {
    // The locals serve the whole body: hi, lo and result for emit_muldiv, c1cs for the
    // floating-point condition. The last line doubles as a marker, since hoist_addend_declarations
    // searches for exactly that text and puts its declarations after it. Doubled braces are how
    // fmt writes a single one.
    output_file << fmt::format(
        "RECOMP_FUNC void {}(uint8_t* rdram, recomp_context* ctx) {{\n    uint64_t hi = 0, lo = 0, result = 0;\n"
        "    int c1cs = 0;\n",
        function_name);
}

// The semicolon is an empty statement. Before C23 a label must be followed by a statement, so a
// label that ends the body would not compile directly before the closing brace.
void CGenerator::emit_function_end() const { output_file << fmt::format(";}}\n"); }

void CGenerator::emit_function_call_lookup(uint32_t addr) const {
    output_file << fmt::format("LOOKUP_FUNC(0x{:08X})(rdram, ctx);\n", addr);
}

void CGenerator::emit_function_call_by_register(int reg) const {
    output_file << fmt::format("LOOKUP_FUNC({})(rdram, ctx);\n", gpr_text(reg));
}

// The section index decides which list the symbol index counts in: events, imports, or the
// reference symbols for any other section. An index past the end of its list has no name to call
// and fails the function.
void CGenerator::emit_function_call_reference_symbol(const Context& context, uint16_t section_index,
                                                     size_t symbol_index, uint32_t) const {
    const std::string* name = nullptr;
    if (section_index == event_section_index) {
        name = symbol_index < context.event_symbols.size() ? &context.event_symbols[symbol_index].name : nullptr;
    } else if (section_index == import_section_index) {
        name = symbol_index < context.import_symbols.size() ? &context.import_symbols[symbol_index].name : nullptr;
    } else {
        name =
            symbol_index < context.reference_symbols.size() ? &context.reference_symbols[symbol_index].name : nullptr;
    }
    if (name == nullptr) {
        drimzel::log::error(drimzel::log::mods, "%s",
                            fmt::format("No symbol {} in section 0x{:04X}\n", symbol_index, section_index).c_str());
        fail();
        return;
    }
    output_file << fmt::format("{}(rdram, ctx);\n", *name);
}

void CGenerator::emit_function_call(const Context& context, size_t function_index) const {
    if (function_index >= context.functions.size()) {
        fail();
        return;
    }
    // The callee's name goes through c_function_name, because the raw name may be shared with
    // another function or may not be valid C. The callee's definition has to use the same result,
    // or the call would refer to a different function.
    output_file << fmt::format("{}(rdram, ctx);\n", c_function_name(context, function_index));
}

void CGenerator::emit_named_function_call(const std::string& function_name) const {
    output_file << fmt::format("{}(rdram, ctx);\n", function_name);
}

void CGenerator::emit_goto(const std::string& target) const { output_file << fmt::format("    goto {};\n", target); }

void CGenerator::emit_label(const std::string& label_name) const { output_file << fmt::format("{}:\n", label_name); }

// Writes an assignment in spite of its name, and records the table so that recompile_function can
// have the variable declared at the head. The register is copied at this point, so later
// instructions may change it without affecting the switch.
void CGenerator::emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) const {
    addend_tables.insert(jtbl.jr_vram);
    output_file << fmt::format("{} = {};\n", fmt::format("jr_addend_{:08X}", jtbl.jr_vram), gpr_text(reg));
}

void CGenerator::emit_branch_condition(const ConditionalBranchOp& op, const InstructionContext& ctx) const {
    thread_local std::string expr_string;
    // The buffer outlives the call, and get_binary_expr_string leaves it untouched for a type with
    // no notation, so the previous branch's condition is cleared out first.
    expr_string.clear();
    if (!get_binary_expr_string(op.comparison, op.operands, ctx, "", expr_string)) {
        fail();
        return;
    }
    output_file << fmt::format("if ({}) {{\n", expr_string);
}

void CGenerator::emit_branch_close() const { output_file << fmt::format("}}\n"); }

void CGenerator::emit_switch(const Context&, const JumpTable& jtbl, int) const {
    // Switches on the value saved by emit_jtbl_addend_declaration, so both must build the
    // variable's name from the same jr_vram. The addend is a byte offset into a table of 4-byte
    // entries: an addend of 12 gives 12 >> 2 = 3 and selects case 3.
    output_file << fmt::format("switch ({} >> 2) {{\n", fmt::format("jr_addend_{:08X}", jtbl.jr_vram));
}

void CGenerator::emit_case(int case_index, const std::string& target_label) const {
    output_file << fmt::format("case {}: goto {}; break;\n", case_index, target_label);
}

void CGenerator::emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) const {
    // Taken when the index matches no case. It passes on the address of the jump and that of its
    // table, so the report can say where the jump went wrong.
    output_file << fmt::format("default: switch_error(__func__, 0x{:08X}, 0x{:08X});\n", instr_vram, jtbl_vram);
}

void CGenerator::emit_switch_close() const { output_file << fmt::format("}}\n"); }

void CGenerator::emit_return(const Context& context, size_t) const {
    if (context.trace_mode) {
        // The macro gets a line of its own, and the four spaces after it indent the return that
        // follows.
        output_file << "TRACE_RETURN()\n    ";
    }
    output_file << "return;\n";
}

// Ends with the indentation of the next line because the checked instruction's own statement comes
// after it. The NaN check below ends with a space instead, so several can share one line.
void CGenerator::emit_check_fr(int fpr) const { output_file << fmt::format("CHECK_FR(ctx, {});\n    ", fpr); }

void CGenerator::emit_check_nan(int fpr, bool is_double) const {
    output_file << fmt::format("NAN_CHECK(ctx->f{}.{}); ", fpr, is_double ? "d" : "fl");
}

void CGenerator::emit_cop0_status_read(int reg) const {
    // As with the other register writes, register 0 is skipped, since an assignment to the literal
    // 0 would not compile.
    if (reg != 0) {
        output_file << fmt::format("{} = cop0_status_read(ctx);\n", gpr_text(reg));
    }
}

void CGenerator::emit_cop0_status_write(int reg) const {
    output_file << fmt::format("cop0_status_write(ctx, {});", gpr_text(reg));
}

void CGenerator::emit_cop1_cs_read(int reg) const {
    if (reg != 0) {
        output_file << fmt::format("{} = get_cop1_cs();\n", gpr_text(reg));
    }
}

void CGenerator::emit_cop1_cs_write(int reg) const { output_file << fmt::format("set_cop1_cs({});\n", gpr_text(reg)); }

void CGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) const {
    const std::string a = gpr_text(reg1);
    const std::string b = gpr_text(reg2);
    switch (instr_id) {
    case InstrId::cpu_mult:
        // The full 64-bit product is kept in result and then split, each half sign-extended as the
        // processor does for 32-bit values. The operand conversions separate the two forms:
        // 0xFFFFFFFF times 2 is -2 here, leaving hi at -1, while the unsigned form gives
        // 0x1FFFFFFFE and leaves hi at 1. Both leave lo at -2.
        output_file << fmt::format(
            "result = S64(S32({})) * S64(S32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::cpu_multu:
        output_file << fmt::format(
            "result = U64(U32({})) * U64(U32({})); lo = S32(result >> 0); hi = S32(result >> 32);\n", a, b);
        break;
    case InstrId::cpu_dmult:
        output_file << fmt::format("DMULT(S64({}), S64({}), &lo, &hi);\n", a, b);
        break;
    case InstrId::cpu_dmultu:
        output_file << fmt::format("DMULTU(U64({}), U64({}), &lo, &hi);\n", a, b);
        break;
    // Division goes through the runtime's helpers, which never trap: a zero
    // divisor and INT32_MIN / -1 give the processor's results.
    case InstrId::cpu_div:
        output_file << fmt::format("DIV(S32({0}), S32({1}), &lo, &hi);\n", a, b);
        break;
    case InstrId::cpu_divu:
        output_file << fmt::format("DIVU(U32({0}), U32({1}), &lo, &hi);\n", a, b);
        break;
    case InstrId::cpu_ddiv:
        output_file << fmt::format("DDIV(S64({}), S64({}), &lo, &hi);\n", a, b);
        break;
    case InstrId::cpu_ddivu:
        output_file << fmt::format("DDIVU(U64({}), U64({}), &lo, &hi);\n", a, b);
        break;
    default:
        break;
    }
}

void CGenerator::emit_syscall(uint32_t instr_vram) const {
    output_file << fmt::format("recomp_syscall_handler(rdram, ctx, 0x{:08X});\n", instr_vram);
}

void CGenerator::emit_do_break(uint32_t instr_vram) const { output_file << fmt::format("do_break({});\n", instr_vram); }

void CGenerator::emit_pause_self() const { output_file << "pause_self(rdram);\n"; }

void CGenerator::emit_trigger_event(uint32_t event_index) const {
    // The index is relative: the generated code adds base_event_index at run time, so a variable
    // of that name must be visible where the text is compiled.
    output_file << fmt::format("recomp_trigger_event(rdram, ctx, base_event_index + {});\n", event_index);
}

// The text must be a single line, as anything after a line break would be read as code.
void CGenerator::emit_comment(const std::string& comment) const { output_file << fmt::format("// {}\n", comment); }

// These instantiations put the translation templates for this back end into this unit, so other
// units can link to them without instantiating the templates themselves.
template drimzel::Status process_instruction<CGenerator>(const CGenerator&, const Context&, const Function&, size_t,
                                                         const FunctionStats&, const std::unordered_set<uint32_t>&,
                                                         size_t, const std::vector<Instruction>&, std::ostream&, bool,
                                                         bool, int, size_t, bool&, bool&, bool,
                                                         std::span<std::vector<uint32_t>>);
template drimzel::Status recompile_function_impl<CGenerator>(const CGenerator&, const Context&, size_t, std::ostream&,
                                                             std::span<std::vector<uint32_t>>, bool);

namespace {

// C allows no declaration right after a label, and a declaration written
// twice (a delay slot is translated twice) would be a redefinition: every
// jump-table addend the generator assigned is declared once after the head.
// Only the tables it met count; a hook's text or a comment that spells such
// a declaration is left as it stands.
std::string hoist_addend_declarations(const std::string& text, const std::set<uint32_t>& tables) {
    // This must match the last line written by emit_function_start character for character, spaces
    // included. If the two differ, the search finds nothing and the text comes back without its
    // declarations.
    static const std::string head_end = "    int c1cs = 0;\n";
    const size_t insert_at = text.find(head_end);
    if (tables.empty() || insert_at == std::string::npos) {
        return text;
    }
    std::string declarations;
    // The set holds each address once and in ascending order, so a table met twice is declared
    // once and the same function gives the same text on each run.
    for (uint32_t vram : tables) {
        declarations += fmt::format("    gpr jr_addend_{:08X} = 0;\n", vram);
    }
    std::string body = text;
    body.insert(insert_at + head_end.size(), declarations);
    return body;
}

} // namespace

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Compares against ASCII ranges, so the answer does not depend on the locale. Each byte of a UTF-8
// letter fails the test and later becomes its own underscore.
bool is_identifier_char(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c); }

bool is_c_identifier(const std::string& name) {
    return !name.empty() && !is_digit(name[0]) && std::all_of(name.begin(), name.end(), is_identifier_char);
}

// A name the text can use as it stands: an identifier no other function has.
bool keeps_name(const Context& context, size_t func_index) {
    const std::string& name = context.functions[func_index].name;
    if (!is_c_identifier(name)) {
        return false;
    }
    for (size_t i = 0; i < context.functions.size(); ++i) {
        // When two functions share a name neither keeps it: foo at indexes 3 and 7 becomes foo_3
        // and foo_7. The answer therefore does not depend on which one is asked about first.
        if (i != func_index && context.functions[i].name == name) {
            return false;
        }
    }
    return true;
}

} // namespace

// The result depends only on the functions' names and the index, so a definition and its callers
// agree as long as the list does not change in between. An index past the end gives an empty
// string.
std::string c_function_name(const Context& context, size_t func_index) {
    if (func_index >= context.functions.size()) {
        return {};
    }
    if (keeps_name(context, func_index)) {
        return context.functions[func_index].name;
    }
    // The digits after the last '_' give back the index, so two of these
    // names never meet; only a kept name can equal one.
    std::string name = context.functions[func_index].name;
    // An empty name gets a base here, so the first-character test below has a character to look
    // at. Index 4 with no name ends up as mod_func_4.
    if (name.empty()) {
        name = "mod_func";
    }
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !is_identifier_char(c); }, '_');
    // A C identifier cannot begin with a digit: 2d at index 5 becomes _2d_5.
    if (is_digit(name[0])) {
        name.insert(0, 1, '_');
    }
    const std::string suffix = "_" + std::to_string(func_index);
    auto taken = [&](const std::string& candidate) {
        for (size_t i = 0; i < context.functions.size(); ++i) {
            if (context.functions[i].name == candidate && keeps_name(context, i)) {
                return true;
            }
        }
        return false;
    };
    // The suffix is added at least once, and again while the result equals a kept name: if another
    // function is really called foo_3, index 3 becomes foo_3_3. The candidate grows on each pass
    // and the list of names is finite, so the loop ends.
    do {
        name += suffix;
    } while (taken(name));
    return name;
}

bool recompile_function(const Context& context, size_t func_index, std::ostream& output_file,
                        std::span<std::vector<uint32_t>> static_funcs_out, bool tag_reference_relocs) {
    // The function is built in a private stream for two reasons: the tables that need a
    // declaration at the head are known only after the whole body is translated, and fail() can
    // mark this stream without touching the caller's.
    std::ostringstream text;
    const CGenerator generator(text);
    bool ok = detail::log_failure(
        recompile_function_impl(generator, context, func_index, text, static_funcs_out, tag_reference_relocs));
    // A second way to fail: the translation can return success although one of the generator's
    // operations called fail(), which shows only in the stream's state.
    if (ok && !text) {
        // The generator met a construct it has no text for.
        const std::string name = func_index < context.functions.size() ? context.functions[func_index].name : "";
        drimzel::log::error(drimzel::log::mods, "%s",
                            fmt::format("Error in recompiling {}, clearing output file\n", name).c_str());
        ok = false;
    }
    // Declarations are added only to a finished function. After a failure the caller's stream
    // receives whatever was written before it, so the returned bool, not the presence of text,
    // tells whether the output can be used.
    output_file << (ok ? hoist_addend_declarations(text.str(), generator.jump_table_addends()) : text.str());
    return ok;
}

} // namespace Strovac
