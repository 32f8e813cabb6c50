// The C back end: the text of its templates and expressions, and end to end
// against an outside oracle: C functions compiled by mips-linux-gnu-gcc and
// run under qemu-mips must give what their recompiled text gives when the
// host compiler builds it against recomp.h and runs it on an rdram image.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log.hpp"
#include "mips_toolchain.hpp"
#include "recomp.h"
#include "strovac/c_generator.hpp"

namespace {

using namespace Strovac;
using namespace strovac_test;
using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;

// Runs one piece of generator code against a string stream of its own and returns what it wrote.
// The tests below use it, alone or through statement(), to compare emitted C with exact text,
// while those that expect an error keep the stream themselves to look at its state. Whole
// functions go through recompile_function instead, on images built by the MIPS tools, and the
// division helpers of recomp.h are called directly. A new generator for each call means that no
// text or stream state passes from one case to the next.
std::string text_of(const std::function<void(const CGenerator&)>& emit) {
    std::ostringstream out;
    const CGenerator generator(out);
    emit(generator);
    return out.str();
}

TEST(CGenerator, OperationTemplates) {
    Context context;
    // Three entries make index 2 valid for the direct call below. The first two stay unnamed, so
    // "callee" is unique and is used as it stands.
    context.functions.resize(3);
    context.functions[2].name = "callee";
    // The event, import and reference lists get one symbol each, at index 0. The calls below pass
    // 0 as the symbol index throughout, so it is the section index that must choose the list.
    context.event_symbols.push_back({{"ev", event_section_index, 0, true}});
    context.import_symbols.push_back({{"imp", import_section_index, 0, true}, 0});
    context.reference_symbols.push_back({"base_fn", 1, 0x40, true});
    Context traced;
    // Nothing but the trace mode differs from the plain context, which ties the extra TRACE_RETURN
    // line to this flag.
    traced.trace_mode = true;
    JumpTable table;
    table.vram = 0x80001000;
    // The address of the jr names the addend variable, so the declaration and the switch meet in
    // jr_addend_8000001C. The table's own address does not appear in either text.
    table.jr_vram = 0x8000001C;

    // Register 0 is written as the constant 0 when read, and a read into it gives no text at all.
    // The switch shifts the saved addend right by 2 because that addend is a byte offset: 8
    // selects case 2. The break code is printed in decimal, so 0x80000124 appears as 2147483940.
    // An instruction that is not a multiply or divide gives an empty string from emit_muldiv.
    const struct {
        std::function<void(const CGenerator&)> emit;
        const char* text;
    } cases[] = {
        {[](auto& g) { g.emit_function_start("func_80000000", 7); },
         "RECOMP_FUNC void func_80000000(uint8_t* rdram, recomp_context* ctx) {\n"
         "    uint64_t hi = 0, lo = 0, result = 0;\n    int c1cs = 0;\n"},
        {[](auto& g) { g.emit_function_end(); }, ";}\n"},
        {[](auto& g) { g.emit_function_call_lookup(0x80012340); }, "LOOKUP_FUNC(0x80012340)(rdram, ctx);\n"},
        {[](auto& g) { g.emit_function_call_by_register(25); }, "LOOKUP_FUNC(ctx->r25)(rdram, ctx);\n"},
        {[](auto& g) { g.emit_function_call_by_register(0); }, "LOOKUP_FUNC(0)(rdram, ctx);\n"},
        {[&](auto& g) { g.emit_function_call_reference_symbol(context, event_section_index, 0, 0); },
         "ev(rdram, ctx);\n"},
        {[&](auto& g) { g.emit_function_call_reference_symbol(context, import_section_index, 0, 0); },
         "imp(rdram, ctx);\n"},
        {[&](auto& g) { g.emit_function_call_reference_symbol(context, 1, 0, 0x40); }, "base_fn(rdram, ctx);\n"},
        {[&](auto& g) { g.emit_function_call(context, 2); }, "callee(rdram, ctx);\n"},
        {[](auto& g) { g.emit_named_function_call("static_0_80000040"); }, "static_0_80000040(rdram, ctx);\n"},
        {[](auto& g) { g.emit_goto("L_80000010"); }, "    goto L_80000010;\n"},
        {[](auto& g) { g.emit_label("after_3"); }, "after_3:\n"},
        {[&](auto& g) { g.emit_jtbl_addend_declaration(table, 4); }, "jr_addend_8000001C = ctx->r4;\n"},
        {[](auto& g) { g.emit_branch_close(); }, "}\n"},
        {[&](auto& g) { g.emit_switch(context, table, 9); }, "switch (jr_addend_8000001C >> 2) {\n"},
        {[](auto& g) { g.emit_case(0, "L_80000020"); }, "case 0: goto L_80000020; break;\n"},
        {[](auto& g) { g.emit_switch_error(0x8000001C, 0x80001000); },
         "default: switch_error(__func__, 0x8000001C, 0x80001000);\n"},
        {[](auto& g) { g.emit_switch_close(); }, "}\n"},
        {[&](auto& g) { g.emit_return(context, 0); }, "return;\n"},
        {[&](auto& g) { g.emit_return(traced, 0); }, "TRACE_RETURN()\n    return;\n"},
        {[](auto& g) { g.emit_check_fr(12); }, "CHECK_FR(ctx, 12);\n    "},
        {[](auto& g) { g.emit_check_nan(4, false); }, "NAN_CHECK(ctx->f4.fl); "},
        {[](auto& g) { g.emit_check_nan(6, true); }, "NAN_CHECK(ctx->f6.d); "},
        {[](auto& g) { g.emit_cop0_status_read(8); }, "ctx->r8 = cop0_status_read(ctx);\n"},
        {[](auto& g) { g.emit_cop0_status_read(0); }, ""},
        {[](auto& g) { g.emit_cop0_status_write(0); }, "cop0_status_write(ctx, 0);"},
        {[](auto& g) { g.emit_cop1_cs_read(2); }, "ctx->r2 = get_cop1_cs();\n"},
        {[](auto& g) { g.emit_cop1_cs_read(0); }, ""},
        {[](auto& g) { g.emit_cop1_cs_write(3); }, "set_cop1_cs(ctx->r3);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_mult, 4, 5); },
         "result = S64(S32(ctx->r4)) * S64(S32(ctx->r5)); lo = S32(result >> 0); hi = S32(result >> 32);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_multu, 4, 0); },
         "result = U64(U32(ctx->r4)) * U64(U32(0)); lo = S32(result >> 0); hi = S32(result >> 32);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_dmult, 4, 5); }, "DMULT(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_dmultu, 4, 5); }, "DMULTU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_div, 4, 5); }, "DIV(S32(ctx->r4), S32(ctx->r5), &lo, &hi);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_divu, 4, 5); }, "DIVU(U32(ctx->r4), U32(ctx->r5), &lo, &hi);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_ddiv, 4, 5); }, "DDIV(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_ddivu, 4, 5); }, "DDIVU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"},
        {[](auto& g) { g.emit_muldiv(InstrId::cpu_addu, 4, 5); }, ""},
        {[](auto& g) { g.emit_syscall(0x80000120); }, "recomp_syscall_handler(rdram, ctx, 0x80000120);\n"},
        {[](auto& g) { g.emit_do_break(0x80000124); }, "do_break(2147483940);\n"},
        {[](auto& g) { g.emit_pause_self(); }, "pause_self(rdram);\n"},
        {[](auto& g) { g.emit_trigger_event(2); }, "recomp_trigger_event(rdram, ctx, base_event_index + 2);\n"},
        {[](auto& g) { g.emit_comment("0x80000000: nop"); }, "// 0x80000000: nop\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.emit), c.text);
    }
}

InstructionContext fields(int rd, int rs, int rt, uint16_t imm = 0, int sa = 0) {
    InstructionContext c;
    c.rd = rd;
    c.rs = rs;
    c.rt = rt;
    c.imm16 = imm;
    c.sa = sa;
    // The float registers repeat the integer ones, so one call serves both kinds of instruction:
    // fields(0, 2, 4) sets rs and fs to 2, and rt and ft to 4. The relocation fields keep their
    // defaults, and a test that needs one sets it afterwards.
    c.fd = rd;
    c.fs = rs;
    c.ft = rt;
    return c;
}

TEST(CGenerator, OperandAndExpressionText) {
    // The immediate 0xFFF0 shows the difference between the two readings: signed it is -16 and
    // prints as -0X10, unsigned it prints as 0XFFF0.
    const InstructionContext c = fields(5, 29, 2, 0xFFF0, 3);
    // An even float register is named directly, while an odd one is reached through f_odd:
    // register 13 gives index (13 - 1) * 2. Shift amounts with Sa32 keep the addition in the text,
    // so 3 becomes (3 + 32). ToU64 adds no cast to a register, whereas ToS64 wraps it in SIGNED.
    const struct {
        O operand;
        U operation;
        InstructionContext fields;
        const char* text;
    } operands[] = {
        {O::ImmS16, U::None, c, "-0X10"},
        {O::ImmU16, U::None, c, "0XFFF0"},
        {O::ImmS16, U::None, fields(0, 0, 0, 0), "0X0"},
        {O::ImmU16, U::None, fields(0, 0, 0, 0), "0X0"},
        {O::FsU32L, U::None, fields(0, 12, 0), "ctx->f12.u32l"},
        {O::FsU32L, U::None, fields(0, 13, 0), "ctx->f_odd[(13 - 1) * 2]"},
        {O::Sa32, U::None, c, "(3 + 32)"},
        {O::Rd, U::ToS64, c, "SIGNED(ctx->r5)"},
        {O::Rt, U::ToU64, c, "ctx->r2"},
        {O::Rs, U::Mask5, fields(0, 0, 0), "(0 & 31)"},
        {O::ImmU16, U::Lui, fields(0, 0, 0, 0x8000), "S32(0X8000 << 16)"},
        {O::FsDouble, U::ConvertLFromD, fields(0, 2, 0), "CVT_L_D(ctx->f2.d)"},
        {O::Fs, U::CeilWFromS, fields(0, 2, 0), "S32(ceilf(ctx->f2.fl))"},
        {O::FsDouble, U::FloorLFromD, fields(0, 2, 0), "S64(floor(ctx->f2.d))"},
        {O::Fs, U::RoundLFromS, fields(0, 2, 0), "llroundf(ctx->f2.fl)"},
        {O::FsDouble, U::TruncateWFromD, fields(0, 2, 0), "TRUNC_W_D(ctx->f2.d)"},
        {O::Hi, U::NegateFloat, c, "-hi"},
    };
    // The stream is only there to construct the generator, since get_operand_string returns its
    // text through the last parameter.
    const CGenerator generator(std::cout);
    for (const auto& o : operands) {
        // Starting from a known value shows that the operand replaces the string and does not
        // append to it.
        std::string text = "unchanged";
        EXPECT_TRUE(generator.get_operand_string(o.operand, o.operation, o.fields, text));
        EXPECT_EQ(text, o.text);
    }
    // Operand value 13 writes no text of its own, so the string passed in stays, yet the operation
    // is still applied around it and the call returns true.
    std::string kept = "kept";
    EXPECT_TRUE(generator.get_operand_string(static_cast<O>(13), U::ToS32, c, kept));
    EXPECT_EQ(kept, "S32(kept)");

    InstructionContext reloc = fields(0, 8, 8, 0);
    // Type 6 is the MIPS low-half relocation. The text then names section and offset in place of
    // the immediate, and the int16_t cast gives the low half the sign that a signed immediate has.
    reloc.reloc_type = 6;
    reloc.reloc_section_index = 1;
    reloc.reloc_target_section_offset = 0x24;
    std::string text;
    EXPECT_TRUE(generator.get_operand_string(O::ImmS16, U::None, reloc, text));
    EXPECT_EQ(text, "(int16_t)RELOC_LO16(1, 0X24)");
    // Type 5 is the high-half relocation. Marking it as a reference adds the REF_ prefix, and the
    // Lui operation still wraps the result in its shift by 16.
    reloc.reloc_type = 5;
    reloc.reloc_tag_as_reference = true;
    EXPECT_TRUE(generator.get_operand_string(O::ImmU16, U::Lui, reloc, text));
    EXPECT_EQ(text, "S32(REF_RELOC_HI16(1, 0X24) << 16)");
}

// The statement the table record of an instruction gives.
std::string statement(InstrId id, const InstructionContext& c) {
    // The four tables are searched one after the other and each match writes its text. An
    // instruction found in none gives an empty string, and one found in two would give both texts
    // joined, which the exact comparisons would show.
    return text_of([&](const CGenerator& g) {
        if (auto b = binary_ops.find(id); b != binary_ops.end()) g.process_binary_op(b->second, c);
        if (auto u = unary_ops.find(id); u != unary_ops.end()) g.process_unary_op(u->second, c);
        if (auto s = store_ops.find(id); s != store_ops.end()) g.process_store_op(s->second, c);
        if (auto br = conditional_branch_ops.find(id); br != conditional_branch_ops.end())
            g.emit_branch_condition(br->second, c);
    });
}

TEST(CGenerator, StatementsOfTableDrivenInstructions) {
    // Loads write MEM_W with the base first and stores with the offset first, so the argument
    // order in these strings matters. The addiu immediate 0xFFE8 is -24 and prints as -0X18.
    // Branch conditions end with an open brace, which emit_branch_close closes later. Comparing
    // with register 0 prints the constant 0.
    const struct {
        InstrId id;
        InstructionContext fields;
        const char* text;
    } cases[] = {
        {InstrId::cpu_addu, fields(2, 4, 5), "ctx->r2 = ADD32(ctx->r4, ctx->r5);\n"},
        {InstrId::cpu_addiu, fields(0, 29, 29, 0xFFE8), "ctx->r29 = ADD32(ctx->r29, -0X18);\n"},
        {InstrId::cpu_sltu, fields(2, 4, 5), "ctx->r2 = ctx->r4 < ctx->r5 ? 1 : 0;\n"},
        {InstrId::cpu_slt, fields(2, 4, 5), "ctx->r2 = SIGNED(ctx->r4) < SIGNED(ctx->r5) ? 1 : 0;\n"},
        {InstrId::cpu_nor, fields(2, 4, 5), "ctx->r2 = ~(ctx->r4 | ctx->r5);\n"},
        {InstrId::cpu_sll, fields(2, 0, 5, 0, 4), "ctx->r2 = S32(ctx->r5 << 4);\n"},
        {InstrId::cpu_lw, fields(0, 29, 2, 0x10), "ctx->r2 = MEM_W(ctx->r29, 0X10);\n"},
        {InstrId::cpu_lwl, fields(0, 4, 5, 1), "ctx->r5 = do_lwl(rdram, ctx->r5, ctx->r4, 0X1);\n"},
        {InstrId::cpu_sw, fields(0, 29, 31, 0x14), "MEM_W(0X14, ctx->r29) = ctx->r31;\n"},
        {InstrId::cpu_sd, fields(0, 29, 16, 8), "SD(ctx->r16, 0X8, ctx->r29);\n"},
        {InstrId::cpu_swl, fields(0, 4, 5, 0), "do_swl(rdram, 0X0, ctx->r4, ctx->r5);\n"},
        {InstrId::cpu_sdc1, fields(0, 29, 20, 0x20), "SD(ctx->f20.u64, 0X20, ctx->r29);\n"},
        {InstrId::cpu_lui, fields(0, 0, 8, 0x8001), "ctx->r8 = S32(0X8001 << 16);\n"},
        {InstrId::cpu_c_f_s, fields(0, 2, 4), "c1cs = 0;\n"},
        {InstrId::cpu_beq, fields(0, 4, 0), "if (ctx->r4 == 0) {\n"},
        {InstrId::cpu_bne, fields(0, 4, 0), "if (ctx->r4 != 0) {\n"},
        {InstrId::cpu_bc1f, fields(0, 0, 0), "if (!c1cs) {\n"},
        {InstrId::cpu_bc1t, fields(0, 0, 0), "if (c1cs) {\n"},
        {InstrId::cpu_bltz, fields(0, 4, 0), "if (SIGNED(ctx->r4) < 0) {\n"},
        // Writes to register 0 give no statement.
        {InstrId::cpu_addu, fields(0, 4, 5), ""},
        {InstrId::cpu_lui, fields(0, 0, 0, 1), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statement(c.id, c.fields), c.text) << opcode_name(c.id);
    }
}

TEST(CGenerator, UnformableTextFailsWithoutThrowing) {
    InstructionContext c = fields(0, 4, 5, 0);
    // Type 4 is the relocation for 26-bit jump targets, which has no text form in a 16-bit
    // immediate.
    c.reloc_type = 4;
    // The stream is kept here and not hidden in text_of, because its fail state is part of what is
    // checked.
    std::ostringstream out;
    const CGenerator generator(out);
    drimzel::log::Capture capture;
    generator.process_binary_op(binary_ops.at(InstrId::cpu_addiu), c);
    // The value 10 matches no store operation the generator handles. Its message must appear
    // although the stream has already failed in the call before.
    generator.process_store_op(StoreOp{static_cast<StoreOpType>(10), O::Rt}, fields(0, 4, 5));
    const std::string err = strovac_test::error_lines(capture);
    EXPECT_EQ(err, "Unexpected reloc type 4\nUnhandled store op\n");
    // Failure is reported through the stream's fail state, which a caller can check after writing.
    // The empty string shows that no half-written statement was left behind.
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(out.str(), "");
}

} // namespace

namespace {

TEST(CGenerator, DivisionHelpersNeverTrap) {
    // Division by zero must give the dividend in hi, and in lo all ones, or 1 when a signed
    // dividend is negative. INT32_MIN / -1 does not fit in 32 bits, so lo keeps INT32_MIN and hi
    // is 0. Results are sign-extended even for divu: 0x80000000 / 1 gives 0xFFFFFFFF80000000.
    const struct {
        bool is_unsigned;
        int64_t a, b;
        uint64_t lo, hi;
    } cases[] = {
        {false, 7, 2, 3, 1},
        {false, -7, 2, static_cast<uint64_t>(-3), static_cast<uint64_t>(-1)},
        {false, 5, 0, ~uint64_t{0}, 5},
        {false, -5, 0, 1, static_cast<uint64_t>(-5)},
        {false, INT32_MIN, -1, static_cast<uint64_t>(int64_t{INT32_MIN}), 0},
        {true, 7, 0, ~uint64_t{0}, 7},
        {true, 0x80000000, 1, static_cast<uint64_t>(int64_t{INT32_MIN}), 0},
        {true, 0xFFFFFFFF, 0, ~uint64_t{0}, ~uint64_t{0}},
    };
    for (const auto& c : cases) {
        uint64_t lo = 0, hi = 0;
        // The operands are stored as 64-bit values so that one table can hold signed and unsigned
        // cases; the casts narrow them to the 32 bits the helpers take.
        if (c.is_unsigned) {
            DIVU(static_cast<uint32_t>(c.a), static_cast<uint32_t>(c.b), &lo, &hi);
        } else {
            DIV(static_cast<int32_t>(c.a), static_cast<int32_t>(c.b), &lo, &hi);
        }
        EXPECT_EQ(lo, c.lo) << c.a << (c.is_unsigned ? " divu " : " div ") << c.b;
        EXPECT_EQ(hi, c.hi) << c.a << (c.is_unsigned ? " divu " : " div ") << c.b;
    }
}

std::string fn(const std::string& name, const std::string& body) {
    // The .ent and .end pair and the .size directive mark the text as a function with a known
    // length, measured from its label to the end of the body. Delay slots are left to the body, so
    // the source around it must set noreorder.
    return ".globl " + name + "\n.ent " + name + "\n" + name + ":\n" + body + "\n.end " + name + "\n.size " + name +
           ", .-" + name + "\n";
}

TEST(CGenerator, FunctionTextCompilesAsC) {
    // The addu that forms the table address is a branch target and sits in
    // a delay slot, so it is written twice and right after a label: its
    // addend is declared once, after the head. A hook whose text spells such
    // a declaration (in a comment and in a block of its own) keeps its text,
    // and declares nothing in the head.
    const MipsImage image = build_mips(
        ".set noreorder\n.set noat\n.text\n" +
            fn("f",
               "sll $a0, $a0, 2\nlui $t0, %hi(t0)\nbeq $a1, $zero, 1f\n1: addu $t0, $t0, $a0\n"
               "lw $t1, %lo(t0)($t0)\njr $t1\nnop\nL0: jr $ra\naddiu $v0, $zero, 1\nL1: jr $ra\naddiu $v0, $zero, 2") +
            ".section .rodata\nt0: .word L0, L1\n",
        "assembler", "");
    ASSERT_TRUE(image.ok);
    Context context = to_context(image);
    const std::string hook =
        "/* gpr jr_addend_DEADBEEF */ { gpr jr_addend_0BADF00D = ctx->r4; (void)jr_addend_0BADF00D; }";
    // Key -1 places the hook at the start of the function, ahead of its first instruction, as the
    // check of the opening text below confirms.
    context.functions[0].function_hooks[-1] = hook;
    std::ostringstream text;
    {
        drimzel::log::Capture capture;
        // There is just one section and no calls in f, so an empty list of statics is enough.
        ASSERT_TRUE(recompile_function(context, 0, text, {}, false));
    }
    const std::string body = text.str();
    // The jr is the sixth instruction, at 0x80000000 + 5 * 4 = 0x80000014, and that address names
    // the addend variable. Declaring it in the head means that no declaration follows a label,
    // which C11 does not allow.
    const std::string head = "RECOMP_FUNC void f(uint8_t* rdram, recomp_context* ctx) {\n"
                             "    uint64_t hi = 0, lo = 0, result = 0;\n    int c1cs = 0;\n"
                             "    gpr jr_addend_80000014 = 0;\n";
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(body.rfind(head + "    " + hook + "\n", 0), 0u) << body;
    // Variables for real tables carry an address that begins with 8, while the two names in the
    // hook begin with D and 0. The search therefore skips the hook and finds only a second
    // declaration made by the generator.
    EXPECT_EQ(body.find("gpr jr_addend_8", head.size()), std::string::npos) << body;
    // The addu at 0x8000000C is the target of the beq just before it, so it needs a label besides
    // the copy written for the delay slot.
    EXPECT_NE(body.find("L_8000000C:\n"), std::string::npos) << body;
    // The semicolon is an empty statement: a label may end up last in the body, and in C11 a label
    // must be followed by a statement.
    EXPECT_EQ(body.substr(body.size() - 3), ";}\n");

    // The syntax check does not link, so switch_error needs a declaration but no body.
    const std::string path = scratch_dir() + "/compiles_as_c.c";
    std::ofstream(path) << "#include \"recomp.h\"\nvoid switch_error(const char* f, uint32_t a, uint32_t t);\n" << body;
    EXPECT_TRUE(run(std::string(STROVAC_HOST_CC) + " -std=c11 -fsyntax-only -I" STROVAC_RUNTIME_INCLUDE " " + path))
        << body;
}

TEST(CGenerator, FunctionNamesBecomeUniqueIdentifiers) {
    // Kept: an identifier no other function has. Otherwise made one, with
    // the index, once more while that meets a kept name.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"f.constprop.0", "f_constprop_0_0"},
        {"f_constprop_0", "f_constprop_0"},
        {"", "mod_func_2_2"},
        {"helper", "helper_3_3"},
        {"helper", "helper_4"},
        {"9lives", "_9lives_5"},
        {"mod_func_2", "mod_func_2"},
        {"helper_3", "helper_3"},
        {"g.isra.0", "g_isra_0_8"},
    };
    Context context;
    // All names are added before the first one is asked for, because whether a name can be kept
    // depends on the other functions in the context.
    for (const auto& row : rows) {
        context.functions.emplace_back().name = row.first;
    }
    // For the first "helper", index 3 gives helper_3, which a later function already has, so the
    // index is added again to make helper_3_3. The second one becomes helper_4 at once, as nothing
    // else has that name. Characters that C does not allow turn into underscores, and a leading
    // digit gets one in front.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(c_function_name(context, i), rows[i].second) << rows[i].first;
        // The identifier is worked out on request and the name stored in the context stays as it
        // was.
        EXPECT_EQ(context.functions[i].name, rows[i].first);
    }
    // The head and a call use the same identifier.
    EXPECT_EQ(text_of([&](const CGenerator& g) { g.emit_function_call(context, 8); }), "g_isra_0_8(rdram, ctx);\n");
}

TEST(CGenerator, RecompilationFailsOnTextItCannotForm) {
    // An R_MIPS_32 relocation on an immediate has no text form: a false
    // result with the messages, nothing thrown.
    const MipsImage image =
        build_mips(".set noreorder\n.text\n" + fn("f", "addiu $v0, $zero, 4\njr $ra\nnop"), "assembler", "");
    ASSERT_TRUE(image.ok);
    Context context = to_context(image);
    // The relocation is placed on the addiu, the first instruction at 0x80000000, and its type 2
    // is what the expected message reports.
    context.sections[0].relocs = {{0x80000000, 0x10, 0, 0, 2, false}};
    std::ostringstream text;
    drimzel::log::Capture capture;
    EXPECT_FALSE(recompile_function(context, 0, text, {}, false));
    // Two messages in this order: the operand that could not be formed, then the function that was
    // given up because of it.
    EXPECT_EQ(strovac_test::error_lines(capture),
              "Unexpected reloc type 2\nError in recompiling f, clearing output file\n");
    // Text written before the failing instruction may still be in the stream, so the check is only
    // that no part of the assignment to r2 was written.
    EXPECT_EQ(text.str().find("ctx->r2 ="), std::string::npos);
}

} // namespace
