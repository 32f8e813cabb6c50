// dzl_mod_pack <elf> <description> <output folder>: writes mod_binary.bin and
// mod_syms.bin for a MIPS ELF linked with the description's linker script.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "drimzel/durable_file.hpp"
#include "modkit/mod_pack.hpp"

namespace {

// Reads the whole file in binary mode, so no byte of an ELF is translated; out is left alone when
// the file cannot be opened.
bool read(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

} // namespace

// Exits with 2 for a wrong argument count and 1 for a file that cannot be read, parsed, packed or
// written, with the reason on stderr.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <elf> <description> <output folder>\n", argv[0]);
        return 2;
    }
    std::string elf, text;
    if (!read(argv[1], elf) || !read(argv[2], text)) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    auto description = modkit::parse_description(text);
    if (!description) {
        std::fprintf(stderr, "%s: %s\n", argv[2], description.error().message.c_str());
        return 1;
    }
    auto mod = modkit::pack_mod(std::span(reinterpret_cast<const uint8_t*>(elf.data()), elf.size()), *description);
    if (!mod) {
        std::fprintf(stderr, "%s: %s\n", argv[1], mod.error().message.c_str());
        return 1;
    }
    const std::filesystem::path folder = argv[3];
    // The loop holds pointers, so the packed bytes are not copied. The binary goes first, and a
    // failed write ends the run before the next file is touched.
    for (const auto& [name, bytes] :
         {std::pair{"mod_binary.bin", &mod->binary}, std::pair{"mod_syms.bin", &mod->symbols}}) {
        if (auto written = drimzel::replace_file(folder / name, *bytes, {}); !written) {
            std::fprintf(stderr, "%s\n", written.error().message.c_str());
            return 1;
        }
    }
    return 0;
}
