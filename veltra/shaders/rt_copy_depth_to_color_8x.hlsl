#define SAMPLE_COUNT 8
#include "render_target_copy.hlsli"
