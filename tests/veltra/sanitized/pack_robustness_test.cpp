// Zip packs cut short or with corrupted header fields, under ASan and
// UBSan: a pack that opens lists what it can, and a load either gives the
// entry's true bytes or fails. ASan cannot see past the end of a file
// mapping (the rest of its last page reads as zeros), so every pack is also
// read by the zip reader the file systems use over a heap copy of exactly
// its size, whose end ASan guards.
#include <gtest/gtest.h>

#include <cstring>

#include "../pack_fixture.hpp"
#include "../zip_reads.hpp"
#include "testkit/bytes.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/file_system.hpp"

namespace {

using namespace pack_test;
using Veltra::FileSystemZip;

ZipWriter smallPack() {
    ZipWriter writer;
    writer.add("s.png", 0, "stored entry bytes");
    writer.add("d.png", 8, sample_bytes(300, 5));
    writer.add("z.dds", 93, sample_bytes(400, 6));
    return writer;
}

std::map<std::string, std::string> contents(const ZipWriter& writer) {
    std::map<std::string, std::string> out;
    for (const auto& e : writer.entries) {
        out[e.name] = e.data;
    }
    return out;
}

// The zip reader's reads of the pack over a heap copy of exactly its size.
void readsStayInside(const std::string& bytes) {
    const std::vector<uint8_t> heap(bytes.begin(), bytes.end());
    read_every_entry(heap);
}

TEST(ZipRobustness, EveryTruncation) {
    testkit::TempDir dir("zip-truncated");
    ZipWriter writer = smallPack();
    const std::string whole = writer.bytes();
    const auto original = contents(writer);
    const fs::path path = dir.path / "pack.vxp";
    for (size_t length = 0; length < whole.size(); length++) {
        readsStayInside(whole.substr(0, length));
        write_file(path, whole.substr(0, length));
        auto pack = FileSystemZip::create(path, "");
        if (pack == nullptr) {
            continue;
        }
        for (const std::string& name : listing(*pack)) {
            const std::string bytes = load_whole(*pack, name);
            EXPECT_TRUE(bytes == "<absent>" || bytes == original.at(name)) << length << " " << name;
        }
    }
    write_file(path, whole);
    EXPECT_NE(FileSystemZip::create(path, ""), nullptr);
}

// The entries' data cut at every length with the central directory kept
// (its offset moved to the cut): an entry whose header and data lie before
// the cut loads, every other one fails.
TEST(ZipRobustness, EveryCutOfTheDataUnderAWholeDirectory) {
    testkit::TempDir dir("zip-cut");
    ZipWriter writer = smallPack();
    const std::string whole = writer.bytes();
    const fs::path path = dir.path / "pack.vxp";
    for (size_t length = 0; length <= writer.centralStart; length++) {
        std::string bytes = whole.substr(0, length) + whole.substr(writer.centralStart);
        ZipWriter::patch32(bytes, bytes.size() - 22 + 16, uint32_t(length));
        readsStayInside(bytes);
        write_file(path, bytes);
        auto pack = FileSystemZip::create(path, "");
        ASSERT_NE(pack, nullptr) << length;
        for (const auto& entry : writer.entries) {
            const bool before = entry.dataEnd <= length;
            EXPECT_EQ(load_whole(*pack, entry.name), before ? entry.data : "<absent>") << length << " " << entry.name;
        }
    }
}

enum class Outcome {
    Absent,    // not listed
    SizeZero,  // listed, size 0, does not load
    LoadFails, // listed with its size, does not load
};

TEST(ZipRobustness, CorruptedHeaderFields) {
    // Offsets within the local header (L) and the central record (C).
    constexpr size_t LSignature = 0, LNameLength = 26, LExtraLength = 28;
    constexpr size_t CFlags = 8, CMethod = 10, CCrc = 16, CCompressed = 20, CUncompressed = 24, COffset = 42;
    const struct {
        const char* what;
        size_t entry; // 0 s.png stored, 1 d.png deflate, 2 z.dds zstd
        bool central;
        size_t field;
        int64_t value; // absolute, or a change when relative
        bool relative;
        Outcome outcome;
    } cases[] = {
        {"local signature", 1, false, LSignature, 0x04034b51, false, Outcome::LoadFails},
        {"local name length", 1, false, LNameLength, 0xFFFF, false, Outcome::LoadFails},
        {"local extra length", 2, false, LExtraLength, 0xFFFF, false, Outcome::LoadFails},
        {"local extra length into the next entry", 0, false, LExtraLength, 4, false, Outcome::LoadFails},
        {"offset past the end", 0, true, COffset, 0x7FFFFFF0, false, Outcome::LoadFails},
        {"offset of another entry", 1, true, COffset, 0, false, Outcome::LoadFails},
        {"offset into the data", 2, true, COffset, 7, true, Outcome::LoadFails},
        {"compressed size past the end", 1, true, CCompressed, 0x1000000, false, Outcome::LoadFails},
        {"compressed size one more", 2, true, CCompressed, 1, true, Outcome::LoadFails},
        {"compressed size one less", 1, true, CCompressed, -1, true, Outcome::LoadFails},
        {"compressed size above the limit", 1, true, CCompressed, 0x30000000, false, Outcome::SizeZero},
        {"stored sizes differ", 0, true, CUncompressed, -1, true, Outcome::SizeZero},
        {"uncompressed size one more", 1, true, CUncompressed, 1, true, Outcome::LoadFails},
        {"uncompressed size one less", 1, true, CUncompressed, -1, true, Outcome::LoadFails},
        {"zstd size one less", 2, true, CUncompressed, -1, true, Outcome::LoadFails},
        {"zstd size one more", 2, true, CUncompressed, 1, true, Outcome::LoadFails},
        {"uncompressed size above the limit", 1, true, CUncompressed, 0x20000001, false, Outcome::SizeZero},
        {"stored CRC", 0, true, CCrc, 1, true, Outcome::LoadFails},
        {"deflate CRC", 1, true, CCrc, 1, true, Outcome::LoadFails},
        {"zstd CRC", 2, true, CCrc, 1, true, Outcome::LoadFails},
        {"encrypted", 1, true, CFlags, 1, false, Outcome::Absent},
        {"method 12", 0, true, CMethod, 12, false, Outcome::Absent},
        {"method 14", 2, true, CMethod, 14, false, Outcome::Absent},
    };
    testkit::TempDir dir("zip-corrupt");
    const fs::path path = dir.path / "pack.vxp";
    for (const auto& c : cases) {
        ZipWriter writer = smallPack();
        std::string bytes = writer.bytes();
        const auto& entry = writer.entries[c.entry];
        const size_t at = (c.central ? entry.centralOffset : entry.localOffset) + c.field;
        const bool wide =
            c.central ? c.field >= CCrc && c.field != CFlags && c.field != CMethod : c.field == LSignature;
        const auto* field = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        const uint32_t old = wide ? testkit::le32(field) : testkit::le16(field);
        const uint32_t value = c.relative ? uint32_t(int64_t(old) + c.value) : uint32_t(c.value);
        if (wide) {
            ZipWriter::patch32(bytes, at, value);
        } else {
            ZipWriter::patch16(bytes, at, value);
        }
        readsStayInside(bytes);
        write_file(path, bytes);
        auto pack = FileSystemZip::create(path, "");
        ASSERT_NE(pack, nullptr) << c.what;
        const std::string& name = entry.name;
        std::vector<uint8_t> buffer(1 << 20, 0x5A);
        switch (c.outcome) {
        case Outcome::Absent:
            EXPECT_FALSE(pack->exists(name)) << c.what;
            EXPECT_EQ(pack->getSize(name), 0u) << c.what;
            break;
        case Outcome::SizeZero:
            EXPECT_TRUE(pack->exists(name)) << c.what;
            EXPECT_EQ(pack->getSize(name), 0u) << c.what;
            break;
        case Outcome::LoadFails:
            EXPECT_EQ(pack->getSize(name), c.field == CUncompressed ? value : entry.data.size()) << c.what;
            break;
        }
        EXPECT_FALSE(pack->load(name, buffer.data(), buffer.size())) << c.what;
        // The other entries are untouched by the change.
        for (const auto& other : writer.entries) {
            if (&other != &entry) {
                EXPECT_EQ(load_whole(*pack, other.name), other.data) << c.what << ": " << other.name;
            }
        }
    }
}

} // namespace
