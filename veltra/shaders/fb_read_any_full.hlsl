#include "fb_read_any.hlsli"
