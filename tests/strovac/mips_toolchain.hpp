// Builds small MIPS programs with Debian's cross toolchain for the
// recompiler tests: C or assembly linked with .text at 0x80000000 and
// .rodata at 0x80001000, read back into a Strovac::Context with section 0
// the code, section 1 the read-only data (placed right after the code in the
// image, so the two sections map addresses to the image differently).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "strovac/context.hpp"
#include "strovac/decoder.hpp"
#include "testkit/bytes.hpp"

namespace strovac_test {

constexpr uint32_t text_vram = 0x80000000;
constexpr uint32_t rodata_vram = 0x80001000;

// A scratch directory of this process, removed when it exits.
inline std::string scratch_dir() {
    struct Scratch {
        std::string path;
        Scratch() {
            char pattern[] = "/tmp/strovac_mips_XXXXXX";
            const char* made = mkdtemp(pattern);
            path = made ? made : "";
        }
        ~Scratch() {
            if (!path.empty()) {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        }
    };
    static const Scratch scratch;
    return scratch.path;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct MipsImage {
    bool ok = false;
    std::vector<uint8_t> text, rodata;
    std::map<std::string, std::pair<uint32_t, uint32_t>> functions; // name -> (vram, size)
};

// language: "c" or "assembler". extra: further compiler flags. The code and
// the read-only data are linked at text_address and rodata_address.
inline MipsImage build_mips(const std::string& source, const std::string& language, const std::string& extra = "-O2",
                            uint32_t text_address = text_vram, uint32_t rodata_address = rodata_vram) {
    static int counter = 0;
    const std::string base = scratch_dir() + "/p" + std::to_string(counter++);
    { std::ofstream(base + ".src") << source; }
    MipsImage image;
    char addresses[96];
    std::snprintf(addresses, sizeof addresses, " -Wl,-Ttext=0x%08X -Wl,--section-start=.rodata=0x%08X", text_address,
                  rodata_address);
    const std::string cc = "mips-linux-gnu-gcc -march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 " + extra +
                           " -fno-asynchronous-unwind-tables -ffreestanding -nostdlib -static" +
                           std::string(addresses) + " -Wl,-e,0 -Wl,--build-id=none -x " + language + " " + base +
                           ".src -o " + base + ".elf 2>" + base + ".log";
    if (!run(cc) || !run("mips-linux-gnu-objcopy -O binary -j .text " + base + ".elf " + base + ".text") ||
        !run("mips-linux-gnu-objcopy -O binary -j .rodata " + base + ".elf " + base + ".rodata 2>/dev/null || : > " +
             base + ".rodata") ||
        !run("mips-linux-gnu-nm -S " + base + ".elf > " + base + ".nm")) {
        ADD_FAILURE() << "the MIPS build failed:\n" << read_file(base + ".log");
        return image;
    }
    const std::string text = read_file(base + ".text");
    const std::string rodata = read_file(base + ".rodata");
    image.text.assign(text.begin(), text.end());
    image.rodata.assign(rodata.begin(), rodata.end());
    std::istringstream nm(read_file(base + ".nm"));
    for (std::string line; std::getline(nm, line);) {
        std::istringstream fields(line);
        std::string addr, size, kind, name;
        if (fields >> addr >> size >> kind >> name && (kind == "T" || kind == "t")) {
            image.functions[name] = {static_cast<uint32_t>(std::stoull(addr, nullptr, 16)),
                                     static_cast<uint32_t>(std::stoull(size, nullptr, 16))};
        }
    }
    image.ok = true;
    return image;
}

// The image as a one-mod context: every function of the code section, in
// address order, named by its symbol; the image holds the code, padded to
// 16 bytes, then the read-only data.
inline Strovac::Context to_context(const MipsImage& image, uint32_t text_address = text_vram,
                                   uint32_t rodata_address = rodata_vram) {
    Strovac::Context context;
    std::vector<uint8_t> rom = image.text;
    rom.resize((rom.size() + 15) & ~size_t{15});
    const uint32_t rodata_rom = static_cast<uint32_t>(rom.size());
    rom.insert(rom.end(), image.rodata.begin(), image.rodata.end());
    context.rom = rom;

    Strovac::Section text;
    text.rom_addr = 0;
    text.ram_addr = text_address;
    text.size = static_cast<uint32_t>(image.text.size());
    text.relocatable = true;
    text.name = "mod_section_0";
    Strovac::Section data;
    data.rom_addr = rodata_rom;
    data.ram_addr = rodata_address;
    data.size = static_cast<uint32_t>(image.rodata.size());
    data.relocatable = true;
    data.name = "mod_section_1";
    context.sections = {text, data};

    std::map<uint32_t, std::pair<std::string, uint32_t>> by_address;
    for (const auto& [name, range] : image.functions) {
        by_address[range.first] = {name, range.second};
    }
    for (const auto& [vram, named] : by_address) {
        Strovac::Function f;
        f.vram = vram;
        f.rom = vram - text_address;
        f.name = named.first;
        f.section_index = 0;
        for (uint32_t off = 0; off + 4 <= named.second; off += 4) {
            f.words.push_back(testkit::le32(rom.data() + f.rom + off));
        }
        context.functions_by_vram[vram].push_back(context.functions.size());
        context.functions.push_back(std::move(f));
    }
    return context;
}

inline size_t function_index(const Strovac::Context& context, const std::string& name) {
    for (size_t i = 0; i < context.functions.size(); ++i) {
        if (context.functions[i].name == name) {
            return i;
        }
    }
    return context.functions.size();
}

// The function's words decoded at their addresses.
inline std::vector<Strovac::Instruction> decode(const Strovac::Function& f) {
    std::vector<Strovac::Instruction> out;
    for (size_t i = 0; i < f.words.size(); ++i) {
        out.emplace_back(__builtin_bswap32(f.words[i]), f.vram + 4 * static_cast<uint32_t>(i));
    }
    return out;
}

} // namespace strovac_test
