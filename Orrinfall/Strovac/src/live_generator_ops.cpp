// The live back end's data operations: operand mapping, the binary, unary
// and store records, HI16/LO16 relocations, multiply and divide, cop0 status
// and the FCSR, and the host helpers the code calls for conversions.
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <unordered_map>

#include "recompiler_impl.hpp"
#include "strovac/live_generator.hpp"

namespace Strovac {

using jit::CallType;
using jit::Cond;
using jit::imm;
using jit::mem;
using jit::mem_idx;
using jit::Op0;
using jit::Op1;
using jit::Op2;
using jit::Reg;
using jit::reg;
using enum jit::Reg;
using jit::ArgType;
using jit::FOp1;
using jit::FOp2;
using K = Strovac::Operand;

namespace {

// Conversions to integers, with recomp.h's results for NaN and values out
// of range so both back ends agree. cvt rounds in the current mode, round
// halves away from zero.
int32_t do_cvt_w_s(float v) { return CVT_W_S(v); }
int32_t do_cvt_w_d(double v) { return CVT_W_D(v); }
int64_t do_cvt_l_s(float v) { return CVT_L_S(v); }
int64_t do_cvt_l_d(double v) { return CVT_L_D(v); }
int32_t do_trunc_w_s(float v) { return TRUNC_W_S(v); }
int32_t do_trunc_w_d(double v) { return TRUNC_W_D(v); }
int64_t do_trunc_l_s(float v) { return TRUNC_L_S(v); }
int64_t do_trunc_l_d(double v) { return TRUNC_L_D(v); }
// Widening a float to double is exact, so std::round works on the value itself and recomp_to_w can
// serve both precisions. An input of 2.5 gives 3 here, where do_cvt_w_s in round-to-nearest-even
// mode gives 2.
int32_t do_round_w_s(float v) { return recomp_to_w(std::round(static_cast<double>(v))); }
int32_t do_round_w_d(double v) { return recomp_to_w(std::round(v)); }
int64_t do_round_l_s(float v) { return recomp_to_l(std::round(static_cast<double>(v))); }
int64_t do_round_l_d(double v) { return recomp_to_l(std::round(v)); }
int32_t do_ceil_w_s(float v) { return recomp_to_w(std::ceil(static_cast<double>(v))); }
int32_t do_ceil_w_d(double v) { return recomp_to_w(std::ceil(v)); }
int64_t do_ceil_l_s(float v) { return recomp_to_l(std::ceil(static_cast<double>(v))); }
int64_t do_ceil_l_d(double v) { return recomp_to_l(std::ceil(v)); }
int32_t do_floor_w_s(float v) { return recomp_to_w(std::floor(static_cast<double>(v))); }
int32_t do_floor_w_d(double v) { return recomp_to_w(std::floor(v)); }
int64_t do_floor_l_s(float v) { return recomp_to_l(std::floor(static_cast<double>(v))); }
int64_t do_floor_l_d(double v) { return recomp_to_l(std::floor(v)); }
float do_sqrtf(float v) { return std::sqrt(v); }
double do_sqrt(double v) { return std::sqrt(v); }
// Neither FCSR helper is given the context, so generated code passes at most the value. The
// compare result held in S2 takes no part in them.
uint32_t do_get_cop1_cs() { return recomp_fcsr_from_host(); }
void do_set_cop1_cs(uint32_t value) { recomp_fcsr_to_host(value); }

// Ties a helper to the way generated code must call it: single picks the register move and
// argument type for the input, wide picks whether 64 or just the low 32 bits of the returned
// register are stored.
struct Conversion {
    const void* function;
    bool single; // the input is single precision
    bool wide;   // the result is 64 bits
};

// The host helper of a conversion to an integer, or null.
const Conversion* integer_conversion(UnaryOpType op) {
    using U = UnaryOpType;
    // single is read off the helper's own signature and so cannot disagree with it. wide is passed
    // by hand and has to match the return type, or a 64-bit result would be cut to 32 bits.
    auto helper = [](auto* function, bool wide) {
        using Input = std::remove_pointer_t<decltype(function)>;
        return Conversion{reinterpret_cast<const void*>(function),
                          std::is_same_v<Input, int32_t(float)> || std::is_same_v<Input, int64_t(float)>, wide};
    };
    // Built once, on the first call, and not changed afterwards, so the pointers handed out below
    // stay valid.
    static const std::unordered_map<U, Conversion> conversions = {
        {U::ConvertWFromS, helper(&do_cvt_w_s, false)},    {U::ConvertWFromD, helper(&do_cvt_w_d, false)},
        {U::ConvertLFromS, helper(&do_cvt_l_s, true)},     {U::ConvertLFromD, helper(&do_cvt_l_d, true)},
        {U::TruncateWFromS, helper(&do_trunc_w_s, false)}, {U::TruncateWFromD, helper(&do_trunc_w_d, false)},
        {U::TruncateLFromS, helper(&do_trunc_l_s, true)},  {U::TruncateLFromD, helper(&do_trunc_l_d, true)},
        {U::RoundWFromS, helper(&do_round_w_s, false)},    {U::RoundWFromD, helper(&do_round_w_d, false)},
        {U::RoundLFromS, helper(&do_round_l_s, true)},     {U::RoundLFromD, helper(&do_round_l_d, true)},
        {U::CeilWFromS, helper(&do_ceil_w_s, false)},      {U::CeilWFromD, helper(&do_ceil_w_d, false)},
        {U::CeilLFromS, helper(&do_ceil_l_s, true)},       {U::CeilLFromD, helper(&do_ceil_l_d, true)},
        {U::FloorWFromS, helper(&do_floor_w_s, false)},    {U::FloorWFromD, helper(&do_floor_w_d, false)},
        {U::FloorLFromS, helper(&do_floor_l_s, true)},     {U::FloorLFromD, helper(&do_floor_l_d, true)},
    };
    auto found = conversions.find(op);
    return found == conversions.end() ? nullptr : &found->second;
}

// The one emitter operation of the plain two-operand records.
struct PlainOp {
    // Tells which of the two operation fields counts; the other is merely value-initialized and
    // must not be emitted.
    bool is_float;
    Op2 integer;
    FOp2 floating;
};
// Null sends process_binary_op on to the emitters for operations that take several steps.
const PlainOp* plain_operation(BinaryOpType type) {
    using B = BinaryOpType;
    // The integer entries are all 64-bit: a 32-bit result has to be sign-extended before it is
    // stored, which is a further step that emit_integer_op adds.
    static const std::unordered_map<B, PlainOp> ops = {
        {B::Add64, {false, Op2::Add, {}}},        {B::Sub64, {false, Op2::Sub, {}}},
        {B::And64, {false, Op2::And, {}}},        {B::Or64, {false, Op2::Or, {}}},
        {B::Xor64, {false, Op2::Xor, {}}},        {B::Sll64, {false, Op2::Shl, {}}},
        {B::Srl64, {false, Op2::Lshr, {}}},       {B::Sra64, {false, Op2::Ashr, {}}},
        {B::AddFloat, {true, {}, FOp2::AddF32}},  {B::SubFloat, {true, {}, FOp2::SubF32}},
        {B::MulFloat, {true, {}, FOp2::MulF32}},  {B::DivFloat, {true, {}, FOp2::DivF32}},
        {B::AddDouble, {true, {}, FOp2::AddF64}}, {B::SubDouble, {true, {}, FOp2::SubF64}},
        {B::MulDouble, {true, {}, FOp2::MulF64}}, {B::DivDouble, {true, {}, FOp2::DivF64}},
    };
    auto found = ops.find(type);
    return found == ops.end() ? nullptr : &found->second;
}

// True for the kinds that cover the 32-bit float in a register's slot; process_unary_op then
// copies 4 bytes rather than 8.
bool is_single(K kind) { return kind == K::Fd || kind == K::Fs || kind == K::Ft; }

// The 32 general registers take 8 bytes each from offset 0, so the floating-point slots begin at
// 32 * 8 = 256. Both offsets must match the layout of the context that S1 points to.
constexpr int fpr_base = 256;
constexpr int odd_pointer_offset = 528;

} // namespace

// Register 0 reads as an immediate, which needs no load but cannot be a destination. Code that
// writes a register must therefore skip register 0 before it stores through this operand.
jit::Operand LiveGenerator::gpr(int r) const { return r == 0 ? imm(0) : mem(S1, 8 * r); }

// Mapping can itself emit code: an odd-numbered 32-bit float word needs its pointer loaded into
// scratch first. The place of the call therefore matters, and scratch must stay untouched until
// the returned operand has been used.
jit::Operand LiveGenerator::operand(K kind, const InstructionContext& ctx, Reg scratch) const {
    auto fpr = [](int r) { return mem(S1, fpr_base + 8 * r); };
    // An even register's word is at the start of its own slot. An odd one is reached through a
    // pointer kept in the context: f5 lies at pointer + 8 * 4 = pointer + 32, as far from the
    // pointer as f4's slot is from f0's. Where the pointer aims thus decides at run time where the
    // odd words live.
    auto u32_word = [&](int r) {
        if (r % 2 == 0) {
            return fpr(r);
        }
        compiler->emit_op1(Op1::Mov, reg(scratch), mem(S1, odd_pointer_offset));
        return mem(scratch, 8 * (r - 1));
    };
    switch (kind) {
    case K::Rd:
        return gpr(ctx.rd);
    case K::Rs:
        return gpr(ctx.rs);
    case K::Rt:
        return gpr(ctx.rt);
    case K::Fd:
    case K::FdDouble:
    case K::FdU64:
        return fpr(ctx.fd);
    case K::Fs:
    case K::FsDouble:
    case K::FsU64:
        return fpr(ctx.fs);
    case K::Ft:
    case K::FtDouble:
    case K::FtU64:
        return fpr(ctx.ft);
    case K::FdU32L:
        return u32_word(ctx.fd);
    case K::FsU32L:
        return u32_word(ctx.fs);
    case K::FtU32L:
        return u32_word(ctx.ft);
    case K::ImmU16:
        return imm(ctx.imm16);
    case K::ImmS16:
        // Sign-extended for addends and address offsets: 0xFFFC becomes -4, while ImmU16 keeps it
        // as 65532 for the logical immediates.
        return imm(static_cast<int16_t>(ctx.imm16));
    case K::Sa:
        return imm(ctx.sa);
    case K::Sa32:
        // Counts of 32 to 63 are encoded as the distance above 32: dsll32 with sa = 4 shifts by
        // 36.
        return imm(ctx.sa + 32);
    case K::Cop1cs:
        // The 0 or 1 left by a floating-point compare, not the FCSR. Like hi and lo below, it is
        // kept in a host register rather than in context memory.
        return reg(S2);
    case K::Hi:
        return reg(S3);
    case K::Lo:
        return reg(S4);
    case K::Zero:
        return imm(0);
    }
    set_errored();
    return imm(0);
}

// Addresses wrap at 32 bits, so the low half of the sum is kept and sign-extended: 0x7FFFFFFC + 8
// becomes 0xFFFFFFFF80000004. S0 is then indexed with that signed value.
void LiveGenerator::reduce_address() const { compiler->emit_op1(Op1::MovS32, reg(R0), reg(R0)); }

// Changes no register but r, which callers rely on while R1 may hold an operand's pointer. The sum
// is formed in 64 bits and not wrapped here; callers sign-extend it or take its low half
// afterwards.
void LiveGenerator::load_relocated_address(const InstructionContext& ctx, Reg r) const {
    const int32_t* table =
        ctx.reloc_tag_as_reference ? inputs.reference_section_addresses : inputs.local_section_addresses;
    if (table == nullptr) {
        set_errored();
        return;
    }
    // The emitted code reads the section's address from the table each time it runs, so an entry
    // changed after generation is picked up. The table itself must stay where it is for as long as
    // the code can run.
    compiler->emit_op1(Op1::MovS32, reg(r), jit::mem_abs(&table[ctx.reloc_section_index]));
    if (ctx.reloc_target_section_offset != 0) {
        compiler->emit_op2(Op2::Add, reg(r), reg(r), imm(ctx.reloc_target_section_offset));
    }
}

// The emitters below do not test these conditions again, so a new operand kind or operation has to
// be admitted here and handled there together.
bool LiveGenerator::binary_op_supported(const BinaryOp& op, const InstructionContext& ctx) {
    using B = BinaryOpType;
    using U = UnaryOpType;
    const U first = op.operands.operand_operations[0];
    const U second = op.operands.operand_operations[1];
    // Relies on the order of BinaryOpType: LD through LWR must remain one run that holds the loads
    // and nothing else.
    const bool is_load = op.type >= B::LD && op.type <= B::LWR;
    const bool lo16 = ctx.reloc_type == detail::r_mips_lo16;
    const K b_kind = op.operands.operands[1];
    // A 32-bit float word is refused as an input, since both inputs share one scratch register,
    // and accepted as an output just for LW, which writes 4 bytes. The operand operations let
    // through are supplied by the instruction itself: ToU32 by a 32-bit shift, ToS64 and ToU64 by
    // the choice of condition, the masks by the shift count. LO16 needs an immediate second
    // operand because that is what it replaces.
    return !(
        is_u32_word(op.operands.operands[0]) || is_u32_word(b_kind) || (is_u32_word(op.output) && op.type != B::LW) ||
        (first != U::None && first != U::ToU32 && first != U::ToS64 && first != U::ToU64) ||
        (second != U::None && second != U::ToS64 && second != U::ToU64 && second != U::Mask5 && second != U::Mask6) ||
        op.type == B::True || (ctx.reloc_type != 0 && !lo16) ||
        (lo16 &&
         ((b_kind != K::ImmU16 && b_kind != K::ImmS16) || (op.type != B::Add32 && op.type != B::Add64 && !is_load))));
}

void LiveGenerator::process_binary_op(const BinaryOp& op, const InstructionContext& ctx) const {
    // Placed before the support check and before anything is emitted: a load into register 0 makes
    // no memory access, and an unsupported record raises no error when its result would be
    // dropped.
    if (detail::writes_gpr_zero(op.output, ctx)) {
        return;
    }
    if (!binary_op_supported(op, ctx)) {
        set_errored();
        return;
    }
    // R1 is kept for the output and R2 is shared by the two inputs. Sharing works because
    // binary_op_supported has already refused, as inputs, the kinds that use the scratch register.
    BinaryStep step{op, operand(op.output, ctx, R1), operand(op.operands.operands[0], ctx, R2),
                    operand(op.operands.operands[1], ctx, R2)};
    // The low half of the relocated address takes the place of the instruction's own immediate.
    // From here on R0 may hold an input, so an emitter has to read b before it overwrites R0.
    if (ctx.reloc_type == detail::r_mips_lo16) {
        load_relocated_address(ctx, R0);
        compiler->emit_op1(Op1::MovS16, reg(R0), reg(R0));
        step.b = reg(R0);
    }
    if (const PlainOp* plain = plain_operation(op.type)) {
        // Shift counts are masked by the host as the records' Mask6 asks.
        plain->is_float ? compiler->emit_fop2(plain->floating, step.out, step.a, step.b)
                        : compiler->emit_op2(plain->integer, step.out, step.a, step.b);
        return;
    }
    // True is refused above; every other operation is of one of the kinds.
    if (!emit_integer_op(step) && !emit_integer_compare(step) && !emit_float_compare(step) &&
        !emit_aligned_load(step)) {
        emit_unaligned_load(step);
    }
}

// With a LO16 relocation step.b is R0 itself; the add reads it and replaces it in one instruction.
// Aligned and unaligned loads both start here and then find their address in R0.
void LiveGenerator::effective_address(const BinaryStep& step) const {
    compiler->emit_op2(Op2::Add, reg(R0), step.a, step.b);
    reduce_address();
}

// A false return means that the operation is of another kind and that nothing was emitted, which
// lets process_binary_op try the emitters in turn.
bool LiveGenerator::emit_integer_op(const BinaryStep& step) const {
    using B = BinaryOpType;
    jit::Compiler& c = *compiler;
    const auto& [op, out, a, b] = step;
    // The sign extension is done in R0 first, since a MovS32 straight into a register's slot would
    // write 4 of its 8 bytes. 0x7FFFFFFF + 1 ends as 0xFFFFFFFF80000000.
    auto to_out_s32 = [&] {
        c.emit_op1(Op1::MovS32, reg(R0), reg(R0));
        c.emit_op1(Op1::Mov, out, reg(R0));
    };
    switch (op.type) {
    // The 32-bit host operation wraps on overflow and raises nothing. This holds for add, addi and
    // sub too, as they share these types with addu, addiu and subu.
    case B::Add32:
    case B::Sub32:
        c.emit_op2(op.type == B::Add32 ? Op2::Add : Op2::Sub, reg(R0), a, b, true);
        to_out_s32();
        return true;
    case B::Nor64:
        c.emit_op2(Op2::Or, reg(R0), a, b);
        c.emit_op2(Op2::Xor, out, reg(R0), imm(-1));
        return true;
    case B::Sll32:
    case B::Srl32:
        // 32-bit shifts take the count's low 5 bits.
        c.emit_op2(op.type == B::Sll32 ? Op2::Shl : Op2::Lshr, reg(R0), a, b, true);
        to_out_s32();
        return true;
    // Bits of the upper half come down into the result: 0x100000000 shifted by 4 gives 0x10000000,
    // where a 32-bit shift would give 0.
    case B::Sra32:
        // The 64-bit shift of the whole register, truncated to 32 bits.
        if (b.kind == jit::Operand::Kind::Imm) {
            c.emit_op2(Op2::Ashr, reg(R0), a, imm(b.value & 31));
        } else {
            // The count is cut to 5 bits by hand because a 64-bit shift would take 6: a count of
            // 33 has to shift by 1. R0 is free for it, since a is a context slot or an immediate.
            c.emit_op2(Op2::And, reg(R0), b, imm(31), true);
            c.emit_op2(Op2::Ashr, reg(R0), a, reg(R0));
        }
        to_out_s32();
        return true;
    case B::False:
        c.emit_op1(Op1::Mov, out, imm(0));
        return true;
    default:
        return false;
    }
}

bool LiveGenerator::emit_integer_compare(const BinaryStep& step) const {
    using B = BinaryOpType;
    // The signed condition where the first operand is read as signed.
    const bool is_signed = step.op.operands.operand_operations[0] == UnaryOpType::ToS64;
    // The subtraction keeps just its flags, so nothing may be emitted between it and
    // emit_op_flags, which turns them into 0 or 1. For -1 and 1 slt gives 1, while sltu sees the
    // largest unsigned value and gives 0.
    auto compare = [&](Cond unsigned_cond, Cond signed_cond) {
        compiler->emit_op2u(Op2::Sub, step.a, step.b);
        compiler->emit_op_flags(step.out, is_signed ? signed_cond : unsigned_cond);
        return true;
    };
    switch (step.op.type) {
    case B::Equal:
        return compare(Cond::Equal, Cond::Equal);
    case B::NotEqual:
        return compare(Cond::NotEqual, Cond::NotEqual);
    case B::Less:
        return compare(Cond::Less, Cond::SigLess);
    case B::LessEq:
        return compare(Cond::LessEqual, Cond::SigLessEqual);
    case B::Greater:
        return compare(Cond::Greater, Cond::SigGreater);
    case B::GreaterEq:
        return compare(Cond::GreaterEqual, Cond::SigGreaterEqual);
    default:
        return false;
    }
}

// Ordered compares, as the C text's: a NaN operand gives 0. a < b is b > a
// and a <= b is b >= a, whose host conditions are false when unordered;
// a == b is a >= b and b >= a.
bool LiveGenerator::emit_float_compare(const BinaryStep& step) const {
    using B = BinaryOpType;
    jit::Compiler& c = *compiler;
    const auto& [op, out, a, b] = step;
    switch (op.type) {
    case B::EqualFloat:
    case B::EqualDouble: {
        const bool f32 = op.type == B::EqualFloat;
        c.emit_fcmp(a, b, f32);
        // The first answer is saved in R0 before the second compare replaces the flags. For 1.0
        // and 2.0 the answers are 0 and 1, so the And gives 0; for equal numbers both are 1.
        c.emit_op_flags(reg(R0), Cond::FGreaterEqual);
        c.emit_fcmp(b, a, f32);
        c.emit_op_flags(reg(R2), Cond::FGreaterEqual);
        c.emit_op2(Op2::And, out, reg(R0), reg(R2));
        return true;
    }
    case B::LessFloat:
    case B::LessDouble:
        c.emit_fcmp(b, a, op.type == B::LessFloat);
        c.emit_op_flags(out, Cond::FGreater);
        return true;
    case B::LessEqFloat:
    case B::LessEqDouble:
        c.emit_fcmp(b, a, op.type == B::LessEqFloat);
        c.emit_op_flags(out, Cond::FGreaterEqual);
        return true;
    default:
        return false;
    }
}

// The loads of whole doublewords, words, halfwords and bytes; the image
// holds each word byte-swapped, so a halfword or byte is found at its
// address xor 2 or 3.
bool LiveGenerator::emit_aligned_load(const BinaryStep& step) const {
    using B = BinaryOpType;
    // Names the place S0 + R0 without reading it. R0 is looked at when the operand is used, so the
    // xor steps below may still change the address.
    const jit::Operand at = mem_idx(S0, R0, 0);
    const jit::Operand& out = step.out;
    jit::Compiler& c = *compiler;
    switch (const BinaryOp& op = step.op; op.type) {
    case B::LD:
        effective_address(step);
        // The host load brings in the two words in exchanged order and the rotation puts them
        // right: 0x00112233 and 0x44556677 load as 0x4455667700112233 and become
        // 0x0011223344556677.
        c.emit_op1(Op1::Mov, reg(R0), at);
        c.emit_op2(Op2::Rotl, reg(R0), reg(R0), imm(32));
        c.emit_op1(Op1::Mov, out, reg(R0));
        return true;
    case B::LW:
    case B::LWU:
        effective_address(step);
        if (is_u32_word(op.output)) {
            // An odd register's word is addressed through R1, which the address steps above leave
            // alone.
            c.emit_op1(Op1::MovU32, out, at); // exactly the 32 bits
        } else {
            c.emit_op1(op.type == B::LW ? Op1::MovS32 : Op1::MovU32, reg(R0), at);
            c.emit_op1(Op1::Mov, out, reg(R0));
        }
        return true;
    case B::LH:
    case B::LHU:
        effective_address(step);
        // With the word 0x11223344 at address 0, the halfword 0x1122 sits at host offset 0 ^ 2 =
        // 2.
        c.emit_op2(Op2::Xor, reg(R0), reg(R0), imm(2));
        c.emit_op1(op.type == B::LH ? Op1::MovS16 : Op1::MovU16, reg(R0), at);
        c.emit_op1(Op1::Mov, out, reg(R0));
        return true;
    case B::LB:
    case B::LBU:
        effective_address(step);
        // In that same word the byte 0x22 of address 1 sits at host offset 1 ^ 3 = 2.
        c.emit_op2(Op2::Xor, reg(R0), reg(R0), imm(3));
        c.emit_op1(op.type == B::LB ? Op1::MovS8 : Op1::MovU8, reg(R0), at);
        c.emit_op1(Op1::Mov, out, reg(R0));
        return true;
    default:
        return false;
    }
}

// lwl, lwr, ldl and ldr: the bytes of the word or doubleword at the
// address merged into the register's other bytes.
bool LiveGenerator::emit_unaligned_load(const BinaryStep& step) const {
    using B = BinaryOpType;
    const BinaryOpType type = step.op.type;
    if (type != B::LWL && type != B::LWR && type != B::LDL && type != B::LDR) {
        return false;
    }
    jit::Compiler& c = *compiler;
    const bool word = type == B::LWL || type == B::LWR;
    const bool left = type == B::LWL || type == B::LDL;
    effective_address(step);
    // For lwl at address 1 over the word 0x11223344 the shift is 8, the mask 0xFFFFFF00 and the
    // data 0x22334400, so a register holding 0xAABBCCDD becomes 0x223344DD. For lwr there the
    // shift is 16 and the result 0xAABB1122.
    load_unaligned_word(word, left);
    // mask: all ones shifted (in 32 bits, sign-extended, for a word)
    c.emit_op2(left ? Op2::Shl : Op2::Lshr, reg(R1), imm(-1), reg(R2), word);
    if (word) {
        c.emit_op1(Op1::MovS32, reg(R1), reg(R1));
    }
    c.emit_op2(left ? Op2::Shl : Op2::Lshr, reg(R3), reg(R3), reg(R2));
    if (word && left) {
        c.emit_op1(Op1::MovS32, reg(R3), reg(R3));
    }
    // For lwr the 64-bit shift brings copies of the sign bit in above the wanted bytes: 0x81223344
    // shifted by 16 leaves 0x0000FFFFFFFF8122 in R3, and the mask cuts it to 0x8122.
    c.emit_op2(Op2::And, reg(R3), reg(R3), reg(R1));
    c.emit_op1(Op1::Not, reg(R1), reg(R1));
    // The output is an input as well: bytes outside the mask come from the register's old value.
    // The address in R0 is no longer needed and can be overwritten.
    c.emit_op2(Op2::And, reg(R0), step.out, reg(R1));
    c.emit_op2(Op2::Or, reg(R0), reg(R0), reg(R3));
    if (word) {
        // Sign-extended, as recomp.h's do_lwl and do_lwr give it.
        c.emit_op1(Op1::MovS32, reg(R0), reg(R0));
    }
    c.emit_op1(Op1::Mov, step.out, reg(R0));
    return true;
}

// Expects the address in R0 and leaves the aligned address there, the shift in bits in R2 and the
// memory word, in register order, in R3. R1 is left free for the caller's mask.
void LiveGenerator::load_unaligned_word(bool word, bool left) const {
    jit::Compiler& c = *compiler;
    const int64_t n = word ? 4 : 8;
    // Has to come before the next step, which clears these bits from R0.
    c.emit_op2(Op2::And, reg(R2), reg(R0), imm(n - 1)); // k
    c.emit_op2(Op2::And, reg(R0), reg(R0), imm(-n));    // the aligned address
    const jit::Operand at = mem_idx(S0, R0, 0);
    if (word) {
        c.emit_op1(Op1::MovS32, reg(R3), at);
    } else {
        c.emit_op1(Op1::Mov, reg(R3), at);
        c.emit_op2(Op2::Rotl, reg(R3), reg(R3), imm(32));
    }
    // Left counts bytes from the start of the word, right from its end: with k = 1 in a word the
    // shift is 1 * 8 = 8 for left and (3 - 1) * 8 = 16 for right.
    if (!left) {
        c.emit_op2(Op2::Sub, reg(R2), imm(n - 1), reg(R2));
    }
    c.emit_op2(Op2::Shl, reg(R2), reg(R2), imm(3)); // s
}

void LiveGenerator::process_unary_op(const UnaryOp& op, const InstructionContext& ctx) const {
    using U = UnaryOpType;
    if (detail::writes_gpr_zero(op.output, ctx)) {
        return;
    }
    const bool hi16 = ctx.reloc_type == detail::r_mips_hi16;
    // Two 32-bit float words are refused because both would be mapped through R2. The To and Mask
    // operations listed here adjust the operands of binary records and are no records of their
    // own. The one relocation let through is HI16 on a lui of ImmU16.
    if ((is_u32_word(op.output) && is_u32_word(op.input)) || op.operation == U::ToU32 || op.operation == U::ToS64 ||
        op.operation == U::ToU64 || op.operation == U::Mask5 || op.operation == U::Mask6 ||
        (op.operation == U::Lui && op.input != K::ImmU16 && op.input != K::ImmS16) ||
        (ctx.reloc_type != 0 && !(hi16 && op.operation == U::Lui && op.input == K::ImmU16))) {
        set_errored();
        return;
    }
    jit::Compiler& c = *compiler;
    if (hi16) {
        const jit::Operand out = operand(op.output, ctx, R2);
        // The address minus its sign-extended low half: adding the LO16 part
        // restores it.
        load_relocated_address(ctx, R0);
        // For 0x8012A000 the low half reads as -0x6000, so the register gets 0x80130000, not
        // 0x80120000; the LO16 part then adds -0x6000.
        c.emit_op1(Op1::MovS16, reg(R1), reg(R0));
        c.emit_op2(Op2::Sub, reg(R0), reg(R0), reg(R1));
        c.emit_op1(Op1::MovS32, reg(R0), reg(R0));
        c.emit_op1(Op1::Mov, out, reg(R0));
        return;
    }
    const jit::Operand in = operand(op.input, ctx, R2);
    if (const Conversion* conversion = integer_conversion(op.operation)) {
        // The argument is loaded before the call, while R2 may still be needed to reach it. A
        // helper returning 32 bits fills just the low half of R0, which is the part that MovU32
        // stores below.
        c.emit_fop1(conversion->single ? FOp1::MovF32 : FOp1::MovF64, reg(FR0), in);
        call_host(conversion->function, {ArgType::Word, {conversion->single ? ArgType::F32 : ArgType::F64}});
        // Mapped after the call, which does not keep the scratch registers.
        c.emit_op1(conversion->wide ? Op1::Mov : Op1::MovU32, operand(op.output, ctx, R2), reg(R0));
        return;
    }
    const jit::Operand out = operand(op.output, ctx, R2);
    switch (op.operation) {
    case U::None:
        // mtc1 and mov.s replace 4 bytes and leave the rest of the slot as it was; the other
        // copies move all 8.
        if (is_u32_word(op.output) || is_single(op.output)) {
            c.emit_op1(Op1::MovU32, out, in);
        } else {
            c.emit_op1(Op1::Mov, out, in);
        }
        break;
    case U::ToS32:
    case U::ToInt32:
        // mfc1 comes this way: the word 0x80000000 arrives in the general register as
        // 0xFFFFFFFF80000000.
        c.emit_op1(Op1::MovS32, reg(R0), in);
        c.emit_op1(Op1::Mov, out, reg(R0));
        break;
    case U::Lui:
        // The unsigned cast lets the shift reach bit 31 and the signed one makes the immediate
        // sign-extend: 0x8012 loads 0xFFFFFFFF80120000.
        c.emit_op1(Op1::Mov, out, imm(static_cast<int32_t>(static_cast<uint32_t>(ctx.imm16) << 16)));
        break;
    case U::NegateFloat:
        c.emit_fop1(FOp1::NegF32, out, in);
        break;
    case U::NegateDouble:
        c.emit_fop1(FOp1::NegF64, out, in);
        break;
    case U::AbsFloat:
        c.emit_fop1(FOp1::AbsF32, out, in);
        break;
    case U::AbsDouble:
        c.emit_fop1(FOp1::AbsF64, out, in);
        break;
    case U::SqrtFloat:
        // out is mapped before the call and used after it, which works because the square root
        // records write Fd or FdDouble. Those are addressed from S1 and need no scratch register.
        c.emit_fop1(FOp1::MovF32, reg(FR0), in);
        call_host(reinterpret_cast<const void*>(&do_sqrtf), {ArgType::F32, {ArgType::F32}});
        c.emit_fop1(FOp1::MovF32, out, reg(FR0));
        break;
    case U::SqrtDouble:
        c.emit_fop1(FOp1::MovF64, reg(FR0), in);
        call_host(reinterpret_cast<const void*>(&do_sqrt), {ArgType::F64, {ArgType::F64}});
        c.emit_fop1(FOp1::MovF64, out, reg(FR0));
        break;
    case U::ConvertSFromW:
        c.emit_fop1(FOp1::ConvF32FromS32, out, in);
        break;
    case U::ConvertDFromW:
        c.emit_fop1(FOp1::ConvF64FromS32, out, in);
        break;
    case U::ConvertSFromL:
        c.emit_fop1(FOp1::ConvF32FromSw, out, in);
        break;
    case U::ConvertDFromL:
        c.emit_fop1(FOp1::ConvF64FromSw, out, in);
        break;
    case U::ConvertDFromS:
        c.emit_fop1(FOp1::ConvF64FromF32, out, in);
        break;
    case U::ConvertSFromD:
        c.emit_fop1(FOp1::ConvF32FromF64, out, in);
        break;
    default:
        set_errored();
        break;
    }
}

void LiveGenerator::process_store_op(const StoreOp& op, const InstructionContext& ctx) const {
    jit::Compiler& c = *compiler;
    // For swc1 from an odd register R1 holds the pointer to the value, so the address steps below
    // work in R0 alone.
    const jit::Operand value = operand(op.value_input, ctx, R1);
    const jit::Operand base = mem(S1, 8 * ctx.rs); // register 0's slot holds 0
    if (ctx.reloc_type == detail::r_mips_lo16) {
        load_relocated_address(ctx, R0);
        c.emit_op1(Op1::MovS16, reg(R0), reg(R0));
        c.emit_op2(Op2::Add, reg(R0), reg(R0), base);
    } else if (ctx.reloc_type != 0) {
        set_errored();
        return;
    } else {
        c.emit_op2(Op2::Add, reg(R0), base, imm(static_cast<int16_t>(ctx.imm16)));
    }
    reduce_address();
    const jit::Operand at = mem_idx(S0, R0, 0);

    switch (op.type) {
    case StoreOpType::SD:
    case StoreOpType::SDC1:
        // The rotation undoes the word exchange described for LD. It works in R2 because R0 still
        // holds the address.
        c.emit_op2(Op2::Rotl, reg(R2), value, imm(32));
        c.emit_op1(Op1::Mov, at, reg(R2));
        break;
    case StoreOpType::SW:
    case StoreOpType::SWC1:
        c.emit_op1(Op1::MovU32, at, value);
        break;
    case StoreOpType::SH:
        c.emit_op2(Op2::Xor, reg(R0), reg(R0), imm(2));
        c.emit_op1(Op1::MovU16, at, value);
        break;
    case StoreOpType::SB:
        c.emit_op2(Op2::Xor, reg(R0), reg(R0), imm(3));
        c.emit_op1(Op1::MovU8, at, value);
        break;
    case StoreOpType::SWL:
    case StoreOpType::SWR:
    case StoreOpType::SDL:
    case StoreOpType::SDR: {
        const bool word = op.type == StoreOpType::SWL || op.type == StoreOpType::SWR;
        const bool left = op.type == StoreOpType::SWL || op.type == StoreOpType::SDL;
        // The bytes outside the store must be written back unchanged, so the aligned word is read
        // first. swl at address 1 of 0xAABBCCDD over 0x11223344 shifts by 8 under the mask
        // 0x00FFFFFF and stores 0x11AABBCC; swr there shifts by 16 and stores 0xCCDD3344.
        load_unaligned_word(word, left);
        // Left: mask = all ones >> s, data = value >> s; right: both <<.
        c.emit_op2(left ? Op2::Lshr : Op2::Shl, reg(R1), imm(word ? 0xFFFFFFFFll : -1), reg(R2), word);
        // R2 turns from the shift into the data here, so the mask has to be built before. The
        // shift is 64 bits wide; what it brings down from the register's upper half is removed by
        // the mask.
        c.emit_op2(left ? Op2::Lshr : Op2::Shl, reg(R2), value, reg(R2));
        c.emit_op2(Op2::And, reg(R2), reg(R2), reg(R1));
        c.emit_op1(Op1::Not, reg(R1), reg(R1));
        c.emit_op2(Op2::And, reg(R3), reg(R3), reg(R1));
        c.emit_op2(Op2::Or, reg(R3), reg(R3), reg(R2));
        if (word) {
            c.emit_op1(Op1::MovU32, at, reg(R3));
        } else {
            c.emit_op2(Op2::Rotl, reg(R3), reg(R3), imm(32));
            c.emit_op1(Op1::Mov, at, reg(R3));
        }
        break;
    }
    default:
        set_errored();
        break;
    }
}

// The Op0 operations take their operands from R0 and R1 and leave the low product or quotient in
// R0 and the high product or remainder in R1. Results end in S4 for lo and S3 for hi.
void LiveGenerator::emit_muldiv(InstrId instr_id, int reg1, int reg2) const {
    jit::Compiler& c = *compiler;
    const jit::Operand a = gpr(reg1);
    const jit::Operand b = gpr(reg2);
    auto load32 = [&](bool sign) {
        c.emit_op1(sign ? Op1::MovS32 : Op1::MovU32, reg(R0), a);
        c.emit_op1(sign ? Op1::MovS32 : Op1::MovU32, reg(R1), b);
    };
    auto load64 = [&] {
        c.emit_op1(Op1::Mov, reg(R0), a);
        c.emit_op1(Op1::Mov, reg(R1), b);
    };
    // A division never runs with a zero divisor: hi = the dividend, lo = -1
    // for a dividend >= 0 and +1 below (signed) or all ones (unsigned).
    auto divide = [&](Op0 op, bool sign, bool word) {
        jit::Jump* by_zero = c.emit_cmp(Cond::Equal, reg(R1), imm(0));
        c.emit_op0(op);
        // Word results are sign-extended for divu as well: a quotient of 0xFFFFFFFF is kept as -1.
        c.emit_op1(word ? Op1::MovS32 : Op1::Mov, reg(S4), reg(R0));
        c.emit_op1(word ? Op1::MovS32 : Op1::Mov, reg(S3), reg(R1));
        jit::Jump* done = c.emit_jump();
        c.set_label(by_zero, c.emit_label());
        c.emit_op1(word ? Op1::MovS32 : Op1::Mov, reg(S3), reg(R0));
        if (sign) {
            // For a dividend of 7 the Not gives -8 and the shift -1, so lo is -1; for -7 they give
            // 6 and 0, so lo is 1.
            c.emit_op1(Op1::Not, reg(R2), reg(R0));
            c.emit_op2(Op2::Ashr, reg(R2), reg(R2), imm(63));
            c.emit_op2(Op2::Or, reg(S4), reg(R2), imm(1));
        } else {
            c.emit_op1(Op1::Mov, reg(S4), imm(-1));
        }
        c.set_label(done, c.emit_label());
    };
    switch (instr_id) {
    case InstrId::cpu_mult:
    case InstrId::cpu_multu:
        load32(instr_id == InstrId::cpu_mult);
        c.emit_op0(instr_id == InstrId::cpu_mult ? Op0::LmulSw : Op0::LmulUw);
        // With both factors extended to 64 bits the whole product fits in R0 and R1 is not read.
        // multu of 0xFFFFFFFF by itself gives 0xFFFFFFFE00000001: hi is 0xFFFFFFFE sign-extended,
        // lo is 1.
        c.emit_op2(Op2::Ashr, reg(S3), reg(R0), imm(32));
        c.emit_op1(Op1::MovS32, reg(S4), reg(R0));
        break;
    case InstrId::cpu_dmult:
    case InstrId::cpu_dmultu:
        load64();
        c.emit_op0(instr_id == InstrId::cpu_dmult ? Op0::LmulSw : Op0::LmulUw);
        c.emit_op1(Op1::Mov, reg(S4), reg(R0));
        c.emit_op1(Op1::Mov, reg(S3), reg(R1));
        break;
    case InstrId::cpu_div:
        // The 64-bit division leaves room for -2^31 / -1 = 2^31, which is then wrapped to -2^31
        // with remainder 0, so div needs no step like the one for ddiv.
        load32(true);
        divide(Op0::DivmodSw, true, true);
        break;
    case InstrId::cpu_divu:
        load32(false);
        divide(Op0::DivmodU32, false, true);
        break;
    case InstrId::cpu_ddiv:
        load64();
        // The most negative value divided by -1 divides by 1 instead (the
        // same quotient, remainder 0), without a branch.
        c.emit_op2u(Op2::Sub, reg(R0), imm(INT64_MIN));
        // Each answer is saved in a register because the next subtraction replaces the flags.
        c.emit_op_flags(reg(R2), Cond::Equal);
        c.emit_op2u(Op2::Sub, reg(R1), imm(-1));
        c.emit_op_flags(reg(R3), Cond::Equal);
        c.emit_op2(Op2::And, reg(R2), reg(R2), reg(R3));
        c.emit_op2u(Op2::Sub, reg(R2), imm(0));
        // R1 becomes 1 when both tests held and otherwise keeps the divisor. Without this the x86
        // divide instruction would fault on the overflow.
        c.emit_select(Cond::NotEqual, R1, imm(1), R1);
        divide(Op0::DivmodSw, true, false);
        break;
    case InstrId::cpu_ddivu:
        load64();
        divide(Op0::DivmodUw, false, false);
        break;
    default:
        break;
    }
}

void LiveGenerator::emit_cop0_status_read(int r) const {
    // Skips the host call too, not just the store of its result.
    if (r == 0) {
        return;
    }
    compiler->emit_op1(Op1::Mov, reg(R0), reg(S1));
    call_host(reinterpret_cast<const void*>(inputs.cop0_status_read), {ArgType::Word, {ArgType::Word}});
    compiler->emit_op1(Op1::Mov, gpr(r), reg(R0));
}

// The context goes in R0 and the new value in R1, in the helper's argument order. Register 0 needs
// no special case, as gpr gives the immediate 0.
void LiveGenerator::emit_cop0_status_write(int r) const {
    compiler->emit_op1(Op1::Mov, reg(R0), reg(S1));
    compiler->emit_op1(Op1::Mov, reg(R1), gpr(r));
    call_host(reinterpret_cast<const void*>(inputs.cop0_status_write), {ArgType::None, {ArgType::Word, ArgType::Word}});
}

void LiveGenerator::emit_cop1_cs_read(int r) const {
    if (r == 0) {
        return;
    }
    call_host(reinterpret_cast<const void*>(&do_get_cop1_cs), {ArgType::Word, {}});
    // The helper returns 32 bits although the call is declared with a full word, so the upper half
    // is filled by sign extension before all 8 bytes are stored.
    compiler->emit_op1(Op1::MovS32, reg(R0), reg(R0));
    compiler->emit_op1(Op1::Mov, gpr(r), reg(R0));
}

void LiveGenerator::emit_cop1_cs_write(int r) const {
    compiler->emit_op1(Op1::Mov, reg(R0), gpr(r));
    call_host(reinterpret_cast<const void*>(&do_set_cop1_cs), {ArgType::None, {ArgType::Word}});
}

} // namespace Strovac
