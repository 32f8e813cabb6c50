// Controller Pak save records: the game's one note per port, the save record
// it holds, its checksum and range checks, and the note list, delete and
// free-space operations the Pak screens use. Everything runs on the
// controller thread; outcomes go to the per-port Pak state and the failure
// and check counters, never to the reply.
#include <algorithm>

#include "game/engine/controller.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/ultra_calls.hpp"

using namespace drimzel::controller_pak;
using recomp::GameAddr;

// The Controller Pak file-system calls of the host.

namespace {

constexpr uint8_t pfs_read = 0;
constexpr uint8_t pfs_write = 1;
constexpr int delete_attempts = 3;

using rec = save_record;

int32_t init_pak(uint8_t* rdram, recomp_context* ctx, uint32_t port) {
    return recomp::call(rdram, ctx, osPfsInitPak_recomp, drimzel::controller::event_queue, file_system(port),
                        (int32_t)port);
}

void add_to(uint8_t* rdram, GameAddr counter, int delta) {
    recomp::store_b(rdram, counter, (uint8_t)(recomp::mem_bu(rdram, counter) + delta));
}

// PakNoteIdentity from the game's note name and extension.
void build_identity(uint8_t* rdram, bool with_size) {
    constexpr GameAddr id = identity::address;
    if (with_size) recomp::set(rdram, id, identity::size_bytes, identity::note_bytes);
    recomp::set(rdram, id, identity::game_code, identity::game);
    recomp::set(rdram, id, identity::company_code, identity::company);
    for (uint32_t i = 0; i < identity::extension.count; i++)
        recomp::set(rdram, id, identity::extension[i], recomp::mem_bu(rdram, note_extension_data + i));
    for (uint32_t i = 0; i < identity::name.count; i++)
        recomp::set(rdram, id, identity::name[i], recomp::mem_bu(rdram, note_name_data + i));
}

// Looks the game's note up and stores its number. The number is cleared
// first, so a lookup that fails before it writes anything leaves no number
// of an earlier note behind for the transfer that follows.
int32_t find_note(uint8_t* rdram, recomp_context* ctx, uint32_t port) {
    constexpr GameAddr id = identity::address;
    recomp::store_w(rdram, note_number(port), (uint32_t)-1);
    return recomp::call(rdram, ctx, osPfsFindFile_recomp, file_system(port), identity::company, identity::game,
                        identity::name.address(id), identity::extension.address(id), note_number(port));
}

int32_t transfer(uint8_t* rdram, recomp_context* ctx, uint32_t port, uint8_t direction) {
    return recomp::call(rdram, ctx, osPfsReadWriteFile_recomp, file_system(port),
                        recomp::mem_w(rdram, note_number(port)), direction, (int32_t)0, rec::stored_bytes,
                        save_data(port));
}

uint32_t checksum(uint8_t* rdram, GameAddr record) {
    uint32_t sum = 0;
    for (uint32_t i = rec::checksum_start; i < rec::stored_bytes; i++) sum += recomp::mem_bu(rdram, record + i);
    return sum;
}

bool racer_byte_ok(uint8_t b) { return (b & 7u) <= 5 && ((b >> 3) & 0xFu) != 0xFu; }

// The checks read the parts of a time as signed, so 0x80 minutes or seconds
// and a fraction of 0x8000 and up fail.
bool time_ok(uint8_t* rdram, GameAddr entry) {
    const time_value t = read_time(rdram, entry);
    int8_t minutes = (int8_t)t.minutes;
    int8_t seconds = (int8_t)t.seconds;
    int16_t fraction = (int16_t)t.fraction;
    return minutes >= 0 && minutes <= 99 && seconds >= 0 && seconds <= 59 && fraction >= 0 && fraction <= 0x6300;
}

// The listed range checks of every time, value, racer byte and count.
bool listed_ranges_ok(uint8_t* rdram, GameAddr r) {
    bool ok = true;
    for (uint32_t g = 0; g < rec::course_slots; g++) {
        ok &= time_ok(rdram, rec::split_records[g].address(r));
        for (uint32_t k = 0; k < rec::places; k++) {
            uint32_t e = rec::places * g + k;
            ok &= time_ok(rdram, rec::time_trial_records[e].address(r));
            ok &= time_ok(rdram, rec::target_time_records[e].address(r));
            ok &= recomp::get(rdram, r, rec::trick_attack_records[e]) < 10000;
            ok &= racer_byte_ok(recomp::get(rdram, r, rec::trick_attack_holders[e]));
            ok &= racer_byte_ok(recomp::get(rdram, r, rec::time_trial_holders[e]));
            ok &= racer_byte_ok(recomp::get(rdram, r, rec::score_attack_holders[e]));
            ok &= racer_byte_ok(recomp::get(rdram, r, rec::target_time_holders[e]));
            ok &= recomp::get(rdram, r, rec::score_attack_records[e]) < (g == 9 ? 31u : 61u);
        }
    }
    return ok;
}

// Mended: a save record comes from a file users exchange, and the game
// takes the fields below as an index, a palette or a loop bound without a
// check (the pass level as a row of the course lists and a count of
// badges, a course status byte as a page and tile of the details screen or
// a board texture, a best place as a badge palette, a replay slot as a
// range of the replay area). Every read here brings them back into the
// values the game itself writes, so no reader reaches past its table:
// - the pass level: 0..3, anything above is 3;
// - a course status byte: -1 (not bought) or page x 7 + tile for the two
//   pages of seven detail tiles (0..13); below -1 is -1, above 13 is 13;
// - a best place: 0 (none) or 1..3 (a fourth place is never kept); above 3
//   is 3;
// - a stored record replay lies inside the replay area, is no longer than
//   the 4096-word compressed buffer, and its packed length (the stream's
//   first word) fits the 12160-byte packed buffer with at least its 4-byte
//   header; a slot that does not is emptied (no ghost stored).
// The listed range checks above still refuse a record as the game does.
constexpr uint8_t max_pass_level = 3;
constexpr int8_t max_course_status = 13;
constexpr int8_t not_bought = -1;
constexpr uint8_t max_best_place = 3;
constexpr uint32_t max_replay_words = 4096;
constexpr uint32_t min_packed_bytes = 4;
constexpr uint32_t max_packed_bytes = 12160;

bool replay_slot_fits(uint8_t* rdram, GameAddr r, GameAddr slot) {
    const uint32_t size = recomp::get(rdram, slot, replay_slot::size_words);
    const uint32_t offset = recomp::get(rdram, slot, replay_slot::offset_words);
    if (size == 0) return true;
    if (size > max_replay_words || offset + size > rec::replay_area_words) return false;
    const uint32_t packed = recomp::get(rdram, r, rec::replay_area[offset]);
    return packed >= min_packed_bytes && packed <= max_packed_bytes;
}

void clamp_indices(uint8_t* rdram, GameAddr r) {
    recomp::set(rdram, r, rec::pass_level, std::min(recomp::get(rdram, r, rec::pass_level), max_pass_level));
    for (uint32_t c = 0; c < rec::courses; c++) {
        const int8_t status = recomp::get(rdram, r, rec::course_status[c]);
        recomp::set(rdram, r, rec::course_status[c], std::clamp(status, not_bought, max_course_status));
    }
    for (uint32_t c = 0; c < rec::course_slots; c++)
        recomp::set(rdram, r, rec::best_places[c],
                    std::min(recomp::get(rdram, r, rec::best_places[c]), max_best_place));
    for (uint32_t s = 0; s < rec::replay_slot_count; s++) {
        const GameAddr slot = rec::replay_slots[s].address(r);
        if (replay_slot_fits(rdram, r, slot)) continue;
        recomp::set(rdram, slot, replay_slot::size_words, (uint16_t)0);
        recomp::set(rdram, slot, replay_slot::offset_words, (uint16_t)0);
    }
}

} // namespace

HOST_FUNC(probeControllerPak) {
    auto [port_arg] = recomp::args<uint16_t>(rdram, ctx);
    uint32_t port = port_arg & 3u;
    int32_t r = init_pak(rdram, ctx, port);
    if (r == pfs::new_pak) r = init_pak(rdram, ctx, port);
    if (r == pfs::ok) {
        recomp::store_h(rdram, state(port), pak_state::present);
    } else if (r == pfs::no_pak || r == pfs::wrong_device) {
        recomp::store_h(rdram, state(port), pak_state::no_pak);
    } else if (r == pfs::id_unusable) {
        bool rumble = recomp::mem_bu(rdram, rumble_pak_present(port)) == 1;
        recomp::store_h(rdram, state(port), rumble ? pak_state::id_unusable_rumble : pak_state::id_unusable);
    }
    if (r != pfs::ok) add_to(rdram, checks(port), 1);
}

HOST_FUNC(checkControllerPakSaveStatus) {
    auto [port_arg] = recomp::args<uint16_t>(rdram, ctx);
    uint32_t port = port_arg & 3u;
    build_identity(rdram, true);
    init_pak(rdram, ctx, port);
    int32_t r = find_note(rdram, ctx, port);
    if (r == pfs::ok) {
        recomp::store_h(rdram, state(port), pak_state::note_found);
    } else {
        // Results of calls that fail read as zero.
        recomp::StackFrame locals(rdram, ctx, 16);
        GameAddr maximum = locals.addr(0), used = locals.addr(4), bytes = locals.addr(8);
        for (uint32_t i = 0; i < 16; i += 4) recomp::store_w(rdram, locals.addr(i), 0);
        recomp::call(rdram, ctx, osPfsNumFiles_recomp, file_system(port), maximum, used);
        if (recomp::mem_w(rdram, used) == note_count) {
            recomp::store_h(rdram, state(port), pak_state::no_free_note);
        } else {
            recomp::call(rdram, ctx, osPfsFreeBlocks_recomp, file_system(port), bytes);
            int32_t pages = recomp::div_s32(recomp::mem_w(rdram, bytes), 256);
            if (pages < note_pages) recomp::store_h(rdram, state(port), pak_state::too_few_pages);
            else if (r == pfs::not_found) recomp::store_h(rdram, state(port), pak_state::room_for_note);
        }
    }
    if (r != pfs::ok) add_to(rdram, checks(port), 1);
}

// Altered: the read brings the index fields into range (clamp_indices).
HOST_FUNC(readControllerPakSave) {
    auto [port_arg] = recomp::args<uint16_t>(rdram, ctx);
    uint32_t port = port_arg & 3u;
    GameAddr record = save_data(port);
    init_pak(rdram, ctx, port);
    build_identity(rdram, false);
    find_note(rdram, ctx, port);
    int32_t r = transfer(rdram, ctx, port, pfs_read);
    if (r == pfs::ok) {
        if (checksum(rdram, record) != recomp::get(rdram, record, rec::checksum)) {
            add_to(rdram, failures(port), 1);
        } else if (recomp::call(rdram, ctx, validateControllerPakSave, (int32_t)port) == 0) {
            recomp::store_b(rdram, failures(port), 0);
        } else {
            add_to(rdram, failures(port), 1);
        }
    } else {
        add_to(rdram, failures(port), 1);
    }
    // Whatever the checks said, the bytes read stay in the record.
    clamp_indices(rdram, record);
    uint8_t failed = recomp::mem_bu(rdram, failures(port));
    if ((r == pfs::ok && failed == 0) || failed == 3) add_to(rdram, checks(port), 1);
}

HOST_FUNC(writeControllerPakSave) {
    auto [port_arg] = recomp::args<uint16_t>(rdram, ctx);
    uint32_t port = port_arg & 3u;
    GameAddr record = save_data(port);
    constexpr GameAddr id = identity::address;
    build_identity(rdram, true);
    init_pak(rdram, ctx, port);
    if (find_note(rdram, ctx, port) == pfs::not_found) {
        // A note that cannot be created leaves the number at -1, which no
        // transfer accepts.
        recomp::call(rdram, ctx, osPfsAllocateFile_recomp, file_system(port), identity::company, identity::game,
                     identity::name.address(id), identity::extension.address(id), identity::note_bytes,
                     note_number(port));
    }
    recomp::set(rdram, record, rec::checksum, checksum(rdram, record));
    if (transfer(rdram, ctx, port, pfs_write) == pfs::ok) recomp::store_b(rdram, failures(port), 0);
    else add_to(rdram, failures(port), 1);
}

HOST_FUNC(repairControllerPakId) {
    auto [port_arg] = recomp::args<uint16_t>(rdram, ctx);
    uint32_t port = port_arg & 3u;
    init_pak(rdram, ctx, port);
    int32_t r = recomp::call(rdram, ctx, osPfsRepairId_recomp, file_system(port));
    if (r == pfs::controller_failure || r == pfs::id_unusable) add_to(rdram, failures(port), 1);
}

HOST_FUNC(readControllerPakFileStates) {
    init_pak(rdram, ctx, 0);
    for (int32_t n = 0; n < note_count; n++)
        recomp::call(rdram, ctx, osPfsFileState_recomp, file_system(0), n, note_state((uint32_t)n));
}

HOST_FUNC(deleteControllerPakFile) {
    auto [note] = recomp::args<uint16_t>(rdram, ctx);
    init_pak(rdram, ctx, 0);
    GameAddr entry = note_state(note & 0xFu);
    uint16_t company = recomp::get(rdram, entry, identity::company_code);
    uint32_t game = recomp::get(rdram, entry, identity::game_code);
    for (int attempt = 0; attempt < delete_attempts; attempt++) {
        int32_t r = recomp::call(rdram, ctx, osPfsDeleteFile_recomp, file_system(0), company, game,
                                 identity::name.address(entry), identity::extension.address(entry));
        if (r == pfs::ok) {
            recomp::store_b(rdram, failures(0), 0);
            return;
        }
        add_to(rdram, failures(0), 1);
    }
}

HOST_FUNC(updateControllerPakFreeSpaceInfo) {
    init_pak(rdram, ctx, 0);
    recomp::call(rdram, ctx, osPfsFreeBlocks_recomp, file_system(0), free_bytes.address());
    recomp::StackFrame locals(rdram, ctx, 8);
    GameAddr maximum = locals.addr(0), used = locals.addr(4);
    recomp::store_w(rdram, maximum, 0);
    recomp::store_w(rdram, used, 0);
    recomp::call(rdram, ctx, osPfsNumFiles_recomp, file_system(0), maximum, used);
    recomp::set(rdram, free_notes, (int32_t)(recomp::mem_w(rdram, maximum) - recomp::mem_w(rdram, used)));
}

HOST_FUNC(validateControllerPakSave) {
    auto [port] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, recomp::call(rdram, ctx, validateControllerPakSaveData, port));
}

// Every check runs; any failure makes the result 1.
HOST_FUNC(validateControllerPakSaveData) {
    auto [port] = recomp::args<int32_t>(rdram, ctx);
    GameAddr record = save_data((uint32_t)port & 3u);
    recomp::ret(ctx, listed_ranges_ok(rdram, record) ? 0 : 1);
}
