#define READ_CHANGES
#include "fb_read_any.hlsli"
