// The harness's program set: what a mod's code does, each program with its
// inputs. Values that would reach one of modkit::excluded_departures are
// kept out of the inputs (divisors are made odd, conversions stay in range
// and off halves where the runtime's rounding differs).
#pragma once

#include <cstdint>
#include <vector>

#include "modkit/harness.hpp"

namespace modkit_test {

using modkit::Arg;
using modkit::buffer_arg;

// The import's host side: v0 = a * 31 + b (32-bit, sign-extended).
inline void host_mix(uint8_t*, recomp_context* ctx) {
    // The sum is formed unsigned so that it wraps instead of overflowing a signed int. For a =
    // 2147483647 and b = -2147483647 it is 0x7FFFFFE1 + 0x80000001 = 0xFFFFFFE2; the cast to
    // int32_t reads that as -30, and the widening fills the upper half with ones, as a 64-bit MIPS
    // register holds a 32-bit value.
    const uint32_t v = static_cast<uint32_t>(ctx->r4) * 31u + static_cast<uint32_t>(ctx->r5);
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// noinline keeps helper and the operators as real calls. Array indexes taken from arguments are
// masked or reduced with an unsigned modulus, so a negative argument stays in bounds. ops and
// cells hold addresses in data, which have to be relocated just as the code is. memory() touches
// bytes 0 to 27 of its buffer. unaligned() writes bytes 34 to 43 and reads up to byte 45; its
// first reads come before its writes, so the result also depends on what the buffer held.
inline const char* core_source = R"(
#define NI __attribute__((noinline))
extern int host_mix(int a, int b);
extern void on_tick(void);
extern void on_done(void);

int counter = 3;
int history[8];
static const short weights[6] = {3, -5, 7, -11, 13, 17};

NI int helper(int a, int b) { return a * b - (a >> 3); }
NI int add_op(int a, int b) { return a + b; }
NI int sub_op(int a, int b) { return a - b; }
NI int mul_op(int a, int b) { return a * b; }
int (*const ops[3])(int, int) = {add_op, sub_op, mul_op};
int* const cells[2] = {&counter, &history[2]};

NI int arith(int a, int b, int c, int d) {
    return (a + b) * c - (d ^ a) + (int)((unsigned)a / (unsigned)(b | 1)) + helper(c, d) + (a | 0x1234) - (b & ~c);
}
NI int shifts(int a, int b, int c, int d) {
    return (a << (d & 31)) ^ (int)((unsigned)b >> (d & 31)) ^ (c >> (d & 31)) ^ (a << 7) ^ (b >> 13) ^
           (int)((unsigned)c >> 29);
}
NI int compares(int a, int b, int c, int d) {
    return (a < b) + 2 * ((unsigned)a < (unsigned)b) + 4 * (a == c) + 8 * (a > d) + 16 * (b >= 0) + 32 * (c <= -3) +
           64 * ((unsigned)d >= 1000u) + 128 * (a != d);
}
NI int muldiv(int a, int b, int c, int d) {
    const int odd = b | 1;
    const unsigned uodd = (unsigned)c | 1u;
    long long wide = (long long)a * d;
    unsigned long long uwide = (unsigned long long)(unsigned)a * (unsigned)c;
    return a / odd + a % odd + (int)((unsigned)d / uodd) + (int)((unsigned)d % uodd) + (int)(wide >> 32) + (int)wide +
           (int)(uwide >> 32);
}
NI int memory(int p, int b, int c, int d) {
    unsigned char* q = (unsigned char*)p;
    for (int i = 0; i < 16; i++) q[i] = (unsigned char)(b + i * c);
    short* h = (short*)q;
    int* w = (int*)q;
    h[7] = (short)d;
    q[20] = (unsigned char)d;
    w[6] = b ^ d;
    return h[1] + h[6] + w[2] + q[3] + (signed char)q[5] + (unsigned short)h[7] + w[3] + (signed char)q[20];
}
struct __attribute__((packed)) Unaligned { char c; int x; short y; int z; };
NI int unaligned(int p, int b, int c, int d) {
    struct Unaligned* s = (struct Unaligned*)(p + 33);
    int before = s->x ^ s->z;
    s->x = b;
    s->y = (short)c;
    s->z = d;
    return before ^ s->x ^ ((struct Unaligned*)(p + 34))->x ^ s->y ^ ((struct Unaligned*)(p + 35))->z;
}
NI int floats(int a, int b, int c, int d) {
    float x = (float)a, y = (float)b;
    double z = (double)c;
    if (x < y) x = x * 1.5f + y; else x = x / (y == 0.0f ? 1.0f : y);
    z = z * 0.25 + x - (double)d / 3.0;
    float f = (float)z;
    unsigned u = (unsigned)(c & 0x7FFFFFFF);
    return (int)z + (int)((x - y) * 0.25f) + (z > 10.0 ? 100 : 0) + (int)(f * 0.5f) + (int)(float)u + (int)(double)b;
}
/* cvt.w.s and cvt.w.d round in the mode the FCSR holds; the low bits show
   the rounding of a float addition, a double division and cvt.s.d too. */
NI int rounding(int mode, int a, int b, int d) {
    unsigned old = __builtin_mips_get_fcsr();
    __builtin_mips_set_fcsr((old & ~3u) | (mode & 3));
    float x = (float)a / 4.0f;
    double y = (double)b / 8.0;
    float s = 1.0f + (float)d * 1e-8f;
    int rx, ry;
    float sx;
    __asm__("cvt.w.s %0, %1" : "=f"(sx) : "f"(x));
    __asm__("mfc1 %0, %1" : "=r"(rx) : "f"(sx));
    double dy;
    __asm__("cvt.w.d %0, %1" : "=f"(dy) : "f"(y));
    __asm__("mfc1 %0, %1" : "=r"(ry) : "f"(dy));
    float narrowed = (float)(y / 3.0);
    unsigned bits, narrowed_bits;
    __builtin_memcpy(&bits, &s, 4);
    __builtin_memcpy(&narrowed_bits, &narrowed, 4);
    __builtin_mips_set_fcsr(old);
    return rx * 1000 + ry * 10 + (int)(bits & 7) + (int)(narrowed_bits & 7) * 100000;
}
NI int pick(int a, int b, int c, int d) {
    switch (a) {
    case 0: return b + 1;
    case 1: return b * c;
    case 2: return b - d;
    case 3: return b ^ c ^ d;
    case 4: return b << 3;
    case 5: return helper(b, c);
    case 6: return -b;
    case 7: return weights[(unsigned)b % 6u];
    default: return 77;
    }
}
NI int fib(int n, int b, int c, int d) { return n < 2 ? n + (b & 0) : fib(n - 1, b, c, d) + fib(n - 2, b, c, d); }
NI int globals(int a, int b, int c, int d) {
    counter += a;
    history[(unsigned)b & 7] = counter * c;
    return counter + history[(unsigned)d & 7] + weights[(unsigned)a % 6u];
}
NI int tables(int a, int b, int c, int d) {
    *cells[(unsigned)d & 1] += c;
    return ops[(unsigned)a % 3u](b, c) + *cells[0];
}
NI int imported(int a, int b, int c, int d) { return host_mix(a, b) + host_mix(c, d) * 2; }
NI int events(int a, int b, int c, int d) {
    on_tick();
    if (a > 0) on_tick();
    if (b > 0) on_done();
    return a + b + c + d;
}
)";

// events() sends on_tick once whatever its arguments, again when a > 0, and on_done when b > 0.
// The row (0, 1, 2, 3) thus gives one tick and one done, (5, -7, 11, 4) two ticks and no done. The
// names here have to match those in core_source.
inline const char* core_description = R"(
import host_mix *
event on_tick
event on_done
export arith
export events
)";

// The same sum as the C++ host_mix above, wrapping in unsigned too. The two bodies have to change
// together, since imported() builds its result from two calls of host_mix.
inline const char* core_reference = "int host_mix(int a, int b) { return (int)((unsigned)a * 31u + (unsigned)b); }";

inline modkit::Program core_program() {
    modkit::Program p;
    p.name = "core";
    p.abi = modkit::Abi::O32;
    p.source = core_source;
    p.description = core_description;
    p.reference = core_reference;
    p.imports = {{"host_mix", &host_mix}};
    p.regions = {{"BUF", modkit::scratch_buffer_size}, {"counter", 4}, {"history", 32}};
    // Some values sit on edges. d = 1000 meets the >= 1000u test of compares() exactly and shifts
    // by 1000 & 31 = 8; c = -3 meets the <= -3 test. In tables(), (unsigned)a % 3u picks add_op
    // for a = 0, sub_op for 2147483647 and mul_op for 5.
    const std::vector<std::vector<Arg>> rows = {
        {{0}, {1}, {2}, {3}},         {{5}, {-7}, {11}, {4}},
        {{-100000}, {3}, {-9}, {31}}, {{2147483647}, {-2147483647}, {65536}, {17}},
        {{6}, {12}, {-3}, {-1}},      {{-1}, {1}, {40}, {1000}},
        {{9}, {-12345}, {777}, {29}},
    };
    for (const char* f :
         {"arith", "shifts", "compares", "muldiv", "floats", "pick", "globals", "tables", "imported", "events"}) {
        for (const auto& row : rows) {
            p.cases.push_back({f, row});
        }
    }
    // Walks a through the eight cases of pick() and then 8, which takes the default. b = a * 5 - 7
    // changes with it: a = 0 gives b = -7 and returns -6, while a = 7 gives b = 28, index 28 % 6 =
    // 4 and weights[4] = 13.
    for (int a = 0; a < 9; ++a) {
        p.cases.push_back({"pick", {{a}, {a * 5 - 7}, {3}, {-2}}});
    }
    // The first parameter of these two is an address, so buffer_arg() takes the place of row[0],
    // which would otherwise be used as a pointer.
    for (const char* f : {"memory", "unaligned"}) {
        for (const auto& row : rows) {
            p.cases.push_back({f, {buffer_arg(), row[1], row[2], row[3]}});
        }
    }
    // Every rounding mode over values that are not halves of the round.w rule.
    for (int mode = 0; mode < 4; ++mode) {
        // Each triple is a, b and d of rounding(), which converts a / 4 and b / 8. For 9 and -13
        // these are 2.25 and -1.625: mode 0 (nearest) gives 2 and -2, mode 1 (toward zero) 2 and
        // -1, mode 2 (up) 3 and -1, mode 3 (down) 2 and -2. Modes 0 and 3 agree there; 7 / 4 =
        // 1.75 separates them as 2 and 1.
        for (const auto& values :
             std::vector<std::vector<Arg>>{{{9}, {-13}, {1}}, {{-10}, {21}, {3}}, {{7}, {-5}, {-2}}}) {
            p.cases.push_back({"rounding", {{mode}, values[0], values[1], values[2]}});
        }
    }
    // 0 and 1 end at once and 2 is the first to recurse. 17 gives 1597, a sum that comes out right
    // only if n survives the first inner call.
    for (int n : {0, 1, 2, 10, 17}) {
        p.cases.push_back({"fib", {{n}, {0}, {0}, {0}}});
    }
    return p;
}

// 64-bit code: built with -mabi=n32, run under qemu-mipsn32. Conversions
// from floating point to 64-bit integers (trunc.l and its kin) have no row
// in the operation tables, so no program casts a double to long long.
inline const char* wide_source = R"(
#define NI __attribute__((noinline))
typedef long long s64;
typedef unsigned long long u64;
s64 total = 7;
static const s64 scale[4] = {3, -1000000000000LL, 0x123456789LL, -1};

NI s64 arith64(s64 a, s64 b, s64 c, s64 d) {
    return (a + b) * c - (d ^ a) + (s64)((u64)a / (u64)(b | 1)) + (a | 0x123456789ABLL) - (b & ~c);
}
NI s64 shifts64(s64 a, s64 b, s64 c, s64 d) {
    return (a << (d & 63)) ^ (s64)((u64)b >> (d & 63)) ^ (c >> (d & 63)) ^ (a << 40) ^ (b >> 35) ^ (s64)((u64)c >> 61) ^
           (a << 3) ^ (b >> 7);
}
NI s64 compares64(s64 a, s64 b, s64 c, s64 d) {
    return (a < b) + 2 * ((u64)a < (u64)b) + 4 * (a == c) + 8 * (a > d) + 16 * (b >= 0) + 32 * (c <= -3);
}
NI s64 muldiv64(s64 a, s64 b, s64 c, s64 d) {
    const s64 odd = b | 1;
    const u64 uodd = (u64)c | 1u;
    return a / odd + a % odd + (s64)((u64)d / uodd) + (s64)((u64)d % uodd) + a * d + (s64)((unsigned)a * (unsigned)c);
}
NI s64 memory64(s64 p, s64 b, s64 c, s64 d) {
    unsigned char* q = (unsigned char*)(long)p;
    s64* w = (s64*)q;
    w[0] = b;
    w[1] = c ^ d;
    unsigned* u = (unsigned*)q;
    return w[0] + w[1] + u[1] + (s64)(int)u[2] + scale[(u64)d & 3];
}
struct __attribute__((packed)) Unaligned64 { char c; s64 x; short y; s64 z; };
NI s64 unaligned64(s64 p, s64 b, s64 c, s64 d) {
    struct Unaligned64* s = (struct Unaligned64*)(long)(p + 21);
    s64 before = s->x ^ s->z;
    s->x = b;
    s->z = c * d;
    return before ^ s->x ^ ((struct Unaligned64*)(long)(p + 22))->x ^ s->z;
}
NI s64 doubles64(s64 a, s64 b, s64 c, s64 d) {
    double x = (double)(a >> 20) + 0.25, y = (double)b / 1024.0;
    float f = (float)(c & 0xFFFFFF);
    total += (s64)(int)(x * 3.0) + (s64)(int)(y - f) + d;
    return total + (x > y) + (s64)(int)(f * 2.0f);
}
)";

// In memory64() u[1] is the low word of w[0], as the target is big-endian, and it is read
// unsigned: b = 0x180000000 adds 2147483648, where a signed load would subtract it. u[2], the high
// word of c ^ d, is sign-extended by its int cast. unaligned64() writes eight bytes from p + 22
// and eight from p + 32, but also reads byte 30 between them, so its result depends on what the
// buffer held.
inline modkit::Program wide_program() {
    modkit::Program p;
    p.name = "wide";
    p.abi = modkit::Abi::N32;
    p.source = wide_source;
    p.description = "export arith64\n";
    p.regions = {{"BUF", modkit::scratch_buffer_size}, {"total", 8}};
    // Values sit on the edges of 32 and 64 bits: 0x100000000 has a low word of zero, so code that
    // drops the high word would take it for 0. The shift counts d & 63 come out as 3, 63, 33, 63
    // and 40, on both sides of 32.
    const std::vector<std::vector<Arg>> rows = {
        {{0}, {1}, {2}, {3}},
        {{0x7FFFFFFFFFFFFFFFLL}, {-3}, {0x100000000LL}, {63}},
        {{-0x123456789ALL}, {0x0000000180000000LL}, {-9}, {33}},
        {{5}, {-7}, {0x7FFFFFFF}, {-1}},
        {{1LL << 40}, {12345678901LL}, {-1}, {40}},
    };
    for (const char* f : {"arith64", "shifts64", "compares64", "muldiv64", "doubles64"}) {
        for (const auto& row : rows) {
            p.cases.push_back({f, row});
        }
    }
    for (const char* f : {"memory64", "unaligned64"}) {
        for (const auto& row : rows) {
            p.cases.push_back({f, {buffer_arg(), row[1], row[2], row[3]}});
        }
    }
    return p;
}

// How compilers and the GNU assembler leave %hi and %lo: one lui serving
// several loads and stores, a lui placed after the code it serves, two
// statics of one section whose high halves differ, an indexed base, a lui
// kept on the stack across a call. The same text is o32 (REL, listed in the
// assembler's pairing order) and n32 (RELA, in address order, so that the
// last function's HI16 has no LO16 listed after it).
inline const char* shapes_source = R"(    .set noreorder
    .set nomacro
    .text

# One %hi of vals serves loads before a loop and stores after it; the
# assembler lists its HI16 after the first of the LO16 that build on it.
    .globl shared
    .type shared, @function
shared:
    lui $10, %hi(vals)
    lui $15, %hi(count)
    lw $12, %lo(count)($15)
    lw $9, %lo(vals)($10)
    blez $4, 2f
    lw $7, %lo(vals+4)($10)
1:  addu $9, $9, $5
    xor $7, $7, $9
    addiu $4, $4, -1
    bgtz $4, 1b
    nop
    sw $9, %lo(vals)($10)
    sw $7, %lo(vals+4)($10)
2:  addu $2, $9, $7
    jr $31
    addu $2, $2, $12
    .size shared, .-shared

# Two statics of .bss 64 KiB apart: their %hi differ, and the far one's
# HI16 is listed between the near one's LO16.
    .globl apart
    .type apart, @function
apart:
    lui $2, %hi(near)
    lw $6, %lo(near)($2)
    lui $3, %hi(far)
    addu $6, $6, $4
    sw $6, %lo(near)($2)
    addu $6, $6, $5
    sw $6, %lo(far)($3)
    xori $6, $6, 0x55
    sw $6, %lo(near+4)($2)
    jr $31
    or $2, $6, $0
    .size apart, .-apart

# The base of the LO16 is the lui plus an index, read in a delay slot.
    .globl indexed
    .type indexed, @function
indexed:
    andi $4, $4, 3
    sll $4, $4, 2
    lui $2, %hi(tab)
    addu $2, $2, $4
    jr $31
    lw $2, %lo(tab)($2)
    .size indexed, .-indexed

# The lui's value waits on the stack across a call.
    .globl spill
    .type spill, @function
spill:
    addiu $sp, $sp, -32
    sw $31, 28($sp)
    lui $2, %hi(vals)
    sw $2, 24($sp)
    jal twice
    nop
    lw $3, 24($sp)
    lw $3, %lo(vals)($3)
    lw $31, 28($sp)
    addiu $sp, $sp, 32
    jr $31
    addu $2, $2, $3
    .size spill, .-spill

    .type twice, @function
twice:
    jr $31
    sll $2, $4, 1
    .size twice, .-twice

# The lui stands after the load and store it serves, reached by a branch.
    .globl back
    .type back, @function
back:
    b 2f
    nop
1:  lw $2, %lo(vals+8)($8)
    sw $4, %lo(vals+12)($8)
    jr $31
    addu $2, $2, $4
2:  lui $8, %hi(vals)
    b 1b
    nop
    .size back, .-back

    .data
    .globl vals
vals: .word 1, 2, 3, 4
    .globl count
count: .word 100
tab: .word 11, 22, 33, 44

    .bss
    .globl near_data
near_data:
near: .space 16
    .space 0x10000
    .globl far_data
far_data:
far: .space 16
)";

// %lo is signed, so %hi is one higher when the low half is 0x8000 or more: 0x80108004 is 0x8011 <<
// 16 minus 0x7FFC. A relocated HI16 thus depends on the low half of the full address, and in REL
// form part of the addend sits in the LO16 instruction, so each HI16 has to be matched with a LO16
// of its own symbol.
inline modkit::Program shapes_program(modkit::Abi abi) {
    modkit::Program p;
    p.name = abi == modkit::Abi::O32 ? "shapes_o32" : "shapes_n32";
    p.abi = abi;
    p.language = modkit::Language::Assembly;
    p.source = shapes_source;
    // near_data and far_data are global labels at the same addresses as the local near and far.
    // The sizes there cover just the stored words: near and near + 4 make 8 bytes, far 4. tab is
    // left out, as indexed() only reads it.
    p.regions = {{"vals", 16}, {"count", 4}, {"near_data", 8}, {"far_data", 4}};
    // n = 0 branches past the loop and both stores, though the load in the delay slot still runs.
    // With the initial data, n = 1 and a second argument of 2 turn the first two words of vals
    // into 1 + 2 = 3 and 2 ^ 3 = 1, and the result is 3 + 1 + 100 = 104.
    for (int n : {0, 1, 3}) {
        p.cases.push_back({"shared", {{n}, {n * 7 - 5}}});
    }
    for (int a : {5, -9}) {
        p.cases.push_back({"back", {{a}}});
        p.cases.push_back({"apart", {{a}, {a * 3}}});
        p.cases.push_back({"spill", {{a}}});
    }
    for (int i = 0; i < 4; ++i) {
        p.cases.push_back({"indexed", {{i}}});
    }
    return p;
}

// C whose build at -O2 lists a shared HI16 after the first LO16 that
// builds on it (acc64 in work).
inline const char* shared_hi_source = R"(
struct P { int x, y; short z; char n[6]; };
struct P pts[16];
static int hist[32];
static int count;
long long acc64;
int g1, g2, g3;
__attribute__((noinline)) int sub1(int a) { return a * 3 + g1; }
int work(int n, int m) {
    int r = 0;
    for (int i = 0; i < n; i++) {
        pts[i & 15].x += i; pts[i & 15].y ^= r; hist[i & 31]++;
        if (i & 1) r += sub1(pts[(i + 1) & 15].y) + g2; else { count++; g3 = r; }
        acc64 += (long long)r * m;
    }
    return r + count + hist[m & 31] + (int)(acc64 >> 32);
}
int other(int a, int b) {
    if (a > b) { g1 = a; return sub1(b) + hist[3]; }
    count += b; g2 = count; return pts[a & 15].z + pts[b & 15].n[2];
}
)";

inline modkit::Program shared_hi_program() {
    modkit::Program p;
    p.name = "shared_hi";
    p.source = shared_hi_source;
    // pts is 16 structs of 4 + 4 + 2 + 6 = 16 bytes. The static count and hist have no region;
    // work() folds count and one entry of hist into its return value.
    p.regions = {{"pts", 256}, {"acc64", 8}, {"g1", 4}, {"g2", 4}, {"g3", 4}};
    // 0 leaves the loop of work() unrun, and 23 goes past 16, so i & 15 wraps in pts. other() gets
    // n and 9 - n: 0 and 1 take the count branch, as 1 > 8 fails, while 6 > 3 and 23 > -14 take
    // the one that calls sub1().
    for (int n : {0, 1, 6, 23}) {
        p.cases.push_back({"work", {{n}, {n * 1000003 - 7}}});
        p.cases.push_back({"other", {{n}, {9 - n}}});
    }
    return p;
}

// C that GCC at -O2 splits into local clones (scale.constprop.0,
// field.isra.0, slow.part.0), next to a function already named as the first
// clone's dots would become.
inline const char* clones_source = R"(
struct Big { int a, b, c, d, e, f, g, h; };
struct Big big = {1, 2, 3, 4, 5, 6, 7, 8}, other = {9, 8, 7, 6, 5, 4, 3, 2};
int sink;
int table[64];
static __attribute__((noinline)) int scale(int x, int k) { for (int i = 0; i < 3; i++) x = x * k + i; return x; }
static __attribute__((noinline)) int field(struct Big* p, int k) { return p->c * k + p->f; }
static int slow(int x) {
    if (x < 4) return x;
    int r = 0;
    for (int i = 0; i < x; i++) { r += table[i & 63] * sink; sink ^= r; table[(i * 7) & 63] += r; }
    for (int i = 0; i < x; i++) { r -= table[(i * 3) & 63] ^ sink; table[(i * 5) & 63] -= r; }
    return r;
}
__attribute__((noinline)) int scale_constprop_0(int x) { return x + 1; }
int api(int x) {
    return scale(x, 7) + scale(x + 1, 7) + field(&big, x) + field(&other, x + 1) + slow(x) + slow(x * 2) +
           slow(x + 9) + scale_constprop_0(x);
}
)";

inline modkit::Program clones_program() {
    modkit::Program p;
    p.name = "clones";
    p.source = clones_source;
    p.regions = {{"sink", 4}, {"table", 256}};
    // slow() returns early below 4, so x = 3 runs its loops for slow(6) and slow(12) but not
    // slow(3); from 5 on, all three calls loop. A mix-up of the two similar names would change the
    // sum: scale(0, 7) steps through 0, 1 and 9, while scale_constprop_0(0) gives 1.
    for (int x : {0, 3, 5, 11, 30}) {
        p.cases.push_back({"api", {{x}}});
    }
    return p;
}

// shapes_program() comes twice, once per ABI, under different names. A new program joins the set
// only when it is added here.
inline std::vector<modkit::Program> programs() {
    return {core_program(),      wide_program(),  shapes_program(modkit::Abi::O32), shapes_program(modkit::Abi::N32),
            shared_hi_program(), clones_program()};
}

} // namespace modkit_test
