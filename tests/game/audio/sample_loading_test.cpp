// The raw 16-bit loader's commands over a test DMA function whose results
// come at every alignment.
#include <gtest/gtest.h>

#include "game/audio/voice_pulls.hpp"
#include "synth_fixture.hpp"

namespace {

using namespace audiotest;

// Test functions (0x80E4F010-0x80E4F0FF).
constexpr GameAddr aligned_dma = 0x80E4F010u;
constexpr GameAddr dma_area = 0x80600000u;

inline uint32_t dma_alignment = 0;
struct Fetch {
    uint32_t address;
    int32_t bytes;
    bool operator==(const Fetch&) const = default;
};
inline std::vector<Fetch> fetches;

void aligned_dma_function(uint8_t* rdram, recomp_context* ctx) {
    auto [address, bytes, state] = recomp::args<uint32_t, int32_t, uint32_t>(rdram, ctx);
    (void)state;
    fetches.push_back({address, bytes});
    recomp::ret(ctx, (dma_area & 0x1FFFFFFFu) + (dma_alignment++ & 7));
}

constexpr GameAddr wave_base = 0x00100000u; // ROM
constexpr int32_t wave_bytes = 1000;

class SampleLoadingTest : public SynthTest {
protected:
    SampleLoadingTest() {
        testkit::register_function(aligned_dma, aligned_dma_function);
        fetches.clear();
        dma_alignment = 0;
        l = alloc(1, sample_loader::size);
        wave = alloc(1, wave_table::size);
        rdram.w32(wave, wave_table::base, wave_base);
        rdram.w32(wave, wave_table::length, (uint32_t)wave_bytes);
        rdram.w8(wave, wave_table::encoding, wave_table::encoding_raw16);
        rdram.w32(l, sample_loader::wave_table, wave);
        rdram.w32(l, sample_loader::dma_function, aligned_dma);
        rdram.w32(l, sample_loader::next_read_address, wave_base);
    }
    void set_loop(uint32_t start, uint32_t end, int32_t count) {
        rdram.w32(l, sample_loader::loop_start, start);
        rdram.w32(l, sample_loader::loop_end, end);
        rdram.w32(l, sample_loader::loop_count, (uint32_t)count);
    }
    std::vector<std::string> pull(int32_t count) {
        begin_command_list(command_list);
        GameAddr outp = alloc(1, 16);
        rdram.w16(outp, 320);
        GameAddr end = (GameAddr)call(alRaw16Pull, l, outp, count, 0, command_list);
        offset = rdram.s16(outp);
        return decode(rdram, command_list, end);
    }
    std::string set_buffer(uint32_t in, uint32_t bytes) { return describe(0x08000000u | in, bytes); }
    std::string load_buffer(uint32_t dram) { return describe(0x04000000u, dram); }

    GameAddr l = 0, wave = 0;
    int16_t offset = 0;
};

TEST_F(SampleLoadingTest, NothingForNoOrNegativeCount) {
    EXPECT_TRUE(pull(0).empty());
    EXPECT_TRUE(pull(-3).empty());
    EXPECT_TRUE(fetches.empty());
}

TEST_F(SampleLoadingTest, RequestEndingAtTheLoopEndIsNotLooped) {
    set_loop(40, 160, -1);
    dma_alignment = 3;
    EXPECT_EQ(pull(160),
              (std::vector<std::string>{set_buffer(320, ((320 + 3) & ~7) + 8), load_buffer(dma_area & 0x1FFFFFFFu)}));
    EXPECT_EQ(offset, 323);
    EXPECT_EQ(fetches, (std::vector<Fetch>{{wave_base, 320}}));
    // The next one starts at the loop end: it jumps back at once.
    fetches.clear();
    auto cmds = pull(16);
    EXPECT_EQ(fetches, (std::vector<Fetch>{{wave_base + 80, 32}}));
    EXPECT_EQ(rdram.s32(l, sample_loader::sample_position), 56);
    EXPECT_EQ(rdram.r32(l, sample_loader::next_read_address), wave_base + 112);
    EXPECT_EQ(cmds.size(), 3u); // load at an odd alignment, then the move into place
}

TEST_F(SampleLoadingTest, LoopWhoseEndIsItsStartPlaysOn) {
    set_loop(40, 40, -1);
    rdram.w32(l, sample_loader::sample_position, 30);
    rdram.w32(l, sample_loader::next_read_address, wave_base + 60);
    pull(20);
    EXPECT_EQ(fetches, (std::vector<Fetch>{{wave_base + 60, 40}}));
    EXPECT_EQ(rdram.s32(l, sample_loader::sample_position), 50);
}

TEST_F(SampleLoadingTest, RequestWhollyPastTheEndOnlyClears) {
    rdram.w32(l, sample_loader::next_read_address, wave_base + (uint32_t)wave_bytes + 40);
    EXPECT_EQ(pull(100), std::vector<std::string>{describe(0x02000000u | 320u, 200)});
    EXPECT_TRUE(fetches.empty());
    EXPECT_EQ(rdram.r32(l, sample_loader::next_read_address), wave_base + (uint32_t)wave_bytes + 240);
}

} // namespace
