// libFuzzer over a zip pack on mapped bytes: the input becomes a file that
// FileSystemZip maps; every listed entry is sized and loaded. The zip
// reader under it also reads the input where libFuzzer put it, so ASan sees
// any read past its end (past a mapping's end it cannot).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../zip_reads.hpp"
#include "veltra/file_system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("pack", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) {
        __builtin_trap();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (const char* base : {"", "hd"}) {
        auto pack = Veltra::FileSystemZip::create(path, base);
        if (pack == nullptr) {
            continue;
        }
        for (auto it = pack->begin(), end = pack->end(); !(it == end); ++it) {
            // A listed size may be a lie up to the pack limit; a smaller
            // buffer makes the load fail, which is the point then.
            std::vector<uint8_t> bytes(std::min<size_t>(pack->getSize(*it), 1 << 20));
            pack->load(*it, bytes.data(), bytes.size());
        }
    }
    close(fd);

    pack_test::read_every_entry({data, size});
    return 0;
}
