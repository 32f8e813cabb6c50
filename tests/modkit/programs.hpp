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
    const uint32_t v = static_cast<uint32_t>(ctx->r4) * 31u + static_cast<uint32_t>(ctx->r5);
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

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

inline const char* core_description = R"(
import host_mix *
event on_tick
event on_done
export arith
export events
)";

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
    for (int a = 0; a < 9; ++a) {
        p.cases.push_back({"pick", {{a}, {a * 5 - 7}, {3}, {-2}}});
    }
    for (const char* f : {"memory", "unaligned"}) {
        for (const auto& row : rows) {
            p.cases.push_back({f, {buffer_arg(), row[1], row[2], row[3]}});
        }
    }
    // Every rounding mode over values that are not halves of the round.w rule.
    for (int mode = 0; mode < 4; ++mode) {
        for (const auto& values :
             std::vector<std::vector<Arg>>{{{9}, {-13}, {1}}, {{-10}, {21}, {3}}, {{7}, {-5}, {-2}}}) {
            p.cases.push_back({"rounding", {{mode}, values[0], values[1], values[2]}});
        }
    }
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

inline modkit::Program wide_program() {
    modkit::Program p;
    p.name = "wide";
    p.abi = modkit::Abi::N32;
    p.source = wide_source;
    p.description = "export arith64\n";
    p.regions = {{"BUF", modkit::scratch_buffer_size}, {"total", 8}};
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

inline std::vector<modkit::Program> programs() { return {core_program(), wide_program()}; }

} // namespace modkit_test
