// The fatal calls of recompiled code, the coprocessor-0 status and FPU
// control registers, and the entry of a new game thread.
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "drimzel/fatal_line.hpp"
#include "recomp.h"
#include "recomp/game.hpp"

namespace {

// _Exit runs no destructors or exit handlers and need not flush stdio, hence the explicit flushes.
[[noreturn]] void fatal_exit() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

constexpr uint32_t status_fr_bit = 0x04000000u;

// f_odd points into ctx itself, so a context copied byte for byte would still refer to the
// original's registers.
void set_fr_mode(recomp_context* ctx, bool fr) {
    ctx->fr = fr ? 1 : 0;
    auto* base = reinterpret_cast<uint8_t*>(ctx);
    ctx->f_odd = reinterpret_cast<uint32_t*>(base + (fr ? RECOMP_F_ODD_OFFSET_FR1 : RECOMP_F_ODD_OFFSET_FR0));
}

} // namespace

extern "C" {

void switch_error(const char* function, uint32_t address, uint32_t table) {
    drimzel::write_fatal_line(STDOUT_FILENO, "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n",
                              function, address, table);
    fatal_exit();
}

void do_break(uint32_t address) {
    drimzel::write_fatal_line(STDOUT_FILENO, "Encountered break at original vram 0x%08X\n", address);
    fatal_exit();
}

// Sign-extended from 32 bits, so 0x80000000 reads as 0xFFFFFFFF80000000.
gpr cop0_status_read(recomp_context* ctx) { return (gpr)(int64_t)(int32_t)ctx->status; }

// Only the FR bit may change. Going from 0 to 0x04000001 switches the mode, then leaves 0x1 in
// changed and ends the process.
void cop0_status_write(recomp_context* ctx, gpr value) {
    uint32_t new_status = (uint32_t)value;
    uint32_t changed = ctx->status ^ new_status;
    if (changed & status_fr_bit) {
        set_fr_mode(ctx, (new_status & status_fr_bit) != 0);
        changed &= ~status_fr_bit;
    }
    if (changed != 0) {
        drimzel::write_fatal_line(STDOUT_FILENO, "Unhandled status register bits changed: 0x%08X\n", changed);
        fatal_exit();
    }
    ctx->status = new_status;
}

uint32_t get_cop1_cs(void) { return recomp_fcsr_from_host(); }

void set_cop1_cs(uint32_t value) { recomp_fcsr_to_host(value); }

void recomp_init_context(recomp_context* ctx) {
    std::memset(ctx, 0, sizeof(*ctx));
    // Must follow the memset, which would clear the f_odd pointer set here.
    set_fr_mode(ctx, false);
}

void run_thread_function(uint8_t* rdram, uint64_t entry, uint64_t sp, uint64_t arg) {
    // A copy: quitting clears the started game from another thread.
    const std::optional<recomp::GameEntry> game = recomp::started_game_entry();
    const recomp_func_t hook = game ? game->thread_start_hook : nullptr;
    recomp_context ctx;
    recomp_init_context(&ctx);
    ctx.r29 = sp;
    ctx.r4 = arg;
    // Runs on the context the thread starts with, after the stack pointer and argument are set, so
    // register changes the hook makes reach the entry function.
    if (hook != nullptr) hook(rdram, &ctx);
    get_function((int32_t)entry)(rdram, &ctx);
}

} // extern "C"
