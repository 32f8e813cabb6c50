#define RASTER_PIXEL
#define RASTER_SPEC_CONSTANT
#define RASTER_FLAT
#include "raster.hlsli"
