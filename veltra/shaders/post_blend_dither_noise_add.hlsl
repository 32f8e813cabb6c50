#define POST_BLEND_ADD
#include "raster.hlsli"
