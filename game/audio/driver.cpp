// The synthesis driver: builds the pull chain once and, every audio frame,
// runs the players whose time has come and pulls the output saver in chunks
// of at most 160 samples.
#include <algorithm>

#include "drimzel/log.hpp"
#include "game/audio/synthesis.hpp"
#include "recomp/address_space.hpp"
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
    // Due times are measured from the driver's current time, so an overdue player has a negative
    // value and goes first. An empty list gives 0, so alAudioFrame checks for players before it
    // asks.
    int32_t now = get(rdram, driver, synth_driver::current_time);
    int32_t best = INT32_MAX;
    GameAddr chosen = get(rdram, driver, synth_driver::players);
    for (GameAddr p = chosen; p != 0; p = get(rdram, p, synth_player::next)) {
        int32_t due = get(rdram, p, synth_player::next_time) - now;
        if (due < best) {
            best = due;
            chosen = p;
        }
    }
    return chosen;
}

// The result is in samples and is zero or negative once the player is due. It changes only through
// next_time while players run, as the current time moves only with the pulls.
int32_t due_in(uint8_t* rdram, GameAddr driver, GameAddr player) {
    return get(rdram, player, synth_player::next_time) - get(rdram, driver, synth_driver::current_time);
}

// Clearing the low four bits rounds down to a multiple of 16 samples: 1000 becomes 992.
void round_parameter_time(uint8_t* rdram, GameAddr driver) {
    set(rdram, driver, synth_driver::parameter_time, get(rdram, driver, synth_driver::parameter_time) & ~15);
}

} // namespace

// Builds the chain from its output end inwards. A stage is created before it is named as a source,
// and all memory comes from the configuration's heap.
HOST_FUNC(alSynNew) {
    auto [driver, config] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    GameAddr heap = get(rdram, config, synth_config::heap);
    int32_t voices = get(rdram, config, synth_config::physical_voice_count);
    set(rdram, driver, synth_driver::players, 0u);
    set(rdram, driver, synth_driver::current_time, 0);
    set(rdram, driver, synth_driver::parameter_time, 0);
    set(rdram, driver, synth_driver::voice_count, voices);
    set(rdram, driver, synth_driver::pull_size, synth_driver::pull_samples);
    set(rdram, driver, synth_driver::output_rate, get(rdram, config, synth_config::output_rate));
    set(rdram, driver, synth_driver::dma_initialiser, get(rdram, config, synth_config::dma_initialiser));

    GameAddr saver = build_alloc(rdram, ctx, heap, 1, output_saver::size, "output saver");
    set(rdram, driver, synth_driver::output_saver, saver);
    call(rdram, ctx, alSaveNew, saver);

    GameAddr aux = build_alloc(rdram, ctx, heap, 1, aux_mix_bus::size, "aux bus");
    set(rdram, driver, synth_driver::aux_buses, aux);
    set(rdram, driver, synth_driver::aux_bus_count, 1);
    // The source table has a slot for each physical voice, because the loop below adds every
    // voice's mixer to this bus.
    call(rdram, ctx, alAuxBusNew, aux, build_alloc(rdram, ctx, heap, voices, 4, "aux bus sources"), voices);

    GameAddr main_bus = build_alloc(rdram, ctx, heap, 1, mix_bus::size, "main bus");
    set(rdram, driver, synth_driver::main_bus, main_bus);
    call(rdram, ctx, alMainBusNew, main_bus, build_alloc(rdram, ctx, heap, voices, 4, "main bus sources"), voices);

    // Without an effect the main bus pulls the aux bus directly. Both buses must exist before
    // either branch runs.
    if (get(rdram, config, synth_config::effect_type) != 0)
        call(rdram, ctx, alSynAllocFX, driver, (int16_t)0, config, heap);
    else call(rdram, ctx, alMainBusParam, main_bus, FilterMsgAddSource, aux);

    // The three list heads must be empty before the voices are linked in below.
    for (auto pair : {synth_driver::free_voices, synth_driver::busy_voices, synth_driver::released_voices}) {
        set(rdram, pair.address(driver), list_link::next, 0u);
        set(rdram, pair.address(driver), list_link::prev, 0u);
    }

    GameAddr physical = build_alloc(rdram, ctx, heap, voices, physical_voice::size, "physical voices");
    GameAddr dma_setup = get(rdram, driver, synth_driver::dma_initialiser);
    for (int32_t i = 0; i < voices; i++) {
        GameAddr pv = physical + physical_voice::size * (uint32_t)i;
        GameAddr loader = physical_voice::loader.address(pv);
        GameAddr resampler = physical_voice::resampler.address(pv);
        GameAddr mixer = physical_voice::mixer.address(pv);
        // Each voice goes in right behind the head, so the free list ends up in reverse: voices 0,
        // 1 and 2 are found as 2, 1, 0.
        call(rdram, ctx, alLink, pv, synth_driver::free_voices.address(driver));
        set(rdram, pv, physical_voice::voice, 0u);
        call(rdram, ctx, alLoadNew, loader, dma_setup, heap);
        // The loader has no source, since it is where a voice's samples enter. The resampler pulls
        // the loader, the mixer pulls the resampler, and the aux bus pulls the mixer.
        call(rdram, ctx, alLoadParam, loader, FilterMsgSetSource, 0u);
        call(rdram, ctx, alResampleNew, resampler, heap);
        call(rdram, ctx, alResampleParam, resampler, FilterMsgSetSource, loader);
        call(rdram, ctx, alEnvmixerNew, mixer, heap);
        call(rdram, ctx, alEnvmixerParam, mixer, FilterMsgSetSource, resampler);
        call(rdram, ctx, alAuxBusParam, aux, FilterMsgAddSource, mixer);
        set(rdram, pv, physical_voice::update_stage, mixer);
    }

    // This closes the chain: one pull on the saver now reaches the main bus and, through it, every
    // voice.
    call(rdram, ctx, alSaveParam, saver, FilterMsgSetSource, main_bus);

    int32_t update_count = get(rdram, config, synth_config::update_count);
    GameAddr updates = build_alloc(rdram, ctx, heap, update_count, synth_param_update::size, "parameter updates");
    set(rdram, driver, synth_driver::free_updates, 0u);
    // Each update is pushed on the front of a singly linked list, so the last one in the block is
    // the first to be taken and the first one ends the list.
    for (int32_t i = 0; i < update_count; i++) {
        GameAddr u = updates + synth_param_update::size * (uint32_t)i;
        set(rdram, u, synth_param_update::next, get(rdram, driver, synth_driver::free_updates));
        set(rdram, driver, synth_driver::free_updates, u);
    }
    set(rdram, driver, synth_driver::heap, heap);
}

HOST_FUNC(alInit) {
    auto [driver, config] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    // A driver already in place stays as it is, and the new configuration is ignored until alClose
    // has cleared the pointer.
    if (get(rdram, synthDriverPointer) != 0) return;
    set(rdram, synthDriverPointer, driver);
    call(rdram, ctx, alSynNew, driver, config);
}

// Only the player list is emptied; the heap memory stays allocated. Without players alAudioFrame
// writes no commands.
HOST_FUNC(alSynDelete) {
    auto [driver] = recomp::args<GameAddr>(rdram, ctx);
    set(rdram, driver, synth_driver::players, 0u);
}

HOST_FUNC(alClose) {
    auto [driver] = recomp::args<GameAddr>(rdram, ctx);
    if (get(rdram, synthDriverPointer) == 0) return;
    call(rdram, ctx, alSynDelete, driver);
    set(rdram, synthDriverPointer, 0u);
}

HOST_FUNC(alSynAddPlayer) {
    auto [driver, player] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    // Interrupts stay off while the list head changes, so no other thread meets a half-linked
    // player, and the previous mask is put back afterwards. The player is due at the current time,
    // so the next frame calls it.
    auto mask = (uint32_t)call(rdram, ctx, osSetIntMask_recomp, int_mask_none);
    set(rdram, player, synth_player::next_time, get(rdram, driver, synth_driver::current_time));
    set(rdram, player, synth_player::next, get(rdram, driver, synth_driver::players));
    set(rdram, driver, synth_driver::players, player);
    call(rdram, ctx, osSetIntMask_recomp, mask);
}

// Mended: the game calls players for as long as one is due within the
// frame, so a player whose next time does not advance (an interval of 0 or
// less, or one the rate turns into no samples) held the audio thread for
// ever; here the frame stops calling players with a diagnostic. The game
// also has no limit on the commands a frame writes: here a pull that fills
// the list is left out whole, the list ends after the pulls before it and
// the samples left out are silent (see append_command).
HOST_FUNC(alAudioFrame) {
    auto [list, count_out, output, samples] = recomp::args<GameAddr, GameAddr, uint32_t, int32_t>(rdram, ctx);
    GameAddr driver = get(rdram, synthDriverPointer);
    // This must come before the first command: append_command measures from this start, and the
    // full mark of the last frame has to be cleared.
    begin_command_list(list);
    if (driver == 0 || get(rdram, driver, synth_driver::players) == 0) {
        recomp::store_w(rdram, count_out, 0);
        recomp::ret(ctx, list);
        return;
    }

    GameAddr p = next_due_player(rdram, driver);
    set(rdram, driver, synth_driver::parameter_time, get(rdram, p, synth_player::next_time));
    // Runs every player due before the frame's end. In a frame of 544 samples, a player due at 0
    // with a step of 200 is called at 0, 200 and 400; 600 lies outside and is 56 samples into the
    // next frame.
    while (samples > due_in(rdram, driver, p)) {
        round_parameter_time(rdram, driver);
        // The handler runs with the parameter time rounded down from its own due time, and returns
        // the interval until its next call.
        int32_t interval = recomp::call_address(rdram, ctx, get(rdram, p, synth_player::handler), p);
        int32_t step = units_to_samples(get(rdram, driver, synth_driver::output_rate), interval,
                                        get(rdram, intervalUnitsPerSecond));
        if (interval <= 0 || step <= 0) {
            drimzel::log::warning(drimzel::log::game,
                                  "Audio player 0x%08X returned interval %d (%d samples): no more players this frame",
                                  p, interval, step);
            break;
        }
        set(rdram, p, synth_player::next_time, get(rdram, p, synth_player::next_time) + step);
        // The step may have put another player first, so the choice is made anew after every call.
        p = next_due_player(rdram, driver);
        set(rdram, driver, synth_driver::parameter_time, get(rdram, p, synth_player::next_time));
    }
    round_parameter_time(rdram, driver);

    GameAddr saver = get(rdram, driver, synth_driver::output_saver);
    recomp::StackFrame frame(rdram, ctx, 8);
    GameAddr outp = frame.addr();
    recomp::store_h(rdram, outp, 0);
    GameAddr cmd = list;
    // A frame of 544 samples with a pull size of 160 is pulled as 160, 160, 160 and 64. The output
    // address is sent again for each pull, as it moves by 4 bytes a sample.
    while (samples > 0) {
        int32_t n = std::min(samples, get(rdram, driver, synth_driver::pull_size));
        int32_t now = get(rdram, driver, synth_driver::current_time);
        const GameAddr pull_start = cmd;
        cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpSetSegment, 0, 0), 0);
        send_message(rdram, ctx, saver, FilterMsgSetOutputAddress, output);
        cmd = pull_stage(rdram, ctx, saver, outp, n, now, cmd);
        if (command_list_full()) {
            // Going back to the start of this pull drops its segment command too, so the list ends
            // with the last whole pull. The samples still counted include this pull, so the
            // silence covers it and all after it.
            cmd = pull_start;
            // The output the microcode would have saved: silence.
            const GameAddr left_out = recomp::kseg0_address(output);
            if (recomp::in_writable_memory(left_out, 4u * (uint32_t)samples))
                for (uint32_t i = 0; i < (uint32_t)samples; i++) recomp::store_w(rdram, left_out + 4u * i, 0);
            break;
        }
        samples -= n;
        output += 4u * (uint32_t)n;
        set(rdram, driver, synth_driver::current_time, now + n);
    }
    // The count is in commands of 8 bytes; buildAudioTask takes zero to mean that there is nothing
    // to send.
    recomp::store_w(rdram, count_out, (cmd - list) / 8u);
    call(rdram, ctx, _collectPVoices, driver);
    recomp::ret(ctx, cmd);
}
