#define POST_BLEND_SUB
#include "raster.hlsli"
