// The Fast3D family's command decoders (F3D-era opcodes), reused by the
// families built on it.
#pragma once

#include "veltra/display_list.hpp"
#include "veltra/gbi.hpp"

namespace Veltra {

namespace GBI_F3D {

// Installs the family's handlers, constants and reset into the table.
void setup(GBI* gbi);
// The F3D values of the symbolic constants.
void setConstants(GBI* gbi);
// The task reset: the default look-at vectors and fog.
void reset(State* state);

void matrix(State* state, DisplayList** cursor);
void moveMem(State* state, DisplayList** cursor);
void vertex(State* state, DisplayList** cursor);
void runDl(State* state, DisplayList** cursor);
void endDl(State* state, DisplayList** cursor);
void rdpHalf1(State* state, DisplayList** cursor);
void rdpHalf2(State* state, DisplayList** cursor);
void ignored(State* state, DisplayList** cursor);
void tri1(State* state, DisplayList** cursor);
void quad(State* state, DisplayList** cursor);
void clearGeometryMode(State* state, DisplayList** cursor);
void setGeometryMode(State* state, DisplayList** cursor);
void setOtherModeL(State* state, DisplayList** cursor);
void setOtherModeH(State* state, DisplayList** cursor);
void texture(State* state, DisplayList** cursor);
void moveWord(State* state, DisplayList** cursor);
void popMatrix(State* state, DisplayList** cursor);
void setTextureImage(State* state, DisplayList** cursor);
void setDepthImage(State* state, DisplayList** cursor);
void setColorImage(State* state, DisplayList** cursor);

} // namespace GBI_F3D

// Game-specific variants of the F3D table.
namespace GBI_F3DGOLDEN {

void setup(GBI* gbi);
// Up to four triangles: the first two vertices of each in a byte of w1
// (low nibble first), the third in a nibble of w0.
void triX(State* state, DisplayList** cursor);

} // namespace GBI_F3DGOLDEN

namespace GBI_F3DPD {

void setup(GBI* gbi);
// 12-byte vertices whose colours come from a separate array.
void vertex(State* state, DisplayList** cursor);
void vertexColor(State* state, DisplayList** cursor);

} // namespace GBI_F3DPD

namespace GBI_F3DWAVE {

// Vertex numbers are stored times five.
void setup(GBI* gbi);
void vertex(State* state, DisplayList** cursor);
void tri1(State* state, DisplayList** cursor);
void tri2(State* state, DisplayList** cursor);
void quad(State* state, DisplayList** cursor);

} // namespace GBI_F3DWAVE

} // namespace Veltra
