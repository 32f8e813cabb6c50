// Layouts and stores the record fields must refuse. The test build compiles
// this file once with no case selected, which has to succeed, and once per
// REJECT_ case, each of which has to fail with the diagnostic named in
// CMakeLists.txt.
#include <cstdint>

#include "recomp/gamecode.hpp"
#if defined(REJECT_KIT_WIDTH)
#include "testkit/game_test.hpp"
#endif

namespace {

struct sample : recomp::Record<8> {
    static constexpr auto half = field<uint16_t>(0x0);
    static constexpr auto small = field<int8_t>(0x2);
    static constexpr auto single = field<float>(0x4);
#if defined(REJECT_FIELD_PAST_THE_END)
    static constexpr auto beyond = field<uint32_t>(0x6);
#elif defined(REJECT_FIELD_MISALIGNED)
    static constexpr auto odd = field<uint16_t>(0x3);
#elif defined(REJECT_ARRAY_PAST_THE_END)
    static constexpr auto run = array<uint16_t, 5>(0x0);
#elif defined(REJECT_NESTED_PAST_THE_END)
    struct four : recomp::Record<4> {};
    static constexpr auto inner = field<four>(0x6);
#endif
};

#if defined(REJECT_GLOBAL_MISALIGNED)
constexpr recomp::Global<uint32_t> misplaced{0x80100002u};
#endif

} // namespace

void stores(uint8_t* rdram, int32_t word, int16_t signed_half, double wide, uint32_t address) {
    // What has to compile: values of the field's type or of one that
    // converts without loss, and constants that fit.
    recomp::set(rdram, address, sample::half, (uint16_t)word);
    recomp::set(rdram, address, sample::half, (uint8_t)word);
    recomp::set(rdram, address, sample::half, 0xFFFF);
    recomp::set(rdram, address, sample::small, -128);
    recomp::set(rdram, address, sample::single, 0.5);
    recomp::set(rdram, address, sample::single, (float)wide);
    (void)signed_half;
#if defined(REJECT_WIDER_VALUE)
    recomp::set(rdram, address, sample::half, word);
#elif defined(REJECT_SIGN_CHANGING_VALUE)
    recomp::set(rdram, address, sample::half, signed_half);
#elif defined(REJECT_DOUBLE_INTO_FLOAT)
    recomp::set(rdram, address, sample::single, wide);
#elif defined(REJECT_CONSTANT_TOO_WIDE)
    recomp::set(rdram, address, sample::half, 0x10000);
#elif defined(REJECT_NEGATIVE_CONSTANT_INTO_UNSIGNED)
    recomp::set(rdram, address, sample::half, -1);
#elif defined(REJECT_CONSTANT_PAST_SIGNED_RANGE)
    recomp::set(rdram, address, sample::small, 0x80);
#elif defined(REJECT_INEXACT_FLOAT_CONSTANT)
    recomp::set(rdram, address, sample::single, 0.1);
#elif defined(REJECT_KIT_WIDTH)
    testkit::Rdram kit;
    (void)kit.r32(address, sample::half);
#endif
}
