#define POST_BLEND_SUB_NEGATIVE
#include "raster.hlsli"
