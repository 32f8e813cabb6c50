// The 2D sprite microcodes' decoders: the object texture loads and the two
// backgrounds, emulated by the RDP operations the microcode issues.
#include "veltra/gbi_s2dex.hpp"

#include <algorithm>
#include <cstring>

#include "gbi_fields.hpp"
#include "rsp_bytes.hpp"
#include "veltra/gbi_f3d.hpp"
#include "veltra/gbi_f3dex.hpp"
#include "veltra/gbi_rdp.hpp"
#include "veltra/options.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace {

namespace b = rsp_bytes;

constexpr uint8_t ClampBit = 2;
constexpr uint8_t FmtCI = 2;
constexpr uint8_t Siz32 = 3;
constexpr uint32_t BilinearObjectsBit = 0x8;
constexpr uint32_t TextureFilterMask = 0x3000;
constexpr uint32_t TextureFilterBilinear = 0x2000;

// Floor division of a by a positive d.
int64_t floorDiv(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }

// An address one row before another, kept in the segment of the image.
uint32_t keepTopByte(uint32_t image, uint32_t address) { return (image & 0xFF000000u) | (address & 0x00FFFFFFu); }

GBI_S2DEX::ScaleBg readScaleBg(const uint8_t* r) {
    namespace f = GBI_S2DEX::bg;
    GBI_S2DEX::ScaleBg bg;
    bg.imageX = b::u16(r, f::imageX);
    bg.imageW = b::u16(r, f::imageW);
    bg.frameX = b::s16(r, f::frameX);
    bg.frameW = b::u16(r, f::frameW);
    bg.imageY = b::u16(r, f::imageY);
    bg.imageH = b::u16(r, f::imageH);
    bg.frameY = b::s16(r, f::frameY);
    bg.frameH = b::u16(r, f::frameH);
    bg.imagePtr = b::u32(r, f::imagePtr);
    bg.imageLoad = b::u16(r, f::imageLoad);
    bg.imageFmt = b::u8(r, f::imageFmt);
    bg.imageSiz = b::u8(r, f::imageSiz);
    bg.imagePal = b::u16(r, f::imagePal);
    bg.imageFlip = b::u16(r, f::imageFlip);
    bg.scaleW = b::u16(r, f::scaleW);
    bg.scaleH = b::u16(r, f::scaleH);
    bg.imageYorig = int32_t(b::u32(r, f::imageYorig));
    return bg;
}

uint8_t loadSiz(const GBI_S2DEX::ScaleBg& bg) { return bg.imageSiz == Siz32 ? 3 : 2; }

void setLoadTile(RDP& rdp, const GBI_S2DEX::ScaleBg& bg, uint16_t line, uint16_t tmem) {
    rdp.setTile(7, 0, loadSiz(bg), line, tmem, 0, 0, 0, 0, 0, 0, 0);
}

// The object command's record, copied from w1; null when it does not lie in
// the memory.
const uint8_t* objectRecord(State* state, const DisplayList& c) {
    if (!GBI_S2DEX::readS2DStruct(state, c.w1, (c.w0 & 0xFF) + 1)) {
        return nullptr;
    }
    return state->rsp->objRecord;
}

void objectLoad(State* state, DisplayList** cursor) {
    if (const uint8_t* record = objectRecord(state, **cursor); record != nullptr) {
        GBI_S2DEX::doLoadTxtr(state, record);
    }
}

// The background record at w1; false when it does not lie in the memory.
bool backgroundRecord(State* state, const DisplayList& c) {
    return GBI_S2DEX::readS2DStruct(state, c.w1, GBI_S2DEX::bg::bytes);
}

void rdpHalf0For(State* state, DisplayList** cursor, uint8_t half1) {
    if (!followersReadable(state, *cursor, 1)) {
        return;
    }
    if (uint8_t((*cursor)[1].w0 >> 24) == half1) {
        GBI_RDP::texrect(state, cursor);
    }
}

} // namespace

namespace GBI_S2DEX {

namespace {

constexpr uint8_t Bg1Cyc = 0x01;
constexpr uint8_t BgCopy = 0x02;
constexpr uint8_t LoadUCode = 0xAF;
constexpr uint8_t ObjRenderMode = 0xB1;
constexpr uint8_t SetOtherModeL = 0xB9;
constexpr uint8_t SetOtherModeH = 0xBA;
constexpr uint8_t MoveWord = 0xBC;
constexpr uint8_t ObjLoadTxtr = 0xC1;
constexpr uint8_t ObjLoadTxSprite = 0xC2;
constexpr uint8_t ObjLoadTxRect = 0xC3;
constexpr uint8_t ObjLoadTxRectR = 0xC4;
constexpr uint8_t RDPHalf0 = 0xE4;
constexpr uint32_t ForcedMatrixIndex = 8;

} // namespace

bool readS2DStruct(State* state, uint32_t segmentedAddress, uint32_t size) {
    size %= RSP::ObjRecordBytes;
    const uint32_t address = state->rsp->fromSegmentedMasked(segmentedAddress) & 0xFFFFF8u;
    const uint8_t* source = state->fromRDRAM(address, size);
    if (source == nullptr) {
        return false;
    }
    std::memcpy(state->rsp->objRecord, source, size);
    return true;
}

void doLoadTxtr(State* state, const uint8_t* r) {
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    const uint32_t type = b::u32(r, txtr::type);
    const uint16_t tmem = b::u16(r, txtr::tmem);
    const uint16_t tsize = b::u16(r, txtr::tsize);
    const uint16_t tline = b::u16(r, txtr::tline);
    const uint32_t flag = b::u32(r, txtr::flag);
    const uint32_t mask = b::u32(r, txtr::mask);
    // The record names one of 64 slots; only four exist, so the slot wraps
    // among them rather than reaching past them.
    uint32_t& status = rsp.objStatus[((b::u16(r, txtr::sid) >> 2) & 0x3F) % RSP::ObjStatusSlots];
    if ((status & mask) == flag) {
        return;
    }
    status = (status & ~mask) | (flag & mask);

    const uint32_t width = uint32_t(tsize) + 1;
    rdp.setTextureImage(0, 2, uint16_t(width), rsp.fromSegmented(b::u32(r, txtr::image)));
    const uint32_t signedBits = uint32_t(int32_t(int8_t(uint8_t(type >> 16))));
    const uint32_t v = ((type << 8) & 0xFF0000u) | ((signedBits & width) << 7) | tmem;
    rdp.setTile(7, uint8_t(v >> 21), uint8_t((v >> 19) & 3), uint16_t((v >> 9) & 0x1FF), uint16_t(tmem & 0x1FF), 0, 0,
                0, 0, 0, 0, 0);
    const uint32_t u = ((uint32_t(tsize) << 14) & 0xFFC000u) | tline;
    const uint16_t lrs = uint16_t(u >> 12);
    switch (type & 0x3F) {
    case 0x33:
        rdp.loadBlock(7, 0, 0, lrs, uint16_t(tline & 0xFFF));
        break;
    case 0x34:
        rdp.loadTile(7, 0, 0, lrs, uint16_t(tline & 0xFFF));
        break;
    case 0x30:
        rdp.loadTLUT(7, 0, 0, lrs, 0);
        break;
    default:
        break;
    }
}

void bg1CycTMEMLoadTile(RDP& rdp, const ScaleBg& record, uint32_t address, uint32_t rowBytes, int32_t words,
                        int32_t rows) {
    rdp.setTextureImage(0, loadSiz(record), uint16_t(rowBytes / 2), address);
    rdp.loadTile(7, 0, 0, uint16_t(words * 16 - 16), record.imageSiz == Siz32 ? 0 : uint16_t(rows * 4 - 1));
}

void bg1CycTMEMSetAndLoadTile(RDP& rdp, const ScaleBg& record, uint16_t tmem, uint16_t line, uint32_t address,
                              uint32_t rowBytes, int32_t words, int32_t rows) {
    setLoadTile(rdp, record, line, tmem);
    bg1CycTMEMLoadTile(rdp, record, address, rowBytes, words, rows);
}

void bg1CycTMEMLoad(RDP& rdp, const ScaleBg& record, uint32_t image, BandCursor& cursor, uint32_t rowBytes,
                    uint32_t sOffsetBytes, int32_t imageLines, uint16_t line, int32_t lines, int32_t b, int32_t h) {
    const int32_t P = line;
    const int32_t l = cursor.linesToWrap;
    const int32_t d = l - h;
    const int32_t o = lines + b;
    if (d >= o) {
        // The band ends before the image's last line.
        bg1CycTMEMLoadTile(rdp, record, cursor.loadAddress, rowBytes, P, o);
        cursor.loadAddress += uint32_t(lines) * rowBytes;
        cursor.linesToWrap -= lines;
        return;
    }

    // The band passes the last line: the lines after it come from the
    // image's first, placed on even TMEM lines so that the odd-line swap of
    // every load stays right.
    int32_t odd = l & 1;
    const uint32_t rowStart = image + sOffsetBytes;
    const uint32_t wrapped = odd != 0 ? keepTopByte(image, rowStart - rowBytes) : rowStart;
    if (o - l > 0) {
        bg1CycTMEMSetAndLoadTile(rdp, record, uint16_t(P * (l - odd)), line, wrapped, rowBytes, P, o + odd - l);
    }
    if (h == 1) {
        // The last line also passes the right edge: its end from the first
        // line's start, its start from where the band is.
        const int32_t F = int32_t(rowBytes - sOffsetBytes) >> 3;
        odd ^= 1;
        const int32_t G = P * (d - odd);
        const int32_t rows = odd != 0 ? 2 : 1;
        bg1CycTMEMSetAndLoadTile(rdp, record, uint16_t(F + G), line,
                                 odd != 0 ? keepTopByte(image, image - rowBytes) : image, rowBytes, P - F, rows);
        bg1CycTMEMSetAndLoadTile(rdp, record, uint16_t(G), line,
                                 cursor.loadAddress + rowBytes * uint32_t(d) - (odd != 0 ? rowBytes : 0), rowBytes, F,
                                 rows);
    }
    setLoadTile(rdp, record, line, 0);
    if (d > 0) {
        bg1CycTMEMLoadTile(rdp, record, cursor.loadAddress, rowBytes, P, d);
    }
    cursor.linesToWrap -= lines;
    if (cursor.linesToWrap <= 0) {
        cursor.linesToWrap = imageLines + l - lines;
        cursor.loadAddress = rowStart + rowBytes * uint32_t(lines - l);
    } else {
        cursor.loadAddress += uint32_t(lines) * rowBytes;
    }
}

namespace {

// What the steps of the scaled background share, filled in their order:
// the record, the rectangle it draws, where the texture starts and the
// bands its TMEM budget allows.
struct Bg1CycDraw {
    State& state;
    RSP& rsp;
    RDP& rdp;
    ScaleBg bg;
    int32_t scaleW = 1, scaleH = 1;
    bool mirrored = false;
    // The rectangle drawn, in frame units, and what the scissor cut off it.
    int16_t clipL = 0, clipT = 0, clipR = 0;
    int16_t drawW = 0, drawH = 0;
    int16_t rectX = 0, rectY = 0, rectRight = 0;
    int32_t bilinear = 0;
    // The texture's start in the image, past wraps into the next rows.
    int64_t imageW8 = 0, startS = 0, startT = 0, yOrig = 0;
    int32_t texWidth = 0;
    int32_t h = 0; // 1 when a band's lines pass the image's right edge
    // The bands: texels a TMEM word holds, TMEM words a line (P), lines a
    // band (n), its step (Q), and the band of the first visible row (k).
    int32_t tpw = 0, P = 0, n = 0;
    int64_t Q = 0, R = 0, k = 0;
    int32_t offLines = 0;
    int16_t tFrac = 0;
    int32_t imageLines = 0;
    // The loads' addresses and the drawn texture's first S.
    uint32_t image = 0, rowBytes = 0, sOffsetBytes = 0, rowStart = 0;
    BandCursor band{};
    int16_t sStart = 0;
    uint16_t line = 0;
};

// The visible frame, cut by the scissor (frame quantities are 16-bit):
// false when nothing of it is left.
bool clipBgFrame(Bg1CycDraw& d) {
    const ScaleBg& bg = d.bg;
    const int16_t imgFrameW = int16_t(((int32_t(bg.imageW) * 1024 / d.scaleW) - 1) & ~3);
    const int16_t imgFrameH = int16_t(((int32_t(bg.imageH) * 1024 / d.scaleH) - 1) & ~3);
    const int16_t excessW = int16_t(std::max(0, int32_t(int16_t(bg.frameW - imgFrameW))));
    const int16_t excessH = int16_t(std::max(0, int32_t(int16_t(bg.frameH - imgFrameH))));
    const int16_t visW = int16_t(bg.frameW - excessW);
    const int16_t visH = int16_t(bg.frameH - excessH);
    const int16_t x0 = int16_t(bg.frameX + (d.mirrored ? excessW : 0));
    const FixedRect& scissor = d.rdp.scissor();
    d.clipL = int16_t(std::max(0, int32_t(int16_t(scissor.ulx - x0))));
    d.clipT = int16_t(std::max(0, int32_t(int16_t(scissor.uly - bg.frameY))));
    d.clipR = int16_t(std::max(0, int32_t(int16_t(visW + x0 - scissor.lrx))));
    const int16_t clipB = int16_t(std::max(0, int32_t(int16_t(visH + bg.frameY - scissor.lry))));
    d.drawW = int16_t(visW - d.clipL - d.clipR);
    d.drawH = int16_t(visH - d.clipT - clipB);
    if (d.drawW <= 0 || d.drawH <= 0) {
        return false;
    }
    d.rectX = int16_t(x0 + d.clipL);
    d.rectY = int16_t(bg.frameY + d.clipT);
    d.rectRight = int16_t(d.rectX + d.drawW);
    return true;
}

// 1 when the objects are filtered bilinearly (and the other mode agrees, or
// the mismatch is kept as the console has it).
int32_t bgBilinear(const Bg1CycDraw& d) {
    if ((d.rsp.objRenderMode & BilinearObjectsBit) == 0) {
        return 0;
    }
    if ((d.rdp.otherMode.H & TextureFilterMask) == TextureFilterBilinear) {
        return 1;
    }
    return d.state.enhancementConfig().fixBilerpMismatch ? 0 : 1;
}

// Where the texture starts: past the right edge the image goes on in the
// next row.
void findBgTextureStart(Bg1CycDraw& d) {
    const ScaleBg& bg = d.bg;
    d.imageW8 = int64_t(bg.imageW) * 8;
    const int64_t imageH8 = int64_t(bg.imageH) * 8;
    const int32_t clipS = d.mirrored ? d.clipR : d.clipL;
    d.startS = ((int64_t(clipS) * d.scaleW) >> 7) + bg.imageX;
    d.startT = ((int64_t(d.clipT) * d.scaleH) >> 7) + bg.imageY;
    d.yOrig = bg.imageYorig;
    if (d.startS >= d.imageW8) {
        const int64_t wraps = d.startS / d.imageW8;
        d.startS -= wraps * d.imageW8;
        d.startT += 32 * wraps;
        d.yOrig += 32 * wraps;
    }
    if (d.startT >= imageH8) {
        const int64_t wraps = d.startT / imageH8;
        d.startT -= wraps * imageH8;
        d.yOrig -= wraps * imageH8;
    }
    d.texWidth = (int32_t(d.drawW) * d.scaleW) >> 7;
    d.h = d.texWidth + 32 * d.bilinear + d.startS >= d.imageW8 ? 1 : 0;
}

// The TMEM budget (the line of a band and its number of lines) and the band
// the first visible row falls in: false when a band holds no whole line, as
// the bands would never advance.
bool planBgBands(Bg1CycDraw& d) {
    const ScaleBg& bg = d.bg;
    d.tpw = 512 >> (bg.imageSiz & 3);
    int32_t budget = 10240, tmemLines = 480;
    if (bg.imageSiz != Siz32) {
        budget = int32_t(std::min<int64_t>(((int64_t(bg.frameW) * d.scaleW) >> 7) + 32 * d.bilinear, d.imageW8));
        tmemLines = bg.imageFmt == FmtCI ? 256 : 512;
    }
    d.P = (budget + d.tpw - 1) / d.tpw + 1;
    d.n = tmemLines / d.P - d.bilinear;
    if (d.n <= 0) {
        return false;
    }
    d.Q = (int64_t(d.n) << 20) / d.scaleH;

    d.R = floorDiv((d.startT - d.yOrig) * 32, d.scaleH);
    d.k = floorDiv(d.R * 1024, d.Q);
    const int64_t rem = (d.R * 1024 - ((d.k * d.Q) & ~int64_t(0x3FF))) >> 10;
    d.offLines = int32_t((rem * d.scaleH) >> 10);
    d.tFrac = int16_t(((rem * d.scaleH) >> 5) & 0x1F);
    d.imageLines = bg.imageH >> 2;
    int64_t startLine = (d.yOrig >> 5) + d.k * d.n + d.offLines;
    if (startLine < 0) {
        startLine += d.imageLines;
    } else if (startLine >= d.imageLines) {
        startLine -= d.imageLines;
    }

    d.image = d.rsp.fromSegmented(bg.imagePtr);
    d.rowBytes = uint32_t((d.imageW8 / d.tpw) * 8);
    d.sOffsetBytes = uint32_t((d.startS / d.tpw) * 8);
    d.rowStart = d.image + d.sOffsetBytes;
    d.band.loadAddress = d.rowStart + uint32_t(startLine) * d.rowBytes;
    d.band.linesToWrap = int32_t(d.imageLines - startLine);
    d.sStart = int16_t(d.startS & (d.tpw - 1));
    if (d.mirrored) {
        d.sStart = int16_t(-(d.sStart + d.texWidth));
    }
    d.line = uint16_t(d.P);
    return true;
}

// The fast path: the whole image in one load and one rectangle, when it has
// a replacement or copies a framebuffer. Opens the sprite command either
// way; true when it drew (and closed it).
bool drawWholeBg(Bg1CycDraw& d, uint64_t& hash) {
    const ScaleBg& bg = d.bg;
    RDP& rdp = d.rdp;
    if (!d.state.enhancementConfig().framebufferFastPath) {
        d.state.startSpriteCommand(hash);
        return false;
    }
    const uint16_t s1 = uint16_t(d.sStart + bg.imageW), t1 = uint16_t(d.tFrac + bg.imageH);
    const uint16_t s0 = uint16_t(d.sStart), t0 = uint16_t(d.tFrac);
    rdp.setTextureImage(0, loadSiz(bg), uint16_t(d.rowBytes / 2), d.band.loadAddress);
    rdp.setTileSize(0, s0, t0, s1, t1);
    const bool whole =
        rdp.loadTileReplacementCheck(7, s0, t0, s1, t1, bg.imageSiz, bg.imageFmt, bg.imageLoad, bg.imagePal, hash) ||
        rdp.loadTileCopyCheck(7, s0, t0, s1, t1);
    d.state.startSpriteCommand(hash);
    if (!whole) {
        return false;
    }
    const int32_t top = d.rectY & ~3;
    rdp.setTileReplacementHash(0, hash);
    rdp.loadTile(7, s0, t0, s1, t1);
    rdp.drawTexRect(d.rectX, top, d.rectRight, top + d.drawH, 0, d.sStart, d.tFrac, int16_t(bg.scaleW),
                    int16_t(bg.scaleH), false);
    rdp.clearTileReplacementHash(0);
    d.state.endSpriteCommand();
    return true;
}

// Bands of n lines, each drawn as the frame rows it covers.
void drawBgBands(Bg1CycDraw& d) {
    const ScaleBg& bg = d.bg;
    RDP& rdp = d.rdp;
    BandCursor& band = d.band;
    const int32_t n = d.n;
    const int64_t Q = d.Q;
    int32_t y = d.rectY >> 2;
    int32_t rowsLeft = d.drawH >> 2;
    const int64_t kQ = d.k * Q;
    int64_t acc = (kQ & 0x3FF) + Q - (d.R * 1024 - (kQ & ~int64_t(0x3FF)));
    int32_t lines = n - d.offLines;
    int16_t t = d.tFrac;
    bool first = true;
    while (rowsLeft > 0) {
        if (!first) {
            acc += Q;
            lines = n;
            t = 0;
        }
        int32_t rows = int32_t(acc >> 10);
        if (rows > 0) {
            const int32_t remaining = rowsLeft - rows;
            if (remaining < 0) {
                lines = std::min<int32_t>(n, int32_t((int64_t(remaining) * d.scaleH) >> 10) + lines + 1);
                rows = rowsLeft;
            }
            acc = first ? (((kQ & 0x3FF) + Q) & 0x3FF) : (acc & 0x3FF);
            bg1CycTMEMLoad(rdp, bg, d.image, band, d.rowBytes, d.sOffsetBytes, d.imageLines, d.line, lines, d.bilinear,
                           d.h);
            rdp.drawTexRect(d.rectX, y * 4, d.rectRight, (y + rows) * 4, 0, d.sStart, t, int16_t(bg.scaleW),
                            int16_t(bg.scaleH), false);
            y += rows;
            rowsLeft = remaining;
        } else {
            band.linesToWrap -= lines;
            if (band.linesToWrap > 0) {
                band.loadAddress += uint32_t(lines) * d.rowBytes;
            } else {
                band.loadAddress = d.rowStart - uint32_t(band.linesToWrap) * d.rowBytes;
                band.linesToWrap += d.imageLines;
            }
        }
        first = false;
    }
}

} // namespace

void bg1Cyc(State* state, DisplayList** cursor) {
    if (!backgroundRecord(state, **cursor)) {
        return;
    }
    Bg1CycDraw d{*state, *state->rsp, *state->rdp, readScaleBg(state->rsp->objRecord)};
    const ScaleBg& bg = d.bg;
    // An image without width or height has nothing to wrap into.
    if (bg.imageW == 0 || bg.imageH == 0) {
        return;
    }
    d.scaleW = bg.scaleW != 0 ? bg.scaleW : 1;
    d.scaleH = bg.scaleH != 0 ? bg.scaleH : 1;
    d.mirrored = (bg.imageFlip & 1) != 0;
    if (!clipBgFrame(d)) {
        return;
    }
    d.bilinear = bgBilinear(d);
    findBgTextureStart(d);
    if (!planBgBands(d)) {
        return;
    }

    d.rdp.setTile(7, 0, loadSiz(bg), d.line, 0, 0, 0, 0, 0, 0, 0, 0);
    d.rdp.setTile(0, bg.imageFmt, bg.imageSiz, d.line, 0, uint8_t(bg.imagePal & 0xFF), ClampBit, ClampBit, 15, 15, 0,
                  0);
    uint64_t hash = 0;
    if (drawWholeBg(d, hash)) {
        return;
    }
    d.rdp.setTileSize(0, 0, 0, 0, 0);
    if (d.drawH >= 4) {
        drawBgBands(d);
    }
    d.state.endSpriteCommand();
}

void bgCopy(State* state, DisplayList** cursor) {
    if (!backgroundRecord(state, **cursor)) {
        return;
    }
    RSP& rsp = *state->rsp;
    RDP& rdp = *state->rdp;
    const uint8_t* r = rsp.objRecord;
    const uint16_t imageW = b::u16(r, bg::imageW), imageH = b::u16(r, bg::imageH);
    const int32_t frameX = b::s16(r, bg::frameX), frameY = b::s16(r, bg::frameY);
    const int32_t frameW = b::u16(r, bg::frameW), frameH = b::u16(r, bg::frameH);
    const uint8_t fmt = b::u8(r, bg::imageFmt), siz = b::u8(r, bg::imageSiz);
    const uint16_t imageLoad = b::u16(r, bg::imageLoad), imagePal = b::u16(r, bg::imagePal);
    const uint16_t tmemH = b::u16(r, bg::tmemH);

    // The 64-bit words of an image row (10.2 texels): a 16-bit row of w
    // texels is w / 4 words, each size step doubles or halves it; a 32-bit
    // row counts the words of one TMEM half.
    const uint32_t shift = siz == Siz32 ? 4u : 6u - (siz & 3u);
    const uint16_t line = uint16_t(imageW >> shift);
    const uint8_t palette = uint8_t(imagePal & 0xFF);
    rdp.setTextureImage(fmt, siz, uint16_t(imageW >> 2), rsp.fromSegmented(b::u32(r, bg::imagePtr)));
    rdp.setTile(7, fmt, siz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, fmt, siz, line, 0, palette, 0, 0, 0, 0, 0, 0);

    const uint16_t w4 = uint16_t(imageW - 4), h4 = uint16_t(imageH - 4);
    const int32_t right = frameX + frameW - 4;
    uint64_t hash = 0;
    if (state->enhancementConfig().framebufferFastPath) {
        if (rdp.loadTileReplacementCheck(7, 0, 0, w4, h4, siz, fmt, imageLoad, imagePal, hash) ||
            rdp.loadTileCopyCheck(7, 0, 0, w4, h4)) {
            state->startSpriteCommand(hash);
            rdp.setTileReplacementHash(0, hash);
            rdp.setTileSize(0, 0, 0, w4, h4);
            rdp.loadTile(7, 0, 0, w4, h4);
            rdp.drawTexRect(frameX, frameY, right, frameY + frameH - 4, 0, 0, 0, 0x1000, 0x400, false);
            rdp.clearTileReplacementHash(0);
            state->endSpriteCommand();
            return;
        }
    }
    state->startSpriteCommand(hash);

    // Bands as high as TMEM holds; a colour-indexed image keeps its palette
    // in the other half. A band of no lines draws nothing.
    const uint16_t rows = fmt == FmtCI ? uint16_t(tmemH / 2) : tmemH;
    rdp.setTileSize(0, 0, 0, w4, uint16_t(rows - 4));
    if (rows > 0 && imageH >= rows) {
        const uint32_t bands = imageH / rows;
        for (uint32_t i = 0; i < bands; i++) {
            const uint16_t t0 = uint16_t(rows * i);
            rdp.loadTile(7, 0, t0, w4, uint16_t(t0 + rows - 4));
            rdp.drawTexRect(frameX, frameY + t0, right, frameY + t0 + rows - 4, 0, 0, 0, 0x1000, 0x400, false);
        }
    }
    state->endSpriteCommand();
}

void objRenderMode(State* state, DisplayList** cursor) { state->rsp->setObjRenderMode((*cursor)->w1); }

void moveWord(State* state, DisplayList** cursor) {
    if ((*cursor)->p0(0, 8) != ForcedMatrixIndex) {
        GBI_F3D::moveWord(state, cursor);
    }
}

void objLoadTxtr(State* state, DisplayList** cursor) { objectLoad(state, cursor); }
void objLoadTxSprite(State* state, DisplayList** cursor) { objectLoad(state, cursor); }
void objLoadTxRect(State* state, DisplayList** cursor) { objectLoad(state, cursor); }
void objLoadTxRectR(State* state, DisplayList** cursor) { objectLoad(state, cursor); }

void rdpHalf0(State* state, DisplayList** cursor) { rdpHalf0For(state, cursor, GBI_F3D::F3DOpcodes.rdpHalf1); }

void reset(State* state) { state->rsp->setObjRenderMode(0); }

void setup(GBI* gbi) {
    GBI_F3D::setConstants(gbi);
    gbi->resetFromTask = reset;
    gbi->resetFromLoad = nullptr;
    GBI_F3D::setupShared(gbi, GBI_F3D::F3DOpcodes);
    GBIFunction* map = gbi->map.data();
    map[Bg1Cyc] = bg1Cyc;
    map[BgCopy] = bgCopy;
    map[LoadUCode] = GBI_F3DEX::loadUCode;
    map[ObjRenderMode] = objRenderMode;
    map[SetOtherModeL] = GBI_F3D::setOtherModeL;
    map[SetOtherModeH] = GBI_F3D::setOtherModeH;
    map[MoveWord] = moveWord;
    map[ObjLoadTxtr] = objLoadTxtr;
    map[ObjLoadTxSprite] = objLoadTxSprite;
    map[ObjLoadTxRect] = objLoadTxRect;
    map[ObjLoadTxRectR] = objLoadTxRectR;
    map[RDPHalf0] = rdpHalf0;
}

} // namespace GBI_S2DEX

namespace GBI_S2DEX2 {

namespace {

constexpr uint8_t ObjLoadTxtr = 0x05;
constexpr uint8_t ObjLoadTxSprite = 0x06;
constexpr uint8_t ObjLoadTxRect = 0x07;
constexpr uint8_t ObjLoadTxRectR = 0x08;
constexpr uint8_t Bg1Cyc = 0x09;
constexpr uint8_t BgCopy = 0x0A;
constexpr uint8_t ObjRenderMode = 0x0B;
constexpr uint8_t MoveWord = 0xDB;
constexpr uint8_t LoadUCode = 0xDD;
constexpr uint8_t SetOtherModeL = 0xE2;
constexpr uint8_t SetOtherModeH = 0xE3;
constexpr uint8_t RDPHalf0 = 0xE4;
constexpr uint8_t SetOtherMode = 0xEF;
constexpr uint32_t ForcedMatrixIndex = 8;

} // namespace

void moveWord(State* state, DisplayList** cursor) {
    if ((*cursor)->p0(16, 8) != ForcedMatrixIndex) {
        GBI_F3DEX2::moveWord(state, cursor);
    }
}

void rdpHalf0(State* state, DisplayList** cursor) { rdpHalf0For(state, cursor, GBI_F3D::F3DEX2Opcodes.rdpHalf1); }

void reset(State* state) {
    RSP& rsp = *state->rsp;
    rsp.setObjRenderMode(0);
    std::memset(rsp.objRecord, 0, sizeof(rsp.objRecord));
    std::fill(std::begin(rsp.objStatus), std::end(rsp.objStatus), 0u);
}

void setup(GBI* gbi) {
    GBI_F3DEX2::setConstants(gbi);
    gbi->resetFromTask = reset;
    gbi->resetFromLoad = reset;
    GBI_F3D::setupShared(gbi, GBI_F3D::F3DEX2Opcodes);
    GBIFunction* map = gbi->map.data();
    map[Bg1Cyc] = GBI_S2DEX::bg1Cyc;
    map[BgCopy] = GBI_S2DEX::bgCopy;
    map[LoadUCode] = GBI_F3DEX::loadUCode;
    map[ObjRenderMode] = GBI_S2DEX::objRenderMode;
    map[SetOtherModeL] = GBI_F3DEX2::setOtherModeL;
    map[SetOtherModeH] = GBI_F3DEX2::setOtherModeH;
    map[SetOtherMode] = GBI_F3DEX2::setOtherMode;
    map[MoveWord] = moveWord;
    map[ObjLoadTxtr] = GBI_S2DEX::objLoadTxtr;
    map[ObjLoadTxSprite] = GBI_S2DEX::objLoadTxSprite;
    map[ObjLoadTxRect] = GBI_S2DEX::objLoadTxRect;
    map[ObjLoadTxRectR] = GBI_S2DEX::objLoadTxRectR;
    map[RDPHalf0] = rdpHalf0;
}

} // namespace GBI_S2DEX2

} // namespace Veltra
