// Messages over one voice's chain (sample loader, resampler, envelope mixer)
// built in rdram by the constructors: each message is sent to the mixer and
// every field of the three stages is compared before and after, so a
// message that changes a field it should not shows by name.
#include <bit>
#include <map>
#include <string>

#include "synth_fixture.hpp"

namespace {

using namespace audiotest;

constexpr GameAddr pv = 0x80450000u;
constexpr GameAddr loader = PhysicalVoice::loader.address(pv);
constexpr GameAddr resampler = PhysicalVoice::resampler.address(pv);
constexpr GameAddr mixer = PhysicalVoice::mixer.address(pv);

// An ADPCM wave of 100 bytes (not whole 9-byte frames) with a loop record
// and a codebook of order 2 with 4 predictors.
constexpr GameAddr wave = 0x80460000u;
constexpr GameAddr wave_data = 0x80461000u;
constexpr GameAddr wave_loop = 0x80460100u;
constexpr GameAddr wave_book = 0x80460200u;
constexpr GameAddr raw_wave = 0x80460300u;

class VoiceChainTest : public SynthTest {
protected:
    VoiceChainTest() {
        call(alLoadNew, loader, dma_setup, heap);
        call(alLoadParam, loader, FilterMsgSetSource, 0u);
        call(alResampleNew, resampler, heap);
        call(alResampleParam, resampler, FilterMsgSetSource, loader);
        call(alEnvmixerNew, mixer, heap);
        call(alEnvmixerParam, mixer, FilterMsgSetSource, resampler);

        rdram.w32(wave, WaveTable::base, wave_data);
        rdram.w32(wave, WaveTable::length, 100);
        rdram.w8(wave, WaveTable::encoding, WaveTable::encodingAdpcm);
        rdram.w32(wave, WaveTable::loop, wave_loop);
        rdram.w32(wave, WaveTable::book, wave_book);
        rdram.w32(wave_loop, WaveLoop::start, 16);
        rdram.w32(wave_loop, WaveLoop::end, 64);
        rdram.w32(wave_loop, WaveLoop::count, 3);
        for (uint32_t i = 0; i < 32; i++) rdram.w8(wave_loop + WaveLoop::state + i, (uint8_t)(0xA0 + i));
        rdram.w32(wave_book, AdpcmBook::order, 2);
        rdram.w32(wave_book, AdpcmBook::predictors, 4);
    }

    void send(FilterMsg message, uint32_t argument) {
        call_address(rdram.r32(mixer, SynthFilter::paramFunction), mixer, message, argument);
    }

    // Every field of the three stages by name, as a word.
    std::map<std::string, uint32_t> fields() {
        std::map<std::string, uint32_t> out;
        auto head = [&](const char* stage, GameAddr s) {
            std::string p = std::string(stage) + ".";
            out[p + "source"] = rdram.r32(s, SynthFilter::source);
            out[p + "pullFunction"] = rdram.r32(s, SynthFilter::pullFunction);
            out[p + "paramFunction"] = rdram.r32(s, SynthFilter::paramFunction);
            out[p + "dmemIn"] = rdram.r16(s, SynthFilter::dmemIn);
            out[p + "dmemOut"] = rdram.r16(s, SynthFilter::dmemOut);
            out[p + "filterKind"] = rdram.r32(s, SynthFilter::filterKind);
        };
#define W(stage, base, rec, f) out[#stage "." #f] = rdram.r32(base + rec::f.offset())
#define H(stage, base, rec, f) out[#stage "." #f] = rdram.r16(base + rec::f.offset())
        head("loader", loader);
        W(loader, loader, SampleLoader, decodeState);
        W(loader, loader, SampleLoader, loopDecodeState);
        W(loader, loader, SampleLoader, loopStart);
        W(loader, loader, SampleLoader, loopEnd);
        W(loader, loader, SampleLoader, loopCount);
        W(loader, loader, SampleLoader, waveTable);
        W(loader, loader, SampleLoader, codebookBytes);
        W(loader, loader, SampleLoader, dmaFunction);
        W(loader, loader, SampleLoader, dmaState);
        W(loader, loader, SampleLoader, samplePosition);
        W(loader, loader, SampleLoader, frameSamplesUsed);
        W(loader, loader, SampleLoader, firstPull);
        W(loader, loader, SampleLoader, nextReadAddress);
        head("resampler", resampler);
        W(resampler, resampler, Resampler, resampleState);
        W(resampler, resampler, Resampler, pitchRatio);
        W(resampler, resampler, Resampler, unityPitch);
        W(resampler, resampler, Resampler, fractionCarry);
        W(resampler, resampler, Resampler, firstPull);
        W(resampler, resampler, Resampler, unused28);
        W(resampler, resampler, Resampler, unused2C);
        W(resampler, resampler, Resampler, playing);
        head("mixer", mixer);
        W(mixer, mixer, EnvelopeMixer, mixState);
        H(mixer, mixer, EnvelopeMixer, pan);
        H(mixer, mixer, EnvelopeMixer, volume);
        H(mixer, mixer, EnvelopeMixer, currentLeft);
        H(mixer, mixer, EnvelopeMixer, currentRight);
        H(mixer, mixer, EnvelopeMixer, dryGain);
        H(mixer, mixer, EnvelopeMixer, wetGain);
        H(mixer, mixer, EnvelopeMixer, leftRateFraction);
        H(mixer, mixer, EnvelopeMixer, leftRateWhole);
        H(mixer, mixer, EnvelopeMixer, leftTarget);
        H(mixer, mixer, EnvelopeMixer, rightRateFraction);
        H(mixer, mixer, EnvelopeMixer, rightRateWhole);
        H(mixer, mixer, EnvelopeMixer, rightTarget);
        W(mixer, mixer, EnvelopeMixer, segmentPosition);
        W(mixer, mixer, EnvelopeMixer, segmentLength);
        W(mixer, mixer, EnvelopeMixer, volumeDirty);
        W(mixer, mixer, EnvelopeMixer, updateHead);
        W(mixer, mixer, EnvelopeMixer, updateTail);
        W(mixer, mixer, EnvelopeMixer, unused44);
        W(mixer, mixer, EnvelopeMixer, playing);
#undef W
#undef H
        return out;
    }

    // The fields a message changed, with their new values.
    std::map<std::string, uint32_t> changes(FilterMsg message, uint32_t argument) {
        auto before = fields();
        send(message, argument);
        auto after = fields();
        std::map<std::string, uint32_t> changed;
        for (auto& [name, value] : after)
            if (before[name] != value) changed[name] = value;
        return changed;
    }
};

TEST_F(VoiceChainTest, ConstructorsBuildTheChain) {
    auto f = fields();
    EXPECT_EQ(f["loader.pullFunction"], vram::alAdpcmPull);
    EXPECT_EQ(f["loader.paramFunction"], vram::alLoadParam);
    EXPECT_EQ(f["loader.filterKind"], (uint32_t)FilterKindSampleLoader);
    EXPECT_EQ(f["loader.dmaFunction"], dma_function);
    EXPECT_EQ(f["loader.dmaState"], dma_state_word);
    EXPECT_EQ(f["loader.firstPull"], 1u);
    EXPECT_EQ(f["loader.waveTable"], 0u);
    EXPECT_EQ(f["resampler.source"], loader);
    EXPECT_EQ(f["resampler.pullFunction"], vram::alResamplePull);
    EXPECT_EQ(f["resampler.filterKind"], (uint32_t)FilterKindResampler);
    EXPECT_EQ(f["resampler.pitchRatio"], std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(f["resampler.firstPull"], 1u);
    EXPECT_EQ(f["mixer.source"], resampler);
    EXPECT_EQ(f["mixer.pullFunction"], vram::alEnvmixerPull);
    EXPECT_EQ(f["mixer.paramFunction"], vram::alEnvmixerParam);
    EXPECT_EQ(f["mixer.filterKind"], (uint32_t)FilterKindEnvelopeMixer);
    for (const char* one : {"mixer.volume", "mixer.leftTarget", "mixer.rightTarget", "mixer.currentLeft",
                            "mixer.currentRight", "mixer.leftRateWhole", "mixer.volumeDirty"})
        EXPECT_EQ(f[one], 1u) << one;
    // Four distinct state blocks from the heap, in the constructors' order.
    EXPECT_EQ(f["loader.decodeState"], heap_block);
    EXPECT_EQ(f["loader.loopDecodeState"], heap_block + 32);
    EXPECT_EQ(f["resampler.resampleState"], heap_block + 64);
    EXPECT_EQ(f["mixer.mixState"], heap_block + 96);
    EXPECT_EQ(rdram.r32(heap, AudioLibraryHeap::current), heap_block + 96 + 80);
    expect_stack_balanced();
}

TEST_F(VoiceChainTest, EachMessageChangesItsStagesOnly) {
    using Changes = std::map<std::string, uint32_t>;
    EXPECT_EQ(changes(FilterMsgStart, 0), (Changes{{"mixer.playing", 1}, {"resampler.playing", 1}}));
    EXPECT_EQ(changes(FilterMsgSetPitch, std::bit_cast<uint32_t>(1.5f)),
              (Changes{{"resampler.pitchRatio", std::bit_cast<uint32_t>(1.5f)}}));
    EXPECT_EQ(changes(FilterMsgUnityPitch, 0), (Changes{{"resampler.unityPitch", 1}}));
    EXPECT_EQ(changes(FilterMsgSetSource, 0x80470000u), (Changes{{"mixer.source", 0x80470000u}}));
    EXPECT_EQ(changes(FilterMsgSetSource, resampler), (Changes{{"mixer.source", resampler}}));

    // Updates queue at the tail; the first one also becomes the head.
    constexpr GameAddr u1 = 0x80470100u, u2 = 0x80470200u;
    EXPECT_EQ(changes(FilterMsgAddUpdate, u1), (Changes{{"mixer.updateHead", u1}, {"mixer.updateTail", u1}}));
    EXPECT_EQ(changes(FilterMsgAddUpdate, u2), (Changes{{"mixer.updateTail", u2}}));
    EXPECT_EQ(rdram.r32(u1, SynthParamUpdate::next), u2);

    // Binding a wave: the loader takes it and starts at sample 0, keeping
    // frameSamplesUsed and firstPull.
    rdram.w32(loader, SampleLoader::samplePosition, 77);
    rdram.w32(loader, SampleLoader::frameSamplesUsed, 5);
    rdram.w32(loader, SampleLoader::firstPull, 0);
    rdram.w32(loader, SynthFilter::pullFunction, vram::alRaw16Pull);
    EXPECT_EQ(changes(FilterMsgSetWaveTable, wave), (Changes{{"loader.waveTable", wave},
                                                             {"loader.nextReadAddress", wave_data},
                                                             {"loader.samplePosition", 0},
                                                             {"loader.pullFunction", vram::alAdpcmPull},
                                                             {"loader.codebookBytes", 2 * 4 * 16},
                                                             {"loader.loopStart", 16},
                                                             {"loader.loopEnd", 64},
                                                             {"loader.loopCount", 3}}));

    // Messages no stage handles reach the loader and are dropped there.
    for (FilterMsg m : {FilterMsgFreeVoice, FilterMsgAddSource, FilterMsgSetOutputAddress, FilterMsgSetVolume,
                        FilterMsgSetPan, FilterMsgStopVoice, FilterMsgSetFxMix})
        EXPECT_EQ(changes(m, 0x1234u), Changes{}) << "message " << m;

    // A reset rewinds all three stages; the loader starts at the wave's base
    // again and takes the loop count afresh.
    rdram.w16(mixer, EnvelopeMixer::volume, 9);
    rdram.w32(mixer, EnvelopeMixer::volumeDirty, 0);
    rdram.wf(resampler, Resampler::fractionCarry, 0.25f);
    rdram.w32(resampler, Resampler::firstPull, 0);
    rdram.w32(loader, SampleLoader::samplePosition, 300);
    rdram.w32(loader, SampleLoader::nextReadAddress, wave_data + 90);
    rdram.w32(loader, SampleLoader::loopCount, 1);
    EXPECT_EQ(changes(FilterMsgReset, 0), (Changes{{"mixer.volumeDirty", 1},
                                                   {"mixer.playing", 0},
                                                   {"mixer.volume", 1},
                                                   {"resampler.fractionCarry", 0},
                                                   {"resampler.firstPull", 1},
                                                   {"resampler.playing", 0},
                                                   {"resampler.unityPitch", 0},
                                                   {"loader.frameSamplesUsed", 0},
                                                   {"loader.firstPull", 1},
                                                   {"loader.samplePosition", 0},
                                                   {"loader.nextReadAddress", wave_data},
                                                   {"loader.loopCount", 3}}));
    expect_stack_balanced();
}

TEST_F(VoiceChainTest, ResetBeforeAnyWaveRewindsWithoutReadingOne) {
    rdram.w32(loader, SampleLoader::firstPull, 0);
    rdram.w32(mixer, EnvelopeMixer::volumeDirty, 0);
    using Changes = std::map<std::string, uint32_t>;
    EXPECT_EQ(changes(FilterMsgReset, 0), (Changes{{"mixer.volumeDirty", 1}, {"loader.firstPull", 1}}));
}

TEST_F(VoiceChainTest, AdpcmWaveIsTrimmedToWholeFramesOnce) {
    send(FilterMsgSetWaveTable, wave);
    EXPECT_EQ(rdram.s32(wave, WaveTable::length), 99);
    EXPECT_EQ(rdram.read_bytes(rdram.r32(loader, SampleLoader::loopDecodeState), 32),
              rdram.read_bytes(wave_loop + WaveLoop::state, 32));
    send(FilterMsgSetWaveTable, wave);
    EXPECT_EQ(rdram.s32(wave, WaveTable::length), 99);
    EXPECT_EQ(rdram.s32(loader, SampleLoader::codebookBytes), 128);
}

TEST_F(VoiceChainTest, RawWaveAndUnknownEncodings) {
    rdram.w32(raw_wave, WaveTable::base, 0x80462000u);
    rdram.w32(raw_wave, WaveTable::length, 100);
    rdram.w8(raw_wave, WaveTable::encoding, WaveTable::encodingRaw16);
    send(FilterMsgSetWaveTable, wave); // loop fields from the ADPCM wave first
    send(FilterMsgSetWaveTable, raw_wave);
    EXPECT_EQ(rdram.r32(loader, SynthFilter::pullFunction), vram::alRaw16Pull);
    EXPECT_EQ(rdram.r32(loader, SampleLoader::loopStart), 0u);
    EXPECT_EQ(rdram.r32(loader, SampleLoader::loopEnd), 0u);
    EXPECT_EQ(rdram.s32(loader, SampleLoader::loopCount), 0);
    EXPECT_EQ(rdram.s32(raw_wave, WaveTable::length), 100); // only ADPCM is trimmed

    // Encoding 2 binds the wave but keeps the pull function and loop fields.
    rdram.w8(raw_wave, WaveTable::encoding, 2);
    rdram.w32(raw_wave, WaveTable::loop, wave_loop);
    rdram.w32(loader, SampleLoader::samplePosition, 40);
    send(FilterMsgSetWaveTable, raw_wave);
    EXPECT_EQ(rdram.r32(loader, SynthFilter::pullFunction), vram::alRaw16Pull);
    EXPECT_EQ(rdram.r32(loader, SampleLoader::waveTable), raw_wave);
    EXPECT_EQ(rdram.s32(loader, SampleLoader::samplePosition), 0);
    EXPECT_EQ(rdram.r32(loader, SampleLoader::loopStart), 0u);
    // A reset does not take its loop count either.
    send(FilterMsgReset, 0);
    EXPECT_EQ(rdram.s32(loader, SampleLoader::loopCount), 0);
}

TEST_F(SynthTest, CopyGoesByteByByteLowestFirst) {
    constexpr GameAddr from = 0x80480001u;
    for (uint32_t i = 0; i < 8; i++) rdram.w8(from + i, (uint8_t)(i + 1));
    call(alCopy, from, from + 2, 5); // overlapping upwards: repeats the first two bytes
    EXPECT_EQ(rdram.read_bytes(from, 8), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1, 8}));
    call(alCopy, from, from + 1, 0);
    call(alCopy, from, from + 1, -4);
    EXPECT_EQ(rdram.read_bytes(from, 8), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1, 8}));
}

} // namespace
