// Mod events and hooks: the tables filled while mods load, and their
// dispatch while the game runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

#include "recomp.h"

namespace recomp::mods {

using GenericFunction = std::variant<recomp_func_t>;

// The load-order position of a mod, by mod index.
using ModOrderIndex = std::function<size_t(size_t mod_index)>;

void setup_events(size_t count);
void register_event_callback(size_t event_index, size_t mod_index, GenericFunction callback);
// Sorts each event's callbacks by their mod's load-order position.
void finish_event_setup(const ModOrderIndex& order_index);
void reset_events();
size_t num_events();

void setup_hooks(size_t count);
void set_hook_type(size_t slot, bool is_return);
void register_hook(size_t slot, size_t mod_index, GenericFunction callback);
// Entry slots run first mod first, return slots last mod first.
void finish_hook_setup(const ModOrderIndex& order_index);
void reset_hooks();
void run_hook(uint8_t* rdram, recomp_context* ctx, size_t slot);
void register_hook_exports();
// The innermost saved context of this thread (the all-zero one outside hooks).
const recomp_context& innermost_hook_context();

} // namespace recomp::mods

extern "C" {
void recomphook_get_return_s32(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_u32(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_ptr(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_s16(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_u16(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_s8(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_u8(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_s64(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_u64(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_float(uint8_t* rdram, recomp_context* ctx);
void recomphook_get_return_double(uint8_t* rdram, recomp_context* ctx);
}
