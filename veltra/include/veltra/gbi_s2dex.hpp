// The decoders of the 2D sprite microcodes: S2DEX (F3D-era opcodes) and
// S2DEX2 (F3DEX2-era opcodes). Their object texture loads and their two
// backgrounds (the scaled 1-cycle one and the copy-mode one) issue the RDP
// operations the microcode would have issued; the sprites and rectangles of
// the object commands are not drawn. Control flow, other modes and images
// reuse the F3D and F3DEX2 decoders.
//
// Records are read where RDRAM keeps them (every 32-bit word in host order):
// a halfword at record offset A lies at host offset A ^ 2, a byte at A ^ 3.
#pragma once

#include <cstdint>

#include "veltra/display_list.hpp"
#include "veltra/gbi.hpp"

namespace Veltra {

class RDP;

namespace GBI_S2DEX {

// Offsets of the object texture load record (uObjTxtr, 24 bytes).
namespace txtr {
constexpr uint32_t type = 0;  // u32: low 6 bits 0x33 block, 0x34 tile, 0x30 palette
constexpr uint32_t image = 4; // u32, segmented
constexpr uint32_t tmem = 8;  // u16
constexpr uint32_t tsize = 10;
constexpr uint32_t tline = 12;
constexpr uint32_t sid = 14;  // u16: status slot × 4
constexpr uint32_t flag = 16; // u32
constexpr uint32_t mask = 20; // u32
constexpr uint32_t bytes = 24;
} // namespace txtr

// Offsets of the background records (uObjBg for the copy, uObjScaleBg_t
// for the scaled one; 40 bytes).
namespace bg {
constexpr uint32_t imageX = 0; // u16, 10.5
constexpr uint32_t imageW = 2; // u16, 10.2
constexpr uint32_t frameX = 4; // s16, 10.2
constexpr uint32_t frameW = 6; // u16, 10.2
constexpr uint32_t imageY = 8;
constexpr uint32_t imageH = 10;
constexpr uint32_t frameY = 12;
constexpr uint32_t frameH = 14;
constexpr uint32_t imagePtr = 16; // u32, segmented
constexpr uint32_t imageLoad = 20;
constexpr uint32_t imageFmt = 22; // u8
constexpr uint32_t imageSiz = 23; // u8
constexpr uint32_t imagePal = 24;
constexpr uint32_t imageFlip = 26; // bit 0: mirrored horizontally
constexpr uint32_t tmemW = 28;     // copy
constexpr uint32_t tmemH = 30;
constexpr uint32_t scaleW = 28; // scaled, 5.10
constexpr uint32_t scaleH = 30;
constexpr uint32_t imageYorig = 32; // s32, 20.5
constexpr uint32_t bytes = 40;
} // namespace bg

// The record fields the scaled background's loads read.
struct ScaleBg {
    uint16_t imageX = 0, imageW = 0, frameW = 0, imageY = 0, imageH = 0, frameH = 0;
    int16_t frameX = 0, frameY = 0;
    uint32_t imagePtr = 0;
    uint16_t imageLoad = 0;
    uint8_t imageFmt = 0, imageSiz = 0;
    uint16_t imagePal = 0, imageFlip = 0;
    uint16_t scaleW = 0, scaleH = 0;
    int32_t imageYorig = 0;
};

// The band loader's running position in the image.
struct BandCursor {
    uint32_t loadAddress = 0; // the next line to load, at the band's S offset
    int32_t linesToWrap = 0;  // lines before the image's last one is passed
};

void setup(GBI* gbi);
// The task reset: object render mode 0.
void reset(State* state);

// Copies size bytes (modulo 256) of the record at the segmented address,
// 8-byte aligned, into the RSP's object record buffer as RDRAM holds them;
// false when they do not all lie in the memory (nothing copied).
bool readS2DStruct(State* state, uint32_t segmentedAddress, uint32_t size);
// The object texture load of the record in the buffer.
void doLoadTxtr(State* state, const uint8_t* record);

// Loads the TMEM lines of one band of the scaled background: lines lines
// (plus b for bilinear filtering) from the cursor, across the image's last
// line (and, with h, across its right edge on that line).
void bg1CycTMEMLoad(RDP& rdp, const ScaleBg& record, uint32_t image, BandCursor& cursor, uint32_t rowBytes,
                    uint32_t sOffsetBytes, int32_t imageLines, uint16_t line, int32_t lines, int32_t b, int32_t h);
// The two load steps of it: tile 7 set at tmem with line line (the second
// form only), then a load of rows rows of words 64-bit words from address,
// of an image whose rows lie rowBytes apart.
void bg1CycTMEMLoadTile(RDP& rdp, const ScaleBg& record, uint32_t address, uint32_t rowBytes, int32_t words,
                        int32_t rows);
void bg1CycTMEMSetAndLoadTile(RDP& rdp, const ScaleBg& record, uint16_t tmem, uint16_t line, uint32_t address,
                              uint32_t rowBytes, int32_t words, int32_t rows);

void bg1Cyc(State* state, DisplayList** cursor);
void bgCopy(State* state, DisplayList** cursor);
void objRenderMode(State* state, DisplayList** cursor);
void moveWord(State* state, DisplayList** cursor);
void objLoadTxtr(State* state, DisplayList** cursor);
void objLoadTxSprite(State* state, DisplayList** cursor);
void objLoadTxRect(State* state, DisplayList** cursor);
void objLoadTxRectR(State* state, DisplayList** cursor);
// A texture rectangle when the next command is the half-1 command.
void rdpHalf0(State* state, DisplayList** cursor);

} // namespace GBI_S2DEX

namespace GBI_S2DEX2 {

void setup(GBI* gbi);
// Both resets: object render mode 0, the record buffer and the status
// words cleared.
void reset(State* state);
void moveWord(State* state, DisplayList** cursor);
void rdpHalf0(State* state, DisplayList** cursor);

} // namespace GBI_S2DEX2

} // namespace Veltra
