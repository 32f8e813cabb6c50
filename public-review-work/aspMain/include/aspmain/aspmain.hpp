// The game's RSP audio microcode in recompiled form: executes one audio
// command list against recomp::rsp::dmem and rdram per call.
#pragma once

#include <cstdint>
#include <cstring>

#include "recomp/rsp.hpp"

// Exit codes of aspMain.
constexpr int aspMainDone = 1;          // the list ran to its end
constexpr int aspMainUnhandledJump = 3; // a jump target the microcode does not know

// Runs the task whose record lies at DMEM 0xFC0 and whose data segment lies
// at DMEM 0x000..0xF7F; the second argument (microcode address) is unused.
int aspMain(uint8_t* rdram, uint32_t microcode_address);

namespace aspmain {

// Opcodes: bits 24..30 of word 0 (bit 31 ignored).
enum AudioOp : uint8_t {
    AudioOpNoOp = 0,
    AudioOpAdpcmDecode = 1,
    AudioOpClearBuffer = 2,
    AudioOpEnvelopeMix = 3,
    AudioOpLoadBuffer = 4,
    AudioOpResample = 5,
    AudioOpSaveBuffer = 6,
    AudioOpSetSegment = 7,
    AudioOpSetBuffer = 8,
    AudioOpSetVolume = 9,
    AudioOpMoveDmem = 10,
    AudioOpLoadAdpcmBook = 11,
    AudioOpMix = 12,
    AudioOpInterleave = 13,
    AudioOpPoleFilter = 14,
    AudioOpSetLoop = 15,
};

// Flags: bits 16..23 of word 0.
constexpr uint8_t AudioFlagInit = 0x01;
constexpr uint8_t AudioFlagLoop = 0x02;   // AdpcmDecode
constexpr uint8_t AudioFlagLeft = 0x02;   // SetVolume
constexpr uint8_t AudioFlagVolume = 0x04; // SetVolume
constexpr uint8_t AudioFlagAux = 0x08;    // SetBuffer, SetVolume, EnvelopeMix

// One 8-byte command: two big-endian words.
struct AudioCommand {
    uint32_t w0;
    uint32_t w1;
};

// Fixed DMEM layout of the microcode.
namespace dmem_at {
constexpr uint32_t constants = 0x000;
constexpr uint32_t dispatch = 0x010; // 16-bit routine address per opcode
constexpr uint32_t segments = 0x320; // AudioSegmentTable: 16 bases
constexpr uint32_t params = 0x360;   // AudioCommandParams
constexpr uint32_t batch = 0x380;    // up to 40 commands
constexpr uint32_t codebook = 0x4C0; // codebooks and pole coefficients
constexpr uint32_t buffers = 0x5C0;  // offset 0 of command buffer offsets
constexpr uint32_t state_scratch = 0xF90;
constexpr uint32_t task = 0xFC0;
constexpr uint32_t task_data_ptr = 0xFF0;  // command list address
constexpr uint32_t task_data_size = 0xFF4; // command list size in bytes
} // namespace dmem_at

// AudioCommandParams fields (DMEM addresses, big-endian).
namespace params_at {
constexpr uint32_t inBuffer = 0x360;
constexpr uint32_t outBuffer = 0x362;
constexpr uint32_t byteCount = 0x364;
constexpr uint32_t leftVolume = 0x366;
constexpr uint32_t rightVolume = 0x368;
constexpr uint32_t dryRight = 0x36A;
constexpr uint32_t wetLeft = 0x36C;
constexpr uint32_t wetRight = 0x36E;
constexpr uint32_t leftTarget = 0x370;
constexpr uint32_t leftRate = 0x372;
constexpr uint32_t rightTarget = 0x376;
constexpr uint32_t rightRate = 0x378;
constexpr uint32_t dryGain = 0x37C;
constexpr uint32_t wetGain = 0x37E;
constexpr uint32_t loopState = 0x370; // shares its word with leftTarget/leftRate
} // namespace params_at

constexpr uint32_t commands_per_batch = 40;
constexpr uint32_t batch_bytes = commands_per_batch * 8;

// The path the failure message names as the source of a jump.
constexpr const char* source_path = "public-review-work/aspMain/src/aspMain.cpp";

// Big-endian view of DMEM; every byte address wraps at 4 KiB. DMEM holds
// 32-bit words in host order (the byte at A lives at dmem[A ^ 3], the
// halfword at an even A at dmem[A ^ 2]), so an aligned access is one host
// load or store.
inline uint8_t dmem_u8(uint32_t a) { return recomp::rsp::dmem[(a & 0xFFFu) ^ 3u]; }
inline void dmem_store8(uint32_t a, uint8_t v) { recomp::rsp::dmem[(a & 0xFFFu) ^ 3u] = v; }
// Odd and unaligned addresses, byte by byte (kept out of line, so that the
// aligned accesses stay a few instructions).
uint16_t dmem_u16_unaligned(uint32_t a);
uint32_t dmem_u32_unaligned(uint32_t a);
void dmem_store16_unaligned(uint32_t a, uint16_t v);
void dmem_store32_unaligned(uint32_t a, uint32_t v);
inline uint16_t dmem_u16(uint32_t a) {
    if (a & 1u) [[unlikely]]
        return dmem_u16_unaligned(a);
    uint16_t v;
    std::memcpy(&v, recomp::rsp::dmem + ((a & 0xFFFu) ^ 2u), 2);
    return v;
}
inline uint32_t dmem_u32(uint32_t a) {
    if (a & 3u) [[unlikely]]
        return dmem_u32_unaligned(a);
    uint32_t v;
    std::memcpy(&v, recomp::rsp::dmem + (a & 0xFFFu), 4);
    return v;
}
inline void dmem_store16(uint32_t a, uint16_t v) {
    if (a & 1u) [[unlikely]]
        return dmem_store16_unaligned(a, v);
    std::memcpy(recomp::rsp::dmem + ((a & 0xFFFu) ^ 2u), &v, 2);
}
inline void dmem_store32(uint32_t a, uint32_t v) {
    if (a & 3u) [[unlikely]]
        return dmem_store32_unaligned(a, v);
    std::memcpy(recomp::rsp::dmem + (a & 0xFFFu), &v, 4);
}

// Transfers: a read copies n bytes from rdram at (address & 0xFFFFF8) to
// DMEM, a write n bytes from DMEM to rdram there; the DMEM side wraps at
// 4 KiB as often as n asks, the rdram side runs on from its masked start.
constexpr uint32_t rdram_address_mask = 0xFFFFF8u;
void dma_read(uint8_t* rdram, uint32_t dmem_addr, uint32_t rdram_addr, uint32_t n);
void dma_write(uint8_t* rdram, uint32_t rdram_addr, uint32_t dmem_addr, uint32_t n);
// Moves n bytes (a multiple of 16) within DMEM in blocks of 16, each block
// read whole before it is stored, so overlapping moves repeat what the
// microcode's own does.
void dmem_move(uint32_t dst, uint32_t src, uint32_t n);
// Zeroes n bytes of DMEM.
void dmem_clear(uint32_t a, uint32_t n);

} // namespace aspmain
