#define SAMPLE_COUNT 0
#include "render_target_copy.hlsli"
