// Controller Pak images built by hand from the file system's public layout:
// page 0 holds the identification block (four copies), page 1 the page
// table (a u16 per page: 3 free, 1 the last page of a note, else the next
// page; byte 1 the checksum of the data pages' entries) and page 2 its copy,
// pages 3 and 4 the 16 note entries of 32 bytes, pages 5..127 the data.
// Header-only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit::pak_image {

using Image = std::vector<uint8_t>;
constexpr size_t image_size = 32768, page_size = 256;
constexpr size_t page_table = 0x100, page_table_copy = 0x200, note_table = 0x300, entry_size = 32;
constexpr uint16_t page_free = 0x0003, page_last = 0x0001;
constexpr int first_data_page = 5, page_count = 128, note_count = 16;

inline void put16(Image& img, size_t at, uint16_t v) {
    img[at] = (uint8_t)(v >> 8);
    img[at + 1] = (uint8_t)v;
}
inline uint16_t get16(const Image& img, size_t at) { return (uint16_t)(img[at] << 8 | img[at + 1]); }

// The page-table checksum: the low byte of the sum of the data pages'
// entries' low bytes.
inline uint8_t table_checksum(const Image& img) {
    unsigned sum = 0;
    for (size_t p = first_data_page; p < page_count; p++) sum += img[page_table + 2 * p + 1];
    return (uint8_t)sum;
}

// Writes the checksum into page 1 and copies page 1 to page 2.
inline void seal(Image& img) {
    img[page_table + 1] = table_checksum(img);
    std::copy(img.begin() + (long)page_table, img.begin() + (long)page_table_copy, img.begin() + (long)page_table_copy);
}

// A blank pak: the ID block's checksum is 0x445A + 0x4C01 + 0x0001 + 0x0100
// = 0x915C, then 0xFFF2 - 0x915C = 0x6E96; every page free, and the
// page-table checksum 123 * 3 mod 256 = 113.
inline Image blank() {
    Image img(image_size, 0);
    const uint8_t id[32] = {0, 0, 0, 0, 'D', 'Z', 'L', 1, 0, 0, 0, 0, 0,    0,    0,    0,
                            0, 0, 0, 0, 0,   0,   0,   0, 0, 1, 1, 0, 0x91, 0x5C, 0x6E, 0x96};
    for (size_t at : {0x20, 0x60, 0x80, 0xC0}) std::copy(std::begin(id), std::end(id), img.begin() + (long)at);
    for (size_t p = 0; p < page_count; p++) put16(img, page_table + 2 * p, page_free);
    seal(img);
    return img;
}

// The identity of a note as its entry holds it.
struct Note {
    uint32_t game_code = 0;
    uint16_t company_code = 0;
    std::array<uint8_t, 4> extension{};
    std::array<uint8_t, 16> name{};
};

// A note entry starting at `start` (its status byte marks it in use); the
// page table is left to the caller.
inline void write_entry(Image& img, int index, const Note& n, uint16_t start) {
    const size_t e = note_table + entry_size * (size_t)index;
    put16(img, e, (uint16_t)(n.game_code >> 16));
    put16(img, e + 2, (uint16_t)n.game_code);
    put16(img, e + 4, n.company_code);
    put16(img, e + 6, start);
    std::copy(n.extension.begin(), n.extension.end(), img.begin() + (long)(e + 0x0C));
    std::copy(n.name.begin(), n.name.end(), img.begin() + (long)(e + 0x10));
}

// A whole note on the given pages in order, each page filled with `fill`,
// with the page table sealed again.
inline void add_note(Image& img, int index, const Note& n, const std::vector<uint16_t>& pages, uint8_t fill) {
    write_entry(img, index, n, pages.front());
    for (size_t i = 0; i < pages.size(); i++) {
        put16(img, page_table + 2 * pages[i], i + 1 < pages.size() ? pages[i + 1] : page_last);
        std::fill_n(img.begin() + (long)(page_size * pages[i]), page_size, fill);
    }
    seal(img);
}

inline uint32_t game_code_of(const Image& img, int index) {
    const size_t e = note_table + entry_size * (size_t)index;
    return (uint32_t)get16(img, e) << 16 | get16(img, e + 2);
}
inline uint16_t company_code_of(const Image& img, int index) {
    return get16(img, note_table + entry_size * (size_t)index + 4);
}

// The index of the first entry with this game and company code, or -1.
inline int find(const Image& img, uint32_t game, uint16_t company) {
    for (int i = 0; i < note_count; i++)
        if (game_code_of(img, i) == game && company_code_of(img, i) == company) return i;
    return -1;
}

// A note's bytes along its page chain (at most every data page).
inline std::vector<uint8_t> note_bytes(const Image& img, int index) {
    std::vector<uint8_t> out;
    uint16_t p = get16(img, note_table + entry_size * (size_t)index + 6);
    for (int k = 0; k < page_count && p >= first_data_page && p < page_count; k++) {
        out.insert(out.end(), img.begin() + (long)(page_size * p), img.begin() + (long)(page_size * (p + 1u)));
        p = get16(img, page_table + 2 * (size_t)p);
    }
    return out;
}

} // namespace testkit::pak_image
