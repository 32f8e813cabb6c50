// Sample loading of a voice: ADPCM and raw 16-bit waves loaded through the
// sample DMA function, following the wave's loop and clearing what lies past
// its end.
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

// ClearBuffer of bytes at the DMEM offset at.
GameAddr clear(uint8_t* rdram, GameAddr cmd, uint32_t at, uint32_t bytes) {
    return append_command(rdram, cmd, command_w0(aspmain::AudioOpClearBuffer, 0, 0) | (at & 0xFFFFFF), bytes);
}

// MoveDmem of bytes from the DMEM offset from to to.
GameAddr move(uint8_t* rdram, GameAddr cmd, uint32_t from, uint32_t to, uint32_t bytes) {
    return append_command(rdram, cmd, command_w0(aspmain::AudioOpMoveDmem, 0, 0) | (from & 0xFFFFFF),
                          to << 16 | (bytes & 0xFFFF));
}

// Whether the loop end falls inside a request of count samples.
bool loop_inside(uint8_t* rdram, GameAddr l, int32_t count) {
    uint32_t loop_start = get(rdram, l, loader::loop_start), loop_end = get(rdram, l, loader::loop_end);
    return (uint32_t)get(rdram, l, loader::sample_position) + (uint32_t)count > loop_end &&
           get(rdram, l, loader::loop_count) != 0 && loop_end != loop_start;
}

// One jump back to the loop start counts down a finite loop count.
void count_loop(uint8_t* rdram, GameAddr l) {
    int32_t loops = get(rdram, l, loader::loop_count);
    if (loops != -1 && loops != 0) set(rdram, l, loader::loop_count, loops - 1);
}

constexpr int32_t frame_samples = 16;
constexpr int32_t frame_bytes = wave_table::adpcm_frame_bytes;
constexpr uint32_t decoded_frame_bytes = 32;
constexpr uint32_t physical_mask = 0x1FFFFFFFu;

} // namespace

// Loads bytes compressed bytes from next_read_address to the DMEM offset in
// (when there are any) and decodes samples samples to out, after the frame
// the decoder state holds. Flag bit 0 starts from silence, bit 1 from the
// loop-start state.
HOST_FUNC(decodeAdpcmChunk) {
    auto [l, cmd, samples, bytes, out, in, flags] =
        recomp::args<GameAddr, GameAddr, int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    int32_t align = 0;
    if (bytes > 0) {
        uint32_t a = fetch(rdram, ctx, l, get(rdram, l, loader::next_read_address), bytes);
        align = (int32_t)(a & 7);
        cmd = load(rdram, cmd, (uint32_t)in, bytes + align, a - (uint32_t)align);
    }
    if ((flags & aspmain::AudioFlagLoop) != 0)
        cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpSetLoop, 0, 0),
                             get(rdram, l, loader::loop_decode_state) & physical_mask);
    cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpSetBuffer, 0, (uint16_t)(in + align)),
                         (uint32_t)out << 16 | (uint16_t)(samples * 2));
    cmd = append_command(rdram, cmd, command_w0(aspmain::AudioOpAdpcmDecode, (uint8_t)flags, 0),
                         get(rdram, l, loader::decode_state) & physical_mask);
    set(rdram, l, loader::first_pull, 0);
    recomp::ret(ctx, cmd);
}

// Mended: as in alRaw16Pull (below), a loop whose end is its start plays as
// none and a negative count emits nothing; one more at the end of the wave.
GAME_FUNC_ALTERED(0x800AD0BC, alAdpcmPull) {
    auto [l, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    (void)time;
    if (count <= 0) return recomp::ret(ctx, cmd);
    GameAddr wave = get(rdram, l, loader::wave_table);
    cmd = append_command(rdram, cmd,
                         command_w0(aspmain::AudioOpLoadAdpcmBook, 0, 0) |
                             ((uint32_t)get(rdram, l, loader::codebook_bytes) & 0xFFFFFF),
                         (get(rdram, wave, wave_table::book) + adpcm_book::size) & physical_mask);
    bool looped = loop_inside(rdram, l, count);
    uint32_t loop_start = get(rdram, l, loader::loop_start), loop_end = get(rdram, l, loader::loop_end);
    int32_t span = looped ? (int32_t)(loop_end - (uint32_t)get(rdram, l, loader::sample_position)) : count;
    int32_t used = get(rdram, l, loader::frame_samples_used);
    int32_t left = used != 0 ? frame_samples - used : 0;
    int32_t to_decode = std::max(span - left, 0);
    int32_t frames = (to_decode + 15) >> 4;
    int32_t bytes = frames * frame_bytes;
    auto decode = [&](int32_t samples, int32_t n, uint32_t out, int32_t flags) {
        cmd = (GameAddr)recomp::call(rdram, ctx, decodeAdpcmChunk, l, cmd, samples, n, (int32_t)out, 0, flags);
    };
    // Past the samples of the last frame still to deliver.
    auto advance_output = [&] {
        int32_t u = get(rdram, l, loader::frame_samples_used);
        int16_t out = recomp::mem_h(rdram, outp);
        recomp::store_h(rdram, outp, (uint16_t)(out + (u != 0 ? 2 * u : (int32_t)decoded_frame_bytes)));
    };
    auto out = [&] { return (uint32_t)(int32_t)recomp::mem_h(rdram, outp); };
    if (!looped) {
        GameAddr next = get(rdram, l, loader::next_read_address);
        GameAddr end = get(rdram, wave, wave_table::base) + (uint32_t)get(rdram, wave, wave_table::length);
        int32_t over = std::max((int32_t)(next + (uint32_t)bytes - end), 0);
        int32_t over_samples = std::min(over / frame_bytes * frame_samples, left + frames * frame_samples);
        // Mended: the game decodes only when (over_samples & ~15) < count, so
        // a request that starts inside the last frame and reaches past the
        // end replaced that frame's samples still to deliver with silence;
        // here they are delivered (a decode of no new frames puts the
        // decoder state's frame in front).
        bool decoded = (over_samples & ~15) < count || left > 0;
        if (decoded) {
            decode(frames * frame_samples - over_samples, bytes - over, out(), get(rdram, l, loader::first_pull));
            advance_output();
            set(rdram, l, loader::frame_samples_used, (get(rdram, l, loader::frame_samples_used) + count) & 15);
            set(rdram, l, loader::sample_position, get(rdram, l, loader::sample_position) + count);
        } else {
            set(rdram, l, loader::frame_samples_used, 0);
        }
        set(rdram, l, loader::next_read_address, next + (uint32_t)bytes);
        if (over_samples != 0) {
            set(rdram, l, loader::frame_samples_used, 0);
            int32_t start = decoded ? (left + frames * frame_samples - over_samples) * 2 : 0;
            cmd = clear(rdram, cmd, (uint32_t)start + out(), (uint32_t)over_samples * 2);
        }
        recomp::ret(ctx, cmd);
        return;
    }
    decode(to_decode, bytes, out(), get(rdram, l, loader::first_pull));
    advance_output();
    GameAddr base = get(rdram, wave, wave_table::base);
    set(rdram, l, loader::frame_samples_used, (int32_t)(loop_start & 15));
    set(rdram, l, loader::next_read_address, base + (loop_start >> 4) * (uint32_t)frame_bytes + (uint32_t)frame_bytes);
    set(rdram, l, loader::sample_position, (int32_t)loop_start);
    uint32_t end = out() + (uint32_t)span * 2, scratch_base = out();
    int32_t remaining = count;
    for (;;) {
        uint32_t scratch = (scratch_base + (uint32_t)(frames + 1) * decoded_frame_bytes) & ~31u;
        remaining -= span;
        count_loop(rdram, l);
        span = (int32_t)std::min((uint32_t)remaining, loop_end - loop_start);
        int32_t start_used = get(rdram, l, loader::frame_samples_used);
        to_decode = std::max(start_used + span - frame_samples, 0);
        frames = (to_decode + 15) >> 4;
        bytes = frames * frame_bytes;
        decode(to_decode, bytes, scratch, get(rdram, l, loader::first_pull) | aspmain::AudioFlagLoop);
        cmd = move(rdram, cmd, scratch + 2 * (uint32_t)start_used, end, (uint32_t)span * 2);
        if (span >= remaining) break;
        scratch_base = end;
        end += (uint32_t)span * 2;
    }
    set(rdram, l, loader::frame_samples_used, (get(rdram, l, loader::frame_samples_used) + remaining) & 15);
    set(rdram, l, loader::sample_position, get(rdram, l, loader::sample_position) + remaining);
    set(rdram, l, loader::next_read_address, get(rdram, l, loader::next_read_address) + (uint32_t)bytes);
    recomp::ret(ctx, cmd);
}

// Mended: the game plays a loop whose end equals its start as a loop, and a
// negative count as a request, so a pull could repeat empty passes for ever;
// here such a loop plays as none and a negative count emits nothing.
GAME_FUNC_ALTERED(0x800ACBE4, alRaw16Pull) {
    auto [l, outp, count, time, cmd] = recomp::args<GameAddr, GameAddr, int32_t, int32_t, GameAddr>(rdram, ctx);
    (void)time;
    if (count <= 0) return recomp::ret(ctx, cmd);
    GameAddr wave = get(rdram, l, loader::wave_table);
    GameAddr base = get(rdram, wave, wave_table::base);
    auto position = (uint32_t)get(rdram, l, loader::sample_position);
    uint32_t loop_start = get(rdram, l, loader::loop_start), loop_end = get(rdram, l, loader::loop_end);
    bool looped = loop_inside(rdram, l, count);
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
            count_loop(rdram, l);
            span = (int32_t)std::min((uint32_t)remaining, loop_end - loop_start);
            uint32_t a = fetch(rdram, ctx, l, get(rdram, l, loader::next_read_address), span * 2);
            uint32_t dram_align = a & 7;
            uint32_t dmem_align = (pos & 7) != 0 ? 8 - (pos & 7) : 0;
            cmd = load(rdram, cmd, pos + dmem_align, span * 2 + (int32_t)dram_align, a - dram_align);
            if (dram_align != 0 || dmem_align != 0)
                cmd = move(rdram, cmd, pos + dram_align + dmem_align, pos, (uint32_t)span * 2);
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
        cmd = clear(rdram, cmd, (uint32_t)start + out, (uint32_t)over);
    }
    recomp::ret(ctx, cmd);
}
