// The emulated Controller Pak of controller port 0: a 32 KiB image in the
// N64 Controller Pak file-system layout, kept on disk as controller-1.mpk,
// checked when it is loaded and written back whole after every change; and
// the process-wide image the Controller Pak overrides work on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace drimzel {

// libultra Controller Pak result codes.
namespace pak_code {
constexpr int32_t ok = 0;
constexpr int32_t no_pak = 1;
constexpr int32_t invalid = 5;      // invalid argument, or no such note
constexpr int32_t image_failed = 6; // the image failed to load or save
constexpr int32_t no_space = 7;
constexpr int32_t no_note_entry = 8;
constexpr int32_t exists = 9;
} // namespace pak_code

// A save that did not reach the file: the text is "Controller Pak save
// write failed." followed by the file (or its folder), the step that failed
// and the system's reason. `repeated` when the save before failed the same
// way and none has reached the file since.
class PakWriteError : public std::runtime_error {
public:
    PakWriteError(const std::string& text, bool repeated) : std::runtime_error(text), repeated(repeated) {}
    bool repeated;
};

class ControllerPak {
public:
    static constexpr std::size_t image_size = 32768;
    static constexpr std::size_t page_size = 256;
    static constexpr int page_count = 128;
    static constexpr int first_data_page = 5;
    static constexpr int note_count = 16;
    static constexpr std::size_t note_entry_size = 32;
    static constexpr std::size_t page_table = 0x100;
    static constexpr std::size_t page_table_copy = 0x200;
    static constexpr std::size_t note_table = 0x300;
    static constexpr uint16_t page_free = 0x0003;
    static constexpr uint16_t page_last = 0x0001;
    static constexpr int32_t max_note_bytes = (page_count - first_data_page) * (int32_t)page_size;

    // The identity of a note.
    struct Note {
        uint32_t game_code = 0;
        uint16_t company_code = 0;
        std::array<uint8_t, 16> name{};
        std::array<uint8_t, 4> extension{};
    };

    // Loads the image at path, or formats a blank one when there is no file
    // (the file is then created by the first save). Throws std::runtime_error
    // when the file is unreadable or invalid; the file is never modified.
    explicit ControllerPak(std::filesystem::path path);

    // Big-endian access to the image; offset + 1 must lie inside it.
    uint16_t read16(std::size_t offset) const;
    void write16(std::size_t offset, uint16_t value);

    // Writes a blank file system into the image (not to disk).
    void format();
    // Recomputes the page-table checksum, then copies page 1 to page 2.
    void checksum();

    bool occupied(int index) const;
    // The note's pages in chain order; empty when the note is not in use or
    // its chain is invalid.
    std::vector<int> pages(int index) const;
    // 0 with the note's identity and size in bytes, or 5.
    int32_t state(int index, Note& note, uint32_t& size) const;
    // Index of the first valid note with exactly this identity, or -1.
    int find(const Note& note) const;
    uint32_t free_bytes() const;
    int used_notes() const;

    // Create a note of length bytes; file_number is its index, or -1.
    int32_t allocate(const Note& note, int32_t length, int32_t& file_number);
    int32_t erase(const Note& note);
    // Copies bytes between note file_number (from offset on) and the buffer.
    int32_t transfer(int32_t file_number, int32_t offset, std::span<uint8_t> bytes, bool write);

    // Writes the whole image to disk through path.tmp and a rename; throws
    // PakWriteError when it cannot (the previous file stays).
    void save();

    const std::filesystem::path& path() const { return path_; }
    std::span<const uint8_t, image_size> image() const { return std::span<const uint8_t, image_size>(*image_); }

private:
    std::size_t entry_offset(int index) const { return note_table + (std::size_t)index * note_entry_size; }
    uint32_t read32(std::size_t offset) const;
    void write32(std::size_t offset, uint32_t value);
    bool matches(int index, const Note& note) const;

    std::filesystem::path path_;
    std::unique_ptr<std::array<uint8_t, image_size>> image_;
    // Why the last save failed; empty once a save has reached the file.
    std::string unsaved_reason_;
};

// The process-wide image at get_config_path()/saves/controller-1.mpk,
// loaded on the first call. A failed load throws and stores nothing, so the
// next call tries again.
ControllerPak& pak();
// Forgets the process-wide image; the next pak() loads it again from disk.
void release_pak();

} // namespace drimzel
