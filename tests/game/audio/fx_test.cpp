// The effect unit over planted parameter lists: the commands of a pull,
// field by field (a write and a load crossing the end of the delay memory,
// two lines sharing a tap, the low-pass and the chorus), the list an effect
// type picks, the chorus triangle and the low-pass coefficients, and lists
// the game never holds (a memory of 65536 samples or more, a tap past the
// memory, a chorus line of length 0, parameter numbers out of range) run
// through the microcode without a write outside the unit's blocks.
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "recomp/rsp.hpp"
#include "synth_fixture.hpp"
#include "testkit/audio.hpp"

namespace {

using namespace audiotest;

constexpr GameAddr config = 0x80480000u;
constexpr GameAddr fx = 0x80200310u; // guard words before and after
constexpr GameAddr probe = 0x80200600u;
constexpr GameAddr outp = 0x80201000u;
constexpr GameAddr custom = 0x80470000u;

struct Line {
    int32_t in, out, feedback, feed_forward, gain, chorus_rate, chorus_depth, cutoff;
};

class FxTest : public SynthTest {
protected:
    FxTest() {
        rdram.w32(config, synth_config::heap, heap);
        rdram.w32(config, synth_config::output_rate, 32768);
        rdram.w64(fxChorusDepthScale.address(), std::bit_cast<uint64_t>(0.125));
        rdram.w64(fxParamChorusDepthScale.address(), std::bit_cast<uint64_t>(0.25));
        test_stage(probe, marker_source_pull);
    }

    static void plant(testkit::Rdram& rdram, GameAddr list, uint32_t length, const std::vector<Line>& lines) {
        rdram.w32(list, (uint32_t)lines.size());
        rdram.w32(list + 4, length);
        GameAddr at = list + 8;
        for (const Line& l : lines)
            for (int32_t w :
                 {l.in, l.out, l.feedback, l.feed_forward, l.gain, l.chorus_rate, l.chorus_depth, l.cutoff}) {
                rdram.w32(at, (uint32_t)w);
                at += 4;
            }
    }

    // Builds the unit from the list at type's address (type 6: the custom
    // list) over the probe.
    void build(uint8_t type, uint32_t length, const std::vector<Line>& lines) {
        GameAddr at = type == 6 ? custom : fx_params::type2;
        rdram.w8(config, synth_config::effect_type, type);
        rdram.w32(config, synth_config::custom_effects, custom);
        plant(rdram, at, length, lines);
        call(alFxNew, fx, config, heap);
        call(alFxParam, fx, FilterMsgSetSource, probe);
        expect_stack_balanced();
    }

    GameAddr base() const { return rdram.r32(fx, fx_unit::delay_base); }
    GameAddr line(uint32_t i) const { return rdram.r32(fx, fx_unit::delay_lines) + delay_line::size * i; }
    void set_input(GameAddr a) { rdram.w32(fx, fx_unit::delay_input, a); }

    std::vector<std::string> pull(int32_t count, GameAddr* end_out = nullptr) {
        begin_command_list(command_list);
        GameAddr end = (GameAddr)call(alFxPull, fx, outp, count, 0, command_list);
        expect_stack_balanced();
        if (end_out) *end_out = end;
        return decode(rdram, command_list, end);
    }
};

std::string set_buffer(uint32_t in, uint32_t out, uint32_t count) {
    return "SetBuffer in=" + std::to_string(in) + " out=" + std::to_string(out) + " count=" + std::to_string(count);
}
std::string load(GameAddr a) { return "LoadBuffer source=" + hex(physical(a)); }
std::string save(GameAddr a) { return "SaveBuffer destination=" + hex(physical(a)); }
std::string mix(int gain, uint32_t from, uint32_t to) {
    return "Mix gain=" + std::to_string(gain) + " from=" + std::to_string(from) + " to=" + std::to_string(to);
}

// Two lines, the second reading the first's output position (so the scratch
// buffers swap) and low-passed; the write and the input load cross the end.
TEST_F(FxTest, PullWordsOfTwoLinesSharingATap) {
    build(2, 400, {{0, 100, 0x1000, 0x2000, 0x3000, 0, 0, 0}, {100, 200, 0, 0x0800, 0x4000, 0, 0, 0x4000}});
    const GameAddr b = base(), in = b + 640, out0 = b + 440, out1 = b + 240;
    set_input(in);
    const GameAddr lp = rdram.r32(line(1), delay_line::low_pass);
    ASSERT_NE(lp, 0u);
    EXPECT_EQ(rdram.r32(line(0), delay_line::low_pass), 0u);
    const std::vector<std::string> want = {
        marker(probe),
        set_buffer(0, 0, 320),
        mix(-9597, 1728, 1728),
        mix(23170, 2048, 1728),
        set_buffer(0, 1728, 160), // the mono input, 80 samples before the end
        save(in),
        set_buffer(0, 1888, 160), // and 80 at the base
        save(b),
        set_buffer(0, 0, 320),
        "ClearBuffer offset=2048 count=320",
        // line 0: the input tap crosses the end, the output tap does not
        set_buffer(0, 0, 160),
        load(in),
        set_buffer(160, 0, 160),
        load(b),
        set_buffer(0, 0, 320),
        set_buffer(320, 0, 320),
        load(out0),
        set_buffer(0, 0, 320),
        mix(0x2000, 0, 320),
        set_buffer(0, 320, 320),
        save(out0),
        mix(0x1000, 320, 0),
        set_buffer(0, 0, 160),
        save(in),
        set_buffer(0, 160, 160),
        save(b),
        set_buffer(0, 0, 320),
        set_buffer(0, 320, 320),
        save(out0),
        mix(0x3000, 320, 2048),
        // line 1: its input is line 0's output, still in B, so A and B swap
        set_buffer(0, 0, 320),
        load(out1),
        set_buffer(0, 0, 320),
        mix(0x0800, 320, 0),
        set_buffer(0, 0, 320),
        "LoadAdpcmBook count=32 source=" + hex(physical(lp + 8)),
        "PoleFilter gain=8192 flags=0x1 state=" + hex(physical(rdram.r32(lp, low_pass_filter::pole_state))),
        set_buffer(0, 0, 320),
        save(out1),
        mix(0x4000, 0, 2048),
        "MoveDmem from=2048 to=1728 count=320",
    };
    EXPECT_EQ(pull(160), want);
    EXPECT_EQ(rdram.r32(fx, fx_unit::delay_input), b + 160);
    EXPECT_EQ(rdram.s32(lp, low_pass_filter::first_pull), 0);
}

// A write position exactly at the end stays there; the next write puts 0
// bytes at the end and the whole block at the base.
TEST_F(FxTest, PositionAtTheEndIsNotWrapped) {
    build(6, 400, {{0, 160, 0, 0, 0, 0, 0, 0}});
    const GameAddr b = base();
    set_input(b + 480);
    pull(160);
    EXPECT_EQ(rdram.r32(fx, fx_unit::delay_input), b + 800);
    auto words = pull(160);
    const std::vector<std::string> write(words.begin() + 4, words.begin() + 9);
    EXPECT_EQ(write, (std::vector<std::string>{set_buffer(0, 1728, 0), save(b + 800), set_buffer(0, 1728, 320), save(b),
                                               set_buffer(0, 0, 320)}));
    EXPECT_EQ(rdram.r32(fx, fx_unit::delay_input), b + 320);
}

// A memory shorter than one pull (48 samples, a list a mod may supply): the
// write goes round it in pieces of at most the memory, the position stays
// inside, and the microcode runs the lists to their end with every write
// inside the memory.
TEST_F(FxTest, MemoryShorterThanAPullIsWrittenRoundInPieces) {
    build(6, 48, {{0, 40, 0, 0, 0x7FFF, 0, 0, 0}});
    const GameAddr b = base();
    constexpr uint32_t guard = 0xA5A5A5A5u;
    for (GameAddr a = b + 96; a < b + 96 + 32; a += 4) rdram.w32(a, guard);
    set_input(b + 64);
    GameAddr end = 0;
    const auto words = pull(160, &end);
    const std::vector<std::string> write(words.begin() + 4, words.begin() + 13);
    EXPECT_EQ(write, (std::vector<std::string>{set_buffer(0, 1728, 32), save(b + 64), set_buffer(0, 1760, 96), save(b),
                                               set_buffer(0, 1856, 96), save(b), set_buffer(0, 1952, 96), save(b),
                                               set_buffer(0, 0, 320)}));
    // 64 + 320 bytes on: 384, back round the memory of 96 to its end.
    EXPECT_EQ(rdram.r32(fx, fx_unit::delay_input), b + 96);

    for (int i = 0; i < 3; i++) {
        pull(160, &end);
        run_command_list(end);
    }
    for (GameAddr a = b + 96; a < b + 96 + 32; a += 4) ASSERT_EQ(rdram.r32(a), guard) << hex(a);
    EXPECT_GE(rdram.r32(fx, fx_unit::delay_input), b);
    EXPECT_LE(rdram.r32(fx, fx_unit::delay_input), b + 96);
}

// A chorus line reads its drifting tap through the resampler: exact values
// from a rate of 1 Hz at 32768 Hz (a phase step of 2^-14) and a depth of 512
// samples.
TEST_F(FxTest, ChorusReadsThroughTheResampler) {
    build(6, 256, {{0, 64, 0, 0x4000, 0x7FFF, 1000, 1, 0}});
    const GameAddr b = base(), d = line(0);
    EXPECT_FLOAT_EQ(rdram.rf(d, delay_line::modulation_depth), 512.0f);
    EXPECT_EQ(rdram.rf(d, delay_line::modulation_step), 1.0f / 16384.0f);
    const GameAddr rs = rdram.r32(d, delay_line::modulation_resampler);
    const std::string state = hex(physical(rdram.r32(rs, resampler::resample_state)));

    // Phase 1 + 160/16384: 5 samples of 64, m = 2560/32768, ratio 0.921875,
    // 147.5 samples: 147 read from 128 bytes behind the base (wrapped).
    auto words = pull(160);
    std::vector<std::string> chorus(words.begin() + 10, words.begin() + 20);
    EXPECT_EQ(chorus, (std::vector<std::string>{set_buffer(640, 0, 128), load(b + 384), set_buffer(768, 0, 166),
                                                load(b), set_buffer(0, 0, 294), set_buffer(640, 320, 320),
                                                "Resample pitch=0x7600 flags=0x1 state=" + state, mix(0x4000, 0, 320),
                                                mix(0x7FFF, 320, 2048), "MoveDmem from=2048 to=1728 count=320"}));
    EXPECT_EQ(rdram.s32(d, delay_line::modulation_offset), -13);
    EXPECT_EQ(rdram.rf(rs, resampler::fraction_carry), 0.5f);

    // The tap 154 bytes behind base + 320 is 6 bytes past an 8-byte
    // boundary: 3 more samples are loaded and the resampler starts 6 in.
    words = pull(160);
    chorus.assign(words.begin() + 15, words.begin() + 20);
    EXPECT_EQ(chorus,
              (std::vector<std::string>{set_buffer(640, 0, 276), load(b + 160), set_buffer(0, 0, 276),
                                        set_buffer(646, 320, 320), "Resample pitch=0x6C00 flags=0x0 state=" + state}));
    EXPECT_EQ(rdram.s32(d, delay_line::modulation_offset), -38);
}

TEST_F(FxTest, EffectTypePicksItsList) {
    const std::pair<uint8_t, GameAddr> lists[] = {
        {0, fx_params::fallback}, {1, fx_params::type1}, {2, fx_params::type2}, {3, fx_params::type3},
        {4, fx_params::type4},    {5, fx_params::type5}, {6, custom},           {7, fx_params::fallback},
    };
    for (auto [type, at] : lists) {
        for (auto [t, a] : lists) plant(rdram, a, 100 + t, {{0, 8, 0, 0, 0, 0, 0, 0}});
        plant(rdram, at, 40 + type, {{0, 8, 0, 0, 0, 0, 0, 0}});
        rdram.w8(config, synth_config::effect_type, type);
        rdram.w32(config, synth_config::custom_effects, custom);
        call(alFxNew, fx, config, heap);
        EXPECT_EQ(rdram.r32(fx, fx_unit::delay_length), 40u + type) << "type " << int(type);
        EXPECT_EQ(rdram.r32(fx, synth_filter::pull_function), vram::alFxPull);
        EXPECT_EQ(rdram.r32(fx, synth_filter::param_function), vram::alFxParam);
        EXPECT_EQ(rdram.r32(fx, fx_unit::param_handler), vram::alFxParamHdl);
        EXPECT_EQ(rdram.s32(fx, synth_filter::filter_kind), FilterKindEffect);
        reset_heap();
    }
}

TEST_F(FxTest, ModulationTriangleWraps) {
    constexpr GameAddr d = 0x80200700u;
    rdram.wf(d, delay_line::modulation_phase, 1.5f);
    rdram.wf(d, delay_line::modulation_step, 0.25f);
    rdram.wf(d, delay_line::modulation_depth, 12.0f);
    EXPECT_EQ(recomp::call_float(rdram.get(), &ctx, _doModFunc, d, 4), 6.0f);
    EXPECT_EQ(rdram.rf(d, delay_line::modulation_phase), -1.5f);
}

TEST_F(FxTest, LowPassCoefficients) {
    constexpr GameAddr lp = 0x80200700u;
    for (int16_t cutoff : {int16_t(0), int16_t(0x4000), int16_t(0x6000), int16_t(0x7FFF)}) {
        rdram.w16(lp, low_pass_filter::cutoff, (uint16_t)cutoff);
        call(init_lpfilter, lp);
        const int c = cutoff >> 1;
        EXPECT_EQ(rdram.s16(lp, low_pass_filter::input_gain), 16384 - c);
        EXPECT_EQ(rdram.s32(lp, low_pass_filter::first_pull), 1);
        for (uint32_t i = 0; i < 16; i++) {
            double want = i < 8 ? 0.0 : 16384.0 * std::pow(c / 16384.0, (double)i - 7);
            EXPECT_NEAR(rdram.s16(lp, low_pass_filter::coefficients[i]), want, 1.0)
                << "cutoff " << cutoff << " coefficient " << i;
        }
    }
}

// Lists the game never holds build and run without a write outside the
// unit's blocks: a memory of 70000 samples, a tap past it, a chorus line of
// length 0, and parameter numbers that address no line.
TEST_F(FxTest, OutOfRangeListsStayInsideTheUnit) {
    constexpr uint32_t guard = 0xA5A5A5A5u;
    GameAddr before = alloc(1, 64);
    for (GameAddr a = before; a < before + 64; a += 4) rdram.w32(a, guard);
    for (GameAddr a = fx - 16; a < fx + fx_unit::size + 16; a += 4) rdram.w32(a, guard);
    build(6, 70000, {{0, 80000, 0x4000, 0x4000, 0x4000, 0, 0, 0}, {500, 500, 0x2000, 0x2000, 0x2000, 1000, 1, 0}});
    EXPECT_EQ(rdram.r32(line(0), delay_line::output_offset), 70000u);
    GameAddr after = alloc(1, 64);
    for (GameAddr a = after; a < after + 64; a += 4) rdram.w32(a, guard);

    const GameAddr lines = rdram.r32(fx, fx_unit::delay_lines);
    std::vector<uint32_t> lines_before;
    for (GameAddr a = lines; a < lines + 2 * delay_line::size; a += 4) lines_before.push_back(rdram.r32(a));
    const GameAddr value = 0x80200800u;
    rdram.w32(value, 0x7FFF);
    for (int32_t number : {-7, 0, 1, 18, 25, 0x7FFFFFFF}) call_address(vram::alFxParamHdl, fx, number, value);
    std::vector<uint32_t> lines_after;
    for (GameAddr a = lines; a < lines + 2 * delay_line::size; a += 4) lines_after.push_back(rdram.r32(a));
    EXPECT_EQ(lines_after, lines_before);
    // A tap offset past the memory is limited to it; a number in range takes.
    rdram.w32(value, 90000);
    call_address(vram::alFxParamHdl, fx, 10, value);
    EXPECT_EQ(rdram.r32(line(1), delay_line::input_offset), 70000u);
    rdram.w32(value, 500);
    call_address(vram::alFxParamHdl, fx, 10, value);
    EXPECT_EQ(rdram.r32(line(1), delay_line::input_offset), 496u);
    rdram.w32(value, 0x1234);
    call_address(vram::alFxParamHdl, fx, 12, value);
    EXPECT_EQ(rdram.s16(line(1), delay_line::feedback_gain), 0x1234);

    // Wet signal everywhere in DMEM's aux buffers; pulls around the whole
    // memory.
    rdram.w32(probe, synth_filter::pull_function, ramp_source_pull);
    constexpr GameAddr ramps = 0x80210000u;
    rdram.w32(probe, TestStage::ramps, ramps);
    for (uint32_t i = 0; i < 4 * 160; i++) rdram.w16(ramps + 2 * i, 0x3000);
    for (int i = 0; i < 440; i++) {
        GameAddr end = 0;
        pull(160, &end);
        run_command_list(end);
        // The line of length 0 reads its tap unmodulated.
        ASSERT_EQ(rdram.s32(line(1), delay_line::modulation_offset), 0);
    }
    for (GameAddr a = before; a < before + 64; a += 4) ASSERT_EQ(rdram.r32(a), guard) << hex(a);
    for (GameAddr a = after; a < after + 64; a += 4) ASSERT_EQ(rdram.r32(a), guard) << hex(a);
    for (GameAddr a = fx - 16; a < fx; a += 4) ASSERT_EQ(rdram.r32(a), guard) << hex(a);
    for (GameAddr a = fx + fx_unit::size; a < fx + fx_unit::size + 16; a += 4) ASSERT_EQ(rdram.r32(a), guard);
    // The memory took the signal.
    EXPECT_NE(rdram.r16(base() + 2 * 1000), 0u);
}

} // namespace
