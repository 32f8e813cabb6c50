// The native code emitter under the live generator: a compiler object with
// fixed scratch and saved registers, function entry and return, labels and
// jumps with compare conditions, direct, indirect and rewritable calls,
// register jumps, integer, multiply/divide, select and floating-point
// operations, code generation and the rewriting of call sites afterwards.
//
// Register map (x86-64, System V):
//   R0 rdi, R1 rsi, R2 rdx, R3 rcx: scratch; they are the first four call
//     argument registers in order, so call arguments need no moves.
//   S0 rbx, S1 r12, S2 r13, S3 r14, S4 r15: saved; callee-saved on the host,
//     so they survive every call the generated code makes.
//   FR0 xmm0: floating-point scratch, the first float argument and result.
//   rax, r8-r11 and xmm1-xmm2 are the emitter's own temporaries.
//
// The first failure of a compiler is kept, with its reason, as its status;
// a failed compiler emits nothing more and generates no code. The memory the
// code lives in is strovac/code_memory.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drimzel/result.hpp"
#include "strovac/code_memory.hpp"

namespace Strovac::jit {

enum Reg : uint8_t { R0, R1, R2, R3, S0, S1, S2, S3, S4, FR0, NoReg };

inline constexpr int max_scratches = 4;
inline constexpr int max_saveds = 5;

// An operand: a register, an immediate, or memory at [base + index << shift + offset]
// (base NoReg for an absolute address held in offset).
struct Operand {
    enum class Kind : uint8_t { Reg, Imm, Mem } kind = Kind::Imm;
    Reg reg = NoReg;   // Reg: the register; Mem: the base
    Reg index = NoReg; // Mem: optional index register
    uint8_t shift = 0; // Mem: index scale as a shift (0-3)
    int64_t value = 0; // Imm: the value; Mem: the displacement or absolute address
};

inline Operand reg(Reg r) { return {Operand::Kind::Reg, r, NoReg, 0, 0}; }
inline Operand imm(int64_t v) { return {Operand::Kind::Imm, NoReg, NoReg, 0, v}; }
inline Operand mem(Reg base, int64_t offset = 0) { return {Operand::Kind::Mem, base, NoReg, 0, offset}; }
inline Operand mem_abs(const void* address) {
    return {Operand::Kind::Mem, NoReg, NoReg, 0, (int64_t) reinterpret_cast<uintptr_t>(address)};
}
inline Operand mem_idx(Reg base, Reg index, uint8_t shift, int64_t offset = 0) {
    return {Operand::Kind::Mem, base, index, shift, offset};
}

// Moves (op1). The sized forms load or store that width: a load sign- or
// zero-extends to 64 bits, a store writes the low bytes.
enum class Op1 : uint8_t { Mov, MovU32, MovS32, MovU16, MovS16, MovU8, MovS8, Not };
// Two-operand integer operations (op2); Op32 forms work on 32 bits (the
// upper half of the result is zero, like the host).
enum class Op2 : uint8_t { Add, Sub, Mul, And, Or, Xor, Shl, Lshr, Ashr, Rotl, Rotr };
// op0: R1:R0 = R0 * R1 (low in R0); R0 = R0 / R1 and R1 = R0 % R1.
enum class Op0 : uint8_t { LmulUw, LmulSw, DivmodUw, DivmodSw, DivmodU32, DivmodS32 };
enum class FOp1 : uint8_t {
    MovF64,
    MovF32,
    NegF64,
    NegF32,
    AbsF64,
    AbsF32,
    ConvF64FromF32,
    ConvF32FromF64,
    ConvSwFromF64,
    ConvSwFromF32,
    ConvS32FromF64,
    ConvS32FromF32,
    ConvF64FromSw,
    ConvF32FromSw,
    ConvF64FromS32,
    ConvF32FromS32
};
enum class FOp2 : uint8_t { AddF64, SubF64, MulF64, DivF64, AddF32, SubF32, MulF32, DivF32 };

enum class Cond : uint8_t {
    Equal,
    NotEqual,
    Less,
    GreaterEqual,
    Greater,
    LessEqual, // unsigned
    SigLess,
    SigGreaterEqual,
    SigGreater,
    SigLessEqual, // signed
    FEqual,
    FNotEqual,
    FLess,
    FGreaterEqual,
    FLessEqual,
    FGreater, // after a float compare
};

// Argument and result kinds of a call: up to four words (R0..R3) or one
// float/double in FR0; a word result lands in R0, a float result in FR0.
enum class ArgType : uint8_t { None, Word, F32, F64 };
struct CallType {
    ArgType result = ArgType::None;
    std::vector<ArgType> args;
};

struct Label;
struct Jump;

class Compiler {
public:
    Compiler();
    ~Compiler();
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // Starts a function: saves `saveds` saved registers and aligns the stack.
    // With args_to_saved the word arguments arrive in S0, S1, ..., else they
    // stay in R0, R1, ...
    void emit_enter(int arg_count, int scratches, int fscratches, int saveds, bool args_to_saved = true);
    void emit_return_void();

    Label* emit_label();
    // An unconditional jump, bound later with set_label (or set_target when
    // rewritable).
    Jump* emit_jump(bool rewritable = false);
    // Compares a with b (64 bits, or 32 with op32) and jumps when cond holds.
    Jump* emit_cmp(Cond cond, const Operand& a, const Operand& b, bool op32 = false);
    // A call with the arguments already in R0..R3 / FR0; bound later with
    // set_label (a function of this compiler) or, when rewritable, set_target.
    Jump* emit_call(const CallType& type, bool rewritable = false);
    // A call through a register, memory or an immediate address. With
    // tail_call the frame is left first and the callee returns to our caller.
    void emit_icall(const CallType& type, const Operand& target, bool tail_call = false);
    // A jump through a register, memory or an immediate address.
    void emit_ijump(const Operand& target);

    void emit_op0(Op0 op);
    void emit_op1(Op1 op, const Operand& dst, const Operand& src);
    void emit_op2(Op2 op, const Operand& dst, const Operand& a, const Operand& b, bool op32 = false);
    // Compares (Sub) or tests (And) without a result; sets the flags for
    // op_flags and select.
    void emit_op2u(Op2 op, const Operand& a, const Operand& b, bool op32 = false);
    // dst = cond ? 1 : 0 from the last flag-setting operation.
    void emit_op_flags(const Operand& dst, Cond cond);
    // dst_reg = cond ? src : other_reg.
    void emit_select(Cond cond, Reg dst_reg, const Operand& src, Reg other_reg);
    void emit_fop1(FOp1 op, const Operand& dst, const Operand& src);
    void emit_fop2(FOp2 op, const Operand& dst, const Operand& a, const Operand& b);
    // Float compare of a with b (double unless f32), setting the F* conditions.
    void emit_fcmp(const Operand& a, const Operand& b, bool f32 = false);

    void set_label(Jump* jump, Label* label);
    void set_target(Jump* jump, uint64_t target);

    // Finishes the code into writable pages; null on failure (an unbound
    // jump, an operand the emitter cannot encode, no memory), status() says
    // why. seal_code must run before the code runs.
    void* generate_code();
    size_t get_generated_code_size() const { return generated_size_; }
    // Where the code runs minus where it was written: always 0 here.
    intptr_t get_executable_offset() const { return 0; }
    bool failed() const { return !status_.ok(); }
    // The first failure and its reason; ok while nothing has failed.
    const drimzel::Status& status() const { return status_; }

    static uintptr_t get_label_addr(const Label* label);
    // The address to hand to set_jump_addr for a rewritable jump or call.
    static uintptr_t get_jump_addr(const Jump* jump);

private:
    // Keeps the first failure.
    void fail(std::string message);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    size_t generated_size_ = 0;
    drimzel::Status status_;
};

} // namespace Strovac::jit
