// The vocabulary of game code written in C++: how a game function is
// defined, how it reads its arguments and writes its result, how it calls
// other game functions, opens frames on the game stack, reads and writes
// game memory and appends display-list commands. docs/game-code.md explains
// the rules; everything here is the one place that implements them.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "drimzel/display_list.hpp"
#include "recomp.h"

// ---- Defining game functions ----
//
// Every game function has C linkage and the game-function signature, is never
// inlined, cloned or merged (so a patched entry catches every call), starts
// on a 16-byte boundary and lives in the page-aligned game-code section.
// The section table is generated from these definitions at build time; the
// first argument names the game address, an optional third the MIPS size.
#define DZL_GAME_FUNC_ATTRS __attribute__((noipa, aligned(16), section("dzl_game_text"), used))
#define DZL_GAME_FUNC_DECL(name) extern "C" DZL_GAME_FUNC_ATTRS void name(uint8_t* rdram, recomp_context* ctx)

// Recompiled game code that does what the game's own code does.
#define GAME_FUNC(address, name, ...) DZL_GAME_FUNC_DECL(name)
// A game function whose host code deliberately differs from the game's own
// code (it calls a host hook, or carries a mend). Hook regeneration, which
// rebuilds functions from the ROM, leaves these alone.
#define GAME_FUNC_ALTERED(address, name, ...) DZL_GAME_FUNC_DECL(name)
// A runtime replacement of a libultra function or compiler support routine,
// at the game address of the function it replaces (size 0 in the table).
#define RUNTIME_FUNC(address, name) DZL_GAME_FUNC_DECL(name)
// A host function with the game-function signature that has no game address
// of its own (host hooks, support routines the game never linked). Its
// address comes from game/host-function-addresses.tsv.
#define HOST_FUNC(name) DZL_GAME_FUNC_DECL(name)

namespace recomp {

// ---- Game memory ----
// Game addresses are 32-bit KSEG0 addresses; every access goes through the
// byte-order rule (word in host order, halfword at A ^ 2, byte at A ^ 3).
using GameAddr = uint32_t;

inline int32_t mem_w(uint8_t* rdram, GameAddr a) { return MEM_W(0, (int32_t)a); }
inline uint32_t mem_wu(uint8_t* rdram, GameAddr a) { return MEM_WU(0, (int32_t)a); }
inline int16_t mem_h(uint8_t* rdram, GameAddr a) { return MEM_H(0, (int32_t)a); }
inline uint16_t mem_hu(uint8_t* rdram, GameAddr a) { return MEM_HU(0, (int32_t)a); }
inline int8_t mem_b(uint8_t* rdram, GameAddr a) { return MEM_B(0, (int32_t)a); }
inline uint8_t mem_bu(uint8_t* rdram, GameAddr a) { return MEM_BU(0, (int32_t)a); }
inline float mem_f(uint8_t* rdram, GameAddr a) { return std::bit_cast<float>(mem_wu(rdram, a)); }
inline uint64_t mem_du(uint8_t* rdram, GameAddr a) { return LD(0, (int32_t)a); }
inline double mem_d(uint8_t* rdram, GameAddr a) { return std::bit_cast<double>(mem_du(rdram, a)); }

inline void store_w(uint8_t* rdram, GameAddr a, uint32_t v) { MEM_WU(0, (int32_t)a) = v; }
inline void store_h(uint8_t* rdram, GameAddr a, uint16_t v) { MEM_HU(0, (int32_t)a) = v; }
inline void store_b(uint8_t* rdram, GameAddr a, uint8_t v) { MEM_BU(0, (int32_t)a) = v; }
inline void store_f(uint8_t* rdram, GameAddr a, float v) { store_w(rdram, a, std::bit_cast<uint32_t>(v)); }
inline void store_d(uint8_t* rdram, GameAddr a, uint64_t v) { SD(v, 0, (int32_t)a); }

// ---- Records, fields and globals ----
//
// A record layout is a struct derived from Record<size>; each field is a
// static member that binds its offset to the type it holds:
//
//   struct entry : recomp::Record<0x18> {
//       static constexpr auto count = field<uint16_t>(0x00);
//       static constexpr auto sign = field<int8_t>(0x02);
//       static constexpr auto name = array<uint8_t, 4>(0x04); // a run of elements
//       static constexpr auto link = field<client>(0x08);     // a record inside
//   };
//
// A field that reaches past its record's size, or whose offset is not a
// multiple of its own width, does not compile. Fields are read and written
// through get and set, which take the access from the field's type, so no
// access of another width can reach a field:
//
//   uint16_t n = recomp::get(rdram, e, entry::count);
//   recomp::set(rdram, e, entry::sign, (int8_t)x);
//   recomp::set(rdram, e, entry::name[i], c);
//   GameAddr c = entry::link.address(e); // the inner record's base
//
// set takes a value of the field's type or of a type that converts to it
// without loss (a uint8_t into a uint16_t field); any other value has to be
// a constant that fits the field, or be cast at the call. A global is a
// fixed game address with a type, read and written the same way:
//
//   constexpr recomp::Global<uint16_t> retrace_counter{0x800DF150u};
//   recomp::set(rdram, retrace_counter, (uint16_t)(recomp::get(rdram, retrace_counter) + 1));

// The values game memory holds.
template <typename T>
concept GameScalar = std::same_as<T, uint8_t> || std::same_as<T, int8_t> || std::same_as<T, uint16_t> ||
    std::same_as<T, int16_t> || std::same_as<T, uint32_t> || std::same_as<T, int32_t> || std::same_as<T, uint64_t> ||
    std::same_as<T, int64_t> || std::same_as<T, float> || std::same_as<T, double>;

namespace detail {

// Not constexpr: a layout or constant that reaches one of these fails to
// compile with its name in the message.
inline void field_outside_its_record() {}
inline void field_not_aligned_to_its_width() {}
inline void global_not_aligned_to_its_width() {}
inline void constant_does_not_fit_the_field() {}

struct RecordTag {};

// Every access of a value goes through the byte-order rule above.
template <GameScalar T>
T load(uint8_t* rdram, GameAddr a) {
    if constexpr (std::same_as<T, uint8_t>) return mem_bu(rdram, a);
    else if constexpr (std::same_as<T, int8_t>) return mem_b(rdram, a);
    else if constexpr (std::same_as<T, uint16_t>) return mem_hu(rdram, a);
    else if constexpr (std::same_as<T, int16_t>) return mem_h(rdram, a);
    else if constexpr (std::same_as<T, uint32_t>) return mem_wu(rdram, a);
    else if constexpr (std::same_as<T, int32_t>) return mem_w(rdram, a);
    else if constexpr (std::same_as<T, float>) return mem_f(rdram, a);
    else if constexpr (std::same_as<T, double>) return mem_d(rdram, a);
    else return (T)mem_du(rdram, a);
}
template <GameScalar T>
void store(uint8_t* rdram, GameAddr a, T v) {
    if constexpr (sizeof(T) == 1) store_b(rdram, a, (uint8_t)v);
    else if constexpr (sizeof(T) == 2) store_h(rdram, a, (uint16_t)v);
    else if constexpr (std::same_as<T, float>) store_f(rdram, a, v);
    else if constexpr (sizeof(T) == 4) store_w(rdram, a, (uint32_t)v);
    else if constexpr (std::same_as<T, double>) store_d(rdram, a, std::bit_cast<uint64_t>(v));
    else store_d(rdram, a, (uint64_t)v);
}

template <typename V, typename T>
concept converts_without_loss = requires(V v) {
    T{v};
};

template <typename V>
constexpr bool negative(V v) {
    if constexpr (std::is_signed_v<V>) return v < 0;
    else return false;
}

} // namespace detail

// A record layout (a struct derived from Record<size>).
template <typename R>
concept RecordLayout = std::is_base_of_v<detail::RecordTag, R>;

// What an array or a field may hold: a value or a record.
template <typename E>
concept FieldElement = GameScalar<E> || RecordLayout<E>;

template <FieldElement E>
constexpr uint32_t element_size() {
    if constexpr (GameScalar<E>) return sizeof(E);
    else return E::size;
}

template <uint32_t Size>
struct Record;
template <FieldElement E, uint32_t N>
class Array;
template <FieldElement E, uint32_t N>
class GlobalArray;

namespace detail {
// What every member of a record has: its offset from the record's base.
class Placed {
public:
    constexpr uint32_t offset() const { return offset_; }
    constexpr GameAddr address(GameAddr base) const { return base + offset_; }

protected:
    constexpr explicit Placed(uint32_t offset) : offset_(offset) {}

private:
    uint32_t offset_;
};
} // namespace detail

// A value of type T at an offset in a record.
template <GameScalar T>
class Field : public detail::Placed {
public:
    using type = T;

private:
    using Placed::Placed;
    template <uint32_t>
    friend struct Record;
    template <FieldElement, uint32_t>
    friend class Array;
};

// A record R inside another one.
template <RecordLayout R>
class Nested : public detail::Placed {
public:
    using type = R;
    static constexpr uint32_t size = R::size;

private:
    using Placed::Placed;
    template <uint32_t>
    friend struct Record;
    template <FieldElement, uint32_t>
    friend class Array;
};

// The member of a record that holds an E: a Field for a value, a Nested for
// a record.
namespace detail {
template <FieldElement E>
struct MemberOf {
    using type = Nested<E>;
};
template <GameScalar E>
struct MemberOf<E> {
    using type = Field<E>;
};
} // namespace detail
template <FieldElement E>
using Member = typename detail::MemberOf<E>::type;

// N elements E in a row, element i at offset + i * stride.
template <FieldElement E, uint32_t N>
class Array : public detail::Placed {
public:
    using element = E;
    static constexpr uint32_t count = N;
    static constexpr uint32_t stride = element_size<E>();
    static constexpr uint32_t size = N * stride;
    constexpr Member<E> operator[](uint32_t i) const { return Member<E>(offset() + stride * i); }

private:
    using Placed::Placed;
    template <uint32_t>
    friend struct Record;
};

// The base of a record layout of Size bytes; its fields are made with
// field<T>(offset) and array<T, N>(offset), which check them.
template <uint32_t Size>
struct Record : detail::RecordTag {
    static constexpr uint32_t size = Size;

protected:
    template <FieldElement E>
    static consteval Member<E> field(uint32_t offset) {
        check(offset, element_size<E>(), GameScalar<E> ? sizeof(E) : 1);
        return Member<E>(offset);
    }
    template <FieldElement E, uint32_t N>
    static consteval Array<E, N> array(uint32_t offset) {
        check(offset, N * element_size<E>(), GameScalar<E> ? sizeof(E) : 1);
        return Array<E, N>(offset);
    }

private:
    static consteval void check(uint32_t offset, uint32_t bytes, uint32_t alignment) {
        if (offset > Size || bytes > Size - offset) detail::field_outside_its_record();
        if (offset % alignment != 0) detail::field_not_aligned_to_its_width();
    }
};

// A value of type T at a fixed game address.
template <GameScalar T>
class Global {
public:
    using type = T;
    consteval explicit Global(GameAddr address) : address_(address) {
        if (address % sizeof(T) != 0) detail::global_not_aligned_to_its_width();
    }
    constexpr GameAddr address() const { return address_; }

private:
    constexpr Global(GameAddr address, int) : address_(address) {}
    template <FieldElement, uint32_t>
    friend class GlobalArray;
    GameAddr address_;
};

// N values or records E in a row from a fixed game address: element i is a
// Global for a value, the game address of the record for a record.
template <FieldElement E, uint32_t N>
class GlobalArray {
public:
    using element = E;
    static constexpr uint32_t count = N;
    static constexpr uint32_t stride = element_size<E>();
    static constexpr uint32_t size = N * stride;
    consteval explicit GlobalArray(GameAddr address) : address_(address) {
        if (GameScalar<E> && address % stride != 0) detail::global_not_aligned_to_its_width();
    }
    constexpr GameAddr address() const { return address_; }
    constexpr auto operator[](uint32_t i) const {
        if constexpr (GameScalar<E>) return Global<E>(address_ + stride * i, 0);
        else return (GameAddr)(address_ + stride * i);
    }

private:
    GameAddr address_;
};

// A value set stores into a field of type T: one of a type that converts to
// T without loss, or a constant that fits T (checked when it is compiled).
template <GameScalar T>
class StoreValue {
public:
    template <typename V>
    requires detail::converts_without_loss<V, T>
    constexpr StoreValue(V v) : value(v) {}
    template <typename V>
    requires(!detail::converts_without_loss<V, T> &&
             (std::is_integral_v<V> ||
              (std::is_floating_point_v<V> && std::is_floating_point_v<T>))) consteval StoreValue(V v)
        : value(static_cast<T>(v)) {
        // The constant has to come back unchanged, sign included.
        if (static_cast<V>(value) != v || detail::negative(value) != detail::negative(v))
            detail::constant_does_not_fit_the_field();
    }
    T value;
};

template <GameScalar T>
T get(uint8_t* rdram, GameAddr base, Field<T> field) {
    return detail::load<T>(rdram, field.address(base));
}
template <GameScalar T>
void set(uint8_t* rdram, GameAddr base, Field<T> field, std::type_identity_t<StoreValue<T>> value) {
    detail::store<T>(rdram, field.address(base), value.value);
}
template <GameScalar T>
T get(uint8_t* rdram, Global<T> global) {
    return detail::load<T>(rdram, global.address());
}
template <GameScalar T>
void set(uint8_t* rdram, Global<T> global, std::type_identity_t<StoreValue<T>> value) {
    detail::store<T>(rdram, global.address(), value.value);
}

// Byte copies between game memory and a big-endian byte stream.
inline void copy_from_game(uint8_t* rdram, void* dst, GameAddr src, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; i++) out[i] = mem_bu(rdram, src + (uint32_t)i);
}
inline void copy_to_game(uint8_t* rdram, GameAddr dst, const void* src, size_t n) {
    auto* in = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; i++) store_b(rdram, dst + (uint32_t)i, in[i]);
}
// A byte copy from one range of game memory to another, as if through a
// buffer: overlapping ranges copy as memmove does.
inline void copy_within_game(uint8_t* rdram, GameAddr dst, GameAddr src, size_t n) {
    if ((uint32_t)(dst - src) < n) {
        for (size_t i = n; i-- > 0;) store_b(rdram, dst + (uint32_t)i, mem_bu(rdram, src + (uint32_t)i));
    } else {
        for (size_t i = 0; i < n; i++) store_b(rdram, dst + (uint32_t)i, mem_bu(rdram, src + (uint32_t)i));
    }
}

// ---- 32-bit wrapping arithmetic ----
// The game's ADDU, SUBU and MULT low word: the result wraps in 32 bits and
// is read as signed, so a register it goes to holds it sign-extended. The
// arithmetic is unsigned, so it wraps in any target, with -fwrapv or not.
constexpr int32_t add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
constexpr int32_t sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
constexpr int32_t mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// ---- MIPS integer division (never traps) ----
inline int32_t div_s32(int32_t a, int32_t b) {
    if (b == 0) return a >= 0 ? -1 : 1;
    if (b == -1) return (int32_t)(0u - (uint32_t)a);
    return a / b;
}
inline int32_t rem_s32(int32_t a, int32_t b) {
    if (b == 0) return a;
    if (b == -1) return 0;
    return a % b;
}
inline uint32_t div_u32(uint32_t a, uint32_t b) { return b == 0 ? 0xFFFFFFFFu : a / b; }
inline uint32_t rem_u32(uint32_t a, uint32_t b) { return b == 0 ? a : a % b; }

// ---- Argument passing (o32, as the game's compiler used it) ----
namespace detail {

enum class ArgKind { Word, Float, Double, DoubleWord };

template <typename T>
constexpr ArgKind arg_kind() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, float>) return ArgKind::Float;
    else if constexpr (std::is_same_v<U, double>) return ArgKind::Double;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) return ArgKind::DoubleWord;
    else {
        static_assert(std::is_integral_v<U> || std::is_enum_v<U>, "game arguments are integers, floats or doubles");
        static_assert(sizeof(U) <= 4, "a game word argument is at most 32 bits");
        return ArgKind::Word;
    }
}

struct ArgLocation {
    ArgKind kind;
    int slot; // 32-bit slot: 0-3 are a0-a3, from 4 on sp + 4 * slot
    int fpr;  // 12 or 14 when passed in a float register, else -1
};

template <typename... Args>
struct ArgLayout {
    static constexpr size_t count = sizeof...(Args);
    std::array<ArgLocation, count == 0 ? 1 : count> locations{};
    int slots = 0;

    constexpr ArgLayout() {
        constexpr std::array<ArgKind, count == 0 ? 1 : count> kinds{arg_kind<Args>()...};
        bool only_floats_so_far = true;
        int float_regs = 0;
        for (size_t i = 0; i < count; i++) {
            ArgKind k = kinds[i];
            bool wide = k == ArgKind::Double || k == ArgKind::DoubleWord;
            if (wide) slots = (slots + 1) & ~1;
            bool is_float = k == ArgKind::Float || k == ArgKind::Double;
            int fpr = -1;
            if (is_float && only_floats_so_far && float_regs < 2) fpr = 12 + 2 * float_regs++;
            if (!is_float) only_floats_so_far = false;
            locations[i] = ArgLocation{k, slots, fpr};
            slots += wide ? 2 : 1;
        }
    }
    // Bytes of the outgoing area a caller reserves: at least the four home
    // slots, 8-byte aligned like every o32 frame.
    constexpr uint32_t frame_bytes() const {
        uint32_t bytes = (uint32_t)(slots < 4 ? 4 : slots) * 4u;
        return (bytes + 7u) & ~7u;
    }
};

inline gpr* gpr_file(recomp_context* ctx) { return &ctx->r0; }
inline fpr* fpr_file(recomp_context* ctx) { return &ctx->f0; }

inline void put_slot(uint8_t* rdram, recomp_context* ctx, int slot, uint32_t word) {
    if (slot < 4) gpr_file(ctx)[4 + slot] = (gpr)(int64_t)(int32_t)word;
    else MEM_WU(4 * slot, ctx->r29) = word;
}
inline uint32_t get_slot(uint8_t* rdram, recomp_context* ctx, int slot) {
    if (slot < 4) return (uint32_t)gpr_file(ctx)[4 + slot];
    return MEM_WU(4 * slot, ctx->r29);
}

template <typename T>
void put_arg(uint8_t* rdram, recomp_context* ctx, const ArgLocation& loc, T value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, float>) {
        if (loc.fpr >= 0) fpr_file(ctx)[loc.fpr].fl = value;
        else put_slot(rdram, ctx, loc.slot, std::bit_cast<uint32_t>(value));
    } else if constexpr (std::is_same_v<U, double>) {
        if (loc.fpr >= 0) {
            fpr_file(ctx)[loc.fpr].d = value;
        } else {
            uint64_t bits = std::bit_cast<uint64_t>(value);
            put_slot(rdram, ctx, loc.slot, (uint32_t)(bits >> 32));
            put_slot(rdram, ctx, loc.slot + 1, (uint32_t)bits);
        }
    } else if constexpr (sizeof(U) == 8) {
        uint64_t bits = (uint64_t)value;
        put_slot(rdram, ctx, loc.slot, (uint32_t)(bits >> 32));
        put_slot(rdram, ctx, loc.slot + 1, (uint32_t)bits);
    } else {
        // Narrow integers travel promoted to a full word, sign- or
        // zero-extended by their own type.
        using Promoted = std::conditional_t<std::is_signed_v<U>, int32_t, uint32_t>;
        put_slot(rdram, ctx, loc.slot, (uint32_t)(Promoted)value);
    }
}

template <typename T>
T get_arg(uint8_t* rdram, recomp_context* ctx, const ArgLocation& loc) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, float>) {
        if (loc.fpr >= 0) return fpr_file(ctx)[loc.fpr].fl;
        return std::bit_cast<float>(get_slot(rdram, ctx, loc.slot));
    } else if constexpr (std::is_same_v<U, double>) {
        if (loc.fpr >= 0) return fpr_file(ctx)[loc.fpr].d;
        uint64_t bits = ((uint64_t)get_slot(rdram, ctx, loc.slot) << 32) | get_slot(rdram, ctx, loc.slot + 1);
        return std::bit_cast<double>(bits);
    } else if constexpr (sizeof(U) == 8) {
        return (U)(((uint64_t)get_slot(rdram, ctx, loc.slot) << 32) | get_slot(rdram, ctx, loc.slot + 1));
    } else {
        return (U)get_slot(rdram, ctx, loc.slot);
    }
}

} // namespace detail

// Reads a game function's arguments into typed values at entry:
//   auto [task, x, scale] = recomp::args<GameAddr, int32_t, float>(rdram, ctx);
template <typename... Args>
std::tuple<Args...> args(uint8_t* rdram, recomp_context* ctx) {
    static constexpr detail::ArgLayout<Args...> layout{};
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return std::tuple<Args...>{detail::get_arg<Args>(rdram, ctx, layout.locations[I])...};
    }
    (std::index_sequence_for<Args...>{});
}

// Writes a game function's result: integers to v0 sign-extended (a 64-bit
// result to v0:v1), floats to f0.
inline void ret(recomp_context* ctx, int32_t v) { ctx->r2 = (gpr)(int64_t)v; }
inline void ret(recomp_context* ctx, uint32_t v) { ctx->r2 = (gpr)(int64_t)(int32_t)v; }
inline void ret(recomp_context* ctx, float v) { ctx->f0.fl = v; }
inline void ret(recomp_context* ctx, double v) { ctx->f0.d = v; }
inline void ret64(recomp_context* ctx, uint64_t v) {
    ctx->r2 = (gpr)(int64_t)(int32_t)(uint32_t)(v >> 32);
    ctx->r3 = (gpr)(int64_t)(int32_t)(uint32_t)v;
}

// ---- Frames on the game stack ----
// Whatever a game function passes by address (an out-parameter, a local
// record, a text buffer) lives in a frame on the game stack. The frame is
// opened on construction and always closed on destruction.
class StackFrame {
public:
    StackFrame(uint8_t* rdram, recomp_context* ctx, uint32_t bytes)
        : rdram_(rdram), ctx_(ctx), saved_sp_(ctx->r29), bytes_((bytes + 7u) & ~7u) {
        ctx_->r29 = (gpr)(int64_t)(int32_t)((uint32_t)saved_sp_ - bytes_);
    }
    ~StackFrame() { ctx_->r29 = saved_sp_; }
    StackFrame(const StackFrame&) = delete;
    StackFrame& operator=(const StackFrame&) = delete;

    // Game address of the frame's first byte (8-byte aligned).
    GameAddr addr(uint32_t offset = 0) const { return (uint32_t)ctx_->r29 + offset; }
    uint32_t size() const { return bytes_; }
    uint8_t* rdram() const { return rdram_; }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    gpr saved_sp_;
    uint32_t bytes_;
};

// ---- Substitutes of callees ----
// A process-wide table of substitutes keyed by the callee, which call (and
// so call_address) consults: a test puts a fake of a neighbour function
// there (testkit::fake). Outside tests it stays empty and costs call one
// test of the count.
using CallSubstitute = std::function<void(uint8_t* rdram, recomp_context* ctx)>;
// Makes substitute run in place of callee; an empty substitute removes it.
// Returns the substitute it replaces (empty when there was none).
CallSubstitute set_call_substitute(recomp_func_t callee, CallSubstitute substitute);

namespace detail {
inline std::atomic<uint32_t> call_substitute_count{0};
// Runs the substitute of callee and returns true, or returns false.
bool run_call_substitute(recomp_func_t callee, uint8_t* rdram, recomp_context* ctx);
} // namespace detail

// ---- The running game function ----
// Each thread knows the game function it runs, for the fatal messages (a
// fault in game memory, a lookup that finds nothing). call enters its callee
// for the length of the call; a lookup (get_function) enters the function it
// finds, as recompiled code calls what it looks up at once. A function
// called as a plain C++ call counts as part of its caller.
namespace detail {
// Atomic so that the end of the program can read it for a thread that did
// not stop (GameCodeThread); only its own thread writes it, with relaxed
// stores, which cost what a plain store does.
inline thread_local std::atomic<recomp_func_t> running_game_function{nullptr};
// The function that ran when the running one was entered.
inline thread_local recomp_func_t calling_game_function = nullptr;
inline recomp_func_t running() { return running_game_function.load(std::memory_order_relaxed); }
inline void set_running(recomp_func_t func) { running_game_function.store(func, std::memory_order_relaxed); }
} // namespace detail

// The game function the calling thread runs; null outside game code.
inline recomp_func_t running_game_function() { return detail::running(); }
// The game function that called the running one (a runtime function asks
// who called it); null when none did.
inline recomp_func_t calling_game_function() { return detail::calling_game_function; }

// Enters func; on leaving the scope the thread runs the function it ran before.
class EnteredGameFunction {
public:
    explicit EnteredGameFunction(recomp_func_t func)
        : caller_(detail::running()), callers_caller_(detail::calling_game_function) {
        detail::calling_game_function = caller_;
        detail::set_running(func);
    }
    ~EnteredGameFunction() {
        detail::set_running(caller_);
        detail::calling_game_function = callers_caller_;
    }
    EnteredGameFunction(const EnteredGameFunction&) = delete;
    EnteredGameFunction& operator=(const EnteredGameFunction&) = delete;

private:
    recomp_func_t caller_;
    recomp_func_t callers_caller_;
};

// ---- Threads that run game code ----
// Every host thread that runs game code (each game thread, the Game Start
// Thread while it runs the game's entry) holds a GameCodeThread for as long
// as it may: an end of the program that finds one still there names it and
// the game function it runs (a game thread that never yields, in an endless
// loop of game or mod code, does not stop when the program ends).
class GameCodeThread {
public:
    GameCodeThread();
    ~GameCodeThread();
    GameCodeThread(const GameCodeThread&) = delete;
    GameCodeThread& operator=(const GameCodeThread&) = delete;
};

// A thread that holds a GameCodeThread: its host name (15 characters at
// most) and the game function it runs now (null outside game code).
struct RunningGameCodeThread {
    char name[16];
    recomp_func_t function;
};
std::vector<RunningGameCodeThread> game_code_threads();
// Waits until no thread holds a GameCodeThread; false when `deadline`
// passes first.
bool wait_for_game_code_threads(std::chrono::steady_clock::time_point deadline);

// ---- Calls between game functions ----
// A direct host call: sets the argument registers and stack slots of an
// outgoing frame, calls (the callee's substitute, if one is set), closes the
// frame and returns v0.
template <typename... Args>
int32_t call(uint8_t* rdram, recomp_context* ctx, recomp_func_t func, Args... values) {
    static constexpr detail::ArgLayout<Args...> layout{};
    StackFrame frame(rdram, ctx, layout.frame_bytes());
    const EnteredGameFunction entered(func);
    [&]<size_t... I>(std::index_sequence<I...>) { (detail::put_arg(rdram, ctx, layout.locations[I], values), ...); }
    (std::index_sequence_for<Args...>{});
    if (detail::call_substitute_count.load(std::memory_order_relaxed) == 0 ||
        !detail::run_call_substitute(func, rdram, ctx)) [[likely]]
        func(rdram, ctx);
    return (int32_t)ctx->r2;
}
template <typename... Args>
float call_float(uint8_t* rdram, recomp_context* ctx, recomp_func_t func, Args... values) {
    call(rdram, ctx, func, values...);
    return ctx->f0.fl;
}
template <typename... Args>
double call_double(uint8_t* rdram, recomp_context* ctx, recomp_func_t func, Args... values) {
    call(rdram, ctx, func, values...);
    return ctx->f0.d;
}
template <typename... Args>
uint64_t call64(uint8_t* rdram, recomp_context* ctx, recomp_func_t func, Args... values) {
    call(rdram, ctx, func, values...);
    return ((uint64_t)(uint32_t)ctx->r2 << 32) | (uint32_t)ctx->r3;
}
// A call through a stored game address (function pointer, state callback).
template <typename... Args>
int32_t call_address(uint8_t* rdram, recomp_context* ctx, GameAddr address, Args... values) {
    // The lookup enters the callee; the caller runs again after the call.
    const EnteredGameFunction caller(running_game_function());
    return call(rdram, ctx, LOOKUP_FUNC(address), values...);
}

// ---- Display lists ----
// Appends one command (drimzel/display_list.hpp builds them) at the cursor
// held in the game word at cursor_var and advances the cursor.
inline void append_dl(uint8_t* rdram, GameAddr cursor_var, drimzel::gbi::Command command) {
    GameAddr cursor = mem_wu(rdram, cursor_var);
    store_w(rdram, cursor, command.w0);
    store_w(rdram, cursor + 4, command.w1);
    store_w(rdram, cursor_var, cursor + 8);
}
inline void append_dl(uint8_t* rdram, Global<uint32_t> cursor_var, drimzel::gbi::Command command) {
    append_dl(rdram, cursor_var.address(), command);
}

} // namespace recomp
