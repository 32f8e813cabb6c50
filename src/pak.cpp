/*
 * Holds a 32 KiB Controller Pak image in memory and answers note requests from it. The constructor
 * loads or formats the image and refuses one whose note chains are broken or shared. pages()
 * follows a note's chain through the page table, and finding, sizing, erasing and transferring all
 * rest on it. A change is made in memory first, then save() writes the whole image; when that
 * throws, the change stays in memory. After a change to the page table, checksum() must run before
 * save().
 */
#include "pak.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "drimzel/durable_file.hpp"
#include "recomp/files.hpp"
#include "recomp/game.hpp"

namespace fs = std::filesystem;

namespace drimzel {
namespace {

constexpr const char* size_message = "Controller Pak image must be exactly 32768 bytes; existing save was preserved.";
constexpr const char* read_message = "Cannot read Controller Pak.";
constexpr const char* chain_message = "Invalid Controller Pak note chain; existing save was preserved.";
constexpr const char* overlap_message = "Overlapping Controller Pak notes; existing save was preserved.";
constexpr const char* write_message = "Controller Pak save write failed.";

// The four copies of the identification block in page 0.
constexpr std::array<std::size_t, 4> id_block_offsets = {0x20, 0x60, 0x80, 0xC0};
constexpr std::size_t id_block_size = 32;

// Note table entry fields.
namespace note_entry {
constexpr std::size_t game_code = 0x00;
constexpr std::size_t company_code = 0x04;
constexpr std::size_t start_page = 0x06;
constexpr std::size_t status = 0x08;
constexpr std::size_t extension = 0x0C;
constexpr std::size_t name = 0x10;
} // namespace note_entry

constexpr uint8_t status_written = 0x02;

std::unique_ptr<ControllerPak> process_pak;

} // namespace

ControllerPak::ControllerPak(fs::path path)
    : path_(std::move(path)), image_(std::make_unique<std::array<uint8_t, image_size>>()) {
    image_->fill(0);

    // Only a file that is plainly not there gets a fresh image: a file that
    // cannot be looked at is reported, never replaced by a blank pak later.
    std::error_code ec;
    const fs::file_status st = fs::status(path_, ec);
    // A missing file can set ec too, so this test stands before the ec check; otherwise a first
    // run would end as a read error.
    if (st.type() == fs::file_type::not_found) {
        format();
        return;
    }
    if (ec || !fs::is_regular_file(st)) throw std::runtime_error(read_message);
    const std::uintmax_t size = fs::file_size(path_, ec);
    if (ec) throw std::runtime_error(read_message);
    // Checked before reading, since a longer file would fill the image from its first 32768 bytes
    // and pass.
    if (size != image_size) throw std::runtime_error(size_message);

    std::ifstream in(path_, std::ios::binary);
    if (!in) throw std::runtime_error(read_message);
    in.read(reinterpret_cast<char*>(image_->data()), (std::streamsize)image_size);
    if (!in || in.gcount() != (std::streamsize)image_size) throw std::runtime_error(read_message);

    // Which note holds each page, -1 for none yet. If notes 0 and 2 both reach page 9, note 2
    // finds owner[9] == 0 and the load fails; with a shared page, erasing one note would free data
    // of the other.
    std::array<int, page_count> owner;
    owner.fill(-1);
    for (int index = 0; index < note_count; index++) {
        if (!occupied(index)) continue;
        const std::vector<int> list = pages(index);
        if (list.empty()) throw std::runtime_error(chain_message);
        for (int page : list) {
            if (owner[(std::size_t)page] >= 0) throw std::runtime_error(overlap_message);
            owner[(std::size_t)page] = index;
        }
    }
}

uint16_t ControllerPak::read16(std::size_t offset) const {
    if (offset + 2 > image_size) throw std::out_of_range("Controller Pak offset out of range");
    return (uint16_t)(((*image_)[offset] << 8) | (*image_)[offset + 1]);
}

void ControllerPak::write16(std::size_t offset, uint16_t value) {
    if (offset + 2 > image_size) throw std::out_of_range("Controller Pak offset out of range");
    (*image_)[offset] = (uint8_t)(value >> 8);
    (*image_)[offset + 1] = (uint8_t)value;
}

uint32_t ControllerPak::read32(std::size_t offset) const {
    return ((uint32_t)read16(offset) << 16) | read16(offset + 2);
}

void ControllerPak::write32(std::size_t offset, uint32_t value) {
    write16(offset, (uint16_t)(value >> 16));
    write16(offset + 2, (uint16_t)value);
}

void ControllerPak::format() {
    image_->fill(0);
    std::array<uint8_t, id_block_size> id{};
    id[4] = 'D';
    id[5] = 'Z';
    id[6] = 'L';
    id[7] = 1;
    id[25] = 1;
    id[26] = 1; // banks
    uint16_t sum = 0;
    for (std::size_t i = 0; i < 28; i += 2) sum = (uint16_t)(sum + ((id[i] << 8) | id[i + 1]));
    // The content sums to 0x445A + 0x4C01 + 0x0001 + 0x0100 = 0x915C, so inverse is 0x6E96; the
    // two add up to 0xFFF2.
    const uint16_t inverse = (uint16_t)(0xFFF2 - sum);
    id[28] = (uint8_t)(sum >> 8);
    id[29] = (uint8_t)sum;
    id[30] = (uint8_t)(inverse >> 8);
    id[31] = (uint8_t)inverse;
    for (std::size_t at : id_block_offsets) std::memcpy(image_->data() + at, id.data(), id.size());
    // Entries below first_data_page get the free mark too, but the searches for free pages start
    // at page 5 and never hand them out. checksum() then overwrites the low byte of entry 0.
    for (int p = 0; p < page_count; p++) write16(page_table + 2 * (std::size_t)p, page_free);
    checksum();
}

// Sums the low bytes of the data page entries and keeps the low 8 bits. On a blank pak that is 123
// * 3 = 369 = 0x171, stored as 0x71. The copy comes last so that both tables carry the new sum.
void ControllerPak::checksum() {
    unsigned sum = 0;
    for (int p = first_data_page; p < page_count; p++) sum += (*image_)[page_table + 2 * (std::size_t)p + 1];
    (*image_)[page_table + 1] = (uint8_t)sum;
    std::memcpy(image_->data() + page_table_copy, image_->data() + page_table, page_size);
}

bool ControllerPak::occupied(int index) const {
    // A bad index counts as unoccupied, which also keeps pages() and state() from reading outside
    // the note table.
    if (index < 0 || index >= note_count) return false;
    const std::size_t e = entry_offset(index);
    return read16(e + note_entry::company_code) != 0 && read32(e + note_entry::game_code) != 0;
}

// Follows the table from the start page until page_last: with entry 5 holding 9 and entry 9
// holding 1, a note starting at 5 gives {5, 9}.
std::vector<int> ControllerPak::pages(int index) const {
    std::vector<int> list;
    if (!occupied(index)) return list;
    std::array<bool, page_count> seen{};
    int page = read16(entry_offset(index) + note_entry::start_page);
    if (page == page_last) return list;
    for (;;) {
        // seen stops a chain that loops, such as 5, 6, 5. A chain running into a free page fails
        // too, as page_free is 3, below first_data_page. The pages gathered so far are dropped, so
        // callers never work on part of a chain.
        if (page < first_data_page || page >= page_count || seen[(std::size_t)page]) return {};
        seen[(std::size_t)page] = true;
        list.push_back(page);
        const uint16_t next = read16(page_table + 2 * (std::size_t)page);
        if (next == page_last) return list;
        page = next;
    }
}

int32_t ControllerPak::state(int index, Note& note, uint32_t& size) const {
    const std::vector<int> list = pages(index);
    if (list.empty()) return pak_code::invalid;
    const std::size_t e = entry_offset(index);
    note.game_code = read32(e + note_entry::game_code);
    note.company_code = read16(e + note_entry::company_code);
    std::memcpy(note.name.data(), image_->data() + e + note_entry::name, note.name.size());
    std::memcpy(note.extension.data(), image_->data() + e + note_entry::extension, note.extension.size());
    // Whole pages, not the length asked for: a note allocated with 300 bytes reports 512.
    size = (uint32_t)(list.size() * page_size);
    return pak_code::ok;
}

bool ControllerPak::matches(int index, const Note& note) const {
    const std::size_t e = entry_offset(index);
    return read32(e + note_entry::game_code) == note.game_code &&
           read16(e + note_entry::company_code) == note.company_code &&
           std::memcmp(image_->data() + e + note_entry::name, note.name.data(), note.name.size()) == 0 &&
           std::memcmp(image_->data() + e + note_entry::extension, note.extension.data(), note.extension.size()) == 0;
}

int ControllerPak::find(const Note& note) const {
    for (int index = 0; index < note_count; index++) {
        if (!pages(index).empty() && matches(index, note)) return index;
    }
    return -1;
}

uint32_t ControllerPak::free_bytes() const {
    uint32_t free_pages = 0;
    for (int p = first_data_page; p < page_count; p++) {
        if (read16(page_table + 2 * (std::size_t)p) == page_free) free_pages++;
    }
    return free_pages * (uint32_t)page_size;
}

int ControllerPak::used_notes() const {
    int used = 0;
    for (int index = 0; index < note_count; index++) used += occupied(index) ? 1 : 0;
    return used;
}

// Makes its checks before touching the image, so a refusal changes nothing and leaves file_number
// at -1. When save() throws, the note is already in the image and file_number holds its index.
int32_t ControllerPak::allocate(const Note& note, int32_t length, int32_t& file_number) {
    file_number = -1;
    // A zero code is refused because occupied() would take the finished entry for a free one.
    if (note.company_code == 0 || length < 1 || length > max_note_bytes || note.game_code == 0) {
        return pak_code::invalid;
    }
    if (find(note) >= 0) return pak_code::exists;

    // Rounds up to whole pages: 256 bytes need 1, 257 need 2.
    const int needed = (length + (int32_t)page_size - 1) / (int32_t)page_size;
    // Once this passes, the search below finds all the needed pages, at least one, so
    // taken.front() exists.
    if ((uint32_t)needed * page_size > free_bytes()) return pak_code::no_space;

    int index = 0;
    while (index < note_count && occupied(index)) index++;
    if (index == note_count) return pak_code::no_note_entry;
    file_number = index;

    std::vector<int> taken;
    for (int p = first_data_page; p < page_count && (int)taken.size() < needed; p++) {
        if (read16(page_table + 2 * (std::size_t)p) == page_free) taken.push_back(p);
    }
    // Links the pages in rising order: for 5, 6 and 9, entry 5 gets 6, entry 6 gets 9 and entry 9
    // gets page_last. Clearing the data keeps bytes of an erased note out of the new one.
    for (std::size_t i = 0; i < taken.size(); i++) {
        const uint16_t next = i + 1 < taken.size() ? (uint16_t)taken[i + 1] : page_last;
        write16(page_table + 2 * (std::size_t)taken[i], next);
        std::memset(image_->data() + (std::size_t)taken[i] * page_size, 0, page_size);
    }

    const std::size_t e = entry_offset(index);
    std::memset(image_->data() + e, 0, note_entry_size);
    write32(e + note_entry::game_code, note.game_code);
    write16(e + note_entry::company_code, note.company_code);
    write16(e + note_entry::start_page, (uint16_t)taken.front());
    std::memcpy(image_->data() + e + note_entry::extension, note.extension.data(), note.extension.size());
    std::memcpy(image_->data() + e + note_entry::name, note.name.data(), note.name.size());

    checksum();
    save();
    return pak_code::ok;
}

int32_t ControllerPak::erase(const Note& note) {
    const int index = find(note);
    if (index < 0) return pak_code::invalid;
    // The list is complete before the first entry is freed; freeing while following the table
    // would lose the next link. The page data stays until allocate() clears it.
    for (int page : pages(index)) write16(page_table + 2 * (std::size_t)page, page_free);
    std::memset(image_->data() + entry_offset(index), 0, note_entry_size);
    checksum();
    save();
    return pak_code::ok;
}

int32_t ControllerPak::transfer(int32_t file_number, int32_t offset, std::span<uint8_t> bytes, bool write) {
    // A file number the game did not get from a successful call (a failed
    // allocation leaves -1 behind) never reaches the note table.
    if (file_number < 0 || file_number >= note_count) return pak_code::invalid;
    if (offset < 0 || offset % 32 != 0) return pak_code::invalid;
    const std::vector<int> list = pages(file_number);
    if (list.empty()) return pak_code::invalid;
    if (bytes.size() % 32 != 0) return pak_code::invalid;
    // Added in 64 bits so that the sum can't wrap. An empty buffer may start right at the end of
    // the note.
    if ((uint64_t)offset + bytes.size() > (uint64_t)list.size() * page_size) return pak_code::invalid;

    for (std::size_t i = 0; i < bytes.size(); i++) {
        const std::size_t k = (std::size_t)offset + i;
        // Maps a note offset to the image through the chain: with pages {5, 9}, k = 288 is byte 32
        // of page 9, image offset 2336.
        uint8_t& cell = (*image_)[(std::size_t)list[k / page_size] * page_size + k % page_size];
        if (write) cell = bytes[i];
        else bytes[i] = cell;
    }
    // Note data lies outside the page table, so no checksum is needed. A write of zero bytes still
    // sets the flag and saves.
    if (write) {
        (*image_)[entry_offset(file_number) + note_entry::status] |= status_written;
        save();
    }
    return pak_code::ok;
}

void ControllerPak::save() {
    std::string reason;
    const fs::path dir = path_.parent_path();
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    if (ec) {
        reason = dir.string() + " (create folder): " + ec.message();
    } else if (const Status written = drimzel::replace_file(path_, std::span<const uint8_t>(*image_),
                                                            drimzel::ReplaceOptions::with_suffix(".tmp"));
               !written) {
        reason = written.error().message;
    } else {
        // Forgotten on success, so the same failure later counts as new.
        unsaved_reason_.clear();
        return;
    }
    // The game tries a failed save again at once: those tries, and every
    // later one that fails the same way before a save reaches the file,
    // are the same failure.
    const bool repeated = reason == unsaved_reason_;
    unsaved_reason_ = reason;
    throw PakWriteError(std::string(write_message) + " " + reason, repeated);
}

ControllerPak& pak() {
    if (!process_pak) {
        process_pak = std::make_unique<ControllerPak>(recomp::get_config_path() / "saves" / "controller-1.mpk");
    }
    return *process_pak;
}

// Writes nothing: a change whose save failed is lost with the image.
void release_pak() { process_pak.reset(); }

} // namespace drimzel
