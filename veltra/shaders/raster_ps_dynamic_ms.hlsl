#define RASTER_PIXEL
#define RASTER_MULTISAMPLED
#include "raster.hlsli"
