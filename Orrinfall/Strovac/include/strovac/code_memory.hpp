// Executable memory of the native code emitter: the reservation code is
// generated into, the registry of live code blocks, sealing and the
// rewriting of call sites.
//
// Executable memory is never writable and executable at once: code is
// generated into writable pages, call sites may be patched there, and
// seal_code makes the pages read-and-execute. A later set_jump_addr writes a
// copy of the pages and moves it over them, so sealed code stays executable
// throughout (a game thread may be running it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "drimzel/result.hpp"

namespace Strovac::jit {

// Generous virtual reservation per compiler; only the pages written are
// committed, and the tail is returned once the code is generated.
inline constexpr size_t code_reservation = 32u << 20;
// The code starts this far into its mapping (cache-line aligned).
inline constexpr size_t code_start_offset = 64;

// Maps a writable reservation of code_reservation bytes.
drimzel::Result<uint8_t*> reserve_code();
// Unmaps a reservation whose code was never committed.
void release_reservation(uint8_t* map);
// Keeps the pages holding code_size bytes of code from code_start_offset on,
// returns the rest of the reservation and registers the block as live code,
// still writable.
void commit_code(uint8_t* map, size_t code_size);

// Rewrites the target of a rewritable jump or call. While the block is still
// writable the store is plain; once sealed the pages the store touches are
// replaced by a read-and-execute copy holding it, with no moment at which
// they cannot execute. Fails (the code unchanged) when the copy cannot be
// made or put in place, or the address does not lie in live code.
drimzel::Status set_jump_addr(uintptr_t addr, uintptr_t new_target, intptr_t executable_offset);
// Makes generated code read-and-execute (never writable again: set_jump_addr
// writes a copy). Fails when code is not the start of a
// live block or the protection change fails.
drimzel::Status seal_code(void* code);
// Unmaps a live block; null or anything else is left alone.
void free_code(void* code);

} // namespace Strovac::jit
