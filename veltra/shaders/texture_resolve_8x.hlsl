#define SAMPLE_COUNT 8
#include "texture_resolve.hlsli"
