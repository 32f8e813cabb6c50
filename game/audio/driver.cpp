// The synthesis driver: builds the pull chain once and, every audio frame,
// runs the players whose time has come and pulls the output saver in chunks
// of at most 160 samples.
#include <algorithm>
#include <cstdio>

#include "drimzel/log.hpp"
#include "game/audio/synthesis.hpp"
#include "recomp/ultra_calls.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using recomp::call;
using recomp::get;
using recomp::set;

namespace {

constexpr uint32_t int_mask_none = 1; // OS_IM_NONE

// The player due soonest; of equal ones the one nearer the head.
GameAddr next_due_player(uint8_t* rdram, GameAddr driver) {
    int32_t now = get(rdram, driver, SynthDriver::currentTime);
    int32_t best = INT32_MAX;
    GameAddr chosen = get(rdram, driver, SynthDriver::players);
    for (GameAddr p = chosen; p != 0; p = get(rdram, p, SynthPlayer::next)) {
        int32_t due = get(rdram, p, SynthPlayer::nextTime) - now;
        if (due < best) {
            best = due;
            chosen = p;
        }
    }
    return chosen;
}

int32_t due_in(uint8_t* rdram, GameAddr driver, GameAddr player) {
    return get(rdram, player, SynthPlayer::nextTime) - get(rdram, driver, SynthDriver::currentTime);
}

void round_parameter_time(uint8_t* rdram, GameAddr driver) {
    set(rdram, driver, SynthDriver::parameterTime, get(rdram, driver, SynthDriver::parameterTime) & ~15);
}

} // namespace

HOST_FUNC(alSynNew) {
    auto [driver, config] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    GameAddr heap = get(rdram, config, SynthConfig::heap);
    int32_t voices = get(rdram, config, SynthConfig::physicalVoiceCount);
    set(rdram, driver, SynthDriver::players, 0u);
    set(rdram, driver, SynthDriver::currentTime, 0);
    set(rdram, driver, SynthDriver::parameterTime, 0);
    set(rdram, driver, SynthDriver::voiceCount, voices);
    set(rdram, driver, SynthDriver::pullSize, SynthDriver::pullSamples);
    set(rdram, driver, SynthDriver::outputRate, get(rdram, config, SynthConfig::outputRate));
    set(rdram, driver, SynthDriver::dmaInitialiser, get(rdram, config, SynthConfig::dmaInitialiser));

    GameAddr saver = build_alloc(rdram, ctx, heap, 1, OutputSaver::size, "output saver");
    set(rdram, driver, SynthDriver::outputSaver, saver);
    call(rdram, ctx, alSaveNew, saver);

    GameAddr aux = build_alloc(rdram, ctx, heap, 1, AuxMixBus::size, "aux bus");
    set(rdram, driver, SynthDriver::auxBuses, aux);
    set(rdram, driver, SynthDriver::auxBusCount, 1);
    call(rdram, ctx, alAuxBusNew, aux, build_alloc(rdram, ctx, heap, voices, 4, "aux bus sources"), voices);

    GameAddr main_bus = build_alloc(rdram, ctx, heap, 1, MixBus::size, "main bus");
    set(rdram, driver, SynthDriver::mainBus, main_bus);
    call(rdram, ctx, alMainBusNew, main_bus, build_alloc(rdram, ctx, heap, voices, 4, "main bus sources"), voices);

    uint8_t effect = get(rdram, config, SynthConfig::effectType);
    if (effect != 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "alSynNew: effect type %u needs alSynAllocFX (the effect unit), which this build lacks", effect);
        fail(text);
    }
    call(rdram, ctx, alMainBusParam, main_bus, FilterMsgAddSource, aux);

    for (auto pair : {SynthDriver::freeVoices, SynthDriver::busyVoices, SynthDriver::releasedVoices}) {
        set(rdram, pair.address(driver), ListLink::next, 0u);
        set(rdram, pair.address(driver), ListLink::prev, 0u);
    }

    GameAddr physical = build_alloc(rdram, ctx, heap, voices, PhysicalVoice::size, "physical voices");
    GameAddr dma_setup = get(rdram, driver, SynthDriver::dmaInitialiser);
    for (int32_t i = 0; i < voices; i++) {
        GameAddr pv = physical + PhysicalVoice::size * (uint32_t)i;
        GameAddr loader = PhysicalVoice::loader.address(pv);
        GameAddr resampler = PhysicalVoice::resampler.address(pv);
        GameAddr mixer = PhysicalVoice::mixer.address(pv);
        call(rdram, ctx, alLink, pv, SynthDriver::freeVoices.address(driver));
        set(rdram, pv, PhysicalVoice::voice, 0u);
        call(rdram, ctx, alLoadNew, loader, dma_setup, heap);
        call(rdram, ctx, alLoadParam, loader, FilterMsgSetSource, 0u);
        call(rdram, ctx, alResampleNew, resampler, heap);
        call(rdram, ctx, alResampleParam, resampler, FilterMsgSetSource, loader);
        call(rdram, ctx, alEnvmixerNew, mixer, heap);
        call(rdram, ctx, alEnvmixerParam, mixer, FilterMsgSetSource, resampler);
        call(rdram, ctx, alAuxBusParam, aux, FilterMsgAddSource, mixer);
        set(rdram, pv, PhysicalVoice::updateStage, mixer);
    }

    call(rdram, ctx, alSaveParam, saver, FilterMsgSetSource, main_bus);

    int32_t update_count = get(rdram, config, SynthConfig::updateCount);
    GameAddr updates = build_alloc(rdram, ctx, heap, update_count, SynthParamUpdate::size, "parameter updates");
    set(rdram, driver, SynthDriver::freeUpdates, 0u);
    for (int32_t i = 0; i < update_count; i++) {
        GameAddr u = updates + SynthParamUpdate::size * (uint32_t)i;
        set(rdram, u, SynthParamUpdate::next, get(rdram, driver, SynthDriver::freeUpdates));
        set(rdram, driver, SynthDriver::freeUpdates, u);
    }
    set(rdram, driver, SynthDriver::heap, heap);
}

HOST_FUNC(alInit) {
    auto [driver, config] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    if (get(rdram, synthDriverPointer) != 0) return;
    set(rdram, synthDriverPointer, driver);
    call(rdram, ctx, alSynNew, driver, config);
}

HOST_FUNC(alSynDelete) {
    auto [driver] = recomp::args<GameAddr>(rdram, ctx);
    set(rdram, driver, SynthDriver::players, 0u);
}

HOST_FUNC(alClose) {
    auto [driver] = recomp::args<GameAddr>(rdram, ctx);
    if (get(rdram, synthDriverPointer) == 0) return;
    call(rdram, ctx, alSynDelete, driver);
    set(rdram, synthDriverPointer, 0u);
}

HOST_FUNC(alSynAddPlayer) {
    auto [driver, player] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    auto mask = (uint32_t)call(rdram, ctx, osSetIntMask_recomp, int_mask_none);
    set(rdram, player, SynthPlayer::nextTime, get(rdram, driver, SynthDriver::currentTime));
    set(rdram, player, SynthPlayer::next, get(rdram, driver, SynthDriver::players));
    set(rdram, driver, SynthDriver::players, player);
    call(rdram, ctx, osSetIntMask_recomp, mask);
}

// Mended: the game calls players for as long as one is due within the
// frame, so a player whose next time does not advance (an interval of 0 or
// less, or one the rate turns into no samples) held the audio thread for
// ever; here the frame stops calling players with a diagnostic. The game
// also has no limit on the commands a frame writes (see append_command).
HOST_FUNC(alAudioFrame) {
    auto [list, count_out, output, samples] = recomp::args<GameAddr, GameAddr, uint32_t, int32_t>(rdram, ctx);
    GameAddr driver = get(rdram, synthDriverPointer);
    begin_command_list(list);
    if (driver == 0 || get(rdram, driver, SynthDriver::players) == 0) {
        recomp::store_w(rdram, count_out, 0);
        recomp::ret(ctx, list);
        return;
    }

    GameAddr p = next_due_player(rdram, driver);
    set(rdram, driver, SynthDriver::parameterTime, get(rdram, p, SynthPlayer::nextTime));
    while (samples > due_in(rdram, driver, p)) {
        round_parameter_time(rdram, driver);
        int32_t interval = recomp::call_address(rdram, ctx, get(rdram, p, SynthPlayer::handler), p);
        int32_t step =
            units_to_samples(get(rdram, driver, SynthDriver::outputRate), interval, get(rdram, intervalUnitsPerSecond));
        if (interval <= 0 || step <= 0) {
            drimzel::log::warning(drimzel::log::game,
                                  "Audio player 0x%08X returned interval %d (%d samples): no more players this frame",
                                  p, interval, step);
            break;
        }
        set(rdram, p, SynthPlayer::nextTime, get(rdram, p, SynthPlayer::nextTime) + step);
        p = next_due_player(rdram, driver);
        set(rdram, driver, SynthDriver::parameterTime, get(rdram, p, SynthPlayer::nextTime));
    }
    round_parameter_time(rdram, driver);

    GameAddr saver = get(rdram, driver, SynthDriver::outputSaver);
    recomp::StackFrame frame(rdram, ctx, 8);
    GameAddr outp = frame.addr();
    recomp::store_h(rdram, outp, 0);
    GameAddr cmd = list;
    while (samples > 0) {
        int32_t n = std::min(samples, get(rdram, driver, SynthDriver::pullSize));
        int32_t now = get(rdram, driver, SynthDriver::currentTime);
        cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpSetSegment, 0, 0), 0);
        send_message(rdram, ctx, saver, FilterMsgSetOutputAddress, output);
        cmd = pull_stage(rdram, ctx, saver, outp, n, now, cmd);
        samples -= n;
        output += 4u * (uint32_t)n;
        set(rdram, driver, SynthDriver::currentTime, now + n);
    }
    recomp::store_w(rdram, count_out, (cmd - list) / 8u);
    call(rdram, ctx, _collectPVoices, driver);
    recomp::ret(ctx, cmd);
}
