// AdpcmDecode against an independent decoder of the console's 4-bit ADPCM
// format, on waves made by a small encoder (testkit/adpcm.hpp), plus the
// decoder's history, loop and scale rules.
#include <cmath>
#include <set>

#include "dsp_fixture.hpp"
#include "testkit/adpcm.hpp"

namespace {

using namespace dsptest;
using namespace testkit::adpcm;

// ---- The microcode's data segment with the format's constants ----------------

class AdpcmTest : public DspTest {
protected:
    AdpcmTest() {
        put(testkit::adpcm_segment());
        put_rdram(book_phys, book.words());
    }
    static AudioCommand decode(uint32_t flags) { return {audio_w0(AudioOpAdpcmDecode, flags, 0), state_phys}; }
    static void put_bytes(uint32_t at, const std::vector<uint8_t>& v) {
        for (size_t i = 0; i < v.size(); i++) dmem_store8(at + (uint32_t)i, v[i]);
    }

    Book book = test_book();
};

// Two decodes in one list, the second continuing from the state the first
// saved, agree sample for sample with the reference decoder.
TEST_F(AdpcmTest, DecodesLikeTheFormatsReferenceDecoderAcrossTwoCalls) {
    const std::vector<int16_t> wave = test_wave(320);
    const std::vector<uint8_t> data = encode(wave, book);
    ASSERT_EQ(data.size(), 20u * 9);
    std::set<int> scales, predictors;
    for (size_t f = 0; f < data.size(); f += 9) {
        scales.insert(data[f] >> 4);
        predictors.insert(data[f] & 15);
    }
    EXPECT_GE(scales.size(), 4u);
    EXPECT_GE(predictors.size(), 3u);

    const std::vector<int16_t> want = reference_decode(data, book, 0, 0);
    double err = 0;
    for (size_t i = 0; i < wave.size(); i++) err += std::abs(want[i] - wave[i]);
    EXPECT_LT(err / (double)wave.size(), 300.0); // the fixture follows its wave

    constexpr uint32_t in = 0x5C3, out1 = 0x680, out2 = 0x800;
    put_bytes(in, data);
    fill(out1, 0x300, 0x55);
    run({load_book(128, book_phys), set_buffer(in, out1, 320), decode(AudioFlagInit), set_buffer(in + 90, out2, 320),
         decode(0)});

    EXPECT_EQ(get(out1, 16), std::vector<int16_t>(16, 0));
    EXPECT_EQ(get(out1 + 32, 160), std::vector<int16_t>(want.begin(), want.begin() + 160));
    EXPECT_EQ(get(out2, 16), std::vector<int16_t>(want.begin() + 144, want.begin() + 160));
    EXPECT_EQ(get(out2 + 32, 160), std::vector<int16_t>(want.begin() + 160, want.end()));
    EXPECT_EQ(get_rdram(state_phys, 16), std::vector<int16_t>(want.end() - 16, want.end()));
}

// The history comes from the loop state with AudioFlagLoop, is zero with
// AudioFlagInit (which wins), and is saved to the voice's state only.
TEST_F(AdpcmTest, HistoryComesFromTheStateTheLoopStateOrZero) {
    const std::vector<int16_t> wave = test_wave(32);
    const std::vector<uint8_t> data = encode(wave, book);
    std::vector<int16_t> voice(16), loop(16);
    for (int i = 0; i < 16; i++) {
        voice[i] = (int16_t)(300 * i - 2000);
        loop[i] = (int16_t)(5000 - 450 * i);
    }
    struct Case {
        const char* name;
        uint32_t flags;
        const std::vector<int16_t>* history; // nullptr: zero
    };
    const std::vector<Case> cases = {
        {"voice state", 0, &voice},
        {"loop state", AudioFlagLoop, &loop},
        {"init", AudioFlagInit, nullptr},
        {"init wins over loop", AudioFlagInit | AudioFlagLoop, nullptr},
    };
    for (const auto& c : cases) {
        put_rdram(state_phys, voice);
        put_rdram(loop_state_phys, loop);
        constexpr uint32_t in = 0x5C0, out = 0x700;
        put_bytes(in, data);
        // SetLoop in segment 2, whose base is the loop record's page; the
        // offset's low bits are dropped when the decode reads it.
        run({load_book(128, book_phys),
             {audio_w0(AudioOpSetSegment, 0, 0), 0x02000000u | (loop_state_phys & ~0xFFu)},
             {audio_w0(AudioOpSetLoop, 0, 0), 0x02000000u | (loop_state_phys & 0xFFu) | 7u},
             set_buffer(in, out, 64),
             decode(c.flags)});

        const std::vector<int16_t> hist = c.history ? *c.history : std::vector<int16_t>(16, 0);
        const std::vector<int16_t> want = reference_decode(data, book, hist[14], hist[15]);
        EXPECT_EQ(get(out, 16), hist) << c.name;
        EXPECT_EQ(get(out + 32, 32), want) << c.name;
        EXPECT_EQ(get_rdram(state_phys, 16), std::vector<int16_t>(want.begin() + 16, want.end())) << c.name;
        EXPECT_EQ(get_rdram(loop_state_phys, 16), loop) << c.name;
    }
}

TEST_F(AdpcmTest, ByteCountsDecodeWholeFramesUpToTheCount) {
    struct Case {
        uint32_t count;
        uint32_t frames;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{32, 1}, Case{33, 2}, Case{64, 2}}) {
        constexpr uint32_t in = 0x5C0, out = 0x700;
        // Every frame: scale 0, predictor 0, all codes 1.
        for (uint32_t f = 0; f < 4; f++) {
            dmem_store8(in + 9 * f, 0x00);
            fill(in + 9 * f + 1, 8, 0x11);
        }
        fill(out, 5 * 32, 0x55);
        put_rdram(state_phys, std::vector<int16_t>(16, 0x2222));
        run({load_book(128, book_phys), set_buffer(in, out, c.count), decode(AudioFlagInit)});

        EXPECT_EQ(get(out, 16), std::vector<int16_t>(16, 0)) << c.count;
        for (uint32_t f = 0; f < 4; f++) {
            const std::vector<int16_t> want(16, f < c.frames ? 1 : 0x5555);
            EXPECT_EQ(get(out + 32 + 32 * f, 16), want) << c.count << " frame " << f;
        }
        // The saved state ends where the output ends: zero history for 0.
        EXPECT_EQ(get_rdram(state_phys, 16), std::vector<int16_t>(16, c.frames ? 1 : 0)) << c.count;
    }
}

// Zero codes after zero history give zero for every header, whatever the
// codebook entry it names (indexes above 7 read the buffer area).
TEST_F(AdpcmTest, ZeroCodesAfterZeroHistoryGiveZeroForEveryHeader) {
    constexpr uint32_t in = 0x5C0, out = 0xC00;
    for (uint32_t i = 0; i < 0x100; i++) dmem_store8(dmem_at::codebook + i, (uint8_t)(i * 37 + 11));
    fill(0x600, 0x200, 0x77);
    fill(in, 8 * 9, 0);
    for (uint32_t group = 0; group < 32; group++) {
        for (uint32_t f = 0; f < 8; f++) dmem_store8(in + 9 * f, (uint8_t)(group * 8 + f));
        fill(out, 9 * 32, 0x55);
        run({set_buffer(in, out, 8 * 32), decode(AudioFlagInit)});
        EXPECT_EQ(get(out, 9 * 16), std::vector<int16_t>(9 * 16, 0)) << "headers from " << group * 8;
    }
}

// With an all-zero codebook each output is its residual: scales 12..15 keep
// the extracted code (code << 12), lower scales shift it down.
TEST_F(AdpcmTest, ScalesTwelveAndAboveKeepTheCodeAndLowerScalesShiftIt) {
    for (uint32_t i = 0; i < 0x100; i++) dmem_store8(dmem_at::codebook + i, 0);
    const std::vector<uint8_t> codes = {0x7F, 0x81, 0x23, 0x4C, 0x5D, 0xE6, 0x9A, 0x08};
    for (int scale : {15, 14, 13, 12, 11, 4, 0}) {
        constexpr uint32_t in = 0x5C0, out = 0x700;
        dmem_store8(in, (uint8_t)(scale << 4));
        for (uint32_t i = 0; i < 8; i++) dmem_store8(in + 1 + i, codes[i]);
        run({set_buffer(in, out, 32), decode(AudioFlagInit)});
        std::vector<int16_t> want;
        for (uint8_t b : codes) {
            for (int n : {b >> 4, b & 15}) {
                const int code = n >= 8 ? n - 16 : n;
                want.push_back((int16_t)(code * (1 << std::min(scale, 12))));
            }
        }
        EXPECT_EQ(get(out + 32, 16), want) << "scale " << scale;
    }
}

// A dispatch entry at the decoder's after-load continuation decodes from the
// history DMEM already holds, without clearing or loading it.
TEST_F(AdpcmTest, EntryAtTheAfterLoadContinuationDecodesFromTheHistoryInPlace) {
    const std::vector<uint8_t> data = encode(test_wave(16), book);
    std::vector<int16_t> hist(16);
    for (int i = 0; i < 16; i++) hist[i] = (int16_t)(700 * i - 4000);
    constexpr uint32_t in = 0x5C0, out = 0x700;
    put_bytes(in, data);
    put(out, hist);
    dmem_store16(dmem_at::dispatch, 0x14FC);
    put_rdram(state_phys, std::vector<int16_t>(16, 0x1111));
    run({load_book(128, book_phys), set_buffer(in, out, 32), {audio_w0(AudioOpNoOp, 0, 0), state_phys}});
    const std::vector<int16_t> want = reference_decode(data, book, hist[14], hist[15]);
    EXPECT_EQ(get(out, 16), hist);
    EXPECT_EQ(get(out + 32, 16), want);
    EXPECT_EQ(get_rdram(state_phys, 16), want);
}

} // namespace
