// Writes the pack fuzzers' starting inputs into the two folders given: zip
// packs of every method, and pack databases.
#include <cstdio>
#include <fstream>
#include <string>

#include "testkit/zip_writer.hpp"

namespace {

bool write_seed(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <zip seed folder> <database seed folder>\n", argv[0]);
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
    return ok ? 0 : 1;
}
