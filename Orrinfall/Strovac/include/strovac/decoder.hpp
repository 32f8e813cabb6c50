// The MIPS decoder of the mod recompiler: one VR4300 (MIPS III) instruction
// word at its address, its unique id, fields, targets and assembler text.
//
// Pseudo-instructions: the word 0 is `nop`, `beq $zero, $zero` is `b` and
// `subu` with rs = $zero is `negu`. Nothing else is renamed: `or` stays `or`
// (no move), `nor` stays `nor`, `beq`/`bne` against $zero stay themselves
// and `bgezal $zero` stays `bgezal`.
//
// A word that is no VR4300 instruction the game's compiler can emit (an
// unknown opcode or function, a must-be-zero field that is not zero, a
// coprocessor-2 or coprocessor-0 condition instruction) decodes as
// `InstrId::cpu_invalid`, named "invalid", and reads as ".word 0x...".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Strovac {

enum class InstrId : uint16_t {
    cpu_invalid,
#define X(ident, name, format, props, zero) ident,
#include "strovac/decoder_list.inc"
#undef X
    count
};

// The assembler name of an id ("addu", "c.eq.s"; "invalid" for an unknown word).
std::string_view opcode_name(InstrId id);

// One operand as the assembler text shows it, in text order.
enum class OperandKind : uint8_t {
    rs,
    rt,
    rd, // general registers
    fs,
    ft,
    fd,       // floating-point registers
    cop0_reg, // coprocessor-0 register (the rd field)
    cop1_cs,  // floating-point control register (the fs field)
    sa,       // shift amount
    imm_s16,
    imm_u16,     // the immediate, signed decimal / unsigned hexadecimal
    offset_base, // offset(rs) of a load or store
    target,      // branch or jump target
    cache_op,    // the rt field of cache
    code,        // syscall, break and trap codes (as many as the text shows)
};

struct OperandList {
    std::array<OperandKind, 4> kinds{};
    uint8_t count = 0;
    const OperandKind* begin() const { return kinds.data(); }
    const OperandKind* end() const { return kinds.data() + count; }
};

class Instruction {
public:
    // word: the big-endian MIPS encoding as a number; vram: its address.
    Instruction(uint32_t word, uint32_t vram);

    InstrId unique_id() const { return id_; }
    uint32_t word() const { return word_; }
    uint32_t vram() const { return vram_; }
    bool is_valid() const { return id_ != InstrId::cpu_invalid; }
    std::string_view opcode_name() const { return Strovac::opcode_name(id_); }

    // Raw fields, whether or not the instruction uses them. Register numbers
    // are the o32 numbers (28 gp, 29 sp, 30 fp, 31 ra).
    int rs() const { return static_cast<int>((word_ >> 21) & 31); }
    int rt() const { return static_cast<int>((word_ >> 16) & 31); }
    int rd() const { return static_cast<int>((word_ >> 11) & 31); }
    int sa() const { return static_cast<int>((word_ >> 6) & 31); }
    int fs() const { return rd(); }
    int ft() const { return rt(); }
    int fd() const { return sa(); }
    int cop0_reg() const { return rd(); }
    int cop1_cs() const { return rd(); }
    uint16_t imm16() const { return static_cast<uint16_t>(word_); }
    int32_t simm16() const { return static_cast<int16_t>(word_); }

    // A conditional or unconditional branch (b, beq ... bc1tl, the linking
    // regimm branches); not j, jal, jr or jalr.
    bool is_branch() const;
    bool is_branch_likely() const;
    // j, jal, jr or jalr.
    bool is_jump() const;
    // The target of a branch (address + 4 + 4 * offset) or of j/jal (the
    // 256 MiB region of the delay slot); 0 for any other instruction.
    uint32_t branch_target() const;

    // Whether the instruction writes the general register named by its rd
    // or rt field (registers written implicitly, like ra by jal, do not count).
    bool writes_rd() const;
    bool writes_rt() const;

    OperandList operands() const;

    // Assembler text: the opcode name padded to 11 columns, then the operands
    // separated by ", ". A non-empty target_label is written in place of the
    // branch or jump target.
    std::string disassemble(std::string_view target_label = {}) const;

private:
    uint32_t word_;
    uint32_t vram_;
    InstrId id_;
};

} // namespace Strovac
