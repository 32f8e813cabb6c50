// controller-1.mpk: loading and its checks on hand-built images, the blank
// file system, note allocation, erasing and transfers through page chains,
// and saving through a temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "pak.hpp"
#include "recomp/game.hpp"
#include "testkit/bytes.hpp"
#include "testkit/pak_image.hpp"

namespace fs = std::filesystem;
using drimzel::ControllerPak;
using Image = std::vector<uint8_t>;

namespace {

// A missing or unopenable file gives an empty vector instead of an error, so a comparison with a
// full image fails visibly.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the missing parent folders and replaces an existing file. The stream closes on return,
// so the bytes are on disk before a pak is loaded from them.
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

using testkit::pak_image::get16;
using testkit::pak_image::put16;
using testkit::pak_image::table_checksum;

// A blank pak built from the file-system layout by hand.
Image blank_image() { return testkit::pak_image::blank(); }

// The name is copied without a length check, so it must fit the note's fixed name array. The
// extension's 'A' is what the allocation test later looks for at 0x30C.
ControllerPak::Note make_note(uint32_t game, uint16_t company, const std::string& name) {
    ControllerPak::Note n;
    n.game_code = game;
    n.company_code = company;
    std::copy(name.begin(), name.end(), n.name.begin());
    n.extension = {'A', 0, 0, 0};
    return n;
}

// Writes a note entry and links its pages in the given order.
void add_note(Image& img, int index, const ControllerPak::Note& n, uint16_t start, std::vector<uint16_t> chain) {
    // The chain is a flat list of (page, link) pairs, and a last unpaired value is ignored. For
    // {9, 5, 5, 7, 7, 1} the loop stores 5 at 0x112, 7 at 0x10A and 1 at 0x10E, which reads as 9,
    // 5, 7, end. The loop itself updates neither the checksum at 0x101 nor the table's copy at
    // 0x200.
    testkit::pak_image::write_entry(img, index, {n.game_code, n.company_code, n.extension, n.name}, start);
    for (size_t i = 0; i + 1 < chain.size(); i += 2) put16(img, 0x100 + 2 * (size_t)chain[i], chain[i + 1]);
}

// Returns a copy, so a later change to the pak does not alter an image taken before it.
Image image_of(const ControllerPak& pak) { return Image(pak.image().begin(), pak.image().end()); }

// An empty result means the image loaded. An exception of another type passes through and fails
// the calling test.
std::string load_error(const fs::path& path) {
    try {
        ControllerPak pak(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Both notes share their game and company codes and differ in name alone, so finding or erasing
// one of them has to compare names as well.
const auto racer = make_note(0x4E445A45, 0x3031, "DRIMZEL");
const auto rival = make_note(0x4E445A45, 0x3031, "DRIMZEL 2");

// Gives each test a temporary folder of its own. The "saves" folder inside it is not created here,
// so a pak's first save has to make it.
class PakImage : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, and dir_
        // can be set from it only after the call.
        char pattern[] = "/tmp/dzl-pak-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        file_ = dir_ / "saves" / "controller-1.mpk";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The name a save writes to before the rename. Tests check that it is gone afterwards, or put
    // a folder there to make the save fail.
    fs::path tmp_file() const { return fs::path(file_.string() + ".tmp"); }

    fs::path dir_;
    fs::path file_;
};

TEST_F(PakImage, MissingFileGivesBlankPakWrittenOnlyByTheFirstChange) {
    ControllerPak pak(file_);
    EXPECT_EQ(image_of(pak), blank_image());
    // Pages 5 to 127 hold data: 123 pages of 256 bytes are 31488.
    EXPECT_EQ(pak.free_bytes(), 31488u);
    EXPECT_EQ(pak.used_notes(), 0);
    EXPECT_FALSE(fs::exists(file_));

    // Starts at a value other than the expected 0, so the call itself must have set it.
    int32_t number = 7;
    ASSERT_EQ(pak.allocate(racer, 256, number), 0);
    EXPECT_EQ(read_file(file_), image_of(pak));
    EXPECT_FALSE(fs::exists(tmp_file()));
}

TEST_F(PakImage, ValidImageLoadsAsWritten) {
    Image img = blank_image();
    // The pages are linked out of numeric order, so pages() has to follow the links to give 9, 5,
    // 7; a scan of the table would give 5, 7, 9.
    add_note(img, 0, racer, 9, {9, 5, 5, 7, 7, 0x0001});
    add_note(img, 3, rival, 6, {6, 0x0001});
    img[0x300 + 0x08] = 0x02;
    write_file(file_, img);

    ControllerPak pak(file_);
    EXPECT_EQ(image_of(pak), img);
    EXPECT_EQ(pak.pages(0), (std::vector<int>{9, 5, 7}));
    EXPECT_EQ(pak.pages(3), (std::vector<int>{6}));
    EXPECT_EQ(pak.used_notes(), 2);
    EXPECT_EQ(pak.find(rival), 3);
    // Three pages of the first note and one of the second are taken.
    EXPECT_EQ(pak.free_bytes(), 31488u - 4 * 256);

    ControllerPak::Note state;
    uint32_t size = 0;
    ASSERT_EQ(pak.state(0, state, size), 0);
    // The size counts whole pages: 3 * 256.
    EXPECT_EQ(size, 768u);
    EXPECT_EQ(state.game_code, racer.game_code);
    EXPECT_EQ(state.company_code, racer.company_code);
    EXPECT_EQ(state.name, racer.name);
    EXPECT_EQ(state.extension, racer.extension);
    // Entries without a valid note, and indexes outside the table.
    for (int index : {1, 15, -1, 16, 1000}) EXPECT_EQ(pak.state(index, state, size), 5) << index;
    EXPECT_TRUE(pak.pages(-1).empty());
}

struct BadImage {
    const char* what;
    std::vector<std::pair<int, std::vector<uint16_t>>> notes; // start page, then chain pairs
    const char* message;
};

// Deriving from PakImage gives every bad image its own folder, so one case's file cannot affect
// the next.
class PakBadImage : public PakImage, public ::testing::WithParamInterface<BadImage> {};

constexpr const char* chain_message = "Invalid Controller Pak note chain; existing save was preserved.";
constexpr const char* overlap_message = "Overlapping Controller Pak notes; existing save was preserved.";

TEST_P(PakBadImage, LoadFailsAndLeavesTheFileAsItWas) {
    Image img = blank_image();
    int index = 0;
    for (const auto& [start, chain] : GetParam().notes) {
        // Notes fill entries 0, 1 and so on in list order, with different names. In "second note
        // bad" entry 0 is valid, so the check has to go on past it.
        add_note(img, index, make_note(0x4E445A45, 0x3031, "NOTE " + std::to_string(index)), (uint16_t)start, chain);
        index++;
    }
    write_file(file_, img);
    EXPECT_EQ(load_error(file_), GetParam().message);
    EXPECT_EQ(read_file(file_), img);
    EXPECT_FALSE(fs::exists(tmp_file()));
}

INSTANTIATE_TEST_SUITE_P(Chains, PakBadImage,
                         ::testing::Values(BadImage{"page 7 twice", {{5, {5, 7, 7, 6, 6, 7}}}, chain_message},
                                           BadImage{"self loop", {{5, {5, 5}}}, chain_message},
                                           BadImage{"into page 4", {{5, {5, 4}}}, chain_message},
                                           BadImage{"into page 128", {{5, {5, 128}}}, chain_message},
                                           BadImage{"into a free page's marker", {{5, {5, 3}}}, chain_message},
                                           BadImage{"start page 1", {{1, {}}}, chain_message},
                                           BadImage{"start page 200", {{200, {}}}, chain_message},
                                           BadImage{"second note bad", {{5, {5, 1}}, {6, {6, 0}}}, chain_message},
                                           BadImage{"shared tail", {{5, {5, 6, 6, 1}}, {8, {8, 6}}}, overlap_message},
                                           BadImage{"same start", {{5, {5, 1}}, {5, {}}}, overlap_message}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "into page 4" becomes "into_page_4". Two descriptions
                             // must not become the same name.
                             std::string name = info.param.what;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return name;
                         });

TEST_F(PakImage, NotesNotInUseAreNotChecked) {
    Image img = blank_image();
    // Company code 0 or game code 0: not in use, whatever its start page.
    add_note(img, 0, make_note(0x4E445A45, 0, "A"), 5, {5, 5});
    // Page 300 lies outside the table, and the note above links page 5 to itself; either would
    // stop the load if its entry counted as in use.
    add_note(img, 1, make_note(0, 0x3031, "B"), 300, {});
    write_file(file_, img);
    ControllerPak pak(file_);
    EXPECT_EQ(pak.used_notes(), 0);
    // The codes and name match entry 0 exactly, yet a note with company code 0 is not found.
    EXPECT_EQ(pak.find(make_note(0x4E445A45, 0, "A")), -1);
}

TEST_F(PakImage, WrongSizeOrUnreadableFileIsRefusedAndKept) {
    constexpr const char* size_message =
        "Controller Pak image must be exactly 32768 bytes; existing save was preserved.";
    // One byte short, one byte over, and empty: an empty file is refused, not treated as a missing
    // one that would give a blank pak.
    for (size_t size : {32767u, 32769u, 0u}) {
        Image bytes(size, 0x5A);
        write_file(file_, bytes);
        EXPECT_EQ(load_error(file_), size_message) << size;
        EXPECT_EQ(read_file(file_), bytes) << size;
    }
    fs::remove(file_);
    // A folder at the pak's path exists but cannot be read as a file, which must be an error and
    // not the missing-file case.
    fs::create_directories(file_);
    EXPECT_EQ(load_error(file_), "Cannot read Controller Pak.");
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(PakImage, AllocationTakesTheLowestFreePagesInOrder) {
    ControllerPak pak(file_);
    int32_t number = -1;
    // 30944 / 256 is 120.875, so the length rounds up to 121 pages, 5 to 125, and leaves two
    // pages, or 512 bytes.
    ASSERT_EQ(pak.allocate(racer, 30944, number), 0);
    EXPECT_EQ(number, 0);
    std::vector<int> expected(121);
    std::iota(expected.begin(), expected.end(), 5);
    EXPECT_EQ(pak.pages(0), expected);
    EXPECT_EQ(pak.free_bytes(), 512u);

    const Image img = image_of(pak);
    // Entry: codes, start page 5, status 0, name and extension.
    EXPECT_EQ(get16(img, 0x300), 0x4E44);
    // The game code 0x4E445A45 is stored high half first, so its low half is here.
    EXPECT_EQ(get16(img, 0x302), 0x5A45);
    EXPECT_EQ(get16(img, 0x304), 0x3031);
    EXPECT_EQ(get16(img, 0x306), 5);
    EXPECT_EQ(img[0x308], 0);
    EXPECT_EQ(std::string(img.begin() + 0x310, img.begin() + 0x317), "DRIMZEL");
    EXPECT_EQ(img[0x30C], 'A');
    // Page table: 6, 7, ... 125, then 1 for page 125; 126 and 127 free. Its
    // checksum by the layout is (6 + ... + 125 + 1 + 3 + 3) mod 256.
    EXPECT_EQ(get16(img, 0x100 + 2 * 124), 125);
    EXPECT_EQ(get16(img, 0x100 + 2 * 125), 0x0001);
    EXPECT_EQ(get16(img, 0x100 + 2 * 126), 0x0003);
    // Every link here is below 256, so the high bytes add nothing. 6 + ... + 125 is 7860, plus 7
    // is 7867, and mod 256 that is 187.
    unsigned sum = 1 + 3 + 3;
    for (unsigned p = 6; p <= 125; p++) sum += p;
    EXPECT_EQ(img[0x101], (uint8_t)sum);
    EXPECT_EQ(img[0x101], table_checksum(img));
    // The second copy of the page table must match the first, checksum included.
    EXPECT_TRUE(std::equal(img.begin() + 0x100, img.begin() + 0x200, img.begin() + 0x200));
    EXPECT_EQ(read_file(file_), img);

    // Two pages are left: a 7-page note and a 1000-byte one do not fit.
    ASSERT_EQ(pak.allocate(rival, 7 * 256, number), 7);
    // A refusal sets the number to -1, replacing the 0 left by the first allocation.
    EXPECT_EQ(number, -1);
    // 1000 bytes round up to four pages; the 512 bytes asked for next fit the two free pages
    // exactly.
    ASSERT_EQ(pak.allocate(rival, 1000, number), 7);
    ASSERT_EQ(pak.allocate(rival, 512, number), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(pak.pages(1), (std::vector<int>{126, 127}));
    EXPECT_EQ(pak.free_bytes(), 0u);
}

TEST_F(PakImage, AllocationRefusals) {
    ControllerPak pak(file_);
    struct Case {
        ControllerPak::Note note;
        int32_t length;
        int32_t code;
    };
    // 31489 is one byte more than a blank pak can hold and gives 5, the code for bad arguments.
    // Code 7 is for a length that could fit a blank pak but not the space now free.
    const Case cases[] = {
        {make_note(0x4E445A45, 0, "X"), 256, 5},
        {make_note(0, 0x3031, "X"), 256, 5},
        {racer, 0, 5},
        {racer, -256, 5},
        {racer, 31489, 5},
    };
    for (const Case& c : cases) {
        int32_t number = 3;
        EXPECT_EQ(pak.allocate(c.note, c.length, number), c.code) << c.length;
        EXPECT_EQ(number, -1);
    }
    // None of the refusals saved anything, so the file still does not exist.
    EXPECT_FALSE(fs::exists(file_));

    int32_t number = -1;
    ASSERT_EQ(pak.allocate(racer, 31488, number), 0);
    EXPECT_EQ(pak.free_bytes(), 0u);
    const Image before = read_file(file_);
    // The pak is full as well, so 9 instead of 7 shows that an existing note is reported before a
    // lack of space.
    EXPECT_EQ(pak.allocate(racer, 256, number), 9);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(read_file(file_), before);
}

TEST_F(PakImage, SixteenNotesFillTheTable) {
    ControllerPak pak(file_);
    for (int i = 0; i < 16; i++) {
        int32_t number = -1;
        // One byte still takes a whole page, so 16 notes use 16 of the 123 pages. The 8 below
        // therefore comes from the full note table, not from a lack of space.
        ASSERT_EQ(pak.allocate(make_note(0x4E445A45, 0x3031, "N" + std::to_string(i)), 1, number), 0);
        EXPECT_EQ(number, i);
    }
    EXPECT_EQ(pak.used_notes(), 16);
    int32_t number = 0;
    EXPECT_EQ(pak.allocate(racer, 1, number), 8);
    EXPECT_EQ(number, -1);
    // Not enough space is reported before a full table.
    EXPECT_EQ(pak.allocate(racer, 31488, number), 7);
}

TEST_F(PakImage, EraseFreesThePagesAndTheEntryIsReused) {
    ControllerPak pak(file_);
    int32_t a = -1, b = -1, c = -1;
    ASSERT_EQ(pak.allocate(racer, 512, a), 0);
    ASSERT_EQ(pak.allocate(rival, 256, b), 0);
    std::vector<uint8_t> data(512, 0xC3);
    // Fills pages 5 and 6 with a known byte, to tell apart what erasing leaves and what a new
    // allocation clears.
    ASSERT_EQ(pak.transfer(a, 0, data, true), 0);

    const uint32_t free_before = pak.free_bytes();
    ASSERT_EQ(pak.erase(racer), 0);
    EXPECT_EQ(pak.free_bytes(), free_before + 512);
    EXPECT_EQ(pak.find(racer), -1);
    // The note is already gone, so a second erase finds nothing and returns 5.
    EXPECT_EQ(pak.erase(racer), 5);
    Image img = image_of(pak);
    // The whole 32-byte entry is cleared, not just the codes that mark it as in use.
    EXPECT_TRUE(std::all_of(img.begin() + 0x300, img.begin() + 0x320, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(img[0x500], 0xC3); // the data pages keep their bytes
    EXPECT_EQ(img[0x101], table_checksum(img));
    EXPECT_EQ(read_file(file_), img);

    // The freed pages 5 and 6 come first, then 8 after the rival's page 7;
    // the new note's pages are zeroed.
    const auto third = make_note(0x4E445A45, 0x3031, "THIRD");
    // 700 bytes need three pages, one more than the erase freed, so the chain has to step over the
    // rival's page 7.
    ASSERT_EQ(pak.allocate(third, 700, c), 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(pak.pages(0), (std::vector<int>{5, 6, 8}));
    EXPECT_EQ(pak.image()[0x500], 0);
}

TEST_F(PakImage, TransferFollowsThePageChain) {
    Image img = blank_image();
    add_note(img, 2, racer, 9, {9, 5, 5, 7, 7, 0x0001});
    img[0x900] = 0xEE; // page 9 byte 0
    write_file(file_, img);
    ControllerPak pak(file_);

    std::vector<uint8_t> data(768);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 1);
    ASSERT_EQ(pak.transfer(2, 0, data, true), 0);
    const Image after = image_of(pak);
    for (size_t k = 0; k < data.size(); k++) {
        // Offset k maps to a page by its place in the chain: k = 300 is byte 44 of the second
        // page, page 5, at 0x52C in the image.
        const size_t page = k < 256 ? 9 : k < 512 ? 5 : 7;
        ASSERT_EQ(after[page * 256 + k % 256], data[k]) << k;
    }
    // A write sets entry 2's status byte, at 0x348, to 0x02; a newly allocated note has 0 there.
    EXPECT_EQ(after[0x300 + 2 * 32 + 8], 0x02);
    EXPECT_EQ(read_file(file_), after);

    // A read across the boundary between pages 9 and 5.
    std::vector<uint8_t> part(64);
    // Offsets 224 to 287: the first 32 bytes come from page 9, the other 32 from page 5.
    ASSERT_EQ(pak.transfer(2, 224, part, false), 0);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 224));
}

TEST_F(PakImage, TransferRefusals) {
    Image img = blank_image();
    add_note(img, 0, racer, 5, {5, 0x0001});
    write_file(file_, img);
    ControllerPak pak(file_);
    struct Case {
        int32_t file_number;
        int32_t offset;
        size_t bytes;
    };
    // The first row holds an offset and a length that are not multiples of 32, a negative offset,
    // a range ending at 288 in a 256-byte note, and an empty transfer starting past the end. The
    // second holds an unused entry, indexes outside the table, and an offset whose sum with 64
    // exceeds a signed 32-bit integer, so the range check must not wrap.
    const Case cases[] = {
        {0, 16, 32}, {0, 0, 100}, {0, -32, 32}, {0, 224, 64},        {0, 288, 0},
        {1, 0, 32},  {-1, 0, 32}, {16, 0, 32},  {0x7FFFFFFF, 0, 32}, {0, 0x7FFFFFE0, 64},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.bytes, 0x11);
        EXPECT_EQ(pak.transfer(c.file_number, c.offset, buffer, true), 5)
            << c.file_number << " " << c.offset << " " << c.bytes;
    }
    EXPECT_EQ(image_of(pak), img);
    EXPECT_EQ(read_file(file_), img);
    std::vector<uint8_t> whole(256);
    // The same note accepts a transfer of its full 256 bytes, so the limit itself is allowed.
    EXPECT_EQ(pak.transfer(0, 0, whole, false), 0);
}

// Entry -1 would lie at 0x2E0, inside the page-table copy. With a note on
// pages 110-120 those bytes read as a note in use whose chain 116-120 is
// valid; the index must still be refused.
TEST_F(PakImage, NoteIndexOutsideTheTableIsRefused) {
    Image img = blank_image();
    std::vector<uint16_t> chain;
    // Each page links to the next. Read as entry -1, the links of pages 112 to 114 give nonzero
    // codes, and that of page 115 gives start page 116.
    for (uint16_t p = 110; p < 120; p++) chain.insert(chain.end(), {p, (uint16_t)(p + 1)});
    chain.insert(chain.end(), {120, 0x0001});
    add_note(img, 0, racer, 110, chain);
    // The checksum comes before the copy so that both tables carry it. The copy matters here
    // because 0x2E0 lies in the second table.
    img[0x101] = table_checksum(img);
    std::copy(img.begin() + 0x100, img.begin() + 0x200, img.begin() + 0x200);
    write_file(file_, img);
    ControllerPak pak(file_);

    ControllerPak::Note note;
    uint32_t size = 0;
    std::vector<uint8_t> data(32, 0x99);
    // The last value is the smallest int, written as a subtraction because 2147483648 does not fit
    // an int.
    for (int index : {-1, 16, -2147483647 - 1}) {
        EXPECT_FALSE(pak.occupied(index)) << index;
        EXPECT_TRUE(pak.pages(index).empty()) << index;
        EXPECT_EQ(pak.state(index, note, size), 5) << index;
        EXPECT_EQ(pak.transfer(index, 0, data, true), 5) << index;
        EXPECT_EQ(pak.transfer(index, 0, data, false), 5) << index;
    }
    EXPECT_EQ(image_of(pak), img);
    EXPECT_EQ(read_file(file_), img);
}

TEST_F(PakImage, FailedSaveKeepsThePreviousFile) {
    ControllerPak pak(file_);
    int32_t number = -1;
    ASSERT_EQ(pak.allocate(racer, 256, number), 0);
    const Image on_disk = read_file(file_);

    // The temporary file cannot be written.
    fs::create_directories(tmp_file() / "x");
    std::vector<uint8_t> data(32, 0x77);
    // A plain try block is used because the message is compared too: it must name the pak's file,
    // the step that failed and the system's reason.
    try {
        pak.transfer(0, 0, data, true);
        ADD_FAILURE() << "the save did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Controller Pak save write failed. " + file_.string() + " (create): Is a directory");
    }
    EXPECT_EQ(read_file(file_), on_disk);
    EXPECT_EQ(pak.image()[0x500], 0x77); // the image itself is changed
    // Clears the way for the temporary file, so that the next save gets as far as the rename.
    fs::remove_all(tmp_file());

    // The rename fails: a folder stands where the file goes.
    fs::remove(file_);
    // The folder inside keeps the target from being empty, and a file cannot be renamed over a
    // folder. The failed save must also remove its temporary file.
    fs::create_directories(file_ / "x");
    EXPECT_THROW(pak.save(), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(file_ / "x"));
    EXPECT_FALSE(fs::exists(tmp_file()));
}

TEST_F(PakImage, SaveCreatesTheFolderAndReportsWhenItCannot) {
    ControllerPak pak(file_);
    // An explicit save writes the file even though nothing has changed since the blank pak was
    // made.
    pak.save();
    EXPECT_EQ(read_file(file_), blank_image());

    fs::remove_all(dir_ / "saves");
    // A plain file named "saves" keeps the folder from being created; the save must throw and
    // leave its three bytes alone.
    write_file(dir_ / "saves", {1, 2, 3}); // a file where the folder goes
    EXPECT_THROW(pak.save(), std::runtime_error);
    EXPECT_EQ(read_file(dir_ / "saves"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PakImage, ProcessImageLoadsAgainAfterAFailure) {
    recomp::register_config_path(dir_);
    // Drops a pak held from before, so that the next call loads from the folder just registered.
    drimzel::release_pak();
    write_file(file_, Image(32767, 0));
    EXPECT_THROW(drimzel::pak(), std::runtime_error);

    Image img = blank_image();
    add_note(img, 0, racer, 5, {5, 0x0001});
    write_file(file_, img);
    // The failed load above must leave nothing behind: this call reads the repaired file, and the
    // one after it returns the same object.
    ControllerPak& pak = drimzel::pak();
    EXPECT_EQ(pak.path(), file_);
    EXPECT_EQ(pak.find(racer), 0);
    EXPECT_EQ(&drimzel::pak(), &pak);
    // Released before the path is reset and the folder removed, so that no later test meets a pak
    // tied to this one's file.
    drimzel::release_pak();
    recomp::register_config_path({});
}

} // namespace
