// Synthesis voices: binding the players' voices to physical voices (taking
// one over from a voice of lower or equal priority when none is free), the
// voice commands that become timed parameter updates on a voice's envelope
// mixer, the update pool and the list operations.
#include "game/audio/synthesis.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using recomp::call;
using recomp::get;
using recomp::set;

namespace {

// A free update stamped with time and typed, or 0 when the pool is empty.
GameAddr new_update(uint8_t* rdram, recomp_context* ctx, FilterMsg type, int32_t time) {
    auto u = (GameAddr)call(rdram, ctx, __allocParam);
    if (u == 0) return 0;
    set(rdram, u, SynthParamUpdate::type, (uint16_t)type);
    set(rdram, u, SynthParamUpdate::next, 0u);
    set(rdram, u, SynthParamUpdate::time, time);
    return u;
}

void queue_update(uint8_t* rdram, recomp_context* ctx, GameAddr pv, GameAddr u) {
    send_message(rdram, ctx, get(rdram, pv, PhysicalVoice::updateStage), FilterMsgAddUpdate, u);
}

// One voice command: an update of the type, stamped with the parameter time
// and the physical voice's delay, with value (and for a volume the ramp).
void voice_command(uint8_t* rdram, recomp_context* ctx, GameAddr driver, GameAddr voice, FilterMsg type, uint32_t value,
                   int32_t ramp_time = 0) {
    GameAddr pv = get(rdram, voice, SynthVoice::physicalVoice);
    if (pv == 0) return;
    GameAddr u = new_update(rdram, ctx, type,
                            get(rdram, driver, SynthDriver::parameterTime) + get(rdram, pv, PhysicalVoice::delay));
    if (u == 0) return;
    set(rdram, u, SynthParamUpdate::value, value);
    if (type == FilterMsgStartVoice)
        set(rdram, u, SynthParamUpdate::unityPitch, get(rdram, voice, SynthVoice::unityPitch));
    if (type == FilterMsgSetVolume)
        set(rdram, u, SynthParamUpdate::rampSamples, call(rdram, ctx, _timeToSamples, driver, ramp_time));
    queue_update(rdram, ctx, pv, u);
}

// Takes the first element of a list and puts it right after another pair.
GameAddr move_first(uint8_t* rdram, recomp_context* ctx, GameAddr from_pair, GameAddr to_pair) {
    GameAddr pv = get(rdram, from_pair, ListLink::next);
    if (pv == 0) return 0;
    call(rdram, ctx, alUnlink, pv);
    call(rdram, ctx, alLink, pv, to_pair);
    return pv;
}

} // namespace

HOST_FUNC(alSynStartVoice) {
    auto [driver, voice, wave] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    voice_command(rdram, ctx, driver, voice, FilterMsgStartVoice, wave);
}

HOST_FUNC(alSynStopVoice) {
    auto [driver, voice] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    voice_command(rdram, ctx, driver, voice, FilterMsgStopVoice, 0);
}

HOST_FUNC(alSynSetVol) {
    auto [driver, voice, volume, ramp_time] = recomp::args<GameAddr, GameAddr, int16_t, int32_t>(rdram, ctx);
    voice_command(rdram, ctx, driver, voice, FilterMsgSetVolume, (uint32_t)(int32_t)volume, ramp_time);
}

HOST_FUNC(alSynSetPan) {
    auto [driver, voice, pan] = recomp::args<GameAddr, GameAddr, uint8_t>(rdram, ctx);
    voice_command(rdram, ctx, driver, voice, FilterMsgSetPan, pan);
}

// The pitch ratio is an f32 after two integer arguments: its bits come in a2.
HOST_FUNC(alSynSetPitch) {
    auto [driver, voice, ratio] = recomp::args<GameAddr, GameAddr, uint32_t>(rdram, ctx);
    voice_command(rdram, ctx, driver, voice, FilterMsgSetPitch, ratio);
}

HOST_FUNC(alSynSetFXMix) {
    auto [driver, voice, mix] = recomp::args<GameAddr, GameAddr, uint8_t>(rdram, ctx);
    voice_command(rdram, ctx, driver, voice, FilterMsgSetFxMix, mix);
}

HOST_FUNC(alSynAllocVoice) {
    auto [driver, voice, config] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    int16_t priority = get(rdram, config, VoiceConfig::priority);
    set(rdram, voice, SynthVoice::priority, priority);
    set(rdram, voice, SynthVoice::unused0C, 0u);
    set(rdram, voice, SynthVoice::unityPitch, get(rdram, config, VoiceConfig::unityPitch));
    set(rdram, voice, SynthVoice::unused14, 0);
    set(rdram, voice, SynthVoice::physicalVoice, 0u);
    set(rdram, voice, SynthVoice::effectBus, get(rdram, config, VoiceConfig::effectBus));

    recomp::StackFrame frame(rdram, ctx, 8);
    // Mended: the game leaves its out-parameter as the stack had it, and a
    // failed allocation (which does not write it) bound that word as a
    // physical voice; here it starts at 0.
    recomp::store_w(rdram, frame.addr(), 0);
    int32_t taken = call(rdram, ctx, _allocatePVoice, driver, frame.addr(), priority);
    GameAddr pv = recomp::mem_wu(rdram, frame.addr());
    if (pv == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    if (taken) {
        int32_t now = get(rdram, driver, SynthDriver::parameterTime);
        set(rdram, pv, PhysicalVoice::delay, PhysicalVoice::takeoverDelay);
        set(rdram, get(rdram, pv, PhysicalVoice::voice), SynthVoice::physicalVoice, 0u);
        if (GameAddr fade = new_update(rdram, ctx, FilterMsgSetVolume, now)) {
            set(rdram, fade, SynthParamUpdate::value, 0u);
            set(rdram, fade, SynthParamUpdate::rampSamples, PhysicalVoice::takeoverFade);
            queue_update(rdram, ctx, pv, fade);
        }
        if (GameAddr stop = new_update(rdram, ctx, FilterMsgStopVoice, now + PhysicalVoice::takeoverDelay))
            queue_update(rdram, ctx, pv, stop);
    } else {
        set(rdram, pv, PhysicalVoice::delay, 0);
    }
    set(rdram, pv, PhysicalVoice::voice, voice);
    set(rdram, voice, SynthVoice::physicalVoice, pv);
    recomp::ret(ctx, 1);
}

HOST_FUNC(_allocatePVoice) {
    auto [driver, out, priority] = recomp::args<GameAddr, GameAddr, int16_t>(rdram, ctx);
    GameAddr busy = SynthDriver::busyVoices.address(driver);
    for (auto list : {SynthDriver::releasedVoices, SynthDriver::freeVoices}) {
        if (GameAddr pv = move_first(rdram, ctx, list.address(driver), busy)) {
            recomp::store_w(rdram, out, pv);
            recomp::ret(ctx, 0);
            return;
        }
    }
    int16_t threshold = priority;
    GameAddr candidate = 0;
    for (GameAddr pv = get(rdram, busy, ListLink::next); pv != 0; pv = get(rdram, pv, PhysicalVoice::next)) {
        int16_t held = get(rdram, get(rdram, pv, PhysicalVoice::voice), SynthVoice::priority);
        if (get(rdram, pv, PhysicalVoice::delay) == 0 && held <= threshold) {
            candidate = pv;
            threshold = held;
        }
    }
    if (candidate != 0) recomp::store_w(rdram, out, candidate);
    recomp::ret(ctx, candidate != 0 ? 1 : 0);
}

HOST_FUNC(_freePVoice) {
    auto [driver, pv] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    call(rdram, ctx, alUnlink, pv);
    call(rdram, ctx, alLink, pv, SynthDriver::releasedVoices.address(driver));
}

HOST_FUNC(_collectPVoices) {
    auto [driver] = recomp::args<GameAddr>(rdram, ctx);
    while (move_first(rdram, ctx, SynthDriver::releasedVoices.address(driver), SynthDriver::freeVoices.address(driver)))
        ;
}

HOST_FUNC(__allocParam) {
    GameAddr driver = get(rdram, synthDriverPointer);
    GameAddr u = get(rdram, driver, SynthDriver::freeUpdates);
    if (u != 0) {
        set(rdram, driver, SynthDriver::freeUpdates, get(rdram, u, SynthParamUpdate::next));
        set(rdram, u, SynthParamUpdate::next, 0u);
    }
    recomp::ret(ctx, u);
}

HOST_FUNC(__freeParam) {
    auto [u] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr driver = get(rdram, synthDriverPointer);
    set(rdram, u, SynthParamUpdate::next, get(rdram, driver, SynthDriver::freeUpdates));
    set(rdram, driver, SynthDriver::freeUpdates, u);
}

HOST_FUNC(_timeToSamples) {
    auto [driver, time] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    int32_t samples =
        units_to_samples(get(rdram, driver, SynthDriver::outputRate), time, get(rdram, timeUnitsPerSecond));
    recomp::ret(ctx, samples & ~15);
}

HOST_FUNC(alLink) {
    auto [element, after] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    GameAddr next = get(rdram, after, ListLink::next);
    set(rdram, element, ListLink::next, next);
    set(rdram, element, ListLink::prev, after);
    if (next != 0) set(rdram, next, ListLink::prev, element);
    set(rdram, after, ListLink::next, element);
}

HOST_FUNC(alUnlink) {
    auto [element] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr next = get(rdram, element, ListLink::next);
    GameAddr prev = get(rdram, element, ListLink::prev);
    if (next != 0) set(rdram, next, ListLink::prev, prev);
    if (prev != 0) set(rdram, prev, ListLink::next, next);
}
