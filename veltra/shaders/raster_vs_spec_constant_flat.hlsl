#define RASTER_VERTEX
#define RASTER_SPEC_CONSTANT
#define RASTER_FLAT
#include "raster.hlsli"
