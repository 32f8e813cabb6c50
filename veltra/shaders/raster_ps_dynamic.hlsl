#define RASTER_PIXEL
#include "raster.hlsli"
