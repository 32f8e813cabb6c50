/*
 * Gives tests a game memory to read and write, functions registered by game address, and
 * substitutes for game functions that last for one test. The fixture's constructor resets the
 * overlay tables and prepares the context before a test registers or fakes anything, and its
 * destructor undoes both. Tests that start game threads also need the runtime's thread, event and
 * queue state put back, which is a separate call.
 */
#include "testkit/game_test.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kelvarn/events.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/threads.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"

namespace testkit {

Rdram::Rdram() : rdram_(recomp::reserve_rdram()) {
    if (rdram_ == nullptr) throw std::runtime_error("cannot reserve rdram");
}

Rdram::~Rdram() { recomp::release_rdram(rdram_); }

void Rdram::words(GameAddr a, std::initializer_list<uint32_t> data) {
    for (uint32_t w : data) {
        w32(a, w);
        a += 4;
    }
}

std::vector<uint8_t> Rdram::read_bytes(GameAddr a, size_t n) const {
    std::vector<uint8_t> out(n);
    recomp::copy_from_game(rdram_, out.data(), a, n);
    return out;
}

std::map<std::string, GameAddr> manifest_addresses(const std::string& path) {
    std::map<std::string, GameAddr> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string name, vram;
        f >> name >> vram;
        // The address is read as hexadecimal with or without 0x, and stoul throws when the line
        // has no second word. A name listed twice keeps its last address.
        out[name] = (GameAddr)std::stoul(vram, nullptr, 16);
    }
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> read_dl(const Rdram& rdram, GameAddr start, GameAddr end) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // A tail shorter than a whole command is left out: 0x100 to 0x114 gives the commands at 0x100
    // and 0x108.
    for (GameAddr a = start; a + 8 <= end; a += 8) out.emplace_back(rdram.r32(a), rdram.r32(a + 4));
    return out;
}

void register_function(GameAddr address, recomp_func_t func) {
    recomp::overlays::add_loaded_function((int32_t)address, func);
}

namespace {
std::vector<recomp_func_t> g_faked;
}

void fake(recomp_func_t callee, recomp::CallSubstitute fn) {
    recomp::set_call_substitute(callee, std::move(fn));
    g_faked.push_back(callee);
}

void remove_fakes() {
    for (recomp_func_t callee : g_faked) recomp::set_call_substitute(callee, {});
    g_faked.clear();
}

GameTest::GameTest() {
    recomp::overlays::reset_for_tests();
    kelvarn::set_game_function_runner(run_thread_function);
    recomp_init_context(&ctx);
    // A MIPS register holds a 32-bit address sign-extended, so 0x80001000 becomes
    // 0xFFFFFFFF80001000.
    ctx.r29 = (gpr)(int64_t)(int32_t)test_stack_top;
}

GameTest::~GameTest() {
    remove_fakes();
    recomp::overlays::reset_for_tests();
}

void reset_os_for_game_threads() {
    // The shut-down of an earlier threaded test leaves this flag set.
    kelvarn::set_exited(false);
    kelvarn::reset_for_tests();
    kelvarn::reset_events_for_tests();
    kelvarn::set_message_queue_control({});
    kelvarn::set_entrypoint_thread();
    kelvarn::init_thread_cleanup();
}

} // namespace testkit
