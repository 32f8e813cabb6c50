// Writes the pack fuzzers' starting inputs into the three folders given: zip
// packs of every method, pack databases, and replacement images (a PNG, DDS
// files with and without the DX10 extension, a low-mip cache file).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../replacement_writers.hpp"
#include "testkit/zip_writer.hpp"

// Debian's stb is built for C: its writer is quiet only without our warnings.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

bool write_seed(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

void append_bytes(void* context, void* data, int size) {
    std::string& bytes = *static_cast<std::string*>(context);
    bytes.append(static_cast<const char*>(data), size_t(size));
}

std::string as_string(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A 4 x 4 DXT1 file with the legacy header and its three levels.
std::string dxt1() {
    std::vector<uint8_t> file = veltra_test::dx10(0, 0, 4, 4, 3, 0, 0);
    file.resize(128);
    std::memcpy(&file[84], "DXT1", 4);
    for (uint32_t level = 0; level < 3; level++) {
        const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0x1B, uint8_t(level)};
        file.insert(file.end(), block, block + 8);
    }
    return as_string(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <zip seed folder> <database seed folder> <image seed folder>\n", argv[0]);
        return 1;
    }
    testkit::ZipWriter pack;
    pack.add("hd/", 0, "");
    pack.add("hd/s.png", 0, "stored");
    pack.add("hd\\d.png", 8, testkit::sample_bytes(200, 1));
    pack.add("z.dds", 93, testkit::sample_bytes(300, 2));
    const std::string database = R"({
    "configuration": {"autoPath": "rice", "configurationVersion": 2, "defaultOperation": "stall",
                      "hashVersion": 5},
    "textures": [
        {"path": "tex/a.PNG", "hashes": {"veltra": "0123456789abcdef", "rice": "1a2b#0#2"}, "operation": "preload"},
        {"path": "", "hashes": {"veltrav1": "ABC"}, "shift": "half"}
    ],
    "operationFilters": [{"wildcard": "tex\\*", "operation": "stream"}],
    "shiftFilters": [{"wildcard": "*.png", "shift": "none"}],
    "extraFiles": ["notes.txt"]
})";
    const bool ok = write_seed(std::string(argv[1]) + "/pack", pack.bytes()) &&
                    write_seed(std::string(argv[2]) + "/database", database) &&
                    write_seed(std::string(argv[2]) + "/empty", "{}");
    std::string png;
    const uint8_t pixels[3 * 2 * 4] = {255, 0, 0, 255, 0,   255, 0,  128, 0, 0, 255, 0,
                                       9,   9, 9, 9,   200, 100, 50, 25,  1, 2, 3,   4};
    stbi_write_png_to_func(append_bytes, &png, 3, 2, 4, pixels, 3 * 4);
    std::vector<uint8_t> rgba = veltra_test::dx10(28, 3, 4, 4, 3, 0, 64 + 16 + 4);
    std::vector<uint8_t> lowMip;
    veltra_test::appendRecord(lowMip, {3, 4, 2, 28, 2, "dir\\a.dds", 1});
    veltra_test::appendRecord(lowMip, {1, 1, 1, 28, 1, "b.dds", 7});
    // The same PNG with its data chunk claiming 721 MB (the reader once
    // allocated that much for it).
    std::string claiming = png;
    const size_t data = claiming.find("IDAT") - 4;
    claiming[data] = '\x2B';
    // The same PNG with an image-data chunk of no bytes before its first (the
    // decoder once copied it to a null pointer).
    std::string empty_first = png;
    empty_first.insert(png.find("IDAT") - 4, std::string("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12));
    // The same PNG whose header claims 9000 x 9000 pixels (the decoder once
    // made its 243 MB inflate buffer for it before reading any data).
    std::string square = png;
    for (size_t at : {16u, 20u}) square.replace(at, 4, std::string("\0\0\x23\x28", 4));
    const std::string images = argv[3];
    const bool images_ok = write_seed(images + "/png", png) && write_seed(images + "/dds", as_string(rgba)) &&
                           write_seed(images + "/dxt1", dxt1()) && write_seed(images + "/lowmip", as_string(lowMip)) &&
                           write_seed(images + "/png-claiming-721mb", claiming) &&
                           write_seed(images + "/png-empty-first-data", empty_first) &&
                           write_seed(images + "/png-claiming-9000-square", square);
    return ok && images_ok ? 0 : 1;
}
