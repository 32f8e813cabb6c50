// An encoder of the 2D sprite microcodes' published records and commands:
// the object texture load (uObjTxtr), the copy background (uObjBg) and the
// scaled background (uObjScaleBg), each laid out big-endian field by field
// as the console's headers declare them; and the command words of both
// numberings. Written from the published layouts, apart from the decoders.
#pragma once

#include <cstdint>
#include <vector>

#include "gbi_encoder.hpp"

namespace veltra_test::s2dex {

// The load types of uObjTxtr (G_OBJLT_TXTRBLOCK, G_OBJLT_TXTRTILE,
// G_OBJLT_TLUT).
constexpr uint32_t TxtrBlock = 0x00001033;
constexpr uint32_t TxtrTile = 0x00FC1034;
constexpr uint32_t TLUT = 0x00000030;

// Two big-endian halfwords in one word, the first at the lower address.
constexpr uint32_t halves(uint32_t first, uint32_t second) { return (first << 16) | (second & 0xFFFF); }

// The records as their 32-bit words, in address order (RDRAM keeps each
// word whole, in host order).
struct ObjTxtr {
    uint32_t type = TxtrBlock;
    uint32_t image = 0;
    uint16_t tmem = 0;
    uint16_t tsize = 0; // block: words - 1 (GS_TB_TSIZE); tile: GS_TT_TWIDTH; palette: entries - 1
    uint16_t tline = 0; // block: dxt (GS_TB_TLINE); tile: GS_TT_THEIGHT
    uint16_t sid = 0;   // status slot × 4
    uint32_t flag = 0;
    uint32_t mask = 0xFFFFFFFF;

    std::vector<uint32_t> words() const { return {type, image, halves(tmem, tsize), halves(tline, sid), flag, mask}; }
};

// The 28 bytes both backgrounds share, then the copy's TMEM fields or the
// scaled one's scales and origin.
struct Bg {
    uint16_t imageX = 0; // 10.5
    uint16_t imageW = 0; // 10.2
    int16_t frameX = 0;  // 10.2
    uint16_t frameW = 0;
    uint16_t imageY = 0;
    uint16_t imageH = 0;
    int16_t frameY = 0;
    uint16_t frameH = 0;
    uint32_t imagePtr = 0;
    uint16_t imageLoad = 0;
    uint8_t imageFmt = 0;
    uint8_t imageSiz = 2;
    uint16_t imagePal = 0;
    uint16_t imageFlip = 0;
    // uObjBg
    uint16_t tmemW = 0;
    uint16_t tmemH = 0;
    // uObjScaleBg
    uint16_t scaleW = 1024; // 5.10
    uint16_t scaleH = 1024;
    int32_t imageYorig = 0; // 20.5

    std::vector<uint32_t> common() const {
        return {halves(imageX, imageW),
                halves(uint16_t(frameX), frameW),
                halves(imageY, imageH),
                halves(uint16_t(frameY), frameH),
                imagePtr,
                halves(imageLoad, (uint32_t(imageFmt) << 8) | imageSiz),
                halves(imagePal, imageFlip)};
    }
    // uObjBg: 40 bytes (the TMEM load fields after tmemH left 0).
    std::vector<uint32_t> copyWords() const {
        std::vector<uint32_t> w = common();
        w.insert(w.end(), {halves(tmemW, tmemH), 0, 0});
        return w;
    }
    // uObjScaleBg: 40 bytes (4 of padding at the end).
    std::vector<uint32_t> scaledWords() const {
        std::vector<uint32_t> w = common();
        w.insert(w.end(), {halves(scaleW, scaleH), uint32_t(imageYorig), 0});
        return w;
    }
};

// gDma0p-style object commands: the record address in w1, the record's
// size − 1 in the low bits of w0.
struct Opcodes {
    uint32_t bg1Cyc, bgCopy, objRenderMode, objLoadTxtr, objLoadTxSprite, objLoadTxRect, objLoadTxRectR, half1, endDl,
        moveWord;
};
constexpr Opcodes S2DEX = {0x01, 0x02, 0xB1, 0xC1, 0xC2, 0xC3, 0xC4, 0xB4, 0xB8, 0xBC};
constexpr Opcodes S2DEX2 = {0x09, 0x0A, 0x0B, 0x05, 0x06, 0x07, 0x08, 0xE1, 0xDF, 0xDB};

inline Command dma(uint32_t opcode, uint32_t address, uint32_t length) {
    return {(opcode << 24) | (length & 0xFFFFFF), address};
}
inline Command gSPObjLoadTxtr(const Opcodes& o, uint32_t address) { return dma(o.objLoadTxtr, address, 24 - 1); }
inline Command gSPObjLoadTxSprite(const Opcodes& o, uint32_t address) {
    return dma(o.objLoadTxSprite, address, 24 + 24 - 1);
}
inline Command gSPBgRect1Cyc(const Opcodes& o, uint32_t address) { return dma(o.bg1Cyc, address, 0); }
inline Command gSPBgRectCopy(const Opcodes& o, uint32_t address) { return dma(o.bgCopy, address, 0); }
inline Command gSPObjRenderMode(const Opcodes& o, uint32_t mode) { return {o.objRenderMode << 24, mode}; }

} // namespace veltra_test::s2dex
