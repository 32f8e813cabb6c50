// The audio microcode: batches of commands fetched from rdram into DMEM and
// dispatched through the data segment's table of routine addresses.
#include "aspmain/aspmain.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "drimzel/log.hpp"
#include "dsp.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rsp.hpp"

namespace aspmain {

uint16_t dmem_u16_unaligned(uint32_t a) { return (uint16_t)((dmem_u8(a) << 8) | dmem_u8(a + 1)); }
uint32_t dmem_u32_unaligned(uint32_t a) { return ((uint32_t)dmem_u16(a) << 16) | dmem_u16(a + 2); }
void dmem_store16_unaligned(uint32_t a, uint16_t v) {
    dmem_store8(a, (uint8_t)(v >> 8));
    dmem_store8(a + 1, (uint8_t)v);
}
void dmem_store32_unaligned(uint32_t a, uint32_t v) {
    dmem_store16(a, (uint16_t)(v >> 16));
    dmem_store16(a + 2, (uint16_t)v);
}

namespace {

// Jump targets of the microcode.
namespace target {
constexpr uint32_t start = 0x10C0;
constexpr uint32_t no_effect = 0x1118;
constexpr uint32_t next_batch = 0x1130;
constexpr uint32_t after_batch_load = 0x1178;
constexpr uint32_t clear_buffer = 0x11DC;
constexpr uint32_t load_buffer = 0x1214;
constexpr uint32_t after_load_buffer = 0x1240;
constexpr uint32_t save_buffer = 0x1254;
constexpr uint32_t after_save_buffer = 0x1280;
constexpr uint32_t load_adpcm_book = 0x1294;
constexpr uint32_t after_load_adpcm_book = 0x12BC;
constexpr uint32_t set_segment = 0x12D0;
constexpr uint32_t set_buffer = 0x12EC;
constexpr uint32_t set_volume = 0x1328;
constexpr uint32_t interleave = 0x138C;
constexpr uint32_t move_dmem = 0x140C;
constexpr uint32_t set_loop = 0x144C;
constexpr uint32_t adpcm_decode = 0x1470;
constexpr uint32_t adpcm_after_load = 0x14FC;
constexpr uint32_t adpcm_after_save = 0x16F8;
constexpr uint32_t pole_filter = 0x170C;
constexpr uint32_t pole_after_load = 0x1790;
constexpr uint32_t pole_after_save = 0x1868;
constexpr uint32_t resample = 0x187C;
constexpr uint32_t resample_after_load = 0x18C8;
constexpr uint32_t resample_after_save = 0x1B24;
constexpr uint32_t envelope_mix = 0x1B38;
constexpr uint32_t envelope_after_load = 0x1B8C;
constexpr uint32_t envelope_after_save = 0x1E10;
constexpr uint32_t mix = 0x1E24;
} // namespace target

// Source lines the failure message names for each kind of jump.
namespace line {
constexpr int dispatch = 112;
constexpr int batch_continuation = 200;
constexpr int after_read = 236;
constexpr int after_write = 272;
} // namespace line

// What the dispatcher does next: load a batch, fetch a command, go on after
// a command, jump to pc, end the list, or fail on an unknown jump target.
enum class Step { load_batch, fetch, next, jump, done, unhandled };

struct Machine {
    uint8_t* rdram;
    uint32_t r[32] = {};

    // r27 bytes of the list not yet fetched, r28 rdram address of the next
    // command, r29 DMEM address of the next command in the batch, r30 bytes
    // left in the batch, r31 return address, r5 batch continuation, r26/r25
    // the current command's words.
    uint32_t& remaining() { return r[27]; }
    uint32_t& list_addr() { return r[28]; }
    uint32_t& cmd_ptr() { return r[29]; }
    uint32_t& batch_left() { return r[30]; }
    uint32_t& ret() { return r[31]; }
    uint32_t& batch_cont() { return r[5]; }
    uint32_t w0() const { return r[26]; }
    uint32_t w1() const { return r[25]; }
    dsp::Command command() const { return {rdram, w0(), w1()}; }

    void read(uint32_t dmem_addr, uint32_t rdram_addr, uint32_t n) { dma_read(rdram, dmem_addr, rdram_addr, n); }
    void write(uint32_t rdram_addr, uint32_t dmem_addr, uint32_t n) { dma_write(rdram, rdram_addr, dmem_addr, n); }
    uint32_t resolve(uint32_t addr) const { return dsp::resolve(addr); }

    // The next jump: its address and the source line the jump is made from.
    uint32_t pc = 0;
    int from_line = 0;

    // A routine's transfer is complete: continue at its continuation.
    Step continue_at(uint32_t continuation, int transfer_line) {
        ret() = continuation;
        pc = ret();
        from_line = transfer_line;
        return Step::jump;
    }
    // A jump: only the low 12 bits of the address count.
    uint32_t jump_target() const { return (pc & 0xFFFu) | 0x1000u; }

    // The jump to addr has no routine: say where it came from and what the
    // registers held.
    int fail(uint32_t addr) const {
        drimzel::log::error(drimzel::log::audio,
                            "Unhandled jump target 0x%04X in microcode aspMain, coming from [%s:%d]", addr, source_path,
                            from_line);
        // The command last fetched, for the task's last line.
        const uint32_t fetched = dmem_u32(dmem_at::task_data_size) - r[27];
        if (fetched >= 8) recomp::rsp::report_stopped_command(fetched / 8 - 1, w0(), w1());
        for (int row = 0; row < 4; row++) {
            std::string line = row == 0 ? "Register dump:" : "              ";
            for (int i = row * 8; i < row * 8 + 8; i++) {
                char name[8];
                std::snprintf(name, sizeof(name), "r%d", i);
                char field[24];
                std::snprintf(field, sizeof(field), " %-3s = %08X", name, r[i]);
                line += field;
            }
            drimzel::log::error(drimzel::log::audio, "%s", line.c_str());
        }
        return aspMainUnhandledJump;
    }

    // The list, batch by batch and command by command.
    Step load_batch();
    Step fetch();
    Step after_command();
    // A jump to a routine or a continuation, by the group it belongs to.
    Step dispatch(uint32_t t);
    Step batch_routine(uint32_t t);
    Step transfer(uint32_t t);
    void set_parameters(uint32_t t);
    void set_buffer();
    void set_volume();
    void move_buffers(uint32_t t);
    void interleave();
    Step signal_processing(uint32_t t);

    int run();
};

uint16_t field_a(uint32_t w) { return (uint16_t)w; }
uint32_t round16(uint32_t n) { return (n + 15u) & ~15u; }

// Batch: up to batch_bytes of the list are read into DMEM, then the batch
// continuation runs.
Step Machine::load_batch() {
    uint32_t b = std::min(remaining(), batch_bytes);
    batch_left() = b;
    read(dmem_at::batch, list_addr(), b);
    return continue_at(target::after_batch_load, line::after_read);
}

// Fetch: the command's two words, then a jump through the dispatch table.
Step Machine::fetch() {
    r[26] = dmem_u32(cmd_ptr());
    r[25] = dmem_u32(cmd_ptr() + 4);
    uint32_t entry = dmem_at::dispatch + (((w0() >> 24) * 2) & 0xFFu);
    pc = (uint32_t)(int32_t)(int16_t)dmem_u16(entry);
    batch_left() -= 8;
    cmd_ptr() += 8;
    list_addr() += 8;
    remaining() -= 8;
    from_line = line::dispatch;
    return Step::jump;
}

// After a routine: the next command of the batch, the next batch, or the end.
Step Machine::after_command() {
    if ((int32_t)batch_left() >= 1) return Step::fetch;
    if (remaining() > 0) return Step::load_batch;
    return Step::done;
}

Step Machine::dispatch(uint32_t t) {
    switch (t) {
    case target::start:
    case target::next_batch:
    case target::after_batch_load:
        return batch_routine(t);
    case target::no_effect:
    case target::after_load_buffer:
    case target::after_save_buffer:
    case target::after_load_adpcm_book:
    case target::adpcm_after_save:
    case target::pole_after_save:
    case target::resample_after_save:
    case target::envelope_after_save:
        return Step::next;
    case target::load_buffer:
    case target::save_buffer:
    case target::load_adpcm_book:
        return transfer(t);
    case target::set_segment:
    case target::set_buffer:
    case target::set_volume:
    case target::set_loop:
        set_parameters(t);
        return Step::next;
    case target::clear_buffer:
    case target::interleave:
    case target::move_dmem:
        move_buffers(t);
        return Step::next;
    case target::adpcm_decode:
    case target::adpcm_after_load:
    case target::pole_filter:
    case target::pole_after_load:
    case target::resample:
    case target::resample_after_load:
    case target::envelope_mix:
    case target::envelope_after_load:
    case target::mix:
        return signal_processing(t);
    default:
        return Step::unhandled;
    }
}

// The start routine (first batch only) and the continuations of a batch load.
Step Machine::batch_routine(uint32_t t) {
    switch (t) {
    case target::start:
        dmem_store32(dmem_at::segments, 0);
        // Later batches continue with the plain pointer reset.
        batch_cont() = target::next_batch;
        cmd_ptr() = dmem_at::batch;
        return Step::fetch;
    case target::next_batch:
        cmd_ptr() = dmem_at::batch;
        return Step::fetch;
    default: // target::after_batch_load
        pc = batch_cont();
        from_line = line::batch_continuation;
        return Step::jump;
    }
}

// The routines that move data between rdram and DMEM: each continues at its
// continuation once the transfer is done.
Step Machine::transfer(uint32_t t) {
    switch (t) {
    case target::load_buffer:
        read(dmem_u16(params_at::inBuffer), resolve(w1()), dmem_u16(params_at::byteCount));
        return continue_at(target::after_load_buffer, line::after_read);
    case target::save_buffer:
        write(resolve(w1()), dmem_u16(params_at::outBuffer), dmem_u16(params_at::byteCount));
        return continue_at(target::after_save_buffer, line::after_write);
    default: // target::load_adpcm_book
        read(dmem_at::codebook, resolve(w1()), field_a(w0()));
        return continue_at(target::after_load_adpcm_book, line::after_read);
    }
}

// The routines that set what later commands read.
void Machine::set_parameters(uint32_t t) {
    switch (t) {
    case target::set_segment:
        dmem_store32(dmem_at::segments + (w1() >> 24) * 4, w1() & 0xFFFFFFu);
        break;
    case target::set_buffer:
        set_buffer();
        break;
    case target::set_volume:
        set_volume();
        break;
    default: // target::set_loop
        dmem_store32(params_at::loopState, resolve(w1()));
        break;
    }
}

void Machine::set_buffer() {
    const uint32_t a = field_a(w0());
    if ((uint8_t)(w0() >> 16) & AudioFlagAux) {
        dmem_store16(params_at::dryRight, (uint16_t)(a + dmem_at::buffers));
        dmem_store16(params_at::wetLeft, (uint16_t)((w1() >> 16) + dmem_at::buffers));
        dmem_store16(params_at::wetRight, (uint16_t)((w1() & 0xFFFFu) + dmem_at::buffers));
    } else {
        dmem_store16(params_at::inBuffer, (uint16_t)(a + dmem_at::buffers));
        dmem_store16(params_at::outBuffer, (uint16_t)((w1() >> 16) + dmem_at::buffers));
        dmem_store16(params_at::byteCount, (uint16_t)w1());
    }
}

void Machine::set_volume() {
    const uint32_t a = field_a(w0());
    const uint8_t flags = (uint8_t)(w0() >> 16);
    bool left = (flags & AudioFlagLeft) != 0;
    if (flags & AudioFlagAux) {
        dmem_store16(params_at::dryGain, (uint16_t)a);
        dmem_store16(params_at::wetGain, (uint16_t)w1());
    } else if (flags & AudioFlagVolume) {
        dmem_store16(left ? params_at::leftVolume : params_at::rightVolume, (uint16_t)a);
    } else {
        dmem_store16(left ? params_at::leftTarget : params_at::rightTarget, (uint16_t)a);
        dmem_store32(left ? params_at::leftRate : params_at::rightRate, w1());
    }
}

// The routines that clear, interleave and move buffers within DMEM.
void Machine::move_buffers(uint32_t t) {
    const uint32_t a = field_a(w0());
    switch (t) {
    case target::clear_buffer:
        dmem_clear(a + dmem_at::buffers, round16(w1() & 0xFFFFu));
        break;
    case target::interleave:
        interleave();
        break;
    default: // target::move_dmem
        dmem_move((w1() >> 16) + dmem_at::buffers, a + dmem_at::buffers, round16(w1() & 0xFFFFu));
        break;
    }
}

void Machine::interleave() {
    uint32_t n = round16(dmem_u16(params_at::byteCount));
    uint32_t out = dmem_u16(params_at::outBuffer);
    uint32_t l = (w1() >> 16) + dmem_at::buffers;
    uint32_t rr = (w1() & 0xFFFFu) + dmem_at::buffers;
    for (uint32_t g = 0; g < n / 16; g++) {
        const dsp::ULanes ls = dsp::load_ulanes(l), rs = dsp::load_ulanes(rr);
        dsp::ULanes low, high;
        for (uint32_t i = 0; i < 4; i++) {
            low[2 * i] = ls[i];
            low[2 * i + 1] = rs[i];
            high[2 * i] = ls[i + 4];
            high[2 * i + 1] = rs[i + 4];
        }
        dsp::store_lanes(out, low);
        dsp::store_lanes(out + 16, high);
        out += 32;
        l += 16;
        rr += 16;
    }
}

// The signal-processing routines: each continues after its state load and
// again after its state save. A dispatch entry at an after-load continuation
// runs the rest of the routine on what DMEM holds, without the load.
Step Machine::signal_processing(uint32_t t) {
    switch (t) {
    case target::adpcm_decode:
        dsp::adpcm_load(command());
        return continue_at(target::adpcm_after_load, line::after_read);
    case target::adpcm_after_load:
        dsp::adpcm_run(command());
        return continue_at(target::adpcm_after_save, line::after_write);
    case target::pole_filter:
        if (dsp::pole_load(command())) {
            return continue_at(target::pole_after_load, line::after_read);
        }
        return Step::next;
    case target::pole_after_load:
        dsp::pole_run(command());
        return continue_at(target::pole_after_save, line::after_write);
    case target::resample:
        dsp::resample_load(command());
        return continue_at(target::resample_after_load, line::after_read);
    case target::resample_after_load:
        dsp::resample_run(command());
        return continue_at(target::resample_after_save, line::after_write);
    case target::envelope_mix:
        dsp::envelope_load(command());
        return continue_at(target::envelope_after_load, line::after_read);
    case target::envelope_after_load:
        dsp::envelope_run(command());
        return continue_at(target::envelope_after_save, line::after_write);
    default: // target::mix
        dsp::mix(command());
        return Step::next;
    }
}

int Machine::run() {
    // Step 1: the list and its size from the task record.
    list_addr() = dmem_u32(dmem_at::task_data_ptr);
    remaining() = dmem_u32(dmem_at::task_data_size);
    r[23] = dmem_at::state_scratch;
    r[24] = dmem_at::params;
    batch_cont() = target::start;
    // Outside the format: nothing would be fetched whole.
    if (remaining() == 0 || (remaining() & 7u) != 0) return aspMainDone;

    Step step = Step::load_batch;
    for (;;) {
        switch (step) {
        case Step::load_batch:
            step = load_batch();
            break;
        case Step::fetch:
            step = fetch();
            break;
        case Step::next:
            step = after_command();
            break;
        case Step::jump:
            step = dispatch(jump_target());
            break;
        case Step::done:
            return aspMainDone;
        case Step::unhandled:
            return fail(jump_target());
        }
    }
}

} // namespace
} // namespace aspmain

int aspMain(uint8_t* rdram, uint32_t microcode_address) {
    (void)microcode_address;
    aspmain::Machine m{rdram};
    return m.run();
}
