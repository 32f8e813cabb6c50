// A voice's output through the audio microcode: the sample loaders pulled in
// random counts deliver the wave unrolled by its loop, sample for sample, as
// an independent decoder gives it; a whole voice (loader, resampler and
// envelope mixer) turns a raw sine into one at its pitch ratio, at the levels
// of the planted pan gains, with no step between pulls.
#include <gtest/gtest.h>

#include <complex>
#include <numbers>
#include <random>

#include "game/audio/voice_pulls.hpp"
#include "synth_fixture.hpp"
#include "testkit/adpcm.hpp"

namespace {

using namespace audiotest;
namespace adpcm = testkit::adpcm;

constexpr GameAddr pv = 0x80450000u;
constexpr GameAddr loader = physical_voice::loader.address(pv);
constexpr GameAddr resampler = physical_voice::resampler.address(pv);
constexpr GameAddr mixer = physical_voice::mixer.address(pv);
constexpr GameAddr wave = 0x80480000u;
constexpr GameAddr wave_loop = 0x80480100u;
constexpr GameAddr wave_book = 0x80480200u;
constexpr GameAddr update = 0x80481000u;
constexpr GameAddr wave_data = 0x80500000u; // its physical address is the wave's ROM address

struct Loop {
    uint32_t start, end;
    int32_t count;
};

// The wave as a voice plays it: looped count times (-1: for ever), then on to
// its end, then silence.
std::vector<int16_t> unrolled(const std::vector<int16_t>& samples, Loop loop, size_t total) {
    std::vector<int16_t> out;
    size_t at = 0;
    int32_t loops = loop.count;
    while (out.size() < total) {
        if (loops != 0 && at == loop.end) {
            at = loop.start;
            if (loops > 0) loops--;
        }
        out.push_back(at < samples.size() ? samples[at] : 0);
        at++;
    }
    return out;
}

class VoiceOutputTest : public SynthTest {
protected:
    VoiceOutputTest() {
        plant_voice_data();
        call(alLoadNew, loader, dma_setup, heap);
        call(alLoadParam, loader, FilterMsgSetSource, 0u);
    }

    // The wave record over bytes at wave_data, with its loop.
    void plant_wave(uint8_t encoding, const std::vector<uint8_t>& bytes, Loop loop) {
        for (size_t i = 0; i < bytes.size(); i++) rdram.w8(wave_data + (uint32_t)i, bytes[i]);
        rdram.w32(wave, wave_table::base, physical(wave_data));
        rdram.w32(wave, wave_table::length, (uint32_t)bytes.size());
        rdram.w8(wave, wave_table::encoding, encoding);
        rdram.w32(wave, wave_table::loop, wave_loop);
        rdram.w32(wave, wave_table::book, wave_book);
        rdram.w32(wave_loop, wave_loop::start, loop.start);
        rdram.w32(wave_loop, wave_loop::end, loop.end);
        rdram.w32(wave_loop, wave_loop::count, (uint32_t)loop.count);
    }
    // An ADPCM wave from the shared encoder; its loop state is the decoded
    // frame that holds the loop start.
    std::vector<int16_t> plant_adpcm(const std::vector<int16_t>& samples, Loop loop) {
        const adpcm::Book book = adpcm::test_book();
        const std::vector<uint8_t> data = adpcm::encode(samples, book);
        const std::vector<int16_t> decoded = adpcm::reference_decode(data, book);
        plant_wave(wave_table::encoding_adpcm, data, loop);
        rdram.w32(wave_book, adpcm_book::order, 2);
        rdram.w32(wave_book, adpcm_book::predictors, (uint32_t)book.entries.size());
        const std::vector<int16_t> words = book.words();
        for (size_t i = 0; i < words.size(); i++) rdram.w16(wave_book + 8 + 2 * (uint32_t)i, (uint16_t)words[i]);
        for (uint32_t i = 0; i < 16; i++)
            rdram.w16(wave_loop + wave_loop::state + 2 * i, (uint16_t)decoded[(loop.start & ~15u) + i]);
        return decoded;
    }
    void plant_raw(const std::vector<int16_t>& samples, Loop loop) {
        std::vector<uint8_t> bytes;
        for (int16_t v : samples) bytes.insert(bytes.end(), {(uint8_t)((uint16_t)v >> 8), (uint8_t)v});
        plant_wave(wave_table::encoding_raw16, bytes, loop);
    }

    // One pull of stage through the microcode; the output offset it leaves.
    int16_t pull(GameAddr stage, int32_t count, int16_t out, int32_t time = 0) {
        begin_command_list(command_list);
        rom_dma_next = 0;
        recomp::StackFrame frame(rdram.get(), &ctx, 8);
        rdram.w16(frame.addr(), (uint16_t)out);
        auto end = (GameAddr)call_address(rdram.r32(stage, synth_filter::pull_function), stage, frame.addr(), count,
                                          time, command_list);
        run_command_list(end);
        return rdram.s16(frame.addr());
    }

    // The loader pulled in random counts of 1 to 300 until total samples.
    std::vector<int16_t> pull_loader(size_t total, uint32_t seed) {
        call(alLoadParam, loader, FilterMsgSetWaveTable, wave);
        call(alLoadParam, loader, FilterMsgReset, 0u);
        std::mt19937 random(seed);
        std::vector<int16_t> out;
        while (out.size() < total) {
            auto count = (int32_t)std::uniform_int_distribution<int>(1, 300)(random);
            int16_t at = pull(loader, count, dmem::decoder_output);
            std::vector<int16_t> got = dmem_samples((uint16_t)at, count);
            out.insert(out.end(), got.begin(), got.end());
        }
        out.resize(total);
        return out;
    }
};

// First mismatch, for a short failure message.
testing::AssertionResult same_samples(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
    for (size_t i = 0; i < want.size(); i++)
        if (got.at(i) != want[i])
            return testing::AssertionFailure() << "sample " << i << ": " << got[i] << ", want " << want[i];
    return testing::AssertionSuccess();
}

TEST_F(VoiceOutputTest, AdpcmWavesUnrollTheirLoops) {
    const std::vector<int16_t> samples = adpcm::test_wave(2400);
    struct Case {
        Loop loop;
        size_t total;
    };
    // Loops longer than a request (a shorter one puts each pass's scratch
    // where the 32-byte rounding may take back the last samples of the pass
    // before): for ever, and twice, then the end and silence.
    for (Case c : {Case{{437, 800, -1}, 6000}, Case{{600, 1413, 2}, 2400 + 2 * 813 + 1500}}) {
        const std::vector<int16_t> decoded = plant_adpcm(samples, c.loop);
        for (uint32_t seed : {1u, 2u})
            EXPECT_TRUE(same_samples(pull_loader(c.total, seed), unrolled(decoded, c.loop, c.total)))
                << "loop " << c.loop.start << ".." << c.loop.end << " x " << c.loop.count << ", seed " << seed;
    }
}

TEST_F(VoiceOutputTest, RawRampsUnrollTheirLoops) {
    std::vector<int16_t> ramp(1500);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (int16_t)(37 * (int)i - 27000);
    struct Case {
        Loop loop;
        size_t total;
    };
    for (Case c : {Case{{301, 377, -1}, 5000}, Case{{200, 701, 3}, 1500 + 3 * 501 + 1200}}) {
        plant_raw(ramp, c.loop);
        for (uint32_t seed : {3u, 4u})
            EXPECT_TRUE(same_samples(pull_loader(c.total, seed), unrolled(ramp, c.loop, c.total)))
                << "loop " << c.loop.start << ".." << c.loop.end << " x " << c.loop.count << ", seed " << seed;
    }
}

// A raw sine of 64 samples a period, looped for ever, played at three pitch
// ratios through the whole voice, pan 40 and all dry; the left and right
// main buffers are read after each 160-sample pull.
TEST_F(VoiceOutputTest, SineComesOutAtItsRatioAndPanGains) {
    constexpr double amplitude = 12000.0, period = 64.0;
    std::vector<int16_t> sine(4096);
    for (size_t i = 0; i < sine.size(); i++)
        sine[i] = (int16_t)std::lround(amplitude * std::sin(2 * std::numbers::pi * (double)i / period));
    plant_raw(sine, {0, 4096, -1});
    call(alResampleNew, resampler, heap);
    call(alResampleParam, resampler, FilterMsgSetSource, loader);
    call(alEnvmixerNew, mixer, heap);
    call(alEnvmixerParam, mixer, FilterMsgSetSource, resampler);

    constexpr uint8_t pan = 40;
    const int16_t volume = (int16_t)((0x7FFF * 0x7FFF) >> 15);
    const double dry = 127 * 258 / 32768.0;
    const double gains[2] = {(double)((pan * 258 * volume) >> 15) / 32768.0 * dry,
                             (double)(((127 - pan) * 258 * volume) >> 15) / 32768.0 * dry};

    for (float ratio : {0.5f, 1.0f, 1.5f}) {
        for (GameAddr a = update; a < update + synth_param_update::size; a += 4) rdram.w32(a, 0);
        rdram.w16(update, synth_param_update::type, FilterMsgStartVoiceFull);
        rdram.wf(update, start_voice_full_update::pitch, ratio);
        rdram.w16(update, start_voice_full_update::volume, 0x7FFF);
        rdram.w8(update, start_voice_full_update::pan, pan);
        rdram.w8(update, start_voice_full_update::fx_mix, 127);
        rdram.w32(update, start_voice_full_update::wave, wave);
        call(alEnvmixerParam, mixer, FilterMsgReset, 0u);
        call(alEnvmixerParam, mixer, FilterMsgAddUpdate, update);

        constexpr int32_t pulls = 20, chunk = 160;
        std::vector<int16_t> side[2];
        for (int32_t k = 0; k < pulls; k++) {
            pull(mixer, chunk, 0, k * chunk);
            for (int s = 0; s < 2; s++) {
                std::vector<int16_t> got = dmem_samples(s == 0 ? dmem::main_left : dmem::main_right, chunk);
                side[s].insert(side[s].end(), got.begin(), got.end());
            }
        }
        // After the first two pulls (the resampler's history), 2560 samples:
        // a whole number of periods at each ratio.
        constexpr size_t skip = 320, n = 2560;
        const double cycles = (double)n * ratio / period;
        const auto bin = (size_t)std::lround(cycles);
        for (int s = 0; s < 2; s++) {
            const std::string what = std::string(s == 0 ? "left" : "right") + " at " + std::to_string(ratio);
            std::vector<std::complex<double>> spectrum(n / 2);
            for (size_t k = 1; k < n / 2; k++)
                for (size_t i = 0; i < n; i++)
                    spectrum[k] += (double)side[s][skip + i] *
                                   std::polar(1.0, -2 * std::numbers::pi * (double)(k * i) / (double)n);
            size_t peak = 1;
            for (size_t k = 1; k < n / 2; k++)
                if (std::abs(spectrum[k]) > std::abs(spectrum[peak])) peak = k;
            EXPECT_EQ(peak, bin) << what;
            const double level = 2 * std::abs(spectrum[bin]) / (double)n;
            EXPECT_NEAR(level, amplitude * gains[s], amplitude * gains[s] * 0.01) << what;
            // The fitted sine follows every sample, so nothing steps where
            // one pull ends and the next begins.
            const double phase = std::arg(spectrum[bin]);
            double worst = 0;
            size_t worst_at = 0;
            for (size_t i = 0; i < n; i++) {
                double fit = level * std::cos(2 * std::numbers::pi * (double)(bin * i) / (double)n + phase);
                double e = std::abs(side[s][skip + i] - fit);
                if (e > worst) {
                    worst = e;
                    worst_at = skip + i;
                }
            }
            EXPECT_LT(worst, 0.01 * level + 4) << what << ", at sample " << worst_at;
        }
    }
}

} // namespace
