// The ADPCM and raw 16-bit loaders' commands over a test DMA function whose
// results come at every alignment.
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

// The loader's position after a pull.
struct Position {
    int32_t sample_position;
    uint32_t next; // from the wave's base
    int32_t frame_samples_used, first_pull, loop_count;
    bool operator==(const Position&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Position& p) {
    return out << "{position " << p.sample_position << ", next +" << p.next << ", used " << p.frame_samples_used
               << ", first " << p.first_pull << ", loops " << p.loop_count << "}";
}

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
    // The wave becomes ADPCM with a codebook of 4 order-2 predictors.
    void make_adpcm() {
        rdram.w8(wave, wave_table::encoding, wave_table::encoding_adpcm);
        rdram.w32(wave, wave_table::book, book);
        rdram.w32(l, sample_loader::codebook_bytes, 128);
        rdram.w32(l, sample_loader::decode_state, decode_state);
        rdram.w32(l, sample_loader::loop_decode_state, loop_state);
        rdram.w32(l, sample_loader::first_pull, 1);
    }
    void set_position(int32_t position, uint32_t next, int32_t used, int32_t first) {
        rdram.w32(l, sample_loader::sample_position, (uint32_t)position);
        rdram.w32(l, sample_loader::next_read_address, wave_base + next);
        rdram.w32(l, sample_loader::frame_samples_used, (uint32_t)used);
        rdram.w32(l, sample_loader::first_pull, (uint32_t)first);
    }
    std::vector<std::string> pull(int32_t count, recomp_func_t func = alRaw16Pull) {
        begin_command_list(command_list);
        GameAddr outp = alloc(1, 16);
        rdram.w16(outp, 320);
        GameAddr end = (GameAddr)call(func, l, outp, count, 0, command_list);
        expect_stack_balanced();
        offset = rdram.s16(outp);
        return decode(rdram, command_list, end);
    }
    std::string set_buffer(uint32_t in, uint32_t bytes) { return describe(0x08000000u | in, bytes); }
    std::string set_buffer(uint32_t in, uint32_t out, uint32_t bytes) {
        return describe(0x08000000u | in, out << 16 | bytes);
    }
    std::string load_buffer(uint32_t dram) { return describe(0x04000000u, dram); }
    // What a DMA result of alignment a loads from.
    std::string load_aligned() { return load_buffer(dma_area & 0x1FFFFFFFu); }
    std::string book_load() { return describe(0x0B000000u | 128, (book + 8) & 0x1FFFFFFFu); }
    std::string decode_with(uint32_t flags) { return describe(0x01000000u | flags << 16, decode_state & 0x1FFFFFFFu); }
    std::string set_loop() { return describe(0x0F000000u, loop_state & 0x1FFFFFFFu); }
    std::string move(uint32_t from, uint32_t to, uint32_t bytes) {
        return describe(0x0A000000u | from, to << 16 | bytes);
    }
    std::string clear(uint32_t at, uint32_t bytes) { return describe(0x02000000u | at, bytes); }
    Position position() {
        return {rdram.s32(l, sample_loader::sample_position),
                rdram.r32(l, sample_loader::next_read_address) - wave_base,
                rdram.s32(l, sample_loader::frame_samples_used), rdram.s32(l, sample_loader::first_pull),
                rdram.s32(l, sample_loader::loop_count)};
    }

    static constexpr GameAddr book = 0x80470000u;
    static constexpr GameAddr decode_state = 0x80470200u;
    static constexpr GameAddr loop_state = 0x80470220u;
    GameAddr l = 0, wave = 0;
    int16_t offset = 0;
};

TEST_F(SampleLoadingTest, NothingForNoOrNegativeCount) {
    EXPECT_TRUE(pull(0).empty());
    EXPECT_TRUE(pull(-3).empty());
    make_adpcm();
    EXPECT_TRUE(pull(0, alAdpcmPull).empty()); // not even the codebook
    EXPECT_TRUE(pull(-3, alAdpcmPull).empty());
    EXPECT_TRUE(fetches.empty());
}

// Five samples of the last frame were delivered: the other 11 come first,
// from the decoder state, and 29 more need two new frames.
TEST_F(SampleLoadingTest, AdpcmRequestInsideAFrame) {
    make_adpcm();
    set_position(21, 18, 5, 0);
    dma_alignment = 5;
    EXPECT_EQ(pull(40, alAdpcmPull), (std::vector<std::string>{book_load(), set_buffer(0, 0, 24), load_aligned(),
                                                               set_buffer(5, 320, 64), decode_with(0)}));
    EXPECT_EQ(fetches, (std::vector<Fetch>{{wave_base + 18, 18}}));
    EXPECT_EQ(offset, 330);
    EXPECT_EQ(position(), (Position{61, 36, 13, 0, 0}));
}

// A 40-sample loop under a 150-sample request: one chunk to the loop end from
// silence, then passes decoded from the loop-start state into scratch behind
// it and moved into place (the last one shorter), the loop count counting
// down once a pass.
TEST_F(SampleLoadingTest, AdpcmLoopShorterThanTheRequest) {
    make_adpcm();
    set_loop(40, 80, 5);
    dma_alignment = 0;
    EXPECT_EQ(pull(150, alAdpcmPull), (std::vector<std::string>{
                                          book_load(),
                                          set_buffer(0, 0, 48), // 45 bytes to the loop end
                                          load_aligned(),
                                          set_buffer(0, 320, 160),
                                          decode_with(1),
                                          set_buffer(0, 0, 24), // frames 3 and 4 after the loop-start frame
                                          load_aligned(),
                                          set_loop(),
                                          set_buffer(1, 544, 64),
                                          decode_with(2),
                                          move(560, 512, 80),
                                          set_buffer(0, 0, 24),
                                          load_aligned(),
                                          set_loop(),
                                          set_buffer(2, 608, 44),
                                          decode_with(2),
                                          move(624, 592, 60),
                                      }));
    EXPECT_EQ(fetches, (std::vector<Fetch>{{wave_base, 45}, {wave_base + 27, 18}, {wave_base + 27, 18}}));
    EXPECT_EQ(offset, 352);
    EXPECT_EQ(position(), (Position{70, 45, 6, 0, 3}));
}

// The wave ends two frames into a seven-frame request: the frames past the
// end are not fetched and their samples are cleared.
TEST_F(SampleLoadingTest, AdpcmTailPastTheEndIsCleared) {
    make_adpcm();
    rdram.w32(wave, wave_table::length, 90);
    set_position(128, 72, 0, 0);
    dma_alignment = 7;
    EXPECT_EQ(pull(100, alAdpcmPull),
              (std::vector<std::string>{book_load(), set_buffer(0, 0, 32), load_aligned(), set_buffer(7, 320, 64),
                                        decode_with(0), clear(416, 160)}));
    EXPECT_EQ(fetches, (std::vector<Fetch>{{wave_base + 72, 18}}));
    EXPECT_EQ(offset, 352);
    EXPECT_EQ(position(), (Position{228, 135, 0, 0, 0}));

    // One sample of the last frame is still to deliver and the next frame
    // lies past the end: the decoder state's frame without new ones, then
    // the clear.
    fetches.clear();
    set_position(159, 90, 15, 0);
    EXPECT_EQ(pull(9, alAdpcmPull),
              (std::vector<std::string>{book_load(), set_buffer(0, 320, 0), decode_with(0), clear(352, 32)}));
    EXPECT_TRUE(fetches.empty());
    EXPECT_EQ(offset, 350);
    EXPECT_EQ(position(), (Position{168, 99, 0, 0, 0}));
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
