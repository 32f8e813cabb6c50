/*
 * Emits x86-64 machine code into a reserved block of memory through the Xbyak assembler. Callers
 * describe operations on virtual registers, memory and immediates; most steps load operands into
 * scratch registers that the virtual set does not include, do the work there and store the result.
 * Jumps and calls are either tied to a label with set_label or carry a 64-bit target that
 * set_target overwrites. The first failure is kept and turns later steps into no-ops, so a caller
 * can check once at the end. generate_code finishes the block, and label and patch addresses read
 * as 0 until it has succeeded.
 */
#include "strovac/jit.hpp"

#include <fmt/format.h>

#include <cstring>
#include <new>
#include <string>

#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>

namespace Strovac::jit {

namespace {

// The value of Reg is the index, so the order is fixed. rdi, rsi, rdx and rcx are the first four
// System V argument registers, so arguments held there need no shuffling before a call. rbx and
// r12 to r15 belong to the caller under that convention and must be pushed before use. rax, r9,
// r10 and r11 are absent because the emitter uses them as scratch.
const Xbyak::Reg64& host_reg(Reg r) {
    static const Xbyak::Reg64 map[] = {Xbyak::util::rdi, Xbyak::util::rsi, Xbyak::util::rdx,
                                       Xbyak::util::rcx, Xbyak::util::rbx, Xbyak::util::r12,
                                       Xbyak::util::r13, Xbyak::util::r14, Xbyak::util::r15};
    return map[r];
}

// Displacements and most immediates are 32 bits wide and sign-extended by the processor. So -1 and
// 0x7FFFFFFF fit, but 0x80000000 does not and has to go through a register.
bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A request the emitter does not take; what says which.
struct EmitError {
    // The throws in this code pass string literals, so the pointer stays valid and needs no owner.
    const char* what;
};

// The assembler's refusal with its error number and text.
std::string assembler_error(const Xbyak::Error& e) {
    return fmt::format("assembler error {}: {}", static_cast<int>(e), e.what());
}

} // namespace

// A position in the code. emit_label places it at once, but its absolute address is filled in by
// generate_code.
struct Label {
    Xbyak::Label xl;
    uintptr_t addr = 0;
};

// One jump or call site. An ordinary site refers to target, which set_label later ties to a
// position. A rewritable site does not use target and instead loads its destination from an
// immediate inside the code.
struct Jump {
    Xbyak::Label target;
    bool rewritable = false;
    // Set once the destination is settled; rewritable sites are created with it set. generate_code
    // refuses to finish while any site lacks it.
    bool bound = false;
    size_t patch_offset = 0; // of the 64-bit target of a rewritable site
    uintptr_t patch_addr = 0;
};

using namespace Xbyak::util;

// The assembler together with the state of the function being emitted. The vectors own the labels
// and jumps through unique_ptr, so the raw pointers given to callers stay valid while the vectors
// grow and end with the Compiler.
struct Compiler::Impl : Xbyak::CodeGenerator {
    // Code starts code_start_offset bytes into the block, and the capacity shrinks by the same
    // amount so that the end still matches. map_ keeps the true start, which commit_code and
    // release_reservation are given.
    Impl(uint8_t* map, size_t capacity)
        : Xbyak::CodeGenerator(capacity - code_start_offset, map + code_start_offset), map_(map) {}

    uint8_t* map_;
    std::vector<std::unique_ptr<Label>> labels;
    std::vector<std::unique_ptr<Jump>> jumps;
    // saveds and pad describe the frame built by emit_enter. epilogue undoes exactly that, so
    // changing them in between would leave the stack unbalanced at the return.
    int saveds = 0;
    bool pad = false;
    bool entered = false;

    const Xbyak::Reg64& int_reg(const Operand& o) {
        // FR0 and above are not in host_reg's table, so the test has to come before the lookup.
        if (o.reg >= FR0) throw EmitError{"a floating-point register where a word register belongs"};
        return host_reg(o.reg);
    }

    // The effective address of a memory operand; r11 carries what does not
    // fit the encoding.
    Xbyak::RegExp exp(const Operand& m) {
        if (m.kind != Operand::Kind::Mem) throw EmitError{"a register or immediate where memory belongs"};
        if (m.reg == NoReg && m.index == NoReg) {
            // Without base or index the value is an absolute address, and it goes through r11
            // whatever its size.
            mov(r11, (uint64_t)m.value);
            return Xbyak::RegExp(r11);
        }
        Xbyak::RegExp e;
        bool have_base = false;
        if (!fits_i32(m.value)) {
            // A displacement such as 0x100000000 cannot be encoded, so r11 takes the full value
            // plus the base and serves as the new base. The add changes the flags, so operands
            // have to be loaded before the comparison whose flags are wanted.
            mov(r11, (uint64_t)m.value);
            if (m.reg != NoReg) add(r11, host_reg(m.reg));
            e = Xbyak::RegExp(r11);
            have_base = true;
        } else if (m.reg != NoReg) {
            if (m.reg >= FR0) throw EmitError{"a floating-point register as the base of an address"};
            e = Xbyak::RegExp(host_reg(m.reg)) + (int32_t)m.value;
            have_base = true;
        }
        if (m.index != NoReg) {
            // The processor scales an index by 1, 2, 4 or 8, which is a shift of 0 to 3.
            if (m.index >= FR0 || m.shift > 3) throw EmitError{"an index register or scale an address cannot take"};
            Xbyak::RegExp idx = Xbyak::RegExp(host_reg(m.index), 1 << m.shift);
            // With no base register the displacement has not been used yet and is added to the
            // index here. In the other case e already contains it.
            e = have_base ? e + idx : idx + (int32_t)m.value;
        }
        return e;
    }

    // Brings any kind of operand into t as a full 64-bit word. A register that is already t costs
    // no instruction. A memory operand may use r11, so a value kept there does not survive a load.
    void load(const Xbyak::Reg64& t, const Operand& o) {
        switch (o.kind) {
        case Operand::Kind::Reg: {
            const auto& r = int_reg(o);
            if (r.getIdx() != t.getIdx()) mov(t, r);
            break;
        }
        case Operand::Kind::Imm:
            mov(t, (uint64_t)o.value);
            break;
        case Operand::Kind::Mem:
            mov(t, qword[exp(o)]);
            break;
        }
    }
    // Writes t to dst. The byte count matters for memory alone: a register destination receives
    // all 64 bits, so the caller must have extended the value in t beforehand.
    void store(const Operand& dst, const Xbyak::Reg64& t, int bytes = 8) {
        switch (dst.kind) {
        case Operand::Kind::Reg: {
            const auto& r = int_reg(dst);
            if (r.getIdx() != t.getIdx()) mov(r, t);
            break;
        }
        case Operand::Kind::Mem: {
            // The address is built after the value is already in t, so r11 may be reused even if
            // the value itself was loaded through it.
            Xbyak::RegExp e = exp(dst);
            if (bytes == 8) mov(qword[e], t);
            else if (bytes == 4) mov(dword[e], t.cvt32());
            else if (bytes == 2) mov(word[e], t.cvt16());
            else mov(byte[e], t.cvt8());
            break;
        }
        case Operand::Kind::Imm:
            throw EmitError{"an immediate as a destination"};
        }
    }

    // There is one virtual floating-point register, FR0, and it lives in xmm0. That leaves xmm1
    // and xmm2 free as scratch for the operations below.
    const Xbyak::Xmm& xmm_reg(const Operand& o) {
        if (o.reg != FR0) throw EmitError{"a word register where the floating-point register belongs"};
        return xmm0;
    }
    // Loads four bytes for f32 and eight otherwise. Between registers the whole xmm register is
    // copied, so the width does not matter there.
    void loadf(const Xbyak::Xmm& x, const Operand& o, bool f32) {
        if (o.kind == Operand::Kind::Reg) {
            const auto& src = xmm_reg(o);
            if (src.getIdx() != x.getIdx()) movaps(x, src);
        } else if (o.kind == Operand::Kind::Mem) {
            Xbyak::RegExp e = exp(o);
            if (f32) movss(x, dword[e]);
            else movsd(x, qword[e]);
        } else {
            throw EmitError{"an immediate as a floating-point operand"};
        }
    }
    void storef(const Operand& dst, const Xbyak::Xmm& x, bool f32) {
        if (dst.kind == Operand::Kind::Reg) {
            const auto& d = xmm_reg(dst);
            if (d.getIdx() != x.getIdx()) movaps(d, x);
        } else if (dst.kind == Operand::Kind::Mem) {
            Xbyak::RegExp e = exp(dst);
            if (f32) movss(dword[e], x);
            else movsd(qword[e], x);
        } else {
            // An immediate cannot be written to, and floating-point constants have to come from
            // memory or FR0 as well, since loadf refuses immediates too.
            throw EmitError{"an immediate as a floating-point destination"};
        }
    }

    // Undoes emit_enter in reverse: first the padding, then the saved registers from last to
    // first. It leaves rax alone, which the tail call in emit_icall relies on to hold its target.
    void epilogue() {
        if (pad) add(rsp, 8);
        for (int i = saveds - 1; i >= 0; i--) pop(host_reg((Reg)(S0 + i)));
    }

    // Less and Greater without the Sig prefix are unsigned: comparing -1 with 1, Less fails
    // because -1 is the largest unsigned word, while SigLess holds. The floating-point conditions
    // share the unsigned jumps because ucomiss and ucomisd report their result in the same flags.
    // T_NEAR asks for a 32-bit distance, since the target may not be placed yet and a short jump
    // reaches only about 127 bytes.
    void jump_on(Cond c, const Xbyak::Label& l) {
        switch (c) {
        case Cond::Equal:
        case Cond::FEqual:
            je(l, T_NEAR);
            break;
        case Cond::NotEqual:
        case Cond::FNotEqual:
            jne(l, T_NEAR);
            break;
        case Cond::Less:
        case Cond::FLess:
            jb(l, T_NEAR);
            break;
        case Cond::GreaterEqual:
        case Cond::FGreaterEqual:
            jae(l, T_NEAR);
            break;
        case Cond::Greater:
        case Cond::FGreater:
            ja(l, T_NEAR);
            break;
        case Cond::LessEqual:
        case Cond::FLessEqual:
            jbe(l, T_NEAR);
            break;
        case Cond::SigLess:
            jl(l, T_NEAR);
            break;
        case Cond::SigGreaterEqual:
            jge(l, T_NEAR);
            break;
        case Cond::SigGreater:
            jg(l, T_NEAR);
            break;
        case Cond::SigLessEqual:
            jle(l, T_NEAR);
            break;
        }
    }
    // Uses the same pairing of conditions as jump_on; a condition added to one of the three
    // switches belongs in the others too. It writes one byte, and the caller must widen it.
    void set_on(Cond c, const Xbyak::Reg8& r) {
        switch (c) {
        case Cond::Equal:
        case Cond::FEqual:
            sete(r);
            break;
        case Cond::NotEqual:
        case Cond::FNotEqual:
            setne(r);
            break;
        case Cond::Less:
        case Cond::FLess:
            setb(r);
            break;
        case Cond::GreaterEqual:
        case Cond::FGreaterEqual:
            setae(r);
            break;
        case Cond::Greater:
        case Cond::FGreater:
            seta(r);
            break;
        case Cond::LessEqual:
        case Cond::FLessEqual:
            setbe(r);
            break;
        case Cond::SigLess:
            setl(r);
            break;
        case Cond::SigGreaterEqual:
            setge(r);
            break;
        case Cond::SigGreater:
            setg(r);
            break;
        case Cond::SigLessEqual:
            setle(r);
            break;
        }
    }
    // Copies s to d if the condition holds and otherwise leaves d as it was, so d must already
    // contain the alternative value.
    void move_on(Cond c, const Xbyak::Reg64& d, const Xbyak::Reg64& s) {
        switch (c) {
        case Cond::Equal:
        case Cond::FEqual:
            cmove(d, s);
            break;
        case Cond::NotEqual:
        case Cond::FNotEqual:
            cmovne(d, s);
            break;
        case Cond::Less:
        case Cond::FLess:
            cmovb(d, s);
            break;
        case Cond::GreaterEqual:
        case Cond::FGreaterEqual:
            cmovae(d, s);
            break;
        case Cond::Greater:
        case Cond::FGreater:
            cmova(d, s);
            break;
        case Cond::LessEqual:
        case Cond::FLessEqual:
            cmovbe(d, s);
            break;
        case Cond::SigLess:
            cmovl(d, s);
            break;
        case Cond::SigGreaterEqual:
            cmovge(d, s);
            break;
        case Cond::SigGreater:
            cmovg(d, s);
            break;
        case Cond::SigLessEqual:
            cmovle(d, s);
            break;
        }
    }

    // mov rax, imm64 with the immediate recorded as a patch site.
    void patchable_target(Jump* j, uint64_t initial) {
        // The two opcode bytes are written by hand to force the ten-byte form. The assembler's own
        // mov may choose a shorter encoding for a value such as all ones, and then there would be
        // no eight bytes to overwrite later.
        db(0x48);
        db(0xB8);
        // Recorded after the opcode bytes, so it is the offset of the immediate itself. A site
        // that starts at offset 0x40 gets patch_offset 0x42.
        j->patch_offset = getSize();
        dq(initial);
        j->rewritable = true;
    }

    void after_call(const CallType& t) {
        // The host convention returns a word in rax, but callers of the emitter expect it in the
        // first virtual register, which is rdi.
        if (t.result == ArgType::Word) mov(rdi, rax);
        if (t.args.size() > 4) throw EmitError{"a call with more than four arguments"};
    }
};

Compiler::Compiler() {
    drimzel::Result<uint8_t*> map = reserve_code();
    // On failure impl_ stays null, so failed() has to be tested before impl_ is dereferenced.
    if (!map) {
        status_ = map.error();
        return;
    }
    impl_ = std::make_unique<Impl>(*map, code_reservation);
}

Compiler::~Compiler() {
    // Once code has been generated, the memory outlives the compiler, because the caller still
    // runs it. Otherwise the reservation is given back here.
    if (impl_ && generated_size_ == 0) release_reservation(impl_->map_);
}

void Compiler::fail(std::string message) {
    // Keeps the first error, which is the cause; a later one does not replace it.
    if (status_.ok()) status_ = drimzel::fail(std::move(message));
}

// Runs one emission step. A failure (a request the emitter does not take,
// an encoding the assembler refuses, the reservation full, no memory) is
// kept as the compiler's error; a failed compiler emits nothing more.
#define EMIT(body)                                                                                                     \
    do {                                                                                                               \
        if (failed()) break;                                                                                           \
        try {                                                                                                          \
            Impl& x = *impl_;                                                                                          \
            body;                                                                                                      \
        } catch (const EmitError& e) {                                                                                 \
            fail(e.what);                                                                                              \
        } catch (const Xbyak::Error& e) {                                                                              \
            fail(assembler_error(e));                                                                                  \
        } catch (const std::bad_alloc&) {                                                                              \
            fail("no memory for the emitter's records");                                                               \
        }                                                                                                              \
    } while (0)

// Starts a function: saves the callee-saved registers it will use, aligns the stack and optionally
// copies the arguments into saved registers. The scratch counts are checked against the limits but
// need no code, as those registers are not preserved.
void Compiler::emit_enter(int arg_count, int scratches, int fscratches, int saveds, bool args_to_saved) {
    // The body is a macro argument, so a comma outside parentheses would split it. A break outside
    // an inner loop or switch leaves the step early.
    EMIT({
        if (scratches > max_scratches || fscratches > 1 || saveds > max_saveds || arg_count > 4 ||
            (args_to_saved && arg_count > saveds))
            throw EmitError{"a frame with more registers or arguments than the emitter has"};
        x.align(16);
        for (int i = 0; i < saveds; i++) x.push(host_reg((Reg)(S0 + i)));
        x.saveds = saveds;
        // At entry rsp is 8 past a 16-byte boundary; keep calls aligned.
        x.pad = saveds % 2 == 0;
        if (x.pad) x.sub(rsp, 8);
        if (args_to_saved) {
            // This has to follow the pushes, because it overwrites registers whose old values
            // belong to the caller. With two saved registers the frame holds 8 + 16 bytes, and the
            // padding of 8 brings it to 32; with one it is 16 and needs none.
            for (int i = 0; i < arg_count; i++) x.mov(host_reg((Reg)(S0 + i)), host_reg((Reg)(R0 + i)));
        }
        x.entered = true;
    });
}

void Compiler::emit_return_void() {
    EMIT({
        x.epilogue();
        x.ret();
    });
}

// Places a label at the current position. A jump may be emitted before or after it, since
// set_label connects the two later. A compiler that has already failed returns null.
Label* Compiler::emit_label() {
    Label* result = nullptr;
    EMIT({
        auto l = std::make_unique<Label>();
        x.L(l->xl);
        result = l.get();
        x.labels.push_back(std::move(l));
    });
    return result;
}

// Emits an unconditional jump. The ordinary form waits for set_label; the rewritable form jumps
// through rax to a 64-bit address that set_target fills in, and so can reach any address.
Jump* Compiler::emit_jump(bool rewritable) {
    Jump* result = nullptr;
    EMIT({
        auto j = std::make_unique<Jump>();
        if (rewritable) {
            // All ones stands in the code until set_target writes the real address.
            x.patchable_target(j.get(), ~0ull);
            x.jmp(rax);
            // No label will be attached, so the check in generate_code must not wait for one.
            j->bound = true;
        } else {
            x.jmp(j->target, Xbyak::CodeGenerator::T_NEAR);
        }
        result = j.get();
        x.jumps.push_back(std::move(j));
    });
    return result;
}

// Compares a with b and jumps to a label given later if cond holds. The returned jump is of the
// ordinary kind and must be bound with set_label before generate_code.
Jump* Compiler::emit_cmp(Cond cond, const Operand& a, const Operand& b, bool op32) {
    Jump* result = nullptr;
    EMIT({
        auto j = std::make_unique<Jump>();
        x.load(rax, a);
        if (b.kind == Operand::Kind::Imm && fits_i32(b.value)) {
            // The immediate is sign-extended for the 64-bit form, so -1 compares as a full word of
            // ones. A value outside the signed 32-bit range goes through r10 instead.
            if (op32) x.cmp(eax, (uint32_t)b.value);
            else x.cmp(rax, (int32_t)b.value);
        } else {
            x.load(r10, b);
            if (op32) x.cmp(eax, r10d);
            else x.cmp(rax, r10);
        }
        x.jump_on(cond, j->target);
        result = j.get();
        x.jumps.push_back(std::move(j));
    });
    return result;
}

// Emits a call whose target is given later, by set_label or, if rewritable, by set_target. The
// caller has already placed the arguments in the virtual registers that match the host convention.
Jump* Compiler::emit_call(const CallType& type, bool rewritable) {
    Jump* result = nullptr;
    EMIT({
        auto j = std::make_unique<Jump>();
        if (rewritable) {
            x.patchable_target(j.get(), ~0ull);
            x.call(rax);
            j->bound = true;
        } else {
            x.call(j->target);
        }
        x.after_call(type);
        result = j.get();
        x.jumps.push_back(std::move(j));
    });
    return result;
}

// Calls through an operand known when the code runs. A tail call removes the frame and jumps, so
// the callee returns straight to this function's caller and nothing is emitted after the jump.
void Compiler::emit_icall(const CallType& type, const Operand& target, bool tail_call) {
    EMIT({
        if (type.args.size() > 4) throw EmitError{"a call with more than four arguments"};
        if (target.kind == Operand::Kind::Reg && !tail_call) {
            x.call(x.int_reg(target));
        } else {
            // The target must be in rax before the epilogue, since it may sit in a saved register
            // that the pops overwrite or be addressed through one.
            x.load(rax, target);
            if (tail_call) {
                x.epilogue();
                x.jmp(rax);
                break;
            }
            x.call(rax);
        }
        x.after_call(type);
    });
}

// Jumps through a register, through a word in memory, or to an absolute address. The frame is left
// as it is, so the code at the target runs with the stack this function set up.
void Compiler::emit_ijump(const Operand& target) {
    EMIT({
        if (target.kind == Operand::Kind::Reg) x.jmp(x.int_reg(target));
        else if (target.kind == Operand::Kind::Mem) x.jmp(qword[x.exp(target)]);
        else {
            x.mov(rax, (uint64_t)target.value);
            x.jmp(rax);
        }
    });
}

// Works on fixed registers: R0 and R1 are the inputs and receive both results. A multiplication
// leaves the low word in R0 and the high word in R1; a division leaves the quotient in R0 and the
// remainder in R1. For 17 and 5 the division gives 3 and 2. The divisor must not be zero, because
// the processor traps on it.
void Compiler::emit_op0(Op0 op) {
    EMIT({
        x.mov(r9, rdx); // R2 survives
        switch (op) {
        case Op0::LmulUw:
            x.mov(rax, rdi);
            x.mul(rsi);
            break;
        case Op0::LmulSw:
            x.mov(rax, rdi);
            x.imul(rsi);
            break;
        case Op0::DivmodUw:
            x.mov(rax, rdi);
            // The dividend is rdx:rax, so the upper half must be cleared for an unsigned division;
            // the signed forms fill it with the sign through cqo or cdq. Clearing edx also clears
            // the rest of rdx.
            x.xor_(edx, edx);
            x.div(rsi);
            break;
        case Op0::DivmodSw:
            x.mov(rax, rdi);
            x.cqo();
            x.idiv(rsi);
            break;
        case Op0::DivmodU32:
            x.mov(eax, edi);
            x.xor_(edx, edx);
            x.div(esi);
            break;
        case Op0::DivmodS32:
            // The 32-bit division writes eax and edx, which zeroes the upper halves. Dividing -7
            // by 2 therefore leaves 0xFFFFFFFD and 0xFFFFFFFF in R0 and R1, not sign-extended
            // words.
            x.mov(eax, edi);
            x.cdq();
            x.idiv(esi);
            break;
        }
        x.mov(rdi, rax);
        x.mov(rsi, rdx);
        x.mov(rdx, r9);
    });
}

// Copies, inverts or narrows one operand. The sized moves first extend the value to 64 bits in
// rax, so a register destination gets the extended word while a memory destination gets just the
// low bytes.
void Compiler::emit_op1(Op1 op, const Operand& dst, const Operand& src) {
    EMIT({
        auto sized_load = [&](int bytes, bool sign) {
            // An immediate is extended at emission time, so no extra instruction is needed. For
            // one byte, 0xFF becomes -1 if signed and 255 if not.
            if (src.kind == Operand::Kind::Imm) {
                int64_t v = src.value;
                if (bytes == 4) v = sign ? (int64_t)(int32_t)v : (int64_t)(uint32_t)v;
                if (bytes == 2) v = sign ? (int64_t)(int16_t)v : (int64_t)(uint16_t)v;
                if (bytes == 1) v = sign ? (int64_t)(int8_t)v : (int64_t)(uint8_t)v;
                x.mov(rax, (uint64_t)v);
                return;
            }
            if (src.kind == Operand::Kind::Reg) {
                const auto& r = x.int_reg(src);
                // No separate zero extension is needed for 32 bits, because writing eax clears the
                // upper half of rax.
                if (bytes == 4) sign ? x.movsxd(rax, r.cvt32()) : x.mov(eax, r.cvt32());
                else if (bytes == 2) sign ? x.movsx(rax, r.cvt16()) : x.movzx(eax, r.cvt16());
                else sign ? x.movsx(rax, r.cvt8()) : x.movzx(eax, r.cvt8());
                return;
            }
            Xbyak::RegExp e = x.exp(src);
            if (bytes == 4) sign ? x.movsxd(rax, dword[e]) : x.mov(eax, dword[e]);
            else if (bytes == 2) sign ? x.movsx(rax, word[e]) : x.movzx(eax, word[e]);
            else sign ? x.movsx(rax, byte[e]) : x.movzx(eax, byte[e]);
        };
        switch (op) {
        case Op1::Mov:
            if (dst.kind == Operand::Kind::Reg) x.load(x.int_reg(dst), src);
            else if (src.kind == Operand::Kind::Reg) x.store(dst, x.int_reg(src));
            else {
                // x86 has no move from memory to memory, so the value passes through rax. An
                // immediate bound for memory takes the same route.
                x.load(rax, src);
                x.store(dst, rax);
            }
            break;
        case Op1::Not:
            x.load(rax, src);
            x.not_(rax);
            x.store(dst, rax);
            break;
        case Op1::MovU32:
            sized_load(4, false);
            x.store(dst, rax, 4);
            break;
        case Op1::MovS32:
            sized_load(4, true);
            x.store(dst, rax, 4);
            break;
        case Op1::MovU16:
            sized_load(2, false);
            x.store(dst, rax, 2);
            break;
        case Op1::MovS16:
            sized_load(2, true);
            x.store(dst, rax, 2);
            break;
        case Op1::MovU8:
            sized_load(1, false);
            x.store(dst, rax, 1);
            break;
        case Op1::MovS8:
            sized_load(1, true);
            x.store(dst, rax, 1);
            break;
        }
    });
}

// Computes dst = a op b in rax and stores it last, so dst may be the same operand as a or b. With
// op32 a register result has its upper half cleared, and a memory result is four bytes.
void Compiler::emit_op2(Op2 op, const Operand& dst, const Operand& a, const Operand& b, bool op32) {
    EMIT({
        bool shift = op == Op2::Shl || op == Op2::Lshr || op == Op2::Ashr || op == Op2::Rotl || op == Op2::Rotr;
        const Xbyak::Reg& acc = op32 ? static_cast<const Xbyak::Reg&>(eax) : static_cast<const Xbyak::Reg&>(rax);
        const Xbyak::Reg& other = op32 ? static_cast<const Xbyak::Reg&>(r10d) : static_cast<const Xbyak::Reg&>(r10);
        x.load(rax, a);
        if (shift) {
            // The processor reduces a count in cl in the same way, so both forms agree: a 32-bit
            // shift by 33 shifts by 1.
            int mask = op32 ? 31 : 63;
            bool by_imm = b.kind == Operand::Kind::Imm;
            if (!by_imm) {
                // A variable count must be in cl, but rcx is also a virtual register, so its value
                // waits in r9. The count goes through r10 and is loaded before rcx is overwritten,
                // since b may itself be rcx or be addressed through it.
                x.load(r10, b);
                x.mov(r9, rcx);
                x.mov(rcx, r10);
            }
            auto count = [&](auto emit_imm, auto emit_cl) {
                if (by_imm) emit_imm((uint8_t)(b.value & mask));
                else emit_cl();
            };
            switch (op) {
            case Op2::Shl:
                count([&](uint8_t n) { x.shl(acc, n); }, [&] { x.shl(acc, cl); });
                break;
            case Op2::Lshr:
                count([&](uint8_t n) { x.shr(acc, n); }, [&] { x.shr(acc, cl); });
                break;
            case Op2::Ashr:
                count([&](uint8_t n) { x.sar(acc, n); }, [&] { x.sar(acc, cl); });
                break;
            case Op2::Rotl:
                count([&](uint8_t n) { x.rol(acc, n); }, [&] { x.rol(acc, cl); });
                break;
            default:
                count([&](uint8_t n) { x.ror(acc, n); }, [&] { x.ror(acc, cl); });
                break;
            }
            // Restored before the store, because dst may be rcx, which must end up with the
            // result, or an address built on it.
            if (!by_imm) x.mov(rcx, r9);
        } else {
            // Mul is left out because the form of imul used below takes a register. The other
            // operations sign-extend the immediate, so adding -1 as 0xFFFFFFFF still subtracts one
            // from a 64-bit word.
            bool use_imm = b.kind == Operand::Kind::Imm && fits_i32(b.value) && op != Op2::Mul;
            if (!use_imm) x.load(r10, b);
            uint32_t iv = (uint32_t)b.value;
            switch (op) {
            case Op2::Add:
                use_imm ? x.add(acc, iv) : x.add(acc, other);
                break;
            case Op2::Sub:
                use_imm ? x.sub(acc, iv) : x.sub(acc, other);
                break;
            case Op2::And:
                use_imm ? x.and_(acc, iv) : x.and_(acc, other);
                break;
            case Op2::Or:
                use_imm ? x.or_(acc, iv) : x.or_(acc, other);
                break;
            case Op2::Xor:
                use_imm ? x.xor_(acc, iv) : x.xor_(acc, other);
                break;
            case Op2::Mul:
                x.imul(acc, other);
                break;
            default:
                throw EmitError{"an unknown two-operand operation"};
            }
        }
        x.store(dst, rax, op32 ? 4 : 8);
    });
}

// Sets the flags from a - b or a & b and discards the result. emit_op_flags or emit_select reads
// them afterwards. Both operands are loaded first, because computing an address can itself change
// the flags.
void Compiler::emit_op2u(Op2 op, const Operand& a, const Operand& b, bool op32) {
    EMIT({
        if (op != Op2::Sub && op != Op2::And) throw EmitError{"a flag-setting operation other than Sub or And"};
        x.load(rax, a);
        x.load(r10, b);
        if (op == Op2::Sub) op32 ? x.cmp(eax, r10d) : x.cmp(rax, r10);
        else op32 ? x.test(eax, r10d) : x.test(rax, r10);
    });
}

// Turns a condition into the word 1 or 0. The flags are read first, since storing to a distant
// address may emit an add that overwrites them; setcc and movzx leave them alone.
void Compiler::emit_op_flags(const Operand& dst, Cond cond) {
    EMIT({
        x.set_on(cond, al);
        x.movzx(eax, al);
        x.store(dst, rax);
    });
}

// Sets dst_reg to src if cond holds and to other_reg otherwise. Both candidates are copied to
// scratch registers before dst_reg is written, so it may be the same register as either of them.
void Compiler::emit_select(Cond cond, Reg dst_reg, const Operand& src, Reg other_reg) {
    EMIT({
        if (dst_reg >= FR0 || other_reg >= FR0) throw EmitError{"a floating-point register in a select"};
        // Plain moves only between the compare and the conditional move.
        x.mov(rax, host_reg(other_reg));
        if (src.kind == Operand::Kind::Imm) x.mov(r10, (uint64_t)src.value);
        else x.load(r10, src);
        x.move_on(cond, rax, r10);
        x.mov(host_reg(dst_reg), rax);
    });
}

// Moves, negates or converts one floating-point operand, with xmm1 as the work register so that
// FR0 changes only when it is the destination.
void Compiler::emit_fop1(FOp1 op, const Operand& dst, const Operand& src) {
    EMIT({
        switch (op) {
        case FOp1::MovF64:
            x.loadf(xmm1, src, false);
            x.storef(dst, xmm1, false);
            break;
        case FOp1::MovF32:
            x.loadf(xmm1, src, true);
            x.storef(dst, xmm1, true);
            break;
        case FOp1::NegF64:
        case FOp1::AbsF64:
            x.loadf(xmm1, src, false);
            // The sign is the top bit, so flipping it negates and clearing it gives the absolute
            // value. Working on the bits also turns 0.0 into -0.0, which subtracting from zero
            // would not do.
            x.movq(rax, xmm1);
            op == FOp1::NegF64 ? x.btc(rax, 63) : x.btr(rax, 63);
            x.movq(xmm1, rax);
            x.storef(dst, xmm1, false);
            break;
        case FOp1::NegF32:
        case FOp1::AbsF32:
            x.loadf(xmm1, src, true);
            x.movd(eax, xmm1);
            op == FOp1::NegF32 ? x.btc(eax, 31) : x.btr(eax, 31);
            x.movd(xmm1, eax);
            x.storef(dst, xmm1, true);
            break;
        case FOp1::ConvF64FromF32:
            x.loadf(xmm1, src, true);
            x.cvtss2sd(xmm1, xmm1);
            x.storef(dst, xmm1, false);
            break;
        case FOp1::ConvF32FromF64:
            x.loadf(xmm1, src, false);
            x.cvtsd2ss(xmm1, xmm1);
            x.storef(dst, xmm1, true);
            break;
        case FOp1::ConvSwFromF64:
            x.loadf(xmm1, src, false);
            // The extra t in the instruction name means truncation toward zero: 2.9 gives 2 and
            // -2.9 gives -2. A NaN or a value out of range gives the smallest integer of that
            // width.
            x.cvttsd2si(rax, xmm1);
            x.store(dst, rax);
            break;
        case FOp1::ConvSwFromF32:
            x.loadf(xmm1, src, true);
            x.cvttss2si(rax, xmm1);
            x.store(dst, rax);
            break;
        case FOp1::ConvS32FromF64:
            x.loadf(xmm1, src, false);
            x.cvttsd2si(eax, xmm1);
            // Writing eax cleared the upper half, so a negative result needs this to be a negative
            // 64-bit word in a register destination.
            x.movsxd(rax, eax);
            x.store(dst, rax, 4);
            break;
        case FOp1::ConvS32FromF32:
            x.loadf(xmm1, src, true);
            x.cvttss2si(eax, xmm1);
            x.movsxd(rax, eax);
            x.store(dst, rax, 4);
            break;
        case FOp1::ConvF64FromSw:
            x.load(rax, src);
            x.cvtsi2sd(xmm1, rax);
            x.storef(dst, xmm1, false);
            break;
        case FOp1::ConvF32FromSw:
            x.load(rax, src);
            x.cvtsi2ss(xmm1, rax);
            x.storef(dst, xmm1, true);
            break;
        case FOp1::ConvF64FromS32:
        case FOp1::ConvF32FromS32: {
            // The three cases read just the low 32 bits, so that a memory operand is not read past
            // its four bytes.
            if (src.kind == Operand::Kind::Mem) x.movsxd(rax, dword[x.exp(src)]);
            else if (src.kind == Operand::Kind::Imm) x.mov(rax, (uint64_t)(int64_t)(int32_t)src.value);
            else x.movsxd(rax, x.int_reg(src).cvt32());
            bool f32 = op == FOp1::ConvF32FromS32;
            // Passing eax selects the 32-bit conversion, which ignores the upper half of rax.
            f32 ? x.cvtsi2ss(xmm1, eax) : x.cvtsi2sd(xmm1, eax);
            x.storef(dst, xmm1, f32);
            break;
        }
        }
    });
}

// Loads both operands into scratch registers, computes in xmm1 and stores last, so FR0 may be
// source and destination at once. The width test compares op with AddF32, so the enumeration must
// keep the F64 operations before it and the F32 ones from it on.
void Compiler::emit_fop2(FOp2 op, const Operand& dst, const Operand& a, const Operand& b) {
    EMIT({
        bool f32 = op >= FOp2::AddF32;
        x.loadf(xmm1, a, f32);
        x.loadf(xmm2, b, f32);
        switch (op) {
        case FOp2::AddF64:
            x.addsd(xmm1, xmm2);
            break;
        case FOp2::SubF64:
            x.subsd(xmm1, xmm2);
            break;
        case FOp2::MulF64:
            x.mulsd(xmm1, xmm2);
            break;
        case FOp2::DivF64:
            x.divsd(xmm1, xmm2);
            break;
        case FOp2::AddF32:
            x.addss(xmm1, xmm2);
            break;
        case FOp2::SubF32:
            x.subss(xmm1, xmm2);
            break;
        case FOp2::MulF32:
            x.mulss(xmm1, xmm2);
            break;
        case FOp2::DivF32:
            x.divss(xmm1, xmm2);
            break;
        }
        x.storef(dst, xmm1, f32);
    });
}

// Leaves the result in the flags for the F conditions. They are set as by an unsigned compare: for
// 2.0 against 3.0 the carry flag is set, which is what FLess tests.
void Compiler::emit_fcmp(const Operand& a, const Operand& b, bool f32) {
    EMIT({
        x.loadf(xmm1, a, f32);
        x.loadf(xmm2, b, f32);
        f32 ? x.ucomiss(xmm1, xmm2) : x.ucomisd(xmm1, xmm2);
    });
}

// Gives the jump's own label the position of label. That position can be ahead of the jump or
// behind it, and several jumps may share one label. A jump can be bound once.
void Compiler::set_label(Jump* jump, Label* label) {
    EMIT({
        if (jump == nullptr || label == nullptr || jump->rewritable || jump->bound)
            throw EmitError{"a label for a missing, rewritable or already bound jump"};
        x.assignL(jump->target, label->xl);
        jump->bound = true;
    });
}

// Overwrites the eight-byte immediate in the emitted code. memcpy is needed because that address
// is generally not aligned for a 64-bit store.
void Compiler::set_target(Jump* jump, uint64_t target) {
    EMIT({
        if (jump == nullptr || !jump->rewritable) throw EmitError{"a target for a jump that is not rewritable"};
        std::memcpy(const_cast<uint8_t*>(x.getCode()) + jump->patch_offset, &target, sizeof(target));
    });
}

// Finishes the code and returns its entry address, or null on failure. It succeeds once per
// compiler; a second call also returns null.
void* Compiler::generate_code() {
    if (failed() || generated_size_ != 0) return nullptr;
    Impl& x = *impl_;
    // Checked before the assembler looks at its labels, so that a missing set_label gets its own
    // message.
    for (const auto& j : x.jumps) {
        if (!j->bound) {
            fail("a jump was never bound to a label");
            return nullptr;
        }
    }
    try {
        x.ready();
    } catch (const Xbyak::Error& e) {
        fail(assembler_error(e));
        return nullptr;
    }
    if (x.hasUndefinedLabel()) {
        fail("a jump goes to a label that was never placed");
        return nullptr;
    }
    size_t size = x.getSize();
    commit_code(x.map_, size);
    // Zero means that nothing was generated, so empty code is recorded as 1. Otherwise the
    // destructor would release memory whose address has been returned.
    generated_size_ = size == 0 ? 1 : size;
    // Absolute addresses are collected here so that the getters can read plain fields. Sites that
    // are not rewritable have nothing to patch and keep 0.
    for (auto& l : x.labels) l->addr = reinterpret_cast<uintptr_t>(l->xl.getAddress());
    for (auto& j : x.jumps) {
        if (j->rewritable) j->patch_addr = reinterpret_cast<uintptr_t>(x.getCode()) + j->patch_offset;
    }
    return const_cast<uint8_t*>(x.getCode());
}

// Gives 0 for a null label as well as for one whose code has not been generated, so a caller may
// pass on the result of a failed emit_label.
uintptr_t Compiler::get_label_addr(const Label* label) { return label ? label->addr : 0; }
uintptr_t Compiler::get_jump_addr(const Jump* jump) { return jump ? jump->patch_addr : 0; }

} // namespace Strovac::jit
