// The mixing end of the pull chain: the aux bus gathers every voice, the main
// bus adds the aux buffers (the effect's output) into the dry buffers, and
// the output saver interleaves the frame and saves it to the output address.
// Every command the synthesis library writes goes through append_command,
// which keeps the frame inside its command list.
#include <atomic>

#include "drimzel/log.hpp"
#include "game/audio/synthesis.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using aspmain::AudioOpClearBuffer;
using aspmain::AudioOpInterleave;
using aspmain::AudioOpMix;
using aspmain::AudioOpSaveBuffer;
using aspmain::AudioOpSetBuffer;
using recomp::get;

namespace {

// The start of the list being written (audio thread only) and whether it
// has filled.
GameAddr list_start = 0;
bool list_full = false;
// The lists that filled this run; the first is said when it fills, the
// count at the end of the run.
std::atomic<uint64_t> lists_cut{0};

constexpr int16_t unity_gain = 0x7FFF;

GameAddr clear_buffer(uint8_t* rdram, GameAddr cmd, uint16_t buffer, int32_t count) {
    return append_command(rdram, cmd, command_w0(AudioOpClearBuffer, 0, buffer), (uint16_t)(count * 2));
}
GameAddr set_count(uint8_t* rdram, GameAddr cmd, int32_t bytes) {
    return append_command(rdram, cmd, command_w0(AudioOpSetBuffer, 0, 0), (uint16_t)bytes);
}
uint32_t pair(uint16_t high, uint16_t low) { return ((uint32_t)high << 16) | low; }

} // namespace

namespace drimzel::audio {

void begin_command_list(GameAddr list) {
    list_start = list;
    list_full = false;
}

// Mended: the game never compares the commands it writes with the list's
// capacity, so a frame with more commands wrote past its list; here a
// command past the end fills the list, and the pulls that wrote into it
// leave out what they wrote (alSavePull, alAudioFrame).
GameAddr append_command(uint8_t* rdram, GameAddr cmd, uint32_t w0, uint32_t w1) {
    if (list_full) return cmd;
    int32_t capacity = get(rdram, maxAudioCommands);
    uint64_t capacity_bytes = capacity > 0 ? 8u * (uint64_t)capacity : 0;
    if ((uint64_t)(uint32_t)(cmd - list_start) + 8u > capacity_bytes) {
        list_full = true;
        if (lists_cut.fetch_add(1) == 0)
            drimzel::log::warning(drimzel::log::game,
                                  "Audio command list full (%d commands): the pull that did not fit is left out and "
                                  "the list ends",
                                  capacity);
        return cmd;
    }
    recomp::store_w(rdram, cmd, w0);
    recomp::store_w(rdram, cmd + 4, w1);
    return cmd + 8;
}

bool command_list_full() { return list_full; }

uint64_t command_lists_cut() { return lists_cut.load(); }

void forget_cut_command_lists() { lists_cut.store(0); }

void report_cut_command_lists() {
    const uint64_t n = lists_cut.load();
    if (n == 0) return;
    drimzel::log::warning(drimzel::log::game,
                          "Audio command lists cut this run: %llu (each full list left out the pulls that did not "
                          "fit)",
                          (unsigned long long)n);
}

} // namespace drimzel::audio

GAME_FUNC_ALTERED(0x800AE4F0, alAuxBusPull) {
    auto [bus, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    cmd = clear_buffer(rdram, cmd, dmem::aux_left, count);
    cmd = clear_buffer(rdram, cmd, dmem::aux_right, count);
    GameAddr sources = get(rdram, bus, mix_bus::sources);
    for (int32_t i = 0; i < get(rdram, bus, mix_bus::source_count); i++)
        cmd = pull_stage(rdram, ctx, recomp::mem_wu(rdram, sources + 4u * (uint32_t)i), outp, count, time, cmd);
    recomp::ret(ctx, cmd);
}

GAME_FUNC_ALTERED(0x800AC8F0, alMainBusPull) {
    auto [bus, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    cmd = clear_buffer(rdram, cmd, dmem::main_left, count);
    cmd = clear_buffer(rdram, cmd, dmem::main_right, count);
    GameAddr sources = get(rdram, bus, mix_bus::sources);
    for (int32_t i = 0; i < get(rdram, bus, mix_bus::source_count); i++) {
        cmd = pull_stage(rdram, ctx, recomp::mem_wu(rdram, sources + 4u * (uint32_t)i), outp, count, time, cmd);
        cmd = set_count(rdram, cmd, count * 2);
        cmd = append_command(rdram, cmd, command_w0(AudioOpMix, 0, (uint16_t)unity_gain),
                             pair(dmem::aux_left, dmem::main_left));
        cmd = append_command(rdram, cmd, command_w0(AudioOpMix, 0, (uint16_t)unity_gain),
                             pair(dmem::aux_right, dmem::main_right));
    }
    recomp::ret(ctx, cmd);
}

// Altered: a pull that fills the list is left out whole (append_command).
GAME_FUNC_ALTERED(0x800AE604, alSavePull) {
    auto [saver, outp, count, time, start] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    GameAddr cmd = pull_stage(rdram, ctx, get(rdram, saver, synth_filter::source), outp, count, time, start);
    cmd = set_count(rdram, cmd, count * 2);
    cmd = append_command(rdram, cmd, command_w0(AudioOpInterleave, 0, 0), pair(dmem::main_left, dmem::main_right));
    cmd = set_count(rdram, cmd, count * 4);
    cmd = append_command(rdram, cmd, command_w0(AudioOpSaveBuffer, 0, 0),
                         get(rdram, saver, output_saver::output_address));
    recomp::ret(ctx, command_list_full() ? start : cmd);
}
