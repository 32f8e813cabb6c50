// The Controller Pak overrides as game code calls them: arguments placed by
// hand in the argument registers and on the game stack, records read back
// from rdram in N64 byte order, and the result codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "pak.hpp"
#include "recomp/game.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/child_process.hpp"
#include "testkit/game_test.hpp"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t record = 0x80200000; // OSPfs
constexpr uint32_t name = 0x80200101;   // deliberately not word-aligned
constexpr uint32_t ext = 0x80200122;
constexpr uint32_t number = 0x80200130; // s32 file number
constexpr uint32_t state = 0x80200140;  // OSPfsState
constexpr uint32_t words = 0x80200180;  // two s32 results
constexpr uint32_t buffer = 0x80210003; // transfer buffer
constexpr uint32_t queue = 0x80201234;
constexpr uint16_t company = 0x3031;
constexpr uint32_t game = 0x4E445A45;
constexpr uint32_t untouched = 0xDEADBEEF;

const std::string game_name = "DRIMZEL SNOW";

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PakOverrides : public testkit::GameTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dzl-pak-calls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = dir_ / "saves" / "controller-1.mpk";
        recomp::register_config_path(dir_);
        drimzel::release_pak();
        for (size_t i = 0; i < 16; i++) rdram.w8(name + (uint32_t)i, i < game_name.size() ? game_name[i] : 0);
        rdram.bytes(ext, {'S', 'V', 0, 0});
        rdram.w32(number, untouched);
        init_record(0);
    }
    void TearDown() override {
        drimzel::release_pak();
        recomp::register_config_path({});
        fs::remove_all(dir_);
    }

    // A record as osPfsInitPak leaves it, for the given port.
    void init_record(uint32_t channel) {
        for (uint32_t i = 0; i < 0x68; i += 4) rdram.w32(record + i, 0);
        rdram.w32(record + 0x00, 1);
        rdram.w32(record + 0x08, channel);
    }

    // Calls f with o32 arguments: the first four in a0-a3, the rest in the
    // stack slots from sp + 16. Returns v0.
    int32_t invoke(recomp_func_t f, const std::vector<uint32_t>& args) {
        uint32_t i = 0;
        gpr* regs = &ctx.r0;
        for (uint32_t a : args) {
            if (i < 4) regs[4 + i] = (gpr)(int64_t)(int32_t)a;
            else rdram.w32(test_stack_top + 4 * i, a);
            i++;
        }
        ctx.r2 = 0x5555;
        f(rdram, &ctx);
        expect_stack_balanced();
        return (int32_t)ctx.r2;
    }

    int32_t allocate(uint32_t length) {
        return invoke(osPfsAllocateFile_recomp, {record, company, game, name, ext, length, number});
    }
    int32_t transfer(uint32_t file_number, uint32_t flag, uint32_t offset, uint32_t size) {
        return invoke(osPfsReadWriteFile_recomp, {record, file_number, flag, offset, size, buffer});
    }

    int32_t game_save();

    fs::path dir_;
    fs::path file_;
};

TEST_F(PakOverrides, InitPakFillsTheRecord) {
    for (uint32_t i = 0; i < 0x68; i += 4) rdram.w32(record + i, 0xA5A5A5A5);
    ASSERT_EQ(invoke(osPfsInitPak_recomp, {queue, record, 0}), 0);
    std::vector<uint8_t> expected(0x68, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; b++) expected[at + (size_t)b] = (uint8_t)(v >> (24 - 8 * b));
    };
    put32(0x00, 1);
    put32(0x04, queue);
    put32(0x50, 16);
    put32(0x54, 8);
    put32(0x58, 16);
    put32(0x5C, 24);
    put32(0x60, 5);
    expected[0x64] = 1;
    EXPECT_EQ(rdram.read_bytes(record, 0x68), expected);
    EXPECT_FALSE(fs::exists(file_)); // a blank pak is only written on a change
}

TEST_F(PakOverrides, OtherPortsHaveNoPak) {
    for (uint32_t i = 0; i < 0x68; i += 4) rdram.w32(record + i, 0xA5A5A5A5);
    EXPECT_EQ(invoke(osPfsInitPak_recomp, {queue, record, 2}), 1);
    EXPECT_EQ(rdram.read_bytes(record, 0x68), std::vector<uint8_t>(0x68, 0xA5));

    init_record(1);
    rdram.w32(words, untouched);
    rdram.w32(words + 4, untouched);
    struct Call {
        recomp_func_t f;
        std::vector<uint32_t> args;
    };
    const Call calls[] = {
        {osPfsFindFile_recomp, {record, company, game, name, ext, number}},
        {osPfsAllocateFile_recomp, {record, company, game, name, ext, 256, number}},
        {osPfsDeleteFile_recomp, {record, company, game, name, ext}},
        {osPfsReadWriteFile_recomp, {record, 0, 1, 0, 32, buffer}},
        {osPfsFileState_recomp, {record, 0, state}},
        {osPfsFreeBlocks_recomp, {record, words}},
        {osPfsNumFiles_recomp, {record, words, words + 4}},
        {osPfsChecker_recomp, {record}},
        {osPfsRepairId_recomp, {record}},
    };
    for (const Call& c : calls) EXPECT_EQ(invoke(c.f, c.args), 1);
    EXPECT_EQ(rdram.r32(number), untouched);
    EXPECT_EQ(rdram.r32(words), untouched);
    EXPECT_EQ(rdram.r32(words + 4), untouched);
    EXPECT_FALSE(fs::exists(file_));
}

// The record of a port whose osPfsInitPak failed is left as it was (zeroes
// in the game's memory, so channel 0): it must not be taken for port 0's.
TEST_F(PakOverrides, UnfilledRecordNeverReachesTheImage) {
    ASSERT_EQ(allocate(0x100), 0);
    const auto before = std::vector<uint8_t>(drimzel::pak().image().begin(), drimzel::pak().image().end());
    for (uint32_t i = 0; i < 0x68; i += 4) rdram.w32(record + i, 0);
    EXPECT_EQ(invoke(osPfsInitPak_recomp, {queue, record, 1}), 1);
    rdram.w32(number, untouched);
    rdram.w32(words, untouched);
    rdram.w32(words + 4, untouched);
    const std::vector<uint32_t> calls[] = {
        {record, company, game, name, ext, number},
        {record, company, game, name, ext, 256, number},
        {record, company, game, name, ext},
        {record, 0, 1, 0, 32, buffer},
        {record, 0, state},
        {record, words},
        {record, words, words + 4},
    };
    const recomp_func_t functions[] = {osPfsFindFile_recomp,      osPfsAllocateFile_recomp, osPfsDeleteFile_recomp,
                                       osPfsReadWriteFile_recomp, osPfsFileState_recomp,    osPfsFreeBlocks_recomp,
                                       osPfsNumFiles_recomp};
    for (size_t i = 0; i < std::size(calls); i++) EXPECT_EQ(invoke(functions[i], calls[i]), 5) << i;
    EXPECT_EQ(rdram.r32(number), untouched);
    EXPECT_EQ(rdram.r32(words), untouched);
    EXPECT_EQ(rdram.r32(words + 4), untouched);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), drimzel::pak().image().begin()));
}

TEST_F(PakOverrides, NoteLifecycle) {
    ASSERT_EQ(invoke(osPfsFindFile_recomp, {record, company, game, name, ext, number}), 5);
    EXPECT_EQ(rdram.s32(number), -1);

    ASSERT_EQ(allocate(0x7900), 0);
    EXPECT_EQ(rdram.s32(number), 0);
    ASSERT_EQ(allocate(0x7900), 9);
    EXPECT_EQ(rdram.s32(number), -1);

    // The identity went into the note table byte for byte, in N64 order.
    const auto& image = drimzel::pak().image();
    EXPECT_EQ(std::string(image.begin() + 0x310, image.begin() + 0x310 + (long)game_name.size()), game_name);
    EXPECT_EQ(image[0x30C], 'S');
    EXPECT_EQ(image[0x30D], 'V');
    EXPECT_EQ(image[0x304], 0x30);
    EXPECT_EQ(image[0x305], 0x31);

    rdram.w32(number, untouched);
    ASSERT_EQ(invoke(osPfsFindFile_recomp, {record, company, game, name, ext, number}), 0);
    EXPECT_EQ(rdram.s32(number), 0);

    for (uint32_t i = 0; i < 0x40; i += 4) rdram.w32(state + i, untouched);
    ASSERT_EQ(invoke(osPfsFileState_recomp, {record, 0, state}), 0);
    EXPECT_EQ(rdram.r32(state + 0x00), 0x7900u);
    EXPECT_EQ(rdram.r32(state + 0x04), game);
    EXPECT_EQ(rdram.r16(state + 0x08), company);
    EXPECT_EQ(rdram.read_bytes(state + 0x0A, 4), (std::vector<uint8_t>{'S', 'V', 0, 0}));
    EXPECT_EQ(rdram.read_bytes(state + 0x0E, 12), std::vector<uint8_t>(game_name.begin(), game_name.end()));
    EXPECT_EQ(rdram.r16(state + 0x1E), 0xBEEFu); // nothing past the record

    ASSERT_EQ(invoke(osPfsFreeBlocks_recomp, {record, words}), 0);
    EXPECT_EQ(rdram.r32(words), 31488u - 0x7900u);
    ASSERT_EQ(invoke(osPfsNumFiles_recomp, {record, words, words + 4}), 0);
    EXPECT_EQ(rdram.r32(words), 16u);
    EXPECT_EQ(rdram.r32(words + 4), 1u);

    ASSERT_EQ(invoke(osPfsDeleteFile_recomp, {record, company, game, name, ext}), 0);
    EXPECT_EQ(invoke(osPfsDeleteFile_recomp, {record, company, game, name, ext}), 5);
    EXPECT_EQ(invoke(osPfsFileState_recomp, {record, 0, state}), 5);
    ASSERT_EQ(invoke(osPfsFreeBlocks_recomp, {record, words}), 0);
    EXPECT_EQ(rdram.r32(words), 31488u);
    EXPECT_EQ(read_file(file_), std::vector<uint8_t>(image.begin(), image.end()));
}

TEST_F(PakOverrides, ReadsAndWritesInGameByteOrder) {
    ASSERT_EQ(allocate(256), 0);
    for (uint32_t i = 0; i < 256; i++) rdram.w8(buffer + i, (uint8_t)(i ^ 0x5A));
    ASSERT_EQ(transfer(0, 1, 0, 256), 0);
    // The note's byte k is the buffer's byte k, and it is on disk.
    const std::vector<uint8_t> disk = read_file(file_);
    ASSERT_EQ(disk.size(), 32768u);
    for (size_t k = 0; k < 256; k++) ASSERT_EQ(disk[0x500 + k], (uint8_t)(k ^ 0x5A)) << k;
    EXPECT_EQ(disk[0x308] & 0x02, 0x02);

    for (uint32_t i = 0; i < 128; i++) rdram.w8(buffer + i, 0);
    ASSERT_EQ(transfer(0, 0, 32, 64), 0);
    for (uint32_t i = 0; i < 64; i++) ASSERT_EQ(rdram.r8(buffer + i), (uint8_t)((32 + i) ^ 0x5A)) << i;
    EXPECT_EQ(rdram.r8(buffer + 64), 0); // nothing beyond the size
}

TEST_F(PakOverrides, BadTransfersAreRefused) {
    ASSERT_EQ(allocate(256), 0);
    const std::vector<uint8_t> before = read_file(file_);
    struct Case {
        uint32_t file_number, flag, offset, size;
        uint32_t buffer;
    };
    const Case cases[] = {
        {0, 1, 0, 0x8001, buffer},      // above 32 KiB
        {0, 1, 0, 0xFFFFFFE0, buffer},  // a negative size
        {0, 2, 0, 32, buffer},          // neither read nor write
        {0, 1, 16, 32, buffer},         // offset not a multiple of 32
        {0, 1, 0, 100, buffer},         // size not a multiple of 32
        {0, 1, 0, 288, buffer},         // past the note's end
        {0xFFFFFFFF, 1, 0, 32, buffer}, // the -1 a failed allocation leaves
        {16, 1, 0, 32, buffer},
        {3, 1, 0, 32, buffer},     // an empty entry
        {0, 1, 0, 32, 0},          // a null buffer
        {0, 0, 0, 32, 0x9FFFFFF0}, // a buffer running off the end of memory
    };
    for (const Case& c : cases) {
        EXPECT_EQ(invoke(osPfsReadWriteFile_recomp, {record, c.file_number, c.flag, c.offset, c.size, c.buffer}), 5)
            << c.file_number << " " << c.flag << " " << c.offset << " " << c.size;
    }
    EXPECT_EQ(read_file(file_), before);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), drimzel::pak().image().begin()));

    rdram.w32(state, untouched);
    for (uint32_t n : {0xFFFFFFFFu, 16u, 1u}) EXPECT_EQ(invoke(osPfsFileState_recomp, {record, n, state}), 5);
    EXPECT_EQ(rdram.r32(state), untouched);
    // Null out-parameters and names.
    EXPECT_EQ(invoke(osPfsFindFile_recomp, {record, company, game, name, ext, 0}), 5);
    EXPECT_EQ(invoke(osPfsDeleteFile_recomp, {record, company, game, 0, ext}), 5);
    EXPECT_EQ(invoke(osPfsFreeBlocks_recomp, {record, 0}), 5);
    EXPECT_EQ(invoke(osPfsInitPak_recomp, {queue, 0, 0}), 5);
    EXPECT_EQ(read_file(file_), before);
}

TEST_F(PakOverrides, ImageErrorsAnswerSixAndKeepTheFile) {
    // A note whose chain runs in a loop: the image fails validation.
    std::vector<uint8_t> bad(32768, 0);
    for (size_t p = 0; p < 128; p++) bad[0x100 + 2 * p + 1] = 3;
    bad[0x300 + 3] = 1; // game code 1
    bad[0x305] = 1;     // company code 1
    bad[0x307] = 5;     // start page 5
    bad[0x100 + 2 * 5 + 1] = 5;
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.data()), (std::streamsize)bad.size());

    drimzel::log::Capture logged;
    rdram.w32(words, untouched);
    rdram.w32(words + 4, untouched);
    EXPECT_EQ(invoke(osPfsNumFiles_recomp, {record, words, words + 4}), 6);
    EXPECT_EQ(rdram.r32(words), 16u);
    EXPECT_EQ(rdram.r32(words + 4), untouched);
    EXPECT_EQ(invoke(osPfsInitPak_recomp, {queue, record, 0}), 6);
    EXPECT_EQ(invoke(osPfsChecker_recomp, {record}), 6);
    EXPECT_EQ(invoke(osPfsRepairId_recomp, {record}), 6);
    EXPECT_EQ(allocate(256), 6);
    EXPECT_EQ(rdram.s32(number), -1);
    EXPECT_EQ(transfer(0, 1, 0, 32), 6);
    const std::string err = logged.text();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "Controller Pak: Invalid Controller Pak note chain; existing save was preserved.\n");
    EXPECT_EQ(read_file(file_), bad);

    // Once the file is mended the next request loads it.
    fs::remove(file_);
    EXPECT_EQ(invoke(osPfsChecker_recomp, {record}), 0);
}

TEST_F(PakOverrides, FailedSaveAnswersSix) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "saves") << "not a folder";
    drimzel::log::Capture logged;
    EXPECT_EQ(allocate(256), 6);
    const std::string err = logged.text();
    EXPECT_EQ(err.rfind("Controller Pak: ", 0), 0u) << err;
    EXPECT_EQ(rdram.s32(number), -1);
}

// One save as the game makes it (its write operation): the pak set up, the
// note looked up and made when it is not there, the record written. The
// transfer's result.
int32_t PakOverrides::game_save() {
    invoke(osPfsInitPak_recomp, {queue, record, 0});
    rdram.w32(number, (uint32_t)-1);
    if (invoke(osPfsFindFile_recomp, {record, company, game, name, ext, number}) == 5) allocate(256);
    return transfer(rdram.r32(number), 1, 0, 32);
}

// The game tries a failed save three times before it tells the player: the
// failure is logged once, naming the file (or the folder that cannot be
// made) and the system's reason, and again only after a save has reached
// the file.
TEST_F(PakOverrides, AFailedSaveIsLoggedOnceWithTheFileAndTheReason) {
    const std::string failed = "Controller Pak: Controller Pak save write failed. ";
    struct Case {
        const char* what;
        std::function<void()> block, unblock;
        std::string line;
        bool size_limit = false; // the writes fail past 100 bytes, even for root
    };
    const fs::path saves = dir_ / "saves";
    const fs::path tmp = saves / "controller-1.mpk.tmp";
    const Case cases[] = {
        {"a file where the saves folder goes", [&] { std::ofstream(saves) << "not a folder"; },
         [&] { fs::remove_all(saves); }, failed + saves.string() + " (create folder): Not a directory\n"},
        {"a folder where the temporary file goes", [&] { fs::create_directories(tmp / "x"); },
         [&] { fs::remove_all(tmp); }, failed + file_.string() + " (create): Is a directory\n"},
        {"a disk that takes no more bytes", [] {}, [] {}, failed + file_.string() + " (write): File too large\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drimzel::release_pak();
        fs::remove_all(saves);
        const auto play = [&] {
            std::string out;
            drimzel::log::Capture logged;
            c.block();
            for (int attempt = 0; attempt < 3; attempt++) out += std::to_string(game_save()) + " ";
            out += "| " + logged.text();
            // Mended, the next save reaches the file; blocked again (the
            // saved file's folder out of the way first), the next failed
            // save says so again, once.
            logged.clear();
            c.unblock();
            if (!c.size_limit) {
                out += std::to_string(game_save());
                out += " | " + logged.text();
            }
            c.unblock();
            c.block();
            for (int attempt = 0; attempt < 2; attempt++) out += std::to_string(game_save()) + " ";
            out += "| " + logged.text();
            return out;
        };
        const std::string out = c.size_limit ? testkit::run_with_file_size_limit(100, play) : play();
        // The first try's note cannot be made, so the transfer finds no
        // note (5); the note made in the image, the next tries answer 6.
        const std::string mended = c.size_limit ? "" : "0 | ";
        EXPECT_EQ(out, "5 6 6 | " + c.line + mended + "6 6 | " + (c.size_limit ? "" : c.line));
        EXPECT_FALSE(fs::exists(tmp) && fs::is_regular_file(tmp)) << "a temporary file was left";
    }
}

TEST_F(PakOverrides, BusCallsAnswerNoPak) {
    for (recomp_func_t f : {__osPfsSelectBank_recomp, __osContRamRead_recomp, __osContRamWrite_recomp}) {
        EXPECT_EQ(invoke(f, {record, 0, 0, buffer}), 1);
    }
    EXPECT_EQ(invoke(rmonPrintf_recomp, {0x80300000, 1, 2}), 0x5555); // v0 left alone
    EXPECT_FALSE(fs::exists(file_));
}

} // namespace
