// dzl_mod_pack <elf> <description> <output folder>: writes mod_binary.bin and
// mod_syms.bin for a MIPS ELF linked with the description's linker script.
// dzl_mod_pack --linker-script <description> <script>: writes that script.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "drimzel/durable_file.hpp"
#include "modkit/mod_pack.hpp"

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened gives false, while an
// empty one gives true and an empty string.
bool read(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool write(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    if (auto written = drimzel::replace_file(path, bytes, {}); !written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return false;
    }
    return true;
}

} // namespace

// Exits with 2 for a wrong number of arguments, 1 when a step fails and 0 once the output is
// written.
int main(int argc, char** argv) {
    const bool script = argc == 4 && std::string_view(argv[1]) == "--linker-script";
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s <elf> <description> <output folder>\n"
                     "       %s --linker-script <description> <script>\n",
                     argv[0], argv[0]);
        return 2;
    }
    const char* description_path = argv[2];
    std::string elf, text;
    // In script mode argv[1] is the option itself, so no ELF is read and the message names the
    // description alone.
    if ((!script && !read(argv[1], elf)) || !read(description_path, text)) {
        std::fprintf(stderr, "cannot read %s\n",
                     script ? description_path : (argv[1] + std::string(" or ") + description_path).c_str());
        return 1;
    }
    auto description = modkit::parse_description(text);
    if (!description) {
        std::fprintf(stderr, "%s: %s\n", description_path, description.error().message.c_str());
        return 1;
    }
    // This mode ends before an ELF is needed, because the ELF is linked with the script written
    // here.
    if (script) {
        const std::string ld = modkit::linker_script(*description);
        return write(argv[3], std::span(reinterpret_cast<const uint8_t*>(ld.data()), ld.size())) ? 0 : 1;
    }
    auto mod = modkit::pack_mod(std::span(reinterpret_cast<const uint8_t*>(elf.data()), elf.size()), *description);
    if (!mod) {
        std::fprintf(stderr, "%s: %s\n", argv[1], mod.error().message.c_str());
        return 1;
    }
    // pack_mod has finished by now, so an ELF or description it refuses leaves the folder
    // untouched. The folder is not created here.
    const std::filesystem::path folder = argv[3];
    for (const auto& [name, bytes] :
         {std::pair{"mod_binary.bin", &mod->binary}, std::pair{"mod_syms.bin", &mod->symbols}}) {
        if (!write(folder / name, *bytes)) return 1;
    }
    return 0;
}
