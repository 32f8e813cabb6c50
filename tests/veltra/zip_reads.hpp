// Every read the zip reader makes of an archive in memory: each entry
// decoded into a buffer of its size (up to 1 MiB) and its raw bytes
// touched. Run over bytes whose end ASan guards, it shows any read past the
// archive, which ASan cannot see past the end of a file mapping.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "recomp/zip.hpp"

namespace pack_test {

inline void read_every_entry(std::span<const uint8_t> bytes) {
    const auto archive = dzl::zip::Archive::open_memory(bytes);
    if (archive == nullptr) {
        return;
    }
    for (const dzl::zip::Entry& entry : archive->entries()) {
        std::vector<uint8_t> out(std::min<uint64_t>(entry.uncompressed_size, 1 << 20));
        if (out.size() == entry.uncompressed_size) {
            (void)archive->extract_into(entry, out);
        }
        if (const auto raw = archive->raw_bytes(entry)) {
            volatile uint8_t sum = 0;
            for (uint8_t b : *raw) {
                sum = uint8_t(sum + b);
            }
        }
    }
}

} // namespace pack_test
