#define RASTER_VERTEX
#include "raster.hlsli"
