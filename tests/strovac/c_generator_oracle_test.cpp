// End to end: C functions compiled by mips-linux-gnu-gcc run under
// qemu-mips, and the same functions recompiled through the C generator,
// compiled by the host compiler against recomp.h and run on an rdram image,
// must print the same results over a table of inputs.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "captured_log.hpp"
#include "mips_toolchain.hpp"
#include "strovac/c_generator.hpp"

namespace {

using namespace Strovac;
using namespace strovac_test;

// Every function takes four ints; the first argument of the memory
// functions is the address of a scratch buffer (BUF in the rows).
const char* functions_source = R"(
#define NI __attribute__((noinline))
NI int helper(int a, int b) { return a * b - (a >> 3); }
NI int arith(int a, int b, int c, int d) {
    return (a + b) * c - (d ^ a) + (int)((unsigned)a / (unsigned)(b | 1)) + helper(c, d);
}
NI int divide(int a, int b, int c, int d) {
    return a / b + a % b + (c << (d & 31)) + (int)((unsigned)c >> (d & 31)) + (c >> (d & 31));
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
    default: return 77;
    }
}
NI int loop(int a, int b, int c, int d) {
    int s = 0;
    for (int i = 0; i < (a & 63); i++) {
        s += i * b;
        if (s > c) s -= d;
    }
    return s;
}
NI int compare(int a, int b, int c, int d) {
    return (a < b) + 2 * ((unsigned)a < (unsigned)b) + 4 * (a == c) + 8 * (a > d) + 16 * (b >= 0) + 32 * (c <= -3);
}
NI int memory(int p, int b, int c, int d) {
    unsigned char* q = (unsigned char*)p;
    for (int i = 0; i < 16; i++) q[i] = (unsigned char)(b + i * c);
    short* h = (short*)q;
    int* w = (int*)q;
    h[7] = (short)d;
    return h[1] + h[6] + w[2] + q[3] + (signed char)q[5] + (unsigned short)h[7] + w[3];
}
struct __attribute__((packed)) Unaligned { char c; int x; short y; };
NI int unaligned(int p, int b, int c, int d) {
    struct Unaligned* s = (struct Unaligned*)(p + 1);
    unsigned char* q = (unsigned char*)p;
    for (int i = 0; i < 12; i++) q[i] = (unsigned char)(d + 7 * i);
    int before = s->x;
    s->x = b;
    s->y = (short)c;
    return before ^ s->x ^ ((struct Unaligned*)(p + 2))->x ^ s->y;
}
NI int floats(int a, int b, int c, int d) {
    float x = (float)a, y = (float)b;
    double z = (double)c;
    if (x < y) x = x * 1.5f + y; else x = x / (y == 0.0f ? 1.0f : y);
    z = z * 0.25 + x - (double)d / 3.0;
    return (int)z + (int)((x - y) * 0.25f) + (z > 10.0 ? 100 : 0);
}
NI int wide(int a, int b, int c, int d) {
    long long x = (long long)a * b;
    unsigned long long y = (unsigned long long)(unsigned)c * (unsigned)d;
    return (int)(x >> 32) ^ (int)x ^ (int)(y >> 32) ^ (int)y ^ (int)(x >> (d & 31));
}
NI int tail(int a, int b, int c, int d) { return helper(a + d, b - c); }
)";

// These names are pasted into the generated programs both as labels and as function pointers, so
// they must match functions_source exactly. helper is left out because it takes two arguments; it
// is reached through arith, pick and tail.
const char* names[] = {"arith", "divide", "pick", "loop", "compare", "memory", "unaligned", "floats", "wide", "tail"};

// Each row is the text of four C arguments. The second value must not be 0, since divide uses it
// as the divisor. The first values take pick through cases 0, 3, 5 and 6 and its default.
const char* rows[] = {
    "0, 1, 2, 3",    "5, -7, 11, 4", "-100000, 3, -9, 31", "2147483647, -2147483647, 65536, 17",
    "6, 12, -3, -1", "3, 3, 3, 3",   "-1, 1, 40, 0",       "9, -12345, 777, 29",
};

// The rows as calls, printed the same way on both sides.
std::string call_lines(const std::string& call_prefix) {
    std::string out;
    for (const char* name : names) {
        // These two functions take an address first, so the row's own first number cannot be
        // passed to them.
        const bool memory = std::string(name) == "memory" || std::string(name) == "unaligned";
        for (const char* row : rows) {
            std::string args = row;
            if (memory) {
                // Keeps the text from the first comma on, so "0, 1, 2, 3" becomes "BUF, 1, 2, 3".
                // Each program defines BUF for its own address space.
                args = "BUF" + args.substr(args.find(','));
            }
            // A line reads show("arith(0, 1, 2, 3)", arith, 0, 1, 2, 3); in both programs. The
            // label keeps the row as written even where BUF replaces the first argument, so an
            // address never reaches the compared output.
            out += fmt::format("    {}\"{}({})\", {}, {});\n", call_prefix, name, row, name, args);
        }
    }
    return out;
}

// Ten functions over eight rows give 80 printed lines on each side, compared as one string at the
// end. The steps depend on each other through files in the scratch directory, so each is a fatal
// assertion.
TEST(CGeneratorOracle, RecompiledTextMatchesQemu) {
    // The MIPS side: the functions and a main that prints each row.
    const std::string dir = scratch_dir();
    // The same options build the functions for both sides, so the two start from the same source
    // compiled the same way. -G0 turns off small-data addressing through gp, and the no-abicalls
    // and no-pic options give direct calls and absolute addresses.
    const std::string cflags = "-march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -O2 -mno-check-zero-division";
    {
        // The inner block closes the streams, and so writes their contents out, before the
        // compiler opens the files.
        std::ofstream(dir + "/oracle_funcs.c") << functions_source;
        std::ofstream main(dir + "/oracle_main.c");
        main << "#include <stdio.h>\n";
        for (const char* name : names) main << "int " << name << "(int, int, int, int);\n";
        // The cast of buf to int keeps the whole address because pointers are 32 bits wide on this
        // target. The 64 bytes cover the 16 that memory writes, and the alignment suits its access
        // through short and int pointers.
        main << "static unsigned char buf[64] __attribute__((aligned(8)));\n#define BUF ((int)buf)\n"
                "static void show(const char* what, int (*f)(int, int, int, int), int a, int b, int c, int d) {\n"
                "    printf(\"%s = %d\\n\", what, f(a, b, c, d));\n}\nint main(void) {\n"
             << call_lines("show(") << "    return 0;\n}\n";
    }
    ASSERT_TRUE(run("mips-linux-gnu-gcc " + cflags + " -c " + dir + "/oracle_funcs.c -o " + dir + "/oracle_funcs.o"));
    // main is built without the special options because it has to link with the system's C
    // library.
    ASSERT_TRUE(run("mips-linux-gnu-gcc -O1 -c " + dir + "/oracle_main.c -o " + dir + "/oracle_main.o"));
    // The two objects are built with different options, and --no-warn-mismatch makes the linker
    // accept them together.
    ASSERT_TRUE(run("mips-linux-gnu-gcc -static " + dir + "/oracle_main.o " + dir + "/oracle_funcs.o -o " + dir +
                    "/oracle_mips -Wl,--no-warn-mismatch 2>/dev/null"));
    ASSERT_TRUE(run(std::string(STROVAC_QEMU_MIPS) + " " + dir + "/oracle_mips > " + dir + "/oracle_mips.out"));
    const std::string expected = read_file(dir + "/oracle_mips.out");
    // Without this check two empty outputs would count as equal.
    ASSERT_FALSE(expected.empty());

    // The recompiled side: the same source linked as a mod image, every
    // function recompiled to C text.
    const MipsImage image = build_mips(functions_source, "c", cflags);
    ASSERT_TRUE(image.ok);
    const Context context = to_context(image);
    std::ostringstream text;
    text << "#include \"recomp.h\"\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n";
    // Declares all functions first, because a recompiled body may call one that is written later.
    for (const Function& f : context.functions) {
        text << "RECOMP_FUNC void " << f.name << "(uint8_t* rdram, recomp_context* ctx);\n";
    }
    // One list per section, handed to recompile_function for static functions it comes across. The
    // lists are expected to stay empty, as this test would not write text for anything added
    // there.
    std::vector<std::vector<uint32_t>> statics(context.sections.size());
    for (size_t i = 0; i < context.functions.size(); ++i) {
        // A new capture for each function keeps the messages of earlier ones out of a failure
        // report.
        drimzel::log::Capture capture;
        const bool ok = recompile_function(context, i, text, statics, false);
        const std::string out = strovac_test::info_lines(capture);
        const std::string err = strovac_test::error_lines(capture);
        ASSERT_TRUE(ok) << context.functions[i].name << "\n" << out << err;
    }
    for (const auto& list : statics) {
        EXPECT_TRUE(list.empty());
    }

    // The image in rdram: big-endian words held in host order.
    text << "static const unsigned char image[] = {";
    // The conversion to unsigned prints the byte as a number; as a uint8_t it would be written as
    // a character.
    for (uint8_t byte : context.rom) text << unsigned{byte} << ",";
    text << "};\n";
    // Braces are doubled because the text passes through fmt::format, which fills in the two load
    // calls and the list of shows. load joins four image bytes into a word by value and stores it
    // in host order. Arguments go in sign-extended through r4 to r7 and the result comes back in
    // r2. The 0x400000 bytes of rdram hold the image at the bottom, BUF at 0x200000 and the stack
    // just below the top. f_odd has to be set because text for odd float registers goes through
    // that pointer.
    text << fmt::format(R"(
static uint8_t* rdram_base;
recomp_func_t get_function(int32_t address) {{ fprintf(stderr, "lookup %08X\n", (unsigned)address); exit(2); }}
void switch_error(const char* f, uint32_t a, uint32_t t) {{ fprintf(stderr, "switch_error %s %08X %08X\n", f, a, t); exit(3); }}
void do_break(uint32_t a) {{ fprintf(stderr, "break %u\n", a); exit(4); }}
#define BUF ((int)0x80200000)
static void load(uint32_t vram, uint32_t rom, uint32_t size) {{
    for (uint32_t i = 0; i + 4 <= size; i += 4) {{
        const unsigned char* p = image + rom + i;
        uint32_t w = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        memcpy(rdram_base + (vram - 0x80000000u) + i, &w, 4);
    }}
}}
static void show(const char* what, recomp_func_t f, int a, int b, int c, int d) {{
    recomp_context ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.f_odd = &ctx.f0.u32l;
    ctx.r4 = (gpr)(int64_t)a; ctx.r5 = (gpr)(int64_t)b; ctx.r6 = (gpr)(int64_t)c; ctx.r7 = (gpr)(int64_t)d;
    ctx.r29 = (gpr)(int64_t)(int32_t)0x803FFF00;
    f(rdram_base, &ctx);
    printf("%s = %d\n", what, (int)(int32_t)ctx.r2);
}}
int main(void) {{
    rdram_base = calloc(1, 0x400000);
    load(0x{:08X}, {}, {});
    load(0x{:08X}, {}, {});
{}    return 0;
}}
)",
                        context.sections[0].ram_addr, context.sections[0].rom_addr, context.sections[0].size,
                        context.sections[1].ram_addr, context.sections[1].rom_addr, context.sections[1].size,
                        call_lines("show("));
    { std::ofstream(dir + "/oracle_host.c") << text.str(); }
    // -w keeps warnings about generated code quiet, and a failure prints the path of the source
    // that did not compile. -lm supplies the math functions that float conversions may call.
    ASSERT_TRUE(run(std::string(STROVAC_HOST_CC) + " -std=c11 -O1 -w -I" STROVAC_RUNTIME_INCLUDE " " + dir +
                    "/oracle_host.c -o " + dir + "/oracle_host -lm"))
        << dir << "/oracle_host.c";
    // An unexpected lookup, switch value or break exits with 2, 3 or 4, so it shows up here and
    // not as a puzzling difference in the results.
    ASSERT_TRUE(run(dir + "/oracle_host > " + dir + "/oracle_host.out"));
    EXPECT_EQ(read_file(dir + "/oracle_host.out"), expected);
}

} // namespace
