// Test kit for game code: the real rdram reservation with big-endian writers
// and readers at game addresses, a register context with a test stack, the
// call helpers, a reader of appended display-list words, registration of
// test functions at chosen game addresses and fakes of callees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <type_traits>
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

    // The same at a field of the record at base. The width a test names has
    // to be the field's own (a float field only through wf and rf), so a
    // test that expects another width than the layout declares does not
    // compile.
    template <recomp::GameScalar T>
    void w32(GameAddr base, recomp::Field<T> f, uint32_t v) {
        w32(width<T, 4>(f).address(base), v);
    }
    template <recomp::GameScalar T>
    void w16(GameAddr base, recomp::Field<T> f, uint16_t v) {
        w16(width<T, 2>(f).address(base), v);
    }
    template <recomp::GameScalar T>
    void w8(GameAddr base, recomp::Field<T> f, uint8_t v) {
        w8(width<T, 1>(f).address(base), v);
    }
    void wf(GameAddr base, recomp::Field<float> f, float v) { wf(f.address(base), v); }
    template <recomp::GameScalar T>
    void w64(GameAddr base, recomp::Field<T> f, uint64_t v) {
        w64(width<T, 8>(f).address(base), v);
    }
    template <recomp::GameScalar T>
    uint32_t r32(GameAddr base, recomp::Field<T> f) const {
        return r32(width<T, 4>(f).address(base));
    }
    template <recomp::GameScalar T>
    int32_t s32(GameAddr base, recomp::Field<T> f) const {
        return s32(width<T, 4>(f).address(base));
    }
    template <recomp::GameScalar T>
    uint16_t r16(GameAddr base, recomp::Field<T> f) const {
        return r16(width<T, 2>(f).address(base));
    }
    template <recomp::GameScalar T>
    int16_t s16(GameAddr base, recomp::Field<T> f) const {
        return s16(width<T, 2>(f).address(base));
    }
    template <recomp::GameScalar T>
    uint8_t r8(GameAddr base, recomp::Field<T> f) const {
        return r8(width<T, 1>(f).address(base));
    }
    float rf(GameAddr base, recomp::Field<float> f) const { return rf(f.address(base)); }
    template <recomp::GameScalar T>
    uint64_t r64(GameAddr base, recomp::Field<T> f) const {
        return r64(width<T, 8>(f).address(base));
    }

    // And at a global, with the same check.
    template <recomp::GameScalar T>
    void w32(recomp::Global<T> g, uint32_t v) {
        w32(width<T, 4>(g).address(), v);
    }
    template <recomp::GameScalar T>
    void w16(recomp::Global<T> g, uint16_t v) {
        w16(width<T, 2>(g).address(), v);
    }
    template <recomp::GameScalar T>
    void w8(recomp::Global<T> g, uint8_t v) {
        w8(width<T, 1>(g).address(), v);
    }
    template <recomp::GameScalar T>
    uint32_t r32(recomp::Global<T> g) const {
        return r32(width<T, 4>(g).address());
    }
    template <recomp::GameScalar T>
    int32_t s32(recomp::Global<T> g) const {
        return s32(width<T, 4>(g).address());
    }
    template <recomp::GameScalar T>
    uint16_t r16(recomp::Global<T> g) const {
        return r16(width<T, 2>(g).address());
    }
    template <recomp::GameScalar T>
    int16_t s16(recomp::Global<T> g) const {
        return s16(width<T, 2>(g).address());
    }
    template <recomp::GameScalar T>
    uint8_t r8(recomp::Global<T> g) const {
        return r8(width<T, 1>(g).address());
    }

    uint32_t r32(GameAddr a) const { return recomp::mem_wu(rdram_, a); }
    int32_t s32(GameAddr a) const { return recomp::mem_w(rdram_, a); }
    uint16_t r16(GameAddr a) const { return recomp::mem_hu(rdram_, a); }
    int16_t s16(GameAddr a) const { return recomp::mem_h(rdram_, a); }
    uint8_t r8(GameAddr a) const { return recomp::mem_bu(rdram_, a); }
    float rf(GameAddr a) const { return recomp::mem_f(rdram_, a); }
    uint64_t r64(GameAddr a) const { return recomp::mem_du(rdram_, a); }
    std::vector<uint8_t> read_bytes(GameAddr a, size_t n) const;

private:
    template <typename T, size_t Bytes, template <typename> typename Member>
    static constexpr Member<T> width(Member<T> m) {
        static_assert(sizeof(T) == Bytes && !std::is_floating_point_v<T>,
                      "the test names another width than the field's own");
        return m;
    }

    uint8_t* rdram_;
};

// Display-list commands between two game addresses, as (w0, w1) pairs.
std::vector<std::pair<uint32_t, uint32_t>> read_dl(const Rdram& rdram, GameAddr start, GameAddr end);

// The game address of every function in the build's manifest, by name;
// empty when the file cannot be read.
std::map<std::string, GameAddr> manifest_addresses(const std::string& path);

// Makes func the function at a game address for get_function.
void register_function(GameAddr address, recomp_func_t func);

// Makes fn run in place of callee wherever game code reaches it through
// recomp::call or call_address, until remove_fakes (GameTest's destructor
// calls it, so a fake lasts for its test). A fake reads its arguments and
// writes its result like the function it stands for, and keeps that
// function's contract with its callers.
void fake(recomp_func_t callee, recomp::CallSubstitute fn);
void remove_fakes();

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

// Puts the OS layer back as at start-up for a test that runs game threads:
// no threads, events or queue control left from an earlier test, and the
// calling thread as the entry-point thread.
void reset_os_for_game_threads();

} // namespace testkit
