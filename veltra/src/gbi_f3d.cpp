// The Fast3D family's command decoders: each reads its fields and calls one
// operation of the emulated RSP or the State.
#include "veltra/gbi_f3d.hpp"

#include "drimzel/display_list.hpp"
#include "veltra/gbi_extended.hpp"
#include "veltra/state.hpp"

namespace Veltra {
namespace op = drimzel::gbi::op;

namespace {

// The triangle of the three low bytes of a word and the quadrangle of its
// four bytes, vertex numbers stored times divisor.
void triangleOfWord(State* state, uint32_t word, uint32_t divisor) {
    // The top byte is ignored. With divisor 10, the word 0x00001428 holds 0, 20 and 40 and draws
    // vertices 0, 2 and 4.
    state->rsp->drawIndexedTri(((word >> 16) & 0xFF) / divisor, ((word >> 8) & 0xFF) / divisor,
                               (word & 0xFF) / divisor);
}

// The triangles of both words' three low bytes.
void trianglesOfWords(State* state, uint32_t first, uint32_t second, uint32_t divisor) {
    // Three slots for each triangle, in drawing order. The top bytes are left out, which lets the
    // first word be a w0 with its opcode still in place.
    const uint32_t slots[6] = {((first >> 16) & 0xFF) / divisor, ((first >> 8) & 0xFF) / divisor,
                               (first & 0xFF) / divisor,         ((second >> 16) & 0xFF) / divisor,
                               ((second >> 8) & 0xFF) / divisor, (second & 0xFF) / divisor};
    state->rsp->drawIndexedTris(slots, 2);
}

// All four bytes are vertices here. 0x000A141E with divisor 10 gives 0, 1, 2 and 3.
void quadOfWord(State* state, uint32_t word, uint32_t divisor) {
    const uint32_t a = (word >> 24) / divisor, b = ((word >> 16) & 0xFF) / divisor, c = ((word >> 8) & 0xFF) / divisor,
                   d = (word & 0xFF) / divisor;
    // The quadrangle is split along the diagonal from a to c, and both halves keep the same
    // winding: 0, 1, 2 and 0, 2, 3.
    const uint32_t slots[6] = {a, b, c, a, c, d};
    state->rsp->drawIndexedTris(slots, 2);
}

} // namespace
} // namespace Veltra

namespace Veltra::GBI_F3D {

namespace {

// These opcodes are indexes into the command map. The variants below reuse some of the numbers, so
// a value here holds for this namespace and for variants that do not replace the entry.
constexpr uint8_t PopMatrix = 0xBD;
constexpr uint8_t Quad = 0xB5;
constexpr uint8_t CullDl = 0xBE;
constexpr uint8_t Sprite2DBase = 0x09;

} // namespace

void matrix(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->matrix(c.w1, uint8_t(c.p0(16, 8)));
}

// Bits 16 to 23 of w0 choose the destination and w1 is the address of the data. An index that
// matches no branch is ignored.
void moveMem(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    RSP& rsp = *state->rsp;
    const uint32_t index = c.p0(16, 8);
    if (index == 0x80) {
        rsp.setViewport(c.w1);
    } else if (index == 0x82) {
        // The look-at numbers run against the index: 0x82 is number 1 and 0x84 is number 0.
        rsp.setLookAt(1, c.w1);
    } else if (index == 0x84) {
        rsp.setLookAt(0, c.w1);
    } else if (index >= 0x86 && index <= 0x94 && (index & 1) == 0) {
        // Lights sit at even indexes, two apart: 0x86 is light 0, 0x8A is light 2 and 0x94 is
        // light 7, the last.
        rsp.setLight(uint8_t((index - 0x86) / 2), c.w1);
    } else if (index == 0x9E) {
        // The forced matrix takes the three commands after it.
        rsp.forceMatrix(c.w1);
        *cursor += 3;
    }
}

// The count is stored less one, so it runs from 1 to 16. A byte of 0x73 loads 8 vertices starting
// at slot 3.
void vertex(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setVertex(c.w1, c.p0(20, 4) + 1, c.p0(16, 4));
}

// Bit 16 of w0 tells a branch from a call: when clear, this command's address is pushed first so
// that endDl can come back. The target is stored less one command because the walk then steps
// forward by one.
void runDl(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    if ((c.w0 & 0x00010000u) == 0) {
        state->pushReturnAddress(*cursor);
    }
    *cursor = reinterpret_cast<DisplayList*>(state->fromRDRAM(state->rsp->fromSegmentedMasked(c.w1))) - 1;
}

// The address popped is that of the calling command, so unlike the jump in runDl it needs no
// adjustment: the walk's own step leads to the command after the call.
void endDl(State* state, DisplayList** cursor) { *cursor = state->popReturnAddress(); }

// The word is just kept in the State; each half has a field of its own, so neither command
// overwrites the other's value.
void rdpHalf1(State* state, DisplayList** cursor) { state->rdpHalf1 = (*cursor)->w1; }

void rdpHalf2(State* state, DisplayList** cursor) { state->rdpHalf2 = (*cursor)->w1; }

// For known opcodes that need no work. It does not move the cursor, so it fits commands of a
// single entry.
void ignored(State*, DisplayList**) {}

// Vertex numbers are stored times ten.
void tri1(State* state, DisplayList** cursor) { triangleOfWord(state, (*cursor)->w1, 10); }

void quad(State* state, DisplayList** cursor) { quadOfWord(state, (*cursor)->w1, 10); }

void clearGeometryMode(State* state, DisplayList** cursor) { state->rsp->clearGeometryMode((*cursor)->w1); }

void setGeometryMode(State* state, DisplayList** cursor) { state->rsp->setGeometryMode((*cursor)->w1); }

// The low byte of w0 is the length of the field and the next byte its shift; w1 holds the new
// bits. setOtherModeH reads the same layout for the other word.
void setOtherModeL(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setOtherModeL(c.p0(0, 8), c.p0(8, 8), c.w1);
}

void setOtherModeH(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setOtherModeH(c.p0(0, 8), c.p0(8, 8), c.w1);
}

// The on value is the whole low byte, the tile and level are three bits each, and w1 holds the two
// scales as unsigned halves, S in the high one.
void texture(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setTexture(uint8_t(c.p0(8, 3)), uint8_t(c.p0(11, 3)), uint8_t(c.p0(0, 8)), uint16_t(c.p1(16, 16)),
                           uint16_t(c.p1(0, 16)));
}

// The low byte of w0 chooses the target, the 16 bits above it are a byte offset inside that
// target, and w1 is the value. Unlisted targets are ignored.
void moveWord(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    RSP& rsp = *state->rsp;
    const uint32_t offset = c.p0(8, 16);
    switch (c.p0(0, 8)) {
    case 0x02:
        // The stored value is 32 times one more than the count, with the top bit set. 0x80000040
        // shifts to 0x04000002, less one is 0x04000001, and the cast keeps 1.
        rsp.setLightCount(uint8_t((c.w1 >> 5) - 1));
        break;
    case 0x04:
        // Edges lie eight bytes apart from offset 4, and the cast drops the carry: 0x04 gives
        // 0x100 and so 0, 0x0C gives 0x101 and so 1.
        rsp.setClipRatioEdge(uint8_t((offset + 0x7FC) >> 3), int16_t(c.w1));
        break;
    case 0x06:
        // Starting at bit 10 skips the two lowest bits of the offset, which divides it by 4:
        // offset 0x18 is segment 6.
        rsp.setSegment(c.p0(10, 4), c.w1);
        break;
    case 0x08:
        rsp.setFog(int16_t(c.w1 >> 16), int16_t(c.w1));
        break;
    case 0x0A:
        // Each light spans 32 bytes, so offsets 0x20 and 0x24 both set the colour of light 1.
        rsp.setLightColor(uint8_t(offset >> 5), c.w1);
        break;
    case 0x0C:
        // The offset counts in vertex records of 40 bytes: 136 is vertex 3, byte 16 inside it.
        rsp.modifyVertex(uint16_t(offset / 40), uint16_t(offset % 40), c.w1);
        break;
    default:
        break;
    }
}

void popMatrix(State* state, DisplayList** cursor) {
    // Only the model-view stack pops.
    if ((*cursor)->w1 == 0) {
        state->rsp->popMatrix(1);
    }
}

// The width is stored less one, so 319 means 320 and the 12 bits reach 4096. setColorImage has the
// same layout.
void setTextureImage(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setTextureImage(uint8_t(c.p0(21, 3)), uint8_t(c.p0(19, 2)), uint16_t(c.p0(0, 12) + 1), c.w1);
}

void setDepthImage(State* state, DisplayList** cursor) { state->rsp->setDepthImage((*cursor)->w1); }

void setColorImage(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setColorImage(uint8_t(c.p0(21, 3)), uint8_t(c.p0(19, 2)), uint16_t(c.p0(0, 12) + 1), c.w1);
}

// Start values for state that a list may use before setting it. The setups below build on
// GBI_F3D::setup and keep this as their task reset.
void reset(State* state) {
    state->rsp->setLookAtVectors({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    state->rsp->setFog(256, 0);
}

void setConstants(GBI* gbi) {
    namespace dl = drimzel::gbi;
    gbi->constants = {{F3DENUM::G_MTX_MODELVIEW, dl::G_MTX_MODELVIEW},
                      {F3DENUM::G_MTX_PROJECTION, dl::G_MTX_PROJECTION},
                      {F3DENUM::G_MTX_MUL, dl::G_MTX_MUL},
                      {F3DENUM::G_MTX_LOAD, dl::G_MTX_LOAD},
                      {F3DENUM::G_MTX_NOPUSH, dl::G_MTX_NOPUSH},
                      {F3DENUM::G_MTX_PUSH, dl::G_MTX_PUSH},
                      {F3DENUM::G_TEXTURE_ENABLE, 0x2},
                      {F3DENUM::G_SHADING_SMOOTH, dl::G_SHADING_SMOOTH},
                      {F3DENUM::G_CULL_FRONT, dl::G_CULL_FRONT},
                      {F3DENUM::G_CULL_BACK, dl::G_CULL_BACK},
                      {F3DENUM::G_CULL_BOTH, dl::G_CULL_BOTH}};
}

// Fills the entries that families have in common. Opcodes that differ between families come from
// the argument, while the three image commands have fixed ones. The no-op goes to the extended
// hook, which makes the control commands reachable.
void setupShared(GBI* gbi, const SharedOpcodes& opcodes) {
    GBIFunction* map = gbi->map.data();
    map[opcodes.noOp] = GBI_EXTENDED::noOpHook;
    map[opcodes.displayList] = runDl;
    map[opcodes.endDisplayList] = endDl;
    map[opcodes.rdpHalf1] = rdpHalf1;
    map[opcodes.rdpHalf2] = rdpHalf2;
    map[op::set_texture_image] = setTextureImage;
    map[op::set_depth_image] = setDepthImage;
    map[op::set_color_image] = setColorImage;
}

// The base for the other setups in this namespace family: they call it first and then replace
// entries, so their own assignments must come after the call.
void setup(GBI* gbi) {
    setConstants(gbi);
    gbi->resetFromTask = reset;
    gbi->resetFromLoad = nullptr;
    setupShared(gbi, F3DOpcodes);
    GBIFunction* map = gbi->map.data();
    map[op::matrix] = matrix;
    map[op::move_mem] = moveMem;
    map[op::vertex] = vertex;
    map[Sprite2DBase] = ignored;
    map[Quad] = quad;
    map[op::clear_geometry_mode] = clearGeometryMode;
    map[op::set_geometry_mode] = setGeometryMode;
    map[op::set_other_mode_l] = setOtherModeL;
    map[op::set_other_mode_h] = setOtherModeH;
    map[op::texture] = texture;
    map[op::move_word] = moveWord;
    map[PopMatrix] = popMatrix;
    map[CullDl] = ignored;
    map[op::triangle] = tri1;
    map[op::no_op] = ignored;
}

} // namespace Veltra::GBI_F3D

namespace Veltra::GBI_F3DGOLDEN {

namespace {

constexpr uint8_t TriX = 0xB1;
constexpr uint8_t MoveWordToo = 0xBD;

} // namespace

// Vertex numbers are plain four-bit values, with no divisor. Each triangle takes two from the low
// byte of w1 and its third from the low four bits of w0. With w0 ending in 42 and w1 0x5310 the
// triangles are 0, 1, 2 and 3, 5, 4.
void triX(State* state, DisplayList** cursor) {
    uint32_t w0 = (*cursor)->w0, w1 = (*cursor)->w1;
    if (w1 == 0) {
        return;
    }
    // One triangle for every byte of w1 up to its highest non-zero one.
    uint32_t slots[12];
    // Counts triangles, not slots. w1 has four bytes, so the loop ends after at most four rounds
    // and the twelve slots suffice.
    uint32_t count = 0;
    for (;;) {
        slots[3 * count] = w1 & 0xF;
        slots[3 * count + 1] = (w1 >> 4) & 0xF;
        slots[3 * count + 2] = w0 & 0xF;
        count++;
        w0 >>= 4;
        if (w1 <= 0xFF) {
            break;
        }
        w1 >>= 8;
    }
    state->rsp->drawIndexedTris(slots, count);
}

void setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    gbi->map[TriX] = triX;
    gbi->map[MoveWordToo] = GBI_F3D::moveWord; // no pop-matrix command
}

} // namespace Veltra::GBI_F3DGOLDEN

namespace Veltra::GBI_F3DPD {

namespace {

constexpr uint8_t VertexColor = 0x07;
constexpr uint8_t TriX = 0xB1;

} // namespace

void vertex(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setVertexPD(c.w1, c.p0(20, 4) + 1, c.p0(16, 4));
}

void vertexColor(State* state, DisplayList** cursor) { state->rsp->setVertexColorPD((*cursor)->w1); }

// Replaces the vertex command and adds two; the pop-matrix entry from the base setup stays, unlike
// in the setup above.
void setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    gbi->map[op::vertex] = vertex;
    gbi->map[VertexColor] = vertexColor;
    gbi->map[TriX] = GBI_F3DGOLDEN::triX;
}

} // namespace Veltra::GBI_F3DPD

namespace Veltra::GBI_F3DWAVE {

namespace {

constexpr uint8_t Tri2 = 0xB1;
constexpr uint8_t RDPHalf2 = 0xB2;
constexpr uint8_t RDPHalf1 = 0xB3;
constexpr uint8_t Emptied = 0xB4;
constexpr uint8_t Quad = 0xB5;
constexpr uint32_t Divisor = 5;

} // namespace

// The count is stored as it is, in bits 9 to 15, and the first slot is stored times 5. A w0 ending
// in 0A0600 loads 3 vertices from slot 2.
void vertex(State* state, DisplayList** cursor) {
    const DisplayList& c = **cursor;
    state->rsp->setVertex(c.w1, c.p0(9, 7), c.p0(16, 8) / Divisor);
}

void tri1(State* state, DisplayList** cursor) { triangleOfWord(state, (*cursor)->w1, Divisor); }

void tri2(State* state, DisplayList** cursor) { trianglesOfWords(state, (*cursor)->w0, (*cursor)->w1, Divisor); }

void quad(State* state, DisplayList** cursor) { quadOfWord(state, (*cursor)->w1, Divisor); }

void setup(GBI* gbi) {
    GBI_F3D::setup(gbi);
    GBIFunction* map = gbi->map.data();
    map[op::vertex] = vertex;
    map[op::triangle] = tri1;
    map[Tri2] = tri2;
    map[Quad] = quad;
    // The two halves move to 0xB3 and 0xB2 here. Clearing 0xB4 and assigning both must follow the
    // base setup, which would otherwise write its own entries over them.
    map[Emptied] = nullptr;
    map[RDPHalf1] = GBI_F3D::rdpHalf1;
    map[RDPHalf2] = GBI_F3D::rdpHalf2;
}

} // namespace Veltra::GBI_F3DWAVE
