// The decoders of the extended Fast3D microcodes: F3DEX (F3D-era opcodes,
// two triangles a command, depth branches, microcode loads) and F3DEX2
// (every command renumbered), with the F3DEX2 variants F3DZEX2 and L3DEX2.
#pragma once

#include "veltra/display_list.hpp"
#include "veltra/gbi.hpp"

namespace Veltra {

namespace GBI_F3DEX {

void setup(GBI* gbi);

void vertex(State* state, DisplayList** cursor);
void loadUCode(State* state, DisplayList** cursor);
void branchZ(State* state, DisplayList** cursor);
void tri1(State* state, DisplayList** cursor);
void tri2(State* state, DisplayList** cursor);
void quad(State* state, DisplayList** cursor);
void modifyVertex(State* state, DisplayList** cursor);
void cullDl(State* state, DisplayList** cursor);

} // namespace GBI_F3DEX

namespace GBI_F3DEX2 {

void setup(GBI* gbi);
// The F3DEX2 values of the symbolic constants.
void setConstants(GBI* gbi);
// Both resets: every clip ratio 2.
void reset(State* state);

void vertex(State* state, DisplayList** cursor);
void tri1(State* state, DisplayList** cursor);
void tri2(State* state, DisplayList** cursor);
void quad(State* state, DisplayList** cursor);
void line3D(State* state, DisplayList** cursor);
void special1(State* state, DisplayList** cursor);
void dmaIO(State* state, DisplayList** cursor);
void texture(State* state, DisplayList** cursor);
void popMatrix(State* state, DisplayList** cursor);
void geometryMode(State* state, DisplayList** cursor);
void matrix(State* state, DisplayList** cursor);
void moveWord(State* state, DisplayList** cursor);
void moveMem(State* state, DisplayList** cursor);
void setOtherModeL(State* state, DisplayList** cursor);
void setOtherModeH(State* state, DisplayList** cursor);
void setOtherMode(State* state, DisplayList** cursor);

} // namespace GBI_F3DEX2

namespace GBI_F3DZEX2 {

void setup(GBI* gbi);
void branchW(State* state, DisplayList** cursor);

} // namespace GBI_F3DZEX2

namespace GBI_L3DEX2 {

void setup(GBI* gbi);
void line3D(State* state, DisplayList** cursor);

} // namespace GBI_L3DEX2

} // namespace Veltra
