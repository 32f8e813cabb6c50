// The extended Fast3D decoders. F3DEX keeps the F3D opcodes and most of its
// decoders; F3DEX2 renumbers every command and moves some fields.
// Triangle indices of both are stored doubled: a 7-bit field from bit 1
// upward reads the index.
#include "veltra/gbi_f3dex.hpp"

#include "gbi_fields.hpp"
#include "veltra/gbi_f3d.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace op = drimzel::gbi::op;

namespace GBI_F3DEX {

namespace {

// setup() below registers these seven by number; its other entries take their opcodes from the
// shared op names.
constexpr uint8_t LoadUCode = 0xAF;
constexpr uint8_t BranchZ = 0xB0;
constexpr uint8_t ModifyVertex = 0xB2;
constexpr uint8_t Quad = 0xB5;
constexpr uint8_t PopMatrix = 0xBD;
constexpr uint8_t CullDl = 0xBE;
constexpr uint8_t Sprite2DBase = 0x09;

} // namespace

void vertex(State* state, DisplayList** cursor) {
    namespace f = drimzel::gbi::vertex_fields;
    const DisplayList& c = **cursor;
    // Count and first slot are named bit fields here, and first is taken as it stands. The F3DEX2
    // decoder has to work it out from an end index instead.
    state->rsp->setVertex(c.w1, field(c, f::count), field(c, f::first));
}

void loadUCode(State* state, DisplayList** cursor) {
    // The data address came in the half-1 word before.
    state->external.interpreter->loadUCodeGBI((*cursor)->w1, state->rdpHalf1, false);
}

// The first argument is whatever the last half-1 command left in rdpHalf1, so that command has to
// run before this one. The vertex index is stored doubled like the triangle ones, but 11 bits
// wide: a stored 20 reads as 10. The cursor itself is handed on, not just the command.
void branchZ(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->branchZ(state->rdpHalf1, uint16_t(c.p0(1, 11)), c.w1, cursor);
}

// All three indices sit in w1, one to a byte. A byte of 0x0A reads as slot 5, because the field
// starts at bit 1.
void tri1(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->drawIndexedTri(c.p1(17, 7), c.p1(9, 7), c.p1(1, 7));
}

void tri2(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The first triangle lies in w0 and the second in w1, with the same byte positions in both
    // words. The 2 passed below counts triangles, not indices.
    const uint32_t slots[6] = {c.p0(17, 7), c.p0(9, 7), c.p0(1, 7), c.p1(17, 7), c.p1(9, 7), c.p1(1, 7)};
    state->rsp->drawIndexedTris(slots, 2);
}

void quad(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    const uint32_t a = c.p1(25, 7), b = c.p1(17, 7), v = c.p1(9, 7), d = c.p1(1, 7);
    // The four corners are split along the diagonal from a to v, and both halves keep the winding.
    // Corners 0, 1, 2, 3 become 0, 1, 2 and 0, 2, 3.
    const uint32_t slots[6] = {a, b, v, a, v, d};
    state->rsp->drawIndexedTris(slots, 2);
}

void modifyVertex(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The low half of w0 is a doubled vertex index, so 6 names vertex 3. The byte above it selects
    // what w1 replaces.
    state->rsp->modifyVertex(uint16_t(c.p0(1, 15)), uint16_t(c.p0(16, 8)), c.w1);
}

// The command would end a list whose bounding vertices are off screen. Doing nothing lets the list
// run on, which costs work but not picture.
void cullDl(State*, DisplayList**) {}

// Constants and reset are those of F3D. The entries are written after setupShared(), so they stand
// over anything it put at the same opcode; keep that order when adding one.
void setup(GBI* gbi) {
    GBI_F3D::setConstants(gbi);
    gbi->resetFromTask = GBI_F3D::reset;
    gbi->resetFromLoad = GBI_F3D::reset;
    GBI_F3D::setupShared(gbi, GBI_F3D::F3DOpcodes);
    GBIFunction* map = gbi->map.data();
    map[op::matrix] = GBI_F3D::matrix;
    map[op::move_mem] = GBI_F3D::moveMem;
    map[op::vertex] = vertex;
    map[Sprite2DBase] = GBI_F3D::ignored;
    map[LoadUCode] = loadUCode;
    map[BranchZ] = branchZ;
    map[op::triangles] = tri2;
    map[ModifyVertex] = modifyVertex;
    map[Quad] = quad;
    map[op::clear_geometry_mode] = GBI_F3D::clearGeometryMode;
    map[op::set_geometry_mode] = GBI_F3D::setGeometryMode;
    map[op::set_other_mode_l] = GBI_F3D::setOtherModeL;
    map[op::set_other_mode_h] = GBI_F3D::setOtherModeH;
    map[op::texture] = GBI_F3D::texture;
    map[op::move_word] = GBI_F3D::moveWord;
    map[PopMatrix] = GBI_F3D::popMatrix;
    map[CullDl] = cullDl;
    map[op::triangle] = tri1;
}

} // namespace GBI_F3DEX

namespace GBI_F3DEX2 {

namespace {

// The F3DEX2 numbering.
constexpr uint8_t Vertex = 0x01;
// These numbers index the map in setup() below. The F3DZEX2 and L3DEX2 setups replace entries 0x04
// and 0x08 by literal number, so a change to BranchZ or Line3D has to be made there too.
constexpr uint8_t ModifyVertex = 0x02;
constexpr uint8_t CullDl = 0x03;
constexpr uint8_t BranchZ = 0x04;
constexpr uint8_t Tri1 = 0x05;
constexpr uint8_t Tri2 = 0x06;
constexpr uint8_t Quad = 0x07;
constexpr uint8_t Line3D = 0x08;
constexpr uint8_t Special1 = 0xD5;
constexpr uint8_t DmaIO = 0xD6;
constexpr uint8_t Texture = 0xD7;
constexpr uint8_t PopMatrix = 0xD8;
constexpr uint8_t GeometryMode = 0xD9;
constexpr uint8_t Matrix = 0xDA;
constexpr uint8_t MoveWord = 0xDB;
constexpr uint8_t MoveMem = 0xDC;
constexpr uint8_t LoadUCode = 0xDD;
constexpr uint8_t SetOtherModeL = 0xE2;
constexpr uint8_t SetOtherModeH = 0xE3;
constexpr uint8_t SetOtherMode = 0xEF;

// A matrix is 4 by 4 entries of 32 bits. popMatrix() gets its amount in bytes and divides by this,
// so 128 pops two.
constexpr uint32_t MatrixBytes = 64;

// The other-mode command gives its length less one and the shift of its
// field's far end.
void otherModeFields(const DisplayList& c, uint32_t& length, uint32_t& shift) {
    length = c.p0(0, 8) + 1;
    // Undoes the stored form 32 - shift - length. A field of 29 bits at shift 3 is stored as 28
    // and 0, and 31 - 0 - 28 gives 3 back.
    const int32_t s = 31 - int32_t(c.p0(8, 8)) - int32_t(c.p0(0, 8));
    // The sum is signed so that stored values adding up to more than 31 end at shift 0 rather than
    // at a huge unsigned one.
    shift = s > 0 ? uint32_t(s) : 0;
}

} // namespace

void vertex(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The command stores the end index.
    const uint32_t count = c.p0(12, 8);
    // Four vertices from slot 8 on end at 12, stored doubled as 24: the field reads 12, and 12 - 4
    // gives slot 8.
    state->rsp->setVertex(c.w1, count, c.p0(1, 7) - count);
}

// Unlike its F3DEX namesake this one reads the indices from w0.
void tri1(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->drawIndexedTri(c.p0(17, 7), c.p0(9, 7), c.p0(1, 7));
}

void tri2(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    const uint32_t slots[6] = {c.p0(17, 7), c.p0(9, 7), c.p0(1, 7), c.p1(17, 7), c.p1(9, 7), c.p1(1, 7)};
    state->rsp->drawIndexedTris(slots, 2);
}

// The command already holds two whole triangles, so nothing has to be split as in F3DEX.
void quad(State* state, DisplayList** cursor) { tri2(state, cursor); }

void line3D(State*, DisplayList**) {}

void special1(State* state, DisplayList** cursor) {
    const GBI* current = state->external.interpreter->currentGBI;
    // The flag belongs to the build and not to the family, so it is looked up on the current GBI
    // at run time. Builds without it share this decoder and skip the command.
    if ((*cursor)->p0(0, 8) == 1 && current != nullptr && current->flags.special1MVP) {
        state->rsp->specialComputeModelViewProj();
    }
}

void dmaIO(State*, DisplayList**) {}

void texture(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The on field starts at bit 1 of w0, below the tile and level fields. The two halves of w1
    // are the s and t scales, s in the upper one.
    state->rsp->setTexture(uint8_t(c.p0(8, 3)), uint8_t(c.p0(11, 3)), uint8_t(c.p0(1, 7)), uint16_t(c.p1(16, 16)),
                           uint16_t(c.p1(0, 16)));
}

void popMatrix(State* state, DisplayList** cursor) { state->rsp->popMatrix((*cursor)->w1 / MatrixBytes); }

void geometryMode(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The low 24 bits of w0 are the mode bits to keep and w1 those to set, so one command does the
    // work of the separate clear and set commands of F3DEX.
    state->rsp->modifyGeometryMode(c.p0(0, 24), c.w1);
}

void matrix(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The push bit is stored inverted.
    state->rsp->matrix(c.w1, uint8_t(c.p0(0, 8) ^ state->rsp->pushMask));
}

void moveWord(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    RSP& rsp = *state->rsp;
    const uint32_t offset = c.p0(0, 16);
    // The byte at bit 16 picks the table and the low half of w0 is a byte offset into it. Tables
    // without a case are ignored.
    switch (c.p0(16, 8)) {
    case 0x00:
        rsp.insertMatrix(offset, c.w1);
        break;
    case 0x02:
        // The count comes as the byte size of the light records, 24 each: 48 means two lights.
        rsp.setLightCount(uint8_t(c.w1 / 24));
        break;
    case 0x04:
        // The four edges have offsets 0x04, 0x0C, 0x14 and 0x1C. For 0x0C the sum is 0x808,
        // shifted 0x101, and the cast keeps edge 1.
        rsp.setClipRatioEdge(uint8_t((offset + 0x7FC) >> 3), int16_t(c.w1));
        break;
    case 0x06:
        // Segment offsets go up in fours, so the field from bit 2 is the segment number: 0x18 is
        // segment 6.
        rsp.setSegment(c.p0(2, 4), c.w1);
        break;
    case 0x08:
        rsp.setFog(int16_t(c.w1 >> 16), int16_t(c.w1));
        break;
    case 0x0A:
        // Division drops the position inside the 24-byte record, so both colour words of a light,
        // such as 0x18 and 0x1C, reach light 1.
        rsp.setLightColor(uint8_t(offset / 24), c.w1);
        break;
    case 0x0C:
        rsp.setModelViewProjChanged(c.w1 == 0);
        break;
    case 0x0E:
        rsp.setPerspNorm(c.w1);
        break;
    default:
        break;
    }
}

void moveMem(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    RSP& rsp = *state->rsp;
    switch (c.p0(0, 8)) {
    case 0x08:
        rsp.setViewport(c.w1);
        break;
    case 0x0E:
        rsp.forceMatrix(c.w1);
        break;
    case 0x0A: {
        // Two look-at records of 24 bytes, then the lights.
        const uint32_t offset = (c.p0(8, 8) * 8) & 0xFF;
        // The offset is stored in units of 8 bytes. Offsets 0 and 24 are the look-at records; 48
        // gives 48 / 24 - 2, light 0, and 72 gives light 1.
        if (offset < 48) {
            rsp.setLookAt(uint8_t(offset / 24), c.w1);
        } else {
            rsp.setLight(uint8_t(offset / 24 - 2), c.w1);
        }
        break;
    }
    default:
        break;
    }
}

void setOtherModeL(State* state, DisplayList** cursor) {
    uint32_t length = 0, shift = 0;
    otherModeFields(**cursor, length, shift);
    state->rsp->setOtherModeL(length, shift, (*cursor)->w1);
}

void setOtherModeH(State* state, DisplayList** cursor) {
    uint32_t length = 0, shift = 0;
    otherModeFields(**cursor, length, shift);
    state->rsp->setOtherModeH(length, shift, (*cursor)->w1);
}

// Sets both mode words at once, without the length and shift the two decoders above need: 24 bits
// for the high word, all of w1 for the low one.
void setOtherMode(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setOtherMode(c.p0(0, 24), c.w1);
}

void reset(State* state) { state->rsp->setClipRatioAll(2); }

void setConstants(GBI* gbi) {
    // The push values are those after matrix() has turned the inverted bit back. Both-sides
    // culling is the front and back bits together, 0x200 + 0x400.
    gbi->constants = {
        {F3DENUM::G_MTX_MODELVIEW, 0x0},  {F3DENUM::G_MTX_PROJECTION, 0x4},      {F3DENUM::G_MTX_MUL, 0x0},
        {F3DENUM::G_MTX_LOAD, 0x2},       {F3DENUM::G_MTX_NOPUSH, 0x0},          {F3DENUM::G_MTX_PUSH, 0x1},
        {F3DENUM::G_TEXTURE_ENABLE, 0x0}, {F3DENUM::G_SHADING_SMOOTH, 0x200000}, {F3DENUM::G_CULL_FRONT, 0x200},
        {F3DENUM::G_CULL_BACK, 0x400},    {F3DENUM::G_CULL_BOTH, 0x600}};
}

// The four decoders taken from GBI_F3DEX differ in opcode alone. The F3DZEX2 and L3DEX2 setups
// start from this one, so a change here reaches them as well.
void setup(GBI* gbi) {
    setConstants(gbi);
    gbi->resetFromTask = reset;
    gbi->resetFromLoad = reset;
    GBI_F3D::setupShared(gbi, GBI_F3D::F3DEX2Opcodes);
    GBIFunction* map = gbi->map.data();
    map[Vertex] = vertex;
    map[ModifyVertex] = GBI_F3DEX::modifyVertex;
    map[CullDl] = GBI_F3DEX::cullDl;
    map[BranchZ] = GBI_F3DEX::branchZ;
    map[Tri1] = tri1;
    map[Tri2] = tri2;
    map[Quad] = quad;
    map[Line3D] = line3D;
    map[Special1] = special1;
    map[DmaIO] = dmaIO;
    map[Texture] = texture;
    map[PopMatrix] = popMatrix;
    map[GeometryMode] = geometryMode;
    map[Matrix] = matrix;
    map[MoveWord] = moveWord;
    map[MoveMem] = moveMem;
    map[LoadUCode] = GBI_F3DEX::loadUCode;
    map[SetOtherModeL] = setOtherModeL;
    map[SetOtherModeH] = setOtherModeH;
    map[SetOtherMode] = setOtherMode;
}

} // namespace GBI_F3DEX2

namespace GBI_F3DZEX2 {

void branchW(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    // The vertex field is 7 bits wide here against 11 in branchZ(); the half-1 word has to come
    // first in the same way.
    state->rsp->branchW(state->rdpHalf1, uint16_t(c.p0(1, 7)), c.w1, cursor);
}

void setup(GBI* gbi) {
    GBI_F3DEX2::setup(gbi);
    // This has to follow the base setup, which would otherwise put branchZ back at 0x04.
    gbi->map[0x04] = branchW;
}

} // namespace GBI_F3DZEX2

namespace GBI_L3DEX2 {

// Lines are not drawn.
void line3D(State*, DisplayList**) {}

void setup(GBI* gbi) {
    GBI_F3DEX2::setup(gbi);
    gbi->map[0x08] = line3D;
}

} // namespace GBI_L3DEX2

} // namespace Veltra
