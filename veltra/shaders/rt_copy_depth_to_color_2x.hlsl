#define SAMPLE_COUNT 2
#include "render_target_copy.hlsli"
