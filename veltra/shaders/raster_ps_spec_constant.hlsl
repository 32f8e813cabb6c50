#define RASTER_PIXEL
#define RASTER_SPEC_CONSTANT
#include "raster.hlsli"
