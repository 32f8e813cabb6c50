// Hooks at the entry and the return of game functions, and the getters
// through which return hooks read the hooked function's result.
#include "recomp/mod_hooks.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "drimzel/fatal_line.hpp"
#include "kelvarn/error_handling.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"

namespace recomp::mods {
namespace {

struct HookEntry {
    size_t mod_index;
    GenericFunction func;
};

// The callbacks of one hook slot. is_return only decides the direction in which finish_hook_setup
// sorts them.
struct HookTableEntry {
    std::vector<HookEntry> hook_entries;
    bool is_return = false;
};

std::vector<HookTableEntry> hook_table;

// This thread's saved contexts, innermost last; the bottom one is all zero.
std::vector<recomp_context>& hook_contexts() {
    // Starts with one zeroed context, so back() is valid even when no hook is running; a getter
    // called then reads zero.
    thread_local std::vector<recomp_context> stack(1, recomp_context{});
    return stack;
}

} // namespace

// The reference lasts only until the stack next grows or shrinks, so read from it at once.
const recomp_context& innermost_hook_context() { return hook_contexts().back(); }

void setup_hooks(size_t count) { hook_table.resize(count); }
// Has to be called before finish_hook_setup, which reads the flag; a later change doesn't sort the
// slot again.
void set_hook_type(size_t slot, bool is_return) { hook_table[slot].is_return = is_return; }

void register_hook(size_t slot, size_t mod_index, GenericFunction callback) {
    hook_table[slot].hook_entries.push_back({mod_index, callback});
}

// Entry hooks run in mod order and return hooks in the reverse, so that mods nest around the
// function: with mods at 0, 1 and 2, entry runs 0, 1, 2 and return runs 2, 1, 0. Hooks of the same
// mod in one slot keep their registration order in both directions, since equal keys compare as
// not less either way.
void finish_hook_setup(const ModOrderIndex& order_index) {
    for (auto& slot : hook_table) {
        bool reverse = slot.is_return;
        std::stable_sort(slot.hook_entries.begin(), slot.hook_entries.end(),
                         [&](const HookEntry& a, const HookEntry& b) {
                             size_t ia = order_index(a.mod_index), ib = order_index(b.mod_index);
                             return reverse ? ia > ib : ia < ib;
                         });
    }
}

void reset_hooks() { hook_table.clear(); }

// Runs the callbacks of a slot on the registers of the hooked function. The pushed copy serves two
// ends: the getters read the function's result from it, and it restores ctx after each callback,
// so that neither the next callback nor the caller sees changed registers.
void run_hook(uint8_t* rdram, recomp_context* ctx, size_t slot) {
    if (slot >= hook_table.size()) {
        drimzel::write_fatal_line(STDOUT_FILENO,
                                  "Hook slot %zu triggered, but only %zu hook slots have been registered!\n", slot,
                                  hook_table.size());
        kelvarn::error_handling::message_box("Encountered an error with loaded mods: hook slot out of bounds");
        kelvarn::error_handling::quick_exit(__FILE__, __LINE__, "run_hook", 1);
    }
    auto& stack = hook_contexts();
    // Reached by index: a nested hook may grow (and move) the stack.
    size_t depth = stack.size();
    // Lands at index depth: outside other hooks the stack holds only the zeroed context, so depth
    // is 1; a hook run from within a callback gets 2.
    stack.push_back(*ctx);
    for (const HookEntry& entry : hook_table[slot].hook_entries) {
        std::get<recomp_func_t>(entry.func)(rdram, ctx);
        *ctx = stack[depth];
    }
    // Uncovers the context of the enclosing hook, so its getters work again after a nested one.
    stack.pop_back();
}

// Registered as base exports, without a mod index: the getters depend only on the thread's
// innermost context.
void register_hook_exports() {
    static const struct {
        const char* name;
        recomp_func_t func;
    } getters[] = {
        {"recomphook_get_return_s32", recomphook_get_return_s32},
        {"recomphook_get_return_u32", recomphook_get_return_u32},
        {"recomphook_get_return_ptr", recomphook_get_return_ptr},
        {"recomphook_get_return_s16", recomphook_get_return_s16},
        {"recomphook_get_return_u16", recomphook_get_return_u16},
        {"recomphook_get_return_s8", recomphook_get_return_s8},
        {"recomphook_get_return_u8", recomphook_get_return_u8},
        {"recomphook_get_return_s64", recomphook_get_return_s64},
        {"recomphook_get_return_u64", recomphook_get_return_u64},
        {"recomphook_get_return_float", recomphook_get_return_float},
        {"recomphook_get_return_double", recomphook_get_return_double},
    };
    for (const auto& g : getters) recomp::overlays::register_base_export(g.name, g.func);
}

} // namespace recomp::mods

namespace {
const recomp_context& saved() { return recomp::mods::innermost_hook_context(); }
// MIPS keeps 32-bit values sign-extended in 64-bit registers, unsigned ones too: 0x80000000
// becomes 0xFFFFFFFF80000000.
gpr sext32(uint32_t v) { return (gpr)(int64_t)(int32_t)v; }
} // namespace

HOST_FUNC(recomphook_get_return_s32) {
    (void)rdram;
    // The result comes from the saved context, not from ctx, whose r2 the callback may already
    // have overwritten and which here carries the getter's own return value.
    ctx->r2 = sext32((uint32_t)saved().r2);
}
HOST_FUNC(recomphook_get_return_u32) {
    (void)rdram;
    ctx->r2 = sext32((uint32_t)saved().r2);
}
HOST_FUNC(recomphook_get_return_ptr) {
    (void)rdram;
    ctx->r2 = sext32((uint32_t)saved().r2);
}
HOST_FUNC(recomphook_get_return_s16) {
    (void)rdram;
    // Narrowed first, then widened with its sign: a low half of 0xFFFE gives -2 here and 65534 in
    // the u16 getter.
    ctx->r2 = (gpr)(int64_t)(int16_t)saved().r2;
}
HOST_FUNC(recomphook_get_return_u16) {
    (void)rdram;
    ctx->r2 = (gpr)(uint16_t)saved().r2;
}
HOST_FUNC(recomphook_get_return_s8) {
    (void)rdram;
    ctx->r2 = (gpr)(int64_t)(int8_t)saved().r2;
}
HOST_FUNC(recomphook_get_return_u8) {
    (void)rdram;
    ctx->r2 = (gpr)(uint8_t)saved().r2;
}
HOST_FUNC(recomphook_get_return_s64) {
    (void)rdram;
    // A 64-bit result spans two registers, the high word in r2 and the low word in r3; each is
    // sign-extended on its own.
    ctx->r2 = sext32((uint32_t)saved().r2);
    ctx->r3 = sext32((uint32_t)saved().r3);
}
HOST_FUNC(recomphook_get_return_u64) {
    (void)rdram;
    ctx->r2 = sext32((uint32_t)saved().r2);
    ctx->r3 = sext32((uint32_t)saved().r3);
}
HOST_FUNC(recomphook_get_return_float) {
    (void)rdram;
    // Copies only the 32 bits of a float; the rest of f0 stays as it was.
    ctx->f0.u32l = saved().f0.u32l;
}
// A double lives in the whole 8-byte slot of f0.
HOST_FUNC(recomphook_get_return_double) {
    (void)rdram;
    ctx->f0.u64 = saved().f0.u64;
}
