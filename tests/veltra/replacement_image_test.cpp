// Replacement images on the recording back end: the upload layouts of PNG
// and DDS files made by ImageMagick and nvcompress, every truncation of
// them, the DXGI format table against mingw-w64's DXGI header, and low-mip
// cache files written here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "replacement_writers.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/texture_cache.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::LowMipCacheTexture;
using Veltra::Texture;
using Veltra::TextureCache;
using veltra_test::appendRecord;
using veltra_test::dx10;

namespace {

// A file that cannot be opened yields an empty text instead of an error, so callers have to check
// that they found what they expected in it.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds one fake device with a copy queue, a command list and an upload buffer that successive
// loads share. A test loads bytes, then compares the recorded copy commands and the buffer's
// memory with the source file.
class ReplacementImageTest : public ::testing::Test {
protected:
    // The buffer and the low-mip textures go first, while the device is still alive, and the
    // violations are read afterwards so that mistakes in releasing them are reported too. The map
    // holds plain pointers, so nothing else would delete the textures.
    void TearDown() override {
        owner.reset();
        for (auto& [path, lowMip] : lowMips) {
            delete lowMip.texture;
        }
        for (const std::string& violation : log->violations()) {
            ADD_FAILURE() << violation;
        }
    }

    // An image made by an outside tool in the test's folder.
    std::vector<uint8_t> make(const std::string& command, const std::string& output) {
        const std::filesystem::path file = dir.path / output;
        const std::string line = "cd '" + dir.path.string() + "' && " + command + " >/dev/null 2>&1";
        // The tool's own output is discarded, so the failure message carries the command line for
        // running it by hand. The check does not stop the test; callers go on with whatever the
        // file holds.
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return testkit::read_file(file);
    }

    // A fresh recording on the list.
    void restart() {
        // A list still recording from the previous load is ended before it begins again. Beginning
        // drops the old commands, so the copies seen later belong to the latest load alone. The
        // list is left recording for the loader.
        if (list->recording) {
            list->end();
        }
        list->begin();
    }

    std::unique_ptr<Texture> load(const std::vector<uint8_t>& bytes) {
        // The upload buffer is handed to the fixture's owner, where it stays readable after the
        // call; the next successful load replaces it.
        restart();
        return TextureCache::loadTextureFromBytes(&device, list, bytes, owner, nullptr, nullptr);
    }

    // The pointers lead into the list's command storage, so they must not be used after the next
    // restart.
    std::vector<const CmdCopyTextureRegion*> copies() const { return commandsOf<CmdCopyTextureRegion>(list->commands); }
    // Call this only after a load that succeeded: the cast is unchecked, and without a buffer
    // there is nothing to refer to.
    const std::vector<uint8_t>& uploaded() const { return static_cast<FakeBuffer*>(owner.get())->memory; }

    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    std::unique_ptr<RenderCommandQueue> queue = device.createCommandQueue(RenderCommandListType::COPY);
    std::unique_ptr<RenderCommandList> listOwner = queue->createCommandList();
    // Borrowed from the owner above, to reach what only the fake list offers, such as its recorded
    // commands.
    FakeCommandList* list = static_cast<FakeCommandList*>(listOwner.get());
    std::unique_ptr<RenderBuffer> owner;
    // The fixture owns the textures behind these entries, including those a test puts in by hand.
    std::unordered_map<std::string, LowMipCacheTexture> lowMips;
    testkit::TempDir dir{"replacement-image"};
};

// Both enumerations are read from header text and joined by name, so a wrong row in the conversion
// table is found without a second table written by hand.
TEST_F(ReplacementImageTest, FormatTableMatchesTheDXGIHeaderByName) {
    // The render formats by name, from the render interface's own header.
    const std::string types = readText(std::string(DRIMZEL_SOURCE_DIR) + "/pelvrin/include/pelvrin/render_types.h");
    const size_t begin = types.find("enum class RenderFormat : uint32_t {");
    ASSERT_NE(begin, std::string::npos);
    // Cutting the text down to this one enumeration keeps enumerators of other types out of the
    // map.
    const std::string block = types.substr(begin, types.find("};", begin) - begin);
    std::map<std::string, uint32_t> renderFormats;
    const std::regex enumerator(R"(\n\s+([A-Z0-9_]+)(\s*=\s*(\d+))?,)");
    uint32_t next = 0;
    for (std::sregex_iterator it(block.begin(), block.end(), enumerator), end; it != end; ++it) {
        // Follows the language rule: an explicit value sets the counter, and an enumerator without
        // one continues from the one before.
        next = (*it)[3].matched ? uint32_t(std::stoul((*it)[3])) : next;
        renderFormats[(*it)[1]] = next++;
    }
    // Guards the pattern itself. Enumerators it failed to recognise would otherwise be taken for
    // names without a render format.
    ASSERT_EQ(renderFormats.size(), 77u);

    const std::string dxgi = readText(DRIMZEL_DXGI_FORMAT_HEADER);
    const std::regex format(R"(DXGI_FORMAT_([A-Z0-9_]+)\s*=\s*(0x[0-9a-fA-F]+|\d+))");
    size_t checked = 0;
    for (std::sregex_iterator it(dxgi.begin(), dxgi.end(), format), end; it != end; ++it) {
        // Base 0 lets stoul accept the hexadecimal and the decimal values that the pattern allows.
        const uint32_t number = uint32_t(std::stoul((*it)[2], nullptr, 0));
        // Only 1 to 99 are compared by name; both neighbours, 0 and 100, are checked separately
        // below.
        if (number < 1 || number > 99) {
            continue;
        }
        const auto named = renderFormats.find((*it)[1]);
        // A DXGI name the render interface does not have must convert to 0. R11G11B10_FLOAT,
        // number 26, is such a format, as the header test below also relies on.
        const uint32_t expected = named == renderFormats.end() ? 0 : named->second;
        EXPECT_EQ(uint32_t(TextureCache::toRenderFormat(number)), expected) << (*it)[1] << " = " << number;
        checked++;
    }
    // Without this count, a header that could not be read would pass with nothing compared.
    EXPECT_EQ(checked, 99u);
    EXPECT_EQ(TextureCache::toRenderFormat(0), RenderFormat::UNKNOWN);
    EXPECT_EQ(TextureCache::toRenderFormat(100), RenderFormat::UNKNOWN);
}

TEST_F(ReplacementImageTest, PNGRowsArePaddedTo256Bytes) {
    struct Case {
        const char* name;
        const char* options;
        uint32_t width, height;
    };
    // A width of 100 gives rows of 400 bytes that need padding, while 64 gives exactly 256 and
    // needs none. The options vary the PNG's stored form, yet each must arrive as 8-bit RGBA.
    const Case cases[] = {
        {"RGBA", "-alpha set -define png:color-type=6", 100, 50},
        {"16-bit", "-depth 16 -define png:bit-depth=16", 100, 50},
        {"palette", "-colors 16 -type Palette", 100, 50},
        {"grey", "-colorspace Gray -type Grayscale", 64, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::vector<uint8_t> png = make(
            std::string(DRIMZEL_CONVERT) + " -size " + size + " gradient:red-blue " + c.options + " i.png", "i.png");
        // The reference pixels are decoded from the same PNG, not from a second gradient, so both
        // sides start from identical data.
        const std::vector<uint8_t> rgba = make(std::string(DRIMZEL_CONVERT) + " i.png -depth 8 rgba:i.rgba", "i.rgba");
        ASSERT_EQ(rgba.size(), size_t(c.width) * c.height * 4);
        const std::unique_ptr<Texture> texture = load(png);
        ASSERT_NE(texture, nullptr);
        // For a width of 100: 400 + 255 = 655, divided by 256 gives 2, hence 512 bytes. For 64:
        // 256 + 255 = 511 gives 1, hence 256.
        const uint32_t padded = (c.width * 4 + 255) / 256 * 256;
        EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(texture->mipmaps, 1u);
        EXPECT_EQ(texture->memorySize, uint64_t(padded) * c.height);
        ASSERT_EQ(uploaded().size(), size_t(padded) * c.height);
        // Within 1: ImageMagick rounds 16-bit channels to 8 bits, stb_image
        // truncates them.
        for (uint32_t row = 0; row < c.height; row++) {
            // Only the pixel bytes of a row are compared; the row index is scaled by the padded
            // size on one side and by the tight size on the other.
            for (uint32_t i = 0; i < c.width * 4; i++) {
                ASSERT_LE(std::abs(int(uploaded()[row * padded + i]) - int(rgba[row * c.width * 4 + i])), 1)
                    << "row " << row << " byte " << i;
            }
        }
        ASSERT_EQ(copies().size(), 1u);
        // The row width counts texels, padding included: 512 bytes are 128 texels, while the
        // copied width remains 100.
        EXPECT_EQ(copies()[0]->source.placedFootprint.rowWidth, padded / 4);
        EXPECT_EQ(copies()[0]->source.placedFootprint.width, c.width);
    }
}

TEST_F(ReplacementImageTest, DDSLevelsStartOn512ByteBoundaries) {
    const std::vector<uint8_t> dds =
        make(std::string(DRIMZEL_CONVERT) + " -size 256x256 plasma:fractal -alpha set -define dds:compression=dxt1"
                                            " -define dds:mipmaps=8 i.dds",
             "i.dds");
    const std::unique_ptr<Texture> texture = load(dds);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
    // Eight mipmaps below the full image make nine levels, from 256 down to 1.
    ASSERT_EQ(texture->mipmaps, 9u);
    const auto levels = copies();
    ASSERT_EQ(levels.size(), 9u);
    // Pixel data begins after the 4-byte magic and the 124-byte header. From here on this is the
    // read position in the file.
    uint64_t source = 128;
    for (uint32_t i = 0; i < 9; i++) {
        const RenderTexturePlacedFootprint& footprint = levels[i]->source.placedFootprint;
        const uint32_t side = 256 >> i;
        // Rounds up to whole blocks, so the levels of side 2 and 1 still take one block each way:
        // (2 + 3) / 4 = 1.
        const uint64_t blocks = (side + 3) / 4;
        const uint64_t rowBytes = blocks * 8;
        // Level 0 has 64 blocks of 8 bytes, 512 in all, and needs no padding. Level 2 has 16
        // blocks, 128 bytes, and is padded to 256.
        const uint64_t pitch = (rowBytes + 255) / 256 * 256;
        EXPECT_EQ(footprint.offset % 512, 0u) << i;
        EXPECT_EQ(footprint.width, side);
        // From bytes to texels by way of blocks: a pitch of 256 is 32 blocks of 8 bytes, each 4
        // texels wide, so 128.
        EXPECT_EQ(footprint.rowWidth, pitch / 8 * 4) << i;
        EXPECT_EQ(levels[i]->destination.subresource.mipLevel, i);
        // Rows lie tightly packed in the file but a full pitch apart in the upload buffer, so they
        // can only be compared one by one.
        for (uint64_t row = 0; row < blocks; row++) {
            ASSERT_EQ(0,
                      std::memcmp(&uploaded()[footprint.offset + row * pitch], &dds[source + row * rowBytes], rowBytes))
                << "level " << i << " row " << row;
        }
        source += rowBytes * blocks;
    }
    // Ending exactly at the file's size proves that the level sizes worked out here account for
    // all of its data.
    EXPECT_EQ(source, dds.size());
    EXPECT_EQ(levels[0]->source.placedFootprint.rowWidth, 256u) << "64 blocks of 8 bytes, one 512-byte row";
}

TEST_F(ReplacementImageTest, OddSizedBlockFilesFillTheRoundedTextureFromTheirOwnBlocks) {
    struct Case {
        const char* format;
        RenderFormat expected;
        uint32_t blockBytes;
    };
    const Case cases[] = {
        {"-bc1", RenderFormat::BC1_UNORM, 8},  {"-bc2", RenderFormat::BC2_UNORM, 16},
        {"-bc3", RenderFormat::BC3_UNORM, 16}, {"-bc4", RenderFormat::BC4_UNORM, 8},
        {"-bc5", RenderFormat::BC5_UNORM, 16},
    };
    // Neither 10 nor 6 is a multiple of the block size of 4, so the texture is expected to be
    // rounded up to 12 x 8.
    make(std::string(DRIMZEL_CONVERT) + " -size 10x6 gradient:red-blue -alpha set i.png", "i.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<uint8_t> dds =
            make(std::string(DRIMZEL_NVCOMPRESS) + " " + c.format + " i.png i.dds", "i.dds");
        const std::unique_ptr<Texture> texture = load(dds);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.expected);
        EXPECT_EQ(texture->width, 12u);
        EXPECT_EQ(texture->height, 8u);
        const auto levels = copies();
        ASSERT_EQ(levels.size(), texture->mipmaps);
        // Level 0 holds 3 x 2 blocks of the file; level 1 (5 x 3 in the
        // file) 2 x 1 blocks, with a second, zero block row in the texture
        // of 6 x 4.
        const uint64_t headerSize = 128;
        const uint64_t level0 = 3 * 2 * c.blockBytes;
        const RenderTexturePlacedFootprint& first = levels[0]->source.placedFootprint;
        // For BC1 the first block row is 3 x 8 = 24 bytes. The second starts 24 bytes further on
        // in the file, but 256 bytes further on in the upload buffer because of the row padding.
        EXPECT_EQ(0, std::memcmp(&uploaded()[first.offset], &dds[headerSize], 3 * c.blockBytes));
        EXPECT_EQ(0,
                  std::memcmp(&uploaded()[first.offset + 256], &dds[headerSize + 3 * c.blockBytes], 3 * c.blockBytes));
        // Half of the rounded 12 x 8 is 6 x 4, where the file's own level is 5 x 3. Both are two
        // blocks wide, so two blocks are copied.
        const RenderTexturePlacedFootprint& second = levels[1]->source.placedFootprint;
        EXPECT_EQ(second.width, 6u);
        EXPECT_EQ(second.height, 4u);
        EXPECT_EQ(0, std::memcmp(&uploaded()[second.offset], &dds[headerSize + level0], 2 * c.blockBytes));
        // Behind the two blocks the rest of the 256-byte row must be zero: bytes 16 to 255 for an
        // 8-byte block.
        for (uint64_t i = second.offset + 2 * c.blockBytes; i < second.offset + 256; i++) {
            ASSERT_EQ(uploaded()[i], 0) << i;
        }
    }
}

TEST_F(ReplacementImageTest, DDSHeadersThatMustNotReachTextureCreation) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Each file departs from a loadable one in a single respect, and carries data to match. A 4 x
    // 4 image allows three levels (4, 2, 1), so four is one too many even with 4096 bytes behind
    // it. One level of 4 x 4 at four bytes a texel takes 64 bytes, so 63 is one short.
    const Case cases[] = {
        {"format without a render format (R11G11B10_FLOAT)", dx10(26, 3, 4, 4, 1, 0, 64)},
        {"unknown format", dx10(0, 3, 4, 4, 1, 0, 64)},
        {"more levels than the size allows", dx10(28, 3, 4, 4, 4, 0, 4096)},
        {"cube map", dx10(28, 3, 4, 4, 1, 0x4, 64 * 6)},
        {"volume", dx10(28, 4, 4, 4, 1, 0, 64)},
        {"side above the limit", dx10(28, 3, 16385, 1, 1, 0, 16385 * 4)},
        {"zero side", dx10(28, 3, 0, 4, 1, 0, 64)},
        {"level data past the end", dx10(28, 3, 4, 4, 1, 0, 63)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Live objects are counted around the call, so a buffer or texture left over from a
        // refused file would show up.
        const size_t before = log->liveCount();
        EXPECT_EQ(load(c.file), nullptr);
        EXPECT_EQ(log->liveCount(), before) << "nothing is created";
    }
    // The writer itself is sound: a plain 4 x 4 RGBA file loads.
    const std::unique_ptr<Texture> texture = load(dx10(28, 3, 4, 4, 3, 0, 64 + 16 + 4));
    // The 64 + 16 + 4 bytes are the levels 4 x 4, 2 x 2 and 1 x 1 at four bytes a texel.
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->mipmaps, 3u);
    // The limit is now below the side of 4, so a file that is otherwise in order has to be
    // refused.
    device.capabilities.maxTextureSize = 2;
    EXPECT_EQ(load(dx10(28, 3, 4, 4, 1, 0, 64)), nullptr) << "the device's limit";
}

// Every pack texture is sampled through float samplers with linear
// filtering: an image of an integer or depth format, or of one the device
// cannot filter, is refused with one line naming it, in a DDS file and in a
// low-mip record alike.
TEST_F(ReplacementImageTest, FormatsTheSamplersCannotFilterAreRefusedByName) {
    // Makes one floating-point format unusable on this device alone. It is the last entry of the
    // table below, and shows that the device is asked in addition to the kind of format.
    device.unfilterableFormats = {RenderFormat::R16G16B16A16_FLOAT};
    struct Case {
        uint32_t dxgiFormat;
        uint32_t texelBytes;
    };
    // The second number is the size of one texel. It gives each file its full 16 texels of data,
    // so that none can be refused for being too short.
    const Case refused[] = {
        {3, 16}, {4, 16}, {12, 8}, {14, 8}, {30, 4}, {32, 4}, {36, 4}, {38, 4}, {40, 4}, {42, 4},
        {43, 4}, {50, 2}, {52, 2}, {55, 2}, {57, 2}, {59, 2}, {62, 1}, {64, 1}, {10, 8}, // R16G16B16A16_FLOAT: filterable elsewhere, not on this device
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.dxgiFormat);
        const size_t before = log->liveCount();
        drimzel::log::Capture capture;
        // The loader is called directly because the fixture's helper passes no name, and the name
        // is what the message must quote.
        EXPECT_EQ(TextureCache::loadTextureFromBytes(&device, list,
                                                     dx10(c.dxgiFormat, 3, 4, 4, 1, 0, 16 * c.texelBytes), owner,
                                                     nullptr, nullptr, "hud/icon.dds"),
                  nullptr);
        EXPECT_EQ(log->liveCount(), before) << "nothing is created";
        // The capture lives for one pass, so exactly one line per refused file is required.
        ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
        EXPECT_NE(capture.text().find("\"hud/icon.dds\" refused: its DXGI format " + std::to_string(c.dxgiFormat)),
                  std::string::npos)
            << capture.text();
    }
    for (const uint32_t dxgiFormat : {2u, 28u, 31u, 61u}) { // float, unorm and snorm formats load
        SCOPED_TRACE(dxgiFormat);
        drimzel::log::Capture capture;
        // 16 bytes for each of the 16 texels suffices for the widest of these formats; for the
        // others, data is left over and must not prevent loading.
        EXPECT_NE(load(dx10(dxgiFormat, 3, 4, 4, 1, 0, 16 * 16)), nullptr);
        EXPECT_EQ(capture.text(), "");
    }

    std::vector<uint8_t> file;
    // Format 30 is in the refused table and 28 is not. The refused record comes first, which shows
    // that it does not end the reading: the call still succeeds and the second record is added.
    appendRecord(file, {3, 4, 4, 30, 1, "ints.dds", 1});
    appendRecord(file, {3, 4, 4, 28, 1, "colours.dds", 2});
    drimzel::log::Capture capture;
    uint64_t total = 0;
    restart();
    ASSERT_TRUE(TextureCache::setLowMipCache(&device, list, file.data(), file.size(), owner, lowMips, total));
    EXPECT_EQ(lowMips.count("ints.dds"), 0u);
    EXPECT_EQ(lowMips.count("colours.dds"), 1u);
    ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
    EXPECT_NE(capture.text().find("\"ints.dds\" refused: its DXGI format 30"), std::string::npos) << capture.text();
}

TEST_F(ReplacementImageTest, EveryTruncationIsRefused) {
    make(std::string(DRIMZEL_CONVERT) + " -size 8x8 gradient:red-blue -alpha set i.png", "i.png");
    const std::vector<uint8_t> files[] = {
        testkit::read_file(dir.path / "i.png"),
        make(std::string(DRIMZEL_NVCOMPRESS) + " -bc3 i.png i.dds", "i.dds"),
        make(std::string(DRIMZEL_CONVERT) +
                 " i.png -alpha set -channel A -evaluate set 50% +channel -define dds:compression=none i2.dds",
             "i2.dds"),
    };
    for (const std::vector<uint8_t>& file : files) {
        // The whole file has to load first, or the refusals below would prove nothing.
        ASSERT_NE(load(file), nullptr);
        // Starts with no bytes at all and ends one byte short of the whole file.
        for (size_t size = 0; size < file.size(); size++) {
            const std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(size));
            // The first byte tells a PNG (0x89) from a DDS file. A PNG's closing chunk is 12
            // bytes: length, type and checksum of four bytes each. A cut inside it may load or be
            // refused, while every cut of a DDS file must be refused.
            const std::unique_ptr<Texture> texture = load(cut);
            // Only the PNG's closing chunk may go: its pixels are whole.
            ASSERT_TRUE(texture == nullptr || (file[0] == 0x89 && size >= file.size() - 12))
                << size << " of " << file.size();
        }
    }
    // A complete image, but of a type that is neither PNG nor DDS.
    EXPECT_EQ(load(make(std::string(DRIMZEL_CONVERT) + " i.png i.gif", "i.gif")), nullptr) << "a GIF";
}

// An image-data chunk of no bytes is valid PNG, but as the first one it
// would have the decoder copy into a buffer it has not made yet.
TEST_F(ReplacementImageTest, AnEmptyFirstImageDataChunkIsRefused) {
    const std::vector<uint8_t> png = make(std::string(DRIMZEL_CONVERT) + " -size 4x4 xc:red i.png", "i.png");
    ASSERT_NE(load(png), nullptr);
    const auto firstData = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1) - 4;
    ASSERT_LT(firstData, png.end());
    // A whole chunk of 12 bytes: a length of zero, the type, no data, and the four checksum bytes.
    const uint8_t empty[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
    // Inserted right in front of the first data chunk, so the rest of the file stays valid and in
    // order.
    std::vector<uint8_t> before(png.begin(), firstData);
    before.insert(before.end(), std::begin(empty), std::end(empty));
    before.insert(before.end(), firstData, png.end());
    EXPECT_EQ(load(before), nullptr);
    // After image data, an empty chunk changes nothing.
    const uint32_t length = (uint32_t(firstData[0]) << 24) | (uint32_t(firstData[1]) << 16) |
                            (uint32_t(firstData[2]) << 8) | uint32_t(firstData[3]);
    // Steps over the whole first data chunk: 4 bytes of length, 4 of type, the data itself and 4
    // of checksum.
    const auto afterFirst = firstData + 12 + ptrdiff_t(length);
    std::vector<uint8_t> after(png.begin(), afterFirst);
    after.insert(after.end(), std::begin(empty), std::end(empty));
    after.insert(after.end(), afterFirst, png.end());
    EXPECT_NE(load(after), nullptr);
}

// Under memory pressure the back end may make an upload buffer but fail to
// map it: the image, or the low-mip file, is refused with a line, and
// nothing is written through the null mapping or recorded.
TEST_F(ReplacementImageTest, AnUploadBufferThatCannotBeMappedRefusesTheImage) {
    // Both sides are multiples of 4, so the PNG and the block-compressed file report the same
    // size, 8 x 4, in their messages.
    make(std::string(DRIMZEL_CONVERT) + " -size 8x4 gradient:red-blue -alpha set i.png", "i.png");
    std::vector<uint8_t> lowMip;
    appendRecord(lowMip, {3, 4, 4, 28, 1, "a.dds", 1});
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"Replacement image of 8 x 4", testkit::read_file(dir.path / "i.png")},
        {"Replacement image of 8 x 4", make(std::string(DRIMZEL_NVCOMPRESS) + " -bc1 i.png i.dds", "i.dds")},
        {"Low mip cache of ", lowMip},
    };
    for (const auto& [refused, file] : cases) {
        SCOPED_TRACE(refused);
        // The low-mip file goes through a different entry point, and comparing the contents picks
        // it out.
        const bool isLowMip = file == lowMip;
        device.refuseBufferMaps = true;
        drimzel::log::Capture capture;
        restart();
        if (isLowMip) {
            uint64_t total = 0;
            EXPECT_FALSE(TextureCache::setLowMipCache(&device, list, file.data(), file.size(), owner, lowMips, total));
            EXPECT_TRUE(lowMips.empty());
            EXPECT_EQ(total, 0u);
        } else {
            EXPECT_EQ(load(file), nullptr);
        }
        // Nothing may remain of the attempt: no buffer, no copy and no barrier, since the commands
        // would refer to an upload that was never filled.
        EXPECT_EQ(owner, nullptr) << "the unmappable buffer is let go";
        EXPECT_TRUE(copies().empty());
        EXPECT_TRUE(commandsOf<CmdBarriers>(list->commands).empty());
        ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
        EXPECT_NE(capture.text().find(refused), std::string::npos) << capture.text();
        EXPECT_NE(capture.text().find("refused: its upload buffer could not be mapped."), std::string::npos);

        // Only the mapping changes between the two attempts, so the success here shows that
        // nothing else caused the refusal. For the low-mip file, that success adds a texture,
        // which the tear-down deletes.
        device.refuseBufferMaps = false;
        restart();
        if (isLowMip) {
            uint64_t total = 0;
            EXPECT_TRUE(TextureCache::setLowMipCache(&device, list, file.data(), file.size(), owner, lowMips, total));
        } else {
            EXPECT_NE(load(file), nullptr) << "the same file loads once the buffer maps";
        }
    }
}

// Each record gives a version, width, height, DXGI format, level count and path, and lastly the
// byte its first level is filled with, which rises by one per level. Versions 0, 1 and 3 are all
// accepted, and records that bring nothing new are passed over without failing the file.
TEST_F(ReplacementImageTest, LowMipFileReadsEveryNewRecord) {
    std::vector<uint8_t> file;
    appendRecord(file, {3, 8, 4, 28, 3, "dir\\a.dds", 1});
    appendRecord(file, {0, 4, 4, 28, 1, "known.dds", 2});
    appendRecord(file, {1, 2, 2, 28, 2, "b.dds", 3});
    appendRecord(file, {3, 4, 4, 26, 1, "zero.dds", 4}); // no render format: skipped
    appendRecord(file, {3, 4, 4, 28, 1, "b.dds", 5});    // repeated: the first stays
    appendRecord(file, {3, 2, 2, 28, 0, "nolevels.dds", 6});
    // An empty texture is enough, since only its address is compared later. From here it belongs
    // to the map and is deleted in the tear-down.
    Texture* known = new Texture;
    lowMips["known.dds"] = {known, true};
    // Starts above zero to show that the sizes are added to the caller's total and do not replace
    // it.
    uint64_t total = 7;
    restart();
    ASSERT_TRUE(TextureCache::setLowMipCache(&device, list, file.data(), file.size(), owner, lowMips, total));
    // The known entry, dir/a.dds with its backslash turned into a slash, and b.dds. The records
    // without a render format or without levels leave no entry behind.
    ASSERT_EQ(lowMips.size(), 3u);
    EXPECT_EQ(lowMips["known.dds"].texture, known);
    const Texture* a = lowMips["dir/a.dds"].texture;
    const Texture* b = lowMips["b.dds"].texture;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->mipmaps, 3u);
    EXPECT_EQ(a->memorySize, 8u * 4 * 4 + 4 * 2 * 4 + 2 * 1 * 4);
    // Two levels identify the first b.dds record, 2 x 2; the repeated one is 4 x 4 with a single
    // level.
    EXPECT_EQ(b->mipmaps, 2u);
    // 7 + 168 + 20 = 195. The record for the known texture adds nothing.
    EXPECT_EQ(total, 7 + a->memorySize + b->memorySize);
    EXPECT_FALSE(lowMips["b.dds"].transitioned);

    const auto levels = copies();
    ASSERT_EQ(levels.size(), 5u);
    // Both new textures share one barrier command instead of getting one each.
    ASSERT_EQ(commandsOf<CmdBarriers>(list->commands).size(), 1u);
    EXPECT_EQ(commandsOf<CmdBarriers>(list->commands)[0]->textureBarriers.size(), 2u);
    // Levels 1, 2 and 3 belong to a.dds, whose fill starts at 1, and levels 3 and 4 to b.dds,
    // whose fill starts at 3.
    const uint8_t fills[] = {1, 2, 3, 3, 4};
    for (size_t i = 0; i < levels.size(); i++) {
        const RenderTexturePlacedFootprint& footprint = levels[i]->source.placedFootprint;
        EXPECT_EQ(footprint.offset % 512, 0u);
        // The footprint's offset indexes the file directly, so the file's bytes are uploaded at
        // the positions they already have.
        EXPECT_EQ(file[footprint.offset], fills[i]) << "level " << i << " is read at its own data";
        EXPECT_EQ(footprint.rowWidth, footprint.width);
    }
}

TEST_F(ReplacementImageTest, LowMipFileOfTheSmallLevelsOfAnNvcompressFileReadsBackAsThoseLevels) {
    // 16 x 16 in BC1: levels of 4 x 4, 2 x 2, 1 x 1 and two of one block each.
    make(std::string(DRIMZEL_CONVERT) + " -size 16x16 gradient:red-blue -alpha set i.png", "i.png");
    const std::vector<uint8_t> dds = make(std::string(DRIMZEL_NVCOMPRESS) + " -bc1 i.png i.dds", "i.dds");
    ASSERT_EQ(dds.size(), 128u + 128 + 32 + 8 + 8 + 8) << "a legacy header and five levels";
    ASSERT_EQ(std::memcmp(&dds[84], "DXT1", 4), 0);
    std::vector<std::vector<uint8_t>> small;
    // Starting at 288 skips the header and the levels of 16 x 16 and 8 x 8. What remains is three
    // levels of one 8-byte block each.
    for (size_t at = 128 + 128 + 32; at < dds.size(); at += 8) {
        small.emplace_back(dds.begin() + ptrdiff_t(at), dds.begin() + ptrdiff_t(at + 8));
    }
    std::vector<uint8_t> file;
    // The real blocks and their pitches are given here, in place of the fill bytes used by the
    // other tests.
    appendRecord(file, {.width = 4,
                        .height = 4,
                        .dxgiFormat = 71,
                        .mipCount = 3,
                        .path = "tex\\i.dds",
                        .levels = small,
                        .pitches = {8, 8, 8}});
    uint64_t total = 0;
    restart();
    ASSERT_TRUE(TextureCache::setLowMipCache(&device, list, file.data(), file.size(), owner, lowMips, total));
    ASSERT_EQ(lowMips.count("tex/i.dds"), 1u);
    const Texture* texture = lowMips["tex/i.dds"].texture;
    EXPECT_EQ(texture->format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(texture->width, 4u);
    EXPECT_EQ(texture->height, 4u);
    EXPECT_EQ(texture->mipmaps, 3u);
    // The 2 x 2 and 1 x 1 levels count as a full block each, not as a fraction of one.
    EXPECT_EQ(total, 3u * 8);
    const auto levels = copies();
    ASSERT_EQ(levels.size(), 3u);
    for (size_t i = 0; i < levels.size(); i++) {
        SCOPED_TRACE(i);
        const RenderTexturePlacedFootprint& footprint = levels[i]->source.placedFootprint;
        EXPECT_EQ(levels[i]->destination.subresource.mipLevel, i) << "level i goes to mip i";
        EXPECT_EQ(footprint.width, std::max(1u, 4u >> i)) << "the level's own size (the back end rounds the rows)";
        EXPECT_EQ(0, std::memcmp(&uploaded()[footprint.offset], small[i].data(), 8));
    }
}

TEST_F(ReplacementImageTest, BadLowMipFilesFailWholeAndAddNothing) {
    std::vector<uint8_t> good;
    appendRecord(good, {3, 4, 4, 28, 2, "a.dds", 1});
    // The first record stays good and only the second is bad, so the test can tell whether the
    // first is added before the file is found wanting.
    std::vector<uint8_t> version4 = good;
    appendRecord(version4, {4, 4, 4, 28, 1, "b.dds", 1});
    std::vector<uint8_t> badMagic = good;
    appendRecord(badMagic, {3, 4, 4, 28, 1, "b.dds", 1});
    // The index is the first byte of the second record, directly behind the good one.
    badMagic[good.size()] = 'X';
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {{"version 4", version4}, {"bad magic", badMagic}};
    for (const auto& [name, file] : cases) {
        uint64_t total = 0;
        EXPECT_FALSE(TextureCache::setLowMipCache(&device, list, file.data(), file.size(), owner, lowMips, total))
            << name;
        EXPECT_TRUE(lowMips.empty());
        EXPECT_EQ(total, 0u);
    }
    // Every cut of a good file but the whole one.
    for (size_t size = 1; size < good.size(); size++) {
        uint64_t total = 0;
        // Clears the earlier commands, so that a copy recorded for this very cut would be seen.
        restart();
        ASSERT_FALSE(TextureCache::setLowMipCache(&device, list, good.data(), size, owner, lowMips, total)) << size;
        ASSERT_TRUE(lowMips.empty());
        ASSERT_TRUE(copies().empty());
    }
    uint64_t total = 0;
    EXPECT_TRUE(TextureCache::setLowMipCache(&device, list, good.data(), 0, owner, lowMips, total)) << "empty file";
    EXPECT_TRUE(lowMips.empty());
}

} // namespace
