// The decoders of the commands the RSP hands straight to the RDP. One set-up
// fills both kinds of table: a microcode family's, where the RDP commands
// sit at their display-list opcodes 0xC0 to 0xFF and a texture rectangle
// takes its texture values from the two commands after it, and the table of
// raw RDP command lists, where they sit at their 6-bit opcodes 0x00 to 0x3F,
// a texture rectangle reads its own second word and triangles come as edge
// coefficients.
#pragma once

#include <cstdint>
#include <vector>

#include "veltra/display_list.hpp"
#include "veltra/gbi.hpp"

namespace Veltra {

namespace GBI_RDP {

// hle: the display-list forms (a family's table); else the raw forms.
void setup(GBI* gbi, bool hle);

// The raw triangle at command, when availableWords (8-byte words) hold all
// of it: its pointer goes into triangles and next moves past it. Too few
// words set incomplete; a command that is not a triangle leaves next on it.
// At most one triangle is taken.
void getTrianglePointers(const DisplayList* command, uint32_t availableWords, const DisplayList*& next,
                         std::vector<const DisplayList*>& triangles, bool& incomplete);
// Draws the raw triangle at command as three vertices; returns the command
// after it (the command itself when it is no whole triangle).
const DisplayList* decodeTriangles(State* state, const DisplayList* command, uint32_t availableWords);

void noOp(State* state, DisplayList** cursor);
void tri(State* state, DisplayList** cursor);
void texrect(State* state, DisplayList** cursor);
void texrectFlip(State* state, DisplayList** cursor);
void texrectLLE(State* state, DisplayList** cursor);
void texrectFlipLLE(State* state, DisplayList** cursor);
void loadSync(State* state, DisplayList** cursor);
void pipeSync(State* state, DisplayList** cursor);
void tileSync(State* state, DisplayList** cursor);
void fullSync(State* state, DisplayList** cursor);
void setKeyGB(State* state, DisplayList** cursor);
void setKeyR(State* state, DisplayList** cursor);
void setConvert(State* state, DisplayList** cursor);
void setScissor(State* state, DisplayList** cursor);
void setPrimDepth(State* state, DisplayList** cursor);
void setOtherMode(State* state, DisplayList** cursor);
void loadTLUT(State* state, DisplayList** cursor);
void setTileSize(State* state, DisplayList** cursor);
void loadBlock(State* state, DisplayList** cursor);
void loadTile(State* state, DisplayList** cursor);
void setTile(State* state, DisplayList** cursor);
void fillRect(State* state, DisplayList** cursor);
void setFillColor(State* state, DisplayList** cursor);
void setFogColor(State* state, DisplayList** cursor);
void setBlendColor(State* state, DisplayList** cursor);
void setPrimColor(State* state, DisplayList** cursor);
void setEnvColor(State* state, DisplayList** cursor);
void setCombine(State* state, DisplayList** cursor);
void setTextureImage(State* state, DisplayList** cursor);
void setDepthImage(State* state, DisplayList** cursor);
void setColorImage(State* state, DisplayList** cursor);

} // namespace GBI_RDP

} // namespace Veltra
