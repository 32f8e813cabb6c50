/*
 * Describes MIPS instructions as table rows: what each computes, where its operands come from and
 * where the result goes. A code generator looks an instruction up by its InstrId and turns the row
 * into code, as LiveGenerator's process_unary_op, process_binary_op and process_store_op do with
 * the records they are given. Changing a row therefore changes the meaning of the instruction
 * without touching an emitter, and a row may use just the combinations that the emitters accept.
 * The maps are filled during start-up, so static initializers in other files must not count on
 * them.
 */
#include "strovac/operations.hpp"

namespace Strovac {

// Pins the numeric value of one enumerator, so adding or removing a member ahead of it stops the
// build until the tables and emitters have been looked at. Exchanging two earlier members still
// passes.
static_assert(static_cast<uint32_t>(UnaryOpType::FloorLFromD) == 40);
// The same guard for the binary operations. It does not notice a changed order among the loads,
// although binary_op_supported depends on LD to LWR being one run.
static_assert(static_cast<uint32_t>(BinaryOpType::False) == 46);
// The store table below uses ten types, which fits values 0 to 9.
static_assert(static_cast<uint32_t>(StoreOpType::SWC1) == 9);

namespace {

using enum InstrId;
using O = Operand;
using U = UnaryOpType;
using B = BinaryOpType;
using S = StoreOpType;

// Names for the last two columns of the unary and binary rows, so that a set flag can be told from
// its neighbour. LiveGenerator's process functions read neither column.
constexpr bool fr = true;
// Left false for conversions from integers, whose input cannot be a NaN, and for mov, which copies
// bits.
constexpr bool nan = true;

// Takes each operation next to the operand it applies to, while BinaryOperands holds both
// operations first and both operands second. The regrouping happens here, so rows can be read from
// left to right: U::ToU32, O::Rt, U::Mask5, O::Rs is Rt as unsigned 32 bits, shifted by the low 5
// bits of Rs.
BinaryOperands ops(U a_op, O a, U b_op, O b) { return {{a_op, b_op}, {a, b}}; }

// For operands that are used as they stand; U::None is an operation that binary_op_supported
// accepts on either side.
BinaryOperands ops(O a, O b) { return ops(U::None, a, U::None, b); }

} // namespace

// Columns are operation, output, input, then the fr and nan flags. The operand kind fixes the
// width: mtc1 writes FsU32L, 4 bytes, while dmtc1 writes FsU64, the whole slot. mfc1 uses ToInt32
// rather than None because a word must be sign-extended in a general register. Conversions to W
// write FdU32L and those to L write FdU64. No row has a U32L kind on both sides, a pairing that
// process_unary_op refuses.
const std::unordered_map<InstrId, UnaryOp> unary_ops = {
    {cpu_lui, {U::Lui, O::Rt, O::ImmU16, false, false}},
    {cpu_mthi, {U::None, O::Hi, O::Rs, false, false}},
    {cpu_mtlo, {U::None, O::Lo, O::Rs, false, false}},
    {cpu_mfhi, {U::None, O::Rd, O::Hi, false, false}},
    {cpu_mflo, {U::None, O::Rd, O::Lo, false, false}},
    {cpu_mtc1, {U::None, O::FsU32L, O::Rt, false, false}},
    {cpu_mfc1, {U::ToInt32, O::Rt, O::FsU32L, false, false}},
    {cpu_dmtc1, {U::None, O::FsU64, O::Rt, false, false}},
    {cpu_dmfc1, {U::None, O::Rt, O::FsU64, false, false}},
    {cpu_mov_s, {U::None, O::Fd, O::Fs, fr, false}},
    {cpu_mov_d, {U::None, O::FdDouble, O::FsDouble, fr, false}},
    {cpu_neg_s, {U::NegateFloat, O::Fd, O::Fs, fr, nan}},
    {cpu_abs_s, {U::AbsFloat, O::Fd, O::Fs, fr, nan}},
    {cpu_sqrt_s, {U::SqrtFloat, O::Fd, O::Fs, fr, nan}},
    {cpu_neg_d, {U::NegateDouble, O::FdDouble, O::FsDouble, fr, nan}},
    {cpu_abs_d, {U::AbsDouble, O::FdDouble, O::FsDouble, fr, nan}},
    {cpu_sqrt_d, {U::SqrtDouble, O::FdDouble, O::FsDouble, fr, nan}},
    {cpu_cvt_s_w, {U::ConvertSFromW, O::Fd, O::FsU32L, fr, false}},
    {cpu_cvt_d_w, {U::ConvertDFromW, O::FdDouble, O::FsU32L, fr, false}},
    {cpu_cvt_w_s, {U::ConvertWFromS, O::FdU32L, O::Fs, fr, false}},
    {cpu_cvt_w_d, {U::ConvertWFromD, O::FdU32L, O::FsDouble, fr, false}},
    {cpu_cvt_d_s, {U::ConvertDFromS, O::FdDouble, O::Fs, fr, nan}},
    {cpu_cvt_s_d, {U::ConvertSFromD, O::Fd, O::FsDouble, fr, nan}},
    {cpu_cvt_d_l, {U::ConvertDFromL, O::FdDouble, O::FsU64, fr, false}},
    {cpu_cvt_s_l, {U::ConvertSFromL, O::Fd, O::FsU64, fr, false}},
    {cpu_cvt_l_d, {U::ConvertLFromD, O::FdU64, O::FsDouble, fr, nan}},
    {cpu_cvt_l_s, {U::ConvertLFromS, O::FdU64, O::Fs, fr, nan}},
    {cpu_trunc_w_s, {U::TruncateWFromS, O::FdU32L, O::Fs, fr, false}},
    {cpu_round_w_s, {U::RoundWFromS, O::FdU32L, O::Fs, fr, false}},
    {cpu_ceil_w_s, {U::CeilWFromS, O::FdU32L, O::Fs, fr, false}},
    {cpu_floor_w_s, {U::FloorWFromS, O::FdU32L, O::Fs, fr, false}},
    {cpu_trunc_w_d, {U::TruncateWFromD, O::FdU32L, O::FsDouble, fr, false}},
    {cpu_round_w_d, {U::RoundWFromD, O::FdU32L, O::FsDouble, fr, false}},
    {cpu_ceil_w_d, {U::CeilWFromD, O::FdU32L, O::FsDouble, fr, false}},
    {cpu_floor_w_d, {U::FloorWFromD, O::FdU32L, O::FsDouble, fr, false}},
};

// Columns are operation, output, operands, then the two flags. Shifts put the shifted value Rt
// first and the count second. srl reads Rt as 32 bits but sra as 64, since upper bits move down
// into its result. sltiu sign-extends its immediate and then compares unsigned: 0xFFFF becomes the
// largest 64-bit value, so the result is 1 for any other Rs. Logical immediates are zero-extended
// instead. Loads name base and offset as operands and leave the addition to the emitter. lwc1 is
// an LW into a U32L word, the one such output that binary_op_supported accepts.
const std::unordered_map<InstrId, BinaryOp> binary_ops = {
    // Integer arithmetic and logic.
    {cpu_addu, {B::Add32, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_add, {B::Add32, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_subu, {B::Sub32, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_sub, {B::Sub32, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_negu, {B::Sub32, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_daddu, {B::Add64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_dadd, {B::Add64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_dsubu, {B::Sub64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_dsub, {B::Sub64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_addiu, {B::Add32, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_addi, {B::Add32, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_daddiu, {B::Add64, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_daddi, {B::Add64, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_and, {B::And64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_or, {B::Or64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_nor, {B::Nor64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_xor, {B::Xor64, O::Rd, ops(O::Rs, O::Rt), false, false}},
    {cpu_andi, {B::And64, O::Rt, ops(O::Rs, O::ImmU16), false, false}},
    {cpu_ori, {B::Or64, O::Rt, ops(O::Rs, O::ImmU16), false, false}},
    {cpu_xori, {B::Xor64, O::Rt, ops(O::Rs, O::ImmU16), false, false}},
    // Shifts.
    {cpu_sllv, {B::Sll32, O::Rd, ops(U::None, O::Rt, U::Mask5, O::Rs), false, false}},
    {cpu_dsllv, {B::Sll64, O::Rd, ops(U::None, O::Rt, U::Mask6, O::Rs), false, false}},
    {cpu_srlv, {B::Srl32, O::Rd, ops(U::ToU32, O::Rt, U::Mask5, O::Rs), false, false}},
    {cpu_dsrlv, {B::Srl64, O::Rd, ops(U::ToU64, O::Rt, U::Mask6, O::Rs), false, false}},
    {cpu_srav, {B::Sra32, O::Rd, ops(U::ToS64, O::Rt, U::Mask5, O::Rs), false, false}},
    {cpu_dsrav, {B::Sra64, O::Rd, ops(U::ToS64, O::Rt, U::Mask6, O::Rs), false, false}},
    {cpu_sll, {B::Sll32, O::Rd, ops(O::Rt, O::Sa), false, false}},
    {cpu_dsll, {B::Sll64, O::Rd, ops(O::Rt, O::Sa), false, false}},
    {cpu_dsll32, {B::Sll64, O::Rd, ops(O::Rt, O::Sa32), false, false}},
    {cpu_srl, {B::Srl32, O::Rd, ops(U::ToU32, O::Rt, U::None, O::Sa), false, false}},
    {cpu_dsrl, {B::Srl64, O::Rd, ops(U::ToU64, O::Rt, U::None, O::Sa), false, false}},
    {cpu_dsrl32, {B::Srl64, O::Rd, ops(U::ToU64, O::Rt, U::None, O::Sa32), false, false}},
    {cpu_sra, {B::Sra32, O::Rd, ops(U::ToS64, O::Rt, U::None, O::Sa), false, false}},
    {cpu_dsra, {B::Sra64, O::Rd, ops(U::ToS64, O::Rt, U::None, O::Sa), false, false}},
    {cpu_dsra32, {B::Sra64, O::Rd, ops(U::ToS64, O::Rt, U::None, O::Sa32), false, false}},
    // Set on less than.
    {cpu_slt, {B::Less, O::Rd, ops(U::ToS64, O::Rs, U::ToS64, O::Rt), false, false}},
    {cpu_sltu, {B::Less, O::Rd, ops(U::ToU64, O::Rs, U::ToU64, O::Rt), false, false}},
    {cpu_slti, {B::Less, O::Rt, ops(U::ToS64, O::Rs, U::None, O::ImmS16), false, false}},
    {cpu_sltiu, {B::Less, O::Rt, ops(U::ToU64, O::Rs, U::None, O::ImmS16), false, false}},
    // Floating-point arithmetic.
    {cpu_add_s, {B::AddFloat, O::Fd, ops(O::Fs, O::Ft), fr, nan}},
    {cpu_sub_s, {B::SubFloat, O::Fd, ops(O::Fs, O::Ft), fr, nan}},
    {cpu_mul_s, {B::MulFloat, O::Fd, ops(O::Fs, O::Ft), fr, nan}},
    {cpu_div_s, {B::DivFloat, O::Fd, ops(O::Fs, O::Ft), fr, nan}},
    {cpu_add_d, {B::AddDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), fr, nan}},
    {cpu_sub_d, {B::SubDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), fr, nan}},
    {cpu_mul_d, {B::MulDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), fr, nan}},
    {cpu_div_d, {B::DivDouble, O::FdDouble, ops(O::FsDouble, O::FtDouble), fr, nan}},
    // Floating-point compares: each of the 16 conditions is one of four
    // results (unordered and signalling variants are not told apart).
    {cpu_c_f_s, {B::False, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_un_s, {B::False, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_sf_s, {B::False, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_ngle_s, {B::False, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_eq_s, {B::EqualFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_ueq_s, {B::EqualFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_seq_s, {B::EqualFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_ngl_s, {B::EqualFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_olt_s, {B::LessFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_ult_s, {B::LessFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_lt_s, {B::LessFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_nge_s, {B::LessFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_ole_s, {B::LessEqFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_ule_s, {B::LessEqFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_le_s, {B::LessEqFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_ngt_s, {B::LessEqFloat, O::Cop1cs, ops(O::Fs, O::Ft), fr, false}},
    {cpu_c_f_d, {B::False, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_un_d, {B::False, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_sf_d, {B::False, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_ngle_d, {B::False, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_eq_d, {B::EqualDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_ueq_d, {B::EqualDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_seq_d, {B::EqualDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_ngl_d, {B::EqualDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_olt_d, {B::LessDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_ult_d, {B::LessDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_lt_d, {B::LessDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_nge_d, {B::LessDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_ole_d, {B::LessEqDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_ule_d, {B::LessEqDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_le_d, {B::LessEqDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    {cpu_c_ngt_d, {B::LessEqDouble, O::Cop1cs, ops(O::FsDouble, O::FtDouble), fr, false}},
    // Loads: address = base + offset.
    {cpu_ld, {B::LD, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lw, {B::LW, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lwu, {B::LWU, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lh, {B::LH, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lhu, {B::LHU, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lb, {B::LB, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lbu, {B::LBU, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_ldl, {B::LDL, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_ldr, {B::LDR, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lwl, {B::LWL, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lwr, {B::LWR, O::Rt, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_lwc1, {B::LW, O::FtU32L, ops(O::Rs, O::ImmS16), false, false}},
    {cpu_ldc1, {B::LD, O::FtU64, ops(O::Rs, O::ImmS16), fr, false}},
};

// Columns are comparison, operands, then two flags: the first marks the linking forms such as
// bgezal, the second the likely forms, whose delay slot runs just when the branch is taken.
// Comparisons with zero read Rs as ToS64, and this matters: as an unsigned value nothing is below
// 0, so bltz would not branch at all. beq and bne need no such operation, as equality is the same
// for both readings. bc1f and bc1t test the stored compare result against zero, so bc1f branches
// on 0 and bc1t on anything else.
const std::unordered_map<InstrId, ConditionalBranchOp> conditional_branch_ops = {
    {cpu_beq, {B::Equal, ops(O::Rs, O::Rt), false, false}},
    {cpu_beql, {B::Equal, ops(O::Rs, O::Rt), false, true}},
    {cpu_bne, {B::NotEqual, ops(O::Rs, O::Rt), false, false}},
    {cpu_bnel, {B::NotEqual, ops(O::Rs, O::Rt), false, true}},
    {cpu_bgez, {B::GreaterEq, ops(U::ToS64, O::Rs, U::None, O::Zero), false, false}},
    {cpu_bgezl, {B::GreaterEq, ops(U::ToS64, O::Rs, U::None, O::Zero), false, true}},
    {cpu_bgtz, {B::Greater, ops(U::ToS64, O::Rs, U::None, O::Zero), false, false}},
    {cpu_bgtzl, {B::Greater, ops(U::ToS64, O::Rs, U::None, O::Zero), false, true}},
    {cpu_blez, {B::LessEq, ops(U::ToS64, O::Rs, U::None, O::Zero), false, false}},
    {cpu_blezl, {B::LessEq, ops(U::ToS64, O::Rs, U::None, O::Zero), false, true}},
    {cpu_bltz, {B::Less, ops(U::ToS64, O::Rs, U::None, O::Zero), false, false}},
    {cpu_bltzl, {B::Less, ops(U::ToS64, O::Rs, U::None, O::Zero), false, true}},
    {cpu_bgezal, {B::GreaterEq, ops(U::ToS64, O::Rs, U::None, O::Zero), true, false}},
    {cpu_bgezall, {B::GreaterEq, ops(U::ToS64, O::Rs, U::None, O::Zero), true, true}},
    {cpu_bltzal, {B::Less, ops(U::ToS64, O::Rs, U::None, O::Zero), true, false}},
    {cpu_bltzall, {B::Less, ops(U::ToS64, O::Rs, U::None, O::Zero), true, true}},
    {cpu_bc1f, {B::Equal, ops(O::Cop1cs, O::Zero), false, false}},
    {cpu_bc1fl, {B::Equal, ops(O::Cop1cs, O::Zero), false, true}},
    {cpu_bc1t, {B::NotEqual, ops(O::Cop1cs, O::Zero), false, false}},
    {cpu_bc1tl, {B::NotEqual, ops(O::Cop1cs, O::Zero), false, true}},
};

// A row gives the store type and the source of the value. The address is not in it:
// process_store_op adds Rs and the signed immediate, or the LO16 half, for all of them. The
// partial stores take Rt and must not take a U32L kind, because their merge builds its mask in R1,
// the register that would hold the pointer to an odd float word.
const std::unordered_map<InstrId, StoreOp> store_ops = {
    {cpu_sd, {S::SD, O::Rt}},         {cpu_sdl, {S::SDL, O::Rt}}, {cpu_sdr, {S::SDR, O::Rt}},
    {cpu_sw, {S::SW, O::Rt}},         {cpu_swl, {S::SWL, O::Rt}}, {cpu_swr, {S::SWR, O::Rt}},
    {cpu_sh, {S::SH, O::Rt}},         {cpu_sb, {S::SB, O::Rt}},   {cpu_sdc1, {S::SDC1, O::FtU64}},
    {cpu_swc1, {S::SWC1, O::FtU32L}},
};

} // namespace Strovac
