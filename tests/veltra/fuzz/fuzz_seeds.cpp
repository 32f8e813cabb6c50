// Writes the fuzzers' starting inputs into the four folders given: zip packs
// of every method, pack databases, replacement images (a PNG, DDS files with
// and without the DX10 extension, a low-mip cache file), and display lists
// of the published command layouts for the walks.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../gbi_encoder.hpp"
#include "../replacement_writers.hpp"
#include "../s2dex_encoder.hpp"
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

// A display-list walk's input: the walk (family, raw RDP walk, flags), where
// raw commands split, then the commands' words as RDRAM holds them.
std::string walk_input(uint8_t pick, uint8_t split, const veltra_test::Commands& commands) {
    std::string bytes{char(pick), char(split)};
    for (const veltra_test::Command& c : commands) {
        bytes.append(reinterpret_cast<const char*>(&c.w0), 4);
        bytes.append(reinterpret_cast<const char*>(&c.w1), 4);
    }
    return bytes;
}

bool write_display_list_seeds(const std::string& folder) {
    using namespace veltra_test;
    namespace r = veltra_test::rdp;
    // Vertices and a light at 0x400 and up, the lists from 0.
    const Commands draws = {r::gDPSetColorImage(0, 2, 320, 0x80000),
                            r::gDPSetCombine(0x121824, 0xFF33FFFF),
                            r::gDPSetTextureImage(0, 2, 16, 0x800),
                            r::gDPSetTile(0, 2, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0),
                            r::gDPLoadBlock(7, 0, 0, 255, 0x800),
                            r::gDPTextureRectangle(0, 0, 64, 64, 0),
                            f3d::gDPHalf1(0),
                            f3d::gDPHalf2(0x04000400),
                            r::gDPFillRectangle(1, 1, 9, 9),
                            r::gDPFullSync()};
    Commands f3dList = {f3d::gSPVertex(0x400, 4, 0), f3d::gSP1Triangle(0, 1, 2), f3d::gSP1Quadrangle(0, 1, 2, 3),
                        f3d::gSPLight(0x500, 1),     f3d::gSPForceMatrix(0x600), f3d::gSPNumLights(1),
                        f3d::gSPNumLights(1),        f3d::gSPNumLights(1),       f3d::gSPDisplayList(0x0)};
    f3dList.insert(f3dList.begin(), draws.begin(), draws.end());
    Commands f3dexList = {f3dex::gSPVertex(0x400, 8, 0), f3dex::gSP2Triangles(0, 1, 2, 3, 4, 5),
                          f3dex::gSPModifyVertex(1, 0x14, 7)};
    for (const Command& c : f3dex::gSPBranchLessZraw(0x0, 1, 0x7FFFFFFF)) f3dexList.push_back(c);
    f3dexList.push_back(f3d::gSPEndDisplayList());
    const Commands f3dex2List = {f3dex2::gSPVertex(0x400, 4, 0), f3dex2::gSP1Triangle(0, 1, 2),
                                 f3dex2::gSPMatrix(0x600, 0x3),  f3dex2::gSPPopMatrixN(3),
                                 f3dex2::gSPLight(0x500, 2),     f3dex2::gSPSetOtherModeH(0, 31, 5),
                                 f3dex2::gSPDisplayList(0x0)};
    // One shaded, textured, depth triangle of 22 words, split by the range
    // boundary.
    Commands triangle(22, Command{0, 0});
    triangle[0] = {0x0F000000u | (40 << 2), (uint32_t(20 << 2) << 16) | (10 << 2)};
    triangle[2] = {uint32_t(30 << 16), 0x8000};
    Commands raw = {r::rdp_only(r::gDPSetColorImage(0, 2, 320, 0x80000)), r::rdp_only(r::gDPSetOtherMode(0x80000, 0))};
    raw.insert(raw.end(), triangle.begin(), triangle.end());
    raw.push_back(r::rdp_only(r::gDPTextureRectangle(0, 0, 40, 40, 1)));
    raw.push_back({0x00000000u, 0x04000400u});
    raw.push_back(r::rdp_only(r::gDPFullSync()));
    // The sprite families (tables 9 and 10): object loads and both
    // backgrounds from records at 0x800 on, an image at 0x1000, and the
    // extended set switched on at 0xDC with a few of its commands.
    auto s2dexList = [](const s2dex::Opcodes& o, uint32_t noOp, uint32_t end) {
        s2dex::ObjTxtr block{s2dex::TxtrBlock, 0x1000, 0, 63, 256, 4, 1, 0xFF};
        s2dex::ObjTxtr palette{s2dex::TLUT, 0x1000, 256, 15, 0, 8, 1, 0xFF};
        s2dex::Bg copy;
        copy.imageW = 32 << 2;
        copy.imageH = 32 << 2;
        copy.frameW = 32 << 2;
        copy.frameH = 32 << 2;
        copy.imagePtr = 0x1000;
        copy.tmemH = 16 << 2;
        s2dex::Bg scaled = copy;
        scaled.imageY = 20 << 5;
        scaled.scaleW = 1536;
        scaled.scaleH = 768;
        Commands list = {s2dex::gSPObjRenderMode(o, 8),
                         s2dex::gSPObjLoadTxtr(o, 0x800),
                         s2dex::gSPObjLoadTxtr(o, 0x820),
                         s2dex::gSPBgRectCopy(o, 0x840),
                         s2dex::gSPBgRect1Cyc(o, 0x880),
                         {(noOp << 24) | 0x564C37u, (1u << 28) | 0xDC},
                         {0xDC000002u, 0},
                         {0x00100020u, 0x01000080u},
                         {0x00000000u, 0x04000400u},
                         {0xDC00000Cu, 0x1234},
                         {0x0000000Du, 0},
                         {(noOp << 24) | 0x564C37u, 0x100},
                         {end << 24, 0}};
        list.resize(0x800 / 8);
        auto append = [&](uint32_t at, const std::vector<uint32_t>& words) {
            list.resize(at / 8);
            for (size_t i = 0; i + 1 < words.size(); i += 2) list.push_back({words[i], words[i + 1]});
        };
        append(0x800, block.words());
        append(0x820, palette.words());
        append(0x840, copy.copyWords());
        append(0x880, scaled.scaledWords());
        return list;
    };
    return write_seed(folder + "/s2dex", walk_input(0x09, 0, s2dexList(s2dex::S2DEX, 0x00, 0xB8))) &&
           write_seed(folder + "/s2dex2", walk_input(0x0A, 0, s2dexList(s2dex::S2DEX2, 0xE0, 0xDF))) &&
           write_seed(folder + "/f3d", walk_input(0x01, 0, f3dList)) &&
           write_seed(folder + "/f3dgolden", walk_input(0x02, 0, {{0xB1000054u, 0x321u}, f3d::gSPEndDisplayList()})) &&
           write_seed(folder + "/f3dex", walk_input(0x05, 0, f3dexList)) &&
           write_seed(folder + "/f3dex2", walk_input(0xE6, 0, f3dex2List)) &&
           write_seed(folder + "/rdp", walk_input(0x10, 128, raw));
}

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
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <zip seed folder> <database seed folder> <image seed folder> <display-list seed "
                     "folder>\n",
                     argv[0]);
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
    // That PNG with a header of 1 x 1 pixels after its end, which the decoder
    // never reads (the reader once took that header's size for the image's).
    std::string square_then_small = square;
    square_then_small += std::string("\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1F\x15\xC4\x89", 25);
    const std::string images = argv[3];
    const bool images_ok = write_seed(images + "/png", png) && write_seed(images + "/dds", as_string(rgba)) &&
                           write_seed(images + "/dxt1", dxt1()) && write_seed(images + "/lowmip", as_string(lowMip)) &&
                           write_seed(images + "/png-claiming-721mb", claiming) &&
                           write_seed(images + "/png-empty-first-data", empty_first) &&
                           write_seed(images + "/png-claiming-9000-square", square) &&
                           write_seed(images + "/png-claiming-9000-square-then-1-after-its-end", square_then_small);
    return ok && images_ok && write_display_list_seeds(argv[4]) ? 0 : 1;
}
