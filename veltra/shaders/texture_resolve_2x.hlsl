#define SAMPLE_COUNT 2
#include "texture_resolve.hlsli"
