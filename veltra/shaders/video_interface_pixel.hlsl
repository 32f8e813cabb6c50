#define PIXEL_SCALING
#include "video_interface.hlsli"
