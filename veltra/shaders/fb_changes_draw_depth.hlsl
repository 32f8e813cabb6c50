#define DRAW_DEPTH
#include "fb_changes_draw.hlsl"
