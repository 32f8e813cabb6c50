// The register context layout and the rdram addressing and byte-order rules.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "recomp/rdram.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::GameTest;

TEST(ContextLayout, OddSingleRegistersFollowTheFrMode) {
    recomp_context ctx;
    recomp_init_context(&ctx);
    auto* base = reinterpret_cast<uint8_t*>(&ctx);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx.f_odd) - base, 260);
    EXPECT_EQ(ctx.fr, 0);
    // FR clear: f1 as a single is the upper half of f0's slot.
    ctx.f0.u64 = 0x1122334455667788ull;
    EXPECT_EQ(ctx.f_odd[(1 - 1) * 2], 0x11223344u);
    // f3 is the upper half of f2's slot.
    ctx.f2.u64 = 0xAABBCCDD00000000ull;
    EXPECT_EQ(ctx.f_odd[(3 - 1) * 2], 0xAABBCCDDu);
}

TEST_F(GameTest, HalfwordsAndBytesFollowTheByteRule) {
    uint8_t* host = rdram.get();
    rdram.w16(0x800E4C18, 0xBEEF);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(host + 0xE4C1A), 0xBEEF);
    rdram.w8(0x800E4C1B, 0x5A);
    EXPECT_EQ(host[0xE4C18], 0x5A);

    rdram.w32(0x80100000, 0x11223344);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(host + 0x100000), 0x11223344u);
    EXPECT_EQ(rdram.read_bytes(0x80100000, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(rdram.r16(0x80100000), 0x1122);
    EXPECT_EQ(rdram.r16(0x80100002), 0x3344);

    rdram.w64(0x80100008, 0x0102030405060708ull);
    EXPECT_EQ(rdram.r32(0x80100008), 0x01020304u);
    EXPECT_EQ(rdram.r32(0x8010000C), 0x05060708u);
}

TEST_F(GameTest, LoadsSignOrZeroExtend) {
    rdram.w32(0x80200000, 0x8081FF7F);
    gpr base = (gpr)(int64_t)(int32_t)0x80200000u;
    uint8_t* rdram = this->rdram.get();
    EXPECT_EQ((int64_t)MEM_W(0, base), (int64_t)(int32_t)0x8081FF7F);
    EXPECT_EQ((uint64_t)MEM_WU(0, base), 0x8081FF7Fu);
    EXPECT_EQ(MEM_H(0, base), (int16_t)0x8081);
    EXPECT_EQ(MEM_HU(2, base), 0xFF7F);
    EXPECT_EQ(MEM_B(1, base), (int8_t)0x81);
    EXPECT_EQ(MEM_BU(3, base), 0x7F);
    // A negative offset from a register.
    gpr above = (gpr)(int64_t)(int32_t)0x80200010u;
    EXPECT_EQ((uint32_t)MEM_W(-0x10, above), 0x8081FF7Fu);
}

TEST_F(GameTest, EffectiveAddressesStayInsideTheReservation) {
    // A base register whose upper half is not a sign extension still
    // addresses the same 32-bit game address.
    rdram.w32(0x80001000, 0xCAFEF00D);
    uint8_t* rdram = this->rdram.get();
    gpr odd_base = 0x1234567880001000ull;
    EXPECT_EQ((uint32_t)MEM_W(0, odd_base), 0xCAFEF00Du);
    // Offsets wrap in 32 bits.
    gpr wrap_base = (gpr)(int64_t)(int32_t)0x7FFFFFF0u;
    EXPECT_EQ(recomp_ea(0x1010, wrap_base), 0x80001000u);
    EXPECT_EQ((uint32_t)MEM_W(0x1010, wrap_base), 0xCAFEF00Du);
    EXPECT_LT((uint64_t)recomp_rdram_offset(recomp_ea(-1, 0)), 0x100000000ull);
}

TEST_F(GameTest, UnalignedLoadsAndStoresMatchBigEndianMips) {
    rdram.bytes(0x80300000, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB});
    uint8_t* rdram = this->rdram.get();
    gpr base = (gpr)(int64_t)(int32_t)0x80300000u;
    // lwl/lwr pair loading the unaligned word at +1: 0x11223344.
    gpr v = 0xFFFFFFFFDEADBEEFull;
    v = do_lwl(rdram, v, 1, base);
    v = do_lwr(rdram, v, 4, base);
    EXPECT_EQ(v, 0x11223344u);
    // ldl/ldr pair at +3: 0x33445566778899AA.
    gpr d = 0;
    d = do_ldl(rdram, d, 3, base);
    d = do_ldr(rdram, d, 10, base);
    EXPECT_EQ(d, 0x33445566778899AAull);
    // swl/swr pair storing 0xA1B2C3D4 at +5.
    do_swl(rdram, 5, base, 0xA1B2C3D4);
    do_swr(rdram, 8, base, 0xA1B2C3D4);
    EXPECT_EQ(this->rdram.read_bytes(0x80300004, 6), (std::vector<uint8_t>{0x44, 0xA1, 0xB2, 0xC3, 0xD4, 0x99}));
    // sdl/sdr pair storing a double word at +2.
    do_sdl(rdram, 2, base, 0x0102030405060708ull);
    do_sdr(rdram, 9, base, 0x0102030405060708ull);
    EXPECT_EQ(this->rdram.read_bytes(0x80300000, 12),
              (std::vector<uint8_t>{0x00, 0x11, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xAA, 0xBB}));
}

TEST(GameMemory, WritableRangeAndSegments) {
    struct Case {
        uint64_t address, size;
        bool inside;
    };
    const Case cases[] = {
        {0x80000000u, 4, true},
        {0x7FFFFFFCu, 4, false},
        {0x9FFFFFFCu, 4, true},
        {0x9FFFFFFDu, 4, false},
        {0xA0000000u, 1, false},
        {0x80000000u, 0x20000000u, true},
        {0xFFFFFFFFu, 0xFFFFFFFFu, false},
        {0x00000000u, 0x80000010u, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recomp::in_writable_memory(c.address, c.size), c.inside) << std::hex << c.address << "+" << c.size;
    }
    EXPECT_EQ(recomp::physical_address(0x80123450u), 0x00123450u);
    EXPECT_EQ(recomp::physical_address(0xA0123450u), 0x00123450u);
    EXPECT_EQ(recomp::kseg0_address(0x00123450u), 0x80123450u);
    EXPECT_TRUE(recomp::is_kseg01(0xBFFFFFFFu));
    EXPECT_FALSE(recomp::is_kseg01(0xC0000000u));
    EXPECT_FALSE(recomp::is_kseg01(0x7FFFFFFFu));
}

TEST(Arithmetic, DivisionNeverTrapsAndGivesMipsResults) {
    struct Case {
        int32_t a, b, q, r;
    };
    const Case cases[] = {
        {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {5, 0, -1, 5}, {-5, 0, 1, -5}, {INT32_MIN, -1, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recomp::div_s32(c.a, c.b), c.q) << c.a << "/" << c.b;
        EXPECT_EQ(recomp::rem_s32(c.a, c.b), c.r) << c.a << "%" << c.b;
    }
    EXPECT_EQ(recomp::div_u32(5, 0), 0xFFFFFFFFu);
    EXPECT_EQ(recomp::rem_u32(5, 0), 5u);
    uint64_t q, r;
    DDIV(INT64_MIN, -1, &q, &r);
    EXPECT_EQ(q, (uint64_t)INT64_MIN);
    EXPECT_EQ(r, 0u);
    DDIVU(9, 0, &q, &r);
    EXPECT_EQ(q, ~0ull);
    EXPECT_EQ(r, 9u);
    EXPECT_EQ(ADD32(0x7FFFFFFF, 1), 0xFFFFFFFF80000000ull);
}

// The wrapping arithmetic against the recompiled instructions it stands for:
// the same low word, and the same register once the result is sign-extended.
TEST(Arithmetic, WrappingArithmeticMatchesTheInstructions) {
    struct Case {
        int32_t a, b;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 1},         {INT32_MIN, -1}, {INT32_MIN, INT32_MIN}, {-1, -1},
        {0x12345678, 0x7654321}, {0, INT32_MIN},  {0x10000, 0x10000},     {-3, 5},
    };
    for (const Case& c : cases) {
        const gpr a = (gpr)(int64_t)c.a, b = (gpr)(int64_t)c.b;
        EXPECT_EQ((gpr)(int64_t)recomp::add32(c.a, c.b), ADD32(a, b)) << c.a << "+" << c.b;
        EXPECT_EQ((gpr)(int64_t)recomp::sub32(c.a, c.b), SUB32(a, b)) << c.a << "-" << c.b;
        EXPECT_EQ((uint32_t)recomp::mul32(c.a, c.b), (uint32_t)((int64_t)c.a * c.b)) << c.a << "*" << c.b;
    }
    static_assert(recomp::add32(0x7FFFFFFF, 1) == INT32_MIN);
    static_assert(recomp::sub32(0, INT32_MIN) == INT32_MIN);
}

// A copy inside game memory keeps the byte rule and copies overlapping
// ranges as if through a buffer, in either direction.
TEST_F(GameTest, CopiesWithinGameMemoryAsMemmove) {
    struct Case {
        uint32_t dst, src, n;
    };
    const Case cases[] = {
        {0x80300100u, 0x80300000u, 13}, // apart, unaligned length
        {0x80300003u, 0x80300000u, 10}, // forward overlap: the copy runs backwards
        {0x80300000u, 0x80300005u, 10}, // backward overlap
        {0x80300001u, 0x80300001u, 7},  // onto itself
        {0x80300002u, 0x80300000u, 0},  // nothing
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> start(0x120);
        for (size_t i = 0; i < start.size(); i++) start[i] = (uint8_t)(0x40 + i * 7);
        rdram.bytes(0x80300000u, start);
        std::vector<uint8_t> expected = start;
        std::copy_n(start.begin() + (c.src - 0x80300000u), c.n, expected.begin() + (c.dst - 0x80300000u));
        recomp::copy_within_game(rdram.get(), c.dst, c.src, c.n);
        EXPECT_EQ(rdram.read_bytes(0x80300000u, (uint32_t)start.size()), expected) << std::hex << c.dst << " " << c.src;
    }
}

} // namespace
