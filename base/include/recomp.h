/*
 * The runtime header of recompiled code: the register context, the memory
 * accessors over rdram, the arithmetic and conversion vocabulary, and the
 * runtime calls that recompiled functions make. Generated C text and the
 * hand-written game code of this program both compile against it.
 *
 * rdram is the host address of game address 0x80000000. Game memory holds
 * 32-bit words in host byte order: a halfword at game address A lives at
 * A ^ 2, a byte at A ^ 3. Every effective address is reduced to 32 bits
 * before it is added to rdram, so no access can leave the 4 GiB reservation.
 */
#ifndef DRIMZEL_RECOMP_H
#define DRIMZEL_RECOMP_H

#include <fenv.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A general register. 32-bit values are always held sign-extended. */
typedef uint64_t gpr;

typedef union {
    double d;
    struct {
        float fl;
        float fh;
    };
    struct {
        uint32_t u32l;
        uint32_t u32h;
    };
    uint64_t u64;
} fpr;

typedef struct recomp_context {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, r22, r23,
        r24, r25, r26, r27, r28, r29, r30, r31;
    fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23,
        f24, f25, f26, f27, f28, f29, f30, f31;
    uint64_t hi, lo; /* reserved: recompiled code keeps hi/lo in locals */
    uint32_t* f_odd;
    uint32_t status;
    uint8_t fr;
    uint8_t pad_[3];
} recomp_context;

/* Offsets shared with mod code compiled elsewhere. */
#ifdef __cplusplus
static_assert(sizeof(fpr) == 8, "fpr is 8 bytes");
static_assert(offsetof(recomp_context, r0) == 0, "r0");
static_assert(offsetof(recomp_context, r1) == 8, "r1");
static_assert(offsetof(recomp_context, r2) == 16, "r2");
static_assert(offsetof(recomp_context, r3) == 24, "r3");
static_assert(offsetof(recomp_context, r4) == 32, "r4");
static_assert(offsetof(recomp_context, r5) == 40, "r5");
static_assert(offsetof(recomp_context, r6) == 48, "r6");
static_assert(offsetof(recomp_context, r7) == 56, "r7");
static_assert(offsetof(recomp_context, r8) == 64, "r8");
static_assert(offsetof(recomp_context, r9) == 72, "r9");
static_assert(offsetof(recomp_context, r10) == 80, "r10");
static_assert(offsetof(recomp_context, r11) == 88, "r11");
static_assert(offsetof(recomp_context, r12) == 96, "r12");
static_assert(offsetof(recomp_context, r13) == 104, "r13");
static_assert(offsetof(recomp_context, r14) == 112, "r14");
static_assert(offsetof(recomp_context, r15) == 120, "r15");
static_assert(offsetof(recomp_context, r16) == 128, "r16");
static_assert(offsetof(recomp_context, r17) == 136, "r17");
static_assert(offsetof(recomp_context, r18) == 144, "r18");
static_assert(offsetof(recomp_context, r19) == 152, "r19");
static_assert(offsetof(recomp_context, r20) == 160, "r20");
static_assert(offsetof(recomp_context, r21) == 168, "r21");
static_assert(offsetof(recomp_context, r22) == 176, "r22");
static_assert(offsetof(recomp_context, r23) == 184, "r23");
static_assert(offsetof(recomp_context, r24) == 192, "r24");
static_assert(offsetof(recomp_context, r25) == 200, "r25");
static_assert(offsetof(recomp_context, r26) == 208, "r26");
static_assert(offsetof(recomp_context, r27) == 216, "r27");
static_assert(offsetof(recomp_context, r28) == 224, "r28");
static_assert(offsetof(recomp_context, r29) == 232, "r29");
static_assert(offsetof(recomp_context, r30) == 240, "r30");
static_assert(offsetof(recomp_context, r31) == 248, "r31");
static_assert(offsetof(recomp_context, f0) == 256, "f0");
static_assert(offsetof(recomp_context, f1) == 264, "f1");
static_assert(offsetof(recomp_context, f2) == 272, "f2");
static_assert(offsetof(recomp_context, f3) == 280, "f3");
static_assert(offsetof(recomp_context, f4) == 288, "f4");
static_assert(offsetof(recomp_context, f5) == 296, "f5");
static_assert(offsetof(recomp_context, f6) == 304, "f6");
static_assert(offsetof(recomp_context, f7) == 312, "f7");
static_assert(offsetof(recomp_context, f8) == 320, "f8");
static_assert(offsetof(recomp_context, f9) == 328, "f9");
static_assert(offsetof(recomp_context, f10) == 336, "f10");
static_assert(offsetof(recomp_context, f11) == 344, "f11");
static_assert(offsetof(recomp_context, f12) == 352, "f12");
static_assert(offsetof(recomp_context, f13) == 360, "f13");
static_assert(offsetof(recomp_context, f14) == 368, "f14");
static_assert(offsetof(recomp_context, f15) == 376, "f15");
static_assert(offsetof(recomp_context, f16) == 384, "f16");
static_assert(offsetof(recomp_context, f17) == 392, "f17");
static_assert(offsetof(recomp_context, f18) == 400, "f18");
static_assert(offsetof(recomp_context, f19) == 408, "f19");
static_assert(offsetof(recomp_context, f20) == 416, "f20");
static_assert(offsetof(recomp_context, f21) == 424, "f21");
static_assert(offsetof(recomp_context, f22) == 432, "f22");
static_assert(offsetof(recomp_context, f23) == 440, "f23");
static_assert(offsetof(recomp_context, f24) == 448, "f24");
static_assert(offsetof(recomp_context, f25) == 456, "f25");
static_assert(offsetof(recomp_context, f26) == 464, "f26");
static_assert(offsetof(recomp_context, f27) == 472, "f27");
static_assert(offsetof(recomp_context, f28) == 480, "f28");
static_assert(offsetof(recomp_context, f29) == 488, "f29");
static_assert(offsetof(recomp_context, f30) == 496, "f30");
static_assert(offsetof(recomp_context, f31) == 504, "f31");
static_assert(offsetof(recomp_context, hi) == 512, "hi");
static_assert(offsetof(recomp_context, lo) == 520, "lo");
static_assert(offsetof(recomp_context, f_odd) == 528, "f_odd");
static_assert(offsetof(recomp_context, status) == 536, "status");
static_assert(offsetof(recomp_context, fr) == 540, "fr");
static_assert(sizeof(recomp_context) == 544, "recomp_context is 544 bytes");
#endif

/* Byte offsets of the odd-register access path for the two FR modes. */
#define RECOMP_F_ODD_OFFSET_FR0 260
#define RECOMP_F_ODD_OFFSET_FR1 264

#ifdef __cplusplus
#define RECOMP_NORETURN [[noreturn]]
#else
#define RECOMP_NORETURN _Noreturn
#endif

typedef void (*recomp_func_t)(uint8_t* rdram, recomp_context* ctx);

#ifdef __cplusplus
#define RECOMP_FUNC extern "C"
#else
#define RECOMP_FUNC
#endif

/* ---- Value views ---- */
#define S32(val) ((int32_t)(val))
#define U32(val) ((uint32_t)(val))
#define S64(val) ((int64_t)(val))
#define U64(val) ((uint64_t)(val))
#define SIGNED(val) ((int64_t)(val))

#define ADD32(a, b) ((gpr)(int32_t)((uint32_t)(a) + (uint32_t)(b)))
#define SUB32(a, b) ((gpr)(int32_t)((uint32_t)(a) - (uint32_t)(b)))

/* ---- Memory ---- */
/* The 32-bit game address of a base value plus a signed offset. */
static inline uint32_t recomp_ea(int64_t offset, gpr base) { return (uint32_t)(base + (uint64_t)offset); }
/* rdram offset of a 32-bit game address (wraps inside the 4 GiB reservation). */
static inline uint32_t recomp_rdram_offset(uint32_t address) { return address - 0x80000000u; }

#define RECOMP_PTR(type, address) ((type*)(rdram + recomp_rdram_offset((uint32_t)(address))))
#define MEM_W(offset, reg) (*RECOMP_PTR(int32_t, recomp_ea((int64_t)(offset), (gpr)(reg))))
#define MEM_WU(offset, reg) (*RECOMP_PTR(uint32_t, recomp_ea((int64_t)(offset), (gpr)(reg))))
#define MEM_H(offset, reg) (*RECOMP_PTR(int16_t, recomp_ea((int64_t)(offset), (gpr)(reg)) ^ 2u))
#define MEM_HU(offset, reg) (*RECOMP_PTR(uint16_t, recomp_ea((int64_t)(offset), (gpr)(reg)) ^ 2u))
#define MEM_B(offset, reg) (*RECOMP_PTR(int8_t, recomp_ea((int64_t)(offset), (gpr)(reg)) ^ 3u))
#define MEM_BU(offset, reg) (*RECOMP_PTR(uint8_t, recomp_ea((int64_t)(offset), (gpr)(reg)) ^ 3u))

static inline uint64_t recomp_load_doubleword(uint8_t* rdram, int64_t offset, gpr reg) {
    uint64_t hi = (uint32_t)MEM_W(offset, reg);
    uint64_t lo = (uint32_t)MEM_W(offset + 4, reg);
    return (hi << 32) | lo;
}
static inline void recomp_store_doubleword(uint8_t* rdram, uint64_t value, int64_t offset, gpr reg) {
    MEM_W(offset, reg) = (int32_t)(uint32_t)(value >> 32);
    MEM_W(offset + 4, reg) = (int32_t)(uint32_t)value;
}
#define LD(offset, reg) recomp_load_doubleword(rdram, (int64_t)(offset), (gpr)(reg))
#define SD(val, offset, reg) recomp_store_doubleword(rdram, (uint64_t)(val), (int64_t)(offset), (gpr)(reg))

/* Unaligned loads and stores, big-endian semantics over the byte rule. */
static inline gpr do_lwl(uint8_t* rdram, gpr initial_value, gpr offset, gpr reg) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    uint32_t word = (uint32_t)MEM_W(0, (int64_t)(int32_t)(address & ~3u));
    unsigned shift = 8u * (address & 3u);
    uint32_t keep = shift ? (uint32_t)initial_value & ((1u << shift) - 1u) : 0u;
    return (gpr)(int32_t)((word << shift) | keep);
}
static inline gpr do_lwr(uint8_t* rdram, gpr initial_value, gpr offset, gpr reg) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    uint32_t word = (uint32_t)MEM_W(0, (int64_t)(int32_t)(address & ~3u));
    unsigned shift = 8u * (3u - (address & 3u));
    uint32_t mask = 0xFFFFFFFFu >> shift;
    return (gpr)(int32_t)((word >> shift) | ((uint32_t)initial_value & ~mask));
}
static inline void do_swl(uint8_t* rdram, gpr offset, gpr reg, gpr value) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    int64_t aligned = (int64_t)(int32_t)(address & ~3u);
    unsigned shift = 8u * (address & 3u);
    uint32_t mask = 0xFFFFFFFFu >> shift;
    uint32_t old = (uint32_t)MEM_W(0, aligned);
    MEM_W(0, aligned) = (int32_t)((old & ~mask) | (((uint32_t)value >> shift) & mask));
}
static inline void do_swr(uint8_t* rdram, gpr offset, gpr reg, gpr value) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    int64_t aligned = (int64_t)(int32_t)(address & ~3u);
    unsigned shift = 8u * (3u - (address & 3u));
    uint32_t mask = 0xFFFFFFFFu << shift;
    uint32_t old = (uint32_t)MEM_W(0, aligned);
    MEM_W(0, aligned) = (int32_t)((old & ~mask) | (((uint32_t)value << shift) & mask));
}
static inline gpr do_ldl(uint8_t* rdram, gpr initial_value, gpr offset, gpr reg) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    uint64_t dword = LD(0, (int64_t)(int32_t)(address & ~7u));
    unsigned shift = 8u * (address & 7u);
    uint64_t keep = shift ? initial_value & ((1ull << shift) - 1ull) : 0ull;
    return (dword << shift) | keep;
}
static inline gpr do_ldr(uint8_t* rdram, gpr initial_value, gpr offset, gpr reg) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    uint64_t dword = LD(0, (int64_t)(int32_t)(address & ~7u));
    unsigned shift = 8u * (7u - (address & 7u));
    uint64_t mask = 0xFFFFFFFFFFFFFFFFull >> shift;
    return (dword >> shift) | (initial_value & ~mask);
}
static inline void do_sdl(uint8_t* rdram, gpr offset, gpr reg, gpr value) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    int64_t aligned = (int64_t)(int32_t)(address & ~7u);
    unsigned shift = 8u * (address & 7u);
    uint64_t mask = 0xFFFFFFFFFFFFFFFFull >> shift;
    uint64_t old = LD(0, aligned);
    SD((old & ~mask) | ((value >> shift) & mask), 0, aligned);
}
static inline void do_sdr(uint8_t* rdram, gpr offset, gpr reg, gpr value) {
    uint32_t address = recomp_ea((int64_t)offset, reg);
    int64_t aligned = (int64_t)(int32_t)(address & ~7u);
    unsigned shift = 8u * (7u - (address & 7u));
    uint64_t mask = 0xFFFFFFFFFFFFFFFFull << shift;
    uint64_t old = LD(0, aligned);
    SD((old & ~mask) | ((value << shift) & mask), 0, aligned);
}

/* ---- 32-bit divide ---- */
/* Division never traps: a zero divisor and INT32_MIN / -1 give the
   processor's results; quotient and remainder are stored sign-extended. */
static inline void DIV(int32_t a, int32_t b, uint64_t* quot, uint64_t* rem) {
    if (b == 0) {
        *quot = a >= 0 ? (uint64_t)-1 : 1;
        *rem = (uint64_t)(int64_t)a;
    } else if (b == -1) {
        *quot = (uint64_t)(int64_t)(int32_t)(0u - (uint32_t)a);
        *rem = 0;
    } else {
        *quot = (uint64_t)(int64_t)(a / b);
        *rem = (uint64_t)(int64_t)(a % b);
    }
}
static inline void DIVU(uint32_t a, uint32_t b, uint64_t* quot, uint64_t* rem) {
    if (b == 0) {
        *quot = (uint64_t)-1;
        *rem = (uint64_t)(int64_t)(int32_t)a;
    } else {
        *quot = (uint64_t)(int64_t)(int32_t)(a / b);
        *rem = (uint64_t)(int64_t)(int32_t)(a % b);
    }
}

/* ---- 64-bit multiply and divide ---- */
static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    __int128 product = (__int128)a * (__int128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)((unsigned __int128)product >> 64);
}
static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    unsigned __int128 product = (unsigned __int128)a * (unsigned __int128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)(product >> 64);
}
/* Division never traps: a zero divisor and INT64_MIN / -1 give the
   processor's results. */
static inline void DDIV(int64_t a, int64_t b, uint64_t* quot, uint64_t* rem) {
    if (b == 0) {
        *quot = a >= 0 ? (uint64_t)-1 : 1;
        *rem = (uint64_t)a;
    } else if (b == -1) {
        *quot = (uint64_t)0 - (uint64_t)a;
        *rem = 0;
    } else {
        *quot = (uint64_t)(a / b);
        *rem = (uint64_t)(a % b);
    }
}
static inline void DDIVU(uint64_t a, uint64_t b, uint64_t* quot, uint64_t* rem) {
    if (b == 0) {
        *quot = (uint64_t)-1;
        *rem = a;
    } else {
        *quot = a / b;
        *rem = a % b;
    }
}

/* ---- Floating point ---- */
#define MUL_S(a, b) ((a) * (b))
#define MUL_D(a, b) ((a) * (b))
#define DIV_S(a, b) ((a) / (b))
#define DIV_D(a, b) ((a) / (b))

#define CVT_S_W(val) ((float)((int32_t)(val)))
#define CVT_D_W(val) ((double)((int32_t)(val)))
#define CVT_D_S(val) ((double)(val))
#define CVT_S_D(val) ((float)(val))
#define CVT_D_L(val) ((double)((int64_t)(val)))
#define CVT_S_L(val) ((float)((int64_t)(val)))
/* Conversions to integers. CVT rounds in the current rounding mode, TRUNC
   toward zero. A NaN or a value outside the destination's range gives the
   processor's default result (0x7FFFFFFF, 0x7FFFFFFFFFFFFFFF), never the
   host's undefined conversion. */
static inline int32_t recomp_to_w(double v) {
    return (v != v || v >= 2147483648.0 || v < -2147483648.0) ? INT32_MAX : (int32_t)v;
}
static inline int64_t recomp_to_l(double v) {
    return (v != v || v >= 9223372036854775808.0 || v < -9223372036854775808.0) ? INT64_MAX : (int64_t)v;
}
#define CVT_W_S(val) recomp_to_w(nearbyint((double)(val)))
#define CVT_W_D(val) recomp_to_w(nearbyint(val))
#define CVT_L_S(val) recomp_to_l(nearbyint((double)(val)))
#define CVT_L_D(val) recomp_to_l(nearbyint(val))
#define TRUNC_W_S(val) recomp_to_w(trunc((double)(val)))
#define TRUNC_W_D(val) recomp_to_w(trunc(val))
#define TRUNC_L_S(val) recomp_to_l(trunc((double)(val)))
#define TRUNC_L_D(val) recomp_to_l(trunc(val))

/* Checking and tracing hooks of generated text; they do nothing here. */
#define CHECK_FR(ctx, idx) ((void)0)
#define NAN_CHECK(val) ((void)0)
#define TRACE_ENTRY()
#define TRACE_RETURN()

/* ---- Runtime calls ---- */
recomp_func_t get_function(int32_t address);
#define LOOKUP_FUNC(address) get_function((int32_t)(address))

RECOMP_NORETURN void switch_error(const char* function, uint32_t address, uint32_t table);
RECOMP_NORETURN void do_break(uint32_t address);
RECOMP_NORETURN void pause_self(uint8_t* rdram);

/* The FCSR's rounding-mode bits over the host rounding mode: 0 to nearest,
   1 toward zero, 2 upward, 3 downward. Every other FCSR bit reads as 0 and
   is ignored when written. */
static inline uint32_t recomp_fcsr_from_host(void) {
    switch (fegetround()) {
    case FE_TOWARDZERO:
        return 1;
    case FE_UPWARD:
        return 2;
    case FE_DOWNWARD:
        return 3;
    default:
        return 0;
    }
}
static inline void recomp_fcsr_to_host(uint32_t value) {
    static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    fesetround(modes[value & 3u]);
}

gpr cop0_status_read(recomp_context* ctx);
void cop0_status_write(recomp_context* ctx, gpr value);
uint32_t get_cop1_cs(void);
void set_cop1_cs(uint32_t value);

void recomp_trigger_event(uint8_t* rdram, recomp_context* ctx, uint32_t event_index);
void recomp_syscall_handler(uint8_t* rdram, recomp_context* ctx, int32_t instruction_vram);

/* Sets up a fresh context for a new game thread and runs its entry. */
void run_thread_function(uint8_t* rdram, uint64_t entry, uint64_t sp, uint64_t arg);

/* Puts a context into its initial state: zeroed, FR clear, f_odd at byte 260. */
void recomp_init_context(recomp_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
