// The stages of the pull chain: the common head, the constructors the driver
// builds its chain with and the message handlers of every stage. Messages a
// stage does not handle are dropped by the loader, the buses, the output
// saver and the effect unit, and handed on to the source by the resampler
// and the envelope mixer.
#include <bit>

#include "drimzel/log.hpp"
#include "game/audio/synthesis.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using recomp::get;
using recomp::set;

namespace {

void forward_to_source(uint8_t* rdram, recomp_context* ctx, GameAddr stage, FilterMsg message, uint32_t argument) {
    GameAddr source = get(rdram, stage, SynthFilter::source);
    if (source != 0) send_message(rdram, ctx, source, message, argument);
}

void new_filter(uint8_t* rdram, recomp_context* ctx, GameAddr stage, GameAddr pull, GameAddr param, FilterKind kind) {
    recomp::call(rdram, ctx, alFilterNew, stage, pull, param, kind);
}

// The loop fields of a loader from a wave's loop record, or all 0 without one.
void take_loop(uint8_t* rdram, GameAddr loader, GameAddr loop) {
    set(rdram, loader, SampleLoader::loopStart, loop ? get(rdram, loop, WaveLoop::start) : 0u);
    set(rdram, loader, SampleLoader::loopEnd, loop ? get(rdram, loop, WaveLoop::end) : 0u);
    set(rdram, loader, SampleLoader::loopCount, loop ? get(rdram, loop, WaveLoop::count) : 0);
}

void new_bus(uint8_t* rdram, recomp_context* ctx, GameAddr pull, GameAddr param, FilterKind kind) {
    auto [bus, sources, maximum] = recomp::args<GameAddr, GameAddr, int32_t>(rdram, ctx);
    new_filter(rdram, ctx, bus, pull, param, kind);
    set(rdram, bus, MixBus::sourceCount, 0);
    set(rdram, bus, MixBus::maxSources, maximum);
    set(rdram, bus, MixBus::sources, sources);
}

// Mended: the game stores a source past maxSources, writing behind the
// source array; here an extra source is left out with a diagnostic.
void bus_param(uint8_t* rdram, recomp_context* ctx) {
    auto [bus, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgAddSource) {
        int32_t n = get(rdram, bus, MixBus::sourceCount);
        if (n >= get(rdram, bus, MixBus::maxSources)) {
            drimzel::log::warning(drimzel::log::game, "Mix bus 0x%08X holds %d sources already: source 0x%08X left out",
                                  bus, n, argument);
        } else {
            recomp::store_w(rdram, get(rdram, bus, MixBus::sources) + 4u * (uint32_t)n, argument);
            set(rdram, bus, MixBus::sourceCount, n + 1);
        }
    }
    recomp::ret(ctx, 0);
}

} // namespace

HOST_FUNC(alFilterNew) {
    auto [stage, pull, param, kind] = recomp::args<GameAddr, GameAddr, GameAddr, int32_t>(rdram, ctx);
    set(rdram, stage, SynthFilter::source, 0u);
    set(rdram, stage, SynthFilter::pullFunction, pull);
    set(rdram, stage, SynthFilter::paramFunction, param);
    set(rdram, stage, SynthFilter::dmemIn, 0);
    set(rdram, stage, SynthFilter::dmemOut, 0);
    set(rdram, stage, SynthFilter::filterKind, kind);
}

HOST_FUNC(alCopy) {
    auto [from, to, count] = recomp::args<GameAddr, GameAddr, int32_t>(rdram, ctx);
    for (int32_t i = 0; i < count; i++)
        recomp::store_b(rdram, to + (uint32_t)i, recomp::mem_bu(rdram, from + (uint32_t)i));
}

// The game leaves waveTable, samplePosition and the loop fields as the heap
// gave them; they are zeroed here, so a reset before the first wave finds no
// wave bound.
HOST_FUNC(alLoadNew) {
    auto [loader, dma_setup, heap] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    new_filter(rdram, ctx, loader, vram::alAdpcmPull, vram::alLoadParam, FilterKindSampleLoader);
    set(rdram, loader, SampleLoader::decodeState,
        build_alloc(rdram, ctx, heap, 1, SampleLoader::decodeStateBytes, "sample decoder state"));
    set(rdram, loader, SampleLoader::loopDecodeState,
        build_alloc(rdram, ctx, heap, 1, SampleLoader::decodeStateBytes, "loop decoder state"));
    auto dma = (GameAddr)recomp::call_address(rdram, ctx, dma_setup, SampleLoader::dmaState.address(loader));
    set(rdram, loader, SampleLoader::dmaFunction, dma);
    set(rdram, loader, SampleLoader::frameSamplesUsed, 0);
    set(rdram, loader, SampleLoader::firstPull, 1);
    set(rdram, loader, SampleLoader::nextReadAddress, 0u);
    set(rdram, loader, SampleLoader::waveTable, 0u);
    set(rdram, loader, SampleLoader::samplePosition, 0);
    take_loop(rdram, loader, 0);
}

GAME_FUNC(0x800ACA10, alLoadParam, 0x1D4) {
    auto [loader, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgReset) {
        set(rdram, loader, SampleLoader::frameSamplesUsed, 0);
        set(rdram, loader, SampleLoader::firstPull, 1);
        set(rdram, loader, SampleLoader::samplePosition, 0);
        GameAddr wave = get(rdram, loader, SampleLoader::waveTable);
        if (wave != 0) {
            set(rdram, loader, SampleLoader::nextReadAddress, get(rdram, wave, WaveTable::base));
            uint8_t encoding = get(rdram, wave, WaveTable::encoding);
            GameAddr loop = get(rdram, wave, WaveTable::loop);
            if ((encoding == WaveTable::encodingAdpcm || encoding == WaveTable::encodingRaw16) && loop != 0)
                set(rdram, loader, SampleLoader::loopCount, get(rdram, loop, WaveLoop::count));
        }
    } else if (message == FilterMsgSetWaveTable) {
        GameAddr wave = argument;
        set(rdram, loader, SampleLoader::waveTable, wave);
        set(rdram, loader, SampleLoader::nextReadAddress, get(rdram, wave, WaveTable::base));
        set(rdram, loader, SampleLoader::samplePosition, 0);
        GameAddr loop = get(rdram, wave, WaveTable::loop);
        uint8_t encoding = get(rdram, wave, WaveTable::encoding);
        if (encoding == WaveTable::encodingAdpcm) {
            set(rdram, loader, SynthFilter::pullFunction, vram::alAdpcmPull);
            int32_t frames = recomp::div_s32(get(rdram, wave, WaveTable::length), WaveTable::adpcmFrameBytes);
            set(rdram, wave, WaveTable::length, frames * WaveTable::adpcmFrameBytes);
            GameAddr book = get(rdram, wave, WaveTable::book);
            set(rdram, loader, SampleLoader::codebookBytes,
                get(rdram, book, AdpcmBook::order) * get(rdram, book, AdpcmBook::predictors) * 16);
            take_loop(rdram, loader, loop);
            if (loop != 0)
                recomp::call(rdram, ctx, alCopy, loop + WaveLoop::state,
                             get(rdram, loader, SampleLoader::loopDecodeState),
                             (int32_t)SampleLoader::decodeStateBytes);
        } else if (encoding == WaveTable::encodingRaw16) {
            set(rdram, loader, SynthFilter::pullFunction, vram::alRaw16Pull);
            take_loop(rdram, loader, loop);
        }
    }
}

HOST_FUNC(alResampleNew) {
    auto [resampler, heap] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    new_filter(rdram, ctx, resampler, vram::alResamplePull, vram::alResampleParam, FilterKindResampler);
    set(rdram, resampler, Resampler::resampleState,
        build_alloc(rdram, ctx, heap, 1, Resampler::stateBytes, "resampler state"));
    set(rdram, resampler, Resampler::firstPull, 1);
    set(rdram, resampler, Resampler::playing, 0);
    set(rdram, resampler, Resampler::unityPitch, 0);
    set(rdram, resampler, Resampler::unused28, 0u);
    set(rdram, resampler, Resampler::unused2C, 0u);
    set(rdram, resampler, Resampler::fractionCarry, 0.0f);
    set(rdram, resampler, Resampler::pitchRatio, 1.0f);
}

GAME_FUNC(0x800AD560, alResampleParam, 0xEC) {
    auto [resampler, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    switch (message) {
    case FilterMsgSetSource:
        set(rdram, resampler, SynthFilter::source, argument);
        break;
    case FilterMsgReset:
        set(rdram, resampler, Resampler::fractionCarry, 0.0f);
        set(rdram, resampler, Resampler::firstPull, 1);
        set(rdram, resampler, Resampler::playing, 0);
        set(rdram, resampler, Resampler::unityPitch, 0);
        forward_to_source(rdram, ctx, resampler, FilterMsgReset, 0);
        break;
    case FilterMsgSetPitch:
        set(rdram, resampler, Resampler::pitchRatio, std::bit_cast<float>(argument));
        break;
    case FilterMsgUnityPitch:
        set(rdram, resampler, Resampler::unityPitch, 1);
        break;
    case FilterMsgStart:
        set(rdram, resampler, Resampler::playing, 1);
        forward_to_source(rdram, ctx, resampler, FilterMsgStart, 0);
        break;
    default:
        forward_to_source(rdram, ctx, resampler, (FilterMsg)message, argument);
        break;
    }
    recomp::ret(ctx, 0);
}

HOST_FUNC(alEnvmixerNew) {
    auto [mixer, heap] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    new_filter(rdram, ctx, mixer, vram::alEnvmixerPull, vram::alEnvmixerParam, FilterKindEnvelopeMixer);
    set(rdram, mixer, EnvelopeMixer::mixState,
        build_alloc(rdram, ctx, heap, 1, EnvelopeMixer::stateBytes, "envelope mixer state"));
    set(rdram, mixer, EnvelopeMixer::volumeDirty, 1);
    set(rdram, mixer, EnvelopeMixer::playing, 0);
    set(rdram, mixer, EnvelopeMixer::volume, 1);
    set(rdram, mixer, EnvelopeMixer::leftTarget, 1);
    set(rdram, mixer, EnvelopeMixer::rightTarget, 1);
    set(rdram, mixer, EnvelopeMixer::currentLeft, 1);
    set(rdram, mixer, EnvelopeMixer::currentRight, 1);
    set(rdram, mixer, EnvelopeMixer::dryGain, 0);
    set(rdram, mixer, EnvelopeMixer::wetGain, 0);
    set(rdram, mixer, EnvelopeMixer::leftRateWhole, 1);
    set(rdram, mixer, EnvelopeMixer::leftRateFraction, 0);
    set(rdram, mixer, EnvelopeMixer::segmentPosition, 0);
    set(rdram, mixer, EnvelopeMixer::segmentLength, 0);
    set(rdram, mixer, EnvelopeMixer::pan, 0);
    set(rdram, mixer, EnvelopeMixer::updateHead, 0u);
    set(rdram, mixer, EnvelopeMixer::updateTail, 0u);
    set(rdram, mixer, EnvelopeMixer::unused44, 0u);
}

GAME_FUNC(0x800AD974, alEnvmixerParam, 0x5F8) {
    auto [mixer, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    switch (message) {
    case FilterMsgSetSource:
        set(rdram, mixer, SynthFilter::source, argument);
        break;
    case FilterMsgAddUpdate: {
        GameAddr tail = get(rdram, mixer, EnvelopeMixer::updateTail);
        if (tail != 0) set(rdram, tail, SynthParamUpdate::next, argument);
        else set(rdram, mixer, EnvelopeMixer::updateHead, argument);
        set(rdram, mixer, EnvelopeMixer::updateTail, argument);
        break;
    }
    case FilterMsgReset:
        set(rdram, mixer, EnvelopeMixer::volumeDirty, 1);
        set(rdram, mixer, EnvelopeMixer::playing, 0);
        set(rdram, mixer, EnvelopeMixer::volume, 1);
        forward_to_source(rdram, ctx, mixer, FilterMsgReset, argument);
        break;
    case FilterMsgStart:
        set(rdram, mixer, EnvelopeMixer::playing, 1);
        forward_to_source(rdram, ctx, mixer, FilterMsgStart, argument);
        break;
    default:
        forward_to_source(rdram, ctx, mixer, (FilterMsg)message, argument);
        break;
    }
    recomp::ret(ctx, 0);
}

HOST_FUNC(alMainBusNew) { new_bus(rdram, ctx, vram::alMainBusPull, vram::alMainBusParam, FilterKindMainBus); }

HOST_FUNC(alAuxBusNew) { new_bus(rdram, ctx, vram::alAuxBusPull, vram::alAuxBusParam, FilterKindAuxBus); }

GAME_FUNC_ALTERED(0x800AC8C0, alMainBusParam) { bus_param(rdram, ctx); }

GAME_FUNC_ALTERED(0x800AE4C0, alAuxBusParam) { bus_param(rdram, ctx); }

HOST_FUNC(alSaveNew) {
    auto [saver] = recomp::args<GameAddr>(rdram, ctx);
    new_filter(rdram, ctx, saver, vram::alSavePull, vram::alSaveParam, FilterKindOutputSaver);
    set(rdram, saver, OutputSaver::outputAddress, 0u);
    set(rdram, saver, OutputSaver::unused18, 1);
}

GAME_FUNC(0x800AE5D0, alSaveParam) {
    auto [saver, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgSetSource) set(rdram, saver, SynthFilter::source, argument);
    else if (message == FilterMsgSetOutputAddress) set(rdram, saver, OutputSaver::outputAddress, argument);
    recomp::ret(ctx, 0);
}

GAME_FUNC(0x800B0864, alFxParam, 0x18) {
    auto [fx, message, argument] = recomp::args<GameAddr, int32_t, uint32_t>(rdram, ctx);
    if (message == FilterMsgSetSource) set(rdram, fx, SynthFilter::source, argument);
    recomp::ret(ctx, 0);
}
