// Writes the fuzzer's starting inputs (the binary-size prefix, then a symbol
// file) into the folder given as the argument.
#include <cstdio>
#include <fstream>
#include <string>

#include "symbol_file_fixture.hpp"

namespace {

// The prefix can express at most 65535, so binary_size has to fit in 16 bits. The folder must
// already exist, because opening an output stream does not create it.
bool write_seed(const std::string& folder, const char* name, const strovac_fixture::SymbolFile& file,
                size_t binary_size) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    const std::vector<char> bytes = file.bytes();
    // Low byte first, as the fuzz target reads it back: 0x1234 is stored as 34 12.
    out.put(static_cast<char>(binary_size & 0xFF));
    out.put(static_cast<char>(binary_size >> 8));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open already leaves the stream in a failed state, so this one test also covers it.
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    strovac_fixture::SymbolFile duplicates = strovac_fixture::sample_mod();
    // Repeats the second dependency and the first event, so sample_mod must supply at least two
    // dependencies and one event.
    duplicates.dependencies.push_back(duplicates.dependencies[1]);
    duplicates.dependency_events.push_back(duplicates.dependency_events[0]);
    bool ok = write_seed(folder, "empty", strovac_fixture::SymbolFile{}, 0) &&
              write_seed(folder, "sample", strovac_fixture::sample_mod(), strovac_fixture::sample_binary_size) &&
              write_seed(folder, "duplicates", duplicates, strovac_fixture::sample_binary_size);
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the seeds into %s\n", argv[0], folder.c_str());
        return 1;
    }
    return 0;
}
