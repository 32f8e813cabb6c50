// ROM images for tests: synthetic cartridges with game data and compressed
// assets planted where the game finds them, and their digests by the
// outside xxhsum tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace testkit {

// The XXH3-64 digest of a file as `xxhsum -H3` prints it; records a test
// failure and gives 0 when the tool cannot be run or prints no digest.
uint64_t xxhsum_h3(const std::filesystem::path& file);

// A cartridge image in big-endian order: `size` pseudo-random bytes from
// `seed` behind the usual first word (80 37 12 40) and, when given, a header
// name at 0x20. It converts to its bytes, so it serves where an image is
// wanted; the planters add the game data and assets a test's road reads.
class synthetic_rom {
public:
    // The game's code and data image: ROM 0x1000.. is copied to 0x80000400
    // at start-up, 1 MiB of it.
    static constexpr uint32_t image_vram = 0x80000400u;
    static constexpr uint32_t image_rom = 0x1000u;
    static constexpr uint32_t image_bytes = 0x100000u;
    static constexpr uint32_t rom_offset(uint32_t vram) { return vram - image_vram + image_rom; }

    synthetic_rom(std::size_t size, uint32_t seed, std::string_view header_name = {});

    // Game data at its game address (inside the image); a failure when it
    // does not fit there.
    synthetic_rom& plant(uint32_t vram, std::span<const uint8_t> bytes);
    synthetic_rom& plant(uint32_t vram, std::initializer_list<uint8_t> bytes) {
        return plant(vram, std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }
    synthetic_rom& plant_u16(uint32_t vram, uint16_t value);
    // Game data planted where the cleared image is still zero: a failure
    // naming `what` and its address when it lands on data planted before
    // (a byte planted other than zero; a planted zero passes unseen).
    synthetic_rom& plant_fresh(uint32_t vram, std::span<const uint8_t> bytes, std::string_view what);
    // Bytes at a ROM offset (data the game reads by ROM DMA); a failure when
    // they do not fit the image.
    synthetic_rom& plant_rom(uint32_t offset, std::span<const uint8_t> bytes);
    // Zeroes game data of the image (all of it by default), so that only
    // what is planted there is set.
    synthetic_rom& clear(uint32_t vram = image_vram, uint32_t bytes = image_bytes);
    // An asset of the game's compressed format (the encoder of
    // testkit/asset_encoder.hpp) at the ROM range start..end; a failure
    // when the packed bytes do not fit the range.
    synthetic_rom& plant_asset(uint32_t start, uint32_t end, const std::vector<uint8_t>& content);
    // Bytes as they stand at a ROM offset (a raw asset); a failure when they
    // run past the image.
    synthetic_rom& plant_raw(uint32_t start, std::span<const uint8_t> bytes);

    const std::vector<uint8_t>& bytes() const { return image_; }
    operator std::vector<uint8_t>() const { return image_; }

private:
    std::vector<uint8_t> image_;
};

} // namespace testkit
