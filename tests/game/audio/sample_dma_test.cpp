// The sample DMA cache over a synthetic ROM behind the runtime's PI: what the
// returned addresses hold, when a request costs a DMA, the ageing of buffers
// over frames, the reuse of the least recently used one when none is free,
// and silence where no buffer or DMA is left in the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "game/audio/sample_dma.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/rom.hpp"
#include "testkit/game_test.hpp"
#include "testkit/roms.hpp"

namespace {

using namespace drimzel::audio;
using recomp::GameAddr;
using buf = audio_dma_buffer;

constexpr uint32_t rom_size = 1u << 20;
constexpr GameAddr records = 0x80500000u;
constexpr GameAddr requests = 0x80500400u;
constexpr GameAddr messages = 0x80500C00u;
constexpr GameAddr buffers = 0x80510000u;
constexpr GameAddr state_out = 0x80500F00u;

class SampleDmaTest : public testkit::GameTest {
protected:
    void SetUp() override {
        rom = testkit::synthetic_rom(rom_size, 79);
        recomp::set_rom_contents(std::vector<uint8_t>(rom));
        kelvarn::discard_external_messages();
        // What initAudioSynthesizer does before the first initialiser call:
        // the records chained in array order, the globals and the queue.
        for (int32_t i = 0; i < dmaBufferCount; i++) {
            GameAddr r = record(i);
            rdram.w32(r, buf::next, i + 1 < dmaBufferCount ? record(i + 1) : 0u);
            rdram.w32(r, buf::prev, i > 0 ? record(i - 1) : 0u);
            rdram.w32(r, buf::buffer, buffers + (uint32_t)i * dmaBufferSize);
        }
        rdram.w32(audioDmaBuffers.address(), records);
        rdram.w32(audioDmaRequests.address(), requests);
        rdram.w32(audioDmaMessages.address(), messages);
        rdram.w32(audioDmaBufferBytes.address(), (uint32_t)dmaBufferSize);
        kelvarn::osCreateMesgQueue(rdram.get(), (int32_t)audioDmaQueue, (int32_t)messages, 2 * dmaBufferCount);
        rdram.w8(audioDmaState, 0);
        rdram.w32(audioFrameCounter.address(), 0);
        rdram.w32(dmaRequestsThisFrame.address(), 0);
        EXPECT_EQ((uint32_t)call(initAudioDmaCallback, state_out), vram::audioDmaCallback);
        EXPECT_EQ(rdram.r32(state_out), audioDmaState);
        next_frame();
    }
    void TearDown() override { kelvarn::discard_external_messages(); }

    static GameAddr record(int32_t i) { return records + (uint32_t)i * buf::size; }

    // A request whose result is checked against the ROM at once.
    uint32_t request(uint32_t address, int32_t length) {
        auto phys = (uint32_t)call(audioDmaCallback, address, length, 0xABCDu);
        EXPECT_EQ(rdram.read_bytes(0x80000000u | phys, (size_t)length), rom_bytes(address, length))
            << std::hex << address << " +" << std::dec << length;
        return phys;
    }
    std::vector<uint8_t> rom_bytes(uint32_t address, int32_t length) const {
        return {rom.begin() + address, rom.begin() + address + length};
    }
    uint32_t dmas() const { return rdram.r32(dmaRequestsThisFrame.address()); }
    void next_frame() { call(reclaimAudioDmaBuffers); }

    std::vector<uint32_t> used_starts() const {
        std::vector<uint32_t> out;
        GameAddr prev = 0;
        for (GameAddr b = rdram.r32(audioDmaState, audio_dma_state::used_list); b != 0; b = rdram.r32(b, buf::next)) {
            EXPECT_EQ(rdram.r32(b, buf::prev), prev);
            out.push_back(rdram.r32(b, buf::start));
            prev = b;
        }
        return out;
    }
    // Every record in exactly one list, the used list sorted by start.
    void expect_lists_whole() const {
        std::set<GameAddr> seen;
        for (auto head : {audio_dma_state::used_list, audio_dma_state::free_list})
            for (GameAddr b = rdram.r32(audioDmaState, head); b != 0; b = rdram.r32(b, buf::next))
                EXPECT_TRUE(seen.insert(b).second) << std::hex << b;
        EXPECT_EQ(seen.size(), (size_t)dmaBufferCount);
        auto starts = used_starts();
        EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    }
    bool cached(uint32_t start) const {
        auto s = used_starts();
        return std::find(s.begin(), s.end(), start) != s.end();
    }

    std::vector<uint8_t> rom;
};

TEST_F(SampleDmaTest, InitialiserRunsOnce) {
    request(0x1000, 64);
    call(initAudioDmaCallback, state_out);
    EXPECT_TRUE(cached(0x1000));
    expect_lists_whole();
}

TEST_F(SampleDmaTest, RequestsInsideOneBufferCostOneDma) {
    uint32_t a = request(0x2000, 100);
    uint32_t b = request(0x2100, 200);
    uint32_t c = request(0x2000 + dmaBufferSize - 16, 16); // ends at the buffer's last byte
    EXPECT_EQ(dmas(), 1u);
    EXPECT_EQ(b, a + 0x100);
    EXPECT_EQ(c, a + dmaBufferSize - 16);
    EXPECT_EQ(a, (buffers & 0x1FFFFFFFu));
}

TEST_F(SampleDmaTest, OddAddressStartsTheBufferOneByteEarlier) {
    uint32_t a = request(0x3001, 51);
    EXPECT_EQ(a, (buffers & 0x1FFFFFFFu) + 1);
    EXPECT_EQ(used_starts(), std::vector<uint32_t>{0x3000u});
}

TEST_F(SampleDmaTest, StraddlingRequestIsAMissFilledFromItsAddress) {
    request(0x4000, 100);
    request(0x4F00, 0x200);
    EXPECT_EQ(dmas(), 2u);
    EXPECT_EQ(used_starts(), (std::vector<uint32_t>{0x4000u, 0x4F00u}));
    request(0x1000, 8); // a miss before every buffer becomes the head
    EXPECT_EQ(used_starts(), (std::vector<uint32_t>{0x1000u, 0x4000u, 0x4F00u}));
    expect_lists_whole();
}

TEST_F(SampleDmaTest, BufferLastsTwoFramesAfterItsLastUse) {
    request(0x10000, 32); // frame k
    request(0x20000, 32);
    next_frame(); // k + 1
    EXPECT_TRUE(cached(0x10000) && cached(0x20000));
    next_frame(); // k + 2
    EXPECT_TRUE(cached(0x10000) && cached(0x20000));
    request(0x20010, 32);
    EXPECT_EQ(dmas(), 0u);
    next_frame(); // k + 3
    EXPECT_FALSE(cached(0x10000));
    EXPECT_TRUE(cached(0x20000));
    request(0x10000, 32);
    EXPECT_EQ(dmas(), 1u);
    expect_lists_whole();
}

TEST_F(SampleDmaTest, MissWithNoFreeBufferReusesTheLeastRecentlyUsed) {
    for (uint32_t i = 0; i < 16; i++) request(0x80000 + i * 0x2000, 64); // the older frame, high addresses
    next_frame();
    for (uint32_t i = 0; i < 16; i++) request(0x1000 + i * 0x2000, 64);
    EXPECT_EQ(rdram.r32(audioDmaState, audio_dma_state::free_list), 0u);
    request(0x40000, 300); // the 33rd region
    EXPECT_FALSE(cached(0x80000));
    EXPECT_TRUE(cached(0x82000) && cached(0x40000) && cached(0x1000));
    request(0x7FFF0, 64); // its neighbour went, so this misses too
    EXPECT_FALSE(cached(0x82000));
    expect_lists_whole();
}

// A miss in a frame that has used every buffer reads silence: the buffers
// keep what the frame's commands already point at.
TEST_F(SampleDmaTest, MissWhenEveryBufferServedThisFrameReadsSilence) {
    std::vector<std::pair<uint32_t, uint32_t>> served; // address, result
    for (uint32_t i = 0; i < (uint32_t)dmaBufferCount; i++) {
        const uint32_t address = 0x1000 + i * 0x2000;
        served.emplace_back(address, request(address, 64));
    }
    const auto phys = (uint32_t)call(audioDmaCallback, 0x70000u, 300, 0u);
    EXPECT_EQ(rdram.read_bytes(0x80000000u | phys, 300), std::vector<uint8_t>(300, 0));
    EXPECT_EQ(dmas(), (uint32_t)dmaBufferCount);
    for (auto [address, result] : served)
        EXPECT_EQ(rdram.read_bytes(0x80000000u | result, 64), rom_bytes(address, 64)) << std::hex << address;
    expect_lists_whole();
    // The next frame reuses the least recently used buffer again.
    next_frame();
    request(0x70000, 300);
    EXPECT_FALSE(cached(0x1000));
    expect_lists_whole();
}

// No more DMAs start in a frame than the completion queue holds messages.
TEST_F(SampleDmaTest, DmasOfAFrameStopAtTheCompletionQueueSize) {
    kelvarn::osCreateMesgQueue(rdram.get(), (int32_t)audioDmaQueue, (int32_t)messages, 8);
    for (uint32_t i = 0; i < 8; i++) request(0x1000 + i * 0x2000, 64);
    const auto phys = (uint32_t)call(audioDmaCallback, 0x70000u, 64, 0u);
    EXPECT_EQ(rdram.read_bytes(0x80000000u | phys, 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(dmas(), 8u);
    EXPECT_FALSE(cached(0x70000));
    next_frame();
    request(0x70000, 64);
    EXPECT_EQ(dmas(), 1u);
    expect_lists_whole();
}

TEST_F(SampleDmaTest, RandomRequestsOverFramesReadTheRom) {
    std::mt19937 rng(79);
    for (int frame = 0; frame < 40; frame++) {
        std::vector<std::pair<uint32_t, uint32_t>> served; // address, result
        std::vector<int32_t> lengths;
        int n = (int)(rng() % 24);
        int regions = 0;
        for (int i = 0; i < n && regions < 20; i++) {
            // Requests cluster on a few regions so hits, ageing and misses mix.
            uint32_t base = (rng() % 24) * 0x3000u;
            auto address = base + (uint32_t)(rng() % 0x2000);
            auto length = (int32_t)(1 + rng() % 400);
            uint32_t before = dmas();
            served.emplace_back(address, request(address, length));
            lengths.push_back(length);
            regions += (int)(dmas() - before);
            expect_lists_whole();
        }
        for (size_t i = 0; i < served.size(); i++)
            EXPECT_EQ(rdram.read_bytes(0x80000000u | served[i].second, (size_t)lengths[i]),
                      rom_bytes(served[i].first, lengths[i]));
        next_frame();
    }
}

} // namespace
