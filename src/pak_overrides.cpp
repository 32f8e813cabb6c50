// The libultra Controller Pak file-system calls, answered from the emulated
// Controller Pak image instead of the controller bus. Only port 0 has a pak;
// every call answers with a libultra Controller Pak code in v0.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "drimzel/log.hpp"
#include "kelvarn/input.hpp"
#include "pak.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rdram.hpp"

namespace {

using drimzel::ControllerPak;
using recomp::GameAddr;
namespace code = drimzel::pak_code;

using kelvarn::pak_note_state;
using kelvarn::pak_record;
// The bytes of a note state osPfsFileState writes.
constexpr uint32_t note_state_bytes = pak_note_state::name.offset() + pak_note_state::name.size;

constexpr uint32_t max_transfer = 0x8000;

// True when the n bytes from a are game memory (KSEG0 RAM): a null or
// stray pointer from game code is refused instead of followed.
bool in_game_memory(GameAddr a, uint32_t n) { return recomp::in_writable_memory(a, n); }

using Request = int32_t (*)(uint8_t* rdram, recomp_context* ctx);

// Runs one request: an error of the image (load or save) is reported and
// answered with code 6.
void answer(uint8_t* rdram, recomp_context* ctx, Request request) {
    int32_t result;
    try {
        result = request(rdram, ctx);
    } catch (const drimzel::PakWriteError& e) {
        // One line for each failed save, not for each of the game's tries.
        if (!e.repeated) drimzel::log::warning(drimzel::log::host, "Controller Pak: %s", e.what());
        result = code::image_failed;
    } catch (const std::exception& e) {
        drimzel::log::warning(drimzel::log::host, "Controller Pak: %s", e.what());
        result = code::image_failed;
    }
    recomp::ret(ctx, result);
}

constexpr uint32_t status_initialised = 1;

// The common prologue: 1 for a record of another port, 5 for a record that
// is not in game memory or that osPfsInitPak never filled, else 0. A record
// whose initialisation failed (the record of a port without a pak) stays
// unfilled, so it never reaches the image of port 0.
int32_t check_record(uint8_t* rdram, GameAddr record) {
    if (!in_game_memory(record, pak_record::channel.offset() + 4)) return code::invalid;
    if (recomp::get(rdram, record, pak_record::channel) != 0) return code::no_pak;
    if ((recomp::get(rdram, record, pak_record::status) & status_initialised) == 0) return code::invalid;
    return code::ok;
}

// The note identity from the game's arguments, bytes in N64 order.
bool read_note(uint8_t* rdram, uint16_t company, uint32_t game, GameAddr name, GameAddr extension,
               ControllerPak::Note& note) {
    if (!in_game_memory(name, (uint32_t)note.name.size()) ||
        !in_game_memory(extension, (uint32_t)note.extension.size())) {
        return false;
    }
    note.company_code = company;
    note.game_code = game;
    recomp::copy_from_game(rdram, note.name.data(), name, note.name.size());
    recomp::copy_from_game(rdram, note.extension.data(), extension, note.extension.size());
    return true;
}

int32_t init_pak(uint8_t* rdram, recomp_context* ctx) {
    const auto [queue, record, channel] = recomp::args<GameAddr, GameAddr, int32_t>(rdram, ctx);
    if (channel != 0) return code::no_pak;
    if (!in_game_memory(record, pak_record::size)) return code::invalid;
    drimzel::pak();
    for (uint32_t i = 0; i < pak_record::size; i += 4) recomp::store_w(rdram, record + i, 0);
    recomp::set(rdram, record, pak_record::status, status_initialised);
    recomp::set(rdram, record, pak_record::queue, queue);
    recomp::set(rdram, record, pak_record::channel, 0);
    recomp::set(rdram, record, pak_record::note_entries, ControllerPak::note_count);
    recomp::set(rdram, record, pak_record::page_table_block, 8);
    recomp::set(rdram, record, pak_record::page_table_copy_block, 16);
    recomp::set(rdram, record, pak_record::note_table_block, 24);
    recomp::set(rdram, record, pak_record::first_data_page, ControllerPak::first_data_page);
    recomp::set(rdram, record, pak_record::banks, 1);
    return code::ok;
}

int32_t find_file(uint8_t* rdram, recomp_context* ctx) {
    const auto [record, company, game, name, extension, file_number] =
        recomp::args<GameAddr, uint16_t, uint32_t, GameAddr, GameAddr, GameAddr>(rdram, ctx);
    if (int32_t r = check_record(rdram, record)) return r;
    ControllerPak::Note note;
    if (!read_note(rdram, company, game, name, extension, note) || !in_game_memory(file_number, 4)) {
        return code::invalid;
    }
    const int index = drimzel::pak().find(note);
    recomp::store_w(rdram, file_number, (uint32_t)index);
    return index >= 0 ? code::ok : code::invalid;
}

int32_t allocate_file(uint8_t* rdram, recomp_context* ctx) {
    const auto [record, company, game, name, extension, length, file_number] =
        recomp::args<GameAddr, uint16_t, uint32_t, GameAddr, GameAddr, int32_t, GameAddr>(rdram, ctx);
    if (int32_t r = check_record(rdram, record)) return r;
    ControllerPak::Note note;
    if (!read_note(rdram, company, game, name, extension, note) || !in_game_memory(file_number, 4)) {
        return code::invalid;
    }
    int32_t index = -1;
    int32_t result;
    try {
        result = drimzel::pak().allocate(note, length, index);
    } catch (...) {
        // The note may exist in memory, but not on disk: the game is told
        // the allocation failed.
        recomp::store_w(rdram, file_number, (uint32_t)-1);
        throw;
    }
    recomp::store_w(rdram, file_number, (uint32_t)index);
    return result;
}

int32_t delete_file(uint8_t* rdram, recomp_context* ctx) {
    const auto [record, company, game, name, extension] =
        recomp::args<GameAddr, uint16_t, uint32_t, GameAddr, GameAddr>(rdram, ctx);
    if (int32_t r = check_record(rdram, record)) return r;
    ControllerPak::Note note;
    if (!read_note(rdram, company, game, name, extension, note)) return code::invalid;
    return drimzel::pak().erase(note);
}

int32_t read_write_file(uint8_t* rdram, recomp_context* ctx) {
    const auto [record, file_number, flag, offset, size, buffer] =
        recomp::args<GameAddr, int32_t, uint32_t, int32_t, uint32_t, GameAddr>(rdram, ctx);
    if (int32_t r = check_record(rdram, record)) return r;
    if (size > max_transfer || flag > 1) return code::invalid;
    if (size > 0 && !in_game_memory(buffer, size)) return code::invalid;
    const bool write = flag == 1;
    std::vector<uint8_t> bytes(size, 0);
    if (write) recomp::copy_from_game(rdram, bytes.data(), buffer, size);
    if (int32_t r = drimzel::pak().transfer(file_number, offset, bytes, write)) return r;
    if (!write && size > 0) recomp::copy_to_game(rdram, buffer, bytes.data(), size);
    return code::ok;
}

int32_t file_state(uint8_t* rdram, recomp_context* ctx) {
    const auto [record, file_number, state] = recomp::args<GameAddr, int32_t, GameAddr>(rdram, ctx);
    if (int32_t r = check_record(rdram, record)) return r;
    if (!in_game_memory(state, note_state_bytes)) return code::invalid;
    ControllerPak::Note note;
    uint32_t bytes = 0;
    if (int32_t r = drimzel::pak().state(file_number, note, bytes)) return r;
    recomp::set(rdram, state, pak_note_state::size_bytes, bytes);
    recomp::set(rdram, state, pak_note_state::game_code, note.game_code);
    recomp::set(rdram, state, pak_note_state::company_code, note.company_code);
    recomp::copy_to_game(rdram, pak_note_state::extension.address(state), note.extension.data(), note.extension.size());
    recomp::copy_to_game(rdram, pak_note_state::name.address(state), note.name.data(), note.name.size());
    return code::ok;
}

int32_t free_blocks(uint8_t* rdram, recomp_context* ctx) {
    const auto [record, result_address] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    if (int32_t r = check_record(rdram, record)) return r;
    if (!in_game_memory(result_address, 4)) return code::invalid;
    recomp::store_w(rdram, result_address, drimzel::pak().free_bytes());
    return code::ok;
}

int32_t num_files(uint8_t* rdram, recomp_context* ctx) {
    const auto [record, maximum, used] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    if (int32_t r = check_record(rdram, record)) return r;
    if (!in_game_memory(maximum, 4) || !in_game_memory(used, 4)) return code::invalid;
    recomp::store_w(rdram, maximum, ControllerPak::note_count);
    recomp::store_w(rdram, used, (uint32_t)drimzel::pak().used_notes());
    return code::ok;
}

// osPfsChecker and osPfsRepairId: the image is obtained whatever the port;
// only port 0 answers 0.
int32_t check_pak(uint8_t* rdram, recomp_context* ctx) {
    const auto [record] = recomp::args<GameAddr>(rdram, ctx);
    if (!in_game_memory(record, pak_record::channel.offset() + 4)) return code::invalid;
    drimzel::pak();
    return recomp::get(rdram, record, pak_record::channel) != 0 ? code::no_pak : code::ok;
}

} // namespace

HOST_FUNC(osPfsInitPak_recomp) { answer(rdram, ctx, init_pak); }

HOST_FUNC(osPfsFindFile_recomp) { answer(rdram, ctx, find_file); }

HOST_FUNC(osPfsAllocateFile_recomp) { answer(rdram, ctx, allocate_file); }

HOST_FUNC(osPfsDeleteFile_recomp) { answer(rdram, ctx, delete_file); }

HOST_FUNC(osPfsReadWriteFile_recomp) { answer(rdram, ctx, read_write_file); }

HOST_FUNC(osPfsFileState_recomp) { answer(rdram, ctx, file_state); }

HOST_FUNC(osPfsFreeBlocks_recomp) { answer(rdram, ctx, free_blocks); }

HOST_FUNC(osPfsNumFiles_recomp) { answer(rdram, ctx, num_files); }

HOST_FUNC(osPfsChecker_recomp) { answer(rdram, ctx, check_pak); }

HOST_FUNC(osPfsRepairId_recomp) { answer(rdram, ctx, check_pak); }

// The bus-level pak calls are never reached through the image; they answer
// "no pak" and do nothing else.
HOST_FUNC(__osPfsSelectBank_recomp) {
    (void)rdram;
    recomp::ret(ctx, code::no_pak);
}

HOST_FUNC(__osContRamRead_recomp) {
    (void)rdram;
    recomp::ret(ctx, code::no_pak);
}

HOST_FUNC(__osContRamWrite_recomp) {
    (void)rdram;
    recomp::ret(ctx, code::no_pak);
}

// The debug monitor's printf prints nothing.
HOST_FUNC(rmonPrintf_recomp) {
    (void)rdram;
    (void)ctx;
}
