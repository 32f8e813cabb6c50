// An encoder of the console's published display-list command layouts (the
// F3D-era macros, their F3DEX forms, the renumbered F3DEX2 macros and the
// RDP's own command words), written from the published layouts apart from
// the decoders and from the game's command builders.
#pragma once

#include <cstdint>
#include <vector>

namespace veltra_test {

// Builds display-list commands as plain pairs of 32-bit words, with nothing written to memory and
// no state kept between calls. A caller strings the results into a Commands list; the functions
// that need a pair of commands return such a list themselves, already in order. The namespaces
// follow the command families: f3dex borrows a helper from f3d, and f3dex2 borrows the triangle
// packing from f3dex, while the RDP words stand apart. Operands are mostly ORed in without
// masking, so a value too wide for its field runs into the neighbouring field or the opcode, and
// keeping operands in range is the caller's part.
struct Command {
    uint32_t w0, w1;
};
using Commands = std::vector<Command>;

// The RDP commands, at their display-list opcodes (the RDP opcode with the
// top two bits set); rdp_only() gives a command's raw form.
namespace rdp {
// Clearing the top two bits turns 0xE7000000 into 0x27000000; the operands below them and all of
// w1 stay as they were.
inline Command rdp_only(Command c) { return {c.w0 & 0x3FFFFFFFu, c.w1}; }
inline Command gDPNoOp() { return {0xC0000000u, 0}; }
// The lower-right corner goes in w0 and the upper-left in w1, the reverse of the scissor and tile
// commands. Coordinates are stored as given, in 12 bits each, so the caller supplies them already
// in quarter pixels. Only the first command is built; the texture coordinates and steps that
// follow it are for the caller to add.
inline Command gDPTextureRectangle(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint32_t tile) {
    return {0xE4000000u | (lrx << 12) | lry, (tile << 24) | (ulx << 12) | uly};
}
inline Command gDPTextureRectangleFlip(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint32_t tile) {
    return {0xE5000000u | (lrx << 12) | lry, (tile << 24) | (ulx << 12) | uly};
}
// The casts to uint16_t stop sign extension: pack16(-1, 2) gives 0xFFFF0002, and a negative lo
// can't fill the upper half with ones.
inline uint32_t pack16(int32_t hi, int32_t lo) { return (uint32_t(uint16_t(hi)) << 16) | uint16_t(lo); }
inline Command gDPLoadSync() { return {0xE6000000u, 0}; }
inline Command gDPPipeSync() { return {0xE7000000u, 0}; }
inline Command gDPTileSync() { return {0xE8000000u, 0}; }
inline Command gDPFullSync() { return {0xE9000000u, 0}; }
inline Command gDPSetKeyGB(uint32_t cG, uint32_t sG, uint32_t wG, uint32_t cB, uint32_t sB, uint32_t wB) {
    return {0xEA000000u | (wG << 12) | wB, (cG << 24) | (sG << 16) | (cB << 8) | sB};
}
inline Command gDPSetKeyR(uint32_t cR, uint32_t sR, uint32_t wR) { return {0xEB000000u, (wR << 16) | (cR << 8) | sR}; }
// The 9-bit masks let negative coefficients be passed in two's complement. k2 straddles the words,
// its upper four bits ending w0 and its lower five starting w1: 0x155 leaves 0xA in w0 and puts
// 0x15 at bit 27, which is 0xA8000000.
inline Command gDPSetConvert(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4, uint32_t k5) {
    return {0xEC000000u | ((k0 & 0x1FF) << 13) | ((k1 & 0x1FF) << 4) | ((k2 & 0x1FF) >> 5),
            ((k2 & 0x1F) << 27) | ((k3 & 0x1FF) << 18) | ((k4 & 0x1FF) << 9) | (k5 & 0x1FF)};
}
inline Command gDPSetScissor(uint32_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    return {0xED000000u | (ulx << 12) | uly, (mode << 24) | (lrx << 12) | lry};
}
inline Command gDPSetPrimDepth(uint32_t z, uint32_t dz) { return {0xEE000000u, (z << 16) | dz}; }
// The mask keeps mode0 to the 24 bits below the opcode, so a full 32-bit mode word can be passed
// without damaging it.
inline Command gDPSetOtherMode(uint32_t mode0, uint32_t mode1) { return {0xEF000000u | (mode0 & 0xFFFFFF), mode1}; }
// Shared layout of the tile size and load commands: upper-left in w0, tile and lower-right in w1,
// 12 bits per coordinate. The callers reuse the lower-right slots for other values where their
// command has no rectangle.
inline Command tileRect(uint32_t opcode, uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return {(opcode << 24) | (uls << 12) | ult, (tile << 24) | (lrs << 12) | lrt};
}
// The count lands in the lrs slot in quarter-texel units and nothing is subtracted from it, so it
// acts as the last index: 255 is stored as 0x3FC and covers 256 entries.
inline Command gDPLoadTLUTCmd(uint32_t tile, uint32_t count) { return tileRect(0xF0, tile, 0, 0, count << 2, 0); }
inline Command gDPSetTileSize(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return tileRect(0xF2, tile, uls, ult, lrs, lrt);
}
// dxt takes the slot that holds lrt in the other tile commands.
inline Command gDPLoadBlock(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt) {
    return tileRect(0xF3, tile, uls, ult, lrs, dxt);
}
inline Command gDPLoadTile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return tileRect(0xF4, tile, uls, ult, lrs, lrt);
}
inline Command gDPSetTile(uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem, uint32_t tile, uint32_t palette,
                          uint32_t cmt, uint32_t maskt, uint32_t shiftt, uint32_t cms, uint32_t masks,
                          uint32_t shifts) {
    return {0xF5000000u | (fmt << 21) | (siz << 19) | (line << 9) | tmem, (tile << 24) | (palette << 20) | (cmt << 18) |
                                                                              (maskt << 14) | (shiftt << 10) |
                                                                              (cms << 8) | (masks << 4) | shifts};
}
// Takes whole pixels, so the shifts are the usual 12 and 0 plus 2 for the quarter-pixel fraction.
// A lower-right corner of (319, 239) gives w0 = 0xF64FC3BC.
inline Command gDPFillRectangle(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    return {0xF6000000u | (lrx << 14) | (lry << 2), (ulx << 14) | (uly << 2)}; // pixels
}
inline Command gDPSetFillColor(uint32_t c) { return {0xF7000000u, c}; }
inline Command gDPSetFogColor(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return {0xF8000000u, (r << 24) | (g << 16) | (b << 8) | a};
}
inline Command gDPSetBlendColor(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return {0xF9000000u, (r << 24) | (g << 16) | (b << 8) | a};
}
inline Command gDPSetPrimColor(uint32_t m, uint32_t l, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return {0xFA000000u | (m << 8) | l, (r << 24) | (g << 16) | (b << 8) | a};
}
inline Command gDPSetEnvColor(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return {0xFB000000u, (r << 24) | (g << 16) | (b << 8) | a};
}
inline Command gDPSetCombine(uint32_t mux0, uint32_t mux1) { return {0xFC000000u | (mux0 & 0xFFFFFF), mux1}; }
// The width is stored less one, 320 as 0x13F. A width of 0 would wrap to all ones and overwrite
// the opcode, so it must be at least 1.
inline Command gDPSetTextureImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return {0xFD000000u | (fmt << 21) | (siz << 19) | (width - 1), address};
}
inline Command gDPSetDepthImage(uint32_t address) { return {0xFE000000u, address}; }
inline Command gDPSetColorImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return {0xFF000000u | (fmt << 21) | (siz << 19) | (width - 1), address};
}
} // namespace rdp

// The F3D-era macros (F3D and, with the changes in f3dex, F3DEX).
namespace f3d {
inline Command gSPMatrix(uint32_t address, uint32_t params) { return {0x01000000u | (params << 16) | 64, address}; }
// The count less one and the first index share a byte, a nibble each, and the low half holds the
// length in bytes at 16 per vertex. Sixteen vertices from index 0 give 0x04F00100. n must be 1 to
// 16, since 0 wraps and spills into the opcode.
inline Command gSPVertex(uint32_t address, uint32_t n, uint32_t v0) {
    return {0x04000000u | ((n - 1) << 20) | (v0 << 16) | (n * 16), address};
}
// Indices are stored times ten, one per byte: (1, 2, 3) becomes 0x000A141E. An index above 25 no
// longer fits its byte.
inline Command gSP1Triangle(uint32_t a, uint32_t b, uint32_t c) {
    return {0xBF000000u, ((a * 10) << 16) | ((b * 10) << 8) | (c * 10)};
}
inline Command gSP1Quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return {0xB5000000u, ((a * 10) << 24) | ((b * 10) << 16) | ((c * 10) << 8) | (d * 10)};
}
inline Command gSPDisplayList(uint32_t address) { return {0x06000000u, address}; }
inline Command gSPBranchList(uint32_t address) { return {0x06010000u, address}; }
inline Command gSPEndDisplayList() { return {0xB8000000u, 0}; }
// The offset sits above the index here; f3dex2 has them the other way round, so the two forms
// aren't interchangeable.
inline Command gSPMoveWord(uint32_t index, uint32_t offset, uint32_t data) {
    return {0xBC000000u | (offset << 8) | index, data};
}
// The value is a byte size with the top bit set, one more than n being counted for the ambient
// light: n = 2 gives 0x80000060.
inline Command gSPNumLights(uint32_t n) { return gSPMoveWord(0x02, 0, 0x80000000u + (n + 1) * 32); }
inline Command gSPSegment(uint32_t segment, uint32_t base) { return gSPMoveWord(0x06, segment * 4, base); }
inline Command gSPFogFactor(int16_t fm, int16_t fo) {
    return gSPMoveWord(0x08, 0, (uint32_t(uint16_t(fm)) << 16) | uint16_t(fo));
}
inline Command gSPClipRatioEdge(uint32_t offset, int16_t ratio) { return gSPMoveWord(0x04, offset, uint16_t(ratio)); }
// Lights count from 1, at 0x20 bytes apart. An n of 0 would wrap the offset and spoil the opcode.
inline Command gSPLightColor(uint32_t n, uint32_t color) { return gSPMoveWord(0x0A, 0x20 * (n - 1), color); }
// This family has no opcode of its own for the job, so the vertex is addressed as a byte offset at
// 40 bytes each: vertex 3 with where 0x10 gives offset 0x88.
inline Command gSPModifyVertex(uint32_t vertex, uint32_t where, uint32_t value) {
    return gSPMoveWord(0x0C, vertex * 40 + where, value);
}
inline Command gSPTexture(uint32_t s, uint32_t t, uint32_t level, uint32_t tile, uint32_t on) {
    return {0xBB000000u | (level << 11) | (tile << 8) | on, (s << 16) | t};
}
inline Command gSPSetGeometryMode(uint32_t bits) { return {0xB7000000u, bits}; }
inline Command gSPClearGeometryMode(uint32_t bits) { return {0xB6000000u, bits}; }
// Shift and length are stored plainly here, unlike in f3dex2. The data must already be shifted
// into place, as nothing here moves it.
inline Command gSPSetOtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
    return {0xB9000000u | (shift << 8) | length, data};
}
inline Command gSPSetOtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
    return {0xBA000000u | (shift << 8) | length, data};
}
inline Command gSPPopMatrix(uint32_t which) { return {0xBD000000u, which}; }
inline Command gSPViewport(uint32_t address) { return {0x03000000u | (0x80 << 16) | 16, address}; }
inline Command gSPLookAtY(uint32_t address) { return {0x03000000u | (0x82 << 16) | 16, address}; }
inline Command gSPLookAtX(uint32_t address) { return {0x03000000u | (0x84 << 16) | 16, address}; }
// Lights count from 1 and their indices go up in twos: light 1 is 0x86, light 2 is 0x88.
inline Command gSPLight(uint32_t address, uint32_t n) {
    return {0x03000000u | ((0x86 + 2 * (n - 1)) << 16) | 16, address};
}
inline Command gSPForceMatrix(uint32_t address) { return {0x03000000u | (0x9E << 16) | 16, address}; }
inline Command gDPHalf1(uint32_t word) { return {0xB4000000u, word}; }
inline Command gDPHalf2(uint32_t word) { return {0xB3000000u, word}; }
inline Command gSPCullDisplayList(uint32_t first, uint32_t last) { return {0xBE000000u | first * 40, last * 40}; }
} // namespace f3d

// What F3DEX changes: vertices and triangles (indices doubled), and its own
// commands.
namespace f3dex {
// The count moves to bit 10 and the length, less one, fills the ten bits below: 32 vertices from 0
// give 0x040081FF. The six-bit count allows at most 63, and 0 would wrap the length over the whole
// word.
inline Command gSPVertex(uint32_t address, uint32_t n, uint32_t v0) {
    return {0x04000000u | ((v0 * 2) << 16) | (n << 10) | (16 * n - 1), address};
}
// Fills only the low 24 bits, so the result can be ORed under an opcode as well as stand alone in
// w1. (1, 2, 3) gives 0x00020406; indices must stay below 128.
inline uint32_t tri(uint32_t a, uint32_t b, uint32_t c) { return ((a * 2) << 16) | ((b * 2) << 8) | (c * 2); }
inline Command gSP1Triangle(uint32_t a, uint32_t b, uint32_t c) { return {0xBF000000u, tri(a, b, c)}; }
inline Command gSP2Triangles(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return {0xB1000000u | tri(a, b, c), tri(d, e, f)};
}
inline Command gSP1Quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return {0xB5000000u, ((a * 2) << 24) | tri(b, c, d)};
}
inline Command gSPModifyVertex(uint32_t vertex, uint32_t where, uint32_t value) {
    return {0xB2000000u | (where << 16) | (vertex * 2), value};
}
// Half 1 carries the branch target.
inline Commands gSPBranchLessZraw(uint32_t target, uint32_t vertex, uint32_t z) {
    return {f3d::gDPHalf1(target), {0xB0000000u | ((vertex * 5) << 12) | (vertex * 2), z}};
}
// Half 1 carries the data address.
inline Commands gSPLoadUcode(uint32_t text, uint32_t data) {
    return {f3d::gDPHalf1(data), {0xAF000000u | 0x7FF, text}};
}
} // namespace f3dex

// The F3DEX2 numbering. Its matrix and light constants: projection 4, load
// 2, push 1.
namespace f3dex2 {
inline uint32_t tri(uint32_t a, uint32_t b, uint32_t c) { return f3dex::tri(a, b, c); }
// The low byte holds the end of the range, not its start: 4 vertices from index 8 store 12
// doubled, giving 0x01004018. A decoder gets v0 back by subtracting the count.
inline Command gSPVertex(uint32_t address, uint32_t n, uint32_t v0) {
    return {0x01000000u | (n << 12) | ((v0 + n) << 1), address};
}
inline Command gSPModifyVertex(uint32_t vertex, uint32_t where, uint32_t value) {
    return {0x02000000u | (where << 16) | (vertex * 2), value};
}
inline Command gSPCullDisplayList(uint32_t first, uint32_t last) { return {0x03000000u | first * 2, last * 2}; }
inline Commands gSPBranchLessZraw(uint32_t target, uint32_t vertex, uint32_t z) {
    return {{0xE1000000u, target}, {0x04000000u | ((vertex * 5) << 12) | (vertex * 2), z}};
}
inline Command gSP1Triangle(uint32_t a, uint32_t b, uint32_t c) { return {0x05000000u | tri(a, b, c), 0}; }
inline Command gSP2Triangles(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return {0x06000000u | tri(a, b, c), tri(d, e, f)};
}
// Encoded as two triangles sharing the a-c diagonal: (0, 1, 2, 3) gives 0x07000204 and 0x00000406.
inline Command gSP1Quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return {0x07000000u | tri(a, b, c), tri(a, c, d)};
}
inline Command gSPLine3D(uint32_t a, uint32_t b) { return {0x08000000u | tri(a, b, 0), 0}; }
inline Command gSPSpecial1(uint32_t low) { return {0xD5000000u | low, 0}; }
inline Command gSPDmaIO() { return {0xD6000000u, 0}; }
// The on flag sits at bit 1 here, so on = 1 is stored as 2, where f3d keeps it at bit 0.
inline Command gSPTexture(uint32_t s, uint32_t t, uint32_t level, uint32_t tile, uint32_t on) {
    return {0xD7000000u | (level << 11) | (tile << 8) | (on << 1), (s << 16) | t};
}
// The count is passed as a byte size of 64 per matrix, so popping two stores 128.
inline Command gSPPopMatrixN(uint32_t n) { return {0xD8380002u, n * 64}; }
// w0 carries the bits to keep, hence the inversion: clearing nothing gives 0xD9FFFFFF, and
// clearing 0x200 gives 0xD9FFFDFF. The set bits are applied after the mask, so a bit in both ends
// up set.
inline Command gSPGeometryMode(uint32_t clear, uint32_t set) { return {0xD9000000u | (~clear & 0xFFFFFF), set}; }
// A load without push, params 2, is stored as 3; with push, params 3, it is stored as 2.
inline Command gSPMatrix(uint32_t address, uint32_t params) {
    return {0xDA380000u | ((params ^ 0x1) & 0xFF), address}; // the push bit stored inverted
}
inline Command gSPMoveWord(uint32_t index, uint32_t offset, uint32_t data) {
    return {0xDB000000u | (index << 16) | offset, data};
}
// Length and offset are stored in units of 8 bytes, the length less one first: 16 becomes 1 and 64
// becomes 7. An offset that isn't a multiple of 8 is rounded down, and a length of 0 would wrap
// into the opcode.
inline Command gSPMoveMem(uint32_t index, uint32_t offset, uint32_t length, uint32_t address) {
    return {0xDC000000u | (((length - 1) / 8) << 19) | ((offset / 8) << 8) | index, address};
}
inline Command gSPViewport(uint32_t address) { return gSPMoveMem(0x08, 0, 16, address); }
// The two look-at entries take offsets 0 and 24, so light 1 starts at 48 and gives w0 =
// 0xDC08060A.
inline Command gSPLight(uint32_t address, uint32_t n) { return gSPMoveMem(0x0A, (n + 1) * 24, 16, address); }
inline Command gSPLookAtY(uint32_t address) { return gSPMoveMem(0x0A, 24, 16, address); }
inline Command gSPLookAtX(uint32_t address) { return gSPMoveMem(0x0A, 0, 16, address); }
inline Command gSPForceMatrix(uint32_t address) { return gSPMoveMem(0x0E, 0, 64, address); }
inline Commands gSPLoadUcode(uint32_t text, uint32_t data) {
    return {{0xE1000000u, data}, {0xDD000000u | 0x7FF, text}};
}
inline Command gSPDisplayList(uint32_t address) { return {0xDE000000u, address}; }
inline Command gSPBranchList(uint32_t address) { return {0xDE010000u, address}; }
inline Command gSPEndDisplayList() { return {0xDF000000u, 0}; }
inline Command gDPHalf1(uint32_t word) { return {0xE1000000u, word}; }
inline Command gDPHalf2(uint32_t word) { return {0xF1000000u, word}; }
// The shift is stored as its distance from the top of the word and the length less one: shift 3
// with length 29 stores 0 and 0x1C. The length must be at least 1 and shift plus length at most
// 32, or the subtractions wrap into the opcode.
inline Command gSPSetOtherMode(uint32_t opcode, uint32_t shift, uint32_t length, uint32_t data) {
    return {(opcode << 24) | ((32 - shift - length) << 8) | (length - 1), data};
}
inline Command gSPSetOtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
    return gSPSetOtherMode(0xE2, shift, length, data);
}
inline Command gSPSetOtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
    return gSPSetOtherMode(0xE3, shift, length, data);
}
// Simply 24 bytes per light, without the extra light or the top bit of the f3d form: n = 2 gives
// 48.
inline Command gSPNumLights(uint32_t n) { return gSPMoveWord(0x02, 0, n * 24); }
inline Command gSPSegment(uint32_t segment, uint32_t base) { return gSPMoveWord(0x06, segment * 4, base); }
inline Command gSPFogFactor(int16_t fm, int16_t fo) {
    return gSPMoveWord(0x08, 0, (uint32_t(uint16_t(fm)) << 16) | uint16_t(fo));
}
inline Command gSPInsertMatrix(uint32_t where, uint32_t value) { return gSPMoveWord(0x00, where, value); }
// Counts from 1 like the f3d form, but with lights 24 bytes apart, so light 2 is at offset 24.
inline Command gSPLightColor(uint32_t n, uint32_t color) { return gSPMoveWord(0x0A, 24 * (n - 1), color); }
inline Command gSPPerspNormalize(uint32_t value) { return gSPMoveWord(0x0E, 0, value); }
} // namespace f3dex2

} // namespace veltra_test
