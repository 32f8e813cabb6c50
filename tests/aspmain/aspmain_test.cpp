// The audio microcode's command list on a synthetic data segment: DMEM and
// rdram before and after lists of the data-moving commands, batches,
// dispatch through the table and the failure path.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "aspmain/aspmain.hpp"
#include "drimzel/log.hpp"
#include "recomp/rsp.hpp"
#include "testkit/audio.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace aspmain;
using recomp::GameAddr;
using testkit::audio_dispatch_table;
using testkit::audio_w0;
namespace rsp = recomp::rsp;

// One place in rdram under two addresses: the task record in DMEM takes the physical form, while
// the rdram accessors take the form with 0x80000000 added.
constexpr uint32_t list_phys = 0x00300000u;
constexpr GameAddr list_addr = 0x80000000u | list_phys;
constexpr GameAddr src_addr = 0x80200000u; // physical 0x200000

// Routine addresses per opcode, as the game's data segment lists them.
// The synthetic data segment: a byte pattern everywhere, the dispatch table
// at 0x10.
uint8_t pattern(uint32_t a) { return (uint8_t)(a * 13u + 5u); }
// Reads four pattern bytes high byte first, as a big-endian DMEM word would; pattern32(0x35C) is
// 0xB1BECBD8. The tests compare a word with it to show that nothing wrote there. Because 13 is
// odd, the pattern repeats only after 256 bytes, so a copy taken from a few bytes off shows up as
// a mismatch.
uint32_t pattern32(uint32_t a) {
    return ((uint32_t)pattern(a) << 24) | ((uint32_t)pattern(a + 1) << 16) | ((uint32_t)pattern(a + 2) << 8) |
           pattern(a + 3);
}

// One expected change to DMEM, in one of two forms: literal bytes in `v`, or, when `from` is not
// negative, a copy of `n` bytes, in which case `v` is not looked at. A Case's `before` list is
// applied from `v` alone, so a copy entry there would change nothing.
struct Bytes {
    uint32_t at;            // DMEM address (wraps)
    std::vector<uint8_t> v; // expected bytes, or
    int32_t from = -1;      // copy of n bytes of the before state at `from`
    uint32_t n = 0;
};

// High byte first, so be16(0x360, 0x5D0) expects 0x05 at 0x360 and 0xD0 at 0x361.
Bytes be16(uint32_t at, uint16_t v) { return {at, {(uint8_t)(v >> 8), (uint8_t)v}}; }
Bytes be32(uint32_t at, uint32_t v) {
    return {at, {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}};
}
Bytes zeros(uint32_t at, uint32_t n) { return {at, std::vector<uint8_t>(n, 0)}; }
// The source is DMEM as it stood before the whole list ran, not as an earlier block left it. An
// overlapping move must therefore be spelled out in pieces. In the MoveDmem case with the
// destination 8 above the source, the second block reads 0x5D0 to 0x5DF; its first half already
// holds the old bytes of 0x5C8, hence copy_of(0x5D8, 0x5C8, 8), and its second half is still
// untouched, hence copy_of(0x5E0, 0x5D8, 8).
Bytes copy_of(uint32_t at, uint32_t from, uint32_t n) { return {at, {}, (int32_t)from, n}; }
Bytes rdram_src(uint32_t at, uint32_t src_offset, uint32_t n) {
    // Bytes of the rdram source block (value = offset * 3 + 1).
    Bytes b{at, {}};
    // The same formula as the fixture's fill at src_addr, so offset 0x10 gives 0x31. The fill
    // covers 0x100 bytes, and an expected range has to stay inside them.
    for (uint32_t i = 0; i < n; i++) b.v.push_back((uint8_t)((src_offset + i) * 3u + 1u));
    return b;
}

class AspMainTest : public testkit::GameTest {
protected:
    // Gives each test a DMEM with no blank areas and a working dispatch table. The table must go
    // in after the pattern, which covers the whole of DMEM and would otherwise overwrite it.
    AspMainTest() {
        for (uint32_t a = 0; a < rsp::dmem_size; a++) dmem_store8(a, pattern(a));
        for (uint32_t i = 0; i < 16; i++) dmem_store16(dmem_at::dispatch + 2 * i, audio_dispatch_table[i]);
        for (uint32_t i = 0; i < 0x100; i++) rdram.w8(src_addr + i, (uint8_t)(i * 3u + 1u));
    }

    // Writes the list to rdram and its address and size to the task record.
    void write_list(const std::vector<AudioCommand>& list, uint32_t size) {
        // A command is two 32-bit words, w0 and then w1, so command i starts 8 * i bytes into the
        // list.
        for (size_t i = 0; i < list.size(); i++) {
            rdram.w32(list_addr + 8 * (uint32_t)i, list[i].w0);
            rdram.w32(list_addr + 8 * (uint32_t)i + 4, list[i].w1);
        }
        // The size is the caller's and need not match the list: a smaller one leaves trailing
        // commands that must not run, and an odd one tests how the microcode rejects it. Both
        // words land in DMEM, so a snapshot meant as the before state has to be taken after this
        // call.
        dmem_store32(dmem_at::task_data_ptr, list_phys);
        dmem_store32(dmem_at::task_data_size, size);
    }
    // Runs the whole list directly on the current DMEM, without the task runner, and returns the
    // microcode's exit code. DMEM is not reset here, so a test can prepare it first.
    int run(const std::vector<AudioCommand>& list) {
        write_list(list, 8 * (uint32_t)list.size());
        return aspMain(rdram.get(), 0);
    }
    static std::vector<uint8_t> snapshot() {
        std::vector<uint8_t> s(rsp::dmem_size);
        for (uint32_t a = 0; a < rsp::dmem_size; a++) s[a] = dmem_u8(a);
        return s;
    }
};

// Every byte of DMEM outside the batch area is the before state with the
// listed changes; segment 0 is cleared by every task.
TEST_F(AspMainTest, DataMovingCommandsChangeExactlyTheirBytes) {
    struct Case {
        const char* name;
        std::vector<Bytes> before;
        std::vector<AudioCommand> list;
        std::vector<Bytes> after;
    };
    // Buffer offsets in the commands count from 0x5C0: 0x10 names 0x5D0, and 0xA38 names 0xFF8,
    // from where 16 bytes run over the end into 0x000. Segment n has its base at 0x320 + 4 * n,
    // which puts segment 3 at 0x32C, segment 15 at 0x35C and a segment 16 at 0x360, where the
    // parameters begin. An address such as 0x03000010 adds its low 24 bits to the base of segment
    // 3, here 0x1000, giving 0x1010.
    const std::vector<Case> cases = {
        {"ClearBuffer count 1 zeroes 16 bytes", {}, {{audio_w0(2, 0, 0x10), 1}}, {zeros(0x5D0, 16)}},
        {"ClearBuffer count 17 zeroes 32 bytes, any alignment", {}, {{audio_w0(2, 0, 0x03), 17}}, {zeros(0x5C3, 32)}},
        {"ClearBuffer count 0", {}, {{audio_w0(2, 0, 0x10), 0}}, {}},
        {"ClearBuffer past the end wraps to DMEM 0",
         {},
         {{audio_w0(2, 0, 0xA38), 16}},
         {zeros(0xFF8, 8), zeros(0x000, 8)}},
        {"MoveDmem count 1 moves 16 bytes",
         {},
         {{audio_w0(10, 0, 0x00), (0x40u << 16) | 1}},
         {copy_of(0x600, 0x5C0, 16)}},
        {"MoveDmem count 17 moves 32 bytes, unaligned",
         {},
         {{audio_w0(10, 0, 0x05), (0x43u << 16) | 17}},
         {copy_of(0x603, 0x5C5, 32)}},
        {"MoveDmem destination 8 above the source: blocks read as they stand",
         {},
         {{audio_w0(10, 0, 0x00), (0x08u << 16) | 32}},
         {copy_of(0x5C8, 0x5C0, 16), copy_of(0x5D8, 0x5C8, 8), copy_of(0x5E0, 0x5D8, 8)}},
        {"MoveDmem destination below the source",
         {},
         {{audio_w0(10, 0, 0x08), (0x00u << 16) | 32}},
         {copy_of(0x5C0, 0x5C8, 32)}},
        {"MoveDmem count 0", {}, {{audio_w0(10, 0, 0x00), (0x40u << 16) | 0}}, {}},
        {"SetSegment 3 = 0x1000, SetLoop offset 0x10 in segment 3",
         {},
         {{audio_w0(7, 0, 0), 0x03001000u}, {audio_w0(15, 0, 0), 0x03000010u}},
         {be32(0x32C, 0x1000), be32(0x370, 0x1010)}},
        {"SetSegment keeps 24 bits of the base", {}, {{audio_w0(7, 0, 0), 0x0FABCDEFu}}, {be32(0x35C, 0x00ABCDEF)}},
        {"SetSegment 16 writes into the parameter block",
         {},
         {{audio_w0(7, 0, 0), 0x10123456u}},
         {be32(0x360, 0x00123456)}},
        {"SetBuffer then SetBuffer Aux leaves in, out and count",
         {},
         {{audio_w0(8, 0, 0x10), 0x00200030u}, {audio_w0(8, AudioFlagAux, 0x40), 0x00500060u}},
         {be16(0x360, 0x5D0), be16(0x362, 0x5E0), be16(0x364, 0x30), be16(0x36A, 0x600), be16(0x36C, 0x610),
          be16(0x36E, 0x620)}},
        {"SetVolume: start volumes, target and full 32-bit rate of each side, gains",
         {},
         {{audio_w0(9, AudioFlagLeft | AudioFlagVolume, 0x1111), 0xAAAAAAAAu},
          {audio_w0(9, AudioFlagVolume, 0x2222), 0xBBBBBBBBu},
          {audio_w0(9, AudioFlagLeft, 0x3333), 0x89ABCDEFu},
          {audio_w0(9, 0, 0x4444), 0xFEDCBA98u},
          {audio_w0(9, AudioFlagAux, 0x5555), 0x12346666u}},
         {be16(0x366, 0x1111), be16(0x368, 0x2222), be16(0x370, 0x3333), be32(0x372, 0x89ABCDEF), be16(0x376, 0x4444),
          be32(0x378, 0xFEDCBA98), be16(0x37C, 0x5555), be16(0x37E, 0x6666)}},
        {"Left SetVolume overwrites the loop address",
         {},
         {{audio_w0(15, 0, 0), 0x00123458u}, {audio_w0(9, AudioFlagLeft, 0x7777), 0x01020304u}},
         {be16(0x370, 0x7777), be32(0x372, 0x01020304)}},
        {"LoadBuffer reads byteCount bytes from the address aligned down to 8",
         {},
         {{audio_w0(8, 0, 0x00), 0x0100000Cu}, {audio_w0(4, 0, 0), 0x00200005u}},
         {be16(0x360, 0x5C0), be16(0x362, 0x6C0), be16(0x364, 12), rdram_src(0x5C0, 0, 12)}},
        {"LoadBuffer through a segment; segment 0 is cleared at the start",
         {be32(0x320, 0x00000040), be32(0x334, 0x00200000)},
         {{audio_w0(8, 0, 0x00), 0x01000008u},
          {audio_w0(4, 0, 0), 0x05000010u},
          {audio_w0(8, 0, 0x10), 0x01000008u},
          {audio_w0(4, 0, 0), 0x00200020u}},
         {be16(0x360, 0x5D0), be16(0x362, 0x6C0), be16(0x364, 8), rdram_src(0x5C0, 0x10, 8), rdram_src(0x5D0, 0x20, 8),
          be32(0x334, 0x00200000)}},
        {"LoadBuffer count 0",
         {},
         {{audio_w0(8, 0, 0x00), 0x01000000u}, {audio_w0(4, 0, 0), 0x00200000u}},
         {be16(0x360, 0x5C0), be16(0x362, 0x6C0), be16(0x364, 0)}},
        {"LoadBuffer past the end wraps to DMEM 0",
         {},
         {{audio_w0(8, 0, 0xA38), 0x00000010u}, {audio_w0(4, 0, 0), 0x00200000u}},
         {be16(0x360, 0xFF8), be16(0x362, 0x5C0), be16(0x364, 16), rdram_src(0xFF8, 0, 8), rdram_src(0x000, 8, 8)}},
        {"LoadAdpcmBook copies exactly its count to 0x4C0",
         {},
         {{audio_w0(11, 0, 0x13), 0x00200008u}},
         {rdram_src(0x4C0, 8, 0x13)}},
        {"Interleave count 1 pairs one group of 8 samples",
         {},
         {{audio_w0(8, 0, 0x00), 0x01000001u}, {audio_w0(13, 0, 0), 0x00200040u}},
         {be16(0x360, 0x5C0), be16(0x362, 0x6C0), be16(0x364, 1), copy_of(0x6C0, 0x5E0, 2), copy_of(0x6C2, 0x600, 2),
          copy_of(0x6C4, 0x5E2, 2), copy_of(0x6C6, 0x602, 2), copy_of(0x6C8, 0x5E4, 2), copy_of(0x6CA, 0x604, 2),
          copy_of(0x6CC, 0x5E6, 2), copy_of(0x6CE, 0x606, 2), copy_of(0x6D0, 0x5E8, 2), copy_of(0x6D2, 0x608, 2),
          copy_of(0x6D4, 0x5EA, 2), copy_of(0x6D6, 0x60A, 2), copy_of(0x6D8, 0x5EC, 2), copy_of(0x6DA, 0x60C, 2),
          copy_of(0x6DC, 0x5EE, 2), copy_of(0x6DE, 0x60E, 2)}},
        {"Interleave count 0",
         {},
         {{audio_w0(8, 0, 0x00), 0x01000000u}, {audio_w0(13, 0, 0), 0x00200040u}},
         {be16(0x360, 0x5C0), be16(0x362, 0x6C0), be16(0x364, 0)}},
        {"Opcode byte 0x88 dispatches like 8",
         {},
         {{0x88000010u, 0x00200030u}},
         {be16(0x360, 0x5D0), be16(0x362, 0x5E0), be16(0x364, 0x30)}},
        {"Entries that continue without effect",
         {be16(0x10, 0x1240), be16(0x12, 0x1280), be16(0x14, 0x12BC), be16(0x16, 0x1118)},
         {{audio_w0(0, 0, 0), 0}, {audio_w0(1, 0, 0), 0}, {audio_w0(2, 0, 0x10), 0x10}, {audio_w0(3, 0, 0), 0}},
         {be16(0x10, 0x1240), be16(0x12, 0x1280), be16(0x14, 0x12BC), be16(0x16, 0x1118)}},
        {"Entries at the signal-processing routines' after-save continuations",
         {be16(0x10, 0x16F8), be16(0x12, 0x1868), be16(0x14, 0x1B24), be16(0x16, 0x1E10)},
         {{audio_w0(0, 0, 0), 0}, {audio_w0(1, 0, 0), 0}, {audio_w0(2, 0, 0x10), 0x10}, {audio_w0(3, 0, 0), 0}},
         {be16(0x10, 0x16F8), be16(0x12, 0x1868), be16(0x14, 0x1B24), be16(0x16, 0x1E10)}},
        {"Only the low 12 bits of an entry count: 0x21DC is ClearBuffer",
         {be16(0x10, 0x21DC)},
         {{audio_w0(0, 0, 0x20), 16}},
         {be16(0x10, 0x21DC), zeros(0x5E0, 16)}},
    };

    // The fixture is built once for the whole test, so each case has to rebuild DMEM itself, or it
    // would start from what the case before it left behind.
    for (const auto& c : cases) {
        for (uint32_t a = 0; a < rsp::dmem_size; a++) dmem_store8(a, pattern(a));
        for (uint32_t i = 0; i < 16; i++) dmem_store16(dmem_at::dispatch + 2 * i, audio_dispatch_table[i]);
        // A base that is not zero makes the clearing visible: if it survived, a plain address such
        // as 0x00200000 would load from 0x40 bytes further on and the LoadBuffer cases would fail.
        // It goes in ahead of the case's own `before` bytes, which may replace it.
        dmem_store32(0x320, 0x00000040); // segment 0 as the data segment holds it
        for (const auto& b : c.before) {
            for (size_t i = 0; i < b.v.size(); i++) dmem_store8(b.at + (uint32_t)i, b.v[i]);
        }
        write_list(c.list, 8 * (uint32_t)c.list.size());
        // Taken once the task record is written, so the list's address and size count as part of
        // the before state and need no entry in `after`.
        const std::vector<uint8_t> before = snapshot();

        std::vector<uint8_t> expected = before;
        expected[0x320] = expected[0x321] = expected[0x322] = expected[0x323] = 0;
        for (const auto& b : c.after) {
            if (b.from >= 0) {
                // Reads from `before` and not from `expected`, so the order of the copy entries
                // does not affect what they read.
                for (uint32_t i = 0; i < b.n; i++) expected[(b.at + i) & 0xFFF] = before[(b.from + i) & 0xFFF];
            } else {
                for (size_t i = 0; i < b.v.size(); i++) expected[(b.at + i) & 0xFFF] = b.v[i];
            }
        }
        // The batch area holds the list.
        for (size_t i = 0; i < c.list.size(); i++) {
            // Command i is expected at 0x380 + 8 * i with w0 first, each word high byte first: for
            // k = 0 the shift is 24, which picks the top byte. Cases therefore don't list these
            // bytes themselves.
            for (int k = 0; k < 4; k++) {
                expected[0x380 + 8 * i + k] = (uint8_t)(c.list[i].w0 >> (24 - 8 * k));
                expected[0x384 + 8 * i + k] = (uint8_t)(c.list[i].w1 >> (24 - 8 * k));
            }
        }

        EXPECT_EQ(aspMain(rdram.get(), 0), aspMainDone) << c.name;
        const std::vector<uint8_t> after = snapshot();
        for (uint32_t a = 0; a < rsp::dmem_size; a++) {
            EXPECT_EQ(after[a], expected[a]) << c.name << " at DMEM 0x" << std::hex << a;
            // One shifted copy can spoil thousands of bytes; stopping at the first wrong address
            // keeps the report to one line per case and still lets the next cases run.
            if (after[a] != expected[a]) break;
        }
    }
}

// Follows the bytes from DMEM to rdram with a count and an address that are both off the 8-byte
// grid.
TEST_F(AspMainTest, SaveBufferWritesByteCountBytesToTheAlignedAddress) {
    // The filler around the target shows any byte written before or after the range.
    for (uint32_t i = 0; i < 0x40; i++) rdram.w8(0x80250000u + i, 0xEE);
    dmem_store32(0x324, 0x00250000); // segment 1
    // SetBuffer sets the output to 0x5C0 + 0x10 = 0x5D0 and the count to 11. The save address
    // 0x01000013 resolves through segment 1 to 0x250013 and is aligned down to 0x250010, so
    // offsets 0x10 to 0x1A change and the count is not rounded up.
    EXPECT_EQ(run({{audio_w0(8, 0, 0x00), 0x0010000Bu}, {audio_w0(6, 0, 0), 0x01000013u}}), aspMainDone);
    for (uint32_t i = 0; i < 0x40; i++) {
        uint8_t want = (i >= 0x10 && i < 0x1B) ? pattern(0x5D0 + (i - 0x10)) : 0xEE;
        EXPECT_EQ(rdram.r8(0x80250000u + i), want) << i;
    }
}

// Forty commands fit one batch; the forty-first is fetched in a second batch
// of 8 bytes at the start of the batch area.
TEST_F(AspMainTest, FortyCommandsAreOneBatchAndFortyOneAreTwo) {
    std::vector<AudioCommand> list;
    // Each command stores a different gain, so the value left at the end tells which one ran last:
    // 0x100 + 39 = 0x127 for the fortieth.
    for (uint32_t i = 0; i < 40; i++) list.push_back({audio_w0(9, AudioFlagAux, 0x100 + i), 0});
    // Segments 15 and 14 live at 0x35C and 0x358, words that the forty volume commands leave
    // alone, so each shows whether its command ran.
    list.push_back({audio_w0(7, 0, 0), 0x0F123456u});
    list.push_back({audio_w0(7, 0, 0), 0x0E654321u}); // beyond the size: never run

    // 40 commands take 320 = 0x140 bytes, which fill the batch area from 0x380 up to 0x4BF
    // exactly.
    write_list(list, 320);
    EXPECT_EQ(aspMain(rdram.get(), 0), aspMainDone);
    EXPECT_EQ(dmem_u16(params_at::dryGain), 0x127);
    EXPECT_EQ(dmem_u32(0x35C), pattern32(0x35C)); // the forty-first did not run
    EXPECT_EQ(dmem_u32(0x4C0), pattern32(0x4C0)); // the batch ends at 0x4BF
    EXPECT_EQ(dmem_u32(0x4B8), list[39].w0);

    // DMEM is carried over from the first run, which works because that run left 0x358 and 0x35C
    // at their pattern values.
    write_list(list, 328);
    EXPECT_EQ(aspMain(rdram.get(), 0), aspMainDone);
    EXPECT_EQ(dmem_u32(0x35C), 0x00123456u);
    EXPECT_EQ(dmem_u32(0x358), pattern32(0x358)); // the forty-second did not run
    EXPECT_EQ(dmem_u32(0x380), list[40].w0);
    EXPECT_EQ(dmem_u32(0x384), list[40].w1);
    // The second batch overwrote the first 8 bytes and nothing more, so the second slot still
    // holds command 1 of the first batch.
    EXPECT_EQ(dmem_u32(0x388), list[1].w0);
}

// Size 12 has room for one whole command, yet not even that one may run: the size is judged before
// anything is fetched.
TEST_F(AspMainTest, ListsOfSizeZeroOrNotAMultipleOf8EndAtOnce) {
    for (uint32_t size : {0u, 4u, 12u, 0x13u}) {
        for (uint32_t a = 0; a < rsp::dmem_size; a++) dmem_store8(a, pattern(a));
        for (uint32_t i = 0; i < 16; i++) dmem_store16(dmem_at::dispatch + 2 * i, audio_dispatch_table[i]);
        write_list({{audio_w0(2, 0, 0), 0x40}, {audio_w0(2, 0, 0x40), 0x40}, {audio_w0(2, 0, 0x80), 0x40}}, size);
        // The pattern at 0x320 is not zero and the batch area does not hold the list, so an
        // unchanged snapshot also proves that segment 0 was not cleared and no batch was loaded.
        const std::vector<uint8_t> before = snapshot();
        EXPECT_EQ(aspMain(rdram.get(), 0), aspMainDone) << size;
        EXPECT_EQ(snapshot(), before) << size;
    }
}

TEST_F(AspMainTest, UnhandledTargetPrintsTheJumpAndRegistersAndEndsWithCode3) {
    // Opcode 0 now leads to an address that the microcode has no routine for. The list puts one
    // command with a visible effect on each side of it.
    dmem_store16(dmem_at::dispatch, 0x1000);
    const std::vector<AudioCommand> list = {
        {audio_w0(9, AudioFlagAux, 0x1234), 0x5678},
        {audio_w0(0, 0x12, 0x3456), 0xDEADBEEFu},
        {audio_w0(7, 0, 0), 0x0F000001u},
    };
    drimzel::log::Capture logged;
    EXPECT_EQ(run(list), aspMainUnhandledJump);
    const std::string text = logged.text();
    // Registers not set here must print as zero. r26 and r25 hold w0 and w1 of the failing
    // command, and r24 the start of the parameter block. r28 and r29 stand 16 bytes into the list
    // and into the batch area, past the two commands already taken: 0x380 + 16 = 0x390. A longer
    // list or a failure at another command would change these numbers.
    uint32_t r[32] = {};
    r[5] = 0x1130;
    r[23] = 0xF90;
    r[24] = 0x360;
    r[25] = 0xDEADBEEFu;
    r[26] = list[1].w0;
    r[27] = 8;
    r[28] = list_phys + 16;
    r[29] = 0x390;
    r[30] = 8;
    r[31] = 0x1178;
    // The log is compared as one exact string, so any change to its wording or spacing has to be
    // made here too.
    std::string want = "Unhandled jump target 0x1000 in microcode aspMain, coming from "
                       "[public-review-work/aspMain/src/aspMain.cpp:112]\n";
    for (int row = 0; row < 4; row++) {
        want += row == 0 ? "Register dump:" : "              ";
        for (int i = row * 8; i < row * 8 + 8; i++) {
            char buf[32];
            // The register number is padded on the right to two characters, which keeps the
            // columns aligned: r5 prints as " r5  = 00001130".
            std::snprintf(buf, sizeof(buf), " r%-2d = %08X", i, r[i]);
            want += buf;
        }
        want += "\n";
    }
    EXPECT_EQ(text, want);
    EXPECT_EQ(dmem_u16(params_at::dryGain), 0x1234); // the command before ran
    EXPECT_EQ(dmem_u32(0x35C), pattern32(0x35C));    // the command after did not
}

// Through the runtime's task runner: the data segment comes from rdram.
rsp::microcode_t lookup(const kelvarn::OSTask* task) {
    // Chooses by the type word that the tests write at the start of the task record; a task of
    // another type gets a null pointer.
    return task->type() == kelvarn::task_type::audio ? aspMain : nullptr;
}

TEST_F(AspMainTest, RunsAsTheAudioTaskOfTheTaskRunner) {
    constexpr GameAddr data = 0x80280000u, task_at = 0x80290000u, out = 0x802A0000u;
    // The runner fills DMEM from this block, so the pattern and the dispatch table have to be laid
    // out in rdram again, with the table at the same offset 0x10.
    for (uint32_t i = 0; i < rsp::dmem_data_size; i++) rdram.w8(data + i, pattern(i));
    for (uint32_t i = 0; i < 16; i++) rdram.w16(data + 0x10 + 2 * i, audio_dispatch_table[i]);
    // The record is 16 words. Clearing it first leaves the fields that this test does not set at
    // zero instead of whatever rdram held.
    for (uint32_t i = 0; i < 16; i++) rdram.w32(task_at + 4 * i, 0);
    rdram.w32(task_at, kelvarn::task_type::audio);
    rdram.w32(task_at + 0x18, data);
    // The record carries the 0x80000000 form of the list's address, whereas write_list puts the
    // physical one straight into DMEM.
    rdram.w32(task_at + 0x30, list_addr);
    rdram.w32(task_at + 0x34, 24);
    // Three commands in 24 bytes: set input and output to 0x5C0 with a count of 16, load from
    // 0x200000, save to 0x2A0000. The 16 source bytes should come out unchanged at the other end.
    rdram.words(list_addr,
                {audio_w0(8, 0, 0x00), 0x00000010u, audio_w0(4, 0, 0), 0x00200000u, audio_w0(6, 0, 0), 0x002A0000u});
    rsp::set_callbacks({lookup});
    EXPECT_TRUE(
        rsp::run_task(rdram.get(), reinterpret_cast<const kelvarn::OSTask*>(rdram.get() + (task_at - 0x80000000u))));
    // The callbacks belong to the runtime and not to the fixture, so they would outlive the test.
    // The checks before this line are EXPECT and not ASSERT, so a failed one does not skip the
    // reset.
    rsp::set_callbacks({});
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(rdram.r8(out + i), (uint8_t)(i * 3u + 1u)) << i;
}

// A task whose microcode fails: the runner says so, and the task's last
// line names the command the microcode stopped at.
TEST_F(AspMainTest, AFailedTaskNamesTheCommandItStoppedAt) {
    constexpr GameAddr data = 0x80280000u, task_at = 0x80290000u;
    for (uint32_t i = 0; i < rsp::dmem_data_size; i++) rdram.w8(data + i, pattern(i));
    for (uint32_t i = 0; i < 16; i++) rdram.w16(data + 0x10 + 2 * i, audio_dispatch_table[i]);
    // The low 12 bits of the entry, 0xFFF, count from 0x1000, which gives the 0x1FFF seen in the
    // log.
    rdram.w16(data + 0x10 + 2 * 0x0B, 0xFFFF); // opcode 11 jumps to 0x1FFF
    for (uint32_t i = 0; i < 16; i++) rdram.w32(task_at + 4 * i, 0);
    rdram.w32(task_at, kelvarn::task_type::audio);
    rdram.w32(task_at + 0x18, data);
    rdram.w32(task_at + 0x30, list_addr);
    rdram.w32(task_at + 0x34, 24);
    // SetBuffer runs, the second command hits the bad entry, and the zero words are a third
    // command that is never reached. It still counts in the total, since 24 / 8 = 3.
    rdram.words(list_addr, {audio_w0(8, 0, 0x00), 0x00000010u, audio_w0(11, 0, 0x20), 0x00200000u, 0, 0});
    const auto* task = reinterpret_cast<const kelvarn::OSTask*>(rdram.get() + (task_at - 0x80000000u));
    rsp::set_callbacks({lookup});
    drimzel::log::Capture logged;
    EXPECT_FALSE(rsp::run_task(rdram.get(), task));
    rsp::set_callbacks({});
    EXPECT_TRUE(logged.contains("Unhandled jump target 0x1FFF in microcode aspMain")) << logged.text();
    EXPECT_TRUE(logged.contains("RSP ucode 2 exited unexpectedly. exit_reason: 3\n")) << logged.text();
    // Commands are numbered from 0, so the second is "command 1 of 3", followed by its two words
    // as they stand in the list. The null last argument goes with the "queued by no game function"
    // wording.
    EXPECT_EQ(rsp::describe_failure(rdram.get(), task, nullptr),
              "The RSP task at 0x80290000 (type 2), queued by no game function, stopped at command 1 of 3 "
              "(0x0B000020 0x00200000)");

    // A task that stops before its first command says so.
    rdram.w16(data + 0x10 + 2 * 0x08, 0xFFFF);
    rsp::set_callbacks({lookup});
    EXPECT_FALSE(rsp::run_task(rdram.get(), task));
    rsp::set_callbacks({});
    EXPECT_EQ(rsp::describe_failure(rdram.get(), task, nullptr),
              "The RSP task at 0x80290000 (type 2), queued by no game function, stopped at command 0 of 3 "
              "(0x08000000 0x00000010)");
}

} // namespace
