// Save memory (EEPROM, SRAM, flash) kept in a host buffer and mirrored to
// one file in the user-data folder by a saving thread that coalesces bursts
// of writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "recomp/game.hpp"

namespace recomp {

void set_save_type(SaveType type);
SaveType get_save_type();
bool eeprom_allowed();
bool sram_allowed();
bool flashram_allowed();
size_t get_save_size(SaveType type);

// Buffer access under the buffer mutex; the writing ones wake the saving
// thread once. Ranges outside the buffer are refused with one diagnostic
// line (the in-range part is still served; reads zero-fill the rest).
void save_write(uint8_t* rdram, int32_t address, uint32_t offset, uint32_t count);
void save_write_ptr(const void* source, uint32_t offset, uint32_t count);
void save_read(uint8_t* rdram, int32_t address, uint32_t offset, uint32_t count);
void save_clear(uint32_t offset, uint32_t count, char value);

} // namespace recomp

namespace kelvarn {

void init_saving(uint8_t* rdram);
void change_save_file(const std::u8string& subfolder, const std::u8string& name);
std::filesystem::path get_save_file_path();
void join_saving_thread();
// Returns true once the save file holds every change made to the save
// buffer before the call (the saving thread's next write, after the changes
// pause or the 129th), or once a write that was to hold them has failed (its
// message shown); at once when no saving thread runs. False when `limit`
// passes first: a write that hangs (a stuck disk or network folder) leaves
// those changes unsaved. For an ending that must not lose a save on its way
// to the disk, nor hang behind it.
bool wait_for_save_writes(std::chrono::milliseconds limit);
// How many times the save file has been written (diagnostics and tests).
uint64_t save_file_write_count();

} // namespace kelvarn
