// Sample loading of a voice: raw 16-bit waves loaded through the sample DMA
// function, following the wave's loop and clearing what lies past its end.
#include <algorithm>
#include <cstdint>

#include "game/audio/synthesis.hpp"
#include "game/audio/voice_pulls.hpp"

using namespace drimzel::audio;
using recomp::get;
using recomp::set;

namespace {

using loader = sample_loader;

// The bytes' address from the loader's DMA function (any alignment).
uint32_t fetch(uint8_t* rdram, recomp_context* ctx, GameAddr l, uint32_t address, int32_t bytes) {
    return (uint32_t)recomp::call_address(rdram, ctx, get(rdram, l, loader::dma_function), address, bytes,
                                          get(rdram, l, loader::dma_state));
}

// SetBuffer(in, out, bytes) with flags 0, then LoadBuffer from dram.
GameAddr load(uint8_t* rdram, GameAddr cmd, uint32_t in, int32_t bytes, uint32_t dram) {
    cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpSetBuffer, 0, (uint16_t)in),
                         (uint32_t)(uint16_t)(((uint32_t)bytes & ~7u) + 8));
    return append_command(rdram, cmd, command_w0(aspmain::AudioOpLoadBuffer, 0, 0), dram);
}

} // namespace

// Mended: the game plays a loop whose end equals its start as a loop, and a
// negative count as a request, so a pull could repeat empty passes for ever;
// here such a loop plays as none and a negative count emits nothing.
GAME_FUNC_ALTERED(0x800ACBE4, alRaw16Pull) {
    auto [l, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    (void)time;
    if (count <= 0) {
        recomp::ret(ctx, cmd);
        return;
    }
    GameAddr wave = get(rdram, l, loader::wave_table);
    GameAddr base = get(rdram, wave, wave_table::base);
    auto position = (uint32_t)get(rdram, l, loader::sample_position);
    uint32_t loop_start = get(rdram, l, loader::loop_start), loop_end = get(rdram, l, loader::loop_end);
    bool looped =
        position + (uint32_t)count > loop_end && get(rdram, l, loader::loop_count) != 0 && loop_end != loop_start;
    auto out = (uint32_t)(int32_t)recomp::mem_h(rdram, outp);
    if (looped) {
        auto span = (int32_t)(loop_end - position);
        int32_t align = 0;
        if (span >= 1) {
            uint32_t a = fetch(rdram, ctx, l, get(rdram, l, loader::next_read_address), span * 2);
            align = (int32_t)(a & 7);
            cmd = load(rdram, cmd, out, span * 2 + align, a & ~7u);
        }
        out += (uint32_t)align;
        recomp::store_h(rdram, outp, (uint16_t)out);
        set(rdram, l, loader::sample_position, (int32_t)loop_start);
        set(rdram, l, loader::next_read_address, base + 2 * loop_start);
        uint32_t pos = out;
        int32_t remaining = count;
        while (span < remaining) {
            pos += (uint32_t)span * 2;
            remaining -= span;
            int32_t loops = get(rdram, l, loader::loop_count);
            if (loops != -1 && loops != 0) set(rdram, l, loader::loop_count, loops - 1);
            span = (int32_t)std::min((uint32_t)remaining, loop_end - loop_start);
            uint32_t a = fetch(rdram, ctx, l, get(rdram, l, loader::next_read_address), span * 2);
            uint32_t dram_align = a & 7;
            uint32_t dmem_align = (pos & 7) != 0 ? 8 - (pos & 7) : 0;
            cmd = load(rdram, cmd, pos + dmem_align, span * 2 + (int32_t)dram_align, a - dram_align);
            if (dram_align != 0 || dmem_align != 0)
                cmd = append_command(rdram, cmd,
                                     command_w0(aspmain::AudioOpMoveDmem, 0, 0) |
                                         ((pos + dram_align + dmem_align) & 0xFFFFFF),
                                     pos << 16 | ((uint32_t)(span * 2) & 0xFFFF));
        }
        set(rdram, l, loader::sample_position, get(rdram, l, loader::sample_position) + remaining);
        set(rdram, l, loader::next_read_address, get(rdram, l, loader::next_read_address) + (uint32_t)remaining * 2);
        recomp::ret(ctx, cmd);
        return;
    }
    int32_t bytes = count * 2;
    GameAddr next = get(rdram, l, loader::next_read_address);
    auto over = (int32_t)(next + (uint32_t)bytes - (base + (uint32_t)get(rdram, wave, wave_table::length)));
    over = std::clamp(over, 0, bytes);
    if (over < bytes) {
        uint32_t a = fetch(rdram, ctx, l, next, bytes - over);
        auto align = (int32_t)(a & 7);
        cmd = load(rdram, cmd, out, bytes - over + align, a & ~7u);
        out += (uint32_t)align;
        recomp::store_h(rdram, outp, (uint16_t)out);
        set(rdram, l, loader::sample_position, get(rdram, l, loader::sample_position) + count);
    }
    set(rdram, l, loader::next_read_address, next + (uint32_t)bytes);
    if (over != 0) {
        int32_t start = std::max(bytes - over, 0);
        cmd = append_command(rdram, cmd,
                             command_w0(aspmain::AudioOpClearBuffer, 0, 0) | (((uint32_t)start + out) & 0xFFFFFF),
                             (uint32_t)over);
    }
    recomp::ret(ctx, cmd);
}
