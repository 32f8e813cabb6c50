/*
 * Decodes 32-bit MIPS instruction words and turns them into assembly text. The constructor of
 * Instruction runs decode once: the primary opcode, and for some opcodes a second field, selects
 * an id from a table, and a word with bits set in must-be-zero places becomes cpu_invalid. The id
 * is then the key to a row of infos, whose name, operand format and property bits answer the later
 * queries. operands turns the format into a list of operand kinds, and disassemble walks that list
 * while reading the fields from the stored word.
 */
#include "strovac/decoder.hpp"

#include <algorithm>
#include <cstdio>

namespace Strovac {
namespace {

// The operand layout of an instruction as written in assembly, which often differs from the order
// of the fields in the word. A new format also needs a case in Instruction::operands, or it falls
// through to an empty list there.
enum class Format : uint8_t {
    none,
    target,       // b, bc1f ...
    jump,         // j, jal
    rs_rt_target, // beq rs, rt, target
    rs_target,    // blez rs, target
    rt_rs_simm,   // addiu rt, rs, -4
    rt_rs_uimm,   // ori rt, rs, 0xffff
    rt_uimm,      // lui rt, 0x8000
    rt_mem,       // lw rt, 4(rs)
    ft_mem,       // lwc1 ft, 4(rs)
    op_mem,       // cache 0x1, 4(rs)
    rd_rs_rt,     // addu rd, rs, rt
    rd_rt_rs,     // sllv rd, rt, rs
    rd_rt_sa,     // sll rd, rt, 0x2
    rd_rt,        // negu rd, rt
    rs_rt,        // mult rs, rt
    rs_rt_code,   // teq rs, rt[, code]
    rs_simm,      // teqi rs, -1
    rd,           // mfhi rd
    rs,           // jr rs
    jalr,         // jalr [rd, ]rs
    syscall,      // syscall [code]
    break_code,   // break [code[, code]]
    rt_cop0,      // mfc0 rt, $12
    rt_fs,        // mfc1 rt, $f0
    rt_cs,        // cfc1 rt, $31
    fd_fs_ft,     // add.s fd, fs, ft
    fd_fs,        // mov.s fd, fs
    fs_ft,        // c.eq.s fs, ft
};

// Properties.
constexpr uint8_t BR = 1;     // branch
// A likely branch has to carry BR as well, because is_branch and branch_target test that bit and
// not this one.
constexpr uint8_t LIKELY = 2; // branch-likely
constexpr uint8_t JMP = 4;    // j, jal, jr, jalr
constexpr uint8_t WRD = 8;    // writes the rd register
constexpr uint8_t WRT = 16;   // writes the rt register

// Must-be-zero bits.
constexpr uint32_t SA = 0x000007C0;
constexpr uint32_t RD = 0x0000F800;
constexpr uint32_t RT = 0x001F0000;
constexpr uint32_t RS = 0x03E00000;
constexpr uint32_t LOW11 = 0x000007FF;
constexpr uint32_t CO_ZERO = 0x01FFFFC0; // bits 6-24 of a coprocessor-0 operation
constexpr uint32_t BC_CC = 0x001C0000;   // condition-code bits of a MIPS IV bc1

// What the decoder knows about one InstrId. A word that has any bit of zero_mask set is not
// accepted as this instruction.
struct Info {
    std::string_view name;
    Format format;
    uint8_t props;
    uint32_t zero_mask;
};

// Indexed by the numeric value of InstrId, so the rows must stand in enumerator order with the
// invalid entry at 0. The assertion below compares the number of rows, not their order.
constexpr Info infos[] = {
    {"invalid", Format::none, 0, 0},
#define X(ident, name, format, props, zero) {name, Format::format, props, zero},
#include "strovac/decoder_list.inc"
#undef X
};
static_assert(std::size(infos) == static_cast<size_t>(InstrId::count));

const Info& info(InstrId id) {
    // An id outside the table gets row 0, the invalid entry, which has no operands, no properties
    // and an empty zero mask, so callers need no range check.
    auto index = static_cast<size_t>(id);
    return infos[index < std::size(infos) ? index : 0];
}

using enum InstrId;

// Primary opcode 0, selected by the function field in bits 0-5. The position is the encoding: jr
// stands at index 8, so a word with opcode 0 and function 8 decodes to it. Gaps must stay filled
// with cpu_invalid to keep later entries in place.
constexpr InstrId special_ids[64] = {
    cpu_sll,     cpu_invalid, cpu_srl,     cpu_sra,     cpu_sllv,    cpu_invalid, cpu_srlv,    cpu_srav,
    cpu_jr,      cpu_jalr,    cpu_invalid, cpu_invalid, cpu_syscall, cpu_break,   cpu_invalid, cpu_sync,
    cpu_mfhi,    cpu_mthi,    cpu_mflo,    cpu_mtlo,    cpu_dsllv,   cpu_invalid, cpu_dsrlv,   cpu_dsrav,
    cpu_mult,    cpu_multu,   cpu_div,     cpu_divu,    cpu_dmult,   cpu_dmultu,  cpu_ddiv,    cpu_ddivu,
    cpu_add,     cpu_addu,    cpu_sub,     cpu_subu,    cpu_and,     cpu_or,      cpu_xor,     cpu_nor,
    cpu_invalid, cpu_invalid, cpu_slt,     cpu_sltu,    cpu_dadd,    cpu_daddu,   cpu_dsub,    cpu_dsubu,
    cpu_tge,     cpu_tgeu,    cpu_tlt,     cpu_tltu,    cpu_teq,     cpu_invalid, cpu_tne,     cpu_invalid,
    cpu_dsll,    cpu_invalid, cpu_dsrl,    cpu_dsra,    cpu_dsll32,  cpu_invalid, cpu_dsrl32,  cpu_dsra32,
};

// Primary opcode 1, selected by bits 16-20. These instructions have no second register, so the rt
// field holds the operation instead.
constexpr InstrId regimm_ids[32] = {
    cpu_bltz,    cpu_bgez,    cpu_bltzl,   cpu_bgezl,   cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid,
    cpu_tgei,    cpu_tgeiu,   cpu_tlti,    cpu_tltiu,   cpu_teqi,    cpu_invalid, cpu_tnei,    cpu_invalid,
    cpu_bltzal,  cpu_bgezal,  cpu_bltzall, cpu_bgezall, cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid,
    cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid,
};

// Selected by bits 26-31. Entries 0, 1, 0x10 and 0x11 are invalid here because decode sends those
// opcodes to their own tables or functions before it looks at this one.
constexpr InstrId primary_ids[64] = {
    cpu_invalid, cpu_invalid, cpu_j,       cpu_jal,     cpu_beq,     cpu_bne,     cpu_blez,    cpu_bgtz,
    cpu_addi,    cpu_addiu,   cpu_slti,    cpu_sltiu,   cpu_andi,    cpu_ori,     cpu_xori,    cpu_lui,
    cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid, cpu_beql,    cpu_bnel,    cpu_blezl,   cpu_bgtzl,
    cpu_daddi,   cpu_daddiu,  cpu_ldl,     cpu_ldr,     cpu_invalid, cpu_invalid, cpu_invalid, cpu_invalid,
    cpu_lb,      cpu_lh,      cpu_lwl,     cpu_lw,      cpu_lbu,     cpu_lhu,     cpu_lwr,     cpu_lwu,
    cpu_sb,      cpu_sh,      cpu_swl,     cpu_sw,      cpu_sdl,     cpu_sdr,     cpu_swr,     cpu_cache,
    cpu_ll,      cpu_lwc1,    cpu_invalid, cpu_invalid, cpu_lld,     cpu_ldc1,    cpu_invalid, cpu_ld,
    cpu_sc,      cpu_swc1,    cpu_invalid, cpu_invalid, cpu_scd,     cpu_sdc1,    cpu_invalid, cpu_sd,
};

// Functions 0x00-0x25 shared by single and double precision; cvt.s and
// cvt.d are filled in per format.
constexpr InstrId fp_s_ids[64] = {
    cpu_add_s,    cpu_sub_s,     cpu_mul_s,     cpu_div_s,    cpu_sqrt_s,    cpu_abs_s,     cpu_mov_s,
    cpu_neg_s,    cpu_round_l_s, cpu_trunc_l_s, cpu_ceil_l_s, cpu_floor_l_s, cpu_round_w_s, cpu_trunc_w_s,
    cpu_ceil_w_s, cpu_floor_w_s, cpu_invalid,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,
    cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,
    cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,  cpu_invalid,   cpu_cvt_d_s,   cpu_invalid,
    cpu_invalid,  cpu_cvt_w_s,   cpu_cvt_l_s,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,
    cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_c_f_s,
    cpu_c_un_s,   cpu_c_eq_s,    cpu_c_ueq_s,   cpu_c_olt_s,  cpu_c_ult_s,   cpu_c_ole_s,   cpu_c_ule_s,
    cpu_c_sf_s,   cpu_c_ngle_s,  cpu_c_seq_s,   cpu_c_ngl_s,  cpu_c_lt_s,    cpu_c_nge_s,   cpu_c_le_s,
    cpu_c_ngt_s,
};

// Laid out like fp_s_ids, except that the conversion to single sits at 0x20 while the slot at
// 0x21, a conversion of double to itself, stays invalid.
constexpr InstrId fp_d_ids[64] = {
    cpu_add_d,    cpu_sub_d,     cpu_mul_d,     cpu_div_d,    cpu_sqrt_d,    cpu_abs_d,     cpu_mov_d,
    cpu_neg_d,    cpu_round_l_d, cpu_trunc_l_d, cpu_ceil_l_d, cpu_floor_l_d, cpu_round_w_d, cpu_trunc_w_d,
    cpu_ceil_w_d, cpu_floor_w_d, cpu_invalid,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,
    cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,
    cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,  cpu_cvt_s_d,   cpu_invalid,   cpu_invalid,
    cpu_invalid,  cpu_cvt_w_d,   cpu_cvt_l_d,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,
    cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_invalid,  cpu_invalid,   cpu_invalid,   cpu_c_f_d,
    cpu_c_un_d,   cpu_c_eq_d,    cpu_c_ueq_d,   cpu_c_olt_d,  cpu_c_ult_d,   cpu_c_ole_d,   cpu_c_ule_d,
    cpu_c_sf_d,   cpu_c_ngle_d,  cpu_c_seq_d,   cpu_c_ngl_d,  cpu_c_lt_d,    cpu_c_nge_d,   cpu_c_le_d,
    cpu_c_ngt_d,
};

InstrId decode_cop0(uint32_t word) {
    uint32_t rs = (word >> 21) & 31;
    // With the top bit of the rs field set, the word is a coprocessor operation chosen by its
    // function bits. Below 16 the field itself names a register move.
    if (rs >= 16) {
        switch (word & 63) {
        case 0x01:
            return cpu_tlbr;
        case 0x02:
            return cpu_tlbwi;
        case 0x06:
            return cpu_tlbwr;
        case 0x08:
            return cpu_tlbp;
        case 0x18:
            return cpu_eret;
        default:
            return cpu_invalid;
        }
    }
    switch (rs) {
    case 0:
        return cpu_mfc0;
    case 1:
        return cpu_dmfc0;
    case 4:
        return cpu_mtc0;
    case 5:
        return cpu_dmtc0;
    default:
        return cpu_invalid;
    }
}

InstrId decode_cop1(uint32_t word) {
    uint32_t function = word & 63;
    // The rs field selects either a register move, the condition branches (8), or the format of
    // the source operands: 16 single, 17 double, 20 word and 21 long. The integer formats take
    // part in conversions to single and double and in nothing else here.
    switch ((word >> 21) & 31) {
    case 0:
        return cpu_mfc1;
    case 1:
        return cpu_dmfc1;
    case 2:
        return cpu_cfc1;
    case 4:
        return cpu_mtc1;
    case 5:
        return cpu_dmtc1;
    case 6:
        return cpu_ctc1;
    case 8: {
        constexpr InstrId bc[4] = {cpu_bc1f, cpu_bc1t, cpu_bc1fl, cpu_bc1tl};
        // Bit 16 picks true over false and bit 17 picks the likely form, so a field value of 3
        // gives bc1tl.
        return bc[(word >> 16) & 3];
    }
    case 16:
        return fp_s_ids[function];
    case 17:
        return fp_d_ids[function];
    case 20:
        return function == 0x20 ? cpu_cvt_s_w : function == 0x21 ? cpu_cvt_d_w : cpu_invalid;
    case 21:
        return function == 0x20 ? cpu_cvt_s_l : function == 0x21 ? cpu_cvt_d_l : cpu_invalid;
    default:
        return cpu_invalid;
    }
}

InstrId decode(uint32_t word) {
    // The all-zero word would otherwise decode as a shift of $zero by 0, so it has to be caught
    // before the tables are used.
    if (word == 0) {
        return cpu_nop;
    }
    InstrId id;
    switch (word >> 26) {
    case 0:
        id = special_ids[word & 63];
        break;
    case 1:
        id = regimm_ids[(word >> 16) & 31];
        break;
    case 0x10:
        id = decode_cop0(word);
        break;
    case 0x11:
        id = decode_cop1(word);
        break;
    default:
        id = primary_ids[word >> 26];
        break;
    }
    // The tables look at the selecting fields alone; this rejects words whose unused fields are
    // not zero. It runs on the real instruction, before the aliases below replace the id. An
    // invalid id has an empty mask and passes through unchanged.
    if (word & info(id).zero_mask) {
        return cpu_invalid;
    }
    uint32_t rs = (word >> 21) & 31;
    // Comparing $zero with itself is always true, so this beq is shown as an unconditional b. A
    // beq on two equal registers other than $zero stays a beq.
    if (id == cpu_beq && rs == 0 && ((word >> 16) & 31) == 0) {
        return cpu_b;
    }
    // Subtracting from $zero is negation. The result has its own id, so it takes its name, format
    // and properties from the negu row and not from subu.
    if (id == cpu_subu && rs == 0) {
        return cpu_negu;
    }
    return id;
}

constexpr const char* gpr_names[32] = {
    "$zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3", "$t0", "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7",
    "$s0",   "$s1", "$s2", "$s3", "$s4", "$s5", "$s6", "$s7", "$t8", "$t9", "$k0", "$k1", "$gp", "$sp", "$fp", "$ra",
};

// Fills the list from the front and counts as it goes. The longest list requested in operands has
// three kinds, and OperandList::kinds must have room for that many.
OperandList make_list(std::initializer_list<OperandKind> kinds) {
    OperandList list;
    for (OperandKind kind : kinds) {
        list.kinds[list.count++] = kind;
    }
    return list;
}

// These four read the code fields, which differ by instruction: syscall has 20 bits from bit 6,
// break has two 10-bit halves from bits 16 and 6, and a trap has 10 bits from bit 6.
uint32_t syscall_code(uint32_t word) { return (word >> 6) & 0xFFFFF; }
uint32_t break_code1(uint32_t word) { return (word >> 16) & 0x3FF; }
uint32_t break_code2(uint32_t word) { return (word >> 6) & 0x3FF; }
uint32_t trap_code(uint32_t word) { return (word >> 6) & 0x3FF; }

} // namespace

std::string_view opcode_name(InstrId id) { return info(id).name; }

// The address is kept for branch_target; decoding depends on the word alone. decode reads word and
// not word_, so the order of the members does not matter to it.
Instruction::Instruction(uint32_t word, uint32_t vram) : word_(word), vram_(vram), id_(decode(word)) {}

bool Instruction::is_branch() const { return (info(id_).props & BR) != 0; }

bool Instruction::is_branch_likely() const { return (info(id_).props & LIKELY) != 0; }

bool Instruction::is_jump() const { return (info(id_).props & JMP) != 0; }

// Yields the address a branch, j or jal goes to. Other instructions give 0, including jr and jalr,
// whose target is in a register and cannot be known from the word.
uint32_t Instruction::branch_target() const {
    if (is_branch()) {
        // The offset counts instructions from the delay slot. At 0x80001000 an immediate of 0xFFFE
        // is -2, so the target is 0x80001004 - 8 = 0x80000FFC; the unsigned addition makes
        // negative offsets wrap to the right address.
        return vram_ + 4 + static_cast<uint32_t>(simm16() * 4);
    }
    if (id_ == cpu_j || id_ == cpu_jal) {
        // The word holds 26 bits of the target; the top four come from the address of the delay
        // slot. The word 0x08000400 at 0x80001000 gives 0x80000000 | 0x1000 = 0x80001000.
        return ((vram_ + 4) & 0xF0000000u) | ((word_ & 0x03FFFFFFu) << 2);
    }
    return 0;
}

// The answer comes from the table row and not from the register number, so an instruction whose rd
// is $zero is still reported as writing it.
bool Instruction::writes_rd() const { return (info(id_).props & WRD) != 0; }

bool Instruction::writes_rt() const { return (info(id_).props & WRT) != 0; }

// Lists the operands in the order they are printed. For a few formats the contents of the word
// matter too, because default registers and zero codes are left out.
OperandList Instruction::operands() const {
    using K = OperandKind;
    switch (info(id_).format) {
    case Format::none:
        return {};
    case Format::target:
    case Format::jump:
        return make_list({K::target});
    case Format::rs_rt_target:
        return make_list({K::rs, K::rt, K::target});
    case Format::rs_target:
        return make_list({K::rs, K::target});
    case Format::rt_rs_simm:
        return make_list({K::rt, K::rs, K::imm_s16});
    case Format::rt_rs_uimm:
        return make_list({K::rt, K::rs, K::imm_u16});
    case Format::rt_uimm:
        return make_list({K::rt, K::imm_u16});
    case Format::rt_mem:
        return make_list({K::rt, K::offset_base});
    case Format::ft_mem:
        return make_list({K::ft, K::offset_base});
    case Format::op_mem:
        return make_list({K::cache_op, K::offset_base});
    case Format::rd_rs_rt:
        return make_list({K::rd, K::rs, K::rt});
    case Format::rd_rt_rs:
        return make_list({K::rd, K::rt, K::rs});
    case Format::rd_rt_sa:
        return make_list({K::rd, K::rt, K::sa});
    case Format::rd_rt:
        return make_list({K::rd, K::rt});
    case Format::rs_rt:
        return make_list({K::rs, K::rt});
    case Format::rs_rt_code:
        return trap_code(word_) != 0 ? make_list({K::rs, K::rt, K::code}) : make_list({K::rs, K::rt});
    case Format::rs_simm:
        return make_list({K::rs, K::imm_s16});
    case Format::rd:
        return make_list({K::rd});
    case Format::rs:
        return make_list({K::rs});
    case Format::jalr:
        // $ra is the customary link register, so it is left unwritten and the other registers are
        // spelled out.
        return rd() == 31 ? make_list({K::rs}) : make_list({K::rd, K::rs});
    case Format::syscall:
        return syscall_code(word_) != 0 ? make_list({K::code}) : OperandList{};
    case Format::break_code:
        // A nonzero second code forces both to be printed, even if the first is zero, so that its
        // position stays clear. The word 0x000001CD gives codes 0x0 and 0x7, while 0x0007000D
        // gives 0x7 alone.
        if (break_code2(word_) != 0) {
            return make_list({K::code, K::code});
        }
        return break_code1(word_) != 0 ? make_list({K::code}) : OperandList{};
    case Format::rt_cop0:
        return make_list({K::rt, K::cop0_reg});
    case Format::rt_fs:
        return make_list({K::rt, K::fs});
    case Format::rt_cs:
        return make_list({K::rt, K::cop1_cs});
    case Format::fd_fs_ft:
        return make_list({K::fd, K::fs, K::ft});
    case Format::fd_fs:
        return make_list({K::fd, K::fs});
    case Format::fs_ft:
        return make_list({K::fs, K::ft});
    }
    return {};
}

// Builds the text from the name and the operand list. A nonempty target_label replaces the numeric
// address of a branch or jump target, and a word that did not decode is written as raw data so
// that its value is kept.
std::string Instruction::disassemble(std::string_view target_label) const {
    if (!is_valid()) {
        char text[24];
        std::snprintf(text, sizeof text, ".word 0x%08X", word_);
        return text;
    }
    std::string out(opcode_name());
    OperandList list = operands();
    if (list.count == 0) {
        return out;
    }
    // Pads short names so that operands line up in one column; the max keeps resize from cutting a
    // name longer than ten characters. The word 0x27BDFFE0 becomes addiu, six spaces, then $sp,
    // $sp, -32.
    out.resize(std::max<size_t>(out.size(), 10), ' ');
    out += ' ';
    char number[32];
    int code_index = 0;
    for (uint8_t i = 0; i < list.count; ++i) {
        if (i != 0) {
            out += ", ";
        }
        switch (list.kinds[i]) {
        case OperandKind::rs:
            out += gpr_names[rs()];
            break;
        case OperandKind::rt:
            out += gpr_names[rt()];
            break;
        case OperandKind::rd:
            out += gpr_names[rd()];
            break;
        case OperandKind::fs:
            std::snprintf(number, sizeof number, "$f%d", fs());
            out += number;
            break;
        case OperandKind::ft:
            std::snprintf(number, sizeof number, "$f%d", ft());
            out += number;
            break;
        case OperandKind::fd:
            std::snprintf(number, sizeof number, "$f%d", fd());
            out += number;
            break;
        case OperandKind::cop0_reg:
        case OperandKind::cop1_cs:
            // Both kinds of control register are encoded in the rd field and are printed by
            // number, not with a general register name.
            std::snprintf(number, sizeof number, "$%d", rd());
            out += number;
            break;
        case OperandKind::sa:
            std::snprintf(number, sizeof number, "0x%X", sa());
            out += number;
            break;
        case OperandKind::imm_s16:
            std::snprintf(number, sizeof number, "%d", simm16());
            out += number;
            break;
        case OperandKind::imm_u16:
            std::snprintf(number, sizeof number, "0x%X", imm16());
            out += number;
            break;
        case OperandKind::offset_base:
            std::snprintf(number, sizeof number, "%d(", simm16());
            out += number;
            out += gpr_names[rs()];
            out += ')';
            break;
        case OperandKind::target:
            if (!target_label.empty()) {
                out += target_label;
            } else {
                std::snprintf(number, sizeof number, "0x%08X", branch_target());
                out += number;
            }
            break;
        case OperandKind::cache_op:
            // For a cache instruction the rt field holds an operation number, so it is printed as
            // a number and not as a register.
            std::snprintf(number, sizeof number, "0x%X", rt());
            out += number;
            break;
        case OperandKind::code: {
            uint32_t value;
            if (id_ == cpu_syscall) {
                value = syscall_code(word_);
            } else if (id_ == cpu_break) {
                // A break can list two codes, and both have the same operand kind, so code_index
                // tells which half of the field is due.
                value = code_index == 0 ? break_code1(word_) : break_code2(word_);
            } else {
                value = trap_code(word_);
            }
            ++code_index;
            std::snprintf(number, sizeof number, "0x%X", value);
            out += number;
            break;
        }
        }
    }
    return out;
}

} // namespace Strovac
