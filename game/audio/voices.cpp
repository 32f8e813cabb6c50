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
    // The record comes from __allocParam, and only type, next and time are written here. The
    // value, ramp_samples and unity_pitch fields still hold whatever the last use left, so a
    // caller whose update carries them must set them itself.
    auto u = (GameAddr)call(rdram, ctx, __allocParam);
    if (u == 0) return 0;
    set(rdram, u, synth_param_update::type, (uint16_t)type);
    set(rdram, u, synth_param_update::next, 0u);
    set(rdram, u, synth_param_update::time, time);
    return u;
}

// The record's address travels as the message argument, so the update must be completely filled in
// before this call.
void queue_update(uint8_t* rdram, recomp_context* ctx, GameAddr pv, GameAddr u) {
    send_message(rdram, ctx, get(rdram, pv, physical_voice::update_stage), FilterMsgAddUpdate, u);
}

// One voice command: an update of the type, stamped with the parameter time
// and the physical voice's delay, with value (and for a volume the ramp).
void voice_command(uint8_t* rdram, recomp_context* ctx, GameAddr driver, GameAddr voice, FilterMsg type, uint32_t value,
                   int32_t ramp_time = 0) {
    GameAddr pv = get(rdram, voice, synth_voice::physical_voice);
    // A voice has no physical voice after a failed alSynAllocVoice or once another voice has taken
    // its physical voice over. Its commands are then dropped silently, so callers need no check.
    if (pv == 0) return;
    // The delay is nonzero only after a takeover. It stamps the new voice's commands no earlier
    // than the stop queued for the old sound at now + takeover_delay.
    GameAddr u = new_update(rdram, ctx, type,
                            get(rdram, driver, synth_driver::parameter_time) + get(rdram, pv, physical_voice::delay));
    // With the pool empty the command is lost, and the caller is not told.
    if (u == 0) return;
    set(rdram, u, synth_param_update::value, value);
    if (type == FilterMsgStartVoice)
        set(rdram, u, synth_param_update::unity_pitch, get(rdram, voice, synth_voice::unity_pitch));
    // The ramp arrives in time units and is stored in samples, rounded down by _timeToSamples to a
    // multiple of 16.
    if (type == FilterMsgSetVolume)
        set(rdram, u, synth_param_update::ramp_samples, call(rdram, ctx, _timeToSamples, driver, ramp_time));
    queue_update(rdram, ctx, pv, u);
}

// Takes the first element of a list and puts it right after another pair.
GameAddr move_first(uint8_t* rdram, recomp_context* ctx, GameAddr from_pair, GameAddr to_pair) {
    GameAddr pv = get(rdram, from_pair, list_link::next);
    if (pv == 0) return 0;
    // Unlinking must come first: alLink overwrites the element's own links, which alUnlink needs
    // to find the old neighbours.
    call(rdram, ctx, alUnlink, pv);
    call(rdram, ctx, alLink, pv, to_pair);
    return pv;
}

} // namespace

HOST_FUNC(alSynStartVoice) {
    auto [driver, voice, wave] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    // The wave table's game address is the update's value; voice_command adds the voice's unity
    // pitch for this type.
    voice_command(rdram, ctx, driver, voice, FilterMsgStartVoice, wave);
}

HOST_FUNC(alSynStopVoice) {
    auto [driver, voice] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    voice_command(rdram, ctx, driver, voice, FilterMsgStopVoice, 0);
}

HOST_FUNC(alSynSetVol) {
    auto [driver, voice, volume, ramp_time] = recomp::args<GameAddr, GameAddr, int16_t, int32_t>(rdram, ctx);
    // The volume is sign-extended to 32 bits, so -1 is stored as 0xFFFFFFFF and not 0x0000FFFF.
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
    int16_t priority = get(rdram, config, voice_config::priority);
    set(rdram, voice, synth_voice::priority, priority);
    set(rdram, voice, synth_voice::unused_0c, 0u);
    set(rdram, voice, synth_voice::unity_pitch, get(rdram, config, voice_config::unity_pitch));
    set(rdram, voice, synth_voice::unused14, 0);
    set(rdram, voice, synth_voice::physical_voice, 0u);
    set(rdram, voice, synth_voice::effect_bus, get(rdram, config, voice_config::effect_bus));

    recomp::StackFrame frame(rdram, ctx, 8);
    // Mended: the game leaves its out-parameter as the stack had it, and a
    // failed allocation (which does not write it) bound that word as a
    // physical voice; here it starts at 0.
    recomp::store_w(rdram, frame.addr(), 0);
    // The result is 1 only for a takeover. A 0 means either a voice from the lists or none at all,
    // so pv has to be tested separately.
    int32_t taken = call(rdram, ctx, _allocatePVoice, driver, frame.addr(), priority);
    GameAddr pv = recomp::mem_wu(rdram, frame.addr());
    // The voice keeps physical_voice at 0 here, which makes later commands on it do nothing.
    if (pv == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    if (taken) {
        // The old owner is detached before the new one is bound, so its later commands cannot
        // reach this physical voice. The fade and stop below are queued directly because
        // voice_command would add the new delay to both stamps.
        int32_t now = get(rdram, driver, synth_driver::parameter_time);
        set(rdram, pv, physical_voice::delay, physical_voice::takeover_delay);
        set(rdram, get(rdram, pv, physical_voice::voice), synth_voice::physical_voice, 0u);
        // An empty pool skips the fade but the takeover still goes ahead. takeover_fade goes into
        // ramp_samples unconverted, so it is a count of samples.
        if (GameAddr fade = new_update(rdram, ctx, FilterMsgSetVolume, now)) {
            set(rdram, fade, synth_param_update::value, 0u);
            set(rdram, fade, synth_param_update::ramp_samples, physical_voice::takeover_fade);
            queue_update(rdram, ctx, pv, fade);
        }
        if (GameAddr stop = new_update(rdram, ctx, FilterMsgStopVoice, now + physical_voice::takeover_delay))
            queue_update(rdram, ctx, pv, stop);
    } else {
        set(rdram, pv, physical_voice::delay, 0);
    }
    set(rdram, pv, physical_voice::voice, voice);
    set(rdram, voice, synth_voice::physical_voice, pv);
    recomp::ret(ctx, 1);
}

// Tries the released list, then the free list, and only then a busy voice. A voice from the lists
// moves to the front of the busy list; a taken one keeps its place there. When nothing is found,
// out is not written.
HOST_FUNC(_allocatePVoice) {
    auto [driver, out, priority] = recomp::args<GameAddr, GameAddr, int16_t>(rdram, ctx);
    GameAddr busy = synth_driver::busy_voices.address(driver);
    for (auto list : {synth_driver::released_voices, synth_driver::free_voices}) {
        if (GameAddr pv = move_first(rdram, ctx, list.address(driver), busy)) {
            recomp::store_w(rdram, out, pv);
            recomp::ret(ctx, 0);
            return;
        }
    }
    int16_t threshold = priority;
    GameAddr candidate = 0;
    // Finds the lowest priority not above the request, the last in the list winning a tie. For a
    // request of 5 and busy priorities 7, 5, 3, 3, it skips 7, picks 5, then the first 3, then the
    // second 3. Each busy physical voice must have a voice bound, since its priority is read
    // through that pointer.
    for (GameAddr pv = get(rdram, busy, list_link::next); pv != 0; pv = get(rdram, pv, physical_voice::next)) {
        int16_t held = get(rdram, get(rdram, pv, physical_voice::voice), synth_voice::priority);
        // A nonzero delay marks a voice already taken over, and it is passed over so that it is
        // not taken a second time.
        if (get(rdram, pv, physical_voice::delay) == 0 && held <= threshold) {
            candidate = pv;
            threshold = held;
        }
    }
    if (candidate != 0) recomp::store_w(rdram, out, candidate);
    recomp::ret(ctx, candidate != 0 ? 1 : 0);
}

// Parks the physical voice on the released list, from which _allocatePVoice can take it at once or
// _collectPVoices can move it on. The binding between voice and physical voice is left as it is.
HOST_FUNC(_freePVoice) {
    auto [driver, pv] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    call(rdram, ctx, alUnlink, pv);
    call(rdram, ctx, alLink, pv, synth_driver::released_voices.address(driver));
}

HOST_FUNC(_collectPVoices) {
    auto [driver] = recomp::args<GameAddr>(rdram, ctx);
    // Each element goes in right behind the free list's head, so released A, B, C ends up as C, B,
    // A ahead of the older free voices. The loop ends when move_first finds the released list
    // empty.
    while (move_first(rdram, ctx, synth_driver::released_voices.address(driver),
                      synth_driver::free_voices.address(driver)))
        ;
}

// Pops the head of the driver's singly linked pool and clears its link. An empty pool returns 0
// and stays unchanged.
HOST_FUNC(__allocParam) {
    GameAddr driver = get(rdram, synthDriverPointer);
    GameAddr u = get(rdram, driver, synth_driver::free_updates);
    if (u != 0) {
        set(rdram, driver, synth_driver::free_updates, get(rdram, u, synth_param_update::next));
        set(rdram, u, synth_param_update::next, 0u);
    }
    recomp::ret(ctx, u);
}

// Pushes the record on the head of the pool, so it is the next one handed out. Its next link is
// overwritten, so it must already be off any other chain.
HOST_FUNC(__freeParam) {
    auto [u] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr driver = get(rdram, synthDriverPointer);
    set(rdram, u, synth_param_update::next, get(rdram, driver, synth_driver::free_updates));
    set(rdram, driver, synth_driver::free_updates, u);
}

HOST_FUNC(_timeToSamples) {
    auto [driver, time] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    int32_t samples =
        units_to_samples(get(rdram, driver, synth_driver::output_rate), time, get(rdram, timeUnitsPerSecond));
    // Clearing the low four bits rounds down to a multiple of 16: 51 samples become 48, and
    // anything from 0 to 15 becomes 0.
    recomp::ret(ctx, samples & ~15);
}

// Inserts element directly behind after, which may be a list's head pair. Elements are handled
// through their link pair alone, so a physical voice must begin with it.
HOST_FUNC(alLink) {
    auto [element, after] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    GameAddr next = get(rdram, after, list_link::next);
    set(rdram, element, list_link::next, next);
    set(rdram, element, list_link::prev, after);
    // The last element has a next of 0, so there is no neighbour to point back.
    if (next != 0) set(rdram, next, list_link::prev, element);
    set(rdram, after, list_link::next, element);
}

// Joins the two neighbours, either of which may be absent. The element's own links stay stale
// until alLink rewrites them, so it must not be unlinked twice in a row.
HOST_FUNC(alUnlink) {
    auto [element] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr next = get(rdram, element, list_link::next);
    GameAddr prev = get(rdram, element, list_link::prev);
    if (next != 0) set(rdram, next, list_link::prev, prev);
    if (prev != 0) set(rdram, prev, list_link::next, next);
}
