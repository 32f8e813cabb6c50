// One audio frame through the audio microcode: 368 samples in pulls of 160,
// 160 and 48, each decoding, resampling and envelope-mixing 8 (or 24) voices
// into the dry and wet buses, then filtering and mixing the wet bus into the
// dry one, interleaving and saving the output. The counter realtime_ratio is
// the frame's CPU time over the length of the audio it makes (368 samples at
// the game's 22050 Hz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rdram.hpp"
#include "recomp/rsp.hpp"

namespace {

using namespace aspmain;

constexpr uint32_t list_phys = 0x300000, data_phys = 0x310000, book_phys = 0x320000, pole_phys = 0x320100;
constexpr uint32_t samples_phys = 0x330000, states_phys = 0x340000, pole_state_phys = 0x348000;
constexpr uint32_t output_phys = 0x350000;
constexpr uint32_t max_voices = 0x8000 / 0x100; // voice states below the pole filter's
// About 16.7 ms of audio.
constexpr double frame_seconds = 368.0 / 22050.0;

// DMEM buffers.
constexpr uint32_t dry_l = 0x5C0, dry_r = 0x700, wet_l = 0x840, wet_r = 0x980;
// The buses above lie 0x140 bytes apart, exactly 160 samples of 16 bits. interleaved reuses the
// voice buffers' space, which is free once the last voice of a pull is mixed.
constexpr uint32_t compressed = 0xAC0, decoded = 0xB40, resampled = 0xCC0, interleaved = 0xAC0;

// Time of this thread alone, so time spent waiting for a processor does not count.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The first word of a command: op in the top byte, flags in the next, and the low 16 bits of a.
// For example, w0(2, 1, 0x12345) gives 0x02012345.
uint32_t w0(uint32_t op, uint32_t flags, uint32_t a) { return (op << 24) | (flags << 16) | (a & 0xFFFFu); }
// The commands give buffer places relative to dmem_at::buffers.
uint32_t off(uint32_t dmem) { return dmem - dmem_at::buffers; }

// Setting the top bit turns a physical address into the game's address for the same memory.
void put16(uint8_t* rdram, uint32_t phys, uint16_t v) { recomp::store_h(rdram, 0x80000000u | phys, v); }
void put32(uint8_t* rdram, uint32_t phys, uint32_t v) { recomp::store_w(rdram, 0x80000000u | phys, v); }

// Owns its RDRAM from constructor to destructor. The constructor fills in all the input and the
// command list once; run can then be repeated on them.
struct Frame {
    explicit Frame(uint32_t voices) : rdram(recomp::reserve_rdram()), voices(voices) {
        // The data segment: ADPCM constants, resampler vectors and rows,
        // envelope weights, and the dispatch table.
        const uint16_t dispatch[16] = {0x1118, 0x1470, 0x11DC, 0x1B38, 0x1214, 0x187C, 0x1254, 0x12D0,
                                       0x12EC, 0x1328, 0x140C, 0x1294, 0x1E24, 0x138C, 0x170C, 0x144C};
        // Offsets count from the start of the data segment, which run copies to the start of DMEM.
        auto seg16 = [&](uint32_t at, uint16_t v) { put16(rdram, data_phys + at, v); };
        seg16(0x08, 32);
        seg16(0x0A, 2048);
        seg16(0x0C, 0x7FFF);
        for (uint32_t i = 0; i < 16; i++) seg16(0x10 + 2 * i, dispatch[i]);
        // Each multiplier moves the nibble its mask picks to the top of the halfword: 0x1234
        // masked with 0x0F00 is 0x0200, and times 16 is 0x2000.
        const uint16_t masks[4] = {0xF000, 0x0F00, 0x00F0, 0x000F}, mults[4] = {1, 16, 256, 4096};
        for (uint32_t j = 0; j < 4; j++) {
            seg16(0x30 + 2 * j, masks[j]);
            seg16(0x38 + 2 * j, mults[j]);
        }
        const uint16_t r[8] = {0, 0, 2, 0, 8, 0, 0, 0};
        for (uint32_t i = 0; i < 8; i++) {
            seg16(0x40 + 2 * i, (uint16_t)(2 * (i + 1)));
            seg16(0x50 + 2 * i, 1);
            seg16(0x60 + 2 * i, r[i]);
            // Four rows of eight; row t has ones at places t and t + 4.
            for (uint32_t t = 0; t < 4; t++) seg16(0x70 + 16 * t + 2 * i, (i % 4) == t ? 1 : 0);
            // A ramp in steps of an eighth. The last step would be 0x10000, which does not fit in
            // 16 bits, so 0xFFFF takes its place.
            seg16(0xB0 + 2 * i, (uint16_t)(i == 7 ? 0xFFFF : 0x2000 * (i + 1)));
        }
        // Each row of four halfwords gets a falling and a rising weight in its last two: k = 16
        // gives 24575 and 8192, which add up to 32767.
        for (uint32_t k = 0; k < 64; k++) {
            seg16(0xC0 + 8 * k + 4, (uint16_t)std::lround((1 - k / 64.0) * 32767));
            seg16(0xC0 + 8 * k + 6, (uint16_t)std::lround(k / 64.0 * 32767));
        }
        // A codebook entry, pole coefficients, and compressed sample data.
        for (uint32_t i = 0; i < 8; i++) {
            // i is unsigned, so the sum wraps; the cast to 16 bits brings the negative value back,
            // as 0xF95C for -1700 at i = 0.
            put16(rdram, book_phys + 2 * i, (uint16_t)(int16_t)(-1700 + 100 * i));
            put16(rdram, book_phys + 16 + 2 * i, (uint16_t)(int16_t)(3600 - 300 * i));
            put16(rdram, pole_phys + 2 * i, (uint16_t)(int16_t)(-11000 + 900 * i));
            put16(rdram, pole_phys + 16 + 2 * i, (uint16_t)(int16_t)(26000 - 2000 * i));
        }
        // A fixed pattern keeps the input the same for every run. 0x10000 bytes cover 32 voices at
        // 0x800 bytes each.
        for (uint32_t i = 0; i < 0x10000; i++) {
            recomp::store_b(rdram, 0x80000000u | (samples_phys + i), (uint8_t)(i % 9 == 0 ? 0x40 : i * 37));
        }

        build_list();
    }
    ~Frame() { recomp::release_rdram(rdram); }

    // Two words make a command of 8 bytes. The counter is both the next write position and, in
    // run, the length of the list.
    void add(uint32_t a, uint32_t b) {
        put32(rdram, list_phys + 8 * commands, a);
        put32(rdram, list_phys + 8 * commands + 4, b);
        commands++;
    }

    void build_list() {
        uint32_t out_phys = output_phys;
        // True for the first pull only, which starts the voices afresh; later pulls go on from the
        // saved states. As the list is the same each time, every run starts the voices again.
        bool first = true;
        for (uint32_t pull : {160u, 160u, 48u}) {
            const uint32_t bytes = 2 * pull;
            // The four buses are adjacent, so one clear of 1280 bytes covers 0x5C0 up to 0xAC0,
            // where compressed begins.
            add(w0(AudioOpClearBuffer, 0, off(dry_l)), 4 * 320);
            for (uint32_t v = 0; v < voices; v++) {
                // One record per voice: the decoder's state at 0, the resampler's at 0x20 and the
                // envelope mixer's at 0x40.
                const uint32_t state = states_phys + 0x100 * v;
                // Eight samples more than the pull, rounded up to whole frames of 16: 160 gives 11
                // frames and 48 gives 4.
                const uint32_t frames = (pull + 8 + 15) / 16;
                add(w0(AudioOpLoadAdpcmBook, 0, 32), book_phys);
                add(w0(AudioOpSetBuffer, 0, off(compressed)), frames * 9);
                add(w0(AudioOpLoadBuffer, 0, 0), samples_phys + 0x800 * v);
                // The buffer settings serve the command that follows, so they change from loading
                // to decoding: each 9-byte frame becomes 32 bytes.
                add(w0(AudioOpSetBuffer, 0, off(compressed)), (off(decoded) << 16) | (frames * 32));
                add(w0(AudioOpAdpcmDecode, first ? AudioFlagInit : 0, 0), state);
                // Reading starts one frame of 32 bytes into the decoded data. With 11 frames after
                // that point, the data ends at 0xCC0, just where resampled begins.
                add(w0(AudioOpSetBuffer, 0, off(decoded + 32)), (off(resampled) << 16) | bytes);
                // A different rate for each voice. With 24 voices the last value is 0xCC00, still
                // within the 16 bits that w0 keeps.
                add(w0(AudioOpResample, first ? AudioFlagInit : 0, 0x7000 + 0x400 * v), state + 0x20);
                add(w0(AudioOpSetBuffer, 0, off(resampled)), (off(dry_l) << 16) | bytes);
                add(w0(AudioOpSetBuffer, AudioFlagAux, off(dry_r)), (off(wet_l) << 16) | off(wet_r));
                if (first) {
                    add(w0(AudioOpSetVolume, AudioFlagLeft | AudioFlagVolume, 0x100 * v), 0);
                    add(w0(AudioOpSetVolume, AudioFlagVolume, 0x2000), 0);
                    add(w0(AudioOpSetVolume, AudioFlagLeft, 0x6000), 0x00011000);
                    add(w0(AudioOpSetVolume, 0, 0x0100), 0x0000F000);
                    add(w0(AudioOpSetVolume, AudioFlagAux, 0x6000), 0x2000);
                }
                add(w0(AudioOpEnvelopeMix, (first ? AudioFlagInit : 0) | AudioFlagAux, 0), state + 0x40);
            }
            add(w0(AudioOpLoadAdpcmBook, 0, 32), pole_phys);
            // Source and destination are the same, so the filter works in place. It must come
            // before the mix, which adds the wet bus to the dry one.
            add(w0(AudioOpSetBuffer, 0, off(wet_l)), (off(wet_l) << 16) | bytes);
            add(w0(AudioOpPoleFilter, 0, 0x3000), pole_state_phys);
            add(w0(AudioOpMix, 0, 0x5000), (off(wet_l) << 16) | off(dry_l));
            add(w0(AudioOpMix, 0, 0x5000), (off(wet_r) << 16) | off(dry_r));
            add(w0(AudioOpSetBuffer, 0, 0), (off(interleaved) << 16) | bytes);
            add(w0(AudioOpInterleave, 0, 0), (off(dry_l) << 16) | off(dry_r));
            // The count was per channel for interleaving; saving needs both channels, 640 bytes
            // for a pull of 160.
            add(w0(AudioOpSetBuffer, 0, 0), (off(interleaved) << 16) | (2 * bytes));
            add(w0(AudioOpSaveBuffer, 0, 0), out_phys);
            out_phys += 2 * bytes;
            first = false;
        }
    }

    int run() {
        // What the task runner does: the data segment and the list's place.
        std::memcpy(recomp::rsp::dmem, rdram + data_phys, recomp::rsp::dmem_data_size);
        dmem_store32(dmem_at::task_data_ptr, list_phys);
        dmem_store32(dmem_at::task_data_size, 8 * commands);
        return aspMain(rdram, 0);
    }

    uint8_t* rdram;
    uint32_t voices;
    // Must start at zero before the constructor's body runs, as build_list counts up from it.
    uint32_t commands = 0;
};

void BM_AudioFrame(benchmark::State& state) {
    const uint32_t voices = (uint32_t)state.range(0);
    // A voice state past this limit would run into the pole filter's state.
    if (voices > max_voices) {
        state.SkipWithError("more voices than state records");
        return;
    }
    // Built before the clock is read, so that setup stays out of the measured time.
    Frame frame(voices);
    const double cpu_start = thread_cpu_seconds();
    for (auto _ : state) {
        if (frame.run() != aspMainDone) state.SkipWithError("the list did not run to its end");
    }
    const double cpu_per_frame = (thread_cpu_seconds() - cpu_start) / (double)state.iterations();
    // 30 commands plus 35 per voice: 310 for 8 voices and 870 for 24.
    state.counters["commands"] = frame.commands;
    // A frame that takes 41.7 microseconds gives 0.0025 here, and 1 in ratio_x400.
    state.counters["realtime_ratio"] = cpu_per_frame / frame_seconds;
    // The ratio against its bound of 1/400: below 1 while within it.
    state.counters["ratio_x400"] = 400 * cpu_per_frame / frame_seconds;
}
BENCHMARK(BM_AudioFrame)->ArgName("voices")->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);

} // namespace
