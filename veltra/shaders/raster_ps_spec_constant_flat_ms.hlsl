#define RASTER_PIXEL
#define RASTER_SPEC_CONSTANT
#define RASTER_FLAT
#define RASTER_MULTISAMPLED
#include "raster.hlsli"
