#define MULTISAMPLED
#include "fb_write_depth.hlsl"
