// Loading a 1 MiB deflate entry from a mapped zip pack, its CRC checked:
// the rate of output bytes on one core (zlib's inflate is the bound; the
// target is at least 200 MB/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "testkit/zip_writer.hpp"
#include "veltra/file_system.hpp"

namespace {

void PackLoadDeflate(benchmark::State& state) {
    char folder[] = "/tmp/dzl-pack-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    const std::filesystem::path pack = std::filesystem::path(folder) / "pack.vxp";
    testkit::ZipWriter writer;
    const std::string entry = testkit::sample_bytes(size_t(1) << 20, 7);
    writer.add("textures/big.dds", 8, entry);
    {
        const std::string bytes = writer.bytes();
        std::ofstream(pack, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const auto fileSystem = Veltra::FileSystemZip::create(pack, "");
    std::vector<uint8_t> buffer(entry.size());
    for (auto _ : state) {
        if (fileSystem == nullptr || !fileSystem->load("textures/big.dds", buffer.data(), buffer.size())) {
            state.SkipWithError("the entry does not load");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(entry.size()));
    std::filesystem::remove_all(folder);
}
BENCHMARK(PackLoadDeflate)->Unit(benchmark::kMicrosecond);

// The bound: zlib's raw inflate of the same entry into a buffer, no CRC.
void PackInflateBound(benchmark::State& state) {
    const std::string entry = testkit::sample_bytes(size_t(1) << 20, 7);
    const std::string packed = testkit::ZipWriter::compress(8, entry);
    std::vector<uint8_t> buffer(entry.size());
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, -MAX_WBITS);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        zs.avail_in = uInt(packed.size());
        zs.next_out = buffer.data();
        zs.avail_out = uInt(buffer.size());
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END) {
            state.SkipWithError("the entry does not inflate");
        }
        inflateEnd(&zs);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(entry.size()));
}
BENCHMARK(PackInflateBound)->Unit(benchmark::kMicrosecond);

} // namespace
