// Record fields, arrays, nested records and globals: what their accessors
// compile for, and the byte order of every width on a hand-built image.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testkit/game_test.hpp"

namespace {

using recomp::GameAddr;
using testkit::GameTest;

struct inner : recomp::Record<8> {
    static constexpr auto word = field<uint32_t>(0x0);
    static constexpr auto half = field<int16_t>(0x4);
};

// One field of every width, an array of values and an array of records.
struct probe : recomp::Record<0x60> {
    static constexpr auto u8 = field<uint8_t>(0x00);
    static constexpr auto s8 = field<int8_t>(0x01);
    static constexpr auto u16 = field<uint16_t>(0x02);
    static constexpr auto s16 = field<int16_t>(0x04);
    static constexpr auto u32 = field<uint32_t>(0x08);
    static constexpr auto s32 = field<int32_t>(0x0C);
    static constexpr auto f32 = field<float>(0x10);
    static constexpr auto u64 = field<uint64_t>(0x18);
    static constexpr auto s64 = field<int64_t>(0x20);
    static constexpr auto f64 = field<double>(0x28);
    static constexpr auto halves = array<uint16_t, 4>(0x30);
    static constexpr auto inners = array<inner, 3>(0x38);
    static constexpr auto last = field<inner>(0x58);
};

// ---- What compiles ----

template <typename T, typename F>
concept gets_as = requires(uint8_t* rdram, F f) {
    recomp::get<T>(rdram, GameAddr{0}, f);
};
template <typename F, typename V>
concept sets_from = requires(uint8_t* rdram, F f, V v) {
    recomp::set(rdram, GameAddr{0}, f, v);
};
template <typename T, typename G>
concept global_gets_as = requires(uint8_t* rdram, G g) {
    recomp::get<T>(rdram, g);
};
template <typename F>
concept adds_to_an_address = requires(F f) {
    GameAddr{0} + f;
};

using F16 = decltype(probe::u16);

// A read takes the field's own type; no other width or signedness is named.
static_assert(gets_as<uint16_t, F16>);
static_assert(!gets_as<uint32_t, F16>);
static_assert(!gets_as<int16_t, F16>);
static_assert(!gets_as<uint8_t, F16>);
static_assert(!gets_as<float, decltype(probe::u32)>);
static_assert(std::is_same_v<decltype(recomp::get(nullptr, 0u, probe::s8)), int8_t>);
static_assert(std::is_same_v<decltype(recomp::get(nullptr, 0u, probe::f64)), double>);
// A field is no offset: it cannot be added to an address and handed to a
// raw accessor of some width.
static_assert(!adds_to_an_address<F16>);
static_assert(!std::is_convertible_v<F16, uint32_t>);
// Every field comes from a record, which checks it.
static_assert(!std::is_constructible_v<recomp::Field<uint16_t>, uint32_t>);
// Values of another kind never reach a field (a store of a narrower or
// signed-changed integer of a non-constant value fails in
// record_fields_reject.cpp, where it is compiled).
static_assert(sets_from<F16, uint16_t>);
static_assert(sets_from<F16, uint8_t>);
static_assert(!sets_from<F16, float>);
static_assert(!sets_from<decltype(probe::s32), double>);
static_assert(!sets_from<F16, GameAddr*>);
static_assert(!sets_from<decltype(probe::inners), uint32_t>);
static_assert(!sets_from<decltype(probe::last), uint32_t>);

// Arrays and nested records place their elements by the element's size.
static_assert(probe::halves[3].offset() == 0x36);
static_assert(probe::inners.stride == inner::size && probe::inners.size == 24);
static_assert(probe::inners[2].offset() == 0x48);
static_assert(std::is_same_v<decltype(probe::inners[1]), recomp::Nested<inner>>);
static_assert(std::is_same_v<decltype(probe::halves[1]), recomp::Field<uint16_t>>);

constexpr recomp::Global<int16_t> global_half{0x80200102u};
constexpr recomp::GlobalArray<int32_t, 4> global_words{0x80200110u};
constexpr recomp::GlobalArray<inner, 2> global_inners{0x80200120u};
static_assert(global_words[2].address() == 0x80200118u);
static_assert(global_inners[1] == 0x80200128u);
static_assert(global_gets_as<int16_t, decltype(global_half)>);
static_assert(!global_gets_as<int32_t, decltype(global_half)>);
static_assert(!global_gets_as<uint16_t, decltype(global_half)>);

// ---- Byte order ----

constexpr GameAddr base = 0x80100004u; // word- but not doubleword-aligned

class RecordFieldTest : public GameTest {
protected:
    // The record as the big-endian bytes the game would hold.
    void place_image() {
        std::vector<uint8_t> image(probe::size, 0);
        auto put = [&](uint32_t offset, std::initializer_list<uint8_t> b) {
            for (uint8_t v : b) image[offset++] = v;
        };
        put(0x00, {0xF1, 0x82, 0x83, 0x04, 0xFF, 0x7E});
        put(0x08, {0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98});
        put(0x10, {0xC0, 0x49, 0x0F, 0xDB}); // -pi
        put(0x18, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
        put(0x20, {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x01});
        put(0x28, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}); // pi
        put(0x30, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xBE, 0xEF});
        put(0x48, {0xCA, 0xFE, 0xF0, 0x0D, 0x80, 0x01});
        rdram.bytes(base, image);
    }
    std::vector<uint8_t> bytes_at(uint32_t offset, size_t n) const { return rdram.read_bytes(base + offset, n); }
};

TEST_F(RecordFieldTest, ReadsEveryWidthBigEndian) {
    place_image();
    uint8_t* r = rdram.get();
    EXPECT_EQ(recomp::get(r, base, probe::u8), 0xF1);
    EXPECT_EQ(recomp::get(r, base, probe::s8), -126);
    EXPECT_EQ(recomp::get(r, base, probe::u16), 0x8304);
    EXPECT_EQ(recomp::get(r, base, probe::s16), -130);
    EXPECT_EQ(recomp::get(r, base, probe::u32), 0x89ABCDEFu);
    EXPECT_EQ(recomp::get(r, base, probe::s32), (int32_t)0xFEDCBA98u);
    EXPECT_EQ(std::bit_cast<uint32_t>(recomp::get(r, base, probe::f32)), 0xC0490FDBu);
    EXPECT_EQ(recomp::get(r, base, probe::u64), 0x0123456789ABCDEFull);
    EXPECT_EQ(recomp::get(r, base, probe::s64), -8589934591ll);
    EXPECT_EQ(std::bit_cast<uint64_t>(recomp::get(r, base, probe::f64)), 0x400921FB54442D18ull);
    EXPECT_EQ(recomp::get(r, base, probe::halves[0]), 1);
    EXPECT_EQ(recomp::get(r, base, probe::halves[3]), 0xBEEF);
    EXPECT_EQ(recomp::get(r, probe::inners[2].address(base), inner::word), 0xCAFEF00Du);
    EXPECT_EQ(recomp::get(r, probe::inners[2].address(base), inner::half), -32767);
}

TEST_F(RecordFieldTest, WritesEveryWidthBigEndian) {
    uint8_t* r = rdram.get();
    recomp::set(r, base, probe::u8, 0xF1);
    recomp::set(r, base, probe::s8, -126);
    recomp::set(r, base, probe::u16, 0x8304);
    recomp::set(r, base, probe::s16, -130);
    recomp::set(r, base, probe::u32, 0x89ABCDEFu);
    recomp::set(r, base, probe::s32, (int32_t)0xFEDCBA98u);
    recomp::set(r, base, probe::f32, std::bit_cast<float>(0xC0490FDBu));
    recomp::set(r, base, probe::u64, 0x0123456789ABCDEFull);
    recomp::set(r, base, probe::s64, -8589934591ll);
    recomp::set(r, base, probe::f64, std::bit_cast<double>(0x400921FB54442D18ull));
    recomp::set(r, base, probe::halves[3], 0xBEEF);
    recomp::set(r, probe::inners[2].address(base), inner::half, -32767);
    EXPECT_EQ(bytes_at(0x00, 6), (std::vector<uint8_t>{0xF1, 0x82, 0x83, 0x04, 0xFF, 0x7E}));
    EXPECT_EQ(bytes_at(0x08, 8), (std::vector<uint8_t>{0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98}));
    EXPECT_EQ(bytes_at(0x10, 4), (std::vector<uint8_t>{0xC0, 0x49, 0x0F, 0xDB}));
    EXPECT_EQ(bytes_at(0x18, 8), (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(bytes_at(0x20, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(bytes_at(0x28, 8), (std::vector<uint8_t>{0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}));
    EXPECT_EQ(bytes_at(0x36, 2), (std::vector<uint8_t>{0xBE, 0xEF}));
    EXPECT_EQ(bytes_at(0x4C, 2), (std::vector<uint8_t>{0x80, 0x01}));
}

// The host layout: a word in host order, a halfword at A ^ 2, a byte at A ^ 3.
TEST_F(RecordFieldTest, NarrowFieldsSitAtTheSwizzledHostAddress) {
    uint8_t* r = rdram.get();
    const uint32_t host = base - 0x80000000u;
    recomp::set(r, base, probe::u16, 0xBEEF);
    recomp::set(r, base, probe::s8, -2);
    uint16_t half;
    std::memcpy(&half, r + ((host + probe::u16.offset()) ^ 2u), sizeof half);
    EXPECT_EQ(half, 0xBEEF);
    EXPECT_EQ(r[(host + probe::s8.offset()) ^ 3u], 0xFE);
    recomp::set(r, base, probe::u32, 0x11223344u);
    uint32_t word;
    std::memcpy(&word, r + host + probe::u32.offset(), sizeof word);
    EXPECT_EQ(word, 0x11223344u);
}

// A store writes its own width and nothing next to it.
TEST_F(RecordFieldTest, StoresLeaveTheNeighboursAlone) {
    place_image();
    uint8_t* r = rdram.get();
    recomp::set(r, base, probe::s8, 0);
    recomp::set(r, base, probe::halves[1], 0);
    EXPECT_EQ(bytes_at(0x00, 4), (std::vector<uint8_t>{0xF1, 0x00, 0x83, 0x04}));
    EXPECT_EQ(bytes_at(0x30, 6), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0x00, 0x03}));
}

TEST_F(RecordFieldTest, GlobalsUseTheSameRule) {
    uint8_t* r = rdram.get();
    rdram.bytes(global_half.address(), {0xFF, 0x80});
    EXPECT_EQ(recomp::get(r, global_half), -128);
    recomp::set(r, global_words[1], -2);
    EXPECT_EQ(rdram.read_bytes(0x80200114u, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
    recomp::set(r, global_inners[1], inner::half, 0x1234);
    EXPECT_EQ(rdram.read_bytes(0x8020012Cu, 2), (std::vector<uint8_t>{0x12, 0x34}));
}

} // namespace
