#include "recomp/rdram.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "drimzel/fatal_line.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"

namespace recomp {
namespace {

// The live reservations the fault handler knows (tests may hold more than
// one at a time).
std::array<std::atomic<uint8_t*>, 8> reservations{};
struct sigaction previous_segv_action {};
std::once_flag handler_installed;

// The width in bytes of the memory operand of the x86-64 instruction at
// code, for the plain loads, stores and arithmetic on memory that compiled
// and generated code use to reach game memory; 0 for any other instruction
// (a vector copy, a string instruction). Reads only the bytes the
// instruction has before its operands, which the processor has fetched.
unsigned access_width(const uint8_t* code) {
    bool operand16 = false;
    uint8_t repeat = 0;
    // An instruction is at most 15 bytes long, its prefixes fewer.
    for (int prefixes = 0;; code++, prefixes++) {
        if (prefixes == 14) return 0;
        const uint8_t b = *code;
        if (b == 0x66) operand16 = true;
        else if (b == 0xF2 || b == 0xF3) repeat = b;
        else if (b != 0x67 && b != 0xF0 && b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x64 && b != 0x65)
            break;
    }
    bool rex_w = false;
    if ((*code & 0xF0) == 0x40) rex_w = (*code++ & 0x08) != 0;
    const uint8_t op = *code;
    const unsigned full = rex_w ? 8 : operand16 ? 2 : 4;
    if (op == 0x0F) {
        switch (code[1]) {
        case 0xB6:
        case 0xBE:
            return 1; // movzx, movsx from a byte
        case 0xB7:
        case 0xBF:
            return 2; // movzx, movsx from a halfword
        case 0x10:
        case 0x11: // movss, movsd
            return repeat == 0xF3 ? 4 : repeat == 0xF2 ? 8 : 0;
        case 0x6E:
        case 0x7E: // movd, movq; movq load
            if (repeat == 0xF3 && code[1] == 0x7E) return 8;
            return operand16 && repeat == 0 ? (rex_w ? 8 : 4) : 0;
        case 0xD6:
            return operand16 ? 8 : 0; // movq store
        default:
            return 0;
        }
    }
    // add, or, adc, sbb, and, sub, xor, cmp with a memory operand.
    if (op < 0x40 && (op & 7) < 4) return (op & 1) != 0 ? full : 1;
    switch (op) {
    case 0x88:
    case 0x8A:
    case 0xC6:
    case 0x80:
    case 0x84:
    case 0x86:
    case 0xF6:
    case 0xFE:
    case 0xC0:
    case 0xD0:
    case 0xD2:
        return 1;
    case 0x89:
    case 0x8B:
    case 0xC7:
    case 0x81:
    case 0x83:
    case 0x85:
    case 0x87:
    case 0xF7:
    case 0xFF:
    case 0xC1:
    case 0xD1:
    case 0xD3:
        return full;
    case 0x63:
        return 4; // movsxd
    default:
        return 0;
    }
}

// Ends the process on an access of the reservation outside its mapped part:
// one line, status 1. Only async-signal-safe calls; nothing is flushed, so
// no file is left half-written by the handler (saves and the Pak are
// replaced through a temporary file and a rename).
//
// Game memory holds words in host order, so the host touches a byte the game
// names A at A ^ 3 and a halfword at A ^ 2: the width of the faulting access
// gives back the game's address. An access of another width (a copy of many
// bytes at once) names the word it touched.
[[noreturn]] void report_game_memory_fault(uint32_t host_address, unsigned width, bool write) {
    char thread_name[17] = {};
    prctl(PR_GET_NAME, thread_name, 0, 0, 0);
    drimzel::FatalLine line;
    line.append("Invalid %s of game memory at ", write ? "write" : "read");
    if (width == 1) {
        line.append("0x%08X", host_address ^ 3u);
    } else if (width == 2) {
        line.append("0x%08X", host_address ^ 2u);
    } else if (width == 4 || width == 8) {
        line.append("0x%08X", host_address);
    } else {
        line.append("the word 0x%08X", host_address & ~3u);
    }
    const recomp_func_t running = running_game_function();
    if (running == nullptr) {
        line.append(" outside any game function");
    } else if (const char* name = overlays::function_name(running)) {
        line.append(" in %s", name);
    } else {
        line.append(" in an unnamed game function");
    }
    line.append(" on thread \"%s\"\n", thread_name);
    line.write_to(STDERR_FILENO);
    _exit(EXIT_FAILURE);
}

void on_segv(int signal, siginfo_t* info, void* context) {
    // si_code > 0: the kernel raised it for the access at si_addr.
    if (info->si_code > 0) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
        for (const auto& slot : reservations) {
            const uintptr_t base = reinterpret_cast<uintptr_t>(slot.load(std::memory_order_acquire));
            if (base == 0 || at - base >= rdram_reservation_size) continue;
            // Bit 1 of the page-fault error code: the access was a write.
            const auto* uc = static_cast<const ucontext_t*>(context);
            const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
            const auto* code = reinterpret_cast<const uint8_t*>(uc->uc_mcontext.gregs[REG_RIP]);
            report_game_memory_fault(rdram_base_address + (uint32_t)(at - base), access_width(code), write);
        }
    }
    // Not game memory: the crash it would have been without this handler.
    // Returning runs the faulting instruction again under the previous action.
    sigaction(SIGSEGV, &previous_segv_action, nullptr);
    if (info->si_code <= 0) raise(signal);
}

void install_fault_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_segv;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_segv_action);
}

void track(uint8_t* base) {
    std::call_once(handler_installed, install_fault_handler);
    for (auto& slot : reservations) {
        uint8_t* empty = nullptr;
        if (slot.compare_exchange_strong(empty, base)) return;
    }
}

void untrack(uint8_t* base) {
    for (auto& slot : reservations) {
        uint8_t* expected = base;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

} // namespace

uint8_t* reserve_rdram() {
    void* base = mmap(nullptr, rdram_reservation_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    if (mprotect(base, rdram_writable_size, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, rdram_reservation_size);
        return nullptr;
    }
    track(static_cast<uint8_t*>(base));
    return static_cast<uint8_t*>(base);
}

bool release_rdram(uint8_t* rdram) {
    if (rdram == nullptr) return true;
    untrack(rdram);
    return munmap(rdram, rdram_reservation_size) == 0;
}

} // namespace recomp
