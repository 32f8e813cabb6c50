#define RASTER_VERTEX
#define RASTER_SPEC_CONSTANT
#include "raster.hlsli"
