#define SAMPLE_COUNT 4
#include "texture_resolve.hlsli"
