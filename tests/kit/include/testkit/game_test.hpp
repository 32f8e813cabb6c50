// Test kit for game code: the real rdram reservation with big-endian writers
// and readers at game addresses, a register context with a test stack, the
// call helpers, a reader of appended display-list words and registration of
// test functions at chosen game addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace testkit {

using recomp::GameAddr;

// The 4 GiB reservation, first 512 MiB writable, released on destruction.
class Rdram {
public:
    Rdram();
    ~Rdram();
    Rdram(const Rdram&) = delete;
    Rdram& operator=(const Rdram&) = delete;

    uint8_t* get() const { return rdram_; }
    operator uint8_t*() const { return rdram_; }

    // Writers place values by the byte-order rules.
    void w32(GameAddr a, uint32_t v) { recomp::store_w(rdram_, a, v); }
    void w16(GameAddr a, uint16_t v) { recomp::store_h(rdram_, a, v); }
    void w8(GameAddr a, uint8_t v) { recomp::store_b(rdram_, a, v); }
    void wf(GameAddr a, float v) { recomp::store_f(rdram_, a, v); }
    void w64(GameAddr a, uint64_t v) { recomp::store_d(rdram_, a, v); }
    // A big-endian byte stream (ROM bytes, save data) copied to a.
    void bytes(GameAddr a, std::span<const uint8_t> data) { recomp::copy_to_game(rdram_, a, data.data(), data.size()); }
    void bytes(GameAddr a, std::initializer_list<uint8_t> data) {
        bytes(a, std::span<const uint8_t>(data.begin(), data.size()));
    }
    // Consecutive big-endian words from a on.
    void words(GameAddr a, std::initializer_list<uint32_t> data);

    uint32_t r32(GameAddr a) const { return recomp::mem_wu(rdram_, a); }
    int32_t s32(GameAddr a) const { return recomp::mem_w(rdram_, a); }
    uint16_t r16(GameAddr a) const { return recomp::mem_hu(rdram_, a); }
    int16_t s16(GameAddr a) const { return recomp::mem_h(rdram_, a); }
    uint8_t r8(GameAddr a) const { return recomp::mem_bu(rdram_, a); }
    float rf(GameAddr a) const { return recomp::mem_f(rdram_, a); }
    uint64_t r64(GameAddr a) const { return recomp::mem_du(rdram_, a); }
    std::vector<uint8_t> read_bytes(GameAddr a, size_t n) const;

private:
    uint8_t* rdram_;
};

// Display-list commands between two game addresses, as (w0, w1) pairs.
std::vector<std::pair<uint32_t, uint32_t>> read_dl(const Rdram& rdram, GameAddr start, GameAddr end);

// Makes func the function at a game address for get_function.
void register_function(GameAddr address, recomp_func_t func);

// The base fixture of game-code tests: a fresh rdram, a zeroed context whose
// stack pointer is the test stack, and an empty function map. Game threads
// the OS layer starts run through the runtime's run_thread_function, as after
// recomp::start.
class GameTest : public ::testing::Test {
public:
    static constexpr GameAddr test_stack_top = 0x80780000u;

protected:
    GameTest();
    ~GameTest() override;

    template <typename... Args>
    int32_t call(recomp_func_t func, Args... args) {
        return recomp::call(rdram.get(), &ctx, func, args...);
    }
    template <typename... Args>
    int32_t call_address(GameAddr address, Args... args) {
        return recomp::call_address(rdram.get(), &ctx, address, args...);
    }
    // Fails the test when a callee left the stack pointer moved.
    void expect_stack_balanced() const { EXPECT_EQ((uint32_t)ctx.r29, test_stack_top); }

    Rdram rdram;
    recomp_context ctx{};
};

} // namespace testkit
